#pragma once
// Small walks over clips, automation points and sample buffers that the edit
// and clip commands build on: limits from neighbouring clips, the pairing of
// tracks for a move between tracks, the grid offset of a clip for
// quantizing, the clip boundaries no other clip covers, the note edges of a
// MIDI clip, source windows for time-stretching, automation copies, the
// point lists of coalescing volume automation with clip gain, and the group
// a regroup chooses. Each is a pure function of its inputs. Ends are start +
// length, saturating.
//
// Also part of this family, kept beside the operations that use them most:
// `edit::next_clip_start_in` (placement.hpp) and `edit::fade_neighbours`
// (edit_joins.hpp).

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "cmd/edit_moves.hpp"
#include "model/session.hpp"

namespace dravelin::edit {

// ---- Clip limits ---------------------------------------------------------

// Folds over the clips in order: each clip with another id that starts
// before `clip` raises the value to its end. Clips starting at the same
// position do not count.
std::int64_t previous_limit(const model::Clip& clip, std::span<const model::Clip> clips, std::int64_t value);

// Folds over the clips in order: each clip with another id that starts
// after `clip` lowers the value to its start.
std::int64_t next_clip_start(const model::Clip& clip, std::span<const model::Clip> clips, std::int64_t value);

// ---- Track pairing for moves between tracks -------------------------------

// Whether a track of kind `to` can take the clips of a track of kind `from`:
// Audio, MIDI, Instrument or Video of the same kind, MIDI and Instrument
// counting as one.
bool accepts_clips(model::TrackKind from, model::TrackKind to) noexcept;

// Visits the tracks in session order; each whose active playlist holds one
// of the ids is paired with the candidate `distance` places after it (before
// it, for a negative distance). Nothing when such a track is not a
// candidate, when its destination lies outside the candidates, or when the
// destination cannot take its clips.
std::optional<TrackMap> move_pair_step(const model::Session& session, std::span<const std::uint64_t> clips,
                                       std::span<const std::uint64_t> candidates, std::int64_t distance);

// ---- Boundary candidates ---------------------------------------------------

// For each span in order its start and then its end, without the positions
// that a covering span holds: a position is covered when the last covering
// span starting strictly before it (by binary search on `covering_starts`,
// ascending) has its end (`covering_ends`, parallel) after the position.
std::vector<std::int64_t> uncovered_boundaries(std::span<const model::Range> spans,
                                               std::span<const std::int64_t> covering_starts,
                                               std::span<const std::int64_t> covering_ends);

// ---- Automation copies ----------------------------------------------------

// For each lane of the track, in lane order, a lane with the same parameter
// and `enabled` holding the points with start <= at < end moved to at -
// start; lanes without points there are produced empty.
std::vector<model::AutomationLane> lane_copies_in_range(const model::Track& track, std::int64_t start,
                                                        std::int64_t end);

}  // namespace dravelin::edit

namespace dravelin::clip {

// The offset that puts the clip's sync point (its start when the sync point
// lies outside the clip) on the nearer grid line: the line at or before it,
// or the next one (a tie goes to the earlier). Nothing for a clip that is
// not on an active playlist.
std::optional<std::int64_t> quantize_delta(const model::Session& session, std::uint64_t clip);

// (clip id, quantize offset) for the ids whose clip is found, in list order.
std::vector<std::pair<std::uint64_t, std::int64_t>> quantize_targets(const model::Session& session,
                                                                     std::span<const std::uint64_t> clips);

// For each channel, `count` samples from `first` on, padded with zeros where
// the channel runs out.
std::vector<std::vector<float>> source_window(std::span<const std::vector<float>> channels, std::size_t first,
                                              std::size_t count);
std::vector<std::vector<float>> source_window(std::span<const model::SharedArray<float>> channels, std::size_t first,
                                              std::size_t count);

// The group holding the most chosen clips (counts by group id, ascending);
// on equal counts the larger id. Nothing for an empty map.
std::optional<std::pair<std::uint64_t, std::size_t>> regroup_fold(const std::map<std::uint64_t, std::size_t>& counts);

}  // namespace dravelin::clip

namespace dravelin::tab {

// The start and then the end of each note in order, the ticks moved by
// `tick_origin` and converted to samples through the tempo map; only the
// positions inside [clip start, clip end).
std::vector<std::int64_t> note_boundaries(const model::Clip& clip, std::span<const model::Note> notes,
                                          std::int64_t tick_origin, const model::TempoMap& tempo,
                                          std::uint32_t sample_rate);

}  // namespace dravelin::tab

namespace dravelin::automation {

// A lane's value at a position: the fader volume without a lane or points,
// else the lane read back (held for mute lanes).
float lane_value(const model::AutomationLane* lane, float fader_db, std::int64_t position) noexcept;

// The clip's gain envelope at an offset in the clip, in dB; 0 without points.
float envelope_value(const model::Clip& clip, std::int64_t offset) noexcept;

// For each position, the volume there plus the total gain of the first clip
// (playlist order) that holds it; nothing added between clips.
std::vector<model::AutomationPoint> volume_plus_clip_gain(std::span<const std::int64_t> positions,
                                                          const model::AutomationLane* volume, float fader_db,
                                                          std::span<const model::Clip> clips);

// For each position in the clip, the clip's total gain there plus the volume
// at the matching timeline position.
std::vector<model::GainPoint> clip_gain_plus_volume(const model::Clip& clip, std::span<const std::int64_t> positions,
                                                    const model::AutomationLane* volume, float fader_db);

}  // namespace dravelin::automation
