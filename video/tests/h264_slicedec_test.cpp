// The slice decoding context: its construction, neighbour availability,
// macroblock progress with row deblocking and publishing, intra mode
// derivation and the 8x8 transform rule of inter macroblocks.

#include <gtest/gtest.h>

#include "h264_slice_harness.hpp"

namespace dravelin::video {
namespace h264_slicedec_test {

using namespace h264;
using h264_slice_harness::SliceFixture;

TEST(H264SliceContext, CreateRecordsTheSliceAndChoosesTheWeights) {
  SliceFixture f(2, 2, SliceType::P);
  Sps sps = f.sps;
  auto ref = [&](std::uint32_t id) { return RefPicEntry{DecodedPicture::make(sps, id, 0), false}; };
  f.list0 = {ref(7), ref(3)};
  f.header.disable_deblocking_filter_idc = 2;
  f.header.slice_alpha_c0_offset_div2 = -3;
  f.header.slice_beta_offset_div2 = 2;
  f.header.slice_qp_y = 31;
  f.pps.chroma_qp_index_offset = -2;
  f.pps.second_chroma_qp_index_offset = 4;
  auto first = f.context();
  auto second = f.context();
  EXPECT_EQ(first->slice_number, 0u);
  EXPECT_EQ(second->slice_number, 1u);
  ASSERT_EQ(f.state->slices.size(), 2u);
  const SliceInfo& info = f.state->slices[0];
  EXPECT_EQ(info.list0_ids, (std::vector<std::int32_t>{7, 3}));
  EXPECT_TRUE(info.list1_ids.empty());
  EXPECT_EQ(info.disable_deblocking_filter_idc, 2);
  EXPECT_EQ(info.filter_offset_a, -6);
  EXPECT_EQ(info.filter_offset_b, 4);
  EXPECT_EQ(first->qp_y, 31);
  EXPECT_EQ(first->chroma_qp_index_offset, -2);
  EXPECT_EQ(first->second_chroma_qp_index_offset, 4);
  EXPECT_FALSE(first->a.available || first->b.available || first->c.available || first->d.available);
  EXPECT_EQ(first->residual.luma_mask, 0);

  struct Case {
    SliceType type;
    bool weighted_pred;
    std::uint32_t bipred;
    bool table;
    std::uint8_t mode;
  };
  const Case cases[] = {
      {SliceType::P, false, 1, true, 0}, {SliceType::P, true, 0, true, 1},  {SliceType::P, true, 0, false, 1},
      {SliceType::B, true, 0, false, 0}, {SliceType::B, false, 1, true, 1}, {SliceType::B, false, 2, false, 2},
      {SliceType::I, true, 1, false, 0},
  };
  for (const Case& c : cases) {
    SliceFixture g(1, 1, c.type);
    g.pps.weighted_pred_flag = c.weighted_pred;
    g.pps.weighted_bipred_idc = c.bipred;
    if (c.table) {
      PredWeightTable t;
      t.luma_log2_weight_denom = 5;
      t.chroma_log2_weight_denom = 3;
      t.l0.resize(1);
      t.l0[0].luma_weight = 40;
      g.header.pred_weight_table = t;
    }
    auto ctx = g.context();
    EXPECT_EQ(ctx->weights.mode, c.mode) << int(c.type) << " " << c.weighted_pred << " " << c.bipred;
    if (c.mode == 1 && c.table) {
      EXPECT_EQ(ctx->weights.luma_log2_denom, 5u);
      EXPECT_EQ(ctx->weights.chroma_log2_denom, 3u);
      ASSERT_EQ(ctx->weights.explicit_weights[0].size(), 1u);
      EXPECT_EQ(ctx->weights.explicit_weights[0][0].luma_weight, 40);
    }
  }
}

TEST(H264SliceContext, NeighboursCountOnlyInTheSameSlice) {
  // 3 x 3 macroblocks; slice 0 holds 0..3, slice 1 starts at 4 (mid-row).
  SliceFixture f(3, 3);
  auto s0 = f.context();
  auto s1 = f.context();
  for (std::uint32_t a = 0; a < 4; ++a) {
    ASSERT_TRUE(slicedec::start_macroblock(*s0, a).has_value());
    slicedec::finish_macroblock(*s0);
  }
  struct Case {
    std::uint32_t address;
    bool a, b, c, d;
  };
  // Macroblock 4: left (3) is slice 0. 5: left 4 is slice 1, top 2 slice 0.
  // 7: top 4, top-left 3 (slice 0), top-right 5. 8: no top-right at the edge.
  const Case cases[] = {{4, false, false, false, false},
                        {5, true, false, false, false},
                        {6, false, false, true, false},
                        {7, true, true, true, false},
                        {8, true, true, false, true}};
  for (const Case& c : cases) {
    ASSERT_TRUE(slicedec::start_macroblock(*s1, c.address).has_value());
    EXPECT_EQ(s1->mb_x, c.address % 3);
    EXPECT_EQ(s1->mb_y, c.address / 3);
    EXPECT_EQ(s1->a.available, c.a) << c.address;
    EXPECT_EQ(s1->b.available, c.b) << c.address;
    EXPECT_EQ(s1->c.available, c.c) << c.address;
    EXPECT_EQ(s1->d.available, c.d) << c.address;
    slicedec::finish_macroblock(*s1);
  }
  EXPECT_EQ(s1->a.address, 7u);
  EXPECT_EQ(s1->b.address, 5u);
  EXPECT_EQ(s1->d.address, 4u);

  // A started macroblock carries the start state.
  const MbRecord& m = f.mb(8);
  EXPECT_EQ(m.slice_number, 1);
  EXPECT_EQ(m.kind, 0);
  EXPECT_EQ(m.intra_modes[9], 2);
  EXPECT_EQ(m.ref_idx_l1[2], -1);
  EXPECT_EQ(f.state->decoded, 9u);
}

TEST(H264SliceContext, RowsAreDeblockedOneBehindAndPublishedTwoBehind) {
  struct Progress {
    std::uint32_t complete, deblocked, published;
  };
  const auto progress = [](const PictureState& s) {
    return std::vector<std::uint32_t>{s.complete_rows, s.deblocked_rows, s.published_rows};
  };
  {
    // One macroblock row: nothing moves before the final call.
    SliceFixture f(2, 1);
    auto ctx = f.context();
    for (std::uint32_t a = 0; a < 2; ++a) {
      ASSERT_TRUE(slicedec::start_macroblock(*ctx, a).has_value());
      slicedec::finish_macroblock(*ctx);
    }
    EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{1, 0, 0}));
    slicedec::advance_rows(*f.state, true);
    EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{1, 1, 1}));
  }
  // Four rows of two; the second slice starts in the middle of row 1.
  SliceFixture f(2, 4);
  auto first = f.context();
  auto second = f.context();
  const auto run = [&](SliceContext& ctx, std::uint32_t from, std::uint32_t to) {
    for (std::uint32_t a = from; a < to; ++a) {
      ASSERT_TRUE(slicedec::start_macroblock(ctx, a).has_value());
      slicedec::finish_macroblock(ctx);
    }
  };
  run(*first, 0, 3);
  EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{1, 0, 0}));
  run(*second, 3, 4);  // row 1 complete only now
  EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{2, 1, 0}));
  run(*second, 4, 6);
  EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{3, 2, 1}));
  run(*second, 6, 7);  // row 3 not complete: nothing moves
  EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{3, 2, 1}));
  // The slice stops before the last macroblock; the final call finishes all rows.
  slicedec::advance_rows(*f.state, true);
  EXPECT_EQ(progress(*f.state), (std::vector<std::uint32_t>{3, 4, 4}));
  EXPECT_EQ(f.state->decoded, 7u);
}

