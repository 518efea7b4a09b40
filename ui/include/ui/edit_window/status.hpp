#pragma once
// The texts of the Edit window's status line and the lower dock tab table.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/session.hpp"

namespace dravelin::ui::edit_window {

// The most characters of the status line's left text.
inline constexpr std::size_t kStatusTextLimit = 1024;

// "16-bit", "24-bit", "32-bit float".
std::string_view bit_depth_label(model::BitDepthSetting depth) noexcept;
// "{name} · {rate} Hz · {depth} · {n} tracks · {message}", cut to 1024
// characters.
std::string status_left_text(const model::Session& session, std::string_view message);
// "Undo {label}" (empty without an undo entry), followed by three spaces and
// the frame time with one decimal and " ms/frame" when it is below 50 ms.
std::string status_right_text(std::optional<std::string_view> undo_label, float frame_ms);

struct DockTab {
  std::string_view label;
  std::string_view command;
};
inline constexpr std::array<DockTab, 3> kLowerDockTabs = {{
    {"MIDI EDITOR", "window.midi_editor"},
    {"MEMORY LOCATIONS", "window.memory_locations"},
    {"UNDO HISTORY", "window.undo_history"},
}};

}  // namespace dravelin::ui::edit_window
