// Inter prediction: quarter-sample luma and eighth-sample chroma
// interpolation from the published rows of a reference picture, and the
// default, explicit and implicit combination of one or two predictions.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
#define DRAVELIN_H264_AVX2 1
#endif

#include "video/h264/inter.hpp"
#include "video/h264/simd.hpp"

namespace dravelin::video::h264 {
namespace {

constexpr std::size_t kLumaWindowStride = 24;
constexpr std::size_t kLumaWindowRows = 21;
constexpr std::size_t kChromaWindowStride = 16;
constexpr std::size_t kChromaWindowRows = 9;

inline std::uint8_t clip1(std::int32_t v) noexcept { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

inline std::int32_t tap6(const std::uint8_t* p, std::ptrdiff_t step) noexcept {
  return p[-2 * step] - 5 * p[-step] + 20 * p[0] + 20 * p[step] - 5 * p[2 * step] + p[3 * step];
}

inline std::uint8_t avg(std::uint8_t a, std::uint8_t b) noexcept { return static_cast<std::uint8_t>((a + b + 1) >> 1); }

// The clamping range of one coordinate; a plane without samples has none.
std::int64_t last_index(std::uint64_t size) {
  if (size == 0) internal_check_failed("min > max. min = 0, max = -1");
  return static_cast<std::int64_t>(size) - 1;
}

// Copies `count` samples of one line starting at column `x0` into `out`
// (at least `Copy` bytes long), repeating the edge samples for columns
// outside 0..last. Inside the line a whole `Copy` is copied at once: a copy
// of a fixed size is a few moves, not a call.
template <std::size_t Copy>
void fetch_line(const std::uint8_t* line, std::int64_t last, std::int64_t x0, unsigned count, std::uint8_t* out) {
  if (x0 >= 0 && x0 + std::int64_t(Copy) - 1 <= last) {
    std::memcpy(out, line + x0, Copy);
    return;
  }
  if (x0 >= 0 && x0 + count - 1 <= last) {
    std::memcpy(out, line + x0, count);
    return;
  }
  // Columns left of the line repeat its first sample, those right of it its
  // last; what lies between is copied.
  const std::int64_t left = std::clamp<std::int64_t>(-x0, 0, count);
  const std::int64_t inside_end = std::clamp<std::int64_t>(last + 1 - x0, left, count);
  std::memset(out, line[0], std::size_t(left));
  for (std::int64_t i = left; i < inside_end; ++i) out[i] = line[x0 + i];
  std::memset(out + inside_end, line[last], std::size_t(std::int64_t(count) - inside_end));
}

// The plane of a reference with every row the lines y0 ..< y0 + h read
// (clamped to the picture) published: a row never published takes the
// default content here, for good.
const PaddedPlane& publish_reference_rows(const DecodedPicture& reference, unsigned component, std::int64_t y0,
                                          unsigned h) {
  const PaddedPlane& plane = reference.planes[component];
  const std::uint64_t height = component == 0 ? reference.luma_height : reference.chroma_height;
  const unsigned row_shift = component == 0 ? 4 : 3;
  const std::int64_t last_y = last_index(height);
  const auto first = std::uint32_t(std::clamp<std::int64_t>(y0, 0, last_y) >> row_shift);
  const auto last = std::uint32_t(std::clamp<std::int64_t>(y0 + h - 1, 0, last_y) >> row_shift);
  for (std::uint32_t r = first; r <= last; ++r) (void)reference.row(r);
  return plane;
}

[[gnu::always_inline]] inline const PaddedPlane& reference_plane(const DecodedPicture& reference, unsigned component,
                                                                 std::int64_t y0, unsigned h) {
  const PaddedPlane& plane = reference.planes[component];
  if (reference.complete() && !plane.empty()) return plane;
  return publish_reference_rows(reference, component, y0, h);
}

// The samples of a w by h window at (x0, y0) of a plane, read in place when
// the window lies inside the plane and its apron (every row of a complete
// picture published, so the aprons hold the edge samples); null otherwise.
[[gnu::always_inline]] inline const std::uint8_t* window_in_place(const DecodedPicture& reference,
                                                                  const PaddedPlane& plane, std::int64_t x0,
                                                                  std::int64_t y0, unsigned w, unsigned h,
                                                                  std::size_t& stride) {
  constexpr auto apron = std::int64_t(PaddedPlane::kApron);
  if (!reference.complete() || x0 < -apron || y0 < -apron || x0 + w > std::int64_t(plane.width) + apron ||
      y0 + h > std::int64_t(plane.height) + apron)
    return nullptr;
  stride = plane.stride;
  return plane.line(std::ptrdiff_t(y0)) + x0;
}

// A window of a plane copied with its edge samples repeated, for windows
// that reach past the apron (or read a picture not yet complete). Each line
// copies `Copy` bytes (at least w, at most Stride) where the line allows.
template <std::size_t Stride, std::size_t Copy = Stride>
void fetch_window(const PaddedPlane& plane, std::int64_t x0, std::int64_t y0, unsigned w, unsigned h,
                  std::uint8_t* window) {
  const std::int64_t last_x = last_index(plane.width);
  const std::int64_t last_y = last_index(plane.height);
  static_assert(Copy <= Stride);
  if (w > Copy) internal_check_failed("prediction window wider than its buffer");
  for (unsigned j = 0; j < h; ++j) {
    const std::uint8_t* line = plane.line(std::ptrdiff_t(std::clamp<std::int64_t>(y0 + j, 0, last_y)));
    fetch_line<Copy>(line, last_x, x0, w, window + j * Stride);
  }
}

// How weighted_combine treats one block, settled before its rows.
struct Combination {
  enum Rule : std::uint8_t { Copy, Average, Single, Both } rule = Copy;
  std::int32_t log_wd = 0;
  std::int32_t w0 = 0;
  std::int32_t w1 = 0;
  std::int32_t round = 0;
  std::int32_t offset = 0;
  bool fits_16bit = false;  // Both, Single: every weighted sum and the offset fit in 16 bits
};

// Rows of W samples; `a` is the only prediction for Copy and Single. The
// rules read their parameters from locals and the rows through restricted
// pointers, so that the compiler may process a row at once.
template <unsigned W>
void average_row(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                 const std::uint8_t* __restrict b) noexcept {
  for (unsigned x = 0; x < W; ++x) out[x] = static_cast<std::uint8_t>((a[x] + b[x] + 1) >> 1);
}

template <unsigned W>
void weighted_row(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, const std::uint8_t* __restrict b,
                  std::int32_t w0, std::int32_t w1, std::int32_t round, std::int32_t shift,
                  std::int32_t offset) noexcept {
  for (unsigned x = 0; x < W; ++x) out[x] = clip1(((a[x] * w0 + b[x] * w1 + round) >> shift) + offset);
}

// The same rule in eight 16-bit lanes at a time, for weights whose sums stay
// inside 16 bits (implicit weights always do).
using U8x8 = std::uint8_t __attribute__((vector_size(8)));
using I16x8 = std::int16_t __attribute__((vector_size(16)));

template <unsigned W>
void weighted_row_16bit(std::uint8_t* __restrict out, const std::uint8_t* __restrict a,
                        const std::uint8_t* __restrict b, std::int16_t w0, std::int16_t w1, std::int16_t round,
                        std::int16_t shift, std::int16_t offset) noexcept {
  static_assert(W % 8 == 0);
  for (unsigned x = 0; x < W; x += 8) {
    U8x8 pa, pb;
    std::memcpy(&pa, a + x, 8);
    std::memcpy(&pb, b + x, 8);
    I16x8 v = __builtin_convertvector(pa, I16x8) * w0 + __builtin_convertvector(pb, I16x8) * w1 + round;
    v = (v >> shift) + offset;
    v = v < 0 ? 0 : v;
    v = v > 255 ? 255 : v;
    const U8x8 r = __builtin_convertvector(v, U8x8);
    std::memcpy(out + x, &r, 8);
  }
}

template <unsigned W>
void single_row(std::uint8_t* __restrict out, const std::uint8_t* __restrict a, std::int32_t w, std::int32_t round,
                std::int32_t shift, std::int32_t offset) noexcept {
  for (unsigned x = 0; x < W; ++x) out[x] = clip1(((a[x] * w + round) >> shift) + offset);
}

template <unsigned W>
void combine_rows(std::uint8_t* out, std::size_t out_stride, const std::uint8_t* a, const std::uint8_t* b,
                  std::size_t stride, unsigned h, const Combination& c) noexcept {
  const std::int32_t w0 = c.w0, w1 = c.w1, round = c.round, offset = c.offset, log_wd = c.log_wd;
  for (unsigned y = 0; y < h; ++y) {
    std::uint8_t* row = out + y * out_stride;
    const std::uint8_t* pa = a + y * stride;
    switch (c.rule) {
      case Combination::Copy: std::memcpy(row, pa, W); break;
      case Combination::Average: average_row<W>(row, pa, b + y * stride); break;
      case Combination::Both:
        if constexpr (W % 8 == 0) {
          if (c.fits_16bit) {
            weighted_row_16bit<W>(row, pa, b + y * stride, std::int16_t(w0), std::int16_t(w1), std::int16_t(round),
                                  std::int16_t(log_wd + 1), std::int16_t(offset));
            break;
          }
        }
        weighted_row<W>(row, pa, b + y * stride, w0, w1, round, log_wd + 1, offset);
        break;
      case Combination::Single: single_row<W>(row, pa, w0, round, log_wd, offset); break;
    }
  }
}

#if defined(__SSE2__)
// Average, Both and Single in 16-bit lanes for combinations whose sums fit
// them (Copy stays a copy). Rows narrower than eight samples are gathered
// into one run first. False when the block is left to the plain rows.
template <unsigned W>
bool combine_rows_sse2(std::uint8_t* out, std::size_t out_stride, const std::uint8_t* a, const std::uint8_t* b,
                       std::size_t stride, unsigned h, const Combination& c) noexcept {
  static_assert(W == 2 || W == 4 || W == 8 || W == 16);
  if (c.rule == Combination::Copy || ((c.rule == Combination::Both || c.rule == Combination::Single) && !c.fits_16bit))
    return false;
  constexpr unsigned kRun = 64;
  if (W < 8 && W * h > kRun) return false;
  const __m128i w0 = _mm_set1_epi16(std::int16_t(c.w0)), w1 = _mm_set1_epi16(std::int16_t(c.w1));
  const __m128i round = _mm_set1_epi16(std::int16_t(c.round)), offset = _mm_set1_epi16(std::int16_t(c.offset));
  const __m128i shift = _mm_cvtsi32_si128(c.rule == Combination::Both ? c.log_wd + 1 : c.log_wd);
  const __m128i zero = _mm_setzero_si128();
  // Eight samples (in 16-bit lanes) of a, and of b for Both, weighted.
  const auto weigh = [&](__m128i va, __m128i vb, bool both) {
    __m128i v = _mm_add_epi16(_mm_mullo_epi16(va, w0), round);
    if (both) v = _mm_add_epi16(v, _mm_mullo_epi16(vb, w1));
    // Saturating: a sum past 16 bits clips to 0 or 255 all the same.
    return _mm_adds_epi16(_mm_sra_epi16(v, shift), offset);
  };
  // Every row under one rule, settled before the rows.
  const auto rows = [&]<Combination::Rule R>() {
    constexpr bool two = R != Combination::Single;
    // Eight samples from pa (and pb) into eight at po.
    const auto eight = [&](std::uint8_t* po, const std::uint8_t* pa, const std::uint8_t* pb) {
      const __m128i va = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pa));
      __m128i r;
      if constexpr (R == Combination::Average) {
        r = _mm_avg_epu8(va, _mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb)));
      } else {
        const __m128i vb = two ? _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(pb)), zero) : zero;
        const __m128i v = weigh(_mm_unpacklo_epi8(va, zero), vb, two);
        r = _mm_packus_epi16(v, v);
      }
      _mm_storel_epi64(reinterpret_cast<__m128i*>(po), r);
    };
    if constexpr (W == 16) {
      for (unsigned y = 0; y < h; ++y) {
        const __m128i va = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a + y * stride));
        const __m128i vb = two ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + y * stride)) : zero;
        __m128i r;
        if constexpr (R == Combination::Average) {
          r = _mm_avg_epu8(va, vb);
        } else {
          r = _mm_packus_epi16(weigh(_mm_unpacklo_epi8(va, zero), _mm_unpacklo_epi8(vb, zero), two),
                               weigh(_mm_unpackhi_epi8(va, zero), _mm_unpackhi_epi8(vb, zero), two));
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + y * out_stride), r);
      }
    } else if constexpr (W == 8) {
      for (unsigned y = 0; y < h; ++y) eight(out + y * out_stride, a + y * stride, two ? b + y * stride : nullptr);
    } else {
      alignas(16) std::uint8_t run_a[kRun], run_b[kRun], run_out[kRun];
      for (unsigned y = 0; y < h; ++y) {
        std::memcpy(run_a + y * W, a + y * stride, W);
        if constexpr (two) std::memcpy(run_b + y * W, b + y * stride, W);
      }
      for (unsigned i = W * h; i % 8 != 0; ++i) run_a[i] = run_b[i] = 0;
      for (unsigned i = 0; i < W * h; i += 8) eight(run_out + i, run_a + i, two ? run_b + i : nullptr);
      for (unsigned y = 0; y < h; ++y) std::memcpy(out + y * out_stride, run_out + y * W, W);
    }
  };
  switch (c.rule) {
    case Combination::Average: rows.template operator()<Combination::Average>(); break;
    case Combination::Both: rows.template operator()<Combination::Both>(); break;
    default: rows.template operator()<Combination::Single>(); break;
  }
  return true;
}
#endif

