/*
 * Three distortion effects: a tanh waveshaper, a half- or full-wave rectifier, and a bit-depth and
 * sample-rate reducer with added noise. In each, derive() turns parameter values into smoother
 * targets, while prepare() sizes the per-channel state, sets the smoothing speed and then calls
 * derive() and reset(). process() steps the smoothers once per frame, outside the channel loop, so
 * the channels of a frame share the same gains. Non-finite input goes through finite_or_zero()
 * before it can reach the filter or hold memories.
 */
#include "dsp/saturation.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace dravelin::dsp {

namespace {

// Tone settings at or above this leave the low-pass out.
constexpr float kToneOff = 19999.0f;

float smoothing_20ms(float rate) noexcept { return smoothing_coeff(0.02, rate); }

}  // namespace

// ---------------------------------------------------------------------------
// Saturator

Saturator::Saturator() : BuiltinEffect(Builtin::Saturator) {
  // Built with the drive still at unity: the first step (coefficient 0 until
  // prepared) takes it to its target.
  derive();
}

void Saturator::derive() noexcept {
  drive_.set_target(db_to_gain(value(kDrive)));
  // A bias of 100 gives an offset of 0.5 at the tanh input, and 0 keeps the curve symmetric.
  asymmetry_.set_target(value(kBias) / 100.0f * 0.5f);
  mix_.set_target(value(kMix) / 100.0f);
  output_.set_target(db_to_gain(value(kOutput)));
  const float tone = value(kTone);
  // One-pole coefficient: 1000 Hz at 48000 gives exp(-0.131), about 0.877. The value 0 tells
  // process() to skip the low-pass. It isn't smoothed; a new value takes effect at the next block.
  tone_coeff_ = tone >= kToneOff ? 0.0f : float(std::exp(-2.0 * std::numbers::pi * double(tone) / double(rate_)));
}

void Saturator::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const std::size_t count = limit_channels(channels);
  DcBlocker blocker;
  blocker.c = DcBlocker::coeff_10hz(rate_);
  blockers_.assign(count, blocker);
  tone_memory_.assign(count, 0.0f);
  const float c = smoothing_20ms(rate_);
  for (SmoothedParam* s : {&drive_, &asymmetry_, &mix_, &output_}) s->coeff = c;
  // Needs the new rate_ for the tone coefficient, and must come before reset(), which snaps the
  // smoothers to the targets set here.
  derive();
  reset();
}

void Saturator::reset() noexcept {
  for (auto& b : blockers_) b.clear();
  std::fill(tone_memory_.begin(), tone_memory_.end(), 0.0f);
  for (SmoothedParam* s : {&drive_, &asymmetry_, &mix_, &output_}) s->snap();
}

void Saturator::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, blockers_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  const float tone = tone_coeff_;
  // The curve's offset and scale change only while drive or asymmetry move.
  float curve_drive = std::numeric_limits<float>::quiet_NaN();
  // NaN equals nothing, itself included, so the first frame fails the equality test below and
  // computes lo and norm.
  float curve_bias = curve_drive;
  float lo = 0.0f;
  float norm = 1.0f;

  for (std::size_t i = 0; i < n; ++i) {
    const float d = drive_.step();
    const float b = asymmetry_.step();
    const float m = mix_.step();
    const float g = output_.step();
    if (!(d == curve_drive && b == curve_bias)) {
      curve_drive = d;
      curve_bias = b;
      lo = std::tanh(b);
      // With d = 2 and b = 0.25 this is 1 / (0.978 - 0.245), about 1.364. The floor of 0.001 caps
      // the factor at 1000 when the drive is close to zero.
      norm = 1.0f / std::max(std::tanh(d + b) - lo, 0.001f);
    }
    for (std::size_t ch = 0; ch < handled; ++ch) {
      float& sample = buffers[ch][i];
      const float x = finite_or_zero(sample);
      // Normalised so that 0 maps to 0 and 1 to 1.
      float s = (std::tanh(d * x + b) - lo) * norm;
      // An offset curve adds a constant component, which the blocker takes out. At b = 0 the curve
      // is odd, so that step is left out.
      if (b > 0.0f) s = blockers_[ch].run(s);
      if (tone > 0.0f) {
        float& memory = tone_memory_[ch];
        // Equal to (1 - tone) * s + tone * memory, so a larger coefficient follows the input more
        // slowly.
        s = flush(s + tone * (memory - s));
        memory = s;
      }
      sample = (s * m + x * (1.0f - m)) * g;
    }
  }
}

