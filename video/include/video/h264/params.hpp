/*
 * Turns the RBSP bytes of parameter sets into plain value records that the rest of the decoder
 * reads. Sps::parse works from the bytes alone, while Pps::parse also needs the SPS records, so an
 * SPS has to be read before a PPS that names it. The VUI, HRD and scaling list parsers share one
 * BitReader, each going on from the bit where the last stopped. Finished records sit in tables of
 * shared pointers to const, so whoever holds a record keeps it unchanged when its table slot is
 * replaced.
 */
#pragma once
// Sequence and picture parameter sets: parsing with range checks, the
// standard's defaults for absent syntax, scaling matrices, the refusals of
// what the decoder does not implement and the DPB capacity of a level.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/error.hpp"

namespace dravelin::video::h264 {

// Six 4x4 lists then six 8x8 lists, in coding (zig-zag) order.
struct ScalingLists {
  // Value-initialised weights are all zero, which is no usable list; Sps therefore starts from
  // flat().
  std::array<std::array<std::uint8_t, 16>, 6> list4x4{};
  std::array<std::array<std::uint8_t, 64>, 6> list8x8{};
  static ScalingLists flat();
  bool operator==(const ScalingLists&) const = default;
};

// The same lists in raster order.
struct ScalingMatrices {
  std::array<std::array<std::uint8_t, 16>, 6> m4x4{};
  std::array<std::array<std::uint8_t, 64>, 6> m8x8{};
  static ScalingMatrices flat();
  bool operator==(const ScalingMatrices&) const = default;
};

// Offsets count crop units, not samples. In 4:2:0 frame-only video a unit is 2 luma samples each
// way: 1088 coded lines with a bottom offset of 4 leave 1088 - 4 * 2 = 1080.
struct FrameCropping {
  std::uint32_t frame_crop_left_offset = 0;
  std::uint32_t frame_crop_right_offset = 0;
  std::uint32_t frame_crop_top_offset = 0;
  std::uint32_t frame_crop_bottom_offset = 0;
  bool operator==(const FrameCropping&) const = default;
};

struct HrdParameters {
  std::uint32_t cpb_cnt = 1;
  std::uint8_t bit_rate_scale = 0;
  std::uint8_t cpb_size_scale = 0;
  // One entry per CPB, cpb_cnt in all. The rate is (value + 1) << (6 + bit_rate_scale) bits per
  // second: 15624 with scale 0 gives 15625 * 64 = 1000000.
  std::vector<std::uint32_t> bit_rate_value_minus1;
  std::vector<std::uint32_t> cpb_size_value_minus1;
  std::vector<bool> cbr_flag;
  std::uint8_t initial_cpb_removal_delay_length = 0;
  std::uint8_t cpb_removal_delay_length = 0;
  std::uint8_t dpb_output_delay_length = 0;
  std::uint8_t time_offset_length = 0;
  bool operator==(const HrdParameters&) const = default;
};

struct BitstreamRestriction {
  bool motion_vectors_over_pic_boundaries_flag = false;
  std::uint32_t max_bytes_per_pic_denom = 0;
  std::uint32_t max_bits_per_mb_denom = 0;
  std::uint32_t log2_max_mv_length_horizontal = 0;
  std::uint32_t log2_max_mv_length_vertical = 0;
  // Zero is a real value here (output order equals decoding order), so absence is told by the
  // empty optional in Vui, not by zeros.
  std::uint32_t max_num_reorder_frames = 0;
  std::uint32_t max_dec_frame_buffering = 0;
  bool operator==(const BitstreamRestriction&) const = default;
};

struct ChromaSampleLocation {
  std::uint32_t chroma_sample_loc_type_top_field = 0;
  std::uint32_t chroma_sample_loc_type_bottom_field = 0;
  bool operator==(const ChromaSampleLocation&) const = default;
};

struct VuiTiming {
  // A tick is a field period, so the frame rate is time_scale / (2 * num_units_in_tick): 50 and 1
  // give 25. Both start at zero; check before dividing.
  std::uint32_t num_units_in_tick = 0;
  std::uint32_t time_scale = 0;
  bool fixed_frame_rate_flag = false;
  bool operator==(const VuiTiming&) const = default;
};

struct Vui {
  std::uint8_t aspect_ratio_idc = 0;
  std::uint16_t sar_width = 0;
  std::uint16_t sar_height = 0;
  // Empty when not signalled, which differs from a signalled false.
  std::optional<bool> overscan_appropriate_flag;
  std::uint8_t video_format = 5;
  bool video_full_range_flag = false;
  // Code 2 means unspecified in all three colour fields, as 5 does for video_format.
  std::uint8_t colour_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
  std::optional<ChromaSampleLocation> chroma_sample_location;
  std::optional<VuiTiming> timing;
  std::optional<HrdParameters> nal_hrd;
  std::optional<HrdParameters> vcl_hrd;
  bool low_delay_hrd_flag = false;
  bool pic_struct_present_flag = false;
  std::optional<BitstreamRestriction> bitstream_restriction;
  bool operator==(const Vui&) const = default;
};

struct Sps {
  std::uint8_t profile_idc = 0;
  std::uint8_t constraint_flags = 0;
  std::uint8_t level_idc = 0;
  std::uint32_t seq_parameter_set_id = 0;
  std::uint32_t chroma_format_idc = 1;
  bool separate_colour_plane_flag = false;
  std::uint32_t bit_depth_luma = 8;
  std::uint32_t bit_depth_chroma = 8;
  bool qpprime_y_zero_transform_bypass_flag = false;
  bool seq_scaling_matrix_present_flag = false;
  ScalingLists scaling_lists = ScalingLists::flat();
  ScalingMatrices scaling_matrices = ScalingMatrices::flat();
  // The exponent itself, which the syntax codes minus 4: the value 4 lets frame_num run 0..15
  // before it wraps.
  std::uint32_t log2_max_frame_num = 4;
  std::uint32_t pic_order_cnt_type = 0;
  // Has a meaning only for pic_order_cnt_type 0, where it is at least 4.
  std::uint32_t log2_max_pic_order_cnt_lsb = 0;
  bool delta_pic_order_always_zero_flag = false;
  std::int32_t offset_for_non_ref_pic = 0;
  std::int32_t offset_for_top_to_bottom_field = 0;
  std::vector<std::int32_t> offset_for_ref_frame;
  std::uint32_t max_num_ref_frames = 0;
  bool gaps_in_frame_num_value_allowed_flag = false;
  std::uint32_t pic_width_in_mbs = 1;
  // A map unit is one macroblock row when frame_mbs_only_flag is set, otherwise two: 68 units then
  // give 68 * 16 = 1088 luma lines.
  std::uint32_t pic_height_in_map_units = 1;
  bool frame_mbs_only_flag = true;
  bool mb_adaptive_frame_field_flag = false;
  bool direct_8x8_inference_flag = false;
  std::optional<FrameCropping> frame_cropping;
  std::optional<Vui> vui;

