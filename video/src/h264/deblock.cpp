// The in-loop deblocking filter for progressive 8-bit 4:2:0 frames. A
// macroblock is filtered once its left and upper neighbours are, so its edges
// read neighbour samples that their own filtering already changed. The lines
// across one edge are filtered together: the eight samples around the edge of
// every line are gathered into lanes, filtered without branches and written
// back, which equals filtering the lines one by one.

#include "video/h264/deblock.hpp"

#include <algorithm>
#include <bit>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define DRAVELIN_H264_DEBLOCK_AVX2 1
#endif

#include "video/h264/simd.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::deblock {

namespace {

// Eight lines across an edge at once, one 16-bit lane per line.
using V8 = std::int16_t __attribute__((vector_size(16)));
using B8 = std::uint8_t __attribute__((vector_size(8)));
using W2 = std::uint64_t __attribute__((vector_size(16)));

[[gnu::always_inline]] inline V8 splat(int v) noexcept { return V8{} + std::int16_t(v); }
[[gnu::always_inline]] inline V8 select(V8 mask, V8 a, V8 b) noexcept { return (mask & a) | (~mask & b); }
#if defined(__SSE2__)
// Signed 16-bit minimum and maximum are single instructions; the masked
// selects below them are not recognised as such.
[[gnu::always_inline]] inline V8 vmin(V8 a, V8 b) noexcept {
  return reinterpret_cast<V8>(_mm_min_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
[[gnu::always_inline]] inline V8 vmax(V8 a, V8 b) noexcept {
  return reinterpret_cast<V8>(_mm_max_epi16(reinterpret_cast<__m128i>(a), reinterpret_cast<__m128i>(b)));
}
// Lanes hold differences of samples, never -32768.
[[gnu::always_inline]] inline V8 vabs(V8 x) noexcept { return vmax(x, -x); }
#else
[[gnu::always_inline]] inline V8 vabs(V8 x) noexcept { return select(x < 0, -x, x); }
[[gnu::always_inline]] inline V8 vmin(V8 a, V8 b) noexcept { return select(a < b, a, b); }
[[gnu::always_inline]] inline V8 vmax(V8 a, V8 b) noexcept { return select(a > b, a, b); }
#endif
[[gnu::always_inline]] inline bool none(V8 mask) noexcept {
  const W2 w = reinterpret_cast<W2>(mask);
  return (w[0] | w[1]) == 0;
}
[[gnu::always_inline]] inline V8 vclamp(V8 x, V8 lo, V8 hi) noexcept { return vmax(lo, vmin(x, hi)); }

using V = V8;
#include "deblock_lanes.inc"

[[gnu::always_inline]] inline V8 widen(const std::uint8_t* p) noexcept {
  B8 b;
  std::memcpy(&b, p, 8);
  return __builtin_convertvector(b, V8);
}
[[gnu::always_inline]] inline void narrow(V8 v, std::uint8_t* p) noexcept {
  const B8 b = __builtin_convertvector(v, B8);
  std::memcpy(p, &b, 8);
}

// 8x8 byte transpose: out[j] byte i = in[i] byte j.
[[gnu::always_inline]] inline void transpose8x8(const std::uint64_t* in, std::uint64_t* out) noexcept {
#if defined(__SSE2__)
  const auto load = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(in + i)); };
  const __m128i a0 = _mm_unpacklo_epi8(load(0), load(1));
  const __m128i a1 = _mm_unpacklo_epi8(load(2), load(3));
  const __m128i a2 = _mm_unpacklo_epi8(load(4), load(5));
  const __m128i a3 = _mm_unpacklo_epi8(load(6), load(7));
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1);
  const __m128i b1 = _mm_unpackhi_epi16(a0, a1);
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3);
  const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                        _mm_unpackhi_epi32(b1, b3)};
  // c[k] holds out[2k] and out[2k + 1] side by side.
  for (int k = 0; k < 4; ++k) _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), c[k]);
#else
  std::uint8_t src[8][8], dst[8][8];
  std::memcpy(src, in, 64);
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) dst[j][i] = src[i][j];
  std::memcpy(out, dst, 64);
#endif
}

// Eight lines of a vertical edge whose q0 column is at `q0` (row stride
// `stride`): all eight samples of each line.
[[gnu::always_inline]] inline void load_vertical(Lanes& l, const std::uint8_t* q0, std::size_t stride) noexcept {
  std::uint64_t lines[8], cols[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) std::memcpy(&lines[i], q0 + std::ptrdiff_t(i * stride) - 4, 8);
  transpose8x8(lines, cols);
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) l.s[j] = widen(reinterpret_cast<const std::uint8_t*>(&cols[j]));
}
[[gnu::always_inline]] inline void store_vertical(const Lanes& l, std::uint8_t* q0, std::size_t stride) noexcept {
  std::uint64_t lines[8], cols[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) narrow(l.s[j], reinterpret_cast<std::uint8_t*>(&cols[j]));
  transpose8x8(cols, lines);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) std::memcpy(q0 + std::ptrdiff_t(i * stride) - 4, &lines[i], 8);
}
// Eight columns of a horizontal edge whose q0 row starts at `q0`; rows
// `first` to `last` (0 = p3, 7 = q3) are read or written.
[[gnu::always_inline]] inline void load_horizontal(Lanes& l, const std::uint8_t* q0, std::size_t stride, int first,
                                                   int last) noexcept {
#pragma GCC unroll 8
  for (int j = first; j <= last; ++j) l.s[j] = widen(q0 + (j - 4) * std::ptrdiff_t(stride));
}
[[gnu::always_inline]] inline void store_horizontal(const Lanes& l, std::uint8_t* q0, std::size_t stride, int first,
                                                    int last) noexcept {
#pragma GCC unroll 8
  for (int j = first; j <= last; ++j) narrow(l.s[j], q0 + (j - 4) * std::ptrdiff_t(stride));
}

