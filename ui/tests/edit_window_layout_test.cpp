/*
 * Exercises the edit window's layout maths: JSON snapshots, scrolling, the swipe axis lock, the
 * zoom toggle's jump and restore, and playback following. An EditLayout passed from call to call
 * carries the memory between them, such as scroll remainders, swipe totals, the saved offset and
 * the follow hold, so the order of calls matters within a test. One check goes through an Engine
 * to see the scroll arrive in the session.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "ui/edit_window/layout.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_layout_test {

using nlohmann::json;

TEST(EditLayoutSnapshot, RowsKeysAndNulls) {
  // The keys in their documented order, not by name.
  EXPECT_EQ(layout_snapshot(EditLayout{}).dump(),
            R"({"timeline":[0.0,0.0,0.0,0.0],"rows":[],"scroll_y":0.0,"content_h":0.0,"zoom_back":null,)"
            R"("follow_hold":false,"last_scroll":0,"last_follow_to":null})");

  // The hidden middle track takes no space. Two rows of 88 points, with 1 more point each, make
  // content_h 2 * 89 = 178, and the first top is 91 - 100 = -9.
  model::Session s;
  for (int i = 0; i < 3; ++i) (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono);
  s.tracks[1].mut().hidden = true;
  EditLayout l;
  l.timeline = {136, 91, 1188, std::numeric_limits<float>::infinity()};
  l.scroll_y = 100;
  const RowLayout rows = layout_rows(s, 0, l.timeline.top - l.scroll_y, l.timeline.right);
  l.rows = rows.rows;
  l.content_h = rows.content_h;
  l.zoom_back = 12.5f;
  l.last_follow_to = std::int64_t{1} << 40;
  const nlohmann::ordered_json j = layout_snapshot(l);
  ASSERT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["rows"][0][0], s.tracks[0]->id);
  EXPECT_EQ(j["rows"][0][1], nlohmann::ordered_json::array({0.0, -9.0, 1188.0, 79.0}));  // negative tops stay
  EXPECT_EQ(j["rows"][1][0], s.tracks[2]->id);
  // The snapshot has to store a real null: a JSON value holding infinity prints as null but does
  // not compare equal to nullptr.
  EXPECT_EQ(j["timeline"][3], nullptr);
  EXPECT_EQ(j["zoom_back"], 12.5);
  EXPECT_EQ(j["last_follow_to"], std::int64_t{1} << 40);
  EXPECT_EQ(j["content_h"], 178.0);
}

TEST(EditLayoutSnapshot, ZoomToggleSizes) {
  EXPECT_EQ(zoom_toggle_params(EditLayout{}), json::parse(R"({"width_px":0.0,"height_px":0.0})"));
  EditLayout l;
  l.timeline = {136, 91, 1188, 786};
  EXPECT_EQ(zoom_toggle_params(l), json::parse(R"({"width_px":1052.0,"height_px":695.0})"));
  l.timeline.bottom = std::numeric_limits<float>::infinity();
  EXPECT_EQ(zoom_toggle_params(l)["height_px"], nullptr);
}

TEST(EditLayoutScroll, PixelStepsAddUpAndClamp) {
  EditLayout l;
  std::int64_t scroll = 0;
  // A step of 0.3 samples alone rounds to no movement. The remainder stays in l between calls;
  // without it the scroll would never leave 0.
  for (int i = 0; i < 1000; ++i)
    if (auto to = scroll_target(l, scroll, 1.0, 0.3)) scroll = *to;
  EXPECT_EQ(scroll, 300);

  EditLayout far;
  EXPECT_EQ(scroll_target(far, 10, 1e9, 1e9), std::int64_t{1} << 40);
  // The previous call on this layout was clamped. Had its excess been kept as a remainder, this
  // step of -1,024,000,000 samples could not reach 0.
  EXPECT_EQ(scroll_target(far, 500, 1024, -1e6), 0);
  EXPECT_EQ(scroll_target(far, 500, 1024, std::nan("")), std::nullopt);
  EXPECT_EQ(scroll_target(far, 500, 1024, 0.0001), std::nullopt);  // below half a sample

  engine::Engine e;
  EditLayout l2;
  scroll_by_px(e, l2, 10);  // 1024 samples per point by default
  EXPECT_EQ(e.session().edit.zoom.scroll, 10240);
}

TEST(EditLayoutScroll, VerticalLimitsAndAxisLock) {
  // 1000 - 600 leaves 400, and the limit allows 40 points more.
  EXPECT_EQ(max_scroll_y(1000, 600), 440);
  EXPECT_EQ(max_scroll_y(300, 600), 0);  // fewer rows than fit
  EXPECT_EQ(clamp_scroll_y(430, 50, 1000, 600), 440);
  EXPECT_EQ(clamp_scroll_y(10, -50, 1000, 600), 0);

  EditLayout l;
  // A mostly horizontal swipe locks once one axis has 6 points, and keeps it.
  EXPECT_TRUE(axis_lock(l, 4, 1, false));
  EXPECT_TRUE(axis_lock(l, 3, 1, true));
  EXPECT_TRUE(axis_lock(l, 0, 20, true));
  // 4 + 3 = 7 passed the threshold, so the later 20 vertical points could not turn the axis.
  EXPECT_EQ(l.axis_acc_x, 7);
  EXPECT_FALSE(axis_lock(l, 0, 2, false));  // a new gesture starts over
}

TEST(EditLayoutZoomToggle, JumpsOnceAndRestores) {
  EditLayout l;
  l.rows = {{1, 0, 50, 100, 138}, {2, 0, 139, 100, 227}, {3, 0, 228, 100, 316}};
  l.scroll_y = 50;
  model::ZoomToggle toggle;
  toggle.heights = {{3, model::TrackHeight{}}, {2, model::TrackHeight{}}};
  zoom_toggle_memory(l, toggle);
  EXPECT_EQ(l.zoom_back, 50);
  // Track 2's top is 139 - 50 = 89 points below the first row's; track 3, though listed first in
  // heights, would give 178.
  EXPECT_EQ(l.scroll_y, 89);  // the first toggled row in row order: track 2
  l.scroll_y = 7;             // the user scrolls while it is on
  // zoom_back is already set, so a repeated call neither jumps again nor replaces the saved 50
  // with 7.
  zoom_toggle_memory(l, toggle);
  EXPECT_EQ(l.scroll_y, 7);
  zoom_toggle_memory(l, std::nullopt);
  EXPECT_EQ(l.scroll_y, 50);
  EXPECT_EQ(l.zoom_back, std::nullopt);

  EditLayout empty;  // before the first frame: only the offset is saved
  empty.scroll_y = 3;
  zoom_toggle_memory(empty, toggle);
  EXPECT_EQ(empty.zoom_back, 3);
  EXPECT_EQ(empty.scroll_y, 3);
}

TEST(EditLayoutFollow, Rules) {
  const Box c{100, 0, 1100, 500};
  struct Step {
    std::int64_t scroll;
    float x;
    std::optional<std::int64_t> request;
    bool hold;
  };
  // clang-format off
  struct Case {
    const char* name;
    std::string_view mode;
    std::vector<Step> steps;
  } cases[] = {
      {"page follow jumps when the playhead leaves, then sees it in view",
       "page",
       {{0, 500, {}, false}, {0, 1101, 42, false}, {42, 100, {}, false}}},
      {"a user scroll holds until the playhead is seen again",
       "continuous",
       {{0, 1101, 42, false}, {500, 1200, {}, true}, {500, 1300, {}, true}, {500, 600, {}, false},
        {500, 1200, 42, false}}},
      {"none and after_playback never follow", "none", {{0, 1200, {}, false}, {0, 1300, {}, false}}},
      {"a user scroll in a mode that does not follow sets no hold", "after_playback", {{9, 1200, {}, false}}},
  };
  // clang-format on
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    EditLayout l;
    // In the continuous case 42 was requested but the next frame shows 500, which counts as a user
    // scroll and sets the hold. The playhead at 600, inside 100 to 1100, releases it, and leaving
    // the view again requests 42.
    for (const Step& st : k.steps) {
      EXPECT_EQ(follow_playback(l, c, st.x, st.scroll, 42, k.mode), st.request);
      EXPECT_EQ(l.follow_hold, st.hold);
      EXPECT_EQ(l.last_scroll, st.scroll);
      EXPECT_EQ(l.last_follow_to, st.request);
    }
  }
}

TEST(EditLayoutFollow, PlaybackStartFollowsAtOnce) {
  const Box c{100, 0, 1100, 500};
  EditLayout l;
  l.follow_hold = true;
  l.last_scroll = 7;
  // Scrolled while stopped: without the shell's reset the view would stay.
  EditLayout stale = l;
  EXPECT_EQ(follow_playback(stale, c, 2000, 9000, 5000, "page"), std::nullopt);
  // The reset has to drop the hold and take 9000 as the known scroll; against the stored 7 it
  // would pass for a user scroll.
  reset_follow(l, 9000);
  EXPECT_EQ(follow_playback(l, c, 2000, 9000, 5000, "page"), 5000);
}

}  // namespace edit_window_layout_test
}  // namespace dravelin::ui::edit_window
