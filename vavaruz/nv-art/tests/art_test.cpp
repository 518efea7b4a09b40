/*
 * Checks the mark's geometry, its colours and its timeline against worked numbers. Pure functions
 * are called directly; painting runs inside a harness frame, whose output is flattened and sorted
 * by painted() into meshes (fills) and paths (strokes). The expected figures follow from the
 * constants in the drawing code, so changing a theme factor, a delay or a point count there means
 * recalculating them here.
 */
#include "nv_art/animation.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

namespace art_test {

using namespace uitk;
using namespace nv_art;

TEST(BrandArt, TenElementsInPaintOrder) {
  BrandArt art = build_brand_art();
  ASSERT_EQ(art.size(), 10u);
  for (int i = 0; i < 7; i++) {
    EXPECT_TRUE(std::holds_alternative<Rectangle>(art[i].shape)) << i;
    EXPECT_TRUE(art[i].filled);
    EXPECT_FLOAT_EQ(art[i].stroke_width, 4.0f / 512);
  }
  const auto& holder = std::get<Polyline>(art[7].shape).points;
  ASSERT_EQ(holder.size(), 35u);
  // The stem's x, 344 / 512, is the mirror axis. Point k is compared with the k-th from the end,
  // which also requires both curves to be sampled evenly.
  float axis = std::get<Polyline>(art[8].shape).points[0].x;
  for (size_t k = 0; k < holder.size(); k++)  // mirror-symmetric about the stem
    EXPECT_NEAR(holder[k].x - axis, axis - holder[holder.size() - 1 - k].x, 1e-6f) << k;
  EXPECT_EQ(art[0].colour, kTeal);
  EXPECT_EQ(art[9].colour, kAmber);
  EXPECT_EQ(std::get<Polyline>(art[8].shape).points.size(), 2u);
}

// The window icon: each part of the mark where the 512-unit grid puts it.
TEST(BrandArt, IconImageOfTheMark) {
  const ColorImage icon = render_mark(build_brand_art(), 256);
  ASSERT_EQ(icon.width, 256);
  ASSERT_EQ(icon.height, 256);
  // At 256 pixels one pixel covers two grid units, hence the halving. The probes lie away from
  // edges, where all 16 samples agree and the colour comes through exactly.
  const auto at = [&](float gx, float gy) { return icon.at(int(gx / 2), int(gy / 2)); };
  struct Probe {
    const char* what;
    float x, y;  // grid units
    Color32 colour;
  };
  const Probe probes[] = {
      {"rounded corner", 4, 4, Color32::transparent()},
      {"teal square", 40, 256, kTeal},
      {"first bar", 120, 256, kWhite},
      {"second bar", 184, 300, kWhite},
      {"grille slot", 344, 136, kTeal},
      {"stem", 344, 360, kWhite},
      {"amber base", 344, 408, kAmber},
  };
  for (const Probe& p : probes) EXPECT_EQ(at(p.x, p.y), p.colour) << p.what;
  // Size 0 returns before any sampling, with no pixels.
  EXPECT_TRUE(render_mark(build_brand_art(), 0).pixels.empty());
}

TEST(BrandArt, OutlinesAndRings) {
  Point p{0.1f, 0.1f}, q{0.5f, 0.5f};
  EXPECT_EQ(close_ring({p, p, q, q, p}), (std::vector<Point>{p, q, p}));
  EXPECT_TRUE(close_ring({}).empty());
  EXPECT_EQ(close_ring({p}), (std::vector<Point>{p, p}));
  ArtElement sharp{Rectangle{0, 0, {0, 0}, {1, 0.5f}}, kWhite, 0.01f, 1, true};
  EXPECT_EQ(shape_outline(sharp).size(), 5u);
  ArtElement rounded{Rectangle{0.1f, 0, {0, 0}, {1, 0.5f}}, kWhite, 0.01f, 1, true};
  EXPECT_EQ(shape_outline(rounded).size(), 45u);
  // The radius equals half the width, so adjacent arcs end on the same point at top and bottom;
  // close_ring has to remove those duplicates.
  ArtElement capsule{Rectangle{0.1f, 0, {0, 0}, {0.2f, 0.6f}}, kWhite, 0.01f, 1, true};
  auto ring = shape_outline(capsule);
  for (size_t k = 1; k < ring.size(); k++) EXPECT_GT(distance(ring[k], ring[k - 1]), 1e-7f) << k;
  ArtElement circle{Circle{0.5f, {0.5f, 0.5f}}, kWhite, 0.01f, 1, true};
  EXPECT_EQ(shape_outline(circle).size(), 65u);
}

// Holds raw pointers and owns no shapes, so the tests keep the frame's output alive while they
// read it.
struct Painted {
  std::vector<const Mesh*> meshes;
  std::vector<const PathShape*> paths;
};
Painted painted(const FullOutput& out) {
  Painted p;
  for (const auto& [clip, s] : uitk::testing::flatten(out.shapes)) {
    if (const auto* m = std::get_if<Mesh>(&s->v)) p.meshes.push_back(m);
    if (const auto* ps = std::get_if<PathShape>(&s->v)) p.paths.push_back(ps);
  }
  return p;
}

TEST(BrandArt, FillAndStrokeColoursByTheme) {
  BrandArt white{{Rectangle{0, 0, {0, 0}, {1, 1}}, kWhite, 0.01f, 1, true}};
  // A byte is 255 * factor + 0.5, truncated. Dark: 0.96 gives 245.3, so 245, and 0.95 gives
  // 242.75, so 242. Light: 1.0 gives 255 and 0.9 gives 230.
  for (auto [dark, fill, stroke] : {std::tuple{true, 245, 242}, {false, 255, 230}}) {
    uitk::testing::Harness h;
    h.ctx().set_visuals(dark ? Visuals::dark() : Visuals::light());
    FullOutput out = h.frame([&](Context& ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      paint_elements(white, p, {{0, 0}, {10, 10}}, {1}, {1}, 1);
    });
    Painted pt = painted(out);
    ASSERT_EQ(pt.meshes.size(), 1u);
    EXPECT_EQ(pt.meshes[0]->vertices[0].color, (Color32{uint8_t(fill), uint8_t(fill), uint8_t(fill), uint8_t(fill)}));
    EXPECT_EQ(pt.meshes[0]->indices.size(), 6u);  // a 5-point ring: two triangles
    ASSERT_EQ(pt.paths.size(), 1u);
    EXPECT_EQ(pt.paths[0]->stroke.color.r, stroke);
    EXPECT_FLOAT_EQ(pt.paths[0]->stroke.width, 0.8f);  // at least 0.8 points on a small target
  }
}

TEST(BrandArt, PartialStrokeStartsAtTheFirstPoint) {
  BrandArt el{{Rectangle{0, 0, {0, 0}, {1, 1}}, kWhite, 0.01f, 1, true}};
  uitk::testing::Harness h;
  FullOutput out = h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // Fill progress 0 must add no mesh at all, not a transparent one, so the path is the only
    // shape.
    paint_elements(el, p, {{0, 0}, {100, 100}}, {0.5f}, {0}, 1);
  });
  Painted pt = painted(out);
  EXPECT_TRUE(pt.meshes.empty());
  ASSERT_EQ(pt.paths.size(), 1u);
  const auto& pts = pt.paths[0]->points;
  EXPECT_EQ(pts.front(), (Vec2{100, 0}));  // where the top edge meets the top-right corner
  EXPECT_EQ(pts.back(), (Vec2{0, 100}));   // half of the 400-point ring
  out = h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    paint_elements(el, p, {{0, 0}, {100, 100}}, {1}, {0}, 1);
  });
  // painted() runs again because pt still points at shapes from the previous output. At full
  // progress the stroke returns to its starting corner, since the ring repeats its first point.
  EXPECT_EQ(painted(out).paths.at(0)->points.back(), (Vec2{100, 0}));
}

