#pragma once
// Signal helpers for the tests of the reverbs, pitch shifter, modulation
// effects and instruments: buffers, block-wise rendering, and measurements
// of pitch (spectrum peak, zero crossings) and level.

#include "dsp/processor.hpp"

#include <fftw3.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numbers>
#include <optional>
#include <span>
#include <vector>

namespace dravelin::dsp::testing {

using Planar = std::vector<std::vector<float>>;

inline Planar make_planar(std::size_t channels, std::size_t frames, float value = 0.0f) {
  return Planar(channels, std::vector<float>(frames, value));
}

inline std::vector<float> sine(double freq, double rate, std::size_t n, float amp = 0.5f) {
  std::vector<float> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = amp * float(std::sin(2.0 * std::numbers::pi * freq * double(i) / rate));
  return out;
}

// Runs an effect over `signal` in blocks of `block` frames, in place.
inline void run_blocks(Processor& p, Planar& signal, std::size_t block) {
  const std::size_t channels = signal.size();
  const std::size_t total = channels ? signal[0].size() : 0;
  Planar buf = make_planar(channels, block);
  for (std::size_t start = 0; start < total; start += block) {
    const std::size_t n = std::min(block, total - start);
    for (std::size_t c = 0; c < channels; ++c)
      std::copy_n(signal[c].begin() + std::ptrdiff_t(start), n, buf[c].begin());
    p.process(buf, n);
    for (std::size_t c = 0; c < channels; ++c)
      std::copy_n(buf[c].begin(), n, signal[c].begin() + std::ptrdiff_t(start));
  }
}

// Renders an instrument for `frames` frames in blocks; every channel.
inline Planar render(Processor& p, std::size_t channels, std::size_t frames, std::size_t block = 256) {
  Planar out = make_planar(channels, frames);
  run_blocks(p, out, block);
  return out;
}

inline std::span<const float> slice(const std::vector<float>& x, std::size_t start, std::size_t len) {
  start = std::min(start, x.size());
  return std::span<const float>(x).subspan(start, std::min(len, x.size() - start));
}

// The frequency of the strongest spectral peak (Hann window, zero-padded to
// a power of two at least 4 times the length, parabolic interpolation on
// the log magnitude). Ignores bins below `min_hz`.
inline double peak_frequency(std::span<const float> x, double rate, double min_hz = 20.0) {
  const std::size_t n = std::bit_ceil(std::max<std::size_t>(x.size() * 4, 1024));
  float* in = fftwf_alloc_real(n);
  fftwf_complex* out = fftwf_alloc_complex(n / 2 + 1);
  fftwf_plan plan = fftwf_plan_dft_r2c_1d(int(n), in, out, FFTW_ESTIMATE);
  std::fill(in, in + n, 0.0f);
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(i) / double(x.size() - 1));
    in[i] = float(x[i] * w);
  }
  fftwf_execute(plan);
  std::vector<double> mag(n / 2 + 1);
  for (std::size_t k = 0; k < mag.size(); ++k)
    mag[k] = std::log(double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1] + 1e-30);
  fftwf_destroy_plan(plan);
  fftwf_free(in);
  fftwf_free(out);

  const auto first = std::size_t(std::ceil(min_hz * double(n) / rate));
  std::size_t best = std::max<std::size_t>(first, 1);
  for (std::size_t k = best; k + 1 < mag.size(); ++k)
    if (mag[k] > mag[best]) best = k;
  double delta = 0.0;
  if (best > 0 && best + 1 < mag.size()) {
    const double a = mag[best - 1], b = mag[best], c = mag[best + 1];
    const double den = a - 2.0 * b + c;
    if (den != 0.0) delta = 0.5 * (a - c) / den;
  }
  return (double(best) + delta) * rate / double(n);
}

// Times (in samples, interpolated) at which the signal crosses zero upward.
inline std::vector<double> upward_crossings(std::span<const float> x) {
  std::vector<double> t;
  for (std::size_t i = 1; i < x.size(); ++i)
    if (x[i - 1] < 0.0f && x[i] >= 0.0f) t.push_back(double(i - 1) + double(-x[i - 1]) / double(x[i] - x[i - 1]));
  return t;
}

// The average frequency between the first and last upward zero crossings.
inline double crossing_frequency(std::span<const float> x, double rate) {
  const auto t = upward_crossings(x);
  if (t.size() < 2) return 0.0;
  return double(t.size() - 1) * rate / (t.back() - t.front());
}

inline double rms(std::span<const float> x) {
  if (x.empty()) return 0.0;
  double s = 0.0;
  for (float v : x) s += double(v) * v;
  return std::sqrt(s / double(x.size()));
}

inline double peak_abs(std::span<const float> x) {
  double m = 0.0;
  for (float v : x) m = std::max(m, double(std::fabs(v)));
  return m;
}

inline double db(double ratio) { return 20.0 * std::log10(std::max(ratio, 1e-30)); }

// A sample source over planar data held by the test.
class TestSource final : public SampleSource {
 public:
  TestSource(Planar channels, float rate) : channels_(std::move(channels)), rate_(rate) {}
  float sample_rate() const noexcept override { return rate_; }
  std::size_t channel_count() const noexcept override { return channels_.size(); }
  std::optional<std::span<const float>> channel(std::size_t index) const noexcept override {
    if (index >= channels_.size()) return std::nullopt;
    return std::span<const float>(channels_[index]);
  }
  std::size_t frames() const noexcept override {
    if (channels_.empty()) return 0;
    std::size_t n = channels_[0].size();
    for (const auto& c : channels_) n = std::min(n, c.size());
    return n;
  }

 private:
  Planar channels_;
  float rate_;
};

inline SharedSampleSource make_source(Planar channels, float rate) {
  return std::make_shared<TestSource>(std::move(channels), rate);
}

}  // namespace dravelin::dsp::testing
