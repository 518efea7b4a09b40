#pragma once
// The joins between the clips of one track: fades and crossfades over a
// range, removing fades (overlaps become butt joins), healing cuts between
// pieces of one audio file, and merging the MIDI clips of a range. The
// conventions of placement.hpp hold.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "model/session.hpp"

namespace dravelin::edit {

// Samples of a clip's source after its end (audio frames or the movie's
// duration at the session rate, minus offset and length); 0 for MIDI and for
// a source the session does not hold.
std::int64_t tail_handle(const model::Session& session, const model::Clip& clip);

// (clip id, tail handle) of every clip, in order.
std::vector<std::pair<std::uint64_t, std::int64_t>> fade_neighbours(const model::Session& session,
                                                                    std::span<const model::Clip> clips);

// Crossfades the clips that butt inside (start, end), reaching into each
// other's material as far as it goes, and fades in or out the clips whose
// start or end the range covers. Returns how many fades and crossfades were
// made; 0 when start >= end or the track is unknown.
std::uint64_t fade_range(model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end,
                         model::FadeShape shape);

// Resets both fades of the clips overlapping the range (holding `start` when
// the range is empty) and cuts every overlap that involves one of them at
// its middle; a MIDI clip whose start moves keeps its notes where they
// sounded. Returns how many of those clips had a fade.
std::uint64_t remove_fades(model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end);
inline std::uint64_t delete_fades(model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end) {
  return remove_fades(session, track, start, end);
}

// Merges each audio clip that starts in [start, end] and continues the
// previous clip in the same source (butting, same gain, mute and stretch, its
// envelope playing what the previous clip's envelope gives there) into it.
// Returns the number of merges.
std::uint64_t heal_range(model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end);
inline std::uint64_t heal(model::Session& session, std::uint64_t track, std::int64_t low, std::int64_t high) {
  return heal_range(session, track, low, high);
}

// On a MIDI or Instrument track: one new MIDI clip over [start, end) holding
// the notes and events of the unmuted clip parts inside, placed by overwrite.
// False, and no change, for any other track.
[[nodiscard]] std::expected<bool, std::string> consolidate_midi(model::Session& session, std::uint64_t track,
                                                                std::int64_t start, std::int64_t end);

}  // namespace dravelin::edit
