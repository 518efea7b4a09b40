#pragma once
// What a sample is as a place to start decoding: an IDR picture, an intra
// picture that refers to nothing (the sync picture of an open group), or a
// recovery point, a picture that leads to whole pictures only after others
// (as in intra refresh).

#include <cstdint>
#include <optional>
#include <span>

namespace dravelin::video::h264 {

struct AccessPoint {
  bool idr = false;
  // Every slice of the sample is an I or SI slice (IDR pictures included).
  bool intra = false;
  // recovery_frame_cnt of a recovery point message in the sample.
  std::optional<std::uint32_t> recovery_frames;
};

// Reads the NAL unit headers, slice types and supplemental messages of one
// length-prefixed sample; a sample that does not read is no access point.
AccessPoint inspect_access_point(std::span<const std::uint8_t> sample, std::uint32_t length_size);

}  // namespace dravelin::video::h264
