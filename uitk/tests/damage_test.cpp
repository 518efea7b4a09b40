#include "uitk/damage.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace damage_test {

using namespace uitk;

ClippedShape rect(Rect r, Color32 fill, Rect clip = Rect::everything()) {
  RectShape s;
  s.rect = r;
  s.fill = fill;
  return {clip, Shape(s)};
}

std::optional<Rect> between(const std::vector<ClippedShape>& a, const std::vector<ClippedShape>& b) {
  std::vector<ShapeSummary> sa, sb;
  std::vector<GalleyRef> ka, kb;
  summarize_shapes(a, sa, ka);
  summarize_shapes(b, sb, kb);
  return changed_area(sa, sb);
}

// What two frames' shapes differ by, as the renderer repaints it: the areas
// (with their margin) of the shapes between the common beginning and end.
TEST(Damage, TheChangedShapesMakeTheArea) {
  const Color32 grey = Color32::from_rgb(40, 40, 40), white = Color32::white();
  const Rect back{{0, 0}, {800, 600}}, caret{{100, 50}, {101, 138}}, label{{400, 10}, {460, 30}};
  const std::vector<ClippedShape> base = {rect(back, grey), rect(label, white), rect({{500, 500}, {520, 520}}, white)};
  auto with = [&](const std::function<void(std::vector<ClippedShape>&)>& change) {
    std::vector<ClippedShape> v = base;
    change(v);
    return v;
  };
  // The margin: 1 point of the rectangle's own fringe and 2 of the summary's.
  const auto grown = [](Rect r) { return r.expand(3); };
  struct Case {
    std::string name;
    std::vector<ClippedShape> after;
    std::optional<Rect> want;
  } cases[] = {
      {"the same frame", base, std::nullopt},
      {"a caret appears", with([&](auto& v) { v.insert(v.begin() + 1, rect(caret, white)); }), grown(caret)},
      {"a colour changes", with([&](auto& v) { v[1] = rect(label, grey); }), grown(label)},
      {"a shape moves", with([&](auto& v) {
         v[2] = rect({{500, 400}, {520, 420}}, white);
       }),
       grown(Rect{{500, 400}, {520, 520}})},
      {"a shape goes", with([&](auto& v) { v.pop_back(); }), grown(Rect{{500, 500}, {520, 520}})},
      {"a clip cuts the area", with([&](auto& v) {
         v[1] = rect(label, white, {{0, 0}, {430, 600}});
       }),
       Rect{{397, 7}, {430, 33}}.union_with(grown(label))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Rect> got = between(base, c.after);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.want);
    }
  }
}

// A mesh that changes only in its vertices' colours, and a clipped-away
// shape that changes, are told apart from unchanged ones.
TEST(Damage, MeshContentAndClippedAwayShapes) {
  Mesh m;
  m.add_rect_with_uv({{10, 10}, {20, 20}}, {{0, 0}, {0, 0}}, Color32::white());
  Mesh other = m;
  other.vertices[0].color = Color32::from_rgb(1, 2, 3);
  const std::vector<ClippedShape> a = {{Rect::everything(), Shape(m)}};
  const std::vector<ClippedShape> b = {{Rect::everything(), Shape(other)}};
  EXPECT_FALSE(between(a, a));
  ASSERT_TRUE(between(a, b));
  EXPECT_EQ(*between(a, b), Rect({{10, 10}, {20, 20}}).expand(2));
  const Rect nowhere{{900, 900}, {901, 901}};
  EXPECT_FALSE(
      between({rect({{0, 0}, {5, 5}}, Color32::white(), nowhere)}, {rect({{0, 0}, {5, 5}}, Color32::black(), nowhere)}))
      << "nothing of it shows in either frame";
}

}  // namespace damage_test
