#pragma once
// Shapes: what painters add and plug-ins may change before tessellation.
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/text_types.hpp"

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace uitk {

// Where a closed shape's stroke lies relative to its outline.
enum class StrokeKind : uint8_t { Inside, Middle, Outside };

// Corner radii in points.
struct CornerRadius {
  float nw = 0, ne = 0, sw = 0, se = 0;
  constexpr CornerRadius() = default;
  constexpr CornerRadius(float r) : nw(r), ne(r), sw(r), se(r) {}
  constexpr CornerRadius(float nw_, float ne_, float sw_, float se_) : nw(nw_), ne(ne_), sw(sw_), se(se_) {}
  bool operator==(const CornerRadius&) const = default;
  bool is_zero() const { return nw == 0 && ne == 0 && sw == 0 && se == 0; }
};

// A texture known to the renderer; 0 is the font atlas, whose white texel untextured meshes sample.
struct TextureId {
  uint64_t value = 0;
  bool operator==(const TextureId&) const = default;
  auto operator<=>(const TextureId&) const = default;
  static constexpr TextureId font_atlas() { return {0}; }
};

struct Vertex {
  Vec2 pos;
  Vec2 uv;  // normalised texture coordinates
  Color32 color;
};

struct Mesh {
  std::vector<Vertex> vertices;
  std::vector<uint32_t> indices;
  TextureId texture;
  bool is_empty() const { return indices.empty(); }
  void add_triangle(uint32_t a, uint32_t b, uint32_t c) { indices.insert(indices.end(), {a, b, c}); }
  // A textured rectangle (untextured when the uv is the white texel's).
  void add_rect_with_uv(Rect r, Rect uv, Color32 c);
};

// Spare mesh buffers of this thread. Tessellation hands in the buffers of primitives whose mesh it replaced by
// a painter's; a painter that builds large meshes frame after frame takes them back, so that steady frames
// allocate no mesh memory. A taken mesh is empty (its texture the font atlas) and may have room reserved.
// Asking for room (a count of vertices or indices) also reaches the few large spares kept apart, the roomiest
// first; the mesh may still have less room than asked for.
Mesh take_spare_mesh(size_t vertices = 0, size_t indices = 0);
void give_spare_mesh(Mesh&& m);

struct RectShape {
  Rect rect;
  CornerRadius radius;
  Color32 fill;
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::Inside;
  // Drawn with this texture over `uv` instead of a plain fill.
  std::optional<TextureId> texture;
  Rect uv{{0, 0}, {1, 1}};
};

struct CircleShape {
  Vec2 center;
  float radius = 0;
  Color32 fill;
  Stroke stroke;
};

struct PathShape {
  std::vector<Vec2> points;
  bool closed = false;
  Color32 fill;  // closed paths only; concave rings are ear-clipped
  Stroke stroke;
  StrokeKind stroke_kind = StrokeKind::Middle;
};

struct CubicBezierShape {
  Vec2 points[4];
  bool closed = false;
  Color32 fill;
  Stroke stroke;
};

struct TextShape {
  Vec2 pos;
  GalleyRef galley;
  Stroke underline;
  // Replaces the placeholder colour of the galley's sections.
  Color32 fallback_color;
  // Replaces every colour of the galley.
  std::optional<Color32> override_color;
  float opacity_factor = 1;
  // Clockwise rotation about `pos`, in radians.
  float angle = 0;
  Rect visual_rect() const;
};

struct Shape;
using ShapeList = std::vector<Shape>;

struct Shape {
  std::variant<ShapeList, RectShape, CircleShape, PathShape, CubicBezierShape, Mesh, TextShape> v;
  Shape() = default;
  template <class T>
  Shape(T s) : v(std::move(s)) {}
  // The rectangle the shape's pixels may cover (before clipping).
  Rect visual_rect() const;
  // Fades every colour of the shape by k (see Color32::faded).
  void fade(float k);
};

struct ClippedShape {
  Rect clip;
  Shape shape;
};

}  // namespace uitk
