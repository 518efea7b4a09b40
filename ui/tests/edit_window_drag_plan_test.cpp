/*
 * Checks how a clip drag is planned: which clips move, where the drag is anchored, how an offset
 * snaps and what the preview shows. PlanRig builds a two-track session and makes the drag keys;
 * the tests turn a key into a plan, then pass that plan with a raw offset to snap_move_offset or
 * move_preview. Edit mode matters in two places, as it is copied into the key and also read from
 * the session when snapping. The last test looks plans up through a UI context and compares
 * pointers to see when a plan is reused.
 */
#include <gtest/gtest.h>

#include "edit_window_fixtures.hpp"
#include "ui/edit_window/drag_plan.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_drag_plan_test {

struct PlanRig {
  model::Session s;
  std::uint64_t a = 0, b = 0;
  PlanRig() {
    a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    b = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
    clip(a, 1, 0, 1000);
    clip(a, 2, 2000, 1000);
    // put_clip returns a reference into the track's clip vector, so the flag is set at once;
    // adding another clip to that track may move the storage.
    clip(a, 3, 4000, 1000).time_locked = true;
    clip(b, 4, 500, 1000);
    clip(b, 5, 10000, 1000);
  }
  model::Clip& clip(std::uint64_t track, std::uint64_t id, std::int64_t start, std::int64_t length) {
    return edit_window_fixtures::put_clip(s, track, id, start, length);
  }
  // Fills in generation 1, track a as the source and the session's current edit mode. Set the mode
  // before calling this, and override source_track when the drag starts on b.
  ClipDragKey key(std::vector<std::uint64_t> clips, std::uint64_t target, std::int64_t anchor) const {
    return {std::move(clips), 1, s.edit.edit_mode, a, target, anchor};
  }
};

TEST(ClipDragPlan, MovingClipsAnchorAndTrackMap) {
  PlanRig r;
  auto plan = build_clip_drag_plan(r.s, r.key({1, 2, 3, 4}, r.a, 2500));
  ASSERT_TRUE(plan->track_map);
  EXPECT_TRUE(plan->track_map->empty());  // within one track the guard is not asked
  // Clip 3 is time-locked and drops out, while clip 4 comes along from track b.
  EXPECT_EQ(plan->moving, (std::vector<MovingClip>{{r.a, 0, 1000}, {r.a, 2000, 1000}, {r.b, 500, 1000}}));
  ASSERT_TRUE(plan->anchor_clip);
  EXPECT_EQ(plan->anchor_clip->id, 2u);                                                    // the pressed clip
  EXPECT_EQ(build_clip_drag_plan(r.s, r.key({1, 2, 3}, r.a, 4500))->anchor_clip->id, 1u);  // locked: the earliest
  // The press lands on clip 3, which is locked, and clip 4 lies on b rather than on the source
  // track, so nothing is left to anchor to.
  EXPECT_FALSE(build_clip_drag_plan(r.s, r.key({3, 4}, r.a, 4500))->anchor_clip);

  plan = build_clip_drag_plan(r.s, r.key({1}, 424242, 0));  // the guard refuses
  EXPECT_FALSE(plan->track_map);
  EXPECT_TRUE(move_preview(*plan, 100).empty());
  r.s.edit.edit_mode = model::EditMode::Shuffle;
  EXPECT_TRUE(build_clip_drag_plan(r.s, r.key({1}, 424242, 0))->shuffle.empty());
}

