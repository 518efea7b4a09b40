// Space Clips and Snap to Next/Previous run through the engine: the worked
// spacings, snapping against the neighbours of the same track, locked clips
// staying put, and the refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/edit_space.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using nlohmann::json;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::layout;
using testing::run;
using testing::time_locked;
using testing::edit_locked;

// Clips 1, 2, 3 at 100, 500 and 50, 100 samples each, listed.
model::Session three_clips(std::uint64_t* track) {
  // Clip 3 starts first although its id is the highest, so a spacing that went by id, or by the
  // order of the selection, would anchor on clip 1 and miss the expected starts.
  model::Session s = base_session();
  *track = add_track(s, {audio(3, 50, 100), audio(1, 100, 100), audio(2, 500, 100)});
  s.edit.selected_clips = {1, 2, 3};
  return s;
}

TEST(EditSpaceClips, WorkedSpacings) {
  struct Case {
    const char* what;
    json params;
    json result;
    std::vector<C> after;
  };
  // The earliest clip stays and the next start is worked out from the clip before it. End to start
  // with gap 10: 3 ends at 150, so 1 goes to 160 and ends at 260, and 2 goes to 270. Start to
  // start counts from the starts instead: 50, 60, 70. A gap of 0.001 seconds comes to 48 samples,
  // so 1 lands at 150 + 48 = 198. A `mode` of the wrong type falls back to the default, whereas an
  // unknown text is refused.
  const Case cases[] = {
      {"end to start, gap 10",
       {{"gap", 10}, {"mode", "end_to_start"}},
       {{"clips", 3}, {"gap", 10}},
       {{3, 50, 100}, {1, 160, 100}, {2, 270, 100}}},
      {"end to start is the default",
       {{"gap", 10}},
       {{"clips", 3}, {"gap", 10}},
       {{3, 50, 100}, {1, 160, 100}, {2, 270, 100}}},
      {"a mode that is not a text is the default",
       {{"gap", 10}, {"mode", 2}},
       {{"clips", 3}, {"gap", 10}},
       {{3, 50, 100}, {1, 160, 100}, {2, 270, 100}}},
      // The later clips overwrite the parts of the earlier ones they cover.
      {"start to start, gap 10",
       {{"gap", 10}, {"mode", "start_to_start"}},
       {{"clips", 3}, {"gap", 10}},
       {{3, 50, 10}, {1, 60, 10}, {2, 70, 100}}},
      {"no gap", json::object(), {{"clips", 3}, {"gap", 0}}, {{3, 50, 100}, {1, 150, 100}, {2, 250, 100}}},
      {"gap in seconds",
       {{"gap", {{"seconds", 0.001}}}},
       {{"clips", 3}, {"gap", 48}},
       {{3, 50, 100}, {1, 198, 100}, {2, 346, 100}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t track = 0;
    const model::Session start = three_clips(&track);
    Engine e(start);
    EXPECT_EQ(run(e, "edit.space_clips", c.params), c.result);
    EXPECT_EQ(layout(e.session(), track), c.after);
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), start);
  }
}

TEST(EditSpaceClips, EachTrackOnItsOwnAndLockedClipsStay) {
  model::Session s = base_session();
  // Here 1, 3 and 5 take part: 3 goes to 100 + 5 = 105 and 5 to 205 + 5 = 210. The locked clips
  // neither move nor serve as the clip the next one is measured from, so 5 ends up ahead of 2.
  const std::uint64_t a = add_track(s, {audio(1, 0, 100), time_locked(audio(2, 600, 100)), audio(3, 1000, 100),
                                        edit_locked(audio(4, 2000, 100)), audio(5, 3000, 100)});
  const std::uint64_t b = add_track(s, {audio(6, 700, 100), audio(7, 5000, 100)});
  const std::uint64_t c = add_track(s, {audio(8, 900, 100), audio(9, 5000, 100)});
  s.edit.selected_clips = {1, 2, 3, 4, 5, 6, 7, 8};
  Engine e(s);
  // The count is 3 from the first track and 2 from the second. It includes 1 and 6, which keep
  // their places, but not the locked clips or the lone 8.
  EXPECT_EQ(run(e, "edit.space_clips", {{"gap", 5}}), (json{{"clips", 5}, {"gap", 5}}));
  EXPECT_EQ(layout(e.session(), a),
            (std::vector<C>{{1, 0, 100}, {3, 105, 100}, {5, 210, 100}, {2, 600, 100}, {4, 2000, 100}}));
  EXPECT_EQ(layout(e.session(), b), (std::vector<C>{{6, 700, 100}, {7, 805, 100}}));
  EXPECT_EQ(layout(e.session(), c), (std::vector<C>{{8, 900, 100}, {9, 5000, 100}}));  // one listed clip
}

TEST(EditSpaceClips, PlacesNoClipBeforeZero) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 100), audio(2, 500, 100), audio(3, 900, 50)});
  Engine e(s);
  // Clip 1 ends at 100, so the gap asks for 100 - 300 = -200 and the start is held at 0. The reply
  // still counts both clips, although one is gone, and gives the gap as asked.
  EXPECT_EQ(run(e, "edit.space_clips", {{"clips", {1, 2}}, {"gap", -300}}), (json{{"clips", 2}, {"gap", -300}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{2, 0, 100}, {3, 900, 50}}));  // 2 overwrote 1
}

