#pragma once
// Four consecutive samples as one value, for the loops that handle four
// frames at a time: each lane goes through the same single-precision
// operations as one float would, so the results are the scalar loop's bit
// for bit; only the instructions change. Loads and stores take any
// alignment.

#include <cstdint>
#include <cstring>
#include <limits>

namespace dravelin::dsp {

using Four = float __attribute__((vector_size(16)));

inline Four load4(const float* p) noexcept {
  Four v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store4(float* p, Four v) noexcept { std::memcpy(p, &v, sizeof v); }

inline Four splat4(float x) noexcept { return Four{x, x, x, x}; }

// Whether any lane of a comparison's result is set.
inline bool any4(std::int32_t __attribute__((vector_size(16))) mask) noexcept {
#if defined(__SSE2__)
  return __builtin_ia32_movmskps(Four(mask)) != 0;
#else
  return (mask[0] | mask[1] | mask[2] | mask[3]) != 0;
#endif
}

// Each lane of `a` where it is greater than `b`'s, else `b`'s (a > b ? a : b,
// so b where either is NaN).
inline Four max4(Four a, Four b) noexcept {
#if defined(__SSE__)
  return __builtin_ia32_maxps(a, b);
#else
  using Bits = std::int32_t __attribute__((vector_size(16)));
  const Bits greater = a > b;
  return Four((Bits(a) & greater) | (Bits(b) & ~greater));
#endif
}

// Each lane where it is finite, else +0 (as `finite_or_zero` does one value).
inline Four finite_or_zero4(Four x) noexcept {
  using Bits = std::int32_t __attribute__((vector_size(16)));
  const Four magnitude = Four(Bits(x) & 0x7FFFFFFF);
  const Bits finite = magnitude <= splat4(std::numeric_limits<float>::max());
  return Four(Bits(x) & finite);
}

// Each lane as `flush` gives it: 0 where not finite or at most 1e-25 in
// magnitude.
inline Four flush4(Four x) noexcept {
  using Bits = std::int32_t __attribute__((vector_size(16)));
  const Four magnitude = Four(Bits(x) & 0x7FFFFFFF);
  const Bits keep = (magnitude > splat4(1e-25f)) & (magnitude <= splat4(std::numeric_limits<float>::max()));
  return Four(Bits(x) & keep);
}

}  // namespace dravelin::dsp
