/*
 * Tests the two ways a shortcut's text is used. parse turns it into one key with four modifier
 * flags, or into nothing when the text names no key, an unknown word or more than one key.
 * display_text turns the same notation into the text shown on an Apple or a non-Apple system. The
 * last test runs parse over the command catalogue, so a row whose shortcut parse cannot read fails
 * here.
 */
#include "ui/shortcuts/shortcut_text.hpp"

#include <gtest/gtest.h>

#include "ui/menus/tables.hpp"

namespace dravelin::ui::shortcuts {
namespace shortcuts_text_test {

using uitk::Key;

// The flags go in the order cmd, ctrl, alt, shift, so Shift+F4 is false, false, false, true.
Shortcut sc(Key key, bool cmd, bool ctrl, bool alt, bool shift) { return {key, cmd, ctrl, alt, shift}; }

TEST(ShortcutText, ParseGivesOneKeyWithItsModifiers) {
  struct Case {
    std::string_view text;
    std::optional<Shortcut> want;
  };
  const Case cases[] = {
      {"Cmd+Shift+N", sc(Key::N, true, false, false, true)},
      {" Cmd + Shift + N ", sc(Key::N, true, false, false, true)},
      {"Shift+/", sc(Key::Slash, false, false, false, true)},
      {"Alt+'", sc(Key::Quote, false, false, true, false)},
      {"Alt+0", sc(Key::Num0, false, false, true, false)},
      {"Cmd+=", sc(Key::Equals, true, false, false, false)},
      {"Cmd+Ctrl+=", sc(Key::Equals, true, true, false, false)},
      {"Ctrl+Shift+Down", sc(Key::ArrowDown, false, true, false, true)},
      {"Cmd+Alt+Tab", sc(Key::Tab, true, false, true, false)},
      {"Shift+F4", sc(Key::F4, false, false, false, true)},
      {"Space", sc(Key::Space, false, false, false, false)},
      {"End", sc(Key::End, false, false, false, false)},
      {"cmd+s", std::nullopt},  // modifiers are case-sensitive: "cmd" names no key
      {"Alt+a", sc(Key::A, false, false, true, false)},
      {"Cmd+Plus", sc(Key::Plus, true, false, false, false)},
      {"Alt+Minus", sc(Key::Minus, false, false, true, false)},
      {"Ctrl+Shift+;", sc(Key::Semicolon, false, true, false, true)},
      {"Cmd+[", sc(Key::OpenBracket, true, false, false, false)},
      {"Cmd+`", sc(Key::Backtick, true, false, false, false)},
      {"A+B", std::nullopt},
      {"Cmd+Shift", std::nullopt},
      {"", std::nullopt},
      {"F5-F10", std::nullopt},
      {"Plus/Minus", std::nullopt},
      {"Alt+Shift+=/-", std::nullopt},
      {"Cmd+Banana", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse(c.text), c.want) << c.text;
}

// With the flag false, Cmd is written as Ctrl, and a text that holds Ctrl itself comes back empty
// unless its key is Up or Down: Ctrl+Up stays, Ctrl+Left vanishes. F5-F10 passes unchanged
// although parse refuses it.
TEST(ShortcutText, DisplayTextHidesControlShortcutsOffAppleSystems) {
  struct Case {
    std::string_view text;
    std::string_view linux_text;
  };
  // clang-format off
  const Case cases[] = {
      {"Cmd+Shift+N", "Ctrl+Shift+N"}, {"Cmd", "Ctrl"},         {"Cmd+Ctrl+S", ""},
      {"Ctrl+Alt+L", ""},              {"Ctrl+Up", "Ctrl+Up"},  {"Ctrl+Shift+Down", "Ctrl+Shift+Down"},
      {"Ctrl+Left", ""},               {"Shift+F4", "Shift+F4"}, {"F5-F10", "F5-F10"},
      {"Alt+'", "Alt+'"},
  };
  // clang-format on
  for (const auto& c : cases) {
    EXPECT_EQ(display_text(c.text, false), c.linux_text) << c.text;
    EXPECT_EQ(display_text(c.text, true), c.text) << c.text;
  }
}

TEST(ShortcutText, EveryCatalogueShortcutParses) {
  for (const auto& row : ui_command_catalogue()) {
    // An empty text means the command has no shortcut; parse refuses it, so such rows must be
    // skipped.
    if (!row.shortcut.empty()) {
      EXPECT_TRUE(parse(row.shortcut).has_value()) << row.id << " " << row.shortcut;
    }
  }
}

}  // namespace shortcuts_text_test
}  // namespace dravelin::ui::shortcuts
