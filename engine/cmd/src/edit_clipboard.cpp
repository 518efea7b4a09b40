// Cut, copy, paste and clear, with their clip-gain and automation variants.

#include "cmd/edit_clipboard.hpp"
#include "cmd/track_row.hpp"
#include "command_texts.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

#include "cmd/edit_more.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::edit {

using engine::Clipboard;
using engine::CommandError;
using engine::CommandResult;
using nlohmann::json;

namespace {

// Implements the clipboard commands and builds the rows that bind them to keys, menus and
// availability checks. Commands resolve their tracks, range or clips from the JSON params first,
// and an error there is returned as the command's result. Copying fills a Clipboard with clips,
// automation and markers at positions relative to the range start, and paste adds its own position
// back. A cut is the same copy followed by a clear, and engine.clipboard is the state that carries
// material from one command to the next. Ranges are half-open throughout, so a point at the end
// position is left alone.
constexpr std::string_view kClipboardSelectionEmpty = "selection is empty";
// Handed to the parameter lookup by the one routine behind the clear-automation rows, so they
// share this id there instead of using their own row ids.
constexpr std::string_view kClearAutomationId = "edit.clear_automation";
constexpr std::string_view kCopyClipGainId = "edit.copy_clip_gain";

// Params that are not a JSON object, null included, name nothing, so callers may ask without
// checking the type first.
bool names(const json& params, std::string_view key) { return params.is_object() && params.contains(key); }

// Tracks may be given in the plural or the singular form, and either one counts as naming them.
bool names_tracks(const json& params) { return names(params, "tracks") || names(params, "track"); }

bool contains(const std::vector<std::uint64_t>& ids, std::uint64_t id) {
  return std::ranges::find(ids, id) != ids.end();
}

// Each track once, first occurrence kept: a range is cleared from a track
// once however often the list names it (a second shuffling clear would
// remove material that was never copied).
std::vector<std::uint64_t> distinct(const std::vector<std::uint64_t>& tracks) {
  // The list {4, 7, 4} gives {4, 7}. The search is linear per entry, which keeps the caller's
  // order without a second container.
  std::vector<std::uint64_t> out;
  for (std::uint64_t t : tracks)
    if (!contains(out, t)) out.push_back(t);
  return out;
}

// Compares the later start with the earlier end, so touching is not overlapping: a clip at
// 100..200 and the range 200..300 give 200 < 200, which is false. An empty range never overlaps,
// not even inside a clip, so callers with a bare cursor need a different test.
bool overlaps(const model::Clip& c, std::int64_t start, std::int64_t end) {
  return std::max(c.start, start) < std::min(clip_end(c), end);
}

// Sets the gain of the first clip with each id (tracks in session order) to
// 0 dB without an envelope.
void reset_gain(model::Session& work, const std::vector<std::uint64_t>& clips) {
  // An id found on no active playlist is passed over silently, and only active playlists are
  // searched.
  for (std::uint64_t id : clips) {
    for (std::size_t i = 0; i < work.tracks.size(); ++i) {
      const model::Playlist* list = work.tracks[i]->active();
      if (list == nullptr) continue;
      const auto it = std::ranges::find(list->clips, id, &model::Clip::id);
      if (it == list->clips.end()) continue;
      // The position is carried over as an index because the iterator belongs to the read-only
      // list. mut() is called only once the clip is known to be there, so tracks without a match
      // are not opened for writing.
      const auto at = std::size_t(it - list->clips.begin());
      model::Clip& c = work.tracks[i].mut().active()->clips[at];
      c.gain_db = 0.0f;
      c.gain_env.clear();
      // Stops at the first track holding the id, so one id resets at most one clip.
      break;
    }
  }
}

}  // namespace

