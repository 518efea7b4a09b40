/*
 * Builds the mark as a list of shapes in unit coordinates and draws it in two ways. shape_outline
 * turns a shape into points; paint_elements scales them to a target and emits meshes and paths for
 * the painter, whereas render_mark samples the same outlines into pixels itself. Closed shapes
 * come out as rings whose first point is repeated at the end, and the stroke, the triangulation
 * and the inside test are all written for that form. List order is paint order, so later elements
 * cover earlier ones.
 */
#include "nv_art/marks.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace nv_art {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;

Point g(float x, float y) { return {x / 512.0f, y / 512.0f}; }

ArtElement rect_el(float x0, float y0, float x1, float y1, float radius, uitk::Color32 c) {
  return {Rectangle{radius / 512.0f, 0, g(x0, y0), g(x1, y1)}, c, 4.0f / 512.0f, 1, true};
}

ArtElement line_el(std::vector<Point> pts, uitk::Color32 c) {
  return {Polyline{std::move(pts)}, c, 32.0f / 512.0f, 1, false};
}

// Even-odd inside test of a closed ring.
bool inside_ring(const std::vector<Point>& ring, Point p) {
  bool in = false;
  for (size_t i = 0, j = ring.size() - 1; i < ring.size(); j = i++) {
    const Point a = ring[i], b = ring[j];
    // The strict comparison on both ends counts a vertex shared by two edges consistently and
    // skips horizontal edges, so the division never sees b.y == a.y. The zero-length edge made by
    // the ring's repeated point is skipped the same way.
    if ((a.y > p.y) != (b.y > p.y) && p.x < (b.x - a.x) * (p.y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

// Whether p lies within `half` of the path's segments (round joins and ends).
bool near_path(const std::vector<Point>& path, Point p, float half) {
  const float limit = half * half;
  for (size_t k = 1; k < path.size(); k++) {
    const Point a = path[k - 1], d = path[k] - a;
    const float len2 = d.x * d.x + d.y * d.y;
    // Projects p on the segment and clamps to its ends, which is what makes the ends round. A
    // zero-length segment uses its start point instead of dividing by zero.
    const float t = len2 > 0 ? std::clamp(((p.x - a.x) * d.x + (p.y - a.y) * d.y) / len2, 0.0f, 1.0f) : 0.0f;
    const Point q = a + d * t - p;
    if (q.x * q.x + q.y * q.y <= limit) return true;
  }
  return false;
}

// A missing or non-finite entry counts as 0, so a progress list shorter than the art leaves the
// remaining elements undrawn.
float progress_at(const std::vector<float>& v, size_t i) {
  if (i >= v.size()) return 0;
  return std::isfinite(v[i]) ? v[i] : 0.0f;
}

}  // namespace

uitk::Color32 scale_colour(uitk::Color32 c, float k) { return c.faded(k); }

// The order carries the picture: the teal square lies under everything, the three teal slots must
// follow the white capsule they sit on, and the amber base comes last, over the lower end of the
// stem.
BrandArt build_brand_art() {
  BrandArt art;
  art.push_back(rect_el(0, 0, 512, 512, 112, kTeal));
  art.push_back(rect_el(96, 120, 144, 392, 24, kWhite));
  art.push_back(rect_el(160, 120, 208, 392, 24, kWhite));
  art.push_back(rect_el(296, 72, 392, 248, 48, kWhite));
  for (float y : {128.0f, 156.0f, 184.0f}) art.push_back(rect_el(304, y, 384, y + 16, 8, kTeal));
  // flatten_cubic starts from the list's last point, so the list is seeded first and the second
  // curve continues from (344, 320). The total is 2 + 16 + 16 + 1 = 35 points. Seeds go through g,
  // while control points are passed in grid units.
  std::vector<Point> holder{g(272, 200), g(272, 240)};
  flatten_cubic(holder, {272, 290}, {300, 320}, {344, 320});
  flatten_cubic(holder, {388, 320}, {416, 290}, {416, 240});
  holder.push_back(g(416, 200));
  art.push_back(line_el(std::move(holder), kWhite));
  art.push_back(line_el({g(344, 320), g(344, 392)}, kWhite));
  art.push_back(line_el({g(304, 408), g(384, 408)}, kAmber));
  return art;
}

void flatten_cubic(std::vector<Point>& points, Point p1, Point p2, Point p3) {
  if (points.empty()) return;
  // Copied by value, since the push_back calls below may reallocate the list.
  Point p0 = points.back();
  p1 = p1 / 512.0f;
  p2 = p2 / 512.0f;
  p3 = p3 / 512.0f;
  for (int k = 1; k <= 16; k++) {
    float t = static_cast<float>(k) / 16.0f, u = 1 - t;
    // The end point is stored exactly rather than computed, so whatever is appended next starts
    // without rounding error.
    if (k == 16) {
      points.push_back(p3);
      break;
    }
    // At k = 8 the weights are 1/8, 3/8, 3/8, 1/8; the holder's first curve then passes through
    // (291.5, 298.75) in grid units.
    points.push_back(p0 * (u * u * u) + p1 * (3 * u * u * t) + p2 * (3 * u * t * t) + p3 * (t * t * t));
  }
}

// Drops neighbours closer than 1e-7, strips tail points that coincide with the first, then appends
// the first once. So p, p, q, q, p becomes p, q, p; a single point becomes p, p and an empty list
// stays empty.
std::vector<Point> close_ring(const std::vector<Point>& points) {
  std::vector<Point> out;
  for (const Point& p : points)
    if (out.empty() || uitk::distance(p, out.back()) > 1e-7f) out.push_back(p);
  while (out.size() > 1 && uitk::distance(out.back(), out.front()) <= 1e-7f) out.pop_back();
  if (!out.empty()) out.push_back(out.front());
  return out;
}

std::vector<Point> shape_outline(const ArtElement& element) {
  return std::visit(
      [](const auto& s) -> std::vector<Point> {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, Rectangle>) {
          float w = s.max.x - s.min.x, h = s.max.y - s.min.y;
          float bound = std::isnan(h) ? w / 2 : std::min(w, h) / 2;
          // The radius is held to half the shorter side so that the corner arcs cannot overlap;
          // the inner max keeps the upper bound from going negative for an inverted rectangle.
          float r = std::clamp(s.radius, 0.0f, std::max(bound, 0.0f));
          if (std::isnan(r)) r = 0;
          const Point centres[4] = {{s.max.x - r, s.min.y + r},
                                    {s.max.x - r, s.max.y - r},
                                    {s.min.x + r, s.max.y - r},
                                    {s.min.x + r, s.min.y + r}};
          // With y pointing down, -pi/2 is up: the ring starts at the right end of the top edge
          // and runs clockwise through the top-right, bottom-right, bottom-left and top-left
          // corners. That start is also where the stroke animation begins.
          const float a0[4] = {-kPi / 2, 0, kPi / 2, kPi};
          std::vector<Point> pts;
          for (int c = 0; c < 4; c++)
            for (int k = 0; k <= 10; k++) {
              float th = a0[c] + static_cast<float>(k) / 10.0f * (kPi / 2);
              pts.push_back({centres[c].x + r * std::cos(th), centres[c].y + r * std::sin(th)});
            }
          float cx = (s.min.x + s.max.x) / 2, cy = (s.min.y + s.max.y) / 2;
          float co = std::cos(s.rotation), si = std::sin(s.rotation);
          for (auto& p : pts) {
            float dx = p.x - cx, dy = p.y - cy;
            p = {cx + dx * co - dy * si, cy + dy * co + dx * si};
          }
          // With radius 0 the 11 points of a corner coincide and close_ring reduces the ring to 4
          // + 1 points; distinct arcs give 44 + 1.
          return close_ring(pts);
        } else if constexpr (std::is_same_v<T, Circle>) {
          std::vector<Point> pts;
          for (int k = 0; k < 64; k++) {
            float th = static_cast<float>(k) / 64.0f * 2 * kPi - kPi / 2;
            pts.push_back({s.centre.x + s.radius * std::cos(th), s.centre.y + s.radius * std::sin(th)});
          }
          return close_ring(pts);
        } else if constexpr (std::is_same_v<T, Polygon>) {
          return close_ring(s.points);
        } else {
          // A polyline stays open, so its two ends are not joined by a stroke.
          return s.points;
        }
      },
      element.shape);
}

std::vector<uint32_t> ear_clip_outline(const std::vector<Point>& pts) {
  size_t n = pts.size();
  // The repeated closing point is left out of the working set, as it would form a zero-area
  // corner; the returned indices still fit the caller's full list.
  if (n > 0 && pts.back().x == pts.front().x && pts.back().y == pts.front().y) n--;
  std::vector<uint32_t> tris;
  if (n < 3) return tris;
  double area = 0;
  for (size_t i = 0; i < n; i++) {
    const Point& a = pts[i];
    const Point& b = pts[(i + 1) % n];
    area += static_cast<double>(a.x) * b.y - static_cast<double>(b.x) * a.y;
  }
  // The sign of the area gives the winding, and multiplying by it lets the tests below treat both
  // directions alike.
  double s = std::signbit(area) ? -1.0 : 1.0;
  auto cross = [](Point u, Point v) { return static_cast<double>(u.x) * v.y - static_cast<double>(u.y) * v.x; };
  std::vector<uint32_t> l(n);
  for (size_t i = 0; i < n; i++) l[i] = static_cast<uint32_t>(i);
  // A triangle must leave here: the loop would cut it to two points, miss its size-3 exit and
  // return nothing.
  if (n == 3) return {l[0], l[1], l[2]};
  while (true) {
    bool found = false;
    for (size_t j = 0; j < l.size(); j++) {
      size_t m = l.size();
      uint32_t prev = l[(j + m - 1) % m], cur = l[j], next = l[(j + 1) % m];
      Point pp = pts[prev], pc = pts[cur], pn = pts[next];
      if (!(s * cross(pc - pp, pn - pp) > 1e-10)) continue;
      bool inside = false;
      for (uint32_t k : l) {
        if (k == prev || k == cur || k == next) continue;
        Point pk = pts[k];
        // Points on an edge count as inside, within 1e-10, so a corner touching another vertex is
        // not cut.
        if (s * cross(pc - pp, pk - pp) >= -1e-10 && s * cross(pn - pc, pk - pc) >= -1e-10 &&
            s * cross(pp - pn, pk - pn) >= -1e-10) {
          inside = true;
          break;
        }
      }
      if (inside) continue;
      tris.insert(tris.end(), {prev, cur, next});
      l.erase(l.begin() + static_cast<std::ptrdiff_t>(j));
      if (l.size() == 3) {
        tris.insert(tris.end(), {l[0], l[1], l[2]});
        return tris;
      }
      found = true;
      break;  // the scan restarts at j = 0
    }
    // Triangles already found are discarded too, so a failed outline gives no fill rather than
    // part of one. Otherwise each pass removes one vertex, which ends the loop: 44 vertices give
    // 42 triangles.
    if (!found) return {};
  }
}

void paint_elements(const BrandArt& art, uitk::Painter& painter, uitk::Rect target,
                    const std::vector<float>& stroke_progress, const std::vector<float>& fill_progress, float opacity) {
  float w = target.width(), h = target.height();
  // Written as negated comparisons so that NaN sizes or opacity also return early.
  if (!(w > 0) || !(opacity > 0) || !(h > 0)) return;
  bool dark = painter.style().visuals.dark_mode;
  float stroke_factor = dark ? 0.95f : 0.9f, fill_factor = dark ? 0.96f : 1.0f;
  uitk::Vec2 white = painter.fonts().white_uv();
  for (size_t i = 0; i < art.size(); i++) {
    const ArtElement& el = art[i];
    std::vector<Point> pts = shape_outline(el);
    for (auto& p : pts) p = {target.min.x + p.x * w, target.min.y + p.y * h};
    if (el.filled && !std::holds_alternative<Polyline>(el.shape)) {
      // Fill progress acts on opacity, whereas stroke progress further down acts on length. The
      // fill is added first so the outline lies over it.
      float a = progress_at(fill_progress, i) * el.opacity * opacity * fill_factor;
      if (a > 0) {
        uitk::Color32 c = scale_colour(el.colour, a);
        uitk::Mesh mesh;
        for (const auto& p : pts) mesh.vertices.push_back({p, white, c});
        mesh.indices = ear_clip_outline(pts);
        painter.add(std::move(mesh));
      }
    }
    float p = progress_at(stroke_progress, i);
    if (p > 0 && pts.size() >= 2) {
      float len = 0;
      for (size_t k = 1; k < pts.size(); k++) len += uitk::distance(pts[k - 1], pts[k]);
      // The budget is the length still to draw. Half of a 400-unit square ring is 200: two whole
      // sides are taken, and a segment longer than the remainder is cut by interpolation.
      float budget = std::min(p, 1.0f) * len;
      std::vector<Point> path{pts[0]};
      for (size_t k = 1; k < pts.size(); k++) {
        float seg = uitk::distance(pts[k - 1], pts[k]);
        if (seg <= budget) {
          path.push_back(pts[k]);
          budget -= seg;
        } else {
          if (seg > 0) path.push_back(pts[k - 1] + (pts[k] - pts[k - 1]) * (budget / seg));
          break;
        }
      }
      if (path.size() >= 2) {
        uitk::Color32 c = scale_colour(el.colour, el.opacity * opacity * stroke_factor);
        // Thin outlines are kept at 0.8 or more: 0.01 of a 10-unit target would be 0.1. A colour
        // faded to nothing gets width 0.
        float width = c == uitk::Color32{} ? 0.0f : std::max(el.stroke_width * std::min(w, h), 0.8f);
        uitk::PathShape ps;
        ps.points = std::move(path);
        // A finished ring already ends on its first point, and closing a partial one would draw a
        // chord across the shape.
        ps.closed = false;
        ps.stroke = {width, c};
        painter.add(std::move(ps));
      }
    }
  }
}

uitk::ColorImage render_mark(const BrandArt& art, int size) {
  constexpr int kSub = 4;
  uitk::ColorImage image(std::max(size, 0), std::max(size, 0));
  if (size <= 0) return image;
  const float scale = static_cast<float>(size);
  for (const ArtElement& el : art) {
    std::vector<Point> pts = shape_outline(el);
    if (pts.empty()) continue;
    for (auto& p : pts) p = p * scale;
    const bool fill = el.filled && !std::holds_alternative<Polyline>(el.shape) && pts.size() >= 3;
    const float half = std::max(el.stroke_width * scale, 0.0f) / 2;
    float x0 = pts[0].x, y0 = pts[0].y, x1 = x0, y1 = y0;
    for (const Point& p : pts) {
      x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x), y1 = std::max(y1, p.y);
    }
    // Only pixels the shape and half its stroke can reach are sampled, cut to the image so that
    // image.at stays in range; px1 and py1 are exclusive.
    const int px0 = std::max(0, static_cast<int>(std::floor(x0 - half))),
              py0 = std::max(0, static_cast<int>(std::floor(y0 - half)));
    const int px1 = std::min(size, static_cast<int>(std::ceil(x1 + half))),
              py1 = std::min(size, static_cast<int>(std::ceil(y1 + half)));
    const uitk::Color32 colour = scale_colour(el.colour, std::clamp(el.opacity, 0.0f, 1.0f));
    for (int y = py0; y < py1; y++)
      for (int x = px0; x < px1; x++) {
        int hits = 0;
        for (int sy = 0; sy < kSub; sy++)
          for (int sx = 0; sx < kSub; sx++) {
            const Point p{static_cast<float>(x) + (static_cast<float>(sx) + 0.5f) / kSub,
                          static_cast<float>(y) + (static_cast<float>(sy) + 0.5f) / kSub};
            // Fill and stroke count as one coverage, so where they overlap the element is blended
            // once, not twice.
            if ((fill && inside_ring(pts, p)) || (half > 0 && near_path(pts, p, half))) hits++;
          }
        if (hits == 0) continue;
        // The element's colour at its coverage, over what is there.
        const uitk::Color32 src = scale_colour(colour, static_cast<float>(hits) / (kSub * kSub));
        uitk::Color32& dst = image.at(x, y);
        const float keep = 1.0f - static_cast<float>(src.a) / 255.0f;
        const auto over = [keep](uint8_t s, uint8_t d) {
          return static_cast<uint8_t>(std::min(255.0f, static_cast<float>(s) + static_cast<float>(d) * keep + 0.5f));
        };
        // Premultiplied source-over: a half-covered teal pixel has red 7 and alpha 128, and over
        // opaque white its red becomes 7 + 127 + 0.5, truncated to 134.
        dst = {over(src.r, dst.r), over(src.g, dst.g), over(src.b, dst.b), over(src.a, dst.a)};
      }
  }
  return image;
}

}  // namespace nv_art
