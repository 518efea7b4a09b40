/*
 * Turns coefficient levels into residual samples and adds them to the picture. Scale tables are
 * built first; the dequantisers and DC transforms then write scaled coefficients into a
 * ResidualBuffer and flag blocks in its masks. The add functions transform the flagged blocks, add
 * them to a plane with clipping, and leave coefficients and flags at zero for the next macroblock.
 * That clearing matters, because dequantising may write only the listed positions. Arithmetic
 * wraps modulo 2^32, so the scalar, SSE2 and AVX2 forms give the same samples.
 */
#include "video/h264/transform.hpp"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <immintrin.h>
// On x86-64 the AVX2 forms are built through a target attribute even when the build as a whole
// does not enable AVX2; add_8x8 chooses them at run time by level.
#define DRAVELIN_H264_TRANSFORM_AVX2 1
#define DRAVELIN_TRANSFORM_AVX2_FN __attribute__((target("avx2"), always_inline)) inline
#endif

#include "video/h264/simd.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::transform {

namespace {

using u32 = std::uint32_t;

// Arithmetic shift right of a value held modulo 2^32.
constexpr u32 sra(u32 v, int n) noexcept { return u32(std::int32_t(v) >> n); }
constexpr std::int32_t s32(u32 v) noexcept { return std::int32_t(v); }

// (c * scale) << (qp / 6 - shift) for qp / 6 >= shift, else rounded right shift.
std::int32_t scale_level(std::int32_t c, std::int32_t scale, int qp, int shift) noexcept {
  // Multiplied as unsigned, so an overflowing product wraps instead of being undefined.
  const u32 product = u32(c) * u32(scale);
  const int q = qp / 6;
  if (q >= shift) return s32(product << (q - shift));
  // Adds half of the divisor before shifting. With c 3, scale 160, qp 28 and shift 6, q is 4 and
  // the result is (480 + 2) >> 2 = 120.
  return s32(sra(product + (u32(1) << (shift - 1 - q)), shift - q));
}

std::uint8_t clip_add(std::uint8_t p, u32 r) noexcept {
  // The residual carries 6 fractional bits, rounded off here: sample 250 with r 640 gives 250 +
  // 10, clipped to 255.
  const std::int64_t v = std::int64_t(p) + std::int32_t(sra(r + 32, 6));
  return std::uint8_t(v < 0 ? 0 : v > 255 ? 255 : v);
}

}  // namespace

// Multiplies each scaling list by the position factors for the six values of qp % 6. The lists
// arrive in zigzag order, while the tables are stored in raster order, so that the dequantisers
// can index them by coefficient position.
LevelScaleTables level_scale_tables(std::span<const std::array<std::uint8_t, 16>, 6> lists_4x4,
                                    std::span<const std::array<std::uint8_t, 64>, 6> lists_8x8) {
  LevelScaleTables t;
  for (unsigned list = 0; list < 6; ++list)
    for (unsigned m = 0; m < 6; ++m) {
      for (unsigned idx = 0; idx < 64; ++idx) {
        // The 8x8 tables come first, 64 values for each m and 384 for each list: list 1 with m 2
        // starts at 512.
        const unsigned k = kZigzag8x8[idx];
        t.values[384 * list + 64 * m + k] =
            std::int32_t(lists_8x8[list][idx]) * norm_adjust_8x8(int(m), int(k / 8), int(k % 8));
      }
      for (unsigned idx = 0; idx < 16; ++idx) {
        // The 4x4 tables start at k4x4Base, with 16 values for each m and 96 for each list.
        const unsigned k = kZigzag4x4[idx];
        t.values[LevelScaleTables::k4x4Base + 96 * list + 16 * m + k] =
            std::int32_t(lists_4x4[list][idx]) * norm_adjust_4x4(int(m), int(k / 4), int(k % 4));
      }
    }
  return t;
}

LevelScaleTables flat_level_scale_tables() {
  std::array<std::array<std::uint8_t, 16>, 6> l4;
  std::array<std::array<std::uint8_t, 64>, 6> l8;
  // A weight of 16 is neutral: the shift of 4 in dequant_4x4 divides it out again.
  for (auto& l : l4) l.fill(16);
  for (auto& l : l8) l.fill(16);
  return level_scale_tables(l4, l8);
}

