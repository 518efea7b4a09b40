// The slice decoding context, macroblock progress with row deblocking and
// publishing, intra mode derivation and the quantiser of a macroblock.
#include "video/h264/slicedec.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "reading.hpp"
#include "video/h264/inter.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264 {

namespace {

// Every field of a macroblock record as it starts decoding, but its slice:
// copied whole, which takes a few vector stores instead of a call per array.
MbRecord fresh_record() noexcept {
  MbRecord m;
  // Mode 2 is DC prediction, the same value derive_intra_modes falls back to when a neighbour is
  // missing or is not split into 4x4 or 8x8 blocks.
  m.intra_modes.fill(2);
  // Reference index -1 means no reference picture, since 0 is already a valid index.
  m.ref_idx_l0.fill(-1);
  m.ref_idx_l1.fill(-1);
  return m;
}
const MbRecord kFreshRecord = fresh_record();

}  // namespace

void MbRecord::reset(std::int32_t slice) noexcept {
  *this = kFreshRecord;
  // Stored after the copy, because copying the fresh record overwrites slice_number too.
  slice_number = slice;
}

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

// Appends a SliceInfo to the picture and returns a context that refers to it by index. The context
// keeps bare pointers to the header, parameter sets, picture, lists and scale tables, so the
// caller must keep those alive and in place while it is used.
std::unique_ptr<SliceContext> SliceContext::create(const SliceHeader& header, const Pps& pps, const Sps& sps,
                                                   PictureState& picture, const RefPicList& list0,
                                                   const RefPicList& list1, const LevelScaleTables& level_scale) {
  auto ctx = std::make_unique<SliceContext>();
  SliceInfo info;
  info.list0_ids.reserve(list0.size());
  info.list1_ids.reserve(list1.size());
  // An empty list slot still gets an entry, -1, so that a reference index selects the same
  // position in the ids as in the list.
  for (const auto& e : list0) info.list0_ids.push_back(e.picture ? std::int32_t(e.picture->picture_id) : -1);
  for (const auto& e : list1) info.list1_ids.push_back(e.picture ? std::int32_t(e.picture->picture_id) : -1);
  info.disable_deblocking_filter_idc = std::int32_t(header.disable_deblocking_filter_idc);
  // The header carries half the filter offset: a coded -3 becomes -6 here.
  info.filter_offset_a = 2 * header.slice_alpha_c0_offset_div2;
  info.filter_offset_b = 2 * header.slice_beta_offset_div2;
  // Taken before the push, so the number is the index of this slice's own entry in picture.slices.
  ctx->slice_number = std::uint32_t(picture.slices.size());
  picture.slices.push_back(std::move(info));

  ctx->header = &header;
  ctx->pps = &pps;
  ctx->sps = &sps;
  ctx->picture = &picture;
  ctx->list0 = &list0;
  ctx->list1 = &list1;
  ctx->level_scale = &level_scale;
  ctx->mb_width = picture.mb_width;
  ctx->mb_height = picture.mb_height;
  ctx->chroma_qp_index_offset = pps.chroma_qp_index_offset;
  ctx->second_chroma_qp_index_offset = pps.second_chroma_qp_index_offset;
  // The running luma quantiser starts at the slice value; apply_qp_delta then moves it from one
  // macroblock to the next.
  ctx->qp_y = header.slice_qp_y;

  const bool p_slice = header.type == SliceType::P || header.type == SliceType::SP;
  const bool b_slice = header.type == SliceType::B;
  // Mode 1 takes weights from the slice header and mode 2 derives them for B slices; in other
  // cases the mode keeps its initial value. The builders below receive the context itself, so its
  // pointers and sizes are set before them.
  if ((pps.weighted_pred_flag && p_slice) || (pps.weighted_bipred_idc == 1 && b_slice)) {
    ctx->weights.mode = 1;
    if (header.pred_weight_table) {
      const PredWeightTable& t = *header.pred_weight_table;
      ctx->weights.luma_log2_denom = t.luma_log2_weight_denom;
      ctx->weights.chroma_log2_denom = t.chroma_log2_weight_denom;
      ctx->weights.explicit_weights[0] = t.l0;
      ctx->weights.explicit_weights[1] = t.l1;
    }
  } else if (pps.weighted_bipred_idc == 2 && b_slice) {
    ctx->weights.mode = 2;
    slicedec::build_implicit_weights(*ctx);
  }
  if (b_slice && !header.direct_spatial_mv_pred_flag && !list0.empty() && !list1.empty())
    slicedec::build_direct_scale(*ctx);
  return ctx;
}

