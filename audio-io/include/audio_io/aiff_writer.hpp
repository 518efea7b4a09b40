#pragma once
// Streaming AIFF writer: 16-bit and 24-bit integer samples as plain AIFF,
// 32-bit float as AIFF-C "fl32". A header for 0 frames when opened, sample
// data appended block by block, and the final header written over the first
// one at the end (only its sizes change, so it keeps its length).

#include <cstdint>
#include <span>
#include <vector>

#include "audio_io/pcm.hpp"
#include "audio_io/sink.hpp"
#include "audio_io/types.hpp"

namespace dravelin::audio_io {

class AiffWriter {
 public:
  // Checks the layout, notes the sink's position as the header start and
  // writes the header for 0 frames there.
  [[nodiscard]] static Result<AiffWriter> create(OutputSink sink, std::size_t channels, std::uint32_t sample_rate,
                                                 BitDepth depth, bool dither);

  AiffWriter(AiffWriter&&) noexcept = default;
  AiffWriter& operator=(AiffWriter&&) noexcept = default;

  // Converts and appends `frames` frames (big-endian). Refused, with nothing
  // written, when the header could not describe the longer file. Missing or
  // short input channels are written as silence.
  [[nodiscard]] Result<void> write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames);

  // Could the file still be described after `frames` more frames?
  [[nodiscard]] Result<void> ensure_room(std::uint64_t frames) const;

  // Writes the pad byte of odd-length data, rewrites the header for the
  // frames written and hands the sink back positioned at its end, flushed.
  [[nodiscard]] Result<OutputSink> finish() &&;

  std::uint64_t frames_written() const noexcept { return frames_; }

 private:
  AiffWriter(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, BitDepth depth)
      : sink_(std::move(sink)), channels_(channels), sample_rate_(sample_rate), depth_(depth) {}

  OutputSink sink_;
  std::vector<pcm::DitherState> states_;
  std::vector<std::uint8_t> scratch_;
  std::uint64_t header_start_ = 0;
  std::size_t channels_ = 0;
  std::uint32_t sample_rate_ = 0;
  BitDepth depth_ = BitDepth::Int24;
  std::uint64_t frames_ = 0;
};

}  // namespace dravelin::audio_io
