#include "dsp/offline/resample.hpp"

#include "common/arith.hpp"
#include "simd.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <vector>

namespace dravelin::dsp::offline {

// Named rather than anonymous: the stream form's state, declared in the header,
// holds a kernel.
namespace sinc {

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
// last entry, which is then read as it is). The weight at table position
// n + t (t the fraction) is table(n) + step(n) x t, and 0 beyond the table.
//
// The taps of one output sample lie 512 table positions apart, so the
// entries are also kept by phase: row r holds the positions r, r + 512,
// r + 1024, ... (zero past the table, which reads as the 0 beyond it). The
// weights of an output sample are then two contiguous runs of one row each,
// formed with exactly the same arithmetic as reading the table tap by tap.
struct Kernel {
  double half_width = 0.0;
  std::size_t row_length = 0;  // entries per phase row
  std::vector<float> near_rows, near_steps;  // by phase, positions r + 512 m in descending m
  std::vector<float> far_rows, far_steps;    // by phase, in ascending m

  explicit Kernel(double ratio) {
    const double fc = std::clamp(ratio < 1.0 ? 0.94 * ratio : 0.97, 0.01, 1.0);
    half_width = 32.0 / fc;
    const std::size_t size = std::size_t(std::ceil(kTablePerSample * half_width)) + 2;
    std::vector<float> table(size);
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
    std::vector<float> slope(size, 0.0f);
    for (std::size_t j = 0; j + 1 < size; ++j) slope[j] = table[j + 1] - table[j];

    // A tap lies at most W input samples from the output position: whole
    // steps m up to W on either side.
    row_length = std::max(std::size_t(half_width) + 2, size / kTableSteps + 2);
    const std::size_t rows = kTableSteps + 1;  // phases 0..512 (a fraction of 0 reads 512 on the right)
    near_rows.assign(rows * row_length, 0.0f);
    near_steps.assign(rows * row_length, 0.0f);
    far_rows.assign(rows * row_length, 0.0f);
    far_steps.assign(rows * row_length, 0.0f);
    for (std::size_t r = 0; r < rows; ++r)
      for (std::size_t m = 0; m < row_length; ++m) {
        const std::size_t n = r + kTableSteps * m;
        if (n >= size) break;
        far_rows[r * row_length + m] = table[n];
        far_steps[r * row_length + m] = slope[n];
        near_rows[r * row_length + row_length - 1 - m] = table[n];
        near_steps[r * row_length + row_length - 1 - m] = slope[n];
      }
  }
};

// Where one output sample reads: the taps lo..hi of the input and their
// weights, in ascending input position.
struct Taps {
  std::size_t lo = 0;
  std::size_t count = 0;  // 0: no taps
  float* weights = nullptr;
};

// out(j) = row(j) + step(j) x t for j < n, four at a time: each lane is
// the same single-precision multiply and add as the one-by-one form.
void read_row(const float* row, const float* step, float t, std::size_t n, float* out) noexcept {
  const detail::Lanes tv = {t, t, t, t};
  std::size_t j = 0;
  for (; j + 4 <= n; j += 4) {
    const detail::Lanes v = detail::load(row + j) + detail::load(step + j) * tv;
    std::memcpy(out + j, &v, sizeof v);
  }
  for (; j < n; ++j) out[j] = row[j] + step[j] * t;
}

// The taps of the output sample at input position p, for inputs of
// `longest` samples (p no further than W past the last one). The distance
// to a tap is j + frac to the left of p and j + 1 - frac to the right
// (whole j), exactly as |p - k|: in table steps, a whole part that moves by
// 512 from tap to tap and one fraction per side.
void taps_at(double p, std::size_t longest, const Kernel& kernel, Taps& taps) noexcept {
  const double w = kernel.half_width;
  const auto lo = std::size_t(std::max(0.0, std::ceil(p - w)));
  const auto hi = std::size_t(std::min(double(longest - 1), std::floor(p + w)));
  const double whole = std::floor(p);
  const double frac = p - whole;
  const double dl = frac * kTablePerSample, dr = (1.0 - frac) * kTablePerSample;
  const auto nl = std::size_t(dl), nr = std::size_t(dr);
  const float tl = float(dl - double(nl)), tr = float(dr - double(nr));
  const auto centre = std::size_t(whole);
  taps.lo = lo;
  taps.count = hi >= lo ? hi - lo + 1 : 0;
  const std::size_t len = kernel.row_length;
  float* out = taps.weights;
  // Left of p and at it: k = lo..min(hi, centre), steps m = centre - k.
  if (lo <= centre) {
    const std::size_t last = std::min(hi, centre);
    const std::size_t first_q = len - 1 - (centre - lo);  // row position of k = lo
    const float* row = kernel.near_rows.data() + nl * len + first_q;
    const float* step = kernel.near_steps.data() + nl * len + first_q;
    read_row(row, step, tl, last - lo + 1, out);
  }
  // Right of p: k = max(lo, centre + 1)..hi, steps m = k - centre - 1.
  const std::size_t first = std::max(lo, centre + 1);
  if (first <= hi) {
    const std::size_t m0 = first - centre - 1;
    const float* row = kernel.far_rows.data() + nr * len + m0;
    const float* step = kernel.far_steps.data() + nr * len + m0;
    read_row(row, step, tr, hi - first + 1, out + (first - lo));
  }
}

// Output samples formed together: their sums are independent, so running
// them side by side keeps each one's ascending order while the processor
// overlaps their additions.
constexpr std::size_t kGroup = 8;
// Output samples per parallel task.
constexpr std::size_t kGrain = 2048;

// sum of w(j) x(lo + j) for j = 0..n-1 of each group member, accumulated in
// 32-bit floats in ascending j.
void dot_group(const float* x, const std::array<Taps, kGroup>& taps, const std::array<std::size_t, kGroup>& n,
               std::array<float, kGroup>& acc) noexcept {
  std::size_t common = n[0];
  for (std::size_t g = 1; g < kGroup; ++g) common = std::min(common, n[g]);
  float a[kGroup] = {};
  const float* xs[kGroup];
  const float* ws[kGroup];
  for (std::size_t g = 0; g < kGroup; ++g) {
    xs[g] = x + taps[g].lo;
    ws[g] = taps[g].weights;
  }
  for (std::size_t j = 0; j < common; ++j) {
#pragma GCC unroll 8
    for (std::size_t g = 0; g < kGroup; ++g) a[g] += ws[g][j] * xs[g][j];
  }
  for (std::size_t g = 0; g < kGroup; ++g) {
    float s = a[g];
    for (std::size_t j = common; j < n[g]; ++j) s += ws[g][j] * xs[g][j];
    acc[g] = s;
  }
}

// Converts every input channel into the output channel of the same index
// (each already sized and silent). The weights of an output sample depend on
// its position alone, so they are computed once for all channels; ranges of
// output samples are converted in parallel.
void convert(std::span<const std::vector<float>> in, Channels& out, double ratio, const Kernel& kernel) {
  std::size_t longest_in = 0, longest_out = 0;
  for (std::size_t c = 0; c < in.size(); ++c) {
    longest_in = std::max(longest_in, in[c].size());
    longest_out = std::max(longest_out, out[c].size());
  }
  if (longest_in == 0 || longest_out == 0) return;
  const double w = kernel.half_width;
  const std::size_t most_taps = std::size_t(2.0 * w) + 2;

  auto run = [&](std::size_t begin, std::size_t end) {
    std::vector<float> weights(kGroup * most_taps);
    std::array<Taps, kGroup> taps;
    for (std::size_t g = 0; g < kGroup; ++g) taps[g].weights = weights.data() + g * most_taps;
    for (std::size_t i0 = begin; i0 < end; i0 += kGroup) {
      const std::size_t members = std::min(kGroup, end - i0);
      std::size_t live = 0;  // group members that lie within reach of the input
      for (std::size_t g = 0; g < members; ++g) {
        const double p = double(i0 + g) / ratio;
        if (p > double(longest_in - 1) + w) break;  // beyond every input: no taps, stays 0
        taps_at(p, longest_in, kernel, taps[g]);
        ++live;
      }
      if (live == 0) return;
      for (std::size_t c = 0; c < in.size(); ++c) {
        const auto& x = in[c];
        auto& y = out[c];
        std::array<std::size_t, kGroup> n{};
        bool full = live == kGroup;
        for (std::size_t g = 0; g < live; ++g) {
          const std::size_t i = i0 + g;
          if (i >= y.size() || x.empty() || taps[g].lo >= x.size()) {
            full = false;
            continue;
          }
          n[g] = std::min(taps[g].lo + taps[g].count, x.size()) - taps[g].lo;
        }
        if (full) {
          std::array<float, kGroup> acc;
          dot_group(x.data(), taps, n, acc);
          for (std::size_t g = 0; g < kGroup; ++g) y[i0 + g] = acc[g];
          continue;
        }
        for (std::size_t g = 0; g < live; ++g) {
          const std::size_t i = i0 + g;
          if (i >= y.size() || x.empty() || taps[g].lo >= x.size()) continue;
          const float* xs = x.data() + taps[g].lo;
          const float* ws = taps[g].weights;
          float acc = 0.0f;
          for (std::size_t j = 0; j < n[g]; ++j) acc += ws[j] * xs[j];
          y[i] = acc;
        }
      }
    }
  };
  tbb::parallel_for(tbb::blocked_range<std::size_t>(0, longest_out, kGrain),
                    [&](const tbb::blocked_range<std::size_t>& r) { run(r.begin(), r.end()); });
}

}  // namespace sinc

std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                 std::uint64_t target_length, double ratio) {
  if (auto fits = check_size("rate change", channels.size(), target_length); !fits)
    return std::unexpected(std::move(fits.error()));
  Channels out(channels.size(), std::vector<float>(std::size_t(target_length), 0.0f));
  if (!(std::isfinite(ratio) && ratio > 0.0)) return out;
  sinc::convert(channels, out, ratio, sinc::Kernel(ratio));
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
  sinc::convert(channels, out, ratio, sinc::Kernel(ratio));
  return out;
}

