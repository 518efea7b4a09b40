#pragma once
// Streaming WAV writer: a provisional header for 0 frames, samples appended
// as they come, and the final header written over the first at the end
// (in the RF64 form once the RIFF size reaches 2^32). Between the steps the
// file reads as a WAV file whose data runs to its end, so an unfinished take
// keeps every sample that reached the file.

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio_io/pcm.hpp"
#include "audio_io/sink.hpp"
#include "audio_io/types.hpp"

namespace dravelin::audio_io {

class WavWriter {
 public:
  // Checks the layout, notes the sink's position as the header start and
  // writes the provisional header there. On failure the sink is dropped.
  [[nodiscard]] static Result<WavWriter> create(OutputSink sink, std::size_t channels, std::uint32_t sample_rate,
                                                BitDepth depth, bool dither, std::optional<BwfInfo> bwf = std::nullopt,
                                                std::optional<std::uint32_t> channel_mask = std::nullopt,
                                                bool force_rf64 = false);

  WavWriter(WavWriter&&) noexcept = default;
  WavWriter& operator=(WavWriter&&) noexcept = default;

  // Converts and appends `frames` frames. Missing or short input channels
  // are written as silence; extra ones are ignored. A failed call is
  // reported and not counted; whatever part of it reached the sink is taken
  // back before the next write or finish, so the data never holds a partial
  // or uncounted frame.
  [[nodiscard]] Result<void> write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames);
  [[nodiscard]] Result<void> write_frames(std::span<const std::span<const float>> channels, std::uint64_t frames);

  // Pads odd data, rewrites the header for the frames written and hands the
  // sink back positioned at its end (a file sink flushed, to be committed).
  [[nodiscard]] Result<OutputSink> finish() &&;

  // Could the header still describe the file after `frames` more frames?
  // The error of `wav::write_header` otherwise.
  [[nodiscard]] Result<void> ensure_room(std::uint64_t frames) const;

  std::uint64_t frames_written() const noexcept { return frames_; }
  std::size_t channels() const noexcept { return channels_; }

 private:
  WavWriter(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, std::uint16_t bits, bool is_float,
            std::optional<BwfInfo> bwf, std::optional<std::uint32_t> mask, bool force_rf64);

  [[nodiscard]] Result<std::vector<std::uint8_t>> header_for(std::uint64_t frames) const;
  // Drops what a failed write left past the last whole counted frame.
  [[nodiscard]] Result<void> realign();
  template <class Channels>
  [[nodiscard]] Result<void> write_impl(Channels channels, std::uint64_t frames);

  OutputSink sink_;
  std::vector<pcm::DitherState> states_;
  std::vector<std::uint8_t> scratch_;
  std::optional<BwfInfo> bwf_;
  std::optional<std::uint32_t> mask_;
  bool force_rf64_ = false;
  std::uint64_t header_start_ = 0;
  std::uint64_t data_start_ = 0;
  std::size_t channels_ = 0;
  std::uint16_t bits_ = 16;
  bool is_float_ = false;
  std::uint32_t sample_rate_ = 0;
  std::uint64_t frames_ = 0;
  bool misaligned_ = false;
};

}  // namespace dravelin::audio_io
