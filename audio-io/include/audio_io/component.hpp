#pragma once
// Decoding of every format that the WAV and AIFF readers do not handle
// themselves, through the general decoder component.

#include <cstdint>
#include <span>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::component {

// Decodes the whole file. With `count_only` no samples are kept: the result's
// frames are counted and its buffer is empty.
Result<Decoded> decode(std::span<const std::uint8_t> bytes, FileFormat hint, bool count_only);

// `decode` with count_only off, under a guard: any unexpected failure inside
// is reported as Malformed "decoder failed on malformed input".
Result<Decoded> decode_guarded(std::span<const std::uint8_t> bytes, FileFormat hint);

// `decode_guarded` handing the audio to `use` block by block instead of
// keeping it: the same samples in the same order. The result describes the
// decoded audio (its channels, rate and the frames decoded).
Result<AudioInfo> decode_blocks_guarded(std::span<const std::uint8_t> bytes, FileFormat hint, const BlockConsumer& use);

// The probe: opens the file and describes its chosen track; when that gives
// no frame or channel count, decodes in count-only mode. Under the same guard.
Result<AudioInfo> probe_guarded(std::span<const std::uint8_t> bytes, FileFormat hint);

}  // namespace dravelin::audio_io::component