// The whole-channel conversion forms each output sample as one sum in
// ascending tap order from the same weights; so does this one, over a
// window of the input that starts at the first tap of the next output.
struct StreamResampler::State {
  std::size_t channels = 0;
  std::uint64_t in_length = 0;
  std::uint64_t out_length = 0;
  double ratio = 1.0;
  bool copy = false;  // equal rates: the input as it is
  std::optional<sinc::Kernel> kernel;
  Channels window;            // input samples from `base` on
  std::uint64_t base = 0;
  std::uint64_t received = 0;  // input frames taken so far
  std::uint64_t next = 0;      // the next output sample
  std::vector<float> weights;

  void produce(Channels& out) {
    for (auto& ch : out) ch.clear();
    const double w = kernel->half_width;
    const bool all_in = received >= in_length;
    // The outputs the window completes; formed in parallel ranges, each one
    // as the whole-channel conversion forms it.
    std::uint64_t end = next;
    bool silent_rest = false;
    while (end < out_length) {
      const double p = double(end) / ratio;
      if (in_length == 0 || p > double(in_length - 1) + w) {
        silent_rest = true;
        break;
      }
      const auto hi = std::uint64_t(std::min(double(in_length - 1), std::floor(p + w)));
      if (!all_in && hi >= received) break;
      ++end;
    }
    const std::size_t count = std::size_t(end - next);
    for (auto& ch : out) ch.assign(count, 0.0f);
    const std::uint64_t first = next;
    auto run = [&](std::size_t begin, std::size_t stop) {
      const std::size_t row = weights.size();
      std::vector<float> rows(sinc::kGroup * row);
      std::array<sinc::Taps, sinc::kGroup> taps;
      std::array<std::size_t, sinc::kGroup> n{};
      for (std::size_t g = 0; g < sinc::kGroup; ++g) taps[g].weights = rows.data() + g * row;
      for (std::size_t k0 = begin; k0 < stop; k0 += sinc::kGroup) {
        const std::size_t members = std::min(sinc::kGroup, stop - k0);
        bool full = members == sinc::kGroup;
        for (std::size_t g = 0; g < members; ++g) {
          sinc::taps_at(double(first + k0 + g) / ratio, std::size_t(in_length), *kernel, taps[g]);
          n[g] = taps[g].lo >= in_length
                     ? 0
                     : std::size_t(std::min<std::uint64_t>(taps[g].lo + taps[g].count, in_length) - taps[g].lo);
          full = full && n[g] > 0;
          // From here on the taps count from the window's start.
          if (n[g] > 0) taps[g].lo -= std::size_t(base);
        }
        for (std::size_t c = 0; c < channels; ++c) {
          if (full) {
            std::array<float, sinc::kGroup> acc;
            sinc::dot_group(window[c].data(), taps, n, acc);
            for (std::size_t g = 0; g < sinc::kGroup; ++g) out[c][k0 + g] = acc[g];
            continue;
          }
          for (std::size_t g = 0; g < members; ++g) {
            float acc = 0.0f;
            const float* xs = window[c].data() + taps[g].lo;
            for (std::size_t j = 0; j < n[g]; ++j) acc += taps[g].weights[j] * xs[j];
            out[c][k0 + g] = acc;
          }
        }
      }
    };
    if (count < 2 * sinc::kGrain) {
      run(0, count);
    } else {
      tbb::parallel_for(tbb::blocked_range<std::size_t>(0, count, sinc::kGrain),
                        [&](const tbb::blocked_range<std::size_t>& r) { run(r.begin(), r.end()); });
    }
    next = end;
    if (silent_rest) {
      // Beyond every input: silent to the end.
      for (auto& ch : out) ch.resize(ch.size() + std::size_t(out_length - next), 0.0f);
      next = out_length;
    }
    // What the outputs still to come do not reach goes.
    if (next < out_length) {
      const double p = double(next) / ratio;
      const auto first = std::uint64_t(std::max(0.0, std::ceil(p - w)));
      const std::uint64_t drop = std::min(first, received) > base ? std::min(first, received) - base : 0;
      if (drop > 0) {
        for (auto& ch : window) ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(drop));
        base += drop;
      }
    } else {
      for (auto& ch : window) ch.clear();
    }
  }
};

