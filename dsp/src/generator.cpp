/*
 * Generates a test signal, either a periodic waveform or noise, and writes the same samples to
 * each handled channel, replacing what was there. Parameter changes set new targets for level and
 * frequency, which process() approaches one step per frame. The phase, counted in cycles, carries
 * over between blocks, so the waveform continues without a break.
 */
#include "dsp/generator.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {
constexpr float kLevelFloorDb = -96.0f;
constexpr double kMaxIncrement = 0.49;
}  // namespace

SignalGenerator::SignalGenerator() : BuiltinEffect(Builtin::SignalGenerator) {
  derive();
  level_.snap();
  freq_.snap();
}

SignalGenerator::Waveform SignalGenerator::waveform_of(float value) noexcept {
  // Written as a negated range test so that NaN falls into the Sine branch too. In-range values
  // round to the nearest index: 2.4 gives 2 and 4.5 gives 5.
  if (!(std::isfinite(value) && value > 0.0f && value <= 5.0f)) return Waveform::Sine;
  return Waveform(int(std::round(value)));
}

void SignalGenerator::derive() noexcept {
  level_.set_target(db_to_gain(value(kLevel), kLevelFloorDb));
  freq_.set_target(value(kFreq));
}

void SignalGenerator::param_changed(std::size_t) noexcept { derive(); }

void SignalGenerator::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  const float c = smoothing_coeff(0.02, rate_);
  level_.coeff = c;
  freq_.coeff = c;
  // Targets must be set before reset(), which snaps the smoothers to them; otherwise playback
  // would start with a glide from old values.
  derive();
  reset();
}

void SignalGenerator::reset() noexcept {
  // The noise sequence runs on: two generators built alike stay alike.
  phase_ = 0.0;
  pink_.fill(0.0f);
  level_.snap();
  freq_.snap();
}

float SignalGenerator::next_sample(Waveform w, float dt) noexcept {
  const float p = float(phase_);
  switch (w) {
    case Waveform::Sine: return float(std::sin(2.0 * std::numbers::pi * phase_));
    case Waveform::Square: {
      float v = p < 0.5f ? 1.0f : -1.0f;
      if (dt > 0.0f) {
        // Phase shifted by half a cycle, so the falling edge at 0.5 lands on 0, where the step
        // correction applies. The rising edge adds its correction, the falling one subtracts it.
        const float p2 = p + 0.5f < 1.0f ? p + 0.5f : p - 0.5f;
        v += poly_blep(p, dt) - poly_blep(p2, dt);
      }
      return v;
    }
    case Waveform::Saw: {
      float v = 2.0f * p - 1.0f;
      if (dt > 0.0f) v -= poly_blep(p, dt);
      return v;
    }
    case Waveform::Triangle: {
      // The quarter-cycle shift makes the triangle start at zero and rise: phase 0 gives 0, 0.25
      // gives 1 and 0.75 gives -1.
      const float q = p + 0.25f < 1.0f ? p + 0.25f : p - 0.75f;
      return 1.0f - 4.0f * std::fabs(q - 0.5f);
    }
    case Waveform::WhiteNoise: return noise_.uniform();
    case Waveform::PinkNoise: {
      // Paul Kellet's refined pink-noise filter.
      const float white = noise_.uniform();
      auto& b = pink_;
      b[0] = flush(0.99886f * b[0] + 0.0555179f * white);
      b[1] = flush(0.99332f * b[1] + 0.0750759f * white);
      b[2] = flush(0.969f * b[2] + 0.153852f * white);
      b[3] = flush(0.8665f * b[3] + 0.3104856f * white);
      b[4] = flush(0.55f * b[4] + 0.5329522f * white);
      b[5] = flush(-0.7616f * b[5] - 0.016898f * white);
      const float v = 0.11f * (b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + 0.5362f * white);
      // Stored after v is computed, so this term reaches the output one sample late.
      b[6] = 0.115926f * white;
      return std::clamp(v, -1.0f, 1.0f);
    }
  }
  return 0.0f;
}

void SignalGenerator::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = block_length(buffers, handled, frames);
  const Waveform w = waveform_of(value(kWaveform));

  for (std::size_t i = 0; i < n; ++i) {
    const float level = level_.step();
    const float freq = freq_.step();
    // In double precision, so that the phase keeps the exact frequency.
    double dt = double(freq) / double(rate_);
    // At a rate of 48000, a frequency of 12000 gives 0.25, while 30000 would give 0.625 and is
    // held at 0.49. Because dt stays below 1, the single subtraction below is enough to wrap the
    // phase.
    dt = std::isfinite(dt) ? std::clamp(dt, 0.0, kMaxIncrement) : 0.0;

    const float v = next_sample(w, float(dt)) * level;

    phase_ += dt;
    if (phase_ >= 1.0) phase_ -= 1.0;

    for (std::size_t ch = 0; ch < handled; ++ch) buffers[ch][i] = v;
  }
}

}  // namespace dravelin::dsp
