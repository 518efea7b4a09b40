/*
 * Parses an H.264 slice header and decides whether two headers belong to different pictures.
 * Fields are read strictly in bitstream order, because the presence and width of later ones depend
 * on earlier flags and on the PPS and SPS the slice refers to; both must already be in their
 * tables. A read error or a refused value ends the parse, so the caller gets a full header or an
 * error. The finished header keeps its PPS and SPS, and the comparison of two headers relies on
 * that SPS.
 */
#include "video/h264/slice.hpp"

#include "reading.hpp"

#include <fmt/format.h>

namespace dravelin::video::h264 {
namespace {

// Bounds both the list modification and the memory management loops, which otherwise end only when
// the stream sends a terminator.
constexpr std::size_t kMaxListOperations = 66;

}  // namespace

namespace {

// Collects the reordering commands in stream order; they are applied elsewhere. A cleared flag
// leaves the list empty, meaning the default reference order, and code 3 ends the commands without
// being stored.
std::expected<void, H264Error> parse_modifications(BitReader& reader, std::vector<RefPicListModification>& out) {
  H264_READ(present, reader.read_flag());
  if (!present) return {};
  for (;;) {
    H264_READ(idc, reader.read_ue());
    if (idc > 5) return invalid("modification_of_pic_nums_idc out of range");
    if (idc == 3) return {};
    H264_READ(argument, reader.read_ue());
    out.push_back({idc, argument});
    // Tested after the append, so 66 entries pass and the 67th fails.
    if (out.size() > kMaxListOperations) return invalid("too many ref_pic_list_modification entries");
  }
}

// Appends exactly one entry per active reference, so that out can be indexed by reference index
// even when no weights were sent for some of them.
std::expected<void, H264Error> parse_weights(BitReader& reader, std::uint32_t count, bool chroma,
                                             const PredWeightTable& table, std::vector<PredWeight>& out) {
  for (std::uint32_t i = 0; i < count; ++i) {
    PredWeight w;
    // The default weight is 1.0 in fixed point: with a denominator of 5 it is 32, and 32 >> 5 is
    // 1. Entries without explicit weights thus leave the prediction unscaled.
    w.luma_weight = 1 << table.luma_log2_weight_denom;
    w.chroma_weight[0] = w.chroma_weight[1] = 1 << table.chroma_log2_weight_denom;
    H264_READ(luma, reader.read_flag());
    w.luma_weight_flag = luma;
    if (luma) {
      H264_READ(weight, reader.read_se());
      H264_READ(offset, reader.read_se());
      if (weight < -128 || weight > 127 || offset < -128 || offset > 127) return invalid("luma weight out of range");
      w.luma_weight = weight;
      w.luma_offset = offset;
    }
    if (chroma) {
      H264_READ(flag, reader.read_flag());
      w.chroma_weight_flag = flag;
      if (flag) {
        // Cb comes before Cr, each as weight then offset, under one shared flag.
        for (int c = 0; c < 2; ++c) {
          H264_READ(weight, reader.read_se());
          H264_READ(offset, reader.read_se());
          if (weight < -128 || weight > 127 || offset < -128 || offset > 127) {
            return invalid("chroma weight out of range");
          }
          w.chroma_weight[c] = weight;
          w.chroma_offset[c] = offset;
        }
      }
    }
    out.push_back(w);
  }
  return {};
}

}  // namespace

std::expected<SliceHeader, H264Error> SliceHeader::parse(std::span<const std::uint8_t> rbsp, std::uint8_t nal_ref_idc,
                                                         std::uint8_t nal_unit_type, const PpsTable& pps_table,
                                                         const SpsTable& sps_table) {
  BitReader reader(rbsp);
  SliceHeader h;
  h.nal_ref_idc = nal_ref_idc;
  h.nal_unit_type = nal_unit_type;
  h.idr = nal_unit_type == 5;
  H264_READ(first_mb, reader.read_ue());
  h.first_mb_in_slice = first_mb;
  H264_READ(slice_type, reader.read_ue());
  if (slice_type >= 10) return invalid("slice_type out of range");
  h.slice_type = slice_type;
  h.type = static_cast<SliceType>(slice_type % 5);
  H264_READ(pps_id, reader.read_ue());
  // The id is used as a table index right below, so it has to be bounded first.
  if (pps_id >= 256) return invalid("pic_parameter_set_id out of range");
  h.pic_parameter_set_id = pps_id;
  if (!pps_table[pps_id]) return std::unexpected(H264Error::missing(fmt::format("PPS {}", pps_id)));
  const auto pps = pps_table[pps_id];
  if (pps->seq_parameter_set_id >= sps_table.size() || !sps_table[pps->seq_parameter_set_id]) {
    return std::unexpected(H264Error::missing(fmt::format("SPS {}", pps->seq_parameter_set_id)));
  }
  const auto sps = sps_table[pps->seq_parameter_set_id];
  if (sps->separate_colour_plane_flag) {
    H264_READ(plane, reader.read_bits(2));
    h.colour_plane_id = static_cast<std::uint32_t>(plane);
  }
  // The field has no fixed width: with log2_max_frame_num 4 it takes 4 bits and runs from 0 to 15.
  H264_READ(frame_num, reader.read_bits(sps->log2_max_frame_num));
  h.frame_num = static_cast<std::uint32_t>(frame_num);
  if (!sps->frame_mbs_only_flag) {
    H264_READ(field, reader.read_flag());
    h.field_pic_flag = field;
    if (field) {
      H264_READ(bottom, reader.read_flag());
      h.bottom_field_flag = bottom;
    }
  }
  if (h.idr) {
    H264_READ(idr_pic_id, reader.read_ue());
    h.idr_pic_id = idr_pic_id;
  }
  // The extra bottom field delta is sent only for frames, as a single field has no second field to
  // describe.
  const bool frame_bottom = pps->bottom_field_pic_order_in_frame_present_flag && !h.field_pic_flag;
  if (sps->pic_order_cnt_type == 0) {
    H264_READ(lsb, reader.read_bits(sps->log2_max_pic_order_cnt_lsb));
    h.pic_order_cnt_lsb = static_cast<std::uint32_t>(lsb);
    if (frame_bottom) {
      H264_READ(bottom, reader.read_se());
      h.delta_pic_order_cnt_bottom = bottom;
    }
  } else if (sps->pic_order_cnt_type == 1 && !sps->delta_pic_order_always_zero_flag) {
    H264_READ(d0, reader.read_se());
    h.delta_pic_order_cnt[0] = d0;
    if (frame_bottom) {
      H264_READ(d1, reader.read_se());
      h.delta_pic_order_cnt[1] = d1;
    }
  }
  if (pps->redundant_pic_cnt_present_flag) {
    H264_READ(redundant, reader.read_ue());
    h.redundant_pic_cnt = redundant;
  }
  const bool is_b = h.type == SliceType::B;
  const bool is_p = h.type == SliceType::P || h.type == SliceType::SP;
  if (is_b) {
    H264_READ(direct, reader.read_flag());
    h.direct_spatial_mv_pred_flag = direct;
  }
  std::uint64_t l0 = pps->num_ref_idx_l0_default_active;
  std::uint64_t l1 = pps->num_ref_idx_l1_default_active;
  if (is_p || is_b) {
    H264_READ(override_flag, reader.read_flag());
    if (override_flag) {
      H264_READ(count0, reader.read_ue());
      // The stream sends the count minus one. Adding in 64 bits keeps the largest 32-bit value
      // from wrapping to 0 and passing the limit test.
      l0 = std::uint64_t(count0) + 1;
      if (is_b) {
        H264_READ(count1, reader.read_ue());
        l1 = std::uint64_t(count1) + 1;
      }
    }
    // A field slice may address each field of a frame separately, which doubles the limit to 32.
    const std::uint64_t limit = h.field_pic_flag ? 32 : 16;
    if (l0 > limit || l1 > limit) return invalid("num_ref_idx_active out of range");
  }
  h.num_ref_idx_l0_active = (is_p || is_b) ? static_cast<std::uint32_t>(l0) : 0;
  h.num_ref_idx_l1_active = is_b ? static_cast<std::uint32_t>(l1) : 0;
  if (nal_unit_type == 20 || nal_unit_type == 21) return invalid("MVC slices are not supported");
  if (is_p || is_b) {
    if (auto r = parse_modifications(reader, h.modifications_l0); !r) return std::unexpected(r.error());
  }
  if (is_b) {
    if (auto r = parse_modifications(reader, h.modifications_l1); !r) return std::unexpected(r.error());
  }
  // Only explicit weighting carries a table. For B slices that is weighted_bipred_idc 1; mode 2
  // derives its weights from picture distances and sends nothing.
  if ((pps->weighted_pred_flag && is_p) || (pps->weighted_bipred_idc == 1 && is_b)) {
    PredWeightTable table;
    const bool chroma = !sps->separate_colour_plane_flag && sps->chroma_format_idc != 0;
    H264_READ(luma_denom, reader.read_ue());
    if (luma_denom > 7) return invalid("luma_log2_weight_denom out of range");
    table.luma_log2_weight_denom = luma_denom;
    if (chroma) {
      H264_READ(chroma_denom, reader.read_ue());
      if (chroma_denom > 7) return invalid("chroma_log2_weight_denom out of range");
      table.chroma_log2_weight_denom = chroma_denom;
    }
    if (auto r = parse_weights(reader, h.num_ref_idx_l0_active, chroma, table, table.l0); !r) {
      return std::unexpected(r.error());
    }
    if (is_b) {
      if (auto r = parse_weights(reader, h.num_ref_idx_l1_active, chroma, table, table.l1); !r) {
        return std::unexpected(r.error());
      }
    }
    h.pred_weight_table = std::move(table);
  }
  // Reference marking is present only for reference pictures. An IDR picture sends two flags
  // instead of a command list, since it discards the earlier references anyway.
  if (nal_ref_idc != 0) {
    if (h.idr) {
      H264_READ(no_output, reader.read_flag());
      H264_READ(long_term, reader.read_flag());
      h.no_output_of_prior_pics_flag = no_output;
      h.long_term_reference_flag = long_term;
    } else {
      H264_READ(adaptive, reader.read_flag());
      h.adaptive_ref_pic_marking_mode_flag = adaptive;
      // Runs until operation 0, an error or the entry limit; adaptive itself never changes. When
      // it is false, no commands are read and the sliding window applies.
      while (adaptive) {
        H264_READ(op, reader.read_ue());
        if (op > 6) return invalid("memory_management_control_operation out of range");
        if (op == 0) break;
        MemoryManagementOperation m;
        m.memory_management_control_operation = op;
        // Arguments follow in a fixed order, so these tests must keep theirs: operation 3 reads
        // the picture number difference first and the long-term index second.
        if (op == 1 || op == 3) {
          H264_READ(diff, reader.read_ue());
          m.difference_of_pic_nums_minus1 = diff;
        }
        if (op == 2) {
          H264_READ(num, reader.read_ue());
          m.long_term_pic_num = num;
        }
        if (op == 3 || op == 6) {
          H264_READ(idx, reader.read_ue());
          m.long_term_frame_idx = idx;
        }
        if (op == 4) {
          H264_READ(max_idx, reader.read_ue());
          m.max_long_term_frame_idx_plus1 = max_idx;
        }
        h.mmcos.push_back(m);
        if (h.mmcos.size() > kMaxListOperations) return invalid("too many MMCOs");
      }
    }
  }
  if (pps->entropy_coding_mode_flag && h.type != SliceType::I && h.type != SliceType::SI) {
    H264_READ(init, reader.read_ue());
    if (init >= 3) return invalid("cabac_init_idc out of range");
    h.cabac_init_idc = init;
  }
  H264_READ(qp_delta, reader.read_se());
  h.slice_qp_delta = qp_delta;
  // Summed in 64 bits: a crafted delta must not wrap into the valid range.
  const std::int64_t qp = std::int64_t(pps->pic_init_qp) + qp_delta;
  if (qp < 0 || qp > 51) return invalid(fmt::format("slice QP {} out of range", qp));
  h.slice_qp_y = static_cast<std::int32_t>(qp);
  if (h.type == SliceType::SP) {
    H264_READ(switch_flag, reader.read_flag());
    h.sp_for_switch_flag = switch_flag;
  }
  if (h.type == SliceType::SP || h.type == SliceType::SI) {
    H264_READ(qs_delta, reader.read_se());
    h.slice_qs_delta = qs_delta;
  }
  if (pps->deblocking_filter_control_present_flag) {
    H264_READ(idc, reader.read_ue());
    if (idc >= 3) return invalid("disable_deblocking_filter_idc out of range");
    h.disable_deblocking_filter_idc = idc;
    // Value 1 turns the filter off, and then no offsets are sent. The offsets are stored halved,
    // so the limit of 6 stands for an offset of 12.
    if (idc != 1) {
      H264_READ(alpha, reader.read_se());
      H264_READ(beta, reader.read_se());
      if (alpha < -6 || alpha > 6 || beta < -6 || beta > 6) return invalid("deblocking offsets out of range");
      h.slice_alpha_c0_offset_div2 = alpha;
      h.slice_beta_offset_div2 = beta;
    }
  }
  if (pps->num_slice_groups >= 2 && pps->slice_group_map_type >= 3 && pps->slice_group_map_type <= 5) {
    const std::uint64_t units = std::uint64_t(sps->pic_width_in_mbs) * sps->pic_height_in_map_units;
    std::uint32_t bits = 0;
    while ((std::uint64_t(1) << bits) < units + 1) ++bits;
    H264_READ(cycle, reader.read_bits(bits));
    h.slice_group_change_cycle = static_cast<std::uint32_t>(cycle);
  }
  // Taken after the last header field; macroblock data starts here, so no read may be added below.
  h.slice_data_start = reader.position();
  h.pps = pps;
  h.sps = sps;
  return h;
}

// Returns true if next cannot belong to the picture of first. nal_ref_idc matters only as zero or
// non-zero: values 1 and 3 may share a picture, 0 and 1 may not.
bool first_slice_of_new_picture(const SliceHeader& first, const SliceHeader& next) {
  if (first.frame_num != next.frame_num || first.pic_parameter_set_id != next.pic_parameter_set_id ||
      first.field_pic_flag != next.field_pic_flag || first.bottom_field_flag != next.bottom_field_flag ||
      (first.nal_ref_idc == 0) != (next.nal_ref_idc == 0) || first.idr != next.idr ||
      (first.idr && next.idr && first.idr_pic_id != next.idr_pic_id)) {
    return true;
  }
  // Without an SPS the type falls back to 2, which compares nothing further, as its order count
  // follows from fields already compared.
  const std::uint32_t poc_type = next.sps ? next.sps->pic_order_cnt_type : 2;
  if (poc_type == 0) {
    // Needed because consecutive non-reference pictures can share a frame_num: two such slices
    // with lsb 4 and 6 are told apart only here.
    return first.pic_order_cnt_lsb != next.pic_order_cnt_lsb ||
           first.delta_pic_order_cnt_bottom != next.delta_pic_order_cnt_bottom;
  }
  if (poc_type == 1) {
    return first.delta_pic_order_cnt[0] != next.delta_pic_order_cnt[0] ||
           first.delta_pic_order_cnt[1] != next.delta_pic_order_cnt[1];
  }
  return false;
}

}  // namespace dravelin::video::h264
