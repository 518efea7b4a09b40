#pragma once
// Per-frame stereo rows for a run of frames whose pans automation moves.

#include <cstddef>
#include <cstdint>

namespace dravelin::mix {

// The stereo rows of a run of frames of a mono or stereo source (1 or 2
// channels) into stereo, each frame's from its pans pan0[j] and pan1[j]:
// left[c][j] and right[c][j] are rows[c].first and rows[c].second of
// stereo_rows for that frame (the second channel's left only for a stereo
// source).
struct StereoRowRun {
  float* left[2];
  float* right[2];
};
void stereo_row_run(std::size_t source_channels, std::uint8_t law, const float* pan0, const float* pan1,
                    std::size_t count, const StereoRowRun& rows) noexcept;

}  // namespace dravelin::mix