namespace {

// Scales the levels at scan positions `first`..N-1 (only those listed in
// `positions` when it is not empty) into `out` in raster order by one of the
// two forms of scale_level, chosen once per block. Zero levels write zeros, so
// no branch depends on the levels; the result says whether any was not zero.
template <unsigned N, unsigned First, class Scale>
[[gnu::always_inline]] inline bool scale_listed(const std::int32_t* levels, const std::int32_t* scale,
                                                std::int32_t* out, std::span<const std::uint8_t> positions,
                                                const std::uint8_t* zigzag, Scale form) noexcept {
  // Collects the bits of the levels, not of the results, so a block whose small levels round to
  // zero is still reported as nonzero.
  u32 nonzero = 0;
  if (!positions.empty()) {
    for (const unsigned i : positions) {
      // One unsigned comparison rejects both ends: a position below First wraps to a huge number,
      // and one of N or more is too large. Without it a listed position 0 would overwrite the DC
      // coefficient when First is 1.
      if (i - First >= N - First) continue;
      const unsigned k = zigzag[i];
      const u32 c = u32(levels[i]);
      // Only listed positions are written, so the rest of the block must already be zero; the add
      // functions see to that after use.
      out[k] = form(c * u32(scale[k]));
      nonzero |= c;
    }
  } else {
    // Without a list every position from First on is written, zeros included.
    for (unsigned i = First; i < N; ++i) {
      const unsigned k = zigzag[i];
      const u32 c = u32(levels[i]);
      out[k] = form(c * u32(scale[k]));
      nonzero |= c;
    }
  }
  return nonzero != 0;
}

template <unsigned N, int Shift, unsigned First>
[[gnu::always_inline]] inline bool scale_levels(const std::int32_t* levels, const std::int32_t* scale, int qp,
                                                std::int32_t* out, std::span<const std::uint8_t> positions,
                                                const std::uint8_t* zigzag) noexcept {
  // The shift direction depends only on qp, so it is settled here, outside the loop. For a 4x4
  // block, qp 30 gives a left shift of 1, and qp 20 gives a right shift of 1 with a rounding term
  // of 1.
  const int q = qp / 6;
  if (q >= Shift) {
    const int left = q - Shift;
    return scale_listed<N, First>(levels, scale, out, positions, zigzag,
                                  [left](u32 product) { return s32(product << left); });
  }
  const int right = Shift - q;
  const u32 round = u32(1) << (right - 1);
  return scale_listed<N, First>(levels, scale, out, positions, zigzag,
                                [right, round](u32 product) { return s32(sra(product + round, right)); });
}

}  // namespace

bool dequant_4x4(std::span<const std::int32_t, 16> levels, const std::int32_t* scale, int qp, bool ac_only,
                 std::span<std::int32_t, 16> out, std::span<const std::uint8_t> positions) noexcept {
  // Starting at 1 leaves out[0] untouched, where luma_dc or chroma_dc puts the separately coded DC
  // value. The two write different positions, so either may run first.
  if (ac_only) return scale_levels<16, 4, 1>(levels.data(), scale, qp, out.data(), positions, kZigzag4x4.data());
  return scale_levels<16, 4, 0>(levels.data(), scale, qp, out.data(), positions, kZigzag4x4.data());
}

bool dequant_8x8(std::span<const std::int32_t, 64> levels, const std::int32_t* scale, int qp,
                 std::span<std::int32_t, 64> out, std::span<const std::uint8_t> positions) noexcept {
  return scale_levels<64, 6, 0>(levels.data(), scale, qp, out.data(), positions, kZigzag8x8.data());
}

// Transforms the DC values of the sixteen luma blocks with sums and differences only, rows and
// then columns, and scales afterwards. A lone c[0] of 8 spreads to all sixteen outputs as 8; with
// scale 256 and qp 24 each becomes (2048 + 2) >> 2 = 512.
void inverse_luma_dc(std::span<std::int32_t, 16> c, int qp, std::int32_t scale) noexcept {
  u32 t[16];
  for (int i = 0; i < 4; ++i) {  // rows
    const u32 a = u32(c[4 * i]), b = u32(c[4 * i + 1]), d = u32(c[4 * i + 2]), e = u32(c[4 * i + 3]);
    const u32 s0 = a + b, s1 = a - b, s2 = d + e, s3 = d - e;
    t[4 * i] = s0 + s2;
    t[4 * i + 1] = s0 - s2;
    t[4 * i + 2] = s1 - s3;
    t[4 * i + 3] = s1 + s3;
  }
  for (int j = 0; j < 4; ++j) {  // columns
    const u32 a = t[j], b = t[4 + j], d = t[8 + j], e = t[12 + j];
    const u32 s0 = a + b, s1 = a - b, s2 = d + e, s3 = d - e;
    const u32 f[4] = {s0 + s2, s0 - s2, s1 - s3, s1 + s3};
    // Written back in place, which is possible because the column pass reads from t alone.
    for (int i = 0; i < 4; ++i) c[4 * i + j] = scale_level(s32(f[i]), scale, qp, 6);
  }
}

