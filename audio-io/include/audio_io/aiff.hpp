#pragma once
// The AIFF and AIFF-C container: the reader for uncompressed integer and
// float files, the header builder (16/24-bit AIFF, 32-bit float AIFF-C
// "fl32") and the in-memory encoder.

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::aiff {

// Chunk headers a reader walks at most.
inline constexpr std::uint32_t kMaxChunks = 100000;

// True when the bytes begin "FORM" with "AIFF" or "AIFC" at offset 8.
bool is_aiff(std::span<const std::uint8_t> bytes) noexcept;

// Reads the container: a `PcmHeader` for the codings it converts itself,
// `Declined` for any other AIFF-C compression type.
[[nodiscard]] Result<ReadOutcome> read(std::span<const std::uint8_t> bytes);

// Everything before the sample data. 54 bytes for integer samples, 84 for
// `Float32`, whatever the frame count.
[[nodiscard]] Result<std::vector<std::uint8_t>> write_header(std::uint64_t channels, std::uint32_t sample_rate,
                                                             BitDepth depth, std::uint64_t frames);

// Encodes the whole buffer in memory. Channels of unequal length are refused.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither);

// The 80-bit extended float of an integer rate (ten zero bytes for 0).
std::array<std::uint8_t, 10> rate_to_extended(std::uint32_t rate) noexcept;
// The value of an 80-bit extended float (sign, 15-bit exponent, 64-bit mantissa).
double extended_to_double(std::span<const std::uint8_t, 10> bytes) noexcept;

}  // namespace dravelin::audio_io::aiff
