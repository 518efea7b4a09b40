/*
 * Turns shapes into triangle meshes grouped by clip and texture. The free functions flatten nested
 * lists into clip and shape pairs, and tessellate_flat walks these in paint order, opening a new
 * primitive when clip or texture changes. Tessellator::tessellate picks the method for a shape;
 * outlines become point rings, which the fill and stroke methods turn into vertices and indices.
 * Soft edges come from a fringe that runs from full colour to transparent. scratch_ holds the
 * current ring and normals_ its normals, and both are overwritten by later shapes.
 */
#include "uitk/tessellate.hpp"

#include <array>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace uitk {

namespace {

constexpr float kHalfPi = std::numbers::pi_v<float> / 2;

// Corner segments for an arc of radius r pixels: fewer at small radii, enough that the chord error stays
// about a tenth of a pixel at large ones.
int quarter_segments(float r_px) {
  // Written as a negation so that NaN also gives 0, which stands for a square corner.
  if (!(r_px > 0)) return 0;
  // Below 4 pixels one chord per corner is indistinguishable from an arc once anti-aliased.
  if (r_px < 4) return 1;
  // A radius of 25 pixels gives 1.2 * 5 = 6 segments. The cap of 24 is reached at 400 pixels and
  // must not exceed kMaxSegs in arc_directions, whose table is indexed by this count.
  return std::clamp(static_cast<int>(std::ceil(1.2f * std::sqrt(r_px))), 1, 24);
}

// Per-vertex miter normals of a path, pointing to the left of travel rotated clockwise (outwards for a
// ring that runs clockwise on screen).
void path_normals(std::span<const Vec2> p, bool closed, std::vector<Vec2>& out) {
  size_t n = p.size();
  out.resize(n);
  if (n < 2) {
    if (n == 1) out[0] = {0, 0};
    return;
  }
  // The wrap by n makes edge n - 1 the closing one, used for closed paths.
  auto edge_normal = [&](size_t i) { return (p[(i + 1) % n] - p[i]).normalized().rot90(); };
  if (n == 2 && !closed) {
    // A horizontal or vertical segment (grid lines, rules, underlines): both ends take its normal, whose
    // unit direction is the sign of the one non-zero coordinate, no square root needed; the zero keeps its
    // sign as the division by the length would keep it, so the points are those of the general case.
    const Vec2 d = p[1] - p[0];
    const bool vertical = d.x == 0 && d.y != 0 && std::isfinite(d.y);
    const bool horizontal = d.y == 0 && d.x != 0 && std::isfinite(d.x);
    if (vertical || horizontal) {
      const Vec2 unit = vertical ? Vec2{d.x, d.y > 0 ? 1.0f : -1.0f} : Vec2{d.x > 0 ? 1.0f : -1.0f, d.y};
      out[0] = out[1] = unit.rot90();
      return;
    }
  }
  // Each edge's normal is worked out once and carried to the next point.
  Vec2 next = closed ? edge_normal(n - 1) : edge_normal(0);
  for (size_t i = 0; i < n; i++) {
    const Vec2 prev = next;
    // At the last point of an open path `next` keeps the last edge's normal, which makes the end
    // square.
    if (closed || i + 1 < n) next = edge_normal(i);
    // The mean of two unit normals is shorter than 1 at a bend; dividing it by its squared length
    // makes it long enough to keep the stroke's width. For a right angle the mean is (0.5, 0.5),
    // its squared length 0.5 and the result (1, 1). If the path doubles back on itself the mean
    // vanishes and the next edge's normal is used.
    Vec2 m = (prev + next) * 0.5f;
    float len2 = dot(m, m);
    // Sharp corners would push the miter far out; it is limited to twice the width.
    out[i] = len2 > 1e-12f ? m / std::max(len2, 0.25f) : next;
  }
}

bool is_pixel_aligned(float v, float ppp) {
  float px = v * ppp;
  // The tolerance is a thousandth of a physical pixel, to absorb rounding in the scaling by ppp.
  return std::abs(px - std::round(px)) < 1e-3f;
}

}  // namespace

// Shoelace sum: positive for a ring that runs clockwise on screen, where y grows downwards. The
// unit square (0,0), (1,0), (1,1), (0,1) gives 2 / 2 = 1. The sum is held in doubles because large
// products nearly cancel for small rings far from the origin.
float signed_area(std::span<const Vec2> ring) {
  double a = 0;
  size_t n = ring.size();
  for (size_t i = 0; i < n; i++) {
    const Vec2& p = ring[i];
    const Vec2& q = ring[(i + 1) % n];
    a += static_cast<double>(p.x) * q.y - static_cast<double>(q.x) * p.y;
  }
  return static_cast<float>(a / 2);
}

