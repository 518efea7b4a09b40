#pragma once
// Walks of WAV, FLAC, MP4 and CAF containers that run before the decoder
// component reads them. Each looks for length fields that claim more data
// than the file holds, in the places where a reader would otherwise allocate
// or read that much, and fails with a Malformed error when it finds one.
// A structure a walk cannot follow (truncated header, size below its header)
// ends the walk quietly: the decoder then deals with the file as it is.
// Nothing is changed or skipped.

#include <cstdint>
#include <span>

#include "audio_io/types.hpp"

namespace dravelin::audio_io::precheck {

using Bytes = std::span<const std::uint8_t>;

// LIST/INFO entries and the bext chunk of a RIFF, RF64 or BW64 WAVE file,
// after the data chunk too; `start` is the offset of the form identifier.
[[nodiscard]] Result<void> wav_info(Bytes bytes, std::uint64_t start);

// PICTURE and VORBIS_COMMENT metadata fields; `start` is the offset of "fLaC".
[[nodiscard]] Result<void> flac_metadata(Bytes bytes, std::uint64_t start);

// Where in the box tree an MP4 walk stands.
enum class Mp4Context : std::uint8_t {
  TopLevel,
  Movie,        // moov
  Track,        // trak
  Media,        // mdia
  MediaInfo,    // minf
  SampleTable,  // stbl
  UserData,     // udta
  Metadata,     // meta
  ItemList,     // ilst
  Item,         // a child of ilst
};

// Walks the boxes from `start` to `end` in `context`: the sample tables,
// `hdlr` of the media box and the data boxes of metadata items. The value
// says whether the walk reached `end` cleanly (a walk that meets a structure
// it cannot follow stops without error and reports false).
[[nodiscard]] Result<bool> mp4_boxes(Bytes bytes, std::uint64_t start, std::uint64_t end, Mp4Context context);

// The magic cookie and packet table of a CAF file; `start` is the offset of "caff".
[[nodiscard]] Result<void> caf_chunks(Bytes bytes, std::uint64_t start);

}  // namespace dravelin::audio_io::precheck
