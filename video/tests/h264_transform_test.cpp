#include <gtest/gtest.h>

#include <array>
#include <limits>
#include <vector>

#include "h264_plain_forms.hpp"
#include "video/h264/tables.hpp"
#include "video/h264/transform.hpp"

namespace dravelin::video::h264 {
namespace h264_transform_test {

// A plane of one value with room for a block at (0, 0).
std::vector<std::uint8_t> plane(std::size_t stride, std::size_t rows, std::uint8_t v) {
  return std::vector<std::uint8_t>(stride * rows, v);
}

}  // namespace h264_transform_test

TEST(H264Transform, LevelScaleFromFlatAndDefaultLists) {
  const auto flat = transform::flat_level_scale_tables();
  // Flat: 16 times normAdjust; 4x4 Intra Y at m 0: 160 at (0, 0), 256 at (1, 1), 208 at (0, 1).
  const std::int32_t* s = flat.scale_4x4(0, 0);
  EXPECT_EQ(s[0], 160);
  EXPECT_EQ(s[5], 256);
  EXPECT_EQ(s[1], 208);
  EXPECT_EQ(flat.values[LevelScaleTables::k4x4Base + 96 * 5 + 16 * 5 + 15], 16 * kNormAdjust4x4[5][1]);
  EXPECT_EQ(flat.scale_8x8(1, 3)[0], 16 * kNormAdjust8x8[3][0]);

  std::array<std::array<std::uint8_t, 16>, 6> l4;
  std::array<std::array<std::uint8_t, 64>, 6> l8;
  for (int i = 0; i < 6; ++i) {
    l4[i] = i < 3 ? kDefault4x4Intra : kDefault4x4Inter;
    l8[i] = i % 2 == 0 ? kDefault8x8Intra : kDefault8x8Inter;
  }
  const auto def = transform::level_scale_tables(l4, l8);
  // The last zig-zag entry lands at raster 15 (4x4) and 63 (8x8).
  EXPECT_EQ(def.scale_4x4(0, 0)[15], 42 * kNormAdjust4x4[0][1]);
  EXPECT_EQ(def.scale_4x4(3, 0)[15], 34 * kNormAdjust4x4[0][1]);
  EXPECT_EQ(def.scale_8x8(1, 2)[63], 35 * norm_adjust_8x8(2, 7, 7));
  // Zig-zag position 2 of the 4x4 lists is raster 4 (row 1, column 0).
  EXPECT_EQ(def.scale_4x4(0, 1)[4], kDefault4x4Intra[2] * kNormAdjust4x4[1][2]);
}

TEST(H264Transform, DequantisationAroundTheShiftBoundary) {
  const auto flat = transform::flat_level_scale_tables();
  std::array<std::int32_t, 16> levels{};
  levels[0] = 3;
  levels[2] = -1;  // zig-zag 2 is raster 4
  struct Case {
    int qp;
    std::int32_t at0, at4;
  };
  // m = qP % 6; LS(0,0) = 16 * v0(m), LS(1,0) = 16 * v2(m).
  const std::vector<Case> cases = {
      {24, 3 * 160, -208},  // shift-left form, shift 0
      {23, (3 * 16 * kNormAdjust4x4[5][0] + 1) >> 1, (-16 * kNormAdjust4x4[5][2] + 1) >> 1},
      {0, (3 * 160 + 8) >> 4, (-208 + 8) >> 4},
      {51, (3 * 16 * kNormAdjust4x4[3][0]) << 4, (-16 * kNormAdjust4x4[3][2]) << 4},
  };
  for (const auto& c : cases) {
    std::array<std::int32_t, 16> out{};
    EXPECT_TRUE(transform::dequant_4x4(levels, flat.scale_4x4(0, unsigned(c.qp % 6)), c.qp, false, out));
    EXPECT_EQ(out[0], c.at0) << c.qp;
    EXPECT_EQ(out[4], c.at4) << c.qp;
  }
  std::array<std::int32_t, 16> out{};
  std::array<std::int32_t, 16> dc_only{};
  dc_only[0] = 7;
  EXPECT_FALSE(transform::dequant_4x4(dc_only, flat.scale_4x4(0, 0), 30, true, out));
  EXPECT_EQ(out, (std::array<std::int32_t, 16>{}));

  std::array<std::int32_t, 64> l8{};
  std::array<std::int32_t, 64> o8{};
  l8[1] = 2;  // zig-zag 1 is raster 1
  EXPECT_TRUE(transform::dequant_8x8(l8, flat.scale_8x8(0, 0), 36, o8));
  EXPECT_EQ(o8[1], 2 * 16 * norm_adjust_8x8(0, 0, 1));
  o8 = {};
  EXPECT_TRUE(transform::dequant_8x8(l8, flat.scale_8x8(0, 5), 35, o8));
  EXPECT_EQ(o8[1], (2 * 16 * norm_adjust_8x8(5, 0, 1) + 1) >> 1);
}

TEST(H264Transform, HugeLevelsWrapInsteadOfOverflowing) {
  const auto flat = transform::flat_level_scale_tables();
  std::array<std::int32_t, 16> levels{};
  levels[0] = 1 << 26;
  std::array<std::int32_t, 16> out{};
  transform::dequant_4x4(levels, flat.scale_4x4(0, 3), 51, false, out);
  const std::uint32_t expected = (std::uint32_t(1) << 26) * std::uint32_t(16 * kNormAdjust4x4[3][0]) << 4;
  EXPECT_EQ(out[0], std::int32_t(expected));
  // The inverse transforms and the DC transforms take such values without fault.
  std::array<std::int32_t, 16> c{};
  c.fill(std::numeric_limits<std::int32_t>::max());
  transform::inverse_luma_dc(c, 51, 16 * kNormAdjust4x4[3][0]);
  std::array<std::int32_t, 4> dc = {std::numeric_limits<std::int32_t>::min(), -1, 1 << 30, 1 << 30};
  transform::inverse_chroma_dc(dc, 39, 16 * kNormAdjust4x4[3][0]);
  auto p = h264_transform_test::plane(8, 8, 100);
  out.fill(std::numeric_limits<std::int32_t>::min());
  transform::add_4x4(out, p.data(), p.size(), 8);
  std::array<std::int32_t, 64> big{};
  big.fill(std::numeric_limits<std::int32_t>::max());
  transform::add_8x8(big, p.data(), p.size(), 8);
}

TEST(H264Transform, InverseTransformsOfKnownBlocks) {
  using h264_transform_test::plane;
  // DC only: every sample gets (d + 32) >> 6.
  std::array<std::int32_t, 16> dc{};
  dc[0] = 640;
  auto p = plane(6, 4, 100);
  transform::add_4x4(dc, p.data(), p.size(), 6);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(p[std::size_t(y * 6 + x)], x < 4 ? 110 : 100) << x << "," << y;
  // One horizontal frequency: row values d0 + d1, d0 + d1/2, d0 - d1/2, d0 - d1 (before the column pass).
  std::array<std::int32_t, 16> ac{};
  ac[1] = 64;
  p = plane(4, 4, 128);
  transform::add_4x4(ac, p.data(), p.size(), 4);
  const int row[4] = {128 + 1, 128 + 1, 128 - 0, 128 - 1};  // (64+32)>>6, (32+32)>>6, (-32+32)>>6, (-64+32)>>6
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) EXPECT_EQ(p[std::size_t(y * 4 + x)], row[x]) << x << "," << y;
  // Clipping both ways.
  dc[0] = 64 * 300;
  p = plane(4, 4, 10);
  transform::add_4x4(dc, p.data(), p.size(), 4);
  EXPECT_EQ(p[0], 255);
  dc[0] = -64 * 300;
  transform::add_4x4(dc, p.data(), p.size(), 4);
  EXPECT_EQ(p[15], 0);
  // A block that does not fit in the plane is left alone.
  p = plane(4, 3, 7);
  transform::add_4x4(dc, p.data(), p.size(), 4);
  EXPECT_EQ(p, plane(4, 3, 7));

