// Picture order count of the three types, the wrapping of crafted sums, and
// the POC state through a decoder that meets frame_num gaps.

#include <gtest/gtest.h>

#include <limits>

#include "h264_stream_maker.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/picture.hpp"

namespace dravelin::video {
namespace h264_poc_test {

using h264::PocState;
using h264::SliceHeader;
using h264::Sps;
using h264_stream_maker::BitWriter;

SliceHeader header(std::uint32_t frame_num, std::uint8_t ref_idc, bool idr = false, std::uint32_t lsb = 0) {
  SliceHeader h;
  h.frame_num = frame_num;
  h.nal_ref_idc = ref_idc;
  h.idr = idr;
  h.pic_order_cnt_lsb = lsb;
  return h;
}

Sps sps_of_type(std::uint32_t type) {
  Sps s;
  s.pic_order_cnt_type = type;
  s.log2_max_frame_num = 4;
  s.log2_max_pic_order_cnt_lsb = type == 0 ? 4 : 0;
  return s;
}

}  // namespace h264_poc_test

using namespace h264_poc_test;

TEST(H264Poc, TypeZeroFollowsTheLsbAcrossItsWrap) {
  const Sps sps = sps_of_type(0);
  const struct {
    PocState state;
    SliceHeader h;
    std::int32_t top;
    std::int32_t msb;
  } cases[] = {
      {{0, 14, 0, 0}, header(1, 1, false, 1), 17, 16},  // lsb wrapped forward
      {{16, 1, 0, 0}, header(1, 1, false, 15), 15, 0},  // and back
      {{0, 6, 0, 0}, header(1, 1, false, 12), 12, 0},   // half the range: no wrap
      {{32, 9, 0, 0}, header(0, 3, true, 4), 4, 0},     // IDR restarts
  };
  for (const auto& c : cases) {
    const auto poc = h264::picture_order_count(c.state, c.h, sps);
    EXPECT_EQ(poc.top_field_order_cnt, c.top);
    EXPECT_EQ(poc.pic_order_cnt_msb, c.msb);
  }
  SliceHeader bottom = header(1, 1, false, 3);
  bottom.delta_pic_order_cnt_bottom = -2;
  EXPECT_EQ(h264::picture_order_count({}, bottom, sps).bottom_field_order_cnt, 1);
}

TEST(H264Poc, TypesOneAndTwo) {
  Sps one = sps_of_type(1);
  one.offset_for_ref_frame = {2, 3};
  one.offset_for_non_ref_pic = -1;
  one.offset_for_top_to_bottom_field = 1;
  // Reference frame 3: absFrameNum 3 is one full cycle (5) plus the first
  // offset (2).
  auto poc = h264::picture_order_count({0, 0, 0, 2}, header(3, 1), one);
  EXPECT_EQ(poc.top_field_order_cnt, 7);
  EXPECT_EQ(poc.bottom_field_order_cnt, 8);
  // Non-reference frame 3: absFrameNum 2 gives 5, then -1.
  poc = h264::picture_order_count({0, 0, 0, 2}, header(3, 0), one);
  EXPECT_EQ(poc.top_field_order_cnt, 4);
  // frame_num below the previous one: FrameNumOffset grows by MaxFrameNum.
  poc = h264::picture_order_count({0, 0, 0, 15}, header(0, 1), one);
  EXPECT_EQ(poc.frame_num_offset, 16);

  const Sps two = sps_of_type(2);
  EXPECT_EQ(h264::picture_order_count({0, 0, 16, 5}, header(6, 1), two).top_field_order_cnt, 44);
  EXPECT_EQ(h264::picture_order_count({0, 0, 16, 5}, header(6, 0), two).top_field_order_cnt, 43);
  EXPECT_EQ(h264::picture_order_count({0, 0, 16, 5}, header(2, 1), two).top_field_order_cnt, 68);
  EXPECT_EQ(h264::picture_order_count({0, 0, 16, 5}, header(0, 3, true), two).top_field_order_cnt, 0);
}

// Crafted offsets and a FrameNumOffset near the 32-bit limit wrap modulo
// 2^32 (the sanitizer build would flag an overflow).
TEST(H264Poc, CraftedSumsWrap) {
  constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();
  Sps one = sps_of_type(1);
  one.offset_for_ref_frame = {kMax, kMax};
  one.offset_for_non_ref_pic = kMax;
  auto poc = h264::picture_order_count({0, 0, 0, 0}, header(2, 1), one);
  EXPECT_EQ(poc.top_field_order_cnt, -2);
  poc = h264::picture_order_count({0, 0, 0, 0}, header(9, 1), one);  // 4 cycles + offset 0
  EXPECT_EQ(poc.top_field_order_cnt, h264::wrap_add(h264::wrap_mul(4, -2), kMax));
  poc = h264::picture_order_count({0, 0, kMax - 5, 15}, header(1, 0), one);
  EXPECT_EQ(poc.frame_num_offset, std::numeric_limits<std::int32_t>::min() + 10);

  const Sps two = sps_of_type(2);
  poc = h264::picture_order_count({0, 0, kMax - 5, 15}, header(1, 1), two);
  EXPECT_EQ(poc.top_field_order_cnt, h264::wrap_mul(2, std::numeric_limits<std::int32_t>::min() + 11));
  PocState state{0, 0, kMax, 15};
  h264::report_gap_frame_num(state, 3, 16);
  EXPECT_EQ(state.prev_frame_num_offset, std::numeric_limits<std::int32_t>::min() + 15);
  EXPECT_EQ(state.prev_frame_num, 3);
}

// An IDR then P pictures at frame_num 40000 and 10 (the second gap wraps):
// each gap leaves placeholders only for the last two values, and the POC
// (type 2) counts every value of the gaps.
TEST(H264Poc, DecoderFillsLongGapsWithFewPlaceholders) {
  BitWriter sps;
  sps.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(12).ue(2).ue(2).flag(true).ue(1).ue(1).flag(true).flag(true).flag(false).flag(
      false);
  std::vector<std::uint8_t> stream = h264_stream_maker::annexb_unit(0x67, sps.trailing().bytes());
  const auto pps = h264_stream_maker::annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
  stream.insert(stream.end(), pps.begin(), pps.end());
  BitWriter idr;
  idr.ue(0).ue(7).ue(0).u(0, 16).ue(0).flag(false).flag(false).se(0).u(0xFF, 8);
  const auto p_slice = [](std::uint32_t frame_num) {
    BitWriter w;
    w.ue(0).ue(5).ue(0).u(frame_num, 16).flag(false).flag(false).flag(false).se(0).u(0xFF, 8);
    return h264_stream_maker::annexb_unit(0x41, w.trailing().bytes());
  };
  const auto first = h264_stream_maker::annexb_unit(0x65, idr.trailing().bytes());
  stream.insert(stream.end(), first.begin(), first.end());

  H264Decoder decoder;
  // The slices carry no macroblocks; what their slice data reports does not
  // matter here.
  (void)decoder.decode(stream, 0);
  (void)decoder.decode(p_slice(40000), 1);
  (void)decoder.decode(p_slice(10), 2);

  const auto& entries = decoder.dpb().entries;
  std::size_t gaps = 0;
  for (const auto& e : entries) gaps += e.gap;
  EXPECT_LE(gaps, 1u);
  ASSERT_FALSE(entries.empty());
  const auto& last = entries.back();
  EXPECT_EQ(last.frame_num, 10);
  // IDR 1, placeholders 2 and 3, P 4, placeholders 5 and 6, P 7.
  EXPECT_EQ(last.picture->picture_id, 7u);
  EXPECT_EQ(last.poc, 2 * (65536 + 10));
  EXPECT_EQ(decoder.poc_state().prev_frame_num_offset, 65536);
  EXPECT_EQ(decoder.poc_state().prev_frame_num, 10);
}

// frame_num 3 after an IDR at 0 fills 1 and 2 with placeholders; an SPS of
// another width then outputs what waits and empties the buffer.
TEST(H264Poc, ShortGapAndSequenceChange) {
  const auto parameter_sets = [](std::uint32_t width_mbs) {
    std::vector<std::uint8_t> out = h264_stream_maker::annexb_unit(
        0x67, h264_stream_maker::baseline_sps_bits(0, width_mbs, 2, 2, 4).trailing().bytes());
    const auto pps = h264_stream_maker::annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
    out.insert(out.end(), pps.begin(), pps.end());
    return out;
  };
  const auto with_slice = [](std::vector<std::uint8_t> sample, bool idr, std::uint32_t frame_num) {
    BitWriter w;
    w.ue(0).ue(idr ? 7 : 5).ue(0).u(frame_num, 4);
    if (idr) w.ue(0);
    if (!idr) w.flag(false).flag(false);
    w.flag(false);
    if (idr) w.flag(false);
    w.se(0).u(0xFF, 8);
    const auto unit = h264_stream_maker::annexb_unit(idr ? 0x65 : 0x41, w.trailing().bytes());
    sample.insert(sample.end(), unit.begin(), unit.end());
    return sample;
  };
  H264Decoder d;
  (void)d.decode(with_slice(parameter_sets(2), true, 0), 0);
  (void)d.decode(with_slice({}, false, 3), 1);
  std::vector<std::int32_t> gap_frames;
  for (const auto& e : d.dpb().entries) {
    if (e.gap) gap_frames.push_back(e.frame_num);
  }
  EXPECT_EQ(gap_frames, (std::vector<std::int32_t>{1, 2}));
  EXPECT_EQ(d.dpb().entries.back().poc, 6);
  EXPECT_TRUE(d.take_output().empty());

  // The same size again keeps the buffer; another width empties it.
  (void)d.decode(with_slice(parameter_sets(2), false, 4), 2);
  EXPECT_EQ(d.dpb().entries.size(), 5u);
  (void)d.decode(with_slice(parameter_sets(3), true, 0), 3);
  const auto out = d.take_output();
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[0].tag, 0u);
  EXPECT_EQ(out[2].tag, 2u);
  ASSERT_EQ(d.dpb().entries.size(), 1u);
  EXPECT_EQ(d.flush().at(0).width, 48u);
}

}  // namespace dravelin::video