// Cuts a ring into n - 2 triangles by removing one convex corner at a time, and appends their
// indices, which count from the start of the ring. On failure it returns false with `out` as it
// was. For a square the first cut is (3, 0, 1), and the remaining 1, 2, 3 form the last triangle.
bool ear_clip(std::span<const Vec2> ring, std::vector<uint32_t>& out) {
  size_t n = ring.size();
  if (n < 3) return false;
  // Multiplying by the sign of the area lets the tests below treat both directions of travel
  // alike.
  float s = signed_area(ring) >= 0 ? 1.0f : -1.0f;
  std::vector<uint32_t> idx(n);
  for (size_t i = 0; i < n; i++) idx[i] = static_cast<uint32_t>(i);
  size_t start = out.size();
  auto corner = [&](Vec2 a, Vec2 b, Vec2 c) { return s * cross(b - a, c - a); };
  size_t j = 0, misses = 0;
  while (idx.size() > 3) {
    size_t m = idx.size();
    uint32_t a = idx[(j + m - 1) % m], b = idx[j % m], c = idx[(j + 1) % m];
    // Only a corner that bends outwards by more than the tolerance qualifies; points in a straight
    // line do not, so a ring that is one line fails.
    bool ear = corner(ring[a], ring[b], ring[c]) > 1e-10f;
    if (ear) {
      for (uint32_t k : idx) {
        if (k == a || k == b || k == c) continue;
        Vec2 p = ring[k];
        // Points on the candidate's edges count as inside, so that touching rings are not cut apart.
        if (corner(ring[a], ring[b], p) >= -1e-10f && corner(ring[b], ring[c], p) >= -1e-10f &&
            corner(ring[c], ring[a], p) >= -1e-10f) {
          // A point that coincides with one of the triangle's corners does not block it; rings
          // that touch themselves repeat points in this way.
          if (ring[k] == ring[a] || ring[k] == ring[b] || ring[k] == ring[c]) continue;
          ear = false;
          break;
        }
      }
    }
    if (ear) {
      out.insert(out.end(), {a, b, c});
      idx.erase(idx.begin() + static_cast<std::ptrdiff_t>(j % m));
      misses = 0;
      // Removing b changes the corner before it, which may now be an ear, so the search steps back
      // by one.
      if (j > 0) j--;
    } else {
      j = (j + 1) % m;
      // More misses than corners left means that a whole round found no ear. Triangles already
      // written are taken back so that the caller does not draw half a shape.
      if (++misses > m) {
        out.resize(start);
        return false;
      }
    }
  }
  out.insert(out.end(), {idx[0], idx[1], idx[2]});
  return true;
}

namespace {

// The (cos, sin) of the points of corner `corner`'s arc in `segs` segments,
// starting at angle a0 (the same for every call with that corner): worked
// out once per corner and segment count.
const Vec2* arc_directions(int corner, float a0, int segs) {
  constexpr int kMaxSegs = 24;
  thread_local std::array<std::array<std::vector<Vec2>, kMaxSegs + 1>, 4> table;
  // segs is used as an index without a check and must lie in 0 to 24. The entry is filled once and
  // not resized afterwards, so the pointer returned stays valid for the life of the thread.
  std::vector<Vec2>& dirs = table[size_t(corner)][size_t(segs)];
  if (dirs.empty()) {
    // Both ends of the arc are included, hence one point more than there are segments.
    dirs.resize(size_t(segs) + 1);
    for (int k = 0; k <= segs; k++) {
      float a = a0 + kHalfPi * static_cast<float>(k) / static_cast<float>(segs);
      dirs[size_t(k)] = {std::cos(a), std::sin(a)};
    }
  }
  return dirs.data();
}

}  // namespace

// Appends the outline clockwise on screen, from the top left corner to the bottom left. `out`
// should be empty on entry, since the checks for repeated points look at its first and last
// elements.
void rounded_rect_path(const Rect& r, const CornerRadius& radius, std::vector<Vec2>& out, float ppp) {
  float half = std::max(0.0f, std::min(r.width(), r.height()) / 2);
  // Radii are limited to half the shorter side so that arcs cannot overlap: a radius of 50 on a
  // 100 by 20 rectangle becomes 10. NaN and infinity become 0.
  auto clampr = [half](float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, half) : 0.0f; };
  // The arc's centre, its radius and the angle at which it starts; each arc then sweeps a quarter
  // turn, clockwise because y points down.
  struct Corner {
    Vec2 c;
    float r;
    float a0;
  };
  float nw = clampr(radius.nw), ne = clampr(radius.ne), se = clampr(radius.se), sw = clampr(radius.sw);
  const Corner corners[4] = {
      {{r.min.x + nw, r.min.y + nw}, nw, 2 * kHalfPi},
      {{r.max.x - ne, r.min.y + ne}, ne, -kHalfPi},
      {{r.max.x - se, r.max.y - se}, se, 0},
      {{r.min.x + sw, r.max.y - sw}, sw, kHalfPi},
  };
  for (int ci = 0; ci < 4; ++ci) {
    const Corner& c = corners[ci];
    int segs = quarter_segments(c.r * ppp);
    if (segs == 0) {
      // With a radius of 0 the arc's centre is the corner itself.
      out.push_back(c.c);
      continue;
    }
    const Vec2* dirs = arc_directions(ci, c.a0, segs);
    for (int k = 0; k <= segs; k++) {
      Vec2 p{c.c.x + dirs[k].x * c.r, c.c.y + dirs[k].y * c.r};
      // Two arcs meet in one point when their radii use up a side. A repeated point would make an
      // edge of almost no length, whose normal has no useful direction.
      if (!out.empty() && distance(out.back(), p) < 1e-4f) continue;
      out.push_back(p);
    }
  }
  if (out.size() > 1 && distance(out.front(), out.back()) < 1e-4f) out.pop_back();
}

