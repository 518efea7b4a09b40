#include "dsp/dynamics.hpp"
#include "dsp/four.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace dravelin::dsp {

namespace {

// Relative margin that keeps the linear shortcuts strictly inside the region
// where the exact computation gives no reduction.
constexpr float kShortcutMargin = 1e-4f;

float linear_of_db(float db) noexcept { return float(std::pow(10.0, double(db) / 20.0)); }

}  // namespace

// ---------------------------------------------------------------------------
// Compressor

Compressor::Compressor() : BuiltinEffect(Builtin::Compressor) {
  derive();
  makeup_.snap();
  mix_.snap();
}

void Compressor::derive() noexcept {
  attack_coeff_ = envelope_coeff_ms(value(kAttack), rate_);
  release_coeff_ = envelope_coeff_ms(value(kRelease), rate_);
  makeup_.set_target(db_to_gain(value(kMakeup)));
  mix_.set_target(value(kMix) / 100.0f);

  const float ratio = value(kLimiter) >= 0.5f ? kLimiterRatio : std::max(value(kRatio), 1.0f);
  slope_ = 1.0f - 1.0f / ratio;
  const float knee = value(kKnee);
  const float quiet_db = knee > 0.001f ? value(kThreshold) - knee / 2.0f : value(kThreshold);
  quiet_below_ = linear_of_db(quiet_db) * (1.0f - kShortcutMargin);

  const BiquadCoeffs hp = design_biquad(FilterKind::HighPass, value(kScHpfFreq), kButterworthQ, 0.0f, rate_);
  for (auto& s : sidechain_) s.set(hp);

  double la = double(value(kLookahead)) / 1000.0 * double(rate_);
  if (!std::isfinite(la)) la = 0.0;
  la = std::round(std::max(la, 0.0));
  const std::size_t limit = lines_.empty() ? 0 : lines_.front().capacity() - 3;
  lookahead_ = std::min(std::size_t(la), limit);
}

void Compressor::param_changed(std::size_t) noexcept { derive(); }

void Compressor::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const std::size_t count = limit_channels(channels);
  sidechain_.assign(count, FilterSection{});
  const double ten_ms = std::ceil(0.01 * double(rate_));
  const std::size_t length = std::isfinite(ten_ms) ? std::size_t(ten_ms) + 2 : 2;
  make_delay_lines(lines_, count, length, 4);
  const float c = smoothing_coeff_ms(20.0, rate_);
  makeup_.coeff = c;
  mix_.coeff = c;
  derive();
  reset();
}

void Compressor::reset() noexcept {
  for (auto& s : sidechain_) s.clear();
  for (auto& l : lines_) l.clear();
  envelope_ = 0.0;
  meter_ = 0.0f;
  makeup_.snap();
  mix_.snap();
}

float Compressor::static_reduction(float level) const noexcept {
  const float over = level - value(kThreshold);
  const float knee = value(kKnee);
  if (knee > 0.001f && knee >= 2.0f * std::fabs(over)) {
    const float t = over + knee / 2.0f;
    return slope_ * t * t / (2.0f * knee);
  }
  if (over > 0.0f) return over * slope_;
  return 0.0f;
}

