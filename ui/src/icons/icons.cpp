/*
 * Draws small single-colour icons, chosen by name, from filled shapes and strokes. paint_icon
 * turns the target rectangle into an origin, a size and a base stroke width, packs them with the
 * painter and colour into a Pen, and hands that to draw. The shapes are placed by fractions of the
 * rectangle, so they scale with it, while stroke widths stay within fixed limits. Nothing is kept
 * between calls.
 */
#include "ui/icons/icons.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <tuple>
#include <utility>
#include <vector>

#include "uitk/painter.hpp"

namespace dravelin::ui::icons {

namespace {

using uitk::Color32;
using uitk::Rect;
using uitk::Stroke;
using uitk::Vec2;

// The shapes of one icon in its rectangle: points given as fractions of the
// width and height.
struct Pen {
  // The painter is held by reference, so a Pen must not outlive it. x0 and y0 are the top left
  // corner, w and h the size, and r is the base stroke width, not a radius.
  uitk::Painter& p;
  float x0, y0, w, h, r;
  Color32 c;

  // With x0 = 10 and w = 20, a = 0.28 gives x = 15.6. Fractions outside 0 to 1 are not clamped and
  // land outside the rectangle.
  Vec2 at(float a, float b) const { return {x0 + a * w, y0 + b * h}; }
  Stroke stroke(float k = 1.0f) const { return {r * k, c}; }