// Fills a ring as a fan of triangles from its first point, which is right only for convex rings;
// fill_ring handles the others.
void Tessellator::fill_convex(std::span<const Vec2> ring, Color32 c, Mesh& out) {
  size_t n = ring.size();
  if (n < 3 || c == Color32{}) return;
  auto base = static_cast<uint32_t>(out.vertices.size());
  float w = aa();
  const size_t at = out.indices.size();
  if (w <= 0) {
    out.vertices.resize(base + n);
    Vertex* v = out.vertices.data() + base;
    for (Vec2 p : ring) *v++ = {p, opt_.white_uv, c};
    // A fan over n points has n - 2 triangles. The buffers are sized once and written through
    // pointers, so this count must match the loop below exactly.
    out.indices.resize(at + 3 * (n - 2));
    uint32_t* idx = out.indices.data() + at;
    for (uint32_t k = 1; k + 1 < n; k++) {
      *idx++ = base;
      *idx++ = base + k;
      *idx++ = base + k + 1;
    }
    return;
  }
  bool cw = signed_area(ring) >= 0;
  path_normals(ring, true, normals_);
  // path_normals points outwards for a clockwise ring; the sign flips the offset for the other
  // direction, so d points outwards either way.
  float side = cw ? 1.0f : -1.0f;
  // Two vertices per point: the even one half a fringe inside with the full colour, the odd one
  // half a fringe outside and transparent. The true edge thus lies where the colour has faded by
  // half.
  out.vertices.resize(base + 2 * n);
  Vertex* v = out.vertices.data() + base;
  for (size_t k = 0; k < n; k++) {
    Vec2 d = normals_[k] * (side * w * 0.5f);
    *v++ = {ring[k] - d, opt_.white_uv, c};
    *v++ = {ring[k] + d, opt_.white_uv, Color32{}};
  }
  // The inner fan plus a quad of 6 indices for each edge: a square takes 6 + 24 = 30.
  out.indices.resize(at + 3 * (n - 2) + 6 * n);
  uint32_t* idx = out.indices.data() + at;
  for (uint32_t k = 1; k + 1 < n; k++) {
    *idx++ = base;
    *idx++ = base + 2 * k;
    *idx++ = base + 2 * (k + 1);
  }
  for (uint32_t k = 0; k < n; k++) {
    // The wrap by n joins the last point's fringe to the first.
    uint32_t a = base + 2 * k, b = base + 2 * static_cast<uint32_t>((k + 1) % n);
    *idx++ = a;
    *idx++ = a + 1;
    *idx++ = b + 1;
    *idx++ = a;
    *idx++ = b + 1;
    *idx++ = b;
  }
}

// Like fill_convex, but the inside is cut up by ear_clip, so the ring may have dents. A ring that
// ear_clip rejects is not filled.
void Tessellator::fill_ring(std::span<const Vec2> ring, Color32 c, Mesh& out) {
  size_t n = ring.size();
  if (n < 3 || c == Color32{}) return;
  std::vector<uint32_t> tris;
  if (!ear_clip(ring, tris)) return;
  auto base = static_cast<uint32_t>(out.vertices.size());
  float w = aa();
  if (w <= 0) {
    for (Vec2 p : ring) out.vertices.push_back({p, opt_.white_uv, c});
    for (uint32_t i : tris) out.indices.push_back(base + i);
    return;
  }
  bool cw = signed_area(ring) >= 0;
  path_normals(ring, true, normals_);
  float side = cw ? 1.0f : -1.0f;
  for (size_t k = 0; k < n; k++) {
    Vec2 d = normals_[k] * (side * w * 0.5f);
    out.vertices.push_back({ring[k] - d, opt_.white_uv, c});
    out.vertices.push_back({ring[k] + d, opt_.white_uv, Color32{}});
  }
  // Doubled because ring point i now has its inner vertex at 2 * i and its outer one right after
  // it.
  for (uint32_t i : tris) out.indices.push_back(base + 2 * i);
  for (uint32_t k = 0; k < n; k++) {
    uint32_t a = base + 2 * k, b = base + 2 * static_cast<uint32_t>((k + 1) % n);
    out.add_triangle(a, a + 1, b + 1);
    out.add_triangle(a, b + 1, b);
  }
}