void inverse_chroma_dc(std::span<std::int32_t, 4> c, int qp_c, std::int32_t scale) noexcept {
  const u32 c0 = u32(c[0]), c1 = u32(c[1]), c2 = u32(c[2]), c3 = u32(c[3]);
  const u32 f[4] = {c0 + c1 + c2 + c3, c0 - c1 + c2 - c3, c0 + c1 - c2 - c3, c0 - c1 - c2 + c3};
  // Shifts left by qp_c / 6 first and then right by 5, without a rounding term. A lone DC of 4
  // with scale 160 and qp_c 12 gives (640 << 2) >> 5 = 80 in all four places.
  for (int k = 0; k < 4; ++k) c[k] = s32(sra((f[k] * u32(scale)) << (qp_c / 6), 5));
}

void add_4x4_scalar(std::span<const std::int32_t, 16> coefficients, std::uint8_t* destination, std::size_t remaining,
                    std::size_t stride) noexcept {
  // The last row ends 3 * stride + 4 bytes after the start, 196 for a stride of 64. A block that
  // does not fit is dropped whole, so nothing is written past the plane.
  if (remaining < 3 * stride + 4) return;
  u32 t[16];
  for (int i = 0; i < 4; ++i) {  // rows
    const u32 d0 = u32(coefficients[4 * i]), d1 = u32(coefficients[4 * i + 1]);
    const u32 d2 = u32(coefficients[4 * i + 2]), d3 = u32(coefficients[4 * i + 3]);
    // The halves go through sra because the values are signed numbers held in unsigned words; a
    // plain shift would bring zeros into the sign bit.
    const u32 e = d0 + d2, f = d0 - d2, g = sra(d1, 1) - d3, h = d1 + sra(d3, 1);
    t[4 * i] = e + h;
    t[4 * i + 1] = f + g;
    t[4 * i + 2] = f - g;
    t[4 * i + 3] = e - h;
  }
  for (int j = 0; j < 4; ++j) {  // columns
    const u32 f0 = t[j], f1 = t[4 + j], f2 = t[8 + j], f3 = t[12 + j];
    const u32 e = f0 + f2, f = f0 - f2, g = sra(f1, 1) - f3, h = f1 + sra(f3, 1);
    // No rounding happens between the passes; clip_add removes the 6 fractional bits once, at the
    // end.
    const u32 r[4] = {e + h, f + g, f - g, e - h};
    for (int i = 0; i < 4; ++i) {
      std::uint8_t& p = destination[std::size_t(i) * stride + std::size_t(j)];
      p = clip_add(p, r[i]);
    }
  }
}

namespace {

// One dimension of the 8x8 inverse transform, in and out with a step.
void idct8(const u32* d, std::size_t step, u32* out, std::size_t out_step) noexcept {
  const u32 d0 = d[0], d1 = d[step], d2 = d[2 * step], d3 = d[3 * step];
  const u32 d4 = d[4 * step], d5 = d[5 * step], d6 = d[6 * step], d7 = d[7 * step];
  // Even inputs feed e0, e2, e4 and e6, odd inputs the other four. The two halves meet only in the
  // outputs.
  const u32 e0 = d0 + d4;
  const u32 e1 = d5 - d3 - d7 - sra(d7, 1);
  const u32 e2 = d0 - d4;
  const u32 e3 = d1 + d7 - d3 - sra(d3, 1);
  const u32 e4 = sra(d2, 1) - d6;
  const u32 e5 = d7 - d1 + d5 + sra(d5, 1);
  const u32 e6 = d2 + sra(d6, 1);
  const u32 e7 = d3 + d5 + d1 + sra(d1, 1);
  const u32 g0 = e0 + e6;
  const u32 g1 = e1 + sra(e7, 2);
  const u32 g2 = e2 + e4;
  const u32 g3 = e3 + sra(e5, 2);
  const u32 g4 = e2 - e4;
  const u32 g5 = sra(e3, 2) - e5;
  const u32 g6 = e0 - e6;
  const u32 g7 = e7 - sra(e1, 2);
  // Outputs k and 7 - k are the sum and the difference of the same pair, one term from the even
  // half and one from the odd half.
  out[0] = g0 + g7;
  out[out_step] = g2 + g5;
  out[2 * out_step] = g4 + g3;
  out[3 * out_step] = g6 + g1;
  out[4 * out_step] = g6 - g1;
  out[5 * out_step] = g4 - g3;
  out[6 * out_step] = g2 - g5;
  out[7 * out_step] = g0 - g7;
}

}  // namespace

