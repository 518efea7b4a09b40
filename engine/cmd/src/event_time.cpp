/*
 * Opens up or removes a stretch of session time, shifting clips, automation points and memory
 * locations together. Both commands resolve the range, refuse an empty one, and ask `touches` on
 * the read-only session before taking the writable one. Each track then has its clips divided or
 * cleared at the range edges before `move_track` shifts what follows, and memory locations come
 * last. Arithmetic on positions saturates, so extreme values stick at the limit instead of
 * wrapping.
 */
#include "cmd/event_time.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "cmd/event_markers.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::event {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kInsertTime = "event.insert_time";
constexpr std::string_view kCutTime = "event.cut_time";

// Restores ascending positions with one point per position, the first of
// equal positions staying; a lane already in that order is left as it is.
void reorder_points(std::vector<model::AutomationPoint>& points) {
  // The comparison is `>=`, so two equal neighbours also count as out of order and get the
  // duplicate removed.
  const auto out_of_order = [](const model::AutomationPoint& a, const model::AutomationPoint& b) {
    return a.at >= b.at;
  };
  if (std::ranges::adjacent_find(points, out_of_order) == points.end()) return;
  // The sort must be stable: `unique` keeps the first of each equal run, which is then the point
  // that came first in the lane. Positions 5, 3, 5 become 3, 5, 5 and then 3, 5, with the earlier
  // of the two 5s kept.
  std::ranges::stable_sort(points, {}, &model::AutomationPoint::at);
  const auto dup = std::ranges::unique(points, {}, &model::AutomationPoint::at);
  points.erase(dup.begin(), dup.end());
}

std::int64_t first_index(const model::Session& s, std::uint64_t id) {
  for (std::size_t i = 0; i < s.tracks.size(); ++i)
    if (s.tracks[i]->id == id) return std::int64_t(i);
  return -1;
}

bool any_point_from(const model::Track& t, std::int64_t from) {
  return std::ranges::any_of(t.automation, [from](const model::AutomationLane& lane) {
    return std::ranges::any_of(lane.points, [from](const model::AutomationPoint& p) { return p.at >= from; });
  });
}

bool any_clip_start_from(const model::Track& t, std::int64_t from) {
  const model::Playlist* p = t.active();
  return p != nullptr && std::ranges::any_of(p->clips, [from](const model::Clip& c) { return c.start >= from; });
}

// Whether inserting or cutting time at `from` changes anything: a clip of an
// active playlist that ends after it, an automation point or a memory
// location at or after it.
bool touches(const model::Session& s, std::int64_t from) {
  // A clip that spans `from` counts, one that ends exactly there does not: with `from` 50, a clip
  // over 0..100 is touched and one over 0..50 is not.
  const auto reaches = [from](const model::Clip& c) { return c.start >= from || edit::clip_end(c) > from; };
  for (const auto& track : s.tracks) {
    const model::Track& t = *track;
    if (const model::Playlist* p = t.active(); p != nullptr && std::ranges::any_of(p->clips, reaches)) return true;
    if (any_point_from(t, from)) return true;
  }
  return std::ranges::any_of(s.markers, [from](const model::MemoryLocation& l) { return l.start >= from; });
}

// The ids of the tracks, in session order, collected before any edit.
std::vector<std::uint64_t> track_ids(const model::Session& s) {
  std::vector<std::uint64_t> ids;
  ids.reserve(s.tracks.size());
  for (const auto& t : s.tracks) ids.push_back(t->id);
  return ids;
}

// Moves the clips of the track's active playlist that start at or after
// `from`, and the automation as `lanes` says; the track is copied for
// writing only when something moves.
template <class Lanes>
void move_track(model::Session& s, std::uint64_t id, std::int64_t from, std::int64_t delta, Lanes&& lanes,
                std::int64_t points_from) {
  // The index is looked up afresh from the id for each track, and an id that is no longer in the
  // session is skipped.
  const std::int64_t i = first_index(s, id);
  if (i < 0) return;
  const model::Track& view = *s.tracks[std::size_t(i)];
  // Clips and points have separate thresholds because a cut moves clips only from its end, while
  // points must be handled from its start, where some are deleted.
  const bool clips = delta != 0 && any_clip_start_from(view, from);
  const bool points = any_point_from(view, points_from);
  if (!clips && !points) return;
  model::Track& t = s.tracks[std::size_t(i)].mut();
  // `active()` needs no null check here: `clips` is true only if `any_clip_start_from` found a
  // clip in the active playlist.
  if (clips)
    for (model::Clip& c : t.active()->clips)
      if (c.start >= from) c.start = sat_add(c.start, delta);
  if (points)
    for (model::AutomationLane& lane : t.automation) lanes(lane);
}

}  // namespace

