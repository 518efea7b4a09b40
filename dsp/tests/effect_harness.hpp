/*
 * Builds planar test signals, feeds them through a processor in place and measures the result.
 * Audio holds one vector per channel, and the generators give all channels the same content. A
 * test usually keeps a copy of its input, calls run() and then compares or measures single
 * channels.
 */
#pragma once
// Helpers shared by the tests of the built-in effects: planar audio,
// synthetic signals and block-wise processing.

#include "dsp/processor.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace dravelin::dsp::test {

using Audio = std::vector<std::vector<float>>;

inline Audio silence(std::size_t channels, std::size_t frames) {
  return Audio(channels, std::vector<float>(frames, 0.0f));
}

inline Audio constant(std::size_t channels, std::size_t frames, float value) {
  return Audio(channels, std::vector<float>(frames, value));
}

inline std::vector<float> sine(std::size_t frames, double freq, double rate, double amplitude, double phase = 0.0) {
  std::vector<float> out(frames);
  for (std::size_t i = 0; i < frames; ++i)
    out[i] = float(amplitude * std::sin(2.0 * std::numbers::pi * freq * double(i) / rate + phase));
  return out;
}

inline Audio sine_audio(std::size_t channels, std::size_t frames, double freq, double rate, double amplitude) {
  return Audio(channels, sine(frames, freq, rate, amplitude));
}

// Runs `p` over the whole of `audio` in blocks of at most `block` frames.
inline void run(Processor& p, Audio& audio, std::size_t block = 256) {
  // The first channel sets the length, so every other channel must be at least as long. No
  // channels means no calls.
  const std::size_t frames = audio.empty() ? 0 : audio.front().size();
  for (std::size_t start = 0; start < frames; start += block) {
    // The last block may be short: 600 frames go through as 256, 256 and 88.
    const std::size_t n = std::min(block, frames - start);
    std::vector<std::vector<float>> chunk(audio.size());
    for (std::size_t c = 0; c < audio.size(); ++c)
      chunk[c].assign(audio[c].begin() + std::ptrdiff_t(start), audio[c].begin() + std::ptrdiff_t(start + n));
    // The chunk is a copy, so the processor sees consecutive blocks and keeps its state between
    // them; the results are copied back below.
    p.process(chunk, n);
    for (std::size_t c = 0; c < audio.size(); ++c)
      std::copy(chunk[c].begin(), chunk[c].end(), audio[c].begin() + std::ptrdiff_t(start));
  }
}

// Processes one mono sample and answers the output.
inline float run_one(Processor& p, float x) {
  std::vector<std::vector<float>> b{{x}};
  p.process(b, 1);
  return b[0][0];
}

inline float peak(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  float m = 0.0f;
  // An end past the vector is cut to its size, and an empty range gives 0.
  for (std::size_t i = from; i < std::min(to, v.size()); ++i) m = std::max(m, std::fabs(v[i]));
  return m;
}

inline double mean(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double s = 0.0;
  const std::size_t end = std::min(to, v.size());
  for (std::size_t i = from; i < end; ++i) s += v[i];
  // The check avoids dividing by zero when the range is empty.
  return end > from ? s / double(end - from) : 0.0;
}

inline double rms(const std::vector<float>& v, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  double s = 0.0;
  const std::size_t end = std::min(to, v.size());
  for (std::size_t i = from; i < end; ++i) s += double(v[i]) * v[i];
  return end > from ? std::sqrt(s / double(end - from)) : 0.0;
}

// Lag-1 autocorrelation coefficient.
inline double lag1(const std::vector<double>& v) {
  // Subtracting the mean first keeps a constant offset from passing for correlation. For 1, -1, 1,
  // -1 the mean is 0, num is -3 and den is 4, giving -0.75.
  double m = 0.0;
  for (double x : v) m += x;
  m /= double(v.size());
  double num = 0.0;
  double den = 0.0;
  for (std::size_t i = 0; i < v.size(); ++i) {
    den += (v[i] - m) * (v[i] - m);
    if (i > 0) num += (v[i] - m) * (v[i - 1] - m);
  }
  // Constant or empty input leaves den at 0 and answers 0.
  return den > 0.0 ? num / den : 0.0;
}

// Takes an amplitude ratio: 0.5 gives about -6.02, and 0 gives minus infinity.
inline double db(double gain) { return 20.0 * std::log10(gain); }

}  // namespace dravelin::dsp::test
