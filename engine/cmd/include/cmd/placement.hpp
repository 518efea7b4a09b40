#pragma once
// The placement core: the operations through which every edit and clip
// command, the import commands and the Edit window change where clips lie on
// a track's active playlist. Clips are cut at a position, a span is cleared,
// a clip is put on a playlist by overwriting what lies beneath it, later clips
// ripple left or right up to the next locked clip, and the material of a
// range is copied, pasted and trimmed.
//
// Conventions shared by every operation here and in edit_joins.hpp and
// edit_moves.hpp:
// - A track is named by its id (the first track with it) and edited on the
//   playlist at its `active_playlist` index.
// - Playlists are kept in ascending (start, id) order; overlapping clips are
//   how a crossfade is represented. The stacking commands may leave a
//   playlist in another order; an operation here that finds it so sorts it
//   first (stable), and a read-only one works on a sorted copy.
// - Positions are sample counts; sums and differences saturate.
// - New clip ids come from `Session::take_id`.
// - Only the shuffle operations and the moves respect `edit_locked` and
//   `time_locked`; cutting, clearing and placing ignore them.
// - Nothing here records undo or takes the engine's write access: the caller
//   holds the session for writing (see edit_session.hpp for commands).
// - A track is cloned (copy on write) only by an operation that changes it.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/arith.hpp"
#include "model/session.hpp"

