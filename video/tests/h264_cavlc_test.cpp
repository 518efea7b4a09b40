#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "video/h264/cavlc.hpp"

namespace dravelin::video::h264 {
namespace h264_cavlc_test {

// Packs a string of '0' and '1' into bytes, the last byte padded with zeros.
std::vector<std::uint8_t> pack(const std::string& bits) {
  std::vector<std::uint8_t> out((bits.size() + 7) / 8, 0);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
  return out;
}

std::string token(int trailing_ones, int total_coeff, int column) {
  for (const auto& r : kCoeffTokenCodes)
    if (r.trailing_ones == trailing_ones && r.total_coeff == total_coeff) return r.codes[column];
  return "?";
}

std::string total_zeros(int total_coeff, int zeros) { return kTotalZeros4x4Codes[total_coeff - 1][zeros]; }

struct Decoded {
  std::expected<int, H264Error> result;
  std::vector<std::int32_t> coefficients;
  std::uint64_t consumed = 0;
};

Decoded decode(const std::string& bits, int nc, int max_num_coeff = 16, int end_idx = -1,
               simd::Level level = simd::best()) {
  if (end_idx < 0) end_idx = max_num_coeff - 1;
  const auto data = pack(bits);
  BitReader reader(data);
  Decoded d;
  d.coefficients.assign(std::size_t(end_idx) + 1, 0);
  d.result = cavlc::residual_block(level, reader, d.coefficients, 0, end_idx, max_num_coeff, nc);
  d.consumed = reader.position();
  return d;
}

std::string invalid(const char* text) { return "invalid bitstream: " + std::string(text); }

}  // namespace h264_cavlc_test

TEST(H264Cavlc, EveryTableCodeDecodesToItsValue) {
  const auto& t = cavlc::tables();
  const auto round_trip = [&](std::size_t table, const std::string& code, int value) {
    const auto data = h264_cavlc_test::pack(code + "1");
    BitReader reader(data);
    auto v = cavlc::read_vlc(reader, t.vlc[table]);
    ASSERT_TRUE(v.has_value()) << table << " " << code;
    EXPECT_EQ(*v, value) << table << " " << code;
    EXPECT_EQ(reader.position(), code.size()) << table << " " << code;
  };
  for (const auto& r : kCoeffTokenCodes)
    for (int col = 0; col < 6; ++col)
      if (*r.codes[col]) round_trip(std::size_t(col), r.codes[col], (r.trailing_ones << 5) | r.total_coeff);
  for (int row = 0; row < 15; ++row)
    for (int v = 0; v < 16; ++v)
      if (*kTotalZeros4x4Codes[row][v]) round_trip(6 + std::size_t(row), kTotalZeros4x4Codes[row][v], v);
  for (int row = 0; row < 3; ++row)
    for (int v = 0; v < 4; ++v)
      if (*kTotalZerosChromaDc420Codes[row][v])
        round_trip(21 + std::size_t(row), kTotalZerosChromaDc420Codes[row][v], v);
  for (int row = 0; row < 7; ++row)
    for (int v = 0; v < 8; ++v)
      if (*kTotalZerosChromaDc422Codes[row][v])
        round_trip(24 + std::size_t(row), kTotalZerosChromaDc422Codes[row][v], v);
  for (int row = 0; row < 7; ++row)
    for (int v = 0; v < 15; ++v)
      if (*kRunBeforeCodes[row][v]) round_trip(31 + std::size_t(row), kRunBeforeCodes[row][v], v);
}

TEST(H264Cavlc, VlcFaults) {
  const auto& t = cavlc::tables();
  // Fifteen zeros begin no coeff_token of 0 <= nC < 2.
  const std::vector<std::uint8_t> zeros(4, 0);
  BitReader r1(zeros);
  auto v = cavlc::read_vlc(r1, t.vlc[0]);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().display(), "invalid bitstream: invalid VLC code");
  EXPECT_EQ(r1.position(), 0u);
  // A code cut off by the end of the data (0001 of a longer code).
  const std::vector<std::uint8_t> cut = {0x01};
  BitReader r2(cut);
  v = cavlc::read_vlc(r2, t.vlc[0]);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error(), H264Error::from(BitstreamError::UnexpectedEnd));

  EXPECT_THROW(cavlc::build_vlc({{"1000000", 1}}), InternalCheckFailure);
  EXPECT_THROW(cavlc::coeff_token_column(kCoeffTokenCodes, 6), InternalCheckFailure);
}

