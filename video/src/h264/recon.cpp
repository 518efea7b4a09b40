// Dequantisation of the current macroblock's blocks into the slice's residual
// buffer, intra reconstruction, residual addition and I_PCM samples.
#include <algorithm>
#include <cstring>

#include "video/h264/intra.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::slicedec {

namespace {

// 4x4 lists: Intra Y, Cb, Cr, then Inter Y, Cb, Cr.
unsigned list_4x4(const SliceContext& ctx, unsigned plane) { return (is_intra(ctx.mb_type.kind) ? 0 : 3) + plane; }

// Chroma QP is the luma QP plus the component's offset, mapped through a table. The clamp keeps
// the index in range: QP 50 with offset 5 looks up entry 51.
int chroma_qp(const SliceContext& ctx, unsigned component) {
  const int offset = component == 0 ? ctx.chroma_qp_index_offset : ctx.second_chroma_qp_index_offset;
  return kChromaQp[std::size_t(std::clamp(ctx.qp_y + offset, 0, 51))];
}

// Callers use the remainder of QP by 6 as an unsigned index, so a negative QP would turn into a
// huge one; the check stops that first.
int luma_qp(const SliceContext& ctx) {
  if (ctx.qp_y < 0 || ctx.qp_y > 51) internal_check_failed("QP_Y out of range");
  return ctx.qp_y;
}

// Neighbouring macroblocks usable for intra prediction.
intra::MbNeighbours usable_neighbours(const SliceContext& ctx) {
  // With constrained intra prediction, inter neighbours count as missing, because their samples
  // depend on other pictures and could carry errors into intra blocks.
  const bool constrained = ctx.pps->constrained_intra_pred_flag;
  const auto usable = [&](const Neighbour& n) {
    // Availability is tested first so that the address of an absent neighbour is never looked up.
    return n.available && (!constrained || is_intra(ctx.mb_at(n.address).kind));
  };
  return {usable(ctx.a), usable(ctx.b), usable(ctx.c), usable(ctx.d)};
}

}  // namespace

// Scales the levels of one luma block into the residual buffer and sets the block's bit in
// nonzero_luma when the transform helper returns true. Bits are only added here, never cleared.
// List 0 or 3 is used, depending on intra or inter.
void dequant_4x4(SliceContext& ctx, unsigned block, std::span<const std::int32_t, 16> levels, bool ac_only,
                 std::span<const std::uint8_t> positions) {
  const int qp = luma_qp(ctx);
  const std::int32_t* scale = ctx.level_scale->scale_4x4(list_4x4(ctx, 0), unsigned(qp % 6));
  if (transform::dequant_luma_4x4(ctx.residual, block & 15, levels, scale, qp, ac_only, positions))
    ctx.mb().nonzero_luma = std::uint16_t(ctx.mb().nonzero_luma | (1u << (block & 15)));
}

void dequant_8x8(SliceContext& ctx, unsigned block8, std::span<const std::int32_t, 64> levels,
                 std::span<const std::uint8_t> positions) {
  const int qp = luma_qp(ctx);
  const std::int32_t* scale = ctx.level_scale->scale_8x8(is_intra(ctx.mb_type.kind) ? 0 : 1, unsigned(qp % 6));
  block8 &= 3;
  if (transform::dequant_luma_8x8(ctx.residual, block8, levels, scale, qp, positions)) {
    // One 8x8 block covers four cells of the 4x4 grid: 0x33 is bits 0, 1, 4 and 5, two cells in
    // each of two rows. Block 1 shifts by 2 to 0xCC; block 3 shifts by 2 + 8 = 10 to 0xCC00.
    const unsigned cells = 0x33u << (2 * (block8 % 2) + 8 * (block8 / 2));
    ctx.mb().nonzero_luma = std::uint16_t(ctx.mb().nonzero_luma | cells);
  }
}

// The separate DC transform belongs to Intra16x16, hence the fixed intra luma list 0. All 16
// levels are DC values and so share the scale factor of position 0.
void luma_dc_dequant(SliceContext& ctx, std::span<const std::int32_t, 16> levels) {
  const int qp = luma_qp(ctx);
  transform::luma_dc(ctx.residual, levels, qp, ctx.level_scale->scale_4x4(0, unsigned(qp % 6))[0]);
}

void chroma_dc_dequant(SliceContext& ctx, unsigned component, std::span<const std::int32_t, 4> levels) {
  component &= 1;
  const int qpc = chroma_qp(ctx, component);
  // Lists 1 and 2 serve intra Cb and Cr, 4 and 5 inter. The index uses the chroma QP, which can
  // differ between the components because each has its own offset.
  const std::int32_t scale = ctx.level_scale->scale_4x4(list_4x4(ctx, 1 + component), unsigned(qpc % 6))[0];
  transform::chroma_dc(ctx.residual, component, levels, qpc, scale);
}

void chroma_ac_dequant(SliceContext& ctx, unsigned component, unsigned block, std::span<const std::int32_t, 16> levels,
                       std::span<const std::uint8_t> positions) {
  component &= 1;
  const int qpc = chroma_qp(ctx, component);
  const std::int32_t* scale = ctx.level_scale->scale_4x4(list_4x4(ctx, 1 + component), unsigned(qpc % 6));
  transform::dequant_chroma_ac(ctx.residual, component, block & 3, levels, scale, qpc, positions);
}

