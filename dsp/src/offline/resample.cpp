#include "dsp/offline/resample.hpp"

#include "common/arith.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace dravelin::dsp::offline {

namespace {

constexpr double kBeta = 9.0;
constexpr std::size_t kTableSteps = 512;  // table entries per input sample
constexpr double kTablePerSample = double(kTableSteps);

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

// The kernel, one entry per 1/512 input sample from the centre out, with
// the step to the next entry for linear reading in between (0 after the
// last entry, which is then read as it is).
struct Kernel {
  double half_width = 0.0;
  std::vector<float> table;
  std::vector<float> slope;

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
    slope.assign(size, 0.0f);
    for (std::size_t j = 0; j + 1 < size; ++j) slope[j] = table[j + 1] - table[j];
  }

  // The weight at table position n + t (t the fraction).
  float at(std::size_t n, float t) const noexcept { return n < table.size() ? table[n] + slope[n] * t : 0.0f; }
};

// Converts every input channel into the output channel of the same index
// (each already sized and silent). The weights of an output sample depend on
// its position alone, so they are computed once for all channels.
void convert(std::span<const std::vector<float>> in, Channels& out, double ratio, const Kernel& kernel) {
  std::size_t longest_in = 0, longest_out = 0;
  for (std::size_t c = 0; c < in.size(); ++c) {
    longest_in = std::max(longest_in, in[c].size());
    longest_out = std::max(longest_out, out[c].size());
  }
  if (longest_in == 0) return;
  const double w = kernel.half_width;
  std::vector<float> weights(std::size_t(2.0 * w) + 2);
  for (std::size_t i = 0; i < longest_out; ++i) {
    const double p = double(i) / ratio;
    if (p > double(longest_in - 1) + w) break;  // beyond every input: no taps, stays 0
    const auto lo = std::size_t(std::max(0.0, std::ceil(p - w)));
    const auto hi = std::size_t(std::min(double(longest_in - 1), std::floor(p + w)));
    // The distance to a tap is j + frac to the left of p and j + 1 - frac
    // to the right (whole j), exactly as |p - k|: in table steps, a whole
    // part that moves by 512 from tap to tap and one fraction per side.
    const double whole = std::floor(p);
    const double frac = p - whole;
    const double dl = frac * kTablePerSample, dr = (1.0 - frac) * kTablePerSample;
    const auto nl = std::size_t(dl), nr = std::size_t(dr);
    const float tl = float(dl - double(nl)), tr = float(dr - double(nr));
    const auto centre = std::size_t(whole);
    for (std::size_t k = lo; k <= hi; ++k)
      weights[k - lo] = k <= centre ? kernel.at(nl + kTableSteps * (centre - k), tl)
                                  : kernel.at(nr + kTableSteps * (k - centre - 1), tr);
    for (std::size_t c = 0; c < in.size(); ++c) {
      const auto& x = in[c];
      if (i >= out[c].size() || x.empty() || lo >= x.size()) continue;
      const std::size_t last = std::min(hi, x.size() - 1);
      float acc = 0.0f;
      for (std::size_t k = lo; k <= last; ++k) acc += weights[k - lo] * x[k];
      out[c][i] = acc;
    }
  }
}

}  // namespace

std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                 std::uint64_t target_length, double ratio) {
  if (auto fits = check_size("rate change", channels.size(), target_length); !fits)
    return std::unexpected(std::move(fits.error()));
  Channels out(channels.size(), std::vector<float>(std::size_t(target_length), 0.0f));
  if (!(std::isfinite(ratio) && ratio > 0.0)) return out;
  convert(channels, out, ratio, Kernel(ratio));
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
  Channels out;
  out.reserve(channels.size());
  for (std::size_t c = 0; c < channels.size(); ++c) out.emplace_back(std::size_t(lengths[c]), 0.0f);
  convert(channels, out, ratio, Kernel(ratio));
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
