// Looping clips end to end and quantizing them to the grid.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/clip_loop.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::run;
using engine::Engine;
using nlohmann::json;

std::vector<std::optional<std::uint64_t>> loop_ids(const model::Session& s, std::uint64_t track) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const model::Clip& c : edit::active_playlist(s, track)->clips) out.push_back(c.loop_id);
  return out;
}

// One clip of 30000 samples at 0; the track takes id 50, so the first id
// drawn by the command is 51.
TEST(ClipLoop, CountsAndLength) {
  struct Case {
    json params;
    std::int64_t loops;
  };
  const Case cases[] = {
      {json::object(), 3},                      // default count 4
      {{{"count", 1}}, 0},                      // no copy, no loop id
      {{{"count", 1000}}, 511},                 // held at 512
      {{{"count", 2.5}}, 2},                    // rounded half away: 3
      {{{"count", -2.5}}, 0},                   // held at 1
      {{{"count", 1e300}}, 511},                // saturates, then held
      {{{"count", "7"}}, 3},                    // not a number: the default
      {{{"count", 2}, {"length", 100000}}, 2},  // `length` wins: 100000 / 30000 = 3
      {{{"length", 10}}, 0},                    // shorter than the clip: once
      {{{"length", -5}}, 0},
      {{{"length", {{"seconds", 1.25}}}}, 1},  // 60000 samples
      {{{"length", 30000LL * 5000}}, 1000},    // at most 1000 copies
  };
  for (const Case& c : cases) {
    model::Session s = base_session();
    const auto t = add_track(s, {audio(1, 0, 30000)});
    s.edit.selected_clips = {1};
    Engine e(s);
    EXPECT_EQ(run(e, "clip.loop", c.params), (json{{"loops", c.loops}})) << c.params;
    const auto& clips = edit::active_playlist(e.session(), t)->clips;
    ASSERT_EQ(clips.size(), std::size_t(c.loops + 1)) << c.params;
    for (std::size_t i = 0; i < clips.size(); ++i) {
      EXPECT_EQ(clips[i].start, std::int64_t(i) * 30000) << c.params;
      EXPECT_EQ(clips[i].length, 30000) << c.params;
      EXPECT_EQ(clips[i].id, i == 0 ? 1 : 51 + i) << c.params;
      EXPECT_EQ(clips[i].loop_id, c.loops == 0 ? std::nullopt : std::optional<std::uint64_t>(51)) << c.params;
    }
    if (c.loops == 0) {
      EXPECT_TRUE(e.undo_stack().empty()) << c.params;  // looped once: nothing changed
    } else {
      ASSERT_FALSE(e.undo_stack().empty()) << c.params;
      EXPECT_EQ(e.undo_stack().back().label, "Loop...");
    }
  }
}

TEST(ClipLoop, CopiesOverwriteWhatLiesBehind) {
  model::Session s = base_session();
  // Clip 1 is followed closely by clip 2; clip 3 already belongs to loop 7
  // and is repeated over clip 4, whose copy-less turn then finds nothing.
  const auto t = add_track(s, {audio(1, 0, 30000), audio(2, 45000, 30000)});
  model::Clip three = audio(3, 0, 1000);
  three.loop_id = 7;
  const auto u = add_track(s, {three, audio(4, 1000, 1000)}, model::TrackKind::Audio, "U");
  Engine e(s);
  EXPECT_EQ(run(e, "clip.loop", {{"clips", {1, 3, 4, 99}}, {"count", 2}}), (json{{"loops", 2}}));
  // Track U took id 51; loop id 52 for clip 1, its copy 53; the cut that
  // keeps the tail of clip 2 gives that tail 54; the copy of clip 3 is 55.
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 0, 30000}, {53, 30000, 30000}, {54, 60000, 15000}}));
  EXPECT_EQ(loop_ids(e.session(), t), (std::vector<std::optional<std::uint64_t>>{52, 52, std::nullopt}));
  EXPECT_EQ(layout(e.session(), u), (std::vector<C>{{3, 0, 1000}, {55, 1000, 1000}}));
  EXPECT_EQ(loop_ids(e.session(), u), (std::vector<std::optional<std::uint64_t>>{7, 7}));
}

TEST(ClipLoop, Refusals) {
  model::Session s = base_session();
  add_track(s, {audio(1, 0, 30000)});
  const cmd::testing::Refusal cases[] = {
      {"clip.loop",
       {{"clips", {1}}, {"length", true}},
       "bad parameters for `clip.loop`: `length` must be samples, {seconds}, or a time string"},
      {"clip.loop",
       {{"clips", {1}}, {"length", "nonsense"}},
       "bad parameters for `clip.loop`: cannot parse position `nonsense`"},
      {"clip.loop", {{"clips", 1}}, "bad parameters for `clip.loop`: `clips` must be an array of clip ids"},
      {"clip.quantize_to_grid", {{"clip", "x"}}, "bad parameters for `clip.quantize_to_grid`: `clip` id required"},
  };
  cmd::testing::expect_refusals(s, cases);
}

// Grid of 1000 samples.
TEST(ClipQuantize, SyncPointOrStartToTheNearerLine) {
  struct Case {
    model::Clip clip;
    std::int64_t start;  // after quantizing
  };
  auto sync = [](model::Clip c, std::int64_t at) {
    c.sync_point = at;
    return c;
  };
  const Case cases[] = {
      {sync(audio(1, 1200, 600), 100), 900},                    // anchor 1300 to 1000
      {sync(audio(1, 1200, 600), 300), 700},                    // anchor 1500: a tie, the earlier line
      {sync(audio(1, 1200, 600), 400), 1600},                   // anchor 1600 to 2000
      {sync(audio(1, 1200, 600), 600), 1000},                   // sync point = length: the start
      {sync(audio(1, 1700, 600), 900), 2000},                   // beyond the length: the start
      {edit::testing::edit_locked(audio(1, 1200, 600)), 1200},  // found, but stays
      {edit::testing::time_locked(audio(1, 1200, 600)), 1200},
  };
  for (const Case& c : cases) {
    model::Session s = base_session();
    s.edit.grid = model::GridValue{model::grid::Samples{1000}};
    const auto t = add_track(s, {c.clip});
    Engine e(s);
    EXPECT_EQ(run(e, "clip.quantize_to_grid", {{"clips", {1, 99}}}), (json{{"clips", 1}}));
    EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, c.start, 600}})) << c.clip.start << "+" << c.clip.sync_point;
  }
}

TEST(ClipQuantize, OffsetsComeFromTheSessionBeforeAnyMove) {
  // Clip 2 moves first, onto the tail of clip 1, which is cut back to 300
  // samples: its sync point (400) then lies outside it. Its offset was taken
  // before that, from the sync point: -100, not +300 from its start.
  model::Session s = base_session();
  s.edit.grid = model::GridValue{model::grid::Samples{1000}};
  model::Clip one = audio(1, 700, 500);
  one.sync_point = 400;
  const auto t = add_track(s, {one, audio(2, 1400, 1000)});
  Engine e(s);
  EXPECT_EQ(run(e, "clip.quantize_to_grid", {{"clips", {2, 1}}}), (json{{"clips", 2}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 600, 300}, {2, 1000, 1000}}));
  EXPECT_EQ(e.undo_stack().back().label, "Quantize to Grid");
}

}  // namespace
}  // namespace dravelin::clip
