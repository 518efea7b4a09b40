#pragma once
// Decoding of every format that the WAV and AIFF readers do not handle
// themselves, through the general decoder component.

#include <cstdint>
#include <functional>
#include <span>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::component {

// Decodes the whole file. With `count_only` no samples are kept: the result's
// frames are counted and its buffer is empty.
[[nodiscard]] Result<Decoded> decode(std::span<const std::uint8_t> bytes, FileFormat hint, bool count_only);

// `decode` with count_only off, under a guard: any unexpected failure inside
// is reported as Malformed "decoder failed on malformed input".
[[nodiscard]] Result<Decoded> decode_guarded(std::span<const std::uint8_t> bytes, FileFormat hint);

// `decode_guarded` handing the audio to `use` block by block instead of
// keeping it: the same samples in the same order. The result describes the
// decoded audio (its channels, rate and the frames decoded).
[[nodiscard]] Result<AudioInfo> decode_blocks_guarded(std::span<const std::uint8_t> bytes, FileFormat hint,
                                                      const BlockConsumer& use);

// `decode_blocks_guarded` of the file open on `fd`, whose bytes the
// decoder reads itself with plain reads; `view` is the file's view in which
// its structure has been read for the pre-checks (file_view.hpp);
// `starting` is told the chosen track's description before its first block
// (with an MP3 file's frames as its gapless header gives them).
[[nodiscard]] Result<AudioInfo> decode_file_blocks_guarded(std::span<const std::uint8_t> view, int fd, FileFormat hint,
                                                           const BlockConsumer& use,
                                                           const std::function<void(const AudioInfo&)>& starting);

// The probe: opens the file and describes its chosen track; when that gives
// no frame or channel count, decodes in count-only mode. Under the same guard.
[[nodiscard]] Result<AudioInfo> probe_guarded(std::span<const std::uint8_t> bytes, FileFormat hint);
// `probe_guarded` of the file open on `fd`, whose structure `view` holds
// (file_view.hpp).
[[nodiscard]] Result<AudioInfo> probe_file_guarded(std::span<const std::uint8_t> view, int fd, FileFormat hint);

}  // namespace dravelin::audio_io::component
