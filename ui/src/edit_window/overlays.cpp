/*
 * Works out the geometry of the scroll bars, the session overview, marker lines and the blinking
 * insertion point, and paints the overview. Positions come from the session's extent, its length
 * plus some spare seconds, which serves as the scale between samples and pixels. The drag
 * functions invert that mapping, so the drawing and dragging formulas must change together.
 */
#include "ui/edit_window/overlays.hpp"

#include <algorithm>
#include <cmath>

#include "common/arith.hpp"

namespace dravelin::ui::edit_window {

namespace {

constexpr float kThumbMinWidth = 24;
constexpr float kThumbMinHeight = 20;

// The floor of 100 keeps the view box from vanishing while the timeline is very narrow. Drawing
// and clicking both use it, so they agree on the box's width.
double overview_view_width(float timeline_width) { return std::max(double(timeline_width), 100.0); }

}  // namespace

// At least 1, because callers divide by it, and the sum saturates instead of overflowing.
std::int64_t session_extent(const model::Session& session, double seconds) noexcept {
  return std::max<std::int64_t>(sat_add(session.end(), round_i64(double(session.sample_rate) * seconds)), 1);
}

HScrollBar hscroll_bar(const model::Session& session, const Box& canvas, float panel_bottom) {
  return hscroll_bar(session.edit, session_extent(session, 30), canvas, panel_bottom);
}

// The span covers the session or the visible range, whichever reaches further, so the thumb still
// fits when scrolled past the end. With 1000 px at 100 samples per pixel, scroll 0 and an extent
// of 400000, the view covers 100000 samples and the thumb is a quarter of the bar, 250 px.
HScrollBar hscroll_bar(const model::EditState& edit, std::int64_t extent, const Box& canvas, float panel_bottom) {
  const double w = canvas.width();
  const double visible = w * edit.zoom.samples_per_px;
  const double s = double(edit.zoom.scroll);
  const double d = std::max(s + visible, double(extent));
  const double a = std::clamp(s / d, 0.0, 1.0);
  const double b = std::clamp(visible / d, 0.02, 1.0);
  HScrollBar bar;
  bar.span = d;
  const float x0 = float(canvas.left + a * w);
  bar.thumb = {x0, canvas.bottom + 3, x0 + std::max(float(b * w), kThumbMinWidth), panel_bottom - 3};
  return bar;
}

// Converts thumb travel to canvas pixels. With a span of 400000, a 1000 px canvas and 100 samples
// per pixel, 10 px of thumb gives 40 px of scroll.
double hscroll_drag_px(const HScrollBar& bar, const Box& canvas, double spp, float dx) noexcept {
  return bar.span * (double(dx) / double(canvas.width())) / spp;
}

// No thumb when the content fits. Otherwise its height is the visible share of the canvas: content
// of 1000 in a height of 500 gives 250.
std::optional<Box> vscroll_thumb(const Box& canvas, float panel_right, float scroll_y, float content_h) {
  const float h = canvas.height();
  if (!(content_h > h)) return std::nullopt;
  const float top = canvas.top + (scroll_y / content_h) * h;
  return Box{canvas.right + 2, top, panel_right - 2, top + std::max(h * h / content_h, kThumbMinHeight)};
}

// Thumb travel is scaled by content over canvas, so 10 points become 20 when the content is twice
// as high. The limit allows the same 40 points of slack as max_scroll_y.
float vscroll_drag(float scroll_y, float dy, float content_h, float canvas_height) noexcept {
  const float limit = std::max(0.0f, content_h - canvas_height + 40);
  return std::min(limit, std::max(0.0f, scroll_y + dy * content_h / canvas_height));
}

uitk::Color32 marker_line_color(const std::optional<model::Rgb>& color) noexcept {
  if (!color) return {64, 55, 18, 70};
  // Channels are scaled by 0.4 to match the alpha of 102 out of 255; 200 becomes 80.
  const auto scale = [](std::uint8_t c) { return std::uint8_t(std::clamp(std::floor(c * 0.4 + 0.5), 0.0, 255.0)); };
  return {scale(color->r), scale(color->g), scale(color->b), 102};
}

// The phase flips every half second; the second value is the time in seconds to the next flip. At
// 0.6 s after `since`, v is 1.2: an odd phase with 0.4 s left. Times that aren't finite give the
// default.
Blink insertion_blink(double since, double now) noexcept {
  const double v = (now - since) * 2;
  if (!std::isfinite(v)) return {};
  const double whole = std::floor(v);
  const bool even = std::fmod(whole, 2.0) == 0;
  return {even, (1 - (v - whole)) * 0.5};
}

// Visible tracks share the height equally, at least 1 px each, and a track without an active
// playlist keeps its empty lane. Clips are drawn at least 1 px wide so that short ones still show.
// The view box is cut off at the right end of the area.
Overview overview(const model::Session& session, const Box& bar, float timeline_width,
                  std::optional<std::int64_t> playhead) {
  Overview o;
  o.area = {bar.left + 8, bar.top + 4, bar.right - 8, bar.bottom - 4};
  o.extent = session_extent(session, 10);
  const double t = double(o.extent);
  const double aw = o.area.width();
  std::vector<const model::Track*> lanes;
  for (const auto& tr : session.tracks)
    if (!tr->hidden) lanes.push_back(&*tr);
  const float h = std::max(o.area.height() / float(std::max<std::size_t>(lanes.size(), 1)), 1.0f);
  for (std::size_t i = 0; i < lanes.size(); ++i) {
    const float y = o.area.top + float(i) * h;
    const model::Playlist* pl = lanes[i]->active();
    if (pl == nullptr) continue;
    for (const model::Clip& c : pl->clips) {
      const float left = float(o.area.left + aw * double(c.start) / t);
      const float right = std::max(float(o.area.left + aw * double(sat_add(c.start, c.length)) / t), left + 1);
      o.clips.push_back({{left, y + 0.5f, right, y + h - 0.5f}, c.color.value_or(lanes[i]->color)});
    }
  }
  const double s = double(session.edit.zoom.scroll);
  const double span = overview_view_width(timeline_width) * session.edit.zoom.samples_per_px;
  o.view = {float(o.area.left + aw * s / t), o.area.top - 2, float(o.area.left + aw * std::min((s + span) / t, 1.0)),
            o.area.bottom + 2};
  if (playhead) o.playhead = float(o.area.left + aw * double(*playhead) / t);
  return o;
}

void paint_overview(uitk::Painter& painter, const Overview& o, bool light) {
  const auto rect = [](const Box& b) { return uitk::Rect::from_min_max({b.left, b.top}, {b.right, b.bottom}); };
  for (const OverviewBlock& c : o.clips) painter.rect_filled(rect(c.rect), 0, {c.color.r, c.color.g, c.color.b, 255});
  const uitk::Color32 box = light ? uitk::Color32{40, 42, 48, 255} : uitk::Color32{255, 255, 255, 255};
  painter.rect_stroke(rect(o.view), 2, {1.5f, box}, uitk::StrokeKind::Outside);
  if (o.playhead) {
    const uitk::Color32 red = light ? uitk::Color32{210, 48, 42, 255} : uitk::Color32{232, 60, 50, 255};
    painter.line_segment({*o.playhead, o.area.top}, {*o.playhead, o.area.bottom}, {1, red});
  }
}

// Centres the view on the click by subtracting half its width. With an extent of 1000000 and a
// view of 200000 samples, a click in the middle gives 0.5 - 0.1 = 0.4, so 400000. A fraction that
// isn't finite, as from an area without width, becomes 0.
std::int64_t overview_scroll_target(const Overview& o, const model::Session& session, float timeline_width, float x) {
  const double t = double(o.extent);
  const double s = double(session.edit.zoom.scroll);
  const double span = overview_view_width(timeline_width) * session.edit.zoom.samples_per_px;
  double f = (double(x) - o.area.left) / o.area.width() - 0.5 * ((s + span) / t - s / t);
  f = std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.0;
  return f64_to_i64(f * t);
}

}  // namespace dravelin::ui::edit_window
