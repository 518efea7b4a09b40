#pragma once
// FLAC encoder: fixed block size of 4,096 samples, independent channels, and
// per subframe the cheapest of CONSTANT, FIXED (orders 0 to 4, partitioned
// Rice coding) and VERBATIM. No LPC, no wasted-bits detection, no MD5.
//
// The pieces are public so that a streaming writer can be built from them:
// `start` (or `check_format` + `streaminfo` by hand), `push` / `write_frame`
// as samples arrive, and `finish` to write the last frame and patch the
// STREAMINFO total.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_io/pcm.hpp"
#include "audio_io/sink.hpp"
#include "audio_io/types.hpp"

namespace dravelin::audio_io::flac {

inline constexpr std::size_t kBlockSize = 4096;
inline constexpr std::uint32_t kMaxChannels = 8;
inline constexpr std::uint32_t kMaxSampleRate = 655350;
// The STREAMINFO total has 36 bits.
inline constexpr std::uint64_t kMaxTotalFrames = std::uint64_t{1} << 36;
inline constexpr std::size_t kStreamInfoSize = 38;

// What a frame header's sample rate codes 1 to 11 and sample size codes 1
// to 7 stand for (0: taken from STREAMINFO, or a reserved code).
inline constexpr std::array<std::uint32_t, 12> kRateOfCode = {0,     88200, 176400, 192000, 8000,  16000,
                                                              22050, 24000, 32000,  44100,  48000, 96000};
inline constexpr std::array<std::uint32_t, 8> kBitsOfCode = {0, 8, 12, 0, 16, 20, 24, 32};

// CRC-8 (polynomial 0x07) and CRC-16 (polynomial 0x8005) as the FLAC format
// defines them: initial value 0, most significant bit first, no inversion.
// `crc` carries a running value over several calls.
std::uint8_t crc8(std::span<const std::uint8_t> bytes, std::uint8_t crc = 0) noexcept;
std::uint16_t crc16(std::span<const std::uint8_t> bytes, std::uint16_t crc = 0) noexcept;

// Appends values most significant bit first; whole bytes move to the byte
// list as they fill.
class BitWriter {
 public:
  // Appends the low `n` bits of `value` (n at most 32).
  void write(std::uint32_t value, unsigned n) {
    acc_ = (acc_ << n) | (std::uint64_t{value} & ((std::uint64_t{1} << n) - 1));
    pending_ += n;
    if (pending_ >= 32) spill();
  }
  // Appends the low `n` bits of a signed value in two's complement (n at most 32).
  void write_signed(std::int64_t value, unsigned n) { write(static_cast<std::uint32_t>(value), n); }
  // Appends `n` zero bits (any count).
  void write_zeros(std::uint64_t n);
  // Appends one Rice-coded value: u >> m zero bits, a one bit, the low m bits of u (m at most 30).
  void write_rice(std::uint32_t u, unsigned m) {
    const std::uint32_t q = u >> m;
    if (q < 32 - m) {
      write((std::uint32_t{1} << m) | (u & ((std::uint32_t{1} << m) - 1)), q + 1 + m);
    } else {
      write_zeros(q);
      write((std::uint32_t{1} << m) | (u & ((std::uint32_t{1} << m) - 1)), m + 1);
    }
  }
  // Appends count values Rice-coded with the same parameter m (at most 30).
  void write_rice_run(const std::uint32_t* u, std::size_t count, unsigned m);
  // Pads with zero bits to a byte boundary.
  void align() {
    if (pending_ % 8 != 0) write(0, 8 - pending_ % 8);
    flush_bytes();
  }
  bool aligned() const noexcept { return pending_ % 8 == 0; }
  // Bits appended so far, pending ones included.
  std::uint64_t bit_count() const noexcept { return std::uint64_t{len_} * 8 + pending_; }
  // The whole bytes written so far (call `align` first to include pending bits).
  std::span<const std::uint8_t> bytes() const noexcept { return {buf_.data(), len_}; }
  // Empties the writer, keeping its memory.
  void clear() noexcept {
    len_ = 0;
    acc_ = 0;
    pending_ = 0;
  }
  void reserve(std::size_t bytes);

