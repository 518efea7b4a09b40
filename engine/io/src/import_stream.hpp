#pragma once
// An import that never holds the file's audio: decoded a block at a time
// from the file, converted to the session's rate a block at a time, and
// written straight into the file's entry of the decoded-audio cache, whose
// mapping becomes the source's shared audio.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "audio_io/types.hpp"
#include "io/audio_cache.hpp"

namespace dravelin::io::detail {

inline constexpr std::string_view kChangedWhileRead = "{}: the file changed while it was read";

struct StreamedAudio {
  model::SharedAudio audio;  // null when the file holds no frame
  audio_io::AudioInfo info;  // the file's description as decoded
  std::size_t channels = 0;
};

// Why a streamed import failed in a way that the whole-file import would
// fail too: the decoder's error, or a result past the sample limit.
struct StreamRefusal {
  std::optional<audio_io::AudioIoError> decode;  // none: too large
};

// The file open on `fd` decoded into the key's entry at `key.rate`; the
// refusal the decoder or the limit gives; or nothing when the cache cannot
// take it (no room, a folder it cannot use), and the caller decodes in
// memory.
std::optional<std::variant<StreamedAudio, StreamRefusal>> stream_into_cache(const AudioCache& disk,
                                                                            const AudioCacheKey& key, int fd,
                                                                            std::string_view extension,
                                                                            std::uint64_t limit);

}  // namespace dravelin::io::detail
