#pragma once
// A picture released by the H.264 decoder as the RGBA picture of a movie,
// and the bounds on the decoded pictures a movie's frame access holds.

#include <cstddef>
#include <expected>

#include "video/h264/decoder.hpp"
#include "video/movie.hpp"

namespace dravelin::video::h264_frames {

// Converts by the picture's own matrix, range and size; a picture of more
// than 67,108,864 pixels is refused with Decode("picture too large"). The
// frame index and time are left to the caller.
[[nodiscard]] std::expected<Picture, VideoError> to_picture(const DecodedFrame& frame);

// The bytes of decoded planes the sequential H.264 decoder of a movie may
// hold: pictures decoded ahead of the frame asked for (the highest frames
// let go first), and pictures it has passed, kept for steps back (the
// lowest let go first). One picture of each always stays.
struct HeldPictureBytes {
  std::size_t ahead = std::size_t(256) << 20;
  std::size_t passed = std::size_t(128) << 20;
};
void set_held_picture_bytes(Movie& movie, HeldPictureBytes bytes);
// The bytes of the pictures held ahead now.
std::size_t bytes_held_ahead(const Movie& movie);

}  // namespace dravelin::video::h264_frames
