#pragma once
// The writer a bounce streams its file through: WAV, AIFF/AIFF-C or FLAC,
// chosen by the encode options, each owning the sink it writes into.

#include <cstdint>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "audio_io/aiff_writer.hpp"
#include "audio_io/audio_io.hpp"
#include "audio_io/flac_writer.hpp"
#include "audio_io/sink.hpp"
#include "audio_io/types.hpp"
#include "audio_io/wav_writer.hpp"

namespace dravelin::audio_io {

class BounceWriter {
 public:
  using Variant = std::variant<WavWriter, AiffWriter, FlacWriter>;

  explicit BounceWriter(Variant writer) : writer_(std::move(writer)) {}

  // Would the file still be valid after `frames` more frames? The capacity
  // limits of the format ("too many frames for FLAC", "too many frames for
  // AIFF", "AIFF data exceeds 4 GiB", the WAV header's limits).
  [[nodiscard]] Result<void> ensure_room(std::uint64_t frames) const;
  [[nodiscard]] Result<void> write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames);
  // Completes the file and hands the sink back (flushed, not committed).
  [[nodiscard]] Result<OutputSink> finish() &&;

  std::uint64_t frames_written() const noexcept;
  const Variant& writer() const noexcept { return writer_; }

 private:
  Variant writer_;
};

namespace bounce {

// The writer for `options.format` over the sink; the speaker mask is used by
// the WAV writer only. Formats other than WAV, AIFF and FLAC are refused
// with "encoding {} is not supported". `options.bwf` is passed to the WAV
// writer.
[[nodiscard]] Result<BounceWriter> open_writer(OutputSink sink, const EncodeOptions& options, std::size_t channels,
                                               std::uint32_t sample_rate, std::optional<std::uint32_t> speaker_mask);

}  // namespace bounce

}  // namespace dravelin::audio_io
