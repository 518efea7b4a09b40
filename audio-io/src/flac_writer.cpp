/*
 * Feeds planar float audio to the FLAC encoder state in enc_ and hands the sink back at the end.
 * create checks the format, flushes the sink and moves it into the encoder; write_frames then
 * refuses a block that would reach the frame limit before pushing any of it; finish consumes the
 * writer, closes the stream and returns the sink.
 */
#include "audio_io/flac_writer.hpp"

namespace dravelin::audio_io {

namespace {
constexpr std::string_view kTooManyFrames = "too many frames for FLAC";
}

Result<FlacWriter> FlacWriter::create(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, BitDepth depth,
                                      bool dither) {
  // The format is checked before anything reaches the sink.
  if (auto bits = flac::check_format(channels, sample_rate, depth); !bits) return std::unexpected(bits.error());
  if (auto r = sink.flush(); !r) return std::unexpected(AudioIoError::io(r.error()));
  auto enc = flac::start(std::move(sink), channels, sample_rate, depth, dither);
  if (!enc) return std::unexpected(enc.error());
  return FlacWriter(std::move(*enc));
}

Result<void> FlacWriter::ensure_room(std::uint64_t frames) const {
  std::uint64_t total = 0;
  // A sum that wraps past 64 bits is refused like one that is too large, and a total equal to
  // kMaxTotalFrames already counts as too many.
  if (__builtin_add_overflow(enc_.total_frames, frames, &total) || total >= flac::kMaxTotalFrames)
    return std::unexpected(AudioIoError::too_large(std::string(kTooManyFrames)));
  return {};
}

Result<void> FlacWriter::write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames) {
  if (frames == 0) return {};
  if (auto r = ensure_room(frames); !r) return r;
  views_.assign(channels.begin(), channels.end());
  return flac::push(enc_, views_, static_cast<std::size_t>(frames));
}

Result<OutputSink> FlacWriter::finish() && {
  auto bytes = flac::finish(enc_);
  if (!bytes) return std::unexpected(bytes.error());
  if (enc_.sink.is_memory()) {
    // The encoder hands an in-memory stream out as its bytes; put them back.
    OutputSink sink = OutputSink::memory();
    if (auto r = sink.write_all(*bytes); !r) return std::unexpected(AudioIoError::io(r.error()));
    return sink;
  }
  if (auto r = enc_.sink.flush(); !r) return std::unexpected(AudioIoError::io(r.error()));
  return std::move(enc_.sink);
}

}  // namespace dravelin::audio_io
