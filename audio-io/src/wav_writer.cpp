/*
 * Streams sample frames to a sink as WAV when the final length is not known up front. create puts
 * down a header for zero frames, write_frames appends samples and adds to the frame count, and
 * finish writes the header again at its original place with the final count. A sample write that
 * fails sets a flag, and the next write or finish then cuts the sink back to the last counted
 * frame before going on.
 */
#include "audio_io/wav_writer.hpp"

#include "audio_io/wav.hpp"
#include "common/arith.hpp"

namespace dravelin::audio_io {

WavWriter::WavWriter(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, std::uint16_t bits,
                     bool is_float, std::optional<BwfInfo> bwf, std::optional<std::uint32_t> mask, bool force_rf64)
    : sink_(std::move(sink)),
      bwf_(std::move(bwf)),
      mask_(mask),
      force_rf64_(force_rf64),
      channels_(channels),
      bits_(bits),
      is_float_(is_float),
      sample_rate_(sample_rate) {}

Result<WavWriter> WavWriter::create(OutputSink sink, std::size_t channels, std::uint32_t sample_rate, BitDepth depth,
                                    bool dither, std::optional<BwfInfo> bwf, std::optional<std::uint32_t> channel_mask,
                                    bool force_rf64) {
  if (auto r = pcm::check_layout(channels, sample_rate); !r) return std::unexpected(r.error());
  auto start = sink.position();
  if (!start) return std::unexpected(AudioIoError::io(start.error()));
  WavWriter w(std::move(sink), channels, sample_rate, bit_depth_bits(depth), bit_depth_is_float(depth), std::move(bwf),
              channel_mask, force_rf64);
  // The sink may already hold bytes, so the header offset is the position found on entry, not 0.
  w.header_start_ = *start;
  auto header = w.header_for(0);
  if (!header) return std::unexpected(header.error());
  if (auto r = pcm::write_whole(w.sink_, *header); !r) return std::unexpected(r.error());
  // Samples start right after this first header, so the one finish writes over it must take up the
  // same number of bytes.
  w.data_start_ = sat_add_u64(w.header_start_, header->size());
  w.states_ = pcm::dither_states(w.bits_, dither, channels);
  return w;
}

Result<std::vector<std::uint8_t>> WavWriter::header_for(std::uint64_t frames) const {
  return wav::write_header({.channels = channels_,
                            .sample_rate = sample_rate_,
                            .bits = bits_,
                            .is_float = is_float_,
                            .bwf = bwf_,
                            .channel_mask = mask_,
                            .frames = frames,
                            .force_rf64 = force_rf64_});
}

// Builds the header for the frames so far plus the requested ones and keeps only its error.
// Nothing reaches the sink.
Result<void> WavWriter::ensure_room(std::uint64_t frames) const {
  if (auto h = header_for(sat_add_u64(frames_, frames)); !h) return std::unexpected(h.error());
  return {};
}

// Drops bytes left by a failed write. With 24-bit stereo and 10 counted frames the sink is cut to
// data_start_ + 3 * 2 * 10, or 60 bytes of data. The flag is cleared only after the cut succeeds,
// so a failed cut is tried again on the next call.
Result<void> WavWriter::realign() {
  if (!misaligned_) return {};
  // Every header built so far passed the data-size check, so this fits.
  const std::uint64_t end = sat_add_u64(data_start_, std::uint64_t{bits_ / 8u} * channels_ * frames_);
  if (auto r = sink_.set_length(end); !r) return std::unexpected(AudioIoError::io(r.error()));
  misaligned_ = false;
  return {};
}

template <class Channels>
Result<void> WavWriter::write_impl(Channels channels, std::uint64_t frames) {
  if (auto r = realign(); !r) return r;
  const std::uint64_t total = sat_add_u64(frames_, frames);
  // Checked before any sample goes out, so a total the header cannot express is refused without
  // adding a partial write.
  if (auto h = header_for(total); !h) return std::unexpected(h.error());
  if (auto r = pcm::write_dithered(sink_, scratch_, channels, frames, states_, bits_, is_float_, false); !r) {
    // Part of the call may have reached the sink; the next write or finish
    // takes it back so that the data holds whole counted frames only.
    misaligned_ = true;
    return r;
  }
  frames_ = total;
  return {};
}

Result<void> WavWriter::write_frames(std::span<const std::vector<float>> channels, std::uint64_t frames) {
  return write_impl(channels, frames);
}

Result<void> WavWriter::write_frames(std::span<const std::span<const float>> channels, std::uint64_t frames) {
  return write_impl(channels, frames);
}

Result<OutputSink> WavWriter::finish() && {
  if (auto r = realign(); !r) return std::unexpected(r.error());
  std::uint64_t data_len = 0;
  const bool overflow = __builtin_mul_overflow(std::uint64_t{bits_ / 8u} * channels_, frames_, &data_len);
  // RIFF chunks are padded to an even length: three mono 24-bit frames make 9 bytes and get one
  // zero byte. frames_ does not count it.
  if (overflow || data_len % 2 == 1) {
    static constexpr std::uint8_t kPad[1] = {0};
    if (auto r = pcm::write_whole(sink_, kPad); !r) return std::unexpected(r.error());
  }
  auto header = header_for(frames_);
  if (!header) return std::unexpected(header.error());
  if (auto r = pcm::rewrite_header(sink_, header_start_, *header); !r) return std::unexpected(r.error());
  states_.clear();
  scratch_ = {};
  bwf_.reset();
  return std::move(sink_);
}

}  // namespace dravelin::audio_io
