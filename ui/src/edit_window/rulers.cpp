/*
 * Chooses where a ruler puts its ticks for a span of sample positions, words their labels, and
 * maps tempos to heights in a band and back. ruler_ticks takes the zoom from the session, picks a
 * spacing wide enough in pixels for the format, and hands it to a listing helper that appends to
 * one vector; tick_label words a single position. On the tempo side, tempo_y and tempo_at_y undo
 * each other only when both get the same TempoBounds, top and bottom.
 */
#include "ui/edit_window/rulers.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "common/arith.hpp"

namespace dravelin::ui::edit_window {

namespace {

// Growth stops at the first step to reach this. Steps run 1, 2, 10, 20, 100 and so on, so the
// largest is 20,000,000,000.
constexpr std::int64_t kSampleStepCap = 10000000001;
constexpr std::array<double, 18> kTimeStepSeconds = {0.001, 0.005, 0.01, 0.05, 0.1, 0.25, 0.5, 1,   2,
                                                     5,     10,    15,   30,   60,  120,  300, 600, 1800};
constexpr std::array<std::int64_t, 8> kBarSteps = {1, 2, 4, 8, 16, 32, 64, 128};

std::int64_t leading_digit(std::int64_t v) noexcept {
  while (v >= 10) v /= 10;
  return v;
}

// Rounded down to a multiple of a positive step.
std::int64_t floor_to_step(std::int64_t v, std::int64_t step) noexcept {
  return std::int64_t(floor_div(v, step) * step);
}

void list_steps(std::vector<RulerTick>& out, std::int64_t first, std::int64_t step, std::int64_t end) {
  for (std::int64_t p = first; p <= end && out.size() < kMaxTicks; p = sat_add(p, step)) {
    out.push_back({p, true});
    // The next step would overflow; sat_add would pin p at the maximum and, with end that large,
    // list the same position until the cap.
    if (p > kI64Max - step) break;
  }
}

// Minor ticks sit at whole quarters of the step, rounded down (step 4410 gives 1102, 2204, 3306),
// and need more than 8 px per quarter. The cap is tested once per major tick, so a major and its
// three minors are never split.
void list_time_steps(std::vector<RulerTick>& out, std::int64_t first, std::int64_t step, std::int64_t end, double spp) {
  const std::int64_t q = step / 4;
  const bool minors = double(q) / spp > 8 && step >= 4;
  for (std::int64_t p = first; p <= end; p = sat_add(p, step)) {
    if (out.size() >= kMaxTicks) break;
    out.push_back({p, true});
    if (minors)
      for (std::int64_t k = 1; k <= 3; ++k) out.push_back({sat_add(p, q * k), false});
    if (p > kI64Max - step) break;
  }
}

void list_bars(std::vector<RulerTick>& out, const model::Session& s, std::int64_t x, std::int64_t end, double spp) {
  const model::GridValue bar{model::grid::Note{model::NoteValue::Bar, false, false}};
  // The bar length is measured at x alone, so later bars under another tempo or meter can be
  // spaced differently.
  const double bar_points = double(bar.step_at(x, s.sample_rate, s.tempo, s.frame_rate)) / spp;
  std::int64_t g = 256;
  for (std::int64_t candidate : kBarSteps)
    if (double(candidate) * bar_points >= 60) {
      g = candidate;
      break;
    }
  // Any g above 1 means half of it fell short of 60 px, so g bars span under 120 px. Beats
  // therefore appear only when each bar is ticked.
  const bool beats = double(g) * bar_points >= 240;
  std::int64_t b = s.tempo.tick_to_bbt(s.tempo.sample_to_tick(x, s.sample_rate)).bar;
  // Aligns to bars 1, 1+g, 1+2g, so ticks keep their bars while scrolling: bar 7 with g of 4 goes
  // back 2 to bar 5. The 128-bit subtraction cannot overflow.
  b -= std::int64_t(floor_mod(i128(b) - 1, g));
  for (std::size_t k = 0; k < kMaxBarTicks; ++k) {
    const std::int64_t pos = s.tempo.bbt_to_sample({b, 1, 0}, s.sample_rate);
    if (pos > end) break;
    out.push_back({pos, true});
    if (beats) {
      const std::uint32_t num = s.tempo.meter_at(s.tempo.sample_to_tick(pos, s.sample_rate)).numerator;
      for (std::uint32_t beat = 2; num >= 2 && beat <= num; ++beat)
        out.push_back({s.tempo.bbt_to_sample({b, std::int64_t(beat), 0}, s.sample_rate), false});
    }
    b = sat_add(b, g);
  }
}

}  // namespace

// Takes the first step of at least 90 px: at 1 sample per pixel it climbs 1, 2, 10, 20 and stops
// at 100.
std::int64_t sample_ruler_step(double spp) noexcept {
  std::int64_t s = 1;
  while (90 * spp > double(s) && s < kSampleStepCap) s *= leading_digit(s) == 2 ? 5 : 2;
  return s;
}

// Takes the first listed duration of at least 70 px, else an hour. At 48000 Hz and 100 samples per
// pixel it needs 7000 samples: 0.1 s gives 4800, so 0.25 s wins with 12000. The floor of 1 keeps
// the step positive for the division and loops that use it.
std::int64_t time_ruler_step(std::uint32_t sample_rate, double spp) noexcept {
  double seconds = 3600;
  for (double candidate : kTimeStepSeconds)
    if (candidate * sample_rate >= 70 * spp) {
      seconds = candidate;
      break;
    }
  return std::max<std::int64_t>(f64_to_i64(seconds * sample_rate), 1);
}

std::vector<RulerTick> ruler_ticks(const model::Session& session, model::TimeFormat format, std::int64_t start,
                                   std::int64_t end) {
  const double spp = session.edit.zoom.samples_per_px;
  // Ticks never start before zero. Rounding x down to a step can still put the first tick left of
  // the visible start.
  const std::int64_t x = std::max<std::int64_t>(start, 0);
  std::vector<RulerTick> out;
  switch (format) {
    case model::TimeFormat::Samples: {
      const std::int64_t step = sample_ruler_step(spp);
      list_steps(out, floor_to_step(x, step), step, end);
      break;
    }
    case model::TimeFormat::MinSecs:
    case model::TimeFormat::Timecode:
    case model::TimeFormat::FeetFrames: {
      const std::int64_t step = time_ruler_step(session.sample_rate, spp);
      list_time_steps(out, floor_to_step(x, step), step, end, spp);
      break;
    }
    case model::TimeFormat::BarsBeats: list_bars(out, session, x, end, spp); break;
  }
  return out;
}

// The second timecode ruler must differ from the session's rate, so a 25 fps session gets 30 and
// any other gets 25.
model::FrameRate ruler_frame_rate(const model::Session& session, bool second_timecode) noexcept {
  if (!second_timecode) return session.frame_rate;
  return session.frame_rate == model::FrameRate::Fps25 ? model::FrameRate::Fps30 : model::FrameRate::Fps25;
}

std::string tick_label(const model::Session& s, model::TimeFormat format, model::FrameRate rate,
                       std::int64_t position) {
  switch (format) {
    case model::TimeFormat::BarsBeats:
      return fmt::format("{}", s.tempo.tick_to_bbt(s.tempo.sample_to_tick(position, s.sample_rate)).bar);
    case model::TimeFormat::MinSecs: {
      const double t = double(position) / double(s.sample_rate);
      // Whole seconds get the short form, so 120 s reads "2:00"; other times leave the switch for
      // the full format below.
      if (std::fabs(t - std::trunc(t)) < 0.000000001) {
        const std::int64_t whole = f64_to_i64(t);
        return fmt::format("{}:{:02}", f64_to_i64(t / 60), whole % 60);
      }
      break;
    }
    default: break;
  }
  return model::time::format_position(position, format, s.sample_rate, s.tempo, rate, s.timecode_start,
                                      s.feet_frames_origin());
}

// Pads the tempo range by 20 bpm each way within 20 and 400, so tempos of 100 to 140 give 80 to
// 160. Events that are all NaN count as an empty map.
TempoBounds tempo_bounds(const model::TempoMap& map) noexcept {
  double slowest = std::numeric_limits<double>::infinity();
  double fastest = -std::numeric_limits<double>::infinity();
  for (const model::TempoEvent& e : map.tempos) {
    if (std::isnan(e.bpm)) continue;
    slowest = std::min(slowest, e.bpm);
    fastest = std::max(fastest, e.bpm);
  }
  if (slowest > fastest) slowest = fastest = 120.0;  // an empty map reads as 120 bpm
  TempoBounds b{std::max(slowest - 20, 20.0), std::min(fastest + 20, 400.0)};
  // A lone tempo of 500 gives lo 480 and hi 400; this reopens the range to 480 to 520.
  if (!(b.hi - b.lo >= 1)) b.hi = b.lo + 40;
  return b;
}

// Leaves 4 px free at both ends: lo lands on bottom - 4 and hi on top + 4. With bounds 80 to 160
// in a band from 0 to 48, 120 bpm lands at 24. Tempos outside the bounds are not clamped.
float tempo_y(double bpm, const TempoBounds& bounds, float top, float bottom) noexcept {
  const double h = double(bottom) - double(top) - 8;
  return float((double(bottom) - 4) - ((bpm - bounds.lo) / std::max(bounds.hi - bounds.lo, 1.0)) * h);
}

// Inverse of tempo_y, rounded to a tenth of a bpm and not clamped to the bounds. The band must be
// taller than its 8 px of margins.
double tempo_at_y(float y, const TempoBounds& bounds, float top, float bottom) noexcept {
  const double h = double(bottom) - double(top) - 8;
  const double b = bounds.lo + (((double(bottom) - 4) - double(y)) / h) * (bounds.hi - bounds.lo);
  return std::round(b * 10) / 10;
}

std::string tempo_bound_label(double bpm) {
  if (!std::isfinite(bpm)) return fmt::format("{}", bpm);
  return fmt::format("{:.0f}", std::nearbyint(bpm));
}

// xs runs parallel to map.tempos. Events at tick 0 or earlier are passed over, so the opening
// tempo cannot be picked. Distances are cut to tenths of a pixel, so 3.14 and 3.11 tie and the
// lower index wins; no distance is too far.
std::optional<std::size_t> tempo_to_remove(const model::TempoMap& map, const std::vector<float>& xs, float px) {
  std::optional<std::size_t> best;
  double best_tenths = 0;
  for (std::size_t i = 0; i < map.tempos.size() && i < xs.size(); ++i) {
    if (map.tempos[i].tick <= 0) continue;
    const double tenths = std::trunc(std::fabs(double(xs[i]) - double(px)) * 10);
    if (!best || tenths < best_tenths) {
      best = i;
      best_tenths = tenths;
    }
  }
  return best;
}

}  // namespace dravelin::ui::edit_window
