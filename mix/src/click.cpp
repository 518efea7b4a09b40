/*
 * Adds a metronome to the main buffers: a short decaying sine on each beat that sounds within the
 * block, with its own pitch and level for the first beat of a bar. Nothing is kept between calls,
 * so a click cut by a block edge is picked up again from the position alone. TempoWalk turns the
 * block start into ticks to find a beat to begin with, then turns each beat back into samples.
 */
#include "mix/click.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <string_view>

#include "common/arith.hpp"
#include "model/session.hpp"

namespace dravelin::mix {

namespace {

// Bounds the work of one call; beats past this count are left out of the block.
constexpr std::size_t kMaxBeats = 4096;

// A stored NaN must end here, since std::clamp in the caller would let it through.
double setting(const model::Session& session, std::string_view key, double fallback) noexcept {
  const auto found = session.edit.values.find(key);
  if (found == session.edit.values.end() || !std::isfinite(found->second)) return fallback;
  return found->second;
}

double click_samples_per_tick(double rate, double bpm) noexcept {
  return 60.0 * rate / (bpm * static_cast<double>(model::kTicksPerQuarter));
}

// Walks the tempo segments (the first from tick 0; 120 bpm without events).
struct TempoWalk {
  const std::vector<model::TempoEvent>& tempos;
  double rate;

  std::size_t segments() const noexcept { return std::max<std::size_t>(tempos.size(), 1); }
  double bpm(std::size_t i) const noexcept { return tempos.empty() ? 120.0 : tempos[i].bpm; }
  double start_tick(std::size_t i) const noexcept { return i == 0 ? 0.0 : static_cast<double>(tempos[i].tick); }

  // Adds up the whole segments before the tick, then the part of its own; the last segment has no
  // end.
  std::int64_t samples_of(std::int64_t tick) const noexcept {
    const double t = static_cast<double>(tick);
    double sum = 0.0;
    for (std::size_t i = 0;; ++i) {
      const double s = click_samples_per_tick(rate, bpm(i));
      if (i + 1 >= segments() || t < start_tick(i + 1)) return round_i64(sum + s * (t - start_tick(i)));
      sum += s * (start_tick(i + 1) - start_tick(i));
    }
  }

  // The inverse, left unrounded; `start` is the sample position where segment i begins.
  double ticks_of(std::int64_t position) const noexcept {
    const double p = static_cast<double>(position);
    double start = 0.0;
    for (std::size_t i = 0;; ++i) {
      const double s = click_samples_per_tick(rate, bpm(i));
      if (i + 1 < segments()) {
        const double next = start + s * (start_tick(i + 1) - start_tick(i));
        if (p >= next) {
          start = next;
          continue;
        }
      }
      return (p - start) / s + start_tick(i);
    }
  }
};

}  // namespace

void render_click(const model::Session& session, std::int64_t position, std::size_t frames,
                  std::span<std::vector<float>> main) noexcept {
  if (frames == 0 || main.empty()) return;
  const double rate = static_cast<double>(session.sample_rate);
  const double volume_db = std::clamp(setting(session, "click.volume_db", -6.0), -60.0, 12.0);
  const double accent_note = std::clamp(setting(session, "click.accent_note", 84.0), 0.0, 127.0);
  const double accent_velocity = setting(session, "click.accent_velocity", 127.0);
  const double normal_note = std::clamp(setting(session, "click.normal_note", 72.0), 0.0, 127.0);
  const double normal_velocity = setting(session, "click.normal_velocity", 100.0);

  // 30 ms, 1440 frames at 48000 Hz.
  const auto length = static_cast<std::int64_t>(0.03 * rate);
  const float level = std::pow(10.0f, static_cast<float>(volume_db) / 20.0f);
  const auto frequency = [](double note) { return 440.0 * std::exp2((note - 69.0) / 12.0); };
  // Velocity scales linearly: 100 at -6 dB gives 100/127 * 0.501, about 0.39.
  const auto amplitude = [&](double velocity) {
    return static_cast<float>(std::min(std::max(velocity, 1.0), 127.0) / 127.0) * level;
  };

  const auto& map = session.tempo;
  const TempoWalk walk{map.tempos, rate};
  const std::int64_t frame_count =
      frames > static_cast<std::uint64_t>(kI64Max) ? kI64Max : static_cast<std::int64_t>(frames);
  const std::int64_t end = sat_add(position, frame_count);

  // Start one click length back, so a click still sounding at the block start is found.
  const std::int64_t t0 = sat_sub(std::max<std::int64_t>(round_i64(walk.ticks_of(sat_sub(position, length))), 0), 1);
  // Back to the start of the beat holding t0; a beat that has already died away is skipped by the
  // overlap test below.
  std::int64_t beat = sat_sub(t0, map.tick_to_bbt(t0).tick);

  for (std::size_t n = 0; n < kMaxBeats; ++n) {
    const std::int64_t m = walk.samples_of(beat);
    if (m >= end) break;
    if (position < sat_add(m, length)) {
      const bool accent = map.tick_to_bbt(beat).beat == 1;
      const double f = frequency(accent ? accent_note : normal_note);
      const float a = amplitude(accent ? accent_velocity : normal_velocity);
      // j counts from the click's own start, which keeps phase and decay continuous across blocks:
      // with a beat at 24000 and a block at 24960, j begins at 960 and lands on frame 0.
      for (std::int64_t j = std::max<std::int64_t>(sat_sub(position, m), 0); j < length; ++j) {
        const std::int64_t i = sat_sub(sat_add(m, j), position);
        if (i < 0) continue;
        if (i >= frame_count) break;
        const double jd = static_cast<double>(j);
        const float tone = static_cast<float>(std::sin(2.0 * std::numbers::pi * f * jd / rate));
        // Falls to about 0.0025 by the end, so cutting the click there leaves hardly a step.
        const float decay = static_cast<float>(std::exp(-6.0 * jd / static_cast<double>(length)));
        const float sample = tone * decay * a;
        const auto index = static_cast<std::size_t>(i);
        for (auto& channel : main)
          if (index < channel.size()) channel[index] += sample;
      }
    }
    const model::MeterEvent meter = map.meter_at(beat);
    // The meter's denominator sets the beat, an eighth in 6/8. The inner bound avoids a division
    // by zero, the outer one keeps the step from being 0.
    const std::int64_t beat_ticks =
        std::max<std::int64_t>(model::kTicksPerWhole / std::max<std::int64_t>(meter.denominator, 1), 1);
    beat = sat_add(beat, beat_ticks);
  }
}

}  // namespace dravelin::mix