void add_8x8_scalar(std::span<const std::int32_t, 64> coefficients, std::uint8_t* destination, std::size_t remaining,
                    std::size_t stride) noexcept {
  // Same rule as for 4x4 blocks: the eighth row ends 7 * stride + 8 bytes after the start, and a
  // block that does not fit is left out.
  if (remaining < 7 * stride + 8) return;
  u32 in[64], t[64], r[64];
  for (int k = 0; k < 64; ++k) in[k] = u32(coefficients[k]);
  // Step 1 walks along a row; the next loop uses step 8 to walk down a column of the result.
  for (int i = 0; i < 8; ++i) idct8(in + 8 * i, 1, t + 8 * i, 1);  // rows
  for (int j = 0; j < 8; ++j) idct8(t + j, 8, r + j, 8);           // columns
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) {
      std::uint8_t& p = destination[std::size_t(i) * stride + std::size_t(j)];
      p = clip_add(p, r[8 * i + j]);
    }
}

namespace {

// The 8-point transform across d[0..7], lane by lane, in unsigned lanes U
// (adds and subtractions wrap) with S their signed view for the shifts.
template <class U, class S>
[[gnu::always_inline]] inline void idct8_vectors(U* d) noexcept {
  // Halves and quarters of the values read as signed, written out: a helper
  // taking a 32-byte vector would change the calling convention.
  const U e0 = d[0] + d[4];
  // These are the steps of idct8 written for vectors. A change to one must be made to the other,
  // or the picture would depend on the processor.
  const U e1 = d[5] - d[3] - d[7] - U(S(d[7]) >> 1);
  const U e2 = d[0] - d[4];
  const U e3 = d[1] + d[7] - d[3] - U(S(d[3]) >> 1);
  const U e4 = U(S(d[2]) >> 1) - d[6];
  const U e5 = d[7] - d[1] + d[5] + U(S(d[5]) >> 1);
  const U e6 = d[2] + U(S(d[6]) >> 1);
  const U e7 = d[3] + d[5] + d[1] + U(S(d[1]) >> 1);
  const U g0 = e0 + e6, g1 = e1 + U(S(e7) >> 2), g2 = e2 + e4, g3 = e3 + U(S(e5) >> 2);
  const U g4 = e2 - e4, g5 = U(S(e3) >> 2) - e5, g6 = e0 - e6, g7 = e7 - U(S(e1) >> 2);
  // The results can overwrite d because every input has been consumed by the e values above.
  d[0] = g0 + g7;
  d[1] = g2 + g5;
  d[2] = g4 + g3;
  d[3] = g6 + g1;
  d[4] = g6 - g1;
  d[5] = g4 - g3;
  d[6] = g2 - g5;
  d[7] = g0 - g7;
}

}  // namespace

