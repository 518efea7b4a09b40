#pragma once
// Slice decoding: the per-slice context both entropy decoders work through,
// the per-macroblock records of a picture, the picture-level state its slices
// share with the row progress, and the macroblock-level operations.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/error.hpp"
#include "video/h264/params.hpp"
#include "video/h264/picture.hpp"
#include "video/h264/slice.hpp"
#include "video/h264/transform.hpp"

namespace dravelin::video::h264 {

// The kind of a decoded macroblock, as every record stores it.
enum class MbKind : std::uint8_t {
  NotDecoded = 0,
  Intra4x4 = 1,
  Intra8x8 = 2,
  Intra16x16 = 3,
  IPcm = 4,
  PSkip = 5,
  BSkip = 6,
  BDirect16x16 = 7,
  Inter = 8,
};

constexpr bool is_intra(std::uint8_t kind) noexcept { return static_cast<std::uint8_t>(kind - 1) < 4; }
constexpr bool is_intra(MbKind kind) noexcept { return is_intra(static_cast<std::uint8_t>(kind)); }

// mb_type as the macroblock layer reads it.
struct MbTypeInfo {
  std::uint8_t ref0 = 0;   // P_8x8ref0
  std::uint8_t shape = 0;  // 0 16x16, 1 16x8, 2 8x16, 3 8x8
  std::uint8_t kind = 0;   // MbKind
  std::uint8_t intra16x16_pred_mode = 0;
  std::uint8_t intra16x16_cbp = 0;
  std::array<std::uint8_t, 2> pred_flags{};  // per partition: bit 0 list 0, bit 1 list 1
  bool operator==(const MbTypeInfo&) const = default;
};

struct SubMbInfo {
  std::uint8_t direct = 0;      // B_Direct_8x8
  std::uint8_t shape = 0;       // 0 8x8, 1 8x4, 2 4x8, 3 4x4
  std::uint8_t pred_flags = 0;  // bit 0 list 0, bit 1 list 1
  bool operator==(const SubMbInfo&) const = default;
};

struct MotionVector {
  std::int16_t x = 0;
  std::int16_t y = 0;
  bool operator==(const MotionVector&) const = default;
};

// One per macroblock of a picture, raster order. 4x4-block arrays are in
// raster order inside the macroblock (x + 4y), 8x8-block arrays likewise (x + 2y).
struct MbRecord {
  std::array<MotionVector, 16> mv_l0{};
  std::array<MotionVector, 16> mv_l1{};
  std::array<std::uint8_t, 64> cabac_area{};  // clamped |mvd| per list, block and component (CABAC)
  std::array<std::uint8_t, 16> intra_modes{};
  std::array<std::uint8_t, 16> total_coeff{};
  std::array<std::uint8_t, 4> total_coeff_cb{};
  std::array<std::uint8_t, 4> total_coeff_cr{};
  std::array<std::int8_t, 4> ref_idx_l0{};
  std::array<std::int8_t, 4> ref_idx_l1{};
  std::int32_t slice_number = -1;
  std::uint8_t qp_cb = 0;
  std::uint8_t qp_cr = 0;
  std::uint16_t nonzero_luma = 0;
  std::uint8_t coded_block_pattern = 0;
  std::uint8_t qp_y = 0;
  std::uint8_t chroma_pred_mode = 0;
  std::uint8_t dc_coded = 0;
  std::uint8_t direct_mask = 0;
  std::uint8_t kind = 0;
  std::uint8_t transform_8x8 = 0;

  // The state of a macroblock as it starts decoding in slice `slice_number`.
  void reset(std::int32_t slice) noexcept;
};

// One per slice decoded into a picture, in decoding order.
struct SliceInfo {
  std::vector<std::int32_t> list0_ids;
  std::vector<std::int32_t> list1_ids;
  std::int32_t disable_deblocking_filter_idc = 0;
  std::int32_t filter_offset_a = 0;
  std::int32_t filter_offset_b = 0;
};

// The decoding state of one picture, shared by its slices one after the other.
// Its samples are decoded in place into the planes of `picture`: the planes
// below are their views, line 0 at column 0, `size` reaching to the start of
// line `height` (inside the lower apron).
struct PictureState {
  Plane luma;
  Plane cb;
  Plane cr;
  std::vector<MbRecord> mbs;
  std::vector<SliceInfo> slices;
  std::vector<std::uint16_t> row_counts;
  std::shared_ptr<DecodedPicture> picture;
  // The picture decoded before through this state: the samples a macroblock
  // that is not decoded keeps (black luma and grey chroma without one).
  std::shared_ptr<const DecodedPicture> previous;
  // Macroblocks a failed slice started and did not finish.
  std::vector<std::uint32_t> unfinished;
  std::uint32_t mb_width = 0;
  std::uint32_t mb_height = 0;
  std::uint32_t decoded = 0;
  std::uint32_t complete_rows = 0;
  std::uint32_t deblocked_rows = 0;
  std::uint32_t published_rows = 0;
  std::int32_t poc = 0;
  // Whether the picture may be referred to: the motion of a picture that is
  // not is never read, so its rows are published without it.
  bool reference = true;

