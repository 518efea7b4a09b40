/*
 * Turns a time in seconds into progress values and paints the mark from them. art_animation is a
 * pure function of element count and time, so nothing is kept between frames and the caller
 * supplies the clock. paint_art rescales its elapsed time to fit a duration and adds a caption,
 * while paint_mark reserves a strip and hands it to paint_mark_panel, which uses the seconds
 * unscaled. Both painters clip to their rectangle and leave the elements to paint_elements.
 */
#include "nv_art/animation.hpp"

#include <cmath>
#include <limits>
#include <numbers>

namespace nv_art {

namespace {
float smooth(float h) { return h * h * (3 - 2 * h); }
}  // namespace

ArtAnimation art_animation(size_t n, bool reduce_motion, double t) {
  ArtAnimation a;
  if (reduce_motion) {
    a.stroke_progress.assign(n, 1);
    a.fill_progress.assign(n, 1);
    a.fade = 1;
    a.angle = 0;
    a.phase = 0.5f;
    return a;
  }
  // NaN, infinite and negative times all become 0, the start of the timeline.
  if (!(std::isfinite(t) && t > 0)) t = 0;
  for (size_t i = 0; i < n; i++) {
    // Starts are spread over 0.3 s from first to last element; a single element gets 0 because n -
    // 1 would divide by zero.
    double d = n == 1 ? 0.0 : 0.3 * static_cast<double>(i) / static_cast<double>(n - 1);
    a.stroke_progress.push_back(static_cast<float>(std::clamp((t - d) / 0.9, 0.0, 1.0)));
    // A fill begins when its own stroke ends. The last element strokes from 0.3 to 1.2 s and fills
    // until 0.9 + 0.3 + 0.55 = 1.75 s, the figure paint_art scales by.
    a.fill_progress.push_back(smooth(static_cast<float>(std::clamp((t - 0.9 - d) / 0.55, 0.0, 1.0))));
  }
  a.fade = static_cast<float>(std::min(t / 0.6, 1.0));
  a.angle = static_cast<float>(std::fmod(t, 64.0) / 64.0 * 2 * std::numbers::pi);
  a.phase = static_cast<float>(std::fmod(t, 4.0) * 0.25);
  return a;
}

uitk::Rect paint_art(const BrandArt& art, uitk::Painter& painter, const ArtParams& params) {
  // Durations above 1.4 are cut to 1.4, and zero, negative or non-finite ones become 1.4, so the
  // division below is always by a positive number.
  double d = std::isfinite(params.duration) && params.duration > 0 ? std::min(params.duration, 1.4) : 1.4;
  double e = std::isfinite(params.elapsed) ? std::max(params.elapsed, 0.0) : 0.0;
  double p = e / d;
  ArtAnimation a = art_animation(art.size(), params.reduce_motion, 1.75 * p);
  float f = params.reduce_motion ? 1.0f : smooth(static_cast<float>(std::clamp((p - 0.52) / 0.48, 0.0, 1.0)));
  uitk::Painter clipped = painter.with_clip_rect(params.target);
  float o = std::isfinite(params.opacity) ? std::clamp(params.opacity, 0.0f, 1.0f) : 0.0f;
  const uitk::Rect& t = params.target;
  float hterm = 0.36f * t.height();
  float side = std::isnan(hterm) ? 0.4f * t.width() : std::min(0.4f * t.width(), hterm);
  // The argument order matters: with a NaN side, std::max returns its first argument, 0, and
  // paint_elements then draws nothing.
  side = std::min(std::max(0.0f, side), 164.0f);
  uitk::Vec2 c{t.center().x, t.center().y - 64};
  uitk::Rect square = uitk::Rect::from_center_size(c, {side, side});
  paint_elements(art, clipped, square, a.stroke_progress, a.fill_progress, o);
  uitk::Color32 colour = clipped.style().visuals.text_color().faded(f * o);
  return clipped.text({c.x, square.max.y + 30}, uitk::Align::Center, uitk::Align::Center, params.caption,
                      uitk::FontId::proportional(34), colour);
}

uitk::Rect paint_mark(const BrandArt& art, uitk::Ui& ui, bool reduce_motion, double elapsed) {
  auto [rect, resp] = ui.allocate_exact_size({ui.available_width(), 150}, uitk::Sense::hover());
  paint_mark_panel(art, ui.painter(), rect, reduce_motion, elapsed);
  return rect;
}

void paint_mark_panel(const BrandArt& art, uitk::Painter& painter, uitk::Rect r, bool reduce_motion, double elapsed) {
  ArtAnimation a = art_animation(art.size(), reduce_motion, elapsed);
  uitk::Painter p = painter.with_clip_rect(r);
  const uitk::Visuals& v = p.style().visuals;
  float k1 = v.dark_mode ? 0.16f : 0.12f, k2 = v.dark_mode ? 0.8f : 0.6f;
  if (a.fade > 0) {
    p.rect_filled(r, 8, v.faint_bg_color.faded(a.fade));
    // One lattice step is 96, so n steps reach at least the strip's diagonal at whatever angle, up
    // to the cap of 32. A 600 by 150 strip gives ceil(618.5 / 96) = 7, hence 15 * 15 = 225 stars.
    double diag = std::ceil(std::hypot(static_cast<double>(r.width()), static_cast<double>(r.height())) / 96.0);
    double nn = std::min(diag, 32.0);
    int n = std::isnan(nn)                                               ? 0
            : nn >= static_cast<double>(std::numeric_limits<int>::max()) ? std::numeric_limits<int>::max()
            : nn <= 0                                                    ? 0
                                                                         : static_cast<int>(nn);
    float cx = r.center().x, cy = r.center().y, ang = a.angle;
    float ca = std::cos(ang), sa = std::sin(ang);
    uitk::Color32 star = v.weak_color().faded(k1 * a.fade);
    float sw = star == uitk::Color32{} ? 0.0f : 0.7f;
    for (int P = -n; P <= n; P++)
      for (int Q = -n; Q <= n; Q++) {
        uitk::Vec2 c{cx + 96 * P * ca - 96 * Q * sa, cy + 96 * P * sa + 96 * Q * ca};
        uitk::PathShape s;
        s.closed = true;
        for (int k = 0; k < 16; k++) {
          float th = ang - std::numbers::pi_v<float> / 2 + static_cast<float>(k) * std::numbers::pi_v<float> / 8;
          // Even points are tips at 48, half the lattice step, so neighbouring stars meet tip to
          // tip; star and lattice turn by the same angle and stay joined.
          float rad = k % 2 == 0 ? 48.0f : 24.0f;
          s.points.push_back({c.x + rad * std::cos(th), c.y + rad * std::sin(th)});
        }
        s.stroke = {sw, star};
        p.add(std::move(s));
      }
    p.line_segment({r.min.x, r.max.y - 1}, {r.max.x, r.max.y - 1}, {0.7f, v.weak_color().faded(k1 * a.fade)});
    // The 90-unit streak starts wholly left of the strip at phase 0 and reaches the right edge as
    // phase nears 1, so the wrap back to 0 is not visible.
    float x0 = r.min.x - 180 + a.phase * (r.width() + 180);
    for (int i = 0; i < 30; i++) {
      float k = (static_cast<float>(i) / 30.0f) * (static_cast<float>(i) / 30.0f) * a.fade * k2;
      p.line_segment({x0 + 3.0f * i, r.max.y - 1}, {x0 + 3.0f * i + 3, r.max.y - 1},
                     {1.2f, uitk::Color32{79, 70, 229, 255}.faded(k)});
    }
  }
  float wterm = r.width();
  float side = std::isnan(wterm) ? r.height() - 18 : std::min(r.height() - 18, wterm);
  side = std::max(0.0f, side);
  paint_elements(art, p, uitk::Rect::from_center_size(r.center(), {side, side}), a.stroke_progress, a.fill_progress, 1);
}

}  // namespace nv_art
