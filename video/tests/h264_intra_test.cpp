/*
 * Checks intra prediction and reconstruction against values worked out from the samples around a
 * block. Small 32-sample-wide planes are filled with a known pattern or a flat value, a predictor
 * writes into the plane in place, and chosen samples are compared with the H.264 formula spelled
 * out in the test. Because prediction overwrites the plane, the pattern-based tests take their
 * expected values from an unmodified pattern. The later tests cover which neighbours count as
 * available and how residuals are added block by block, including the clearing of the coefficient
 * buffer.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "video/h264/error.hpp"
#include "video/h264/intra.hpp"

namespace dravelin::video::h264 {
namespace h264_intra_test {

// Two 16-sample macroblocks fit side by side, so the one at (1, 1) has neighbours both on its left
// and above.
constexpr std::size_t kStride = 32;

// A 32x32 plane whose sample (x, y) is (x * 7 + y * 13) % 256.
std::vector<std::uint8_t> pattern() {
  std::vector<std::uint8_t> p(kStride * 32);
  // Rows and columns step by different amounts, so mixing up left and top changes the result.
  // Above the block at (8, 8) the samples run 147, 154, 161 and so on, on its left 153, 166, 179
  // and so on, and the corner is 140.
  for (std::size_t y = 0; y < 32; ++y)
    for (std::size_t x = 0; x < 32; ++x) p[y * kStride + x] = std::uint8_t((x * 7 + y * 13) % 256);
  return p;
}

int at(const std::vector<std::uint8_t>& p, std::size_t x, std::size_t y) { return p[y * kStride + x]; }

constexpr std::uint32_t kAll = intra::kLeft | intra::kTop | intra::kTopLeft | intra::kTopRight;

}  // namespace h264_intra_test

TEST(H264Intra, NxNWithoutNeighboursPredicts128InEveryMode) {
  using namespace h264_intra_test;
  for (int n : {4, 8})
    for (int mode = 0; mode <= 8; ++mode) {
      auto p = pattern();
      // With flags 0 the gathered neighbours are 128 instead of plane samples, and a weighted
      // average of equal values is that same value, so all nine modes must agree. The plane is
      // patterned, so a real neighbour slipping in would show.
      const auto nb = intra::neighbours_nxn(p.data(), kStride, 8, 8, n, 0);
      intra::predict_nxn(mode, nb, n, 0, p.data() + 8 * kStride + 8, kStride);
      for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x) EXPECT_EQ(at(p, 8 + x, 8 + y), 128) << n << " mode " << mode;
    }
}

TEST(H264Intra, FourByFourModesOnAKnownNeighbourhood) {
  using namespace h264_intra_test;
  const auto src = pattern();
  const auto T = [&](int x) { return at(src, std::size_t(8 + x), 7); };  // p[x, -1]
  const auto L = [&](int y) { return at(src, 7, std::size_t(8 + y)); };  // p[-1, y]
  const int Q = at(src, 7, 7);                                           // p[-1, -1]
  // Works on a fresh copy per call, so one mode's output cannot disturb the neighbours of the next
  // and T, L and Q stay valid. The neighbours are gathered into nb before the block is written,
  // and both calls need the same flags.
  const auto run = [&](int mode, std::uint32_t flags) {
    auto p = src;
    const auto nb = intra::neighbours_nxn(p.data(), kStride, 8, 8, 4, flags);
    intra::predict_nxn(mode, nb, 4, flags, p.data() + 8 * kStride + 8, kStride);
    return p;
  };
  auto p = run(0, kAll);
  // The copy is read at the far edge, row 3 here and column 3 for mode 1, so it must reach across
  // the whole block.
  for (int x = 0; x < 4; ++x) EXPECT_EQ(at(p, 8 + x, 11), T(x));
  p = run(1, kAll);
  for (int y = 0; y < 4; ++y) EXPECT_EQ(at(p, 11, 8 + y), L(y));
  p = run(2, kAll);
  // The top samples sum to 630 and the left ones to 690, giving (1320 + 4) >> 3 = 165.
  EXPECT_EQ(at(p, 9, 9), (T(0) + T(1) + T(2) + T(3) + L(0) + L(1) + L(2) + L(3) + 4) >> 3);
  // Top row of a picture with the left available: DC of the left column.
  p = run(2, intra::kLeft);
  // With four samples instead of eight the rounding term and the shift shrink too: (690 + 2) >> 2
  // = 173.
  EXPECT_EQ(at(p, 8, 8), (L(0) + L(1) + L(2) + L(3) + 2) >> 2);
  p = run(3, kAll);
  EXPECT_EQ(at(p, 8, 8), (T(0) + 2 * T(1) + T(2) + 2) >> 2);
  // The last diagonal would need a ninth top sample, so T(7) takes its weight as well: (189 + 3 *
  // 196 + 2) >> 2 = 194.
  EXPECT_EQ(at(p, 11, 11), (T(6) + 3 * T(7) + 2) >> 2);
  // Without the top-right, p[4..7, -1] repeat p[3, -1].
  p = run(3, intra::kLeft | intra::kTop | intra::kTopLeft);
  // All the terms collapse to T(3), so this is 168, whereas reading the real samples from the
  // plane would give 194.
  EXPECT_EQ(at(p, 11, 11), (T(3) + 3 * T(3) + 2) >> 2);
  EXPECT_EQ(at(p, 10, 8), (T(2) + 2 * T(3) + T(3) + 2) >> 2);
  p = run(4, kAll);
  // The main diagonal centres on the corner: (147 + 2 * 140 + 153 + 2) >> 2 = 145. Positions right
  // of it draw on the top row, positions below it on the left column.
  EXPECT_EQ(at(p, 8, 8), (T(0) + 2 * Q + L(0) + 2) >> 2);
  EXPECT_EQ(at(p, 11, 8), (T(1) + 2 * T(2) + T(3) + 2) >> 2);
  EXPECT_EQ(at(p, 8, 11), (L(1) + 2 * L(2) + L(3) + 2) >> 2);
  p = run(5, kAll);
  // Mode 5 averages two samples in row 0 and three in row 1: (140 + 147 + 1) >> 1 = 144, then 145
  // below it. Further down column 0 it turns to the left column, giving 166 in row 3.
  EXPECT_EQ(at(p, 8, 8), (Q + T(0) + 1) >> 1);
  EXPECT_EQ(at(p, 8, 9), (L(0) + 2 * Q + T(0) + 2) >> 2);
  EXPECT_EQ(at(p, 8, 11), (L(2) + 2 * L(1) + L(0) + 2) >> 2);
  p = run(6, kAll);
  // Mode 6 mirrors mode 5: the two-sample average uses the left column, and the end of row 0 runs
  // into the top row.
  EXPECT_EQ(at(p, 8, 8), (Q + L(0) + 1) >> 1);
  EXPECT_EQ(at(p, 11, 8), (T(2) + 2 * T(1) + T(0) + 2) >> 2);
  p = run(7, kAll);
  EXPECT_EQ(at(p, 11, 11), (T(4) + 2 * T(5) + T(6) + 2) >> 2);
  p = run(8, kAll);
  EXPECT_EQ(at(p, 8, 8), (L(0) + L(1) + 1) >> 1);
  // The left column has no sample after L(3), so positions with x + 2y above 5 repeat it, here
  // 192. At x + 2y = 5 the last blend still includes L(2): (179 + 3 * 192 + 2) >> 2 = 189.
  EXPECT_EQ(at(p, 11, 10), L(3));
  EXPECT_EQ(at(p, 9, 10), (L(2) + 3 * L(3) + 2) >> 2);
}

TEST(H264Intra, EightByEightFiltersItsReferenceSamples) {
  using namespace h264_intra_test;
  const auto src = pattern();
  const auto T = [&](int x) { return at(src, std::size_t(8 + x), 7); };
  const auto L = [&](int y) { return at(src, 7, std::size_t(8 + y)); };
  const int Q = at(src, 7, 7);
  auto p = src;
  // Unlike predict_nxn, this call takes the plane and block position and gathers and smooths the
  // references itself. Vertical copies the smoothed top row downwards, so any row of the block
  // exposes it.
  intra::predict_8x8(p.data(), kStride, 8, 8, 0, kAll);
  EXPECT_EQ(at(p, 8, 15), (Q + 2 * T(0) + T(1) + 2) >> 2);
  EXPECT_EQ(at(p, 12, 8), (T(3) + 2 * T(4) + T(5) + 2) >> 2);
  // Without the top-left: p'[0, -1] = (3 p[0, -1] + p[1, -1] + 2) >> 2; the
  // corner stays 128, which Diagonal_Down_Right at (0, 0) shows.
  p = src;
  intra::predict_8x8(p.data(), kStride, 8, 8, 0, intra::kLeft | intra::kTop | intra::kTopRight);
  EXPECT_EQ(at(p, 8, 8), (3 * T(0) + T(1) + 2) >> 2);
  p = src;
  intra::predict_8x8(p.data(), kStride, 8, 8, 4, intra::kLeft | intra::kTop | intra::kTopRight);
  // The end samples weigh themselves three times when the corner is missing: t0 = (441 + 154 + 2)
  // >> 2 = 149 and l0 = (459 + 166 + 2) >> 2 = 156.
  const int t0 = (3 * T(0) + T(1) + 2) >> 2, l0 = (3 * L(0) + L(1) + 2) >> 2;
  EXPECT_EQ(at(p, 8, 8), (t0 + 2 * 128 + l0 + 2) >> 2);
  // Left column filtering with the corner, and DC over the filtered samples.
  p = src;
  intra::predict_8x8(p.data(), kStride, 8, 8, 1, kAll);
  EXPECT_EQ(at(p, 15, 8), (Q + 2 * L(0) + L(1) + 2) >> 2);
  // Nothing lies below L(7), so it carries weight three: (231 + 3 * 244 + 2) >> 2 = 241.
  EXPECT_EQ(at(p, 9, 15), (L(6) + 3 * L(7) + 2) >> 2);
}

TEST(H264Intra, SixteenBySixteenAndChroma) {
  using namespace h264_intra_test;
  // Top missing: Vertical writes zeros; DC with neither neighbour writes 128.
  auto p = pattern();
  intra::predict_16x16(p.data(), kStride, 16, 16, 0, intra::kLeft);
  EXPECT_EQ(at(p, 20, 30), 0);
  p = pattern();
  intra::predict_16x16(p.data(), kStride, 16, 16, 2, 0);
  EXPECT_EQ(at(p, 31, 31), 128);
  p = pattern();
  // At y = 0 the left column is 105 + 13 * y, wrapping past 255 from y = 12 on. The sum is 2216,
  // so the DC is (2216 + 8) >> 4 = 139.
  intra::predict_16x16(p.data(), kStride, 16, 0, 2, intra::kLeft);
  int sum = 0;
  for (int y = 0; y < 16; ++y) sum += at(pattern(), 15, std::size_t(y));
  EXPECT_EQ(at(p, 16, 0), (sum + 8) >> 4);
  // Plane over steep ramps clips per sample: rising to 255, falling to 0.
  for (int dir : {1, -1}) {
    std::vector<std::uint8_t> ramp(kStride * 32, 0);
    for (std::size_t i = 0; i < 16; ++i) {
      const auto v = std::uint8_t(dir > 0 ? i * 16 : 240 - i * 16);
      ramp[15 * kStride + 16 + i] = v;
      ramp[(16 + i) * kStride + 15] = v;
    }
    // The corner continues each ramp past its start. It enters the gradient with the largest
    // weight, 8, through top(-1).
    ramp[15 * kStride + 15] = dir > 0 ? 0 : 255;
    const auto top = [&](int x) { return int(ramp[15 * kStride + std::size_t(16 + x)]); };  // x = -1: corner
    int h = 0;
    // For the rising ramp the first seven terms give 32 * (1 + 4 + ... + 49) = 4480 and the corner
    // term 8 * 240 = 1920, so h is 6400. The falling ramp gives -6520.
    for (int i = 0; i < 8; ++i) h += (i + 1) * (top(8 + i) - top(6 - i));
    intra::predict_16x16(ramp.data(), kStride, 16, 16, 3, intra::kLeft | intra::kTop | intra::kTopLeft);
    // Symmetric neighbourhood: b = c = (5 H + 32) >> 6, a = 16 (p[-1, 15] + p[15, -1]).
    const int b = (5 * h + 32) >> 6, a = 32 * top(15);
    // Sample (0, 0) lies seven steps left of and above the plane's centre, hence -14 * b. Rising:
    // b = 500 and a = 7680, so (7680 - 7000 + 16) >> 5 = 21. At (15, 0) the offsets 8 and -7 leave
    // one b, and 256 is clipped to 255.
    EXPECT_EQ(ramp[16 * kStride + 16], std::clamp((a - 14 * b + 16) >> 5, 0, 255));
    EXPECT_EQ(ramp[16 * kStride + 31], std::clamp((a + b + 16) >> 5, 0, 255));
    EXPECT_EQ(ramp[31 * kStride + 31], dir > 0 ? 255 : 0);
  }

  // Chroma DC with both: top-right uses only its top samples, bottom-left only its left ones.
  const auto src = pattern();
  p = src;
  intra::predict_chroma(p.data(), kStride, 8, 8, 0, intra::kLeft | intra::kTop | intra::kTopLeft);
  int t1 = 0, l1 = 0, t0 = 0, l0 = 0;
  for (int i = 0; i < 4; ++i) {
    t0 += at(src, std::size_t(8 + i), 7);
    t1 += at(src, std::size_t(12 + i), 7);
    l0 += at(src, 7, std::size_t(8 + i));
    l1 += at(src, 7, std::size_t(12 + i));
  }
  // The four sums are t0 = 630, t1 = 742, l0 = 690 and l1 = 898. The quadrants on the diagonal
  // average both sides, giving 165 and 205; the other two give 186 and 225.
  EXPECT_EQ(at(p, 8, 8), (t0 + l0 + 4) >> 3);
  EXPECT_EQ(at(p, 12, 8), (t1 + 2) >> 2);
  EXPECT_EQ(at(p, 8, 12), (l1 + 2) >> 2);
  EXPECT_EQ(at(p, 15, 15), (t1 + l1 + 4) >> 3);
  p = src;
  intra::predict_chroma(p.data(), kStride, 8, 8, 0, intra::kTop);
  // Bottom-left prefers its left samples, but with no left column it falls back to the top samples
  // of its own columns: (630 + 2) >> 2 = 158.
  EXPECT_EQ(at(p, 8, 12), (t0 + 2) >> 2);
  // Chroma plane on a flat neighbourhood reproduces it; horizontal and vertical copy.
  std::vector<std::uint8_t> flat(kStride * 32, 90);
  // Chroma numbers its modes differently from 16x16 luma: 0 is DC, 1 horizontal, 2 vertical and 3
  // plane. Here both gradients are zero and a = 16 * 180, so (2880 + 16) >> 5 = 90.
  intra::predict_chroma(flat.data(), kStride, 8, 8, 3, intra::kLeft | intra::kTop | intra::kTopLeft);
  EXPECT_EQ(flat, std::vector<std::uint8_t>(kStride * 32, 90));
  p = src;
  intra::predict_chroma(p.data(), kStride, 8, 8, 1, intra::kLeft);
  EXPECT_EQ(at(p, 15, 9), at(src, 7, 9));
  p = src;
  intra::predict_chroma(p.data(), kStride, 8, 8, 2, intra::kTop);
  EXPECT_EQ(at(p, 9, 15), at(src, 9, 7));
}

TEST(H264Intra, NeighbourFlagsOfBlocks) {
  using intra::kLeft, intra::kTop, intra::kTopLeft, intra::kTopRight;
  // The members stand in the order left, top, top-right, top-left, so no_c lacks just macroblock
  // C.
  const intra::MbNeighbours all{true, true, true, true}, none{}, no_c{true, true, false, true};
  struct Case {
    int x, y;
    intra::MbNeighbours mb;
    std::uint32_t flags;
  };
  // x and y count 4x4 blocks, while the block numbers in the notes follow decoding order, so (3,
  // 0) is block 5. With just the left macroblock present, block (0, 1) still has a top-left, since
  // that sample also lies in the left macroblock.
  const std::vector<Case> cases = {
      {0, 0, none, 0},
      {0, 0, all, kLeft | kTop | kTopLeft | kTopRight},
      {3, 0, no_c, kLeft | kTop | kTopLeft},  // block 5: top-right from C
      {3, 0, all, kLeft | kTop | kTopLeft | kTopRight},
      {3, 1, all, kLeft | kTop | kTopLeft},  // block 7: never a top-right
      {0, 1, none, kTop | kTopRight},        // block 2: block 1 precedes it
      {0, 1, intra::MbNeighbours{true, false, false, false}, kLeft | kTop | kTopLeft | kTopRight},
      {1, 0, intra::MbNeighbours{false, true, false, false}, kLeft | kTop | kTopLeft | kTopRight},
      {2, 2, none, kLeft | kTop | kTopLeft | kTopRight},
  };
  for (const auto& c : cases) EXPECT_EQ(intra::flags_4x4(c.x, c.y, c.mb), c.flags) << c.x << "," << c.y;
  // Block 0 finds its top-right in the macroblock above, so losing C does not matter; block 1
  // depends on C.
  EXPECT_EQ(intra::flags_8x8(0, no_c), kLeft | kTop | kTopLeft | kTopRight);
  EXPECT_EQ(intra::flags_8x8(1, no_c), kLeft | kTop | kTopLeft);
  EXPECT_EQ(intra::flags_8x8(2, none), kTop | kTopRight);
  EXPECT_EQ(intra::flags_8x8(3, all), kLeft | kTop | kTopLeft);
  // C is present here, yet no top-right flag results for whole-macroblock prediction.
  EXPECT_EQ(intra::flags_macroblock(intra::MbNeighbours{true, false, true, true}), kLeft | kTopLeft);
}

TEST(H264Intra, ReconstructionFinishesEachBlockBeforeTheNext) {
  using namespace h264_intra_test;
  const intra::MbNeighbours all{true, true, true, true};
  std::vector<std::uint8_t> buf(kStride * 32, 100);
  const Plane luma{buf.data(), kStride, buf.size()};
  ResidualBuffer r;
  // A lone DC coefficient spreads evenly over the block: (640 + 32) >> 6 = 10.
  r.luma[0] = 640;  // block 0: DC residual of +10
  r.luma_mask = 1;
  std::array<std::uint8_t, 16> horizontal;
  horizontal.fill(1);
  intra::reconstruct_4x4(r, luma, 1, 1, horizontal, all);
  // Block 1 (and 4, 5 after it) predict from block 0's reconstructed right column.
  for (std::size_t x = 16; x < 32; ++x) {
    // Rows 16 to 19 carry the +10 across the macroblock, which works only if block 0's residual is
    // added before its right neighbour is predicted. Row 20 starts again from the unchanged left
    // macroblock.
    EXPECT_EQ(at(buf, x, 16), 110) << x;
    EXPECT_EQ(at(buf, x, 19), 110) << x;
    EXPECT_EQ(at(buf, x, 20), 100) << x;
  }
  EXPECT_EQ(r.luma_mask, 0);
  EXPECT_EQ(r.luma, (std::array<std::int32_t, 256>{}));

  // Intra 16x16 with DC values only (no AC levels): block 5 (x 1, y 1) gets its +10.
  std::fill(buf.begin(), buf.end(), 100);
  // Residuals and mask bits are stored in raster order, x + 4 * y, not in decoding order. Each 4x4
  // block owns 16 coefficients.
  r.luma[16 * 5] = 640;
  r.luma_mask = 1u << 5;
  intra::reconstruct_16x16(r, luma, 1, 1, 2, all);
  EXPECT_EQ(at(buf, 16 + 4, 16 + 4), 110);
  EXPECT_EQ(at(buf, 16 + 7, 16 + 7), 110);
  EXPECT_EQ(at(buf, 16 + 4, 16), 100);
  EXPECT_EQ(at(buf, 16 + 8, 16 + 4), 100);
  EXPECT_EQ(at(buf, 16, 16), 100);
  EXPECT_EQ(r.luma_mask, 0);

  // 8x8: residual only where the bit is set; block 3 never sees a top-right.
  std::fill(buf.begin(), buf.end(), 100);
  // (-640 + 32) >> 6 is -9.5 rounded down, hence -10.
  r.luma[64 * 3] = -640;  // a DC of -640 adds -10 in an 8x8 block too
  r.luma_mask = 1u << 3;
  intra::reconstruct_8x8(r, luma, 1, 1, std::array<std::uint8_t, 16>{2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2},
                         all);
  EXPECT_EQ(at(buf, 31, 31), 90);
  EXPECT_EQ(at(buf, 16, 16), 100);
  // This also shows that the preceding 16x16 call cleared the coefficient it used, because the bit
  // of that area was not set for the 8x8 call.
  EXPECT_EQ(r.luma, (std::array<std::int32_t, 256>{}));

  // Chroma: Cr block 3 only.
  std::vector<std::uint8_t> cbb(kStride * 16, 60), crb(kStride * 16, 60);
  // Chroma blocks own 16 coefficients each, so block 3 starts at 48. The DC of 320 adds (320 + 32)
  // >> 6 = 5.
  r.cr[48] = 64 * 5;
  r.cr_mask = 1u << 3;
  intra::reconstruct_chroma(r, Plane{cbb.data(), kStride, cbb.size()}, Plane{crb.data(), kStride, crb.size()}, 1, 1, 0,
                            all);
  EXPECT_EQ(crb[15 * kStride + 15], 65);
  EXPECT_EQ(crb[8 * kStride + 8], 60);
  EXPECT_EQ(cbb, std::vector<std::uint8_t>(kStride * 16, 60));
  EXPECT_EQ(r.cr_mask, 0);
  EXPECT_EQ(r.cr, (std::array<std::int32_t, 64>{}));

  // A 32-sample plane holds macroblock coordinates 0 and 1, so 2 is rejected by the internal
  // check.
  EXPECT_THROW(intra::reconstruct_16x16(r, luma, 2, 0, 2, all), InternalCheckFailure);
}

TEST(H264Intra, InterResidualWithTheEightByEightTransform) {
  using namespace h264_intra_test;
  std::vector<std::uint8_t> buf(kStride * 32, 100);
  ResidualBuffer r;
  for (int b = 0; b < 4; ++b) r.luma[64 * std::size_t(b)] = 640;
  r.luma_mask = 0x01;
  // The position is in samples here, not in macroblocks as in the reconstruct calls. With the 8x8
  // transform, bit 0 stands for the whole first quadrant, so sample (23, 23) changes and (24, 16)
  // does not.
  transform::add_luma_residual(r, Plane{buf.data(), kStride, buf.size()}, 16, 16, true);
  EXPECT_EQ(at(buf, 16, 16), 110);
  EXPECT_EQ(at(buf, 23, 23), 110);
  EXPECT_EQ(at(buf, 24, 16), 100);
  EXPECT_EQ(r.luma_mask, 0);
  EXPECT_EQ(r.luma[0], 0);
  EXPECT_EQ(r.luma[64], 640);  // not coded: its bit was clear
}

// Coordinates are 4x4 blocks. The upper-right block counts only when it lies inside the macroblock
// and precedes the current block in decoding order, so column 3 fails in the rows tried.
TEST(H264Intra, TopRightInsideTheMacroblock) {
  EXPECT_TRUE(intra::inner_top_right_available(0, 1));   // block 1 precedes block 2
  EXPECT_FALSE(intra::inner_top_right_available(1, 1));  // block 4 follows block 3
  EXPECT_TRUE(intra::inner_top_right_available(2, 1));
  EXPECT_FALSE(intra::inner_top_right_available(3, 1));
  EXPECT_TRUE(intra::inner_top_right_available(1, 2));   // block 6 precedes block 9
  EXPECT_FALSE(intra::inner_top_right_available(1, 3));  // block 12 follows block 11
  EXPECT_TRUE(intra::inner_top_right_available(0, 2));
  EXPECT_FALSE(intra::inner_top_right_available(3, 0));
}

}  // namespace dravelin::video::h264
