/*
 * Checks the Edit window's lane and ruler painting by looking at the shapes it produces. Most
 * tests run a paint function inside a harness frame through `paint_with`, which sorts the output
 * into lines and circles, and then compare counts, colours and coordinates with values worked out
 * from zoom and box size. Text is searched for in the frame's full output. The plugin range test
 * paints nothing and calls the range lookup directly.
 */
#include <gtest/gtest.h>

#include <variant>

#include "dsp/catalog.hpp"
#include "ui/edit_window/clip_geometry.hpp"
#include "ui/edit_window/lane_paint.hpp"
#include "ui/edit_window/rulers.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_lane_paint_test {

using uitk::Color32;

// `paths` and `circles` point into the shapes held by `out`, so they are valid only as long as it
// is.
struct Painted {
  std::vector<const uitk::PathShape*> paths;
  std::vector<const uitk::CircleShape*> circles;
  uitk::FullOutput out;
};

// Runs `body` with a painter for the background layer and collects what it drew, in drawing order.
// Tests rely on that order when they take the first or last path.
template <class F>
Painted paint_with(uitk::testing::Harness& h, F&& body) {
  Painted p;
  // The output is stored before it is searched, because the pointers collected below refer into
  // it.
  p.out = h.frame([&](uitk::Context& ctx) {
    auto painter = ctx.layer_painter(uitk::LayerId::background());
    body(painter);
  });
  for (const auto& [clip, shape] : uitk::testing::flatten(p.out.shapes)) {
    // Other kinds of shape, such as text, are not collected and stay reachable through `out`. The
    // clip is ignored here.
    if (const auto* path = std::get_if<uitk::PathShape>(&shape->v)) p.paths.push_back(path);
    if (const auto* circle = std::get_if<uitk::CircleShape>(&shape->v)) p.circles.push_back(circle);
  }
  return p;
}

// Lines are told apart by exact stroke colour alone, so this works for bars and grid lines only
// while their colours differ.
std::size_t lines_in(const Painted& p, Color32 c) {
  std::size_t n = 0;
  for (const auto* path : p.paths) n += path->stroke.color == c ? 1 : 0;
  return n;
}

TEST(GridLinesPaint, BarsAndGridLinesStayApart) {
  uitk::testing::Harness h;
  model::Session s;  // 120 bpm, a bar is 96,000 samples; 1/16 grid 6,000
  struct Case {
    double spp;
    bool grid_lines;
    std::size_t bars, grids;
  } cases[] = {
      {1024, true, 11, 0},  // bars 93.75 points apart; 1/16 notes only 5.9
      {512, true, 6, 86},   // 11.7 points a sixteenth: 0 to 510,000 over 1000 x 512 samples
      {512, false, 6, 0},
      {16000, true, 0, 0},  // bars exactly 6 points apart: none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spp);
    s.edit.zoom.samples_per_px = c.spp;
    s.edit.grid_lines = c.grid_lines;
    const auto p = paint_with(h, [&](uitk::Painter& painter) { paint_grid_lines(painter, s, true, 0, 1000, 0, 50); });
    // At 1024 samples a point the 1000 points show 1,024,000 samples, so bars fall at 0 to
    // 960,000, which makes 11. At 512 they end at 480,000, which makes 6. The spacing has to be
    // more than 6 points, so exactly 6 draws none.
    EXPECT_EQ(lines_in(p, bar_line_color(true)), c.bars);
    // At 512 samples a point the sixteenths run from 0 to 85 * 6,000, which makes 86. That count
    // includes the ones that fall on a bar.
    EXPECT_EQ(lines_in(p, grid_line_color(true)), c.grids);
  }
}

TEST(AutomationLanePaint, ValuesPointsAndRanges) {
  uitk::testing::Harness h;
  model::Track t = model::Track::create(1, "Audio 1", model::TrackKind::Audio, model::ChannelFormat::Mono, {});
  const Box lane{0, 100, 500, 200};  // values from y = 196 (low) to y = 104 (high)
  const auto draw = [&](const model::AutoParam& param) {
    return paint_with(h, [&](uitk::Painter& p) { paint_automation_lane(p, false, 0, t, param, lane, 100, 0); });
  };
  t.lane_or_insert(model::auto_param::Volume{}).points = {{20000, -6}};
  auto p = draw(model::auto_param::Volume{});
  ASSERT_EQ(p.paths.size(), 1u);
  // The volume range runs from -60 to 12 dB, 72 in all. A value of -6 is 54 above the floor, so y
  // is 196 - 0.75 * 92 = 127.
  const float y6 = 196 - (54.0f / 72.0f) * 92;
  for (const auto& pt : p.paths[0]->points) EXPECT_FLOAT_EQ(pt.y, y6);  // a flat line through the one point
  EXPECT_EQ(p.paths[0]->points.size(), 3u);
  ASSERT_EQ(p.circles.size(), 1u);
  // Sample 20000 at 100 samples a point.
  EXPECT_FLOAT_EQ(p.circles[0]->center.x, 200);
  EXPECT_EQ(uitk::testing::find_texts(p.out.shapes, "volume").size(), 1u);

  // At x = -2, 100 and 502 in a lane 500 points wide: the outer two lie just outside, and the
  // first value is below the range.
  t.lane_or_insert(model::auto_param::Volume{}).points = {{-200, -80}, {10000, 12}, {50200, 0}};
  p = draw(model::auto_param::Volume{});
  ASSERT_EQ(p.paths.size(), 1u);
  EXPECT_EQ(p.paths[0]->points.size(), 3u);      // the inner point and the two edges
  EXPECT_EQ(p.circles.size(), 3u);               // points within 4 points of the edges keep their circles
  EXPECT_FLOAT_EQ(p.circles[0]->center.y, 196);  // -80 dB on the floor of the range

  t.lane_or_insert(model::auto_param::Mute{}).points = {{48000, 0}, {144000, 1}};
  // The second point is at 144000 / 100 = 1440, so the lane is widened to 2000 to show the step.
  p = paint_with(h, [&](uitk::Painter& painter) {
    paint_automation_lane(painter, false, 0, t, model::auto_param::Mute{}, Box{0, 100, 2000, 200}, 100, 0);
  });
  EXPECT_FLOAT_EQ(p.paths[0]->points[1].y, 196);  // held at 0 up to the second point
  EXPECT_FLOAT_EQ(p.paths[0]->points.back().y, 104);

  p = draw(model::auto_param::Pan{1});  // a mono strip has one pan: the line stays at 0
  ASSERT_EQ(p.paths.size(), 1u);
  // Pan 0 is the middle of its range, halfway between 196 and 104.
  EXPECT_FLOAT_EQ(p.paths[0]->points[0].y, 150);
  EXPECT_TRUE(p.circles.empty());
}

