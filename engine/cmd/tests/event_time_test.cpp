// Inserting and cutting time through the engine: clips of the active
// playlists, automation and memory locations move; the tempo map, key
// changes and other playlists stay; only the tracks that change are copied.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cmd/event_time.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "timeline_probe.hpp"

namespace dravelin::event {
namespace {
namespace event_time_test {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::point_times;
using edit::testing::volume_lane;
using engine::Engine;
using nlohmann::json;
using timeline_testing::Outcome;
using timeline_testing::refusal;
using timeline_testing::run_traced;

// The number and the name both follow from the id, so a test only has to choose an id and a span.
model::MemoryLocation location(std::uint64_t id, std::int64_t start, std::int64_t end) {
  model::MemoryLocation l;
  l.id = id;
  l.number = std::uint32_t(id);
  l.name = "L" + std::to_string(id);
  l.start = start;
  l.end = end;
  return l;
}

// Keeps the stored order and drops the ids, so a removed location shows up as a missing pair and a
// moved one as a changed pair.
std::vector<std::pair<std::int64_t, std::int64_t>> spans(const model::Session& s) {
  std::vector<std::pair<std::int64_t, std::int64_t>> out;
  for (const model::MemoryLocation& l : s.markers) out.emplace_back(l.start, l.end);
  return out;
}

// The session together with the ids of its two tracks, which the tests need in order to look the
// tracks up after an edit.
struct Timeline {
  model::Session session;
  std::uint64_t track = 0;
  std::uint64_t early = 0;  // a track whose clips all end before 24000
};

// A track with clips at 24000+48000 and 100000+1000, an inactive second
// playlist, volume points at 0, 48000, 95999, 96000; a track that ends early;
// a tempo change and a key change; locations at 10000..60000, 47999, 48000,
// 95999 and 96000.
Timeline timeline() {
  Timeline t;
  model::Session& s = t.session;
  s = edit::testing::base_session();
  t.track = add_track(s, {audio(10, 24000, 48000), audio(11, 100000, 1000)});
  t.early = add_track(s, {audio(12, 0, 1000)}, model::TrackKind::Audio, "Early");
  model::Track& tr = *s.track_by_id_mut(t.track);
  tr.playlists.push_back(model::Playlist{});
  // The clip at 60000 lies inside the 48000..96000 range that the main tests use, so it would move
  // or vanish if an edit reached beyond the active playlist.
  tr.playlists.back().clips = {audio(13, 60000, 1000)};
  // The points sit on the edges of that range: its first sample, its last sample, and the first
  // sample after it.
  for (const std::int64_t at : {0, 48000, 95999, 96000}) volume_lane(s, t.track).set_point(at, -6.0f);
  // Tick 3840 is sample 96000, the end of the range, and the key change at 60000 is inside it, so
  // both would show an edit that moved them.
  s.tempo.tempos.push_back(model::TempoEvent{3840, 90.0});
  s.key_signatures.emplace_back(60000, "A minor");
  s.markers = {location(1, 10000, 60000), location(2, 47999, 47999), location(3, 48000, 48000),
               location(4, 95999, 95999), location(5, 96000, 97000)};
  // Clips created by a split take their ids from here, so 100 and above in an expected layout mark
  // a new piece.
  s.next_id = 100;
  return t;
}

const model::AutomationLane& lane_of(const model::Session& s, std::uint64_t track) {
  return s.track_by_id(track)->automation.at(0);
}

// Whatever starts at or after the insert point moves later by the length, and a clip lying across
// the point is split there.
TEST(EventInsertTime, OpensAGapOnEveryTrack) {
  const Timeline t = timeline();
  Engine e(t.session);
  EXPECT_EQ(
      run_traced(e, "event.insert_time", {{"start", 48000}, {"length", 48000}}, Outcome::Changed, "Insert Time..."),
      (json{{"inserted", 48000}}));
  const model::Session& s = e.session();
  // Clip 10 covers 24000..72000 and is split at 48000. The left half keeps its id, and the right
  // half becomes clip 100 and moves to 96000. Clip 11 moves from 100000 to 148000.
  EXPECT_EQ(layout(s, t.track), (std::vector<C>{{10, 24000, 24000}, {100, 96000, 24000}, {11, 148000, 1000}}));
  EXPECT_EQ(point_times(lane_of(s, t.track)), (std::vector<std::int64_t>{0, 96000, 143999, 144000}));
  // The start alone decides whether a location moves. The first one starts at 10000 and keeps its
  // end at 60000, although that end lies past the insert point.
  EXPECT_EQ(spans(s), (std::vector<std::pair<std::int64_t, std::int64_t>>{
                          {10000, 60000}, {47999, 47999}, {96000, 96000}, {143999, 143999}, {144000, 145000}}));
  // Untouched: the other playlist, the tempo map, the key changes, and the
  // track that ends before the gap (still shared with the undo step).
  EXPECT_EQ(layout(s.track_by_id(t.track)->playlists[1].clips), (std::vector<C>{{13, 60000, 1000}}));
  EXPECT_EQ(s.tempo, t.session.tempo);
  EXPECT_EQ(s.key_signatures, t.session.key_signatures);
  // Unchanged tracks share their storage with the session held by the undo step; a copy made
  // without need would pass the layout checks and fail only here.
  EXPECT_TRUE(s.tracks[1].shares(e.undo_stack().back().session->tracks[1]));
  EXPECT_FALSE(s.tracks[0].shares(e.undo_stack().back().session->tracks[0]));
}

// The range is half open: 48000 and 95999 are cut, while 96000 survives and closes up to 48000.
TEST(EventCutTime, TakesTheRangeOut) {
  const Timeline t = timeline();
  Engine e(t.session);
  EXPECT_EQ(run_traced(e, "event.cut_time", {{"start", 48000}, {"end", 96000}}, Outcome::Changed, "Cut Time..."),
            (json{{"removed", 48000}}));
  const model::Session& s = e.session();
  // Clip 10 loses its last 24000 samples and keeps its id; clip 11 moves back by 48000, from
  // 100000 to 52000.
  EXPECT_EQ(layout(s, t.track), (std::vector<C>{{10, 24000, 24000}, {11, 52000, 1000}}));
  // The points at 48000 and 95999 are gone, so the 48000 seen here is the former point at 96000.
  EXPECT_EQ(point_times(lane_of(s, t.track)), (std::vector<std::int64_t>{0, 48000}));
  // A location starting before the range keeps its span; one starting inside
  // it is removed whatever its end.
  EXPECT_EQ(spans(s),
            (std::vector<std::pair<std::int64_t, std::int64_t>>{{10000, 60000}, {47999, 47999}, {48000, 49000}}));
  EXPECT_EQ(layout(s.track_by_id(t.track)->playlists[1].clips), (std::vector<C>{{13, 60000, 1000}}));
  EXPECT_EQ(s.tempo, t.session.tempo);
  EXPECT_EQ(s.key_signatures, t.session.key_signatures);
  EXPECT_TRUE(s.tracks[1].shares(e.undo_stack().back().session->tracks[1]));
}

TEST(EventTimeOps, RangesAndRefusals) {
  struct Case {
    std::string_view command;
    json params;
    std::string message;
  };
  // Inserting needs a length or an end beside the start, since a start alone gives no amount.
  // `length` goes through the same parser as a position and so fails with the position message.
  // Cutting refuses a range whose start equals its end.
  const Case cases[] = {
      {"event.insert_time",
       {{"start", 1000}},
       "bad parameters for `event.insert_time`: give `start` and `length` or `end`"},
      {"event.insert_time", json::object(),
       "bad parameters for `event.insert_time`: give `start` and `length` or `end`"},
      {"event.insert_time",
       {{"start", 1000}, {"length", "nowhere"}},
       "bad parameters for `event.insert_time`: cannot parse position `nowhere`"},
      {"event.cut_time", {{"start", 5}, {"end", 5}}, "bad parameters for `event.cut_time`: selection is empty"},
      {"event.cut_time",
       {{"start", true}},
       "bad parameters for `event.cut_time`: `start` must be samples, {seconds}, "
       "or a time string"},
  };
  for (const Case& c : cases) {
    Engine e(timeline().session);
    EXPECT_EQ(refusal(e, c.command, c.params), c.message) << c.command << " " << c.params.dump();
  }
  // Ordered ranges, `length` from `start`, and the edit selection.
  {
    Engine e(timeline().session);
    // The reversed range is put in order first, so the gap opens at 100000 and is 10000 long; clip
    // 11 starts exactly there and moves as a whole.
    EXPECT_EQ(
        run_traced(e, "event.insert_time", {{"start", 110000}, {"end", 100000}}, Outcome::Changed, "Insert Time..."),
        (json{{"inserted", 10000}}));
    // A second timeline() is built only for its track id, which is the same on every call because
    // the fixture is built the same way each time.
    EXPECT_EQ(layout(e.session(), timeline().track).back(), (C{11, 110000, 1000}));
  }
  {
    model::Session s = timeline().session;
    // The selection lies inside clip 11, which covers 100000..101000. The 400 samples after it
    // move back to 100500 as a separate clip. That clip has id 101, not 100, so a single cut can
    // use up more than one new id.
    s.edit.selection = {100500, 100600};
    Engine e(s);
    run_traced(e, "event.cut_time", json::object(), Outcome::Changed, "Cut Time...");
    EXPECT_EQ(layout(e.session(), timeline().track).back(), (C{101, 100500, 400}));
  }
}

// All clips, points and locations of the fixture end before 200000, so neither command finds
// anything to move or remove.
TEST(EventTimeOps, NothingAfterTheRangeLeavesNoUndoStep) {
  for (std::string_view command : {"event.insert_time", "event.cut_time"}) {
    Engine e(timeline().session);
    run_traced(e, command, {{"start", 200000}, {"end", 300000}}, Outcome::Unchanged);
  }
}

TEST(EventTimeOps, WithoutTracksOnlyLocationsMove) {
  model::Session s = edit::testing::base_session();
  s.markers = {location(1, 100, 100), location(2, 500, 600)};
  Engine e(s);
  // With no parameters the command is refused as unavailable; the same engine runs it below once a
  // range is given, because locations can move without any track.
  EXPECT_EQ(e.execute("event.insert_time", json::object()).error().display(),
            "`event.insert_time` is not available: the session has no tracks");
  run_traced(e, "event.insert_time", {{"start", 200}, {"length", 50}}, Outcome::Changed, "Insert Time...");
  // The location at 100 starts before the gap and stays; 500..600 moves by 50.
  EXPECT_EQ(spans(e.session()), (std::vector<std::pair<std::int64_t, std::int64_t>>{{100, 100}, {550, 650}}));
  run_traced(e, "event.cut_time", {{"start", 0}, {"end", 200}}, Outcome::Changed, "Cut Time...");
  // The location at 100 falls inside the cut and is removed; the other moves back by 200, from 550
  // to 350.
  EXPECT_EQ(spans(e.session()), (std::vector<std::pair<std::int64_t, std::int64_t>>{{350, 450}}));
}

// Calls the lane helpers directly, since shifting and cutting can leave several points on one
// position and the lane must end up with only one of them.
TEST(EventTimeLanes, ShiftAndCutKeepOnePointPerPosition) {
  const auto lane = [](std::vector<std::pair<std::int64_t, float>> pts) {
    model::AutomationLane l;
    // Points are appended directly instead of through set_point, so that a lane can start with two
    // points at one position.
    for (auto [at, v] : pts) l.points.push_back({at, v});
    return l;
  };
  const auto pairs = [](const model::AutomationLane& l) {
    std::vector<std::pair<std::int64_t, float>> out;
    for (const auto& p : l.points) out.emplace_back(p.at, p.value);
    return out;
  };
  using P = std::vector<std::pair<std::int64_t, float>>;
  {
    // A loaded lane with a shared position: the first of the two stays.
    model::AutomationLane l = lane({{0, 1}, {10, 2}, {10, 3}, {20, 4}});
    // Points from 10 onwards move by 5. Both points at 10 land on 15, and the value 2 is kept
    // because it comes first.
    shift_lane(l, 10, 5);
    EXPECT_EQ(pairs(l), (P{{0, 1}, {15, 2}, {25, 4}}));
  }
  {
    // Cutting from a negative start: later points stop at 0, the first kept.
    model::AutomationLane l = lane({{0, 1}, {50, 2}, {120, 3}, {130, 5}, {300, 4}});
    // The range is 160 long. The points at 0 and 50 are cut; 120 and 130 would land on -40 and
    // -30, so both stop at 0 and the value 3 is kept; 300 moves to 140.
    cut_lane(l, -100, 60);
    EXPECT_EQ(pairs(l), (P{{0, 3}, {140, 4}}));
  }
}

}  // namespace event_time_test
}  // namespace
}  // namespace dravelin::event
