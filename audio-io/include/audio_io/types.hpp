#pragma once
// The types every audio-file reader and writer shares.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "model/audio_buffer.hpp"
#include "model/file_format.hpp"

namespace dravelin::audio_io {

using model::AudioBuffer;
using model::FileFormat;

enum class SampleFormat : std::uint8_t { Int8, Int16, Int24, Int32, Float32, Float64, Compressed };

// Broadcast-wave fields of a WAV file.
struct BwfInfo {
  std::string description;
  std::string originator;
  std::string originator_reference;
  std::string origination_date;
  std::string origination_time;
  std::uint64_t time_reference = 0;
  bool operator==(const BwfInfo&) const = default;
};

struct AudioInfo {
  FileFormat format = FileFormat::Other;
  SampleFormat sample_format = SampleFormat::Compressed;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::uint64_t frames = 0;
  std::optional<BwfInfo> bwf;

  double duration_secs() const noexcept { return sample_rate == 0 ? 0.0 : double(frames) / double(sample_rate); }
  bool operator==(const AudioInfo&) const = default;
};

// The one error type of the audio-file library.
struct AudioIoError {
  enum class Kind : std::uint8_t { Unsupported, Malformed, TooLarge, Encode, Io };
  Kind kind;
  std::string message;  // for Io: the I/O error's own description

  static AudioIoError unsupported(std::string m) { return {Kind::Unsupported, std::move(m)}; }
  static AudioIoError malformed(std::string m) { return {Kind::Malformed, std::move(m)}; }
  static AudioIoError too_large(std::string m) { return {Kind::TooLarge, std::move(m)}; }
  static AudioIoError encode(std::string m) { return {Kind::Encode, std::move(m)}; }
  static AudioIoError io(const std::error_code& ec) { return {Kind::Io, ec.message()}; }
  static AudioIoError io(std::string m) { return {Kind::Io, std::move(m)}; }

  // "unsupported audio: {}", "malformed audio: {}", "audio too large: {}",
  // "audio encode failed: {}", "audio write failed: {}".
  std::string to_string() const;
  bool operator==(const AudioIoError&) const = default;
};

template <class T>
using Result = std::expected<T, AudioIoError>;

// How the samples of an uncompressed data chunk are stored.
struct PcmLayout {
  bool is_float = false;
  bool big_endian = false;
  bool is_unsigned = false;  // top bit of the most significant byte stored inverted
  std::uint16_t bytes = 2;   // bytes per sample
  bool operator==(const PcmLayout&) const = default;
};

// What the WAV and AIFF readers return when they can read a file themselves.
struct PcmHeader {
  AudioInfo info;
  PcmLayout layout;
  std::uint64_t data_offset = 0;
  std::uint64_t data_len = 0;
  // The frames the data chunk's size declares: more than `info.frames` when
  // the file ends before them.
  std::uint64_t declared_frames = 0;
  bool operator==(const PcmHeader&) const = default;
};

// A reader's refusal: the file is a container it knows but a coding it does
// not read; the decoder component takes over. The WAV reader hands back the
// broadcast-wave fields it found.
struct Declined {
  std::optional<BwfInfo> bwf;
};

using ReadOutcome = std::variant<PcmHeader, Declined>;

// What integer or float width a file is written with.
enum class BitDepth : std::uint8_t { Int16, Int24, Float32 };

// Bits per sample of a bit depth: 16, 24 or 32.
constexpr std::uint16_t bit_depth_bits(BitDepth d) noexcept {
  return d == BitDepth::Int16 ? 16 : (d == BitDepth::Int24 ? 24 : 32);
}
constexpr bool bit_depth_is_float(BitDepth d) noexcept { return d == BitDepth::Float32; }

// The decode limit: samples over all channels in one decode (4 GiB of floats).
inline constexpr std::uint64_t kDecodeLimit = 1073741824;

struct Decoded {
  AudioInfo info;
  AudioBuffer buffer;
};

// Decoded audio handed over block by block: one vector per channel, each of
// `frames` samples, and how many bytes of the file have been read so far
// (the part before is not read again unless the reader seeks back); answers
// false to stop decoding.
using BlockConsumer =
    std::function<bool(std::span<const std::vector<float>> channels, std::size_t frames, std::uint64_t bytes_read)>;

}  // namespace dravelin::audio_io
