#pragma once
// Sample conversions between the renderer's 32-bit floats and the device
// formats.

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "playback/device_layer.hpp"

namespace dravelin::playback {

// x × 2^31 with saturation; NaN gives 0.
inline std::int32_t float_to_i32(float x) noexcept {
  if (std::isnan(x)) return 0;
  const double v = static_cast<double>(x) * 2147483648.0;
  if (v >= 2147483647.0) return 2147483647;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<std::int32_t>(v);
}

// x × 32768 limited to −32768 … 32767, truncated toward zero; NaN gives 0.
inline std::int16_t float_to_i16(float x) noexcept {
  if (std::isnan(x)) return 0;
  float v = x * 32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<std::int16_t>(v);
}

inline float i16_to_float(std::int16_t x) noexcept { return static_cast<float>(x) * (1.0f / 32768.0f); }
// Rounded to a float first, then scaled: 2^31 − 1 gives exactly 1.0.
inline float i32_to_float(std::int32_t x) noexcept { return static_cast<float>(x) * (1.0f / 2147483648.0f); }

// Converts n floats into the buffer's format (I16, I32 or F32).
void write_samples(SampleBuffer out, std::size_t offset, const float* in, std::size_t n) noexcept;
// Converts n samples of the buffer's format from `offset` on into floats.
void read_samples(SampleBuffer in, std::size_t offset, float* out, std::size_t n) noexcept;

}  // namespace dravelin::playback