std::uint32_t intra_neighbours(const SliceContext& ctx, int x, int y) {
  return intra::flags_4x4(x, y, usable_neighbours(ctx));
}

// Predicts and reconstructs the macroblock in place, so the residual must be complete and the
// neighbouring macroblocks already written. I_PCM has no prediction and must go through
// pcm_macroblock; here it would reach the failing default case.
void reconstruct_intra(SliceContext& ctx) {
  PictureState& p = *ctx.picture;
  MbRecord& mb = ctx.mb();
  const intra::MbNeighbours nb = usable_neighbours(ctx);
  switch (static_cast<MbKind>(ctx.mb_type.kind)) {
    case MbKind::Intra4x4:
      intra::reconstruct_4x4(ctx.residual, p.luma_plane(), ctx.mb_x, ctx.mb_y, mb.intra_modes, nb);
      break;
    case MbKind::Intra8x8:
      intra::reconstruct_8x8(ctx.residual, p.luma_plane(), ctx.mb_x, ctx.mb_y, mb.intra_modes, nb);
      break;
    case MbKind::Intra16x16:
      intra::reconstruct_16x16(ctx.residual, p.luma_plane(), ctx.mb_x, ctx.mb_y, ctx.mb_type.intra16x16_pred_mode, nb);
      break;
    default: internal_check_failed("intra reconstruction of a macroblock that is not intra");
  }
  intra::reconstruct_chroma(ctx.residual, p.cb_plane(), p.cr_plane(), ctx.mb_x, ctx.mb_y, mb.chroma_pred_mode, nb);
  // The residual buffer is shared by the macroblocks of the slice; clearing the mask keeps this
  // one's luma blocks from being added to the next.
  ctx.residual.luma_mask = 0;
}

// Adds onto what the planes already hold, so the inter prediction must have been written there
// before this call.
void add_inter_residual(SliceContext& ctx) {
  transform::add_luma_residual(ctx.residual, ctx.picture->luma_plane(), 16 * std::size_t(ctx.mb_x),
                               16 * std::size_t(ctx.mb_y), ctx.mb().transform_8x8 != 0);
  add_chroma_residual(ctx);
  ctx.residual.luma_mask = 0;
}

void add_chroma_residual(SliceContext& ctx) {
  transform::add_chroma_residual(ctx.residual, ctx.picture->cb_plane(), ctx.picture->cr_plane(),
                                 8 * std::size_t(ctx.mb_x), 8 * std::size_t(ctx.mb_y));
}

// Besides storing the samples, this fills the record with the values that later neighbours and the
// deblocking filter expect of I_PCM: QP 0 and the full 16 coefficients in every block.
void pcm_macroblock(SliceContext& ctx, std::span<const std::uint8_t, 384> samples) {
  MbRecord& mb = ctx.mb();
  mb.kind = std::uint8_t(MbKind::IPcm);
  mb.qp_y = 0;
  // Chroma QPs are derived from luma QP 0, not from ctx.qp_y, which stays unchanged here. An
  // offset of -3 is clamped to entry 0.
  mb.qp_cb = kChromaQp[std::size_t(std::clamp(ctx.chroma_qp_index_offset, 0, 51))];
  mb.qp_cr = kChromaQp[std::size_t(std::clamp(ctx.second_chroma_qp_index_offset, 0, 51))];
  mb.total_coeff.fill(16);
  mb.total_coeff_cb.fill(16);
  mb.total_coeff_cr.fill(16);
  mb.nonzero_luma = 0xFFFF;
  // 47 is 15 for the four luma blocks plus 2 << 4 for chroma with DC and AC, so all blocks count
  // as coded.
  mb.coded_block_pattern = 47;
  mb.dc_coded = 7;
  mb.ref_idx_l0.fill(-1);
  mb.ref_idx_l1.fill(-1);
  write_pcm(ctx, samples);
}

void write_pcm(SliceContext& ctx, std::span<const std::uint8_t, 384> samples) {
  PictureState& p = *ctx.picture;
  const std::size_t lx = 16 * std::size_t(ctx.mb_x), ly = 16 * std::size_t(ctx.mb_y);
  const std::size_t cx = lx / 2, cy = ly / 2;
  // Both the line width and the plane end are checked: a macroblock too far right would otherwise
  // land in the next line and still pass the size test.
  if (lx + 16 > p.luma_stride || (ly + 16) * p.luma_stride > p.luma.size() || cx + 8 > p.chroma_stride ||
      (cy + 8) * p.chroma_stride > std::min(p.cb.size(), p.cr.size()))
    internal_check_failed("I_PCM macroblock outside the plane");
  for (std::size_t r = 0; r < 16; ++r) std::memcpy(&p.luma[(ly + r) * p.luma_stride + lx], &samples[16 * r], 16);
  for (std::size_t r = 0; r < 8; ++r) {
    // The 384 samples are 256 luma, then 64 Cb from 256 and 64 Cr from 320.
    std::memcpy(&p.cb[(cy + r) * p.chroma_stride + cx], &samples[256 + 8 * r], 8);
    std::memcpy(&p.cr[(cy + r) * p.chroma_stride + cx], &samples[320 + 8 * r], 8);
  }
}

}  // namespace dravelin::video::h264::slicedec
