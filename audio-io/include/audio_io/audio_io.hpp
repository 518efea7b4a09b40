#pragma once
// The front door of the audio-file library: recognising a container,
// decoding a whole file held in memory into planar floats (or only
// describing it), and encoding a buffer as a WAV, AIFF or FLAC file.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "audio_io/types.hpp"

namespace dravelin::audio_io {

// What a whole-buffer encode writes.
struct EncodeOptions {
  FileFormat format = FileFormat::Wav;
  BitDepth bit_depth = BitDepth::Int24;
  bool dither = false;
  std::optional<BwfInfo> bwf;  // the bext chunk of a WAV file; other formats ignore it
  bool operator==(const EncodeOptions&) const = default;
};

// The output extensions `encode_format_for` accepts, as shown to users.
inline constexpr std::string_view ENCODE_EXTENSIONS = "wav, aif, aiff, flac";

// The container of a file: its first bytes decide, the extension (without
// its dot; empty for none) only when the content is not recognised.
// Never fails; unrecognisable input is `Other`.
FileFormat sniff_format(std::span<const std::uint8_t> bytes, std::string_view extension = {});

// The whole file as planar floats with its description. WAV and AIFF are
// read here; every other container, and codings those readers decline, go
// to the decoder component.
[[nodiscard]] Result<Decoded> decode(std::span<const std::uint8_t> bytes, std::string_view extension = {});

// `decode` handing the audio to `use` block by block instead of keeping it
// whole: the same samples in the same order, and the same errors. The result
// describes the decoded audio (its channels, rate and frames).
[[nodiscard]] Result<AudioInfo> decode_blocks(std::span<const std::uint8_t> bytes, std::string_view extension,
                                              const BlockConsumer& use);

// `decode_blocks` of the file open on `fd`, read from its start with plain
// reads (never mapped: a file cut short while it is read is an error, or
// ends the audio early, never a fault) and never whole in memory: only its
// structure (headers, chunks, boxes, metadata) is read in, the samples as
// they are decoded. The same samples and description as `decode_blocks` of
// the file's bytes. `starting`, when given, is told the description as the
// file declares it before the first block (its frames 0 when the file does
// not declare them exactly; for an MP3 file, the count its encoder's gapless
// header gives, which a damaged file can get wrong: the caller compares it
// with the frames decoded).
using DecodeStart = std::function<void(const AudioInfo& declared)>;
[[nodiscard]] Result<AudioInfo> decode_file_blocks(int fd, std::string_view extension, const BlockConsumer& use,
                                                   const DecodeStart& starting = {});

// The header of a WAV or AIFF file whose samples `decode` converts itself
// (integer PCM or IEEE float); nothing for any other file, which `decode`
// hands to the decoder component or refuses.
std::optional<PcmHeader> pcm_header(std::span<const std::uint8_t> bytes, std::string_view extension = {});

// The bytes of the header's data chunk, cut at the end of the file: the
// samples `decode` converts are its first min(`info.frames`, whole frames
// in it) frames.
std::span<const std::uint8_t> pcm_data(std::span<const std::uint8_t> bytes, const PcmHeader& header);

// The description only; WAV and AIFF convert no sample.
[[nodiscard]] Result<AudioInfo> probe(std::span<const std::uint8_t> bytes, std::string_view extension = {});
// `probe` of the file open on `fd`, read with plain reads (never mapped: a
// file cut short meanwhile is a failed read, not a fault) and with only its
// structure held; what `probe` counts by decoding is decoded from the file.
[[nodiscard]] Result<AudioInfo> probe_file(int fd, std::string_view extension = {});

// The format to write for an output extension ("wav", "wave", "bwf",
// "aif", "aiff", "flac"; leading dots and ASCII case ignored).
std::optional<FileFormat> encode_format_for(std::string_view extension);

// The complete file. Formats other than WAV, AIFF and FLAC are `Unsupported`;
// channels of unequal length are refused.
[[nodiscard]] Result<std::vector<std::uint8_t>> encode(const AudioBuffer& buffer, const EncodeOptions& options);

}  // namespace dravelin::audio_io
