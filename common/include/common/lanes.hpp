#pragma once
// Four float lanes in a vector register (the compiler's vector extension,
// lowered to whatever vector unit the target has), and the 4x4 transpose
// that turns four rows of four into four columns.

#include <cstring>

namespace dravelin::lanes {

typedef float Float4 __attribute__((vector_size(16)));

inline Float4 load(const float* p) noexcept {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Lanes I0..I3 of the eight lanes of `a` then `b`.
template <int I0, int I1, int I2, int I3>
inline Float4 shuffle(Float4 a, Float4 b) noexcept {
  return __builtin_shufflevector(a, b, I0, I1, I2, I3);
}

// Rows a, b, c, d become columns: on return a holds lane 0 of each row, b
// lane 1, c lane 2 and d lane 3.
inline void transpose(Float4& a, Float4& b, Float4& c, Float4& d) noexcept {
  const Float4 t0 = shuffle<0, 4, 1, 5>(a, b);
  const Float4 t1 = shuffle<2, 6, 3, 7>(a, b);
  const Float4 t2 = shuffle<0, 4, 1, 5>(c, d);
  const Float4 t3 = shuffle<2, 6, 3, 7>(c, d);
  a = shuffle<0, 1, 4, 5>(t0, t2);
  b = shuffle<2, 3, 6, 7>(t0, t2);
  c = shuffle<0, 1, 4, 5>(t1, t3);
  d = shuffle<2, 3, 6, 7>(t1, t3);
}

}  // namespace dravelin::lanes