// The luma interpolation of a block W samples wide (0: `width`, at most 16):
// a width known to the compiler lets it work on whole rows.
template <unsigned W>
void luma_block(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac, unsigned width,
                unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  const unsigned w = W == 0 ? width : W;
  const auto ws = static_cast<std::ptrdiff_t>(window_stride);
  // G(x, y): the integer sample at block position (x, y).
  const std::uint8_t* g = window + 2 * ws + 2;
  const auto at = [&](unsigned x, unsigned y) { return g + static_cast<std::ptrdiff_t>(y) * ws + x; };
  const auto out = [&](unsigned x, unsigned y) -> std::uint8_t& { return destination[y * destination_stride + x]; };
  if (x_frac == 0 && y_frac == 0) {
    for (unsigned y = 0; y < h; ++y) std::memcpy(&out(0, y), at(0, y), w);
    return;
  }
  // Half-sample planes as each position needs them: b (horizontal) for rows
  // 0..h, h (vertical) for columns 0..w, j (centre) for the block. Cleared,
  // as the compiler cannot see that a position reads only the planes it
  // filled.
  std::uint8_t half_b[17][16]{};
  std::uint8_t half_h[16][17]{};
  std::uint8_t half_j[16][16]{};
  const bool need_b = x_frac != 0;
  const bool need_h = y_frac != 0;
  const bool need_j = (x_frac == 2 && y_frac != 0) || (y_frac == 2 && x_frac != 0);
  if (need_b) {
    const unsigned rows = h + (y_frac == 3 ? 1u : 0u);
    for (unsigned y = 0; y < rows; ++y)
      for (unsigned x = 0; x < w; ++x) half_b[y][x] = clip1((tap6(at(x, y), 1) + 16) >> 5);
  }
  if (need_h) {
    const unsigned cols = w + (x_frac == 3 ? 1u : 0u);
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < cols; ++x) half_h[y][x] = clip1((tap6(at(x, y), ws) + 16) >> 5);
  }
  if (need_j) {
    // Unrounded horizontal sums of every window row, then the vertical filter.
    std::int32_t sums[21][16];
    for (unsigned r = 0; r < h + 5; ++r) {
      const std::uint8_t* p = window + static_cast<std::ptrdiff_t>(r) * ws + 2;
      for (unsigned x = 0; x < w; ++x) sums[r][x] = tap6(p + x, 1);
    }
    for (unsigned y = 0; y < h; ++y) {
      for (unsigned x = 0; x < w; ++x) {
        const std::int32_t v = sums[y][x] - 5 * sums[y + 1][x] + 20 * sums[y + 2][x] + 20 * sums[y + 3][x] -
                               5 * sums[y + 4][x] + sums[y + 5][x];
        half_j[y][x] = clip1((v + 512) >> 10);
      }
    }
  }
  // Each position's rule runs over the whole block.
  const auto each = [&](auto rule) {
    for (unsigned y = 0; y < h; ++y)
      for (unsigned x = 0; x < w; ++x) out(x, y) = rule(x, y);
  };
  switch (x_frac + 4 * y_frac) {
    case 1: each([&](unsigned x, unsigned y) { return avg(*at(x, y), half_b[y][x]); }); break;              // a
    case 2: each([&](unsigned x, unsigned y) { return half_b[y][x]; }); break;                              // b
    case 3: each([&](unsigned x, unsigned y) { return avg(*at(x + 1, y), half_b[y][x]); }); break;          // c
    case 4: each([&](unsigned x, unsigned y) { return avg(*at(x, y), half_h[y][x]); }); break;              // d
    case 5: each([&](unsigned x, unsigned y) { return avg(half_b[y][x], half_h[y][x]); }); break;           // e
    case 6: each([&](unsigned x, unsigned y) { return avg(half_b[y][x], half_j[y][x]); }); break;           // f
    case 7: each([&](unsigned x, unsigned y) { return avg(half_b[y][x], half_h[y][x + 1]); }); break;       // g
    case 8: each([&](unsigned x, unsigned y) { return half_h[y][x]; }); break;                              // h
    case 9: each([&](unsigned x, unsigned y) { return avg(half_h[y][x], half_j[y][x]); }); break;           // i
    case 10: each([&](unsigned x, unsigned y) { return half_j[y][x]; }); break;                             // j
    case 11: each([&](unsigned x, unsigned y) { return avg(half_h[y][x + 1], half_j[y][x]); }); break;      // k
    case 12: each([&](unsigned x, unsigned y) { return avg(*at(x, y + 1), half_h[y][x]); }); break;         // n
    case 13: each([&](unsigned x, unsigned y) { return avg(half_h[y][x], half_b[y + 1][x]); }); break;      // p
    case 14: each([&](unsigned x, unsigned y) { return avg(half_j[y][x], half_b[y + 1][x]); }); break;      // q
    case 15: each([&](unsigned x, unsigned y) { return avg(half_h[y][x + 1], half_b[y + 1][x]); }); break;  // r
    default: break;
  }
}

