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
    if (!available()) return std::nullopt;
    if (auto it = made_.find(name); it != made_.end()) return it->second;
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=s=" + size + ":d=0.4",
                                     "-c:v", "libx264"};
    args.insert(args.end(), encoder_args.begin(), encoder_args.end());
    const fs::path out = dir_ / (name + ".h264");
    args.insert(args.end(), {"-f", "h264", out.string()});
    std::optional<fs::path> result;
    if (tool_run::run_tool(*ffmpeg_, args)) result = out;
    made_[name] = result;
    return result;
  }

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
  std::size_t i = 0;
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
    ++i;
  }
  if (!current.empty()) units.push_back(std::move(current));
  return units;
}

}  // namespace dravelin::video::h264_stream_maker
