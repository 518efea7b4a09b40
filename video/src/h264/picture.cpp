#include "video/h264/picture.hpp"

#include <algorithm>
#include <cstdint>

namespace dravelin::video::h264 {

PictureInfo PictureInfo::from_sps(const Sps& sps, std::uint64_t tag, bool idr) {
  PictureInfo info;
  const std::uint32_t luma_width = sps.pic_width_in_mbs * 16;
  const std::uint32_t luma_height = (sps.frame_mbs_only_flag ? 1 : 2) * sps.pic_height_in_map_units * 16;
  info.width = luma_width;
  info.height = luma_height;
  if (sps.frame_cropping) {
    // Saturating products and sums, differences floored at 0: a record not
    // checked by the parser still gives a rectangle inside the picture.
    const bool mono = sps.separate_colour_plane_flag || sps.chroma_format_idc == 0;
    const std::uint64_t unit_x = mono || sps.chroma_format_idc == 3 ? 1 : 2;
    const std::uint64_t unit_y = (mono || sps.chroma_format_idc != 1 ? 1 : 2) * (sps.frame_mbs_only_flag ? 1 : 2);
    const auto& c = *sps.frame_cropping;
    const auto sat = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
    const auto floor_sub = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
    info.crop_left = sat(unit_x * c.frame_crop_left_offset);
    info.crop_top = sat(unit_y * c.frame_crop_top_offset);
    info.width = floor_sub(luma_width, sat(unit_x * sat(std::uint64_t(c.frame_crop_left_offset) + c.frame_crop_right_offset)));
    info.height = floor_sub(luma_height, sat(unit_y * sat(std::uint64_t(c.frame_crop_top_offset) + c.frame_crop_bottom_offset)));
  }
  info.tag = tag;
  info.idr = idr ? 1 : 0;
  if (sps.vui) {
    info.sar_width = sps.vui->sar_width;
    info.sar_height = sps.vui->sar_height;
    info.colour_primaries = sps.vui->colour_primaries;
    info.transfer_characteristics = sps.vui->transfer_characteristics;
    info.matrix_coefficients = sps.vui->matrix_coefficients;
    info.full_range = sps.vui->video_full_range_flag ? 1 : 0;
  }
  return info;
}

std::shared_ptr<DecodedPicture> DecodedPicture::make(const Sps& sps, std::uint32_t picture_id, std::int32_t poc) {
  auto p = std::make_shared<DecodedPicture>();
  p->width_in_mbs = sps.pic_width_in_mbs;
  p->luma_width = std::uint64_t(sps.pic_width_in_mbs) * 16;
  p->luma_height = std::uint64_t(sps.pic_height_in_map_units) * (sps.frame_mbs_only_flag ? 1 : 2) * 16;
  p->chroma_width = p->luma_width / 2;
  p->chroma_height = p->luma_height / 2;
  p->picture_id = picture_id;
  p->poc = poc;
  return p;
}

bool has_mmco5(const SliceHeader& header) {
  return std::ranges::any_of(header.mmcos,
                             [](const MemoryManagementOperation& m) { return m.memory_management_control_operation == 5; });
}

namespace {

std::int32_t frame_num_offset(const PocState& state, const SliceHeader& h, std::int32_t max_frame_num) {
  if (h.idr) return 0;
  const bool wrapped = static_cast<std::int64_t>(h.frame_num) < state.prev_frame_num;
  return wrap_add(state.prev_frame_num_offset, wrapped ? max_frame_num : 0);
}

}  // namespace

PictureOrderCount picture_order_count(const PocState& state, const SliceHeader& h, const Sps& sps) {
  PictureOrderCount r;
  const auto max_frame_num = static_cast<std::int32_t>(std::uint32_t(1) << sps.log2_max_frame_num);
  const auto frame_num = static_cast<std::int32_t>(h.frame_num);
  const bool non_ref = h.nal_ref_idc == 0;
  if (sps.pic_order_cnt_type == 0) {
    const std::int64_t max_lsb = std::int64_t(1) << sps.log2_max_pic_order_cnt_lsb;
    const std::int32_t prev_msb = h.idr ? 0 : state.prev_pic_order_cnt_msb;
    const std::int64_t prev_lsb = h.idr ? 0 : state.prev_pic_order_cnt_lsb;
    const std::int64_t lsb = h.pic_order_cnt_lsb;
    std::int32_t msb = prev_msb;
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = wrap_add(prev_msb, static_cast<std::int32_t>(max_lsb));
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = wrap_sub(prev_msb, static_cast<std::int32_t>(max_lsb));
    }
    r.pic_order_cnt_msb = msb;
    r.top_field_order_cnt = wrap_add(msb, static_cast<std::int32_t>(h.pic_order_cnt_lsb));
    r.bottom_field_order_cnt = wrap_add(r.top_field_order_cnt, h.delta_pic_order_cnt_bottom);
    return r;
  }
  if (sps.pic_order_cnt_type == 1) {
    r.frame_num_offset = frame_num_offset(state, h, max_frame_num);
    const auto cycle = static_cast<std::int32_t>(sps.offset_for_ref_frame.size());
    std::int32_t abs_frame_num = cycle != 0 ? wrap_add(r.frame_num_offset, frame_num) : 0;
    if (non_ref && abs_frame_num > 0) abs_frame_num -= 1;
    std::int32_t expected = 0;
    if (abs_frame_num > 0) {
      std::int32_t delta_per_cycle = 0;
      for (std::int32_t o : sps.offset_for_ref_frame) delta_per_cycle = wrap_add(delta_per_cycle, o);
      const std::int32_t cycle_cnt = (abs_frame_num - 1) / cycle;
      const std::int32_t in_cycle = (abs_frame_num - 1) % cycle;
      expected = wrap_mul(cycle_cnt, delta_per_cycle);
      for (std::int32_t i = 0; i <= in_cycle; ++i) expected = wrap_add(expected, sps.offset_for_ref_frame[i]);
    }
    if (non_ref) expected = wrap_add(expected, sps.offset_for_non_ref_pic);
    r.top_field_order_cnt = wrap_add(expected, h.delta_pic_order_cnt[0]);
    r.bottom_field_order_cnt =
        wrap_add(wrap_add(r.top_field_order_cnt, sps.offset_for_top_to_bottom_field), h.delta_pic_order_cnt[1]);
    return r;
  }
  if (h.idr) return r;
  r.frame_num_offset = frame_num_offset(state, h, max_frame_num);
  std::int32_t poc = wrap_mul(2, wrap_add(r.frame_num_offset, frame_num));
  if (non_ref) poc = wrap_sub(poc, 1);
  r.top_field_order_cnt = r.bottom_field_order_cnt = poc;
  return r;
}

void report_gap_frame_num(PocState& state, std::uint32_t frame_num, std::uint32_t max_frame_num) {
  if (static_cast<std::int64_t>(frame_num) < state.prev_frame_num) {
    state.prev_frame_num_offset = wrap_add(state.prev_frame_num_offset, static_cast<std::int32_t>(max_frame_num));
  }
  state.prev_frame_num = static_cast<std::int32_t>(frame_num);
}

}  // namespace dravelin::video::h264
