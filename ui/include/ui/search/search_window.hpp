#pragma once
// The Search window: a query field, the fourteen best matching commands
// with their menu paths and shortcuts, driven by the pointer or the keys
// (Up, Down, Enter, Escape). The caller performs the chosen command through
// the menus' one road to a command and clears its open flag when asked.

#include <optional>
#include <string>

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::search {

inline constexpr float kWindowTop = 90.0f;
inline constexpr uitk::Vec2 kWindowSize{560, 380};

// Held by the App while the window is open; not persisted.
struct WindowState {
  std::string query;
  std::size_t selected = 0;
};

struct Choice {
  std::string id;
  std::string menu_path;  // in menu form (" > "); empty when the id is gone
};

struct WindowOutcome {
  std::optional<Choice> chosen;
  bool close = false;  // chosen or Escape: clear the open flag
};

// Draws the window over `main_area` (the main window's area). On close the
// state is reset (empty query, first row).
WindowOutcome show_window(uitk::Context& ctx, WindowState& state, uitk::Rect main_area, bool light, bool apple);

}  // namespace dravelin::ui::search