// When ear_clip_outline finds no ear the mesh is still added, but without indices, and the stroke
// does not depend on it. This pins both halves of that behaviour.
TEST(BrandArt, SelfIntersectingPolygonGetsNoFillButItsOutline) {
  // A self-intersecting ring in which every convex corner holds another point.
  std::vector<Point> star{{0.125f, 0.625f}, {0.25f, 0.625f},  {0.125f, 0.75f},
                          {0.0f, 1.0f},     {0.625f, 0.375f}, {0.75f, 1.0f}};
  BrandArt bow{{Polygon{star}, kWhite, 0.01f, 1, true}};
  uitk::testing::Harness h;
  FullOutput out = h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    paint_elements(bow, p, {{0, 0}, {100, 100}}, {1}, {1}, 1);
  });
  Painted pt = painted(out);
  ASSERT_EQ(pt.meshes.size(), 1u);
  EXPECT_TRUE(pt.meshes[0]->indices.empty());
  EXPECT_EQ(pt.paths.size(), 1u);
}

TEST(Animation, TimelineOfTenElements) {
  ArtAnimation a0 = art_animation(10, false, 0);
  for (size_t i = 0; i < 10; i++) {
    EXPECT_EQ(a0.stroke_progress[i], 0);
    EXPECT_EQ(a0.fill_progress[i], 0);
  }
  EXPECT_EQ(a0.fade, 0);
  EXPECT_FLOAT_EQ(art_animation(10, false, 0.3).stroke_progress[9], 0);
  EXPECT_FLOAT_EQ(art_animation(10, false, 1.2).stroke_progress[9], 1);
  EXPECT_LT(art_animation(10, false, 1.7).fill_progress[9], 1);
  EXPECT_FLOAT_EQ(art_animation(10, false, 1.75).fill_progress[9], 1);
  ArtAnimation r = art_animation(10, true, 0);
  EXPECT_EQ(r.fill_progress, std::vector<float>(10, 1));
  EXPECT_FLOAT_EQ(r.phase, 0.5f);
  // A NaN time is treated as 0, so fade is 0 rather than NaN.
  EXPECT_EQ(art_animation(3, false, std::nan("")).fade, 0);
}