TEST(H264Cavlc, TablesAreBuiltOnceAcrossThreads) {
  std::vector<const cavlc::CavlcTables*> seen(4);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&seen, i] { seen[i] = &cavlc::tables(); });
  for (auto& th : threads) th.join();
  for (auto* p : seen) EXPECT_EQ(p, &cavlc::tables());
}

TEST(H264Cavlc, ResidualBlocks) {
  using namespace h264_cavlc_test;
  struct Case {
    const char* name;
    std::string bits;
    int nc, max_num_coeff;
    int total;                           // expected TotalCoeff
    std::vector<std::int32_t> expected;  // leading coefficients, the rest zero
    std::uint64_t consumed;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"empty block", "1", 0, 16, 0, {}, 1},
      {"empty block at nC 8", "000011", 8, 16, 0, {}, 6},
      // The classic example: 0 3 0 1 -1 -1 0 1 in scan order.
      {"worked example", "000010001110010111101101", 0, 16, 5, {0, 3, 0, 1, -1, -1, 0, 1}, 24},
      // 000000 at nC >= 8 is TrailingOnes 0, TotalCoeff 1; prefix 0 at
      // suffixLength 0 with the extra 2 is levelCode 2, level +2.
      {"fixed-length token", "000000" "1" + total_zeros(1, 0), 8, 16, 1, {2}, 0},
      {"one level at position 15", token(1, 1, 0) + "0" + total_zeros(1, 15), 0, 16, 1,
       {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 0},
      // Chroma DC: 0000000 at nC -1 is TrailingOnes 3, TotalCoeff 4, no total_zeros.
      {"chroma DC, four levels", "0000000" "010" "1", -1, 4, 4, {1, 1, -1, 1}, 11},
      // TrailingOnes 3: the first other level takes no extra 2, so levelCode 0 is +1.
      {"no extra two after three trailing ones", token(3, 4, 0) + "000" "1" + total_zeros(4, 0), 0, 16, 4,
       {1, 1, 1, 1}, 0},
      // level_prefix 14 at suffixLength 0: 4-bit suffix, levelCode 14 + 5 + 2 = 21 -> -11.
      {"level_prefix 14", token(0, 1, 0) + std::string(14, '0') + "1" "0101" + total_zeros(1, 0), 0, 16, 1,
       {-11}, 0},
      // level_prefix 16 at suffixLength 0: 13-bit suffix, levelCode 15 + 3 + 15 + 4096 + 2 = 4131 -> -2066.
      {"level_prefix 16", token(0, 1, 0) + std::string(16, '0') + "1" "0000000000011" + total_zeros(1, 0), 0,
       16, 1, {-2066}, 0},
      // level_prefix 25: 22-bit suffix 0, levelCode 15 + 15 + (1 << 22) - 4096 + 2.
      {"level_prefix 25", token(0, 1, 0) + std::string(25, '0') + "1" + std::string(22, '0') + total_zeros(1, 0),
       0, 16, 1, {(15 + 15 + (1 << 22) - 4096 + 2 + 2) / 2}, 0},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto d = decode(c.bits, c.nc, c.max_num_coeff);
    ASSERT_TRUE(d.result.has_value()) << c.name << ": " << d.result.error().display();
    EXPECT_EQ(*d.result, c.total) << c.name;
    std::vector<std::int32_t> want(d.coefficients.size(), 0);
    std::copy(c.expected.begin(), c.expected.end(), want.begin());
    EXPECT_EQ(d.coefficients, want) << c.name;
    EXPECT_EQ(d.consumed, c.consumed ? c.consumed : c.bits.size()) << c.name;
    // Far from the end of the data, where no read looks for it.
    const auto far = decode(c.bits + std::string(1100, '1'), c.nc, c.max_num_coeff);
    ASSERT_TRUE(far.result.has_value()) << c.name << " far from the end: " << far.result.error().display();
    EXPECT_EQ(far.coefficients, want) << c.name << " far from the end";
    EXPECT_EQ(far.consumed, d.consumed) << c.name << " far from the end";
  }
}

