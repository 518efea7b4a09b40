#pragma once
// Whether the first `frames` samples of every channel are finite: a sample
// is not when all its exponent bits are set. Four samples at a time.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "dsp/four.hpp"

namespace dravelin::mix {

inline bool finite_block(const std::vector<std::vector<float>>& buffers, std::size_t frames) noexcept {
  using Bits = std::int32_t __attribute__((vector_size(16)));
  constexpr std::int32_t kExponent = 0x7F800000;
  for (const auto& b : buffers) {
    const std::size_t n = std::min(frames, b.size());
    const float* x = b.data();
    Bits bad = {0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) bad |= (Bits(dsp::load4(x + i)) & kExponent) == kExponent;
    std::int32_t worst = 0;
    for (; i < n; ++i) worst |= (std::bit_cast<std::int32_t>(x[i]) & kExponent) == kExponent;
    if (worst != 0 || dsp::any4(bad)) return false;
  }
  return true;
}

}  // namespace dravelin::mix
