/*
 * Works out the shapes and colours that clips and lanes are painted with: fade curves, the pitch
 * range of a MIDI clip, grid line colours and waveform outlines. The functions keep no state and
 * paint nothing; they return points, sizes or colours. Values that are not finite are mostly
 * replaced on the way, so that one bad sample or gain does not spoil a whole line.
 */
#include "ui/edit_window/clip_geometry.hpp"

#include <algorithm>
#include <cmath>

#include "common/arith.hpp"

namespace dravelin::ui::edit_window {

namespace {

constexpr std::size_t kFadeSegmentsMin = 64;
constexpr std::size_t kFadeSegmentsMax = 4096;

// Light and dark lane backgrounds with the bar and grid targets over them.
constexpr model::Rgb kLaneLight{210, 212, 216};
constexpr model::Rgb kLaneDark{36, 36, 37};
constexpr model::Rgb kBarLight{162, 166, 172};
constexpr model::Rgb kBarDark{66, 66, 70};
constexpr model::Rgb kGridLight{188, 191, 196};
constexpr model::Rgb kGridDark{52, 52, 54};

double mean_level(model::Rgb c) noexcept { return (double(c.r) + double(c.g) + double(c.b)) / 3.0; }

}  // namespace

float fade_gain(const model::Fade& fade, float g) noexcept { return fade.value_at(g); }

// Returns points first to last, both included, of a curve cut into n segments; n must be above 0
// because each point divides by it. A caller can ask for part of a curve and get the same points
// as in the whole.
std::vector<uitk::Vec2> fade_curve_points(std::size_t n, float x0, float x1, const Box& rect, const model::Fade& fade,
                                          bool fade_in, std::size_t first, std::size_t last) {
  std::vector<uitk::Vec2> out;
  // Without this test the unsigned size below could wrap around to a huge number.
  if (last < first) return out;
  out.reserve(last - first + 1);
  for (std::size_t i = first; i <= last; ++i) {
    const float f = float(i) / float(n);
    // A fade-out is the same law read backwards: it starts at 1 and ends at 0.
    float g = fade_in ? f : 1.0f - f;
    g = std::isfinite(g) ? std::clamp(g, 0.0f, 1.0f) : 0.0f;
    const float v = fade_gain(fade, g);
    out.emplace_back(x0 + f * (x1 - x0), rect.bottom - (rect.bottom - rect.top) * v);
  }
  return out;
}

std::size_t fade_segments(float span, float body_height, float display_scale) noexcept {
  const float f = std::isfinite(display_scale) ? std::clamp(display_scale, 0.5f, 4.0f) : 1.0f;
  // The height counts as well as the width, since a short but tall fade is steep and would show
  // corners if only its width set the number of segments.
  const float v = std::max(std::fabs(span), body_height) * f;
  if (!std::isfinite(v)) return kFadeSegmentsMin;
  auto n = std::size_t(std::ceil(std::clamp(v, float(kFadeSegmentsMin), float(kFadeSegmentsMax))));
  // An even count puts a point exactly halfway, where the fade's handle sits. A span of 101 at
  // scale 1 gives 102; the maximum is even already, so this cannot exceed it.
  if (n % 2 == 1) ++n;
  return n;
}

// The level at which paint_clip_fades places the handle, halfway along the fade.
float fade_handle_gain(const model::Fade& fade) noexcept {
  return model::fade_warp(model::fade_midpoint(fade.shape), fade.curvature);
}

NoteSpan note_span(const model::Sequence& sequence) noexcept {
  if (sequence.notes.empty()) return {};
  int lowest = 255, highest = 0;
  for (const model::Note& n : sequence.notes) {
    lowest = std::min<int>(lowest, n.pitch);
    highest = std::max<int>(highest, n.pitch);
  }
  // Two pitches of margin on each side, held to 0..255. A clip with only pitch 60 gives lo 58 and
  // a span of 4. The span is at least 1 here because paint_notes divides by it.
  const int lo = std::max(lowest - 2, 0);
  const int hi = std::min(highest + 2, 255);
  return {lo, hi > lo ? hi - lo : 1};
}

uitk::Color32 grid_line_color(model::Rgb target, model::Rgb background) noexcept {
  const double lt = mean_level(target);
  const double lb = mean_level(background);
  if (lt > lb) {
    const auto a = std::uint8_t(std::clamp(std::round((lt - lb) / (255 - lb) * 255), 0.0, 255.0));
    return {a, a, a, a};
  }
  // Darkening uses black. The lower limit of 1 avoids dividing by zero on a black background, and
  // equal levels give alpha 0.
  const auto a = std::uint8_t(std::clamp(std::round((lb - lt) / std::max(lb, 1.0) * 255), 0.0, 255.0));
  return {0, 0, 0, a};
}

uitk::Color32 bar_line_color(bool light) noexcept {
  return light ? grid_line_color(kBarLight, kLaneLight) : grid_line_color(kBarDark, kLaneDark);
}

uitk::Color32 grid_line_color(bool light) noexcept {
  return light ? grid_line_color(kGridLight, kLaneLight) : grid_line_color(kGridDark, kLaneDark);
}

std::vector<std::optional<WaveColumn>> waveform_outline_band(std::span<const std::optional<WaveColumn>> columns,
                                                             WaveEdge edge, float w) {
  const auto pick = [edge](const WaveColumn& c) { return edge == WaveEdge::Low ? c.lo : c.hi; };
  std::vector<std::optional<WaveColumn>> out(columns.size());
  for (std::size_t j = 0; j < columns.size(); ++j) {
    if (!columns[j]) continue;
    const float h = pick(*columns[j]);
    // Each column reaches halfway to its neighbours' levels, so adjoining columns meet without
    // gaps. For levels 2 and 6 with w 1, the first covers 1.5 to 4.5 and the second 3.5 to 6.5. A
    // missing neighbour counts as the column's own level.
    const float b = j > 0 && columns[j - 1] ? (pick(*columns[j - 1]) + h) / 2 : h;
    const float a = j + 1 < columns.size() && columns[j + 1] ? (pick(*columns[j + 1]) + h) / 2 : h;
    float lo = h, hi = h;
    for (float v : {b, a}) {
      if (!std::isfinite(v)) continue;
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
    out[j] = WaveColumn{lo - w / 2, hi + w / 2};
  }
  return out;
}

std::vector<uitk::Vec2> waveform_sample_points(std::span<const float> samples, std::int64_t first, double offset,
                                               const model::Clip& clip, const model::Session& session,
                                               const WaveView& view) {
  std::vector<uitk::Vec2> out;
  out.reserve(samples.size());
  const float zoom = session.edit.zoom.waveform_zoom;
  for (std::size_t k = 0; k < samples.size(); ++k) {
    const double p = double(sat_add(first, std::int64_t(k))) + offset;
    const std::int64_t q = f64_to_i64(p);  // NaN gives 0, beyond the range the extremes
    // The clip's gain is looked up at a place inside the clip, so samples just outside it take the
    // gain at its nearer edge.
    const std::int64_t d = std::clamp<std::int64_t>(sat_sub(q, clip.start), 0, std::max<std::int64_t>(clip.length, 0));
    const float gain = clip.gain_at(d);
    float a = samples[k] * gain * zoom;
    a = std::isfinite(a) ? std::clamp(a, -1.0f, 1.0f) : 0.0f;
    const auto x = float(double(view.left) + (p - view.start) / view.spp);
    // Screen y grows downwards, so a positive sample lies above the middle: with mid 50 and half
    // 20, a value of 0.5 gives 40.
    out.emplace_back(x, view.mid - a * view.half);
  }
  return out;
}

}  // namespace dravelin::ui::edit_window