  // A state decoding into `picture`, whose planes start black in luma and
  // grey in chroma.
  static std::unique_ptr<PictureState> create(std::shared_ptr<DecodedPicture> picture);
  void reset(std::shared_ptr<DecodedPicture> picture);
  // Lets go of the picture, which becomes `previous`.
  void release() noexcept;
  // Gives the macroblocks of row `row` that were not decoded, or not to the
  // end, the samples of `previous` (or black and grey).
  void conceal_row(std::uint32_t row) noexcept;
};

struct Neighbour {
  bool available = false;
  std::uint32_t address = 0;
};

// Weighted prediction of a slice: 0 default, 1 explicit, 2 implicit.
struct SliceWeights {
  std::uint8_t mode = 0;
  std::uint32_t luma_log2_denom = 0;
  std::uint32_t chroma_log2_denom = 0;
  // Per list, indexed by reference index.
  std::array<std::vector<PredWeight>, 2> explicit_weights;
  // (w0, w1) for list-0 index i and list-1 index j at i * size(list 1) + j.
  std::vector<std::array<std::int32_t, 2>> implicit_pairs;
};

struct DirectScale {
  std::int32_t dist_scale_factor = 0;
  bool copy = false;
};

// The context of one slice, used by one slice decoder.
struct SliceContext {
  Neighbour a, b, c, d;
  SliceWeights weights;
  std::vector<DirectScale> direct_scale;
  const SliceHeader* header = nullptr;
  const Pps* pps = nullptr;
  const Sps* sps = nullptr;
  PictureState* picture = nullptr;
  const RefPicList* list0 = nullptr;
  const RefPicList* list1 = nullptr;
  const LevelScaleTables* level_scale = nullptr;
  ResidualBuffer residual{};
  std::uint32_t mb_width = 0;
  std::uint32_t mb_height = 0;
  std::int32_t chroma_qp_index_offset = 0;
  std::int32_t second_chroma_qp_index_offset = 0;
  std::uint32_t mb_addr = 0;
  std::uint32_t mb_x = 0;
  std::uint32_t mb_y = 0;
  // Syntax of the current macroblock, cleared when it starts.
  std::array<SubMbInfo, 4> sub_mb{};
  std::array<std::int8_t, 16> intra_mode_syntax{};
  std::array<std::int32_t, 4> ref_idx_l0{};
  std::array<std::int32_t, 4> ref_idx_l1{};
  std::array<std::array<MotionVector, 4>, 4> mvd_l0{};
  std::array<std::array<MotionVector, 4>, 4> mvd_l1{};
  MbTypeInfo mb_type{};
  std::uint8_t coded_block_pattern = 0;
  std::uint32_t slice_number = 0;
  std::int32_t qp_y = 0;
  std::uint16_t motion_done = 0;
  bool prev_qp_delta_nonzero = false;
  // A macroblock was started and is not finished.
  bool macroblock_open = false;

  // Builds the context and appends the slice's SliceInfo to the picture.
  static std::unique_ptr<SliceContext> create(const SliceHeader& header, const Pps& pps, const Sps& sps,
                                              PictureState& picture, const RefPicList& list0, const RefPicList& list1,
                                              const LevelScaleTables& level_scale);