namespace dravelin::edit {

// Texts of the failures of this module.
inline constexpr std::string_view kInsideCrossfade = "can't make room inside a crossfade";
inline constexpr std::string_view kNoRoomBeforeLock = "not enough room before a locked clip";
inline constexpr std::string_view kNoSuchTrack = "no track with id {}";
inline constexpr std::string_view kNoActivePlaylist = "track `{}` has no active playlist";

// A clip's end: start plus length, saturating.
inline std::int64_t clip_end(const model::Clip& clip) noexcept { return sat_add(clip.start, clip.length); }
// Edit-locked or time-locked.
inline bool is_locked(const model::Clip& clip) noexcept { return clip.edit_locked || clip.time_locked; }
// A fade of length 0, equal-power shape, curvature 0.
model::Fade reset_fade() noexcept;

// The active playlist of the first track with the id, or null.
const model::Playlist* active_playlist(const model::Session& session, std::uint64_t track);
// Why clips cannot be put on the track (no such track, or its active index
// lies outside its playlists), or nothing when they can.
std::optional<std::string> placement_refusal(const model::Session& session, std::uint64_t track);

// ---- Cutting, clearing, placing ---------------------------------------------

// The two pieces of a clip cut at a position strictly inside it, or nothing.
// The left keeps the id (fade-out reset); the right takes `new_id` (fade-in
// reset, source offset advanced, envelope cut). MIDI notes and controller
// events go to the piece in which they start; notes are not shortened.
std::optional<std::pair<model::Clip, model::Clip>> split_clip(const model::Clip& clip, std::int64_t position,
                                                              std::uint64_t new_id, const model::TempoMap& tempo,
                                                              std::uint32_t sample_rate);

// Cuts every clip of the playlist that holds the position strictly inside;
// the first cut clip in playlist order takes the highest new id. Returns how
// many clips were cut (0 for an unknown track). Fails only when the session
// has run out of ids, before anything changes.
[[nodiscard]] std::expected<std::uint64_t, std::string> split_at(model::Session& session, std::uint64_t track,
                                                                 std::int64_t position);

// Cuts the playlist at start and end and removes what lies between; returns
// the removed clips in playlist order with their starts relative to `start`.
// With `shuffle` the later clips up to the next locked clip close the gap and
// the automation follows (when the editor says so). Nothing happens when
// start >= end or the track is unknown.
[[nodiscard]] std::expected<std::vector<model::Clip>, std::string> clear_range(model::Session& session,
                                                                               std::uint64_t track, std::int64_t start,
                                                                               std::int64_t end, bool shuffle);

// Overwrite placement: clears the clip's span, then inserts the clip (which
// keeps its id). Refused, with nothing changed, when the track does not exist
// or has no active playlist: a placed clip is never dropped silently.
[[nodiscard]] std::expected<void, std::string> place_clip(model::Session& session, std::uint64_t track,
                                                          model::Clip clip);

// After a clip's start moved from `old_start` (with `Clip::trim_start_to`):
// for MIDI content, drops the notes and events that now lie before the start
// and moves the others so that they keep sounding where they did.
void trim_midi_front(model::Clip& clip, std::int64_t old_start, const model::TempoMap& tempo,
                     std::uint32_t sample_rate);
inline void keep_midi_in_place(model::Clip& clip, std::int64_t old_start, const model::TempoMap& tempo,
                               std::uint32_t sample_rate) {
  trim_midi_front(clip, old_start, tempo, sample_rate);
}

// ---- Shuffle primitives ---------------------------------------------------

struct ShiftResult {
  std::int64_t applied = 0;  // the delta the clips moved by
  std::int64_t limit = 0;    // start of the first locked clip at or after `from` (largest i64: none)
  bool operator==(const ShiftResult&) const = default;
};

// Moves the clips that start in [from, first locked clip) by `delta`, never
// so far that the earliest of them starts before 0.
ShiftResult shift_clips_from(model::Session& session, std::uint64_t track, std::int64_t from, std::int64_t delta);

// Automation follows shuffled clips (when `automation_follows_edit` is on):
// the points in [from, limit) move by `delta`; a closing span [from + delta,
// from) loses its points first. Points pushed to or past the limit are
// dropped, so the automation under and after a locked clip stays as it was.
void shift_automation(model::Session& session, std::uint64_t track, std::int64_t from, std::int64_t delta,
                      std::int64_t limit);

// Free samples after the position before the next locked clip (or the end of
// the clips that already reach further); negative when a clip already reaches
// past the lock or the position lies inside a locked clip; the largest i64
// when no locked clip lies ahead.
std::int64_t room_before_lock(const model::Session& session, std::uint64_t track, std::int64_t position);

// Opens `amount` samples at the position, pushing the later clips (up to the
// next locked clip) right; a clip that holds the position is cut there.
// Fails, with nothing changed, inside a crossfade or without enough room.
[[nodiscard]] std::expected<void, std::string> make_room(model::Session& session, std::uint64_t track,
                                                         std::int64_t position, std::int64_t amount);

// ---- Copying, pasting, trimming --------------------------------------------

// Copies of the parts of the clips inside [start, end), starts relative to
// `start`; ids and every other field kept. The session is not changed.
std::vector<model::Clip> copy_range(const model::Session& session, std::uint64_t track, std::int64_t start,
                                    std::int64_t end);

// Pastes copies (new ids) of the clips at `offset` by overwrite; with
// `shuffle` first opens max(min_room, extent of the clips) at the offset.
// Returns the new ids in paste order. Refused, before anything is pasted,
// inside a crossfade, without room, or when the track cannot take clips.
[[nodiscard]] std::expected<std::vector<std::uint64_t>, std::string> paste_clips(model::Session& session,
                                                                                 std::uint64_t track,
                                                                                 std::int64_t offset,
                                                                                 std::span<const model::Clip> clips,
                                                                                 std::int64_t min_room, bool shuffle);

// Every clip with start < position < end loses its part before (starts) or
// after (ends) the position. Returns how many clips changed.
std::uint64_t trim_starts_at(model::Session& session, std::uint64_t track, std::int64_t position);
std::uint64_t trim_ends_at(model::Session& session, std::uint64_t track, std::int64_t position);
inline std::uint64_t trim_starts_to(model::Session& session, std::uint64_t track, std::int64_t position) {
  return trim_starts_at(session, track, position);
}
inline std::uint64_t trim_ends_to(model::Session& session, std::uint64_t track, std::int64_t position) {
  return trim_ends_at(session, track, position);
}

// Every clip that overlaps [start, end) and sticks out of it is cut to it.
std::uint64_t trim_to_range(model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end);

// Trims one clip to a new start and/or end within its neighbours (or, with
// `shuffle`, the room before the next locked clip) and its source; with
// `shuffle` the clip keeps its start and the later clips follow its end.
// Nothing (and no change) for an unknown or edit-locked clip.
std::optional<model::Clip> trim_clip(model::Session& session, std::uint64_t clip_id, std::optional<std::int64_t> start,
                                     std::optional<std::int64_t> end, bool shuffle);

// The smallest start among the other clips (id differs) that start after the
// clip, or `bound` when none is smaller.
std::int64_t next_clip_start_in(std::span<const model::Clip> clips, const model::Clip& clip, std::int64_t bound);

}  // namespace dravelin::edit