#if defined(__SSE2__)
// The interpolations in 16-bit lanes, eight columns at a time (four for
// blocks four wide). Every load stays inside the window the plain form
// reads: (w + 5) by (h + 5) luma or (w + 1) by (h + 1) chroma samples.

// G samples (4 or 8) at p in the low bytes.
template <unsigned G>
inline __m128i mc_load_u8(const std::uint8_t* p) noexcept {
  if constexpr (G == 4) {
    std::int32_t v;
    std::memcpy(&v, p, 4);
    return _mm_cvtsi32_si128(v);
  } else {
    return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  }
}

template <unsigned G>
inline __m128i mc_load_u16(const std::uint8_t* p) noexcept {
  return _mm_unpacklo_epi8(mc_load_u8<G>(p), _mm_setzero_si128());
}

template <unsigned G>
inline void mc_store_u8(std::uint8_t* p, __m128i v) noexcept {
  if constexpr (G == 4) {
    const std::int32_t x = _mm_cvtsi128_si32(v);
    std::memcpy(p, &x, 4);
  } else {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), v);
  }
}

// a - 5b + 20c + 20d - 5e + f; for samples every sum lies in -2550..10200.
inline __m128i mc_tap6(__m128i a, __m128i b, __m128i c, __m128i d, __m128i e, __m128i f) noexcept {
  const __m128i outer = _mm_add_epi16(a, f);
  const __m128i inner = _mm_mullo_epi16(_mm_add_epi16(c, d), _mm_set1_epi16(20));
  const __m128i side = _mm_mullo_epi16(_mm_add_epi16(b, e), _mm_set1_epi16(5));
  return _mm_sub_epi16(_mm_add_epi16(outer, inner), side);
}

// Clip1((sum + 16) >> 5) in the low bytes.
inline __m128i mc_half(__m128i sum) noexcept {
  const __m128i v = _mm_srai_epi16(_mm_add_epi16(sum, _mm_set1_epi16(16)), 5);
  return _mm_packus_epi16(v, v);
}

// The horizontal sums of one window row, columns from p on.
template <unsigned G>
inline __m128i mc_row_sum(const std::uint8_t* p) noexcept {
  return mc_tap6(mc_load_u16<G>(p), mc_load_u16<G>(p + 1), mc_load_u16<G>(p + 2), mc_load_u16<G>(p + 3),
                 mc_load_u16<G>(p + 4), mc_load_u16<G>(p + 5));
}

// The vertical sums of six window rows from p on.
template <unsigned G>
inline __m128i mc_column_sum(const std::uint8_t* p, std::ptrdiff_t s) noexcept {
  return mc_tap6(mc_load_u16<G>(p), mc_load_u16<G>(p + s), mc_load_u16<G>(p + 2 * s), mc_load_u16<G>(p + 3 * s),
                 mc_load_u16<G>(p + 4 * s), mc_load_u16<G>(p + 5 * s));
}

// Clip1((vertical 6-tap over six rows of horizontal sums + 512) >> 10), the
// vertical filter in 32 bits.
inline __m128i mc_centre(const __m128i* s) noexcept {
  const __m128i c01 = _mm_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5);
  const __m128i c23 = _mm_set1_epi16(20);
  const __m128i c45 = _mm_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1);
  const __m128i round = _mm_set1_epi32(512);
  __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(s[0], s[1]), c01),
                             _mm_madd_epi16(_mm_unpacklo_epi16(s[2], s[3]), c23));
  lo = _mm_add_epi32(lo, _mm_madd_epi16(_mm_unpacklo_epi16(s[4], s[5]), c45));
  __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(s[0], s[1]), c01),
                             _mm_madd_epi16(_mm_unpackhi_epi16(s[2], s[3]), c23));
  hi = _mm_add_epi32(hi, _mm_madd_epi16(_mm_unpackhi_epi16(s[4], s[5]), c45));
  lo = _mm_srai_epi32(_mm_add_epi32(lo, round), 10);
  hi = _mm_srai_epi32(_mm_add_epi32(hi, round), 10);
  const __m128i v = _mm_packs_epi32(lo, hi);
  return _mm_packus_epi16(v, v);
}