TEST(H264SliceContext, RowsCompleteOutOfOrderAdvanceTogether) {
  // Row 1 completes before row 0 (a second slice decoded first): complete rows
  // jump over both once row 0 completes.
  SliceFixture f(1, 3);
  auto late = f.context();
  auto early = f.context();
  ASSERT_TRUE(slicedec::start_macroblock(*early, 1).has_value());
  slicedec::finish_macroblock(*early);
  EXPECT_EQ(f.state->complete_rows, 0u);
  ASSERT_TRUE(slicedec::start_macroblock(*late, 0).has_value());
  slicedec::finish_macroblock(*late);
  EXPECT_EQ(f.state->complete_rows, 2u);
  EXPECT_EQ(f.state->deblocked_rows, 1u);
}

// Intra 4x4 mode derivation on a 2 x 2 picture with the current macroblock at 3.
struct ModeCase {
  const char* name;
  std::uint8_t left_kind;   // macroblock 2
  std::uint8_t above_kind;  // macroblock 1
  bool constrained;
  bool eight_by_eight;
  std::int8_t syntax0;  // first block's syntax byte, the others -1
  std::uint8_t want0;   // mode of cell 0
  std::uint8_t want5;   // mode of cell 5 (inside: from cells 4 and 1)
};

class H264IntraModes : public testing::TestWithParam<ModeCase> {};