#if defined(__SSE2__)
namespace {

// The transforms in four 32-bit lanes: adds, subtractions and arithmetic
// shifts wrap and round exactly as the plain forms' arithmetic modulo 2^32.
inline void transpose4_epi32(__m128i& a, __m128i& b, __m128i& c, __m128i& d) noexcept {
  // Interleaving pairs of 32-bit values and then pairs of 64-bit halves turns register a from row
  // 0 into column 0, and likewise for the others.
  const __m128i ab_lo = _mm_unpacklo_epi32(a, b), ab_hi = _mm_unpackhi_epi32(a, b);
  const __m128i cd_lo = _mm_unpacklo_epi32(c, d), cd_hi = _mm_unpackhi_epi32(c, d);
  a = _mm_unpacklo_epi64(ab_lo, cd_lo);
  b = _mm_unpackhi_epi64(ab_lo, cd_lo);
  c = _mm_unpacklo_epi64(ab_hi, cd_hi);
  d = _mm_unpackhi_epi64(ab_hi, cd_hi);
}

// Each register holds one coefficient index and each lane an independent transform, so one call
// does four rows or four columns with the steps of add_4x4_scalar.
inline void idct4_lanes(__m128i& d0, __m128i& d1, __m128i& d2, __m128i& d3) noexcept {
  const __m128i e = _mm_add_epi32(d0, d2), f = _mm_sub_epi32(d0, d2);
  const __m128i g = _mm_sub_epi32(_mm_srai_epi32(d1, 1), d3), h = _mm_add_epi32(d1, _mm_srai_epi32(d3, 1));
  d0 = _mm_add_epi32(e, h);
  d1 = _mm_add_epi32(f, g);
  d2 = _mm_sub_epi32(f, g);
  d3 = _mm_sub_epi32(e, h);
}

using U32x4 = std::uint32_t __attribute__((vector_size(16)));
using S32x4 = std::int32_t __attribute__((vector_size(16)));

inline void idct8_lanes(__m128i* d) noexcept {
  U32x4 v[8];
  for (unsigned k = 0; k < 8; ++k) v[k] = reinterpret_cast<U32x4>(d[k]);
  idct8_vectors<U32x4, S32x4>(v);
  for (unsigned k = 0; k < 8; ++k) d[k] = reinterpret_cast<__m128i>(v[k]);
}

// Adds (r + 32) >> 6 to four samples at p, clipped to 0..255: saturating to
// 16 bits and then to 8 clips as one clamp would.
inline void add_row4(std::uint8_t* p, __m128i r) noexcept {
  std::int32_t bytes;
  // Exactly four bytes are read and written back, so neighbouring samples stay untouched, and
  // memcpy asks for no alignment of p.
  std::memcpy(&bytes, p, 4);
  const __m128i zero = _mm_setzero_si128();
  // Two interleavings with zero widen the samples from 8 to 16 and then to 32 bits.
  const __m128i samples = _mm_unpacklo_epi16(_mm_unpacklo_epi8(_mm_cvtsi32_si128(bytes), zero), zero);
  const __m128i v = _mm_add_epi32(samples, _mm_srai_epi32(_mm_add_epi32(r, _mm_set1_epi32(32)), 6));
  const __m128i w = _mm_packs_epi32(v, v);
  bytes = _mm_cvtsi128_si32(_mm_packus_epi16(w, w));
  std::memcpy(p, &bytes, 4);
}

inline __m128i load4_epi32(const std::int32_t* p) noexcept {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

}  // namespace
#endif

void add_4x4(std::span<const std::int32_t, 16> coefficients, std::uint8_t* destination, std::size_t remaining,
             std::size_t stride) noexcept {
#if defined(__SSE2__)
  // Checked before any load or store of the destination, as in the scalar form.
  if (remaining < 3 * stride + 4) return;
  const std::int32_t* c = coefficients.data();
  __m128i r0 = load4_epi32(c), r1 = load4_epi32(c + 4), r2 = load4_epi32(c + 8), r3 = load4_epi32(c + 12);
  // A block with only its DC level (the common case of chroma and of small
  // inter residuals) transforms to that level in every sample.
  const __m128i ac = _mm_or_si128(_mm_or_si128(_mm_srli_si128(r0, 4), r1), _mm_or_si128(r2, r3));
  // The shift by 4 bytes dropped the DC lane from r0, so the mask is 0xffff only when the other
  // fifteen coefficients are zero.
  if (_mm_movemask_epi8(_mm_cmpeq_epi32(ac, _mm_setzero_si128())) == 0xffff) {
    // The level is copied to all lanes and rounded in add_row4: a DC of 100 adds (100 + 32) >> 6 =
    // 2 to each of the sixteen samples.
    const __m128i dc = _mm_shuffle_epi32(r0, 0);
    for (std::size_t i = 0; i < 4; ++i) add_row4(destination + i * stride, dc);
    return;
  }
  // Rows: lane i holds row i once transposed.
  transpose4_epi32(r0, r1, r2, r3);
  idct4_lanes(r0, r1, r2, r3);
  // Columns: lane j holds column j.
  transpose4_epi32(r0, r1, r2, r3);
  // After this pass r0 to r3 hold the four output rows, so no further transpose is needed before
  // storing.
  idct4_lanes(r0, r1, r2, r3);
  add_row4(destination, r0);
  add_row4(destination + stride, r1);
  add_row4(destination + 2 * stride, r2);
  add_row4(destination + 3 * stride, r3);
#else
  add_4x4_scalar(coefficients, destination, remaining, stride);
#endif
}

#if defined(DRAVELIN_H264_TRANSFORM_AVX2)
namespace {

using U32x8 = std::uint32_t __attribute__((vector_size(32)));
using S32x8 = std::int32_t __attribute__((vector_size(32)));

// Rows of eight 32-bit values become columns.
DRAVELIN_TRANSFORM_AVX2_FN void transpose8_epi32(__m256i* d) noexcept {
  __m256i t[8], u[8];
  // The unpack instructions work within each 128-bit half, so these two loops transpose the 4x4
  // quarters separately.
  for (unsigned k = 0; k < 8; k += 2) {
    t[k] = _mm256_unpacklo_epi32(d[k], d[k + 1]);
    t[k + 1] = _mm256_unpackhi_epi32(d[k], d[k + 1]);
  }
  for (unsigned k = 0; k < 8; k += 4) {
    u[k] = _mm256_unpacklo_epi64(t[k], t[k + 2]);
    u[k + 1] = _mm256_unpackhi_epi64(t[k], t[k + 2]);
    u[k + 2] = _mm256_unpacklo_epi64(t[k + 1], t[k + 3]);
    u[k + 3] = _mm256_unpackhi_epi64(t[k + 1], t[k + 3]);
  }
  for (unsigned k = 0; k < 4; ++k) {
    // 0x20 joins the low halves of the two registers and 0x31 the high halves, which moves the
    // quarters to their final places.
    d[k] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x20);
    d[k + 4] = _mm256_permute2x128_si256(u[k], u[k + 4], 0x31);
  }
}

DRAVELIN_TRANSFORM_AVX2_FN void idct8_lanes256(__m256i* d) noexcept {
  U32x8 v[8];
  for (unsigned k = 0; k < 8; ++k) v[k] = reinterpret_cast<U32x8>(d[k]);
  idct8_vectors<U32x8, S32x8>(v);
  for (unsigned k = 0; k < 8; ++k) d[k] = reinterpret_cast<__m256i>(v[k]);
}

// The whole block in eight lanes: rows, then columns, then (r + 32) >> 6
// added to each line. The residual saturates to 16 bits before a saturating
// add, which clips to 0..255 as one clamp of the 32-bit sum would.
__attribute__((target("avx2"))) void add_8x8_avx2(const std::int32_t* c, std::uint8_t* destination,
                                                  std::size_t stride) noexcept {
  __m256i d[8];
  for (unsigned k = 0; k < 8; ++k) d[k] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 8 * k));
  // The transpose puts coefficient k of every row into d[k], as the vector transform expects. The
  // second one does the same for the columns, and its results come out as picture rows.
  transpose8_epi32(d);
  idct8_lanes256(d);
  transpose8_epi32(d);
  idct8_lanes256(d);
  const __m256i round = _mm256_set1_epi32(32);
  for (unsigned k = 0; k < 8; ++k) {
    const __m256i r = _mm256_srai_epi32(_mm256_add_epi32(d[k], round), 6);
    // Packing the two 128-bit halves keeps the eight values in order; a 256-bit pack would
    // interleave its lanes.
    const __m128i residual = _mm_packs_epi32(_mm256_castsi256_si128(r), _mm256_extracti128_si256(r, 1));
    std::uint8_t* line = destination + k * stride;
    // Loads and stores eight bytes of the line, the width of the block.
    const __m128i samples = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(line)));
    const __m128i sum = _mm_adds_epi16(samples, residual);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(line), _mm_packus_epi16(sum, sum));
  }
}

}  // namespace
#endif

