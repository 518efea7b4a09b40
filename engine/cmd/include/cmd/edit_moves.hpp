#pragma once
// Moving clips in time and across tracks, and the shuffle arithmetic behind
// it: how a playlist closes up when clips are lifted out of it, the clip
// boundaries a dropped clip may land on, grid correction of a move, and the
// track map of a move from one track to another. The conventions of
// placement.hpp hold; locked listed clips never move.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "model/session.hpp"

namespace dravelin::edit {

// One clip reduced to what shuffling needs.
struct ClipSpan {
  std::uint64_t id = 0;
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool locked = false;
  bool operator==(const ClipSpan&) const = default;
};

// What lifting one unlocked clip does to its playlist.
struct GapEntry {
  std::uint64_t id = 0;
  std::int64_t start = 0;      // the clip's start
  std::int64_t gap_start = 0;  // where the uncovered gap begins
  std::int64_t gap_width = 0;  // at least 0
  std::int64_t shift = 0;      // at most 0: how far the clips after it move
  std::int64_t next_lock = 0;  // start of the nearest locked clip after it (largest i64: none)
  bool operator==(const GapEntry&) const = default;
};

using LiftedSet = std::unordered_set<std::uint64_t>;

struct ClosedGaps {
  std::vector<GapEntry> gaps;     // one per lifted unlocked clip, from the last to the first
  std::vector<ClipSpan> staying;  // at their closed-up positions, ascending (start, id)
};

// The playlist after the lifted clips leave it and the later unlocked clips
// close up, counted from the last locked clip. Locked clips never move.
ClosedGaps close_gaps(std::vector<ClipSpan> spans, const LiftedSet& lifted);

// The spans of a playlist's clips, in playlist order.
std::vector<ClipSpan> clip_spans(std::span<const model::Clip> clips);

// Starts and ends of the clips that stay once the listed clips are lifted,
// at their closed-up positions, without those inside the area an earlier
// clip covers; ascending and distinct.
std::vector<std::int64_t> clip_boundaries(const model::Session& session, std::uint64_t track,
                                          std::span<const std::uint64_t> lifted);

// The boundary nearest the position (a tie goes to the lower); 0 when there
// is none.
std::int64_t nearest_boundary(const model::Session& session, std::uint64_t track, std::int64_t position,
                              std::span<const std::uint64_t> lifted);

// The offset corrected so that the clip's sync point (or start) lands on the
// nearest grid line; with `relative`, so that it moves by whole grid steps.
std::int64_t snap_move_delta(const model::Session& session, const model::Clip& clip, std::int64_t offset,
                             bool relative);

// Pairs (from track, to track).
using TrackMap = std::vector<std::pair<std::uint64_t, std::uint64_t>>;

// The track a track maps to: the first pair for it, else itself.
std::uint64_t map_track(const TrackMap& map, std::uint64_t track) noexcept;

// A track is shown when it is not hidden and every folder above it is open.
bool is_visible_track(const model::Session& session, const model::Track& track);

// The destinations of a move from `source` to `target` for every track that
// holds a listed clip, or nothing when some clip cannot go there.
std::optional<TrackMap> move_allowed(const model::Session& session, std::span<const std::uint64_t> clips,
                                     std::uint64_t source, std::uint64_t target);

// (destination, earliest start of the moving clips going there), in order of
// first appearance.
std::vector<std::pair<std::uint64_t, std::int64_t>> earliest_moved_starts(const model::Session& session,
                                                                          std::span<const std::uint64_t> clips,
                                                                          const TrackMap& map);

// Why clips cannot move with the map (a destination track that does not
// exist or has no active playlist), or nothing.
std::optional<std::string> move_refusal(const model::Session& session, std::span<const std::uint64_t> clips,
                                        const TrackMap& map);

// Overwrite move: the moving clips leave their playlists, move by the offset
// (not before 0) onto their mapped tracks, and clear what lies under them.
// Returns how many clips moved; refused, with nothing changed, for a map
// that sends clips nowhere.
[[nodiscard]] std::expected<std::uint64_t, std::string> relocate_clips(model::Session& session,
                                                                       std::span<const std::uint64_t> clips,
                                                                       std::int64_t offset, const TrackMap& map);
[[nodiscard]] inline std::expected<std::uint64_t, std::string> move_clips_by(model::Session& session,
                                                                             std::span<const std::uint64_t> clips,
                                                                             std::int64_t offset, const TrackMap& map) {
  return relocate_clips(session, clips, offset, map);
}

// An automation point travelling with a lifted clip.
struct TravellingPoint {
  model::AutoParam param;
  std::int64_t offset = 0;  // from the clip's start
  float value = 0.0f;
  bool operator==(const TravellingPoint&) const = default;
};

// A clip lifted by the shuffle move.
struct MovedClip {
  model::Clip clip;
  std::uint64_t destination = 0;
  std::vector<TravellingPoint> points;
};

// Shuffle move: the moving clips are lifted out (the later clips close up,
// up to the next locked clip, with their automation), keep their spacing and
// land on the destination's clip boundary nearest to where the earliest of
// them would land, pushing the later clips right. Returns how many clips
// moved; refused, with nothing changed, when a destination has no room at
// the landing position (the texts of `make_room`) or the map sends clips
// nowhere.
[[nodiscard]] std::expected<std::uint64_t, std::string> move_clips(model::Session& session,
                                                                   std::span<const std::uint64_t> clips,
                                                                   std::int64_t offset, const TrackMap& map);

}  // namespace dravelin::edit