// Draws a line as a band of quads along the path's normals, with two, three or four vertices
// across depending on its width and the fringe. Stroke ends are cut square at the first and last
// point of an open path.
void Tessellator::stroke_path(std::span<const Vec2> pts, bool closed, const Stroke& st, Mesh& out) {
  size_t n = pts.size();
  if (n < 2 || st.is_empty() || !std::isfinite(st.width)) return;
  // Two points cannot enclose anything; as a closed path the segment would be drawn there and
  // back.
  if (closed && n < 3) closed = false;
  // This overwrites normals_, so `pts` must not point into it; scratch_ is fine as input.
  path_normals(pts, closed, normals_);
  auto base = static_cast<uint32_t>(out.vertices.size());
  size_t segs = closed ? n : n - 1;
  float w = aa();
  // `per_point` vertices at each point, written in place, then the quads between neighbours.
  Vertex* v = nullptr;
  const auto points = [&](uint32_t per_point) {
    out.vertices.resize(base + per_point * n);
    v = out.vertices.data() + base;
  };
  auto quads = [&](uint32_t per_point) {
    const size_t at = out.indices.size();
    // Must match the writes below: a closed ring of 4 points with 4 vertices across takes 4 * 3 *
    // 6 = 72 indices.
    out.indices.resize(at + segs * (per_point - 1) * 6);
    uint32_t* idx = out.indices.data() + at;
    for (size_t k = 0; k < segs; k++) {
      uint32_t a = base + per_point * static_cast<uint32_t>(k);
      // Wraps for the closing segment only; in an open path k + 1 stays below n.
      uint32_t b = base + per_point * static_cast<uint32_t>((k + 1) % n);
      for (uint32_t j = 0; j + 1 < per_point; j++) {
        *idx++ = a + j;
        *idx++ = a + j + 1;
        *idx++ = b + j + 1;
        *idx++ = a + j;
        *idx++ = b + j + 1;
        *idx++ = b + j;
      }
    }
  };
  if (w <= 0) {
    float h = st.width / 2;
    points(2);
    for (size_t k = 0; k < n; k++) {
      *v++ = {pts[k] + normals_[k] * h, opt_.white_uv, st.color};
      *v++ = {pts[k] - normals_[k] * h, opt_.white_uv, st.color};
    }
    quads(2);
  } else if (st.width <= w) {
    // Thinner than a pixel: one spine with a feather on each side, its colour weakened by the coverage.
    Color32 c = st.color.faded(st.width / w);
    // The colour rises from 0 to width / w at the spine and falls again over a span of 2 * w, so
    // its sum across the line equals the width: a line of 0.5 with a fringe of 1 peaks at half
    // strength.
    points(3);
    for (size_t k = 0; k < n; k++) {
      *v++ = {pts[k] + normals_[k] * w, opt_.white_uv, Color32{}};
      *v++ = {pts[k], opt_.white_uv, c};
      *v++ = {pts[k] - normals_[k] * w, opt_.white_uv, Color32{}};
    }
    quads(3);
  } else {
    // Full colour between the inner offsets, fading out to the outer ones. Width 3 with a fringe
    // of 1 gives 1 and 2, so the edge at 1.5 lies in the middle of the fade.
    float inner = st.width / 2 - w / 2, outer = st.width / 2 + w / 2;
    points(4);
    for (size_t k = 0; k < n; k++) {
      Vec2 m = normals_[k];
      *v++ = {pts[k] + m * outer, opt_.white_uv, Color32{}};
      *v++ = {pts[k] + m * inner, opt_.white_uv, st.color};
      *v++ = {pts[k] - m * inner, opt_.white_uv, st.color};
      *v++ = {pts[k] - m * outer, opt_.white_uv, Color32{}};
    }
    quads(4);
  }
}