// The thresholds of an edge; false when its indexA or indexB lies below 16,
// where nothing is filtered.
struct Thresholds {
  int index_a, alpha, beta;
};
[[gnu::always_inline]] inline bool thresholds(int qp_p, int qp_q, const SliceInfo& slice, Thresholds& t) noexcept {
  const int qp_av = (qp_p + qp_q + 1) >> 1;
  const int a = qp_av + slice.filter_offset_a;
  const int b = qp_av + slice.filter_offset_b;
  if (a < 16 || b < 16) return false;
  t.index_a = std::min(a, 51);
  t.alpha = kAlpha[std::size_t(t.index_a)];
  t.beta = kBeta[std::size_t(std::min(b, 51))];
  return true;
}

[[gnu::always_inline]] inline int tc0_of(const Thresholds& t, std::uint8_t bs) noexcept {
  return (bs >= 1 && bs <= 3) ? kTc0[std::size_t(t.index_a)][bs - 1u] : 0;
}

// Parameters of eight lines taking strengths seg[0..n) with 8 / n lines each
// (n is 2 for luma halves or 4 for chroma edges).
[[gnu::always_inline]] inline EdgeParams params_of(const Thresholds& t, const std::uint8_t* seg, unsigned n) noexcept {
  EdgeParams e;
  e.alpha = splat(t.alpha);
  e.beta = splat(t.beta);
  std::uint64_t active[2], tc0[2];
  const auto mask = [](std::uint8_t bs) -> std::uint64_t { return bs != 0 ? ~std::uint64_t(0) : 0; };
  const auto tc = [&](std::uint8_t bs) { return std::uint64_t(tc0_of(t, bs)); };
  if (n == 2) {
    for (unsigned k = 0; k < 2; ++k) {
      active[k] = mask(seg[k]);
      tc0[k] = 0x0001000100010001ull * tc(seg[k]);
    }
  } else {
    for (unsigned k = 0; k < 2; ++k) {
      active[k] = (mask(seg[2 * k]) & 0xFFFFFFFFull) | (mask(seg[2 * k + 1]) << 32);
      tc0[k] = 0x0000000000010001ull * tc(seg[2 * k]) | (0x0000000000010001ull * tc(seg[2 * k + 1])) << 32;
    }
  }
  // Built in registers: two 64-bit stores read back as one vector would stall.
  e.active = reinterpret_cast<V8>(W2{active[0], active[1]});
  e.tc0 = reinterpret_cast<V8>(W2{tc0[0], tc0[1]});
  return e;
}

bool any_strength(const std::uint8_t* segment_bs) noexcept {
  return (segment_bs[0] | segment_bs[1] | segment_bs[2] | segment_bs[3]) != 0;
}

int luma_qp(const MbRecord& mb) noexcept { return mb.kind == std::uint8_t(MbKind::IPcm) ? 0 : mb.qp_y; }

bool decoded_in(const PictureState& state, const MbRecord& mb) noexcept {
  return mb.slice_number >= 0 && std::size_t(mb.slice_number) < state.slices.size();
}

// One luma edge to filter: vertical or horizontal, its index inside the
// macroblock, its four segment strengths and its thresholds.
struct LumaEdge {
  const std::uint8_t* seg;
  Thresholds t;
  unsigned edge;
  bool vertical;
};

// The luma edges of a macroblock to filter, in the order they are filtered:
// vertical edges left to right, then horizontal edges top to bottom, leaving
// out those of no strength or below the thresholds. Returns their count.
unsigned luma_edges(const EdgeStrengths& strengths, const MbRecord& q, const MbRecord* left, const MbRecord* top,
                    const SliceInfo& slice, std::array<LumaEdge, 8>& out) noexcept {
  unsigned count = 0;
  const int qp_q = luma_qp(q);
  // Edges inside the macroblock share one quantiser, so one set of thresholds.
  Thresholds inner;
  const bool inner_filtered = thresholds(qp_q, qp_q, slice, inner);
  for (int dir = 0; dir < 2; ++dir) {
    const bool vertical = dir == 0;
    const auto& bs = vertical ? strengths.vertical : strengths.horizontal;
    const MbRecord* neighbour = vertical ? left : top;
    for (unsigned edge = 0; edge < 4; ++edge) {
      LumaEdge& e = out[count];
      e.seg = &bs[edge * 4];
      if (!any_strength(e.seg)) continue;
      if (edge == 0) {
        if (!thresholds(luma_qp(*neighbour), qp_q, slice, e.t)) continue;
      } else {
        if (!inner_filtered) continue;
        e.t = inner;
      }
      e.edge = edge;
      e.vertical = vertical;
      ++count;
    }
  }
  return count;
}

#if defined(DRAVELIN_H264_DEBLOCK_AVX2)
// Whole edges in AVX2: the sixteen lines of a luma edge at once, and the
// eight lines of a Cb edge with the eight of the same Cr edge. Lines across
// an edge never share samples, so filtering them together equals filtering
// them eight at a time.
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2")
#endif
namespace wide {

using V = std::int16_t __attribute__((vector_size(32)));

[[gnu::always_inline]] inline V splat(int v) noexcept { return V{} + std::int16_t(v); }
[[gnu::always_inline]] inline V select(V mask, V a, V b) noexcept { return (mask & a) | (~mask & b); }
[[gnu::always_inline]] inline V vmin(V a, V b) noexcept {
  return reinterpret_cast<V>(_mm256_min_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::always_inline]] inline V vmax(V a, V b) noexcept {
  return reinterpret_cast<V>(_mm256_max_epi16(reinterpret_cast<__m256i>(a), reinterpret_cast<__m256i>(b)));
}
[[gnu::always_inline]] inline V vabs(V x) noexcept {
  return reinterpret_cast<V>(_mm256_abs_epi16(reinterpret_cast<__m256i>(x)));
}
[[gnu::always_inline]] inline bool none(V mask) noexcept {
  const __m256i m = reinterpret_cast<__m256i>(mask);
  return _mm256_testz_si256(m, m) != 0;
}
[[gnu::always_inline]] inline V vclamp(V x, V lo, V hi) noexcept { return vmax(lo, vmin(x, hi)); }

#include "deblock_lanes.inc"

// Sixteen bytes, as two runs of eight, into sixteen lanes.
[[gnu::always_inline]] inline V widen16(std::uint64_t low, std::uint64_t high) noexcept {
  return reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_set_epi64x(std::int64_t(high), std::int64_t(low))));
}
[[gnu::always_inline]] inline V widen16(const std::uint8_t* p) noexcept {
  return reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p))));
}
[[gnu::always_inline]] inline __m128i narrow16(V v) noexcept {
  const __m256i x = reinterpret_cast<__m256i>(v);
  return _mm_packus_epi16(_mm256_castsi256_si128(x), _mm256_extracti128_si256(x, 1));
}

