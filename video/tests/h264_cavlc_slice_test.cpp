// CAVLC slice data: the macroblock type tables, hand-written macroblock bits
// with their errors, and intra pictures of x264 streams decoded slice by slice
// against ffmpeg's pictures.

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "h264_slice_harness.hpp"

namespace dravelin::video {
namespace h264_cavlc_slice_test {

using namespace h264;
using h264_slice_harness::failure;
using h264_slice_harness::SliceFixture;
using h264_stream_maker::BitWriter;

TEST(H264MbTypes, SliceTypeTablesMapEveryValue) {
  struct Case {
    char slice;
    std::uint32_t t;
    MbTypeInfo want;
  };
  // Arguments follow the order kind, shape, the two partitions' prediction flags, then the
  // Intra16x16 mode and coded block pattern, and ref0. In the flags, 1 is list 0, 2 is list 1 and
  // 3 is both.
  const auto info = [](std::uint8_t kind, std::uint8_t shape, std::uint8_t f0, std::uint8_t f1, std::uint8_t mode = 0,
                       std::uint8_t cbp = 0, std::uint8_t ref0 = 0) {
    MbTypeInfo m;
    m.kind = kind, m.shape = shape, m.pred_flags = {f0, f1}, m.intra16x16_pred_mode = mode;
    m.intra16x16_cbp = cbp, m.ref0 = ref0;
    return m;
  };
  const Case cases[] = {
      {'I', 0, info(1, 0, 0, 0)},         {'I', 1, info(3, 0, 0, 0, 0, 0)},    {'I', 8, info(3, 0, 0, 0, 3, 16)},
      {'I', 12, info(3, 0, 0, 0, 3, 32)}, {'I', 13, info(3, 0, 0, 0, 0, 15)},  {'I', 24, info(3, 0, 0, 0, 3, 47)},
      {'I', 25, info(4, 0, 0, 0)},        {'P', 0, info(8, 0, 1, 1)},          {'P', 2, info(8, 2, 1, 1)},
      {'P', 3, info(8, 3, 1, 1)},         {'P', 4, info(8, 3, 1, 1, 0, 0, 1)}, {'P', 5, info(1, 0, 0, 0)},
      {'P', 30, info(4, 0, 0, 0)},        {'B', 0, info(7, 0, 3, 3)},          {'B', 3, info(8, 0, 3, 3)},
      {'B', 4, info(8, 1, 1, 1)},         {'B', 5, info(8, 2, 1, 1)},          {'B', 13, info(8, 2, 1, 3)},
      {'B', 21, info(8, 2, 3, 3)},        {'B', 22, info(8, 3, 0, 0)},         {'B', 23, info(1, 0, 0, 0)},
      {'B', 48, info(4, 0, 0, 0)},
  };
  for (const Case& c : cases) {
    const auto got = c.slice == 'I' ? intra_mb_type(c.t) : c.slice == 'P' ? p_mb_type(c.t) : b_mb_type(c.t);
    ASSERT_TRUE(got.has_value()) << c.slice << " " << c.t;
    EXPECT_EQ(*got, c.want) << c.slice << " " << c.t;
  }
  // The limits are 25, 5 + 25 = 30 and 23 + 25 = 48. The message must name the value as read from
  // the slice, not the intra type left after subtracting the offset.
  EXPECT_EQ(intra_mb_type(26).error().display(), "invalid bitstream: mb_type 26 out of range");
  EXPECT_EQ(p_mb_type(31).error().display(), "invalid bitstream: mb_type 31 out of range");
  EXPECT_EQ(b_mb_type(49).error().display(), "invalid bitstream: mb_type 49 out of range");
}

TEST(H264MbTypes, SubMacroblockTypesAndCodedBlockPattern) {
  // The three fields are the direct flag, the shape (0 to 3 for 8x8, 8x4, 4x8 and 4x4) and the
  // list flags. A direct sub-macroblock carries both list flags although it has no syntax of its
  // own.
  EXPECT_EQ(*p_sub_mb_type(2), (SubMbInfo{0, 2, 1}));
  EXPECT_EQ(*b_sub_mb_type(0), (SubMbInfo{1, 0, 3}));
  EXPECT_EQ(*b_sub_mb_type(3), (SubMbInfo{0, 0, 3}));
  EXPECT_EQ(*b_sub_mb_type(7), (SubMbInfo{0, 2, 2}));
  EXPECT_EQ(*b_sub_mb_type(12), (SubMbInfo{0, 3, 3}));
  EXPECT_EQ(p_sub_mb_type(4).error().display(), "invalid bitstream: sub_mb_type 4 out of range");
  EXPECT_EQ(b_sub_mb_type(13).error().display(), "invalid bitstream: sub_mb_type 13 out of range");
  // Code 0 is 47 for intra and 0 for inter; code 47 is 41 intra, 41 inter... per the table.
  EXPECT_EQ(*coded_block_pattern_of(0, true), 47);
  EXPECT_EQ(*coded_block_pattern_of(0, false), 0);
  EXPECT_EQ(*coded_block_pattern_of(1, false), 16);
  // The same code means different patterns for intra and inter. Code 3 is used further down to
  // write an I_NxN macroblock with nothing coded.
  EXPECT_EQ(*coded_block_pattern_of(3, true), 0);
  EXPECT_EQ(coded_block_pattern_of(48, true).error().display(), "invalid bitstream: coded_block_pattern out of range");
}

// Hand-written slices of I_16x16 macroblocks with nothing coded.
TEST(H264CavlcSlice, IntraSliceLoopAndItsErrors) {
  {
    // The fixture takes its size in macroblocks, so four of them fill this picture and luma(31,
    // 31) is the last sample of macroblock 3.
    SliceFixture f(2, 2);
    BitWriter w;
    for (int i = 0; i < 4; ++i) h264_slice_harness::empty_i16x16(w);
    ASSERT_EQ(failure(f.decode(w)), "accepted");
    EXPECT_EQ(f.state->decoded, 4u);
    EXPECT_EQ(f.mb(3).kind, std::uint8_t(MbKind::Intra16x16));
    EXPECT_EQ(f.mb(3).qp_y, 26);
    // Macroblock 0 has no neighbours and predicts 128; the later ones average neighbours that are
    // already 128, so the grey reaches the last corner.
    EXPECT_EQ(f.luma(31, 31), 128);  // DC without neighbours
  }
  {
    // Data after the last macroblock.
    SliceFixture f(2, 1);
    BitWriter w;
    // The third macroblock has no place in a picture of two. The error comes after both valid ones
    // are finished, so they stay counted.
    for (int i = 0; i < 3; ++i) h264_slice_harness::empty_i16x16(w);
    EXPECT_EQ(failure(f.decode(w)), "invalid bitstream: macroblock address 2 out of range");
    EXPECT_EQ(f.state->decoded, 2u);
  }
  {
    SliceFixture f(2, 1);
    BitWriter w;
    w.ue(26);
    EXPECT_EQ(failure(f.decode(w)), "invalid bitstream: mb_type 26 out of range");
    EXPECT_EQ(f.state->decoded, 0u);
  }
  {
    SliceFixture f(2, 1);
    BitWriter w;
    // Type 3 is I_16x16 with DC prediction and no coefficients, so the next element is the chroma
    // mode, whose largest value is 3.
    w.ue(3).ue(4);
    EXPECT_EQ(failure(f.decode(w)), "invalid bitstream: intra_chroma_pred_mode out of range");
  }
  {
    SliceFixture f(2, 1);
    BitWriter w;
    w.ue(0);
    // Each 1 is a flag saying that the 4x4 block uses its predicted mode, so no mode bits follow.
    // Sixteen of them complete the luma modes of an I_NxN macroblock.
    for (int i = 0; i < 16; ++i) w.u(1, 1);
    w.ue(0).ue(48);
    EXPECT_EQ(failure(f.decode(w)), "invalid bitstream: coded_block_pattern out of range");
  }
  {
    SliceFixture f(2, 1);
    BitWriter w;
    // The allowed range is -26 to 25, so -27 is the first value below it.
    h264_slice_harness::empty_i16x16(w, 2, -27);
    EXPECT_EQ(failure(f.decode(w)), "invalid bitstream: mb_qp_delta -27 out of range");
  }
  {
    // A truncated slice is a bitstream error, the macroblock not counted.
    SliceFixture f(2, 1);
    const std::vector<std::uint8_t> rbsp = {0x20};  // ue(3), then nothing
    auto ctx = f.context();
    // The bytes go straight to the reader. 0x20 is 00100, the code for 3, followed by three zero
    // bits, so the next ue(v) runs out of data while looking for its first 1.
    BitReader reader(rbsp);
    EXPECT_EQ(failure(cavlc::decode_slice_data(*ctx, reader)), "bitstream error: unexpected end of bitstream");
    EXPECT_EQ(f.state->decoded, 0u);
  }
}

TEST(H264CavlcSlice, QuantiserChangesWrapAndCarryAcrossMacroblocks) {
  struct Case {
    std::int32_t start, delta, want;
  };
  // The sum wraps modulo 52: 0 - 26 + 52 = 26, 51 + 25 - 52 = 24 and 10 - 12 + 52 = 50. Both ends
  // of the delta range are covered.
  for (const Case c : {Case{0, -26, 26}, Case{51, 25, 24}, Case{26, 0, 26}, Case{10, -12, 50}}) {
    SliceFixture f(2, 1);
    f.header.slice_qp_y = c.start;
    BitWriter w;
    h264_slice_harness::empty_i16x16(w, 2, c.delta);
    ASSERT_EQ(failure(f.decode(w)), "accepted");
    EXPECT_EQ(f.mb(0).qp_y, c.want) << c.start << " " << c.delta;
  }
  // An I_NxN macroblock without coded residual reads no mb_qp_delta but stores
  // the carried QP_Y; chroma QP follows the offset, clipped at 0.
  SliceFixture f(2, 1);
  // Macroblock 0 moves the quantiser to 5 + 2 = 7, and macroblock 1 inherits it. Its Cb index is 7
  // - 12 = -5, clipped to 0, and its Cr index is 7 + 3 = 10, looked up in the chroma table.
  f.header.slice_qp_y = 5;
  f.pps.chroma_qp_index_offset = -12;
  f.pps.second_chroma_qp_index_offset = 3;
  BitWriter w;
  h264_slice_harness::empty_i16x16(w, 2, 2);
  w.ue(0);
  for (int i = 0; i < 16; ++i) w.u(1, 1);
  w.ue(0).ue(3);  // chroma DC, code 3 = coded_block_pattern 0
  ASSERT_EQ(failure(f.decode(w)), "accepted");
  EXPECT_EQ(f.mb(1).kind, std::uint8_t(MbKind::Intra4x4));
  EXPECT_EQ(f.mb(1).qp_y, 7);
  EXPECT_EQ(f.mb(1).qp_cb, 0);
  EXPECT_EQ(f.mb(1).qp_cr, kChromaQp[10]);
}

TEST(H264CavlcSlice, PcmMacroblockAlignsAndKeepsTheQuantiser) {
  SliceFixture f(3, 1);
  f.header.slice_qp_y = 30;
  BitWriter w;
  h264_slice_harness::empty_i16x16(w, 2, 4);  // QP 34, ends mid-byte
  // Type 25 is I_PCM. Its samples begin on a byte boundary, so zero bits must fill the current
  // byte first, and the first macroblock is there to make that padding matter.
  w.ue(25);
  while (w.bit_count() % 8 != 0) w.u(0, 1);
  // Luma counts up from 0 to 255 in raster order. Chroma counts down: Cb from 255 to 192, then Cr
  // from 191 to 128, so a swapped plane or a wrong row would show.
  for (int i = 0; i < 384; ++i) w.u(std::uint64_t(i < 256 ? i : 255 - (i - 256)), 8);
  // I_16x16 again, no qp change; the left PCM neighbour counts 16 coefficients,
  // so the empty DC block's coeff_token is the one for nC >= 8.
  w.ue(3).ue(0).se(0).u(0b000011, 6);
  ASSERT_EQ(failure(f.decode(w)), "accepted");
  const MbRecord& pcm = f.mb(1);
  EXPECT_EQ(pcm.kind, std::uint8_t(MbKind::IPcm));
  // The record stores 0 for the PCM macroblock, but the running quantiser stays 34. The next
  // macroblock, with a delta of 0, must therefore end up with 34.
  EXPECT_EQ(pcm.qp_y, 0);
  // The record claims everything as coded, with 16 coefficients in each block, because later
  // macroblocks consult it as a neighbour for their own parsing.
  EXPECT_EQ(pcm.coded_block_pattern, 47);
  EXPECT_EQ(pcm.nonzero_luma, 0xFFFF);
  EXPECT_EQ(pcm.total_coeff[5], 16);
  EXPECT_EQ(pcm.total_coeff_cr[3], 16);
  EXPECT_EQ(pcm.dc_coded, 7);
  EXPECT_EQ(f.luma(16, 0), 0);
  EXPECT_EQ(f.luma(16 + 15, 15), 255);
  EXPECT_EQ(f.state->cb[8], 255);
  // Macroblock 1 starts at chroma column 8, so this is the last Cr sample of its 8x8 block: 255 -
  // 127 = 128.
  EXPECT_EQ(f.state->cr[8 + 7 + 7 * f.state->chroma_stride], 255 - 64 - 63);
  EXPECT_EQ(f.mb(2).qp_y, 34);

  SliceFixture t(2, 1);
  BitWriter short_pcm;
  short_pcm.ue(25);
  // The macroblock needs 256 + 2 * 64 = 384 bytes of samples. One byte fewer must be refused
  // instead of read past the end.
  for (int i = 0; i < 383; ++i) short_pcm.u(7, 8);
  EXPECT_EQ(failure(t.decode(short_pcm)), "invalid bitstream: truncated I_PCM macroblock");
}

TEST(H264CavlcSlice, SkipRunsOfInterSlices) {
  SliceFixture f(2, 1, SliceType::P);
  BitWriter w;
  // The run of 3 exceeds the two macroblocks of the picture. It is checked before the first skip
  // is carried out, so nothing is counted.
  w.ue(3);
  EXPECT_EQ(failure(f.decode(w)), "invalid bitstream: mb_skip_run out of range");
  EXPECT_EQ(f.state->decoded, 0u);

  // A zero run goes straight to the macroblock layer: an intra one (mb_type 5 + t).
  SliceFixture g(1, 1, SliceType::P);
  BitWriter m;
  m.ue(0);
  // The last argument shifts the intra types to where P slices have them. No reference picture is
  // needed because nothing is predicted from one.
  h264_slice_harness::empty_i16x16(m, 2, 0, 5);
  ASSERT_EQ(failure(g.decode(m)), "accepted");
  EXPECT_EQ(g.mb(0).kind, std::uint8_t(MbKind::Intra16x16));
}

// The prediction syntax of inter macroblocks as the context holds it for the
// motion derivation. Each picture has one macroblock and as many references per
// list as are active.
TEST(H264CavlcSlice, InterPredictionSyntax) {
  // The bits callback writes a slice with one macroblock; the check callback then looks at the
  // context and the macroblock record that decoding left behind.
  struct Case {
    const char* name;
    SliceType type;
    std::uint32_t refs;  // num_ref_idx_active of both lists
    std::function<void(BitWriter&)> bits;
    std::function<void(const SliceContext&, const MbRecord&)> check;
  };
  const auto coeffs_none = [](BitWriter& w, int blocks) {
    for (int i = 0; i < blocks; ++i) w.u(1, 1);  // coeff_token of an empty block, nC 0
  };
  const Case cases[] = {
      {"P_L0_16x16, two references: ref_idx is one inverted bit; mvd keeps its low 16 bits", SliceType::P, 2,
       [](BitWriter& w) { w.ue(0).ue(0).u(0, 1).se(-3).se(70000).ue(0); },
       [](const SliceContext& c, const MbRecord& m) {
         // The leading zeros are the skip run and mb_type. With two references the index is a
         // single bit read inverted, so 0 means index 1.
         EXPECT_EQ(c.mb_type.kind, 8);
         EXPECT_EQ(c.ref_idx_l0[0], 1);
         // 70000 does not fit in a signed 16-bit component; dropping 65536 leaves 4464.
         EXPECT_EQ(c.mvd_l0[0][0], (MotionVector{-3, 70000 - 65536}));
         EXPECT_EQ(m.coded_block_pattern, 0);
       }},
      {"P_L0_L0_16x8, three references: ue(v)", SliceType::P, 3,
       [](BitWriter& w) { w.ue(0).ue(1).ue(2).ue(0).se(1).se(2).se(3).se(4).ue(0); },
       [](const SliceContext& c, const MbRecord&) {
         // Both reference indices come before the first motion vector difference. The first index
         // of mvd_l0 is the partition and the second the sub-partition.
         EXPECT_EQ(c.ref_idx_l0[0], 2);
         EXPECT_EQ(c.ref_idx_l0[1], 0);
         EXPECT_EQ(c.mvd_l0[0][0], (MotionVector{1, 2}));
         EXPECT_EQ(c.mvd_l0[1][0], (MotionVector{3, 4}));
       }},
      {"P_8x8ref0: no ref_idx, every index 0; sub-partition mvds", SliceType::P, 3,
       [](BitWriter& w) {
         // After the skip run and type 4 come the four sub-macroblock types 0 to 3. They need 1,
         // 2, 2 and 4 vector differences, nine pairs in all, with no reference index in between.
         w.ue(0).ue(4).ue(0).ue(1).ue(2).ue(3);
         w.se(1).se(1);                                       // 8x8
         w.se(2).se(2).se(3).se(3);                           // 8x4
         w.se(4).se(4).se(5).se(5);                           // 4x8
         for (int i = 0; i < 4; ++i) w.se(6 + i).se(-6 - i);  // 4x4
         w.ue(0);
       },
       [](const SliceContext& c, const MbRecord&) {
         EXPECT_EQ(c.mb_type.ref0, 1);
         EXPECT_EQ(c.ref_idx_l0, (std::array<std::int32_t, 4>{0, 0, 0, 0}));
         EXPECT_EQ(c.sub_mb[2], (SubMbInfo{0, 2, 1}));
         // The second 8x4 half of sub-macroblock 1 has the third pair, and the last 4x4 block has
         // i = 3, so 6 + 3 = 9 and -6 - 3 = -9.
         EXPECT_EQ(c.mvd_l0[1][1], (MotionVector{3, 3}));
         EXPECT_EQ(c.mvd_l0[3][3], (MotionVector{9, -9}));
       }},
      {"B_8x8 with a direct sub-macroblock: nothing read for it; 8x8 transform with direct inference", SliceType::B, 2,
       [&](BitWriter& w) {
         w.ue(0).ue(22).ue(0).ue(1).ue(2).ue(3);  // direct, L0, L1, Bi
         w.u(1, 1).u(0, 1);                       // ref_idx_l0 of 1 and 3: 0, 1
         w.u(0, 1).u(1, 1);                       // ref_idx_l1 of 2 and 3: 1, 0
         w.se(5).se(6).se(7).se(8);               // mvd_l0 of 1 and 3
         w.se(-5).se(-6).se(-7).se(-8);           // mvd_l1 of 2 and 3
         // A nonzero pattern is what makes the transform flag, the quantiser delta and the
         // coefficients below appear at all.
         w.ue(2);                                 // coded_block_pattern 1
         w.u(1, 1);                               // transform_size_8x8_flag
         w.se(0);
         // Pattern 1 codes one 8x8 luma block. In CAVLC an 8x8 transform block is still sent as
         // four interleaved 4x4 blocks, so four empty tokens are needed.
         coeffs_none(w, 4);
       },
       [](const SliceContext& c, const MbRecord& m) {
         EXPECT_EQ(c.sub_mb[0], (SubMbInfo{1, 0, 3}));
         // Entries for which nothing was read, here the direct sub-macroblock and the one using
         // list 1 alone, hold 0.
         EXPECT_EQ(c.ref_idx_l0, (std::array<std::int32_t, 4>{0, 0, 0, 1}));
         EXPECT_EQ(c.ref_idx_l1, (std::array<std::int32_t, 4>{0, 0, 1, 0}));
         EXPECT_EQ(c.mvd_l0[1][0], (MotionVector{5, 6}));
         EXPECT_EQ(c.mvd_l0[3][0], (MotionVector{7, 8}));
         EXPECT_EQ(c.mvd_l1[2][0], (MotionVector{-5, -6}));
         EXPECT_EQ(c.mvd_l1[3][0], (MotionVector{-7, -8}));
         EXPECT_EQ(m.coded_block_pattern, 1);
         EXPECT_EQ(m.transform_8x8, 1);
       }},
      {"B_Bi_16x16 reads both lists; B_Direct_16x16 none", SliceType::B, 2,
       [](BitWriter& w) { w.ue(0).ue(3).u(1, 1).u(1, 1).se(1).se(-1).se(2).se(-2).ue(0); },
       [](const SliceContext& c, const MbRecord&) {
         // The syntax goes list by list: both reference indices, then the list 0 difference, then
         // the list 1 difference.
         EXPECT_EQ(c.mb_type.pred_flags[0], 3);
         EXPECT_EQ(c.mvd_l0[0][0], (MotionVector{1, -1}));
         EXPECT_EQ(c.mvd_l1[0][0], (MotionVector{2, -2}));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SliceFixture f(1, 1, c.type);
    // Only the B_8x8 case codes any luma, so it is the only one in which the transform flag is
    // actually present in the bits.
    f.pps.transform_8x8_mode_flag = true;
    f.header.num_ref_idx_l0_active = f.header.num_ref_idx_l1_active = c.refs;
    f.header.direct_spatial_mv_pred_flag = true;
    // The lists get exactly as many pictures as the header declares active, so each index that can
    // be coded has a picture to predict from.
    for (std::uint32_t i = 0; i < c.refs; ++i) {
      f.list0.push_back({DecodedPicture::make(f.sps, 10 + i, -2 - std::int32_t(i)), false});
      f.list1.push_back({DecodedPicture::make(f.sps, 20 + i, 2 + std::int32_t(i)), false});
    }
    BitWriter w;
    c.bits(w);
    const auto r = f.decode(w);
    EXPECT_EQ(failure(r), "accepted");
    c.check(*f.last, f.mb(0));
  }
}

TEST(H264CavlcSlice, SkipRunToTheEndOfThePicture) {
  // The run covers every macroblock and the data ends: a whole picture of
  // P_Skip macroblocks; a run stopping short goes on with a macroblock.
  SliceFixture f(3, 1, SliceType::P);
  // P_Skip has no reference index in the stream and predicts from the first entry of list 0, so
  // one picture must be present.
  f.list0.push_back({DecodedPicture::make(f.sps, 5, 0), false});
  BitWriter all;
  all.ue(3);
  ASSERT_EQ(failure(f.decode(all)), "accepted");
  EXPECT_EQ(f.state->decoded, 3u);
  EXPECT_EQ(f.mb(2).kind, std::uint8_t(MbKind::PSkip));
  // Skipped macroblocks carry no quantiser delta and record the slice's value, 26.
  EXPECT_EQ(f.mb(2).qp_y, 26);

  SliceFixture g(3, 1, SliceType::P);
  g.list0.push_back({DecodedPicture::make(g.sps, 5, 0), false});
  BitWriter partial;
  partial.ue(2);
  // The run leaves macroblock 2, which is read without a further skip run in front of it. The 5
  // selects the intra types of P slices.
  h264_slice_harness::empty_i16x16(partial, 2, 0, 5);
  ASSERT_EQ(failure(g.decode(partial)), "accepted");
  EXPECT_EQ(g.mb(1).kind, std::uint8_t(MbKind::PSkip));
  EXPECT_EQ(g.mb(2).kind, std::uint8_t(MbKind::Intra16x16));

  // A run ending at the last macroblock with data after it.
  SliceFixture h(2, 1, SliceType::P);
  h.list0.push_back({DecodedPicture::make(h.sps, 5, 0), false});
  BitWriter over;
  // The run of 2 already fills the picture. The extra ue(0) means more data remains, so the loop
  // moves on to address 2 and must refuse it.
  over.ue(2).ue(0);
  EXPECT_EQ(failure(h.decode(over)), "invalid bitstream: macroblock address 2 out of range");
  EXPECT_EQ(h.state->decoded, 2u);
}

TEST(H264CavlcSlice, SecondSliceReachingADecodedMacroblockIsRefused) {
  SliceFixture f(2, 1);
  BitWriter w;
  h264_slice_harness::empty_i16x16(w);
  h264_slice_harness::empty_i16x16(w);
  ASSERT_EQ(failure(f.decode(w)), "accepted");
  // The fixture keeps its picture state between decodes, so this acts as a second slice starting
  // on a macroblock the first one has finished.
  f.header.first_mb_in_slice = 1;
  BitWriter again;
  h264_slice_harness::empty_i16x16(again);
  EXPECT_EQ(failure(f.decode(again)), "invalid bitstream: macroblock 1 decoded twice");
  EXPECT_EQ(f.state->decoded, 2u);
  // The per-row count must equal the picture width of 2; counting the repeated macroblock would
  // make it 3.
  EXPECT_EQ(f.state->row_counts[0], 2u);
}

// A sample whose slices overlap: every later slice covering a decoded
// macroblock is refused, the picture counts each macroblock once and leaves
// the decoder complete.
TEST(H264CavlcSlice, OverlappingSlicesOfOneSampleDecodeEachMacroblockOnce) {
  using h264_stream_maker::annexb_unit;
  // The low five bits of the header bytes give the unit type: 0x67 is a sequence parameter set,
  // 0x68 a picture parameter set and 0x65 an IDR slice.
  std::vector<std::uint8_t> sample =
      annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 2, 1).trailing().bytes());
  const auto pps = annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
  sample.insert(sample.end(), pps.begin(), pps.end());
  const auto slice = [](std::uint32_t first_mb, int macroblocks) {
    BitWriter w;
    w.ue(first_mb).ue(7).ue(0).u(0, 4).ue(0).u(0, 4).flag(false).flag(false).se(0);
    // Vertical prediction without a row above writes zeros, unlike the grey
    // of a macroblock never decoded.
    for (int i = 0; i < macroblocks; ++i) h264_slice_harness::empty_i16x16(w, 0);
    return annexb_unit(0x65, w.trailing().bytes());
  };
  const auto whole = slice(0, 2);
  sample.insert(sample.end(), whole.begin(), whole.end());
  // Two hundred more slices each cover macroblock 1 again. If each were counted, the total would
  // go far beyond the two macroblocks of the picture.
  for (int i = 0; i < 200; ++i) {
    const auto again = slice(1, 1);
    sample.insert(sample.end(), again.begin(), again.end());
  }
  H264Decoder decoder;
  const auto r = decoder.decode(sample, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid bitstream: macroblock 1 decoded twice");
  // The sample as a whole reports an error, yet its picture was completed by the first slice and
  // still comes out once on flush.
  const auto frames = decoder.flush();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].width, 32u);
  // Column 3 lies in macroblock 0 and column 17 in macroblock 1. Zeros in both show that the
  // decoded samples were kept.
  EXPECT_EQ(frames[0].y[3], 0);
  EXPECT_EQ(frames[0].y[17], 0);
}

// Random slice data of every slice type ends in a result, never in a throw
// or a stray write, and leaves counts that match the records.
TEST(H264CavlcSlice, RandomSliceDataEndsInAResult) {
  // The fixed seed keeps the inputs the same from run to run, so a reported attempt number can be
  // reproduced.
  std::mt19937 random(27);
  const SliceType types[] = {SliceType::I, SliceType::P, SliceType::B};
  int accepted = 0;
  for (int attempt = 0; attempt < 1500; ++attempt) {
    SliceFixture f(3, 2, types[attempt % 3]);
    // The remainders by 2, 3, 4 and 5 combine slice type, transform flag, reference count and
    // constrained prediction differently, and the pattern repeats after 60 attempts.
    f.pps.transform_8x8_mode_flag = attempt % 2 == 0;
    f.pps.constrained_intra_pred_flag = attempt % 5 == 0;
    f.header.num_ref_idx_l0_active = f.header.num_ref_idx_l1_active = 1 + attempt % 4;
    f.header.direct_spatial_mv_pred_flag = true;
    // The lists always hold four pictures, the largest active count used, so no accepted index
    // lacks an entry.
    for (std::uint32_t i = 0; i < 4; ++i) {
      f.list0.push_back({DecodedPicture::make(f.sps, 10 + i, -2 - std::int32_t(i)), false});
      f.list1.push_back({DecodedPicture::make(f.sps, 20 + i, 2 + std::int32_t(i)), false});
    }
    std::vector<std::uint8_t> rbsp(1 + random() % 96);
    for (auto& b : rbsp) b = std::uint8_t(random());
    // Every other attempt begins with a small skip run or an I_16x16 type, so the
    // bits reach deeper into the macroblock layer.
    if (attempt % 2 == 1) rbsp[0] = std::uint8_t((rbsp[0] & 0x0F) | 0x30);
    auto ctx = f.context();
    BitReader reader(rbsp);
    std::expected<void, H264Error> r;
    EXPECT_NO_THROW(r = cavlc::decode_slice_data(*ctx, reader)) << "attempt " << attempt;
    accepted += r.has_value() ? 1 : 0;
    std::uint32_t started = 0;
    // A record gets its slice number when its macroblock starts, but the macroblock is counted
    // only once finished. One that fails midway is therefore started and not decoded, which is why
    // the counts need not be equal.
    for (const MbRecord& m : f.state->mbs) started += m.slice_number == 0 ? 1 : 0;
    EXPECT_LE(f.state->decoded, started) << "attempt " << attempt;
  }
  // At least one attempt must fail, otherwise the random bits would not have reached any error
  // path.
  EXPECT_LT(accepted, 1500);
}

TEST(H264CavlcSlice, LumaNcFromNeighboursOfTheSameSlice) {
  SliceFixture f(2, 2);
  auto ctx = f.context();
  const auto s = std::int32_t(ctx->slice_number);
  // The three neighbours are marked as belonging to the current slice, the condition for their
  // counts to be used. Counts are indexed in raster order, cell (x, y) at 4 * y + x.
  for (std::uint32_t a : {0u, 1u, 2u}) f.state->mbs[a].reset(s);
  f.state->mbs[0].total_coeff[15] = 4;  // above macroblock 2, cell (3, 3)
  f.state->mbs[1].total_coeff[12] = 9;  // above macroblock 3, cell (0, 3)
  f.state->mbs[2].total_coeff[3] = 7;   // left of macroblock 3, cell (3, 0)
  ASSERT_TRUE(slicedec::start_macroblock(*ctx, 3).has_value());
  // The rounded average of left and above: (7 + 9 + 1) >> 1 = 8. The 4 stored in macroblock 0 is
  // diagonal to macroblock 3 and must not enter.
  EXPECT_EQ(cavlc::luma_nc(*ctx, 0), (7 + 9 + 1) >> 1);
  ctx->mb().total_coeff[0] = 3;
  // The argument is a raster cell too, so 1 is to the right of cell 0, and 4 is below it.
  EXPECT_EQ(cavlc::luma_nc(*ctx, 1), (3 + 0 + 1) >> 1);  // left inside, above B's cell (1, 3)
  EXPECT_EQ(cavlc::luma_nc(*ctx, 4), (0 + 3 + 1) >> 1);  // above inside, left A's cell (3, 1)
  ctx->mb().total_coeff[5] = 6;
  EXPECT_EQ(cavlc::luma_nc(*ctx, 6), 3);  // (6 + 0 + 1) >> 1, both inside

  // B of another slice: only A counts.
  f.state->mbs[1].slice_number = s + 1;
  // Resetting the slice number makes macroblock 3 look undecoded, so it can be started again
  // without being refused as decoded twice.
  f.state->mbs[3].slice_number = -1;
  ASSERT_TRUE(slicedec::start_macroblock(*ctx, 3).has_value());
  // With one neighbour available its count is taken as it is. Averaging with a missing one as 0
  // would give (7 + 0 + 1) >> 1 = 4.
  EXPECT_EQ(cavlc::luma_nc(*ctx, 0), 7);
  // The left cell lies in the macroblock itself. Its earlier count of 3 must have been cleared by
  // the restart, and nothing is available above, so the result is 0.
  EXPECT_EQ(cavlc::luma_nc(*ctx, 1), 0);
}

// Intra pictures of libx264 streams, without and with the loop filter, every
// picture compared with ffmpeg's.
struct IntraStream {
  const char* name;
  const char* size;
  std::vector<std::string> args;
};

class H264CavlcIntraPictures : public testing::TestWithParam<IntraStream> {};

TEST_P(H264CavlcIntraPictures, EqualFfmpeg) {
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg not found";
  const IntraStream& s = GetParam();
  // The prefix keeps these streams apart from those of the decoder suite, whose names are chosen
  // separately.
  const auto path = streams.stream(std::string("cavlc_intra_") + s.name, s.size, s.args);
  ASSERT_TRUE(path.has_value());
  const auto expected = h264_slice_harness::ffmpeg_pictures(*path);
  ASSERT_TRUE(expected.has_value());
  const auto pictures = h264_slice_harness::decode_intra_stream(h264_stream_maker::read_file(*path));
  ASSERT_FALSE(pictures.empty());
  // The reference is one run of bytes with all pictures back to back, so the offset moves on by
  // the size of each picture compared.
  std::size_t offset = 0;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    ASSERT_EQ(h264_slice_harness::first_difference(pictures[i], *expected, offset, i), "");
    offset += pictures[i].bytes.size();
  }
  // Equality at the end shows that ffmpeg produced no further pictures which the decoder missed.
  EXPECT_EQ(offset, expected->size());
}

