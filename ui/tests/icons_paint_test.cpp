#include "ui/icons/icons.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "uitk/painter.hpp"
#include "uitk/testing.hpp"

namespace dravelin::ui::icons {
namespace icons_paint_test {

using uitk::Rect;
using uitk::Vec2;

constexpr uitk::Color32 kInk = uitk::Color32::from_rgb(200, 10, 30);

// The shapes one icon adds, recorded from the frame's output.
std::vector<uitk::Shape> record(Rect rect, std::string_view name) {
  uitk::testing::Harness h;
  auto out = h.frame([&](uitk::Context& ctx) {
    auto painter = ctx.layer_painter(uitk::LayerId::background());
    paint_icon(painter, rect, name, kInk);
  });
  std::vector<uitk::Shape> shapes;
  for (const auto& [clip, shape] : uitk::testing::flatten(out.shapes)) shapes.push_back(*shape);
  return shapes;
}

// A shape's kind: F/S for filled/stroked, then path (P, with its point
// count and an o for open), circle (C) or rectangle (R).
std::string kind(const uitk::Shape& s) {
  if (const auto* p = std::get_if<uitk::PathShape>(&s.v)) {
    const bool filled = p->fill.a != 0;
    return std::string(filled ? "F" : "S") + "P" + std::to_string(p->points.size()) + (p->closed ? "" : "o");
  }
  if (const auto* c = std::get_if<uitk::CircleShape>(&s.v)) return c->fill.a != 0 ? "FC" : "SC";
  if (const auto* r = std::get_if<uitk::RectShape>(&s.v)) return r->fill.a != 0 ? "FR" : "SR";
  return "?";
}

std::string kinds(const std::vector<uitk::Shape>& shapes) {
  std::string out;
  for (const auto& s : shapes) out += (out.empty() ? "" : " ") + kind(s);
  return out;
}

void expect_near(Vec2 got, Vec2 want, const std::string& what) {
  EXPECT_NEAR(got.x, want.x, 1e-3) << what;
  EXPECT_NEAR(got.y, want.y, 1e-3) << what;
}

TEST(IconsPaint, StrokeWidthFollowsTheWidth) {
  EXPECT_FLOAT_EQ(stroke_width(100), 2.4f);
  EXPECT_FLOAT_EQ(stroke_width(21), 1.5f);
  EXPECT_FLOAT_EQ(stroke_width(7), 1.2f);
}

TEST(IconsPaint, EveryNameDrawsItsShapesInOrder) {
  struct Case {
    std::string_view name;
    std::string_view kinds;
  };
  const Case cases[] = {
      {"play", "FP3"},
      {"stop", "FR"},
      {"record", "FC"},
      {"rewind", "FP3 FP3"},
      {"ffwd", "FP3 FP3"},
      {"rtz", "FR FP3"},
      {"end", "FR FP3"},
      {"loop", "SR FP3"},
      {"zoom", "SC SP2o"},
      {"trim", "SP2o SP2o FP3 FP3"},
      {"link", "SC SC"},
      {"plus", "SP2o SP2o"},
      {"minus", "SP2o"},
      {"note", "FC SP2o SP2o"},
      {"gear", "SC SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o"},
      {"lock", "FR SP13o"},
      {"wave", "SP25o"},
      {"click", "SP3 SP2o"},
      {"speaker", "FP6"},
      {"scrubber", "FP6 SP9o SP9o"},
      {"pencil", "SP2o FP3"},
      {"grabber", "SR SP2o SP2o SP2o SP2o SP2o"},
      {"selector", "SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o SP2o"},
      {"zoom_toggle", "SP3o SP3o SP3o SP3o FR"},
      {"triangle_down", "FP3"},
      {"tab_transient", "SP2o FP3 SP2o SP2o SP2o SP2o"},
      // Unknown names, other letter case and the empty name: the square.
      {"triangle", "SR"},
      {"Play", "SR"},
      {"", "SR"},
  };
  for (const auto& c : cases) {
    const auto shapes = record(Rect::from_min_size({10, 20}, {28, 28}), c.name);
    EXPECT_EQ(kinds(shapes), c.kinds) << c.name;
    for (const auto& s : shapes) {
      // One colour: a filled shape has no outline, a stroked one no fill.
      if (const auto* p = std::get_if<uitk::PathShape>(&s.v)) {
        EXPECT_TRUE(p->fill == kInk ? p->stroke.width == 0 : p->stroke.color == kInk) << c.name;
      } else if (const auto* ci = std::get_if<uitk::CircleShape>(&s.v)) {
        EXPECT_TRUE(ci->fill == kInk ? ci->stroke.width == 0 : ci->stroke.color == kInk) << c.name;
      } else if (const auto* r = std::get_if<uitk::RectShape>(&s.v)) {
        EXPECT_TRUE(r->fill == kInk ? r->stroke.width == 0 : r->stroke.color == kInk) << c.name;
      }
    }
  }
}

TEST(IconsPaint, PointsScaleWithTheRectangle) {
  // 100 wide, 50 high at (10, 20): R = 2.4.
  const Rect rect = Rect::from_min_size({10, 20}, {100, 50});
  const auto play = record(rect, "play");
  const auto& tri = std::get<uitk::PathShape>(play[0].v).points;
  expect_near(tri[0], {38, 29}, "play 0");
  expect_near(tri[1], {92, 45}, "play 1");
  expect_near(tri[2], {38, 61}, "play 2");

  // Circles take their radius from the width alone.
  const auto rec = record(rect, "record");
  EXPECT_NEAR(std::get<uitk::CircleShape>(rec[0].v).radius, 27.0f, 1e-4);
  expect_near(std::get<uitk::CircleShape>(rec[0].v).center, {60, 45}, "record centre");

  // Gear teeth: 0 degrees points right, 90 degrees down; offsets scale with w.
  const auto gear = record(rect, "gear");
  const auto& right = std::get<uitk::PathShape>(gear[1].v);
  expect_near(right.points[0], {60 + 22, 45}, "tooth 0 inner");
  expect_near(right.points[1], {60 + 34, 45}, "tooth 0 outer");
  EXPECT_NEAR(right.stroke.width, 1.4f * 2.4f, 1e-4);
  const auto& down = std::get<uitk::PathShape>(gear[3].v);
  expect_near(down.points[1], {60, 45 + 34}, "tooth 2 outer");

  // The scrubber's arcs are elliptical in a wide rectangle.
  const auto scrub = record(rect, "scrubber");
  const auto& inner = std::get<uitk::PathShape>(scrub[1].v);
  expect_near(inner.points[4], {10 + 46 + 14, 45}, "arc middle");
  expect_near(inner.points[0], {10 + 46 + 14 * std::cos(-0.8f), 45 + 0.14f * 50 * std::sin(-0.8f)}, "arc start");
  EXPECT_NEAR(std::get<uitk::PathShape>(scrub[2].v).stroke.width, 0.8f * 2.4f, 1e-4);

  // The wave starts and ends where its envelope is 0.2 high.
  const auto wave = record(rect, "wave");
  const auto& pts = std::get<uitk::PathShape>(wave[0].v).points;
  expect_near(pts.front(), {10 + 12, 45}, "wave start");
  expect_near(pts.back(), {10 + 88, 45 + 0.2f * 0.28f * 50 * std::sin(-18.0f)}, "wave end");
}

TEST(IconsPaint, CornerRadiiAreWholePixels) {
  const auto loop = record(Rect::from_min_size({0, 0}, {40, 21}), "loop");
  const auto& frame = std::get<uitk::RectShape>(loop[0].v);
  EXPECT_EQ(frame.radius, uitk::CornerRadius(4));
  EXPECT_EQ(frame.stroke_kind, uitk::StrokeKind::Middle);
  const auto lock = record(Rect::from_min_size({0, 0}, {21, 40}), "lock");
  EXPECT_EQ(std::get<uitk::RectShape>(lock[0].v).radius, uitk::CornerRadius(2));
  // The shackle begins left of the body's middle and ends right of it.
  const auto& shackle = std::get<uitk::PathShape>(lock[1].v).points;
  expect_near(shackle.front(), {10.5f - 0.19f * 21, 0.46f * 40}, "shackle start");
  expect_near(shackle.back(), {10.5f + 0.19f * 21, 0.46f * 40}, "shackle end");

  const auto square = record(Rect::from_min_size({0, 0}, {28, 20}), "nothing");
  const auto& r = std::get<uitk::RectShape>(square[0].v);
  EXPECT_EQ(r.rect, Rect::from_min_max({7, 7}, {21, 13}));  // shrunk by w / 4 on every side
  EXPECT_NEAR(r.stroke.width, 2.0f, 1e-4);
  EXPECT_EQ(r.radius, uitk::CornerRadius(1));
}

}  // namespace icons_paint_test
}  // namespace dravelin::ui::icons
