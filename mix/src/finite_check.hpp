#pragma once
// Whether the first `frames` samples of every channel are finite, checked on
// the bit patterns in fixed runs so that the compiler vectorises the scan.

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace dravelin::mix {

inline bool finite_block(const std::vector<std::vector<float>>& buffers, std::size_t frames) noexcept {
  constexpr std::uint32_t kMagnitude = 0x7FFFFFFFu, kInfinity = 0x7F800000u;
  constexpr std::size_t kRun = 16;
  for (const auto& b : buffers) {
    const std::size_t n = std::min(frames, b.size());
    const float* x = b.data();
    std::uint32_t worst = 0;
    std::size_t i = 0;
    for (; i + kRun <= n; i += kRun) {
      std::uint32_t run[kRun];
      for (std::size_t j = 0; j < kRun; ++j) run[j] = std::bit_cast<std::uint32_t>(x[i + j]) & kMagnitude;
      for (std::size_t j = 0; j < kRun; ++j) worst = std::max(worst, run[j]);
    }
    for (; i < n; ++i) worst = std::max(worst, std::bit_cast<std::uint32_t>(x[i]) & kMagnitude);
    if (worst >= kInfinity) return false;
  }
  return true;
}

}  // namespace dravelin::mix