// CAVLC streams through the decoder: samples (access units) in, cropped frames
// out in output order, each equal to ffmpeg's.
class H264CavlcDecoder : public testing::TestWithParam<IntraStream> {};

TEST_P(H264CavlcDecoder, FramesEqualFfmpeg) {
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg not found";
  const IntraStream& s = GetParam();
  const auto path = streams.stream(std::string("cavlc_decoder_") + s.name, s.size, s.args);
  ASSERT_TRUE(path.has_value());
  const auto expected = h264_slice_harness::ffmpeg_pictures(*path);
  ASSERT_TRUE(expected.has_value());
  H264Decoder decoder;
  std::vector<DecodedFrame> frames;
  std::uint64_t tag = 0;
  // Each access unit is one call. It may return no frame or several, because frames leave in
  // output order, and the flush afterwards collects those still held back.
  for (const auto& unit : h264_stream_maker::access_units(h264_stream_maker::read_file(*path))) {
    auto out = decoder.decode(unit, tag++);
    ASSERT_TRUE(out.has_value()) << "sample " << tag - 1 << ": " << out.error().display();
    frames.insert(frames.end(), out->begin(), out->end());
  }
  for (auto& f : decoder.flush()) frames.push_back(std::move(f));
  ASSERT_EQ(frames.size(), 10u);
  std::size_t offset = 0;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const DecodedFrame& f = frames[i];
    // Rows are copied without their stride padding, luma first, then Cb and Cr, so the bytes line
    // up with ffmpeg's tightly packed output.
    h264_slice_harness::Planes p;
    p.width = f.width;
    p.height = f.height;
    for (std::uint32_t y = 0; y < f.height; ++y)
      for (std::uint32_t x = 0; x < f.width; ++x) p.bytes.push_back(f.y[y * f.luma_stride + x]);
    for (const auto* plane : {&f.cb, &f.cr})
      for (std::uint32_t y = 0; y < f.chroma_height; ++y)
        for (std::uint32_t x = 0; x < f.chroma_width; ++x) p.bytes.push_back((*plane)[y * f.chroma_stride + x]);
    ASSERT_EQ(h264_slice_harness::first_difference(p, *expected, offset, i), "");
    offset += p.bytes.size();
  }
  EXPECT_EQ(offset, expected->size());
}

