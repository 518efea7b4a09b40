#include "ui/edit_window/snapping.hpp"

#include <algorithm>
#include <set>

#include <nlohmann/json.hpp>

#include "common/arith.hpp"
#include "engine/routines.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"

namespace dravelin::ui::edit_window {

using nlohmann::json;

namespace {

bool grid_edit_mode(model::EditMode mode) noexcept {
  return mode == model::EditMode::Grid || mode == model::EditMode::GridRelative;
}

}  // namespace

json insertion_point_params(const model::Session& session, std::uint64_t track, std::int64_t position,
                            bool extend) {
  const model::EditState& edit = session.edit;
  const std::int64_t b = snap_position(session, position);
  const auto& selected = edit.selected_tracks;
  if (!extend || selected.empty()) return json{{"tracks", json::array({track})}, {"start", b}};
  const std::int64_t s = edit.selection.start;
  const std::int64_t e = edit.selection.end;
  if (std::find(selected.begin(), selected.end(), track) != selected.end()) {
    const bool after = b >= s;
    return json{{"start", after ? s : std::min(b, e)}, {"end", after ? b : std::max(b, e)}};
  }
  json tracks = json::array();
  for (std::uint64_t t : selected) tracks.push_back(t);
  tracks.push_back(track);
  return json{{"tracks", std::move(tracks)}, {"start", std::min(b, s)}, {"end", std::max(b, e)}};
}

void set_insertion_point(App& app, uitk::Context& ctx, std::uint64_t track, std::int64_t position, bool extend) {
  const std::uint64_t before = app.engine.generation();
  const json params = insertion_point_params(app.engine.session(), track, position, extend);
  (void)app.run_command("edit.select", params);
  if (app.engine.generation() != before) ctx.request_discard("insertion point moved");
}

std::int64_t drop_position(const model::Session& session, std::int64_t p, bool command) {
  return trim_edge_position(session, p, command);
}

ClipDragPlan build_clip_drag_plan(const model::Session& session, std::span<const std::uint64_t> clips,
                                  std::uint64_t source, std::uint64_t target, std::int64_t anchor) {
  ClipDragPlan plan;
  if (source == target)
    plan.map = edit::TrackMap{};
  else
    plan.map = edit::move_allowed(session, clips, source, target);

  if (session.edit.edit_mode == model::EditMode::Shuffle && plan.map) {
    for (const auto& [track, base] : edit::earliest_moved_starts(session, clips, *plan.map))
      plan.shuffle.push_back({track, base, edit::clip_boundaries(session, track, clips)});
  }

  const std::set<std::uint64_t> ids(clips.begin(), clips.end());
  plan.moving = moving_clips(session, ids);

  if (const model::Track* src = session.track_by_id(source)) {
    if (const model::Playlist* playlist = src->active()) {
      const model::Clip* containing = nullptr;
      const model::Clip* earliest = nullptr;
      for (const model::Clip& c : playlist->clips) {
        if (c.edit_locked || c.time_locked || !ids.contains(c.id)) continue;
        if (c.start <= anchor && anchor < sat_add(c.start, c.length)) containing = &c;
        if (earliest == nullptr || c.start < earliest->start) earliest = &c;
      }
      if (const model::Clip* chosen = containing ? containing : earliest) plan.anchor = *chosen;
    }
  }
  return plan;
}

std::int64_t snap_move_offset(const ClipDragPlan& plan, const model::Session& session, std::uint64_t source,
                              std::int64_t d, bool command) {
  const model::EditMode mode = session.edit.edit_mode;
  if (mode != model::EditMode::Shuffle) {
    const bool snap = grid_edit_mode(mode) ? !command : command;
    if (snap && plan.anchor)
      return edit::snap_move_delta(session, *plan.anchor, d, mode == model::EditMode::GridRelative);
    return d;
  }
  std::uint64_t a = source;
  if (plan.map) {
    const auto pair = std::find_if(plan.map->begin(), plan.map->end(), [&](const auto& p) { return p.first == a; });
    if (pair != plan.map->end()) a = pair->second;
  }
  const auto entry =
      std::find_if(plan.shuffle.begin(), plan.shuffle.end(), [&](const ShuffleTarget& t) { return t.track == a; });
  if (entry == plan.shuffle.end()) return d;
  const std::int64_t b = entry->base;
  if (entry->starts.empty()) return sat_neg(b);
  const std::int64_t target = sat_add(b, d);
  const auto& starts = entry->starts;
  const std::size_t i = std::size_t(std::lower_bound(starts.begin(), starts.end(), target) - starts.begin());
  std::optional<std::size_t> candidates[2];
  if (i > 0) candidates[0] = i - 1;
  if (i < starts.size()) candidates[1] = i;
  const auto [distance, best] = engine::nearest_snap_point(candidates, starts, target, {kU64Max, starts[0]});
  (void)distance;
  return sat_sub(best, b);
}

}  // namespace dravelin::ui::edit_window
