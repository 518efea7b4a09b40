#include "dsp/maximizer.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace dravelin::dsp {

Maximizer::Maximizer() : BuiltinEffect(Builtin::Maximizer), gain_ring_(1, 1.0f), average_ring_(1, 1.0f) {
  derive();
  drive_.snap();
}

void Maximizer::derive() noexcept {
  // Drive: the gain of -threshold dB; 0 for NaN or a reduction of 144 dB or more.
  drive_.set_target(reduction_to_gain(value(kThreshold)));
  ceiling_.set_target(db_to_gain(value(kCeiling)));
  ceiling_.snap();  // a new ceiling holds from the next sample, without a ramp
  release_coeff_ = smoothing_coeff_ms(value(kRelease), rate_);
}

void Maximizer::param_changed(std::size_t) noexcept { derive(); }

void Maximizer::prepare(std::size_t, std::size_t channels, float sample_rate) {
  rate_ = sanitize_rate(sample_rate);
  const double l = std::round(0.0015 * double(rate_));
  window_ = std::max<std::size_t>(std::isfinite(l) ? std::size_t(l) : 0, 1);
  make_delay_lines(lines_, channels, window_ + 2, 6);
  gain_ring_.assign(window_, 1.0f);
  average_ring_.assign(window_, 1.0f);
  const float c = smoothing_coeff_ms(20.0, rate_);
  drive_.coeff = c;
  ceiling_.coeff = c;
  derive();
  reset();
}

void Maximizer::reset() noexcept {
  for (auto& l : lines_) l.clear();
  std::fill(gain_ring_.begin(), gain_ring_.end(), 1.0f);
  std::fill(average_ring_.begin(), average_ring_.end(), 1.0f);
  sum_ = double(window_);
  envelope_ = 1.0f;
  position_ = 0;
  drive_.snap();
  ceiling_.snap();
  meter_ = 0.0f;
}

void Maximizer::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, lines_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  const std::size_t window = window_;
  const std::size_t delay = window - 1;
  float smallest = 1.0f;

  for (std::size_t i = 0; i < n; ++i) {
    // 1. Smoothed drive and ceiling.
    const float drive = drive_.step();
    const float ceiling = ceiling_.step();
    // 2. Drive each channel into its look-ahead line.
    float peak = 0.0f;
    for (std::size_t ch = 0; ch < handled; ++ch) {
      const float c = finite_or_zero(buffers[ch][i]) * drive;
      lines_[ch].write(c);
      peak = std::max(peak, std::fabs(c));
    }
    // 3. The gain this frame needs, and the smallest over the window.
    gain_ring_[position_] = peak <= ceiling ? 1.0f : ceiling / peak;
    // Every cell is at most 1, so starting from 1 gives the smallest cell;
    // a NaN cell never compares smaller and is skipped.
    float lowest = 1.0f;
    for (const float g : gain_ring_) lowest = g < lowest ? g : lowest;
    // 4. Instant attack, smooth release.
    if (lowest < envelope_) {
      envelope_ = lowest;
    } else {
      envelope_ = lowest + (envelope_ - lowest) * release_coeff_;
    }
    // 5. Running average over the window, re-summed exactly at each wrap.
    sum_ += double(envelope_) - double(average_ring_[position_]);
    average_ring_[position_] = envelope_;
    if (++position_ == window) {
      position_ = 0;
      sum_ = std::accumulate(average_ring_.begin(), average_ring_.end(), 0.0);
    }
    // 6-7. Apply to the delayed frame and clip at the ceiling.
    const float applied = std::clamp(float(sum_ / double(window)), 0.0f, 1.0f);
    for (std::size_t ch = 0; ch < handled; ++ch) {
      buffers[ch][i] = std::clamp(lines_[ch].read(delay) * applied, -ceiling, ceiling);
    }
    // 8. A NaN, once seen, stays the block's smallest.
    if (std::isnan(applied) || applied < smallest) smallest = applied;
  }
  if (std::isnan(smallest)) {
    meter_ = 144.0f;
  } else {
    meter_ = smallest >= 1.0f ? 0.0f : std::min(float(-20.0 * std::log10(double(smallest))), 144.0f);
  }
}

}  // namespace dravelin::dsp