  std::array<std::int32_t, 64> dc8{};
  dc8[0] = -128;
  p = plane(8, 8, 50);
  transform::add_8x8(dc8, p.data(), p.size(), 8);
  EXPECT_EQ(p, plane(8, 8, 48));
  // One vertical frequency of the 8x8 transform: the outer rows get d1 + d1 / 2.
  dc8 = {};
  dc8[8] = 64;
  p = plane(8, 8, 100);
  transform::add_8x8(dc8, p.data(), p.size(), 8);
  EXPECT_EQ(p[0], 100 + ((96 + 32) >> 6));
  EXPECT_EQ(p[56], 100 + ((-96 + 32) >> 6));
}

TEST(H264Transform, DcTransforms) {
  // Luma DC: a single level c at (0, 0) spreads to all 16 results c * LS at qP 36.
  std::array<std::int32_t, 16> c{};
  c[0] = 2;
  transform::inverse_luma_dc(c, 36, 160);
  for (auto v : c) EXPECT_EQ(v, 320);
  // Below 36: (f * LS + 2^(5 - qP/6)) >> (6 - qP/6); qP 12 -> (2 * 160 + 8) >> 4.
  c = {};
  c[0] = 2;
  c[1] = 1;
  transform::inverse_luma_dc(c, 12, 160);
  // The Hadamard rows are + + + +, + + - -, + - - +, + - + -: f = 3, 3, 1, 1 in every row.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c[4 * i], (3 * 160 + 8) >> 4);
    EXPECT_EQ(c[4 * i + 1], (3 * 160 + 8) >> 4);
    EXPECT_EQ(c[4 * i + 2], (1 * 160 + 8) >> 4);
    EXPECT_EQ(c[4 * i + 3], (1 * 160 + 8) >> 4);
  }
  // Chroma DC: f00 = sum, f01 = c0 - c1 + c2 - c3, ...; ((f * LS) << (qP/6)) >> 5.
  std::array<std::int32_t, 4> d = {4, 2, 1, 1};
  transform::inverse_chroma_dc(d, 6, 160);
  EXPECT_EQ(d[0], ((8 * 160) << 1) >> 5);
  EXPECT_EQ(d[1], ((2 * 160) << 1) >> 5);
  EXPECT_EQ(d[2], ((4 * 160) << 1) >> 5);
  EXPECT_EQ(d[3], ((2 * 160) << 1) >> 5);
}