// Baseline streams cannot use CABAC, so only the High entries must switch it off. 178x98 is not a
// multiple of 16: it is coded as 192x112 and tests the cropping.
INSTANTIATE_TEST_SUITE_P(
    Streams, H264CavlcDecoder,
    testing::Values(
        IntraStream{
            "intra_8x8_slices", "178x98", {"-profile:v", "high", "-x264-params", "keyint=1:cabac=0:8x8dct=1:slices=2"}},
        IntraStream{"baseline_p", "176x144", {"-profile:v", "baseline", "-x264-params", "keyint=5:ref=3"}},
        IntraStream{"baseline_p_partitions",
                    "176x144",
                    {"-profile:v", "baseline", "-x264-params", "partitions=all:ref=2:slices=2:qp=20"}},
        IntraStream{"high_b_cavlc",
                    "176x144",
                    {"-profile:v", "high", "-x264-params",
                     "cabac=0:bframes=3:b-pyramid=strict:8x8dct=1:ref=3:weightb=1:direct=spatial"}},
        IntraStream{"high_b_temporal",
                    "176x144",
                    {"-profile:v", "high", "-x264-params",
                     "cabac=0:bframes=2:direct=temporal:partitions=all:weightp=2:8x8dct=1"}},
        IntraStream{"constrained_p",
                    "176x144",
                    {"-profile:v", "baseline", "-x264-params", "constrained-intra=1:intra-refresh=1:keyint=4"}}),
    [](const testing::TestParamInfo<IntraStream>& i) { return std::string(i.param.name); });

