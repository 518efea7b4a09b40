// Duplicate, repeat, repeat to fill, shift, insert silence, copy to a new
// playlist and mute.

#include "cmd/edit_duplicate.hpp"
#include "cmd/track_row.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "cmd/edit_clipboard.hpp"
#include "cmd/edit_moves.hpp"
#include "cmd/edit_session.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

using engine::CommandError;
using nlohmann::json;

namespace {

// Implements the commands that repeat, move, blank out or mute material already in the session,
// plus the fill command that tiles the clipboard over a range, and lists their command rows.
// Parameters are resolved and checked before cmd::change_session is called, and the edit itself
// runs in the closure given to it. Most of the range commands share one path: tracks_then_range
// yields a Target, copy_range takes clips relative to the range start, and paste_clips or a new
// playlist receives them. Shuffle mode and the automation-follows-edit setting are read from the
// session being changed.
bool shuffling(const model::Session& session) { return session.edit.edit_mode == model::EditMode::Shuffle; }

// The tracks, then the range: the order of every range command here but
// Repeat to Fill.
struct Target {
  // The field order matters: callers unpack a Target by position as tracks, start, end, and
  // tracks_then_range fills it in that order.
  std::vector<std::uint64_t> tracks;
  std::int64_t start = 0;
  std::int64_t end = 0;
};

std::expected<Target, CommandError> tracks_then_range(const engine::Engine& engine, std::string_view id,
                                                      const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, id, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  // Binds by reference, so the track list can be moved out instead of copied.
  auto& [tracks, range] = *targets_and_range;
  return Target{std::move(tracks), range.start, range.end};
}

// `count` rounded (halves away from zero), 1 when absent, not a number or
// not finite, then held within 1..kMaxRepeats.
std::int64_t repeat_count(const json& params) {
  // Bad input is not an error here: a count given as text leaves 1 in place, while 0 or -4 is
  // raised to 1 by the clamp and 2.5 becomes 3.
  std::int64_t count = 1;
  if (params.is_object())
    if (auto it = params.find("count"); it != params.end() && it->is_number()) {
      const double v = it->get<double>();
      if (std::isfinite(v)) count = round_i64(v);
    }
  return std::clamp<std::int64_t>(count, 1, kMaxRepeats);
}

// Every point of the track's lanes in [start, end) is set again `by` later.
void repeat_automation(model::Session& work, std::uint64_t track, std::int64_t start, std::int64_t end,
                       std::int64_t by) {
  const model::Track* t = work.track_by_id(track);
  if (t == nullptr) return;
  for (std::size_t l = 0; l < t->automation.size(); ++l) {
    // The points are gathered before any is set, because set_point changes the very list being
    // read and a new point could otherwise be visited in the same pass.
    std::vector<model::AutomationPoint> inside;
    for (const model::AutomationPoint& p : work.track_by_id(track)->automation[l].points)
      if (start <= p.at && p.at < end) inside.push_back(p);
    if (inside.empty()) continue;
    // Write access is requested only for lanes that have something to repeat.
    model::AutomationLane& lane = work.track_by_id_mut(track)->automation[l];
    for (const model::AutomationPoint& p : inside) lane.set_point(sat_add(p.at, by), p.value);
  }
}

}  // namespace

// Places one copy directly after the range and moves the selection onto it, so running the command
// again continues the chain. For a range of 100..300 the copy starts at 300 and the selection
// becomes 300..500.
CommandResult duplicate(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.duplicate";
  auto target = tracks_then_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, start, end] = *target;
  if (end <= start) return refuse(id, std::string(kRangeEmpty));
  const std::int64_t len = sat_sub(end, start);

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    const bool shuffle = shuffling(work);
    std::uint64_t placed = 0;
    for (std::uint64_t t : tracks) {
      // Taken before the paste, which changes the same track.
      const std::vector<model::Clip> copies = copy_range(work, t, start, end);
      auto ids = paste_clips(work, t, end, copies, len, shuffle);
      if (!ids) return refuse(id, std::move(ids.error()));
      placed += ids->size();
      // The shift equals the range length, so every repeated point lands at or after the range end
      // and the source points stay as they are.
      if (work.edit.automation_follows_edit) repeat_automation(work, t, start, end, len);
    }
    work.edit.selection = model::Range{sat_add(start, len), sat_add(end, len)};
    return json{{"clips", placed}};
  });
}

// Like duplicate, but with count copies laid end to end, and the edit selection is not set here.
CommandResult repeat(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.repeat";
  const std::int64_t count = repeat_count(params);
  auto target = tracks_then_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, start, end] = *target;
  if (end <= start) return refuse(id, std::string(kRangeEmpty));
  const std::int64_t len = sat_sub(end, start);

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    const bool shuffle = shuffling(work);
    for (std::uint64_t t : tracks) {
      // Copied once per track, so each repeat pastes the original material and not the outcome of
      // the previous paste.
      const std::vector<model::Clip> copies = copy_range(work, t, start, end);
      for (std::int64_t u = 1; u <= count; ++u) {
        // Copy u starts u lengths after the range start: for 100..300 and a count of 3 the copies
        // go to 300, 500 and 700. The saturating arithmetic keeps a large count from overflowing.
        auto ids = paste_clips(work, t, sat_add(start, sat_mul(u, len)), copies, len, shuffle);
        if (!ids) return refuse(id, std::move(ids.error()));
      }
    }
    return json{{"repeats", count}};
  });
}