// One fractional position over h rows of G columns (4 or 8). The vertical
// filter keeps the six rows it reads in registers and slides them down.
template <unsigned Position, unsigned G>
void luma_columns_sse2(const std::uint8_t* win, std::ptrdiff_t ws, unsigned h, std::uint8_t* out,
                       std::size_t out_stride) noexcept {
  constexpr unsigned x_frac = Position & 3, y_frac = Position >> 2;
  constexpr bool need_j = (x_frac == 2 && y_frac != 0) || (y_frac == 2 && x_frac != 0);
  constexpr bool need_v = y_frac != 0 && x_frac != 2;
  constexpr bool need_b = x_frac != 0 && y_frac != 2;
  constexpr unsigned v_col = x_frac == 3 ? 3 : 2;
  constexpr unsigned b_row = y_frac == 3 ? 3 : 2;
  // Unrounded horizontal sums of every window row, for j.
  __m128i sums[21];
  if constexpr (need_j)
    for (unsigned r = 0; r < h + 5; ++r) sums[r] = mc_row_sum<G>(win + r * ws);
  // Six named rows, not an array, so that sliding them moves registers.
  __m128i r0 = _mm_setzero_si128(), r1 = r0, r2 = r0, r3 = r0, r4 = r0, r5 = r0;
  if constexpr (need_v) {
    r1 = mc_load_u16<G>(win + v_col);
    r2 = mc_load_u16<G>(win + ws + v_col);
    r3 = mc_load_u16<G>(win + 2 * ws + v_col);
    r4 = mc_load_u16<G>(win + 3 * ws + v_col);
    r5 = mc_load_u16<G>(win + 4 * ws + v_col);
  }
  for (unsigned y = 0; y < h; ++y) {
    __m128i v = _mm_setzero_si128(), b = _mm_setzero_si128(), j = _mm_setzero_si128();
    if constexpr (need_v) {
      r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
      r5 = mc_load_u16<G>(win + (y + 5) * ws + v_col);
      v = mc_half(mc_tap6(r0, r1, r2, r3, r4, r5));
    }
    if constexpr (need_b) b = mc_half(need_j ? sums[y + b_row] : mc_row_sum<G>(win + (y + b_row) * ws));
    if constexpr (need_j) j = mc_centre(sums + y);
    __m128i r;
    // clang-format off
    if constexpr (Position == 1 || Position == 3) r = _mm_avg_epu8(mc_load_u8<G>(win + (y + 2) * ws + 2 + x_frac / 2), b);
    else if constexpr (Position == 2) r = b;
    else if constexpr (Position == 4 || Position == 12) r = _mm_avg_epu8(mc_load_u8<G>(win + (y + 2 + y_frac / 2) * ws + 2), v);
    else if constexpr (Position == 5 || Position == 7 || Position == 13 || Position == 15) r = _mm_avg_epu8(b, v);
    else if constexpr (Position == 6 || Position == 14) r = _mm_avg_epu8(b, j);
    else if constexpr (Position == 8) r = v;
    else if constexpr (Position == 9 || Position == 11) r = _mm_avg_epu8(v, j);
    else r = j;  // 10
    // clang-format on
    mc_store_u8<G>(out + y * out_stride, r);
  }
}

template <unsigned G, std::size_t... P>
constexpr auto luma_columns_table(std::index_sequence<P...>) noexcept {
  using Fn = void (*)(const std::uint8_t*, std::ptrdiff_t, unsigned, std::uint8_t*, std::size_t) noexcept;
  return std::array<Fn, sizeof...(P)>{luma_columns_sse2<unsigned(P) + 1, G>...};
}

template <unsigned W>
void luma_block_sse2(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                     unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  static_assert(W == 4 || W == 8 || W == 16);
  constexpr unsigned G = W == 4 ? 4 : 8;
  static constexpr auto kPositions = luma_columns_table<G>(std::make_index_sequence<15>());
  const auto ws = static_cast<std::ptrdiff_t>(window_stride);
  const unsigned position = (x_frac & 3) + 4 * (y_frac & 3);
  if (position == 0) {
    for (unsigned y = 0; y < h; ++y) std::memcpy(destination + y * destination_stride, window + (y + 2) * ws + 2, W);
    return;
  }
  for (unsigned c = 0; c < W; c += G) kPositions[position - 1](window + c, ws, h, destination + c, destination_stride);
}

template <unsigned W>
void chroma_block_sse2(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                       unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  static_assert(W == 4 || W == 8);
  if (x_frac == 0 && y_frac == 0) {
    for (unsigned y = 0; y < h; ++y) std::memcpy(destination + y * destination_stride, window + y * window_stride, W);
    return;
  }
  const __m128i wa = _mm_set1_epi16(static_cast<std::int16_t>((8 - x_frac) * (8 - y_frac)));
  const __m128i wb = _mm_set1_epi16(static_cast<std::int16_t>(x_frac * (8 - y_frac)));
  const __m128i wc = _mm_set1_epi16(static_cast<std::int16_t>((8 - x_frac) * y_frac));
  const __m128i wd = _mm_set1_epi16(static_cast<std::int16_t>(x_frac * y_frac));
  const __m128i round = _mm_set1_epi16(32);
  __m128i p0 = mc_load_u16<W>(window);
  __m128i p1 = mc_load_u16<W>(window + 1);
  for (unsigned y = 0; y < h; ++y) {
    const std::uint8_t* q = window + (y + 1) * window_stride;
    const __m128i q0 = mc_load_u16<W>(q);
    const __m128i q1 = mc_load_u16<W>(q + 1);
    // At most 64 * 255 + 32: inside 16 bits.
    __m128i s = _mm_add_epi16(_mm_mullo_epi16(p0, wa), _mm_mullo_epi16(p1, wb));
    s = _mm_add_epi16(s, _mm_add_epi16(_mm_mullo_epi16(q0, wc), _mm_mullo_epi16(q1, wd)));
    s = _mm_srli_epi16(_mm_add_epi16(s, round), 6);
    mc_store_u8<W>(destination + y * destination_stride, _mm_packus_epi16(s, s));
    p0 = q0;
    p1 = q1;
  }
}
#endif

#if defined(DRAVELIN_H264_AVX2)
// Blocks 16 wide in AVX2: a whole row of 16 columns in 16-bit lanes. The
// vertical filters keep the six rows they read in registers and slide them
// down a row at a time; every load stays inside the (w + 5) by (h + 5) window.
#define DRAVELIN_AVX2_FN __attribute__((target("avx2"), always_inline)) inline

DRAVELIN_AVX2_FN __m256i mc16_load_u16(const std::uint8_t* p) noexcept {
  return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

DRAVELIN_AVX2_FN __m256i mc16_tap6(__m256i a, __m256i b, __m256i c, __m256i d, __m256i e, __m256i f) noexcept {
  const __m256i outer = _mm256_add_epi16(a, f);
  const __m256i inner = _mm256_mullo_epi16(_mm256_add_epi16(c, d), _mm256_set1_epi16(20));
  const __m256i side = _mm256_mullo_epi16(_mm256_add_epi16(b, e), _mm256_set1_epi16(5));
  return _mm256_sub_epi16(_mm256_add_epi16(outer, inner), side);
}

// 16 lanes of 16 bits narrowed to 16 bytes with unsigned saturation.
DRAVELIN_AVX2_FN __m128i mc16_narrow(__m256i v) noexcept {
  return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

DRAVELIN_AVX2_FN __m128i mc16_half(__m256i sum) noexcept {
  return mc16_narrow(_mm256_srai_epi16(_mm256_add_epi16(sum, _mm256_set1_epi16(16)), 5));
}

DRAVELIN_AVX2_FN __m256i mc16_row_sum(const std::uint8_t* p) noexcept {
  return mc16_tap6(mc16_load_u16(p), mc16_load_u16(p + 1), mc16_load_u16(p + 2), mc16_load_u16(p + 3),
                   mc16_load_u16(p + 4), mc16_load_u16(p + 5));
}

DRAVELIN_AVX2_FN __m128i mc16_centre(const __m256i* s) noexcept {
  const __m256i c01 = _mm256_setr_epi16(1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5);
  const __m256i c23 = _mm256_set1_epi16(20);
  const __m256i c45 = _mm256_setr_epi16(-5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1, -5, 1);
  const __m256i round = _mm256_set1_epi32(512);
  __m256i lo = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpacklo_epi16(s[0], s[1]), c01),
                                _mm256_madd_epi16(_mm256_unpacklo_epi16(s[2], s[3]), c23));
  lo = _mm256_add_epi32(lo, _mm256_madd_epi16(_mm256_unpacklo_epi16(s[4], s[5]), c45));
  __m256i hi = _mm256_add_epi32(_mm256_madd_epi16(_mm256_unpackhi_epi16(s[0], s[1]), c01),
                                _mm256_madd_epi16(_mm256_unpackhi_epi16(s[2], s[3]), c23));
  hi = _mm256_add_epi32(hi, _mm256_madd_epi16(_mm256_unpackhi_epi16(s[4], s[5]), c45));
  lo = _mm256_srai_epi32(_mm256_add_epi32(lo, round), 10);
  hi = _mm256_srai_epi32(_mm256_add_epi32(hi, round), 10);
  // Unpacking and packing both stay inside 128-bit halves: columns come back in order.
  return mc16_narrow(_mm256_packs_epi32(lo, hi));
}

