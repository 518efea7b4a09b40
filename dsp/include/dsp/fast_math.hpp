#pragma once
// Levels and gains of four values at once in single precision, for the
// per-sample detectors and gains of the dynamics processors: the decibel
// level of a magnitude and the gain of a reduction in decibels, each within
// a few units in the last place of the exact value (far inside 0.001 dB),
// with no library call. Each lane is computed on its own, so a value gives
// the same result in whichever lane and block it comes.

#include "dsp/four.hpp"

#include <cstdint>

namespace dravelin::dsp {

using FourBits = std::int32_t __attribute__((vector_size(16)));

// 20 log10 |x| of finite magnitudes, limited below at -144 (so 0 and every
// magnitude under 10^(-144/20) give exactly -144).
inline Four level_db4(Four m) noexcept {
  constexpr float kFloor = 6.3095734e-8f;  // 10^(-144/20)
  const FourBits bits = FourBits(m);
  // m = 2^e x f with f in [sqrt(1/2), sqrt(2)).
  const FourBits shifted = bits - 0x3F3504F3;  // the bits of sqrt(1/2)
  const FourBits e = shifted >> 23;
  const Four f = Four((shifted & 0x007FFFFF) + 0x3F3504F3);
  // ln f = 2 atanh(s), s = (f - 1) / (f + 1), |s| <= 0.1716.
  const Four s = (f - 1.0f) / (f + 1.0f);
  const Four s2 = s * s;
  const Four series = 1.0f + s2 * (1.0f / 3.0f + s2 * (1.0f / 5.0f + s2 * (1.0f / 7.0f + s2 * (1.0f / 9.0f))));
  constexpr float kDbPerLn = 8.6858896f;      // 20 / ln 10
  constexpr float kDbPerOctave = 6.0205999f;  // 20 log10 2
  const Four level = __builtin_convertvector(e, Four) * kDbPerOctave + (2.0f * kDbPerLn) * s * series;
  const FourBits quiet = m < kFloor;
  return Four((FourBits(level) & ~quiet) | (FourBits(splat4(-144.0f)) & quiet));
}

// One finite magnitude's level as level_db4 gives it.
inline float level_db1(float m) noexcept { return level_db4(splat4(m))[0]; }

// 10^(-r/20) of reductions r in dB: exactly 1 for r = 0, 0 for r >= 144.
inline Four reduction_gain4(Four r) noexcept {
  constexpr float kOctavesPerDb = 0.16609640f;  // log2(10) / 20
  const Four y = -r * kOctavesPerDb;            // in (-24, ...]
  // 2^y = 2^n x 2^f, n = round(y), f in [-1/2, 1/2].
  const Four rounded = y + 12582912.0f - 12582912.0f;  // to nearest, for |y| < 2^22
  const Four f = y - rounded;
  // e^(f ln 2) by its series to the 7th power: error below 5e-9.
  constexpr float c1 = 0.69314718f, c2 = 0.24022651f, c3 = 0.055504109f, c4 = 0.0096181291f, c5 = 0.0013333558f,
                  c6 = 0.00015403530f, c7 = 1.5252734e-5f;
  const Four p = 1.0f + f * (c1 + f * (c2 + f * (c3 + f * (c4 + f * (c5 + f * (c6 + f * c7))))));
  const FourBits n = __builtin_convertvector(rounded, FourBits);
  const Four g = Four(FourBits(p) + (n << 23));
  const FourBits closed = r >= 144.0f;
  return Four(FourBits(g) & ~closed);
}

}  // namespace dravelin::dsp
