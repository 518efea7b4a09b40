#pragma once
// FLAC encoder.

#include <cstdint>
#include <vector>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::flac {

// Encodes the whole buffer as a FLAC stream (16- or 24-bit).
Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, BitDepth depth, bool dither);

}  // namespace dravelin::audio_io::flac
