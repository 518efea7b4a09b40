#pragma once
// What a sample is as a place to start decoding: an IDR picture, an intra
// picture that refers to nothing (the sync picture of an open group), or a
// recovery point, a picture that leads to whole pictures only after others
// (as in intra refresh).

#include <cstdint>
#include <optional>
#include <span>

#include "video/h264/params.hpp"

namespace dravelin::video::h264 {

struct AccessPoint {
  bool idr = false;
  // Every slice of the sample is an I or SI slice (IDR pictures included).
  bool intra = false;
  // The picture is a reference (nal_ref_idc above 0).
  bool reference = false;
  // frame_num of its first slice, when the parameter sets it names are
  // known, and the bits of frame_num (MaxFrameNum is 1 << that).
  std::optional<std::uint32_t> frame_num;
  std::uint32_t log2_max_frame_num = 4;
  // recovery_frame_cnt of a recovery point message in the sample.
  std::optional<std::uint32_t> recovery_frames;
};

// Reads the NAL unit headers, slice types, frame_num and supplemental
// messages of one length-prefixed sample, with the parameter sets of the
// stream; a sample that does not read is no access point.
AccessPoint inspect_access_point(std::span<const std::uint8_t> sample, std::uint32_t length_size,
                                 const SpsTable& sps_table, const PpsTable& pps_table);

}  // namespace dravelin::video::h264