// With `from` 100 and `delta` 50, points at 40, 100 and 130 end at 40, 150 and 180. A negative
// delta can push points below zero, where they are held at 0, or onto others, so the lane is put
// back in order afterwards.
void shift_lane(model::AutomationLane& lane, std::int64_t from, std::int64_t delta) {
  for (model::AutomationPoint& p : lane.points)
    if (p.at >= from) p.at = std::max<std::int64_t>(sat_add(p.at, delta), 0);
  reorder_points(lane.points);
}

void cut_lane(model::AutomationLane& lane, std::int64_t start, std::int64_t end) {
  const std::int64_t len = sat_sub(end, start);
  // The range is half open: cutting 100..150 from points at 90, 120, 150 and 170 drops 120, keeps
  // 90, and moves the last two to 100 and 120. Erasing comes first, since moved points may land
  // inside the old range.
  std::erase_if(lane.points, [&](const model::AutomationPoint& p) { return start <= p.at && p.at < end; });
  for (model::AutomationPoint& p : lane.points)
    if (p.at >= end) p.at = std::max<std::int64_t>(sat_sub(p.at, len), 0);
  reorder_points(lane.points);
}

CommandResult insert_time(Engine& engine, const json& params) {
  auto range = engine::params::range(engine, kInsertTime, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  if (start >= end) return std::unexpected(CommandError::bad_params_str(kInsertTime, kInsertNeedsRange));
  const std::int64_t len = sat_sub(end, start);
  // When nothing lies at or after the start, the command still succeeds and reports the length,
  // without asking for the writable session.
  if (!touches(engine.session(), start)) return json{{"inserted", len}};

  model::Session& s = engine.session_mut();
  for (const std::uint64_t id : track_ids(s)) {
    // `move_track` moves whole clips by their start, so a clip across the insertion point has to
    // be split first. Inserting 60..80 into a clip over 0..100 leaves 0..60 and moves the rest to
    // 80..120.
    if (auto cut = edit::split_at(s, id, start); !cut) return std::unexpected(CommandError::failed(cut.error()));
    move_track(
        s, id, start, len, [&](model::AutomationLane& lane) { shift_lane(lane, start, len); }, start);
  }
  for (model::MemoryLocation& l : s.markers) {
    // The start alone decides: a location that begins before the insertion keeps both ends, and a
    // later one moves both by the same length.
    if (l.start < start) continue;
    l.start = sat_add(l.start, len);
    l.end = sat_add(l.end, len);
  }
  return json{{"inserted", len}};
}

CommandResult cut_time(Engine& engine, const json& params) {
  auto range = engine::params::range(engine, kCutTime, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  if (start >= end) return std::unexpected(CommandError::bad_params_str(kCutTime, kCutNeedsRange));
  const std::int64_t len = sat_sub(end, start);
  if (!touches(engine.session(), start)) return json{{"removed", len}};

  model::Session& s = engine.session_mut();
  for (const std::uint64_t id : track_ids(s)) {
    // The range is emptied before the later clips move left into it. Cutting 100..150 then brings
    // a clip that starts at 170 to 120.
    if (auto cleared = edit::clear_range(s, id, start, end, false); !cleared)
      return std::unexpected(CommandError::failed(cleared.error()));
    move_track(
        s, id, end, sat_neg(len), [&](model::AutomationLane& lane) { cut_lane(lane, start, end); }, start);
  }
  // Removal has to precede the shift. When 100..150 is cut, a location at 160 moves to 110, and
  // would be taken for one inside the range if removal ran afterwards.
  remove_markers_in_range(s.markers, start, end);
  for (model::MemoryLocation& l : s.markers) {
    if (l.start < end) continue;
    l.start = sat_sub(l.start, len);
    l.end = sat_sub(l.end, len);
  }
  return json{{"removed", len}};
}

}  // namespace dravelin::event
