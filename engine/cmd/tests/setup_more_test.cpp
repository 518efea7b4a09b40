// The Setup table, the option switches, the sync offsets and the rows whose
// commands are still to come.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

#include "cmd/setup_more.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {
namespace {
namespace setup_more_test {

using edit::testing::run;
using engine::Engine;
using nlohmann::json;

// Pins the command table row by row and then runs some of its commands to check that they behave
// as their flags say. The switches and sync offsets are journaled but not undoable, so their tests
// expect an empty undo stack even after a change. Switches are stored as flags that are present
// only while on, and offsets as numbers under setting names that differ from the command ids. The
// expected rows use this struct, whose plain strings make them easy to compare with the real
// specs.
struct Row {
  std::string id;
  std::string label;
  std::vector<std::string> menu;
  std::optional<std::string> shortcut;
  bool journaled;
  bool undoable;
};

TEST(SetupTable, RowsInOrder) {
  // Short names for the menu paths keep each expected row on one line.
  const std::vector<std::string> o = {"Options"}, s = {"Setup"}, m = {"Setup", "MIDI"};
  // The empty braces stand for a row without a shortcut; only the last row has one. The two
  // booleans are `journaled` and `undoable`, in that order. A new command needs a row here at the
  // same position as in the table.
  const std::vector<Row> expected = {
      {"options.destructive_punch", "DestructivePunch", o, {}, true, false},
      {"options.transport_online", "Transport Online", o, {}, true, false},
      {"options.dynamic_transport", "Dynamic Transport", o, {}, true, false},
      {"options.marker_target_follows_selection", "Marker Target Follows First Selected Track", o, {}, true, false},
      {"options.midi_thru", "MIDI Thru", o, {}, true, false},
      {"options.auto_spot_clips", "Auto-Spot Clips", o, {}, true, false},
      {"options.keyboard_lock", "Edit/Tool Mode Keyboard Lock", o, {}, true, false},
      {"options.calibration_mode", "Calibration Mode", o, {}, true, false},
      {"options.midi_live_mode", "MIDI Live Mode", o, {}, true, false},
      {"options.low_latency_monitoring", "Low Latency Monitoring", o, {}, true, false},
      {"options.prepare_dpe_tracks", "Prepare DPE Tracks", o, {}, true, true},
      {"setup.hardware", "Hardware...", s, {}, true, false},
      {"setup.playback_engine", "Playback Engine...", s, {}, true, false},
      {"setup.disk_allocation", "Disk Allocation...", s, {}, true, false},
      {"setup.peripherals", "Peripherals...", s, {}, true, false},
      {"setup.io", "I/O...", s, {}, true, true},
      {"setup.current_timecode", "Current Timecode Position...", s, {}, true, true},
      {"setup.current_feet_frames", "Current Feet+Frames Position...", s, {}, true, false},
      {"setup.external_timecode_offset", "External Timecode Offset...", s, {}, true, false},
      {"setup.video_sync_offset", "Video Sync Offset...", s, {}, true, false},
      {"setup.click_countoff", "Click/Countoff...", s, {}, true, false},
      {"setup.keyboard_shortcuts", "Keyboard Shortcuts...", s, {}, false, false},
      {"setup.midi_studio", "MIDI Studio...", m, {}, true, false},
      {"setup.midi_beat_clock", "MIDI Beat Clock...", m, {}, true, false},
      {"setup.midi_input_filter", "MIDI Input Filter...", m, {}, true, false},
      {"setup.midi_input_devices", "MIDI Input Devices...", m, {}, true, false},
      {"setup.transcription_settings", "Transcription Settings...", s, {}, true, false},
      {"file.import_session_data", "Session Data...", {"File", "Import"}, "Alt+Shift+I", true, true},
  };
  const std::vector<engine::CommandSpec> rows = setup_more_specs();
  // The sizes must agree before the loop, which indexes both lists with the same counter.
  ASSERT_EQ(rows.size(), expected.size());
  const Engine e;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const engine::CommandSpec& r = rows[i];
    const Row& x = expected[i];
    // Names the row in each failure message, since the checks below would otherwise show only the
    // differing values.
    SCOPED_TRACE(x.id);
    EXPECT_EQ(r.id, x.id);
    EXPECT_EQ(r.label, x.label);
    EXPECT_EQ(std::vector<std::string>(r.menu.begin(), r.menu.end()), x.menu);
    EXPECT_EQ(r.shortcut ? std::optional<std::string>(*r.shortcut) : std::nullopt, x.shortcut);
    EXPECT_EQ(r.journaled, x.journaled);
    EXPECT_EQ(r.undoable, x.undoable);
    EXPECT_FALSE(r.view);
    EXPECT_FALSE(r.params.empty());
    // Availability is asked for an engine with a fresh session, so no row may depend on tracks or
    // a selection to be enabled.
    EXPECT_TRUE(r.info(e).enabled);
  }
}

TEST(SetupTable, SessionDataRowNeedsAPath) {
  // A missing path, a blank one and one that is no string all count as no path and give the same
  // message.
  for (const json& params : {json::object(), json{{"path", "  "}}, json{{"path", 3}}}) {
    Engine e;
    auto r = e.execute("file.import_session_data", params);
    ASSERT_FALSE(r.has_value()) << params.dump();
    EXPECT_EQ(r.error().display(), "bad parameters for `file.import_session_data`: `path` required");
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

TEST(SetupOptions, ToggleSetAndJournalWithoutUndo) {
  Engine e;
  const auto generation = e.generation();
  // A string is no boolean: the switch flips.
  EXPECT_EQ(run(e, "options.keyboard_lock", {{"value", "true"}}),
            (json{{"flag", "options.edit_tool_mode_keyboard_lock"}, {"value", true}}));
  // Given a boolean, the command sets that value instead of flipping, so a switch that is already
  // on stays on.
  EXPECT_EQ(run(e, "options.keyboard_lock", {{"value", true}}),
            (json{{"flag", "options.edit_tool_mode_keyboard_lock"}, {"value", true}}));
  // With no value at all the switch flips, here from on to off.
  EXPECT_EQ(run(e, "options.keyboard_lock"),
            (json{{"flag", "options.edit_tool_mode_keyboard_lock"}, {"value", false}}));
  // The flag's name is not the command's id with another prefix, so sessions have to be searched
  // by the `flag` in the reply.
  EXPECT_EQ(run(e, "options.marker_target_follows_selection", {{"value", true}}),
            (json{{"flag", "options.marker_target_follows_first_selected_track"}, {"value", true}}));
  EXPECT_TRUE(e.session().edit.flags.contains("options.marker_target_follows_first_selected_track"));
  EXPECT_FALSE(e.session().edit.flags.contains("options.edit_tool_mode_keyboard_lock"));
  EXPECT_TRUE(e.undo_stack().empty());
  // All four calls are journaled, including the one that set an already true switch to true.
  EXPECT_EQ(e.journal.size(), 4u);
  EXPECT_EQ(e.journal.back(), (engine::JournalEntry{"options.marker_target_follows_selection", {{"value", true}}}));
  // The generation moves on although there is nothing to undo.
  EXPECT_GT(e.generation(), generation);
}

TEST(SetupSyncOffset, FramesOrSamplesStored) {
  struct Case {
    model::FrameRate rate;
    json params;
    double samples;
  };
  // At 30 frames a second a frame is 1600 samples, so 2 frames give 3200; at 29.97 it is 1601.6,
  // and one frame is rounded to 1602. 20000 frames stop at 10000, which makes 16000000 samples.
  // Samples stop at 172800000 either way of zero as far as shown by the negative case. When both
  // are given, `frames` wins, unless it is no number.
  const Case cases[] = {
      {model::FrameRate::Fps30, {{"frames", 2}}, 3200.0},
      {model::FrameRate::Fps29_97, {{"frames", 1}}, 1602.0},
      {model::FrameRate::Fps30, {{"frames", 20000}}, 16000000.0},
      {model::FrameRate::Fps30, {{"samples", -999999999}}, -172800000.0},
      {model::FrameRate::Fps30, {{"frames", "2"}, {"samples", 100}}, 100.0},
      {model::FrameRate::Fps30, {{"frames", 1}, {"samples", 100}}, 1600.0},
      {model::FrameRate::Fps30, json::object(), 0.0},
  };
  // Both commands must treat the same input alike; they differ only in the setting they write.
  for (const char* id : {"setup.video_sync_offset", "setup.external_timecode_offset"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(id) + " " + c.params.dump());
      model::Session s;
      s.frame_rate = c.rate;
      Engine e(s);
      const json r = run(e, id, c.params);
      EXPECT_EQ(r["samples"], c.samples);
      const double frame = c.rate == model::FrameRate::Fps30 ? 1600.0 : 1601.6;
      // The reported frames are worked out from the stored whole samples, not echoed: one frame at
      // 29.97 comes back as 1602 / 1601.6, slightly more than 1.
      EXPECT_DOUBLE_EQ(r["frames"].get<double>(), c.samples / frame);
      const std::string name =
          std::string(id) == "setup.video_sync_offset" ? "video.sync_offset" : "sync.external_offset";
      // A call without parameters reports 0 but must not write that 0 into the settings.
      if (c.params.empty())
        EXPECT_FALSE(e.session().edit.values.contains(name));
      else
        EXPECT_EQ(e.session().edit.values.at(name), c.samples);
      EXPECT_TRUE(e.undo_stack().empty());
    }
  }
}

}  // namespace setup_more_test
}  // namespace
}  // namespace dravelin::cmd
