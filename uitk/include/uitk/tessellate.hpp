#pragma once
// Tessellation: clipped shapes into triangle meshes, with anti-aliased fringes (a feathered band of one
// pixel whose outer vertices are transparent), ear clipping for concave rings, inside, middle and outside
// strokes and per-corner radii.
#include "uitk/shapes.hpp"

#include <span>
#include <vector>

namespace uitk {

struct TessellationOptions {
  float pixels_per_point = 1;
  bool feathering = true;
  // Axis-aligned rectangles without corners whose edges lie on the pixel grid get no fringe.
  bool skip_fringe_on_pixel_aligned_rects = true;
  // The font atlas's size in pixels (glyph uv rectangles are in atlas pixels) and its white texel.
  Vec2 atlas_size{1, 1};
  Vec2 white_uv{0, 0};
};

struct ClippedPrimitive {
  Rect clip;
  Mesh mesh;
};

// Every shape of the list in order; consecutive shapes with the same clip rectangle and texture share a mesh.
std::vector<ClippedPrimitive> tessellate_shapes(std::span<const ClippedShape> shapes, const TessellationOptions& opt);
// The same into `out`, reusing its primitives' buffers.
void tessellate_shapes(std::span<const ClippedShape> shapes, const TessellationOptions& opt,
                       std::vector<ClippedPrimitive>& out);
// The same for shapes that are not needed afterwards: a mesh that makes a
// primitive of its own (its neighbours have other clip rectangles or
// textures) is moved into it instead of copied, and is left empty.
void tessellate_shapes_taking_meshes(std::vector<ClippedShape>& shapes, const TessellationOptions& opt,
                                     std::vector<ClippedPrimitive>& out);

// The ring's triangles by ear clipping (indices into `ring`, 3 per triangle); the ring is implicitly closed
// and may wind either way. False (and `out` unchanged) when the ring is not simple enough to finish.
bool ear_clip(std::span<const Vec2> ring, std::vector<uint32_t>& out);

// Signed area of a closed ring (positive when it runs clockwise on screen).
float signed_area(std::span<const Vec2> ring);

// The outline of a rectangle with per-corner radii, clockwise on screen from the top-left arc's end; each
// corner's radius is clamped to half the shorter side; arcs get more segments the larger they are in pixels.
void rounded_rect_path(const Rect& r, const CornerRadius& radius, std::vector<Vec2>& out, float pixels_per_point = 1);

// Tessellator of one shape at a time into a mesh, for callers that build meshes of their own.
class Tessellator {
 public:
  explicit Tessellator(const TessellationOptions& opt) : opt_(opt) {}
  void tessellate(const Shape& shape, Mesh& out);
  void fill_convex(std::span<const Vec2> ring, Color32 c, Mesh& out);
  void fill_ring(std::span<const Vec2> ring, Color32 c, Mesh& out);  // ear clipping, any simple ring
  void stroke_path(std::span<const Vec2> path, bool closed, const Stroke& s, Mesh& out);

 private:
  void rect(const RectShape& r, Mesh& out);
  void circle(const CircleShape& c, Mesh& out);
  void path(const PathShape& p, Mesh& out);
  void text(const TextShape& t, Mesh& out);
  void append_mesh(const Mesh& m, Mesh& out);
  float aa() const { return opt_.feathering ? 1.0f / opt_.pixels_per_point : 0.0f; }
  TessellationOptions opt_;
  std::vector<Vec2> scratch_, normals_;
};

}  // namespace uitk