 private:
  // Moves the top 32 pending bits to the byte list.
  void spill() {
    if (buf_.size() - len_ < 4) grow(4);
    pending_ -= 32;
    const auto word = static_cast<std::uint32_t>(acc_ >> pending_);
    std::uint8_t* p = buf_.data() + len_;
    p[0] = static_cast<std::uint8_t>(word >> 24);
    p[1] = static_cast<std::uint8_t>(word >> 16);
    p[2] = static_cast<std::uint8_t>(word >> 8);
    p[3] = static_cast<std::uint8_t>(word);
    len_ += 4;
  }
  void grow(std::size_t extra);
  void flush_bytes();
  std::vector<std::uint8_t> buf_;  // its size is the capacity; len_ bytes are used
  std::size_t len_ = 0;
  std::uint64_t acc_ = 0;
  unsigned pending_ = 0;  // bits in acc_ not yet moved to buf_
};

// The format checks: the buffer layout, at most 8 channels, a sample rate of
// at most 655,350 Hz and an integer depth. Returns the bits per sample.
[[nodiscard]] Result<std::uint32_t> check_format(std::size_t channels, std::uint32_t sample_rate, BitDepth depth);

// The 38-byte STREAMINFO metadata block, its header included, marked last.
std::array<std::uint8_t, kStreamInfoSize> streaminfo(std::uint32_t channels, std::uint32_t sample_rate,
                                                     std::uint32_t bits, std::uint64_t total_frames);

// Appends the variable-length code of a frame number below 2^36.
void write_utf8(BitWriter& w, std::uint64_t value);

// Working memory of `encode_subframe`, reused from call to call.
struct SubframeScratch {
  std::vector<std::int32_t> res;    // residuals of the order being costed
  std::vector<std::uint32_t> u;     // mapped residuals of the order being costed
  std::vector<std::uint32_t> best;  // mapped residuals of the best order so far
};

// Appends one channel's subframe for the block of samples: CONSTANT when all
// are equal, else the cheapest FIXED order (orders whose residuals leave the
// signed 32-bit range are skipped) when it beats VERBATIM. Sample values are
// written as their low `bits` bits (bits 1 to 64).
void encode_subframe(BitWriter& w, std::span<const std::int64_t> samples, std::uint32_t bits, SubframeScratch& scratch);
void encode_subframe(BitWriter& w, std::span<const std::int64_t> samples, std::uint32_t bits);

// The state of one encode.
struct FlacEncoder {
  OutputSink sink = OutputSink::memory();
  std::uint64_t stream_start = 0;  // sink offset of "fLaC"
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint32_t bits = 0;
  std::vector<pcm::DitherState> dither;
  std::vector<std::vector<std::int64_t>> samples;  // one list per channel, all the same length
  std::uint64_t frame_number = 0;                  // of the next frame
  std::uint64_t total_frames = 0;                  // samples per channel in the stream
  BitWriter frame;
  SubframeScratch scratch;
};

// Checks the format and writes "fLaC" and a STREAMINFO with a total of 0 at
// the sink's current position.
[[nodiscard]] Result<FlacEncoder> start(OutputSink sink, std::size_t channels, std::uint32_t sample_rate,
                                        BitDepth depth, bool dither);

// Quantises `frames` frames of the planar input into the encoder (a channel
// shorter than `frames`, or missing, gives silence), writing a frame whenever
// 4,096 samples per channel are buffered. The stream total grows by `frames`;
// a total of 2^36 or more is refused.
[[nodiscard]] Result<void> push(FlacEncoder& enc, std::span<const std::span<const float>> input, std::size_t frames);

// Writes the buffered samples as one frame, empties the buffers and advances
// the frame number. Does nothing without channels or buffered samples;
// buffers of unequal length or longer than a block are an `Encode` error.
[[nodiscard]] Result<void> write_frame(FlacEncoder& enc);

// Writes what is left as the last frame, rewrites STREAMINFO with the total
// and leaves the sink at its end. Returns the bytes of an in-memory sink (its
// whole content); a file sink is flushed (for the caller to commit) and an
// empty list returned. Call it once.
[[nodiscard]] Result<std::vector<std::uint8_t>> finish(FlacEncoder& enc);

// Encodes the whole buffer as a FLAC stream (16- or 24-bit). Channels of
// different lengths are refused rather than cut to the shortest.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither);

}  // namespace dravelin::audio_io::flac
