// The Options rows and the Setup > Session commands: the table, the two
// readers, each option's stored field, the session settings and the reset of
// the edit settings with its undo.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/options.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/value_names.hpp"

namespace dravelin::cmd {
namespace {
namespace options_test {

using engine::Engine;
using nlohmann::json;

// Reduces the undo history to its labels, so a test can check both how many steps there are and
// what they are called.
std::vector<std::string> undo_labels(const Engine& e) { return engine::history::labels(e.undo_stack()); }

// Runs a command that should succeed. On failure the test is marked failed and null comes back, so
// a caller can compare the result without checking it first.
json ok(Engine& e, std::string_view id, const json& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : json();
}

// The counterpart of ok() for commands that must be refused: it returns the error text. An
// unexpected success gives an empty string, which matches none of the expected messages.
std::string refusal(Engine& e, std::string_view id, const json& params) {
  auto r = e.execute(id, params);
  EXPECT_FALSE(r.has_value()) << id << " " << params.dump();
  return r ? std::string() : r.error().display();
}

// The rows are compared by position, so adding, removing or moving a command means changing this
// table and the row numbers used at the end of the test.
TEST(OptionsRows, TableInOrder) {
  struct Row {
    std::string_view id;
    std::string_view label;
    // Left empty for a command without a shortcut, which is different from an empty string.
    std::optional<std::string_view> shortcut;
    // The path of menu names from the top down, so a submenu has two entries. It is empty for
    // commands that have no menu place.
    std::vector<std::string_view> menu;
  };
  const std::vector<std::string_view> kOpt = {"Options"};
  const std::vector<std::string_view> kNone = {};
  const std::optional<std::string_view> no;
  const Row expected[] = {
      {"options.loop_record", "Loop Record", "Alt+L", kOpt},
      {"options.quickpunch", "QuickPunch", "Cmd+Shift+P", kOpt},
      {"options.pre_post_roll", "Pre/Post-Roll", "Cmd+K", kOpt},
      {"options.loop_playback", "Loop Playback", "Cmd+Shift+L", kOpt},
      {"options.link_timeline_edit", "Link Timeline and Edit Selection", "Shift+/", kOpt},
      {"options.link_track_edit", "Link Track and Edit Selection", no, kOpt},
      {"options.insertion_follows_playback", "Insertion Follows Playback", no, kOpt},
      {"options.tab_to_transient", "Tab to Transient", "Cmd+Alt+Tab", kOpt},
      {"options.mirrored_midi", "Mirrored MIDI Editing", no, kOpt},
      {"options.automation_follows_edit", "Automation Follows Edit", no, kOpt},
      {"options.markers_follow_edit", "Markers Follow Edit", no, kOpt},
      {"options.layered_editing", "Layered Editing", no, kOpt},
      {"options.click", "Click", no, kOpt},
      {"options.countoff", "Count Off", no, kNone},
      {"options.midi_merge", "MIDI Merge", no, kNone},
      {"options.pre_fader_metering", "Pre-Fader Metering", no, kOpt},
      {"options.delay_compensation", "Delay Compensation", no, kOpt},
      {"options.destructive_record", "Destructive Record", no, kOpt},
      {"options.trackpunch", "TrackPunch", "Cmd+Shift+T", kOpt},
      {"options.scrolling", "Edit Window Scrolling", no, {"Options", "Edit Window Scrolling"}},
      {"options.solo_mode", "Solo Mode", no, {"Options", "Solo Mode"}},
      {"options.keyboard_focus", "Keyboard Focus", no, kNone},
      {"options.pre_roll", "Pre-Roll Amount", no, kNone},
      {"options.post_roll", "Post-Roll Amount", no, kNone},
      {"setup.session", "Session", "Cmd+2", {"Setup"}},
      {"setup.preferences", "Preferences...", no, {"Setup"}},
      {"setup.reset_edit_state", "Reset Edit Settings", no, kNone},
  };
  const std::vector<engine::CommandSpec> rows = options_specs();
  // Has to stop the test on a mismatch, because the loop below uses the index of a row to read the
  // expected table.
  ASSERT_EQ(rows.size(), std::size(expected));
  Engine e;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const engine::CommandSpec& spec = rows[i];
    const Row& r = expected[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(spec.id, r.id);
    EXPECT_EQ(spec.label, r.label);
    EXPECT_EQ(spec.shortcut, r.shortcut);
    EXPECT_EQ(spec.menu, r.menu);
    EXPECT_TRUE(spec.journaled);
    // Of these rows, just the session settings and the reset can be undone. The options and the
    // preferences query are marked as not undoable.
    EXPECT_EQ(spec.undoable, r.id == "setup.session" || r.id == "setup.reset_edit_state");
    EXPECT_FALSE(spec.view);
    // A row may have no check at all or one that reports no obstacle; both mean that the command
    // is available on a new engine.
    EXPECT_EQ(spec.check ? spec.check(e) : std::nullopt, std::nullopt);
    // Rows 0 to 18, from Loop Record to TrackPunch, are the on/off options and share one parameter
    // text. The later rows have their own texts, checked by number after the loop.
    if (i <= 18) {
      EXPECT_EQ(spec.params, "{value?: bool}");
    }
  }
  EXPECT_EQ(rows[19].params, "{mode: none|after_playback|page|continuous|center}");
  EXPECT_EQ(rows[20].params, "{mode: sip|afl|pfl, latch?: bool, xor?: bool}");
  EXPECT_EQ(rows[21].params, "{focus?: commands|clips|groups|none} — toggles Commands Keyboard Focus when omitted");
  EXPECT_EQ(rows[22].params, "{length: samples|{seconds}}");
  EXPECT_EQ(rows[23].params, "{length}");
  EXPECT_EQ(rows[24].params, "{frame_rate?: '29.97 Drop'…, bit_depth?: 16|24|32f, timecode_start?: position, name?}");
  EXPECT_EQ(rows[25].params, "{}");
  EXPECT_EQ(rows[26].params, "{}");
}

// A name must match a whole label; case is ignored, but spaces and digits are not.
TEST(OptionsReaders, FrameRateNames) {
  // Each rate has to be found again by its own label, so a rate added to kFrameRates is covered
  // without a new row.
  for (model::FrameRate rate : model::kFrameRates) {
    EXPECT_EQ(options::frame_rate_by_name(model::label(rate)), rate) << model::label(rate);
  }
  struct Case {
    std::string_view text;
    std::optional<model::FrameRate> rate;
  };
  // "29.97 drop" and "29.97" are two different rates, so the suffix matters. "29.97Drop" lacks the
  // space, "25 " has one too many and "2" is just the start of a label; none of them matches.
  const Case cases[] = {
      {"29.97 drop", model::FrameRate::Fps29_97Drop},
      {"59.94 DROP", model::FrameRate::Fps59_94Drop},
      {"29.97", model::FrameRate::Fps29_97},
      {"29.97Drop", std::nullopt},
      {" 25", std::nullopt},
      {"25 ", std::nullopt},
      {"25.0", std::nullopt},
      {"2", std::nullopt},
      {"", std::nullopt},
  };
  // The backticks make leading and trailing spaces visible in a failure message.
  for (const Case& c : cases) EXPECT_EQ(options::frame_rate_by_name(c.text), c.rate) << "`" << c.text << "`";
}

// The value is judged by its JSON text without the outer quotes, so 16 and "16" read alike. 16 and
// 24 must match exactly, while text that starts with 32 gives Float32.
TEST(OptionsReaders, BitDepthByCompactText) {
  using model::BitDepthSetting;
  struct Case {
    json value;
    std::optional<BitDepthSetting> depth;
  };
  // The number 16.0 is written as "16.0" and so is not 16, but 32.0 and 32.5 both begin with 32
  // and pass. "3" is too short for that, and the array is written as "[16]", which fits none of
  // the forms.
  const Case cases[] = {
      {16, BitDepthSetting::Int16},
      {"16", BitDepthSetting::Int16},
      {24, BitDepthSetting::Int24},
      {"24", BitDepthSetting::Int24},
      {32, BitDepthSetting::Float32},
      {"32f", BitDepthSetting::Float32},
      {"32F", BitDepthSetting::Float32},
      {32.0, BitDepthSetting::Float32},
      {32.5, BitDepthSetting::Float32},
      {"32 bit", BitDepthSetting::Float32},
      {"\"16\"", std::nullopt},  // inner quotes stay escaped in the text
      {16.0, std::nullopt},
      {"16 ", std::nullopt},
      {"3", std::nullopt},
      {"8", std::nullopt},
      {"", std::nullopt},
      {nullptr, std::nullopt},
      {true, std::nullopt},
      {json::array({16}), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(options::bit_depth_from(c.value), c.depth) << c.value.dump();
}

// A boolean `value` sets the option; a missing value or one of another type toggles it. Each
// option has to change its own field of the edit state and leave the rest alone.
TEST(Options, OnOffOptionsStoreTheirOwnField) {
  using E = model::EditState;
  struct Case {
    std::string_view id;
    bool E::*field;
  };
  const Case cases[] = {
      {"options.loop_record", &E::loop_record},
      {"options.quickpunch", &E::quickpunch},
      {"options.pre_post_roll", &E::pre_post_roll},
      {"options.loop_playback", &E::loop_playback},
      {"options.link_timeline_edit", &E::link_timeline_edit},
      {"options.link_track_edit", &E::link_track_edit},
      {"options.insertion_follows_playback", &E::insertion_follows_playback},
      {"options.tab_to_transient", &E::tab_to_transient},
      {"options.mirrored_midi", &E::mirrored_midi},
      {"options.automation_follows_edit", &E::automation_follows_edit},
      {"options.markers_follow_edit", &E::markers_follow_edit},
      {"options.layered_editing", &E::layered_editing},
      {"options.click", &E::click},
      {"options.countoff", &E::countoff},
      {"options.midi_merge", &E::midi_merge},
      {"options.pre_fader_metering", &E::pre_fader_metering},
      {"options.delay_compensation", &E::delay_compensation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Engine e;
    // Read from the engine because some options may start on and others off; the checks below work
    // from either start.
    const bool start = e.session().edit.*c.field;
    const auto generation = e.generation();
    EXPECT_EQ(ok(e, c.id, json::object()), (json{{"value", !start}}));
    EXPECT_EQ(e.session().edit.*c.field, !start);
    EXPECT_GT(e.generation(), generation);
    // Only this field moved.
    model::EditState expected;
    // Starts from a default edit state and flips the one field, so a command that also wrote to a
    // neighbouring field would fail the comparison.
    expected.*c.field = !start;
    EXPECT_EQ(e.session().edit, expected);
    EXPECT_EQ(ok(e, c.id, {{"value", true}}), (json{{"value", true}}));
    // The repeat shows that true sets the option and does not toggle it.
    EXPECT_EQ(ok(e, c.id, {{"value", true}}), (json{{"value", true}}));
    // None of these holds a boolean `value`, and the last is not even an object. Starting from on,
    // the four calls go off, on, off, on.
    for (const json& toggles : {json{{"value", 1}}, json{{"value", "true"}}, json{{"value", nullptr}}, json(5)}) {
      const bool before = e.session().edit.*c.field;
      EXPECT_EQ(ok(e, c.id, toggles), (json{{"value", !before}})) << toggles.dump();
    }
    EXPECT_EQ(ok(e, c.id, {{"value", false}}), (json{{"value", false}}));
    // The option lives in a field of its own, so the general flags set must look as it does in a
    // new edit state.
    EXPECT_EQ(e.session().edit.flags, model::EditState{}.flags);
    EXPECT_TRUE(e.session().edit.values.empty());
    EXPECT_TRUE(e.undo_stack().empty());
    // One toggle, two calls with true, four toggles and one call with false make 8. The second
    // true changes nothing and is journaled all the same.
    ASSERT_EQ(e.journal.size(), 8u);
    // The journal keeps the parameters as they were passed, here the empty object, and not the
    // value the toggle arrived at.
    EXPECT_EQ(e.journal.front(), (engine::JournalEntry{std::string(c.id), json::object()}));
  }
}

// Destructive record and TrackPunch are two switches over one text field, so turning one on turns
// the other off. Turning either off gives "normal".
TEST(Options, RecordModesShareOneField) {
  struct Step {
    std::string_view id;
    json params;
    std::string_view mode;
  };
  const Step steps[] = {
      {"options.destructive_record", json::object(), "destructive"},
      {"options.trackpunch", json::object(), "trackpunch"},
      {"options.destructive_record", {{"value", false}}, "normal"},  // off even when the other was on
      {"options.trackpunch", {{"value", true}}, "trackpunch"},
      {"options.trackpunch", {{"value", true}}, "trackpunch"},
      {"options.trackpunch", {{"value", 1}}, "normal"},
      {"options.destructive_record", {{"value", true}}, "destructive"},
      {"options.destructive_record", json::object(), "normal"},
  };
  // The steps share one engine, and each toggle depends on the mode left by the step before, so
  // their order matters.
  Engine e;
  for (const Step& s : steps) {
    // In the sixth step the value 1 is not a boolean, so it toggles: the mode is "trackpunch" and
    // becomes "normal". In the second step the other mode is on, so the toggle switches over to
    // "trackpunch".
    EXPECT_EQ(ok(e, s.id, s.params), (json{{"record_mode", s.mode}})) << s.id << s.params.dump();
    EXPECT_EQ(e.session().edit.record_mode, s.mode);
  }
  EXPECT_TRUE(e.undo_stack().empty());
  // Each step is journaled, including the second `value` true for TrackPunch, which leaves the
  // mode as it was.
  EXPECT_EQ(e.journal.size(), std::size(steps));
}

// These options store text. Solo mode falls back to "sip" when `mode` is missing or not a string,
// and adds "+xor" just for a boolean true. Keyboard focus toggles when `focus` is missing or not a
// string.
TEST(Options, ScrollingSoloAndFocus) {
  struct Step {
    std::string_view id;
    json params;
    json result;
  };
  // The focus toggle goes from "commands" to "none" and from anything else here to "commands".
  // That is why the first call gives "none" on a new engine, and why the value 2 after "clips"
  // gives "commands". `latch` is accepted but leaves no trace in the stored mode.
  const Step steps[] = {
      {"options.scrolling", {{"mode", "after_playback"}}, {{"mode", "after_playback"}}},
      {"options.scrolling", {{"mode", "none"}}, {{"mode", "none"}}},
      {"options.solo_mode", json::object(), {{"mode", "sip"}}},
      {"options.solo_mode", {{"mode", "pfl"}, {"xor", true}}, {{"mode", "pfl+xor"}}},
      {"options.solo_mode", {{"mode", "afl"}, {"latch", true}}, {{"mode", "afl"}}},
      {"options.solo_mode", {{"mode", ""}, {"xor", 1}}, {{"mode", ""}}},
      {"options.solo_mode", {{"mode", 3}, {"xor", true}}, {{"mode", "sip+xor"}}},
      {"options.keyboard_focus", json::object(), {{"focus", "none"}}},
      {"options.keyboard_focus", json::object(), {{"focus", "commands"}}},
      {"options.keyboard_focus", {{"focus", "clips"}}, {{"focus", "clips"}}},
      {"options.keyboard_focus", {{"focus", 2}}, {{"focus", "commands"}}},
      {"options.keyboard_focus", {{"focus", "groups"}}, {{"focus", "groups"}}},
      {"options.keyboard_focus", {{"focus", "none"}}, {{"focus", "none"}}},
      {"options.keyboard_focus", json::object(), {{"focus", "commands"}}},
  };
  Engine e;
  for (const Step& s : steps) EXPECT_EQ(ok(e, s.id, s.params), s.result) << s.id << s.params.dump();
  const model::EditState& edit = e.session().edit;
  EXPECT_EQ(edit.scrolling, "none");
  // The last solo step had a mode of the wrong type and `xor` true. The "xor" in this text is what
  // makes mix.solo exclusive.
  EXPECT_EQ(edit.solo_mode, "sip+xor");
  EXPECT_EQ(edit.keyboard_focus, "commands");
  EXPECT_TRUE(e.undo_stack().empty());
}

// The length may be samples, seconds or a position text. It is limited to 0 up to 2^40 samples,
// and missing parameters give 0.
TEST(Options, PreAndPostRoll) {
  struct Case {
    std::string_view id;
    json params;
    std::int64_t stored;
  };
  // At 48000 samples a second, 2 seconds are 96000 samples. The length -5 becomes 0, and 1e15 is
  // cut to 2^40, which is 1099511627776.
  const Case cases[] = {
      {"options.pre_roll", json::object(), 0},
      {"options.pre_roll", {{"length", -5}}, 0},
      {"options.pre_roll", {{"length", 0}}, 0},
      {"options.pre_roll", {{"length", {{"seconds", 2}}}}, 96000},
      {"options.pre_roll", {{"length", 1e15}}, std::int64_t{1} << 40},
      {"options.post_roll", {{"length", 1200}}, 1200},
      {"options.post_roll", {{"length", "samples:4800"}}, 4800},
      {"options.post_roll", json(nullptr), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    model::Session session;
    // Fixes the rate that the conversion from seconds depends on.
    session.sample_rate = 48000;
    Engine e(session);
    const std::string key = c.id == "options.pre_roll" ? "pre_roll" : "post_roll";
    EXPECT_EQ(ok(e, c.id, c.params), (json{{key, c.stored}}));
    const model::EditState& edit = e.session().edit;
    EXPECT_EQ(key == "pre_roll" ? edit.pre_roll : edit.post_roll, c.stored);
    // The roll that was not named must keep its starting value of 96000 samples, which shows that
    // the two commands write to separate fields.
    EXPECT_EQ(key == "pre_roll" ? edit.post_roll : edit.pre_roll, 96000);
  }
}

// A refusal leaves no trace: the session, the generation and the journal stay as they were. Mode
// and focus names must match in case, so "Page" and "Clips" are refused.
TEST(Options, RefusalsChangeNothing) {
  struct Case {
    std::string_view id;
    json params;
    std::string message;
  };
  // A `focus` of the wrong type would toggle, but an unknown string is refused. For scrolling
  // there is no toggle, so a missing mode, a number and parameters that are not an object all give
  // the same message.
  const Case cases[] = {
      {"options.scrolling", json::object(), "bad parameters for `options.scrolling`: unknown mode"},
      {"options.scrolling", {{"mode", "Page"}}, "bad parameters for `options.scrolling`: unknown mode"},
      {"options.scrolling", {{"mode", 1}}, "bad parameters for `options.scrolling`: unknown mode"},
      {"options.scrolling", json::array({"page"}), "bad parameters for `options.scrolling`: unknown mode"},
      {"options.keyboard_focus",
       {{"focus", "Clips"}},
       "bad parameters for `options.keyboard_focus`: unknown focus `Clips`"},
      {"options.pre_roll",
       {{"length", true}},
       "bad parameters for `options.pre_roll`: `length` must be samples, {seconds}, or a time string"},
      {"options.post_roll",
       {{"length", "soon"}},
       "bad parameters for `options.post_roll`: cannot parse position `soon`"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e;
    const auto before = e.session_ptr();
    const auto generation = e.generation();
    EXPECT_EQ(refusal(e, c.id, c.params), c.message);
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.generation(), generation);
    // Successful commands are journaled even when they change nothing; refused ones are not.
    EXPECT_TRUE(e.journal.empty());
  }
}

// The command stores the settings it is given as one undo step. It answers with bit depth, frame
// rate and sample rate, whether or not they were part of the call.
TEST(SetupSession, StoresWhatIsGivenAndReports) {
  model::Session session;
  session.sample_rate = 48000;
  session.name = "Song";
  Engine e(session);
  // The rate is found in spite of its capitals and reported by its own label, "29.97 Drop". The
  // empty name is a valid string, so it replaces "Song".
  EXPECT_EQ(ok(e, "setup.session",
               {{"frame_rate", "29.97 DROP"}, {"bit_depth", "32f"}, {"timecode_start", 4800}, {"name", ""}}),
            (json{{"bit_depth", "Float32"}, {"frame_rate", "29.97 Drop"}, {"sample_rate", 48000}}));
  const model::Session& s = e.session();
  EXPECT_EQ(s.frame_rate, model::FrameRate::Fps29_97Drop);
  EXPECT_EQ(s.bit_depth, model::BitDepthSetting::Float32);
  EXPECT_EQ(s.timecode_start, 4800);
  EXPECT_EQ(s.name, "");
  EXPECT_EQ(undo_labels(e), std::vector<std::string>{"Session"});
  ASSERT_EQ(e.journal.size(), 1u);
  EXPECT_EQ(e.journal.back().id, "setup.session");

  // Values of other types are ignored; a name is stored as it comes.
  EXPECT_EQ(ok(e, "setup.session", {{"frame_rate", 30}, {"name", 5}, {"bit_depth", 16}}),
            (json{{"bit_depth", "Int16"}, {"frame_rate", "29.97 Drop"}, {"sample_rate", 48000}}));
  EXPECT_EQ(e.session().name, "");
  // The spaces around the name are kept, and one second at 48000 samples a second is stored as
  // 48000.
  ok(e, "setup.session", {{"name", "  Take 2 "}, {"timecode_start", {{"seconds", 1}}}});
  EXPECT_EQ(e.session().name, "  Take 2 ");
  EXPECT_EQ(e.session().timecode_start, 48000);
  EXPECT_EQ(undo_labels(e), (std::vector<std::string>(3, "Session")));
  // Three calls made three steps, however many settings each one changed, so three undos lead back
  // to the starting session.
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), session);
}

// A call that changes no setting works as a query: it gives the usual report but pushes no undo
// step and keeps the same session object.
TEST(SetupSession, NothingToChangeLeavesNoUndoStep) {
  model::Session session;
  session.sample_rate = 48000;
  session.name = "Song";
  // The third row repeats the values the session already has, and the last one holds just values
  // of ignored types. Missing parameters and null are accepted as well.
  const json queries[] = {
      json::object(),
      json(nullptr),
      {{"frame_rate", "30"}, {"bit_depth", 24}, {"timecode_start", 0}, {"name", "Song"}},
      {{"name", 7}, {"frame_rate", false}},
  };
  for (const json& params : queries) {
    SCOPED_TRACE(params.dump());
    Engine e(session);
    const auto before = e.session_ptr();
    const auto generation = e.generation();
    EXPECT_EQ(ok(e, "setup.session", params),
              (json{{"bit_depth", "Int24"}, {"frame_rate", "30"}, {"sample_rate", 48000}}));
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    // The journal records the call even though the session did not change.
    EXPECT_EQ(e.journal.size(), 1u);
  }
}

// The settings are applied together or not at all, so a bad value must also hold back the good
// ones given with it.
TEST(SetupSession, ARefusalAppliesNothing) {
  const std::string msg = "bad parameters for `setup.session`: ";
  struct Case {
    json params;
    std::string message;
  };
  // In the second row the rate "25" is valid but must not be stored, because the depth "8" is
  // refused. A null depth is refused too, unlike a name or frame rate of the wrong type, which is
  // ignored.
  const Case cases[] = {
      {{{"frame_rate", "29.97Drop"}}, msg + "unknown frame rate"},
      {{{"frame_rate", "25"}, {"bit_depth", "8"}}, msg + "bit_depth must be 16, 24 or 32f"},
      {{{"bit_depth", 16.0}, {"name", "x"}}, msg + "bit_depth must be 16, 24 or 32f"},
      {{{"bit_depth", nullptr}}, msg + "bit_depth must be 16, 24 or 32f"},
      {{{"frame_rate", "25"}, {"bit_depth", 16}, {"timecode_start", false}},
       msg + "`timecode_start` must be samples, {seconds}, or a time string"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    model::Session session;
    Engine e(session);
    const auto generation = e.generation();
    EXPECT_EQ(refusal(e, "setup.session", c.params), c.message);
    // The contents are compared with the starting session, so a setting stored before the refusal
    // would show up here.
    EXPECT_EQ(e.session(), session);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.journal.empty());
  }
}

// The query returns the edit state under the single key "edit" and ignores its parameters.
TEST(SetupPreferences, ReportsTheWholeEditStateWithoutWriting) {
  Engine e;
  // Changes one option first, so the report has to show the engine's present state and not just
  // the defaults.
  ok(e, "options.loop_record", json::object());
  // Taken after the toggle, so the comparisons below cover the query alone.
  const auto before = e.session_ptr();
  const auto generation = e.generation();
  const json r = ok(e, "setup.preferences", {{"ignored", 1}});
  ASSERT_TRUE(r.contains("edit"));
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(r["edit"], engine::edit_state_json(e.session().edit));
  for (const char* key : {"loop_record", "record_mode", "solo_mode", "flags", "values"})
    EXPECT_TRUE(r["edit"].contains(key)) << key;
  EXPECT_EQ(r["edit"]["loop_record"], true);
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(e.generation(), generation);
  EXPECT_TRUE(e.undo_stack().empty());
}

// An edit state carrying options, view settings, selections and the session
// content that lives among the flags and values.
model::Session busy_session() {
  // Fills fields that a reset keeps as well as fields that it clears, so a mistake in either
  // direction shows.
  model::Session s;
  model::EditState& edit = s.edit;
  edit.selection = {1000, 5000};
  edit.selected_tracks = {7, 3};
  edit.selected_clips = {11};
  edit.playhead = 2500;
  edit.loop_record = true;
  edit.delay_compensation = false;
  edit.record_mode = "trackpunch";
  edit.pre_roll = 10;
  edit.main_counter = model::TimeFormat::Samples;
  edit.zoom.samples_per_px = 8.0;
  edit.rulers = {"samples"};
  edit.timeline_selection = {10, 20};
  edit.edit_mode = model::EditMode::Shuffle;
  // The names under view., edit_view., waveform. and expanded_send. are view switches that a reset
  // drops or returns to their defaults. The others must survive, including "viewing", which merely
  // begins with the same letters.
  edit.flags = {"view.clip.name",    "view.track.comments", "edit_view.mix", "waveform.rectified", "expanded_send.a",
                "edit.snap_to_grid", "clip.fx.11",          "setup.page=io", "song.start.locked",  "viewing"};
  // A reset keeps this whole map, since it holds per-track content such as the MIDI offset of
  // track 3.
  edit.values = {
      {"playlist.target.7", 1.0}, {"midi.offset.3", -120.0}, {"feet_frames.start", 16.0}, {"selection.band", 2.0}};
  return s;
}

// The reset starts from a default edit state and carries over the selection, the selected tracks,
// the edit mode, the values and the flags that are not view switches.
TEST(ResetEditState, KeepsSelectionsOtherFlagsAndValues) {
  const model::Session session = busy_session();
  const model::EditState reset = options::reset_edit_state(session.edit);
  // Fields not set below must be back at their defaults, among them the playhead, the selected
  // clips, the timeline selection and the rulers.
  model::EditState expected;
  expected.selection = {1000, 5000};
  expected.selected_tracks = {7, 3};
  expected.edit_mode = model::EditMode::Shuffle;
  // Default view switches come back, the others go; every other flag stays.
  // clang-format off
  expected.flags = {"view.clip.name",     "view.clip.gain_line", "waveform.peak", "view.clip.overlap_shadows",
                    "view.marker.ruler_lines", "edit.snap_to_grid", "clip.fx.11", "setup.page=io",
                    "song.start.locked", "viewing"};
  // clang-format on
  expected.values = session.edit.values;
  EXPECT_EQ(reset, expected);
  // Each prefix includes its dot and has to stand at the start of the name.
  for (std::string_view name : {"view.x", "edit_view.x", "waveform.x", "expanded_send.x"})
    EXPECT_TRUE(options::is_view_flag(name)) << name;
  // "view" and "viewing" lack the dot, "clip.view.x" has the prefix in the middle, and
  // "waveforms.x" has a letter before the dot, so none of them counts as a view flag.
  for (std::string_view name : {"viewing", "view", "edit.view.x", "clip.view.x", "waveforms.x", "expanded_sends.x"})
    EXPECT_FALSE(options::is_view_flag(name)) << name;
}

// The reset touches many fields but forms a single undo step, and undo and redo each move the
// whole session state across it.
TEST(ResetEditState, OneUndoBringsEverythingBack) {
  const model::Session session = busy_session();
  Engine e(session);
  const auto generation = e.generation();
  EXPECT_EQ(ok(e, "setup.reset_edit_state", {{"anything", 1}}), json::object());
  EXPECT_GT(e.generation(), generation);
  // The command has to give the same state as the plain function, so the detailed checks on
  // reset_edit_state hold for it too.
  EXPECT_EQ(e.session().edit, options::reset_edit_state(session.edit));
  EXPECT_FALSE(e.session().edit.loop_record);
  EXPECT_EQ(e.session().edit.zoom, model::ZoomState{});
  // Selected clips are cleared although the selected tracks and the selection range are kept.
  EXPECT_TRUE(e.session().edit.selected_clips.empty());
  EXPECT_EQ(undo_labels(e), std::vector<std::string>{"Reset Edit Settings"});
  ASSERT_EQ(e.journal.size(), 1u);
  // The unused parameter has no effect on the reset but is still journaled as it was passed.
  EXPECT_EQ(e.journal.back(), (engine::JournalEntry{"setup.reset_edit_state", {{"anything", 1}}}));
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), session);
  ASSERT_TRUE(e.redo());
  EXPECT_EQ(e.session().edit, options::reset_edit_state(session.edit));
}

// The session holds just content that a reset keeps, on top of a default edit state, so resetting
// gives back the same state and no step is pushed.
TEST(ResetEditState, AResetStateLeavesNoUndoStep) {
  model::Session session;
  session.edit.selection = {5, 9};
  session.edit.selected_tracks = {2};
  session.edit.values["midi.offset.2"] = 4.0;
  // Inserted beside the default flags and not in place of them. Assigning a new set would drop the
  // default view switches, and the reset would then have something to restore.
  session.edit.flags.insert("clip.fx.1");
  Engine e(session);
  const auto before = e.session_ptr();
  const auto generation = e.generation();
  EXPECT_EQ(ok(e, "setup.reset_edit_state", json::object()), json::object());
  // The same pointer shows that the session was not swapped for an equal copy; the journal still
  // gains its entry.
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(e.generation(), generation);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal.size(), 1u);
}

}  // namespace options_test
}  // namespace
}  // namespace dravelin::cmd