void Compressor::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, sidechain_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  const bool filtered = value(kScHpfOn) >= 0.5f;
  const std::size_t la = lookahead_;
  double env = envelope_;
  float meter = 0.0f;

  // Four frames at a time: their detector levels first (the side-chain
  // filters run sample by sample per channel, as they would interleaved).
  constexpr std::size_t kGroup = 4;
  std::array<float, kGroup> detect{};
  for (std::size_t i = 0; i < n; i += kGroup) {
    const std::size_t len = std::min(kGroup, n - i);
    // 1. Detector: the largest finite magnitude over the channels.
    detect.fill(0.0f);
    for (std::size_t ch = 0; ch < handled; ++ch) {
      const float* x = buffers[ch].data() + i;
      for (std::size_t k = 0; k < len; ++k) {
        const float m = std::fabs(filtered ? sidechain_[ch].run(x[k]) : x[k]);
        if (std::isfinite(m) && m > detect[k]) detect[k] = m;
      }
    }

    // A settled quiet stretch: no reduction, none building up while the
    // detector stays under the knee, make-up and mix still. The gain is
    // exactly 1 there, and each sample comes out as the loop below gives it.
    const bool quiet = len == kGroup && env == 0.0 && !makeup_.moving() && !mix_.moving() &&
                       detect[0] <= quiet_below_ && detect[1] <= quiet_below_ && detect[2] <= quiet_below_ &&
                       detect[3] <= quiet_below_;
    if (quiet) {
      const float wet = makeup_.current;
      const float mix = mix_.current;
      const float dry = 1.0f - mix;
      for (std::size_t ch = 0; ch < handled; ++ch) {
        float* x = buffers[ch].data() + i;
        DelayLine& line = lines_[ch];
        if (la > 0) {
          for (std::size_t k = 0; k < kGroup; ++k) {
            line.write(x[k]);
            const float delayed = line.read(la);
            x[k] = wet * delayed * mix + dry * delayed;
          }
        } else {
          for (std::size_t k = 0; k < kGroup; ++k) line.write(x[k]);
          const Four v = load4(x);
          store4(x, splat4(wet) * v * splat4(mix) + splat4(dry) * v);
        }
      }
      continue;
    }

    for (std::size_t k = 0; k < len; ++k) {
      // 2-3. Static curve.
      const float reduction = detect[k] <= quiet_below_ ? 0.0f : static_reduction(level_db(detect[k]));
      // 4. Envelope: attack while the reduction grows, release otherwise.
      const double coeff = double(reduction) > env ? attack_coeff_ : release_coeff_;
      env = flush(glide(env, double(reduction), coeff));
      meter = std::max(meter, float(env));
      // 5. Gain.
      const float g = env == 0.0 ? 1.0f : reduction_to_gain(float(env));
      // 6. Smoothed make-up and mix.
      const float makeup = makeup_.step();
      const float mix = mix_.step();
      const float wet = g * makeup;
      const float dry = 1.0f - mix;
      // 7. Through the look-ahead line; the dry part is delayed as well.
      for (std::size_t ch = 0; ch < handled; ++ch) {
        float& sample = buffers[ch][i + k];
        DelayLine& line = lines_[ch];
        line.write(sample);
        const float delayed = la > 0 ? line.read(la) : sample;
        sample = wet * delayed * mix + dry * delayed;
      }
    }
  }
  envelope_ = env;
  meter_ = meter;
}

// ---------------------------------------------------------------------------
// Expander/gate

ExpanderGate::ExpanderGate() : BuiltinEffect(Builtin::ExpanderGate) { derive(); }

void ExpanderGate::derive() noexcept {
  attack_coeff_ = envelope_coeff_ms(value(kAttack), rate_);
  release_coeff_ = envelope_coeff_ms(value(kRelease), rate_);
  detector_coeff_ = smoothing_coeff_ms(5.0, rate_);
  const double hold = double(value(kHold)) / 1000.0 * double(rate_);
  hold_length_ = std::isfinite(hold) ? std::size_t(std::max(hold, 0.0)) : 0;
  open_above_ = linear_of_db(value(kThreshold)) * (1.0f + kShortcutMargin);
}

void ExpanderGate::param_changed(std::size_t) noexcept { derive(); }

void ExpanderGate::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  channels_ = limit_channels(channels);
  derive();
  reset();
}

void ExpanderGate::reset() noexcept {
  detector_ = 0.0f;
  reduction_ = 0.0;
  hold_counter_ = 0;
  meter_ = 0.0f;
}

void ExpanderGate::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, channels_);
  const std::size_t n = block_length(buffers, handled, frames);
  const float threshold = value(kThreshold);
  const float depth = value(kRatio) - 1.0f;
  const float range = value(kRange);
  float meter = 0.0f;

  for (std::size_t i = 0; i < n; ++i) {
    // 1-2. Peak detector with a 5 ms fall.
    float peak = 0.0f;
    for (std::size_t ch = 0; ch < handled; ++ch) {
      const float m = std::fabs(buffers[ch][i]);
      if (m > peak) peak = m;  // NaN never compares greater
    }
    if (!std::isfinite(peak)) peak = 0.0f;
    const float fallen = detector_ * detector_coeff_;
    detector_ = flush(std::isnan(fallen) ? peak : std::max(fallen, peak));

    // 3-4. Wanted reduction, held open for the hold length.
    float wanted = 0.0f;
    if (!(detector_ > open_above_)) {
      const float level = level_db(detector_);
      if (threshold > level) wanted = std::min((threshold - level) * depth, range);
    }
    double target = wanted;
    if (wanted <= 0.0f) {
      target = 0.0;
      hold_counter_ = hold_length_;
    } else if (target > reduction_ && hold_counter_ > 0) {
      --hold_counter_;
      target = reduction_;
    }

    // 5. Attack while the gate opens (reduction falls), release while it closes.
    const double coeff = reduction_ > target ? attack_coeff_ : release_coeff_;
    reduction_ = flush(glide(reduction_, target, coeff));
    meter = std::max(meter, float(reduction_));

    // 6. Gain.
    if (reduction_ != 0.0) {
      const float g = reduction_to_gain(float(reduction_));
      for (std::size_t ch = 0; ch < handled; ++ch) buffers[ch][i] *= g;
    }
  }
  meter_ = meter;
}

}  // namespace dravelin::dsp
