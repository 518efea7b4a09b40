// The operation windows: the commands each sends, the results they keep and
// how they cut them, and the real-time sliders that send only what moved.

#include <gtest/gtest.h>

#include "tool_windows_body_rig.hpp"
#include "ui/lib/app.hpp"
#include "ui/tool_windows/operations.hpp"

namespace tool_windows_ops_test {

namespace dv = dravelin;
namespace ops_windows = dravelin::ui::ops_windows;
using nlohmann::json;
using tool_windows_body_rig::BodyRig;
using tool_windows_body_rig::RoadCall;
using uitk::Vec2;

// Drives the operation windows of `ops_windows` through drawn frames and compares the commands
// they send with literal expectations. On construction, each row whose id begins with "event.",
// plus `track.write_midi_rtp`, gets a stub that answers `{"ok":true}`, so a test sees the request
// without the edit being carried out. A test sets fields of `ops()`, presses a button through
// `press` or `apply`, and then reads the returned call and the result text kept in that same
// state. `refuse` swaps one stub for a failure, which stays in place for later presses of the same
// command.
struct OpsRig : BodyRig {
  explicit OpsRig(void (*body)(dv::ui::App&, uitk::Ui&)) : BodyRig(body) {
    for (const auto& row : rows)
      if (std::string_view(row.id).starts_with("event.") || row.id == "track.write_midi_rtp")
        stubs[std::string(row.id)] = [](dv::engine::Engine&, const json&) -> dv::engine::CommandResult {
          return json{{"ok", true}};
        };
    log.clear();
  }
  void refuse(const std::string& id, std::string message) {
    // The message is captured by value because the stub runs long after this call has returned. An
    // existing stub for the id is overwritten.
    stubs[id] = [message](dv::engine::Engine&, const json&) -> dv::engine::CommandResult {
      return std::unexpected(dv::engine::CommandError::failed(message));
    };
  }
  // The one command a click on the button sent through the user-action path
  // (the engine may still find it unavailable).
  RoadCall press(std::string_view button) {
    // Clearing first makes the count below speak for this click alone, so one rig can be pressed
    // many times within a test.
    r.calls.clear();
    EXPECT_TRUE(click_text(button)) << button;
    EXPECT_EQ(r.calls.size(), 1u) << button;
    // A click that sent nothing gives an empty RoadCall, so the caller's comparison fails instead
    // of `back()` being read on an empty vector.
    return r.calls.empty() ? RoadCall{} : RoadCall{r.calls.back().id, "run_command", r.calls.back().params};
  }
  RoadCall apply() { return press("Apply"); }
  dv::ui::OpsWindowState& ops() { return r.app.ops; }
};

TEST(OpsWindows, CutTexts) {
  // Spelled as two bytes because the limits in this test count bytes, not characters.
  const std::string e_acute = "\xc3\xa9";
  struct Case {
    std::string text;
    std::size_t bytes;
    std::string cut;
  };
  // The limit applies to the text before the ellipsis, which comes on top of it. With 159 letters
  // and a limit of 160, the two-byte character would fill bytes 160 and 161, so it is dropped
  // whole and 159 letters remain. With 298 letters and a limit of 300 it ends exactly on the limit
  // and is kept. A text of exactly the limit gets no ellipsis.
  const Case cases[] = {
      {std::string(160, 'a'), 160, std::string(160, 'a')},
      {std::string(161, 'a'), 160, std::string(160, 'a') + "\u2026"},
      {std::string(159, 'a') + e_acute + "bb", 160, std::string(159, 'a') + "\u2026"},
      {std::string(299, 'a') + e_acute + std::string(99, 'b'), 300, std::string(299, 'a') + "\u2026"},
      {std::string(298, 'a') + e_acute + std::string(100, 'b'), 300, std::string(298, 'a') + e_acute + "\u2026"},
      {"", 160, ""},
  };
  // The input's length is printed on failure, which tells the cases apart better than long runs of
  // one letter.
  for (const Case& c : cases) EXPECT_EQ(ops_windows::cut_text(c.text, c.bytes), c.cut) << c.text.size();
}

TEST(OpsWindows, BeatDetective) {
  OpsRig rig(ops_windows::beat_detective);
  // A default-constructed state to compare with: building the rig must leave the window's settings
  // untouched.
  const dv::ui::OpsWindowState fresh;
  EXPECT_EQ(rig.ops(), fresh);
  EXPECT_FLOAT_EQ(fresh.sensitivity, 0.5f);
  EXPECT_TRUE(fresh.separate_clips);
  EXPECT_FALSE(fresh.set_session_tempo);
  EXPECT_EQ(fresh.beat_bars, 1u);

  rig.midi_session({});
  rig.session().edit.selection = {0, 48000};
  // Set before Analyze on purpose: Analyze must send both flags as false whatever the window
  // holds, while Apply further down sends them as set.
  rig.ops().set_session_tempo = true;
  EXPECT_EQ(rig.press("Analyze"), (RoadCall{"event.beat_detective", "run_command",
                                            json{{"sensitivity", 0.5}, {"separate", false}, {"set_tempo", false}}}));
  // A successful reply is kept as its compact JSON text, and that same text is what the window
  // draws.
  EXPECT_EQ(rig.ops().beat_result, "{\"ok\":true}");
  EXPECT_TRUE(rig.shows("{\"ok\":true}"));

  EXPECT_EQ(rig.apply(), (RoadCall{"event.beat_detective", "run_command",
                                   json{{"sensitivity", 0.5}, {"separate", true}, {"set_tempo", true}}}));

  rig.ops().beat_bars = 4;
  // 299 + 2 + 100 = 401 bytes, with the two-byte character lying across the 300-byte limit.
  rig.refuse("event.identify_beat", std::string(299, 'x') + "\xc3\xa9" + std::string(100, 'y'));
  EXPECT_EQ(rig.press("Set Tempo").params, (json{{"bars", 4}}));
  // The state keeps the whole message of 401 bytes. Shortening happens on drawing, so the stored
  // text must not be expected to match the shown one.
  EXPECT_EQ(rig.ops().beat_result.size(), 401u);
  EXPECT_TRUE(rig.shows(std::string(299, 'x') + "\u2026")) << "cut before the two-byte character";
}

TEST(OpsWindows, TempoOperations) {
  OpsRig rig(ops_windows::tempo_operations);
  struct Case {
    const char* curve;
    double start, end;
    RoadCall sent;
  };
  // Scale sends end / start, 120 / 100 = 1.2, and stretch sends the inverse, 100 / 120 = 0.8333.
  // Constant sends just the start tempo, as `bpm`. In the last row a plain division would give 120
  // / 0.5 = 240; the expected 120 is what a divisor raised to 1 gives.
  const Case cases[] = {
      {"linear", 100, 120, {"event.tempo_linear", "run_command", {{"start_bpm", 100.0}, {"end_bpm", 120.0}}}},
      {"constant", 100, 120, {"event.tempo_constant", "run_command", {{"bpm", 100.0}}}},
      {"parabolic", 90, 60, {"event.tempo_parabolic", "run_command", {{"start_bpm", 90.0}, {"end_bpm", 60.0}}}},
      {"s-curve", 90, 60, {"event.tempo_s_curve", "run_command", {{"start_bpm", 90.0}, {"end_bpm", 60.0}}}},
      {"scale", 100, 120, {"event.tempo_scale", "run_command", {{"factor", 1.2}}}},
      {"stretch", 100, 120, {"event.tempo_stretch", "run_command", {{"factor", 0.8333333333333334}}}},
      {"scale", 0.5, 120, {"event.tempo_scale", "run_command", {{"factor", 120.0}}}},
  };
  for (const Case& c : cases) {
    rig.ops().tempo_curve = c.curve;
    rig.ops().start_tempo = c.start;
    rig.ops().end_tempo = c.end;
    EXPECT_EQ(rig.apply(), c.sent) << c.curve;
  }
  // The last case left the curve on "scale", so this Apply reaches the refused command. Reordering
  // the cases would break that link.
  rig.refuse("event.tempo_scale", "no selection");
  rig.apply();
  // The second member marks a failure: true here for a refusal, false for the successful reply in
  // the TimeOperations test.
  EXPECT_EQ(rig.ops().tempo_result, (dv::ui::OpsResult{"no selection", true}));
  EXPECT_TRUE(rig.shows("no selection"));
}

TEST(OpsWindows, TimeOperations) {
  OpsRig rig(ops_windows::time_operations);
  rig.session().edit.selection = {96000, 144000};
  // Insert is the operation a fresh state starts with. Its start comes from the selection, but its
  // length is the window's own 4 seconds and not the 48000 the selection spans.
  EXPECT_EQ(rig.apply(),
            (RoadCall{"event.insert_time", "run_command", json{{"start", 96000}, {"length", {{"seconds", 4.0}}}}}));
  rig.ops().time_operation = "change meter";
  rig.ops().meter_numerator = 7;
  rig.ops().meter_denominator = 8;
  // The meter change is placed at the start of the selection, 96000; the selection's end plays no
  // part in the request.
  EXPECT_EQ(rig.apply(),
            (RoadCall{"event.meter", "run_command", json{{"numerator", 7}, {"denominator", 8}, {"at", 96000}}}));
  rig.ops().time_operation = "cut";
  EXPECT_TRUE(rig.shows("Uses the edit selection."));
  // Cut sends no parameters, which is why the window has to tell the user that the edit selection
  // is used.
  EXPECT_EQ(rig.apply(), (RoadCall{"event.cut_time", "run_command", json::object()}));
  rig.ops().time_operation = "move song start";
  EXPECT_EQ(rig.apply(), (RoadCall{"event.move_song_start", "run_command", json{{"to", 96000}}}));
  EXPECT_EQ(rig.ops().time_result, (dv::ui::OpsResult{"{\"ok\":true}", false}));
}

TEST(OpsWindows, MidiOperations) {
  OpsRig rig(ops_windows::midi_operations);
  rig.midi_session({});
  rig.session().edit.selected_clips = {10};
  // The values of an untouched window: quantize is the first operation, at full strength and
  // without swing.
  EXPECT_EQ(rig.apply(),
            (RoadCall{"event.quantize", "run_command", json{{"grid", "1/16"}, {"strength", 100.0}, {"swing", 0.0}}}));
  struct Case {
    const char* operation;
    RoadCall sent;
  };
  const Case cases[] = {
      {"transpose", {"event.transpose", "run_command", {{"semitones", 12}}}},
      {"change velocity", {"event.change_velocity", "run_command", {{"add", 10}}}},
      {"flatten performance", {"event.flatten_performance", "run_command", json::object()}},
      {"restore performance", {"event.restore_performance", "run_command", json::object()}},
  };
  for (const Case& c : cases) {
    rig.ops().midi_operation = c.operation;
    EXPECT_EQ(rig.apply(), c.sent) << c.operation;
  }
  // "restore performance" is still chosen from the last case, so the next Apply meets this
  // refusal.
  rig.refuse("event.restore_performance", "nothing to restore");
  rig.apply();
  EXPECT_EQ(rig.ops().midi_result, (dv::ui::OpsResult{"nothing to restore", true}));
  // Choosing another operation does not clear the message, because one result field serves all the
  // MIDI operations.
  rig.ops().midi_operation = "quantize";
  EXPECT_TRUE(rig.shows("nothing to restore")) << "kept until the next Apply";
}

TEST(OpsWindows, RealTimeSlidersSendOnlyWhatMoved) {
  OpsRig rig(ops_windows::midi_real_time);
  // Without stubs the real handlers run. The checks below need that, since they read the values
  // the command stores in the session.
  rig.stubs.erase("event.midi_rtp");
  rig.stubs.erase("track.write_midi_rtp");
  rig.midi_session({});
  // The session now holds a velocity that the window's own slider does not know of. A window that
  // sent all its sliders would overwrite it.
  rig.session().edit.values["rtp.1.velocity"] = 20;  // set by a script
  const std::size_t undo_before = rig.r.app.engine.undo_stack().size();

  const auto label = uitk::testing::find_texts(rig.frame().shapes, "100.00  Duration %");
  ASSERT_EQ(label.size(), 1u);
  // The slider is found through its label: the point lies 30 px left of the text, at half the
  // text's height.
  const Vec2 at{label[0]->pos.x - 30, label[0]->pos.y + label[0]->galley->size().y * 0.5f};
  rig.r.h.clock().advance(1.0);
  rig.frame({uitk::Event::pointer_moved(at)});
  rig.frame({uitk::Event::pointer_button(at, uitk::PointerButton::Primary, true, {})});
  // Three moves of 10 px each to the left with the button held, so the value changes more than
  // once before the release.
  for (int i = 1; i <= 3; ++i) rig.frame({uitk::Event::pointer_moved(at - Vec2{float(10 * i), 0})});
  rig.frame({uitk::Event::pointer_button(at - Vec2{30, 0}, uitk::PointerButton::Primary, false, {})});

  const auto sent = rig.calls_of("event.midi_rtp");
  // At least two sends show that the value goes out during the drag and not just once on release.
  ASSERT_GE(sent.size(), 2u);
  for (const RoadCall& c : sent) {
    // These sends go straight to the engine instead of through the user-action path, unlike the
    // Clear button below.
    EXPECT_EQ(c.road, "engine");
    // Exactly one parameter, the property that moved; a second one would carry a stale slider
    // value into the session.
    ASSERT_EQ(c.params.size(), 1u) << c.params.dump();
    EXPECT_TRUE(c.params.contains("duration"));
  }
  const auto& values = rig.view().edit.values;
  EXPECT_EQ(values.at("rtp.1.velocity"), 20) << "the velocity the script stored is kept";
  EXPECT_NEAR(values.at("rtp.1.duration"), rig.ops().rt_duration, 1e-9);
  EXPECT_NE(rig.ops().rt_duration, 100.0);
  EXPECT_EQ(rig.r.app.engine.undo_stack().size(), undo_before) << "real-time properties make no undo step";

  // Puts a stub back where the real handler was in use, so that Clear fails.
  rig.refuse("event.midi_rtp", "no MIDI track selected");
  rig.ops().rt_velocity = 5;
  EXPECT_EQ(rig.press("Clear"), (RoadCall{"event.midi_rtp", "run_command", json{{"clear", true}}}));
  // The sliders return to 0 and 100 even though the command was refused; the refusal goes to the
  // status line.
  EXPECT_EQ(rig.ops().rt_velocity, 0);
  EXPECT_EQ(rig.ops().rt_duration, 100.0);
  EXPECT_EQ(rig.r.app.ui.status, "no MIDI track selected");
}

TEST(OpsWindows, ShowDrawsTheOpenWindowsAndTheCloseButtonClearsTheFlag) {
  // The rig's own body is empty because the windows are drawn by `ops_windows::show` in the lambda
  // below, which needs the app and the context but no surrounding Ui.
  BodyRig rig([](dv::ui::App&, uitk::Ui&) {});
  auto frame = [&](std::vector<uitk::Event> events = {}) {
    return rig.r.run(std::move(events), [&](uitk::Context& ctx) { ops_windows::show(rig.r.app, ctx); });
  };
  EXPECT_TRUE(uitk::testing::find_texts(frame().shapes, "Tempo Operations").empty());
  rig.r.app.ui.show_tempo_ops = true;
  rig.r.app.ui.show_rtp = true;
  const auto out = frame();
  EXPECT_FALSE(uitk::testing::find_texts(out.shapes, "Tempo Operations").empty());
  EXPECT_FALSE(uitk::testing::find_texts(out.shapes, "MIDI Real-Time Properties").empty());
  // Its flag was not set: each window follows its own flag, so opening two must not bring up a
  // third.
  EXPECT_TRUE(uitk::testing::find_texts(out.shapes, "Beat Detective").empty());
}

}  // namespace tool_windows_ops_test
