#pragma once
// Sums of products over contiguous float runs, four lanes at a time in two
// interleaved accumulators (GCC vector extensions, lowered to whatever
// vector unit the target has). The order of summation differs from a plain
// loop only by association.

#include <cstddef>
#include <cstring>

namespace dravelin::dsp::offline::detail {

typedef float Lanes __attribute__((vector_size(16)));

inline Lanes load(const float* p) noexcept {
  Lanes v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline float lane_sum(Lanes v) noexcept { return (v[0] + v[1]) + (v[2] + v[3]); }

// Answers sum a(i) b(i) and sum b(i)^2 over n samples.
inline void dot_and_energy(const float* a, const float* b, std::size_t n, float& ab, float& bb) noexcept {
  Lanes sab0 = {}, sab1 = {}, sbb0 = {}, sbb1 = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lanes x0 = load(a + i), y0 = load(b + i);
    const Lanes x1 = load(a + i + 4), y1 = load(b + i + 4);
    sab0 += x0 * y0;
    sbb0 += y0 * y0;
    sab1 += x1 * y1;
    sbb1 += y1 * y1;
  }
  float r1 = lane_sum(sab0 + sab1), r2 = lane_sum(sbb0 + sbb1);
  for (; i < n; ++i) {
    r1 += a[i] * b[i];
    r2 += b[i] * b[i];
  }
  ab = r1;
  bb = r2;
}

// Answers sum (a(i) - b(i))^2 over n samples.
inline float squared_distance(const float* a, const float* b, std::size_t n) noexcept {
  Lanes s0 = {}, s1 = {};
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lanes d0 = load(a + i) - load(b + i);
    const Lanes d1 = load(a + i + 4) - load(b + i + 4);
    s0 += d0 * d0;
    s1 += d1 * d1;
  }
  float r = lane_sum(s0 + s1);
  for (; i < n; ++i) {
    const float d = a[i] - b[i];
    r += d * d;
  }
  return r;
}

}  // namespace dravelin::dsp::offline::detail
