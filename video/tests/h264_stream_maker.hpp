#pragma once
// Helpers of the H.264 front-end tests: a bit writer for hand-made parameter
// sets and slice headers, and Annex B streams made by ffmpeg with libx264,
// split into access units.

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "tool_run.hpp"
#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"

namespace dravelin::video::h264_stream_maker {

class BitWriter {
 public:
  BitWriter& u(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) bit((value >> i) & 1);
    return *this;
  }
  BitWriter& flag(bool b) { return u(b ? 1 : 0, 1); }
  BitWriter& ue(std::uint64_t value) {
    const std::uint64_t v = value + 1;
    unsigned len = 0;
    while ((v >> len) > 1) ++len;
    u(0, len);
    return u(v, len + 1);
  }
  BitWriter& se(std::int64_t value) { return ue(value > 0 ? std::uint64_t(2 * value - 1) : std::uint64_t(-2 * value)); }
  // rbsp_stop_one_bit and alignment.
  BitWriter& trailing() {
    bit(1);
    while (count_ % 8 != 0) bit(0);
    return *this;
  }
  // Pads with zero bits to a whole byte, without a stop bit.
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out = bytes_;
    if (count_ % 8 != 0) out.push_back(static_cast<std::uint8_t>(current_ << (8 - count_ % 8)));
    return out;
  }
  std::uint64_t bit_count() const { return count_; }

 private:
  void bit(std::uint64_t b) {
    current_ = static_cast<std::uint8_t>((current_ << 1) | b);
    if (++count_ % 8 == 0) {
      bytes_.push_back(current_);
      current_ = 0;
    }
  }
  std::vector<std::uint8_t> bytes_;
  std::uint8_t current_ = 0;
  std::uint64_t count_ = 0;
};

