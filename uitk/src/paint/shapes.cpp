/*
 * Gives shapes their bounds, fades their colours and recycles mesh buffers. Bounds and fading
 * visit the shape variant and recurse into lists. Spare meshes live in two per-thread pools split
 * by buffer size: give_spare_mesh empties a mesh and stores it, and take_spare_mesh hands it out
 * again with its capacity intact, which saves allocations.
 */
#include "uitk/shapes.hpp"

#include <cmath>

namespace uitk {

void Mesh::add_rect_with_uv(Rect r, Rect uv, Color32 c) {
  auto base = static_cast<uint32_t>(vertices.size());
  vertices.push_back({r.left_top(), uv.left_top(), c});
  vertices.push_back({r.right_top(), uv.right_top(), c});
  vertices.push_back({r.right_bottom(), uv.right_bottom(), c});
  vertices.push_back({r.left_bottom(), uv.left_bottom(), c});
  add_triangle(base, base + 1, base + 2);
  add_triangle(base, base + 2, base + 3);
}

namespace {

// At most this many spare meshes are kept, none of more than about 1 MiB; the rest are freed.
constexpr size_t kMaxSpareMeshes = 4096;
constexpr size_t kMaxSpareBytes = size_t(1) << 20;
// Larger meshes (one painter's batch of thousands of shapes) are kept apart, a few of them up to 16 MiB each,
// for the painters that ask for room.
constexpr size_t kMaxLargeSpareMeshes = 4;
constexpr size_t kMaxLargeSpareBytes = size_t(16) << 20;

std::vector<Mesh>& spare_meshes() {
  // Per thread, so no lock is needed; a mesh joins the pool of the thread that gives it.
  thread_local std::vector<Mesh> spares;
  return spares;
}

std::vector<Mesh>& large_spare_meshes() {
  thread_local std::vector<Mesh> spares;
  return spares;
}

Mesh pop(std::vector<Mesh>& spares, size_t at) {
  Mesh m = std::move(spares[at]);
  spares.erase(spares.begin() + std::ptrdiff_t(at));
  return m;
}

}  // namespace

// The sizes act as a yes or no: if either is above zero, the large spare with the most vertex
// capacity is returned, though it may be smaller than asked. Without a large one the small pool
// serves, and failing that an empty mesh.
Mesh take_spare_mesh(size_t vertices, size_t indices) {
  auto& large = large_spare_meshes();
  if ((vertices > 0 || indices > 0) && !large.empty()) {
    size_t best = 0;
    for (size_t k = 1; k < large.size(); ++k)
      if (large[k].vertices.capacity() > large[best].vertices.capacity()) best = k;
    return pop(large, best);
  }
  auto& spares = spare_meshes();
  if (spares.empty()) return {};
  return pop(spares, spares.size() - 1);
}

void give_spare_mesh(Mesh&& m) {
  // Capacity, not size, is what a spare holds on to. With 20-byte vertices, room for 60000 takes
  // 1200000 bytes, over the 1048576 limit, so such a mesh goes to the large pool.
  const size_t bytes = m.vertices.capacity() * sizeof(Vertex) + m.indices.capacity() * sizeof(uint32_t);
  const bool large = bytes > kMaxSpareBytes;
  auto& spares = large ? large_spare_meshes() : spare_meshes();
  if (spares.size() >= (large ? kMaxLargeSpareMeshes : kMaxSpareMeshes) || bytes == 0 || bytes > kMaxLargeSpareBytes)
    return;
  // Clearing drops the contents but keeps the buffers, which are the point of a spare.
  m.vertices.clear();
  m.indices.clear();
  m.texture = TextureId::font_atlas();
  spares.push_back(std::move(m));
}

Rect TextShape::visual_rect() const {
  if (!galley) return Rect::nothing();
  Rect r = galley->rect.translate(pos);
  if (angle == 0) return r;
  Rect out = Rect::nothing();
  float c = std::cos(angle), s = std::sin(angle);
  for (Vec2 p : {r.left_top(), r.right_top(), r.left_bottom(), r.right_bottom()}) {
    // Rotation is about pos, as in Tessellator::text; the result is the upright box around the
    // four turned corners.
    Vec2 d = p - pos;
    out.extend_with(pos + Vec2{d.x * c - d.y * s, d.x * s + d.y * c});
  }
  return out;
}

Rect Shape::visual_rect() const {
  return std::visit(
      [](const auto& s) -> Rect {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ShapeList>) {
          Rect r = Rect::nothing();
          for (const auto& m : s) r = r.union_with(m.visual_rect());
          return r;
        } else if constexpr (std::is_same_v<T, RectShape>) {
          float w = s.stroke.is_empty() ? 0
                                        : (s.stroke_kind == StrokeKind::Outside  ? s.stroke.width
                                           : s.stroke_kind == StrokeKind::Middle ? s.stroke.width / 2
                                                                                 : 0);
          // One extra unit leaves room for the fringe: a Middle stroke of width 4 gives 2 + 1 = 3.
          return s.rect.expand(w + 1);
        } else if constexpr (std::is_same_v<T, CircleShape>) {
          return Rect::from_center_size(s.center, Vec2{2, 2} * s.radius).expand(s.stroke.width / 2 + 1);
        } else if constexpr (std::is_same_v<T, PathShape>) {
          Rect r = Rect::nothing();
          for (Vec2 p : s.points) r.extend_with(p);
          // Miters are limited to twice the half width, so a stroke centred on the path reaches at
          // most one full width from its points.
          return r.expand(s.stroke.width + 1);
        } else if constexpr (std::is_same_v<T, CubicBezierShape>) {
          // A Bezier curve stays inside the hull of its control points, so their bounds contain
          // it.
          Rect r = Rect::nothing();
          for (Vec2 p : s.points) r.extend_with(p);
          return r.expand(s.stroke.width / 2 + 1);
        } else if constexpr (std::is_same_v<T, Mesh>) {
          Rect r = Rect::nothing();
          for (const auto& v : s.vertices) r.extend_with(v.pos);
          return r;
        } else {
          return s.visual_rect();
        }
      },
      v);
}

void Shape::fade(float k) {
  std::visit(
      [k](auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ShapeList>) {
          for (auto& m : s) m.fade(k);
        } else if constexpr (std::is_same_v<T, RectShape> || std::is_same_v<T, CircleShape> ||
                             std::is_same_v<T, PathShape> || std::is_same_v<T, CubicBezierShape>) {
          s.fill = s.fill.faded(k);
          s.stroke.color = s.stroke.color.faded(k);
        } else if constexpr (std::is_same_v<T, Mesh>) {
          for (auto& v : s.vertices) v.color = v.color.faded(k);
        } else {
          // Text gathers the factor here, and the tessellator applies it to the colours when
          // drawing. A NaN, infinite or negative product becomes 0.
          float f = s.opacity_factor * k;
          s.opacity_factor = std::isfinite(f) && f > 0 ? f : 0.0f;
        }
      },
      v);
}

}  // namespace uitk
