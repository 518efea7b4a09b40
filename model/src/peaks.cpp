#include "model/peaks.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/arith.hpp"

namespace dravelin::model {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Folds one sample into an entry: NaN leaves low and high alone, and only
// finite samples add to the sum of squares.
inline void add_sample(PeakEntry& e, float x) {
  if (x < e.low) e.low = x;
  if (x > e.high) e.high = x;
  if (std::isfinite(x)) e.sum_sq += x * x;
}

inline void add_entry(PeakEntry& acc, const PeakEntry& e) {
  if (e.low < acc.low) acc.low = e.low;
  if (e.high > acc.high) acc.high = e.high;
  acc.sum_sq += e.sum_sq;
}

void scan(PeakEntry& acc, std::span<const float> samples, std::uint64_t from, std::uint64_t to) {
  for (std::uint64_t i = from; i < to; ++i) add_sample(acc, samples[i]);
}

// The value at fractional position p, interpolated between the samples at
// floor(p) and floor(p) + 1 (0, or the left sample, when past the end).
float edge_value(std::span<const float> samples, double p) {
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
std::optional<ColumnSpan> column_span(std::size_t k, double first, double step, double extra,
                                      double last) {
  const double kd = static_cast<double>(k);
  const double end = (kd + 1.0) * step + first + extra;
  if (end < 0.0) return std::nullopt;
  const double start = kd * step + first;
  if (start > last) return std::nullopt;
  return ColumnSpan{std::max(start, 0.0), std::min(end, last)};
}

bool columns_valid(double first, double step, double extra, std::uint64_t n) {
  return std::isfinite(first) && step > 0.0 && std::isfinite(step) && n != 0 && extra >= 0.0 &&
         std::isfinite(extra);
}

}  // namespace

PeakEntry Peaks::empty_entry() { return PeakEntry{kInf, -kInf, 0.0f}; }

Peaks Peaks::build(std::span<const float> samples) {
  Peaks p;
  p.len = samples.size();
  if (samples.empty()) return p;

  std::vector<PeakEntry> level0((samples.size() + kBlock - 1) / kBlock, empty_entry());
  for (std::size_t i = 0; i < samples.size(); ++i) add_sample(level0[i / kBlock], samples[i]);
  p.levels.push_back(std::move(level0));

  while (p.levels.back().size() > 1) {
    const auto& below = p.levels.back();
    std::vector<PeakEntry> up((below.size() + kFanout - 1) / kFanout, empty_entry());
    for (std::size_t i = 0; i < below.size(); ++i) add_entry(up[i / kFanout], below[i]);
    p.levels.push_back(std::move(up));
  }
  return p;
}

namespace {

// Low and high of samples [from, to): the comparisons leave NaN out.
void scan_peak_low_high(PeakEntry& acc, std::span<const float> samples, std::uint64_t from, std::uint64_t to) {
  float low = acc.low, high = acc.high;
  for (std::uint64_t i = from; i < to; ++i) {
    const float x = samples[i];
    low = x < low ? x : low;
    high = x > high ? x : high;
  }
  acc.low = low;
  acc.high = high;
}

// The range query; without `kSums` the sums of squares are left out (the
// column queries need only low and high).
template <bool kSums>
PeakEntry peak_range_of(const Peaks& p, std::span<const float> samples, std::uint64_t start, std::uint64_t end) {
  PeakEntry acc = Peaks::empty_entry();
  const std::uint64_t e = std::min({end, std::uint64_t(samples.size()), p.len});
  if (start >= e) return acc;
  const auto scan_part = [&](std::uint64_t from, std::uint64_t to) {
    if constexpr (kSums) {
      scan(acc, samples, from, to);
    } else {
      scan_peak_low_high(acc, samples, from, to);
    }
  };

  std::uint64_t i = start / Peaks::kBlock + (start % Peaks::kBlock != 0 ? 1 : 0);  // first whole block
  std::uint64_t f = e / Peaks::kBlock;                                              // one past the last whole block
  if (i >= f || p.levels.empty()) {
    scan_part(start, e);
    return acc;
  }
  scan_part(start, i * Peaks::kBlock);  // ragged head
  scan_part(f * Peaks::kBlock, e);      // ragged tail

  const auto take = [&](const std::vector<PeakEntry>& level, std::uint64_t j) {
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

}  // namespace

PeakEntry Peaks::range(std::span<const float> samples, std::uint64_t start, std::uint64_t end) const {
  return peak_range_of<true>(*this, samples, start, end);
}

std::vector<std::optional<std::pair<float, float>>> Peaks::columns(std::span<const float> samples,
                                                                   std::size_t count, double first,
                                                                   double step, double extra) const {
  count = std::min(count, kMaxColumns);
  std::vector<std::optional<std::pair<float, float>>> out(count);
  const std::uint64_t n = std::min(std::uint64_t(samples.size()), len);
  if (count == 0 || !columns_valid(first, step, extra, n)) return out;
  const double last = static_cast<double>(n - 1);

  for (std::size_t k = 0; k < count; ++k) {
    const auto span = column_span(k, first, step, extra, last);
    if (!span) continue;
    PeakEntry r = peak_range_of<false>(*this, samples, f64_to_u64(std::ceil(span->a)),
                                  sat_add_u64(f64_to_u64(std::floor(span->b)), 1));
    for (const float v : {edge_value(samples, span->a), edge_value(samples, span->b)}) {
      if (v < r.low) r.low = v;
      if (v > r.high) r.high = v;
    }
    out[k] = r.low > r.high ? std::pair{0.0f, 0.0f} : std::pair{r.low, r.high};
  }
  return out;
}

std::vector<std::optional<float>> Peaks::columns_rms(std::span<const float> samples, std::size_t count,
                                                     double first, double step, double extra) const {
  count = std::min(count, kMaxColumns);
  std::vector<std::optional<float>> out(count);
  const std::uint64_t n = std::min(std::uint64_t(samples.size()), len);
  if (count == 0 || !columns_valid(first, step, extra, n)) return out;
  const double last = static_cast<double>(n - 1);

  for (std::size_t k = 0; k < count; ++k) {
    const auto span = column_span(k, first, step, extra, last);
    if (!span) continue;
    const std::uint64_t from = f64_to_u64(std::floor(span->a));
    const std::uint64_t to = std::min({sat_add_u64(f64_to_u64(std::ceil(span->b)), 1), len,
                                       std::uint64_t(samples.size())});
    const std::uint64_t width = to > from ? to - from : 0;
    const PeakEntry r = range(samples, from, to);
    out[k] = std::sqrt(r.sum_sq / static_cast<float>(std::max<std::uint64_t>(width, 1)));
  }
  return out;
}

}  // namespace dravelin::model