namespace dravelin::video {

// Decoding entered at the I picture of an open group, one that is no IDR
// picture, with frame_num 5 and a POC lsb of 14 of 16 (POC -2 from a fresh
// count), then a P picture (POC 6) and a B picture between them (POC 2).
// No frames are made up for the frame numbers before the I picture, so the
// B picture's lists hold the real pictures first: the I picture before it,
// the P picture after it. A P picture entering a stream still gets its
// made-up references.
TEST(H264Poc, DecodingEnteredAtAnIntraPictureMakesNoFramesUp) {
  using h264_stream_maker::annexb_unit;
  std::vector<std::uint8_t> stream =
      annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 2, 2, 0, 4).trailing().bytes());
  const auto pps = annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
  stream.insert(stream.end(), pps.begin(), pps.end());
  // Slice types 7 (I), 5 (P), 6 (B); reference pictures mark by the sliding
  // window. The slice data is left out: what it reports does not matter.
  const auto slice = [](std::uint32_t type, std::uint32_t frame_num, std::uint32_t lsb, bool reference) {
    BitWriter w;
    w.ue(0).ue(type).ue(0).u(frame_num, 4).u(lsb, 4);
    if (type == 6) w.flag(true);
    if (type != 7) w.flag(false).flag(false);
    if (type == 6) w.flag(false);
    if (reference) w.flag(false);
    w.se(0).u(0xFF, 8);
    return annexb_unit(reference ? 0x41 : 0x01, w.trailing().bytes());
  };
  const auto intra = slice(7, 5, 14, true);
  stream.insert(stream.end(), intra.begin(), intra.end());

  H264Decoder decoder;
  (void)decoder.decode(stream, 0);
  ASSERT_EQ(decoder.dpb().entries.size(), 1u);
  EXPECT_EQ(decoder.dpb().entries[0].poc, -2);
  (void)decoder.decode(slice(5, 6, 6, true), 1);
  ASSERT_EQ(decoder.dpb().entries.size(), 2u);
  EXPECT_EQ(decoder.dpb().entries[1].poc, 6);
  for (const auto& e : decoder.dpb().entries) EXPECT_FALSE(e.gap);

  SliceHeader b;
  b.type = h264::SliceType::B;
  b.frame_num = 7;
  b.num_ref_idx_l0_active = 1;
  b.num_ref_idx_l1_active = 1;
  const auto lists = decoder.dpb().ref_pic_lists(b, 2, 16);
  ASSERT_TRUE(lists);
  ASSERT_EQ(lists->first.size(), 1u);
  ASSERT_EQ(lists->second.size(), 1u);
  EXPECT_EQ(lists->first[0].picture->poc, -2);
  EXPECT_EQ(lists->second[0].picture->poc, 6);

  H264Decoder entered_at_p;
  std::vector<std::uint8_t> p_start(stream.begin(), stream.end() - std::ptrdiff_t(intra.size()));
  const auto p = slice(5, 5, 14, true);
  p_start.insert(p_start.end(), p.begin(), p.end());
  (void)entered_at_p.decode(p_start, 0);
  std::size_t made_up = 0;
  for (const auto& e : entered_at_p.dpb().entries) made_up += e.gap;
  EXPECT_GT(made_up, 0u);
}

}  // namespace dravelin::video