void Tessellator::rect(const RectShape& r, Mesh& out) {
  const Rect& rc = r.rect;
  // Rejects rectangles with a negative side and, since the test is negated, those with NaN sizes.
  // A side of 0 passes.
  if (!(rc.width() >= 0 && rc.height() >= 0)) return;
  float ppp = opt_.pixels_per_point;
  if (r.texture) {
    // A textured rectangle is a plain quad: its radius is not used and it gets no fringe. An empty
    // fill means untinted, since a transparent tint would hide the image.
    out.add_rect_with_uv(rc, r.uv, r.fill == Color32{} ? Color32::white() : r.fill);
  } else if (r.fill != Color32{}) {
    // Square corners with all four edges on whole pixels are already sharp, so two triangles are
    // enough.
    bool plain = r.radius.is_zero() && opt_.skip_fringe_on_pixel_aligned_rects && is_pixel_aligned(rc.min.x, ppp) &&
                 is_pixel_aligned(rc.min.y, ppp) && is_pixel_aligned(rc.max.x, ppp) && is_pixel_aligned(rc.max.y, ppp);
    // Under an opaque stroke that covers the outline the fill's edge is hidden: it needs no fringe.
    bool covered = r.stroke.color.a == 255 && r.stroke.width >= aa() && r.stroke_kind != StrokeKind::Outside;
    if (plain) {
      out.add_rect_with_uv(rc, Rect{opt_.white_uv, opt_.white_uv}, r.fill);
    } else {
      scratch_.clear();
      rounded_rect_path(rc, r.radius, scratch_, ppp);
      if (covered) {
        // Feathering is turned off for this one fill and then put back, because the stroke and
        // later shapes read the same options.
        bool f = opt_.feathering;
        opt_.feathering = false;
        fill_convex(scratch_, r.fill, out);
        opt_.feathering = f;
      } else {
        fill_convex(scratch_, r.fill, out);
      }
    }
  }
  if (!r.stroke.is_empty()) {
    // How far the stroke's centre line moves inwards. An Inside stroke of width 4 moves it by 2,
    // so the band covers the outer 4 units of the rectangle; Outside gives a negative value and
    // enlarges it.
    float d = r.stroke_kind == StrokeKind::Inside    ? r.stroke.width / 2
              : r.stroke_kind == StrokeKind::Outside ? -r.stroke.width / 2
                                                     : 0.0f;
    Rect sr = rc.shrink(d);
    if (sr.width() < 0 || sr.height() < 0) {
      // An inside stroke wider than the rectangle: the rectangle is all stroke.
      RectShape f;
      // The helper shape gets a fill but no stroke, so this recursion goes one level deep.
      f.rect = rc;
      f.radius = r.radius;
      f.fill = r.stroke.color;
      this->rect(f, out);
      return;
    }
    // Radii shrink or grow with the centre line so that the arcs keep their centres: radius 6 with
    // an Outside stroke of width 4 becomes 8.
    CornerRadius cr{std::max(0.0f, r.radius.nw - d), std::max(0.0f, r.radius.ne - d), std::max(0.0f, r.radius.sw - d),
                    std::max(0.0f, r.radius.se - d)};
    // The fill has already been written to `out`, so its ring can be replaced here.
    scratch_.clear();
    rounded_rect_path(sr, cr, scratch_, ppp);
    stroke_path(scratch_, true, r.stroke, out);
  }
}

void Tessellator::circle(const CircleShape& c, Mesh& out) {
  if (!(c.radius > 0)) return;
  scratch_.clear();
  float r_px = c.radius * opt_.pixels_per_point;
  // At least 8 segments, and a multiple of 4 so that the quarter points fall exactly on the axes.
  // A radius of 4 pixels gives 4 * 2 = 8, one of 25 gives 4 * 6 = 24.
  int segs = 4 * std::max(2, r_px < 8 ? static_cast<int>(std::ceil(std::sqrt(r_px))) : quarter_segments(r_px));
  // The point at the full turn is left out, as the fill and the stroke close the ring themselves.
  for (int k = 0; k < segs; k++) {
    float a = 4 * kHalfPi * static_cast<float>(k) / static_cast<float>(segs);
    scratch_.push_back({c.center.x + std::cos(a) * c.radius, c.center.y + std::sin(a) * c.radius});
  }
  fill_convex(scratch_, c.fill, out);
  std::vector<Vec2> ring = scratch_;
  stroke_path(ring, true, c.stroke, out);
}

// Fills closed paths through fill_ring, since their points may form any outline, and then strokes
// on top. An open path is not filled, whatever its fill colour.
void Tessellator::path(const PathShape& p, Mesh& out) {
  if (p.closed && p.fill != Color32{}) fill_ring(p.points, p.fill, out);
  if (p.stroke.is_empty()) return;
  if (!p.closed || p.stroke_kind == StrokeKind::Middle) {
    stroke_path(p.points, p.closed, p.stroke, out);
    return;
  }
  // An inside or outside stroke of a ring follows the ring moved along its normals by half the width.
  path_normals(p.points, true, normals_);
  float side = signed_area(p.points) >= 0 ? 1.0f : -1.0f;
  // Outside on a clockwise ring with width 4 moves the points by +2 along their normals; Inside,
  // or the other direction of travel, flips the sign.
  float d = (p.stroke_kind == StrokeKind::Outside ? 1.0f : -1.0f) * side * p.stroke.width / 2;
  // The shifted ring needs its own storage: stroke_path recomputes normals_ for it.
  std::vector<Vec2> moved(p.points.size());
  for (size_t k = 0; k < moved.size(); k++) moved[k] = p.points[k] + normals_[k] * d;
  stroke_path(moved, true, p.stroke, out);
}

