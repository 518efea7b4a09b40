/*
 * Runs the meter, EQ and record-button widgets in window-less frames and checks the shapes they
 * paint. A test hands MixDriver::frame a body that draws at fixed coordinates, then shapes_of_kind
 * and texts_of pull shapes or texts out of the returned FullOutput, so expected positions follow
 * by hand from the rectangle passed in. The found shapes are pointers into that output, which must
 * stay alive and unreplaced while they are read. The record-button tests also read the
 * accessibility nodes of the context's last frame.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "mix_window_driver.hpp"
#include "model/track.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/record_button.hpp"
#include "ui/mix_window/strip_displays.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::mix_window {
namespace mix_window_displays_test {

using mix_window_testing::MixDriver;
using mix_window_testing::shapes_of_kind;
using mix_window_testing::texts_of;
using uitk::Color32;
using uitk::Rect;

TEST(MixWindowDisplays, MeterScaleBesideTheColumn) {
  MixDriver d;
  const auto out = d.frame([](uitk::Ui& ui) {
    meter_scale(ui.painter(), Rect::from_min_max({50, 100}, {70, 500}), 49);
  });
  EXPECT_EQ(texts_of(out), (std::vector<std::string>{"0", "5", "10", "15", "20", "30", "40", "60"}));
  const auto ticks = shapes_of_kind<uitk::PathShape>(out);
  ASSERT_EQ(ticks.size(), 8u);
  // The 0 mark sits 5 points below the column's top edge at 100, and its tick covers the 2 points
  // left of the x of 49 passed in.
  EXPECT_EQ(ticks[0]->points[0], (uitk::Vec2{47, 105}));
  EXPECT_EQ(ticks[0]->points[1], (uitk::Vec2{49, 105}));
  EXPECT_EQ(ticks[0]->stroke.color, (Color32{105, 105, 106, 179}));
  const auto labels = shapes_of_kind<uitk::TextShape>(out);
  EXPECT_NEAR(labels[0]->pos.x + labels[0]->galley->size().x, 46.0f, 1e-3);  // right-aligned at x - 3
}

TEST(MixWindowDisplays, MultichannelBarsAndLabels) {
  MixDriver d;
  const std::vector<float> peaks(6, 0.5f);
  const std::vector<std::string> labels{"L", "R", "C", "LFE", "Ls", "Rs"};
  const Rect column = Rect::from_min_max({10, 100}, {40, 300});
  const auto out = d.frame([&](uitk::Ui& ui) { multichannel_meter(ui, column, peaks, labels, true); });
  // Bars (30 - 5) / 6 wide, one point apart, each topped by its lit clip lamp.
  std::vector<float> lamps;
  for (const auto* r : shapes_of_kind<uitk::RectShape>(out))
    if (r->fill == Color32::from_rgb(230, 50, 40)) lamps.push_back(r->rect.min.x);
  ASSERT_EQ(lamps.size(), 6u);
  // Six bars share 30 points less five gaps, 25 / 6 = 4.17 each, so the fourth starts at 10 + 3 *
  // 5.17 = 25.5.
  const float b = 25.0f / 6.0f;
  for (std::size_t i = 0; i < lamps.size(); ++i) EXPECT_NEAR(lamps[i], 10 + float(i) * (b + 1), 1e-4);
  const auto texts = shapes_of_kind<uitk::TextShape>(out);
  ASSERT_EQ(texts.size(), 6u);
  for (const auto* t : texts) {
    EXPECT_FLOAT_EQ(t->angle, -std::numbers::pi_v<float> / 2);
    EXPECT_LE(t->pos.y, 300.0f);
    // The quarter turn makes the text read upwards: pos.y is its lower end and its width runs
    // along y. The cap of 14 keeps a long label's foot at the column's bottom, 286 + 14 = 300.
    EXPECT_NEAR(t->pos.y, 286 + std::min(t->galley->size().x, 14.0f), 1e-4);
  }
  // Across the bar the turned text measures its height, so the fourth label's centre is 25.5 +
  // 2.08 = 27.58.
  EXPECT_NEAR(texts[3]->pos.x + texts[3]->galley->size().y / 2, 10 + 3 * (b + 1) + b / 2, 1e-4);
}

// Many channels in a narrow column: everything stays inside the column, and
// labels too close together are thinned out so that none runs into another.
TEST(MixWindowDisplays, MultichannelMetersStayInTheirColumnWithReadableLabels) {
  struct Case {
    const char* name;
    model::ChannelFormat format;
    float width;
  };
  // With one-point gaps, the sixteen channels of 9.1.6 would leave (40 - 15) / 16 = 1.56 points a
  // bar, and 0.56 at 24 wide.
  const Case cases[] = {
      {"7.1.4", model::ChannelFormat::Kind::Atmos714, 40},
      {"9.1.6", model::ChannelFormat::Kind::Atmos916, 40},
      {"9.1.6, narrower than its bars", model::ChannelFormat::Kind::Atmos916, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MixDriver d;
    const std::size_t m = std::min<std::size_t>(c.format.channels(), 16);
    const std::vector<float> peaks(m, 0.5f);
    const std::vector<std::string> labels = channel_labels(c.format, 0, m);
    const Rect column = Rect::from_min_max({100, 100}, {100 + c.width, 300});
    const auto out = d.frame([&](uitk::Ui& ui) { multichannel_meter(ui, column, peaks, labels, false); });
    std::vector<float> centres;
    for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) {
      // The clip is tested and not the shape itself, which may reach past the column as long as
      // its clip cuts it off.
      EXPECT_TRUE(clip.min.x >= column.min.x && clip.max.x <= column.max.x && clip.min.y >= column.min.y &&
                  clip.max.y <= column.max.y)
          << "drawn outside the column";
      if (const auto* t = std::get_if<uitk::TextShape>(&shape->v))
        centres.push_back(t->pos.x + t->galley->size().y / 2);
    }
    // The spacing loop compares nothing when fewer than two labels show, so it would pass without
    // this.
    ASSERT_GE(centres.size(), 2u) << "some labels still show";
    for (std::size_t i = 1; i < centres.size(); ++i) EXPECT_GE(centres[i] - centres[i - 1], 5.0f) << i;
  }
}

TEST(MixWindowDisplays, GainReductionAndEqBox) {
  MixDriver d;
  const Rect column = Rect::from_min_max({10, 100}, {40, 300});
  EXPECT_EQ(texts_of(d.frame([&](uitk::Ui& ui) { gain_reduction_readout(ui.painter(), column, 5.6f); })),
            (std::vector<std::string>{"-6"}));
  EXPECT_TRUE(texts_of(d.frame([&](uitk::Ui& ui) { gain_reduction_readout(ui.painter(), column, 0.1f); })).empty());

  model::Track t = model::Track::create(1, "T", model::TrackKind::Audio, model::ChannelFormat::Stereo, {});
  const Rect box = Rect::from_min_size({4, 10}, {90, 40});
  auto out = d.frame([&](uitk::Ui& ui) { eq_curve_box(ui.painter(), box, t); });
  auto lines = shapes_of_kind<uitk::PathShape>(out);
  ASSERT_EQ(lines.size(), 1u);  // flat
  // The box spans y 10 to 50, so a flat response lies at the middle, 30. This line stops 2 points
  // short of both sides, while the curve below runs the full width from 4 to 94.
  EXPECT_EQ(lines[0]->points, (std::vector<uitk::Vec2>{{6, 30}, {92, 30}}));
  t.mixer.inserts[2] = model::Insert{.plugin = "eq_1band", .params = {{"gain", 30.0f}, {"freq", 1000.0f}}};
  out = d.frame([&](uitk::Ui& ui) { eq_curve_box(ui.painter(), box, t); });
  // Collected again because the old pointers led into the output just replaced.
  lines = shapes_of_kind<uitk::PathShape>(out);
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0]->points.size(), 40u);
  EXPECT_EQ(lines[0]->points.front().x, 4.0f);
  EXPECT_EQ(lines[0]->points.back().x, 94.0f);
  const float top =
      std::min_element(lines[0]->points.begin(), lines[0]->points.end(), [](auto a, auto b) { return a.y < b.y; })->y;
  // y grows downwards, so the least y is the peak. The limit is 30 - 18 = 12, and the 30 dB boost
  // must not rise above it.
  EXPECT_GE(top, 30 - 0.45f * 40 - 1e-3);  // beyond +18 dB it stays on the limit
}

TEST(MixWindowRecordButton, LooksAndReports) {
  MixDriver d;
  uitk::FullOutput out = d.frame([](uitk::Ui& ui) {
    record_button(ui, {30, 18}, true, "Record enable");
    // A width that is not a number, or one of 5000 points, draws nothing and reports no node, so
    // the counts of one below come from the first button alone.
    record_button(ui, {std::nanf(""), 18}, false, "x");
    record_button(ui, {5000, 18}, false, "x");
  });
  const auto rects = shapes_of_kind<uitk::RectShape>(out);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0]->fill, Color32::from_rgb(214, 52, 46));
  const auto circles = shapes_of_kind<uitk::CircleShape>(out);
  ASSERT_EQ(circles.size(), 2u);  // the white dot and its ring
  EXPECT_EQ(circles[0]->fill, Color32::from_rgb(255, 255, 255));
  EXPECT_FLOAT_EQ(circles[0]->radius, 0.24f * 18);
  const auto& nodes = d.ctx().last_accessibility();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].info.label, "Record enable");
  EXPECT_EQ(nodes[0].info.selected, true);

  EXPECT_EQ(record_fill(RecordLook::Pressed, true), Color32::from_rgb(193, 194, 198));
  EXPECT_EQ(record_fill(RecordLook::Pressed, false), Color32::from_rgb(52, 52, 54));
  // Unarmed, the dot is a red gradient disc.
  out = d.frame([](uitk::Ui& ui) { record_button(ui, {30, 18}, false, "Record enable"); });
  EXPECT_EQ(shapes_of_kind<uitk::Mesh>(out).size(), 1u);
  EXPECT_EQ(shapes_of_kind<uitk::RectShape>(out)[0]->fill, Color32::from_rgb(58, 58, 60));
}

TEST(MixWindowRecordButton, IconToggleReportsItsState) {
  MixDriver d;
  d.frame([](uitk::Ui& ui) {
    // Set before the button is added, since it acts on what follows; a disabled toggle must still
    // report its label and state.
    ui.set_enabled(false);
    widgets::toggle_button(ui, "loop", true, "Loop", {24, 24});
  });
  const auto& nodes = d.ctx().last_accessibility();
  ASSERT_EQ(nodes.size(), 1u);
  EXPECT_EQ(nodes[0].info.label, "Loop");
  EXPECT_FALSE(nodes[0].info.enabled);
  EXPECT_EQ(nodes[0].info.selected, true);
}

}  // namespace mix_window_displays_test
}  // namespace dravelin::ui::mix_window