// A NAL unit (header byte, payload with emulation prevention) after a
// four-byte start code.
inline std::vector<std::uint8_t> annexb_unit(std::uint8_t header, const std::vector<std::uint8_t>& rbsp) {
  std::vector<std::uint8_t> out = {0, 0, 0, 1, header};
  int zeros = 0;
  for (std::uint8_t b : rbsp) {
    if (zeros >= 2 && b <= 3) {
      out.push_back(3);
      zeros = 0;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}

// A Baseline SPS of the given size in macroblocks (POC type 0, lsb and
// frame_num of 16 values, one reference frame, level 3.0).
inline BitWriter baseline_sps_bits(std::uint32_t id, std::uint32_t width_mbs, std::uint32_t height_mbs,
                                   std::uint32_t poc_type = 0, std::uint32_t max_refs = 1) {
  BitWriter w;
  w.u(66, 8).u(0, 8).u(30, 8).ue(id).ue(0).ue(poc_type);
  if (poc_type == 0) w.ue(0);
  if (poc_type == 1) w.flag(false).se(0).se(0).ue(1).se(2);
  w.ue(max_refs).flag(false).ue(width_mbs - 1).ue(height_mbs - 1).flag(true).flag(true).flag(false).flag(false);
  return w;
}

// A CAVLC PPS of id `id` on SPS `sps_id`, one default reference per list.
inline BitWriter plain_pps_bits(std::uint32_t id, std::uint32_t sps_id) {
  BitWriter w;
  w.ue(id).ue(sps_id).flag(false).flag(false).ue(0).ue(0).ue(0).flag(false).u(0, 2).se(0).se(0).se(0);
  w.flag(false).flag(false).flag(false);
  return w;
}

namespace fs = std::filesystem;

// Annex B streams made once per test program; nothing without ffmpeg.
class Streams {
 public:
  static Streams& get() {
    static Streams s;
    return s;
  }
  bool available() const { return ffmpeg_.has_value() && ffprobe_.has_value(); }
  const std::optional<fs::path>& ffprobe() const { return ffprobe_; }

  // The stream's path, made on first use from the encoder arguments; empty
  // when ffmpeg fails.
  std::optional<fs::path> stream(const std::string& name, const std::string& size,
                                 const std::vector<std::string>& encoder_args) {
    return stream_of(name, "testsrc2=s=" + size + ":d=0.4", encoder_args);
  }

  // Likewise from another lavfi input graph.
  std::optional<fs::path> stream_of(const std::string& name, const std::string& graph,
                                    const std::vector<std::string>& encoder_args) {
    if (!available()) return std::nullopt;
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", graph, "-c:v", "libx264"};
    args.insert(args.end(), encoder_args.begin(), encoder_args.end());
    // Two test files may give one name to different streams: the cache and
    // the file are keyed by the name and the whole command.
    std::string key = name;
    for (const std::string& a : args) key += '\0' + a;
    if (auto it = made_.find(key); it != made_.end()) return it->second;
    const fs::path out = dir_ / (name + "_" + std::to_string(std::hash<std::string>{}(key)) + ".h264");
    args.insert(args.end(), {"-f", "h264", out.string()});
    std::optional<fs::path> result;
    if (tool_run::run_tool(*ffmpeg_, args)) result = out;
    made_[key] = result;
    return result;
  }

  // Where the streams of this program are written.
  const fs::path& folder() const { return dir_; }

  ~Streams() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }

 private:
  Streams() : ffmpeg_(tool_run::find_tool("ffmpeg")), ffprobe_(tool_run::find_tool("ffprobe")) {
    if (!available()) return;
    dir_ = fs::temp_directory_path() / ("dravelin_h264_front_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  std::optional<fs::path> ffmpeg_;
  std::optional<fs::path> ffprobe_;
  fs::path dir_;
  std::map<std::string, std::optional<fs::path>> made_;
};

inline std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Splits an Annex B stream into access units: a unit begins at a parameter
// set, SEI or delimiter after a slice, or at a slice whose first_mb_in_slice
// is 0 after a slice.
inline std::vector<std::vector<std::uint8_t>> access_units(const std::vector<std::uint8_t>& stream) {
  std::vector<std::vector<std::uint8_t>> units;
  std::vector<std::uint8_t> current;
  bool had_slice = false;
  std::vector<std::size_t> starts;
  for (std::size_t p = 0; p + 3 <= stream.size(); ++p) {
    if (stream[p] == 0 && stream[p + 1] == 0 && stream[p + 2] == 1) starts.push_back(p + 3);
  }
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t begin = starts[k];
    const std::size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : stream.size();
    if (begin >= end) continue;
    const std::uint8_t type = stream[begin] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool first_mb_zero = slice && end > begin + 1 && (stream[begin + 1] & 0x80) != 0;
    if (had_slice && ((!slice && (type == 6 || type == 7 || type == 8 || type == 9)) || first_mb_zero)) {
      units.push_back(std::move(current));
      current.clear();
      had_slice = false;
    }
    current.insert(current.end(), {0, 0, 1});
    current.insert(current.end(), stream.begin() + std::ptrdiff_t(begin), stream.begin() + std::ptrdiff_t(end));
    had_slice = had_slice || slice;
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

// Rewriting the headers of CAVLC streams: an SPS written from its record
// without VUI (profiles below High, frames only), slice headers written from
// their records, and the slice data bits carried over unchanged.

inline BitWriter sps_bits(const h264::Sps& s) {
  BitWriter w;
  w.u(s.profile_idc, 8).u(s.constraint_flags, 8).u(s.level_idc, 8).ue(s.seq_parameter_set_id);
  w.ue(s.log2_max_frame_num - 4).ue(s.pic_order_cnt_type);
  if (s.pic_order_cnt_type == 0) w.ue(s.log2_max_pic_order_cnt_lsb - 4);
  if (s.pic_order_cnt_type == 1) {
    w.flag(s.delta_pic_order_always_zero_flag).se(s.offset_for_non_ref_pic).se(s.offset_for_top_to_bottom_field);
    w.ue(s.offset_for_ref_frame.size());
    for (const std::int32_t o : s.offset_for_ref_frame) w.se(o);
  }
  w.ue(s.max_num_ref_frames).flag(s.gaps_in_frame_num_value_allowed_flag);
  w.ue(s.pic_width_in_mbs - 1).ue(s.pic_height_in_map_units - 1).flag(true).flag(s.direct_8x8_inference_flag);
  w.flag(s.frame_cropping.has_value());
  if (s.frame_cropping) {
    w.ue(s.frame_cropping->frame_crop_left_offset).ue(s.frame_cropping->frame_crop_right_offset);
    w.ue(s.frame_cropping->frame_crop_top_offset).ue(s.frame_cropping->frame_crop_bottom_offset);
  }
  w.flag(false);
  return w;
}

// The header of a P, B or I slice without prediction weights.
inline void slice_header_bits(BitWriter& w, const h264::SliceHeader& h, const h264::Sps& sps, const h264::Pps& pps) {
  using h264::SliceType;
  w.ue(h.first_mb_in_slice).ue(h.slice_type).ue(h.pic_parameter_set_id).u(h.frame_num, sps.log2_max_frame_num);
  if (h.idr) w.ue(h.idr_pic_id);
  if (sps.pic_order_cnt_type == 0) {
    w.u(h.pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb);
    if (pps.bottom_field_pic_order_in_frame_present_flag) w.se(h.delta_pic_order_cnt_bottom);
  }
  if (sps.pic_order_cnt_type == 1 && !sps.delta_pic_order_always_zero_flag) {
    w.se(h.delta_pic_order_cnt[0]);
    if (pps.bottom_field_pic_order_in_frame_present_flag) w.se(h.delta_pic_order_cnt[1]);
  }
  if (pps.redundant_pic_cnt_present_flag) w.ue(h.redundant_pic_cnt);
  const bool b = h.type == SliceType::B;
  const bool p = h.type == SliceType::P;
  if (b) w.flag(h.direct_spatial_mv_pred_flag);
  if (p || b) {
    w.flag(true).ue(h.num_ref_idx_l0_active - 1);
    if (b) w.ue(h.num_ref_idx_l1_active - 1);
  }
  const auto modifications = [&](const std::vector<h264::RefPicListModification>& list) {
    w.flag(!list.empty());
    if (list.empty()) return;
    for (const auto& m : list) w.ue(m.modification_of_pic_nums_idc).ue(m.argument);
    w.ue(3);
  };
  if (p || b) modifications(h.modifications_l0);
  if (b) modifications(h.modifications_l1);
  if (h.nal_ref_idc != 0) {
    if (h.idr) {
      w.flag(h.no_output_of_prior_pics_flag).flag(h.long_term_reference_flag);
    } else {
      w.flag(h.adaptive_ref_pic_marking_mode_flag);
      if (h.adaptive_ref_pic_marking_mode_flag) {
        for (const auto& m : h.mmcos) {
          const std::uint32_t op = m.memory_management_control_operation;
          w.ue(op);
          if (op == 1 || op == 3) w.ue(m.difference_of_pic_nums_minus1);
          if (op == 2) w.ue(m.long_term_pic_num);
          if (op == 3 || op == 6) w.ue(m.long_term_frame_idx);
          if (op == 4) w.ue(m.max_long_term_frame_idx_plus1);
        }
        w.ue(0);
      }
    }
  }
  if (pps.entropy_coding_mode_flag && h.type != SliceType::I) w.ue(h.cabac_init_idc);
  w.se(h.slice_qp_delta);
  if (pps.deblocking_filter_control_present_flag) {
    w.ue(h.disable_deblocking_filter_idc);
    if (h.disable_deblocking_filter_idc != 1) w.se(h.slice_alpha_c0_offset_div2).se(h.slice_beta_offset_div2);
  }
}

// Appends the bits of `rbsp` from bit `from` up to its stop bit.
inline void copy_slice_data(BitWriter& w, const std::vector<std::uint8_t>& rbsp, std::uint64_t from) {
  std::uint64_t end = std::uint64_t(rbsp.size()) * 8;
  const auto bit = [&](std::uint64_t i) { return (rbsp[i / 8] >> (7 - i % 8)) & 1; };
  while (end > from && bit(end - 1) == 0) --end;
  if (end > from) --end;  // the stop bit
  for (std::uint64_t i = from; i < end; ++i) w.u(bit(i), 1);
}

}  // namespace dravelin::video::h264_stream_maker
