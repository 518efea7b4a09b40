#pragma once
// A picture released by the H.264 decoder as the RGBA picture of a movie.

#include <expected>

#include "video/h264/decoder.hpp"
#include "video/movie.hpp"

namespace dravelin::video::h264_frames {

// Converts by the picture's own matrix, range and size; a picture of more
// than 67,108,864 pixels is refused with Decode("picture too large"). The
// frame index and time are left to the caller.
std::expected<Picture, VideoError> to_picture(const DecodedFrame& frame);

}  // namespace dravelin::video::h264_frames
