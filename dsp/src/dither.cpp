/*
 * Reduces samples to 16, 20 or 24 bits in place, adding triangular noise before rounding and, with
 * shaping on, subtracting each channel's last rounding error from its next sample. prepare sizes
 * the errors, one per channel; the noise generator is shared by the channels and reset does not
 * restart it.
 */
#include "dsp/dither.hpp"

#include <algorithm>
#include <cmath>

namespace dravelin::dsp {

Dither::Dither() : BuiltinEffect(Builtin::Dither) {}

// Whatever does not round to 1 or 2, NaN included, means 16 bits.
int Dither::depth_of(float bits) noexcept {
  const float r = std::round(bits);
  if (r == 1.0f) return 20;
  if (r == 2.0f) return 24;
  return 16;
}

void Dither::prepare(std::size_t, std::size_t channels, float) { errors_.assign(limit_channels(channels), 0.0f); }

void Dither::reset() noexcept { std::fill(errors_.begin(), errors_.end(), 0.0f); }

void Dither::process(ChannelBuffers buffers, std::size_t frames) noexcept {
  const std::size_t handled = handled_channels(buffers, errors_.size());
  const std::size_t n = block_length(buffers, handled, frames);
  // 16 bits give a step of 2^-15. The top is one step below 1, as in signed integers.
  const float step = std::ldexp(1.0f, 1 - depth_of(value(kBits)));
  const float top = 1.0f - step;
  const bool shaping = value(kNoiseShaping) >= 0.5f;

  // Channel by channel, so the noise runs through channel 0 first.
  for (std::size_t ch = 0; ch < handled; ++ch) {
    float& error = errors_[ch];
    float* data = buffers[ch].data();
    for (std::size_t i = 0; i < n; ++i) {
      const float x = data[i];
      // Digital silence stays silent instead of becoming noise, and a non-finite sample cannot get
      // into the stored error.
      if (x == 0.0f || !std::isfinite(x)) {
        data[i] = 0.0f;
        error = 0.0f;
        continue;
      }
      const float v = shaping ? x - error : x;
      const float u1 = noise_.uniform();
      const float u2 = noise_.uniform();
      const float y = step * std::round((v + step * (u1 + u2) / 2.0f) / step);
      // Taken before the clamp, so clipping at full scale does not pile up in the error.
      error = y - v;
      data[i] = std::clamp(y, -1.0f, top);
    }
  }
}

}  // namespace dravelin::dsp