TEST(H264Transform, DequantisationIntoTheResidualBuffer) {
  const auto flat = transform::flat_level_scale_tables();
  ResidualBuffer r;
  // Luma DC: levels at zig-zag 0 and 1 give f = 2, 2, 0, 0 in every row, so
  // only the blocks of columns 0 and 1 get a value and a mask bit.
  std::array<std::int32_t, 16> dc{};
  dc[0] = 1;
  dc[1] = 1;
  transform::luma_dc(r, dc, 36, flat.scale_4x4(0, 0)[0]);
  EXPECT_EQ(r.luma_mask, 0x3333);
  EXPECT_EQ(r.luma[16 * 4], 2 * 160);
  EXPECT_EQ(r.luma[16 * 6], 0);
  // AC levels of block 6 then set its bit; position 0 stays the DC's.
  std::array<std::int32_t, 16> ac{};
  ac[0] = 99;
  ac[3] = 1;  // zig-zag 3 is raster 8
  EXPECT_TRUE(transform::dequant_luma_4x4(r, 6, ac, flat.scale_4x4(0, 0), 24, true));
  EXPECT_EQ(r.luma_mask, 0x3373);
  EXPECT_EQ(r.luma[16 * 6], 0);
  EXPECT_EQ(r.luma[16 * 6 + 8], 160);
  // Chroma: equal DC levels leave only block 0 non-zero.
  std::array<std::int32_t, 4> cdc = {4, 4, 4, 4};
  transform::chroma_dc(r, 1, cdc, 0, 160);
  EXPECT_EQ(r.cr_mask, 0x1);
  EXPECT_EQ(r.cr[0], (16 * 160) >> 5);
  EXPECT_EQ(r.cb_mask, 0);
  EXPECT_FALSE(transform::dequant_chroma_ac(r, 0, 2, std::array<std::int32_t, 16>{5}, flat.scale_4x4(1, 0), 30));
  EXPECT_EQ(r.cb_mask, 0);
  std::array<std::int32_t, 64> l8{};
  l8[63] = -1;
  EXPECT_TRUE(transform::dequant_luma_8x8(r, 2, l8, flat.scale_8x8(0, 0), 36));
  EXPECT_EQ(r.luma[64 * 2 + 63], -16 * norm_adjust_8x8(0, 7, 7));
}

}  // namespace dravelin::video::h264

