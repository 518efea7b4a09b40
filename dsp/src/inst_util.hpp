#pragma once
// Small conversions shared by the reverb, pitch, modulation and instrument
// processors (private to the dsp library).

#include <cmath>
#include <cstddef>
#include <limits>
#include <numbers>

namespace dravelin::dsp::detail {

inline constexpr float kTwoPi = 2.0f * std::numbers::pi_v<float>;

// A sample count from a real number: truncated toward zero, 0 for NaN and
// negative values, saturating at the largest size.
inline std::size_t to_samples(double x) noexcept {
  if (!(x > 0.0)) return 0;
  constexpr double kMax = double(std::numeric_limits<std::size_t>::max());
  if (x >= kMax) return std::numeric_limits<std::size_t>::max();
  return std::size_t(x);
}

// The fractional part of x, in [0, 1).
inline float frac(float x) noexcept {
  const float f = x - std::floor(x);
  return f >= 1.0f ? 0.0f : f;
}

}  // namespace dravelin::dsp::detail
