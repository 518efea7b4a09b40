// Click and count-off, the MIDI settings, transcription and the shortcut
// list.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>

#include <string>
#include <vector>

#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/settings.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {
namespace {
namespace setup_midi_test {

using edit::testing::run;
using engine::Engine;
using nlohmann::json;

// Runs the click, MIDI, transcription and shortcut commands and checks the settings each one
// reports back. Most tests send several calls to one Engine, so a later expectation rests on what
// earlier calls stored, and the order of the calls matters. Numbers out of range are pulled to the
// nearest bound, while values of the wrong type leave the stored setting alone. Names are cleaned
// before they are stored. Where the session is looked at directly, the flags and text settings are
// found in its `edit` part.
TEST(SetupClick, DefaultsClampsAndIgnoredTypes) {
  Engine e;
  const json defaults = {{"accent_note", 84.0},         {"accent_velocity", 127.0}, {"countoff", false},
                         {"countoff_bars", 2},          {"normal_note", 72.0},      {"normal_velocity", 100.0},
                         {"only_during_record", false}, {"volume_db", -6.0}};
  EXPECT_EQ(run(e, "setup.click_countoff"), defaults);
  // Three of these values are out of range: the volume of 20 becomes 12, the velocity of 0 becomes
  // 1 and the 40 bars become 16. The note 60.5 keeps its fraction.
  json r = run(e, "setup.click_countoff",
               {{"volume_db", 20},
                {"accent_velocity", 0},
                {"countoff_bars", 40},
                {"normal_note", 60.5},
                {"countoff", true},
                {"only_during_record", true}});
  EXPECT_EQ(r["volume_db"], 12.0);
  EXPECT_EQ(r["accent_velocity"], 1.0);
  EXPECT_EQ(r["countoff_bars"], 16);
  EXPECT_EQ(r["normal_note"], 60.5);
  EXPECT_EQ(r["countoff"], true);
  EXPECT_EQ(r["only_during_record"], true);
  EXPECT_TRUE(e.session().edit.flags.contains("click.only_during_record"));
  // The 0 lowers the stored 16 to the minimum of 1. That 1 then has to survive 3.0 and "3", since
  // the count is taken from integers only.
  EXPECT_EQ(run(e, "setup.click_countoff", {{"countoff_bars", 0}})["countoff_bars"], 1);
  for (const json& bars : {json(3.0), json(-3), json("3")})
    EXPECT_EQ(run(e, "setup.click_countoff", {{"countoff_bars", bars}})["countoff_bars"], 1) << bars.dump();
  // Neither string is converted, so the switch stays on and the volume stays at the 12 stored
  // above.
  r = run(e, "setup.click_countoff", {{"only_during_record", "false"}, {"volume_db", "0"}});
  EXPECT_EQ(r["only_during_record"], true);
  EXPECT_EQ(r["volume_db"], 12.0);
  EXPECT_TRUE(e.undo_stack().empty());
}

TEST(SetupMidiFilter, FilterThenAllow) {
  Engine e;
  // The `allow` list is applied after the `filter` list, so "sysex", named in both, ends up
  // allowed. The number 5 is skipped without an error.
  EXPECT_EQ(run(e, "setup.midi_input_filter", {{"filter", {"notes", "NOTES", 5, "sysex"}}, {"allow", {"sysex"}}}),
            (json{{"filtered", {"notes"}}}));
  // New entries add to those already filtered, and the reply has its own order: "cc" comes before
  // "realtime" although it was given second.
  EXPECT_EQ(run(e, "setup.midi_input_filter", {{"filter", {"realtime", "cc"}}}),
            (json{{"filtered", {"notes", "cc", "realtime"}}}));
  EXPECT_TRUE(e.session().edit.flags.contains("midi.filter.cc"));
  // A bare string in place of a list is ignored, so "notes" stays filtered.
  EXPECT_EQ(run(e, "setup.midi_input_filter", {{"allow", "notes"}}), (json{{"filtered", {"notes", "cc", "realtime"}}}));
}

TEST(SetupMidiInputs, NamesCleanedAndCapped) {
  Engine e;
  // Outer spaces, the equals sign and the control character are taken out of the names. A name
  // left blank and an entry that is no string are dropped.
  EXPECT_EQ(run(e, "setup.midi_input_devices", {{"enable", {"  Key=board  ", "   ", 7, "Pads\x01"}}}),
            (json{{"enabled", {"Keyboard", "Pads"}}}));
  // Disabling comes after enabling, so "Drums", present in both lists, is not kept.
  EXPECT_EQ(run(e, "setup.midi_input_devices", {{"enable", {"Drums"}}, {"disable", {"Drums", "Pads"}}}),
            (json{{"enabled", {"Keyboard"}}}));
  json many = json::array();
  for (int i = 0; i < 70; ++i) many.push_back(fmt::format("d{:02}", i));
  // The leading number must not use up one of the 64 places: the kept names run from "d00" to
  // "d63".
  many.insert(many.begin(), 1);
  Engine f;
  const json r = run(f, "setup.midi_input_devices", {{"enable", many}});
  EXPECT_EQ(r["enabled"].size(), 64u);
  EXPECT_EQ(r["enabled"].back(), "d63");
  Engine g;
  // The two bytes are U+0085, a control character in UTF-8. It is removed before the name is cut
  // to 64 characters, so the result is 64 times x.
  EXPECT_EQ(
      run(g, "setup.midi_input_devices", {{"enable", {std::string("\xc2\x85") + std::string(70, 'x')}}})["enabled"],
      (json{std::string(64, 'x')}));
}

TEST(SetupMidiStudio, DevicesStoredWhole) {
  Engine e;
  EXPECT_EQ(run(e, "setup.midi_studio", {{"devices", {"Synth", "Drum Machine", "Pads"}}}),
            (json{{"devices", {"Synth", "Drum Machine", "Pads"}}}));
  // A call without `devices` only reports the stored list.
  EXPECT_EQ(run(e, "setup.midi_studio"), (json{{"devices", {"Synth", "Drum Machine", "Pads"}}}));
  // A bar inside a name would split it in two.
  EXPECT_EQ(run(e, "setup.midi_studio", {{"devices", {"A|B", "C"}}}), (json{{"devices", {"AB", "C"}}}));
  // An empty list removes the setting altogether rather than storing an empty text.
  EXPECT_EQ(run(e, "setup.midi_studio", {{"devices", json::array()}}), (json{{"devices", json::array()}}));
  EXPECT_FALSE(engine::text_setting(e.session().edit, "midi.studio.devices").has_value());
}

TEST(SetupMidiStudio, OnlyNamesThatFitWhole) {
  // 9 names of 21 characters with their bars take 197 characters; a tenth
  // does not fit and is left out rather than cut.
  json names = json::array();
  for (int i = 0; i < 10; ++i) names.push_back(fmt::format("Device number {:07}", i));
  Engine e;
  // The tenth name would bring the text from 197 to 219 characters, with one more bar and 21 more
  // letters.
  const json r = run(e, "setup.midi_studio", {{"devices", names}});
  ASSERT_EQ(r["devices"].size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(r["devices"][i], names[i]);
  Engine f;
  // A first name of 201 characters does not fit, and "short" behind it is not kept either: the
  // list ends at the first name that fails.
  EXPECT_EQ(run(f, "setup.midi_studio", {{"devices", {std::string(201, 'x'), "short"}}}),
            (json{{"devices", json::array()}}));
}

TEST(SetupBeatClock, OffsetClampedAndDestination) {
  Engine e;
  EXPECT_EQ(run(e, "setup.midi_beat_clock"), (json{{"destination", nullptr}, {"enabled", false}, {"offset", 0.0}}));
  // The offset is limited to 10000000 and the destination loses its outer spaces.
  EXPECT_EQ(run(e, "setup.midi_beat_clock", {{"enabled", true}, {"offset", 20000000}, {"destination", " Port A "}}),
            (json{{"destination", "Port A"}, {"enabled", true}, {"offset", 10000000.0}}));
  // A blank destination clears the stored one, while "no" is not a boolean and leaves the clock
  // enabled. The offset, not given here, keeps its value.
  EXPECT_EQ(run(e, "setup.midi_beat_clock", {{"enabled", "no"}, {"destination", "   "}}),
            (json{{"destination", nullptr}, {"enabled", true}, {"offset", 10000000.0}}));
}

TEST(SetupTranscription, DefaultsAndStored) {
  Engine e;
  EXPECT_EQ(run(e, "setup.transcription_settings"), (json{{"enabled", false}, {"language", "en"}}));
  EXPECT_EQ(run(e, "setup.transcription_settings", {{"enabled", true}, {"language", "de"}}),
            (json{{"enabled", true}, {"language", "de"}}));
  EXPECT_EQ(run(e, "setup.transcription_settings", {{"enabled", false}, {"language", ""}}),
            (json{{"enabled", false}, {"language", "en"}}));
}

TEST(SetupShortcuts, FilterOnIdOrLabel) {
  Engine e;
  const json all = run(e, "setup.keyboard_shortcuts")["shortcuts"];
  // Without this check an empty list would let the loop below pass with nothing tested.
  ASSERT_FALSE(all.empty());
  for (const json& row : all) EXPECT_TRUE(row["shortcut"].is_string()) << row.dump();
  EXPECT_EQ(run(e, "setup.keyboard_shortcuts", {{"filter", ""}})["shortcuts"], all);
  // The label "Session Data..." does not contain the word, but the id does, and upper case makes
  // no difference. Other rows may match too, so the expected one is searched for.
  const json imports = run(e, "setup.keyboard_shortcuts", {{"filter", "IMPORT"}})["shortcuts"];
  const json expected = {{"id", "file.import_session_data"},
                         {"label", "Session Data..."},
                         {"menu", "File > Import"},
                         {"shortcut", "Alt+Shift+I"}};
  EXPECT_NE(std::ranges::find(imports, expected), imports.end()) << imports.dump();
  // By label, ASCII case ignored: "Quantize..." has the shortcut Alt+0.
  const json by_label = run(e, "setup.keyboard_shortcuts", {{"filter", "quantIZE"}})["shortcuts"];
  EXPECT_NE(std::ranges::find_if(by_label, [](const json& r) { return r["id"] == "event.quantize"; }), by_label.end());
  // "Prepare DPE Tracks" is a command in the Setup table, but it has no shortcut and so is not
  // listed.
  EXPECT_EQ(run(e, "setup.keyboard_shortcuts", {{"filter", "prepare dpe"}})["shortcuts"], json::array());
  // Listing shortcuts is the one row of the Setup table that is not journaled.
  EXPECT_TRUE(e.journal.empty());
}

}  // namespace setup_midi_test
}  // namespace
}  // namespace dravelin::cmd
