/*
 * Paints the time-based parts of the edit window: bar and grid lines, automation lanes, time ruler
 * rows and the tempo editor. Each painter reads the session or track and maps sample positions to
 * x with x_of, using the scroll position and samples per pixel, so the layers line up.
 * automation_scale supplies the value range that turns a parameter into a height. The only state
 * kept between calls is the pair of grid line memos in paint_grid_lines.
 */
#include "ui/edit_window/lane_paint.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/arith.hpp"
#include "dsp/catalog.hpp"
#include "ui/edit_window/clip_geometry.hpp"
#include "ui/edit_window/rulers.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Color32;

// A cap limits how many lines one request may ask for; the minimum spacing below decides whether
// that kind is drawn at all.
constexpr std::size_t kMaxBarLines = 600;
constexpr std::size_t kMaxGridLines = 2000;
constexpr float kBarMinPoints = 6;
constexpr float kGridMinPoints = 7;

Color32 pick(bool light, Color32 l, Color32 d) { return light ? l : d; }

uitk::Vec2 at(float x, float y) { return {x, y}; }

// The grid lines of the last request of each kind (bars, grid): every row of
// a frame asks for the same ones, so they are worked out once a frame.
struct GridLineMemo {
  bool valid = false;
  model::GridValue grid;
  std::int64_t lo = 0, hi = 0;
  std::uint32_t rate = 0;
  model::FrameRate frame_rate{};
  std::size_t cap = 0;
  model::TempoMap tempo;
  std::vector<std::int64_t> lines;
};

// Everything that grid.lines reads is part of the comparison, so a new input to it must be added
// here too, or stale lines would be painted. The returned reference points into the memo and holds
// until the next call with the same memo.
const std::vector<std::int64_t>& memo_grid_lines(GridLineMemo& m, const model::Session& s, const model::GridValue& grid,
                                                 std::int64_t lo, std::int64_t hi, std::size_t cap) {
  if (!(m.valid && m.grid == grid && m.lo == lo && m.hi == hi && m.rate == s.sample_rate &&
        m.frame_rate == s.frame_rate && m.cap == cap && m.tempo == s.tempo)) {
    m.lines = grid.lines(lo, hi, s.sample_rate, s.tempo, s.frame_rate, cap);
    m.grid = grid;
    m.lo = lo;
    m.hi = hi;
    m.rate = s.sample_rate;
    m.frame_rate = s.frame_rate;
    m.cap = cap;
    m.tempo = s.tempo;
    m.valid = true;
  }
  return m.lines;
}

void paint_lines_of(uitk::Painter& p, const model::Session& s, const model::GridValue& grid, std::int64_t lo,
                    std::int64_t hi, float min_points, std::size_t cap, float left, float top, float bottom,
                    Color32 color, GridLineMemo& memo) {
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t step = grid.step_at(lo, s.sample_rate, s.tempo, s.frame_rate);
  // Step over samples per pixel is the distance between lines: 96000 samples at 16000 per pixel is
  // 6, which is not above a minimum of 6, so nothing is drawn. The step is taken at lo only; where
  // tempo changes make lines denser further right, the cap is what bounds them. Testing first also
  // spares working out lines that would not show.
  if (!(double(step) / spp > min_points)) return;
  for (std::int64_t line : memo_grid_lines(memo, s, grid, lo, hi, cap)) {
    const float x = x_of(line, left, s.edit.zoom.scroll, spp);
    p.line_segment(at(x, top), at(x, bottom), {1, color});
  }
}

}  // namespace

// Falls back to 0..1 whenever the chain breaks: another kind of parameter, a slot out of range or
// empty, an unknown plugin or an unknown parameter. The slot is checked against the size before it
// is used as an index.
std::pair<float, float> plugin_param_range(const model::Mixer& mixer, const model::AutoParam& param) {
  const auto* plugin = param.get_if<model::auto_param::Plugin>();
  if (plugin == nullptr || plugin->slot >= mixer.inserts.size() || !mixer.inserts[plugin->slot]) return {0, 1};
  const dsp::PluginInfo* info = dsp::find_plugin(mixer.inserts[plugin->slot]->plugin);
  const dsp::ParamInfo* p = info != nullptr ? info->param(plugin->param) : nullptr;
  if (p == nullptr) return {0, 1};
  return {p->min, p->max};
}

