// Stand-ins for the shared macroblock operations until the slice layer and
// reconstruction exist: progress and quantiser bookkeeping only, no samples.
// Delete this file when slicedec.cpp, recon.cpp and mb_types.cpp arrive.
#include <algorithm>

#include <fmt/format.h>

#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264 {

// The assignment wipes the whole record, so the values that mark "nothing known" have to be set
// after it: mode 2 is DC prediction and reference index -1 means no reference.
void MbRecord::reset(std::int32_t slice) noexcept {
  *this = MbRecord{};
  intra_modes.fill(2);
  ref_idx_l0.fill(-1);
  ref_idx_l1.fill(-1);
  slice_number = slice;
}

// Drops only what was parsed for one macroblock. qp_y stays, since apply_qp_delta adds the next
// delta to it.
void SliceContext::clear_syntax() noexcept {
  sub_mb = {};
  intra_mode_syntax = {};
  ref_idx_l0 = {};
  ref_idx_l1 = {};
  mvd_l0 = {};
  mvd_l1 = {};
  mb_type = {};
  coded_block_pattern = 0;
}

namespace slicedec {

// Must run before the macroblock is parsed: it sets the position, the four neighbours and a fresh
// record. A neighbour is available only inside the picture and in the same slice. With a width of
// 10, address 23 is at x 3, y 2, and a, b, c, d are 22, 13, 14 and 12.
void start_macroblock(SliceContext& ctx, std::uint32_t address) {
  PictureState& p = *ctx.picture;
  if (address >= p.mbs.size()) internal_check_failed("macroblock address outside the picture");
  const std::uint32_t w = p.mb_width;
  const auto s = std::int32_t(ctx.slice_number);
  ctx.mb_addr = address;
  ctx.mb_x = address % w;
  ctx.mb_y = address / w;
  ctx.motion_done = 0;
  const auto same = [&](std::uint32_t a) { return p.mbs[a].slice_number == s; };
  // The address wraps below zero at the picture's edge, so it may be used only when the flag
  // before it is true. The flag's own test checks the edge before it indexes mbs.
  ctx.a = {ctx.mb_x > 0 && same(address - 1), address - 1};
  ctx.b = {address >= w && same(address - w), address - w};
  ctx.c = {address >= w && ctx.mb_x + 1 < w && same(address - w + 1), address - w + 1};
  ctx.d = {address >= w && ctx.mb_x > 0 && same(address - w - 1), address - w - 1};
  p.mbs[address].reset(s);
}

void finish_macroblock(SliceContext& ctx) {
  PictureState& p = *ctx.picture;
  p.decoded += 1;
  if (ctx.mb_y < p.row_counts.size()) p.row_counts[ctx.mb_y] = std::uint16_t(p.row_counts[ctx.mb_y] + 1);
}

void derive_intra_modes(SliceContext&, bool) {}

std::expected<void, H264Error> apply_qp_delta(SliceContext& ctx, std::int32_t delta) {
  if (delta < -26 || delta > 25)
    return std::unexpected(H264Error::invalid(fmt::format("mb_qp_delta {} out of range", delta)));
  // Adding 52 keeps the sum from going negative for a qp_y of 0 to 51: 3 with a delta of -10
  // becomes 45, and 50 with a delta of 5 becomes 3.
  ctx.qp_y = (ctx.qp_y + delta + 52) % 52;
  return {};
}

void store_qp(SliceContext& ctx) {
  MbRecord& mb = ctx.mb();
  mb.qp_y = std::uint8_t(ctx.qp_y);
  // The offset can push the sum outside 0 to 51, so it is clamped before it indexes the table.
  mb.qp_cb = kChromaQp[std::size_t(std::clamp(ctx.qp_y + ctx.chroma_qp_index_offset, 0, 51))];
  mb.qp_cr = kChromaQp[std::size_t(std::clamp(ctx.qp_y + ctx.second_chroma_qp_index_offset, 0, 51))];
}

// Shape 3 means four sub-macroblocks, and each must be free of partitions smaller than 8x8. A
// direct one qualifies only under direct_8x8_inference_flag, as does a whole direct macroblock.
bool transform_8x8_allowed(const SliceContext& ctx) {
  const MbTypeInfo& t = ctx.mb_type;
  if (t.kind == std::uint8_t(MbKind::BDirect16x16)) return ctx.sps->direct_8x8_inference_flag;
  if (t.kind != std::uint8_t(MbKind::Inter)) return false;
  if (t.shape != 3) return true;
  const bool inference = ctx.sps->direct_8x8_inference_flag;
  return std::ranges::all_of(ctx.sub_mb, [&](const SubMbInfo& s) {
    return inference ? (s.direct || s.shape == 0) : (!s.direct && s.shape == 0);
  });
}

void dequant_4x4(SliceContext&, unsigned, std::span<const std::int32_t, 16>, bool) {}
void dequant_8x8(SliceContext&, unsigned, std::span<const std::int32_t, 64>) {}
void luma_dc_dequant(SliceContext&, std::span<const std::int32_t, 16>) {}
void chroma_dc_dequant(SliceContext&, unsigned, std::span<const std::int32_t, 4>) {}
void chroma_ac_dequant(SliceContext&, unsigned, unsigned, std::span<const std::int32_t, 16>) {}
void reconstruct_intra(SliceContext&) {}
void add_inter_residual(SliceContext&) {}
void write_pcm(SliceContext&, std::span<const std::uint8_t, 384>) {}

}  // namespace slicedec

