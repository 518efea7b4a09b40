/*
 * Holds one slice's parsed header as plain values that the later decoding steps read.
 * SliceHeader::parse builds it from the RBSP, the two NAL header values and the parameter set
 * tables, and reports failure as an H264Error. SliceContext keeps raw pointers to a header and its
 * parameter sets, so the header must outlive the context. The equality operators compare every
 * field of the small operation records.
 */
#pragma once
// The slice header: every syntax element up to slice_data(), with range
// checks, the resolved parameter sets and the operation lists for
// reference-list modification and reference marking.

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "video/h264/error.hpp"
#include "video/h264/params.hpp"

namespace dravelin::video::h264 {

// The values are slice_type modulo 5: codes 5 to 9 repeat the types and add that the whole picture
// uses that type, so 7 gives I.
enum class SliceType : std::uint8_t { P = 0, B = 1, I = 2, SP = 3, SI = 4 };

struct RefPicListModification {
  // Selects the meaning of argument: a picture number difference minus 1 for 0 (subtract) and 1
  // (add), a long-term picture number for 2.
  std::uint32_t modification_of_pic_nums_idc = 0;
  std::uint32_t argument = 0;
  bool operator==(const RefPicListModification&) const = default;
};

struct MemoryManagementOperation {
  // Decides which of the operands below count; for example 1 uses only the difference, while 3
  // uses the difference and long_term_frame_idx.
  std::uint32_t memory_management_control_operation = 0;
  std::uint32_t difference_of_pic_nums_minus1 = 0;
  std::uint32_t long_term_pic_num = 0;
  std::uint32_t long_term_frame_idx = 0;
  std::uint32_t max_long_term_frame_idx_plus1 = 0;
  bool operator==(const MemoryManagementOperation&) const = default;
};

struct PredWeight {
  bool luma_weight_flag = false;
  // Weights are in units of 2^-luma_log2_weight_denom, so 1 is unity only at exponent 0; at
  // exponent 5 unity is 32.
  std::int32_t luma_weight = 1;
  std::int32_t luma_offset = 0;
  bool chroma_weight_flag = false;
  std::int32_t chroma_weight[2] = {1, 1};
  std::int32_t chroma_offset[2] = {0, 0};
  bool operator==(const PredWeight&) const = default;
};

struct PredWeightTable {
  std::uint32_t luma_log2_weight_denom = 0;
  std::uint32_t chroma_log2_weight_denom = 0;
  std::vector<PredWeight> l0;
  std::vector<PredWeight> l1;
  bool operator==(const PredWeightTable&) const = default;
};

struct SliceHeader {
  std::uint32_t first_mb_in_slice = 0;
  std::uint32_t slice_type = 0;
  SliceType type = SliceType::P;
  std::uint32_t pic_parameter_set_id = 0;
  std::uint32_t colour_plane_id = 0;
  std::uint32_t frame_num = 0;
  bool field_pic_flag = false;
  bool bottom_field_flag = false;
  bool idr = false;
  std::uint32_t idr_pic_id = 0;
  std::uint32_t pic_order_cnt_lsb = 0;
  std::int32_t delta_pic_order_cnt_bottom = 0;
  std::int32_t delta_pic_order_cnt[2] = {0, 0};
  std::uint32_t redundant_pic_cnt = 0;
  bool direct_spatial_mv_pred_flag = false;
  std::uint32_t num_ref_idx_l0_active = 0;
  std::uint32_t num_ref_idx_l1_active = 0;
  std::vector<RefPicListModification> modifications_l0;
  std::vector<RefPicListModification> modifications_l1;
  std::optional<PredWeightTable> pred_weight_table;
  std::uint8_t nal_ref_idc = 0;
  std::uint8_t nal_unit_type = 0;
  bool no_output_of_prior_pics_flag = false;
  bool long_term_reference_flag = false;
  bool adaptive_ref_pic_marking_mode_flag = false;
  std::vector<MemoryManagementOperation> mmcos;
  std::uint32_t cabac_init_idc = 0;
  std::int32_t slice_qp_delta = 0;
  std::int32_t slice_qp_y = 0;  // pic_init_qp + slice_qp_delta, 0..51
  bool sp_for_switch_flag = false;
  std::int32_t slice_qs_delta = 0;
  std::uint32_t disable_deblocking_filter_idc = 0;
  // Stored halved, as coded: a value of -3 means a filter offset of -6.
  std::int32_t slice_alpha_c0_offset_div2 = 0;
  std::int32_t slice_beta_offset_div2 = 0;
  std::uint32_t slice_group_change_cycle = 0;
  std::uint64_t slice_data_start = 0;  // bit position in the RBSP
  // Shared ownership keeps these parameter sets alive for this header even if a table entry is
  // later replaced.
  std::shared_ptr<const Pps> pps;
  std::shared_ptr<const Sps> sps;

  // The NAL values are passed in because they decide which elements are present, such as
  // idr_pic_id and the marking syntax.
  [[nodiscard]] static std::expected<SliceHeader, H264Error> parse(std::span<const std::uint8_t> rbsp,
                                                                   std::uint8_t nal_ref_idc, std::uint8_t nal_unit_type,
                                                                   const PpsTable& pps_table,
                                                                   const SpsTable& sps_table);
};

// Whether `next` begins a new picture after the picture whose first slice is
// `first`.
bool first_slice_of_new_picture(const SliceHeader& first, const SliceHeader& next);

}  // namespace dravelin::video::h264