// Removes the points with start <= at < end from the track's lanes of the
// kind; the track is written only when a point goes. Returns the count.
std::size_t remove_lane_points(model::Session& work, std::uint64_t track, std::int64_t start, std::int64_t end,
                               LaneKind kind) {
  const model::Track* t = work.track_by_id(track);
  // An unknown track and an empty or reversed range both count as nothing to remove, not as an
  // error.
  if (t == nullptr || !(start < end)) return 0;
  std::size_t removed = 0;
  // The track is looked up again at each use instead of through t, so no read depends on a pointer
  // taken before a write to the track.
  for (std::size_t l = 0; l < work.track_by_id(track)->automation.size(); ++l) {
    const model::AutomationLane& lane = work.track_by_id(track)->automation[l];
    if (!lane_of_kind(lane.param, kind)) continue;
    // The read-only test uses the same bounds as the removal below, so a lane without a matching
    // point never asks for write access.
    const bool inside =
        std::ranges::any_of(lane.points, [&](const model::AutomationPoint& p) { return start <= p.at && p.at < end; });
    if (inside) removed += work.track_by_id_mut(track)->automation[l].remove_range(start, end);
  }
  return removed;
}

// ---------------------------------------------------------------------------
// Shared routines

std::expected<std::vector<model::Clip>, std::string> clear_for_cut(model::Session& session, std::uint64_t track,
                                                                   std::int64_t start, std::int64_t end, bool shuffle,
                                                                   bool automation) {
  // Points go first, while start and end still describe the positions that were copied. The number
  // removed is dropped, and the result reports only what clear_range returns.
  if (automation) remove_lane_points(session, track, start, end, LaneKind::All);
  return clear_range(session, track, start, end, shuffle);
}