DRAVELIN_AVX2_FN __m128i mc16_load_u8(const std::uint8_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One fractional position over h rows of 16 columns.
template <unsigned Position>
__attribute__((target("avx2"))) void luma16_avx2(const std::uint8_t* win, std::ptrdiff_t ws, unsigned h,
                                                 std::uint8_t* destination, std::size_t destination_stride) noexcept {
  constexpr unsigned x_frac = Position & 3, y_frac = Position >> 2;
  constexpr bool need_j = (x_frac == 2 && y_frac != 0) || (y_frac == 2 && x_frac != 0);
  constexpr bool need_v = y_frac != 0 && x_frac != 2;
  constexpr bool need_b = x_frac != 0 && y_frac != 2;
  // The column of the vertical half sample: 3 for g, k and r.
  constexpr unsigned v_col = x_frac == 3 ? 3 : 2;
  // The window row of b beside a block row: one lower for p, q and r.
  constexpr unsigned b_row = y_frac == 3 ? 3 : 2;
  __m256i sums[21];
  if constexpr (need_j)
    for (unsigned r = 0; r < h + 5; ++r) sums[r] = mc16_row_sum(win + r * ws);
  // Six named rows, not an array, so that sliding them moves registers.
  __m256i r0 = _mm256_setzero_si256(), r1 = r0, r2 = r0, r3 = r0, r4 = r0, r5 = r0;
  if constexpr (need_v) {
    r1 = mc16_load_u16(win + v_col);
    r2 = mc16_load_u16(win + ws + v_col);
    r3 = mc16_load_u16(win + 2 * ws + v_col);
    r4 = mc16_load_u16(win + 3 * ws + v_col);
    r5 = mc16_load_u16(win + 4 * ws + v_col);
  }
  for (unsigned y = 0; y < h; ++y) {
    __m128i v = _mm_setzero_si128(), b = _mm_setzero_si128(), j = _mm_setzero_si128();
    if constexpr (need_v) {
      r0 = r1, r1 = r2, r2 = r3, r3 = r4, r4 = r5;
      r5 = mc16_load_u16(win + (y + 5) * ws + v_col);
      v = mc16_half(mc16_tap6(r0, r1, r2, r3, r4, r5));
    }
    if constexpr (need_b) b = mc16_half(need_j ? sums[y + b_row] : mc16_row_sum(win + (y + b_row) * ws));
    if constexpr (need_j) j = mc16_centre(sums + y);
    __m128i r;
    // clang-format off
    if constexpr (Position == 1 || Position == 3) r = _mm_avg_epu8(mc16_load_u8(win + (y + 2) * ws + 2 + x_frac / 2), b);
    else if constexpr (Position == 2) r = b;
    else if constexpr (Position == 4 || Position == 12) r = _mm_avg_epu8(mc16_load_u8(win + (y + 2 + y_frac / 2) * ws + 2), v);
    else if constexpr (Position == 5 || Position == 7 || Position == 13 || Position == 15) r = _mm_avg_epu8(b, v);
    else if constexpr (Position == 6 || Position == 14) r = _mm_avg_epu8(b, j);
    else if constexpr (Position == 8) r = v;
    else if constexpr (Position == 9 || Position == 11) r = _mm_avg_epu8(v, j);
    else r = j;  // 10
    // clang-format on
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * destination_stride), r);
  }
}

void luma_block16_avx2(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                       unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  const auto ws = static_cast<std::ptrdiff_t>(window_stride);
  using Fn = void (*)(const std::uint8_t*, std::ptrdiff_t, unsigned, std::uint8_t*, std::size_t) noexcept;
  static constexpr Fn kPositions[16] = {nullptr,         luma16_avx2<1>,  luma16_avx2<2>,  luma16_avx2<3>,
                                        luma16_avx2<4>,  luma16_avx2<5>,  luma16_avx2<6>,  luma16_avx2<7>,
                                        luma16_avx2<8>,  luma16_avx2<9>,  luma16_avx2<10>, luma16_avx2<11>,
                                        luma16_avx2<12>, luma16_avx2<13>, luma16_avx2<14>, luma16_avx2<15>};
  const unsigned position = (x_frac & 3) + 4 * (y_frac & 3);
  if (position == 0) {
    for (unsigned y = 0; y < h; ++y) std::memcpy(destination + y * destination_stride, window + (y + 2) * ws + 2, 16);
    return;
  }
  kPositions[position](window, ws, h, destination, destination_stride);
}

// Cb and Cr of one block together: Cb in the low 128-bit half, Cr in the
// high one. Each row's samples are interleaved with their right neighbours,
// so that one multiply-add of byte pairs takes two taps; the sums stay
// below 64 * 255 + 32, inside 16 bits. Rows 8 wide fill a half with one
// row, rows 4 wide with two.
template <unsigned W>
DRAVELIN_AVX2_FN __m128i chroma_pair_row(const std::uint8_t* window, std::ptrdiff_t ws, unsigned y) noexcept {
  const std::uint8_t* p = window + std::ptrdiff_t(y) * ws;
  if constexpr (W == 8) {
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)),
                             _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 1)));
  } else {
    std::int32_t a, b;
    std::memcpy(&a, p, 4);
    std::memcpy(&b, p + 1, 4);
    return _mm_unpacklo_epi8(_mm_cvtsi32_si128(a), _mm_cvtsi32_si128(b));
  }
}

DRAVELIN_AVX2_FN __m256i chroma_pair_both(__m128i cb, __m128i cr) noexcept {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(cb), cr, 1);
}

// The samples of the rows in `upper` with those below them in `lower`,
// packed to bytes in the low 64 bits of each half.
DRAVELIN_AVX2_FN __m256i chroma_pair_filter(__m256i upper, __m256i lower, __m256i top, __m256i bottom) noexcept {
  const __m256i s = _mm256_add_epi16(_mm256_maddubs_epi16(upper, top), _mm256_maddubs_epi16(lower, bottom));
  return _mm256_packus_epi16(_mm256_srli_epi16(_mm256_add_epi16(s, _mm256_set1_epi16(32)), 6), _mm256_setzero_si256());
}

template <unsigned W>
__attribute__((target("avx2"))) void chroma_pair_avx2(const std::uint8_t* cb_window, const std::uint8_t* cr_window,
                                                      std::ptrdiff_t ws, unsigned x_frac, unsigned y_frac, unsigned h,
                                                      std::uint8_t* cb, std::uint8_t* cr,
                                                      std::size_t destination_stride) noexcept {
  static_assert(W == 4 || W == 8);
  const auto pair = [](unsigned left, unsigned right) { return std::int16_t(left | right << 8); };
  const __m256i top = _mm256_set1_epi16(pair((8 - x_frac) * (8 - y_frac), x_frac * (8 - y_frac)));
  const __m256i bottom = _mm256_set1_epi16(pair((8 - x_frac) * y_frac, x_frac * y_frac));
  if constexpr (W == 8) {
    __m256i upper = chroma_pair_both(chroma_pair_row<8>(cb_window, ws, 0), chroma_pair_row<8>(cr_window, ws, 0));
    for (unsigned y = 0; y < h; ++y) {
      const __m256i lower =
          chroma_pair_both(chroma_pair_row<8>(cb_window, ws, y + 1), chroma_pair_row<8>(cr_window, ws, y + 1));
      const __m256i out = chroma_pair_filter(upper, lower, top, bottom);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cb + y * destination_stride), _mm256_castsi256_si128(out));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(cr + y * destination_stride), _mm256_extracti128_si256(out, 1));
      upper = lower;
    }
  } else {
    // Two rows per half: rows y and y + 1 over rows y + 1 and y + 2.
    __m128i b0 = chroma_pair_row<4>(cb_window, ws, 0), r0 = chroma_pair_row<4>(cr_window, ws, 0);
    for (unsigned y = 0; y < h; y += 2) {
      const __m128i b1 = chroma_pair_row<4>(cb_window, ws, y + 1), r1 = chroma_pair_row<4>(cr_window, ws, y + 1);
      const __m128i b2 = chroma_pair_row<4>(cb_window, ws, y + 2), r2 = chroma_pair_row<4>(cr_window, ws, y + 2);
      const __m256i out =
          chroma_pair_filter(chroma_pair_both(_mm_unpacklo_epi64(b0, b1), _mm_unpacklo_epi64(r0, r1)),
                             chroma_pair_both(_mm_unpacklo_epi64(b1, b2), _mm_unpacklo_epi64(r1, r2)), top, bottom);
      const auto lines_cb = std::uint64_t(_mm_cvtsi128_si64(_mm256_castsi256_si128(out)));
      const auto lines_cr = std::uint64_t(_mm_cvtsi128_si64(_mm256_extracti128_si256(out, 1)));
      const std::uint32_t rows[4] = {std::uint32_t(lines_cb), std::uint32_t(lines_cb >> 32), std::uint32_t(lines_cr),
                                     std::uint32_t(lines_cr >> 32)};
      std::memcpy(cb + y * destination_stride, &rows[0], 4);
      std::memcpy(cb + (y + 1) * destination_stride, &rows[1], 4);
      std::memcpy(cr + y * destination_stride, &rows[2], 4);
      std::memcpy(cr + (y + 1) * destination_stride, &rows[3], 4);
      b0 = b2;
      r0 = r2;
    }
  }
}
#endif
}  // namespace

