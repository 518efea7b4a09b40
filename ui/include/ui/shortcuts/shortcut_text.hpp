#pragma once
// Shortcut texts such as "Cmd+Shift+N": modifier words ("Cmd" is the
// platform's command modifier, Ctrl off Apple systems; "Ctrl" the Control key
// itself; "Alt", "Shift") and one key name joined by "+". `parse` gives the
// key and flags the key handling matches; `display_text` the text shown
// beside menu entries and in tooltips.

#include <optional>
#include <string>
#include <string_view>

#include "uitk/input.hpp"

namespace dravelin::ui::shortcuts {

struct Shortcut {
  uitk::Key key = uitk::Key::None;
  bool cmd = false;
  bool ctrl = false;
  bool alt = false;
  bool shift = false;
  bool operator==(const Shortcut&) const = default;
};

// The toolkit key a key name stands for: letters in either case, digits,
// punctuation, the names of named keys ("Up", "Enter", "F5", ...), "Plus" and
// "Minus"; nothing for an unknown name.
std::optional<uitk::Key> key_from_name(std::string_view name) noexcept;

// One key and its modifiers, or nothing for texts that name no key, several
// keys or an unknown one ("F5-F10", "Plus/Minus").
std::optional<Shortcut> parse(std::string_view text) noexcept;

// The text shown: unchanged on Apple systems; elsewhere "Cmd" reads "Ctrl",
// and a shortcut written with "Ctrl" is not shown (empty), except the four
// arrow shortcuts that are matched on every system.
std::string display_text(std::string_view text, bool apple);

}  // namespace dravelin::ui::shortcuts
