/*
 * Smooths parameters in block-sized jumps and keeps delayed samples in power-of-two ring buffers.
 * Writes advance w_, and reads count back from it, wrapping through mask_.
 */
#include "dsp/blocks.hpp"

#include <bit>

namespace dravelin::dsp {

// Squares base once per bit of n, so n = 5 multiplies c by c^4 and n = 0 gives 1.
float powi(float c, std::size_t n) noexcept {
  float result = 1.0f;
  float base = c;
  while (n != 0) {
    if (n & 1u) result *= base;
    base *= base;
    n >>= 1;
  }
  return result;
}

float SmoothedParam::step_n(std::size_t n) noexcept {
  if (n == 0) return current;
  current = glide(current, target, powi(coeff, n));
  return current;
}

std::size_t delay_capacity(std::size_t n, std::size_t margin) noexcept {
  // The test comes before the sum so that a huge n cannot wrap it. A sum such as 1020 + 5 then
  // rounds up to 2048, as mask_ needs a power of two.
  const std::size_t wanted =
      n > DelayLine::kMaxCapacity - margin ? DelayLine::kMaxCapacity : std::min(n + margin, DelayLine::kMaxCapacity);
  return std::bit_ceil(std::max<std::size_t>(wanted, 1));
}

DelayLine::DelayLine(std::size_t n, std::size_t margin)
    : buf_(delay_capacity(n, margin), 0.0f), mask_(buf_.size() - 1), w_(0) {}

void DelayLine::write(const float* x, std::size_t n) noexcept {
  const std::size_t cap = buf_.size();
  if (cap == 0) return;
  // Only the last `cap` samples stay.
  if (n > cap) {
    // Moves w_ as if the dropped samples had been written: with cap 8, w_ 3 and n 10 it ends at 5
    // either way.
    w_ = (w_ + (n - cap)) & mask_;
    x += n - cap;
    n = cap;
  }
  while (n > 0) {
    const std::size_t run = std::min(n, cap - w_);
    std::copy_n(x, run, buf_.begin() + std::ptrdiff_t(w_));
    w_ = (w_ + run) & mask_;
    x += run;
    n -= run;
  }
}

// A p of 1 is the newest sample; 2.25 blends three quarters of delay 2 with one quarter of delay
// 3.
float DelayLine::read_frac(float p) const noexcept {
  const float hi = float(capacity()) - 3.0f;
  if (!std::isfinite(p)) p = 1.0f;
  p = std::clamp(p, 1.0f, std::max(hi, 1.0f));
  const std::size_t i = std::size_t(p);
  const float f = p - float(i);
  const float a = buf_[(w_ - i) & mask_];
  const float b = buf_[(w_ - i - 1) & mask_];
  return a + (b - a) * f;
}

// Catmull-Rom interpolation over four samples. Here d = 0 is the newest sample, one less than in
// read_frac.
float DelayLine::read_cubic(float d) const noexcept {
  if (!std::isfinite(d) || d < 0.0f) d = 0.0f;
  d = std::min(d, float(capacity()));  // keeps the index conversion defined
  const float fl = std::floor(d);
  const std::size_t i = std::size_t(fl);
  const float t = d - fl;
  const float pm1 = buf_[(w_ - i) & mask_];  // delay i - 1
  const float p0 = buf_[(w_ - 1 - i) & mask_];
  const float p1 = buf_[(w_ - 2 - i) & mask_];
  const float p2 = buf_[(w_ - 3 - i) & mask_];
  return p0 + t * (0.5f * (p1 - pm1) +
                   t * ((pm1 - 2.5f * p0 + 2.0f * p1 - 0.5f * p2) + t * (1.5f * (p0 - p1) + 0.5f * (p2 - pm1))));
}

void make_delay_lines(std::vector<DelayLine>& lines, std::size_t channels, std::size_t n, std::size_t margin) {
  const std::size_t count = limit_channels(channels);
  lines.clear();
  lines.reserve(count);
  for (std::size_t c = 0; c < count; ++c) lines.emplace_back(n, margin);
}

}  // namespace dravelin::dsp