TEST(ClipDragPlan, SnappedOffsets) {
  PlanRig r;
  r.s.edit.grid = model::GridValue{model::grid::Samples{1000}};
  auto plan = build_clip_drag_plan(r.s, r.key({2}, r.a, 2500));
  struct Case {
    model::EditMode mode;
    bool command;
    std::int64_t offset;
  } cases[] = {{model::EditMode::Grid, false, 1000},  // 2000 + 1400 lands on 3000
               {model::EditMode::Grid, true, 1400},
               {model::EditMode::Slip, false, 1400},
               {model::EditMode::Slip, true, 1000},
               {model::EditMode::Spot, true, 1000}};
  for (const Case& k : cases) {
    // The plan is built once before the loop; the snapping follows the session's mode at the time
    // of the call.
    r.s.edit.edit_mode = k.mode;
    EXPECT_EQ(snap_move_offset(*plan, r.s, r.a, 1400, k.command), k.offset) << int(k.mode) << k.command;
  }

  r.s.edit.edit_mode = model::EditMode::Shuffle;
  ClipDragKey across = r.key({4}, r.a, 600);  // from track b onto track a
  across.source_track = r.b;
  plan = build_clip_drag_plan(r.s, across);
  ASSERT_TRUE(plan->track_map);
  ASSERT_EQ(plan->shuffle.size(), 1u);
  EXPECT_EQ(plan->shuffle[0].track, r.a);
  EXPECT_EQ(plan->shuffle[0].earliest, 500);
  const std::vector<std::int64_t>& starts = plan->shuffle[0].starts;
  ASSERT_FALSE(starts.empty());
  // The offset lands the clip on the allowed start nearest to where it would go.
  const std::int64_t wanted = 1900 - 500;
  const std::int64_t landed = snap_move_offset(*plan, r.s, r.b, wanted, false) + 500;
  EXPECT_EQ(landed, nearest_allowed_start(starts, 1900));
  EXPECT_TRUE(std::binary_search(starts.begin(), starts.end(), landed));
  // The preview takes the raw offset and snaps it itself, so it must agree with the landing place
  // found above.
  const auto preview = move_preview(*plan, wanted);
  ASSERT_EQ(preview.size(), 1u);
  EXPECT_EQ(preview[0], (MovingClip{r.a, landed, 1000}));
}

TEST(ClipDragPlan, NearestAllowedStart) {
  const std::vector<std::int64_t> starts = {0, 1000, 3000};
  const std::pair<std::int64_t, std::int64_t> cases[] = {{-50, 0},     {400, 0},     {500, 0},    {501, 1000},
                                                         {2000, 1000}, {2001, 3000}, {9000, 3000}};
  // A tie goes to the earlier start: 500 is as far from 0 as from 1000 and gives 0, and 2000 gives
  // 1000.
  for (auto [target, start] : cases) EXPECT_EQ(nearest_allowed_start(starts, target), start) << target;
  EXPECT_EQ(nearest_allowed_start({}, 700), 0);

  // Shuffle with no allowed start: the clips move to position 0.
  ClipDragPlan plan;
  // A map that is present but empty lets the move go ahead; an unset one would leave the preview
  // empty.
  plan.track_map = edit::TrackMap{};
  plan.shuffle = {{7, 2500, {}}};
  plan.moving = {{7, 2500, 10}, {7, 2600, 10}};
  model::Session s;
  s.edit.edit_mode = model::EditMode::Shuffle;
  // The earliest clip goes from 2500 to 0, an offset of -2500, and the clip at 2600 keeps its
  // distance and lands on 100.
  EXPECT_EQ(snap_move_offset(plan, s, 7, 123, false), -2500);
  EXPECT_EQ(move_preview(plan, 123), (std::vector<MovingClip>{{7, 0, 10}, {7, 100, 10}}));
}

TEST(ClipDragPlan, CachedUntilItsKeyChanges) {
  PlanRig r;
  uitk::testing::Harness h;
  // Holding all three plans keeps them alive, so an address cannot be reused and the pointer
  // comparisons stay meaningful.
  std::shared_ptr<const ClipDragPlan> first, again, other;
  h.frame([&](uitk::Context& ctx) {
    first = clip_drag_plan(ctx, r.s, r.key({1}, r.a, 0));
    again = clip_drag_plan(ctx, r.s, r.key({1}, r.a, 0));
    ClipDragKey changed = r.key({1}, r.a, 0);
    changed.generation = 2;  // any session change
    other = clip_drag_plan(ctx, r.s, changed);
  });
  EXPECT_EQ(first, again);
  EXPECT_NE(first, other);
}

}  // namespace edit_window_drag_plan_test
}  // namespace dravelin::ui::edit_window