// The eight samples of the lines of two vertical edges, eight lines each:
// lanes 0..7 from `first`, 8..15 from `second`. The bytes are transposed in
// registers: line i and line i + 8 share one register, whose halves then
// interleave alike.
[[gnu::always_inline]] inline void load_vertical(Lanes& l, const std::uint8_t* first, const std::uint8_t* second,
                                                 std::size_t stride) noexcept {
  __m128i x[8];
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    const auto at = std::ptrdiff_t(i * stride) - 4;
    x[i] = _mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(first + at)),
                              _mm_loadl_epi64(reinterpret_cast<const __m128i*>(second + at)));
  }
  // Pairs of lines, bytes interleaved: low halves lines of `first`, high of `second`.
  __m128i lo[4], hi[4];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    lo[k] = _mm_unpacklo_epi8(x[2 * k], x[2 * k + 1]);
    hi[k] = _mm_unpackhi_epi8(x[2 * k], x[2 * k + 1]);
  }
  // Four lines per column group of four: [lines 0..3 | 4..7] per column.
  const __m128i l03a = _mm_unpacklo_epi16(lo[0], lo[1]), l03b = _mm_unpackhi_epi16(lo[0], lo[1]);
  const __m128i l47a = _mm_unpacklo_epi16(lo[2], lo[3]), l47b = _mm_unpackhi_epi16(lo[2], lo[3]);
  const __m128i h03a = _mm_unpacklo_epi16(hi[0], hi[1]), h03b = _mm_unpackhi_epi16(hi[0], hi[1]);
  const __m128i h47a = _mm_unpacklo_epi16(hi[2], hi[3]), h47b = _mm_unpackhi_epi16(hi[2], hi[3]);
  // Eight lines of two columns each: columns 2m and 2m + 1.
  const __m128i lc[4] = {_mm_unpacklo_epi32(l03a, l47a), _mm_unpackhi_epi32(l03a, l47a), _mm_unpacklo_epi32(l03b, l47b),
                         _mm_unpackhi_epi32(l03b, l47b)};
  const __m128i hc[4] = {_mm_unpacklo_epi32(h03a, h47a), _mm_unpackhi_epi32(h03a, h47a), _mm_unpacklo_epi32(h03b, h47b),
                         _mm_unpackhi_epi32(h03b, h47b)};
#pragma GCC unroll 4
  for (int m = 0; m < 4; ++m) {
    l.s[2 * m] = reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(lc[m], hc[m])));
    l.s[2 * m + 1] = reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_unpackhi_epi64(lc[m], hc[m])));
  }
}
// The inverse: column j (lines 0..15) back into the sixteen lines.
[[gnu::always_inline]] inline void store_vertical(const Lanes& l, std::uint8_t* first, std::uint8_t* second,
                                                  std::size_t stride) noexcept {
  __m128i c[8];
#pragma GCC unroll 8
  for (int j = 0; j < 8; ++j) c[j] = narrow16(l.s[j]);
  // Columns paired, bytes interleaved: low half lines 0..7, high half 8..15.
  __m128i a[8];
#pragma GCC unroll 4
  for (int k = 0; k < 4; ++k) {
    a[2 * k] = _mm_unpacklo_epi8(c[2 * k], c[2 * k + 1]);
    a[2 * k + 1] = _mm_unpackhi_epi8(c[2 * k], c[2 * k + 1]);
  }
  // Four columns per line: lines 0..3, 4..7, 8..11, 12..15 for columns 0..3 and 4..7.
  const __m128i b0 = _mm_unpacklo_epi16(a[0], a[2]), b1 = _mm_unpackhi_epi16(a[0], a[2]);
  const __m128i b2 = _mm_unpacklo_epi16(a[1], a[3]), b3 = _mm_unpackhi_epi16(a[1], a[3]);
  const __m128i b4 = _mm_unpacklo_epi16(a[4], a[6]), b5 = _mm_unpackhi_epi16(a[4], a[6]);
  const __m128i b6 = _mm_unpacklo_epi16(a[5], a[7]), b7 = _mm_unpackhi_epi16(a[5], a[7]);
  // Two whole lines per register.
  const __m128i d[8] = {_mm_unpacklo_epi32(b0, b4), _mm_unpackhi_epi32(b0, b4), _mm_unpacklo_epi32(b1, b5),
                        _mm_unpackhi_epi32(b1, b5), _mm_unpacklo_epi32(b2, b6), _mm_unpackhi_epi32(b2, b6),
                        _mm_unpacklo_epi32(b3, b7), _mm_unpackhi_epi32(b3, b7)};
#pragma GCC unroll 8
  for (int k = 0; k < 8; ++k) {
    std::uint8_t* base = k < 4 ? first : second;
    const int line = 2 * (k % 4);
    const auto even = std::uint64_t(_mm_cvtsi128_si64(d[k]));
    const auto odd = std::uint64_t(_mm_extract_epi64(d[k], 1));
    std::memcpy(base + std::ptrdiff_t(line * stride) - 4, &even, 8);
    std::memcpy(base + std::ptrdiff_t((line + 1) * stride) - 4, &odd, 8);
  }
}

