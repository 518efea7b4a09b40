/*
 * Shifts pitch by reading a delay line through two taps that sweep a window, half a window apart,
 * and fade into each other. The dry signal is delayed to the middle of that sweep. prepare sets
 * the rate, window and lines and then resets; process carries the sweep phase on from block to
 * block.
 */
#include "dsp/pitch_shifter.hpp"

#include "dsp/catalog.hpp"

#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {
namespace ps {
enum Index : std::size_t { kSemitones, kCents, kMix };
}  // namespace ps

float window_for(float rate) noexcept { return std::max(0.05f * rate, 16.0f); }
}  // namespace

PitchShifter::PitchShifter() : values_(builtin_info(Builtin::PitchShifter).params) {
  shift_.coeff = smoothing_coeff_ms(30.0, rate_);
  mix_.coeff = smoothing_coeff_ms(20.0, rate_);
  update_targets();
  shift_.snap();
  mix_.snap();
}

const PluginInfo& PitchShifter::info() const noexcept { return builtin_info(Builtin::PitchShifter); }

void PitchShifter::update_targets() noexcept {
  shift_.set_target(values_.at(ps::kSemitones) + values_.at(ps::kCents) / 100.0f);
  mix_.set_target(values_.at(ps::kMix) / 100.0f);
}

void PitchShifter::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  window_ = window_for(rate_);
  // A tap reaches just under the window plus 2 samples back; the rest is headroom for
  // interpolation.
  make_delay_lines(lines_, channels, std::size_t(window_) + 8);
  shift_.coeff = smoothing_coeff_ms(30.0, rate_);
  mix_.coeff = smoothing_coeff_ms(20.0, rate_);
  // Must come before reset, which snaps the smoothers to their targets.
  update_targets();
  reset();
}

void PitchShifter::reset() noexcept {
  for (auto& line : lines_) line.clear();
  phase_ = 0.0f;
  shift_.snap();
  mix_.snap();
}

bool PitchShifter::set_param(std::string_view id, float value) noexcept {
  if (!values_.set(id, value)) return false;
  update_targets();
  return true;
}

std::size_t PitchShifter::latency() const noexcept { return std::size_t(std::round(window_ / 2.0f + 1.0f)); }

void PitchShifter::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, lines_.size());
  if (handled == 0) return;
  const std::size_t n = block_length(buffers, handled, frames);
  const float w = window_;
  const float dry_pos = std::max(w / 2.0f + 2.0f, 1.0f);

  for (std::size_t f = 0; f < n; ++f) {
    const float shift = shift_.step();
    const float r = std::exp2(shift / 12.0f);
    const float mix = mix_.step();
    // Changing the delay by 1 - r per sample makes a tap read at speed r: an octave up gives r =
    // 2, and the delay shrinks by one sample per frame.
    float phase = phase_ + (1.0f - r) / w;
    phase -= std::floor(phase);
    // A tiny negative phase can round to 1 when the floor is subtracted.
    if (!std::isfinite(phase) || phase >= 1.0f) phase = 0.0f;
    phase_ = phase;

    const float t = std::sin(std::numbers::pi_v<float> * phase);
    // This weight is zero where tap a wraps, and wb is zero at phase 0.5 where tap b wraps, which
    // hides both jumps.
    const float wa = t * t;
    const float wb = 1.0f - wa;
    const float phase2 = phase < 0.5f ? phase + 0.5f : phase - 0.5f;
    const float pos_a = w * phase + 2.0f;
    const float pos_b = w * phase2 + 2.0f;

    for (std::size_t c = 0; c < handled; ++c) {
      DelayLine& line = lines_[c];
      line.write(finite_or_zero(buffers[c][f]));
      const float a = line.read_frac(pos_a);
      const float b = line.read_frac(pos_b);
      const float dry = line.read_frac(dry_pos);
      buffers[c][f] = (b * wb + a * wa) * mix + dry * (1.0f - mix);
    }
  }
}

}  // namespace dravelin::dsp
