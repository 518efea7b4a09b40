/*
 * Checks BitReader and nal::extract_rbsp against short byte strings whose expected results can be
 * worked out by hand. Besides the values, the tests fix where the reader stands after each kind of
 * failure, because a failed read can leave it part way through a value.
 */
#include <gtest/gtest.h>

#include "video/bitstream/bit_reader.hpp"

namespace dravelin::video {
namespace bitreader_test {

using Bytes = std::vector<std::uint8_t>;

struct ExpGolombCase {
  Bytes data;
  std::int64_t ue;  // -1: UnexpectedEnd, -2: InvalidExpGolomb
  // On failing rows `ue` alone selects the expected error, for both reads.
  std::int64_t se;
};

}  // namespace bitreader_test

TEST(BitReader, ExpGolombCodes) {
  using bitreader_test::ExpGolombCase;
  // A code is n zeros, a 1 and n more bits, worth 2^n - 1 plus those bits: 0x60 starts with 011,
  // giving 1 + 1 = 2, or -1 when signed. With n = 32 a code takes 65 bits, so nine bytes hold it
  // and eight end too early.
  const std::vector<ExpGolombCase> cases = {
      {{0x80}, 0, 0},
      {{0x40}, 1, 1},
      {{0x60}, 2, -1},
      {{0x00}, -1, -1},
      {{0, 0, 0, 0, 0, 0xFF}, -2, -2},
      {{0, 0, 0, 0, 0x80, 0, 0, 0, 0}, 4294967295ll, -2147483648ll},
      {{0, 0, 0, 0, 0x80, 0, 0, 0}, -1, -1},
  };
  for (const auto& c : cases) {
    BitReader a(c.data), b(c.data);
    const auto ue = a.read_ue();
    const auto se = b.read_se();
    if (c.ue >= 0) {
      ASSERT_TRUE(ue.has_value());
      EXPECT_EQ(*ue, std::uint64_t(c.ue));
      ASSERT_TRUE(se.has_value());
      EXPECT_EQ(*se, c.se);
    } else {
      const auto want = c.ue == -1 ? BitstreamError::UnexpectedEnd : BitstreamError::InvalidExpGolomb;
      ASSERT_FALSE(ue.has_value());
      EXPECT_EQ(ue.error(), want);
      EXPECT_EQ(se.error(), want);
    }
  }
  const bitreader_test::Bytes top = {0x80}, zeros = {0, 0, 0, 0, 0, 0xFF};
  BitReader one(top);
  EXPECT_EQ(*one.read_ue(), 0u);
  EXPECT_EQ(one.position(), 1u);
  BitReader bad(zeros);
  EXPECT_FALSE(bad.read_ue());
  // The 33rd zero is consumed before the code is rejected.
  EXPECT_EQ(bad.position(), 33u);
  EXPECT_EQ(display(BitstreamError::UnexpectedEnd), "unexpected end of bitstream");
  EXPECT_EQ(display(BitstreamError::InvalidExpGolomb), "invalid Exp-Golomb code");
}

TEST(BitReader, FixedReadsAndPeeks) {
  const bitreader_test::Bytes empty;
  BitReader e(empty);
  EXPECT_EQ(*e.read_bits(0), 0u);
  EXPECT_EQ(e.read_bits(1).error(), BitstreamError::UnexpectedEnd);
  EXPECT_EQ(e.read_flag().error(), BitstreamError::UnexpectedEnd);
  EXPECT_EQ(e.peek_bits(8), 0u);

  const bitreader_test::Bytes eight = {1, 2, 3, 4, 5, 6, 7, 8};
  BitReader r8(eight);
  EXPECT_EQ(*r8.read_bits(64), 0x0102030405060708ull);
  EXPECT_EQ(r8.read_bits(1).error(), BitstreamError::UnexpectedEnd);
  EXPECT_EQ(r8.position(), 64u);

  const bitreader_test::Bytes six = {1, 2, 3, 4, 5, 6};
  BitReader r6(six);
  // The high 32 bits are consumed before the low 32 fail on the 16 bits left, so a failed wide
  // read does not restore the position.
  EXPECT_FALSE(r6.read_bits(64));
  EXPECT_EQ(r6.position(), 32u);

  const bitreader_test::Bytes five = {0xAB, 0xCD, 0xEF, 0x12, 0x34};
  BitReader r5(five);
  ASSERT_TRUE(r5.read_bits(4));
  EXPECT_EQ(*r5.read_bits(36), 0xBCDEF1234ull);
  EXPECT_EQ(r5.bits_left(), 0u);

  BitReader failed(five);
  EXPECT_FALSE(failed.read_bits(41));
  EXPECT_EQ(failed.position(), 9u);  // the high 9 bits were read

  const bitreader_test::Bytes one = {0x5A};
  BitReader p(one);
  ASSERT_TRUE(p.read_bits(4));
  // The four bits left are 1010; a peek fills the missing low bits with zeros and does not move
  // the reader.
  EXPECT_EQ(p.peek_bits(8), 0xA0u);
  EXPECT_EQ(p.position(), 4u);
  EXPECT_EQ(*p.read_flag(), true);
  EXPECT_EQ(*p.read_bits(3), 2u);
}

// A 3 is dropped only after two zeros, and dropping it restarts the zero count: in {0, 0, 3, 3}
// the second 3 stays.
TEST(BitReader, RbspExtraction) {
  using B = bitreader_test::Bytes;
  // clang-format off
  const std::vector<std::pair<B, B>> cases = {
      {{0, 0, 3, 1}, {0, 0, 1}}, {{0, 0, 3, 3}, {0, 0, 3}}, {{0, 3}, {0, 3}},
      {{0, 0, 0, 3}, {0, 0, 0}}, {{}, {}},                  {{0, 0, 3, 0, 0, 3}, {0, 0, 0, 0}},
      {{3, 0, 0, 3}, {3, 0, 0}}, {{0, 0, 3}, {0, 0}},       {{7, 0, 0, 3, 0, 3, 0, 0, 3, 9}, {7, 0, 0, 0, 3, 0, 0, 9}},
  };
  // clang-format on
  for (const auto& [in, out] : cases) EXPECT_EQ(nal::extract_rbsp(in), out);
}

}  // namespace dravelin::video
