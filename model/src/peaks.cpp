#include "model/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/arith.hpp"
#include "peak_fold.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace dravelin::model {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

using peak_fold::add_entry;
using peak_fold::add_sample;

void scan(PeakEntry& acc, std::span<const float> samples, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i) add_sample(acc, samples[i]);
}

// The value at fractional position p, interpolated between the samples at
// floor(p) and floor(p) + 1 (0, or the left sample, when past the end).
inline float edge_value(std::span<const float> samples, double p) {
  const double whole = std::floor(p);
  const std::uint64_t i = f64_to_u64(whole);
  const float x0 = i < samples.size() ? samples[i] : 0.0f;
  const float x1 = i < samples.size() && i + 1 < samples.size() ? samples[i + 1] : x0;
  const float t = static_cast<float>(p - whole);
  return t * (x1 - x0) + x0;
}

struct ColumnSpan {
  double a;  // clamped start, >= 0
  double b;  // clamped end, <= last
};

// The column's covered positions clamped to the audio, or nothing when the
// column lies wholly before sample 0 or after the last sample.
inline std::optional<ColumnSpan> column_span(std::size_t k, double first, double step, double extra, double last) {
  const double kd = static_cast<double>(k);
  const double end = (kd + 1.0) * step + first + extra;
  if (end < 0.0) return std::nullopt;
  const double start = kd * step + first;
  if (start > last) return std::nullopt;
  return ColumnSpan{std::max(start, 0.0), std::min(end, last)};
}

bool columns_valid(double first, double step, double extra, std::uint64_t n) {
  return std::isfinite(first) && step > 0.0 && std::isfinite(step) && n != 0 && extra >= 0.0 && std::isfinite(extra);
}

}  // namespace

PeakEntry Peaks::empty_entry() { return PeakEntry{kInf, -kInf, 0.0f}; }

Peaks Peaks::build(std::span<const float> samples) {
  Peaks p;
  p.len = samples.size();
  if (samples.empty()) return p;

  std::vector<PeakEntry> level0((samples.size() + kBlock - 1) / kBlock, empty_entry());
  for (std::size_t i = 0; i < samples.size(); ++i) add_sample(level0[i / kBlock], samples[i]);
  p.levels.emplace_back(std::move(level0));

  while (p.levels.back().size() > 1) {
    const auto& below = p.levels.back();
    std::vector<PeakEntry> up((below.size() + kFanout - 1) / kFanout, empty_entry());
    for (std::size_t i = 0; i < below.size(); ++i) add_entry(up[i / kFanout], below[i]);
    p.levels.emplace_back(std::move(up));
  }
  return p;
}

namespace {

// Low and high of samples [from, to): the comparisons leave NaN out (a NaN
// sample keeps the value it is compared with). Low and high are order-free,
// so the samples are taken four at a time where the processor can; a short
// run's last four overlap the ones before, which changes nothing.
inline void scan_low_high(const float* samples, std::uint64_t from, std::uint64_t to, float& low, float& high) {
  const float* x = samples + from;
  const std::size_t n = std::size_t(to - from);
#if defined(__SSE2__)
  if (n >= 4) {
    __m128 lo = _mm_set1_ps(low), hi = _mm_set1_ps(high);
    __m128 lo2 = lo, hi2 = hi;
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
      const __m128 a = _mm_loadu_ps(x + i), b = _mm_loadu_ps(x + i + 4);
      lo = _mm_min_ps(a, lo);
      hi = _mm_max_ps(a, hi);
      lo2 = _mm_min_ps(b, lo2);
      hi2 = _mm_max_ps(b, hi2);
    }
    if (i + 4 <= n) {
      const __m128 a = _mm_loadu_ps(x + i);
      lo = _mm_min_ps(a, lo);
      hi = _mm_max_ps(a, hi);
      i += 4;
    }
    if (i < n) {
      const __m128 a = _mm_loadu_ps(x + n - 4);
      lo2 = _mm_min_ps(a, lo2);
      hi2 = _mm_max_ps(a, hi2);
    }
    // The lanes hold no NaN, so they fold in any order.
    lo = _mm_min_ps(lo, lo2);
    hi = _mm_max_ps(hi, hi2);
    lo = _mm_min_ps(lo, _mm_movehl_ps(lo, lo));
    hi = _mm_max_ps(hi, _mm_movehl_ps(hi, hi));
    lo = _mm_min_ss(lo, _mm_shuffle_ps(lo, lo, 1));
    hi = _mm_max_ss(hi, _mm_shuffle_ps(hi, hi, 1));
    low = _mm_cvtss_f32(lo);
    high = _mm_cvtss_f32(hi);
    return;
  }
#endif
  for (std::size_t i = 0; i < n; ++i) {
    const float v = x[i];
    low = v < low ? v : low;
    high = v > high ? v : high;
  }
}