TEST(AutomationLanePaint, PluginRanges) {
  model::Mixer m;
  const dsp::PluginInfo* comp = dsp::find_plugin("compressor");
  ASSERT_NE(comp, nullptr);
  // Taken from the catalog instead of written out, so the test still holds when the plugin's
  // ranges change.
  const dsp::ParamInfo& first = comp->params.front();
  m.inserts[2] = model::Insert{.plugin = "compressor"};
  EXPECT_EQ(plugin_param_range(m, model::auto_param::Plugin{2, first.id}), (std::pair{first.min, first.max}));
  // An unknown parameter falls back to 0 to 1, and so does an empty slot on the next line.
  EXPECT_EQ(plugin_param_range(m, model::auto_param::Plugin{2, "no_such"}), (std::pair{0.0f, 1.0f}));
  EXPECT_EQ(plugin_param_range(m, model::auto_param::Plugin{3, first.id}), (std::pair{0.0f, 1.0f}));
  m.inserts[3] = model::Insert{.plugin = "clap:some.plugin"};
  // The slot is filled now, but its plugin isn't one whose parameters can be looked up, so an id
  // known from the compressor doesn't help.
  EXPECT_EQ(plugin_param_range(m, model::auto_param::Plugin{3, first.id}), (std::pair{0.0f, 1.0f}));
  EXPECT_EQ(plugin_param_range(m, model::auto_param::Plugin{255, first.id}), (std::pair{0.0f, 1.0f}));
}

TEST(TimeRulerPaint, TicksLabelsAndTheLastLine) {
  uitk::testing::Harness h;
  model::Session s;
  s.edit.zoom.samples_per_px = 1024;
  TimeRulerRow row{model::TimeFormat::MinSecs, s.frame_rate, 0, 96000 * 3, 0, 300, 0, 17, true};
  auto p = paint_with(h, [&](uitk::Painter& painter) { paint_time_ruler(painter, s, false, row); });
  // One path for each tick plus the closing line under the last ruler. The tick count comes from
  // `ruler_ticks`, so this checks that they are all drawn, not where they fall.
  EXPECT_EQ(p.paths.size(), ruler_ticks(s, row.format, row.start, row.end).size() + 1);
  EXPECT_EQ(p.paths.back()->stroke.color, (Color32{14, 14, 14, 255}));
  // The row covers 288,000 samples, 6 seconds at 48,000 a second, so the label for 4 seconds
  // appears once.
  EXPECT_EQ(uitk::testing::find_texts(p.out.shapes, "0:04").size(), 1u);
  row.last = false;
  row.start = row.end = -5;  // nothing visible: no ticks, and no line for a ruler that is not last
  p = paint_with(h, [&](uitk::Painter& painter) { paint_time_ruler(painter, s, false, row); });
  EXPECT_TRUE(p.paths.empty());
}

TEST(TempoEditorPaint, OneTempoIsAFlatLineAtMidHeight) {
  uitk::testing::Harness h;
  model::Session s;
  const auto p = paint_with(h, [&](uitk::Painter& painter) { paint_tempo_editor(painter, s, Box{10, 0, 400, 56}); });
  ASSERT_EQ(p.paths.size(), 1u);
  // The box spans x 10 to 400 and y 0 to 56, so the line runs from edge to edge at 56 / 2 = 28.
  EXPECT_EQ(p.paths[0]->points, (std::vector<uitk::Vec2>{{10, 28}, {400, 28}}));
  ASSERT_EQ(p.circles.size(), 1u);
  // With the single tempo of 120 in the middle, the scale's labels lie 20 above and 20 below it.
  EXPECT_EQ(uitk::testing::find_texts(p.out.shapes, "140").size(), 1u);
  EXPECT_EQ(uitk::testing::find_texts(p.out.shapes, "100").size(), 1u);
}

}  // namespace edit_window_lane_paint_test
}  // namespace dravelin::ui::edit_window