void add_8x8(std::span<const std::int32_t, 64> coefficients, std::uint8_t* destination, std::size_t remaining,
             std::size_t stride) noexcept {
  // Uses the level that simd::best() reports; the overload below takes the level from its caller.
  add_8x8(simd::best(), coefficients, destination, remaining, stride);
}

void add_8x8(simd::Level level, std::span<const std::int32_t, 64> coefficients, std::uint8_t* destination,
             std::size_t remaining, std::size_t stride) noexcept {
#if defined(DRAVELIN_H264_TRANSFORM_AVX2)
  // The caller must pass Avx2 only on a processor that has it, as nothing here checks. Any other
  // level takes the SSE2 form where that is built, else the scalar one.
  if (level == simd::Level::Avx2) {
    if (remaining >= 7 * stride + 8) add_8x8_avx2(coefficients.data(), destination, stride);
    return;
  }
#else
  (void)level;
#endif
#if defined(__SSE2__)
  if (remaining < 7 * stride + 8) return;
  const std::int32_t* c = coefficients.data();
  // rows[i][h]: row i, columns 4h..4h+3, of the row pass's result.
  __m128i rows[8][2];
  // Four lanes hold only half of the block, so the row pass runs twice, for rows 0 to 3 and then 4
  // to 7.
  for (unsigned g = 0; g < 2; ++g) {
    // Lane l: row 4g + l; d[k]: its column k.
    __m128i d[8];
    for (unsigned h = 0; h < 2; ++h) {
      // Loads columns 4h to 4h + 3 of four rows; the transpose then leaves one column in each
      // register, with one row in each lane.
      for (unsigned m = 0; m < 4; ++m) d[4 * h + m] = load4_epi32(c + 8 * (4 * g + m) + 4 * h);
      transpose4_epi32(d[4 * h], d[4 * h + 1], d[4 * h + 2], d[4 * h + 3]);
    }
    idct8_lanes(d);
    for (unsigned h = 0; h < 2; ++h) {
      // Turns the results back into rows, so that the column pass can load them without another
      // transpose.
      transpose4_epi32(d[4 * h], d[4 * h + 1], d[4 * h + 2], d[4 * h + 3]);
      for (unsigned m = 0; m < 4; ++m) rows[4 * g + m][h] = d[4 * h + m];
    }
  }
  for (unsigned h = 0; h < 2; ++h) {
    // Lane l: column 4h + l; d[k]: its row k.
    __m128i d[8];
    for (unsigned k = 0; k < 8; ++k) d[k] = rows[k][h];
    idct8_lanes(d);
    // Each half writes four samples of a line: columns 0 to 3 for h 0 and 4 to 7 for h 1.
    for (unsigned k = 0; k < 8; ++k) add_row4(destination + k * stride + 4 * h, d[k]);
  }
#else
  add_8x8_scalar(coefficients, destination, remaining, stride);
#endif
}

