// Reconstruction of the current macroblock: dequantisation with the
// macroblock's lists and QPs into the residual buffer and its masks, the
// residual added after prediction, and the intra neighbour flags.

#include <gtest/gtest.h>

#include <cstring>

#include "h264_slice_harness.hpp"
#include "video/h264/intra.hpp"

namespace dravelin::video {
namespace h264_recon_test {

using namespace h264;
using h264_slice_harness::SliceFixture;

// A context at macroblock `address` of a w x h picture whose planes hold 100.
struct Current {
  SliceFixture f;
  std::unique_ptr<SliceContext> ctx;
  Current(std::uint32_t w, std::uint32_t h, std::uint8_t kind, std::uint32_t address = 0) : f(w, h) {
    std::memset(f.state->luma.data, 100, f.state->luma.size);
    std::memset(f.state->cb.data, 100, f.state->cb.size);
    std::memset(f.state->cr.data, 100, f.state->cr.size);
    ctx = f.context();
    EXPECT_TRUE(slicedec::start_macroblock(*ctx, address).has_value());
    ctx->mb_type.kind = kind;
    ctx->mb().kind = kind;
  }
};

constexpr std::uint8_t kIntra4x4 = 1, kIntra16x16 = 3, kInter = 8;

TEST(H264Recon, DequantisationChoosesTheListsOfTheKind) {
  // Distinct tables: intra lists read 16, inter lists 32 (scaled by normAdjust).
  std::array<std::array<std::uint8_t, 16>, 6> l4;
  std::array<std::array<std::uint8_t, 64>, 6> l8;
  for (unsigned i = 0; i < 6; ++i) {
    l4[i].fill(i < 3 ? 16 : 32);
    l8[i].fill(i % 2 == 0 ? 16 : 32);
  }
  for (const std::uint8_t kind : {kIntra4x4, kInter}) {
    Current c(1, 1, kind);
    c.f.level_scale = transform::level_scale_tables(l4, l8);
    c.ctx->level_scale = &c.f.level_scale;
    c.ctx->qp_y = 28;  // qP / 6 = 4: c * LS << 0
    std::array<std::int32_t, 16> levels{};
    levels[0] = 1;
    slicedec::dequant_4x4(*c.ctx, 6, levels, false);
    const std::int32_t want = (kind == kInter ? 32 : 16) * 16;  // normAdjust4x4(4, 0, 0) = 16
    EXPECT_EQ(c.ctx->residual.luma[16 * 6], want);
    EXPECT_EQ(c.ctx->residual.luma_mask, 1u << 6);
    EXPECT_EQ(c.ctx->mb().nonzero_luma, 1u << 6);

    std::array<std::int32_t, 64> levels8{};
    levels8[0] = 1;
    c.ctx->residual = {};
    c.ctx->qp_y = 36;  // qP / 6 = 6: c * LS << 0
    slicedec::dequant_8x8(*c.ctx, 3, levels8);
    EXPECT_EQ(c.ctx->residual.luma[64 * 3], (kind == kInter ? 32 : 16) * 20);  // normAdjust8x8(0, 0, 0) = 20
    EXPECT_EQ(c.ctx->residual.luma_mask, 1u << 3);
    EXPECT_EQ(c.ctx->mb().nonzero_luma, (1u << 6) | 0xCC00u);  // cells 10, 11, 14, 15
  }
}

TEST(H264Recon, ChromaUsesTheClippedChromaQp) {
  // QP_Y 5 with offset -12: qPI clips to 0, QPc 0; c0 = 1 gives f = 1 in all four
  // blocks, ((1 * 160) << 0) >> 5 = 5 with the flat list (16 * normAdjust 10).
  Current c(1, 1, kIntra16x16);
  c.ctx->qp_y = 5;
  c.ctx->chroma_qp_index_offset = -12;
  c.ctx->second_chroma_qp_index_offset = 12;  // QPc of 17 is 17: ((1 * 16 * 18) << 2) >> 5 = 36
  const std::array<std::int32_t, 4> dc = {1, 0, 0, 0};
  slicedec::chroma_dc_dequant(*c.ctx, 0, dc);
  slicedec::chroma_dc_dequant(*c.ctx, 1, dc);
  for (unsigned k = 0; k < 4; ++k) {
    EXPECT_EQ(c.ctx->residual.cb[16 * k], 5);
    EXPECT_EQ(c.ctx->residual.cr[16 * k], 36);
  }
  EXPECT_EQ(c.ctx->residual.cb_mask, 15);
  EXPECT_EQ(c.ctx->residual.cr_mask, 15);
  slicedec::add_chroma_residual(*c.ctx);
  EXPECT_EQ(c.ctx->residual.cb_mask, 0);
  EXPECT_EQ(c.ctx->residual.cb[0], 0);
  EXPECT_EQ(c.f.state->cb.data[0], 100 + ((5 + 32) >> 6));
  EXPECT_EQ(c.f.state->cr.data[7 + 7 * c.f.state->cr.stride], 100 + ((36 + 32) >> 6));
}

TEST(H264Recon, Intra16x16DcWithoutAcLevels) {
  // Only the DC block coded (coded_block_pattern luma 0): every block whose DC
  // result is non-zero gets its mask bit and is added; a zero result is not.
  Current c(1, 1, kIntra16x16);
  c.ctx->qp_y = 36;  // shift-left form: (f * 160) << 0
  std::array<std::int32_t, 16> levels{};
  levels[0] = 1;  // f = 1 in all sixteen positions
  slicedec::luma_dc_dequant(*c.ctx, levels);
  EXPECT_EQ(c.ctx->residual.luma_mask, 0xFFFF);
  EXPECT_EQ(c.ctx->mb().nonzero_luma, 0);  // the DC sets only the buffer mask
  EXPECT_EQ(c.ctx->residual.luma[16 * 9], 160);

  Current z(1, 1, kIntra16x16);
  z.ctx->qp_y = 0;
  levels = {};
  levels[0] = 1;
  levels[1] = 1;  // zig-zag 1 = position (0, 1): f = 2 or 0 by column
  slicedec::luma_dc_dequant(*z.ctx, levels);
  // The Hadamard output is 2 in columns 0 and 1 and 0 in columns 2 and 3: the
  // mask holds exactly the non-zero results.
  EXPECT_EQ(z.ctx->residual.luma_mask, 0x3333);
  EXPECT_EQ(z.ctx->residual.luma[16 * 1], (2 * 160 + 32) >> 6);
  EXPECT_EQ(z.ctx->residual.luma[16 * 2], 0);
}

TEST(H264Recon, InterResidualTransformsOnlyCodedBlocks) {
  struct Case {
    bool eight;
    std::uint8_t blocks;  // 8x8 blocks given a DC level
  };
  for (const Case k : {Case{true, 0x0F}, Case{true, 0x01}, Case{false, 0x01}}) {
    Current c(1, 1, kInter);
    c.ctx->mb().transform_8x8 = k.eight ? 1 : 0;
    c.ctx->qp_y = 36;
    for (unsigned b = 0; b < 4; ++b) {
      if (!(k.blocks & (1u << b))) continue;
      if (k.eight) {
        std::array<std::int32_t, 64> l{};
        l[0] = 4;
        slicedec::dequant_8x8(*c.ctx, b, l);
      } else {
        std::array<std::int32_t, 16> l{};
        l[0] = 4;
        slicedec::dequant_4x4(*c.ctx, b == 0 ? 0 : 2 * (b % 2) + 8 * (b / 2), l, false);
      }
    }
    slicedec::add_inter_residual(*c.ctx);
    EXPECT_EQ(c.ctx->residual.luma_mask, 0);
    for (unsigned b = 0; b < 4; ++b) {
      const std::size_t x = 8 * (b % 2), y = 8 * (b / 2);
      const bool coded = k.blocks & (1u << b);
      // Sample (x + 1, y + 1) lies in the transformed 4x4 or 8x8 block.
      EXPECT_EQ(c.f.luma(x + 1, y + 1) != 100, coded) << k.eight << " block " << b;
      if (!k.eight && coded) {
        EXPECT_EQ(c.f.luma(x + 5, y + 5), 100);  // the 4x4 block only
      }
    }
    for (std::int32_t v : c.ctx->residual.luma) ASSERT_EQ(v, 0);
  }
}

TEST(H264Recon, IntraNeighbourFlags) {
  // Macroblock 4 of a 3 x 3 picture: A 3, B 1, C 2, D 0 all decoded in the slice.
  struct Case {
    const char* name;
    int x, y;
    std::uint8_t c_kind;  // macroblock C
    bool constrained;
    std::uint32_t want;
  };
  using namespace intra;
  const std::uint32_t all = kLeft | kTop | kTopLeft | kTopRight;
  const Case cases[] = {
      {"block 0", 0, 0, kInter, false, all},
      {"block 5 takes C", 3, 0, kInter, false, all},
      {"block 5 constrained C inter", 3, 0, kInter, true, kLeft | kTop | kTopLeft},
      {"block 5 constrained C intra", 3, 0, kIntra4x4, true, all},
      {"block 7 never", 3, 1, kIntra4x4, false, kLeft | kTop | kTopLeft},
      {"block 2 after block 1", 0, 1, kIntra4x4, false, all},
      {"block 3 after block 4? no", 1, 1, kIntra4x4, false, kLeft | kTop | kTopLeft},
      {"block 13 after block 6? no", 3, 2, kIntra4x4, false, kLeft | kTop | kTopLeft},
  };
  for (const Case& k : cases) {
    SliceFixture f(3, 3);
    f.pps.constrained_intra_pred_flag = k.constrained;
    auto ctx = f.context();
    for (std::uint32_t a = 0; a < 4; ++a) {
      ASSERT_TRUE(slicedec::start_macroblock(*ctx, a).has_value());
      ctx->mb().kind = a == 2 ? k.c_kind : kIntra4x4;
      slicedec::finish_macroblock(*ctx);
    }
    ASSERT_TRUE(slicedec::start_macroblock(*ctx, 4).has_value());
    EXPECT_EQ(slicedec::intra_neighbours(*ctx, k.x, k.y), k.want) << k.name;
  }
}

TEST(H264Recon, ConstrainedIntraPredictionIgnoresInterNeighbours) {
  // An Intra 16x16 DC macroblock beside an inter one predicts from the inter
  // samples only without the constraint.
  for (const bool constrained : {false, true}) {
    SliceFixture f(2, 1);
    f.pps.constrained_intra_pred_flag = constrained;
    std::memset(f.state->luma.data, 40, f.state->luma.size);
    std::memset(f.state->cb.data, 40, f.state->cb.size);
    std::memset(f.state->cr.data, 40, f.state->cr.size);
    auto ctx = f.context();
    ASSERT_TRUE(slicedec::start_macroblock(*ctx, 0).has_value());
    ctx->mb().kind = kInter;
    slicedec::finish_macroblock(*ctx);
    ASSERT_TRUE(slicedec::start_macroblock(*ctx, 1).has_value());
    ctx->mb_type.kind = kIntra16x16;
    ctx->mb_type.intra16x16_pred_mode = 2;
    ctx->mb().kind = kIntra16x16;
    slicedec::reconstruct_intra(*ctx);
    EXPECT_EQ(f.luma(20, 5), constrained ? 128 : 40);
    EXPECT_EQ(f.state->cb.data[8 + 3 * f.state->cb.stride], constrained ? 128 : 40);
  }
}

}  // namespace h264_recon_test
}  // namespace dravelin::video
