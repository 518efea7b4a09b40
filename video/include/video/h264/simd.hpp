#pragma once
// The vector instruction sets the decoder's sample loops choose from at run
// time. Every vector form gives the samples of its plain form; the plain
// forms stay as the reference the tests compare each level against.

#include <cstdint>
#include <span>

namespace dravelin::video::h264::simd {

enum class Level : std::uint8_t {
  Sse2,  // the x86-64 baseline (or the plain forms elsewhere)
  Avx2,
};

// The widest level this processor runs, found once.
Level best() noexcept;

// Every level this processor runs, narrowest first.
std::span<const Level> available() noexcept;

// Whether this processor has the leading-zero count and the shifts that take
// their count from any register (LZCNT and BMI2), found once: the entropy
// decoders' bit-at-a-time chains have a form built with them.
bool bit_instructions() noexcept;

}  // namespace dravelin::video::h264::simd
