/*
 * Streams PCM frames into an AIFF file whose length is not known at the start. Creation writes a
 * header for zero frames and remembers where it begins, each write converts a block and adds to
 * the frame count, and finishing pads the data and rewrites the header with the final count. The
 * writer owns the sink until finishing hands it back.
 */
#include "audio_io/aiff_writer.hpp"

#include "audio_io/aiff.hpp"
#include "common/arith.hpp"

namespace dravelin::audio_io {

namespace {
constexpr std::uint8_t kPad[1] = {0};
}

Result<AiffWriter> AiffWriter::create(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, BitDepth depth,
                                      bool dither) {
  if (auto r = pcm::check_layout(channels, sample_rate); !r) return std::unexpected(r.error());
  auto header = aiff::write_header(channels, sample_rate, depth, 0);
  if (!header) return std::unexpected(header.error());
  if (auto r = sink.flush(); !r) return std::unexpected(AudioIoError::io(r.error()));
  auto start = sink.position();
  if (!start) return std::unexpected(AudioIoError::io(start.error()));
  AiffWriter w(std::move(sink), channels, sample_rate, depth);
  w.header_start_ = *start;
  if (auto r = pcm::write_whole(w.sink_, *header); !r) return std::unexpected(r.error());
  w.states_ = pcm::dither_states(bit_depth_bits(depth), dither, channels);
  return w;
}

Result<void> AiffWriter::ensure_room(std::uint64_t frames) const {
  // The header is built only to learn whether the new total is accepted. The saturating sum keeps
  // an overflowing count huge, where a wrapped one could look small and pass.
  if (auto h = aiff::write_header(channels_, sample_rate_, depth_, sat_add_u64(frames_, frames)); !h)
    return std::unexpected(h.error());
  return {};
}

Result<void> AiffWriter::write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames) {
  if (auto r = ensure_room(frames); !r) return r;
  if (auto r = pcm::write_dithered(sink_, scratch_, channels, frames, states_, bit_depth_bits(depth_),
                                   bit_depth_is_float(depth_), true);
      !r)
    return r;
  frames_ += frames;
  return {};
}

Result<OutputSink> AiffWriter::finish() && {
  // Bounded by the header check of every write.
  const std::uint64_t data_len = frames_ * channels_ * (bit_depth_bits(depth_) / 8u);
  // AIFF chunks are padded to an even length: 3 mono frames of 24 bits make 9 bytes, so one zero
  // byte follows.
  if (data_len % 2 == 1)
    if (auto r = pcm::write_whole(sink_, kPad); !r) return std::unexpected(r.error());
  auto header = aiff::write_header(channels_, sample_rate_, depth_, frames_);
  if (!header) return std::unexpected(header.error());
  if (auto r = pcm::rewrite_header(sink_, header_start_, *header); !r) return std::unexpected(r.error());
  states_.clear();
  scratch_ = {};
  return std::move(sink_);
}

}  // namespace dravelin::audio_io
