// Play Timeline, Duplicate and Extend, the member and marker-lane selection
// moves, and copying or moving the selection into another playlist.

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "cmd/edit_more.hpp"
#include "cmd/edit_session.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "edit_more_internal.hpp"
#include "engine/settings.hpp"

namespace dravelin::edit {

using engine::CommandError;
using nlohmann::json;
using namespace more;

// Plays from the start of the timeline selection, or of the edit selection when the former is
// empty. The locate request goes out before Play so that playback begins there; the end is only
// reported in the reply.
CommandResult play_timeline(engine::Engine& engine, const json&) {
  const model::EditState& edit = engine.session().edit;
  const model::Range r =
      edit.timeline_selection.start < edit.timeline_selection.end ? edit.timeline_selection : edit.selection;
  engine.request_transport(engine::TransportRequest::locate(r.start));
  engine.request_transport(engine::TransportRequest::of(engine::TransportKind::Play));
  return range_json(r.start, r.end);
}

// Pastes a copy of the range directly after it on each track and selects both together. A range of
// 1000 to 1500 is pasted at 1500 and leaves 1000 to 2000 selected, so a second call doubles the
// stretch again.
CommandResult duplicate_extend(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.duplicate_extend";
  auto tracks = engine::params::tracks(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto range = engine::params::range(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  if (start >= end) return std::unexpected(CommandError::bad_params_str(id, kSelectionEmpty));
  const std::int64_t len = sat_sub(end, start);

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    const bool shuffle = work.edit.edit_mode == model::EditMode::Shuffle;
    std::uint64_t pasted = 0;
    for (std::uint64_t t : *tracks) {
      const std::vector<model::Clip> copies = copy_range(work, t, start, end);
      auto ids = paste_clips(work, t, end, copies, len, shuffle);
      if (!ids) return std::unexpected(CommandError::bad_params(id, ids.error()));
      pasted += ids->size();
      if (!work.edit.automation_follows_edit) continue;
      const model::Track* track = work.track_by_id(t);
      if (track == nullptr) continue;
      for (std::size_t l = 0; l < track->automation.size(); ++l) {
        // Points are gathered first, as set_point changes the very list being walked. They move by
        // the range length: one at 1200 in a range of 1000 to 1500 is repeated at 1700.
        std::vector<model::AutomationPoint> inside;
        for (const model::AutomationPoint& p : work.track_by_id(t)->automation[l].points)
          if (start <= p.at && p.at < end) inside.push_back(p);
        if (inside.empty()) continue;
        model::AutomationLane& lane = work.track_by_id_mut(t)->automation[l];
        for (const model::AutomationPoint& p : inside) lane.set_point(sat_add(p.at, len), p.value);
      }
    }
    const std::int64_t new_end = sat_add(end, len);
    const model::Range selection{std::min(start, new_end), std::max(start, new_end)};
    work.edit.selection = selection;
    if (work.edit.link_timeline_edit) work.edit.timeline_selection = selection;
    return json{{"clips", pasted}, {"selection", range_json(selection.start, selection.end)}};
  });
}

// Widens the track selection through folders. Going up starts from the folder that holds each
// selected track, going down from the selected folders; the members are then collected by walking
// down with a stack.
CommandResult extend_to_members(engine::Engine& engine, bool up) {
  const model::Session& session = engine.session();
  const std::vector<std::uint64_t>& selected = session.edit.selected_tracks;
  std::set<std::uint64_t> chosen(selected.begin(), selected.end());
  std::vector<std::uint64_t> stack;
  for (std::uint64_t id : selected) {
    const model::Track* t = session.track_by_id(id);
    if (t == nullptr) continue;
    if (up && t->folder) {
      chosen.insert(*t->folder);
      stack.push_back(*t->folder);
    } else if (!up && t->kind == model::TrackKind::Folder) {
      stack.push_back(id);
    }
  }
  // Folder loops in a damaged session end when the budget does.
  const std::size_t budget = 2 * session.tracks.size() + 8;
  for (std::size_t pops = 0; !stack.empty() && pops < budget; ++pops) {
    const std::uint64_t folder = stack.back();
    stack.pop_back();
    for (const auto& t : session.tracks) {
      if (t->folder != folder) continue;
      // A member folder is pushed only when it was not chosen before, which spares a second walk
      // through it.
      if (chosen.insert(t->id).second && t->kind == model::TrackKind::Folder) stack.push_back(t->id);
    }
  }
  // Rebuilt in the order of the session's tracks and not by id, which also drops selected ids that
  // belong to no track.
  std::vector<std::uint64_t> result;
  for (const auto& t : session.tracks)
    if (chosen.contains(t->id)) result.push_back(t->id);
  cmd::change_session(engine, [&](model::Session& work) {
    work.edit.selected_tracks = result;
    return true;
  });
  return json{{"tracks", result}};
}

// Moves the span of marker lanes by one, up for a negative `direction` and down otherwise, within
// lanes 1 to 5. From lanes 2 to 3, a step down selects lane 4 alone, or 2 to 4 with `extend`.
CommandResult marker_lane_selection(engine::Engine& engine, int direction, bool extend) {
  const model::EditState& edit = engine.session().edit;
  // Missing and non-finite values take the fallback; a NaN would survive the clamp below and has
  // no valid integer conversion.
  auto stored = [&](std::string_view key, double fallback) {
    auto it = edit.values.find(key);
    return it == edit.values.end() || !std::isfinite(it->second) ? fallback : it->second;
  };
  auto lane = [](double v) { return std::int64_t(std::trunc(std::clamp(v, 1.0, 5.0))); };
  std::int64_t top = lane(stored(kMarkerLaneTop, 1.0));
  // A missing bottom takes the value of the top, and the max keeps the span from turning upside
  // down.
  std::int64_t bottom = std::max(lane(stored(kMarkerLaneBottom, double(top))), top);
  if (direction < 0) {
    top = std::max<std::int64_t>(top - 1, 1);
    if (!extend) bottom = top;
  } else {
    bottom = std::min<std::int64_t>(bottom + 1, 5);
    if (!extend) top = bottom;
  }
  cmd::change_session(engine, [&](model::Session& work) {
    work.edit.values.insert_or_assign(std::string(kMarkerLaneTop), double(top));
    work.edit.values.insert_or_assign(std::string(kMarkerLaneBottom), double(bottom));
    return true;
  });

  const model::Session& session = engine.session();
  const model::Range sel = session.edit.selection;
  json numbers = json::array();
  for (const model::MemoryLocation& m : session.markers) {
    const bool on_lane = m.ruler >= top && m.ruler <= bottom;
    // The test for an equal start serves an empty selection: 1000 to 1000 matches nothing as a
    // half-open range, yet a marker at 1000 is still reported.
    const bool at_selection = m.start == sel.start || (sel.start <= m.start && m.start < sel.end);
    if (on_lane && at_selection) numbers.push_back(m.number);
  }
  return json{{"lane", json::array({top, bottom})}, {"markers", std::move(numbers)}};
}

namespace {

// Other kinds of track are passed over by both the readiness check and the command, so neither
// refuses because of them.
bool takes_playlists(model::TrackKind kind) noexcept {
  using model::TrackKind;
  return kind == TrackKind::Audio || kind == TrackKind::Midi || kind == TrackKind::Instrument ||
         kind == TrackKind::Video;
}

}  // namespace

// Returns the first reason against using the target playlists, or nullopt. The tests on the target
// are made again in selection_to_playlist, so keep the two in step.
std::optional<std::string> target_playlists_ready(const engine::Engine& engine) {
  if (auto reason = engine::check::has_edit_selection(engine)) return reason;
  auto tracks = engine::params::tracks(engine, "edit.copy_to_target_playlist", json::object());
  if (!tracks) return tracks.error().message;
  const model::Session& session = engine.session();
  for (std::uint64_t t : *tracks) {
    const model::Track* track = session.track_by_id(t);
    if (track == nullptr || !takes_playlists(track->kind)) continue;
    const auto target = engine::target_playlist(session, t);
    if (!target) return std::string(kNoTargetPlaylist);
    if (*target == track->active_playlist) return std::string(kTargetIsMain);
  }
  return std::nullopt;
}

CommandResult selection_to_playlist(engine::Engine& engine, const json& params, PlaylistDestination destination,
                                    bool move, std::string_view id) {
  auto tracks = engine::params::tracks(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto range = engine::params::range(engine, id, params);
  if (!range) return std::unexpected(range.error());
  const auto [start, end] = *range;
  if (start >= end) return std::unexpected(CommandError::bad_params_str(id, kSelectionEmpty));

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    auto fail = [&](std::string message) { return std::unexpected(CommandError::bad_params(id, std::move(message))); };
    const bool shuffle = work.edit.edit_mode == model::EditMode::Shuffle;
    json handled = json::array();
    for (std::uint64_t t : *tracks) {
      const model::Track* track = work.track_by_id(t);
      if (track == nullptr) continue;
      if (!takes_playlists(track->kind)) continue;

      // Index into the track's playlists, either of the designated one or of a new one appended
      // below.
      std::size_t dest = 0;
      if (destination == PlaylistDestination::Target) {
        auto target = engine::target_playlist(work, t);
        if (!target) return fail(std::string(kNoTargetPlaylist));
        if (*target == track->active_playlist) return fail(std::string(kTargetIsMain));
        dest = *target;
      } else {
        model::Playlist fresh;
        // Numbered by the playlist count: a track named Bass with two playlists gets `Bass.03`.
        fresh.name = fmt::format("{}.{:02}", track->name, track->playlists.size() + 1);
        if (destination == PlaylistDestination::Duplicate)
          if (const model::Playlist* main = track->active()) {
            // Each duplicated clip gets a new id, because the original stays in the session under
            // its own.
            for (const model::Clip& c : main->clips) {
              auto new_id = work.take_id();
              if (!new_id) return fail(new_id.error());
              model::Clip copy = c;
              copy.id = *new_id;
              fresh.clips.push_back(std::move(copy));
            }
          }
        model::Track& w = *work.track_by_id_mut(t);
        // Appending leaves the indices of the existing playlists as they were, so active_playlist
        // still points at the source.
        w.playlists.push_back(std::move(fresh));
        dest = w.playlists.size() - 1;
      }

      // Taken while the source playlist is still active. place_clip is given a track but no
      // playlist, so the destination is then made active for as long as the placing lasts, and
      // `main` remembers the source.
      std::vector<model::Clip> copies = copy_range(work, t, start, end);
      const std::size_t main = work.track_by_id(t)->active_playlist;
      work.track_by_id_mut(t)->active_playlist = dest;
      for (model::Clip& c : copies) {
        auto new_id = work.take_id();
        if (!new_id) return fail(new_id.error());
        c.id = *new_id;
        // Copied clips start relative to the range: 200 with a range start of 1000 goes back to
        // 1200, so the material keeps its place in time.
        c.start = sat_add(c.start, start);
        if (auto placed = place_clip(work, t, std::move(c)); !placed) return fail(placed.error());
      }
      // Switched back before clear_range, so that a move empties the source and not the copies
      // just placed.
      work.track_by_id_mut(t)->active_playlist = main;
      if (move)
        if (auto cleared = clear_range(work, t, start, end, shuffle); !cleared) return fail(cleared.error());
      handled.push_back(json{{"playlist", dest}, {"track", t}});
    }
    return json{{"tracks", std::move(handled)}};
  });
}

}  // namespace dravelin::edit
