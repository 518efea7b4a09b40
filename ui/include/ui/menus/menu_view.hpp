#pragma once
// Drawing one level of the menu tree: a submenu for a node with children,
// else an entry with its (translated, possibly checked) label, the
// shortcut text at its right and its enabled state. Choosing an enabled
// entry hands its command and path to the caller, who performs it.

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ui/menus/tables.hpp"
#include "ui/menus/tree.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::menus {

// The check mark put before a checked entry's label.
inline constexpr std::string_view kCheckedLabel = "✔ {}";

// What one entry shows.
struct EntryView {
  std::optional<std::string> command;
  std::string label;     // translated, with the check mark when checked
  std::string shortcut;  // as shown; empty for none
  std::string hover;     // the hover text of a disabled entry that needs values; empty for none
  ItemState state;
};

// The view of a leaf node (`apple`: the toolkit runs on macOS or iOS).
EntryView entry_view(const ItemContext& ctx, const MenuNode& node, std::span<const EntryPair> entries, bool apple);

using InvokeFn = std::function<void(const std::string& command, const std::string& path)>;

void show_menu(uitk::Ui& ui, const MenuNode& node, std::span<const EntryPair> entries, const ItemContext& ctx,
               bool apple, const InvokeFn& invoke);

}  // namespace dravelin::ui::menus