// The four samples p1 p0 q0 q1 of the lines of a vertical chroma edge,
// eight lines of Cb in lanes 0..7 and the same of Cr in 8..15 (lanes 2..5 of
// `l`, all that the chroma filter reads).
[[gnu::always_inline]] inline void load_vertical4(Lanes& l, const std::uint8_t* cb, const std::uint8_t* cr,
                                                  std::size_t stride) noexcept {
  const auto four = [stride](const std::uint8_t* q0, int line) {
    std::int32_t v;
    std::memcpy(&v, q0 + std::ptrdiff_t(line * stride) - 2, 4);
    return v;
  };
  // Four lines per register, then the bytes of each column together.
  const __m128i by_column = _mm_setr_epi8(0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15);
  __m128i x[4];
#pragma GCC unroll 4
  for (int g = 0; g < 4; ++g) {
    const std::uint8_t* q0 = g < 2 ? cb : cr;
    const int first = 4 * (g % 2);
    x[g] = _mm_shuffle_epi8(
        _mm_setr_epi32(four(q0, first), four(q0, first + 1), four(q0, first + 2), four(q0, first + 3)), by_column);
  }
  // Columns 0 and 1 (2 and 3) of lines 0..7, of Cb and of Cr.
  const __m128i b01 = _mm_unpacklo_epi32(x[0], x[1]), b23 = _mm_unpackhi_epi32(x[0], x[1]);
  const __m128i r01 = _mm_unpacklo_epi32(x[2], x[3]), r23 = _mm_unpackhi_epi32(x[2], x[3]);
  l.s[2] = reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b01, r01)));
  l.s[3] = reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_unpackhi_epi64(b01, r01)));
  l.s[4] = reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_unpacklo_epi64(b23, r23)));
  l.s[5] = reinterpret_cast<V>(_mm256_cvtepu8_epi16(_mm_unpackhi_epi64(b23, r23)));
}
// p0 and q0 back into the lines: the only samples the chroma filter changes.
[[gnu::always_inline]] inline void store_vertical2(const Lanes& l, std::uint8_t* cb, std::uint8_t* cr,
                                                   std::size_t stride) noexcept {
  const __m128i p0 = narrow16(l.s[3]), q0 = narrow16(l.s[4]);
  const __m128i pairs[2] = {_mm_unpacklo_epi8(p0, q0), _mm_unpackhi_epi8(p0, q0)};
  alignas(16) std::uint16_t words[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(words), pairs[0]);
  _mm_store_si128(reinterpret_cast<__m128i*>(words + 8), pairs[1]);
#pragma GCC unroll 8
  for (int i = 0; i < 8; ++i) {
    std::memcpy(cb + std::ptrdiff_t(i * stride) - 1, &words[i], 2);
    std::memcpy(cr + std::ptrdiff_t(i * stride) - 1, &words[8 + i], 2);
  }
}

// Per-line masks and tC0 of sixteen lines: four lines per strength for luma
// (seg[0..3]); for chroma two per strength of `seg` for each component, whose
// thresholds may differ or be missing. The strengths are spread over the
// lanes by byte shuffles, and tC0 looked up by one: its table holds 0 for
// strengths 0 and 4.
[[gnu::always_inline]] inline __m128i tc0_table(const Thresholds& t) noexcept {
  const auto& row = kTc0[std::size_t(t.index_a)];
  return _mm_setr_epi8(0, std::int8_t(row[0]), std::int8_t(row[1]), std::int8_t(row[2]), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                       0, 0);
}

[[gnu::always_inline]] inline EdgeParams luma_params(const Thresholds& t, const std::uint8_t* seg) noexcept {
  EdgeParams e;
  e.alpha = splat(t.alpha);
  e.beta = splat(t.beta);
  std::int32_t four;
  std::memcpy(&four, seg, 4);
  // Lanes 0..3 take seg[0], 4..7 seg[1], and so on; high bytes 0.
  const __m256i spread = _mm256_setr_epi8(0, -1, 0, -1, 0, -1, 0, -1, 1, -1, 1, -1, 1, -1, 1, -1, 2, -1, 2, -1, 2, -1,
                                          2, -1, 3, -1, 3, -1, 3, -1, 3, -1);
  const __m256i bs = _mm256_shuffle_epi8(_mm256_set1_epi32(four), spread);
  const __m128i table = tc0_table(t);
  e.active = reinterpret_cast<V>(_mm256_cmpgt_epi16(bs, _mm256_setzero_si256()));
  e.tc0 = reinterpret_cast<V>(_mm256_shuffle_epi8(_mm256_setr_m128i(table, table), bs));
  return e;
}

