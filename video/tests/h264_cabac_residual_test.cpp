/*
 * Checks the CABAC residual decoder by a round trip: encode_block() turns chosen levels into bins
 * through Encoder, Decoded closes that stream and opens a decoder on it, and the tests compare the
 * result with what was written. Encoder and decoder must start from the same context array, so
 * both are given one scattered_contexts() result. The block tests call decode_residual_block()
 * directly. The macroblock test builds a Slice, fills in neighbours and the current macroblock,
 * and writes the blocks in the order and with the coded_block_flag increments that
 * decode_residual() has to work out itself.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

#include "h264_cabac_encoder.hpp"
#include "video/h264/cabac_mb.hpp"

namespace dravelin::video::h264 {
namespace h264_cabac_residual_test {

using h264_cabac_encoder::Encoder;
using Contexts = std::array<std::uint8_t, 1024>;

// Each byte packs a state of 0 to 61 above the most probable bin value in bit 0, the layout
// Encoder::decision() unpacks. State 62 is kept out because a most probable bin leaves it
// unchanged, so touched() would miss its use. The fixed seed gives every run the same contexts.
Contexts scattered_contexts() {
  Contexts c{};
  std::mt19937 rng(5);
  for (auto& s : c) s = std::uint8_t((rng() % 62) * 2 + rng() % 2);
  return c;
}

// Ends the encoder's stream and holds a decoder placed at its start. Building it writes the
// terminate bin into e, so every block must be encoded before this.
struct Decoded {
  std::vector<std::uint8_t> bytes;
  cabac::CabacDecoder d;
  Contexts before;

  Decoded(Encoder& e, const Contexts& contexts) : before(contexts) {
    e.terminate(1);
    bytes = e.bytes();
    bytes.resize(bytes.size() + 8, 0);
    d = *cabac::init_decoder(bytes, 0, 26, 3);
    // The bins were coded from this array, so it replaces the contexts init_decoder() left; a
    // single differing state could split the range differently and put the decoder out of step.
    d.contexts = contexts;
  }
  // Compares only start and end states: true proves that the context was used, while a context
  // that went through several bins and came back to its first state would read as untouched.
  bool touched(unsigned ctx) const { return d.contexts[ctx] != before[ctx]; }
};

// Writes an Exp-Golomb suffix in bypass bins: a 1 for each power of two taken off, a 0, then the
// remainder in k bits. From k = 0, value 5 loses 1 and 2, leaving 2 with k = 2, so the bins are 1
// 1 0 1 0. At k = 25 the run of ones ends without a 0, and the remainder must fit in 25 bits.
void exp_golomb(Encoder& e, std::uint32_t value, unsigned k) {
  while (k < 25 && value >= (1u << k)) {
    e.bypass(1);
    value -= 1u << k;
    ++k;
  }
  if (k < 25) e.bypass(0);
  e.bypass_bits(value, k);
}

// Offsets by block category, added to the base of each syntax element. The sixth entries are not
// read, as encode_block() uses separate bases for category 5.
constexpr unsigned kCbfOffset[6] = {0, 4, 8, 12, 16, 0};
constexpr unsigned kSigOffset[6] = {0, 15, 29, 44, 47, 0};
constexpr unsigned kAbsOffset[6] = {0, 10, 20, 30, 39, 0};

// residual_block_cabac() as an H.264 encoder writes it, levels in scan order.
void encode_block(Encoder& e, const std::vector<std::int64_t>& levels, unsigned cat, unsigned cbf_inc) {
  const unsigned m = unsigned(levels.size());
  int last = -1;
  for (unsigned i = 0; i < m; ++i)
    if (levels[i]) last = int(i);
  // Category 5 has no coded_block_flag here, so an all-zero 8x8 block writes no bins at all.
  if (cat != 5) e.decision(85 + kCbfOffset[cat] + cbf_inc, last >= 0);
  if (last < 0) return;
  // Stops one short of the end: when no earlier position was flagged as last, the final one is
  // known to hold a level and gets neither flag.
  for (unsigned i = 0; i + 1 < m; ++i) {
    // Chroma DC shares increment 2 between its later positions; the other categories take one
    // context per position.
    const unsigned inc = cat == 3 ? std::min(i, 2u) : i;
    const unsigned sig = cat == 5 ? 402 + kCtxIdxInc8x8[i][0] : 105 + kSigOffset[cat] + inc;
    e.decision(sig, levels[i] != 0);
    if (levels[i]) {
      const unsigned lst = cat == 5 ? 417 + kCtxIdxInc8x8[i][2] : 166 + kSigOffset[cat] + inc;
      e.decision(lst, int(i) == last);
      if (int(i) == last) break;
    }
  }
  const unsigned base = cat == 5 ? 426 : 227 + kAbsOffset[cat];
  unsigned equal_one = 0, above_one = 0;
  // Levels go out from the highest scan position down, and the two counters of levels already
  // written choose the contexts. So changing the direction would change the contexts as well as
  // the bin order.
  for (int i = last; i >= 0; --i) {
    if (!levels[std::size_t(i)]) continue;
    const std::int64_t level = levels[std::size_t(i)];
    const std::uint64_t minus1 = std::uint64_t(std::llabs(level)) - 1;
    // The increment climbs from 1 to 4 with the levels equal to one, then drops to 0 for the rest
    // of the block once a larger level has been written.
    e.decision(base + (above_one ? 0 : std::min(4u, 1 + equal_one)), minus1 > 0);
    if (minus1 > 0) {
      const unsigned later = base + 5 + std::min(4u - (cat == 3 ? 1u : 0u), above_one);
      // Together with the first bin this makes a unary prefix of at most 14 ones. Magnitude 4 has
      // minus1 = 3 and gives 1 1 1 0. Magnitude 15 has minus1 = 14 and gives 14 ones with no
      // closing 0, followed by the suffix for 0, a single 0 bin.
      for (std::uint64_t j = 1; j < std::min<std::uint64_t>(minus1, 14); ++j) e.decision(later, 1);
      if (minus1 < 14)
        e.decision(later, 0);
      else
        exp_golomb(e, std::uint32_t(minus1 - 14), 0);
    }
    e.bypass(level < 0);
    minus1 ? ++above_one : ++equal_one;
  }
}

// A picture of 3 by 2 macroblocks, the smallest width that gives address 4 neighbours on both
// sides, with the state and slice context decode_residual() works on.
struct Slice {
  Sps sps;
  Pps pps;
  SliceHeader header;
  RefPicList list0, list1;
  LevelScaleTables scale = transform::flat_level_scale_tables();
  std::unique_ptr<PictureState> state;
  std::unique_ptr<SliceContext> ctx;

  Slice() {
    sps.pic_width_in_mbs = 3;
    sps.pic_height_in_map_units = 2;
    pps.entropy_coding_mode_flag = true;
    header.type = SliceType::P;
    header.slice_qp_y = 26;
    auto picture = std::make_shared<DecodedPicture>();
    picture->width_in_mbs = 3;
    picture->luma_width = 48;
    picture->luma_height = 32;
    picture->chroma_width = 24;
    picture->chroma_height = 16;
    picture->rows = new_row_cells(2);
    state = PictureState::create(picture);
    ctx = SliceContext::create(header, pps, sps, *state, list0, list1, scale);
    ctx->mb_width = 3;
    ctx->mb_height = 2;
    ctx->qp_y = 26;
  }
  // Resets the record under the current slice number before setting its kind, so tests must fill
  // in flags and counts through the returned reference afterwards.
  MbRecord& neighbour(std::uint32_t address, std::uint8_t kind) {
    MbRecord& mb = state->mbs[address];
    mb.reset(std::int32_t(ctx->slice_number));
    mb.kind = kind;
    return mb;
  }
  // Macroblock 4 current: A is 3, B is 1.
  MbRecord& current(bool a, bool b, std::uint8_t kind, std::uint8_t cbp) {
    ctx->mb_addr = 4;
    ctx->mb_x = 1;
    ctx->mb_y = 1;
    ctx->a = {a, 3};
    ctx->b = {b, 1};
    MbRecord& mb = state->mbs[4];
    mb.reset(std::int32_t(ctx->slice_number));
    mb.kind = kind;
    ctx->mb_type.kind = kind;
    ctx->coded_block_pattern = cbp;
    mb.coded_block_pattern = cbp;
    return mb;
  }
};

constexpr std::uint8_t kI4 = 1, kI16 = 3, kPcm = 4, kPSkip = 5, kInter = 8;

}  // namespace h264_cabac_residual_test

TEST(H264CabacResidual, BlocksDecodeWhatWasWritten) {
  using namespace h264_cabac_residual_test;
  const Contexts contexts = scattered_contexts();
  struct Case {
    const char* what;
    unsigned cat;
    std::vector<std::int64_t> levels;
  };
  std::vector<std::int64_t> last_only(16, 0);
  last_only[15] = -3;
  std::vector<std::int64_t> dense(16);
  for (int i = 0; i < 16; ++i) dense[std::size_t(i)] = (i % 3 ? 1 : -2) * (i % 5 + 1);
  std::vector<std::int64_t> eight(64, 0);
  eight[0] = 40;
  eight[5] = -1;
  eight[17] = 1;
  eight[62] = 2;
  std::vector<std::int64_t> eight_last(64, 0);
  eight_last[63] = 1;
  // The top of the suffix range: 67108877 leaves 2 * (2^25 - 1) for exp_golomb(), which takes off
  // 2^25 - 1 in 25 steps and writes the remaining 2^25 - 1 as 25 one bins.
  const std::int64_t largest = 15 + 2 * ((std::int64_t(1) << 25) - 1);
  const std::vector<Case> cases = {
      {"no levels", 2, std::vector<std::int64_t>(16, 0)},
      {"only the last position, no significance flag set before it", 2, last_only},
      {"every position", 2, dense},
      {"15: prefix 14 and a zero suffix bin", 2, {15, 0, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"the largest level", 0, {largest, -largest, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"AC levels of 15 positions", 1, {0, 3, 0, 0, -1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2}},
      {"chroma DC", 3, {5, -1, 3, 7}},
      {"chroma DC, last only", 3, {0, 0, 0, -1}},
      {"chroma AC", 4, {1, 1, 1, 1, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, -1}},
      {"8x8 block", 5, eight},
      {"8x8 block, last only", 5, eight_last},
  };
  // Every level decodes every case alike, the scan positions of the levels
  // included.
  for (const simd::Level level : simd::available()) {
    for (const Case& c : cases) {
      Encoder e(contexts);
      encode_block(e, c.levels, c.cat, 2);
      Decoded r(e, contexts);
      std::array<std::int32_t, 64> got{};
      std::array<std::uint8_t, 64> positions{};
      const unsigned n = cabac::decode_residual_block(level, r.d, std::span(got).first(c.levels.size()), c.cat,
                                                      unsigned(c.levels.size()), 2, positions);
      std::vector<std::uint8_t> expected_positions;
      for (std::size_t i = 0; i < c.levels.size(); ++i)
        if (c.levels[i] != 0) expected_positions.push_back(std::uint8_t(i));
      EXPECT_EQ(n, expected_positions.size()) << c.what << " level " << int(level);
      // The count check above does not stop the test, so a wrong n is limited to the array size
      // before it is used as a range end.
      EXPECT_EQ(std::vector<std::uint8_t>(positions.begin(), positions.begin() + std::min<std::size_t>(n, 64)),
                expected_positions)
          << c.what << " level " << int(level);
      for (std::size_t i = 0; i < c.levels.size(); ++i)
        EXPECT_EQ(got[i], c.levels[i]) << c.what << " at " << i << " level " << int(level);
      // The terminate bin comes straight after the block, so this also checks that the decoder
      // stopped where the written bins end.
      EXPECT_EQ(r.d.decode_terminate(), 1) << c.what << " level " << int(level);
    }
  }
}

TEST(H264CabacResidual, LevelContexts) {
  using namespace h264_cabac_residual_test;
  const Contexts contexts = scattered_contexts();
  // Chroma DC blocks cap the later prefix bins at 5 + 3, other blocks at 5 + 4;
  // many levels equal to 1 all use the first-bin increment 4 once past three.
  struct Case {
    unsigned cat;
    std::vector<std::int64_t> levels;
    std::vector<unsigned> used, unused;
  };
  // Contexts are base 227, category offset, then increment. Four chroma DC nines see 0 to 3 larger
  // levels before them, so the last reaches 265. With six nines in category 2 the fifth and sixth
  // both use 256, while 257 already belongs to chroma DC. Six ones take first-bin increments 1, 2,
  // 3, 4, 4, 4 and need no later bins, which leaves 247 and 252 alone.
  const std::vector<Case> cases = {
      {3, {9, 9, 9, 9}, {227 + 30 + 5 + 3}, {227 + 30 + 5 + 4}},
      {2, {9, 9, 9, 9, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {227 + 20 + 5 + 4}, {227 + 20 + 5 + 5}},
      {2, {1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, {227 + 20 + 1, 227 + 20 + 4}, {227 + 20 + 0, 227 + 20 + 5}},
  };
  for (const Case& c : cases) {
    Encoder e(contexts);
    encode_block(e, c.levels, c.cat, 0);
    Decoded r(e, contexts);
    std::array<std::int32_t, 16> got{};
    cabac::decode_residual_block(r.d, std::span(got).first(c.levels.size()), c.cat, unsigned(c.levels.size()), 0);
    for (unsigned ctx : c.used) EXPECT_TRUE(r.touched(ctx)) << ctx;
    for (unsigned ctx : c.unused) EXPECT_FALSE(r.touched(ctx)) << ctx;
  }
  // A level position past the list is a failed internal check.
  Encoder e(contexts);
  encode_block(e, {0, 0, 0, 1}, 3, 0);
  Decoded r(e, contexts);
  // The call announces four positions but the list holds three, and the only level is at position
  // 3, one past its end.
  std::array<std::int32_t, 3> short_list{};
  EXPECT_THROW(cabac::decode_residual_block(r.d, short_list, 3, 4, 0), InternalCheckFailure);
}

// The order of a macroblock's blocks, their coded_block_flag contexts from
// the neighbours, and what they leave in the record.
TEST(H264CabacResidual, MacroblockBlocksAndNeighbourFlags) {
  using namespace h264_cabac_residual_test;
  const Contexts contexts = scattered_contexts();
  const std::vector<std::int64_t> none(16, 0);
  std::vector<std::int64_t> one(16, 0);
  one[2] = 1;
  std::vector<std::int64_t> ac_one(15, 0);
  ac_one[0] = -2;

  {
    // Intra 16x16 without luma AC: the DC block only. A I_PCM (1), B
    // unavailable for an intra macroblock (1).
    Slice s;
    // Bit 0 of dc_coded stands for the luma DC block, bit 1 for Cb and bit 2 for Cr. The increment
    // written below is A + 2 * B, here 1 + 2 = 3.
    s.neighbour(3, kPcm).dc_coded = 7;
    MbRecord& mb = s.current(true, false, kI16, 0);
    Encoder e(contexts);
    encode_block(e, one, 0, 3);
    Decoded r(e, contexts);
    cabac::decode_residual(*s.ctx, r.d);
    EXPECT_EQ(mb.dc_coded, 1);
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
  {
    // The same with a skipped A (0) and a B whose DC block was not coded (0).
    Slice s;
    s.neighbour(3, kPSkip);
    // 6 sets just the two chroma bits, so a decoder testing dc_coded as a whole would wrongly take
    // the luma DC block as coded.
    s.neighbour(1, kI16).dc_coded = 6;
    MbRecord& mb = s.current(true, true, kI16, 0);
    Encoder e(contexts);
    encode_block(e, none, 0, 0);
    Decoded r(e, contexts);
    cabac::decode_residual(*s.ctx, r.d);
    EXPECT_EQ(mb.dc_coded, 0);
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
  {
    // Inter, luma 8x8 block 0 only, 4x4 transform: A unavailable (0 for an
    // inter macroblock), B's bottom row coded at column 0 only.
    Slice s;
    // Counts are in raster order, so 12 is row 3, column 0: the block directly above block 0 of
    // the current macroblock.
    s.neighbour(1, kI4).total_coeff[12] = 3;
    MbRecord& mb = s.current(false, true, kInter, 0x01);
    Encoder e(contexts);
    encode_block(e, one, 2, 0 + 2 * 1);   // block 0: above coded
    encode_block(e, none, 2, 1 + 2 * 0);  // block 1: left (block 0) coded, B column 1 not
    encode_block(e, one, 2, 0 + 2 * 1);   // block 4: above (block 0) coded
    encode_block(e, none, 2, 1 + 2 * 0);  // block 5: left (block 4) coded, above (block 1) not
    Decoded r(e, contexts);
    cabac::decode_residual(*s.ctx, r.d);
    EXPECT_EQ(mb.total_coeff[0], 1);
    EXPECT_EQ(mb.total_coeff[1], 0);
    EXPECT_EQ(mb.total_coeff[4], 1);
    EXPECT_EQ(mb.total_coeff[5], 0);
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
  {
    // Intra 16x16 with luma AC: DC, then 15-level AC blocks of all four 8x8
    // blocks; unavailable neighbours count 1 for an intra macroblock.
    Slice s;
    MbRecord& mb = s.current(false, false, kI16, 0x0F);
    Encoder e(contexts);
    encode_block(e, none, 0, 3);
    // Raster indices in coding order, one 8x8 block after another. The left and upper neighbours
    // inside the macroblock come earlier in this list, so coded[] is already filled in when it is
    // read.
    const unsigned order[16] = {0, 1, 4, 5, 2, 3, 6, 7, 8, 9, 12, 13, 10, 11, 14, 15};
    std::array<bool, 16> coded{};
    for (unsigned blk : order) {
      const unsigned x = blk % 4, y = blk / 4;
      const unsigned ca = x > 0 ? coded[blk - 1] : 1;
      const unsigned cb = y > 0 ? coded[blk - 4] : 1;
      // Every third block is coded, which mixes the increments: block 4 has no left neighbour (1)
      // and coded block 0 above, giving 3; block 3 has uncoded block 2 on its left and nothing
      // above, giving 2.
      coded[blk] = blk % 3 == 0;
      encode_block(e, coded[blk] ? ac_one : std::vector<std::int64_t>(15, 0), 1, ca + 2 * cb);
    }
    Decoded r(e, contexts);
    cabac::decode_residual(*s.ctx, r.d);
    for (unsigned blk = 0; blk < 16; ++blk) EXPECT_EQ(mb.total_coeff[blk], coded[blk] ? 1 : 0) << blk;
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
  {
    // 8x8 transform: blocks 1 and 2 of ctxBlockCat 5 without coded_block_flag,
    // their four counts 1.
    Slice s;
    MbRecord& mb = s.current(false, false, kInter, 0x06);
    mb.transform_8x8 = 1;
    std::vector<std::int64_t> eight(64, 0);
    eight[10] = 1;
    Encoder e(contexts);
    encode_block(e, eight, 5, 0);
    encode_block(e, eight, 5, 0);
    Decoded r(e, contexts);
    cabac::decode_residual(*s.ctx, r.d);
    // Pattern 0x06 selects the upper right and lower left 8x8 blocks, which are raster indices 2,
    // 3, 6, 7 and 8, 9, 12, 13.
    const std::array<std::uint8_t, 16> counts = {0, 0, 1, 1, 0, 0, 1, 1, 1, 1, 0, 0, 1, 1, 0, 0};
    EXPECT_EQ(mb.total_coeff, counts);
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
  {
    // Chroma: A with both DC blocks coded, B with a coded Cb DC block only;
    // AC blocks read A's blocks 1 and 3 and B's blocks 2 and 3.
    Slice s;
    MbRecord& a = s.neighbour(3, kInter);
    a.dc_coded = 6;
    a.total_coeff_cb = {0, 3, 0, 0};
    // The 5 at index 0 is in A's left column, which does not touch the current macroblock. Reading
    // it in place of index 1 would change the increment of Cr block 0.
    a.total_coeff_cr = {5, 0, 0, 5};
    MbRecord& b = s.neighbour(1, kInter);
    b.dc_coded = 2;
    b.total_coeff_cb = {0, 0, 0, 4};
    b.total_coeff_cr = {0, 0, 2, 0};
    // 0x20 has no luma bits and a chroma value of 2, so both DC blocks are followed by all eight
    // AC blocks, Cb before Cr.
    MbRecord& mb = s.current(true, true, kInter, 0x20);
    const std::vector<std::int64_t> ac_none(15, 0);
    Encoder e(contexts);
    encode_block(e, {1, 0, 0, 0}, 3, 1 + 2 * 1);  // Cb DC
    encode_block(e, {0, 0, 0, 0}, 3, 1 + 2 * 0);  // Cr DC
    // Cb blocks 0..3: (A 3, B 0), (left coded, B 4), (A 0, above coded), (left 0, above 0).
    encode_block(e, ac_one, 4, 1 + 2 * 0);
    encode_block(e, ac_none, 4, 1 + 2 * 1);
    encode_block(e, ac_none, 4, 0 + 2 * 1);
    encode_block(e, ac_one, 4, 0 + 2 * 0);
    // Cr blocks: (A 0, B 2), (left 0, B 0), (A 5, above 0), (left 0, above 0).
    encode_block(e, ac_none, 4, 0 + 2 * 1);
    encode_block(e, ac_none, 4, 0 + 2 * 0);
    encode_block(e, ac_none, 4, 1 + 2 * 0);
    encode_block(e, ac_none, 4, 0 + 2 * 0);
    Decoded r(e, contexts);
    cabac::decode_residual(*s.ctx, r.d);
    // Only the Cb bit is set: the Cr DC block was written with coded_block_flag 0, even though A's
    // Cr DC block was coded.
    EXPECT_EQ(mb.dc_coded, 2);
    EXPECT_EQ(mb.total_coeff_cb, (std::array<std::uint8_t, 4>{1, 0, 0, 1}));
    EXPECT_EQ(mb.total_coeff_cr, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
}

}  // namespace dravelin::video::h264
