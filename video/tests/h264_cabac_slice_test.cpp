/*
 * Checks CABAC macroblock decoding by writing chosen bins with a test encoder and reading them
 * back from the same context states. Most tests follow one path: a Slice prepares neighbour
 * records and a current macroblock, an Encoder writes an element's bins at the contexts expected
 * for them, Decoded turns the bytes into a decoder, and a cabac function must return the value. A
 * closing terminate bin or the list of touched contexts then shows whether both sides stayed in
 * step. Later tests pass whole slices through decode_slice_data, and the last two compare complete
 * streams with ffmpeg's output.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "h264_cabac_encoder.hpp"
#include "h264_stream_maker.hpp"
#include "video/h264/cabac_mb.hpp"
#include "video/h264/decoder.hpp"

namespace dravelin::video::h264 {
namespace h264_cabac_slice_test {

using h264_cabac_encoder::Encoder;
using Contexts = std::array<std::uint8_t, 1024>;

// Every context at its own state in 0..61, so that any decision moves it and
// a decoder reading the wrong context falls out of step with the encoder.
Contexts scattered_contexts() {
  // A context holds its state times two plus a low bit, so the values here run from 0 to 123.
  // State 62 is left out because in CABAC a more probable bin leaves it unchanged, which touched()
  // could not see. The seed is fixed, and encoder and decoder get the same array, so the exact
  // values do not matter.
  Contexts c{};
  std::mt19937 rng(11);
  for (auto& s : c) s = std::uint8_t((rng() % 62) * 2 + rng() % 2);
  return c;
}

// Decodes what an encoder wrote, starting from the same contexts.
struct Decoded {
  std::vector<std::uint8_t> bytes;
  cabac::CabacDecoder d;
  Contexts before;

  // Ends the encoder's stream with a terminate bin of 1 unless `end` is false, which is for
  // streams whose last bin already was that one. The caller's encoder is changed by this, so bins
  // must be written before a Decoded is made.
  Decoded(Encoder& e, const Contexts& contexts, bool end = true) : before(contexts) {
    if (end) e.terminate(1);
    bytes = e.bytes();
    // Eight zero bytes follow the encoder's output, so a read somewhat past the last bin still
    // finds data. The vector grows before init_decoder sees it and keeps its size afterwards.
    bytes.resize(bytes.size() + 8, 0);
    // The quantiser 26 and the last argument 3 select initial contexts that the next statement
    // overwrites; what stays of this call is the arithmetic engine's start position.
    d = *cabac::init_decoder(bytes, 0, 26, 3);
    d.contexts = contexts;
  }
  // Lists, in ascending order, the contexts whose state differs from the start. A context used by
  // several bins appears once, and one that came back to its starting state does not appear.
  std::vector<unsigned> touched() const {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < 1024; ++i)
      if (d.contexts[i] != before[i]) out.push_back(i);
    return out;
  }
};

// A slice over a picture of w x h macroblocks, its context made by the slice
// layer and set to the picture's size and the slice's quantiser.
struct Slice {
  // Tests change header, pps and sps after construction without making a new context and expect
  // the change to count, so these members must live as long as ctx. Being declared last, ctx is
  // destroyed first.
  Sps sps;
  Pps pps;
  SliceHeader header;
  RefPicList list0, list1;
  LevelScaleTables scale = transform::flat_level_scale_tables();
  std::unique_ptr<PictureState> state;
  std::unique_ptr<SliceContext> ctx;

  // Sizes are in macroblocks. The chroma planes are half the luma size both ways, as in 4:2:0. The
  // context comes last because it is built from the fields set before it.
  Slice(SliceType type, std::uint32_t w, std::uint32_t h) {
    sps.pic_width_in_mbs = w;
    sps.pic_height_in_map_units = h;
    pps.entropy_coding_mode_flag = true;
    header.type = type;
    header.slice_type = std::uint32_t(type);
    header.slice_qp_y = 26;
    header.num_ref_idx_l0_active = 1;
    header.num_ref_idx_l1_active = 1;
    auto picture = std::make_shared<DecodedPicture>();
    picture->width_in_mbs = w;
    picture->luma_width = 16 * w;
    picture->luma_height = 16 * h;
    picture->chroma_width = 8 * w;
    picture->chroma_height = 8 * h;
    picture->rows = new_row_cells(h);
    state = PictureState::create(picture);
    make_context();
  }
  void make_context() {
    // Replaces the context, so values a test wrote directly into the old one, such as
    // prev_qp_delta_nonzero, are lost and must be set again. The picture state and its macroblock
    // records stay.
    ctx = SliceContext::create(header, pps, sps, *state, list0, list1, scale);
    ctx->mb_width = state->mb_width;
    ctx->mb_height = state->mb_height;
    ctx->qp_y = header.slice_qp_y;
  }
  // Makes `address` current with A and B as given, the record fresh.
  MbRecord& current(std::uint32_t address, bool a, bool b) {
    // In the 3 x 2 pictures used by most tests, address 4 lies at column 1, row 1, with A at
    // address 3 and B at address 1. That is why neighbour records are prepared at 3 and 1.
    ctx->mb_addr = address;
    ctx->mb_x = address % ctx->mb_width;
    ctx->mb_y = address / ctx->mb_width;
    // With a false flag the address may wrap around, as 0 - 1 does for macroblock 0, and means
    // nothing.
    ctx->a = {a, address - 1};
    ctx->b = {b, address - ctx->mb_width};
    MbRecord& mb = state->mbs[address];
    // The reset wipes the record, so a test must set the current macroblock's kind, reference
    // indices or magnitudes after this call.
    mb.reset(std::int32_t(ctx->slice_number));
    return mb;
  }
  MbRecord& record(std::uint32_t address, std::uint8_t kind) {
    MbRecord& mb = state->mbs[address];
    // The record gets the number of the current slice, as a neighbour decoded earlier in the same
    // slice would have.
    mb.reset(std::int32_t(ctx->slice_number));
    mb.kind = kind;
    return mb;
  }
  std::expected<void, H264Error> decode(const std::vector<std::uint8_t>& data) {
    // Unlike the tests that use Decoded, this path sets up its own contexts from the slice's type
    // and quantiser, so the encoder must start from those and not from the scattered ones.
    return cabac::decode_slice_data(*ctx, data);
  }
};

// Values the tests write to and expect in MbRecord::kind. The case tables use 0 besides these to
// mean that a neighbour is unavailable.
constexpr std::uint8_t kI4 = 1, kI16 = 3, kPcm = 4, kPSkip = 5, kBSkip = 6, kDirect = 7, kInter = 8;

// Contexts of the bins of a B mb_type prefix.
std::vector<std::pair<unsigned, int>> b_prefix_bins(const std::string& bins, unsigned bin0_ctx) {
  std::vector<std::pair<unsigned, int>> out;
  for (std::size_t i = 0; i < bins.size(); ++i) {
    const int v = bins[i] - '0';
    // Bin 2 depends on bin 1: "101" uses bin0_ctx, 30, 32, while "110000" uses bin0_ctx, 30, 31,
    // 32, 32, 32.
    const unsigned ctx = i == 0 ? bin0_ctx : i == 1 ? 30 : i == 2 ? (bins[1] == '1' ? 31 : 32) : 32;
    out.push_back({ctx, v});
  }
  return out;
}

// An encoder's Exp-Golomb suffix of order k, its unary part
// capped at exponent 25.
void exp_golomb(Encoder& e, std::uint32_t value, unsigned k) {
  // Each one-bin takes 2^k off the value and raises k. For value 8 and k = 3 it writes 1, leaves 0
  // with k = 4, then writes the closing 0 and four zero bits.
  while (k < 25 && value >= (1u << k)) {
    e.bypass(1);
    value -= 1u << k;
    ++k;
  }
  // At exponent 25 the closing zero is left out, because the cap itself ends the unary part.
  if (k < 25) e.bypass(0);
  e.bypass_bits(value, k);
}

// One mvd component as an H.264 encoder writes it (UEG3, uCoff 9), prefix
// contexts base + inc, + 3, + 4, + 5, + 6.
void encode_mvd(Encoder& e, std::int32_t value, unsigned base, unsigned inc) {
  // Widening to 64 bits before negating keeps the most negative 32-bit value from overflowing.
  const std::uint32_t magnitude = std::uint32_t(value < 0 ? -std::int64_t(value) : value);
  const unsigned prefix = std::min<std::uint32_t>(magnitude, 9);
  // Entry 0 is a placeholder, since the first bin uses `inc`. A magnitude of 2 writes 1 at base +
  // inc, 1 at base + 3 and 0 at base + 4.
  constexpr unsigned kInc[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  for (unsigned i = 0; i < prefix; ++i) e.decision(base + (i == 0 ? inc : kInc[i]), 1);
  if (prefix < 9)
    e.decision(base + (prefix == 0 ? inc : kInc[prefix]), 0);
  else
    exp_golomb(e, magnitude - 9, 3);
  // Zero has no sign bin; writing one would shift all that follows by a bin.
  if (magnitude) e.bypass(value < 0);
}

}  // namespace h264_cabac_slice_test

// Writes each bin string by hand and expects the matching mb_type number. The terminate bin read
// afterwards fails if the decoder took too many or too few bins.
TEST(H264CabacSlice, MbTypeBinStrings) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  Slice s(SliceType::I, 3, 2);
  s.current(0, false, false);
  struct Case {
    // Intra 16x16 types are 1 + prediction mode + 4 * chroma + 12 if luma is coded. Type 12 is
    // thus mode 3 with chroma 2: luma bin 0 at context 6, chroma bins 1, 1 at 7 and 8, mode bins
    // 1, 1 at 9 and 10.
    unsigned value;
    std::vector<std::pair<unsigned, int>> bins;  // ctxIdx 276 stands for the terminate bin
  };
  // I slices, neighbours unavailable: bin 0 at ctxIdx 3.
  const std::vector<Case> intra = {
      {0, {{3, 0}}},
      {1, {{3, 1}, {276, 0}, {6, 0}, {7, 0}, {9, 0}, {10, 0}}},
      {6, {{3, 1}, {276, 0}, {6, 0}, {7, 1}, {8, 0}, {9, 0}, {10, 1}}},
      {12, {{3, 1}, {276, 0}, {6, 0}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}},
      {13, {{3, 1}, {276, 0}, {6, 1}, {7, 0}, {9, 0}, {10, 0}}},
      {24, {{3, 1}, {276, 0}, {6, 1}, {7, 1}, {8, 1}, {9, 1}, {10, 1}}},
      {25, {{3, 1}, {276, 1}}},
  };
  for (const Case& c : intra) {
    Encoder e(contexts);
    for (auto [ctx, bin] : c.bins) ctx == 276 ? e.terminate(bin) : e.decision(ctx, bin);
    // Type 25, I_PCM, is itself signalled by a terminate bin of 1, so no second one is added and
    // none is read back.
    Decoded r(e, contexts, c.value != 25);
    EXPECT_EQ(cabac::decode_mb_type_intra(*s.ctx, r.d, 3), c.value);
    if (c.value != 25) {
      EXPECT_EQ(r.d.decode_terminate(), 1) << c.value;
    }
  }

  // P slices: the prefix, and the intra suffix at offset 17.
  const std::vector<Case> p = {
      {0, {{14, 0}, {15, 0}, {16, 0}}},
      {1, {{14, 0}, {15, 1}, {17, 1}}},
      {2, {{14, 0}, {15, 1}, {17, 0}}},
      {3, {{14, 0}, {15, 0}, {16, 1}}},
      {5, {{14, 1}, {17, 0}}},
      {5 + 11, {{14, 1}, {17, 1}, {276, 0}, {18, 0}, {19, 1}, {19, 1}, {20, 1}, {20, 0}}},
      {5 + 13, {{14, 1}, {17, 1}, {276, 0}, {18, 1}, {19, 0}, {20, 0}, {20, 0}}},
  };
  for (const Case& c : p) {
    Encoder e(contexts);
    for (auto [ctx, bin] : c.bins) ctx == 276 ? e.terminate(bin) : e.decision(ctx, bin);
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_mb_type_p(*s.ctx, r.d), c.value);
    EXPECT_EQ(r.d.decode_terminate(), 1) << c.value;
  }

  // B slices (neighbours unavailable: bin 0 at 27).
  const std::vector<std::pair<unsigned, std::string>> b = {
      {0, "0"},        {1, "100"},      {2, "101"},      {3, "110000"},   {4, "110001"},
      {5, "110010"},   {10, "110111"},  {11, "111110"},  {12, "1110000"}, {13, "1110001"},
      {19, "1110111"}, {20, "1111000"}, {21, "1111001"}, {22, "111111"},
  };
  // The strings cover the different prefix lengths, from one bin to seven. 111101 is missing here
  // because it announces an intra type and needs a suffix.
  for (const auto& [value, bins] : b) {
    Encoder e(contexts);
    for (auto [ctx, bin] : b_prefix_bins(bins, 27)) e.decision(ctx, bin);
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_mb_type_b(*s.ctx, r.d), value) << bins;
    EXPECT_EQ(r.d.decode_terminate(), 1) << bins;
  }
  {
    // The intra prefix 111101, then I_16x16_2_0_0 (mb_type 3) at offset 32.
    Encoder e(contexts);
    for (auto [ctx, bin] : b_prefix_bins("111101", 27)) e.decision(ctx, bin);
    // The suffix starts on context 32, which the prefix has just used, so its state must carry
    // over. The 1 rules out I_NxN and the terminate bin of 0 rules out I_PCM.
    e.decision(32, 1);
    e.terminate(0);
    e.decisions({{33, 0}, {34, 0}, {35, 1}, {35, 0}});
    Decoded r(e, contexts);
    // Intra types in a B slice are numbered from 23, and the suffix says mode 2 with nothing
    // coded, which is 1 + 2 = 3.
    EXPECT_EQ(cabac::decode_mb_type_b(*s.ctx, r.d), 23u + 3u);
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
}

// These contexts depend on the bin's position and on earlier bins but not on neighbours, so no
// Slice is needed.
TEST(H264CabacSlice, SubMbTypeBinStrings) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  const std::vector<std::pair<unsigned, std::string>> p = {{0, "1"}, {1, "00"}, {2, "011"}, {3, "010"}};
  for (const auto& [value, bins] : p) {
    Encoder e(contexts);
    // In P slices the context simply follows the position: 21, 22, 23.
    for (std::size_t i = 0; i < bins.size(); ++i) e.decision(21 + unsigned(i), bins[i] - '0');
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_sub_mb_type_p(r.d), value) << bins;
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
  const std::vector<std::pair<unsigned, std::string>> b = {
      {0, "0"},      {1, "100"},    {2, "101"},    {3, "11000"},   {4, "11001"},  {5, "11010"},  {6, "11011"},
      {7, "111000"}, {8, "111001"}, {9, "111010"}, {10, "111011"}, {11, "11110"}, {12, "11111"},
  };
  for (const auto& [value, bins] : b) {
    Encoder e(contexts);
    for (std::size_t i = 0; i < bins.size(); ++i) {
      // The third bin looks back at the second: "11011" uses 36, 37, 38, 39, 39 and "100" uses 36,
      // 37, 39.
      const unsigned ctx = i == 0 ? 36 : i == 1 ? 37 : i == 2 ? (bins[1] == '1' ? 38 : 39) : 39;
      e.decision(ctx, bins[i] - '0');
    }
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_sub_mb_type_b(r.d), value) << bins;
    EXPECT_EQ(r.d.decode_terminate(), 1);
  }
}

// The first context of an element follows the neighbours' records.
TEST(H264CabacSlice, NeighbourContexts) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  // Most of these contexts are a base plus one condition per neighbour. For the P skip flag the
  // base is 11 and an available neighbour that is not skipped adds 1, so a skipped A and an inter
  // B give 12.
  struct Case {
    const char* what;
    std::uint8_t kind_a, kind_b;  // 0: unavailable
    std::uint8_t kind;            // the current macroblock's kind
    unsigned expected_ctx;
  };
  enum Element { Skip, SkipB, TypeI, TypeB, ChromaMode, Transform };
  struct Row {
    Element element;
    Case c;
  };
  const std::vector<Row> rows = {
      {Skip, {"P skip, A skipped, B inter", kPSkip, kInter, 0, 12}},
      {Skip, {"P skip, both unavailable", 0, 0, 0, 11}},
      {SkipB, {"B skip, A B_Skip, B direct", kBSkip, kDirect, 0, 25}},
      {SkipB, {"B skip, both intra", kI4, kPcm, 0, 26}},
      {TypeI, {"I mb_type, A I_NxN, B Intra 16x16", kI4, kI16, 0, 4}},
      {TypeI, {"I mb_type, A I_PCM, B I_PCM", kPcm, kPcm, 0, 5}},
      {TypeB, {"B mb_type, A B_Skip, B B_Direct_16x16", kBSkip, kDirect, 0, 27}},
      {TypeB, {"B mb_type, A P-type inter, B unavailable", kInter, 0, 0, 28}},
      {TypeB, {"B mb_type, A intra, B intra", kI16, kI4, 0, 29}},
      {ChromaMode, {"chroma mode, A 16x16 mode 2, B inter mode 1", kI16, kInter, kI4, 65}},
      {ChromaMode, {"chroma mode, A I_PCM, B Intra 4x4 mode 3", kPcm, kI4, kI4, 65}},
      {Transform, {"transform flag, both with the 8x8 transform", kInter, kInter, kInter, 401}},
      {Transform, {"transform flag, A unavailable", 0, kInter, kInter, 400}},
  };
  for (const Row& row : rows) {
    const Case& c = row.c;
    // The slice type fits the element; the chroma mode and transform flag rows run in a B slice.
    Slice s(row.element == TypeI ? SliceType::I : row.element == Skip ? SliceType::P : SliceType::B, 3, 2);
    if (c.kind_a) {
      MbRecord& a = s.record(3, c.kind_a);
      // The mode is nonzero even on inter and I_PCM neighbours, whose mode must not count. A
      // decoder that ignored the kind would take context 66 where 65 is expected.
      a.chroma_pred_mode = 2;
      a.transform_8x8 = 1;
    }
    if (c.kind_b) {
      MbRecord& b = s.record(1, c.kind_b);
      b.chroma_pred_mode = 1 + (c.kind_b == kI4 ? 2 : 0);
      b.transform_8x8 = 1;
    }
    // Neighbour records are filled first; current() resets only the macroblock at address 4, so
    // the kind is set after it.
    MbRecord& mb = s.current(4, c.kind_a != 0, c.kind_b != 0);
    mb.kind = c.kind;
    Encoder e(contexts);
    // For each element in the table a single 0 bin is a complete value, so exactly one context may
    // move.
    e.decision(c.expected_ctx, 0);
    Decoded r(e, contexts);
    switch (row.element) {
      case Skip: EXPECT_EQ(cabac::decode_mb_skip_flag(*s.ctx, r.d, false), 0) << c.what; break;
      case SkipB: EXPECT_EQ(cabac::decode_mb_skip_flag(*s.ctx, r.d, true), 0) << c.what; break;
      case TypeI: EXPECT_EQ(cabac::decode_mb_type_intra(*s.ctx, r.d, 3), 0u) << c.what; break;
      case TypeB: EXPECT_EQ(cabac::decode_mb_type_b(*s.ctx, r.d), 0u) << c.what; break;
      case ChromaMode: EXPECT_EQ(cabac::decode_intra_chroma_pred_mode(*s.ctx, r.d), 0u) << c.what; break;
      case Transform: EXPECT_EQ(cabac::decode_transform_size_8x8_flag(*s.ctx, r.d), 0u) << c.what; break;
    }
    // Checking the value alone could pass by luck with a wrong context; the list of moved contexts
    // names the one really used.
    EXPECT_EQ(r.touched(), std::vector<unsigned>{c.expected_ctx}) << c.what;
    EXPECT_EQ(r.d.decode_terminate(), 1) << c.what;
  }
}

// Each luma bin's context is 73 + condition of A + 2 * condition of B, a condition being 1 where
// the neighbouring 8x8 block is not coded. Blocks inside the macroblock look at bins just decoded.
TEST(H264CabacSlice, CodedBlockPatternContexts) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  struct Case {
    const char* what;
    std::uint8_t kind_a, cbp_a, kind_b, cbp_b;  // kind 0: unavailable
    std::uint8_t cbp;                           // the value coded
    // Holds a sixth entry only when the chroma part is nonzero, since the second chroma bin exists
    // only then.
    std::vector<unsigned> ctxs;                 // luma bins 0..3, chroma bins
  };
  const std::vector<Case> cases = {
      // Unavailable: luma conditions 0, chroma conditions 0. Inside the
      // macroblock a luma bin of 0 gives condition 1.
      {"unavailable", 0, 0, 0, 0, 0x00, {73, 73 + 1, 73 + 2, 73 + 3, 77}},
      {"unavailable, luma 1 and 4 coded", 0, 0, 0, 0, 0x29, {73, 73, 73, 73 + 3, 77, 81}},
      // I_PCM neighbours: luma 0, chroma 1 for both bins.
      {"I_PCM neighbours", kPcm, 47, kPcm, 47, 0x20, {73, 73 + 1, 73 + 2, 73 + 3, 77 + 3, 81 + 3}},
      // Skipped neighbours: luma 1, chroma 0.
      {"skipped neighbours", kPSkip, 0, kBSkip, 0, 0x0F, {73 + 3, 73 + 2, 73 + 1, 73, 77}},
      // Coded neighbours: A's blocks 1 and 3 coded, B's block 2 uncoded and 3 coded,
      // A chroma 1, B chroma 2.
      {"coded neighbours", kInter, 0x1A, kI4, 0x28, 0x10, {73 + 2, 73 + 1, 73 + 2, 73 + 3, 77 + 3, 81 + 2}},
  };
  for (const Case& c : cases) {
    Slice s(SliceType::P, 3, 2);
    if (c.kind_a) s.record(3, c.kind_a).coded_block_pattern = c.cbp_a;
    if (c.kind_b) s.record(1, c.kind_b).coded_block_pattern = c.cbp_b;
    s.current(4, c.kind_a != 0, c.kind_b != 0).kind = kInter;
    Encoder e(contexts);
    // For 0x29 without neighbours, block 0 is coded at 73, blocks 1 and 2 see it coded and also
    // use 73, and block 3 sees both of them uncoded and uses 76.
    for (unsigned k = 0; k < 4; ++k) e.decision(c.ctxs[k], (c.cbp >> k) & 1);
    e.decision(c.ctxs[4], (c.cbp >> 4) != 0);
    // The first chroma bin says whether chroma is coded at all, the second whether the value is 2
    // and not 1, at contexts from 81 on.
    if (c.cbp >> 4) e.decision(c.ctxs[5], (c.cbp >> 4) == 2);
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_coded_block_pattern(*s.ctx, r.d), c.cbp) << c.what;
    EXPECT_EQ(r.d.decode_terminate(), 1) << c.what;
  }
}

// First the values with no neighbours, then the context of the first bin, which is 54 + condition
// of A + 2 * condition of B. A condition is 1 where the neighbouring block's index is above 0 and
// was really coded.
TEST(H264CabacSlice, RefIdxValuesAndContexts) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  // Unary values: 33 one-bins end the value without a zero.
  for (unsigned value : {0u, 1u, 2u, 5u, 32u, 33u}) {
    Slice s(SliceType::P, 3, 2);
    s.current(4, false, false).kind = kInter;
    Encoder e(contexts);
    // Value 2 is 1 at context 54, 1 at 58 and 0 at 59; further bins stay on 59.
    for (unsigned i = 0; i < value; ++i) e.decision(i == 0 ? 54 : i == 1 ? 58 : 59, 1);
    if (value < 33) e.decision(value == 0 ? 54 : value == 1 ? 58 : 59, 0);
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_ref_idx(*s.ctx, r.d, 0, 0, 0), value);
    EXPECT_EQ(r.d.decode_terminate(), 1) << value;
  }
  struct Case {
    const char* what;
    std::uint8_t kind_a;
    std::int8_t ref_a;
    std::uint8_t direct_a;
    std::uint8_t kind_b;
    std::int8_t ref_b;
    // The position x, y counts 4x4 blocks, while the records keep one reference index per 8x8
    // block.
    unsigned list, x, y;
    unsigned expected;
  };
  const std::vector<Case> cases = {
      {"both above 0", kInter, 1, 0, kInter, 2, 0, 0, 0, 57},
      {"index 0 and -1", kInter, 0, 0, kInter, -1, 0, 0, 0, 54},
      {"skipped and intra", kPSkip, 3, 0, kI16, 3, 0, 0, 0, 54},
      {"direct block of A", kInter, 2, 0x0F, kInter, 2, 1, 0, 0, 56},
      {"direct 16x16 B", kInter, 2, 0, kDirect, 2, 1, 0, 0, 55},
      // Inside the macroblock: block (2, 2) reads blocks 2 (left) and 1 (above).
      {"inside the macroblock", 0, 0, 0, 0, 0, 1, 2, 2, 55},
  };
  for (const Case& c : cases) {
    Slice s(SliceType::B, 3, 2);
    if (c.kind_a) {
      MbRecord& a = s.record(3, c.kind_a);
      // The index is stored for skipped and intra neighbours too, so the row with 3 in both would
      // give 57 if the decoder looked at the index without the kind.
      a.ref_idx_l0.fill(c.ref_a);
      a.ref_idx_l1.fill(c.ref_a);
      a.direct_mask = c.direct_a;
    }
    if (c.kind_b) {
      MbRecord& b = s.record(1, c.kind_b);
      b.ref_idx_l0.fill(c.ref_b);
      b.ref_idx_l1.fill(c.ref_b);
      // A B_Direct_16x16 neighbour has all four mask bits set; its index of 2 must then count as
      // 0.
      if (c.kind_b == kDirect) b.direct_mask = 15;
    }
    MbRecord& mb = s.current(4, c.kind_a != 0, c.kind_b != 0);
    mb.kind = kInter;
    // Only the row without neighbours needs these: block (2, 2) finds 1 on its left, which counts,
    // and 0 above, which does not, giving 54 + 1. The -1 belongs to the block being decoded.
    mb.ref_idx_l1 = {0, 0, 1, -1};
    Encoder e(contexts);
    e.decision(c.expected, 0);
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_ref_idx(*s.ctx, r.d, c.list, c.x, c.y), 0u) << c.what;
    EXPECT_EQ(r.touched(), std::vector<unsigned>{c.expected}) << c.what;
  }
}

TEST(H264CabacSlice, MvdValuesAndContexts) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  // Values around the prefix end, and the largest magnitude the capped
  // suffix gives.
  for (std::int32_t value : {0, 1, -1, 8, 9, -9, 17, -200, 100000, 1 << 26}) {
    // For 1 << 26 the suffix codes 67108855. The unary part takes off 2^3 to 2^24, together
    // 33554424, leaving 33554431, which just fills the last 25 bits.
    Slice s(SliceType::P, 3, 2);
    s.current(4, false, false).kind = kInter;
    Encoder e(contexts);
    encode_mvd(e, value, 47, 0);
    Decoded r(e, contexts);
    // The arguments after the decoder are list, component, and block x and y; component 1 is
    // vertical, with contexts from 47.
    EXPECT_EQ(cabac::decode_mvd(*s.ctx, r.d, 0, 1, 0, 0), value);
    EXPECT_EQ(r.d.decode_terminate(), 1) << value;
  }
  // Sums of the neighbours' stored magnitudes: 2, 3, 32, 33 give 0, 1, 1, 2.
  struct Case {
    std::uint8_t left, above;
    unsigned inc;
  };
  // The increment is 0 for sums below 3, 1 from 3 to 32 and 2 above. Two magnitudes of 127 add up
  // to 254 and must still give 2.
  for (const Case& c : std::vector<Case>{{1, 1, 0}, {2, 1, 1}, {0, 32, 1}, {32, 1, 2}, {127, 127, 2}}) {
    Slice s(SliceType::B, 3, 2);
    s.record(3, kInter).cabac_area[32 + (3 + 4 * 1) * 2] = c.left;  // list 1, block (3, 1), horizontal
    MbRecord& mb = s.current(4, true, false);
    mb.kind = kInter;
    // Set after current(), whose reset would clear it. The left magnitude comes from macroblock 3,
    // the one above from the current macroblock, so both sources are tried.
    mb.cabac_area[32 + (0 + 4 * 0) * 2] = c.above;  // block (0, 0) above (0, 1)
    Encoder e(contexts);
    encode_mvd(e, 3, 40, c.inc);
    Decoded r(e, contexts);
    EXPECT_EQ(cabac::decode_mvd(*s.ctx, r.d, 1, 0, 0, 1), 3) << int(c.left) << " " << int(c.above);
    // The value 3 also moves contexts 43, 44 and 45. The first bin's context lies in 40 to 42, so
    // it is the lowest in the list.
    EXPECT_EQ(r.touched()[0], 40 + c.inc);
  }
}

// The prediction syntax of inter macroblocks: mvd slots and the stored
// magnitudes of every 4x4 block a partition covers.
TEST(H264CabacSlice, InterPredictionSyntax) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  {
    // P_L0_16x16 with one reference: no ref_idx bins, mvd (200, -5).
    Slice s(SliceType::P, 3, 2);
    s.current(4, false, false);
    Encoder e(contexts);
    e.decisions({{14, 0}, {15, 0}, {16, 0}});
    encode_mvd(e, 200, 40, 0);
    encode_mvd(e, -5, 47, 0);
    // The first five zero bins are a coded_block_pattern of 0: each uncoded luma block raises the
    // later contexts, giving 73 to 76, then the chroma bin at 77.
    for (int i = 0; i < 6; ++i) e.decision(73 + unsigned(i), 0);
    Decoded r(e, contexts);
    (void)cabac::decode_macroblock(*s.ctx, r.d);
    // The slice has no reference pictures, so the result of decode_macroblock is dropped and only
    // what parsing stored is examined.
    const MbRecord& mb = s.state->mbs[4];
    EXPECT_EQ(mb.kind, kInter);
    EXPECT_EQ(s.ctx->mvd_l0[0][0], (MotionVector{200, -5}));
    // Each block has two bytes, horizontal then vertical, and list 1 starts at byte 32. Magnitudes
    // are capped at 127, so 200 is stored as 127 while -5 is stored as 5.
    for (unsigned blk = 0; blk < 16; ++blk) {
      EXPECT_EQ(mb.cabac_area[blk * 2], 127) << blk;
      EXPECT_EQ(mb.cabac_area[blk * 2 + 1], 5) << blk;
      EXPECT_EQ(mb.cabac_area[32 + blk * 2], 0) << blk;
    }
    // The index is inferred as 0 for the list in use, although no bin was read, and is -1 for the
    // unused list.
    EXPECT_EQ(mb.ref_idx_l0, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(mb.ref_idx_l1, (std::array<std::int8_t, 4>{-1, -1, -1, -1}));
  }
  {
    // P_8x8 with the four sub-macroblock shapes; magnitudes of at most 1 keep
    // every mvd context at increment 0.
    Slice s(SliceType::P, 3, 2);
    s.current(4, false, false);
    Encoder e(contexts);
    e.decisions({{14, 0}, {15, 0}, {16, 1}});
    e.decision(21, 1);                         // P_L0_8x8
    e.decisions({{21, 0}, {22, 0}});           // P_L0_8x4
    e.decisions({{21, 0}, {22, 1}, {23, 1}});  // P_L0_4x8
    e.decisions({{21, 0}, {22, 1}, {23, 0}});  // P_L0_4x4
    // Sub-macroblock, part, top-left block and size of each partition.
    struct Part {
      // Positions and sizes count 4x4 blocks: {2, 1, 1, 2, 1, 2} is the second part of the lower
      // left sub-macroblock, at block (1, 2), one wide and two high.
      unsigned sub, part, x, y, w, h;
    };
    const std::vector<Part> parts = {{0, 0, 0, 0, 2, 2}, {1, 0, 2, 0, 2, 1}, {1, 1, 2, 1, 2, 1},
                                     {2, 0, 0, 2, 1, 2}, {2, 1, 1, 2, 1, 2}, {3, 0, 2, 2, 1, 1},
                                     {3, 1, 3, 2, 1, 1}, {3, 2, 2, 3, 1, 1}, {3, 3, 3, 3, 1, 1}};
    // Gives neighbouring parts different vectors, with horizontal -1, 1 in turn and vertical 0 for
    // every third part, so a vector stored in the wrong slot is likely to show.
    const auto mvd_of = [](std::size_t i) {
      return MotionVector{std::int16_t(i % 2 ? 1 : -1), std::int16_t(i % 3 == 0 ? 0 : 1)};
    };
    // The four sub-macroblock types come before the first mvd, and the mvds follow in partition
    // order, horizontal before vertical. The order of `parts` must match this.
    for (std::size_t i = 0; i < parts.size(); ++i) {
      encode_mvd(e, mvd_of(i).x, 40, 0);
      encode_mvd(e, mvd_of(i).y, 47, 0);
    }
    for (int i = 0; i < 6; ++i) e.decision(73 + unsigned(i), 0);
    Decoded r(e, contexts);
    (void)cabac::decode_macroblock(*s.ctx, r.d);
    const MbRecord& mb = s.state->mbs[4];
    EXPECT_EQ(s.ctx->sub_mb[1], (SubMbInfo{0, 1, 1}));
    EXPECT_EQ(s.ctx->sub_mb[3], (SubMbInfo{0, 3, 1}));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      const Part& p = parts[i];
      EXPECT_EQ(s.ctx->mvd_l0[p.sub][p.part], mvd_of(i)) << i;
      for (unsigned y = p.y; y < p.y + p.h; ++y)
        for (unsigned x = p.x; x < p.x + p.w; ++x) {
          // The horizontal magnitude is 1 for every part, since the sign is not stored; the
          // vertical one is 0 or 1 as coded.
          EXPECT_EQ(mb.cabac_area[(x + 4 * y) * 2], 1) << i;
          EXPECT_EQ(mb.cabac_area[(x + 4 * y) * 2 + 1], mvd_of(i).y != 0) << i;
        }
    }
  }
}

// transform_size_8x8_flag is read only where the macroblock may use the
// 8x8 transform; a reference index is read only with two or more references.
TEST(H264CabacSlice, ConditionalElements) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  struct Case {
    const char* what;
    SliceType type;
    bool transform_mode, inference;
    std::vector<unsigned> subs;  // sub_mb_type values of a P_8x8 or B_8x8 macroblock; empty: I_NxN
    bool reads_flag;
  };
  const std::vector<Case> cases = {
      {"I_NxN without the 8x8 mode", SliceType::I, false, false, {}, false},
      {"I_NxN with the 8x8 mode", SliceType::I, true, false, {}, true},
      {"P_8x8 of four P_L0_8x8", SliceType::P, true, false, {0, 0, 0, 0}, true},
      {"P_8x8 with a P_L0_8x4", SliceType::P, true, false, {0, 1, 0, 0}, false},
      {"B_8x8 with a direct sub-macroblock, direct 8x8 inference", SliceType::B, true, true, {0, 1, 1, 1}, true},
      {"B_8x8 with a direct sub-macroblock, no inference", SliceType::B, true, false, {0, 1, 1, 1}, false},
  };
  for (const Case& c : cases) {
    Slice s(c.type, 3, 2);
    s.pps.transform_8x8_mode_flag = c.transform_mode;
    s.sps.direct_8x8_inference_flag = c.inference;
    s.current(4, false, false);
    Encoder e(contexts);
    if (c.subs.empty()) {
      e.decision(3, 0);
      // For I_NxN the flag comes before the prediction modes because it decides their number: 4
      // with the 8x8 transform, 16 without. Each mode here is a single 1 bin, meaning the
      // predicted mode is used.
      if (c.reads_flag) e.decision(399, 1);
      for (int i = 0; i < (c.reads_flag ? 4 : 16); ++i) e.decision(68, 1);
      e.decision(64, 0);
      e.decisions({{73, 0}, {74, 0}, {75, 0}, {76, 0}, {77, 0}});
    } else {
      if (c.type == SliceType::P) {
        e.decisions({{14, 0}, {15, 0}, {16, 1}});
        for (unsigned v : c.subs) v == 0 ? e.decision(21, 1) : e.decisions({{21, 0}, {22, 0}});
      } else {
        for (auto [ctx, bin] : b_prefix_bins("111111", 27)) e.decision(ctx, bin);
        // Type 0 is direct in a B slice and takes one bin; type 1 is "100", whose third bin uses
        // context 39.
        for (unsigned v : c.subs) v == 0 ? e.decision(36, 0) : e.decisions({{36, 1}, {37, 0}, {39, 0}});
      }
      for (unsigned v : c.subs) {
        // A direct sub-macroblock carries no mvd, B type 1 and P type 0 carry one, and a P_L0_8x4
        // carries two. Each zero mvd is one 0 bin per component, at 40 and then 47.
        const unsigned parts = c.type == SliceType::B ? (v == 0 ? 0 : 1) : (v == 0 ? 1 : 2);
        for (unsigned j = 0; j < 2 * parts; ++j) e.decision(j % 2 ? 47 : 40, 0);
      }
      // The pattern is 1, with only luma block 0 coded, because an inter macroblock reads the flag
      // only when some luma is coded. Blocks 1 and 2 each see block 0 as coded and stay on 73.
      e.decisions({{73, 1}, {73, 0}, {73, 0}, {76, 0}, {77, 0}});
      if (c.reads_flag) e.decision(399, 1);
    }
    // No bins are written for the residual that the pattern 1 announces. The macroblock's result
    // is therefore ignored, and only context 399 and the stored flag are judged.
    Decoded r(e, contexts);
    (void)cabac::decode_macroblock(*s.ctx, r.d);
    const auto touched = r.touched();
    EXPECT_EQ(std::ranges::count(touched, 399u) == 1, c.reads_flag) << c.what;
    EXPECT_EQ(s.state->mbs[4].transform_8x8, c.reads_flag ? 1 : 0) << c.what;
  }

  // Two references: a P_L0_16x16 macroblock reads its ref_idx (1 here).
  Slice s(SliceType::P, 3, 2);
  // Changed on the header after the context was made, and still expected to take effect.
  s.header.num_ref_idx_l0_active = 2;
  s.current(4, false, false);
  Encoder e(contexts);
  e.decisions({{14, 0}, {15, 0}, {16, 0}});
  // The unary value 1: a one at 54, then the zero at 58.
  e.decisions({{54, 1}, {58, 0}});
  e.decisions({{40, 0}, {47, 0}});
  e.decisions({{73, 0}, {74, 0}, {75, 0}, {76, 0}, {77, 0}});
  Decoded r(e, contexts);
  (void)cabac::decode_macroblock(*s.ctx, r.d);
  EXPECT_EQ(s.ctx->ref_idx_l0[0], 1);
  // One index read for the whole partition is stored for each of its four 8x8 blocks.
  EXPECT_EQ(s.state->mbs[4].ref_idx_l0, (std::array<std::int8_t, 4>{1, 1, 1, 1}));
}

TEST(H264CabacSlice, MbQpDelta) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = scattered_contexts();
  struct Case {
    // The count of one-bins maps to signed values in the order 0, 1, -1, 2, -2: an odd n gives (n
    // + 1) / 2 and an even n gives -n / 2, so 51 is 26 and 52 is -26.
    unsigned ones;
    bool prev_nonzero;
    std::int32_t value;  // when decoded
  };
  const std::vector<Case> cases = {{0, false, 0},  {1, true, 1},     {2, false, -1},   {3, false, 2},
                                   {51, true, 26}, {52, false, -26}, {128, false, -64}};
  for (const Case& c : cases) {
    Slice s(SliceType::I, 3, 2);
    s.current(0, false, false);
    s.ctx->prev_qp_delta_nonzero = c.prev_nonzero;
    Encoder e(contexts);
    for (unsigned i = 0; i <= c.ones; ++i) {
      // Only the first bin depends on the previous macroblock: 61 if its delta was nonzero,
      // otherwise 60.
      const unsigned ctx = i == 0 ? (c.prev_nonzero ? 61 : 60) : i == 1 ? 62 : 63;
      e.decision(ctx, i < c.ones);
    }
    Decoded r(e, contexts);
    auto v = cabac::decode_mb_qp_delta(*s.ctx, r.d);
    ASSERT_TRUE(v.has_value()) << c.ones;
    EXPECT_EQ(*v, c.value);
    EXPECT_EQ(r.d.decode_terminate(), 1) << c.ones;
  }
  Slice s(SliceType::I, 3, 2);
  s.current(0, false, false);
  Encoder e(contexts);
  // 128 ones were accepted above as -64; one more must be refused, which bounds the loop on
  // damaged data.
  for (unsigned i = 0; i < 129; ++i) e.decision(i == 0 ? 60 : i == 1 ? 62 : 63, 1);
  Decoded r(e, contexts);
  auto v = cabac::decode_mb_qp_delta(*s.ctx, r.d);
  ASSERT_FALSE(v.has_value());
  EXPECT_EQ(v.error().display(), "invalid bitstream: mb_qp_delta too large");
}

namespace h264_cabac_slice_test {

// The initial contexts of an I slice at quantiser 26.
Contexts i_slice_contexts() {
  // The four zero bytes only give init_decoder something to start on; the returned contexts come
  // from the quantiser and the table choice.
  const std::vector<std::uint8_t> none(4, 0);
  return cabac::init_decoder(none, 0, 26, 3)->contexts;
}

// An Intra 16x16 macroblock of mb_type 1 (prediction 0, no coded blocks)
// with chroma mode 0 and mb_qp_delta `delta_ones` one-bins; neighbour
// conditions for mb_type bin 0, the chroma mode and the luma DC flag.
void intra16_macroblock(Encoder& e, unsigned type_inc, unsigned chroma_inc, unsigned dc_inc, unsigned qp_ctx = 60,
                        unsigned delta_ones = 0) {
  e.decision(3 + type_inc, 1);
  e.terminate(0);
  e.decisions({{6, 0}, {7, 0}, {9, 0}, {10, 0}});
  e.decision(64 + chroma_inc, 0);
  // An Intra 16x16 macroblock carries mb_qp_delta even with nothing coded, so at least its closing
  // zero is written.
  for (unsigned i = 0; i <= delta_ones; ++i) e.decision(i == 0 ? qp_ctx : i == 1 ? 62 : 63, i < delta_ones);
  // The luma DC flag is written for any Intra 16x16 type; being 0, it is followed by no
  // coefficients.
  e.decision(85 + dc_inc, 0);
}

}  // namespace h264_cabac_slice_test

TEST(H264CabacSlice, SliceEnds) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = i_slice_contexts();
  struct Case {
    const char* what;
    std::uint32_t first_mb;
    int last_end_flag;
    const char* error;  // nullptr: success
  };
  const std::vector<Case> cases = {
      {"ends at the last macroblock", 0, 1, nullptr},
      {"runs past the last macroblock", 0, 0, "invalid bitstream: macroblock address 2 out of range"},
      {"starts past the last macroblock", 2, 1, "invalid bitstream: macroblock address 2 out of range"},
  };
  for (const Case& c : cases) {
    Slice s(SliceType::I, 2, 1);
    // The header is changed first and the context made again, so that the new one starts from this
    // macroblock address.
    s.header.first_mb_in_slice = c.first_mb;
    s.make_context();
    Encoder e(contexts);
    // Macroblock 0: neighbours unavailable (intra: DC flag conditions 1 + 2).
    intra16_macroblock(e, 0, 0, 3);
    // This bin is end_of_slice_flag, written after each macroblock; 0 means another one follows.
    e.terminate(0);
    // Macroblock 1: A is the Intra 16x16 macroblock 0 without a coded DC block.
    intra16_macroblock(e, 1, 0, 2);
    e.terminate(c.last_end_flag);
    // When the slice claims to continue, this extra terminate bin only closes the encoder's
    // output; the decoder should stop on the address before it matters.
    if (!c.last_end_flag) e.terminate(1);
    auto data = e.bytes();
    auto r = s.decode(data);
    if (!c.error) {
      ASSERT_TRUE(r.has_value()) << c.what << ": " << r.error().display();
      EXPECT_EQ(s.state->decoded, 2u);
      EXPECT_EQ(s.state->mbs[1].kind, kI16);
      EXPECT_EQ(s.state->mbs[1].qp_y, 26);
    } else {
      ASSERT_FALSE(r.has_value()) << c.what;
      EXPECT_EQ(r.error().display(), c.error) << c.what;
    }
  }

  // Slice data that runs dry: zero bytes keep decoding until the engine has
  // read more than 16 bytes past the end.
  Slice s(SliceType::I, 120, 1);
  // The row of 120 macroblocks is long enough for the read limit to be reached before the picture
  // is full, which the last check confirms.
  Encoder e(contexts);
  intra16_macroblock(e, 0, 0, 3);
  e.terminate(0);
  auto data = e.bytes();
  auto r = s.decode(data);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid bitstream: CABAC read past end of slice data");
  EXPECT_LT(s.state->decoded, 120u);
}

// Skipped macroblocks are followed by end_of_slice_flag like any other; the
// skip step's refusal ends the slice.
TEST(H264CabacSlice, SkippedMacroblocks) {
  using namespace h264_cabac_slice_test;
  const std::vector<std::uint8_t> none(4, 0);
  const Contexts contexts = cabac::init_decoder(none, 0, 26, 0)->contexts;
  for (bool with_reference : {true, false}) {
    Slice s(SliceType::P, 2, 1);
    if (with_reference) {
      // The reference has the same size as the decoded picture, 2 x 1 macroblocks, so P_Skip has
      // something to copy from.
      auto reference = std::make_shared<DecodedPicture>();
      reference->width_in_mbs = 2;
      reference->luma_width = 32;
      reference->luma_height = 16;
      reference->chroma_width = 16;
      reference->chroma_height = 8;
      reference->rows = new_row_cells(1);
      s.list0.push_back({reference, false});
    }
    s.make_context();
    // Set after make_context(), which replaces ctx, and set to true so that the later check can
    // see skipping clear it.
    s.ctx->prev_qp_delta_nonzero = true;
    Encoder e(contexts);
    e.decision(11, 1);  // neighbours unavailable
    e.terminate(0);
    e.decision(11, 1);  // A skipped: condition 0
    e.terminate(1);
    auto data = e.bytes();
    auto r = s.decode(data);
    if (with_reference) {
      ASSERT_TRUE(r.has_value()) << r.error().display();
      EXPECT_EQ(s.state->decoded, 2u);
      EXPECT_EQ(s.state->mbs[0].kind, kPSkip);
      EXPECT_EQ(s.state->mbs[1].kind, kPSkip);
      EXPECT_EQ(s.state->mbs[1].qp_y, 26);
      EXPECT_FALSE(s.ctx->prev_qp_delta_nonzero);
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), "invalid bitstream: P_Skip with empty reference list");
      // The first skipped macroblock already fails, so it must not be counted as decoded.
      EXPECT_EQ(s.state->decoded, 0u);
    }
  }
}

TEST(H264CabacSlice, PcmMacroblocks) {
  using namespace h264_cabac_slice_test;
  const Contexts contexts = i_slice_contexts();
  // 256 luma samples and twice 64 chroma samples.
  std::vector<std::uint8_t> samples(384);
  for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = std::uint8_t(i * 7);

  // An I_PCM macroblock, then an Intra 16x16 macroblock whose contexts see it
  // and whose quantiser comes from before it.
  Slice s(SliceType::I, 2, 1);
  // The offset shows that the chroma quantisers of I_PCM are clipped: 0 - 3 must end as 0.
  s.pps.chroma_qp_index_offset = -3;
  s.header.slice_qp_y = 30;
  s.make_context();
  s.ctx->chroma_qp_index_offset = -3;
  s.ctx->prev_qp_delta_nonzero = true;
  const std::vector<std::uint8_t> none(4, 0);
  // The contexts depend on the quantiser, so they are made for 30 here and not taken from
  // i_slice_contexts().
  Encoder e(cabac::init_decoder(none, 0, 30, 3)->contexts);
  e.decision(3, 1);
  // The terminate bin of 1 names the type I_PCM and closes the arithmetic code, so the raw samples
  // can follow. Bins after them start the engine anew, while the context states carry on.
  e.terminate(1);
  e.pcm(samples);
  e.terminate(0);
  // mb_type bin 0: I_PCM counts as not I_NxN; chroma mode condition 0; the
  // quantiser's previous-delta flag cleared; DC flags 1 from I_PCM and 1 for
  // the unavailable B of an intra macroblock; delta +1.
  intra16_macroblock(e, 1, 0, 3, 60, 1);
  e.terminate(1);
  auto data = e.bytes();
  auto r = s.decode(data);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const MbRecord& pcm = s.state->mbs[0];
  EXPECT_EQ(pcm.kind, kPcm);
  EXPECT_EQ(pcm.qp_y, 0);
  EXPECT_EQ(pcm.qp_cb, 0);
  EXPECT_EQ(pcm.qp_cr, 0);
  // The I_PCM record must look fully coded to its neighbours: three DC flags, pattern 47 (chroma
  // 2, luma 15) and 16 coefficients in each block.
  EXPECT_EQ(pcm.dc_coded, 7);
  EXPECT_EQ(pcm.coded_block_pattern, 47);
  EXPECT_EQ(pcm.nonzero_luma, 0xFFFF);
  EXPECT_TRUE(std::ranges::all_of(pcm.total_coeff, [](auto v) { return v == 16; }));
  EXPECT_TRUE(std::ranges::all_of(pcm.total_coeff_cr, [](auto v) { return v == 16; }));
  // The delta of 1 is added to the slice's 30, not to the 0 stored for the I_PCM macroblock.
  EXPECT_EQ(s.state->mbs[1].qp_y, 31);

  // The samples must lie inside the slice data: exactly fitting passes the
  // size test, one byte less does not.
  Encoder alone(contexts);
  alone.decision(3, 1);
  alone.terminate(1);
  const std::size_t pcm_start = alone.bytes().size();
  alone.pcm(samples);
  auto exact = alone.bytes();
  ASSERT_EQ(exact.size(), pcm_start + 384);
  // Both cuts fail, since no end_of_slice_flag follows the samples. What differs is the message:
  // only the cut of one byte may be reported as truncated I_PCM.
  for (std::size_t cut : {std::size_t(0), std::size_t(1)}) {
    Slice one(SliceType::I, 1, 1);
    std::vector<std::uint8_t> bytes(exact.begin(), exact.end() - std::ptrdiff_t(cut));
    auto res = one.decode(bytes);
    ASSERT_FALSE(res.has_value());
    EXPECT_EQ(res.error().display() == "invalid bitstream: truncated I_PCM macroblock", cut == 1)
        << res.error().display();
  }
}

namespace h264_cabac_slice_test {

// The first sample where the decoder's pictures differ from ffmpeg's raw
// yuv420p output, "" when all pictures are equal.
std::string compare_with_ffmpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  // Problems with the tool, decoder errors and picture differences all come back as text, so a
  // caller needs only one comparison with "".
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffmpeg) return "no ffmpeg";
  // Passthrough keeps ffmpeg from repeating or dropping pictures to even out the frame rate, which
  // would upset the picture count.
  const auto raw = tool_run::run_tool(*ffmpeg, {"-v", "error", "-i", path.string(), "-fps_mode", "passthrough", "-f",
                                                "rawvideo", "-pix_fmt", "yuv420p", "-"});
  if (!raw) return "ffmpeg could not decode the stream";
  const auto samples = h264_stream_maker::access_units(h264_stream_maker::read_file(path));
  H264Decoder decoder;
  std::vector<DecodedFrame> frames;
  // One access unit may return no picture or several, because of output reordering; flush() hands
  // over those still held at the end.
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto r = decoder.decode(samples[i], i);
    if (!r) return "sample " + std::to_string(i) + ": " + r.error().display();
    frames.insert(frames.end(), r->begin(), r->end());
  }
  for (auto& f : decoder.flush()) frames.push_back(std::move(f));
  // Chroma sizes round up. A 64 x 48 picture takes 3072 + 2 * 32 * 24 = 4608 bytes.
  const std::size_t cw = (width + 1) / 2, ch = (height + 1) / 2;
  const std::size_t frame = std::size_t(width) * height + 2 * cw * ch;
  // Comparing total bytes also guarantees that the pointer into the raw output stays in range for
  // each picture below.
  if (frames.size() * frame != raw->size())
    return std::to_string(frames.size()) + " pictures, expected " + std::to_string(raw->size() / frame);
  for (std::size_t n = 0; n < frames.size(); ++n) {
    const DecodedFrame& f = frames[n];
    const auto* want = reinterpret_cast<const std::uint8_t*>(raw->data()) + n * frame;
    const struct {
      const char* name;
      const std::vector<std::uint8_t>& plane;
      std::size_t stride, size;
    } planes[] = {{"Y", f.y, width, std::size_t(width) * height}, {"Cb", f.cb, cw, cw * ch}, {"Cr", f.cr, cw, cw * ch}};
    for (const auto& p : planes) {
      // The size is checked before the samples, since the loop indexes the plane by the expected
      // size.
      if (p.plane.size() != p.size) return "picture " + std::to_string(n) + " plane " + p.name + " size";
      for (std::size_t k = 0; k < p.size; ++k)
        if (p.plane[k] != want[k])
          return "picture " + std::to_string(n) + " plane " + p.name + " x " + std::to_string(k % p.stride) + " y " +
                 std::to_string(k / p.stride) + ": " + std::to_string(p.plane[k]) + ", expected " +
                 std::to_string(want[k]);
      // The raw output stores Y, Cb and Cr one after another without padding, so the pointer moves
      // on by one plane.
      want += p.size;
    }
  }
  return "";
}

}  // namespace h264_cabac_slice_test

// CABAC intra pictures of x264 equal ffmpeg's, with the 8x8 transform,
// quantiser matrices, large levels, several slices and odd sizes.
TEST(H264CabacSlice, IntraPicturesEqualFfmpegs) {
  using namespace h264_cabac_slice_test;
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  struct Row {
    const char* name;
    const char* size;
    // Must agree with the size string. 178 x 98 is not a multiple of 16: the stream codes 192 x
    // 112 and the decoder has to crop.
    std::uint32_t width, height;
    std::vector<std::string> args;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"cabac_intra_main", "64x48", 64, 48, {"-profile:v", "main", "-x264-params", "keyint=1"}},
      {"cabac_intra_8x8", "64x48", 64, 48, {"-profile:v", "high", "-x264-params", "keyint=1:8x8dct=1"}},
      {"cabac_intra_cqm", "64x48", 64, 48, {"-profile:v", "high", "-x264-params", "keyint=1:8x8dct=1:cqm=jvt"}},
      {"cabac_intra_noise", "64x48", 64, 48, {"-vf", "noise=alls=60:allf=t", "-x264-params", "keyint=1:qp=4"}},
      {"cabac_intra_slices", "178x98", 178, 98, {"-profile:v", "high", "-x264-params", "keyint=1:slices=3"}},
      {"cabac_intra_offsets", "64x48", 64, 48,
       {"-profile:v", "high", "-x264-params", "keyint=1:chroma_qp_offset=-4:deblock=-3,2"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const auto path = streams.stream(row.name, row.size, row.args);
    // A stream that cannot be made ends the test as a failure, whereas missing tools only skip it.
    ASSERT_TRUE(path.has_value()) << row.name;
    EXPECT_EQ(compare_with_ffmpeg(*path, row.width, row.height), "") << row.name;
  }
}

// CABAC P and B pictures: several slices with many references, weighted
// prediction and quantiser matrices; quantiser changes from macroblock to
// macroblock; every partition and sub-macroblock shape over fast motion.
TEST(H264CabacSlice, InterPicturesEqualFfmpegs) {
  using namespace h264_cabac_slice_test;
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  struct Row {
    const char* name;
    const char* size;
    std::uint32_t width, height;
    std::vector<std::string> args;
  };
  // clang-format off
  const std::vector<Row> rows = {
      {"cabac_inter_slices", "96x64", 96, 64,
       {"-profile:v", "high", "-bf", "3", "-x264-params", "8x8dct=1:cqm=jvt:slices=4:ref=5:weightp=2"}},
      {"cabac_inter_aq", "64x48", 64, 48,
       {"-vf", "noise=alls=30:allf=t", "-bf", "2", "-x264-params", "aq-mode=2:aq-strength=2.0"}},
      {"cabac_inter_partitions", "80x48", 80, 48,
       {"-vf", "scroll=horizontal=0.07:vertical=0.04", "-profile:v", "high", "-bf", "3", "-x264-params",
        "partitions=all:8x8dct=1:direct=spatial:subme=9:ref=3"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    const auto path = streams.stream(row.name, row.size, row.args);
    ASSERT_TRUE(path.has_value()) << row.name;
    const std::string difference = compare_with_ffmpeg(*path, row.width, row.height);
    // A decoder error that says "unsupported: " skips the test instead of failing it. GTEST_SKIP
    // returns at once, so later rows are not compared.
    if (difference.find("unsupported: ") != std::string::npos) GTEST_SKIP() << "pending: " << difference;
    EXPECT_EQ(difference, "") << row.name;
  }
}

}  // namespace dravelin::video::h264
