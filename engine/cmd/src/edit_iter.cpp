// Walks over clips, automation points and sample buffers shared by the edit
// and clip commands.

#include "cmd/edit_iter.hpp"

#include <algorithm>

#include "cmd/placement.hpp"
#include "common/arith.hpp"

namespace dravelin::edit {

// The incoming value is the floor, returned when no earlier clip ends beyond it. Clips with the
// same start are ignored. The result can lie past the clip's own start: for a clip at 300 with an
// earlier one over 50 to 400, it is 400.
std::int64_t previous_limit(const model::Clip& clip, std::span<const model::Clip> clips, std::int64_t value) {
  for (const model::Clip& c : clips)
    if (c.id != clip.id && c.start < clip.start) value = std::max(value, clip_end(c));
  return value;
}

std::int64_t next_clip_start(const model::Clip& clip, std::span<const model::Clip> clips, std::int64_t value) {
  return next_clip_start_in(clips, clip, value);
}

namespace {

bool holds_clips(model::TrackKind k) noexcept {
  using model::TrackKind;
  return k == TrackKind::Audio || k == TrackKind::Midi || k == TrackKind::Instrument || k == TrackKind::Video;
}

bool midi_like(model::TrackKind k) noexcept { return k == model::TrackKind::Midi || k == model::TrackKind::Instrument; }

}  // namespace

// The target must hold clips and be of the same kind, except that MIDI and instrument tracks
// accept each other's. Testing only the target is enough, since both ways to match then imply a
// source that holds clips.
bool accepts_clips(model::TrackKind from, model::TrackKind to) noexcept {
  return holds_clips(to) && (to == from || (midi_like(from) && midi_like(to)));
}

// Maps each track that holds one of the clips to the candidate `distance` places away, in session
// track order. It is all or nothing: one track that is not a candidate, runs off the list or meets
// an unsuitable kind gives nullopt. Clips found on no active playlist give an empty map instead.
std::optional<TrackMap> move_pair_step(const model::Session& session, std::span<const std::uint64_t> clips,
                                       std::span<const std::uint64_t> candidates, std::int64_t distance) {
  std::vector<std::uint64_t> ids(clips.begin(), clips.end());
  // The binary_search below needs sorted ids, and the caller's span is read-only, hence the copy.
  std::ranges::sort(ids);
  auto index_of = [&](std::uint64_t track) -> std::optional<std::size_t> {
    const auto it = std::ranges::find(candidates, track);
    if (it == candidates.end()) return std::nullopt;
    return std::size_t(it - candidates.begin());
  };
  TrackMap out;
  for (const auto& held : session.tracks) {
    const model::Track& t = *held;
    const model::Playlist* list = t.active();
    if (list == nullptr) continue;
    if (!std::ranges::any_of(list->clips, [&](const model::Clip& c) { return std::ranges::binary_search(ids, c.id); }))
      continue;
    const auto at = index_of(t.id);
    if (!at) return std::nullopt;
    // The wider type keeps an extreme distance from overflowing. It also keeps the sign: index 2
    // with distance -3 gives -1 and is refused, where an unsigned index would wrap.
    const i128 dest = i128(*at) + i128(distance);
    if (dest < 0 || dest >= i128(candidates.size())) return std::nullopt;
    const model::Track* d = session.track_by_id(candidates[std::size_t(dest)]);
    if (d == nullptr || !accepts_clips(t.kind, d->kind)) return std::nullopt;
    out.emplace_back(t.id, d->id);
  }
  return out;
}

// Returns the span edges that do not lie strictly inside a covering range. The two covering lists
// are parallel, with starts ascending. Only the last range starting before a position is examined,
// so ends must not descend either, or a longer earlier range would be missed.
std::vector<std::int64_t> uncovered_boundaries(std::span<const model::Range> spans,
                                               std::span<const std::int64_t> covering_starts,
                                               std::span<const std::int64_t> covering_ends) {
  auto covered = [&](std::int64_t p) {
    // lower_bound finds the first start at or after p, and one step back is the last start before
    // it. For a range of 100 to 200, position 150 is covered, while 100 and 200 are not.
    const auto it = std::lower_bound(covering_starts.begin(), covering_starts.end(), p);
    if (it == covering_starts.begin()) return false;
    const std::size_t k = std::size_t(it - covering_starts.begin()) - 1;
    return k < covering_ends.size() && covering_ends[k] > p;
  };
  std::vector<std::int64_t> out;
  // Edges come out in span order without merging: spans 0 to 100 and 100 to 200 yield 100 twice if
  // it is uncovered.
  for (const model::Range& s : spans) {
    if (!covered(s.start)) out.push_back(s.start);
    if (!covered(s.end)) out.push_back(s.end);
  }
  return out;
}

// Gives one copy per lane, even for a lane with no points in the range, so the result matches
// track.automation index by index. Positions become relative to start: with start 1000, a point at
// 1500 is stored at 500, and one exactly at end is left out.
std::vector<model::AutomationLane> lane_copies_in_range(const model::Track& track, std::int64_t start,
                                                        std::int64_t end) {
  std::vector<model::AutomationLane> out;
  out.reserve(track.automation.size());
  for (const model::AutomationLane& lane : track.automation) {
    model::AutomationLane copy;
    copy.param = lane.param;
    copy.enabled = lane.enabled;
    for (const model::AutomationPoint& p : lane.points)
      if (start <= p.at && p.at < end) copy.points.push_back(model::AutomationPoint{sat_sub(p.at, start), p.value});
    out.push_back(std::move(copy));
  }
  return out;
}

}  // namespace dravelin::edit

