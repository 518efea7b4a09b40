#include "video/h264/simd.hpp"

#include <array>

namespace dravelin::video::h264::simd {

namespace {

struct Levels {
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

}  // namespace dravelin::video::h264::simd