  MbRecord& mb() noexcept { return picture->mbs[mb_addr]; }
  const MbRecord& mb_at(std::uint32_t address) const noexcept { return picture->mbs[address]; }
  void clear_syntax() noexcept;
};

namespace slicedec {

// Macroblock progress.
// Makes the address current; refuses a macroblock this picture has already
// started ("macroblock {} decoded twice").
[[nodiscard]] std::expected<void, H264Error> start_macroblock(SliceContext& ctx, std::uint32_t address);
void finish_macroblock(SliceContext& ctx);
void advance_rows(PictureState& state, bool final);
void derive_intra_modes(SliceContext& ctx, bool eight_by_eight);

// Quantiser of the current macroblock.
[[nodiscard]] std::expected<void, H264Error> apply_qp_delta(SliceContext& ctx, std::int32_t delta);
void store_qp(SliceContext& ctx);
bool transform_8x8_allowed(const SliceContext& ctx);

// Dequantisation and reconstruction of the current macroblock.
// `positions`: the zig-zag positions of the non-zero levels when known (see
// transform::dequant_4x4).
void dequant_4x4(SliceContext& ctx, unsigned block, std::span<const std::int32_t, 16> levels, bool ac_only,
                 std::span<const std::uint8_t> positions = {});
void dequant_8x8(SliceContext& ctx, unsigned block8, std::span<const std::int32_t, 64> levels,
                 std::span<const std::uint8_t> positions = {});
void luma_dc_dequant(SliceContext& ctx, std::span<const std::int32_t, 16> levels);
void chroma_dc_dequant(SliceContext& ctx, unsigned component, std::span<const std::int32_t, 4> levels);
// Chroma AC block 0..3 of Cb (0) or Cr (1), levels in zig-zag order.
void chroma_ac_dequant(SliceContext& ctx, unsigned component, unsigned block, std::span<const std::int32_t, 16> levels,
                       std::span<const std::uint8_t> positions = {});
void reconstruct_intra(SliceContext& ctx);
void add_inter_residual(SliceContext& ctx);
void add_chroma_residual(SliceContext& ctx);
void write_pcm(SliceContext& ctx, std::span<const std::uint8_t, 384> samples);
// An I_PCM macroblock: its record (QP 0, every block coded) and its samples.
void pcm_macroblock(SliceContext& ctx, std::span<const std::uint8_t, 384> samples);
// Neighbour flags (intra::kLeft, kTop, kTopLeft, kTopRight) of the 4x4 block
// at (x, y) of the current macroblock for intra prediction.
std::uint32_t intra_neighbours(const SliceContext& ctx, int x, int y);

// Motion of inter macroblocks and their prediction.
[[nodiscard]] std::expected<void, H264Error> inter_motion(SliceContext& ctx);
[[nodiscard]] std::expected<void, H264Error> decode_skip(SliceContext& ctx);
void predict_inter(SliceContext& ctx);

}  // namespace slicedec

// mb_type of an I slice (0..25) and of a B slice (0..22) for the CABAC path.
[[nodiscard]] std::expected<MbTypeInfo, H264Error> intra_mb_type(std::uint32_t mb_type);
[[nodiscard]] std::expected<MbTypeInfo, H264Error> b_mb_type(std::uint32_t mb_type);
// mb_type of a P slice (0..30).
[[nodiscard]] std::expected<MbTypeInfo, H264Error> p_mb_type(std::uint32_t mb_type);
// sub_mb_type of a P slice (0..3) and of a B slice (0..12).
[[nodiscard]] std::expected<SubMbInfo, H264Error> p_sub_mb_type(std::uint32_t sub_mb_type);
[[nodiscard]] std::expected<SubMbInfo, H264Error> b_sub_mb_type(std::uint32_t sub_mb_type);
// coded_block_pattern of a code number 0..47, for an intra or inter macroblock.
[[nodiscard]] std::expected<std::uint8_t, H264Error> coded_block_pattern_of(std::uint32_t code, bool intra);

namespace cavlc {
[[nodiscard]] std::expected<void, H264Error> decode_slice_data(SliceContext& ctx, BitReader& reader);
// The residual of the current macroblock, dequantised block by block.
[[nodiscard]] std::expected<void, H264Error> decode_macroblock(SliceContext& ctx, BitReader& reader,
                                                               std::uint8_t coded_block_pattern);
// nC of luma 4x4 block `block` (raster) of the current macroblock.
int luma_nc(const SliceContext& ctx, unsigned block);
}  // namespace cavlc

namespace cabac {
[[nodiscard]] std::expected<void, H264Error> decode_slice_data(SliceContext& ctx, std::span<const std::uint8_t> rbsp);
}  // namespace cabac

namespace deblock {
void filter_macroblock(PictureState& state, std::uint32_t address, std::uint32_t mb_width);
}  // namespace deblock

}  // namespace dravelin::video::h264
