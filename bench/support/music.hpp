#pragma once
// A minute-long stereo test signal for the offline benchmarks: a new note
// every 250 ms with a decaying envelope, its octave, and a little noise.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <numbers>
#include <vector>

namespace bench_support {

inline std::vector<std::vector<float>> stereo_notes(std::size_t frames, double rate) {
  std::vector<std::vector<float>> x(2, std::vector<float>(frames));
  std::uint32_t s = 1;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = double(i) / rate;
    const int note = 57 + int(i / 12000) % 12;
    const double hz = 440.0 * std::pow(2.0, (note - 69) / 12.0);
    const double env = std::exp(-4.0 * std::fmod(t, 0.25));
    const double v =
        env * (0.5 * std::sin(2 * std::numbers::pi * hz * t) + 0.2 * std::sin(4 * std::numbers::pi * hz * t));
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    const float noise = 0.003f * (float(s >> 8) / 8388608.0f - 1.0f);
    x[0][i] = float(v) + noise;
    x[1][i] = float(0.8 * v) - noise;
  }
  return x;
}

}  // namespace bench_support