TEST(Animation, PaintArtPlacesMarkAndCaption) {
  BrandArt art = build_brand_art();
  // All five durations resolve to 1.4: 3.0 is capped, and zero, negative and NaN take the default.
  // With 1.4 s elapsed, each case is at its final frame.
  for (double duration : {1.4, 3.0, 0.0, -1.0, std::nan("")}) {
    uitk::testing::Harness h;
    Rect caption;
    FullOutput out = h.frame([&](Context& ctx) {
      Painter p = ctx.layer_painter(LayerId::background());
      caption = paint_art(art, p, {"Vavaruz Audio", {{0, 0}, {1000, 600}}, 1.4, duration, 1, false});
    });
    EXPECT_FLOAT_EQ(caption.center().x, 500) << duration;
    // The mark's side is min(400, 216, 164) = 164 and its centre lies 64 above the middle, so its
    // bottom edge is at 236 + 82 = 318; the caption is centred 30 below, at 348.
    EXPECT_FLOAT_EQ(caption.center().y, 300 + 48) << duration;
    // The mark is complete at the end of the duration: the tile fill is fully on.
    Painted pt = painted(out);
    ASSERT_FALSE(pt.meshes.empty());
    Rect tile = Rect::nothing();
    // The first mesh is the background tile, the first element painted, so its vertex bounds give
    // the whole mark's square.
    for (const auto& v : pt.meshes[0]->vertices) tile.extend_with(v.pos);
    EXPECT_NEAR(tile.width(), 164, 1e-3) << duration;
    EXPECT_NEAR(tile.center().y, 300 - 64, 1e-3) << duration;
    // Alpha 245 is the dark-theme fill factor 0.96 applied to 255.
    EXPECT_EQ(pt.meshes[0]->vertices[0].color.a, 245) << duration;
  }
}

TEST(Animation, PanelStripOfSixHundredPoints) {
  BrandArt art = build_brand_art();
  uitk::testing::Harness h;
  FullOutput out = h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    paint_mark_panel(art, p, {{0, 0}, {600, 150}}, true, 0);
  });
  size_t stars = 0;
  // Closed 16-point paths single out the stars, because paint_elements adds its outlines as open
  // paths.
  for (const auto* ps : painted(out).paths) stars += ps->closed && ps->points.size() == 16;
  EXPECT_EQ(stars, 225u);
  out = h.frame([&](Context& ctx) {
    Painter p = ctx.layer_painter(LayerId::background());
    // At time 0 without reduced motion fade is 0, which skips the whole background, and zero
    // progress skips the elements, so the frame holds neither paths nor meshes.
    paint_mark_panel(art, p, {{0, 0}, {600, 150}}, false, 0);
  });
  EXPECT_TRUE(painted(out).paths.empty());
  EXPECT_TRUE(painted(out).meshes.empty());
}

}  // namespace art_test