CommandResult paste_repeat_to_fill(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste_repeat_to_fill";
  // The range is resolved before the tracks, so if both are bad the range error is the one
  // returned.
  auto range = engine::params::range(engine, id, params);
  if (!range) return std::unexpected(range.error());
  auto tracks = engine::params::tracks_or_selection(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  const auto [start, end] = *range;
  const engine::Clipboard& board = *engine.clipboard;
  // Nothing to repeat: an empty clipboard, or one that holds only clip gain
  // or automation (the availability check is skipped when the call names
  // its tracks or range).
  if (board.clips.empty() || end <= start) return json{{"repeats", 0}};
  if (auto refusal = board.paste_refusal()) return refuse(id, std::move(*refusal));
  // A step of at least 1 makes the position advance even if the clipboard length is 0.
  const std::int64_t step = std::max<std::int64_t>(board.length, 1);

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    std::uint64_t passes = 0;
    std::vector<model::Clip> copies;
    // Stops at the range end or at the pass limit, whichever comes first. With a range of 0..250
    // and a length of 100, the passes start at 0, 100 and 200.
    for (std::int64_t pos = start; pos < end && passes < kMaxFillPasses; pos = sat_add(pos, step)) {
      // In that example the last pass has room 50: a clip at 60 is left out, and one at 20..80 is
      // cut to end at 50.
      const std::int64_t room = sat_sub(end, pos);  // the range end, relative to the pass
      for (std::size_t k = 0; k < tracks->size(); ++k) {
        const std::uint64_t t = (*tracks)[k];
        // A track that cannot take clips is skipped, so the others are still filled; the pass is
        // counted all the same.
        if (placement_refusal(work, t)) continue;
        // One vector serves every track and pass, so it has to be emptied before each use.
        copies.clear();
        for (const model::Clip& c : board.clips[k % board.clips.size()]) {
          if (c.start >= room) continue;
          model::Clip& copy = copies.emplace_back(c);
          if (clip_end(copy) > room) copy.trim_end_to(room);
        }
        // Length 0 and no shuffle are passed whatever the edit mode, so filling does not act as a
        // shuffling insert.
        auto ids = paste_clips(work, t, pos, copies, 0, false);
        if (!ids) return refuse(id, std::move(ids.error()));
      }
      ++passes;
    }
    return json{{"repeats", passes}};
  });
}

CommandResult shift(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.shift";
  auto by = engine::params::position(engine, id, params, "by");
  if (!by) return std::unexpected(by.error());
  // A missing "by" is not a parameter error in itself, so it is refused separately here.
  if (!*by) return refuse(id, std::string(kByRequired));
  const bool later = engine::params::bool_or(params, "later", true);
  auto clips = engine::params::clip_ids(engine, id, params);
  if (!clips) return std::unexpected(clips.error());
  // The direction becomes a sign: 500 with later set to false gives -500. Negating by saturating
  // subtraction also holds for the smallest 64-bit value, which has no positive counterpart.
  const std::int64_t offset = later ? **by : sat_sub(0, **by);

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    auto moved = move_clips_by(work, *clips, offset, {});
    if (!moved) return refuse(id, std::move(moved.error()));
    return json{{"moved", *moved}};
  });
}

// In shuffle mode room is opened at the range start; in the other modes the range is cleared in
// place, along with its automation if that follows edits. An empty range is a success with 0
// inserted, where duplicate and repeat refuse.
CommandResult insert_silence(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.insert_silence";
  auto target = tracks_then_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, start, end] = *target;
  if (end <= start) return json{{"inserted", 0}};
  const std::int64_t len = sat_sub(end, start);

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    const bool shuffle = shuffling(work);
    for (std::uint64_t t : tracks) {
      if (shuffle) {
        if (auto room = make_room(work, t, start, len); !room) return refuse(id, std::move(room.error()));
        // The shuffle branch ends here, so the range is never cleared after room was made for it.
        continue;
      }
      if (auto cleared = clear_range(work, t, start, end, false); !cleared)
        return refuse(id, std::move(cleared.error()));
      if (work.edit.automation_follows_edit) remove_lane_points(work, t, start, end, LaneKind::All);
    }
    // Reports the length of the silence, not the number of tracks it went into.
    return json{{"inserted", len}};
  });
}