namespace dravelin::clip {

std::optional<std::int64_t> quantize_delta(const model::Session& session, std::uint64_t clip) {
  const model::Clip* found = session.find_clip(clip);
  if (found == nullptr) return std::nullopt;
  // Snapping a move of nothing puts the anchor on the nearer grid line.
  return edit::snap_move_delta(session, *found, 0, false);
}

std::vector<std::pair<std::uint64_t, std::int64_t>> quantize_targets(const model::Session& session,
                                                                     std::span<const std::uint64_t> clips) {
  std::vector<std::pair<std::uint64_t, std::int64_t>> out;
  // The condition tests whether a delta exists, not its size, so a clip already on the grid stays
  // in the list with delta 0. Unknown ids are dropped; order and repeats follow the input.
  for (std::uint64_t id : clips)
    if (const auto delta = quantize_delta(session, id)) out.emplace_back(id, *delta);
  return out;
}

namespace {

// Each window has exactly `count` samples, padded with zeros where the channel runs out. It is a
// template so that both source_window overloads share it.
template <class Channel>
std::vector<std::vector<float>> window_of(std::span<const Channel> channels, std::size_t first, std::size_t count) {
  std::vector<std::vector<float>> out;
  out.reserve(channels.size());
  for (const Channel& ch : channels) {
    std::vector<float> window(count, 0.0f);
    // Without this test ch.size() - first would wrap around for a start past the end. For 10
    // samples, first 8 and count 4, two samples are copied and two stay zero.
    if (first < ch.size()) {
      const std::size_t n = std::min(count, ch.size() - first);
      std::copy_n(ch.begin() + std::ptrdiff_t(first), n, window.begin());
    }
    out.push_back(std::move(window));
  }
  return out;
}

}  // namespace

std::vector<std::vector<float>> source_window(std::span<const std::vector<float>> channels, std::size_t first,
                                              std::size_t count) {
  return window_of(channels, first, count);
}

std::vector<std::vector<float>> source_window(std::span<const model::SharedArray<float>> channels, std::size_t first,
                                              std::size_t count) {
  return window_of(channels, first, count);
}

// Picks the group with the highest count, or nullopt for an empty map. The map runs in ascending
// group order and the comparison admits equality, so ties go to the higher group: {3: 2, 7: 2}
// gives 7.
std::optional<std::pair<std::uint64_t, std::size_t>> regroup_fold(const std::map<std::uint64_t, std::size_t>& counts) {
  std::optional<std::pair<std::uint64_t, std::size_t>> best;
  for (const auto& [group, count] : counts)
    if (!best || count >= best->second) best = std::pair{group, count};
  return best;
}

}  // namespace dravelin::clip