// Random blocks read near the end of their data and far from it (before as
// many zero bytes as bits past the end read), at every SIMD level, agree with
// the baseline level's reading near the end, but for the blocks that the end
// cuts short.
TEST(H264Cavlc, ResidualBlocksReadAlikeNearAndFarFromTheEnd) {
  using namespace h264_cavlc_test;
  std::uint32_t seed = 20261228;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::string ended = "bitstream error: unexpected end of bitstream";
  struct Shape {
    int nc, max_num_coeff;
  };
  const Shape shapes[] = {{0, 16}, {3, 16}, {5, 15}, {9, 16}, {-1, 4}, {-2, 8}};
  int compared = 0;
  for (int attempt = 0; attempt < 3000; ++attempt) {
    const Shape shape = shapes[attempt % 6];
    // Mostly short codes (a 1 in three bits), now and then long runs of zeros.
    std::string bits;
    const std::size_t length = 8 + next() % 200;
    const unsigned density = attempt % 3 == 0 ? 12 : 3;
    for (std::size_t i = 0; i < length; ++i) bits += next() % density == 0 ? '1' : '0';
    const int end_idx = shape.max_num_coeff - 1;
    const auto near = decode(bits, shape.nc, shape.max_num_coeff, end_idx, simd::Level::Sse2);
    if (!near.result && near.result.error().display() == ended) continue;
    ++compared;
    const std::string far_bits = bits + std::string(1100, '0');
    for (const simd::Level level : simd::available()) {
      for (const bool far_from_end : {false, true}) {
        const auto other = decode(far_from_end ? far_bits : bits, shape.nc, shape.max_num_coeff, end_idx, level);
        const auto where = [&] {
          return bits + (far_from_end ? " far from the end" : " near the end") + " at level " +
                 std::to_string(int(level));
        };
        ASSERT_EQ(other.result.has_value(), near.result.has_value()) << where();
        if (near.result) {
          EXPECT_EQ(*other.result, *near.result) << where();
          EXPECT_EQ(other.consumed, near.consumed) << where();
        } else {
          EXPECT_EQ(other.result.error().display(), near.result.error().display()) << where();
        }
        EXPECT_EQ(other.coefficients, near.coefficients) << where();
      }
    }
  }
  EXPECT_GT(compared, 1000);
}

TEST(H264Cavlc, ResidualBlockFaults) {
  using namespace h264_cavlc_test;
  struct Case {
    const char* name;
    std::string bits;
    int nc, max_num_coeff;
    std::string error;
  };
  const std::string ended = "bitstream error: unexpected end of bitstream";
  // clang-format off
  const std::vector<Case> cases = {
      {"sixteen levels in an AC block", token(0, 16, 0) + "1", 0, 15, invalid("TotalCoeff exceeds maxNumCoeff")},
      {"level_prefix 26", token(0, 1, 0) + std::string(26, '0') + "1", 0, 16, invalid("level_prefix too large")},
      {"level_prefix in the padding", token(0, 1, 0) + "0000", 0, 16, invalid("level_prefix too large")},
            // TrailingOnes 3, TotalCoeff 3 at nC >= 8, with two of its three sign bits.
      {"sign bit missing", "001011" "00", 8, 16, ended},
      {"level suffix missing", token(0, 1, 0) + std::string(14, '0') + "1" "01", 0, 16, ended},
      // An AC block holds 15 positions: one level and 15 zeros do not fit.
      {"total_zeros past the block", token(1, 1, 0) + "0" + total_zeros(1, 15), 0, 15,
       invalid("total_zeros out of range")},
      // Two levels, seven zeros, then run_before 8 from the zerosLeft > 6 table.
      {"run_before past zerosLeft", token(2, 2, 0) + "00" + total_zeros(2, 7) + kRunBeforeCodes[6][8], 0, 16,
       invalid("run_before out of range")},
      {"no coeff_token", std::string(16, '0') + "1", 0, 16, invalid("invalid VLC code")},
  };
  // clang-format on
  for (const auto& c : cases) {
    const auto d = decode(c.bits, c.nc, c.max_num_coeff);
    ASSERT_FALSE(d.result.has_value()) << c.name;
    EXPECT_EQ(d.result.error().display(), c.error) << c.name;
    if (c.error != invalid("run_before out of range")) {
      EXPECT_EQ(d.coefficients, std::vector<std::int32_t>(d.coefficients.size(), 0)) << c.name;
    }
  }
}

}  // namespace dravelin::video::h264