  void fill(std::vector<Vec2> pts) const { p.polygon(std::move(pts), c, {}); }
  void tri(float a0, float b0, float a1, float b1, float a2, float b2) const {
    fill({at(a0, b0), at(a1, b1), at(a2, b2)});
  }
  void seg(float a0, float b0, float a1, float b1, float k = 1.0f) const {
    p.line_segment(at(a0, b0), at(a1, b1), stroke(k));
  }
  void poly(std::vector<Vec2> pts, float k = 1.0f) const { p.line(std::move(pts), stroke(k)); }
  // The corners are fractions but the radius is in pixels, as in the other helpers that take one;
  // callers scale it themselves.
  void rect_fill(float a0, float b0, float a1, float b1, float radius) const {
    p.rect_filled(Rect::from_min_max(at(a0, b0), at(a1, b1)), radius, c);
  }
  void rect_stroke(Rect rect, float radius) const { p.rect_stroke(rect, radius, stroke(), uitk::StrokeKind::Middle); }
  void circle_fill(float a, float b, float radius) const { p.circle_filled(at(a, b), radius, c); }
  void circle_stroke(float a, float b, float radius, float k = 1.0f) const {
    p.circle_stroke(at(a, b), radius, stroke(k));
  }
};

// Corner radii are whole pixels from 0 to 255.
float whole_radius(float v) { return std::clamp(std::round(v), 0.0f, 255.0f); }

// Names are compared exactly, including case. An unknown or empty name is no error: it falls
// through to a plain outlined square.
void draw(const Pen& d, std::string_view name) {
  const float w = d.w;
  const float h = d.h;
  if (name == "play") {
    d.tri(0.28f, 0.18f, 0.82f, 0.50f, 0.28f, 0.82f);
  } else if (name == "stop") {
    d.rect_fill(0.26f, 0.26f, 0.74f, 0.74f, 1);
  } else if (name == "record") {
    // Circle radii follow the width alone, so in a rectangle that isn't square the circle stays
    // round, though its centre follows both sides.
    d.circle_fill(0.50f, 0.50f, 0.27f * w);
  } else if (name == "rewind") {
    d.tri(0.50f, 0.28f, 0.50f, 0.72f, 0.22f, 0.50f);
    d.tri(0.76f, 0.28f, 0.76f, 0.72f, 0.48f, 0.50f);
  } else if (name == "ffwd") {
    d.tri(0.24f, 0.28f, 0.52f, 0.50f, 0.24f, 0.72f);
    d.tri(0.50f, 0.28f, 0.78f, 0.50f, 0.50f, 0.72f);
  } else if (name == "rtz") {
    d.rect_fill(0.24f, 0.26f, 0.34f, 0.74f, 0);
    d.tri(0.76f, 0.26f, 0.76f, 0.74f, 0.36f, 0.50f);
  } else if (name == "end") {
    d.rect_fill(0.66f, 0.26f, 0.76f, 0.74f, 0);
    d.tri(0.24f, 0.26f, 0.64f, 0.50f, 0.24f, 0.74f);
  } else if (name == "loop") {
    // For a height of 20 the radius is 0.2 * 20 = 4 pixels.
    d.rect_stroke(Rect::from_min_max(d.at(0.20f, 0.30f), d.at(0.80f, 0.70f)), whole_radius(0.2f * h));
    // The arrowhead is centred on the outline's top edge: its tip is at 0.30, halfway between 0.20
    // and 0.40.
    d.tri(0.55f, 0.20f, 0.68f, 0.30f, 0.55f, 0.40f);
  } else if (name == "zoom") {
    d.circle_stroke(0.42f, 0.40f, 0.2f * w);
    // In a square rectangle the handle starts about 0.205 of the width from the lens centre, just
    // outside the ring's radius of 0.2.
    d.seg(0.56f, 0.55f, 0.80f, 0.80f, 1.6f);
  } else if (name == "trim") {
    d.seg(0.50f, 0.20f, 0.50f, 0.80f);
    d.seg(0.15f, 0.50f, 0.85f, 0.50f);
    d.tri(0.15f, 0.50f, 0.27f, 0.40f, 0.27f, 0.60f);
    d.tri(0.85f, 0.50f, 0.73f, 0.40f, 0.73f, 0.60f);
  } else if (name == "link") {
    d.circle_stroke(0.38f, 0.50f, 0.16f * w);
    // The centres are 0.24 of the width apart and the radii add up to 0.32, so the rings overlap.
    d.circle_stroke(0.62f, 0.50f, 0.16f * w);
  } else if (name == "plus") {
    d.seg(0.50f, 0.25f, 0.50f, 0.75f);
    d.seg(0.25f, 0.50f, 0.75f, 0.50f);
  } else if (name == "minus") {
    d.seg(0.25f, 0.50f, 0.75f, 0.50f);
  } else if (name == "note") {
    d.circle_fill(0.38f, 0.72f, 0.13f * w);
    // The head reaches to 0.38 + 0.13 = 0.51 of the width, so a stem at 0.50 touches its right
    // side.
    d.seg(0.50f, 0.72f, 0.50f, 0.20f);
    d.seg(0.50f, 0.20f, 0.72f, 0.32f);
  } else if (name == "gear") {
    d.circle_stroke(0.50f, 0.50f, 0.2f * w);
    const Vec2 c = d.at(0.5f, 0.5f);
    for (int i = 0; i < 8; ++i) {
      // Screen y grows downwards, so growing angles turn clockwise.
      const float a = float(i) * std::numbers::pi_v<float> / 4.0f;
      const Vec2 dir{std::cos(a), std::sin(a)};
      // Eight teeth, 45 degrees apart, start just outside the ring. Both offsets use the width,
      // which keeps the gear round in any rectangle.
      d.p.line_segment({c.x + dir.x * 0.22f * w, c.y + dir.y * 0.22f * w},
                       {c.x + dir.x * 0.34f * w, c.y + dir.y * 0.34f * w}, d.stroke(1.4f));
    }
  } else if (name == "lock") {
    d.rect_fill(0.22f, 0.46f, 0.78f, 0.88f, whole_radius(0.08f * w));
    std::vector<Vec2> shackle;
    // Thirteen points, 15 degrees apart, make a half ellipse from 0.31 to 0.69 of the width. Both
    // ends lie at 0.46 of the height, the top of the body, so the shackle joins it without a gap.
    for (int i = 0; i <= 12; ++i) {
      const float a = float(i) * 15.0f * std::numbers::pi_v<float> / 180.0f;
      shackle.push_back({d.x0 + 0.5f * w - 0.19f * w * std::cos(a), d.y0 + 0.46f * h - 0.266f * w * std::sin(a)});
    }
    d.poly(std::move(shackle));
  } else if (name == "wave") {
    std::vector<Vec2> pts;
    const float mid = d.y0 + 0.5f * h;
    for (int i = 0; i <= 24; ++i) {
      const float t = float(i) / 24.0f;
      // The envelope is 1 in the middle (t = 0.5) and 1 - 1.6 * 0.5 = 0.2 at both ends, so the
      // wave swells and fades. The sine runs through 18 radians, nearly three periods, and its
      // minus sign makes the first swing go up, as y grows downwards.
      const float env = std::max(1.0f - 1.6f * std::abs(t - 0.5f), 0.1f);
      pts.push_back({d.x0 + (0.12f + 0.76f * t) * w, mid + env * 0.28f * h * std::sin(-18.0f * t)});
    }
    d.poly(std::move(pts));
  } else if (name == "click") {
    // Only the outline gets the icon's colour here; the fill is left at its default.
    d.p.polygon({d.at(0.50f, 0.15f), d.at(0.78f, 0.85f), d.at(0.22f, 0.85f)}, {}, d.stroke());
    d.seg(0.50f, 0.70f, 0.70f, 0.25f);
  } else if (name == "speaker") {
    d.fill({d.at(0.20f, 0.40f), d.at(0.34f, 0.40f), d.at(0.52f, 0.22f), d.at(0.52f, 0.78f), d.at(0.34f, 0.60f),
            d.at(0.20f, 0.60f)});
  } else if (name == "scrubber") {
    d.fill({d.at(0.18f, 0.40f), d.at(0.30f, 0.40f), d.at(0.46f, 0.24f), d.at(0.46f, 0.76f), d.at(0.30f, 0.60f),
            d.at(0.18f, 0.60f)});
    // Two arcs around the middle of the cone's open side, the outer one thinner. Nine points go
    // from -0.8 to 0.8 radians, and k scales the width and the height separately, so these arcs
    // stretch with the rectangle.
    for (const auto& [k, width] : std::initializer_list<std::pair<float, float>>{{0.14f, 1.0f}, {0.26f, 0.8f}}) {
      std::vector<Vec2> arc;
      for (int i = 0; i <= 8; ++i) {
        const float a = -0.8f + 0.2f * float(i);
        arc.push_back({d.x0 + 0.46f * w + k * w * std::cos(a), d.y0 + 0.5f * h + k * h * std::sin(a)});
      }
      d.poly(std::move(arc), width);
    }
  } else if (name == "pencil") {
    d.seg(0.25f, 0.75f, 0.72f, 0.28f, 2.2f);
    d.tri(0.18f, 0.82f, 0.22f, 0.66f, 0.34f, 0.78f);
  } else if (name == "grabber") {
    d.rect_stroke(Rect::from_min_max(d.at(0.30f, 0.45f), d.at(0.72f, 0.82f)), 4);
    // The fingers start at 0.47, a little below the palm's top edge at 0.45, so that no gap shows
    // between them.
    for (const auto& [x, top] :
         std::initializer_list<std::pair<float, float>>{{0.34f, 0.22f}, {0.45f, 0.16f}, {0.56f, 0.18f}, {0.67f, 0.26f}})
      d.seg(x, 0.47f, x, top);
    d.seg(0.30f, 0.62f, 0.18f, 0.48f);
  } else if (name == "selector") {
    d.seg(0.50f, 0.20f, 0.50f, 0.80f);
    d.seg(0.40f, 0.20f, 0.60f, 0.20f);
    d.seg(0.40f, 0.80f, 0.60f, 0.80f);
    struct Pair {
      float left, right, top, bottom;
    };
    // Each pair is mirrored about the centre line: left and right add up to 1, as in 0.12 + 0.88.
    for (const auto& q : std::initializer_list<Pair>{Pair{0.12f, 0.88f, 0.40f, 0.60f}, Pair{0.18f, 0.82f, 0.28f, 0.72f},
                                                     Pair{0.24f, 0.76f, 0.36f, 0.64f}, Pair{0.30f, 0.70f, 0.24f, 0.76f},
                                                     Pair{0.36f, 0.64f, 0.38f, 0.62f}}) {
      d.seg(q.left, q.top, q.left, q.bottom, 0.7f);
      d.seg(q.right, q.top, q.right, q.bottom, 0.7f);
    }
  } else if (name == "zoom_toggle") {
    d.poly({d.at(0.34f, 0.24f), d.at(0.18f, 0.24f), d.at(0.18f, 0.38f)});
    d.poly({d.at(0.66f, 0.24f), d.at(0.82f, 0.24f), d.at(0.82f, 0.38f)});
    d.poly({d.at(0.34f, 0.76f), d.at(0.18f, 0.76f), d.at(0.18f, 0.62f)});
    d.poly({d.at(0.66f, 0.76f), d.at(0.82f, 0.76f), d.at(0.82f, 0.62f)});
    d.rect_fill(0.34f, 0.41f, 0.66f, 0.59f, 1);
  } else if (name == "triangle_down") {
    d.tri(0.25f, 0.35f, 0.75f, 0.35f, 0.50f, 0.68f);
  } else if (name == "tab_transient") {
    d.seg(0.08f, 0.50f, 0.30f, 0.50f);
    d.tri(0.42f, 0.50f, 0.28f, 0.36f, 0.28f, 0.64f);
    // The bars shrink from 0.84 - 0.16 = 0.68 of the height down to 0.20, like a sound dying away.
    for (const auto& [x, top, bottom] : std::initializer_list<std::tuple<float, float, float>>{
             {0.50f, 0.16f, 0.84f}, {0.64f, 0.18f, 0.82f}, {0.78f, 0.30f, 0.70f}, {0.92f, 0.40f, 0.60f}})
      d.seg(x, top, x, bottom);
  } else {
    // The inset is a quarter of the width on all four sides, so a 20 by 20 rectangle gets a square
    // from 5 to 15.
    const float in = w / 4.0f;
    d.rect_stroke(Rect::from_min_max({d.x0 + in, d.y0 + in}, {d.x0 + w - in, d.y0 + h - in}), 1);
  }
}

}  // namespace

// A width of 20 gives about 1.43. Widths below 16.8 stay at 1.2 and those above 33.6 at 2.4, so
// lines neither vanish in small icons nor clog large ones.
float stroke_width(float width) noexcept { return std::clamp(width / 14.0f, 1.2f, 2.4f); }

// The height plays no part in the stroke: a 28 by 14 rectangle gets the same 2.0 as a 28 by 28
// one.
void paint_icon(uitk::Painter& painter, uitk::Rect rect, std::string_view name, uitk::Color32 color) {
  const float w = rect.max.x - rect.min.x;
  const float h = rect.max.y - rect.min.y;
  draw(Pen{painter, rect.min.x, rect.min.y, w, h, stroke_width(w), color}, name);
}

}  // namespace dravelin::ui::icons