namespace {

std::size_t offset(Plane p, std::size_t x, std::size_t y) noexcept { return y * p.stride + x; }

void add_block_4x4(std::int32_t* c, Plane p, std::size_t x, std::size_t y) noexcept {
  const std::size_t o = offset(p, x, y);
  // The start is tested first, so that p.size - o cannot wrap and let a block outside the plane
  // pass the size check in add_4x4.
  if (o < p.size) add_4x4(std::span<const std::int32_t, 16>(c, 16), p.data + o, p.size - o, p.stride);
  // Cleared even when the block was not drawn; otherwise old values would show up at positions the
  // next dequantisation does not list.
  std::fill(c, c + 16, 0);
}

void add_chroma(std::array<std::int32_t, 64>& c, std::uint8_t& mask, Plane p, std::size_t x0, std::size_t y0) noexcept {
  for (unsigned k = 0; k < 4; ++k)
    if (mask & (1u << k)) add_block_4x4(c.data() + 16 * k, p, x0 + 4 * (k % 2), y0 + 4 * (k / 2));
  // Blocks without a flag need no clearing, since zero levels scale to zeros.
  mask = 0;
}

}  // namespace

bool dequant_luma_4x4(ResidualBuffer& r, unsigned block, std::span<const std::int32_t, 16> levels,
                      const std::int32_t* scale, int qp, bool ac_only,
                      std::span<const std::uint8_t> positions) noexcept {
  // Keeps the index within the sixteen blocks of the buffer, whatever the caller passes.
  block &= 15;
  const bool any =
      dequant_4x4(levels, scale, qp, ac_only, std::span<std::int32_t, 16>(r.luma.data() + 16 * block, 16), positions);
  // The bit is only ever added here, so a flag that luma_dc set for the same block survives an AC
  // part without levels.
  if (any) r.luma_mask = std::uint16_t(r.luma_mask | (1u << block));
  return any;
}

bool dequant_luma_8x8(ResidualBuffer& r, unsigned block8, std::span<const std::int32_t, 64> levels,
                      const std::int32_t* scale, int qp, std::span<const std::uint8_t> positions) noexcept {
  block8 &= 3;
  const bool any =
      dequant_8x8(levels, scale, qp, std::span<std::int32_t, 64>(r.luma.data() + 64 * block8, 64), positions);
  // Here bits 0 to 3 stand for 8x8 blocks of 64 coefficients, while dequant_luma_4x4 uses the same
  // mask for sixteen 4x4 blocks. The block size given to add_luma_residual must therefore match
  // the one used for dequantising.
  if (any) r.luma_mask = std::uint16_t(r.luma_mask | (1u << block8));
  return any;
}

void luma_dc(ResidualBuffer& r, std::span<const std::int32_t, 16> levels, int qp, std::int32_t scale) noexcept {
  std::array<std::int32_t, 16> c{};
  // Levels come in scan order and are placed in raster order, so that c[k] belongs to block k as
  // add_luma_block_4x4 counts them.
  for (unsigned i = 0; i < 16; ++i) c[kZigzag4x4[i]] = levels[i];
  inverse_luma_dc(c, qp, scale);
  for (unsigned k = 0; k < 16; ++k) {
    r.luma[16 * k] = c[k];
    // A DC value that scales to zero sets no flag, and the block is then drawn only if its AC part
    // has levels.
    if (c[k] != 0) r.luma_mask = std::uint16_t(r.luma_mask | (1u << k));
  }
}

