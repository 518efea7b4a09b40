/*
 * Plain value types for layout and painting arithmetic: a 2D vector with its operators, and a
 * rectangle held as two corners. Rect's methods return new rectangles, except extend_with, which
 * grows the one it is called on. Corners are never sorted or checked, so min may lie beyond max;
 * such an inverted rectangle stands for emptiness, and is_positive tells it from one with area.
 */
#pragma once
// Points, vectors and rectangles in screen points (y grows downwards).
#include <algorithm>
#include <cmath>
#include <limits>

namespace uitk {

struct Vec2 {
  float x = 0, y = 0;
  constexpr Vec2() = default;
  constexpr Vec2(float x_, float y_) : x(x_), y(y_) {}
  bool operator==(const Vec2&) const = default;
  float length() const { return std::hypot(x, y); }
  Vec2 normalized() const {
    float l = length();
    // A zero length would divide 0 by 0 and give NaN, so the zero vector comes back as zero.
    return l > 0 ? Vec2{x / l, y / l} : Vec2{0, 0};
  }
  // Rotated 90 degrees clockwise on screen.
  constexpr Vec2 rot90() const { return {y, -x}; }
};
constexpr Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
constexpr Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
constexpr Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
constexpr Vec2 operator*(Vec2 a, float s) { return {a.x * s, a.y * s}; }
constexpr Vec2 operator*(float s, Vec2 a) { return {a.x * s, a.y * s}; }
constexpr Vec2 operator/(Vec2 a, float s) { return {a.x / s, a.y / s}; }
inline Vec2& operator+=(Vec2& a, Vec2 b) {
  a = a + b;
  return a;
}
inline Vec2& operator-=(Vec2& a, Vec2 b) {
  a = a - b;
  return a;
}
constexpr float dot(Vec2 a, Vec2 b) { return a.x * b.x + a.y * b.y; }
// With y downwards, positive when b lies clockwise of a on screen: right (1, 0) and down (0, 1)
// give 1.
constexpr float cross(Vec2 a, Vec2 b) { return a.x * b.y - a.y * b.x; }
inline float distance(Vec2 a, Vec2 b) { return (a - b).length(); }

struct Rect {
  Vec2 min, max;
  bool operator==(const Rect&) const = default;

  static constexpr Rect from_min_max(Vec2 a, Vec2 b) { return {a, b}; }
  static constexpr Rect from_min_size(Vec2 a, Vec2 s) { return {a, a + s}; }
  static Rect from_center_size(Vec2 c, Vec2 s) { return {c - s * 0.5f, c + s * 0.5f}; }
  static constexpr Rect everything() {
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{-inf, -inf}, {inf, inf}};
  }
  // The empty rectangle that any union starts from.
  static constexpr Rect nothing() {
    // Inverted infinities lose every min and max, so the first union_with or extend_with takes
    // over the other operand's edges.
    constexpr float inf = std::numeric_limits<float>::infinity();
    return {{inf, inf}, {-inf, -inf}};
  }

  float width() const { return max.x - min.x; }
  float height() const { return max.y - min.y; }
  Vec2 size() const { return max - min; }
  // Needs finite edges: for everything() or nothing() the opposite infinities add up to NaN.
  Vec2 center() const { return (min + max) * 0.5f; }
  Vec2 left_top() const { return min; }
  Vec2 right_top() const { return {max.x, min.y}; }
  Vec2 left_bottom() const { return {min.x, max.y}; }
  Vec2 right_bottom() const { return max; }
  bool is_positive() const { return max.x > min.x && max.y > min.y; }
  // Half-open: the right and bottom edges are outside.
  bool contains(Vec2 p) const { return p.x >= min.x && p.x < max.x && p.y >= min.y && p.y < max.y; }
  bool contains_rect(const Rect& o) const {
    return o.min.x >= min.x && o.min.y >= min.y && o.max.x <= max.x && o.max.y <= max.y;
  }
  // Strict comparisons, so rectangles that only share an edge, such as 0..10 and 10..20, do not
  // intersect.
  bool intersects(const Rect& o) const {
    return min.x < o.max.x && o.min.x < max.x && min.y < o.max.y && o.min.y < max.y;
  }
  // Disjoint inputs give an inverted result: 0..10 with 20..30 becomes 20..10, width -10.
  Rect intersect(const Rect& o) const {
    return {{std::max(min.x, o.min.x), std::max(min.y, o.min.y)}, {std::min(max.x, o.max.x), std::min(max.y, o.max.y)}};
  }
  Rect union_with(const Rect& o) const {
    return {{std::min(min.x, o.min.x), std::min(min.y, o.min.y)}, {std::max(max.x, o.max.x), std::max(max.y, o.max.y)}};
  }
  Rect expand(float d) const { return {{min.x - d, min.y - d}, {max.x + d, max.y + d}}; }
  Rect expand2(Vec2 d) const { return {min - d, max + d}; }
  // Shrinking by more than half a side inverts it: 0..10 by 6 gives 6..4.
  Rect shrink(float d) const { return expand(-d); }
  Rect translate(Vec2 d) const { return {min + d, max + d}; }
  // Moved (not resized) to lie inside `bounds`, its top left kept in view when it is larger.
  Rect moved_inside(const Rect& bounds) const {
    // The max edge is pulled in first, then the min edge has the last word. In bounds 0..100,
    // 90..120 moves by -20 to 70..100, while the oversized 10..160 moves by -10, not -60, to
    // 0..150.
    Vec2 d{std::max(std::min(0.0f, bounds.max.x - max.x), bounds.min.x - min.x),
           std::max(std::min(0.0f, bounds.max.y - max.y), bounds.min.y - min.y)};
    return translate(d);
  }
  void extend_with(Vec2 p) {
    min = {std::min(min.x, p.x), std::min(min.y, p.y)};
    max = {std::max(max.x, p.x), std::max(max.y, p.y)};
  }
};

}  // namespace uitk