namespace slicedec {

namespace {
// How many macroblock records ahead start_macroblock fetches.
constexpr std::size_t kRecordsAhead = 2;
}  // namespace

// Checks the address, places the context on that macroblock and works out which neighbours may be
// used. A neighbour counts only when it lies inside the picture and belongs to the same slice.
// With a width of 10, address 23 is x 3, y 2, with a = 22, b = 13, c = 14 and d = 12.
std::expected<void, H264Error> start_macroblock(SliceContext& ctx, std::uint32_t address) {
  PictureState& p = *ctx.picture;
  if (address >= p.mbs.size()) return invalid(fmt::format("macroblock address {} out of range", address));
  // A record gets its slice number when its macroblock starts, so a number of 0 or more means the
  // address was already used.
  if (p.mbs[address].slice_number >= 0) return invalid(fmt::format("macroblock {} decoded twice", address));
  const std::uint32_t w = ctx.mb_width;
  const auto s = std::int32_t(ctx.slice_number);
  ctx.mb_addr = address;
  ctx.mb_x = address % w;
  ctx.mb_y = address / w;
  ctx.motion_done = 0;
  const auto same = [&](std::uint32_t a) { return p.mbs[a].slice_number == s; };
  // The position test comes first: at address 0 the subtraction wraps, and the short circuit keeps
  // that address from being read.
  ctx.a = {ctx.mb_x > 0 && same(address - 1), address - 1};
  ctx.b = {address >= w && same(address - w), address - w};
  // The last column has no upper right neighbour: address - w + 1 would there name the first
  // macroblock of the current row.
  ctx.c = {address >= w && ctx.mb_x + 1 < w && same(address - w + 1), address - w + 1};
  ctx.d = {address >= w && ctx.mb_x > 0 && same(address - w - 1), address - w - 1};
  p.mbs[address].reset(s);
  // The records of the macroblocks after this one are out of the caches
  // since the picture state was last used: their lines are fetched now, so
  // that their first read does not wait for them.
  if (const std::size_t ahead = std::size_t(address) + kRecordsAhead; ahead < p.mbs.size()) {
    const auto* record = reinterpret_cast<const char*>(&p.mbs[ahead]);
    // One fetch for each 64 bytes of the record; the argument 1 announces a write, as reset will
    // overwrite it.
    for (std::size_t at = 0; at < sizeof(MbRecord); at += 64) __builtin_prefetch(record + at, 1);
  }
  return {};
}

// Counts the macroblock in its row and moves the filtering on once the first unfinished row is
// full. Rows may fill out of order: if row 2 fills before row 1, nothing happens until row 1 is
// full, and then the loop passes both.
void finish_macroblock(SliceContext& ctx) {
  PictureState& p = *ctx.picture;
  p.decoded += 1;
  const std::uint32_t row = ctx.mb_y;
  if (row >= p.row_counts.size()) internal_check_failed("macroblock row outside the picture");
  p.row_counts[row] = std::uint16_t(p.row_counts[row] + 1);
  if (p.row_counts[row] < p.mb_width || row != p.complete_rows) return;
  while (p.complete_rows < p.mb_height && p.row_counts[p.complete_rows] >= p.mb_width) ++p.complete_rows;
  advance_rows(p, false);
}

// Filtering stays one row behind decoding and publishing one row behind filtering: 5 complete rows
// allow 4 filtered and 3 published. Intra prediction of the next row needs unfiltered samples
// above it, and filtering a row still changes samples at the bottom of the row before. With final
// set, both targets become the full height.
void advance_rows(PictureState& state, bool final) {
  const std::uint32_t deblock_target =
      final ? state.mb_height : (state.complete_rows > 0 ? state.complete_rows - 1 : 0);
  while (state.deblocked_rows < deblock_target) {
    const std::uint32_t first = state.deblocked_rows * state.mb_width;
    for (std::uint32_t x = 0; x < state.mb_width; ++x) deblock::filter_macroblock(state, first + x, state.mb_width);
    ++state.deblocked_rows;
  }
  const std::uint32_t publish_target =
      final ? state.mb_height : (state.deblocked_rows > 0 ? state.deblocked_rows - 1 : 0);
  while (state.published_rows < publish_target) {
    if (state.picture) state.picture->publish_decoded_row(state, state.published_rows);
    ++state.published_rows;
  }
}

void derive_intra_modes(SliceContext& ctx, bool eight_by_eight) {
  MbRecord& mb = ctx.mb();
  const bool constrained = ctx.pps->constrained_intra_pred_flag;
  // The mode a neighbouring macroblock offers at one of its cells; -1 when missing.
  const auto outside = [&](const Neighbour& n, unsigned cell) -> int {
    if (!n.available) return -1;
    const MbRecord& other = ctx.mb_at(n.address);
    // Under constrained intra prediction an inter neighbour counts as missing, which forces the
    // prediction to 2 instead of taking part in the minimum.
    if (constrained && !is_intra(other.kind)) return -1;
    const bool nxn = other.kind == std::uint8_t(MbKind::Intra4x4) || other.kind == std::uint8_t(MbKind::Intra8x8);
    return nxn ? other.intra_modes[cell] : 2;
  };
  // Cells in coding order, as x and y. Each cell's left and upper cells in the same macroblock
  // come earlier, so their modes are already stored when read.
  constexpr int kOrder[16][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1},
                                 {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};
  const unsigned count = eight_by_eight ? 4 : 16;
  for (unsigned n = 0; n < count; ++n) {
    const unsigned x = eight_by_eight ? 2 * (n % 2) : unsigned(kOrder[n][0]);
    const unsigned y = eight_by_eight ? 2 * (n / 2) : unsigned(kOrder[n][1]);
    // At the macroblock edge the left neighbour offers its rightmost column and the upper one its
    // bottom row, cells 12 to 15.
    const int left = x > 0 ? mb.intra_modes[x - 1 + 4 * y] : outside(ctx.a, 3 + 4 * y);
    const int up = y > 0 ? mb.intra_modes[x + 4 * (y - 1)] : outside(ctx.b, x + 12);
    const int pred = left < 0 || up < 0 ? 2 : std::min(left, up);
    const int b = ctx.intra_mode_syntax[n];
    // A negative syntax value means the predicted mode is used. Other values skip the prediction,
    // which needs no code of its own: with pred 1, value 0 gives mode 0 and value 1 gives mode 2.
    const auto mode = std::uint8_t(b < 0 ? pred : b < pred ? b : b + 1);
    if (eight_by_eight) {
      // An 8x8 mode fills its four cells, so later lookups by 4x4 cell work whatever the block
      // size.
      mb.intra_modes[x + 4 * y] = mb.intra_modes[x + 1 + 4 * y] = mode;
      mb.intra_modes[x + 4 * y + 4] = mb.intra_modes[x + 1 + 4 * y + 4] = mode;
    } else {
      mb.intra_modes[x + 4 * y] = mode;
    }
  }
}

std::expected<void, H264Error> apply_qp_delta(SliceContext& ctx, std::int32_t delta) {
  if (delta < -26 || delta > 25) return invalid(fmt::format("mb_qp_delta {} out of range", delta));
  // Wraps within 0..51, provided qp_y is already in that range; adding 52 keeps the dividend
  // positive. From 3, a delta of -5 gives 50.
  ctx.qp_y = (ctx.qp_y + delta + 52) % 52;
  return {};
}

void store_qp(SliceContext& ctx) {
  MbRecord& mb = ctx.mb();
  mb.qp_y = std::uint8_t(ctx.qp_y);
  // The offset can push the index outside the table, so it is clamped before the lookup. Cb and Cr
  // have separate offsets and may end up with different quantisers.
  mb.qp_cb = kChromaQp[std::size_t(std::clamp(ctx.qp_y + ctx.chroma_qp_index_offset, 0, 51))];
  mb.qp_cr = kChromaQp[std::size_t(std::clamp(ctx.qp_y + ctx.second_chroma_qp_index_offset, 0, 51))];
}

bool transform_8x8_allowed(const SliceContext& ctx) {
  const MbTypeInfo& t = ctx.mb_type;
  if (t.kind == std::uint8_t(MbKind::BDirect16x16)) return ctx.sps->direct_8x8_inference_flag;
  if (t.kind != std::uint8_t(MbKind::Inter)) return false;
  // Only shape 3 is decided by the sub-macroblocks; every other inter shape allows the 8x8
  // transform.
  if (t.shape != 3) return true;
  const bool inference = ctx.sps->direct_8x8_inference_flag;
  return std::ranges::all_of(ctx.sub_mb, [&](const SubMbInfo& s) {
    // A sub-macroblock must have shape 0; a direct one passes only with 8x8 inference, whatever
    // its shape.
    return inference ? (s.direct || s.shape == 0) : (!s.direct && s.shape == 0);
  });
}

}  // namespace slicedec
}  // namespace dravelin::video::h264