// The third number is the value drawn while the lane has no points. Volume and pan take it from
// the mixer; the other parameters use 0.
AutomationScale automation_scale(const model::Track& track, const model::AutoParam& param) {
  using namespace model::auto_param;
  if (param.is<Volume>()) return {-60, 12, track.mixer.volume_db};
  if (const auto* pan = param.get_if<Pan>())
    return {-1, 1, pan->index < track.mixer.pan.size() ? track.mixer.pan[pan->index] : 0.0f};
  if (param.is<SendLevel>()) return {-60, 12, 0};
  if (param.is<SendPan>()) return {-1, 1, 0};
  if (param.is<Plugin>()) {
    const auto [lo, hi] = plugin_param_range(track.mixer, param);
    return {lo, hi, 0};
  }
  return {0, 1, 0};  // Mute, SendMute
}

void paint_grid_lines(uitk::Painter& painter, const model::Session& s, bool light, float left, float right, float top,
                      float bottom) {
  const double spp = s.edit.zoom.samples_per_px;
  const std::int64_t a = std::max<std::int64_t>(s.edit.zoom.scroll, 0);
  const std::int64_t b = sat_add(s.edit.zoom.scroll, round_i64((double(right) - double(left)) * spp));
  // The start was raised to 0, so with a negative scroll the right edge can come before it: scroll
  // -5000 and a width of 2000 samples give a = 0 and b = -3000. Ordering them keeps lo at or below
  // hi.
  const std::int64_t lo = std::min(a, b), hi = std::max(a, b);
  const model::GridValue bar{model::grid::Note{model::NoteValue::Bar, false, false}};
  // Bars and grid each have their own memo; sharing one would make the two requests replace each
  // other on every row. Being thread_local, they outlive the call and need no lock.
  thread_local GridLineMemo bars, grid;
  paint_lines_of(painter, s, bar, lo, hi, kBarMinPoints, kMaxBarLines, left, top, bottom, bar_line_color(light), bars);
  if (s.edit.grid_lines)
    paint_lines_of(painter, s, s.edit.grid, lo, hi, kGridMinPoints, kMaxGridLines, left, top, bottom,
                   grid_line_color(light), grid);
}

void paint_automation_lane(uitk::Painter& painter, bool light, std::int64_t scroll, const model::Track& track,
                           const model::AutoParam& param, const Box& lane, double spp, float origin,
                           float label_clear) {
  const AutomationScale scale = automation_scale(track, param);
  const Color32 line = pick(light, {30, 32, 38, 255}, {240, 240, 240, 255});
  const float height = lane.bottom - lane.top - 8;
  // Leaves 4 points free above and below. In a lane from 0 to 108, 0 dB on the -60..12 scale gives
  // f = 60/72, about 0.83, and y is about 20.7. A value that isn't finite is drawn at the bottom,
  // and the tiny minimum avoids dividing by zero when the range is empty.
  const auto y_of = [&](float v) {
    const float c = std::isfinite(v) ? std::clamp(v, scale.lo, scale.hi) : scale.lo;
    const float f = std::clamp((c - scale.lo) / std::max(scale.hi - scale.lo, 0.000001f), 0.0f, 1.0f);
    return (lane.bottom - 4) - f * height;
  };
  const model::AutomationLane* points = track.lane(param);
  const auto x_at = [&](std::int64_t p) { return x_of(p, origin, scroll, spp); };
  std::vector<uitk::Vec2> path;
  if (points != nullptr && !points->points.empty()) {
    const std::int64_t last = sat_add(scroll, round_i64((double(lane.right) - double(origin)) * spp));
    // The path starts and ends with the lane's value at the visible edges, so the line enters and
    // leaves at the right height even when its nearest points are scrolled away. Points exactly on
    // an edge are skipped below, as these two already cover them.
    path.push_back(at(lane.left, y_of(points->value_at(scroll, scale.value))));
    for (const model::AutomationPoint& pt : points->points) {
      const float x = x_at(pt.at);
      if (lane.left < x && x < lane.right) path.push_back(at(x, y_of(pt.value)));
    }
    path.push_back(at(lane.right, y_of(points->value_at(last, scale.value))));
  } else {
    path = {at(lane.left, y_of(scale.value)), at(lane.right, y_of(scale.value))};
  }
  painter.line(std::move(path), {1.5f, line});
  // Drawn after the line so the circles lie on top. The margin of 4 exceeds the radius of 3 plus
  // half the stroke, so a circle cut by the lane's edge is still painted.
  if (points != nullptr)
    for (const model::AutomationPoint& pt : points->points) {
      const float x = x_at(pt.at);
      if (lane.left - 4 < x && x < lane.right + 4)
        painter.circle(at(x, y_of(pt.value)), 3, Color32{40, 40, 40, 255}, {1.5f, line});
    }
  // The label moves down when label_clear lies below the lane's top.
  painter.text(at(lane.left + 6, std::max(lane.top, label_clear) + 9), uitk::Align::Min, uitk::Align::Center,
               param.to_text(), uitk::FontId::proportional(10), pick(light, {68, 70, 76, 255}, {150, 150, 152, 255}));
}