[[gnu::always_inline]] inline EdgeParams chroma_params(const Thresholds* t[2], const std::uint8_t* seg) noexcept {
  EdgeParams e;
  std::int32_t four;
  std::memcpy(&four, seg, 4);
  // Lanes 2k and 2k + 1 take seg[k]; high bytes 0.
  const __m128i bs =
      _mm_shuffle_epi8(_mm_cvtsi32_si128(four), _mm_setr_epi8(0, -1, 0, -1, 1, -1, 1, -1, 2, -1, 2, -1, 3, -1, 3, -1));
  const Thresholds* cb = t[0];
  const Thresholds* cr = t[1];
  if (cb != nullptr && cr != nullptr && cb->index_a == cr->index_a && cb->beta == cr->beta) {
    // Both components at one quantiser, as most streams have them: one set
    // of parameters over all sixteen lanes.
    const __m256i both = _mm256_broadcastsi128_si256(bs);
    e.alpha = splat(cb->alpha);
    e.beta = splat(cb->beta);
    e.active = reinterpret_cast<V>(_mm256_cmpgt_epi16(both, _mm256_setzero_si256()));
    e.tc0 = reinterpret_cast<V>(_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(tc0_table(*cb)), both));
    return e;
  }
  const __m128i active = _mm_cmpgt_epi16(bs, _mm_setzero_si128());
  __m128i alpha[2], beta[2], on[2], tc0[2];
  for (unsigned c = 0; c < 2; ++c) {
    const Thresholds* th = t[c];
    alpha[c] = _mm_set1_epi16(std::int16_t(th ? th->alpha : 0));
    beta[c] = _mm_set1_epi16(std::int16_t(th ? th->beta : 0));
    on[c] = th ? active : _mm_setzero_si128();
    tc0[c] = th ? _mm_shuffle_epi8(tc0_table(*th), bs) : _mm_setzero_si128();
  }
  e.alpha = reinterpret_cast<V>(_mm256_setr_m128i(alpha[0], alpha[1]));
  e.beta = reinterpret_cast<V>(_mm256_setr_m128i(beta[0], beta[1]));
  e.active = reinterpret_cast<V>(_mm256_setr_m128i(on[0], on[1]));
  e.tc0 = reinterpret_cast<V>(_mm256_setr_m128i(tc0[0], tc0[1]));
  return e;
}

// Luma edges of one macroblock, as the eight-line loop of filter_macroblock.
void filter_luma(std::uint8_t* luma, std::size_t ls, const EdgeStrengths& strengths, const MbRecord& q,
                 const MbRecord* left, const MbRecord* top, const SliceInfo& slice) noexcept {
  Lanes lanes;
  std::array<LumaEdge, 8> edges;
  const unsigned count = luma_edges(strengths, q, left, top, slice, edges);
  for (unsigned i = 0; i < count; ++i) {
    const LumaEdge& edge = edges[i];
    const bool strong = edge.seg[0] == 4;
    const EdgeParams e = luma_params(edge.t, edge.seg);
    if (edge.vertical) {
      std::uint8_t* q0 = luma + 4 * edge.edge;
      load_vertical(lanes, q0, q0 + 8 * ls, ls);
      if (strong ? filter_luma_strong(lanes, e) : filter_luma_normal(lanes, e))
        store_vertical(lanes, q0, q0 + 8 * ls, ls);
    } else {
      std::uint8_t* q0 = luma + 4 * edge.edge * ls;
#pragma GCC unroll 8
      for (int j = 0; j < 8; ++j) lanes.s[j] = widen16(q0 + (j - 4) * std::ptrdiff_t(ls));
      if (strong ? filter_luma_strong(lanes, e) : filter_luma_normal(lanes, e)) {
#pragma GCC unroll 8
        for (int j = 1; j < 7; ++j)
          _mm_storeu_si128(reinterpret_cast<__m128i*>(q0 + (j - 4) * std::ptrdiff_t(ls)), narrow16(lanes.s[j]));
      }
    }
  }
}

// Chroma edges of one macroblock, Cb and Cr together.
void filter_chroma_planes(std::uint8_t* cb, std::uint8_t* cr, std::size_t cs, const EdgeStrengths& strengths,
                          const MbRecord& q, const MbRecord* left, const MbRecord* top,
                          const SliceInfo& slice) noexcept {
  Lanes lanes;
  const auto qp_of = [](const MbRecord& mb, int c) { return int(c == 0 ? mb.qp_cb : mb.qp_cr); };
  // The inner edges' thresholds, one per component.
  Thresholds inner[2];
  const Thresholds* inner_use[2] = {nullptr, nullptr};
  for (int c = 0; c < 2; ++c)
    if (thresholds(qp_of(q, c), qp_of(q, c), slice, inner[c])) inner_use[c] = &inner[c];
  for (int dir = 0; dir < 2; ++dir) {
    const bool vertical = dir == 0;
    const auto& bs = vertical ? strengths.vertical : strengths.horizontal;
    const MbRecord* neighbour = vertical ? left : top;
    for (unsigned edge = 0; edge < 2; ++edge) {
      const std::uint8_t* seg = &bs[edge * 8];
      if (!any_strength(seg)) continue;
      Thresholds t[2];
      const Thresholds* use[2] = {inner_use[0], inner_use[1]};
      if (edge == 0) {
        for (int c = 0; c < 2; ++c)
          use[c] = thresholds(qp_of(*neighbour, c), qp_of(q, c), slice, t[c]) ? &t[c] : nullptr;
      }
      if (!use[0] && !use[1]) continue;
      const EdgeParams e = chroma_params(use, seg);
      const bool strong = seg[0] == 4;
      if (vertical) {
        load_vertical4(lanes, cb + 4 * edge, cr + 4 * edge, cs);
        if (filter_chroma(lanes, e, strong)) store_vertical2(lanes, cb + 4 * edge, cr + 4 * edge, cs);
      } else {
        std::uint8_t* q0b = cb + 4 * edge * cs;
        std::uint8_t* q0r = cr + 4 * edge * cs;
        for (int j = 2; j < 6; ++j) {
          std::uint64_t lb, lr;
          std::memcpy(&lb, q0b + (j - 4) * std::ptrdiff_t(cs), 8);
          std::memcpy(&lr, q0r + (j - 4) * std::ptrdiff_t(cs), 8);
          lanes.s[j] = widen16(lb, lr);
        }
        if (filter_chroma(lanes, e, strong)) {
          for (int j = 3; j < 5; ++j) {
            alignas(16) std::uint64_t both[2];
            _mm_store_si128(reinterpret_cast<__m128i*>(both), narrow16(lanes.s[j]));
            std::memcpy(q0b + (j - 4) * std::ptrdiff_t(cs), &both[0], 8);
            std::memcpy(q0r + (j - 4) * std::ptrdiff_t(cs), &both[1], 8);
          }
        }
      }
    }
  }
}

}  // namespace wide
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif
}  // namespace