// Writes a quad of 4 vertices and 6 indices per visible glyph, row by row, with the row's
// underline after its glyphs. v and ix are the next free places in the buffers, which are longer
// than their contents until the final cut.
void Tessellator::text(const TextShape& t, Mesh& out) {
  if (!t.galley) return;
  const Galley& g = *t.galley;
  const float ppp = opt_.pixels_per_point;
  // A factor that is not finite counts as 0.
  const float opacity = std::isfinite(t.opacity_factor) ? t.opacity_factor : 0.0f;
  const bool rotated = t.angle != 0;
  const float ca = std::cos(t.angle), sa = std::sin(t.angle);
  // Turns a point about t.pos by the text's angle. Whole-pixel rounding happens before this, in
  // unrotated coordinates.
  auto place = [&](Vec2 p) {
    if (!rotated) return p;
    Vec2 d = p - t.pos;
    return t.pos + Vec2{d.x * ca - d.y * sa, d.x * sa + d.y * ca};
  };
  // Glyph uv rectangles are in atlas pixels; this scales them to the 0 to 1 range.
  const Vec2 inv_atlas{1.0f / opt_.atlas_size.x, 1.0f / opt_.atlas_size.y};
  // Room for every glyph up front, written in place and cut back to the
  // glyphs drawn; the colour of a run of glyphs of one section is worked
  // out once.
  size_t glyphs = 0;
  for (const Row& row : g.rows) glyphs += row.glyphs.size();
  const size_t vbase = out.vertices.size(), ibase = out.indices.size();
  out.vertices.resize(vbase + 4 * glyphs);
  out.indices.resize(ibase + 6 * glyphs);
  Vertex* v = out.vertices.data() + vbase;
  uint32_t* ix = out.indices.data() + ibase;
  const auto& secs = g.job.sections;
  const std::optional<Color32> override_color =
      t.override_color ? std::optional(t.override_color->faded(opacity)) : std::nullopt;
  // A value no real section has, so the first glyph works out its colour.
  size_t color_section = SIZE_MAX;
  Color32 section_color;
  const auto glyph_color = [&](const Glyph& gl) {
    if (override_color) return *override_color;
    if (gl.section != color_section) {
      // A section index past the list is treated like the placeholder colour and ends up with the
      // fallback.
      Color32 c = gl.section < secs.size() ? secs[gl.section].format.color : Color32::placeholder();
      if (c == Color32::placeholder()) c = t.fallback_color;
      section_color = c.faded(opacity);
      color_section = gl.section;
    }
    return section_color;
  };
  size_t glyphs_left = glyphs;
  for (const Row& row : g.rows) {
    // Taken off before the row is drawn, so that it counts the glyphs of later rows when the
    // buffers are enlarged again after an underline.
    glyphs_left -= row.glyphs.size();
    const Vec2 row_origin = t.pos + row.rect.min;
    for (const Glyph& gl : row.glyphs) {
      if (gl.size.x <= 0 || gl.size.y <= 0) continue;
      const Color32 c = glyph_color(gl);
      if (c == Color32{}) continue;
      // Glyph bitmaps are placed on whole pixels so that they stay sharp.
      const Vec2 origin = row_origin + gl.pos;
      // At 2 pixels per point an origin of 10.3 becomes 20.6, rounds to 21 and gives 10.5; the
      // glyph's own offset is added afterwards.
      const Vec2 tl{std::round(origin.x * ppp) / ppp + gl.offset.x, std::round(origin.y * ppp) / ppp + gl.offset.y};
      const Rect r = Rect::from_min_size(tl, gl.size);
      const Rect uv{{gl.uv.min.x * inv_atlas.x, gl.uv.min.y * inv_atlas.y},
                    {gl.uv.max.x * inv_atlas.x, gl.uv.max.y * inv_atlas.y}};
      // Taken from the write position, not from a glyph count, because skipped glyphs leave no
      // gap.
      const auto base = static_cast<uint32_t>(v - out.vertices.data());
      v[0] = {place(r.left_top()), uv.left_top(), c};
      v[1] = {place(r.right_top()), uv.right_top(), c};
      v[2] = {place(r.right_bottom()), uv.right_bottom(), c};
      v[3] = {place(r.left_bottom()), uv.left_bottom(), c};
      v += 4;
      ix[0] = base, ix[1] = base + 1, ix[2] = base + 2;
      ix[3] = base, ix[4] = base + 2, ix[5] = base + 3;
      ix += 6;
    }
    if (!t.underline.is_empty() && !row.glyphs.empty()) {
      // The underline is stroked after the glyphs written so far.
      out.vertices.resize(size_t(v - out.vertices.data()));
      out.indices.resize(size_t(ix - out.indices.data()));
      // Half the line's width above the row's bottom, so the stroke sits just inside the row.
      const float y = row_origin.y + row.rect.height() - t.underline.width / 2;
      Vec2 seg[2] = {place({t.pos.x + row.rect.min.x, y}), place({t.pos.x + row.rect.max.x, y})};
      Stroke u = t.underline;
      u.color = u.color.faded(opacity);
      stroke_path(seg, false, u, out);
      // Room again for the glyphs of the rows still to come.
      const size_t vat = out.vertices.size(), iat = out.indices.size();
      out.vertices.resize(vat + 4 * glyphs_left);
      out.indices.resize(iat + 6 * glyphs_left);
      // Both resizes may have moved the buffers, so the old pointers cannot be used any more.
      v = out.vertices.data() + vat;
      ix = out.indices.data() + iat;
    }
  }
  out.vertices.resize(size_t(v - out.vertices.data()));
  out.indices.resize(size_t(ix - out.indices.data()));
}