std::expected<StreamResampler, std::string> StreamResampler::make(std::size_t channels, std::uint64_t input_frames,
                                                                  std::uint32_t from_rate, std::uint32_t to_rate) {
  auto state = std::make_unique<State>();
  state->channels = channels;
  state->in_length = input_frames;
  if (from_rate == to_rate || from_rate == 0 || to_rate == 0) {
    state->copy = true;
    state->out_length = input_frames;
    return StreamResampler(std::move(state));
  }
  state->ratio = double(to_rate) / double(from_rate);
  state->out_length = f64_to_u64(round_half_away(double(input_frames) * state->ratio));
  if (auto fits = check_size("resampling", channels, state->out_length); !fits)
    return std::unexpected(std::move(fits.error()));
  state->kernel.emplace(state->ratio);
  state->weights.assign(std::size_t(2.0 * state->kernel->half_width) + 2, 0.0f);
  state->window.assign(channels, {});
  return StreamResampler(std::move(state));
}

StreamResampler::StreamResampler(std::unique_ptr<State> state) noexcept : state_(std::move(state)) {}
StreamResampler::StreamResampler(StreamResampler&&) noexcept = default;
StreamResampler& StreamResampler::operator=(StreamResampler&&) noexcept = default;
StreamResampler::~StreamResampler() = default;

std::uint64_t StreamResampler::output_frames() const noexcept { return state_->out_length; }

void StreamResampler::push(std::span<const std::vector<float>> block, std::size_t frames, Channels& out) {
  State& s = *state_;
  out.resize(s.channels);
  if (s.copy) {
    for (std::size_t c = 0; c < s.channels; ++c) {
      const std::vector<float>& in = block[c];
      out[c].assign(in.begin(), in.begin() + std::ptrdiff_t(std::min(frames, in.size())));
    }
    s.received += frames;
    return;
  }
  for (std::size_t c = 0; c < s.channels; ++c)
    s.window[c].insert(s.window[c].end(), block[c].begin(), block[c].begin() + std::ptrdiff_t(frames));
  s.received += frames;
  s.produce(out);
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