// Gives each track a new playlist holding copies of the range's clips at their original positions,
// and makes it the active one. The existing playlists stay on the track.
CommandResult copy_to_new_playlist(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.copy_to_new_playlist";
  auto target = tracks_then_range(engine, id, params);
  if (!target) return std::unexpected(target.error());
  const auto& [tracks, start, end] = *target;

  return cmd::change_session(engine, [&](model::Session& work) -> CommandResult {
    for (std::uint64_t t : tracks) {
      std::vector<model::Clip> copies = copy_range(work, t, start, end);
      for (model::Clip& c : copies) {
        // The copies coexist with the clips they came from, so each needs an id of its own; edits
        // that look clips up by id would otherwise be ambiguous.
        auto new_id = work.take_id();
        if (!new_id) return refuse(id, std::move(new_id.error()));
        c.id = *new_id;
        // copy_range gives starts relative to the range, so the range start is added back: 40 in a
        // range from 1000 becomes 1040.
        c.start = sat_add(start, c.start);
      }
      const auto ti = detail::track_index(work, t);
      // An unknown track is skipped, yet it still counts in the number returned below.
      if (!ti) continue;
      model::Track& track = work.tracks[*ti].mut();
      model::Playlist fresh;
      // The number is read before the new playlist is added: a track "Vox" with one playlist gets
      // "Vox.02".
      fresh.name = fmt::format("{}.{:02}", track.name, track.playlists.size() + 1);
      fresh.clips = std::move(copies);
      fresh.sort_clips();
      track.playlists.push_back(std::move(fresh));
      // Must follow the push_back, since the new playlist is the last one only from then on.
      track.active_playlist = track.playlists.size() - 1;
    }
    return json{{"tracks", tracks.size()}};
  });
}

// Toggles the clips as a group. If at least one found clip is unmuted, all of them end up muted,
// and only when every one is already muted are they unmuted. The state is worked out from a
// read-only pass before anything is written.
CommandResult mute_clips(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.mute_clips";
  auto clips = engine::params::clip_ids(engine, id, params);
  if (!clips) return std::unexpected(clips.error());

  // Each id: the first clip with it on the active playlists, tracks in
  // session order, as (track index, clip index).
  const model::Session& session = engine.session();
  // Indices are kept instead of pointers, so they can be applied to the session passed to the
  // closure. They stay valid because only the mute flag changes.
  std::vector<std::pair<std::size_t, std::size_t>> found;
  bool any_unmuted = false;
  for (std::uint64_t c : *clips) {
    for (std::size_t ti = 0; ti < session.tracks.size(); ++ti) {
      const model::Playlist* list = session.tracks[ti]->active();
      if (list == nullptr) continue;
      const auto it =
          std::find_if(list->clips.begin(), list->clips.end(), [&](const model::Clip& clip) { return clip.id == c; });
      if (it == list->clips.end()) continue;
      found.emplace_back(ti, std::size_t(it - list->clips.begin()));
      any_unmuted = any_unmuted || !it->muted;
      break;
    }
  }
  // With clips muted, unmuted, muted this is true and only the second one is written. It is false
  // if no clip was found.
  const bool muted = any_unmuted;

  cmd::change_session(engine, [&](model::Session& work) {
    for (const auto& [ti, ci] : found) {
      // Clips already in the target state are skipped before write access to their playlist is
      // requested.
      if (work.tracks[ti]->active()->clips[ci].muted == muted) continue;
      detail::writable_playlist(work, ti).clips[ci].muted = muted;
    }
    return true;
  });
  // The count is the number of ids resolved, including ids that matched no clip on an active
  // playlist.
  return json{{"clips", clips->size()}, {"muted", muted}};
}

}  // namespace dravelin::edit

namespace dravelin::cmd {

std::vector<engine::CommandSpec> edit_duplicate_rows() {
  using engine::CommandSpec;
  const CommandSpec::Check edit_selection = &engine::check::has_edit_selection;
  constexpr std::string_view kRange = "{tracks?, start?, end?}";

  std::vector<CommandSpec> rows;
  // Needs material on the clipboard, while most rows below need an edit selection.
  rows.push_back(make_row("Cmd+Alt+V", "edit.paste_repeat_to_fill", "Repeat to Fill Selection",
                          {"Edit", "Paste Special"}, "{}", &engine::check::clipboard_not_empty,
                          &edit::paste_repeat_to_fill));
  rows.push_back(make_row("Cmd+D", "edit.duplicate", "Duplicate", {"Edit"}, kRange, edit_selection, &edit::duplicate));
  rows.push_back(make_row("Alt+R", "edit.repeat", "Repeat...", {"Edit"}, "{count: n}", edit_selection, &edit::repeat));
  rows.push_back(make_row("Alt+H", "edit.shift", "Shift...", {"Edit"}, "{by: samples|{seconds}, later?: bool}",
                          edit_selection, &edit::shift));
  rows.push_back(make_row("Cmd+Shift+E", "edit.insert_silence", "Insert Silence", {"Edit"}, kRange, edit_selection,
                          &edit::insert_silence));
  rows.push_back(make_row("Alt+Shift+Down", "edit.copy_to_new_playlist", "New Playlist",
                          {"Edit", "Copy Selection to..."}, "{}", edit_selection, &edit::copy_to_new_playlist));
  // Uses the has_selection check in place of the edit-selection one, as the command works on clip
  // ids and reads no range.
  rows.push_back(make_row("Cmd+M", "edit.mute_clips", "Mute", {"Edit"}, "{clips?}", &engine::check::has_selection,
                          &edit::mute_clips));
  return rows;
}

}  // namespace dravelin::cmd
