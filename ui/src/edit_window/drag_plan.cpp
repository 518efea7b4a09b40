/*
 * Works out where dragged clips may land. A plan gathers what depends on the session and the drag
 * key, and the latest one is kept in the context's temporary data, so that a drag with an
 * unchanged key does not rebuild it. Snapping and the preview then need little more than the plan
 * and the raw offset, and both take shuffle positions from the same list, so they agree on the
 * landing place.
 */
#include "ui/edit_window/drag_plan.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "common/arith.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::edit_window {

namespace {

using CachedDragPlan = std::pair<ClipDragKey, std::shared_ptr<const ClipDragPlan>>;

// Null when the track has no shuffle target, which holds for each track outside Shuffle mode
// because the list is then empty.
const ShuffleTarget* shuffle_entry(const ClipDragPlan& plan, std::uint64_t track) {
  for (const ShuffleTarget& t : plan.shuffle)
    if (t.track == track) return &t;
  return nullptr;
}

bool is_unlocked(const model::Clip& c) noexcept { return !c.edit_locked && !c.time_locked; }

}  // namespace

std::shared_ptr<const ClipDragPlan> build_clip_drag_plan(const model::Session& session, const ClipDragKey& key) {
  auto plan = std::make_shared<ClipDragPlan>();
  if (key.source_track == key.target_track) {
    plan->track_map = edit::TrackMap{};
  } else {
    plan->track_map = edit::move_allowed(session, key.clips, key.source_track, key.target_track);
  }
  if (key.mode == model::EditMode::Shuffle && plan->track_map) {
    for (const auto& [track, earliest] : edit::earliest_moved_starts(session, key.clips, *plan->track_map))
      plan->shuffle.push_back({track, earliest, edit::clip_boundaries(session, track, key.clips)});
  }
  const std::set<std::uint64_t> ids(key.clips.begin(), key.clips.end());
  plan->moving = moving_clips(session, ids);

  if (const model::Track* source = session.track_by_id(key.source_track)) {
    if (const model::Playlist* pl = source->active()) {
      const model::Clip* containing = nullptr;
      const model::Clip* earliest = nullptr;
      for (const model::Clip& c : pl->clips) {
        if (!ids.contains(c.id) || !is_unlocked(c)) continue;
        // The end is exclusive: a clip at 100 with length 50 contains anchors 100 to 149. If
        // several clips contain the anchor, the last one wins.
        if (c.start <= key.anchor && key.anchor < sat_add(c.start, c.length)) containing = &c;
        if (earliest == nullptr || c.start < earliest->start) earliest = &c;
      }
      // The clip under the anchor leads the snapping, else the earliest unlocked moving clip. With
      // neither, anchor_clip stays unset and grid snapping is skipped.
      if (const model::Clip* anchor = containing ? containing : earliest) plan->anchor_clip = *anchor;
    }
  }
  return plan;
}

std::shared_ptr<const ClipDragPlan> clip_drag_plan(uitk::Context& ctx, const model::Session& session,
                                                   const ClipDragKey& key) {
  const uitk::Id id = uitk::Id::root("clip_drag_plan");
  // There is one slot for all drags, so a plan with another key replaces the stored one.
  if (const auto* cached = ctx.data().get_temp<CachedDragPlan>(id); cached && cached->first == key)
    return cached->second;
  auto plan = build_clip_drag_plan(session, key);
  ctx.data().insert_temp<CachedDragPlan>(id, {key, plan});
  return plan;
}

// Needs starts in ascending order. With {100, 200}, a target of 150 gives 100, since a tie goes to
// the lower start, and 160 gives 200.
std::int64_t nearest_allowed_start(const std::vector<std::int64_t>& starts, std::int64_t target) {
  if (starts.empty()) return 0;
  const auto at = std::lower_bound(starts.begin(), starts.end(), target);
  if (at == starts.begin()) return *at;
  if (at == starts.end()) return *(at - 1);
  // The distance between two 64-bit positions may not fit in 64 bits, hence the wider type.
  const i128 below = i128(target) - i128(*(at - 1));
  const i128 above = i128(*at) - i128(target);
  return above < below ? *at : *(at - 1);
}

std::int64_t snap_move_offset(const ClipDragPlan& plan, const model::Session& session, std::uint64_t source_track,
                              std::int64_t offset, bool command) {
  switch (session.edit.edit_mode) {
    case model::EditMode::Grid:
    case model::EditMode::GridRelative:
    case model::EditMode::Slip:
    case model::EditMode::Spot: {
      const bool grid =
          session.edit.edit_mode == model::EditMode::Grid || session.edit.edit_mode == model::EditMode::GridRelative;
      // The command flag reverses the mode: grid modes snap without it, Slip and Spot only with
      // it.
      if (grid == command || !plan.anchor_clip) return offset;
      return edit::snap_move_delta(session, *plan.anchor_clip, offset,
                                   session.edit.edit_mode == model::EditMode::GridRelative);
    }
    case model::EditMode::Shuffle: {
      std::uint64_t track = source_track;
      if (plan.track_map) track = edit::map_track(*plan.track_map, track);
      const ShuffleTarget* entry = shuffle_entry(plan, track);
      if (entry == nullptr) return offset;
      if (entry->starts.empty()) return sat_neg(entry->earliest);
      // With earliest 1000, starts {0, 4000} and offset 2500, the wanted start 3500 lands on 4000,
      // so the result is 3000.
      return sat_sub(nearest_allowed_start(entry->starts, sat_add(entry->earliest, offset)), entry->earliest);
    }
  }
  return offset;
}

std::vector<MovingClip> move_preview(const ClipDragPlan& plan, std::int64_t offset) {
  std::vector<MovingClip> out;
  if (!plan.track_map) return out;
  for (const MovingClip& m : plan.moving) {
    const std::uint64_t destination = edit::map_track(*plan.track_map, m.track);
    std::int64_t start = sat_add(m.start, offset);
    if (const ShuffleTarget* entry = shuffle_entry(plan, destination)) {
      const std::int64_t q =
          entry->starts.empty() ? 0 : nearest_allowed_start(entry->starts, sat_add(entry->earliest, offset));
      // Clips keep their distance from the earliest one: a clip at 1500 with earliest 1000 and
      // landing place 4000 goes to 4500.
      start = sat_add(sat_sub(m.start, entry->earliest), q);
    }
    out.push_back({destination, start, m.length});
  }
  return out;
}

}  // namespace dravelin::ui::edit_window
