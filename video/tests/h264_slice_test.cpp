// Slice headers parsed from hand-made bits against hand-made parameter sets:
// the reference counts, operation lists, weights, QP and deblocking fields
// with their range checks, and the test for the first slice of a picture.

#include <gtest/gtest.h>

#include <functional>

#include "h264_stream_maker.hpp"
#include "video/h264/slice.hpp"

namespace dravelin::video {
namespace h264_slice_test {

using h264::SliceHeader;
using h264::SliceType;
using h264_stream_maker::BitWriter;

// The braces in the tests fill these fields by position, so their order matters. An untouched spec
// gives one reference per list, no weights, no deblocking fields in the slice header and an
// initial QP of 26.
struct PpsSpec {
  std::uint32_t l0_minus1 = 0;
  std::uint32_t l1_minus1 = 0;
  bool weighted = false;
  bool deblocking = false;
  std::int64_t init_qp_minus26 = 0;
};

// SPS 0: Baseline 4x4 macroblocks, frame_num and POC lsb of 4 bits.
struct Tables {
  h264::SpsTable sps{};
  h264::PpsTable pps{};
  // Each spec's index becomes its PPS id, which is the number a test hands to start(). All of them
  // refer to SPS 0.
  explicit Tables(const std::vector<PpsSpec>& specs = {PpsSpec{}}) {
    auto s = h264::Sps::parse(h264_stream_maker::baseline_sps_bits(0, 4, 4).trailing().bytes());
    // Stored before the loop because Pps::parse looks at the SPS table.
    sps[0] = std::make_shared<const h264::Sps>(*s);
    for (std::size_t id = 0; id < specs.size(); ++id) {
      const PpsSpec& p = specs[id];
      BitWriter w;
      // The two false flags select CAVLC and leave out delta_pic_order_cnt_bottom, so the slice
      // headers below never write that field. The last two bits are weighted_bipred_idc.
      w.ue(id).ue(0).flag(false).flag(false).ue(0).ue(p.l0_minus1).ue(p.l1_minus1).flag(p.weighted).u(0, 2);
      w.se(p.init_qp_minus26).se(0).se(0).flag(p.deblocking).flag(false).flag(false);
      auto parsed = h264::Pps::parse(w.trailing().bytes(), sps);
      EXPECT_TRUE(parsed.has_value());
      // The expectation above does not stop the test, so a PPS that failed to parse leaves its
      // slot empty.
      if (parsed) pps[id] = std::make_shared<const h264::Pps>(*parsed);
    }
  }
};

// first_mb 0, slice_type, pps, frame_num 1, (idr_pic_id 0), lsb 2.
BitWriter start(std::uint32_t slice_type, std::uint32_t pps = 0, bool idr = false) {
  BitWriter w;
  w.ue(0).ue(slice_type).ue(pps).u(1, 4);
  // An IDR start must be parsed with NAL type 5, otherwise the reader takes this bit as part of
  // the POC lsb.
  if (idr) w.ue(0);
  w.u(2, 4);
  return w;
}

// The writer is taken by value, so the stop bit added here does not reach the caller's copy. The
// defaults describe a non-IDR reference slice, whose header must hold a marking flag before the QP
// delta.
std::expected<SliceHeader, H264Error> parse(BitWriter w, const Tables& t, std::uint8_t ref_idc = 2,
                                            std::uint8_t type = 1) {
  return SliceHeader::parse(w.trailing().bytes(), ref_idc, type, t.pps, t.sps);
}

// Gives one string for both outcomes, so a header that is wrongly accepted shows up as "accepted"
// against the expected error text.
std::string failure(const std::expected<SliceHeader, H264Error>& r) { return r ? "accepted" : r.error().display(); }

}  // namespace h264_slice_test

using namespace h264_slice_test;

TEST(H264Slice, IntraSliceDropsListsAndMarksItsDataStart) {
  // Four default references per list, so the zero counts expected below come from the slice being
  // intra and not from the PPS.
  const Tables t({PpsSpec{3, 3}});
  BitWriter w = start(7, 0, true);
  w.flag(false).flag(true).se(-4);  // marking: long-term reference; QP 22
  // Taken before the stop bit is added. The header is 27 bits long, so the data start is a bit
  // position that need not fall on a byte boundary.
  const std::uint64_t header_bits = w.bit_count();
  const auto h = parse(w, t, 3, 5);
  ASSERT_TRUE(h.has_value()) << h.error().display();
  EXPECT_EQ(h->slice_type, 7u);
  EXPECT_EQ(h->type, SliceType::I);
  EXPECT_TRUE(h->idr);
  EXPECT_EQ(h->frame_num, 1u);
  EXPECT_EQ(h->pic_order_cnt_lsb, 2u);
  EXPECT_EQ(h->num_ref_idx_l0_active, 0u);
  EXPECT_EQ(h->num_ref_idx_l1_active, 0u);
  EXPECT_TRUE(h->modifications_l0.empty());
  EXPECT_TRUE(h->long_term_reference_flag);
  EXPECT_EQ(h->slice_qp_y, 22);
  EXPECT_EQ(h->slice_data_start, header_bits);
  // The tables hold shared pointers, so this compares identity: the header refers to the very set
  // in the table, not to an equal copy.
  EXPECT_EQ(h->sps, t.sps[0]);
  EXPECT_EQ(h->pps, t.pps[0]);
}

TEST(H264Slice, HeaderRefusals) {
  // Ids 1 and 2 default to 17 references in list 0 and list 1, one above the limit of 16 for
  // frames. Id 3 turns on weights and deblocking fields. Id 5 is left empty for the missing PPS
  // case.
  const Tables t({PpsSpec{}, PpsSpec{16, 0}, PpsSpec{0, 16}, PpsSpec{0, 0, true, true}, PpsSpec{}});
  const auto p_slice = [](std::uint32_t pps) {
    BitWriter w = start(0, pps);
    w.flag(false).flag(false);  // no override, no modification
    return w;
  };
  // clang-format off
  const struct {
    const char* name;
    // std::function lets lambdas that capture p_slice share the table with those that capture
    // nothing.
    std::function<BitWriter()> bits;
    const char* text;
  } cases[] = {
      {"slice_type 10", [] { BitWriter w; w.ue(0).ue(10); return w; }, "invalid bitstream: slice_type out of range"},
      {"pps 256", [] { BitWriter w; w.ue(0).ue(2).ue(256); return w; }, "invalid bitstream: pic_parameter_set_id out of range"},
      {"missing pps", [] { BitWriter w; w.ue(0).ue(2).ue(5); return w; }, "missing parameter set: PPS 5"},
      {"l0 default 17", [&] { return p_slice(1).flag(false).se(0); }, "invalid bitstream: num_ref_idx_active out of range"},
      {"l1 default 17 in P", [&] { return p_slice(2).flag(false).se(0); },
       "invalid bitstream: num_ref_idx_active out of range"},
      {"override 17", [] { BitWriter w = start(0); w.flag(true).ue(16); return w; },
       "invalid bitstream: num_ref_idx_active out of range"},
      {"idc 6", [] { BitWriter w = start(0); w.flag(false).flag(true).ue(6); return w; },
       "invalid bitstream: modification_of_pic_nums_idc out of range"},
      {"mmco 7", [&] { return p_slice(0).flag(true).ue(7); },
       "invalid bitstream: memory_management_control_operation out of range"},
      {"qp 52", [&] { return p_slice(0).flag(false).se(26); }, "invalid bitstream: slice QP 52 out of range"},
      {"luma weight 128", [] { BitWriter w = start(0, 3); w.flag(false).flag(false).ue(0).ue(0).flag(true).se(128); return w; },
       "invalid bitstream: luma weight out of range"},
      {"luma denom 8", [] { BitWriter w = start(0, 3); w.flag(false).flag(false).ue(8); return w; },
       "invalid bitstream: luma_log2_weight_denom out of range"},
      {"chroma weight", [] {
         BitWriter w = start(0, 3);
         // The Cb weight 0 is in range; the Cb offset -129 is one below the lowest value, and it
         // is reported with the same text as a weight.
         w.flag(false).flag(false).ue(0).ue(0).flag(false).flag(true).se(0).se(-129);
         return w;
       },
       "invalid bitstream: chroma weight out of range"},
      {"deblock idc 3", [] {
         BitWriter w = start(2, 3);
         w.flag(false).se(0).ue(3);
         return w;
       },
       "invalid bitstream: disable_deblocking_filter_idc out of range"},
      {"alpha 7", [] {
         BitWriter w = start(2, 3);
         // Idc 0 keeps the filter on, so both offsets are read; alpha 7 is one above the limit of
         // 6.
         w.flag(false).se(0).ue(0).se(7).se(0);
         return w;
       },
       "invalid bitstream: deblocking offsets out of range"},
      {"truncated", [] { BitWriter w; w.ue(0).ue(2).ue(0).u(0, 2); return w; },
       "bitstream error: unexpected end of bitstream"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The truncated case writes 7 bits, padded to one byte. The first three fields use 5, leaving
    // 3 bits where frame_num needs 4.
    BitWriter w = c.bits();
    // The truncated case must end within frame_num: no stop bit.
    const auto bytes = std::string_view(c.name) == "truncated" ? w.bytes() : w.trailing().bytes();
    EXPECT_EQ(failure(SliceHeader::parse(bytes, 2, 1, t.pps, t.sps)), c.text);
  }
}

TEST(H264Slice, OperationListsHoldAtMostSixtySix) {
  const Tables t;
  const auto modifications = [&](int count) {
    BitWriter w = start(0);
    w.flag(false).flag(true);
    // Even entries use idc 0 and odd ones idc 4, and the argument is the index, so a lost or
    // shifted entry shows in the checks of entries 1 and 65.
    for (int i = 0; i < count; ++i) w.ue(i % 2 == 0 ? 0 : 4).ue(std::uint32_t(i));
    // The 3 ends the list and does not count towards the limit: 66 entries plus this terminator
    // still parse.
    w.ue(3).flag(false).se(0);
    return parse(w, t);
  };
  const auto ok = modifications(66);
  ASSERT_TRUE(ok.has_value()) << ok.error().display();
  ASSERT_EQ(ok->modifications_l0.size(), 66u);
  EXPECT_EQ(ok->modifications_l0[1].modification_of_pic_nums_idc, 4u);
  EXPECT_EQ(ok->modifications_l0[65].argument, 65u);
  EXPECT_EQ(failure(modifications(67)), "invalid bitstream: too many ref_pic_list_modification entries");

  const auto mmcos = [&](int count) {
    BitWriter w = start(0);
    w.flag(false).flag(false).flag(true);
    // Operation 3 is followed by two values, in this order: the picture number difference, then
    // the long-term index. Giving them different values reveals a swap.
    for (int i = 0; i < count; ++i) w.ue(3).ue(1).ue(std::uint32_t(i));
    w.ue(0).se(0);
    return parse(w, t);
  };
  const auto ops = mmcos(66);
  ASSERT_TRUE(ops.has_value()) << ops.error().display();
  ASSERT_EQ(ops->mmcos.size(), 66u);
  EXPECT_EQ(ops->mmcos[65].memory_management_control_operation, 3u);
  EXPECT_EQ(ops->mmcos[65].difference_of_pic_nums_minus1, 1u);
  EXPECT_EQ(ops->mmcos[65].long_term_frame_idx, 65u);
  EXPECT_EQ(failure(mmcos(67)), "invalid bitstream: too many MMCOs");

  // A non-reference slice reads no marking at all.
  BitWriter non_ref = start(0);
  // These flags are the override and the modification; the QP delta follows at once. Reading a
  // marking flag here would consume the delta's single bit.
  non_ref.flag(false).flag(false).se(0);
  const auto h = parse(non_ref, t, 0);
  ASSERT_TRUE(h.has_value());
  EXPECT_FALSE(h->adaptive_ref_pic_marking_mode_flag);
  EXPECT_TRUE(h->mmcos.empty());
}

TEST(H264Slice, WeightsQpAndDeblockingFields) {
  // PPS 1 defaults to two references in list 0, and the weight table needs one entry for each.
  const Tables t({PpsSpec{}, PpsSpec{1, 0, true, true}});
  BitWriter w = start(5, 1);
  w.flag(false).flag(false);
  w.ue(3).ue(1);                                        // denominators
  w.flag(true).se(-128).se(-128).flag(false);           // entry 0: luma only
  // The order is Cb weight, Cb offset, Cr weight, Cr offset, so 127 ends up in chroma_offset[1].
  w.flag(false).flag(true).se(5).se(-1).se(2).se(127);  // entry 1: chroma only
  w.flag(false);                                        // marking: sliding window
  w.se(-26);                                            // QP 0
  // Only idc 1 leaves out the two offsets, and the alpha offset then keeps its value of 0.
  w.ue(1);                                              // deblocking off, no offsets
  const auto h = parse(w, t);
  ASSERT_TRUE(h.has_value()) << h.error().display();
  EXPECT_EQ(h->type, SliceType::P);
  ASSERT_TRUE(h->pred_weight_table.has_value());
  const auto& table = *h->pred_weight_table;
  ASSERT_EQ(table.l0.size(), 2u);
  EXPECT_EQ(table.l0[0].luma_weight, -128);
  EXPECT_EQ(table.l0[0].luma_offset, -128);
  EXPECT_EQ(table.l0[0].chroma_weight[0], 2);  // 2^1 by default
  EXPECT_EQ(table.l0[1].luma_weight, 8);       // 2^3 by default
  EXPECT_EQ(table.l0[1].chroma_weight[0], 5);
  EXPECT_EQ(table.l0[1].chroma_offset[1], 127);
  EXPECT_EQ(h->slice_qp_y, 0);
  EXPECT_EQ(h->disable_deblocking_filter_idc, 1u);
  EXPECT_EQ(h->slice_alpha_c0_offset_div2, 0);

  // Without weighted_pred_flag no table is read.
  BitWriter plain = start(0);
  plain.flag(false).flag(false).flag(false).se(0);
  const auto p = parse(plain, t);
  ASSERT_TRUE(p.has_value());
  EXPECT_FALSE(p->pred_weight_table.has_value());
}

// pic_init_qp and slice_qp_delta at the ends of their ranges sum to 28 in
// 32-bit arithmetic; the sum is taken in 64 bits and refused.
TEST(H264Slice, CraftedQpDoesNotWrapIntoRange) {
  // The value is written as ue 4294967294, the largest an Exp-Golomb code of 32-bit range can
  // carry. The PPS itself must accept it, so that the refusal comes from the slice.
  const Tables t({PpsSpec{0, 0, false, false, -2147483647}});
  BitWriter w = start(2);
  w.flag(false).se(-2147483647);
  EXPECT_EQ(failure(parse(w, t)), "invalid bitstream: slice QP -4294967268 out of range");
}

TEST(H264Slice, FirstSliceOfNewPicture) {
  const Tables t;
  BitWriter w = start(2, 0, true);
  // An IDR slice has two marking flags, followed here by a QP delta of 0.
  w.flag(false).flag(false).se(0);
  const auto a = parse(w, t, 3, 5);
  ASSERT_TRUE(a.has_value());
  EXPECT_FALSE(h264::first_slice_of_new_picture(*a, *a));
  // Each change alone must be enough to start a new picture. Setting nal_ref_idc to 0 counts
  // because the other slice is a reference with 3.
  const std::function<void(SliceHeader&)> changes[] = {
      [](SliceHeader& h) { h.frame_num = 2; },
      [](SliceHeader& h) { h.pic_parameter_set_id = 1; },
      [](SliceHeader& h) { h.nal_ref_idc = 0; },
      [](SliceHeader& h) { h.idr = false; },
      [](SliceHeader& h) { h.idr_pic_id = 1; },
      [](SliceHeader& h) { h.pic_order_cnt_lsb = 3; },
      [](SliceHeader& h) { h.delta_pic_order_cnt_bottom = 1; },
  };
  for (const auto& change : changes) {
    // A fresh copy each time, so that an earlier change cannot hide a field the comparison
    // ignores.
    SliceHeader b = *a;
    change(b);
    EXPECT_TRUE(h264::first_slice_of_new_picture(*a, b));
  }
  SliceHeader other_ref = *a;
  other_ref.nal_ref_idc = 1;  // both reference: the same picture
  // A different first macroblock is normal for a later slice of the same picture and must not
  // count as a change.
  other_ref.first_mb_in_slice = 5;
  EXPECT_FALSE(h264::first_slice_of_new_picture(*a, other_ref));
}

}  // namespace dravelin::video