  bool operator==(const Sps&) const = default;

  [[nodiscard]] static std::expected<Sps, H264Error> parse(std::span<const std::uint8_t> rbsp);
  // Refuses what the decoder does not implement, and pictures past the
  // pixel limit of the movie interface.
  [[nodiscard]] static std::expected<void, H264Error> check_supported(const Sps& sps);
  // DPB capacity in frames.
  static std::uint32_t dpb_size(const Sps& sps);
};

using SpsTable = std::array<std::shared_ptr<const Sps>, 32>;

struct Pps {
  std::uint32_t pic_parameter_set_id = 0;
  std::uint32_t seq_parameter_set_id = 0;
  bool entropy_coding_mode_flag = false;
  bool bottom_field_pic_order_in_frame_present_flag = false;
  std::uint32_t num_slice_groups = 1;
  std::uint32_t slice_group_map_type = 0;
  // Used by a slice that does not override the count in its header.
  std::uint32_t num_ref_idx_l0_default_active = 1;
  std::uint32_t num_ref_idx_l1_default_active = 1;
  bool weighted_pred_flag = false;
  std::uint32_t weighted_bipred_idc = 0;
  std::int32_t pic_init_qp = 26;
  std::int32_t pic_init_qs = 26;
  std::int32_t chroma_qp_index_offset = 0;
  bool deblocking_filter_control_present_flag = false;
  bool constrained_intra_pred_flag = false;
  bool redundant_pic_cnt_present_flag = false;
  bool transform_8x8_mode_flag = false;
  bool pic_scaling_matrix_present_flag = false;
  // Applies to Cr. When the syntax omits it, the standard infers chroma_qp_index_offset, not zero.
  std::int32_t second_chroma_qp_index_offset = 0;
  // Must already include whatever falls back to the SPS, since pps_level_scale sees only the PPS.
  ScalingMatrices scaling_matrices = ScalingMatrices::flat();

  bool operator==(const Pps&) const = default;

  // The SPS list is needed because chroma_format_idc decides how many 8x8 lists follow, and
  // because unsent lists can fall back to those of the SPS.
  [[nodiscard]] static std::expected<Pps, H264Error> parse(std::span<const std::uint8_t> rbsp,
                                                           std::span<const std::shared_ptr<const Sps>> sps_list);
};

using PpsTable = std::array<std::shared_ptr<const Pps>, 256>;

// A copy of every present SPS of the table.
SpsTable clone_parameter_sets(const SpsTable& table);

// count is 8 in an SPS, or 12 for 4:4:4; a PPS has 6 without the 8x8 transform.
[[nodiscard]] std::expected<ScalingLists, H264Error> parse_scaling_list(BitReader& reader, std::uint32_t count,
                                                                        const ScalingLists* fallback);
// Undoes the zig-zag: coding index 2 of a 4x4 list lands at raster index 4, row 1, column 0.
ScalingMatrices scaling_matrices_from_lists(const ScalingLists& lists);
[[nodiscard]] std::expected<Vui, H264Error> parse_vui(BitReader& reader);
[[nodiscard]] std::expected<HrdParameters, H264Error> parse_hrd(BitReader& reader);
[[nodiscard]] std::expected<BitstreamRestriction, H264Error> parse_bitstream_restriction(BitReader& reader);

// Whether RBSP data other than the trailing bits follow the reader's position.
bool more_rbsp_data(const BitReader& reader, std::span<const std::uint8_t> rbsp);

// Pixels per picture that the decoder accepts.
inline constexpr std::uint64_t kMaxPicturePixels = 67'108'864;

}  // namespace dravelin::video::h264