// The range query with sums of squares.
PeakEntry peak_range_of(const Peaks& p, std::span<const float> samples, std::uint64_t start, std::uint64_t end) {
  PeakEntry acc = Peaks::empty_entry();
  const std::uint64_t e = std::min({end, std::uint64_t(samples.size()), p.len});
  if (start >= e) return acc;

  std::uint64_t i = start / Peaks::kBlock + (start % Peaks::kBlock != 0 ? 1 : 0);  // first whole block
  std::uint64_t f = e / Peaks::kBlock;                                             // one past the last whole block
  if (i >= f || p.levels.empty()) {
    scan(acc, samples, start, e);
    return acc;
  }
  scan(acc, samples, start, i * Peaks::kBlock);  // ragged head
  scan(acc, samples, f * Peaks::kBlock, e);      // ragged tail

  const auto take = [&](const SharedArray<PeakEntry>& level, std::uint64_t j) {
    add_entry(acc, j < level.size() ? level[j] : Peaks::empty_entry());
  };
  for (std::size_t k = 0;; ++k) {
    const auto& level = p.levels[k];
    if (k + 1 < p.levels.size() && f - i > 7) {
      while (i % Peaks::kFanout != 0) take(level, i++);
      while (f % Peaks::kFanout != 0) take(level, --f);
      i /= Peaks::kFanout;
      f /= Peaks::kFanout;
    } else {
      for (std::uint64_t j = i; j < f; ++j) take(level, j);
      break;
    }
  }
  return acc;
}

// Lowest and highest sample of [start, end), end already cut to the samples
// and `len`, folded into (low, high). Low and high do not depend on the order
// they are folded in, so this climbs as the range query does but takes the
// whole entries of the top level first and then walks down each end: an
// entry that reaches past the range, and whose low and high already lie
// inside what the column has, holds every entry and sample still to come on
// its side, so that side stops there.
struct LowHigh {
  float low;
  float high;
};

// The pyramid's levels, looked up once for a whole column query (a level
// holds at least 4 times fewer entries than the one below it, so 64 is
// plenty for any 64-bit length).
struct LevelTable {
  const PeakEntry* levels[64];
  std::size_t count = 0;
  explicit LevelTable(const Peaks& p) {
    for (const auto& level : p.levels)
      if (count < 64) levels[count++] = level.data();
  }
};

// Inlined into the column loop: a call per column costs about a tenth of the
// query.
[[gnu::always_inline]] inline LowHigh peak_low_high(const LevelTable& t, const float* x, std::uint64_t start,
                                                    std::uint64_t end, LowHigh r) {
  constexpr std::uint64_t B = Peaks::kBlock, F = Peaks::kFanout;
  const PeakEntry* const* levels = t.levels;
  std::uint64_t lo[64], hi[64];  // the whole entries [lo[k], hi[k]) of level k
  lo[0] = (start + B - 1) / B;
  hi[0] = end / B;
  if (lo[0] >= hi[0] || t.count == 0) {
    scan_low_high(x, start, end, r.low, r.high);
    return r;
  }
  std::size_t top = 0;
  while (top + 1 < t.count && hi[top] - lo[top] > 7) {
    lo[top + 1] = (lo[top] + F - 1) / F;
    hi[top + 1] = hi[top] / F;
    ++top;
  }
  const auto take = [&r](const PeakEntry& e) {
    r.low = e.low < r.low ? e.low : r.low;
    r.high = e.high > r.high ? e.high : r.high;
  };
  const auto holds = [&r](const PeakEntry& e) { return e.low >= r.low && e.high <= r.high; };
  for (std::uint64_t j = lo[top]; j < hi[top]; ++j) take(levels[top][j]);

  // The front: below each level the entries before its first whole one,
  // under their common parent (the entry before it).
  for (std::size_t k = top;; --k) {
    const std::uint64_t parent = lo[k] - 1;
    if (k == 0) {
      if (start % B != 0 && !holds(levels[0][parent])) scan_low_high(x, start, lo[0] * B, r.low, r.high);
      break;
    }
    if (lo[k - 1] == lo[k] * F) continue;
    if (holds(levels[k][parent])) break;
    for (std::uint64_t j = lo[k - 1]; j < lo[k] * F; ++j) take(levels[k - 1][j]);
  }
  // The back likewise, under the entry at each level's end.
  for (std::size_t k = top;; --k) {
    const std::uint64_t parent = hi[k];
    if (k == 0) {
      if (end % B != 0 && !holds(levels[0][parent])) scan_low_high(x, hi[0] * B, end, r.low, r.high);
      break;
    }
    if (hi[k - 1] == hi[k] * F) continue;
    if (holds(levels[k][parent])) break;
    for (std::uint64_t j = hi[k] * F; j < hi[k - 1]; ++j) take(levels[k - 1][j]);
  }
  return r;
}

}  // namespace