TEST_P(H264IntraModes, PredictedFromLeftAndAbove) {
  const ModeCase& c = GetParam();
  SliceFixture f(2, 2);
  f.pps.constrained_intra_pred_flag = c.constrained;
  auto ctx = f.context();
  for (std::uint32_t a : {1u, 2u}) {
    ASSERT_TRUE(slicedec::start_macroblock(*ctx, a).has_value());
    MbRecord& m = ctx->mb();
    m.kind = a == 1 ? c.above_kind : c.left_kind;
    // Above: cell (0, 3) mode 6, (1, 3) 5; left: cell (3, 0) mode 4, (3, 1) 8.
    if (a == 1) m.intra_modes[12] = 6, m.intra_modes[13] = 5;
    if (a == 2) m.intra_modes[3] = 4, m.intra_modes[7] = 8;
    slicedec::finish_macroblock(*ctx);
  }
  ASSERT_TRUE(slicedec::start_macroblock(*ctx, 3).has_value());
  ctx->intra_mode_syntax.fill(-1);
  ctx->intra_mode_syntax[0] = c.syntax0;
  slicedec::derive_intra_modes(*ctx, c.eight_by_eight);
  EXPECT_EQ(ctx->mb().intra_modes[0], c.want0);
  EXPECT_EQ(ctx->mb().intra_modes[5], c.want5);
  if (c.eight_by_eight) {
    EXPECT_EQ(ctx->mb().intra_modes[1], c.want0);
    EXPECT_EQ(ctx->mb().intra_modes[4], c.want0);
  }
}

constexpr std::uint8_t k4x4 = 1, k8x8 = 2, k16x16 = 3, kInter = 8;

INSTANTIATE_TEST_SUITE_P(Cases, H264IntraModes,
                         testing::Values(
                             // min(4, 6) = 4; cell 1 then min(4, 5) = 4; cell 4 min(8, 4) = 4; cell 5 min(4, 4).
                             ModeCase{"both_4x4", k4x4, k4x4, false, false, -1, 4, 4},
                             // rem 3 < 4 stays 3; rem 4 >= 4 becomes 5.
                             ModeCase{"rem_below", k4x4, k4x4, false, false, 3, 3, 3},
                             ModeCase{"rem_above", k4x4, k4x4, false, false, 4, 5, 5},
                             // A 16x16 neighbour offers DC (2), which is not missing: min(2, 6).
                             ModeCase{"left_16x16", k16x16, k4x4, false, false, -1, 2, 2},
                             // An inter neighbour offers 2 unless intra prediction is constrained;
                             // then it is missing and the prediction is 2 whatever B holds.
                             ModeCase{"left_inter", kInter, k4x4, false, false, 7, 8, 2},
                             ModeCase{"left_inter_constrained", kInter, k4x4, true, false, 1, 1, 1},
                             ModeCase{"constrained_intra_left", k4x4, k4x4, true, false, -1, 4, 4},
                             // 8x8 blocks read A's cell (3, 0) and B's cell (0, 3): min(4, 6); block 1
                             // from block 0 (4) and B's cell (2, 3) = 2.
                             ModeCase{"eight_by_eight", k4x4, k8x8, false, true, -1, 4, 4},
                             ModeCase{"eight_rem", k8x8, k8x8, false, true, 5, 6, 6}),
                         [](const testing::TestParamInfo<ModeCase>& i) { return std::string(i.param.name); });

TEST(H264SliceContext, IntraModesWithoutNeighboursPredictDc) {
  SliceFixture f(1, 1);
  auto ctx = f.context();
  ASSERT_TRUE(slicedec::start_macroblock(*ctx, 0).has_value());
  ctx->intra_mode_syntax.fill(-1);
  ctx->intra_mode_syntax[1] = 0;  // block 1: rem 0 < 2
  ctx->intra_mode_syntax[2] = 2;  // block 2 (cell 4): rem 2 >= min(2, 2) -> 3
  slicedec::derive_intra_modes(*ctx, false);
  EXPECT_EQ(ctx->mb().intra_modes[0], 2);
  EXPECT_EQ(ctx->mb().intra_modes[1], 0);
  EXPECT_EQ(ctx->mb().intra_modes[4], 3);
  // Cell 5: left cell 4 (3), above cell 1 (0): min 0.
  EXPECT_EQ(ctx->mb().intra_modes[5], 0);
}

TEST(H264SliceContext, EightByEightTransformOfInterMacroblocks) {
  struct Case {
    std::uint8_t kind, shape;
    std::array<SubMbInfo, 4> subs;
    bool inference;
    bool want;
  };
  const SubMbInfo d{1, 0, 3}, e{0, 0, 1}, small{0, 1, 1};
  // clang-format off
  const Case cases[] = {
      {8, 0, {}, false, true},          {8, 2, {}, false, true},
      {8, 3, {e, e, e, e}, false, true}, {8, 3, {e, e, small, e}, true, false},
      {8, 3, {d, e, e, e}, true, true},  {8, 3, {d, e, e, e}, false, false},
      {7, 0, {}, true, true},           {7, 0, {}, false, false},
      {5, 0, {}, true, false},
  };
  // clang-format on
  for (const Case& c : cases) {
    SliceFixture f(1, 1, SliceType::B);
    f.sps.direct_8x8_inference_flag = c.inference;
    auto ctx = f.context();
    ctx->mb_type.kind = c.kind;
    ctx->mb_type.shape = c.shape;
    ctx->sub_mb = c.subs;
    EXPECT_EQ(slicedec::transform_8x8_allowed(*ctx), c.want) << int(c.kind) << " " << int(c.shape);
  }
}

}  // namespace h264_slicedec_test
}  // namespace dravelin::video
