#pragma once
// The WAV container: the reader for RIFF, RF64 and BW64 WAVE files, the
// header builder shared by every WAV writer (RIFF form with a JUNK chunk that
// reserves room for ds64, RF64 form once the file outgrows 32-bit sizes), and
// the in-memory encoder.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::wav {

// Chunk headers a reader walks at most.
inline constexpr std::uint32_t kMaxChunks = 100000;
// Body length of the bext chunk as written.
inline constexpr std::size_t kBextSize = 602;

// True when the bytes begin "RIFF", "RF64" or "BW64" with "WAVE" at offset 8
// (what `read` expects of its input).
bool is_wave(std::span<const std::uint8_t> bytes) noexcept;

// Reads the container: a `PcmHeader` for integer PCM and IEEE float data,
// `Declined` (with the bext fields found) for any other coding. Lengths and
// offsets of the file are never trusted: nothing is read past the bytes.
// A data chunk whose size was never written (0 in the RIFF form; 0xFFFFFFFF
// without a ds64 length, or with a ds64 length of 0, in the RF64 form) runs
// to the end of the file.
[[nodiscard]] Result<ReadOutcome> read(std::span<const std::uint8_t> bytes);

// What a header is built from.
struct HeaderParams {
  std::uint64_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits = 16;  // container width: 16, 24 or 32
  bool is_float = false;    // 32-bit IEEE float samples
  std::optional<BwfInfo> bwf;
  std::optional<std::uint32_t> channel_mask;
  std::uint64_t frames = 0;
  bool force_rf64 = false;
};

// Everything before the sample data, ending with the data chunk's length
// field. Its length depends only on the format and bwf, never on `frames`,
// so a provisional header can be overwritten in place by the final one.
// Channels and rate are not checked for 0 (the writers check the layout).
[[nodiscard]] Result<std::vector<std::uint8_t>> write_header(const HeaderParams& params);

// A 32-bit float header without bwf, mask or forced RF64;
// `Encode` "a WAV needs channels and a sample rate" for 0 channels or rate.
[[nodiscard]] Result<std::vector<std::uint8_t>> float_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                             std::uint64_t frames);

// The speaker mask used when a header is built without one.
std::uint32_t default_channel_mask(std::uint64_t channels) noexcept;

// Appends a chunk: identifier, body length (saturated at 0xFFFFFFFF), body,
// and a zero pad byte after an odd-length body.
void append_chunk(std::vector<std::uint8_t>& out, std::string_view id, std::span<const std::uint8_t> body);

// A fixed-width text field: the bytes up to the first zero (or the whole
// field), as UTF-8 with invalid sequences replaced by U+FFFD and trailing
// white space removed.
std::string read_fixed_text(std::span<const std::uint8_t> field);

// The 602-byte bext body of `info` (texts cut at their field widths).
std::vector<std::uint8_t> bext_body(const BwfInfo& info);

// Encodes the whole buffer in memory. Channels of unequal length are refused.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither,
                                                       const std::optional<BwfInfo>& bwf = std::nullopt,
                                                       std::optional<std::uint32_t> channel_mask = std::nullopt,
                                                       bool force_rf64 = false);

// Where `encode_float_blocks` hands its bytes; false stops it.
using ByteBlocks = std::function<bool(std::span<const std::uint8_t>)>;

// The bytes `encode` gives for these channels at 32-bit float (no bwf, mask
// or forced RF64), handed to `out` a block at a time: the header, then runs
// of interleaved frames, so that hours of audio are never copied whole.
// The bytes of a run stay as they are until `out` returns from the run after
// it (the header's until the end), so that `out` may keep the last run it
// was handed while the next one is encoded. True when every byte was handed
// over, false when `out` stopped; the errors of `encode`.
[[nodiscard]] Result<bool> encode_float_blocks(std::span<const std::span<const float>> channels,
                                               std::uint32_t sample_rate, const ByteBlocks& out);

}  // namespace dravelin::audio_io::wav
