#pragma once
// The Keyboard Shortcuts window: every bound shortcut, the engine's commands
// first and then the user interface's own, with label and menu path.

#include <span>
#include <string>
#include <vector>

#include "engine/command.hpp"
#include "ui/menus/tables.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

struct ShortcutRow {
  // As this platform spells it, when pressing it here runs the row's command; a key bound only
  // on macOS reads "{keys} (macOS only)" elsewhere; empty for a key that runs something else.
  std::string keys;
  std::string label;
  std::string menu;  // menu names joined by " › "
  bool operator==(const ShortcutRow&) const = default;
};

// One row per entry with a shortcut, registry rows first, each table in its
// order.
std::vector<ShortcutRow> shortcut_rows(std::span<const engine::CommandSpec> commands,
                                       std::span<const UiCommandRow> ui_commands, bool apple);

// The window's body; `apple` says whether the platform is macOS or iOS.
void keyboard_shortcuts(App& app, uitk::Ui& ui, bool apple);

}  // namespace dravelin::ui::windows
