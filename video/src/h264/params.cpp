/*
 * Turns the raw bytes of H.264 parameter sets into checked structs and derives values from them.
 * An SPS has to be parsed first, because parsing a PPS looks its SPS up in a table by id and takes
 * the chroma format and scaling data from it. One reader moves forward through the bits, so each
 * read depends on the reads before it having the right widths and order. Scaling lists are decoded
 * in scan order, with missing ones filled in, and are then rearranged into matrices. Parsing
 * refuses values outside their range, while a separate check refuses streams that are valid but
 * use features the decoder does not implement.
 */
#include "video/h264/params.hpp"
#include "reading.hpp"
#include "video/h264/tables.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

namespace dravelin::video::h264 {
namespace {

// Indexed directly by aspect_ratio_idc, so the order of the rows matters: idc 14 gives 4:3, for
// example. parse_vui looks up indices 1 to 16 and leaves row 0, the unspecified ratio, unread.
constexpr std::array<std::array<std::uint16_t, 2>, 17> kSampleAspect{{{0, 0},
                                                                      {1, 1},
                                                                      {12, 11},
                                                                      {10, 11},
                                                                      {16, 11},
                                                                      {40, 33},
                                                                      {24, 11},
                                                                      {20, 11},
                                                                      {32, 11},
                                                                      {80, 33},
                                                                      {18, 11},
                                                                      {15, 11},
                                                                      {64, 33},
                                                                      {160, 99},
                                                                      {4, 3},
                                                                      {3, 2},
                                                                      {2, 1}}};

}  // namespace

// A weight of 16 is the neutral value in H.264 scaling. As the entries are equal, scan order makes
// no difference here.
ScalingLists ScalingLists::flat() {
  ScalingLists s;
  for (auto& l : s.list4x4) l.fill(16);
  for (auto& l : s.list8x8) l.fill(16);
  return s;
}

ScalingMatrices ScalingMatrices::flat() {
  ScalingMatrices s;
  for (auto& l : s.m4x4) l.fill(16);
  for (auto& l : s.m8x8) l.fill(16);
  return s;
}

// Reads up to 12 lists, where indices 0 to 5 are 4x4 and 6 to 11 are 8x8, and returns them in scan
// order. A null fallback means that missing lists at the head of a chain take the default tables;
// the PPS parser passes the lists of the SPS instead when that SPS carried some.
std::expected<ScalingLists, H264Error> parse_scaling_list(BitReader& reader, std::uint32_t count,
                                                          const ScalingLists* fallback) {
  ScalingLists s = ScalingLists::flat();
  // At least eight lists are visited even if the stream holds six, so that both base 8x8 lists
  // still get their fallback values.
  const std::uint32_t visits = std::max<std::uint32_t>(count, 8);
  for (std::uint32_t i = 0; i < visits && i < 12; ++i) {
    bool present = false;
    // A list past count has no flag in the stream. Reading one for it would shift every later
    // field, so it is simply treated as absent.
    if (i < count) {
      H264_READ(flag, reader.read_flag());
      present = flag;
    }
    std::uint8_t* list = i < 6 ? s.list4x4[i].data() : s.list8x8[i - 6].data();
    const std::uint32_t n = i < 6 ? 16 : 64;
    if (present) {
      // Weights are coded as differences from the previous weight, starting from 8. A first delta
      // of 8 gives (8 + 8 + 256) % 256 = 16.
      std::int32_t last = 8;
      std::int32_t next = 8;
      bool use_default = false;
      for (std::uint32_t j = 0; j < n; ++j) {
        // Once next becomes 0 no more deltas are read, and the rest of the list repeats the last
        // weight.
        if (next != 0) {
          H264_READ(delta, reader.read_se());
          if (delta < -128 || delta > 127) return invalid("delta_scale out of range");
          // Adding 256 keeps the sum positive before the modulo, as last is at least 1 and delta
          // at least -128. The result therefore stays within 0 to 255.
          next = (last + delta + 256) % 256;
          // A zero at the very first position selects the default table, for example through a
          // first delta of -8. Later in the list, zero means repeat instead.
          if (j == 0 && next == 0) {
            use_default = true;
            break;
          }
        }
        list[j] = static_cast<std::uint8_t>(next == 0 ? last : next);
        last = list[j];
      }
      if (use_default) {
        if (i < 6) {
          s.list4x4[i] = i < 3 ? kDefault4x4Intra : kDefault4x4Inter;
        } else {
          // Among the 8x8 lists, even indices are intra and odd ones are inter.
          s.list8x8[i - 6] = (i % 2 == 0) ? kDefault8x8Intra : kDefault8x8Inter;
        }
      }
      // The list is complete, so the fallback rules below must not overwrite it.
      continue;
    }
    // Lists 0 and 3 start the intra and inter 4x4 chains. They have no earlier list to copy, so
    // they use the caller's lists or the defaults.
    if (i == 0 || i == 3) {
      s.list4x4[i] = fallback ? fallback->list4x4[i] : (i == 0 ? kDefault4x4Intra : kDefault4x4Inter);
    } else if (i < 6) {
      // Copies the list just before it, which is already final because the loop runs upwards. If
      // lists 1 and 2 are both absent, both end up equal to list 0.
      s.list4x4[i] = s.list4x4[i - 1];
    } else if (i == 6 || i == 7) {
      s.list8x8[i - 6] = fallback ? fallback->list8x8[i - 6] : (i == 6 ? kDefault8x8Intra : kDefault8x8Inter);
    } else {
      // Intra and inter 8x8 lists alternate, so the previous list of the same kind is two places
      // back: i = 8 copies list8x8[0] and i = 9 copies list8x8[1].
      s.list8x8[i - 6] = s.list8x8[i - 8];
    }
  }
  // With 6 or 8 lists in the stream the loop stops before index 8. The remaining 8x8 lists are
  // copied from the intra or inter base list so that none is left flat by accident of the count.
  if (count < 9) {
    s.list8x8[2] = s.list8x8[0];
    s.list8x8[4] = s.list8x8[0];
    s.list8x8[3] = s.list8x8[1];
    s.list8x8[5] = s.list8x8[1];
  }
  return s;
}

// Entry k of a list belongs at the matrix position given by the zigzag table, so the tables map
// scan index to position. The default tables pass through here too and must therefore be in scan
// order.
ScalingMatrices scaling_matrices_from_lists(const ScalingLists& lists) {
  ScalingMatrices m;
  for (std::size_t i = 0; i < 6; ++i) {
    for (std::size_t k = 0; k < 16; ++k) m.m4x4[i][kZigzag4x4[k]] = lists.list4x4[i][k];
    for (std::size_t k = 0; k < 64; ++k) m.m8x8[i][kZigzag8x8[k]] = lists.list8x8[i][k];
  }
  return m;
}

std::expected<HrdParameters, H264Error> parse_hrd(BitReader& reader) {
  HrdParameters h;
  H264_READ(cnt, reader.read_ue());
  // The coded value is one less than the count, so this allows 1 to 32 entries and bounds the loop
  // below.
  if (cnt >= 32) return invalid("cpb_cnt_minus1 out of range");
  h.cpb_cnt = cnt + 1;
  H264_READ(scales, reader.read_bits(8));
  h.bit_rate_scale = static_cast<std::uint8_t>(scales >> 4);
  h.cpb_size_scale = static_cast<std::uint8_t>(scales & 15);
  for (std::uint32_t i = 0; i < h.cpb_cnt; ++i) {
    H264_READ(rate, reader.read_ue());
    H264_READ(size, reader.read_ue());
    H264_READ(cbr, reader.read_flag());
    h.bit_rate_value_minus1.push_back(rate);
    h.cpb_size_value_minus1.push_back(size);
    h.cbr_flag.push_back(cbr);
  }
  // Four 5-bit fields are read at once, first field in the highest bits. The first three are
  // stored as length minus one, so a raw 23 means 24 bits; time_offset_length is stored as it is
  // and may be 0.
  H264_READ(lengths, reader.read_bits(20));
  h.initial_cpb_removal_delay_length = static_cast<std::uint8_t>(((lengths >> 15) & 31) + 1);
  h.cpb_removal_delay_length = static_cast<std::uint8_t>(((lengths >> 10) & 31) + 1);
  h.dpb_output_delay_length = static_cast<std::uint8_t>(((lengths >> 5) & 31) + 1);
  h.time_offset_length = static_cast<std::uint8_t>(lengths & 31);
  return h;
}

std::expected<BitstreamRestriction, H264Error> parse_bitstream_restriction(BitReader& reader) {
  BitstreamRestriction b;
  H264_READ(mv, reader.read_flag());
  b.motion_vectors_over_pic_boundaries_flag = mv;
  // The pointers are listed in bitstream order, because each pass reads the next code into the
  // next field. Reordering them would swap values without any error.
  for (std::uint32_t* field : {&b.max_bytes_per_pic_denom, &b.max_bits_per_mb_denom, &b.log2_max_mv_length_horizontal,
                               &b.log2_max_mv_length_vertical, &b.max_num_reorder_frames, &b.max_dec_frame_buffering}) {
    H264_READ(v, reader.read_ue());
    *field = v;
  }
  return b;
}

// Reads the optional blocks in stream order, each behind its own presence flag. A block whose flag
// is clear leaves its fields as Vui initialises them.
std::expected<Vui, H264Error> parse_vui(BitReader& reader) {
  Vui v;
  H264_READ(aspect, reader.read_flag());
  if (aspect) {
    H264_READ(idc, reader.read_bits(8));
    v.aspect_ratio_idc = static_cast<std::uint8_t>(idc);
    // The value 255 means that an explicit ratio follows, with 16 bits of width and then 16 of
    // height. Reserved values from 17 to 254 leave the ratio fields untouched.
    if (idc == 255) {
      H264_READ(sar, reader.read_bits(32));
      v.sar_width = static_cast<std::uint16_t>(sar >> 16);
      v.sar_height = static_cast<std::uint16_t>(sar & 0xFFFF);
    } else if (idc >= 1 && idc <= 16) {
      v.sar_width = kSampleAspect[idc][0];
      v.sar_height = kSampleAspect[idc][1];
    }
  }
  H264_READ(overscan, reader.read_flag());
  if (overscan) {
    H264_READ(appropriate, reader.read_flag());
    v.overscan_appropriate_flag = appropriate;
  }
  H264_READ(signal, reader.read_flag());
  if (signal) {
    H264_READ(format, reader.read_bits(3));
    H264_READ(full, reader.read_flag());
    H264_READ(colour, reader.read_flag());
    v.video_format = static_cast<std::uint8_t>(format);
    v.video_full_range_flag = full;
    if (colour) {
      H264_READ(desc, reader.read_bits(24));
      v.colour_primaries = static_cast<std::uint8_t>(desc >> 16);
      // The cast keeps the low 8 bits, which drops the colour primaries still present above them.
      v.transfer_characteristics = static_cast<std::uint8_t>(desc >> 8);
      v.matrix_coefficients = static_cast<std::uint8_t>(desc);
    }
  }
  H264_READ(chroma_loc, reader.read_flag());
  if (chroma_loc) {
    H264_READ(top, reader.read_ue());
    H264_READ(bottom, reader.read_ue());
    v.chroma_sample_location = ChromaSampleLocation{top, bottom};
  }
  H264_READ(timing, reader.read_flag());
  if (timing) {
    H264_READ(units, reader.read_bits(32));
    H264_READ(scale, reader.read_bits(32));
    H264_READ(fixed, reader.read_flag());
    v.timing = VuiTiming{static_cast<std::uint32_t>(units), static_cast<std::uint32_t>(scale), fixed};
  }
  H264_READ(nal_hrd, reader.read_flag());
  if (nal_hrd) {
    H264_TRY(h, parse_hrd(reader));
    v.nal_hrd = std::move(h);
  }
  H264_READ(vcl_hrd, reader.read_flag());
  if (vcl_hrd) {
    H264_TRY(h, parse_hrd(reader));
    v.vcl_hrd = std::move(h);
  }
  // This flag is in the stream when at least one HRD block was, and it is shared by both.
  if (nal_hrd || vcl_hrd) {
    H264_READ(low_delay, reader.read_flag());
    v.low_delay_hrd_flag = low_delay;
  }
  H264_READ(pic_struct, reader.read_flag());
  v.pic_struct_present_flag = pic_struct;
  // A VUI whose data ends here is accepted without a restriction block instead of failing the
  // whole SPS. This works because Sps::parse reads nothing after the VUI.
  if (reader.bits_left() > 0) {
    H264_READ(restriction, reader.read_flag());
    if (restriction) {
      // A broken restriction is dropped; the rest of the VUI stands.
      if (auto r = parse_bitstream_restriction(reader)) v.bitstream_restriction = *r;
    }
  }
  return v;
}

// Expects the payload after the NAL header. It checks ranges as it reads, then builds the matrices
// and checks the cropping once the fields these depend on are known. Unsupported features are
// still accepted here, and check_supported has to be called separately to refuse them.
std::expected<Sps, H264Error> Sps::parse(std::span<const std::uint8_t> rbsp) {
  BitReader reader(rbsp);
  Sps s;
  H264_READ(head, reader.read_bits(24));
  s.profile_idc = static_cast<std::uint8_t>(head >> 16);
  s.constraint_flags = static_cast<std::uint8_t>(head >> 8);
  s.level_idc = static_cast<std::uint8_t>(head);
  H264_READ(id, reader.read_ue());
  if (id > 31) return invalid(fmt::format("seq_parameter_set_id {} out of range", id));
  s.seq_parameter_set_id = id;
  // The chroma format, bit depths and scaling lists are present in the stream for these profiles
  // alone. For other profiles the Sps defaults stand, and reading the fields anyway would misalign
  // the rest.
  switch (s.profile_idc) {
    // clang-format off
    case 100: case 110: case 122: case 244: case 44: case 83: case 86:
    case 118: case 128: case 138: case 139: case 134: case 135: {
      H264_READ(chroma, reader.read_ue());
      if (chroma > 3) return invalid("chroma_format_idc out of range");
      s.chroma_format_idc = chroma;
      if (chroma == 3) {
        H264_READ(separate, reader.read_flag());
        s.separate_colour_plane_flag = separate;
      }
      H264_READ(luma, reader.read_ue());
      H264_READ(chr, reader.read_ue());
      // The coded value is the depth minus 8, so depths from 8 to 14 are accepted.
      if (luma > 6 || chr > 6) return invalid("bit depth out of range");
      s.bit_depth_luma = luma + 8;
      s.bit_depth_chroma = chr + 8;
      H264_READ(bypass, reader.read_flag());
      H264_READ(matrix, reader.read_flag());
      s.qpprime_y_zero_transform_bypass_flag = bypass;
      s.seq_scaling_matrix_present_flag = matrix;
      if (matrix) {
        // 4:4:4 carries separate 8x8 lists for the two chroma planes, hence 12 lists instead of 8.
        // An SPS has no parent set, so the fallback is null.
        H264_TRY(lists, parse_scaling_list(reader, chroma == 3 ? 12 : 8, nullptr));
        s.scaling_lists = lists;
      }
      break;
    }
    // clang-format on
    default: break;
  }
  H264_READ(frame_num, reader.read_ue());
  if (frame_num > 12) return invalid("log2_max_frame_num out of range");
  // The coded range 0 to 12 becomes a field width of 4 to 16 bits.
  s.log2_max_frame_num = frame_num + 4;
  H264_READ(poc_type, reader.read_ue());
  if (poc_type >= 3) return invalid("pic_order_cnt_type out of range");
  s.pic_order_cnt_type = poc_type;
  // Type 2 has no extra fields, so neither branch runs for it.
  if (poc_type == 0) {
    H264_READ(lsb, reader.read_ue());
    if (lsb > 12) return invalid("log2_max_pic_order_cnt_lsb out of range");
    s.log2_max_pic_order_cnt_lsb = lsb + 4;
  } else if (poc_type == 1) {
    H264_READ(always_zero, reader.read_flag());
    H264_READ(non_ref, reader.read_se());
    H264_READ(top_bottom, reader.read_se());
    H264_READ(cycle, reader.read_ue());
    // Checked before the loop, so at most 255 offsets are read and stored.
    if (cycle > 255) return invalid("num_ref_frames_in_pic_order_cnt_cycle out of range");
    s.delta_pic_order_always_zero_flag = always_zero;
    s.offset_for_non_ref_pic = non_ref;
    s.offset_for_top_to_bottom_field = top_bottom;
    for (std::uint32_t i = 0; i < cycle; ++i) {
      H264_READ(offset, reader.read_se());
      s.offset_for_ref_frame.push_back(offset);
    }
  }
  H264_READ(refs, reader.read_ue());
  if (refs > 16) return invalid("max_num_ref_frames out of range");
  s.max_num_ref_frames = refs;
  H264_READ(gaps, reader.read_flag());
  s.gaps_in_frame_num_value_allowed_flag = gaps;
  H264_READ(width, reader.read_ue());
  H264_READ(height, reader.read_ue());
  // Limits each dimension to 1024 units after the added one, which also keeps the products
  // computed from them well within 64 bits.
  if (width >= 1024 || height >= 1024) return invalid("picture too large");
  s.pic_width_in_mbs = width + 1;
  // A map unit is one macroblock row for frame-only streams and two otherwise. Code that needs the
  // frame height has to apply that factor, as dpb_size does.
  s.pic_height_in_map_units = height + 1;
  H264_READ(frame_mbs_only, reader.read_flag());
  s.frame_mbs_only_flag = frame_mbs_only;
  if (!frame_mbs_only) {
    H264_READ(mbaff, reader.read_flag());
    s.mb_adaptive_frame_field_flag = mbaff;
  }
  H264_READ(direct8x8, reader.read_flag());
  s.direct_8x8_inference_flag = direct8x8;
  H264_READ(cropping, reader.read_flag());
  if (cropping) {
    FrameCropping c;
    // The order is left, right, top, bottom, as in the bitstream.
    for (std::uint32_t* field : {&c.frame_crop_left_offset, &c.frame_crop_right_offset, &c.frame_crop_top_offset,
                                 &c.frame_crop_bottom_offset}) {
      H264_READ(v, reader.read_ue());
      *field = v;
    }
    s.frame_cropping = c;
  }
  H264_READ(vui_present, reader.read_flag());
  if (vui_present) {
    H264_TRY(vui, parse_vui(reader));
    s.vui = std::move(vui);
  }
  // Without lists in the SPS, scaling_matrices keeps its initial value. Each PPS starts from
  // whatever is stored here.
  if (s.seq_scaling_matrix_present_flag) s.scaling_matrices = scaling_matrices_from_lists(s.scaling_lists);
  if (s.frame_cropping) {
    // Crop offsets count in chroma-sized steps, not luma samples. For 4:2:0 a unit is 2 by 2
    // samples, for 4:2:2 it is 2 wide and 1 high, and for 4:4:4 or a single plane it is 1 by 1.
    // Streams that are not frame-only double the vertical unit.
    const bool mono = s.separate_colour_plane_flag || s.chroma_format_idc == 0;
    const std::uint64_t unit_x = mono ? 1 : (s.chroma_format_idc == 3 ? 1 : 2);
    const std::uint64_t field_factor = s.frame_mbs_only_flag ? 1 : 2;
    const std::uint64_t unit_y = (mono ? 1 : (s.chroma_format_idc == 1 ? 2 : 1)) * field_factor;
    const auto& c = *s.frame_cropping;
    // 64-bit sums of 32-bit offsets cannot wrap; a sum past 32 bits is
    // refused like the standard's overflow.
    const std::uint64_t horizontal = std::uint64_t(c.frame_crop_left_offset) + c.frame_crop_right_offset;
    const std::uint64_t vertical = std::uint64_t(c.frame_crop_top_offset) + c.frame_crop_bottom_offset;
    constexpr std::uint64_t k32 = std::numeric_limits<std::uint32_t>::max();
    // Cropping has to leave at least one sample in each direction, hence >= and not >. For 1080p
    // in 4:2:0 with 68 rows, a bottom offset of 4 removes 2 * 4 = 8 of 1088 lines and passes.
    if (horizontal > k32 || unit_x * horizontal > k32 || unit_x * horizontal >= 16ull * s.pic_width_in_mbs ||
        vertical > k32 || unit_y * vertical > k32 ||
        unit_y * vertical >= 16ull * field_factor * s.pic_height_in_map_units) {
      return invalid("frame cropping exceeds picture size");
    }
  }
  return s;
}

// Refuses streams that parse correctly but need features the decoder lacks. The interlace test
// comes first, so the pixel count below can treat map units as macroblock rows.
std::expected<void, H264Error> Sps::check_supported(const Sps& sps) {
  if (!sps.frame_mbs_only_flag) {
    return std::unexpected(H264Error::unsupported("interlaced (field / MBAFF) coding"));
  }
  if (sps.separate_colour_plane_flag || sps.chroma_format_idc != 1) {
    return std::unexpected(
        H264Error::unsupported(fmt::format("chroma_format_idc {} (only 4:2:0 is implemented)", sps.chroma_format_idc)));
  }
  if (sps.bit_depth_luma != 8 || sps.bit_depth_chroma != 8) {
    return std::unexpected(H264Error::unsupported(fmt::format("bit depth luma {} chroma {} (only 8-bit is implemented)",
                                                              sps.bit_depth_luma, sps.bit_depth_chroma)));
  }
  if (sps.qpprime_y_zero_transform_bypass_flag) {
    return std::unexpected(H264Error::unsupported("qpprime_y_zero_transform_bypass (lossless)"));
  }
  // The macroblock grid may describe more pixels than any picture of a movie
  // may have; such pictures are never allocated.
  const std::uint64_t pixels = std::uint64_t(sps.pic_width_in_mbs) * 16 * sps.pic_height_in_map_units * 16;
  if (pixels > kMaxPicturePixels) return std::unexpected(H264Error::unsupported("picture too large"));
  return {};
}

// Gives the number of frames to buffer: the macroblock budget of the level divided by the frame
// size, unless the VUI states a figure. At level 40 with 120 by 68 macroblocks, 32768 / 8160 gives
// 4.
std::uint32_t Sps::dpb_size(const Sps& sps) {
  // Levels not listed below keep this budget, the same as for level 51.
  std::uint32_t max_dpb_mbs = 184320;
  switch (sps.level_idc) {
    // clang-format off
    case 9: case 10: max_dpb_mbs = 396; break;
    case 11: {
      const bool high = sps.profile_idc == 100 || sps.profile_idc == 110 || sps.profile_idc == 122 ||
                        sps.profile_idc == 44 || sps.profile_idc == 244;
      // Level 11 with bit 0x10 set denotes level 1b outside the high profiles, which has the
      // smaller budget of level 10.
      max_dpb_mbs = ((sps.constraint_flags & 0x10) != 0 && !high) ? 396 : 900;
      break;
    }
    case 12: case 13: case 20: max_dpb_mbs = 2376; break;
    case 21: max_dpb_mbs = 4752; break;
    case 22: case 30: max_dpb_mbs = 8100; break;
    case 31: max_dpb_mbs = 18000; break;
    case 32: max_dpb_mbs = 20480; break;
    case 40: case 41: max_dpb_mbs = 32768; break;
    case 42: max_dpb_mbs = 34816; break;
    case 50: max_dpb_mbs = 110400; break;
    case 51: case 52: max_dpb_mbs = 184320; break;
    case 60: case 61: case 62: max_dpb_mbs = 696320; break;
    // clang-format on
    default: break;
  }
  const std::uint64_t frame_mbs =
      std::uint64_t(sps.pic_width_in_mbs) * sps.pic_height_in_map_units * (sps.frame_mbs_only_flag ? 1 : 2);
  // A frame larger than the budget still gets one buffer. The inner max avoids a division by zero
  // for an Sps whose dimensions are zero.
  std::uint64_t frames =
      frame_mbs > max_dpb_mbs ? 1 : std::min<std::uint64_t>(max_dpb_mbs / std::max<std::uint64_t>(frame_mbs, 1), 16);
  if (sps.vui && sps.vui->bitstream_restriction) {
    // The stream's own figure replaces the one from the level, whether it is higher or lower, and
    // is capped at 16.
    frames = std::min<std::uint32_t>(sps.vui->bitstream_restriction->max_dec_frame_buffering, 16);
  }
  // The buffer must hold the declared reference frames even if the stream asks for less. The last
  // step keeps the result at 1 or more when both are zero.
  frames = std::max<std::uint64_t>(frames, sps.max_num_ref_frames);
  return static_cast<std::uint32_t>(std::max<std::uint64_t>(frames, 1));
}

// Tells whether payload remains before the stop bit, which is the last 1 bit in the data. Trailing
// zero bytes are skipped first, and data made up of zeros alone gives false.
bool more_rbsp_data(const BitReader& reader, std::span<const std::uint8_t> rbsp) {
  std::size_t last = rbsp.size();
  while (last > 0 && rbsp[last - 1] == 0) --last;
  if (last == 0) return false;
  const std::uint8_t byte = rbsp[last - 1];
  unsigned trailing = 0;
  while (((byte >> trailing) & 1) == 0) ++trailing;
  // Bits count from the top of each byte, as the reader does. If the fifth byte is the last
  // nonzero one and equals 0xA8, it has three trailing zeros, so the stop bit is 4 * 8 + (7 - 3) =
  // 36.
  const std::uint64_t stop_bit = std::uint64_t(last - 1) * 8 + (7 - trailing);
  return reader.position() < stop_bit;
}

// The referenced SPS must already be in the table, since it decides how many scaling lists follow
// and what they fall back to. Its scaling data is taken as it stands now, so a PPS parsed earlier
// does not follow a later SPS with the same id.
std::expected<Pps, H264Error> Pps::parse(std::span<const std::uint8_t> rbsp,
                                         std::span<const std::shared_ptr<const Sps>> sps_list) {
  BitReader reader(rbsp);
  Pps p;
  H264_READ(pps_id, reader.read_ue());
  if (pps_id >= 256) return invalid("pic_parameter_set_id out of range");
  H264_READ(sps_id, reader.read_ue());
  if (sps_id > 31) return invalid("seq_parameter_set_id out of range");
  p.pic_parameter_set_id = pps_id;
  p.seq_parameter_set_id = sps_id;
  if (sps_id >= sps_list.size() || !sps_list[sps_id]) {
    return std::unexpected(H264Error::missing(fmt::format("SPS {} for PPS {}", sps_id, pps_id)));
  }
  const Sps& sps = *sps_list[sps_id];
  H264_READ(entropy, reader.read_flag());
  H264_READ(bottom, reader.read_flag());
  p.entropy_coding_mode_flag = entropy;
  p.bottom_field_pic_order_in_frame_present_flag = bottom;
  H264_READ(groups, reader.read_ue());
  if (groups >= 8) return invalid("num_slice_groups out of range");
  p.num_slice_groups = groups + 1;
  // The slice group map is read past and its details discarded, so that the fields after it are
  // found at the right bit position.
  if (p.num_slice_groups > 1) {
    H264_READ(map_type, reader.read_ue());
    p.slice_group_map_type = map_type;
    if (map_type == 0) {
      for (std::uint32_t i = 0; i < p.num_slice_groups; ++i) {
        H264_READ(run, reader.read_ue());
        (void)run;
      }
    } else if (map_type == 2) {
      // The last group has no rectangle of its own, so one pair fewer than the number of groups is
      // read.
      for (std::uint32_t i = 0; i + 1 < p.num_slice_groups; ++i) {
        H264_READ(top_left, reader.read_ue());
        H264_READ(bottom_right, reader.read_ue());
        (void)top_left;
        (void)bottom_right;
      }
    } else if (map_type >= 3 && map_type <= 5) {
      H264_READ(direction, reader.read_flag());
      H264_READ(rate, reader.read_ue());
      (void)direction;
      (void)rate;
    } else if (map_type == 6) {
      H264_READ(units, reader.read_ue());
      // The count is this value plus one, so the maximum would not fit in 32 bits.
      if (units == std::numeric_limits<std::uint32_t>::max()) {
        return invalid("pic_size_in_map_units_minus1 out of range");
      }
      // Finds the smallest width that can number the groups: 2 groups need 1 bit, while 5 to 8
      // groups need 3.
      std::uint32_t bits = 0;
      while ((1u << bits) < p.num_slice_groups) ++bits;
      const std::uint64_t total = (std::uint64_t(units) + 1) * bits;
      // Compares the size of the map with the bits left before looping, so a huge count in a short
      // payload fails at once instead of after many reads.
      if (total > reader.bits_left()) return std::unexpected(H264Error::from(BitstreamError::UnexpectedEnd));
      for (std::uint64_t i = 0; i <= units; ++i) {
        H264_READ(group_id, reader.read_bits(bits));
        (void)group_id;
      }
    }
  }
  H264_READ(l0, reader.read_ue());
  H264_READ(l1, reader.read_ue());
  if (l0 >= 32 || l1 >= 32) return invalid("num_ref_idx_default_active out of range");
  p.num_ref_idx_l0_default_active = l0 + 1;
  p.num_ref_idx_l1_default_active = l1 + 1;
  // One flag and a 2-bit value are read together, with the flag in the top bit.
  H264_READ(weighted, reader.read_bits(3));
  p.weighted_pred_flag = (weighted >> 2) != 0;
  p.weighted_bipred_idc = static_cast<std::uint32_t>(weighted & 3);
  H264_READ(qp, reader.read_se());
  // Adding 26 can overflow at the upper end alone, so the sum is tested in 64 bits before the
  // 32-bit addition below.
  if (std::int64_t(qp) + 26 > std::numeric_limits<std::int32_t>::max())
    return invalid("pic_init_qp_minus26 out of range");
  H264_READ(qs, reader.read_se());
  if (std::int64_t(qs) + 26 > std::numeric_limits<std::int32_t>::max())
    return invalid("pic_init_qs_minus26 out of range");
  p.pic_init_qp = qp + 26;
  p.pic_init_qs = qs + 26;
  H264_READ(chroma_offset, reader.read_se());
  if (chroma_offset < -12 || chroma_offset > 12) return invalid("chroma_qp_index_offset out of range");
  p.chroma_qp_index_offset = chroma_offset;
  // The second offset is optional in the stream and equals the first unless the tail below
  // replaces it.
  p.second_chroma_qp_index_offset = chroma_offset;
  H264_READ(flags, reader.read_bits(3));
  p.deblocking_filter_control_present_flag = (flags & 4) != 0;
  p.constrained_intra_pred_flag = (flags & 2) != 0;
  p.redundant_pic_cnt_present_flag = (flags & 1) != 0;
  // Set before the optional tail, so a PPS without its own lists inherits the matrices of the SPS.
  p.scaling_matrices = sps.scaling_matrices;
  // No flag announces the tail; it exists if payload remains before the stop bit. Testing
  // bits_left instead would mistake the stop bit and padding for fields.
  if (more_rbsp_data(reader, rbsp)) {
    H264_READ(t8x8, reader.read_flag());
    H264_READ(matrix, reader.read_flag());
    p.transform_8x8_mode_flag = t8x8;
    p.pic_scaling_matrix_present_flag = matrix;
    if (matrix) {
      // The 8x8 lists are present when the 8x8 transform is on: six for 4:4:4 and two otherwise.
      // That makes 6, 8 or 12 lists in total.
      const std::uint32_t count = 6 + (t8x8 ? (sps.chroma_format_idc == 3 ? 6 : 2) : 0);
      H264_TRY(lists,
               parse_scaling_list(reader, count, sps.seq_scaling_matrix_present_flag ? &sps.scaling_lists : nullptr));
      p.scaling_matrices = scaling_matrices_from_lists(lists);
    }
    H264_READ(second, reader.read_se());
    if (second < -12 || second > 12) return invalid("second_chroma_qp_index_offset out of range");
    p.second_chroma_qp_index_offset = second;
  }
  return p;
}

// Makes a new Sps for each filled slot, so the copy shares no objects with the original table.
// Empty slots stay empty and the index, which is the SPS id when the table is given to Pps::parse,
// is preserved.
SpsTable clone_parameter_sets(const SpsTable& table) {
  SpsTable copy;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i]) copy[i] = std::make_shared<const Sps>(*table[i]);
  }
  return copy;
}

}  // namespace dravelin::video::h264
