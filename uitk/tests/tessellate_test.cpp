/*
 * Checks how shapes become triangles, mostly by measuring the resulting meshes instead of listing
 * their vertices. Small helpers build a ring, wrap it as a filled path and tessellate it alone,
 * and the areas found are compared with the ring's own. Later tests pass lists of clipped shapes
 * through and check how they are joined into primitives, how indices are shifted and when mesh
 * buffers are moved. Freed buffers go to a store of spare meshes reached through free functions,
 * so it outlives any one call.
 */
#include "uitk/tessellate.hpp"
#include "uitk/testing.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <numbers>

namespace tessellate_test {

using namespace uitk;

// Steps round the circle in 2 * points equal angles, taking the outer radius on even steps and the
// inner on odd ones. Five points give ten vertices 36 degrees apart, the first straight to the
// right of the centre.
std::vector<Vec2> star(Vec2 c, float r_out, float r_in, int points) {
  std::vector<Vec2> p;
  for (int k = 0; k < 2 * points; k++) {
    float a = std::numbers::pi_v<float> * static_cast<float>(k) / static_cast<float>(points);
    float r = k % 2 ? r_in : r_out;
    p.push_back({c.x + r * std::cos(a), c.y + r * std::sin(a)});
  }
  return p;
}

Mesh tessellate_one(const Shape& s, bool feathering) {
  TessellationOptions opt;
  opt.feathering = feathering;
  Tessellator t(opt);
  Mesh m;
  t.tessellate(s, m);
  return m;
}

// Takes the ring by value and moves it into the path, so callers that still need theirs, as the
// area test does, keep it.
PathShape filled(std::vector<Vec2> ring) {
  PathShape p;
  p.points = std::move(ring);
  p.closed = true;
  p.fill = Color32::white();
  return p;
}

TEST(Tessellator, SolidAreaEqualsPolygonArea) {
  struct Case {
    const char* name;
    std::vector<Vec2> ring;
  };
  std::vector<Case> cases = {
      {"concave star", star({100, 100}, 80, 30, 5)},
      {"L-shape", {{0, 0}, {60, 0}, {60, 20}, {20, 20}, {20, 80}, {0, 80}}},
      {"L-shape, counter-clockwise", {{0, 80}, {20, 80}, {20, 20}, {60, 20}, {60, 0}, {0, 0}}},
  };
  // The rectangle is 100 by 50, so a radius of 25 rounds the short sides completely and 1000 asks
  // for far more than fits.
  for (float r : {0.0f, 2.5f, 10.0f, 25.0f, 1000.0f}) {
    std::vector<Vec2> ring;
    rounded_rect_path({{10.5f, 10.25f}, {110.5f, 60.25f}}, CornerRadius(r), ring);
    cases.push_back({"rounded rectangle", ring});
  }
  for (const auto& c : cases) {
    // The sign of the area depends on the winding, and the cases include both directions, so only
    // its size is compared.
    double poly = std::abs(signed_area(c.ring));
    Mesh hard = tessellate_one(filled(c.ring), false);
    EXPECT_NEAR(uitk::testing::solid_area(hard), poly, poly * 1e-5) << c.name;
    // With the fringe the covered area stays the polygon's: the band straddles the edge.
    Mesh soft = tessellate_one(filled(c.ring), true);
    // The allowed error grows with the edge length because the fringe runs along every edge. The
    // L-shape has a perimeter of 280, which allows 0.02 * 280 + 4 = 9.6 on an area of 2400.
    double perimeter = 0;
    for (size_t i = 0; i < c.ring.size(); i++) perimeter += distance(c.ring[i], c.ring[(i + 1) % c.ring.size()]);
    EXPECT_NEAR(uitk::testing::covered_area(soft), poly, 0.02 * perimeter + 4) << c.name;
    // The fully opaque part must be smaller than the polygon, since half of the fringe is taken
    // from inside the edge.
    EXPECT_LT(uitk::testing::solid_area(soft), poly) << c.name;
  }
  // A rectangle shape fills its exact rectangle, corners or not.
  for (float r : {0.0f, 3.0f, 12.0f}) {
    RectShape rs;
    rs.rect = {{10, 10}, {110, 60}};
    rs.radius = r;
    rs.fill = Color32::white();
    // The expected area comes from the outline the library itself makes for that radius, so
    // flattened corner arcs do not count as an error.
    std::vector<Vec2> ring;
    rounded_rect_path(rs.rect, rs.radius, ring);
    EXPECT_NEAR(uitk::testing::solid_area(tessellate_one(rs, false)), std::abs(signed_area(ring)), 1e-2) << r;
  }
}

TEST(Tessellator, PerCornerRadiiShapeEachCorner) {
  std::vector<Vec2> ring;
  rounded_rect_path({{0, 0}, {100, 100}}, CornerRadius(0, 20, 0, 40), ring);
  double square = 100.0 * 100.0;
  // A rounded corner loses r² - πr²/4 of its square: about 86 for radius 20 and 343 for radius 40,
  // leaving about 9571. The tolerance allows for arcs drawn as straight pieces.
  double cut = (400 - std::numbers::pi * 100) + (1600 - std::numbers::pi * 400);  // ne 20, se 40
  EXPECT_NEAR(std::abs(signed_area(ring)), square - cut, 15);
  // The sharp corners stay.
  EXPECT_NE(std::find(ring.begin(), ring.end(), Vec2{0, 0}), ring.end());
  EXPECT_NE(std::find(ring.begin(), ring.end(), Vec2{0, 100}), ring.end());
}

TEST(Tessellator, InsideStrokeStaysInside) {
  const Rect r{{20, 20}, {120, 70}};
  for (float width : {0.5f, 1.0f, 3.0f, 8.0f})
    for (float radius : {0.0f, 6.0f}) {
      RectShape rs;
      rs.rect = r;
      rs.radius = radius;
      rs.stroke = {width, Color32::white()};
      rs.stroke_kind = StrokeKind::Inside;
      Mesh m = tessellate_one(rs, true);
      ASSERT_FALSE(m.is_empty());
      for (const auto& v : m.vertices) {
        // Vertices with no alpha are the outer rim of the fringe and may lie outside. Only those
        // that show any colour have to stay within the rectangle.
        if (v.color.a > 0) {
          EXPECT_TRUE(r.expand(1e-3f).contains(v.pos)) << width << " " << radius << " " << v.pos.x << "," << v.pos.y;
        }
      }
      // The stroke covers its width along the perimeter.
      double covered = uitk::testing::covered_area(m);
      // The stroke's centre line runs half a width inside each edge, so its length is 2 * (w + h -
      // 2 * width). For width 3 that is 2 * 144 * 3 = 864.
      double expected = 2 * (r.width() + r.height() - 2 * width) * width;
      EXPECT_NEAR(covered, expected, expected * 0.1 + 2) << width << " " << radius;
    }
  RectShape outside;
  outside.rect = r;
  outside.stroke = {4, Color32::white()};
  outside.stroke_kind = StrokeKind::Outside;
  bool beyond = false;
  // The counterpart of the check above: with the outside kind, at least one visible vertex must
  // lie beyond the rectangle.
  for (const auto& v : tessellate_one(outside, true).vertices) beyond |= v.color.a > 0 && !r.contains(v.pos);
  EXPECT_TRUE(beyond);
}

TEST(Tessellator, PixelAlignedRectangleIsTwoTriangles) {
  RectShape rs;
  rs.rect = {{10, 10}, {50, 30}};
  rs.fill = Color32::white();
  EXPECT_EQ(tessellate_one(rs, true).indices.size(), 6u);
  // Moving just the left edge to half a pixel is enough to need a fringe, and with it more than
  // the six indices of a plain quad.
  rs.rect = {{10.5f, 10}, {50, 30}};
  EXPECT_GT(tessellate_one(rs, true).indices.size(), 6u);
}

// Horizontal and vertical segments skip the general normals: their stroke
// must be vertex for vertex the ends of the same line drawn through a
// midpoint (which goes the general way), thin or wide, feathered or not.
TEST(Tessellator, AxisAlignedSegmentsStrokeAsTheGeneralPath) {
  struct Case {
    Vec2 a, b;
    float width, ppp;
    bool feathering;
  };
  const Case cases[] = {
      {{10.5f, 3}, {10.5f, 40}, 1, 1, true},      // down, thinner than a pixel's feather
      {{10.5f, 40}, {10.5f, 3}, 1, 1, true},      // up
      {{-0.0f, 0}, {-0.0f, -7.25f}, 1, 1, true},  // signed zeros
      {{2, 7.3f}, {90, 7.3f}, 1, 2, true},        // right, wider than the feather
      {{90, 7.3f}, {2, 7.3f}, 3, 1, true},        // left
      {{2, 7.3f}, {90, 7.3f}, 2, 1, false},       // without feathering
  };
  for (const Case& c : cases) {
    TessellationOptions opt;
    opt.pixels_per_point = c.ppp;
    opt.feathering = c.feathering;
    Tessellator t(opt);
    const Stroke st{c.width, Color32::from_rgb(200, 100, 50)};
    const Vec2 two[2] = {c.a, c.b};
    // The midpoint lies on the line, so it changes nothing in the picture but makes the path three
    // points long and the segments go through the general code.
    const Vec2 three[3] = {c.a, (c.a + c.b) * 0.5f, c.b};
    Mesh fast, general;
    t.stroke_path(two, false, st, fast);
    t.stroke_path(three, false, st, general);
    // Each path point yields the same number of vertices, stored one point after another. The far
    // end is therefore the second group in the short mesh and the third in the long one.
    const size_t per_point = fast.vertices.size() / 2;
    ASSERT_EQ(general.vertices.size(), 3 * per_point);
    for (size_t k = 0; k < per_point; ++k) {
      const Vertex& f0 = fast.vertices[k];
      const Vertex& g0 = general.vertices[k];
      const Vertex& f1 = fast.vertices[per_point + k];
      const Vertex& g1 = general.vertices[2 * per_point + k];
      // Comparing the bits is stricter than comparing the numbers: 0.0 and -0.0 are equal as
      // floats but not here, which is what the case with signed zeros is for.
      EXPECT_EQ(std::bit_cast<uint64_t>(f0.pos), std::bit_cast<uint64_t>(g0.pos)) << c.a.x << "," << c.a.y;
      EXPECT_EQ(std::bit_cast<uint64_t>(f1.pos), std::bit_cast<uint64_t>(g1.pos)) << c.a.x << "," << c.a.y;
      EXPECT_EQ(f0.color, g0.color);
      EXPECT_EQ(f1.color, g1.color);
    }
  }
  // A thin vertical line is a spine with a pixel of feather on either side.
  Tessellator t(TessellationOptions{});
  Mesh m;
  const Vec2 seg[2] = {{10.5f, 3}, {10.5f, 40}};
  t.stroke_path(seg, false, {1, Color32::white()}, m);
  // Two points with three vertices each. The feather reaches one unit to either side of x = 10.5,
  // so it ends at 11.5 and 9.5, where the colour is fully transparent.
  ASSERT_EQ(m.vertices.size(), 6u);
  EXPECT_EQ(m.vertices[0].pos, Vec2(11.5f, 3));
  EXPECT_EQ(m.vertices[1].pos, Vec2(10.5f, 3));
  EXPECT_EQ(m.vertices[2].pos, Vec2(9.5f, 3));
  EXPECT_EQ(m.vertices[1].color, Color32::white());
  EXPECT_EQ(m.vertices[0].color, Color32{});
}

TEST(Tessellator, EarClippingFailsCleanlyOnABowTie) {
  // The first and third edges cross at (5, 5), so the ring is no simple polygon.
  std::vector<Vec2> bow{{0, 0}, {10, 10}, {10, 0}, {0, 10}};
  // The list already holds a triangle, as it may when results are appended. Whatever happens to
  // the ring, its length must stay a multiple of three.
  std::vector<uint32_t> out{1, 2, 3};
  ear_clip(bow, out);
  EXPECT_EQ(out.size() % 3, 0u);
  // No ring points, no triangles.
  std::vector<uint32_t> none;
  EXPECT_FALSE(ear_clip(std::vector<Vec2>{{0, 0}, {1, 1}}, none));
  EXPECT_TRUE(none.empty());
}

TEST(Tessellator, MeshesKeepTheirTextureAndGetTheWhiteTexelOtherwise) {
  TessellationOptions opt;
  opt.white_uv = {0.25f, 0.5f};
  Mesh user;
  user.texture = TextureId{5};
  user.add_rect_with_uv({{0, 0}, {4, 4}}, {{0, 0}, {1, 1}}, Color32::white());
  RectShape plain;
  plain.rect = {{0, 0}, {4, 4}};
  plain.fill = Color32::white();
  // The textured mesh lies between two plain rectangles that could share a primitive. Joining them
  // would change the drawing order, so three primitives must come out.
  std::vector<ClippedShape> shapes = {
      {Rect::everything(), plain}, {Rect::everything(), user}, {Rect::everything(), plain}};
  // All three get the same clip, so the texture is the only thing left that can separate them.
  shapes[0].clip = shapes[1].clip = shapes[2].clip = {{0, 0}, {100, 100}};
  auto prims = tessellate_shapes(shapes, opt);
  ASSERT_EQ(prims.size(), 3u);
  EXPECT_EQ(prims[0].mesh.texture, TextureId::font_atlas());
  EXPECT_EQ(prims[1].mesh.texture, TextureId{5});
  for (const auto& v : prims[0].mesh.vertices) EXPECT_EQ(v.uv, opt.white_uv);
}

TEST(Tessellator, MeshIndicesAreRebasedAndStrayOnesDropped) {
  Mesh a;
  a.add_rect_with_uv({{0, 0}, {4, 4}}, {{0, 0}, {0, 0}}, Color32::white());
  const Rect clip{{0, 0}, {100, 100}};
  // A mesh of five quads (20 vertices, 30 indices) with one stray index put
  // at several places, long runs of indices being rebased four at a time.
  Mesh b;
  for (int q = 0; q < 5; ++q)
    b.add_rect_with_uv({{float(q), 0}, {float(q) + 1, 1}}, {{0, 0}, {0, 0}}, Color32::white());
  struct Case {
    std::size_t at;
    uint32_t stray;
  };
  // The mesh has vertices 0 to 19, so 20 is the first index out of range. The large values probe
  // the shift by 4: 0xffffffff would wrap round to 3 and look valid, 0x80000000 is negative as a
  // signed number, and 0x7fffffff would become so.
  const Case cases[] = {{30, 99}, {0, 20}, {5, 0xffffffffu}, {17, 0x80000000u}, {29, 21}, {31, 0x7fffffffu}};
  for (const Case& c : cases) {
    Mesh with = b;
    // Positions past the end are cut to the end, so both 30 and 31 append the stray index after
    // the last real one.
    with.indices.insert(with.indices.begin() + std::ptrdiff_t(std::min(c.at, with.indices.size())), c.stray);
    std::vector<ClippedShape> shapes = {{clip, a}, {clip, with}};
    const auto prims = tessellate_shapes(shapes, TessellationOptions{});
    // Same clip and same texture, so both meshes share one primitive. It holds 4 + 20 vertices and
    // 6 + 30 indices, the stray one gone and its neighbours still in place.
    ASSERT_EQ(prims.size(), 1u);
    const Mesh& m = prims[0].mesh;
    ASSERT_EQ(m.vertices.size(), 24u);
    ASSERT_EQ(m.indices.size(), a.indices.size() + b.indices.size()) << "stray at " << c.at;
    for (std::size_t k = 0; k < a.indices.size(); ++k) EXPECT_EQ(m.indices[k], a.indices[k]);
    // The second mesh's vertices follow the four of the first, so each of its indices must be
    // raised by 4.
    for (std::size_t k = 0; k < b.indices.size(); ++k)
      EXPECT_EQ(m.indices[a.indices.size() + k], b.indices[k] + 4) << "stray at " << c.at << ", index " << k;
  }
  // Without a stray index the mesh is taken whole.
  std::vector<ClippedShape> shapes = {{clip, a}, {clip, b}};
  const auto prims = tessellate_shapes(shapes, TessellationOptions{});
  ASSERT_EQ(prims.size(), 1u);
  ASSERT_EQ(prims[0].mesh.indices.size(), a.indices.size() + b.indices.size());
  for (std::size_t k = 0; k < b.indices.size(); ++k)
    EXPECT_EQ(prims[0].mesh.indices[a.indices.size() + k], b.indices[k] + 4);
}

// Taking the meshes gives the same primitives as copying them; a mesh alone
// in its primitive is moved out of its shape, one that shares a primitive
// or holds a stray index is copied as before, and the primitive's old buffers
// become spare meshes.
TEST(Tessellator, TakingMeshesGivesTheSamePrimitives) {
  const auto quads = [](int n, TextureId tex = TextureId::font_atlas()) {
    Mesh m;
    m.texture = tex;
    for (int q = 0; q < n; ++q)
      m.add_rect_with_uv({{float(q), 0}, {float(q) + 1, 1}}, {{0, 0}, {0, 0}}, Color32::white());
    return m;
  };
  RectShape rect;
  rect.rect = {{0, 0}, {4, 4}};
  rect.fill = Color32::white();
  Mesh stray = quads(3);
  // Three quads have 12 vertices, so index 50 points at none of them. It sits inside the first
  // triangle, not at the end where it would be easier to miss.
  stray.indices.insert(stray.indices.begin() + 2, 50);
  // The clips decide which neighbours may share a primitive. In the list below only the two
  // entries in a row with clip c can join, and the textured mesh reuses clip b far from the other
  // one.
  const Rect a{{0, 0}, {10, 10}}, b{{0, 0}, {20, 20}}, c{{0, 0}, {30, 30}}, d{{0, 0}, {40, 40}};
  // clang-format off
  const std::vector<ClippedShape> shapes = {
      {a, rect}, {b, quads(5)}, {c, quads(2)}, {c, rect}, {d, stray}, {a, Mesh{}}, {b, quads(4, TextureId{5})},
      {Rect::nothing(), quads(1)}, {c, quads(6)}};
  // clang-format on
  std::vector<ClippedPrimitive> copied, taken;
  tessellate_shapes(shapes, TessellationOptions{}, copied);
  // Run twice, so that the second run replaces primitives that have buffers.
  for (int run = 0; run < 2; ++run) {
    // A fresh copy for each run, because the call empties the meshes it moves out and the second
    // run needs them full again.
    std::vector<ClippedShape> spent = shapes;
    tessellate_shapes_taking_meshes(spent, TessellationOptions{}, taken);
    // A hard stop, since the loop indexes both lists by the size of the copied one.
    ASSERT_EQ(taken.size(), copied.size());
    for (std::size_t k = 0; k < copied.size(); ++k) {
      EXPECT_EQ(taken[k].clip, copied[k].clip) << k;
      EXPECT_EQ(taken[k].mesh.texture, copied[k].mesh.texture) << k;
      EXPECT_EQ(taken[k].mesh.indices, copied[k].mesh.indices) << k;
      ASSERT_EQ(taken[k].mesh.vertices.size(), copied[k].mesh.vertices.size()) << k;
      for (std::size_t v = 0; v < copied[k].mesh.vertices.size(); ++v) {
        EXPECT_EQ(taken[k].mesh.vertices[v].pos, copied[k].mesh.vertices[v].pos);
        EXPECT_EQ(taken[k].mesh.vertices[v].color, copied[k].mesh.vertices[v].color);
      }
    }
    EXPECT_TRUE(std::get<Mesh>(spent[1].shape.v).vertices.empty()) << "alone: moved";
    EXPECT_TRUE(std::get<Mesh>(spent[8].shape.v).vertices.empty()) << "last and alone: moved";
    EXPECT_FALSE(std::get<Mesh>(spent[2].shape.v).vertices.empty()) << "sharing its primitive: copied";
    EXPECT_FALSE(std::get<Mesh>(spent[4].shape.v).vertices.empty()) << "a stray index: copied";
  }
  // The second run replaced primitives that owned buffers. What comes back must be empty but still
  // hold capacity, which is the point of keeping spares.
  const Mesh spare = take_spare_mesh();
  EXPECT_TRUE(spare.vertices.empty() && spare.indices.empty());
  EXPECT_GT(spare.vertices.capacity() + spare.indices.capacity(), 0u);
}

TEST(SpareMeshes, LargeBuffersComeBackOnlyToPaintersAskingForRoom) {
  // A mesh of about 2.4 MiB: above the ordinary spares' limit.
  Mesh big;
  big.vertices.resize(120000);
  big.indices.resize(10);
  // Moving the mesh hands over its buffer unchanged, so this address can later prove that the very
  // same memory came back.
  const auto* memory = big.vertices.data();
  give_spare_mesh(std::move(big));
  Mesh small;
  small.vertices.resize(16);
  give_spare_mesh(std::move(small));

  const Mesh plain = take_spare_mesh();
  EXPECT_LT(plain.vertices.capacity(), 120000u) << "without asking: an ordinary spare";
  // Asks for room for 100000 vertices and no indices. The large spare holds 120000, so it
  // qualifies, and it must come back emptied and with the default texture.
  Mesh roomy = take_spare_mesh(100000, 0);
  EXPECT_EQ(roomy.vertices.data(), memory);
  EXPECT_TRUE(roomy.vertices.empty() && roomy.indices.empty());
  EXPECT_EQ(roomy.texture, TextureId::font_atlas());

  // Beyond 16 MiB nothing is kept.
  Mesh huge;
  // The division turns 17 MiB into a count of vertices, one MiB above the limit whatever the size
  // of a vertex.
  huge.vertices.resize((std::size_t(17) << 20) / sizeof(Vertex));
  give_spare_mesh(std::move(huge));
  // Asks for a little room, so that large spares are considered as well, and still must not get
  // the huge buffer.
  EXPECT_LT(take_spare_mesh(1, 0).vertices.capacity(), (std::size_t(17) << 20) / sizeof(Vertex));
}

TEST(Colour, FadingByABadFactorGivesTransparent) {
  const Color32 c{200, 100, 50, 255};
  struct Case {
    float k;
    Color32 want;
  };
  // Each channel is scaled, rounded and held to 255: 0.96 * 255 = 244.8 gives 245, and a factor of
  // 2 turns 200 into 255 but 50 into 100. Infinity is not treated as a very large factor; like NaN
  // and negative factors it gives full transparency.
  const Case cases[] = {
      {1.0f, c},
      {0.5f, {100, 50, 25, 128}},
      {0.96f, {192, 96, 48, 245}},
      {0.0f, {0, 0, 0, 0}},
      {2.0f, {255, 200, 100, 255}},
      {-0.5f, {0, 0, 0, 0}},
      {std::nanf(""), {0, 0, 0, 0}},
      {std::numeric_limits<float>::infinity(), {0, 0, 0, 0}},
      {-std::numeric_limits<float>::infinity(), {0, 0, 0, 0}},
  };
  for (const auto& cs : cases) EXPECT_EQ(c.faded(cs.k), cs.want) << cs.k;
  // White at alpha 128 is stored with its channels already multiplied, 255 * 128 / 255 = 128, the
  // same form the faded colours have.
  EXPECT_EQ(Color32::from_rgba_unmultiplied(255, 255, 255, 128), (Color32{128, 128, 128, 128}));
}

}  // namespace tessellate_test