namespace {
// The picture identifier at a reference index of a list: -1 for a negative
// index, -2 past the end of the list.
[[gnu::always_inline]] inline std::int32_t reference_id(std::int8_t idx,
                                                        const std::vector<std::int32_t>& ids) noexcept {
  if (idx < 0) return -1;
  return std::size_t(idx) < ids.size() ? ids[std::size_t(idx)] : -2;
}
}  // namespace

PartitionPictures partition_pictures(const MbRecord& mb, const SliceInfo& slice) noexcept {
  PartitionPictures out;
  for (unsigned k = 0; k < 4; ++k) {
    out.l0[k] = reference_id(mb.ref_idx_l0[k], slice.list0_ids);
    out.l1[k] = reference_id(mb.ref_idx_l1[k], slice.list1_ids);
  }
  return out;
}

BlockMotion block_motion(const MbRecord& mb, const PartitionPictures& pictures, unsigned block) noexcept {
  const unsigned x = block & 3, y = block >> 2;
  const unsigned b8 = (x >> 1) + 2 * (y >> 1);
  BlockMotion m;
  m.picture_l0 = pictures.l0[b8];
  m.picture_l1 = pictures.l1[b8];
  m.mv_l0 = mb.mv_l0[block];
  m.mv_l1 = mb.mv_l1[block];
  m.vector_count = std::uint8_t(int(m.picture_l0 != -1) + int(m.picture_l1 != -1));
  return m;
}

namespace {
// Whether two vectors lie 4 quarter samples or more apart in x or y.
[[gnu::always_inline]] inline bool far_apart(MotionVector a, MotionVector b) noexcept {
  return (unsigned(int(a.x) - int(b.x) + 3) > 6u) | (unsigned(int(a.y) - int(b.y) + 3) > 6u);
}

// motion_differs, inlined into the strength decision.
[[gnu::always_inline]] inline bool differs(const BlockMotion& p, const BlockMotion& q) noexcept {
  if (p.picture_l0 == q.picture_l0 && p.picture_l1 == q.picture_l1 && p.mv_l0 == q.mv_l0 && p.mv_l1 == q.mv_l1)
    return false;
  if (p.vector_count != q.vector_count) return true;
  if (p.vector_count == 0) return false;
  if (p.vector_count == 1) {
    const bool p0 = p.picture_l0 != -1, q0 = q.picture_l0 != -1;
    const std::int32_t pp = p0 ? p.picture_l0 : p.picture_l1;
    const std::int32_t qp = q0 ? q.picture_l0 : q.picture_l1;
    if (pp != qp) return true;
    return far_apart(p0 ? p.mv_l0 : p.mv_l1, q0 ? q.mv_l0 : q.mv_l1);
  }
  // Two vectors each: the same two pictures, in either order.
  const bool straight = p.picture_l0 == q.picture_l0 && p.picture_l1 == q.picture_l1;
  const bool crossed = p.picture_l0 == q.picture_l1 && p.picture_l1 == q.picture_l0;
  if (!straight && !crossed) return true;
  if (p.picture_l0 != p.picture_l1) {
    if (straight) return far_apart(p.mv_l0, q.mv_l0) || far_apart(p.mv_l1, q.mv_l1);
    return far_apart(p.mv_l0, q.mv_l1) || far_apart(p.mv_l1, q.mv_l0);
  }
  // Both vectors of each block refer to one picture.
  const bool straight_close = !far_apart(p.mv_l0, q.mv_l0) && !far_apart(p.mv_l1, q.mv_l1);
  const bool crossed_close = !far_apart(p.mv_l0, q.mv_l1) && !far_apart(p.mv_l1, q.mv_l0);
  return !(straight_close || crossed_close);
}
}  // namespace

bool motion_differs(const BlockMotion& p, const BlockMotion& q) noexcept { return differs(p, q); }