// Clips 1 at 0, 2 at 300 and 3 at 1000 (100 samples each) on one track, 4
// at 150 on another.
model::Session neighbours(std::uint64_t* track, std::uint64_t* other) {
  model::Session s = base_session();
  *track = add_track(s, {audio(1, 0, 100), audio(2, 300, 100), audio(3, 1000, 100)});
  *other = add_track(s, {audio(4, 150, 100)});
  // The cases pass their own `clips`, which win over this selection: snapping 3 to the next moves
  // nothing, whereas clip 1 would have moved.
  s.edit.selected_clips = {1};
  return s;
}

// Snap to next takes the later clip first and snap to previous the earlier one, so a clip meets a
// neighbour that is already in its new place. For {1, 2} going next, 2 moves to 900 and then 1 to
// 800; the other order would leave 1 at 200.
TEST(EditSnap, ToTheNeighboursOnTheSameTrack) {
  struct Case {
    const char* what;
    const char* command;
    std::vector<std::uint64_t> clips;
    std::uint64_t moved;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"next", "edit.snap_next", {1}, 1, {{2, 300, 100}, {1, 200, 100}, {3, 1000, 100}}},
      {"next, the later clip first", "edit.snap_next", {1, 2}, 2, {{1, 800, 100}, {2, 900, 100}, {3, 1000, 100}}},
      {"next from the last clip", "edit.snap_next", {3}, 0, {{1, 0, 100}, {2, 300, 100}, {3, 1000, 100}}},
      {"previous", "edit.snap_previous", {3}, 1, {{1, 0, 100}, {2, 300, 100}, {3, 400, 100}}},
      {"previous, the earlier clip first", "edit.snap_previous", {3, 2}, 2,
       {{1, 0, 100}, {2, 100, 100}, {3, 200, 100}}},
      {"previous from the first clip", "edit.snap_previous", {1}, 0, {{1, 0, 100}, {2, 300, 100}, {3, 1000, 100}}},
      {"an unknown id is dropped", "edit.snap_previous", {99, 2}, 1, {{1, 0, 100}, {2, 100, 100}, {3, 1000, 100}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::uint64_t track = 0, other = 0;
    const model::Session start = neighbours(&track, &other);
    Engine e(start);
    EXPECT_EQ(run(e, c.command, {{"clips", c.clips}}), (json{{"moved", c.moved}}));
    std::vector<C> after = layout(e.session(), track);
    // Some expected lists are not in time order, so both sides are sorted by id. This checks
    // places and lengths, not the order in the playlist.
    std::sort(after.begin(), after.end(), [](const C& x, const C& y) { return x.id < y.id; });
    std::vector<C> expected = c.after;
    std::sort(expected.begin(), expected.end(), [](const C& x, const C& y) { return x.id < y.id; });
    EXPECT_EQ(after, expected);
    // Clip 4 starts at 150, between 1 and 2 in time. If neighbours were sought across tracks, 1
    // would snap to 50 instead of 200.
    EXPECT_EQ(layout(e.session(), other), (std::vector<C>{{4, 150, 100}}));
  }
}

TEST(EditSnap, TouchingAndLockedClipsStay) {
  model::Session s = base_session();
  const std::uint64_t t =
      add_track(s, {audio(1, 0, 100), audio(2, 100, 100), time_locked(audio(3, 500, 100)), audio(4, 900, 100)});
  const model::Session start = s;
  Engine e(s);
  EXPECT_EQ(run(e, "edit.snap_previous", {{"clips", {2}}}), (json{{"moved", 0}}));
  EXPECT_EQ(run(e, "edit.snap_next", {{"clips", {1}}}), (json{{"moved", 0}}));
  // Clip 3 has free room back to 200, where 2 ends, so the zero comes from its lock.
  EXPECT_EQ(run(e, "edit.snap_previous", {{"clips", {3}}}), (json{{"moved", 0}}));
  EXPECT_EQ(layout(e.session(), t), layout(start, t));
  // 4 snaps back to the locked clip's end.
  EXPECT_EQ(run(e, "edit.snap_previous", {{"clips", {4}}}), (json{{"moved", 1}}));
  // The last argument is a position in the clip list, not an id: index 3 is clip 4, now at 500 +
  // 100 = 600.
  EXPECT_EQ(testing::clip_at(e.session(), t, 3).start, 600);
}

TEST(EditSpaceRefusals, LeaveSessionAndUndoAlone) {
  std::uint64_t track = 0;
  const model::Session start = three_clips(&track);
  // Three clips are selected, so the cases without `clips` fail on their mode or gap and not on
  // the count. The second case has a bad mode and a single clip and must report the mode, which
  // fixes the order of those checks. An empty `clips` array does not fall back to the selection.
  const cmd::testing::Refusal cases[] = {
      {"edit.space_clips", {{"mode", "sideways"}}, "bad parameters for `edit.space_clips`: unknown mode `sideways`"},
      {"edit.space_clips",
       {{"clips", {1}}, {"mode", "sideways"}},
       "bad parameters for `edit.space_clips`: unknown mode `sideways`"},
      {"edit.space_clips", {{"clips", {1}}}, "bad parameters for `edit.space_clips`: select two or more clips"},
      {"edit.space_clips",
       {{"clips", json::array()}, {"gap", 10}},
       "bad parameters for `edit.space_clips`: select two or more clips"},
      {"edit.space_clips",
       {{"gap", true}},
       "bad parameters for `edit.space_clips`: `gap` must be samples, {seconds}, or a time string"},
      {"edit.space_clips", {{"gap", "soon"}}, "bad parameters for `edit.space_clips`: cannot parse position `soon`"},
      {"edit.snap_next", {{"clips", 5}}, "bad parameters for `edit.snap_next`: `clips` must be an array of clip ids"},
  };
  cmd::testing::expect_refusals(start, cases);
}

}  // namespace
}  // namespace dravelin::edit
