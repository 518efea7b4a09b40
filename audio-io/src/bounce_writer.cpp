/*
 * Puts the WAV, AIFF and FLAC writers behind one interface by keeping the opened one in a variant
 * and forwarding each call to it. The format is chosen once, on opening; blocks are then written,
 * and finishing gives the sink back.
 */
#include "audio_io/bounce_writer.hpp"

#include <fmt/format.h>

#include "encoding_texts.hpp"

namespace dravelin::audio_io {

Result<void> BounceWriter::ensure_room(std::uint64_t frames) const {
  return std::visit([&](const auto& w) { return w.ensure_room(frames); }, writer_);
}

Result<void> BounceWriter::write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames) {
  return std::visit([&](auto& w) { return w.write_frames(channels, frames); }, writer_);
}

Result<OutputSink> BounceWriter::finish() && {
  // The visited writer is an lvalue, so it is moved explicitly to reach its rvalue-only finish.
  // The BounceWriter is used up afterwards.
  return std::visit([](auto& w) { return std::move(w).finish(); }, writer_);
}

std::uint64_t BounceWriter::frames_written() const noexcept {
  return std::visit([](const auto& w) { return w.frames_written(); }, writer_);
}

Result<BounceWriter> bounce::open_writer(OutputSink sink, const EncodeOptions& options, std::size_t channels,
                                         std::uint32_t sample_rate, std::optional<std::uint32_t> speaker_mask) {
  switch (options.format) {
    case FileFormat::Wav: {
      // Only WAV receives the bwf data and the speaker mask; the other two formats ignore both
      // without an error.
      auto w = WavWriter::create(std::move(sink), channels, sample_rate, options.bit_depth, options.dither, options.bwf,
                                 speaker_mask);
      if (!w) return std::unexpected(w.error());
      return BounceWriter(std::move(*w));
    }
    case FileFormat::Aiff: {
      auto w = AiffWriter::create(std::move(sink), channels, sample_rate, options.bit_depth, options.dither);
      if (!w) return std::unexpected(w.error());
      return BounceWriter(std::move(*w));
    }
    case FileFormat::Flac: {
      auto w = FlacWriter::create(std::move(sink), channels, sample_rate, options.bit_depth, options.dither);
      if (!w) return std::unexpected(w.error());
      return BounceWriter(std::move(*w));
    }
    default:
      // No writer exists for this format, and the sink has not been touched.
      return std::unexpected(
          AudioIoError::unsupported(fmt::format(fmt::runtime(kNotSupported), model::name(options.format))));
  }
}

}  // namespace dravelin::audio_io
