/*
 * Detects once per process which vector levels and bit instructions the CPU supports, then answers
 * from function-local statics, whose initialisation is thread-safe in C++.
 */
#include "video/h264/simd.hpp"

#include <array>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace dravelin::video::h264::simd {

namespace {

struct Levels {
  // Kept from lowest to highest: count selects a prefix of this array, and best() takes its last
  // element. SSE2 is the fixed baseline, so the list is never empty.
  std::array<Level, 2> levels{Level::Sse2, Level::Avx2};
  std::size_t count = 1;
};

const Levels& detected_levels() noexcept {
  static const Levels found = [] {
    Levels l;
#if defined(__x86_64__) || defined(__i386__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) l.count = 2;
#endif
    return l;
  }();
  return found;
}

}  // namespace

Level best() noexcept {
  static const Level level = available().back();
  return level;
}

std::span<const Level> available() noexcept {
  const Levels& l = detected_levels();
  return {l.levels.data(), l.count};
}

bool bit_instructions() noexcept {
#if defined(__x86_64__)
  static const bool present = [] {
    unsigned a = 0, b = 0, c = 0, d = 0;
    const bool lzcnt = __get_cpuid(0x80000001u, &a, &b, &c, &d) != 0 && (c & bit_LZCNT) != 0;
    const bool bmi2 = __get_cpuid_count(7, 0, &a, &b, &c, &d) != 0 && (b & bit_BMI2) != 0;
    return lzcnt && bmi2;
  }();
  return present;
#else
  return false;
#endif
}

}  // namespace dravelin::video::h264::simd