namespace {

// Writes base + i for each index and tells whether all of them were below n.
bool rebase_indices(const uint32_t* src, size_t count, uint32_t base, size_t n, uint32_t* dst) {
  size_t j = 0;
  bool all_below = true;
#if defined(__SSE2__)
  // Larger counts take the plain loop below, which also handles the last 0 to 3 indices after the
  // blocks of four.
  if (n <= 0x7fffffffu) {
    // Unsigned i < n as a signed comparison of both offset by 2^31.
    const __m128i flip = _mm_set1_epi32(int(0x80000000u));
    // With the offset, index 5 and n = 8 become -2147483643 and -2147483640, which still compare
    // the right way round as signed numbers.
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(int(uint32_t(n))), flip);
    const __m128i add = _mm_set1_epi32(int(base));
    __m128i bad = _mm_setzero_si128();
    for (; j + 4 <= count; j += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + j));
      // The comparison is inverted, so a bit is set for an index that is not below n. Failures are
      // collected without leaving the loop, since the rebased values are wanted in any case.
      bad = _mm_or_si128(bad, _mm_xor_si128(_mm_cmplt_epi32(_mm_xor_si128(v, flip), limit), _mm_set1_epi32(-1)));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + j), _mm_add_epi32(v, add));
    }
    all_below = _mm_movemask_epi8(bad) == 0;
  }
#endif
  for (; j < count; ++j) {
    all_below = all_below && src[j] < n;
    dst[j] = base + src[j];
  }
  return all_below;
}

}  // namespace

// Copies a mesh behind what is already in `out`, shifting its indices by the vertices before it.
// The texture is not looked at; the caller must have chosen a matching target.
void Tessellator::append_mesh(const Mesh& m, Mesh& out) {
  auto base = static_cast<uint32_t>(out.vertices.size());
  out.vertices.insert(out.vertices.end(), m.vertices.begin(), m.vertices.end());
  const size_t at = out.indices.size();
  out.indices.resize(at + m.indices.size());
  uint32_t* dst = out.indices.data() + at;
  const size_t n = m.vertices.size();
  // The usual case ends here. If an index was out of range, the loop below writes the same space
  // again from the start.
  if (rebase_indices(m.indices.data(), m.indices.size(), base, n, dst)) return;
  // Indices past the mesh's vertices are dropped; the rest are written in place.
  for (uint32_t i : m.indices) {
    *dst = base + i;
    // The value is written either way, but the position moves on only for a good index, so the
    // next one overwrites a bad one.
    dst += i < n ? 1 : 0;
  }
  out.indices.resize(size_t(dst - out.indices.data()));
}

void Tessellator::tessellate(const Shape& shape, Mesh& out) {
  std::visit(
      [&](const auto& s) {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, ShapeList>) {
          for (const auto& m : s) tessellate(m, out);
        } else if constexpr (std::is_same_v<T, RectShape>) {
          rect(s, out);
        } else if constexpr (std::is_same_v<T, CircleShape>) {
          circle(s, out);
        } else if constexpr (std::is_same_v<T, PathShape>) {
          path(s, out);
        } else if constexpr (std::is_same_v<T, CubicBezierShape>) {
          PathShape p;
          p.closed = s.closed;
          p.fill = s.fill;
          p.stroke = s.stroke;
          constexpr int kSteps = 24;
          // Samples 25 points, both ends included, with the cubic Bernstein weights; at t = 0.5
          // these are 1/8, 3/8, 3/8 and 1/8. The curve is then drawn as an ordinary path.
          for (int k = 0; k <= kSteps; k++) {
            float t = static_cast<float>(k) / kSteps, u = 1 - t;
            p.points.push_back(s.points[0] * (u * u * u) + s.points[1] * (3 * u * u * t) +
                               s.points[2] * (3 * u * t * t) + s.points[3] * (t * t * t));
          }
          path(p, out);
        } else if constexpr (std::is_same_v<T, Mesh>) {
          append_mesh(s, out);
        } else {
          text(s, out);
        }
      },
      shape.v);
}

namespace {

// Shapes without a texture of their own use the white spot or the glyphs of the font atlas, so
// fills, strokes and text can share one primitive.
TextureId texture_of(const Shape& s) {
  if (const auto* m = std::get_if<Mesh>(&s.v)) return m->texture;
  if (const auto* r = std::get_if<RectShape>(&s.v); r && r->texture) return *r->texture;
  return TextureId::font_atlas();
}

// Collects pointers into the caller's shapes, depth first so that paint order is kept. The shapes
// must not be moved or freed while the pairs are in use.
template <class S>
void flatten(S& s, const Rect& clip, std::vector<std::pair<Rect, S*>>& out) {
  if (auto* list = std::get_if<ShapeList>(&s.v)) {
    for (auto& m : *list) flatten(m, clip, out);
  } else {
    out.emplace_back(clip, &s);
  }
}

// True when every index is below n.
bool indices_below(const std::vector<uint32_t>& indices, size_t n) {
  const uint32_t* p = indices.data();
  const size_t count = indices.size();
  size_t j = 0;
#if defined(__SSE2__)
  if (n <= 0x7fffffffu) {
    const __m128i flip = _mm_set1_epi32(int(0x80000000u));
    const __m128i limit = _mm_xor_si128(_mm_set1_epi32(int(uint32_t(n))), flip);
    __m128i below = _mm_set1_epi32(-1);
    for (; j + 4 <= count; j += 4) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + j));
      below = _mm_and_si128(below, _mm_cmplt_epi32(_mm_xor_si128(v, flip), limit));
    }
    // The mask has one bit for each of the 16 bytes, so 0xffff means that every comparison held.
    if (_mm_movemask_epi8(below) != 0xffff) return false;
  }