// Picks the clips a clear acts on. Named clips win, and with no tracks named the general clip
// lookup decides. With only tracks named, the selected clips lying on those tracks are used, or,
// if no clip is selected, the clips under the edit selection. In that last case the range comes
// from the session's selection, not from a start or end in params.
std::expected<std::vector<std::uint64_t>, CommandError> clear_targets(const engine::Engine& engine, std::string_view id,
                                                                      const json& params) {
  if (names(params, "clips") || names(params, "clip") || !names_tracks(params))
    return engine::params::clip_ids(engine, id, params);
  auto tracks = engine::params::tracks_or_selection(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  const model::Session& s = engine.session();
  const model::EditState& edit = s.edit;
  std::vector<std::uint64_t> out;
  // A clip selection takes precedence even if none of its clips lie on the named tracks; the
  // result is then empty and the range selection is not tried.
  if (!edit.selected_clips.empty()) {
    for (std::uint64_t c : edit.selected_clips) {
      for (const auto& t : s.tracks) {
        const model::Playlist* list = t->active();
        if (!contains(*tracks, t->id) || list == nullptr) continue;
        if (std::ranges::find(list->clips, c, &model::Clip::id) == list->clips.end()) continue;
        out.push_back(c);
        // One match is enough, so a selected id is listed once even if several named tracks hold a
        // clip with it.
        break;
      }
    }
    return out;
  }
  const auto [sel_start, sel_end] = edit.selection;
  for (const auto& t : s.tracks) {
    const model::Playlist* list = t->active();
    if (!contains(*tracks, t->id) || list == nullptr) continue;
    for (const model::Clip& c : list->clips) {
      // A selection without length is treated as a cursor, because overlaps would reject every
      // clip. With the cursor at 500, a clip at 500..900 is hit and one at 200..500 is not, since
      // a clip's end is exclusive.
      const bool hit =
          sel_start < sel_end ? overlaps(c, sel_start, sel_end) : (c.start <= sel_start && sel_start < clip_end(c));
      if (hit) out.push_back(c.id);
    }
  }
  return out;
}

// ---------------------------------------------------------------------------
// Cut and copy

CommandResult cut_copy(engine::Engine& engine, const json& params, bool cut, std::string_view id) {
  auto targets_and_range = engine::params::tracks_and_range(engine, id, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  const auto [start, end] = range;
  if (end <= start) return refuse(id, std::string(kClipboardSelectionEmpty));

  const model::Session& session = engine.session();
  Clipboard board = Clipboard::create(session, start, end);
  std::size_t copies = 0;
  for (std::uint64_t t : tracks) {
    // Clips and automation each get one entry per listed track, before the check for a missing
    // track. The two lists therefore stay parallel, and paste can pick an entry from either by
    // track index.
    std::vector<model::Clip>& clips = board.clips.emplace_back(copy_range(session, t, start, end));
    copies += clips.size();
    std::vector<model::AutomationLane>& lanes = board.automation.emplace_back();
    const model::Track* track = session.track_by_id(t);
    if (track == nullptr) continue;
    for (const model::AutomationLane& lane : track->automation) {
      // A lane is recorded even when none of its points fall in the range; paste then leaves the
      // destination's points alone for that parameter.
      model::AutomationLane& copy = lanes.emplace_back();
      copy.param = lane.param;
      copy.enabled = lane.enabled;
      // Positions are stored relative to the range start: with start 1000, a point at 1500 is kept
      // as 500.
      for (const model::AutomationPoint& p : lane.points)
        if (start <= p.at && p.at < end) copy.points.push_back({sat_sub(p.at, start), p.value});
    }
  }
  for (const model::MemoryLocation& m : session.markers) {
    // A marker belongs to the range by its start alone. Its end is shifted by the same amount and
    // may lie beyond the copied length.
    if (m.kind != model::MarkerKind::Marker || m.start < start || m.start >= end) continue;
    model::MemoryLocation& copy = board.markers.emplace_back(m);
    copy.start = sat_sub(m.start, start);
    copy.end = sat_sub(m.end, start);
  }

  if (cut) {
    model::Session& work = engine.session_mut();
    // Both settings are read once before the loop, so every track is cleared in the same way.
    const bool shuffle = work.edit.edit_mode == model::EditMode::Shuffle;
    const bool automation = work.edit.automation_follows_edit;
    // The clipboard keeps an entry for each time a track is listed, but the clearing works on the
    // list without repeats.
    for (std::uint64_t t : distinct(tracks))
      if (auto cleared = clear_for_cut(work, t, start, end, shuffle, automation); !cleared)
        return refuse(id, std::move(cleared.error()));
    // The cut material is gone, so the selection shrinks to a cursor where it began.
    work.edit.selection = {start, start};
  }
  // Read before the move below, because board must not be relied on afterwards.
  const std::int64_t length = board.length;
  engine.clipboard = std::move(board);
  return json{{"clips", copies}, {"length", length}};
}

namespace {

// ---------------------------------------------------------------------------
// Paste

CommandResult paste(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.paste";
  auto tracks = engine::params::tracks_or_selection(engine, id, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = engine::params::position(engine, id, params, "at");
  if (!at) return std::unexpected(at.error());
  // Works on its own copy, so the entries stay fixed while the session is being changed.
  const Clipboard board = *engine.clipboard;
  if (auto refusal = board.paste_refusal()) return refuse(id, std::move(*refusal));

  const model::Session& session = engine.session();
  // Copied by value, so the loop keeps using the original selection whatever the edits do to the
  // session.
  const model::Range selection = session.edit.selection;
  std::int64_t pos = selection.start;
  if (*at) {
    pos = **at;
  } else if (session.edit.edit_mode == model::EditMode::GridRelative) {
    // Takes the grid line at or before the cursor and adds the offset stored with the clipboard.
    // With a cursor at 50000, a line at 48000 and an offset of 500, the paste lands at 48500.
    const std::int64_t line =
        session.edit.grid.floor(selection.start, session.sample_rate, session.tempo, session.frame_rate);
    pos = sat_add(line, board.grid_offset);
  }
  // A clipboard marked as automation only does not use shuffle behaviour, whatever the edit mode.
  const bool shuffle = session.edit.edit_mode == model::EditMode::Shuffle && !board.automation_only;
  // Selected material is replaced only in shuffle, and only when the caller gave no position,
  // since an explicit position need not have anything to do with the selection.
  const bool replace = !*at && selection.start < selection.end && shuffle;

  model::Session& work = engine.session_mut();
  const bool automation = work.edit.automation_follows_edit;
  const std::size_t clip_entries = board.clips.size();
  const std::size_t lane_entries = board.automation.size();
  const std::int64_t paste_end = sat_add(pos, board.length);
  std::size_t pasted = 0;
  for (std::size_t k = 0; k < tracks->size(); ++k) {
    // Must come before the modulo below, which would otherwise divide by zero.
    if (clip_entries == 0) break;
    const std::uint64_t t = (*tracks)[k];
    // The selected range is cleared before the paste, so what goes is the old material and not the
    // clips just placed.
    if (replace)
      if (auto cleared = clear_for_cut(work, t, selection.start, selection.end, true, automation); !cleared)
        return refuse(id, std::move(cleared.error()));
    // Clipboard entries are reused in turn when there are more tracks than entries: two entries
    // over five tracks are taken as 0, 1, 0, 1, 0.
    auto ids = paste_clips(work, t, pos, board.clips[k % clip_entries], board.length, shuffle);
    if (!ids) return refuse(id, std::move(ids.error()));
    pasted += ids->size();
    // The second test is true only when there are no automation entries: the divisor is then 1 and
    // 0 >= 0 holds. With one or more entries the remainder is always smaller than the count, so
    // the indexing below stays in bounds.
    if (!automation || k % std::max<std::size_t>(lane_entries, 1) >= lane_entries) continue;
    model::Track* track = work.track_by_id_mut(t);
    if (track == nullptr) continue;
    for (const model::AutomationLane& copied : board.automation[k % lane_entries]) {
      model::AutomationLane& lane = track->lane_or_insert(copied.param);
      // The lane exists on the track from here on, but without copied points its present ones are
      // kept.
      if (copied.points.empty()) continue;
      // Old points in the pasted span go first, so the result there is the copied curve and not a
      // mix of both.
      lane.remove_range(pos, paste_end);
      for (const model::AutomationPoint& p : copied.points) lane.set_point(sat_add(pos, p.at), p.value);
    }
  }
  // Selects the pasted span. Ordering the two ends keeps start <= end even for a negative length.
  work.edit.selection = {std::min(pos, paste_end), std::max(pos, paste_end)};
  return json{{"pasted", pasted}};
}

// ---------------------------------------------------------------------------
// Clear

CommandResult clear(engine::Engine& engine, const json& params) {
  constexpr std::string_view id = "edit.clear";
  auto targets_and_range = engine::params::tracks_and_range(engine, id, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  auto clips = clear_targets(engine, id, params);
  if (!clips) return std::unexpected(clips.error());
  const auto [start, end] = range;

  model::Session& work = engine.session_mut();
  std::size_t removed = 0;
  if (end <= start && !clips->empty()) {
    for (std::size_t i = 0; i < work.tracks.size(); ++i) {
      // Tracks are tested read-only first, so only those that lose a clip are opened for writing.
      // All session tracks are searched, since the ids alone decide.
      const model::Playlist* list = work.tracks[i]->active();
      if (list == nullptr ||
          std::ranges::none_of(list->clips, [&](const model::Clip& c) { return contains(*clips, c.id); }))
        continue;
      removed += std::erase_if(work.tracks[i].mut().active()->clips,
                               [&](const model::Clip& c) { return contains(*clips, c.id); });
    }
    // The selection may still name clips that were just deleted, so it is emptied.
    work.edit.selected_clips.clear();
    return json{{"removed", removed}};
  }
  const bool shuffle = work.edit.edit_mode == model::EditMode::Shuffle;
  for (std::uint64_t t : distinct(tracks)) {
    auto cleared = clear_range(work, t, start, end, shuffle);
    if (!cleared) return refuse(id, std::move(cleared.error()));
    // Counts the clips that clear_range hands back for each track.
    removed += cleared->size();
  }
  return json{{"removed", removed}};
}

// ---------------------------------------------------------------------------
// Clip gain

CommandResult clear_clip_gain(engine::Engine& engine, const json& params) {
  auto clips = clear_targets(engine, "edit.clear_clip_gain", params);
  if (!clips) return std::unexpected(clips.error());
  reset_gain(engine.session_mut(), *clips);
  // Reports how many ids were targeted, not how many clips had a gain to reset.
  return json{{"clips", clips->size()}};
}

// Clears the gain of exactly the clips whose gain the copy took: those of
// the tracks overlapping the range.
CommandResult cut_clip_gain(engine::Engine& engine, const json& params) {
  // The copy runs first because the reset destroys the values it reads. If it fails, its error is
  // returned and no gain is touched.
  if (auto copied = copy_clip_gain(engine, params); !copied) return copied;
  auto targets_and_range = engine::params::tracks_and_range(engine, kCopyClipGainId, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  const auto [start, end] = range;
  std::vector<std::uint64_t> clips;
  for (std::uint64_t t : tracks) {
    const model::Playlist* list = active_playlist(engine.session(), t);
    if (list == nullptr) continue;
    for (const model::Clip& c : list->clips)
      if (overlaps(c, start, end) && !contains(clips, c.id)) clips.push_back(c.id);
  }
  reset_gain(engine.session_mut(), clips);
  return json{{"clips", clips.size()}};
}

// ---------------------------------------------------------------------------
// Automation

CommandResult clear_automation(engine::Engine& engine, const json& params, LaneKind kind) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kClearAutomationId, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  model::Session& work = engine.session_mut();
  std::size_t removed = 0;
  // A track listed twice does no harm: the second pass finds no points left in the range and adds
  // 0.
  for (std::uint64_t t : tracks) removed += remove_lane_points(work, t, range.start, range.end, kind);
  return json{{"points_removed", removed}};
}

}  // namespace

}  // namespace dravelin::edit

namespace dravelin::cmd {

namespace {

using engine::CommandSpec;
using nlohmann::json;

// The lambda keeps only a view of the id, so the characters must outlive the returned function.
// The string literals passed below do.
CommandSpec::Run cut_copy(bool cut, std::string_view id) {
  return [cut, id](engine::Engine& e, const json& p) { return edit::cut_copy(e, p, cut, id); };
}

CommandSpec::Run clear_automation(edit::LaneKind kind) {
  // Binds the lane kind, so several rows can share one routine.
  return [kind](engine::Engine& e, const json& p) { return edit::clear_automation(e, p, kind); };
}

}  // namespace

std::vector<engine::CommandSpec> edit_clipboard_rows() {
  using edit::LaneKind;
  // Shared by the rows that act on the selected range; paste depends on the clipboard instead and
  // has its own check.
  const CommandSpec::Check selection = &engine::check::has_edit_selection;
  const std::vector<std::string_view> edit = {"Edit"};
  const std::vector<std::string_view> cut_special = {"Edit", "Cut Special"};
  const std::vector<std::string_view> clear_special = {"Edit", "Clear Special"};
  constexpr std::string_view kRange = "{tracks?, start?, end?}";

  std::vector<CommandSpec> rows;
  rows.push_back(make_row("Cmd+X", "edit.cut", "Cut", edit, kRange, selection, cut_copy(true, "edit.cut")));
  // Marked as not undoable because a plain copy changes the clipboard and leaves the session as it
  // was.
  rows.push_back(
      make_row("Cmd+C", "edit.copy", "Copy", edit, kRange, selection, cut_copy(false, "edit.copy"), kNotUndoable));
  rows.push_back(make_row("Cmd+V", "edit.paste", "Paste", edit, "{tracks?, at?}", &engine::check::clipboard_not_empty,
                          &edit::paste));
  rows.push_back(make_row("Cmd+B", "edit.clear", "Clear", edit, kRange, selection, &edit::clear));
  rows.push_back(
      make_row("Cmd+Ctrl+X", "edit.cut_clip_gain", "Clip Gain", cut_special, "{}", selection, &edit::cut_clip_gain));
  rows.push_back(make_row("Cmd+Ctrl+B", "edit.clear_clip_gain", "Clip Gain", clear_special, "{}", selection,
                          &edit::clear_clip_gain));
  // This and the following rows pass std::nullopt where the others give a key, so they have no
  // shortcut.
  rows.push_back(make_row(std::nullopt, "edit.cut_all_automation", "All Automation", cut_special, kRange, selection,
                          [](engine::Engine& e, const json& p) {
                            return edit::cut_copy_automation(e, p, LaneKind::All, true, "edit.cut_all_automation");
                          }));
  rows.push_back(make_row(std::nullopt, "edit.clear_all_automation", "All Automation", clear_special, "{}", selection,
                          clear_automation(LaneKind::All)));
  rows.push_back(make_row(std::nullopt, "edit.clear_pan_automation", "Pan Automation", clear_special, "{}", selection,
                          clear_automation(LaneKind::Pan)));
  rows.push_back(make_row(std::nullopt, "edit.clear_plugin_automation", "Plugin Automation", clear_special, "{}",
                          selection, clear_automation(LaneKind::Plugin)));
  return rows;
}

}  // namespace dravelin::cmd
