#pragma once
// The user interface's own menu vocabulary: the commands it decides itself
// (with label, menu path and shortcut, shaped like registry rows), the menu
// paths that open a window, the processor behind each DarodEduzi entry, and
// the list of (menu path, command) pairs the user interface implements.
//
// All three tables are constants; lookups compare whole texts exactly and
// take the first matching row.

#include "catalog/catalog.hpp"

#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dravelin::ui {

// One command the user interface decides itself. `menu` is empty when the
// command has no menu entry of its own; `shortcut` is empty when it has no
// shortcut.
struct UiCommandRow {
  std::string_view id;
  std::string_view label;
  std::string_view menu;
  std::string_view shortcut;

  std::optional<std::string_view> shortcut_text() const noexcept {
    if (shortcut.empty()) return std::nullopt;
    return shortcut;
  }
};

inline constexpr std::size_t kUiCommandCount = 67;

// The 67 rows, in order.
std::span<const UiCommandRow> ui_command_catalogue() noexcept;
// The catalogue row with that identifier, or nullptr.
const UiCommandRow* find_ui_command(std::string_view id) noexcept;

}  // namespace dravelin::ui

namespace dravelin::ui::menus {

// A menu path that opens a window (or setup dialog).
struct WindowMenuRow {
  std::string_view path;
  std::string_view command;
};

// A DarodEduzi menu path and the built-in processor it processes with.
struct DarodeduziMenuRow {
  std::string_view path;
  std::string_view processor;
};

// One (menu path, command) pair the user interface implements. The same
// shape the engine's menu-line lookup and parity report take as extra pairs.
using EntryPair = catalog::MenuPair;

std::span<const WindowMenuRow> window_menu_table() noexcept;
std::span<const DarodeduziMenuRow> darodeduzi_menu_table() noexcept;

// The first window table row whose path equals `path`, or nullptr.
const WindowMenuRow* find_window_row(std::string_view path) noexcept;
// The processor of the first DarodEduzi row whose path equals `path`, or
// nothing.
std::optional<std::string_view> darodeduzi_processor(std::string_view path) noexcept;

// The labels of the Mix window's sections, in menu order.
std::span<const std::string_view> mix_section_labels() noexcept;

// Appends one pair per Mix window section ("View > Mix Window Views > ..."
// with `view.mix_section`). The paths are built once and kept for the run.
void mix_view_rows(std::vector<EntryPair>& out);

// The entry list, built anew on each call: the catalogue's menu entries, the
// Mix window sections, the DarodEduzi entries and the window table, in this
// order (99 pairs).
std::vector<EntryPair> ui_menu_entries();

}  // namespace dravelin::ui::menus