// ---------------------------------------------------------------------------
// Rectifier

Rectifier::Rectifier() : BuiltinEffect(Builtin::Rectifier) {
  derive();
  mix_.snap();
  output_.snap();
}

void Rectifier::derive() noexcept {
  mix_.set_target(value(kMix) / 100.0f);
  output_.set_target(db_to_gain(value(kOutput)));
}

void Rectifier::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  DcBlocker blocker;
  blocker.c = DcBlocker::coeff_10hz(rate_);
  blockers_.assign(limit_channels(channels), blocker);
  const float c = smoothing_20ms(rate_);
  mix_.coeff = c;
  output_.coeff = c;
  derive();
  reset();
}

void Rectifier::reset() noexcept {
  for (auto& b : blockers_) b.clear();
  mix_.snap();
  output_.snap();
}

void Rectifier::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, blockers_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  // Read once per block, so a mode change lands on a block edge. Values that don't round to 1
  // select half-wave.
  const bool full_wave = std::round(value(kMode)) == 1.0f;

  for (std::size_t i = 0; i < n; ++i) {
    const float m = mix_.step();
    const float g = output_.step();
    for (std::size_t ch = 0; ch < handled; ++ch) {
      float& sample = buffers[ch][i];
      const float x = finite_or_zero(sample);
      const float r = full_wave ? std::fabs(x) : std::max(x, 0.0f);
      // Rectifying shifts the mean: a full-scale sine averages about 0.637 full-wave and 0.318
      // half-wave. The blocker therefore runs in both modes.
      const float y = blockers_[ch].run(r);
      sample = (y * m + x * (1.0f - m)) * g;
    }
  }
}

// ---------------------------------------------------------------------------
// Lo-fi

LoFi::LoFi() : BuiltinEffect(Builtin::LoFi) {
  derive();
  mix_.snap();
  noise_level_.snap();
}

void LoFi::derive() noexcept {
  mix_.set_target(value(kMix) / 100.0f);
  const float amount = value(kNoise) / 100.0f;
  // The square gives finer control at low settings: 50 yields 0.025 and 100 yields 0.1.
  noise_level_.set_target(amount * amount * 0.1f);
}

void LoFi::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  held_.assign(limit_channels(channels), 0.0f);
  const float c = smoothing_20ms(rate_);
  mix_.coeff = c;
  noise_level_.coeff = c;
  derive();
  reset();
}

void LoFi::reset() noexcept {
  std::fill(held_.begin(), held_.end(), 0.0f);
  // Starting at 1 makes the very first frame take a sample instead of playing the cleared hold
  // value.
  hold_phase_ = 1.0f;
  mix_.snap();
  noise_level_.snap();
}

void LoFi::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, held_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  // Quantiser step for a -1 to 1 range: 8 bits give 2^-7 = 0.0078125.
  const float step = std::exp2(1.0f - value(kBits));
  // Capped at 1 so that the single subtraction per frame is enough to keep the phase bounded.
  const float increment = std::min(value(kSampleRate) / rate_, 1.0f);

  for (std::size_t i = 0; i < n; ++i) {
    const float m = mix_.step();
    const float level = noise_level_.step();
    hold_phase_ += increment;
    const bool take = hold_phase_ >= 1.0f;
    for (std::size_t ch = 0; ch < handled; ++ch) {
      float& sample = buffers[ch][i];
      const float x = finite_or_zero(sample);
      if (take) {
        // Drawn separately for each channel and added before rounding, so the noise is quantised
        // along with the signal.
        const float w = level > 0.0f ? noise_.uniform() * level : 0.0f;
        held_[ch] = std::round((x + w) / step) * step;
      }
      sample = held_[ch] * m + x * (1.0f - m);
    }
    // Keeping the remainder preserves the average rate. With an increment of 0.25 after a reset,
    // frames 0, 3, 7 and 11 are taken.
    if (take) hold_phase_ -= 1.0f;
  }
}

}  // namespace dravelin::dsp