namespace inter {

void luma_interpolate_scalar(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                             unsigned w, unsigned h, std::uint8_t* destination,
                             std::size_t destination_stride) noexcept {
  switch (w) {
    case 4: luma_block<4>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
    case 8: luma_block<8>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
    case 16: luma_block<16>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
    default: luma_block<0>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
  }
}

void luma_interpolate(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                      unsigned w, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  luma_interpolate(simd::best(), window, window_stride, x_frac, y_frac, w, h, destination, destination_stride);
}

void luma_interpolate(simd::Level level, const std::uint8_t* window, std::size_t window_stride, unsigned x_frac,
                      unsigned y_frac, unsigned w, unsigned h, std::uint8_t* destination,
                      std::size_t destination_stride) noexcept {
#if defined(DRAVELIN_H264_AVX2)
  if (level == simd::Level::Avx2 && w == 16) {
    luma_block16_avx2(window, window_stride, x_frac, y_frac, h, destination, destination_stride);
    return;
  }
#else
  (void)level;
#endif
#if defined(__SSE2__)
  switch (w) {
    case 4: luma_block_sse2<4>(window, window_stride, x_frac, y_frac, h, destination, destination_stride); return;
    case 8: luma_block_sse2<8>(window, window_stride, x_frac, y_frac, h, destination, destination_stride); return;
    case 16: luma_block_sse2<16>(window, window_stride, x_frac, y_frac, h, destination, destination_stride); return;
    default: break;
  }
#endif
  luma_interpolate_scalar(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride);
}

}  // namespace inter

namespace {

// The chroma interpolation of a block W samples wide (0: `width`).
template <unsigned W>
void chroma_block(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                  unsigned width, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
  const unsigned w = W == 0 ? width : W;
  if (x_frac == 0 && y_frac == 0) {
    for (unsigned y = 0; y < h; ++y) std::memcpy(destination + y * destination_stride, window + y * window_stride, w);
    return;
  }
  const int wa = static_cast<int>((8 - x_frac) * (8 - y_frac));
  const int wb = static_cast<int>(x_frac * (8 - y_frac));
  const int wc = static_cast<int>((8 - x_frac) * y_frac);
  const int wd = static_cast<int>(x_frac * y_frac);
  for (unsigned y = 0; y < h; ++y) {
    const std::uint8_t* p = window + y * window_stride;
    const std::uint8_t* q = p + window_stride;
    std::uint8_t* o = destination + y * destination_stride;
    for (unsigned x = 0; x < w; ++x)
      o[x] = static_cast<std::uint8_t>((wa * p[x] + wb * p[x + 1] + wc * q[x] + wd * q[x + 1] + 32) >> 6);
  }
}

}  // namespace