namespace {

[[gnu::always_inline]] inline std::uint32_t word(MotionVector v) noexcept { return std::bit_cast<std::uint32_t>(v); }

// The 8x8 block of each 4x4 block (raster x + 4y).
constexpr std::array<std::uint8_t, 16> kBlock8Of = {0, 0, 1, 1, 0, 0, 1, 1, 2, 2, 3, 3, 2, 2, 3, 3};

// The pictures of one 8x8 block through list 0 and list 1, as
// partition_pictures gives them.
struct PicturePair {
  std::int32_t l0, l1;
};

[[gnu::always_inline]] inline PicturePair pictures_of(const MbRecord& mb, const SliceInfo& slice,
                                                      unsigned block8) noexcept {
  return {reference_id(mb.ref_idx_l0[block8], slice.list0_ids), reference_id(mb.ref_idx_l1[block8], slice.list1_ids)};
}

// Both reference indices of an 8x8 block in one word.
[[gnu::always_inline]] inline unsigned ref_pair(const MbRecord& mb, unsigned block8) noexcept {
  return unsigned(std::uint8_t(mb.ref_idx_l0[block8])) | unsigned(std::uint8_t(mb.ref_idx_l1[block8])) << 8;
}

// The full comparison of motion_differs, out of line: the blocks' pictures
// and vectors travel in registers.
[[gnu::noinline]] std::uint8_t motion_strength_of_pictures(PicturePair pp, MotionVector p0, MotionVector p1,
                                                           PicturePair qp, MotionVector q0, MotionVector q1) noexcept {
  const auto motion = [](PicturePair pics, MotionVector v0, MotionVector v1) {
    BlockMotion m;
    m.picture_l0 = pics.l0;
    m.picture_l1 = pics.l1;
    m.mv_l0 = v0;
    m.mv_l1 = v1;
    m.vector_count = std::uint8_t(int(pics.l0 != -1) + int(pics.l1 != -1));
    return m;
  };
  return differs(motion(pp, p0, p1), motion(qp, q0, q1)) ? 1 : 0;
}

// Strength 1 or 0 of two uncoded blocks pb of p and qb of q, with the
// pictures of their 8x8 blocks: equal motion first, the full comparison only
// for blocks that do not use the same pictures through the same lists.
[[gnu::always_inline]] inline std::uint8_t motion_strength(const MbRecord& p, PicturePair pp, unsigned pb,
                                                           const MbRecord& q, PicturePair qp, unsigned qb) noexcept {
  const MotionVector p0 = p.mv_l0[pb], q0 = q.mv_l0[qb], p1 = p.mv_l1[pb], q1 = q.mv_l1[qb];
  if (pp.l0 == qp.l0 && pp.l1 == qp.l1) {
    if (word(p0) == word(q0) && word(p1) == word(q1)) return 0;
    // Not one picture through both lists: each list's vectors are compared
    // alone.
    if (pp.l0 == -1 || pp.l1 == -1 || pp.l0 != pp.l1)
      return std::uint8_t(((pp.l0 != -1) & far_apart(p0, q0)) | ((pp.l1 != -1) & far_apart(p1, q1)));
  }
  return motion_strength_of_pictures(pp, p0, p1, qp, q0, q1);
}

// One reference index and one vector per list for the whole macroblock.
bool uniform_motion(const MbRecord& mb) noexcept {
  std::uint32_t differ = 0;
  const std::uint32_t v0 = word(mb.mv_l0[0]), v1 = word(mb.mv_l1[0]);
  for (unsigned b = 1; b < 16; ++b) differ |= (word(mb.mv_l0[b]) ^ v0) | (word(mb.mv_l1[b]) ^ v1);
  const auto refs = [](const std::array<std::int8_t, 4>& r) { return std::bit_cast<std::uint32_t>(r); };
  const std::uint32_t r0 = refs(mb.ref_idx_l0), r1 = refs(mb.ref_idx_l1);
  differ |= (r0 ^ (r0 & 0xFFu) * 0x01010101u) | (r1 ^ (r1 & 0xFFu) * 0x01010101u);
  return differ == 0;
}

[[gnu::always_inline]] inline bool coded(unsigned mask, unsigned block) noexcept { return ((mask >> block) & 1u) != 0; }

}  // namespace

EdgeStrengths edge_strengths(const PictureState& state, std::uint32_t address, std::uint32_t mb_width, bool left_edge,
                             bool top_edge) noexcept {
  EdgeStrengths out;
  const MbRecord& q = state.mbs[address];
  const bool eight = q.transform_8x8 != 0;
  if (is_intra(q.kind)) {
    for (unsigned seg = 0; seg < 4; ++seg) {
      if (left_edge) out.vertical[seg] = 4;
      if (top_edge) out.horizontal[seg] = 4;
      for (unsigned edge = 1; edge < 4; ++edge) {
        if (eight && edge != 2) continue;
        out.vertical[edge * 4 + seg] = 3;
        out.horizontal[edge * 4 + seg] = 3;
      }
    }
    return out;
  }

  // The pictures of this macroblock's 8x8 blocks, taken once.
  const SliceInfo& q_slice = state.slices[std::size_t(q.slice_number)];
  std::array<PicturePair, 4> q_pics;
  for (unsigned k = 0; k < 4; ++k) q_pics[k] = pictures_of(q, q_slice, k);
  const unsigned q_coded = q.nonzero_luma;

  // Macroblock edges. A neighbour's 8x8 block in the same slice with the
  // reference indices of the block across the edge uses its pictures.
  const auto mb_edge = [&](const MbRecord& p, bool vertical, std::array<std::uint8_t, 16>& bs) {
    if (is_intra(p.kind)) {
      for (unsigned seg = 0; seg < 4; ++seg) bs[seg] = 4;
      return;
    }
    const bool same_slice = p.slice_number == q.slice_number;
    const SliceInfo& p_slice = state.slices[std::size_t(p.slice_number)];
    const unsigned p_coded = p.nonzero_luma;
#pragma GCC unroll 4
    for (unsigned seg = 0; seg < 4; ++seg) {
      const unsigned pb = vertical ? 3 + 4 * seg : seg + 12;
      const unsigned qb = vertical ? 4 * seg : seg;
      if (coded(p_coded, pb) || coded(q_coded, qb)) {
        bs[seg] = 2;
        continue;
      }
      const unsigned p8 = kBlock8Of[pb], q8 = kBlock8Of[qb];
      const PicturePair pp =
          same_slice && ref_pair(p, p8) == ref_pair(q, q8) ? q_pics[q8] : pictures_of(p, p_slice, p8);
      bs[seg] = motion_strength(p, pp, pb, q, q_pics[q8], qb);
    }
  };
  if (left_edge) mb_edge(state.mbs[address - 1], true, out.vertical);
  if (top_edge) mb_edge(state.mbs[address - mb_width], false, out.horizontal);

  // Internal edges: with one motion for the whole macroblock only coded
  // blocks count.
  if (q_coded == 0 && uniform_motion(q)) return out;
  const auto internal = [&](unsigned edge) {
#pragma GCC unroll 4
    for (unsigned seg = 0; seg < 4; ++seg) {
      // Vertical edge: blocks (edge - 1, seg) | (edge, seg); horizontal: (seg, edge - 1) over (seg, edge).
      const unsigned vp = (edge - 1) + 4 * seg, vq = edge + 4 * seg;
      const unsigned hp = seg + 4 * (edge - 1), hq = seg + 4 * edge;
      out.vertical[edge * 4 + seg] = coded(q_coded, vp) || coded(q_coded, vq)
                                         ? 2
                                         : motion_strength(q, q_pics[kBlock8Of[vp]], vp, q, q_pics[kBlock8Of[vq]], vq);
      out.horizontal[edge * 4 + seg] =
          coded(q_coded, hp) || coded(q_coded, hq)
              ? 2
              : motion_strength(q, q_pics[kBlock8Of[hp]], hp, q, q_pics[kBlock8Of[hq]], hq);
    }
  };
  if (!eight) internal(1);
  internal(2);
  if (!eight) internal(3);
  return out;
}

