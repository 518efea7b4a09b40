/*
 * Checks how motion vectors and reference indices are derived for inter macroblocks, and the
 * tables that temporal direct and implicit weighting rely on. Most tests describe the macroblocks
 * around the centre of a 3x3 picture, select the centre with start(4), run a derivation on the
 * slice context and read the result from the macroblock record. Partitions see the motion stored
 * for earlier ones, so the order of store and predict calls inside a test matters. A mask of
 * finished 4x4 blocks records how far the derivation got. Expected vectors come from the H.264
 * median, directional and scaling rules.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "h264_inter_fixture.hpp"
#include "video/h264/error.hpp"
#include "video/h264/inter.hpp"

namespace dravelin::video::h264 {
namespace h264_mvpred_test {

using h264_inter_fixture::Fixture;
using h264_inter_fixture::flat_picture;
using h264_inter_fixture::make_picture;

// A neighbouring macroblock as a case sets it up.
struct Nb {
  // Missing and Intra must stay apart: both carry reference -1 and zero motion, but an intra
  // neighbour still counts as available, which changes the fallbacks and P_Skip.
  enum Kind { Missing, Intra, Inter } kind = Missing;
  std::int8_t ref = -1;
  MotionVector mv{};
};
constexpr Nb absent() { return {}; }
constexpr Nb intra_mb() { return {Nb::Intra, -1, {}}; }
constexpr Nb moving(std::int8_t ref, std::int16_t x, std::int16_t y) { return {Nb::Inter, ref, {x, y}}; }

// The current macroblock is the centre of a 3x3 picture: D = 0, B = 1, C = 2, A = 3.
void place(Fixture& f, Nb a, Nb b, Nb c, Nb d) {
  const std::pair<std::uint32_t, Nb> around[] = {{3, a}, {1, b}, {2, c}, {0, d}};
  for (const auto& [address, nb] : around) {
    if (nb.kind == Nb::Inter) f.neighbour(address, nb.ref, nb.mv);
    if (nb.kind == Nb::Intra) f.intra_neighbour(address);
  }
  f.start(4);
}

constexpr MotionVector mv(std::int16_t x, std::int16_t y) { return {x, y}; }

// A picture whose co-located motion, for every macroblock, comes from `fill`.
template <typename F>
std::shared_ptr<DecodedPicture> colocated(std::uint32_t id, std::int32_t poc, F fill) {
  // The sample value is irrelevant here, because the direct tests read the stored motion of this
  // picture. The snapshot callback treats its three macroblocks alike and ignores the row number.
  return make_picture(
      3, 3, [](unsigned, unsigned, unsigned) { return std::uint8_t(128); }, id, poc,
      [&](std::uint32_t, RowSnapshot& s) {
        for (std::size_t x = 0; x < 3; ++x) {
          // Set before fill runs, so a fill that wants intra macroblocks can override it.
          s.intra[x] = 0;
          fill(s, x);
        }
      });
}

// Blocks are in raster order, x + 4 * y. Both lists are compared, so an unused list has to hold a
// zero vector.
void expect_block_motion(const MbRecord& mb, unsigned block, MotionVector l0, MotionVector l1,
                         const std::string& what) {
  EXPECT_EQ(mb.mv_l0[block], l0) << what << " block " << block << " l0 " << mb.mv_l0[block].x << ","
                                 << mb.mv_l0[block].y;
  EXPECT_EQ(mb.mv_l1[block], l1) << what << " block " << block << " l1 " << mb.mv_l1[block].x << ","
                                 << mb.mv_l1[block].y;
}

}  // namespace h264_mvpred_test

TEST(H264MvPred, PredictionFromTheMacroblockNeighbours) {
  using namespace h264_mvpred_test;
  struct Row {
    const char* what;
    Nb a, b, c, d;
    unsigned shape, width;
    MotionVector expected;
  };
  // The reference sought is 0 in each row. A neighbour with another index is still available but
  // does not match, and one single match wins over the median. Where A alone exists, its vector is
  // taken even though its reference is 1.
  const Row table[] = {
      {"median", moving(0, 1, 10), moving(0, 5, 2), moving(0, 3, 7), absent(), 0, 4, mv(3, 7)},
      {"single match takes B", moving(1, 1, 10), moving(0, 5, 2), moving(2, 3, 7), absent(), 0, 4, mv(5, 2)},
      {"no match is the median", moving(1, 1, 10), moving(2, 5, 2), moving(3, 3, 7), absent(), 0, 4, mv(3, 7)},
      {"only A available", moving(1, 4, -4), absent(), absent(), absent(), 0, 4, mv(4, -4)},
      {"C missing falls back to D", moving(0, 1, 1), moving(0, 5, 5), absent(), moving(0, 9, -9), 0, 4, mv(5, 1)},
      {"intra A counts as zero motion", intra_mb(), moving(0, 8, 4), moving(0, 2, 6), absent(), 0, 4, mv(2, 4)},
      {"16x8 upper takes a matching B", moving(0, 1, 10), moving(0, 50, 50), moving(0, 3, 7), absent(), 1, 4,
       mv(50, 50)},
      {"16x8 upper without a matching B", moving(0, 1, 10), moving(1, 50, 50), moving(0, 3, 7), absent(), 1, 4,
       mv(3, 10)},
      // C of the left 8x16 partition is B's block (2, 3).
      {"8x16 left takes a matching A", moving(0, 1, 10), moving(0, 5, 2), absent(), absent(), 2, 2, mv(1, 10)},
  };
  for (const Row& r : table) {
    Fixture f(3, 3);
    place(f, r.a, r.b, r.c, r.d);
    // The arguments after the context are list, block x and y, width in 4x4 blocks, reference,
    // shape and partition. Width locates C: the 8x16 left row finds C inside B, so its median
    // would be (5, 2), and the expected (1, 10) proves that the directional rule for A came first.
    EXPECT_EQ(slicedec::predict_mv(*f.ctx, 0, 0, 0, r.width, 0, r.shape, 0), r.expected) << r.what;
  }
}

TEST(H264MvPred, SecondPartitionsSeeTheFirstAndTheirDirectionalNeighbour) {
  using namespace h264_mvpred_test;
  {
    // 16x8 lower: A's block (3, 2) matches; B is the stored upper partition, C is
    // missing and D is A's block (3, 1), so the median would be (20, 20).
    Fixture f(3, 3);
    place(f, moving(0, 7, 7), absent(), absent(), absent());
    // Only block (3, 1) of A is changed. A's block (3, 2), which the lower partition sees as its
    // left neighbour, keeps (7, 7).
    f.state.mbs[3].mv_l0[3 + 4 * 1] = mv(20, 20);
    // Stores the upper half as already decoded motion, reference 0 on list 0 and none on list 1,
    // so that the lower half finds it as B.
    slicedec::store_motion(*f.ctx, 0, 0, 4, 2, {0, -1}, {mv(30, 30), mv(0, 0)});
    EXPECT_EQ(slicedec::predict_mv(*f.ctx, 0, 0, 2, 4, 0, 1, 1), mv(7, 7));
    // Shape 0 turns the directional rule off for the same block: the median of 7, 30 and 20 is 20
    // in both components.
    EXPECT_EQ(slicedec::predict_mv(*f.ctx, 0, 0, 2, 4, 0, 0, 0), mv(20, 20));
  }
  {
    // 8x16 right: C is macroblock C's block (0, 3); A is the stored left partition.
    Fixture f(3, 3);
    place(f, absent(), moving(0, 5, 5), moving(0, 1, 1), absent());
    slicedec::store_motion(*f.ctx, 0, 0, 2, 4, {0, -1}, {mv(40, 40), mv(0, 0)});
    EXPECT_EQ(slicedec::predict_mv(*f.ctx, 0, 2, 0, 2, 0, 2, 1), mv(1, 1));
    // Without the directional rule A is (40, 40), B (5, 5) and C (1, 1), whose median is (5, 5).
    EXPECT_EQ(slicedec::predict_mv(*f.ctx, 0, 2, 0, 2, 0, 0, 0), mv(5, 5));
  }
}

// Sub-macroblock 1 in 4x4 blocks: block (2, 1) takes C = (3, 0) of the same
// sub-macroblock, block (3, 1) finds C = (4, 0) unavailable and uses D = (2, 0).
TEST(H264MvPred, UpperRightInsideTheMacroblockFollowsTheDecodingOrder) {
  using namespace h264_mvpred_test;
  Fixture f(3, 3);
  place(f, absent(), absent(), absent(), absent());
  SliceContext& ctx = *f.ctx;
  // The motion is stored in decoding order, because availability inside the macroblock follows
  // what has been stored so far.
  slicedec::store_motion(ctx, 0, 0, 2, 2, {0, -1}, {mv(0, 0), {}});
  slicedec::store_motion(ctx, 2, 0, 1, 1, {0, -1}, {mv(10, 10), {}});
  slicedec::store_motion(ctx, 3, 0, 1, 1, {0, -1}, {mv(20, -20), {}});
  EXPECT_EQ(slicedec::predict_mv(ctx, 0, 2, 1, 1, 0, 0, 0), mv(10, 0)) << "median of (0,0), (10,10), (20,-20)";
  slicedec::store_motion(ctx, 2, 1, 1, 1, {0, -1}, {mv(30, 30), {}});
  EXPECT_EQ(slicedec::predict_mv(ctx, 0, 3, 1, 1, 0, 0, 0), mv(20, 10)) << "median of (30,30), (20,-20), (10,10)";
  // Blocks below or right of the current one are never available.
  EXPECT_FALSE(slicedec::neighbour_motion(ctx, 0, 4, 1).available);
  EXPECT_FALSE(slicedec::neighbour_motion(ctx, 0, 1, 4).available);
  EXPECT_FALSE(slicedec::neighbour_motion(ctx, 0, 0, 3).available) << "not yet stored";
  // A stored block of the current macroblock is reported with its reference and vector, just like
  // one in a neighbouring macroblock.
  EXPECT_EQ(slicedec::neighbour_motion(ctx, 0, 3, 0), (NeighbourMotion{true, 0, mv(20, -20)}));
}

TEST(H264MvPred, NeighbourInAnotherSliceIsUnavailable) {
  using namespace h264_mvpred_test;
  Fixture f(3, 3);
  f.neighbour(3, 0, mv(4, 4));
  // The left macroblock has valid motion, so the differing slice number alone makes it
  // unavailable.
  f.state.mbs[3].slice_number = 1;
  f.start(4);
  EXPECT_FALSE(slicedec::neighbour_motion(*f.ctx, 0, -1, 0).available);
  f.intra_neighbour(1);
  f.start(4);
  // The intra macroblock above is in the same slice, so it is available, with reference -1 and
  // zero motion.
  EXPECT_EQ(slicedec::neighbour_motion(*f.ctx, 0, 0, -1), (NeighbourMotion{true, -1, mv(0, 0)}));
}

TEST(H264MvPred, PSkipMotion) {
  using namespace h264_mvpred_test;
  struct Row {
    const char* what;
    std::uint32_t address;
    Nb a, b, c;
    MotionVector expected;
  };
  // P_Skip forces zero motion when A or B is unavailable, or when either has reference 0 with a
  // zero vector. Otherwise the ordinary prediction for reference 0 applies. A resting A with
  // reference 1 does not trigger the rule, and the median of (0, 0), (8, 4) and (2, 6) is (2, 4).
  const Row table[] = {
      {"top-left of the slice", 4, absent(), absent(), moving(0, 9, 9), mv(0, 0)},
      {"B unavailable", 4, moving(0, 5, 5), absent(), moving(0, 9, 9), mv(0, 0)},
      {"A with reference 0 and no motion", 4, moving(0, 0, 0), moving(0, 8, 4), moving(0, 2, 6), mv(0, 0)},
      {"B with reference 0 and no motion", 4, moving(0, 8, 4), moving(0, 0, 0), moving(0, 2, 6), mv(0, 0)},
      {"intra A takes the median rule", 4, intra_mb(), moving(0, 8, 4), moving(0, 2, 6), mv(2, 4)},
      {"A without motion but reference 1", 4, moving(1, 0, 0), moving(0, 8, 4), moving(0, 2, 6), mv(2, 4)},
      {"median", 4, moving(0, 1, 10), moving(0, 5, 2), moving(0, 3, 7), mv(3, 7)},
  };
  for (const Row& r : table) {
    Fixture f(3, 3, 5);
    f.list0 = {{flat_picture(3, 3, 77), false}};
    place(f, r.a, r.b, r.c, absent());
    f.ctx->qp_y = 31;
    // Set beforehand to show that a skipped macroblock, which carries no QP delta, resets this
    // state for the next one while keeping the QP.
    f.ctx->prev_qp_delta_nonzero = true;
    ASSERT_TRUE(slicedec::decode_skip(*f.ctx).has_value()) << r.what;
    const MbRecord& mb = f.state.mbs[4];
    EXPECT_EQ(mb.kind, std::uint8_t(MbKind::PSkip)) << r.what;
    EXPECT_EQ(mb.qp_y, 31) << r.what;
    EXPECT_EQ(mb.ref_idx_l0, (std::array<std::int8_t, 4>{0, 0, 0, 0})) << r.what;
    EXPECT_EQ(mb.ref_idx_l1, (std::array<std::int8_t, 4>{-1, -1, -1, -1})) << r.what;
    for (unsigned b = 0; b < 16; ++b) expect_block_motion(mb, b, r.expected, {}, r.what);
    EXPECT_FALSE(f.ctx->prev_qp_delta_nonzero) << r.what;
    // A flat reference gives 77 for any vector, so these samples show that prediction ran without
    // depending on interpolation. They are the first luma and the last chroma sample of the
    // macroblock.
    EXPECT_EQ(f.luma(16, 16), 77) << r.what << ": predicted";
    EXPECT_EQ(f.cr(15, 15), 77) << r.what << ": predicted";
  }
  Fixture f(3, 3);
  place(f, absent(), absent(), absent(), absent());
  // Skipping needs reference 0 of list 0, so an empty list is reported as an error value.
  EXPECT_EQ(slicedec::decode_skip(*f.ctx).error(), H264Error::invalid("P_Skip with empty reference list"));
}

TEST(H264MvPred, ReferenceIndicesAreCheckedUnsignedAgainstTheirList) {
  using namespace h264_mvpred_test;
  struct Row {
    bool b_slice;
    std::int32_t ref_l0, ref_l1;
    const char* text;
  };
  // Treating the index as unsigned lets one upper-bound comparison catch negative values too: -1
  // becomes 4294967295 and INT32_MIN becomes 2147483648. The last row has a good list-0 index and
  // a bad list-1 index.
  const Row table[] = {
      {false, 2, 0, "ref_idx 2 out of range (list 0, size 2)"},
      {false, 256, 0, "ref_idx 256 out of range (list 0, size 2)"},
      {false, -1, 0, "ref_idx 4294967295 out of range (list 0, size 2)"},
      {false, INT32_MIN, 0, "ref_idx 2147483648 out of range (list 0, size 2)"},
      {true, 1, 1, "ref_idx 1 out of range (list 1, size 1)"},
  };
  for (const Row& r : table) {
    Fixture f(3, 3);
    f.header.type = r.b_slice ? SliceType::B : SliceType::P;
    f.list0 = {{flat_picture(3, 3, 1), false}, {flat_picture(3, 3, 2, 2), false}};
    f.list1 = {{flat_picture(3, 3, 3, 3), false}};
    place(f, absent(), absent(), absent(), absent());
    // Bit 0 of the flags selects list 0 and bit 1 list 1, so 3 means prediction from both.
    f.ctx->mb_type.pred_flags = {std::uint8_t(r.b_slice ? 3 : 1), 0};
    f.ctx->ref_idx_l0[0] = r.ref_l0;
    f.ctx->ref_idx_l1[0] = r.ref_l1;
    EXPECT_EQ(slicedec::inter_motion(*f.ctx).error(), H264Error::invalid(r.text)) << r.text;
    // No block may be marked finished, even in the row whose list-0 index was fine.
    EXPECT_EQ(f.ctx->motion_done, 0) << r.text;
  }
  // A bad lower 16x8 partition leaves the upper one stored.
  Fixture f(3, 3);
  f.list0 = {{flat_picture(3, 3, 1), false}};
  place(f, absent(), absent(), absent(), absent());
  f.ctx->mb_type.shape = 1;
  f.ctx->mb_type.pred_flags = {1, 1};
  f.ctx->mvd_l0[0][0] = mv(6, 2);
  f.ctx->ref_idx_l0 = {0, 1, 0, 0};
  EXPECT_EQ(slicedec::inter_motion(*f.ctx).error(), H264Error::invalid("ref_idx 1 out of range (list 0, size 1)"));
  // One bit per 4x4 block in raster order: the two upper rows are done, the lower two are not.
  // With no neighbours the prediction is zero, so the stored vector equals the difference (6, 2).
  EXPECT_EQ(f.ctx->motion_done, 0x00FF);
  expect_block_motion(f.state.mbs[4], 0, mv(6, 2), {}, "upper partition");
  EXPECT_EQ(f.state.mbs[4].ref_idx_l0[2], -1);
}

TEST(H264MvPred, VectorSumsWrapToSixteenBits) {
  using namespace h264_mvpred_test;
  Fixture f(3, 3);
  f.list0 = {{flat_picture(3, 3, 1), false}};
  // Three equal neighbours make the median exactly (32000, -32000).
  place(f, moving(0, 32000, -32000), moving(0, 32000, -32000), moving(0, 32000, -32000), absent());
  f.ctx->mb_type.pred_flags = {1, 0};
  f.ctx->mvd_l0[0][0] = mv(1000, -1000);
  ASSERT_TRUE(slicedec::inter_motion(*f.ctx).has_value());
  // 32000 + 1000 = 33000 wraps to 33000 - 65536 = -32536, and the vertical sum of -33000 wraps to
  // 32536.
  expect_block_motion(f.state.mbs[4], 15, mv(-32536, 32536), {}, "wrapped");
}

// Each partition predicts from its own reference picture: list-0 entries flat
// 10, 200 and 60.
TEST(H264MvPred, PartitionsPredictFromTheirOwnReferences) {
  using namespace h264_mvpred_test;
  struct Row {
    const char* what;
    std::uint8_t shape;
    std::array<std::int32_t, 4> refs;
    std::array<std::uint8_t, 4> sub_shapes;
    std::array<int, 4> quadrants;  // expected sample of each 8x8 quadrant
  };
  // References are listed by partition, so the two-partition shapes use the first two entries,
  // while 8x8 uses one per quadrant.
  const Row table[] = {
      {"16x16", 0, {2, 0, 0, 0}, {}, {60, 60, 60, 60}},
      {"16x8", 1, {0, 1, 0, 0}, {}, {10, 10, 200, 200}},
      {"8x16", 2, {1, 2, 0, 0}, {}, {200, 60, 200, 60}},
      {"8x8 in every sub-shape", 3, {0, 1, 2, 1}, {0, 1, 2, 3}, {10, 200, 60, 200}},
  };
  for (const Row& r : table) {
    Fixture f(3, 3);
    f.list0 = {
        {flat_picture(3, 3, 10, 1), false}, {flat_picture(3, 3, 200, 2), false}, {flat_picture(3, 3, 60, 3), false}};
    place(f, absent(), absent(), absent(), absent());
    SliceContext& ctx = *f.ctx;
    ctx.mb_type.shape = r.shape;
    ctx.mb_type.pred_flags = {1, 1};
    ctx.ref_idx_l0 = r.refs;
    for (unsigned k = 0; k < 4; ++k) ctx.sub_mb[k] = {0, r.sub_shapes[k], 1};
    // All sixteen blocks must have motion before predict_inter turns it into samples.
    ASSERT_TRUE(slicedec::inter_motion(ctx).has_value()) << r.what;
    EXPECT_EQ(ctx.motion_done, 0xFFFF) << r.what;
    slicedec::predict_inter(ctx);
    for (unsigned q = 0; q < 4; ++q)
      for (unsigned y = 0; y < 8; y += 7)
        for (unsigned x = 0; x < 8; x += 7) {
          EXPECT_EQ(f.luma(16 + 8 * (q % 2) + x, 16 + 8 * (q / 2) + y), r.quadrants[q]) << r.what << " quadrant " << q;
          EXPECT_EQ(f.cb(8 + 4 * (q % 2) + x / 2, 8 + 4 * (q / 2) + y / 2), r.quadrants[q]) << r.what;
        }
  }
}

// B slices in spatial direct mode: neighbours A, B, C with list-0 vector
// (8, 8) and list-1 vector (-4, 4) at reference 0 each.
TEST(H264MvPred, SpatialDirectColocatedZeroRule) {
  using namespace h264_mvpred_test;
  // Co-located 8x8 blocks: 0 barely moving at list-0 reference 0 (zero), 1
  // moving but with a still corner block 3, 2 still at reference 1 (not zero),
  // 3 still on list 1 only (zero).
  const auto fill = [](RowSnapshot& s, std::size_t x) {
    for (unsigned b = 0; b < 16; ++b) {
      // Maps a raster 4x4 block to its quadrant: block 6 is in row 1, column 2, so k = 0 * 2 + 1 =
      // 1.
      const unsigned k = (b / 8) * 2 + (b % 4) / 2;
      RowSnapshot::Mv m{0, 0};
      if (k == 0) m = {1, -1};
      if (k == 1) m = b == 3 ? RowSnapshot::Mv{0, 1} : RowSnapshot::Mv{2, 0};
      (k == 3 ? s.mv_l1 : s.mv_l0)[16 * x + b] = m;
    }
    s.ref_idx_l0[4 * x + 0] = 0;
    s.ref_idx_l0[4 * x + 1] = 0;
    s.ref_idx_l0[4 * x + 2] = 1;
    s.ref_idx_l1[4 * x + 3] = 0;
  };
  struct Row {
    const char* what;
    bool inference, long_term;
    std::uint16_t zero;  // 4x4 blocks whose motion is zero
  };
  // Per 4x4 block, quadrant 0 gives bits 0x0033, the resting corner block 3 gives 0x0008 and
  // quadrant 3 gives 0xCC00, together 0xCC3B. With 8x8 inference the corner block speaks for its
  // quadrant, so quadrant 1 contributes 0x00CC and the mask becomes 0xCCFF. A long-term co-located
  // picture turns the rule off.
  const Row table[] = {
      {"per 4x4 block", false, false, 0xCC3B},
      {"corner blocks with 8x8 inference", true, false, 0xCCFF},
      {"long-term co-located picture", false, true, 0},
  };
  for (const Row& r : table) {
    Fixture f(3, 3);
    f.header.type = SliceType::B;
    f.header.direct_spatial_mv_pred_flag = true;
    f.sps.direct_8x8_inference_flag = r.inference;
    f.list0 = {{flat_picture(3, 3, 10, 1), false}};
    f.list1 = {{colocated(2, 8, fill), r.long_term}};
    // Identical neighbours make each list's median that same vector, so a block in the result is
    // either exactly this motion or zero.
    for (std::uint32_t a : {3u, 1u, 2u}) f.neighbour(a, 0, mv(8, 8), 0, mv(-4, 4));
    f.start(4);
    ASSERT_TRUE(slicedec::decode_skip(*f.ctx).has_value());
    const MbRecord& mb = f.state.mbs[4];
    EXPECT_EQ(mb.kind, std::uint8_t(MbKind::BSkip));
    EXPECT_EQ(mb.direct_mask, 15);
    EXPECT_EQ(mb.ref_idx_l0, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(mb.ref_idx_l1, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    for (unsigned b = 0; b < 16; ++b) {
      // Both lists go to zero together because both reference indices are 0.
      if (r.zero & (1u << b))
        expect_block_motion(mb, b, {}, {}, r.what);
      else
        expect_block_motion(mb, b, mv(8, 8), mv(-4, 4), r.what);
    }
  }
}

TEST(H264MvPred, SpatialDirectReferenceIndices) {
  using namespace h264_mvpred_test;
  const auto still = [](RowSnapshot&, std::size_t) {};
  {
    // All neighbours intra or missing: both indices 0 and no motion.
    Fixture f(3, 3);
    f.header.type = SliceType::B;
    f.header.direct_spatial_mv_pred_flag = true;
    f.list0 = {{flat_picture(3, 3, 10, 1), false}};
    f.list1 = {{colocated(2, 8, still), false}};
    f.intra_neighbour(3);
    f.start(4);
    slicedec::direct_motion(*f.ctx, 15);
    const MbRecord& mb = f.state.mbs[4];
    // With no usable index in either list, both become 0 rather than staying -1, and the vectors
    // are zero without a median.
    EXPECT_EQ(mb.ref_idx_l0, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    EXPECT_EQ(mb.ref_idx_l1, (std::array<std::int8_t, 4>{0, 0, 0, 0}));
    for (unsigned b = 0; b < 16; ++b) expect_block_motion(mb, b, {}, {}, "no neighbours");
  }
  {
    // The smallest non-negative index of A, B, C per list; a list none of them
    // uses stays unused. C is missing, so D counts.
    Fixture f(3, 3);
    f.header.type = SliceType::B;
    f.header.direct_spatial_mv_pred_flag = true;
    f.list0 = {{flat_picture(3, 3, 10, 1), false}, {flat_picture(3, 3, 20, 3), false}};
    f.list1 = {{colocated(2, 8, still), false}};
    f.neighbour(3, 2, mv(4, 0));
    f.neighbour(1, 1, mv(6, 6));
    f.neighbour(0, 1, mv(2, 2));
    f.start(4);
    // Marking the macroblock as direct sends inter_motion down the direct path, the route taken by
    // a coded direct macroblock rather than a skipped one.
    f.ctx->mb_type.kind = std::uint8_t(MbKind::BDirect16x16);
    ASSERT_TRUE(slicedec::inter_motion(*f.ctx).has_value());
    const MbRecord& mb = f.state.mbs[4];
    // The indices are 2 from A, 1 from B and 1 from D, so list 0 gets 1. The resting co-located
    // picture cannot zero the vectors, because that rule applies to reference index 0.
    EXPECT_EQ(mb.ref_idx_l0, (std::array<std::int8_t, 4>{1, 1, 1, 1}));
    EXPECT_EQ(mb.ref_idx_l1, (std::array<std::int8_t, 4>{-1, -1, -1, -1}));
    // B and D match reference 1: median of (4, 0), (6, 6), (2, 2).
    for (unsigned b = 0; b < 16; ++b) expect_block_motion(mb, b, mv(4, 2), {}, "smallest index");
  }
}

// Temporal direct from a co-located block that used list 1 only: its list-1
// vector (10, -6) referring to the picture that is list-0 entry 1, with POCs
// current 4, that entry 0 and the co-located picture 8 (DistScaleFactor 128).
TEST(H264MvPred, TemporalDirect) {
  using namespace h264_mvpred_test;
  struct Row {
    const char* what;
    bool colocated_intra, long_term;
    std::array<std::int8_t, 2> refs;
    MotionVector l0, l1;
  };
  // The scaled vector is (128 * mv + 128) >> 8: 10 gives 5, and -6 gives -640 >> 8 = -3. List 1
  // gets the difference from the co-located vector, (5 - 10, -3 + 6) = (-5, 3). Copying leaves
  // nothing for list 1.
  const Row table[] = {
      {"scaled", false, false, {1, 0}, mv(5, -3), mv(-5, 3)},
      {"long-term reference copies", false, true, {1, 0}, mv(10, -6), mv(0, 0)},
      {"intra co-located", true, false, {0, 0}, mv(0, 0), mv(0, 0)},
  };
  for (const Row& r : table) {
    Fixture f(3, 3);
    f.header.type = SliceType::B;
    f.header.direct_spatial_mv_pred_flag = false;
    f.state.poc = 4;
    f.list0 = {{flat_picture(3, 3, 10, 10, 2), false}, {flat_picture(3, 3, 20, 11, 0), r.long_term}};
    f.list1 = {{colocated(12, 8,
                          [&](RowSnapshot& s, std::size_t x) {
                            s.intra[x] = r.colocated_intra ? 1 : 0;
                            for (unsigned k = 0; k < 4; ++k) {
                              s.ref_idx_l1[4 * x + k] = 0;
                              // The picture is identified by its id, and temporal direct has to
                              // find that id in the current list 0. It is entry 1 here, hence the
                              // expected index 1.
                              s.ref_id_l1[4 * x + k] = 11;
                            }
                            for (unsigned b = 0; b < 16; ++b) s.mv_l1[16 * x + b] = {10, -6};
                          }),
                false}};
    // The scale factors are prepared per list-0 entry and must exist before direct_motion uses
    // them.
    slicedec::build_direct_scale(*f.ctx);
    // Temporal direct ignores spatial neighbours, so these large vectors would stand out if they
    // leaked into the result.
    place(f, moving(0, 50, 50), moving(0, 50, 50), moving(0, 50, 50), absent());
    slicedec::direct_motion(*f.ctx, 0b0110);
    const MbRecord& mb = f.state.mbs[4];
    EXPECT_EQ(mb.direct_mask, 0b0110) << r.what;
    // Mask bits 1 and 2 select two quadrants: blocks 2, 3, 6 and 7 give 0x00CC, blocks 8, 9, 12
    // and 13 give 0x3300.
    EXPECT_EQ(f.ctx->motion_done, 0x33CC) << r.what;
    for (unsigned k : {1u, 2u}) {
      EXPECT_EQ(mb.ref_idx_l0[k], r.refs[0]) << r.what;
      EXPECT_EQ(mb.ref_idx_l1[k], r.refs[1]) << r.what;
    }
    expect_block_motion(mb, 2, r.l0, r.l1, r.what);
    expect_block_motion(mb, 13, r.l0, r.l1, r.what);
    EXPECT_EQ(mb.ref_idx_l0[0], -1) << r.what << ": blocks outside the mask stay";
  }
}

TEST(H264MvPred, DirectScaleTable) {
  using namespace h264_mvpred_test;
  struct Row {
    const char* what;
    std::int32_t current, poc0, poc1;
    bool long_term;
    DirectScale expected;
  };
  // With tb the distance from the reference to the current picture and td the distance to the
  // co-located one, the factor is (tb * tx + 32) >> 6, where tx = (16384 + |td| / 2) / td. For tb
  // 127 and td 100, tx is 164 and the factor 325. Equal POCs would divide by zero, so they copy
  // with 256, which stands for 1.
  const Row table[] = {
      {"half way", 4, 0, 8, false, {128, false}},
      {"a quarter", 2, 0, 8, false, {64, false}},
      {"backwards distances", 4, 8, 0, false, {128, false}},
      {"distances clipped to 127", 300, 0, 100, false, {325, false}},
      {"factor clipped to 1023", 20, 0, 2, false, {1023, false}},
      {"equal POCs copy", 4, 8, 8, false, {256, true}},
      {"long-term copies", 4, 0, 8, true, {256, true}},
  };
  for (const Row& r : table) {
    Fixture f(1, 1);
    f.state.poc = r.current;
    f.list0 = {{flat_picture(1, 1, 0, 1, r.poc0), r.long_term}};
    f.list1 = {{flat_picture(1, 1, 0, 2, r.poc1), false}};
    slicedec::build_direct_scale(*f.ctx);
    ASSERT_EQ(f.ctx->direct_scale.size(), 1u) << r.what;
    EXPECT_EQ(f.ctx->direct_scale[0].dist_scale_factor, r.expected.dist_scale_factor) << r.what;
    EXPECT_EQ(f.ctx->direct_scale[0].copy, r.expected.copy) << r.what;
  }
}

TEST(H264MvPred, ImplicitWeightPairs) {
  using namespace h264_mvpred_test;
  // Current POC 2; list 0: POC 0, POC 0 long-term; list 1: POC 8, POC 0, POC 3.
  Fixture f(1, 1);
  f.state.poc = 2;
  f.list0 = {{flat_picture(1, 1, 0, 1, 0), false}, {flat_picture(1, 1, 0, 2, 0), true}};
  f.list1 = {
      {flat_picture(1, 1, 0, 3, 8), false}, {flat_picture(1, 1, 0, 4, 0), false}, {flat_picture(1, 1, 0, 5, 3), false}};
  slicedec::build_implicit_weights(*f.ctx);
  // The pairs run through list 1 for each list-0 entry, so pair i is entry i / 3 with entry i % 3.
  // The list-1 weight is the factor shifted right by 2 and the two weights sum to 64: 64 gives 16
  // and 48, 171 gives 42 and 22.
  const std::vector<std::array<std::int32_t, 2>> expected = {
      {48, 16},                      // tb 2, td 8: factor 64
      {32, 32},                      // equal POCs
      {22, 42},                      // tb 2, td 3: factor 171
      {32, 32}, {32, 32}, {32, 32},  // long-term list-0 entry
  };
  ASSERT_EQ(f.ctx->weights.implicit_pairs.size(), 6u);
  EXPECT_EQ(f.ctx->weights.implicit_pairs[0], expected[0]);
  EXPECT_EQ(f.ctx->weights.implicit_pairs[1], expected[1]);
  EXPECT_EQ(f.ctx->weights.implicit_pairs[2], expected[2]);
  for (std::size_t i = 3; i < 6; ++i) EXPECT_EQ(f.ctx->weights.implicit_pairs[i], expected[i]) << i;
  // A factor past 128 after the shift falls back to equal weights: tb 20, td 2.
  Fixture g(1, 1);
  g.state.poc = 20;
  g.list0 = {{flat_picture(1, 1, 0, 1, 0), false}};
  g.list1 = {{flat_picture(1, 1, 0, 2, 2), false}};
  slicedec::build_implicit_weights(*g.ctx);
  // The factor is clipped to 1023, and 1023 >> 2 = 255 exceeds the limit of 128.
  EXPECT_EQ(g.ctx->weights.implicit_pairs, (std::vector<std::array<std::int32_t, 2>>{{32, 32}}));
}

}  // namespace dravelin::video::h264