void chroma_dc(ResidualBuffer& r, unsigned component, std::span<const std::int32_t, 4> levels, int qp_c,
               std::int32_t scale) noexcept {
  // A component without DC levels has nothing to add.
  if ((levels[0] | levels[1] | levels[2] | levels[3]) == 0) return;
  std::array<std::int32_t, 4> c = {levels[0], levels[1], levels[2], levels[3]};
  inverse_chroma_dc(c, qp_c, scale);
  // Component 0 selects Cb; any other value selects Cr.
  auto& coefficients = component == 0 ? r.cb : r.cr;
  std::uint8_t& mask = component == 0 ? r.cb_mask : r.cr_mask;
  for (unsigned k = 0; k < 4; ++k) {
    coefficients[16 * k] = c[k];
    // Flags are set for each block separately, as the transform can cancel to zero in some blocks
    // and not in others.
    if (c[k] != 0) mask = std::uint8_t(mask | (1u << k));
  }
}

bool dequant_chroma_ac(ResidualBuffer& r, unsigned component, unsigned block, std::span<const std::int32_t, 16> levels,
                       const std::int32_t* scale, int qp_c, std::span<const std::uint8_t> positions) noexcept {
  block &= 3;
  auto& coefficients = component == 0 ? r.cb : r.cr;
  std::uint8_t& mask = component == 0 ? r.cb_mask : r.cr_mask;
  // The DC position is skipped, because chroma_dc fills coefficient 0 of each block.
  const bool any = dequant_4x4(levels, scale, qp_c, true,
                               std::span<std::int32_t, 16>(coefficients.data() + 16 * block, 16), positions);
  if (any) mask = std::uint8_t(mask | (1u << block));
  return any;
}

void add_luma_block_4x4(ResidualBuffer& r, unsigned block, Plane luma, std::size_t x0, std::size_t y0) noexcept {
  block &= 15;
  if (!(r.luma_mask & (1u << block))) return;
  // Blocks are counted in raster order here, four to a row: block 6 lies at x0 + 8, y0 + 4.
  add_block_4x4(r.luma.data() + 16 * block, luma, x0 + 4 * (block % 4), y0 + 4 * (block / 4));
  // With the flag cleared and the coefficients zeroed, a second call for the same block adds
  // nothing, so blocks may be added one at a time and add_luma_residual can still follow.
  r.luma_mask = std::uint16_t(r.luma_mask & ~(1u << block));
}

void add_luma_block_8x8(ResidualBuffer& r, unsigned block8, Plane luma, std::size_t x0, std::size_t y0) noexcept {
  block8 &= 3;
  if (!(r.luma_mask & (1u << block8))) return;
  std::int32_t* c = r.luma.data() + 64 * block8;
  // Block 3 takes its coefficients from index 192 and lies at x0 + 8, y0 + 8. As with the smaller
  // blocks, a start outside the plane skips the drawing but not the clearing.
  const std::size_t o = offset(luma, x0 + 8 * (block8 % 2), y0 + 8 * (block8 / 2));
  if (o < luma.size) add_8x8(std::span<const std::int32_t, 64>(c, 64), luma.data + o, luma.size - o, luma.stride);
  std::fill(c, c + 64, 0);
  r.luma_mask = std::uint16_t(r.luma_mask & ~(1u << block8));
}

void add_luma_residual(ResidualBuffer& r, Plane luma, std::size_t x0, std::size_t y0, bool transform_8x8) noexcept {
  if (transform_8x8) {
    for (unsigned b = 0; b < 4; ++b) add_luma_block_8x8(r, b, luma, x0, y0);
  } else if (r.luma_mask != 0) {
    for (unsigned b = 0; b < 16; ++b) add_luma_block_4x4(r, b, luma, x0, y0);
  }
  // Leaves an empty mask for the next macroblock, whichever block size it uses.
  r.luma_mask = 0;
}

// Both components share one position, given in chroma samples, and each consumes its own mask and
// coefficients.
void add_chroma_residual(ResidualBuffer& r, Plane cb, Plane cr, std::size_t cx0, std::size_t cy0) noexcept {
  add_chroma(r.cb, r.cb_mask, cb, cx0, cy0);
  add_chroma(r.cr, r.cr_mask, cr, cx0, cy0);
}

}  // namespace dravelin::video::h264::transform
