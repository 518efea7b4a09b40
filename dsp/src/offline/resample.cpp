#include "dsp/offline/resample.hpp"

#include "common/arith.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dravelin::dsp::offline {

namespace {

constexpr double kBeta = 9.0;
constexpr double kTablePerSample = 512.0;

// The modified Bessel function of the first kind, order 0, by its power
// series; stops after the first term below 1e-12 of the sum, or term 63.
double bessel_i0(double x) noexcept {
  const double q = (x / 2.0) * (x / 2.0);
  double term = 1.0;
  double sum = 1.0;
  for (int k = 1; k <= 63; ++k) {
    term *= q / (double(k) * double(k));
    sum += term;
    if (term < 1e-12 * sum) break;
  }
  return sum;
}

// The kernel, one entry per 1/512 input sample from the centre out.
struct Kernel {
  double half_width = 0.0;
  std::vector<float> table;

  explicit Kernel(double ratio) {
    const double fc = std::clamp(ratio < 1.0 ? 0.94 * ratio : 0.97, 0.01, 1.0);
    half_width = 32.0 / fc;
    const std::size_t size = std::size_t(std::ceil(kTablePerSample * half_width)) + 2;
    table.resize(size);
    const double i0_beta = bessel_i0(kBeta);
    for (std::size_t j = 0; j < size; ++j) {
      const double t = double(j) / kTablePerSample;
      const double u = t / half_width;
      if (u >= 1.0) {
        table[j] = 0.0f;
        continue;
      }
      const double arg = std::numbers::pi * fc * t;
      const double sinc = std::fabs(arg) < 1e-12 ? 1.0 : std::sin(arg) / arg;
      table[j] = float(fc * sinc * bessel_i0(kBeta * std::sqrt(std::max(0.0, 1.0 - u * u))) / i0_beta);
    }
  }

  float weight(double distance) const noexcept {
    const double d = distance * kTablePerSample;
    const std::size_t n = std::size_t(d);
    if (n + 1 < table.size()) return table[n] + (table[n + 1] - table[n]) * float(d - double(n));
    if (n < table.size()) return table[n];
    return 0.0f;
  }
};

void convert(const std::vector<float>& in, std::vector<float>& out, double ratio, const Kernel& kernel) noexcept {
  if (in.empty()) return;  // `out` is already silent
  const double w = kernel.half_width;
  const double last = double(in.size() - 1);
  for (std::size_t i = 0; i < out.size(); ++i) {
    const double p = double(i) / ratio;
    if (p > last + w) break;  // beyond the input: no taps, stays 0
    const double lo = std::max(0.0, std::ceil(p - w));
    const double hi = std::min(last, std::floor(p + w));
    float acc = 0.0f;
    for (auto k = std::size_t(lo); double(k) <= hi; ++k) acc += kernel.weight(std::fabs(p - double(k))) * in[k];
    out[i] = acc;
  }
}

}  // namespace

std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                 std::uint64_t target_length, double ratio) {
  if (auto fits = check_size("rate change", channels.size(), target_length); !fits)
    return std::unexpected(std::move(fits.error()));
  Channels out(channels.size(), std::vector<float>(std::size_t(target_length), 0.0f));
  if (!(std::isfinite(ratio) && ratio > 0.0)) return out;
  const Kernel kernel(ratio);
  for (std::size_t c = 0; c < channels.size(); ++c) convert(channels[c], out[c], ratio, kernel);
  return out;
}

std::expected<Channels, std::string> resample(std::span<const std::vector<float>> channels,
                                              std::uint32_t from_rate, std::uint32_t to_rate) {
  if (from_rate == to_rate || from_rate == 0 || to_rate == 0) return Channels(channels.begin(), channels.end());
  const double ratio = double(to_rate) / double(from_rate);
  std::vector<std::uint64_t> lengths;
  lengths.reserve(channels.size());
  std::uint64_t most = 0;
  for (const auto& ch : channels) {
    lengths.push_back(f64_to_u64(round_half_away(double(ch.size()) * ratio)));
    most = std::max(most, lengths.back());
  }
  if (auto fits = check_size("resampling", channels.size(), most); !fits)
    return std::unexpected(std::move(fits.error()));
  const Kernel kernel(ratio);
  Channels out;
  out.reserve(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) {
    out.emplace_back(std::size_t(lengths[c]), 0.0f);
    convert(channels[c], out.back(), ratio, kernel);
  }
  return out;
}

void normalize(std::span<std::vector<float>> channels, float target_db, bool per_channel) noexcept {
  float target = 1.0f;
  if (!std::isnan(target_db)) {
    const float db = std::clamp(target_db, -144.0f, 24.0f);
    target = db <= -144.0f ? 0.0f : float(std::pow(10.0, double(db) / 20.0));
  }
  auto peak_of = [](const std::vector<float>& ch) {
    float peak = 0.0f;
    for (float x : ch)
      if (std::isfinite(x)) peak = std::max(peak, std::fabs(x));
    return peak;
  };
  auto scale = [](std::vector<float>& ch, float gain) {
    for (float& x : ch) x *= gain;
  };
  if (per_channel) {
    for (auto& ch : channels)
      if (const float peak = peak_of(ch); peak > 0.0f) scale(ch, target / peak);
    return;
  }
  float peak = 0.0f;
  for (const auto& ch : channels) peak = std::max(peak, peak_of(ch));
  if (peak > 0.0f)
    for (auto& ch : channels) scale(ch, target / peak);
}

}  // namespace dravelin::dsp::offline
