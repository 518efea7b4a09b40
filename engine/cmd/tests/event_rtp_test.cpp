// Input quantize, real-time properties and the operations windows through
// the engine: what each setting stores, which entries a clear removes, and
// what the windows report without touching the session.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/event_record.hpp"
#include "cmd/event_rtp.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event {
namespace {
namespace rtp_test {

using edit::testing::add_track;
using edit::testing::base_session;
using engine::Engine;
using nlohmann::json;

// Takes any command id and, on a refusal, records a failure and returns a null value so that the
// test goes on.
json run_ok(Engine& e, std::string_view id, const json& params) {
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : json();
}

// Builds the state in the shape that the command, input_quantize_state and the MIDI operations
// window all report, with the grid in ticks.
json quantize_state(bool enabled, double grid, double strength, double swing) {
  return json{{"enabled", enabled}, {"grid_ticks", grid}, {"strength", strength}, {"swing", swing}};
}

TEST(InputQuantize, EmptyCallReportsDefaultsAndMarksTheSessionChanged) {
  Engine e(base_session());
  const model::Session before = e.session();
  const std::uint64_t generation = e.generation();
  const json state = run_ok(e, kInputQuantize, json::object());
  EXPECT_EQ(state, quantize_state(false, 240.0, 100.0, 0.0));
  EXPECT_TRUE(state["grid_ticks"].is_number_float());
  // The session is equal by value while the generation has moved on: a call that only asks for the
  // state still marks the session as changed.
  EXPECT_EQ(e.session(), before);
  EXPECT_GT(e.generation(), generation);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal.size(), 1u);
}

TEST(InputQuantize, StoresEachSettingWithinItsRange) {
  struct Case {
    json params;
    json state;  // after {"enabled": true, "grid": "1/8", "strength": 80, "swing": 20}
  };
  // Grid values are held between 1 and 61440 ticks, and an eighth triplet is two thirds of 480, so
  // 320. A grid that cannot be read goes back to 240 and does not keep the stored 480. Strength
  // and swing differ: they are held between 0 and 100, but a value that is not a number leaves the
  // stored one in place. `enabled` takes only a boolean, so 0 does not switch it off.
  const Case cases[] = {
      {{{"grid", "1/8t"}}, quantize_state(true, 320.0, 80.0, 20.0)},
      {{{"grid", 0}}, quantize_state(true, 1.0, 80.0, 20.0)},
      {{{"grid", 100000}}, quantize_state(true, 61440.0, 80.0, 20.0)},
      {{{"grid", "dotted"}}, quantize_state(true, 240.0, 80.0, 20.0)},
      {{{"grid", nullptr}}, quantize_state(true, 240.0, 80.0, 20.0)},
      {{{"grid", 2.5}}, quantize_state(true, 240.0, 80.0, 20.0)},
      {{{"strength", 150}, {"swing", -5}}, quantize_state(true, 480.0, 100.0, 0.0)},
      {{{"strength", "50"}, {"swing", nullptr}}, quantize_state(true, 480.0, 80.0, 20.0)},
      {{{"strength", 33.5}}, quantize_state(true, 480.0, 33.5, 20.0)},
      {{{"enabled", false}}, quantize_state(false, 480.0, 80.0, 20.0)},
      {{{"enabled", 0}}, quantize_state(true, 480.0, 80.0, 20.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Engine e(base_session());
    // Starts each case from settings that differ from the defaults, so a value that was kept can
    // be told from one that was reset.
    run_ok(e, kInputQuantize, {{"enabled", true}, {"grid", "1/8"}, {"strength", 80}, {"swing", 20}});
    EXPECT_EQ(run_ok(e, kInputQuantize, c.params), c.state);
    // The reply alone could be right without anything being stored, so the state is read again
    // from the session.
    EXPECT_EQ(input_quantize_state(e.session().edit), c.state);
  }
}

TEST(MidiRtp, SetsClampedPropertiesAndClearsOneTrackOnly) {
  model::Session s = base_session();
  // add_track takes its id from next_id. Ids 3 and 31 are chosen because one begins with the
  // other: clearing by a prefix without the closing dot would remove the entries of both tracks.
  s.next_id = 3;
  const std::uint64_t three = add_track(s, {}, model::TrackKind::Midi, "Three");
  s.next_id = 31;
  const std::uint64_t thirty_one = add_track(s, {}, model::TrackKind::Midi, "Thirty-one");
  ASSERT_EQ(three, 3u);
  ASSERT_EQ(thirty_one, 31u);
  Engine e(s);

  // A duration of 0 is raised to 1, while the transpose of -12 is within range and kept.
  EXPECT_EQ(run_ok(e, kMidiRtp, {{"track", 31}, {"transpose", -12}, {"duration", 0}}),
            (json{{"rtp", {{"31.duration", 1.0}, {"31.transpose", -12.0}}}}));
  // Velocity 200 is held to 127, and a transpose that is not a number adds no entry. The reply
  // lists the stored entries of both tracks, not just those of the track named in the call.
  EXPECT_EQ(
      run_ok(e, kMidiRtp, {{"tracks", json::array({3})}, {"velocity", 200}, {"delay", 480}, {"transpose", "up"}}),
      (json{{"rtp", {{"3.delay", 480.0}, {"3.velocity", 127.0}, {"31.duration", 1.0}, {"31.transpose", -12.0}}}}));
  EXPECT_EQ(e.session().edit.values.at(rtp_key(3, "delay")), 480.0);
  // Checks the literal key, since the clear works on this form.
  EXPECT_EQ(e.session().edit.values.count("rtp.3.delay"), 1u);
  // Stored as given, only clamped; and the selected tracks when none is named.
  model::Session selected = e.session();
  selected.edit.selected_tracks = {31};
  // Puts the edited copy into the engine, so the next call finds track 31 selected and needs no
  // track parameter.
  e.set_session(selected);
  EXPECT_EQ(run_ok(e, kMidiRtp, {{"delay", -2.5e7}, {"duration", 37.5}})["rtp"], (json{{"3.delay", 480.0},
                                                                                       {"3.velocity", 127.0},
                                                                                       {"31.delay", -10000000.0},
                                                                                       {"31.duration", 37.5},
                                                                                       {"31.transpose", -12.0}}));

  // `clear` wins over the values given with it, and "rtp.31." survives a clear of 3.
  EXPECT_EQ(run_ok(e, kMidiRtp, {{"track", 3}, {"clear", true}, {"velocity", 10}})["rtp"],
            (json{{"31.delay", -10000000.0}, {"31.duration", 37.5}, {"31.transpose", -12.0}}));
  // Only a boolean true clears. A 1 is ignored, so the velocity given with it is stored as usual.
  EXPECT_EQ(run_ok(e, kMidiRtp, {{"track", 31}, {"clear", 1}, {"velocity", 10}})["rtp"],
            (json{{"31.delay", -10000000.0}, {"31.duration", 37.5}, {"31.transpose", -12.0}, {"31.velocity", 10.0}}));
  EXPECT_EQ(run_ok(e, kMidiRtp, {{"track", 31}, {"clear", true}})["rtp"], json::object());
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal.back().id, "event.midi_rtp");

  const model::Session before = e.session();
  // Track 3 is valid and comes first, yet it gets no velocity: one unknown track refuses the whole
  // call before anything is stored.
  auto refused = e.execute(kMidiRtp, {{"tracks", json::array({3, "Nobody"})}, {"velocity", 5}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), "bad parameters for `event.midi_rtp`: unknown track \"Nobody\"");
  EXPECT_EQ(e.session(), before);
}

TEST(OperationsWindows, ReportWithoutChangingTheSession) {
  model::Session s = base_session();
  const std::uint64_t keys = add_track(s, {}, model::TrackKind::Midi, "Keys");
  s.edit.selection = {100, 900};
  Engine e(s);
  // Taken before the window calls, which must leave it alone, unlike an empty input quantize call,
  // which raises it.
  const std::uint64_t generation = e.generation();

  const json time_ops{{"meter", json::array({json{{"denominator", 4}, {"numerator", 4}, {"tick", 0}}})},
                      {"sample_rate", 48000},
                      {"selection", json{{"end", 900}, {"start", 100}}},
                      {"song_start", 0.0},
                      {"tempo", json::array({json{{"bpm", 120.0}, {"tick", 0}}})}};
  const json time = run_ok(e, "event.time_ops_window", json::object());
  EXPECT_EQ(time, time_ops);
  EXPECT_TRUE(time["song_start"].is_number_float());
  EXPECT_TRUE(time["tempo"][0]["bpm"].is_number_float());
  // The tempo window reports the same data as the time window, so one expected value serves both.
  EXPECT_EQ(run_ok(e, "event.tempo_ops_window", json::object()), time_ops);
  EXPECT_EQ(
      run_ok(e, "event.midi_ops_window", json::object()),
      (json{
          {"input_quantize", quantize_state(false, 240.0, 100.0, 0.0)}, {"performances", 0}, {"rtp", json::object()}}));
  EXPECT_EQ(e.generation(), generation);
  // These windows are not journaled either, so opening one leaves no trace in the engine.
  EXPECT_TRUE(e.journal.empty());
  EXPECT_TRUE(e.undo_stack().empty());

  // The three commands each fill one part of the report: a recording stores a performance, and the
  // other two add a property and a quantize setting.
  run_ok(e, kRetrospectiveRecord, {{"track", keys}, {"notes", json::array({json{{"start_ticks", 0}}})}});
  run_ok(e, kMidiRtp, {{"track", keys}, {"velocity", 5}});
  run_ok(e, kInputQuantize, {{"swing", 10}});
  const json midi_ops = run_ok(e, "event.midi_ops_window", json::object());
  EXPECT_EQ(midi_ops["performances"], 1);
  // The swing is stored although input quantize is still off; setting a value does not enable it.
  EXPECT_EQ(midi_ops["input_quantize"], quantize_state(false, 240.0, 100.0, 10.0));
  EXPECT_EQ(midi_ops["rtp"], (json{{std::to_string(keys) + ".velocity", 5.0}}));

  // A stored song start, and tempo and meter events in the map's order.
  model::Session moved = e.session();
  // The song start is an ordinary stored value; while the key is absent the window reports 0.0.
  moved.edit.values["song.start"] = 4800.0;
  // The events are added to a copy of the session, which set_session then puts into the engine, so
  // no command is involved.
  ASSERT_TRUE(moved.tempo.set_tempo(1920, 90.0).has_value());
  ASSERT_TRUE(moved.tempo.set_meter(3840, 3, 4).has_value());
  e.set_session(moved);
  const json later = run_ok(e, "event.time_ops_window", json::object());
  EXPECT_EQ(later["song_start"], 4800.0);
  // The tempo at tick 0 stays in the map, and the new event follows it.
  EXPECT_EQ(later["tempo"], json::array({json{{"bpm", 120.0}, {"tick", 0}}, json{{"bpm", 90.0}, {"tick", 1920}}}));
  EXPECT_EQ(later["meter"][1], (json{{"denominator", 4}, {"numerator", 3}, {"tick", 3840}}));
}

}  // namespace rtp_test
}  // namespace
}  // namespace dravelin::event
