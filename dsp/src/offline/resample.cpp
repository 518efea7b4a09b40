#include "dsp/offline/resample.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <string_view>

namespace dravelin::dsp::offline {

namespace {

constexpr std::string_view kTooLong =
    "cannot convert the rate of {} frames to {} frames: a converted channel holds at most {} frames";

constexpr double kBeta = 9.0;
constexpr double kPointsPerSample = 512.0;

// The modified Bessel function of the first kind of order 0, by its power
// series: stops after the first term below 1e-12 of the running sum, or
// after term 63.
double bessel_i0(double x) noexcept {
  const double q = (x / 2.0) * (x / 2.0);
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term = term * q / (double(k) * double(k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// The low-pass kernel for one ratio, tabulated from the centre outwards at
// 1/512 of an input sample; built once per call and shared by the channels.
struct Kernel {
  double half_width = 0.0;  // W, in input samples
  std::vector<float> table;

  explicit Kernel(double ratio) {
    const double fc = std::clamp(ratio < 1.0 ? 0.94 * ratio : 0.97, 0.01, 1.0);
    half_width = 32.0 / fc;
    const std::size_t size = std::size_t(std::ceil(kPointsPerSample * half_width)) + 2;
    table.resize(size);
    const double i0_beta = bessel_i0(kBeta);
    for (std::size_t j = 0; j < size; ++j) {
      const double t = double(j) / kPointsPerSample;
      const double u = t / half_width;
      if (u >= 1.0) {
        table[j] = 0.0f;
        continue;
      }
      const double arg = std::numbers::pi * fc * t;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      const double window = bessel_i0(kBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0_beta;
      table[j] = float(fc * sinc * window);
    }
  }

  // The weight of a tap at distance `distance` (input samples) from the
  // output position.
  float weight(double distance) const noexcept {
    const double d = distance * kPointsPerSample;
    const std::size_t n = std::size_t(d);
    if (n + 1 < table.size()) return table[n] + (table[n + 1] - table[n]) * float(d - double(n));
    if (n < table.size()) return table[n];
    return 0.0f;
  }
};

void convert_channel(const Kernel& kernel, std::span<const float> in, std::vector<float>& out, double ratio) {
  const double w = kernel.half_width;
  const double last = double(in.size()) - 1.0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double p = double(i) / ratio;
    if (in.empty() || p > last + w) {
      // Past the input: no taps, nothing extrapolated. Every later output
      // lies further out.
      std::fill(out.begin() + std::ptrdiff_t(i), out.end(), 0.0f);
      return;
    }
    const double lo = std::max(0.0, std::ceil(p - w));
    const double hi = std::min(last, std::floor(p + w));
    float acc = 0.0f;
    for (double kd = lo; kd <= hi; kd += 1.0) {
      const std::size_t k = std::size_t(kd);
      acc += kernel.weight(std::fabs(p - kd)) * in[k];
    }
    out[i] = acc;
  }
}

}  // namespace

std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate) noexcept {
  if (from_rate == to_rate || from_rate == 0 || to_rate == 0) return frames;
  const double ratio = double(to_rate) / double(from_rate);
  const double len = std::round(double(frames) * ratio);
  // 2^64 and beyond do not fit; nothing that large can be converted anyway.
  if (!(len < 18446744073709551616.0)) return UINT64_MAX;
  return std::uint64_t(len);
}

std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                 std::uint64_t target_length, double ratio) {
  if (target_length > kMaxRateFrames)
    return std::unexpected(fmt::format(fmt::runtime(kTooLong), channels.empty() ? 0 : channels.front().size(),
                                       target_length, kMaxRateFrames));
  Channels out(channels.size());
  for (auto& c : out) c.assign(std::size_t(target_length), 0.0f);
  if (!(std::isfinite(ratio) && ratio > 0.0)) return out;
  const Kernel kernel(ratio);
  for (std::size_t c = 0; c < channels.size(); ++c) convert_channel(kernel, channels[c], out[c], ratio);
  return out;
}

std::expected<Channels, std::string> resample(std::span<const std::vector<float>> channels,
                                              std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate || from_rate == 0 || to_rate == 0) return Channels(channels.begin(), channels.end());
  // Every channel is checked before anything is allocated.
  for (const auto& ch : channels) {
    const std::uint64_t len = resampled_length(ch.size(), from_rate, to_rate);
    if (len > kMaxRateFrames)
      return std::unexpected(fmt::format(fmt::runtime(kTooLong), ch.size(), len, kMaxRateFrames));
  }
  const double ratio = double(to_rate) / double(from_rate);
  const Kernel kernel(ratio);
  Channels out(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    out[c].assign(std::size_t(resampled_length(channels[c].size(), from_rate, to_rate)), 0.0f);
    convert_channel(kernel, channels[c], out[c], ratio);
  }
  return out;
}

void normalize(std::span<std::vector<float>> channels, float target_db, bool per_channel) noexcept {
  float target = 1.0f;
  if (!std::isnan(target_db)) {
    const float db = std::clamp(target_db, -144.0f, 24.0f);
    target = db <= -144.0f ? 0.0f : std::pow(10.0f, db / 20.0f);
  }
  auto peak_of = [](const std::vector<float>& ch) noexcept {
    float peak = 0.0f;
    for (float s : ch)
      if (std::isfinite(s)) peak = std::max(peak, std::fabs(s));
    return peak;
  };
  auto scale = [](std::vector<float>& ch, float gain) noexcept {
    for (float& s : ch) s *= gain;
  };
  if (per_channel) {
    for (auto& ch : channels) {
      const float peak = peak_of(ch);
      if (peak > 0.0f) scale(ch, target / peak);
    }
    return;
  }
  float peak = 0.0f;
  for (const auto& ch : channels) peak = std::max(peak, peak_of(ch));
  if (!(peak > 0.0f)) return;
  for (auto& ch : channels) scale(ch, target / peak);
}

}  // namespace dravelin::dsp::offline