namespace dravelin::tab {

// Converts note starts and ends to sample positions and keeps those inside the clip. The result
// follows note order, so it may be unsorted and hold repeats where one note ends as another
// begins.
std::vector<std::int64_t> note_boundaries(const model::Clip& clip, std::span<const model::Note> notes,
                                          std::int64_t tick_origin, const model::TempoMap& tempo,
                                          std::uint32_t sample_rate) {
  const std::int64_t start = clip.start;
  const std::int64_t end = edit::clip_end(clip);
  std::vector<std::int64_t> out;
  auto offer = [&](std::int64_t tick) {
    const std::int64_t p = tempo.tick_to_sample(sat_add(tick, tick_origin), sample_rate);
    // Each edge is judged alone: a note that begins before the clip can still contribute its end.
    // An edge exactly on the clip's end is left out.
    if (start <= p && p < end) out.push_back(p);
  };
  for (const model::Note& n : notes) {
    offer(n.start);
    offer(sat_add(n.start, n.length));
  }
  return out;
}

}  // namespace dravelin::tab

namespace dravelin::automation {

float lane_value(const model::AutomationLane* lane, float fader_db, std::int64_t position) noexcept {
  return lane == nullptr ? fader_db : lane->value_at(position, fader_db);
}

// Takes an offset from the clip's start and returns the envelope alone. Callers add gain_db
// themselves; a clip without an envelope value contributes 0 dB.
float envelope_value(const model::Clip& clip, std::int64_t offset) noexcept {
  return clip.envelope_db_at(offset).value_or(0.0f);
}

std::vector<model::AutomationPoint> volume_plus_clip_gain(std::span<const std::int64_t> positions,
                                                          const model::AutomationLane* volume, float fader_db,
                                                          std::span<const model::Clip> clips) {
  std::vector<model::AutomationPoint> out;
  out.reserve(positions.size());
  for (std::int64_t p : positions) {
    float gain = 0.0f;
    // The first clip in list order that contains the position supplies the gain. In a gap the gain
    // stays 0 and the point carries the volume alone.
    const auto holder =
        std::ranges::find_if(clips, [&](const model::Clip& c) { return c.start <= p && p < edit::clip_end(c); });
    // For a clip at 1000 with gain -2, position 1200 reads the envelope at offset 200. If that is
    // -3 and the volume is -5, the point becomes -10.
    if (holder != clips.end()) gain = envelope_value(*holder, sat_sub(p, holder->start)) + holder->gain_db;
    out.push_back(model::AutomationPoint{p, lane_value(volume, fader_db, p) + gain});
  }
  return out;
}

// Positions here are offsets from the clip's start, unlike the session positions
// volume_plus_clip_gain takes. Only the volume lookup adds clip.start: offset 200 in a clip at
// 1000 reads the lane at 1200, and the point is stored at 200.
std::vector<model::GainPoint> clip_gain_plus_volume(const model::Clip& clip, std::span<const std::int64_t> positions,
                                                    const model::AutomationLane* volume, float fader_db) {
  std::vector<model::GainPoint> out;
  out.reserve(positions.size());
  for (std::int64_t p : positions)
    out.push_back(model::GainPoint{
        p, clip.gain_db + envelope_value(clip, p) + lane_value(volume, fader_db, sat_add(clip.start, p))});
  return out;
}

}  // namespace dravelin::automation
