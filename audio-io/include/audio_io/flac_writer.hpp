#pragma once
// Streaming FLAC writer over the frame encoder (audio_io/flac.hpp): "fLaC"
// and a STREAMINFO for 0 samples when opened, a frame each time 4,096
// samples per channel are buffered, and at the end the last, partial frame
// and the STREAMINFO rewritten with the total. Memory does not grow with
// the length of the stream.

#include <cstdint>
#include <span>
#include <vector>

#include "audio_io/flac.hpp"
#include "audio_io/sink.hpp"
#include "audio_io/types.hpp"

namespace dravelin::audio_io {

class FlacWriter {
 public:
  // The format checks of `flac::check_format` (at most 8 channels, a rate of
  // at most 655,350 Hz, integer samples only), then the stream head.
  [[nodiscard]] static Result<FlacWriter> create(OutputSink sink, std::size_t channels, std::uint32_t sample_rate,
                                                 BitDepth depth, bool dither);

  FlacWriter(FlacWriter&&) noexcept = default;
  FlacWriter& operator=(FlacWriter&&) noexcept = default;

  // Quantises and buffers `frames` frames, encoding every full block. A
  // total of 2^36 samples per channel or more is refused before anything
  // is converted.
  [[nodiscard]] Result<void> write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames);

  // "too many frames for FLAC" unless `frames` more samples per channel fit.
  [[nodiscard]] Result<void> ensure_room(std::uint64_t frames) const;

  // Encodes the last frame, rewrites STREAMINFO and hands the sink back
  // positioned at its end, flushed.
  [[nodiscard]] Result<OutputSink> finish() &&;

  std::uint64_t frames_written() const noexcept { return enc_.total_frames; }

 private:
  explicit FlacWriter(flac::FlacEncoder enc) : enc_(std::move(enc)) {}
  flac::FlacEncoder enc_;
  std::vector<std::span<const float>> views_;
};

}  // namespace dravelin::audio_io
