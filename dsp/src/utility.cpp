/*
 * Simple level and offset tools: a smoothed gain base shared by Gain and Trim, a polarity
 * inverter, and a DC remover with one blocker per channel. The gain classes supply only
 * wanted_gain(); the base handles smoothing and applies the result to the buffers. prepare() fixes
 * the channel count or state size that each process() passes to handled_channels().
 */
#include "dsp/utility.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {
// The floor of the levels whose range reaches -96 dB.
constexpr float kGainFloorDb = -96.0f;
}  // namespace

// ---------------------------------------------------------------------------
// Gain and trim

RampedGainEffect::RampedGainEffect(Builtin which, double ramp_seconds)
    : BuiltinEffect(which), ramp_seconds_(ramp_seconds) {}

void RampedGainEffect::prepare(std::size_t, std::size_t channels, float sample_rate) {
  channels_ = limit_channels(channels);
  gain_.coeff = smoothing_coeff(ramp_seconds_, sanitize_rate(sample_rate));
  gain_.set_target(wanted_gain());
  // Jumps to the gain just set, so playback starts at the right level rather than ramping up to
  // it.
  gain_.snap();
}

void RampedGainEffect::reset() noexcept { gain_.snap(); }

void RampedGainEffect::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = block_length(buffers, handled, frames);
  // While moving, frames form the outer loop, so the smoother steps once per frame and all
  // channels get the same gain. Once settled, one constant suffices, and a gain of exactly 1
  // leaves the buffers untouched.
  if (gain_.moving()) {
    for (std::size_t i = 0; i < n; ++i) {
      const float g = gain_.step();
      for (std::size_t ch = 0; ch < handled; ++ch) buffers[ch][i] *= g;
    }
  } else if (gain_.current != 1.0f) {
    const float g = gain_.current;
    for (std::size_t ch = 0; ch < handled; ++ch) {
      float* data = buffers[ch].data();
      for (std::size_t i = 0; i < n; ++i) data[i] *= g;
    }
  }
}

// Done here because a virtual call from the base constructor would not reach this class's
// wanted_gain().
Gain::Gain() : RampedGainEffect(Builtin::Gain, 0.020) { param_changed(kGain); }

float Gain::wanted_gain() const noexcept { return db_to_gain(value(kGain), kGainFloorDb); }

Trim::Trim() : RampedGainEffect(Builtin::Trim, 0.010) { param_changed(kGain); }

float Trim::wanted_gain() const noexcept {
  // The polarity is part of the smoothed gain, so toggling it at 0 dB ramps from 1 through 0 to -1
  // instead of flipping the waveform abruptly.
  const float sign = value(kInvert) >= 0.5f ? -1.0f : 1.0f;
  return sign * db_to_gain(value(kGain), kGainFloorDb);
}

// ---------------------------------------------------------------------------
// Invert

Invert::Invert() : BuiltinEffect(Builtin::Invert) {}

void Invert::prepare(std::size_t, std::size_t channels, float) { channels_ = limit_channels(channels); }

void Invert::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = block_length(buffers, handled, frames);
  for (std::size_t ch = 0; ch < handled; ++ch) {
    float* data = buffers[ch].data();
    for (std::size_t i = 0; i < n; ++i) data[i] = -data[i];
  }
}

// ---------------------------------------------------------------------------
// DC offset removal

DcOffsetRemoval::DcOffsetRemoval() : BuiltinEffect(Builtin::DcOffsetRemoval) { derive(); }

void DcOffsetRemoval::derive() noexcept {
  const float cutoff = value(kCutoff);
  // A non-finite cutoff becomes 5 Hz, and others are held within 0.1 to 1000 Hz. At 48000, 5 Hz
  // gives a pole of about 0.99935, just below 1.
  const double fc = std::isfinite(cutoff) ? std::clamp(double(cutoff), 0.1, 1000.0) : 5.0;
  pole_ = float(std::exp(-2.0 * std::numbers::pi * fc / double(rate_)));
  // Only the coefficient changes; the filter memories stay, so a cutoff change doesn't restart the
  // filters.
  for (auto& c : channels_) c.c = pole_;
}

void DcOffsetRemoval::param_changed(std::size_t) noexcept { derive(); }

void DcOffsetRemoval::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  // Must come before derive(), which writes the pole into these new blockers.
  channels_.assign(limit_channels(channels), DcBlocker{});
  derive();
}

void DcOffsetRemoval::reset() noexcept {
  for (auto& c : channels_) c.clear();
}

void DcOffsetRemoval::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  for (std::size_t ch = 0; ch < handled; ++ch) {
    DcBlocker& blocker = channels_[ch];
    float* data = buffers[ch].data();
    for (std::size_t i = 0; i < n; ++i) data[i] = blocker.run(finite_or_zero(data[i]));
  }
}

}  // namespace dravelin::dsp