void paint_time_ruler(uitk::Painter& painter, const model::Session& s, bool light, const TimeRulerRow& row) {
  const Color32 tick = pick(light, {108, 111, 118, 255}, {96, 96, 98, 255});
  const Color32 label = pick(light, {48, 50, 56, 255}, {178, 178, 180, 255});
  const float mid = (row.top + row.bottom) / 2;
  for (const RulerTick& t : ruler_ticks(s, row.format, row.start, row.end)) {
    const float x = x_of(t.position, row.left, s.edit.zoom.scroll, s.edit.zoom.samples_per_px);
    // Major ticks run nearly the full row and carry a label; minor ones are just the bottom 4
    // points.
    if (t.major) {
      painter.line_segment(at(x, row.top + 2), at(x, row.bottom), {1, tick});
      painter.text(at(x + 3, mid), uitk::Align::Min, uitk::Align::Center,
                   tick_label(s, row.format, row.rate, t.position), uitk::FontId::proportional(11), label);
    } else {
      painter.line_segment(at(x, row.bottom - 4), at(x, row.bottom), {1, tick});
    }
  }
  if (row.last)
    painter.line_segment(at(row.left, row.bottom), at(row.right, row.bottom),
                         {1, pick(light, {100, 103, 109, 255}, {14, 14, 14, 255})});
}

void paint_tempo_editor(uitk::Painter& painter, const model::Session& s, const Box& row) {
  constexpr Color32 kFill{24, 40, 32, 255};
  constexpr Color32 kCurve{140, 230, 160, 255};
  constexpr Color32 kLabel{120, 160, 130, 255};
  painter.rect_filled(uitk::Rect::from_min_max({row.left, row.top}, {row.right, row.bottom}), 0, kFill);
  const TempoBounds bounds = tempo_bounds(s.tempo);
  const auto& events = s.tempo.tempos;
  const double spp = s.edit.zoom.samples_per_px;
  // Events are stored in ticks, so the tempo map has to convert them to samples before they can be
  // placed.
  const auto x_at = [&](std::size_t i) {
    return x_of(s.tempo.tick_to_sample(events[i].tick, s.sample_rate), row.left, s.edit.zoom.scroll, spp);
  };
  std::vector<uitk::Vec2> curve;
  for (std::size_t i = 0; i < events.size(); ++i) {
    const float x = std::max(row.left, x_at(i));
    const float r = i + 1 < events.size() ? std::min(x_at(i + 1), row.right) : row.right;
    const float y = tempo_y(events[i].bpm, bounds, row.top, row.bottom);
    // Two points per event draw a staircase, as a tempo holds until the next event. Events at x
    // 100 and 200 in a row ending at 500 give points at 100, 200, 200 and 500; the shared 200
    // makes the vertical jump, and the last tempo runs to the right edge.
    curve.push_back(at(x, y));
    curve.push_back(at(r, y));
    painter.circle_filled(at(x, y), 3, kCurve);
  }
  painter.line(std::move(curve), {1.5f, kCurve});
  const uitk::FontId font = uitk::FontId::proportional(9);
  painter.text(at(row.left + 4, row.top + 8), uitk::Align::Min, uitk::Align::Center, tempo_bound_label(bounds.hi), font,
               kLabel);
  painter.text(at(row.left + 4, row.bottom - 8), uitk::Align::Min, uitk::Align::Center, tempo_bound_label(bounds.lo),
               font, kLabel);
}

}  // namespace dravelin::ui::edit_window
