#include "dsp/offline/resample.hpp"

#include "common/arith.hpp"
#include "common/lanes.hpp"
#include "simd.hpp"

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>
#include <optional>
#include <span>
#include <utility>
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
  std::uint64_t id = 0;  // tells the kernels apart for the weights kept per thread
  double half_width = 0.0;
  std::size_t row_length = 0;                // entries per phase row
  std::vector<float> near_rows, near_steps;  // by phase, positions r + 512 m in descending m
  std::vector<float> far_rows, far_steps;    // by phase, in ascending m

  explicit Kernel(double ratio) {
    static std::atomic<std::uint64_t> made{0};
    id = made.fetch_add(1, std::memory_order_relaxed) + 1;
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
  // What the weights are read from: `left` entries of near row `nl` from
  // position `first_q` at fraction `tl`, then `right` entries of far row
  // `nr` from position `m0` at fraction `tr`.
  std::uint32_t nl = 0, first_q = 0, left = 0, nr = 0, m0 = 0, right = 0;
  float tl = 0.0f, tr = 0.0f;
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

// floor(x) of an x from 0 to 2^53, by the processor's truncation rather than
// a rounding call; the whole part of an input position.
std::int64_t whole_part(double x) noexcept { return std::int64_t(x); }

// max(0, ceil(x)) for an x below 2^53.
std::size_t ceil_from_zero(double x) noexcept {
  if (!(x > 0.0)) return 0;
  const std::int64_t t = std::int64_t(x);
  return std::size_t(t + (double(t) < x ? 1 : 0));
}

// The first input an output sample at input position p reads.
std::size_t first_tap(double p, const Kernel& kernel) noexcept { return ceil_from_zero(p - kernel.half_width); }

// Where the output sample at input position p reads, for inputs of
// `longest` samples (p no further than W past the last one): everything
// but the weights themselves. The distance to a tap is j + frac to the left
// of p and j + 1 - frac to the right (whole j), exactly as |p - k|: in table
// steps, a whole part that moves by 512 from tap to tap and one fraction per
// side.
void locate_taps(double p, std::size_t longest, const Kernel& kernel, Taps& taps) noexcept {
  const double w = kernel.half_width;
  // Positions are at least 0, so floor is truncation; the counts stay in
  // signed 64 bits, whose conversions the processor has.
  const std::size_t lo = first_tap(p, kernel);
  const auto hi = std::min(longest - 1, std::size_t(whole_part(p + w)));
  const std::int64_t centre_whole = whole_part(p);
  const double frac = p - double(centre_whole);
  const double dl = frac * kTablePerSample, dr = (1.0 - frac) * kTablePerSample;
  const std::int64_t nl = whole_part(dl), nr = whole_part(dr);
  const auto centre = std::size_t(centre_whole);
  taps.lo = lo;
  taps.count = hi >= lo ? hi - lo + 1 : 0;
  taps.nl = std::uint32_t(nl);
  taps.nr = std::uint32_t(nr);
  taps.tl = float(dl - double(nl));
  taps.tr = float(dr - double(nr));
  const std::size_t len = kernel.row_length;
  taps.left = taps.first_q = 0;
  // Left of p and at it: k = lo..min(hi, centre), steps m = centre - k.
  if (lo <= centre) {
    const std::size_t last = std::min(hi, centre);
    if (last >= lo) taps.left = std::uint32_t(last - lo + 1);
    taps.first_q = std::uint32_t(len - 1 - (centre - lo));  // row position of k = lo
  }
  // Right of p: k = max(lo, centre + 1)..hi, steps m = k - centre - 1,
  // written right after the left ones.
  const std::size_t first = std::max(lo, centre + 1);
  taps.right = taps.m0 = 0;
  if (first <= hi) {
    taps.right = std::uint32_t(hi - first + 1);
    taps.m0 = std::uint32_t(first - centre - 1);
  }
}

// The weights of located taps, written to `taps.weights`.
void fill_taps(const Kernel& kernel, const Taps& taps) noexcept {
  const std::size_t len = kernel.row_length;
  if (taps.left > 0)
    read_row(kernel.near_rows.data() + taps.nl * len + taps.first_q,
             kernel.near_steps.data() + taps.nl * len + taps.first_q, taps.tl, taps.left, taps.weights);
  if (taps.right > 0)
    read_row(kernel.far_rows.data() + taps.nr * len + taps.m0, kernel.far_steps.data() + taps.nr * len + taps.m0,
             taps.tr, taps.right, taps.weights + taps.left);
}

// Output samples formed together: their sums are independent, so running
// them side by side keeps each one's ascending order while the processor
// overlaps their additions.
constexpr std::size_t kGroup = 8;
// Output samples per parallel task.
constexpr std::size_t kGrain = 2048;

// sum of w(j) x(lo + j) for j = 0..n-1, accumulated in 32-bit floats in
// ascending j.
float dot_one(const float* x, const Taps& taps, std::size_t n) noexcept {
  const float* xs = x + taps.lo;
  float acc = 0.0f;
  for (std::size_t j = 0; j < n; ++j) acc += taps.weights[j] * xs[j];
  return acc;
}

// The weights of a group of outputs, first one row per member (where
// `fill_taps` writes them), each starting at its first tap's distance from
// the first member's, then side by side: row k holds, for each member, the
// weight of input lo0 + k (lo0 the first member's first tap), 0 where that
// input is not one of the member's taps.
class GroupWeights {
 public:
  explicit GroupWeights(const Kernel& kernel)
      : most_taps_(std::size_t(2.0 * kernel.half_width) + 2),
        // Members spread further than one kernel width apart (a ratio far
        // below 1) are summed one by one.
        stride_(round_up(2 * most_taps_)),
        by_member_(kGroup * stride_, 0.0f),
        side_by_side_(kGroup * stride_, 0.0f) {}

  // A new group.
  void begin() noexcept { spread_ = false; }
  // Where member g's weights go, its first tap `offset` inputs past the
  // first member's.
  float* member(std::size_t g, std::size_t offset) noexcept {
    if (offset + most_taps_ > stride_) {
      spread_ = true;
      offset = 0;
    }
    return by_member_.data() + g * stride_ + offset;
  }
  // Whether the group can be summed side by side.
  bool close_together() const noexcept { return !spread_; }

  // Sets the rows side by side from the members' rows.
  void make(const std::array<Taps, kGroup>& taps) noexcept {
    reach_ = 0;
    for (std::size_t g = 0; g < kGroup; ++g) reach_ = std::max(reach_, taps[g].lo - taps[0].lo + taps[g].count);
    const std::size_t used = round_up(reach_);
    for (std::size_t g = 0; g < kGroup; ++g) {
      float* row = by_member_.data() + g * stride_;
      const std::size_t begin = taps[g].lo - taps[0].lo, end = begin + taps[g].count;
      for (std::size_t k = 0; k < begin; ++k) row[k] = 0.0f;
      for (std::size_t k = end; k < used; ++k) row[k] = 0.0f;
    }
    // Four by four: rows g..g+3 at k..k+3 become lanes g..g+3 of rows k..k+3.
    float* out = side_by_side_.data();
    const std::size_t stride = stride_;
    for (std::size_t half = 0; half < kGroup; half += 4) {
      const float* m = by_member_.data() + half * stride;
      for (std::size_t k = 0; k < used; k += 4) {
        detail::Lanes a = detail::load(m + k), b = detail::load(m + stride + k);
        detail::Lanes c = detail::load(m + 2 * stride + k), d = detail::load(m + 3 * stride + k);
        lanes::transpose(a, b, c, d);
        store(out + k * kGroup + half, a);
        store(out + (k + 1) * kGroup + half, b);
        store(out + (k + 2) * kGroup + half, c);
        store(out + (k + 3) * kGroup + half, d);
      }
    }
  }

  const float* side_by_side() const noexcept { return side_by_side_.data(); }
  // The rows that hold a weight.
  std::size_t reach() const noexcept { return reach_; }
  // The most taps one member has.
  std::size_t most_taps() const noexcept { return most_taps_; }
  // How far past the first member's first tap a member's last weight may lie.
  std::size_t stride() const noexcept { return stride_; }

 private:
  static std::size_t round_up(std::size_t n) noexcept { return (n + 3) / 4 * 4; }
  static void store(float* p, detail::Lanes v) noexcept { std::memcpy(p, &v, sizeof v); }

  std::size_t most_taps_;
  std::size_t stride_;
  std::vector<float> by_member_;
  std::vector<float> side_by_side_;  // kGroup floats per row
  std::size_t reach_ = 0;
  bool spread_ = false;
};

// The sums of a whole group at once, one lane per member: lane g adds
// w(k) x(lo0 + k) in ascending k, which is its own taps' sum in their order
// with exact zeros (0 x a finite sample) between, so each lane ends with
// the sum `dot_one` forms, bit for bit. A sample that is not finite spoils
// every lane (0 x inf is NaN): false then, and nothing written, for the
// group to be summed member by member.
// `w` holds the group's weights side by side (`GroupWeights`), `reach` rows.
// Writes a group's eight sums (lanes of `lo`, then `hi`) to `out` when all
// of them are finite; false, and nothing written, otherwise.
bool store_group(detail::Lanes lo, detail::Lanes hi, float* out) noexcept {
  float sums[kGroup];
  std::memcpy(sums, &lo, sizeof lo);
  std::memcpy(sums + 4, &hi, sizeof hi);
  bool finite = true;
  for (std::size_t g = 0; g < kGroup; ++g) finite = finite && std::isfinite(sums[g]);
  if (!finite) return false;
  std::memcpy(out, sums, sizeof sums);
  return true;
}

bool dot_group(const float* x, std::size_t lo0, const float* w, std::size_t reach, float* out) noexcept {
  static_assert(kGroup == 8);
  const float* xs = x + lo0;
  detail::Lanes lo = {}, hi = {};
  for (std::size_t k = 0; k < reach; ++k, w += kGroup) {
    const float v = xs[k];
    const detail::Lanes xv = {v, v, v, v};
    lo += detail::load(w) * xv;
    hi += detail::load(w + 4) * xv;
  }
  return store_group(lo, hi, out);
}

// `dot_group` of two channels at once over the same weights: each channel's
// lanes add exactly as `dot_group` adds them, and the two channels' sums,
// which do not wait on each other, overlap. `done[c]` tells whether channel
// c's sums were written.
void dot_group_pair(const float* x0, const float* x1, std::size_t lo0, const float* w, std::size_t reach, float* out0,
                    float* out1, bool done[2]) noexcept {
  const float* xs0 = x0 + lo0;
  const float* xs1 = x1 + lo0;
  detail::Lanes lo_a = {}, hi_a = {}, lo_b = {}, hi_b = {};
  for (std::size_t k = 0; k < reach; ++k, w += kGroup) {
    const detail::Lanes wl = detail::load(w), wh = detail::load(w + 4);
    const float a = xs0[k], b = xs1[k];
    const detail::Lanes av = {a, a, a, a}, bv = {b, b, b, b};
    lo_a += wl * av;
    hi_a += wh * av;
    lo_b += wl * bv;
    hi_b += wh * bv;
  }
  done[0] = store_group(lo_a, hi_a, out0);
  done[1] = store_group(lo_b, hi_b, out1);
}

// Up to four neighbouring groups over one channel or two at once, eight
// lanes a vector where the processor has them (AVX, without fused
// multiply-adds): one vector per group and channel, each adding exactly
// what `dot_group` adds in the same order, so that six or eight sums keep
// both adders busy. Group g's rows `w[g]` (`reach[g]` of them) start `d[g]`
// inputs past `lo0`; the span of inputs is cut where a group starts or
// ends, and each stretch is summed by a loop over the groups it holds.
constexpr std::size_t kWideGroups = 4;
typedef float Wide __attribute__((vector_size(32)));

template <unsigned Groups, int Channels>
[[gnu::target("avx")]] void wide_stretch(const float* xs0, const float* xs1, std::size_t k, std::size_t end,
                                         const float* const* w, const std::size_t* d, Wide* acc) noexcept {
  Wide a0 = acc[0], a1 = acc[1], a2 = acc[2], a3 = acc[3], a4 = acc[4], a5 = acc[5], a6 = acc[6], a7 = acc[7];
  for (; k < end; ++k) {
    const float a = xs0[k];
    const float b = Channels == 2 ? xs1[k] : 0.0f;
    const Wide av = {a, a, a, a, a, a, a, a}, bv = {b, b, b, b, b, b, b, b};
    Wide wv;
    if constexpr ((Groups & 1u) != 0) {
      std::memcpy(&wv, w[0] + (k - d[0]) * kGroup, sizeof wv);
      a0 += wv * av;
      if constexpr (Channels == 2) a1 += wv * bv;
    }
    if constexpr ((Groups & 2u) != 0) {
      std::memcpy(&wv, w[1] + (k - d[1]) * kGroup, sizeof wv);
      a2 += wv * av;
      if constexpr (Channels == 2) a3 += wv * bv;
    }
    if constexpr ((Groups & 4u) != 0) {
      std::memcpy(&wv, w[2] + (k - d[2]) * kGroup, sizeof wv);
      a4 += wv * av;
      if constexpr (Channels == 2) a5 += wv * bv;
    }
    if constexpr ((Groups & 8u) != 0) {
      std::memcpy(&wv, w[3] + (k - d[3]) * kGroup, sizeof wv);
      a6 += wv * av;
      if constexpr (Channels == 2) a7 += wv * bv;
    }
  }
  acc[0] = a0;
  acc[1] = a1;
  acc[2] = a2;
  acc[3] = a3;
  acc[4] = a4;
  acc[5] = a5;
  acc[6] = a6;
  acc[7] = a7;
}

using WideStretch = void (*)(const float*, const float*, std::size_t, std::size_t, const float* const*,
                             const std::size_t*, Wide*) noexcept;

template <int Channels, unsigned... Masks>
constexpr std::array<WideStretch, sizeof...(Masks)> wide_stretches(std::integer_sequence<unsigned, Masks...>) {
  return {&wide_stretch<Masks, Channels>...};
}

// `out[2 g + c]` and `done[2 g + c]`: group g's sums of channel c.
template <int Channels>
[[gnu::target("avx")]] void dot_groups_wide(const float* x0, const float* x1, std::size_t lo0, std::size_t count,
                                            const std::size_t* d, const float* const* w, const std::size_t* reach,
                                            float* const* out, bool* done) noexcept {
  static constexpr auto stretches = wide_stretches<Channels>(std::make_integer_sequence<unsigned, 1u << kWideGroups>{});
  Wide acc[2 * kWideGroups];
  for (Wide& a : acc) a = Wide{};
  const float* xs0 = x0 + lo0;
  const float* xs1 = Channels == 2 ? x1 + lo0 : nullptr;
  std::size_t cuts[2 * kWideGroups];
  std::size_t n = 0;
  for (std::size_t g = 0; g < count; ++g) {
    cuts[n++] = d[g];
    cuts[n++] = d[g] + reach[g];
  }
  std::sort(cuts, cuts + n);
  for (std::size_t i = 0; i + 1 < n; ++i) {
    if (cuts[i] == cuts[i + 1]) continue;
    unsigned mask = 0;
    for (std::size_t g = 0; g < count; ++g)
      if (d[g] <= cuts[i] && cuts[i] < d[g] + reach[g]) mask |= 1u << g;
    if (mask != 0) stretches[mask](xs0, xs1, cuts[i], cuts[i + 1], w, d, acc);
  }
  for (std::size_t g = 0; g < count; ++g)
    for (int c = 0; c < Channels; ++c) {
      float sums[kGroup];
      std::memcpy(sums, &acc[2 * g + std::size_t(c)], sizeof sums);
      bool finite = true;
      for (float v : sums) finite = finite && std::isfinite(v);
      done[2 * g + std::size_t(c)] = finite;
      if (finite) std::memcpy(out[2 * g + std::size_t(c)], sums, sizeof sums);
    }
}

// Whether the processor (and the system) can run `dot_groups_wide`.
bool wide_sums() noexcept {
  static const bool wide = __builtin_cpu_supports("avx");
  return wide;
}

// The side-by-side weights of the groups a thread formed last, kept for the
// groups that read exactly the same weights again (a ratio of two rates
// comes back to the same fractions every few hundred outputs). A group is
// known by what its members' weights are read from (`Taps`) and where each
// starts, so a group found here has the weights it would form, bit for bit.
class GroupCache {
 public:
  static constexpr std::size_t kWordsPerMember = 9;
  using Key = std::array<std::uint32_t, kGroup * kWordsPerMember>;

  // This thread's cache for groups of `kernel`: emptied when it last served
  // another kernel.
  static GroupCache& of(const Kernel& kernel, std::size_t most_taps) {
    thread_local GroupCache cache;
    if (cache.kernel_ != kernel.id) cache.reset(kernel.id, most_taps);
    return cache;
  }

  static void key_of(const std::array<Taps, kGroup>& taps, Key& key) noexcept {
    std::uint32_t* k = key.data();
    for (const Taps& t : taps) {
      *k++ = std::uint32_t(t.lo - taps[0].lo);
      *k++ = t.left;
      *k++ = t.first_q;
      *k++ = t.nl;
      *k++ = std::bit_cast<std::uint32_t>(t.tl);
      *k++ = t.right;
      *k++ = t.m0;
      *k++ = t.nr;
      *k++ = std::bit_cast<std::uint32_t>(t.tr);
    }
  }

  // The weights kept under `key` and their rows, or nullptr.
  const float* find(const Key& key, std::size_t& reach) const noexcept {
    const std::size_t slot = slot_of(key);
    if (reach_[slot] == 0 || keys_[slot] != key) return nullptr;
    reach = reach_[slot];
    return weights_.data() + slot * rows_ * kGroup;
  }

  // Keeps nothing over the weights at `in_use` (those of groups still to
  // be summed).
  void keep(const Key& key, const float* weights, std::size_t reach, std::span<const float* const> in_use) {
    if (reach == 0 || reach > rows_) return;
    const std::size_t slot = slot_of(key);
    for (const float* w : in_use)
      if (w == weights_.data() + slot * rows_ * kGroup) return;
    keys_[slot] = key;
    reach_[slot] = std::uint32_t(reach);
    // Made on the first group kept: at ratios whose groups all spread wider
    // than the rows, nothing is.
    if (weights_.size() < kSlots * rows_ * kGroup) weights_.resize(kSlots * rows_ * kGroup);
    std::memcpy(weights_.data() + slot * rows_ * kGroup, weights, reach * kGroup * sizeof(float));
  }

 private:
  static constexpr std::size_t kSlots = 256;

  void reset(std::uint64_t kernel, std::size_t most_taps) {
    kernel_ = kernel;
    // Members of a group start at most a few inputs apart at the ratios of
    // rates; groups spread wider are formed each time.
    rows_ = most_taps + 4 * kGroup;
    keys_.resize(kSlots);
    reach_.assign(kSlots, 0);
  }

  static std::size_t slot_of(const Key& key) noexcept {
    std::uint64_t h = 0;
    // A key of `group_key`: its members' fractions.
    if (key[0] == 0xFFFFFFFFu) {
      for (std::size_t w = 1; w <= 2 * kGroup; w += 2)
        h = (h ^ key[w] ^ (std::uint64_t(key[w + 1]) << 32)) * 0x9E3779B97F4A7C15ull;
      return std::size_t(h >> 56) % kSlots;
    }
    for (std::size_t w = 0; w < kWordsPerMember; ++w)
      h = (h ^ key[w] ^ (std::uint64_t(key[(kGroup - 1) * kWordsPerMember + w]) << 32)) * 0x9E3779B97F4A7C15ull;
    return std::size_t(h >> 56) % kSlots;
  }

  std::uint64_t kernel_ = 0;
  std::size_t rows_ = 0;
  std::vector<Key> keys_;
  std::vector<std::uint32_t> reach_;
  std::vector<float> weights_;
};

// The weights of one group of outputs at a time: each member's own, read
// only when a sum needs them, and the side-by-side rows, from this thread's
// cache or formed and kept.
class GroupForm {
 public:
  explicit GroupForm(const Kernel& kernel)
      : kernel_(kernel), weights_(kernel), cache_(GroupCache::of(kernel, weights_.most_taps())) {}

  void begin() noexcept {
    weights_.begin();
    filled_ = false;
    side_by_side_ = nullptr;
  }
  float* member(std::size_t g, std::size_t offset) noexcept { return weights_.member(g, offset); }
  bool close_together() const noexcept { return weights_.close_together(); }

  // The members' own weights (the first `live`), written where `member`
  // placed them.
  void fill(const std::array<Taps, kGroup>& taps, std::size_t live) noexcept {
    if (filled_) return;
    for (std::size_t g = 0; g < live; ++g) fill_taps(kernel_, taps[g]);
    filled_ = true;
  }

  // The rows side by side of a full group that is close together.
  const float* side_by_side(const std::array<Taps, kGroup>& taps, std::size_t& reach) {
    if (side_by_side_ == nullptr) {
      GroupCache::key_of(taps, key_);
      side_by_side_ = cache_.find(key_, reach_);
      if (side_by_side_ == nullptr) {
        fill(taps, kGroup);
        weights_.make(taps);
        cache_.keep(key_, weights_.side_by_side(), weights_.reach(), {});
        side_by_side_ = weights_.side_by_side();
        reach_ = weights_.reach();
      }
    }
    reach = reach_;
    return side_by_side_;
  }

  // One channel's sums of a full group, side by side, or member by member
  // where a sample is not finite.
  void sum(const float* x, const std::array<Taps, kGroup>& taps, const std::array<std::size_t, kGroup>& n, float* out) {
    std::size_t reach = 0;
    const float* w = side_by_side(taps, reach);
    if (dot_group(x, taps[0].lo, w, reach, out)) return;
    fill(taps, kGroup);
    for (std::size_t g = 0; g < kGroup; ++g) out[g] = dot_one(x, taps[g], n[g]);
  }

  // The rows side by side kept under `key`, or nullptr.
  const float* cached(const GroupCache::Key& key, std::size_t& reach) const noexcept { return cache_.find(key, reach); }
  // The rows side by side of a full group that is close together, formed
  // from its located taps and kept under `key` (when given) where they
  // leave the weights at `in_use` as they are.
  const float* formed(const std::array<Taps, kGroup>& taps, std::size_t& reach, const GroupCache::Key* key,
                      std::span<const float* const> in_use) {
    fill(taps, kGroup);
    weights_.make(taps);
    if (key != nullptr) cache_.keep(*key, weights_.side_by_side(), weights_.reach(), in_use);
    reach = weights_.reach();
    return weights_.side_by_side();
  }
  std::size_t most_taps() const noexcept { return weights_.most_taps(); }
  std::size_t stride() const noexcept { return weights_.stride(); }

  // `sum` of two channels that both take every tap of a full group.
  void sum_pair(const float* x0, const float* x1, const std::array<Taps, kGroup>& taps,
                const std::array<std::size_t, kGroup>& n, float* out0, float* out1) {
    std::size_t reach = 0;
    const float* w = side_by_side(taps, reach);
    bool done[2] = {false, false};
    dot_group_pair(x0, x1, taps[0].lo, w, reach, out0, out1, done);
    if (done[0] && done[1]) return;
    fill(taps, kGroup);
    for (std::size_t g = 0; g < kGroup; ++g) {
      if (!done[0]) out0[g] = dot_one(x0, taps[g], n[g]);
      if (!done[1]) out1[g] = dot_one(x1, taps[g], n[g]);
    }
  }

 private:
  const Kernel& kernel_;
  GroupWeights weights_;
  GroupCache& cache_;
  GroupCache::Key key_{};
  const float* side_by_side_ = nullptr;
  std::size_t reach_ = 0;
  bool filled_ = false;
};

// A key for the weights of a full group, made from its members' input
// positions `at` alone, without locating their taps: the first word tells
// it from the keys `GroupCache::key_of` makes, then the members' fractions
// (which give the rows and fractions their weights are read from) and,
// two members at a time, from each one's centre, the distances to the first
// member's centre, to its own first tap and to its last one (which give the
// runs), as the bits of doubles. Equal keys are groups of equal weights. Made, and
// true, only for a group whose members all take every tap within `longest`
// inputs, lie close together (their first taps within `stride` -
// `most_taps` of the first one's) and sit at positions below 2^51; `lo0` is
// then the first member's first tap. Writes the first 1 + 8 x kGroup words
// of `key` only: the rest stay as they are, 0 in a key kept for these.
// The whole parts are found by rounding through 2^52, which gives for such
// positions exactly what truncation gives.
bool group_key(const std::array<double, kGroup>& at, double w, std::size_t longest, std::size_t most_taps,
               std::size_t stride, GroupCache::Key& key, std::size_t& lo0) noexcept {
  typedef double Pair __attribute__((vector_size(16)));
  typedef long long PairMask __attribute__((vector_size(16)));
  constexpr std::size_t kPairs = kGroup / 2;
  static_assert(sizeof(std::uint32_t) * (1 + 2 * 4 * kGroup) <= sizeof(GroupCache::Key));
  constexpr double kRound = 4503599627370496.0;  // 2^52
  if (!(at[kGroup - 1] < kRound / 2) || longest == 0) return false;
  const Pair round = {kRound, kRound}, one = {1.0, 1.0}, zero = {0.0, 0.0};
  const Pair wv = {w, w}, last = {double(longest - 1), double(longest - 1)};
  auto floor_of = [&](Pair x) {
    const Pair r = (x + round) - round;
    return r > x ? r - one : r;
  };
  Pair frac[kPairs], centre[kPairs], lo[kPairs], hi[kPairs];
  for (std::size_t j = 0; j < kPairs; ++j) {
    Pair p;
    std::memcpy(&p, at.data() + 2 * j, sizeof p);
    centre[j] = floor_of(p);
    frac[j] = p - centre[j];
    const Pair left = p - wv;
    const Pair up = (left + round) - round;
    lo[j] = left > zero ? (up < left ? up + one : up) : zero;
    const Pair reach = floor_of(p + wv);
    hi[j] = reach < last ? reach : last;
  }
  const Pair c0 = {centre[0][0], centre[0][0]}, lo_0 = {lo[0][0], lo[0][0]};
  const Pair room = {double(stride) - double(most_taps), double(stride) - double(most_taps)};
  PairMask fits = {-1, -1};
  // The fractions first, which tell most groups apart (`GroupCache`
  // hashes them), then the distances.
  auto* out = reinterpret_cast<std::uint8_t*>(key.data() + 1);
  std::memcpy(out, frac, sizeof frac);
  out += sizeof frac;
  for (std::size_t j = 0; j < kPairs; ++j) {
    const Pair offset = lo[j] - lo_0;
    fits &= (lo[j] <= hi[j]) & (offset >= zero) & (offset <= room);
    const Pair words[3] = {centre[j] - c0, centre[j] - lo[j], hi[j] - centre[j]};
    std::memcpy(out + j * sizeof words, words, sizeof words);
  }
  if ((fits[0] & fits[1]) == 0) return false;
  key[0] = 0xFFFFFFFFu;
  lo0 = std::size_t(lo[0][0]);
  return true;
}

// The end of the group that starts at output `i` (before `end`): groups
// start at whole multiples of their size, so that a ratio's groups repeat.
std::size_t group_end(std::size_t i, std::size_t end) noexcept { return std::min(end, (i / kGroup + 1) * kGroup); }

// The input positions of the group of outputs from `i` on, all eight
// divided together so that the divisions overlap.
// Two at a time: each lane is the same division, of i + g (a whole number
// below 2^53, so exactly double(i) + g).
void positions(std::size_t i, double ratio, std::array<double, kGroup>& p) noexcept {
  typedef double Pair __attribute__((vector_size(16)));
  const double first = double(i);
  const Pair by = {ratio, ratio};
  for (std::size_t g = 0; g < kGroup; g += 2) {
    const Pair at = Pair{first + double(g), first + double(g + 1)} / by;
    std::memcpy(p.data() + g, &at, sizeof at);
  }
}

// Whether every member takes all of its taps from a channel.
bool takes_every_tap(const std::array<Taps, kGroup>& taps, const std::array<std::size_t, kGroup>& n) noexcept {
  for (std::size_t g = 0; g < kGroup; ++g)
    if (n[g] != taps[g].count || n[g] == 0) return false;
  return true;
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

  auto run = [&](std::size_t begin, std::size_t end) {
    std::array<Taps, kGroup> taps;
    GroupForm group(kernel);
    for (std::size_t i0 = begin, stop = 0; i0 < end; i0 = stop) {
      stop = group_end(i0, end);
      const std::size_t members = stop - i0;
      std::size_t live = 0;  // group members that lie within reach of the input
      group.begin();
      std::array<double, kGroup> at;
      positions(i0, ratio, at);
      const std::size_t lo0 = first_tap(at[0], kernel);
      for (std::size_t g = 0; g < members; ++g) {
        const double p = at[g];
        if (p > double(longest_in - 1) + w) break;  // beyond every input: no taps, stays 0
        taps[g].weights = group.member(g, first_tap(p, kernel) - lo0);
        locate_taps(p, longest_in, kernel, taps[g]);
        ++live;
      }
      if (live == 0) return;
      // Channel c's tap counts, and whether its group sums side by side.
      auto counts = [&](std::size_t c, std::array<std::size_t, kGroup>& n) {
        const auto& x = in[c];
        n = {};
        bool full = live == kGroup;
        for (std::size_t g = 0; g < live; ++g) {
          if (i0 + g >= out[c].size() || x.empty() || taps[g].lo >= x.size()) {
            full = false;
            continue;
          }
          n[g] = std::min(taps[g].lo + taps[g].count, x.size()) - taps[g].lo;
        }
        return full && group.close_together() && takes_every_tap(taps, n);
      };
      std::array<std::size_t, kGroup> n{}, n_next{};
      for (std::size_t c = 0; c < in.size(); ++c) {
        const auto& x = in[c];
        auto& y = out[c];
        if (counts(c, n)) {
          if (c + 1 < in.size() && counts(c + 1, n_next)) {
            group.sum_pair(x.data(), in[c + 1].data(), taps, n, y.data() + i0, out[c + 1].data() + i0);
            ++c;
          } else {
            group.sum(x.data(), taps, n, y.data() + i0);
          }
          continue;
        }
        group.fill(taps, live);
        for (std::size_t g = 0; g < live; ++g) {
          const std::size_t i = i0 + g;
          if (i >= y.size() || x.empty() || taps[g].lo >= x.size()) continue;
          y[i] = dot_one(x.data(), taps[g], n[g]);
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

std::expected<Channels, std::string> resample(std::span<const std::vector<float>> channels, std::uint32_t from_rate,
                                              std::uint32_t to_rate) {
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
  Channels window;  // input samples from `base` on
  std::uint64_t base = 0;
  std::uint64_t received = 0;  // input frames taken so far
  std::uint64_t next = 0;      // the next output sample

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
      const auto hi = std::min(in_length - 1, std::uint64_t(sinc::whole_part(p + w)));
      if (!all_in && hi >= received) break;
      ++end;
    }
    const std::size_t count = std::size_t(end - next);
    for (auto& ch : out) ch.assign(count, 0.0f);
    const std::uint64_t first = next;
    // A group of outputs from k0 to k1 (at most `stop`). Side by side, `w`
    // holds its rows (`reach` of them) from input `lo0` of the window on;
    // its taps are located (counting from the window's start) where the
    // weights were not found by key or a sum needs them one by one.
    struct Group {
      std::array<sinc::Taps, sinc::kGroup> taps;
      std::array<std::size_t, sinc::kGroup> n{};
      std::size_t k0 = 0, k1 = 0;
      bool side_by_side = false;
      bool located = false;
      const float* w = nullptr;
      std::size_t reach = 0, lo0 = 0;
      sinc::GroupCache::Key key{};
    };
    auto locate = [&](sinc::GroupForm& form, Group& group) {
      auto& taps = group.taps;
      auto& n = group.n;
      const std::size_t members = group.k1 - group.k0;
      bool full = members == sinc::kGroup;
      form.begin();
      std::array<double, sinc::kGroup> at;
      sinc::positions(std::size_t(first) + group.k0, ratio, at);
      const std::size_t lo0 = sinc::first_tap(at[0], *kernel);
      for (std::size_t g = 0; g < members; ++g) {
        const double p = at[g];
        taps[g].weights = form.member(g, sinc::first_tap(p, *kernel) - lo0);
        sinc::locate_taps(p, std::size_t(in_length), *kernel, taps[g]);
        n[g] = taps[g].lo >= in_length
                   ? 0
                   : std::size_t(std::min<std::uint64_t>(taps[g].lo + taps[g].count, in_length) - taps[g].lo);
        full = full && n[g] > 0;
        // From here on the taps count from the window's start.
        if (n[g] > 0) taps[g].lo -= std::size_t(base);
      }
      group.located = true;
      group.side_by_side = full && form.close_together() && sinc::takes_every_tap(taps, n);
      if (!group.side_by_side) form.fill(taps, members);
    };
    // Sets up the group from k0 on: its weights side by side found by key,
    // or its taps located (and the weights formed and kept, leaving those
    // at `in_use` as they are).
    auto prepare = [&](std::size_t k0, std::size_t stop, sinc::GroupForm& form, Group& group,
                       std::span<const float* const> in_use) {
      group.k0 = k0;
      group.k1 = std::size_t(sinc::group_end(std::size_t(first) + k0, std::size_t(first) + stop) - std::size_t(first));
      group.located = false;
      group.w = nullptr;
      sinc::GroupCache::Key& key = group.key;
      bool keyed = false;
      if (group.k1 - k0 == sinc::kGroup) {
        std::array<double, sinc::kGroup> at;
        sinc::positions(std::size_t(first) + k0, ratio, at);
        std::size_t lo0 = 0;
        keyed = sinc::group_key(at, w, std::size_t(in_length), form.most_taps(), form.stride(), key, lo0);
        if (keyed && (group.w = form.cached(key, group.reach)) != nullptr) {
          group.side_by_side = true;
          group.lo0 = lo0 - std::size_t(base);
          return;
        }
      }
      locate(form, group);
      if (group.side_by_side) {
        group.w = form.formed(group.taps, group.reach, keyed ? &key : nullptr, in_use);
        group.lo0 = group.taps[0].lo;
      }
    };
    // Group i's sums of channel c where they were not finite side by side:
    // member by member.
    auto one_by_one = [&](sinc::GroupForm& form, Group& group, std::size_t c) {
      if (!group.located) locate(form, group);
      form.fill(group.taps, group.k1 - group.k0);
      for (std::size_t g = 0; g < group.k1 - group.k0; ++g)
        out[c][group.k0 + g] = sinc::dot_one(window[c].data(), group.taps[g], group.n[g]);
    };
    // The sums of one group.
    auto sum_one = [&](sinc::GroupForm& form, Group& group) {
      const std::size_t k0 = group.k0;
      for (std::size_t c = 0; c < channels; ++c) {
        if (!group.side_by_side) {
          one_by_one(form, group, c);
        } else if (c + 1 < channels) {
          bool done[2];
          sinc::dot_group_pair(window[c].data(), window[c + 1].data(), group.lo0, group.w, group.reach,
                               out[c].data() + k0, out[c + 1].data() + k0, done);
          for (std::size_t i = 0; i < 2; ++i)
            if (!done[i]) one_by_one(form, group, c + i);
          ++c;
        } else if (!sinc::dot_group(window[c].data(), group.lo0, group.w, group.reach, out[c].data() + k0)) {
          one_by_one(form, group, c);
        }
      }
    };
    // The sums of `count` neighbouring groups that are all side by side,
    // eight lanes a vector.
    auto sum_wide = [&](sinc::GroupForm* const* forms, Group* groups, std::size_t count) {
      std::size_t d[sinc::kWideGroups] = {}, reach[sinc::kWideGroups] = {};
      const float* w[sinc::kWideGroups] = {};
      for (std::size_t g = 0; g < count; ++g) {
        d[g] = groups[g].lo0 - groups[0].lo0;
        reach[g] = groups[g].reach;
        w[g] = groups[g].w;
      }
      for (std::size_t c = 0; c < channels; ++c) {
        const bool two = c + 1 < channels;
        float* sums[2 * sinc::kWideGroups];
        bool done[2 * sinc::kWideGroups];
        for (std::size_t g = 0; g < count; ++g) {
          sums[2 * g] = out[c].data() + groups[g].k0;
          sums[2 * g + 1] = two ? out[c + 1].data() + groups[g].k0 : nullptr;
        }
        if (two) {
          sinc::dot_groups_wide<2>(window[c].data(), window[c + 1].data(), groups[0].lo0, count, d, w, reach, sums,
                                   done);
        } else {
          sinc::dot_groups_wide<1>(window[c].data(), nullptr, groups[0].lo0, count, d, w, reach, sums, done);
        }
        for (std::size_t g = 0; g < count; ++g)
          for (std::size_t i = 0; i < (two ? 2u : 1u); ++i)
            if (!done[2 * g + i]) one_by_one(*forms[g], groups[g], c + i);
        if (two) ++c;
      }
    };
    auto run = [&](std::size_t begin, std::size_t stop) {
      // Neighbouring groups that all sum side by side are summed together,
      // up to four at a time, where the processor has vectors of eight.
      const std::size_t most = sinc::wide_sums() ? sinc::kWideGroups : 1;
      Group groups[sinc::kWideGroups];
      sinc::GroupForm form_a(*kernel), form_b(*kernel), form_c(*kernel), form_d(*kernel);
      sinc::GroupForm* const forms[sinc::kWideGroups] = {&form_a, &form_b, &form_c, &form_d};
      const float* in_use[sinc::kWideGroups] = {};
      for (std::size_t k0 = begin; k0 < stop;) {
        std::size_t count = 0;
        while (count < most) {
          Group& group = groups[count];
          prepare(k0, stop, *forms[count], group, std::span<const float* const>(in_use, count));
          k0 = group.k1;
          in_use[count] = group.w;
          ++count;
          if (!group.side_by_side || k0 >= stop) break;
        }
        // All but perhaps the last are side by side.
        const std::size_t together = groups[count - 1].side_by_side ? count : count - 1;
        if (together >= 2) {
          sum_wide(forms, groups, together);
        } else if (together == 1) {
          sum_one(*forms[0], groups[0]);
        }
        if (together < count) sum_one(*forms[count - 1], groups[count - 1]);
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
      const std::uint64_t first = sinc::ceil_from_zero(p - w);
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
