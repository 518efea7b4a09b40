/*
 * Finds the area that differs between two lists of painted shapes. summarize_shapes turns each
 * clipped shape into a hash and a visible area; changed_area compares two such lists and joins the
 * areas of the entries between their common start and common end. Text is hashed by the address of
 * its galley, so the references gathered in `keep` must be held for as long as the summaries are
 * compared.
 */
#include "uitk/damage.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <string_view>
#include <type_traits>
#include <variant>

namespace uitk {

namespace {

// Anti-aliasing fringes and glyphs that overhang their galley's rectangle.
constexpr float kAreaMargin = 2;

// The running state depends on order, so the same values mixed in another order give another hash.
// Floats go in by their bits: 0.0 and -0.0 count as different.
struct Hasher {
  uint64_t h = 0xcbf29ce484222325ull;
  void mix(uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2);
    h *= 0x100000001b3ull;
  }
  void mix(float f) { mix(uint64_t(std::bit_cast<uint32_t>(f))); }
  void mix(Vec2 v) {
    mix(v.x);
    mix(v.y);
  }
  void mix(const Rect& r) {
    mix(r.min);
    mix(r.max);
  }
  void mix(Color32 c) { mix(uint64_t(c.r) | uint64_t(c.g) << 8 | uint64_t(c.b) << 16 | uint64_t(c.a) << 24); }
  void mix(const Stroke& s) {
    mix(s.width);
    mix(s.color);
  }
  void bytes(const void* p, size_t n) {
    mix(uint64_t(std::hash<std::string_view>{}(std::string_view(static_cast<const char*>(p), n))));
    mix(uint64_t(n));
  }

  void shape(const Shape& s, std::vector<GalleyRef>& keep) {
    mix(uint64_t(s.v.index()));
    std::visit(
        [&](const auto& v) {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, ShapeList>) {
            mix(uint64_t(v.size()));
            for (const Shape& m : v) shape(m, keep);
          } else if constexpr (std::is_same_v<T, RectShape>) {
            mix(v.rect);
            for (float r : {v.radius.nw, v.radius.ne, v.radius.sw, v.radius.se}) mix(r);
            mix(v.fill);
            mix(v.stroke);
            mix(uint64_t(v.stroke_kind));
            // Shifted by one so that texture 0 and no texture hash differently.
            mix(v.texture ? v.texture->value + 1 : 0);
            mix(v.uv);
          } else if constexpr (std::is_same_v<T, CircleShape>) {
            mix(v.center);
            mix(v.radius);
            mix(v.fill);
            mix(v.stroke);
          } else if constexpr (std::is_same_v<T, PathShape>) {
            bytes(v.points.data(), v.points.size() * sizeof(Vec2));
            mix(uint64_t(v.closed));
            mix(v.fill);
            mix(v.stroke);
            mix(uint64_t(v.stroke_kind));
          } else if constexpr (std::is_same_v<T, CubicBezierShape>) {
            for (Vec2 p : v.points) mix(p);
            mix(uint64_t(v.closed));
            mix(v.fill);
            mix(v.stroke);
          } else if constexpr (std::is_same_v<T, Mesh>) {
            static_assert(sizeof(Vertex) == 20, "vertices hash as their bytes");
            bytes(v.vertices.data(), v.vertices.size() * sizeof(Vertex));
            bytes(v.indices.data(), v.indices.size() * sizeof(uint32_t));
            mix(v.texture.value);
          } else {
            mix(v.pos);
            // A galley freed and replaced by another at the same address would look unchanged; the
            // reference kept on the next line prevents that.
            mix(uint64_t(reinterpret_cast<uintptr_t>(v.galley.get())));
            if (v.galley) keep.push_back(v.galley);
            mix(v.underline);
            mix(v.fallback_color);
            mix(v.override_color ? uint64_t(1) : uint64_t(0));
            if (v.override_color) mix(*v.override_color);
            mix(v.opacity_factor);
            mix(v.angle);
          }
        },
        s.v);
  }
};

}  // namespace

void summarize_shapes(std::span<const ClippedShape> shapes, std::vector<ShapeSummary>& out,
                      std::vector<GalleyRef>& keep) {
  out.clear();
  keep.clear();
  out.reserve(shapes.size());
  for (const ClippedShape& cs : shapes) {
    Hasher h;
    h.mix(cs.clip);
    h.shape(cs.shape, keep);
    Rect area = cs.shape.visual_rect().expand(kAreaMargin).intersect(cs.clip);
    // A shape that is clipped away entirely still gets its entry, with an area that adds nothing.
    if (!area.is_positive()) area = Rect::nothing();
    out.push_back({h.h, area});
  }
}

// With before [A, B, C, D] and after [A, X, C, D], head is 1 and tail is 2, leaving B and X: the
// result covers both the old and the new place.
std::optional<Rect> changed_area(std::span<const ShapeSummary> before, std::span<const ShapeSummary> after) {
  size_t head = 0;
  while (head < before.size() && head < after.size() && before[head] == after[head]) ++head;
  size_t tail = 0;
  // Stopping short of head keeps an entry from being matched at both ends: [A, A] against [A]
  // gives head 1 and tail 0, and the second A is reported.
  while (tail < before.size() - head && tail < after.size() - head &&
         before[before.size() - 1 - tail] == after[after.size() - 1 - tail])
    ++tail;
  Rect area = Rect::nothing();
  for (size_t i = head; i < before.size() - tail; ++i)
    if (before[i].area.is_positive()) area = area.union_with(before[i].area);
  for (size_t i = head; i < after.size() - tail; ++i)
    if (after[i].area.is_positive()) area = area.union_with(after[i].area);
  if (!area.is_positive()) return std::nullopt;
  return area;
}

}  // namespace uitk
