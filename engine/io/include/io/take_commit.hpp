#pragma once
// The takes of a finished recording become clips: each take file is read,
// added as a source and placed on its track at the recording's start; a
// loop recording leaves the newest pass on the active playlist and each
// earlier pass on a playlist of its own.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/recording.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

// One take file to bring in: the track it was recorded on and its path.
struct RecordedTake {
  std::uint64_t track = 0;
  std::string path;
  bool operator==(const RecordedTake&) const = default;
};

// At most this many passes of a loop recording after the first.
inline constexpr std::uint64_t kMaxExtraPasses = 999;
// The name of a take file without a usable stem.
inline constexpr std::string_view kTakeFallbackName = "Take";

// Adds the takes as sources and clips at `start` (one undo step "Record"
// when a clip was made); a take that cannot be read or decoded is reported
// through `Engine::notify` and skipped, one whose track is gone is skipped.
// The new clip ids in the order made.
std::vector<std::uint64_t> add_takes(engine::Engine& engine, std::int64_t start, const std::vector<RecordedTake>& takes,
                                     std::optional<std::int64_t> pass);

// `add_takes` at the recording's start and pass, then, with a punch range,
// the new clips trimmed to it (as one gesture "record"; a failed trim is
// ignored).
std::vector<std::uint64_t> commit_recording(engine::Engine& engine, const model::Recording& recording,
                                            const std::vector<RecordedTake>& takes);

}  // namespace dravelin::io