namespace inter {

void chroma_interpolate_scalar(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                               unsigned w, unsigned h, std::uint8_t* destination,
                               std::size_t destination_stride) noexcept {
  switch (w) {
    case 2: chroma_block<2>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
    case 4: chroma_block<4>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
    case 8: chroma_block<8>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
    default: chroma_block<0>(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride); break;
  }
}

void chroma_interpolate(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                        unsigned w, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept {
#if defined(__SSE2__)
  switch (w) {
    case 4: chroma_block_sse2<4>(window, window_stride, x_frac, y_frac, h, destination, destination_stride); return;
    case 8: chroma_block_sse2<8>(window, window_stride, x_frac, y_frac, h, destination, destination_stride); return;
    default: break;
  }
#endif
  chroma_interpolate_scalar(window, window_stride, x_frac, y_frac, w, h, destination, destination_stride);
}

void chroma_interpolate_pair(simd::Level level, const std::uint8_t* cb_window, const std::uint8_t* cr_window,
                             std::size_t window_stride, unsigned x_frac, unsigned y_frac, unsigned w, unsigned h,
                             std::uint8_t* cb, std::uint8_t* cr, std::size_t destination_stride) noexcept {
#if defined(DRAVELIN_H264_AVX2)
  // Rows of four go two at a time.
  if (level == simd::Level::Avx2 && (w == 8 || (w == 4 && h % 2 == 0))) {
    const auto ws = static_cast<std::ptrdiff_t>(window_stride);
    if (w == 8)
      chroma_pair_avx2<8>(cb_window, cr_window, ws, x_frac & 7, y_frac & 7, h, cb, cr, destination_stride);
    else
      chroma_pair_avx2<4>(cb_window, cr_window, ws, x_frac & 7, y_frac & 7, h, cb, cr, destination_stride);
    return;
  }
#else
  (void)level;
#endif
  chroma_interpolate(cb_window, window_stride, x_frac, y_frac, w, h, cb, destination_stride);
  chroma_interpolate(cr_window, window_stride, x_frac, y_frac, w, h, cr, destination_stride);
}

}  // namespace inter

namespace {

Combination combination_of(const std::uint8_t* pred0, const std::uint8_t* pred1, const PredWeights& weights) noexcept {
  // Weights and offsets of a stream lie in -128..255; bounding them keeps
  // every sum inside 32 bits for any caller.
  const auto bound = [](std::int32_t v) { return std::clamp(v, -(1 << 20), 1 << 20); };
  Combination c;
  if (weights.mode == 0) {
    // Default prediction: an average or a copy, no weights.
    c.rule = pred0 != nullptr && pred1 != nullptr ? Combination::Average : Combination::Copy;
    return c;
  }
  c.log_wd = std::clamp(weights.log_wd, 0, 8);
  if (pred0 != nullptr && pred1 != nullptr) {
    c.rule = Combination::Both;
    c.w0 = bound(weights.w0);
    c.w1 = bound(weights.w1);
    c.round = 1 << c.log_wd;
    c.offset = (bound(weights.o0) + bound(weights.o1) + 1) >> 1;
    c.fits_16bit = 255 * (std::abs(c.w0) + std::abs(c.w1)) + c.round <= 32767 && std::abs(c.offset) <= 255;
    // Equal weights of one (implicit weights of two pictures the same
    // distance away, explicit ones left at their default) and no offset:
    // ((a + b) << k + 1 << k) >> (k + 1) is the rounded average.
    if (c.w0 == 1 << c.log_wd && c.w1 == c.w0 && c.offset == 0) c.rule = Combination::Average;
  } else {
    c.rule = Combination::Single;
    const bool second = pred0 == nullptr;
    c.w0 = bound(second ? weights.w1 : weights.w0);
    c.offset = bound(second ? weights.o1 : weights.o0);
    c.round = c.log_wd >= 1 ? 1 << (c.log_wd - 1) : 0;
    c.fits_16bit = 255 * std::abs(c.w0) + c.round <= 32767 && std::abs(c.offset) <= 255;
    // A weight of one and no offset (an explicit table's default): the
    // prediction itself.
    if (c.w0 == 1 << c.log_wd && c.offset == 0) c.rule = Combination::Copy;
  }
  return c;
}

void combine_rows_for(std::uint8_t* destination, std::size_t destination_stride, const std::uint8_t* pred0,
                      const std::uint8_t* pred1, std::size_t pred_stride, unsigned w, unsigned h, const Combination& c,
                      bool vector) noexcept {
#if defined(__SSE2__)
  if (vector) {
    switch (w) {
      // clang-format off
      case 2: if (combine_rows_sse2<2>(destination, destination_stride, pred0, pred1, pred_stride, h, c)) return; break;
      case 4: if (combine_rows_sse2<4>(destination, destination_stride, pred0, pred1, pred_stride, h, c)) return; break;
      case 8: if (combine_rows_sse2<8>(destination, destination_stride, pred0, pred1, pred_stride, h, c)) return; break;
      case 16: if (combine_rows_sse2<16>(destination, destination_stride, pred0, pred1, pred_stride, h, c)) return; break;
      // clang-format on
      default: break;
    }
  }
#else
  (void)vector;
#endif
  switch (w) {
    case 2: combine_rows<2>(destination, destination_stride, pred0, pred1, pred_stride, h, c); break;
    case 4: combine_rows<4>(destination, destination_stride, pred0, pred1, pred_stride, h, c); break;
    case 8: combine_rows<8>(destination, destination_stride, pred0, pred1, pred_stride, h, c); break;
    case 16: combine_rows<16>(destination, destination_stride, pred0, pred1, pred_stride, h, c); break;
    default:
      for (unsigned x = 0; x < w; ++x)
        combine_rows<1>(destination + x, destination_stride, pred0 + x, pred1 != nullptr ? pred1 + x : nullptr,
                        pred_stride, h, c);
      break;
  }
}

}  // namespace

namespace inter {

void weighted_combine(std::uint8_t* destination, std::size_t destination_stride, const std::uint8_t* pred0,
                      const std::uint8_t* pred1, std::size_t pred_stride, unsigned w, unsigned h,
                      const PredWeights& weights) noexcept {
  if (pred0 == nullptr && pred1 == nullptr) return;
  const Combination c = combination_of(pred0, pred1, weights);
  if (pred0 == nullptr) pred0 = pred1;
  combine_rows_for(destination, destination_stride, pred0, pred1, pred_stride, w, h, c, true);
}

void weighted_combine_scalar(std::uint8_t* destination, std::size_t destination_stride, const std::uint8_t* pred0,
                             const std::uint8_t* pred1, std::size_t pred_stride, unsigned w, unsigned h,
                             const PredWeights& weights) noexcept {
  if (pred0 == nullptr && pred1 == nullptr) return;
  const Combination c = combination_of(pred0, pred1, weights);
  if (pred0 == nullptr) pred0 = pred1;
  combine_rows_for(destination, destination_stride, pred0, pred1, pred_stride, w, h, c, false);
}

void predict_block(const DecodedPicture& reference, MotionVector mv, std::int64_t x, std::int64_t y, unsigned w,
                   unsigned h, std::uint8_t* luma, std::size_t luma_stride, std::uint8_t* cb, std::uint8_t* cr,
                   std::size_t chroma_stride) {
  if (w == 0 || h == 0 || w > 16 || h > 16 || w % 4 != 0 || h % 4 != 0)
    internal_check_failed(fmt::format("prediction block of {}x{} samples", w, h));
  // Windows inside the planes' aprons are read in place; the others are
  // copied with their edges repeated. Cb and Cr windows lie alike, both in
  // place or both copied, so they share a stride and are interpolated
  // together. Their lines are asked for before the luma interpolation, so
  // that they arrive while it runs.
  const unsigned cw = w / 2;
  const unsigned ch = h / 2;
  const std::int64_t cx = x / 2 + (mv.x >> 3);
  const std::int64_t cy = y / 2 + (mv.y >> 3);
  std::uint8_t chroma_window[2][kChromaWindowRows * kChromaWindowStride];
  std::size_t chroma_source_stride = kChromaWindowStride;
  const PaddedPlane& cb_plane = reference_plane(reference, 1, cy, ch + 1);
  const PaddedPlane& cr_plane = reference_plane(reference, 2, cy, ch + 1);
  const std::uint8_t* cb_source = window_in_place(reference, cb_plane, cx, cy, cw + 1, ch + 1, chroma_source_stride);
  const std::uint8_t* cr_source =
      cb_source != nullptr && cr_plane.stride == chroma_source_stride
          ? window_in_place(reference, cr_plane, cx, cy, cw + 1, ch + 1, chroma_source_stride)
          : nullptr;
  if (cb_source == nullptr || cr_source == nullptr) {
    const PaddedPlane* planes[2] = {&cb_plane, &cr_plane};
    for (unsigned c = 0; c < 2; ++c) {
      // Blocks up to 4 wide read 5 columns.
      if (cw <= 4)
        fetch_window<kChromaWindowStride, 8>(*planes[c], cx, cy, cw + 1, ch + 1, chroma_window[c]);
      else
        fetch_window<kChromaWindowStride>(*planes[c], cx, cy, cw + 1, ch + 1, chroma_window[c]);
    }
    cb_source = chroma_window[0];
    cr_source = chroma_window[1];
    chroma_source_stride = kChromaWindowStride;
  } else {
    for (unsigned j = 0; j <= ch; ++j) {
      __builtin_prefetch(cb_source + j * chroma_source_stride);
      __builtin_prefetch(cr_source + j * chroma_source_stride);
    }
  }

  std::uint8_t window[kLumaWindowRows * kLumaWindowStride];
  const std::int64_t x_int = x + (mv.x >> 2);
  const std::int64_t y_int = y + (mv.y >> 2);
  std::size_t stride = kLumaWindowStride;
  const PaddedPlane& luma_plane = reference_plane(reference, 0, y_int - 2, h + 5);
  const std::uint8_t* source = window_in_place(reference, luma_plane, x_int - 2, y_int - 2, w + 5, h + 5, stride);
  if (source == nullptr) {
    // Blocks up to 8 wide read 13 columns.
    if (w <= 8)
      fetch_window<kLumaWindowStride, 16>(luma_plane, x_int - 2, y_int - 2, w + 5, h + 5, window);
    else
      fetch_window<kLumaWindowStride>(luma_plane, x_int - 2, y_int - 2, w + 5, h + 5, window);
    source = window;
    stride = kLumaWindowStride;
  }
  luma_interpolate(source, stride, unsigned(mv.x & 3), unsigned(mv.y & 3), w, h, luma, luma_stride);
  chroma_interpolate_pair(simd::best(), cb_source, cr_source, chroma_source_stride, unsigned(mv.x & 7),
                          unsigned(mv.y & 7), cw, ch, cb, cr, chroma_stride);
}

}  // namespace inter

namespace slicedec {
namespace {

// The combination records of one list: luma, Cb, Cr.
struct ListWeights {
  std::int32_t w[3] = {0, 0, 0};
  std::int32_t o[3] = {0, 0, 0};
};

ListWeights explicit_weights(const SliceWeights& sw, unsigned list, std::int32_t ref_idx) {
  ListWeights lw;
  if (ref_idx < 0) return lw;
  const auto& table = sw.explicit_weights[list];
  if (static_cast<std::size_t>(ref_idx) < table.size()) {
    const PredWeight& e = table[static_cast<std::size_t>(ref_idx)];
    lw.w[0] = e.luma_weight;
    lw.o[0] = e.luma_offset;
    lw.w[1] = e.chroma_weight[0];
    lw.o[1] = e.chroma_offset[0];
    lw.w[2] = e.chroma_weight[1];
    lw.o[2] = e.chroma_offset[1];
  } else {
    lw.w[0] = std::int32_t(1) << std::min<std::uint32_t>(sw.luma_log2_denom, 30);
    lw.w[1] = lw.w[2] = std::int32_t(1) << std::min<std::uint32_t>(sw.chroma_log2_denom, 30);
  }
  return lw;
}

const DecodedPicture* list_picture(const RefPicList* list, std::int32_t ref_idx) {
  if (list == nullptr || ref_idx < 0 || static_cast<std::size_t>(ref_idx) >= list->size()) return nullptr;
  return (*list)[static_cast<std::size_t>(ref_idx)].picture.get();
}

void check_area(const Plane& plane, std::size_t x, std::size_t y, std::size_t w, std::size_t h) {
  if (w == 0 || h == 0 || x + w > plane.stride || (y + h - 1) * plane.stride + x + w > plane.size)
    internal_check_failed("prediction area outside the picture");
}

}  // namespace

void prefetch_references(SliceContext& ctx) noexcept {
  const MbRecord& mb = ctx.mb();
  const auto one = [&](const RefPicList* list, std::int8_t ref_idx, MotionVector mv) {
    const DecodedPicture* pic = list_picture(list, ref_idx);
    if (pic == nullptr || !pic->complete() || pic->planes[0].empty()) return;
    constexpr auto apron = std::int64_t(PaddedPlane::kApron);
    // Four luma lines and two of each chroma plane, 64 luma samples to the
    // right, on a line that moves with the macroblock column; kept inside
    // the planes and their aprons.
    const auto at = [&](const PaddedPlane& plane, std::int64_t x, std::int64_t y, std::int64_t lines) {
      x = std::clamp<std::int64_t>(x, -apron, std::int64_t(plane.width) + apron - 1);
      y = std::clamp<std::int64_t>(y, -apron, std::int64_t(plane.height) + apron - lines);
      const std::uint8_t* p = plane.line(std::ptrdiff_t(y)) + x;
      for (std::int64_t k = 0; k < lines; ++k) __builtin_prefetch(p + k * std::int64_t(plane.stride));
    };
    const std::int64_t x = 16 * std::int64_t(ctx.mb_x) + (mv.x >> 2) + 64;
    const std::int64_t y = 16 * std::int64_t(ctx.mb_y) + (mv.y >> 2) + 4 * std::int64_t(ctx.mb_x & 3);
    at(pic->planes[0], x, y, 4);
    at(pic->planes[1], x / 2, y / 2, 2);
    at(pic->planes[2], x / 2, y / 2, 2);
  };
  one(ctx.list0, mb.ref_idx_l0[0], mb.mv_l0[0]);
  one(ctx.list1, mb.ref_idx_l1[0], mb.mv_l1[0]);
}

void motion_compensate(SliceContext& ctx, unsigned bx, unsigned by, unsigned width, unsigned height) {
  if (bx + width > 4 || by + height > 4 || width == 0 || height == 0)
    internal_check_failed("prediction block outside the macroblock");
  const MbRecord& mb = ctx.mb();
  const unsigned block = bx + 4 * by;
  const unsigned block8 = (by / 2) * 2 + bx / 2;
  const std::int32_t ref0 = mb.ref_idx_l0[block8];
  const std::int32_t ref1 = mb.ref_idx_l1[block8];
  const MotionVector mv0 = mb.mv_l0[block];
  const MotionVector mv1 = mb.mv_l1[block];
  const std::size_t x = 16 * std::size_t(ctx.mb_x) + 4 * bx;
  const std::size_t y = 16 * std::size_t(ctx.mb_y) + 4 * by;
  const unsigned w = 4 * width;
  const unsigned h = 4 * height;

  PredWeights planes[3];
  const SliceWeights& sw = ctx.weights;
  if (sw.mode == 1) {
    const ListWeights l0 = explicit_weights(sw, 0, ref0);
    const ListWeights l1 = explicit_weights(sw, 1, ref1);
    for (unsigned c = 0; c < 3; ++c) {
      planes[c] = {
          1,
          static_cast<std::int32_t>(std::min<std::uint32_t>(c == 0 ? sw.luma_log2_denom : sw.chroma_log2_denom, 30)),
          l0.w[c],
          l1.w[c],
          l0.o[c],
          l1.o[c]};
    }
  } else if (sw.mode == 2 && ref0 >= 0 && ref1 >= 0) {
    const std::size_t list1_size = ctx.list1 != nullptr ? ctx.list1->size() : 0;
    const std::size_t position = std::size_t(ref0) * list1_size + std::size_t(ref1);
    if (position >= sw.implicit_pairs.size())
      internal_check_failed(
          fmt::format("implicit weight {} outside a table of {}", position, sw.implicit_pairs.size()));
    const auto& pair = sw.implicit_pairs[position];
    for (auto& p : planes) p = {1, 5, pair[0], pair[1], 0, 0};
  }

  const DecodedPicture* pic0 = list_picture(ctx.list0, ref0);
  const DecodedPicture* pic1 = list_picture(ctx.list1, ref1);

  PictureState& state = *ctx.picture;
  const Plane luma = state.luma;
  const Plane cb = state.cb;
  const Plane cr = state.cr;
  check_area(luma, x, y, w, h);
  check_area(cb, x / 2, y / 2, w / 2, h / 2);
  check_area(cr, x / 2, y / 2, w / 2, h / 2);
  std::uint8_t* luma_out = luma.data + y * luma.stride + x;
  const std::size_t chroma_offset = (y / 2) * cb.stride + x / 2;

  // A damaged stream can ask for a block with no picture to predict from:
  // it is predicted as mid grey, never left as whatever the planes held.
  if (pic0 == nullptr && pic1 == nullptr) {
    for (unsigned row = 0; row < h; ++row) std::memset(luma_out + row * luma.stride, 128, w);
    for (unsigned row = 0; row < h / 2; ++row) {
      std::memset(cb.data + chroma_offset + row * cb.stride, 128, w / 2);
      std::memset(cr.data + chroma_offset + row * cr.stride, 128, w / 2);
    }
    return;
  }

  // One prediction taken as it is goes straight to the picture: under
  // default weights, and under explicit ones of weight one and no offset
  // in every plane (an explicit table's default).
  if (pic0 == nullptr || pic1 == nullptr) {
    const bool first = pic0 != nullptr;
    const auto as_is = [first](const PredWeights& p) {
      return p.mode == 0 ||
             ((first ? p.w0 : p.w1) == std::int32_t(1) << std::clamp(p.log_wd, 0, 8) && (first ? p.o0 : p.o1) == 0);
    };
    if (as_is(planes[0]) && as_is(planes[1]) && as_is(planes[2])) {
      inter::predict_block(first ? *pic0 : *pic1, first ? mv0 : mv1, std::int64_t(x), std::int64_t(y), w, h, luma_out,
                           luma.stride, cb.data + chroma_offset, cr.data + chroma_offset, cb.stride);
      return;
    }
  }
  ResidualBuffer& r = ctx.residual;
  if (pic0 != nullptr)
    inter::predict_block(*pic0, mv0, std::int64_t(x), std::int64_t(y), w, h, r.pred_l0_luma.data(), 16,
                         r.pred_l0_cb.data(), r.pred_l0_cr.data(), 8);
  if (pic1 != nullptr)
    inter::predict_block(*pic1, mv1, std::int64_t(x), std::int64_t(y), w, h, r.pred_l1_luma.data(), 16,
                         r.pred_l1_cb.data(), r.pred_l1_cr.data(), 8);
  // The combination of each plane; implicit and default weights are the
  // same for all three, explicit ones are each plane's own.
  const std::uint8_t* l0 = pic0 ? r.pred_l0_luma.data() : nullptr;
  const std::uint8_t* l1 = pic1 ? r.pred_l1_luma.data() : nullptr;
  const Combination luma_rule = combination_of(l0, l1, planes[0]);
  const Combination cb_rule = sw.mode == 1 ? combination_of(l0, l1, planes[1]) : luma_rule;
  const Combination cr_rule = sw.mode == 1 ? combination_of(l0, l1, planes[2]) : luma_rule;
  const auto combine = [&](std::uint8_t* out, std::size_t out_stride, const std::uint8_t* p0, const std::uint8_t* p1,
                           std::size_t stride, unsigned bw, unsigned bh, const Combination& c) {
    combine_rows_for(out, out_stride, p0 ? p0 : p1, p1, stride, bw, bh, c, true);
  };
  combine(luma_out, luma.stride, l0, l1, 16, w, h, luma_rule);
  combine(cb.data + chroma_offset, cb.stride, pic0 ? r.pred_l0_cb.data() : nullptr,
          pic1 ? r.pred_l1_cb.data() : nullptr, 8, w / 2, h / 2, cb_rule);
  combine(cr.data + chroma_offset, cr.stride, pic0 ? r.pred_l0_cr.data() : nullptr,
          pic1 ? r.pred_l1_cr.data() : nullptr, 8, w / 2, h / 2, cr_rule);
}

}  // namespace slicedec

}  // namespace dravelin::video::h264