PeakEntry Peaks::range(std::span<const float> samples, std::uint64_t start, std::uint64_t end) const {
  return peak_range_of(*this, samples, start, end);
}

void Peaks::columns(std::span<const float> samples, double first, double step, double extra,
                    std::span<std::optional<std::pair<float, float>>> out) const {
  out = out.first(std::min(out.size(), kMaxColumns));
  std::fill(out.begin(), out.end(), std::nullopt);
  const std::uint64_t n = std::min(std::uint64_t(samples.size()), len);
  if (out.empty() || !columns_valid(first, step, extra, n)) return;
  const double last = static_cast<double>(n - 1);

  const LevelTable table(*this);
  // Positions lie in 0..last; below 2^53 their whole parts are exact and a
  // conversion by truncation is their floor.
  const bool small = last < 9007199254740992.0;
  const std::size_t size = samples.size();
  const float* x = samples.data();
  double last_end = -1;  // the end of the column before, and the value there
  float last_edge = 0;
  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto span = column_span(k, first, step, extra, last);
    if (!span) continue;
    LowHigh r{kInf, -kInf};
    float edges[2];
    if (small) {
      // Through signed integers, which convert in one instruction.
      const auto sa = static_cast<std::int64_t>(span->a), sb = static_cast<std::int64_t>(span->b);
      const auto fa = static_cast<std::uint64_t>(sa), fb = static_cast<std::uint64_t>(sb);
      const double wa = static_cast<double>(sa), wb = static_cast<double>(sb);
      const std::uint64_t from = fa + (wa != span->a ? 1 : 0), to = fb + 1;
      if (from < to) r = peak_low_high(table, x, from, to, r);
      const auto edge = [&](std::uint64_t i, double p, double whole) {
        const float x0 = i < size ? x[i] : 0.0f;
        const float x1 = i < size && i + 1 < size ? x[i + 1] : x0;
        return static_cast<float>(p - whole) * (x1 - x0) + x0;
      };
      // Without widening a column starts where the one before it ended.
      edges[0] = span->a == last_end ? last_edge : edge(fa, span->a, wa);
      edges[1] = edge(fb, span->b, wb);
      last_end = span->b;
      last_edge = edges[1];
    } else {
      const std::uint64_t from = f64_to_u64(std::ceil(span->a));
      const std::uint64_t to = sat_add_u64(f64_to_u64(std::floor(span->b)), 1);
      if (from < to) r = peak_low_high(table, x, from, to, r);
      edges[0] = edge_value(samples, span->a);
      edges[1] = edge_value(samples, span->b);
    }
    for (const float v : edges) {
      r.low = v < r.low ? v : r.low;
      r.high = v > r.high ? v : r.high;
    }
    out[k] = r.low > r.high ? std::pair{0.0f, 0.0f} : std::pair{r.low, r.high};
  }
}

std::vector<std::optional<std::pair<float, float>>> Peaks::columns(std::span<const float> samples, std::size_t count,
                                                                   double first, double step, double extra) const {
  std::vector<std::optional<std::pair<float, float>>> out(std::min(count, kMaxColumns));
  columns(samples, first, step, extra, out);
  return out;
}

void Peaks::columns_rms(std::span<const float> samples, double first, double step, double extra,
                        std::span<std::optional<float>> out) const {
  out = out.first(std::min(out.size(), kMaxColumns));
  std::fill(out.begin(), out.end(), std::nullopt);
  const std::uint64_t n = std::min(std::uint64_t(samples.size()), len);
  if (out.empty() || !columns_valid(first, step, extra, n)) return;
  const double last = static_cast<double>(n - 1);

  for (std::size_t k = 0; k < out.size(); ++k) {
    const auto span = column_span(k, first, step, extra, last);
    if (!span) continue;
    const std::uint64_t from = f64_to_u64(std::floor(span->a));
    const std::uint64_t to =
        std::min({sat_add_u64(f64_to_u64(std::ceil(span->b)), 1), len, std::uint64_t(samples.size())});
    const std::uint64_t width = to > from ? to - from : 0;
    const PeakEntry r = range(samples, from, to);
    out[k] = std::sqrt(r.sum_sq / static_cast<float>(std::max<std::uint64_t>(width, 1)));
  }
}

std::vector<std::optional<float>> Peaks::columns_rms(std::span<const float> samples, std::size_t count, double first,
                                                     double step, double extra) const {
  std::vector<std::optional<float>> out(std::min(count, kMaxColumns));
  columns_rms(samples, first, step, extra, out);
  return out;
}

}  // namespace dravelin::model