// keyint=1 makes every picture intra, and the loop filter is off so that a mismatch points to
// parsing, prediction or residual. The extra parameters are appended directly, so they must be
// empty or begin with a colon.
std::vector<std::string> intra_args(const std::string& profile, const std::string& params) {
  return {"-profile:v", profile, "-x264-params", "keyint=1:no-deblock=1:cabac=0" + params};
}
// The same streams with the loop filter left on.
std::vector<std::string> filtered_intra_args(const std::string& profile, const std::string& params) {
  return {"-profile:v", profile, "-x264-params", "keyint=1:cabac=0" + params};
}

// The first nine entries run without the loop filter and the last five with it; when only a
// filtered entry fails, its unfiltered counterpart narrows the search to the filter. The 16x16
// stream has a single macroblock, so every prediction from outside it lacks neighbours.
INSTANTIATE_TEST_SUITE_P(
    Streams, H264CavlcIntraPictures,
    testing::Values(IntraStream{"baseline", "176x144", intra_args("baseline", "")},
                    IntraStream{"slices", "176x144", intra_args("baseline", ":slices=3")},
                    IntraStream{"tiny", "16x16", intra_args("baseline", "")},
                    IntraStream{"cropped", "178x98", intra_args("baseline", "")},
                    IntraStream{"constrained", "176x144", intra_args("baseline", ":constrained-intra=1")},
                    IntraStream{"low_qp", "176x144", intra_args("baseline", ":qp=4")},
                    IntraStream{"high_8x8", "176x144", intra_args("high", ":8x8dct=1")},
                    IntraStream{"high_cqm", "176x144", intra_args("high", ":8x8dct=1:cqm=jvt")},
                    IntraStream{"chroma_offset", "176x144", intra_args("high", ":chroma-qp-offset=-7")},
                    IntraStream{"filtered", "176x144", filtered_intra_args("baseline", "")},
                    IntraStream{"filtered_slices", "176x144", filtered_intra_args("baseline", ":slices=3")},
                    IntraStream{"filtered_offsets", "176x144", filtered_intra_args("baseline", ":deblock=-3,2")},
                    IntraStream{"filtered_8x8", "178x98", filtered_intra_args("high", ":8x8dct=1:chroma-qp-offset=3")},
                    IntraStream{"filtered_constrained", "176x144",
                                filtered_intra_args("baseline", ":constrained-intra=1:qp=40")}),
    [](const testing::TestParamInfo<IntraStream>& i) { return std::string(i.param.name); });

}  // namespace h264_cavlc_slice_test
}  // namespace dravelin::video