#endif
  for (; j < count; ++j)
    if (p[j] >= n) return false;
  return true;
}

// Shapes into primitives; with `take` a mesh that makes a primitive of its
// own hands its buffers over instead of being copied.
template <bool take, class S>
void tessellate_flat(const std::vector<std::pair<Rect, S*>>& flat, const TessellationOptions& opt,
                     std::vector<ClippedPrimitive>& out) {
  // The primitives of the last call are reused with their buffers: steady frames allocate nothing.
  size_t used = 0;
  // One tessellator serves the whole call, so its scratch buffers are reused from shape to shape.
  Tessellator tess(opt);
  for (size_t i = 0; i < flat.size(); ++i) {
    const auto& [clip, shape] = flat[i];
    if (!clip.is_positive()) continue;
    TextureId tex = texture_of(*shape);
    // Compared with the last primitive only, because merging into an earlier one would change the
    // paint order: textures A, B, A make three primitives.
    if (used == 0 || out[used - 1].clip != clip || out[used - 1].mesh.texture != tex) {
      // A primitive that received no triangles is dropped and its slot used again.
      if (used > 0 && out[used - 1].mesh.is_empty()) used--;
      if (used == out.size()) out.emplace_back();
      ClippedPrimitive& p = out[used++];
      p.clip = clip;
      // Clearing keeps the capacity left from the last call.
      p.mesh.vertices.clear();
      p.mesh.indices.clear();
      p.mesh.texture = tex;
    }
    Mesh& target = out[used - 1].mesh;
    if constexpr (take) {
      if (auto* m = std::get_if<Mesh>(&shape->v); m && target.vertices.empty() && target.indices.empty()) {
        // Shapes with an empty clip are passed over here because the outer loop skips them too. If
        // the next visible shape would share this primitive, the mesh is copied instead of moved.
        size_t next = i + 1;
        while (next < flat.size() && !flat[next].first.is_positive()) ++next;
        const bool alone = next == flat.size() || flat[next].first != clip || texture_of(*flat[next].second) != tex;
        // append_mesh drops indices that are out of range; a moved mesh would skip that step, so
        // one with bad indices takes the copying route.
        if (alone && indices_below(m->indices, m->vertices.size())) {
          // The primitive's own buffers are kept for the painters.
          Mesh old;
          std::swap(old.vertices, target.vertices);
          std::swap(old.indices, target.indices);
          give_spare_mesh(std::move(old));
          // The source shape is left without its buffers and must not be drawn again.
          target.vertices = std::move(m->vertices);
          target.indices = std::move(m->indices);
          continue;
        }
      }
    }
    tess.tessellate(*shape, target);
  }
  if (used > 0 && out[used - 1].mesh.is_empty()) used--;
  // Removes primitives left over from a longer earlier call.
  out.resize(used);
}

}  // namespace

// Replaces the contents of `out` while reusing its buffers; the shapes are only read.
void tessellate_shapes(std::span<const ClippedShape> shapes, const TessellationOptions& opt,
                       std::vector<ClippedPrimitive>& out) {
  std::vector<std::pair<Rect, const Shape*>> flat;
  flat.reserve(shapes.size());
  for (const auto& cs : shapes) flatten(cs.shape, cs.clip, flat);
  tessellate_flat<false>(flat, opt, out);
}

// Draws the same result as tessellate_shapes but may empty the meshes in `shapes`, so the list is
// used up by the call.
void tessellate_shapes_taking_meshes(std::vector<ClippedShape>& shapes, const TessellationOptions& opt,
                                     std::vector<ClippedPrimitive>& out) {
  std::vector<std::pair<Rect, Shape*>> flat;
  flat.reserve(shapes.size());
  for (auto& cs : shapes) flatten(cs.shape, cs.clip, flat);
  tessellate_flat<true>(flat, opt, out);
}

// Starts from an empty vector, so unlike the overload above it has no buffers to reuse.
std::vector<ClippedPrimitive> tessellate_shapes(std::span<const ClippedShape> shapes, const TessellationOptions& opt) {
  std::vector<ClippedPrimitive> out;
  tessellate_shapes(shapes, opt, out);
  return out;
}

}  // namespace uitk