void filter_macroblock(PictureState& state, std::uint32_t address, std::uint32_t mb_width) {
  filter_macroblock(state, address, mb_width, simd::best());
}

void filter_macroblock(PictureState& state, std::uint32_t address, std::uint32_t mb_width, simd::Level level) {
  if (mb_width == 0 || address >= state.mbs.size()) return;
  const MbRecord& q = state.mbs[address];
  if (!decoded_in(state, q)) return;
  const SliceInfo& slice = state.slices[std::size_t(q.slice_number)];
  const int idc = slice.disable_deblocking_filter_idc;
  if (idc == 1) return;

  const std::uint32_t mb_x = address % mb_width;
  const std::uint32_t mb_y = address / mb_width;
  // The whole macroblock and the three sample rows and columns before it
  // must lie inside the planes.
  const std::size_t ls = state.luma_stride, cs = state.chroma_stride;
  if (ls < 16 * std::size_t(mb_x + 1) || cs < 8 * std::size_t(mb_x + 1) ||
      state.luma.size() < ls * 16 * (std::size_t(mb_y) + 1) || state.cb.size() < cs * 8 * (std::size_t(mb_y) + 1) ||
      state.cr.size() < cs * 8 * (std::size_t(mb_y) + 1))
    return;

  const auto edge_ok = [&](std::uint32_t neighbour) {
    const MbRecord& p = state.mbs[neighbour];
    if (!decoded_in(state, p)) return false;
    return !(idc == 2 && p.slice_number != q.slice_number);
  };
  const bool left_edge = mb_x > 0 && edge_ok(address - 1);
  const bool top_edge = address >= mb_width && edge_ok(address - mb_width);
  const EdgeStrengths strengths = edge_strengths(state, address, mb_width, left_edge, top_edge);

  const MbRecord* left = left_edge ? &state.mbs[address - 1] : nullptr;
  const MbRecord* top = top_edge ? &state.mbs[address - mb_width] : nullptr;

  std::uint8_t* luma = state.luma.data() + std::size_t(mb_y) * 16 * ls + std::size_t(mb_x) * 16;
#if defined(DRAVELIN_H264_DEBLOCK_AVX2)
  if (level == simd::Level::Avx2) {
    wide::filter_luma(luma, ls, strengths, q, left, top, slice);
    const std::size_t chroma_at = std::size_t(mb_y) * 8 * cs + std::size_t(mb_x) * 8;
    wide::filter_chroma_planes(state.cb.data() + chroma_at, state.cr.data() + chroma_at, cs, strengths, q, left, top,
                               slice);
    return;
  }
#else
  (void)level;
#endif

  Lanes lanes;
  Thresholds t;

  // Luma: each edge in two halves of eight lines.
  std::array<LumaEdge, 8> edges;
  const unsigned count = luma_edges(strengths, q, left, top, slice, edges);
  for (unsigned i = 0; i < count; ++i) {
    const LumaEdge& edge = edges[i];
    const bool strong = edge.seg[0] == 4;  // 4 only on macroblock edges, on all their segments
    for (unsigned half = 0; half < 2; ++half) {
      const std::uint8_t* half_seg = edge.seg + 2 * half;
      if ((half_seg[0] | half_seg[1]) == 0) continue;
      const EdgeParams e = params_of(edge.t, half_seg, 2);
      if (edge.vertical) {
        std::uint8_t* q0 = luma + 4 * edge.edge + 8 * half * ls;
        load_vertical(lanes, q0, ls);
        if (strong ? filter_luma_strong(lanes, e) : filter_luma_normal(lanes, e)) store_vertical(lanes, q0, ls);
      } else {
        std::uint8_t* q0 = luma + 4 * edge.edge * ls + 8 * half;
        load_horizontal(lanes, q0, ls, 0, 7);
        if (strong ? filter_luma_strong(lanes, e) : filter_luma_normal(lanes, e)) store_horizontal(lanes, q0, ls, 1, 6);
      }
    }
  }

  // Chroma: Cb, then Cr; edges at 0 and 4 take the strengths of luma edges 0 and 2.
  for (int component = 0; component < 2; ++component) {
    std::uint8_t* base =
        (component == 0 ? state.cb.data() : state.cr.data()) + std::size_t(mb_y) * 8 * cs + std::size_t(mb_x) * 8;
    const auto qp_of = [&](const MbRecord& mb) { return int(component == 0 ? mb.qp_cb : mb.qp_cr); };
    const int cq = qp_of(q);
    for (int dir = 0; dir < 2; ++dir) {
      const bool vertical = dir == 0;
      const auto& bs = vertical ? strengths.vertical : strengths.horizontal;
      const MbRecord* neighbour = vertical ? left : top;
      for (unsigned edge = 0; edge < 2; ++edge) {
        const std::uint8_t* seg = &bs[edge * 8];
        if (!any_strength(seg)) continue;
        const int cp = edge == 0 ? qp_of(*neighbour) : cq;
        if (!thresholds(cp, cq, slice, t)) continue;
        const EdgeParams e = params_of(t, seg, 4);
        const bool strong = seg[0] == 4;
        if (vertical) {
          std::uint8_t* q0 = base + 4 * edge;
          load_vertical(lanes, q0, cs);
          if (filter_chroma(lanes, e, strong)) store_vertical(lanes, q0, cs);
        } else {
          std::uint8_t* q0 = base + 4 * edge * cs;
          load_horizontal(lanes, q0, cs, 2, 5);
          if (filter_chroma(lanes, e, strong)) store_horizontal(lanes, q0, cs, 3, 4);
        }
      }
    }
  }
}

}  // namespace dravelin::video::h264::deblock