std::expected<MbTypeInfo, H264Error> intra_mb_type(std::uint32_t t) {
  MbTypeInfo info;
  if (t == 0) {
    info.kind = std::uint8_t(MbKind::Intra4x4);
  } else if (t <= 24) {
    info.kind = std::uint8_t(MbKind::Intra16x16);
    info.intra16x16_pred_mode = std::uint8_t((t - 1) % 4);
    // The chroma part sits above the four luma bits. For t 18, 17 / 4 % 3 is 1 and t is above 12,
    // so the pattern is 16 + 15 = 31; the prediction mode is 17 % 4 = 1.
    info.intra16x16_cbp = std::uint8_t(((t - 1) / 4 % 3) * 16 + (t > 12 ? 15 : 0));
  } else if (t == 25) {
    info.kind = std::uint8_t(MbKind::IPcm);
  } else {
    return std::unexpected(H264Error::invalid(fmt::format("mb_type {} out of range", t)));
  }
  return info;
}

std::expected<MbTypeInfo, H264Error> b_mb_type(std::uint32_t t) {
  MbTypeInfo info;
  if (t == 0) {
    info.kind = std::uint8_t(MbKind::BDirect16x16);
    info.pred_flags = {3, 3};
  } else if (t <= 3) {
    info.kind = std::uint8_t(MbKind::Inter);
    // Bit 0 selects list 0 and bit 1 list 1, so types 1, 2 and 3 are already the flags.
    info.pred_flags = {std::uint8_t(t), std::uint8_t(t)};
  } else if (t <= 21) {
    constexpr std::uint8_t kPairs[9][2] = {{1, 1}, {2, 2}, {1, 2}, {2, 1}, {1, 3}, {2, 3}, {3, 1}, {3, 2}, {3, 3}};
    info.kind = std::uint8_t(MbKind::Inter);
    // Types come in twos that share a pair of flags, the even one split 16x8 and the odd one 8x16.
    // Type 13 takes kPairs[4], {1, 3}, with shape 2.
    info.shape = t % 2 == 0 ? 1 : 2;
    info.pred_flags = {kPairs[(t - 4) / 2][0], kPairs[(t - 4) / 2][1]};
  } else if (t == 22) {
    info.kind = std::uint8_t(MbKind::Inter);
    info.shape = 3;
  } else {
    return std::unexpected(H264Error::invalid(fmt::format("mb_type {} out of range", t)));
  }
  return info;
}

}  // namespace dravelin::video::h264