namespace dravelin::video::h264 {
namespace h264_transform_test {

// Coefficients of the vector comparisons: typical residual sizes, any 32-bit
// value (the sums wrap), the extremes, one large DC, and a DC alone near the
// wrapping range.
std::int32_t vector_case_coefficient(unsigned kind, std::uint32_t& state, unsigned index) {
  state = state * 1664525u + 1013904223u;
  switch (kind) {
    case 0: return std::int32_t(state >> 16) % 4096 - 2048;
    case 1: return std::int32_t(state);
    case 2:
      return (state >> 31) != 0 ? std::numeric_limits<std::int32_t>::max() : std::numeric_limits<std::int32_t>::min();
    case 3: return index == 0 ? 8191 : 0;
    case 5:
      if (index != 0) return 0;
      return (state >> 31) != 0 ? std::numeric_limits<std::int32_t>::max() - std::int32_t(state >> 28)
                                : std::numeric_limits<std::int32_t>::min() + std::int32_t(state >> 28);
    default: return index == 0 ? -8192 : std::int32_t(state >> 28) - 8;
  }
}

}  // namespace h264_transform_test

// The inverse transforms in vector registers, and those of a build without
// vector instructions, give the plain forms' samples for every kind of
// coefficients over dark, bright and random samples, and leave a block that
// does not fit alone.
TEST(H264Transform, VectorInverseTransformsEqualThePlainForms) {
  using h264_transform_test::vector_case_coefficient;
  ASSERT_TRUE(h264_plain_forms::built_plain()) << "the copy without vector instructions has them";
  for (const std::size_t stride : {std::size_t(8), std::size_t(24)}) {
    for (unsigned kind = 0; kind < 7; ++kind) {
      for (unsigned base = 0; base < 3; ++base) {
        for (unsigned round = 0; round < 8; ++round) {
          std::uint32_t state = kind * 7919u + base * 104729u + round * 31u + std::uint32_t(stride);
          std::array<std::int32_t, 16> c4{};
          std::array<std::int32_t, 64> c8{};
          for (unsigned i = 0; i < 16; ++i) c4[i] = vector_case_coefficient(kind, state, i);
          for (unsigned i = 0; i < 64; ++i) c8[i] = vector_case_coefficient(kind, state, i);
          if (kind == 6) {  // a DC and one AC level, the AC at each position in turn
            c4.fill(0);
            c4[0] = 640;
            c4[1 + (round + 8 * base) % 15] = -64;
          }
          std::vector<std::uint8_t> samples(stride * 9);
          for (auto& s : samples) {
            state = state * 1664525u + 1013904223u;
            s = base == 0 ? 0 : base == 1 ? 255 : std::uint8_t(state >> 24);
          }
          for (const std::size_t cut : {std::size_t(0), std::size_t(1)}) {
            auto ours = samples, plain = samples;
            const std::size_t fit4 = 3 * stride + 4 - cut;
            transform::add_4x4(c4, ours.data() + 1, fit4, stride);
            transform::add_4x4_scalar(c4, plain.data() + 1, fit4, stride);
            // With it the forms of a build without vector instructions.
            auto without = samples;
            h264_plain_forms::add_4x4(c4.data(), without.data() + 1, fit4, stride);
            ASSERT_EQ(ours, plain) << "4x4 kind " << kind << " base " << base << " round " << round << " cut " << cut;
            ASSERT_EQ(without, plain) << "4x4 built plain, kind " << kind << " base " << base << " round " << round
                                      << " cut " << cut;
            const std::size_t fit8 = 7 * stride + 8 - cut;
            transform::add_8x8_scalar(c8, plain.data() + stride, fit8, stride);
            for (const simd::Level level : simd::available()) {
              auto at_level = ours;
              transform::add_8x8(level, c8, at_level.data() + stride, fit8, stride);
              ASSERT_EQ(at_level, plain) << "8x8 level " << int(level) << " kind " << kind << " base " << base
                                         << " round " << round << " cut " << cut;
            }
            h264_plain_forms::add_8x8(c8.data(), without.data() + stride, fit8, stride);
            ASSERT_EQ(without, plain) << "8x8 built plain, kind " << kind << " base " << base << " round " << round
                                      << " cut " << cut;
          }
        }
      }
    }
  }
}

// Scaling only the listed positions of the non-zero levels gives what the
// scan of every position gives, for sparse and dense blocks, AC-only 4x4
// blocks, QPs on both sides of the shift boundary and levels up to the
// wrapping range.
TEST(H264Transform, DequantisationOfListedPositionsEqualsTheWholeScan) {
  const LevelScaleTables tables = transform::flat_level_scale_tables();
  std::uint32_t seed = 99;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  for (int round = 0; round < 400; ++round) {
    const int qp = int(next() % 52);
    const unsigned density = 1 + next() % 8;  // one in `density` levels non-zero
    const std::int32_t range = round % 10 == 0 ? (1 << 24) : 64;
    const auto level = [&] {
      const auto v = std::int32_t(next() % std::uint32_t(range)) + 1;
      return next() % 2 ? -v : v;
    };
    std::array<std::int32_t, 64> levels8{};
    std::vector<std::uint8_t> at8;
    for (unsigned i = 0; i < 64; ++i)
      if (next() % density == 0) {
        levels8[i] = level();
        at8.push_back(std::uint8_t(i));
      }
    std::array<std::int32_t, 64> whole8{}, listed8{};
    const std::int32_t* scale8 = tables.scale_8x8(next() % 2, unsigned(qp % 6));
    const bool any8 = transform::dequant_8x8(levels8, scale8, qp, whole8);
    if (!at8.empty())
      EXPECT_EQ(transform::dequant_8x8(levels8, scale8, qp, listed8, at8), any8) << round;
    else
      listed8 = whole8;
    ASSERT_EQ(listed8, whole8) << "8x8 round " << round;

    std::array<std::int32_t, 16> levels4{};
    std::vector<std::uint8_t> at4;
    for (unsigned i = 0; i < 16; ++i)
      if (next() % density == 0) {
        levels4[i] = level();
        at4.push_back(std::uint8_t(i));
      }
    if (at4.empty()) continue;
    const bool ac_only = next() % 2 == 0;
    std::array<std::int32_t, 16> whole4{}, listed4{};
    const std::int32_t* scale4 = tables.scale_4x4(next() % 6, unsigned(qp % 6));
    const bool any4 = transform::dequant_4x4(levels4, scale4, qp, ac_only, whole4);
    EXPECT_EQ(transform::dequant_4x4(levels4, scale4, qp, ac_only, listed4, at4), any4) << round;
    ASSERT_EQ(listed4, whole4) << "4x4 round " << round << " ac only " << ac_only;
  }
}

}  // namespace dravelin::video::h264
