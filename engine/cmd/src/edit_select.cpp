// Undo and redo, the edit selection commands and the return to the previous
// selection. Only `edit.select` looks before it writes: it takes write access
// only when the edit state it builds differs from the current one.

#include "cmd/edit_select.hpp"
#include "cmd/track_row.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <fmt/format.h>

#include <limits>
#include <nlohmann/json.hpp>
#include <utility>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

namespace check {

// Returns the reason the command cannot run, or nullopt when it can. `restore_last_selection`
// dereferences this result right after finding `previous_selection` empty, so text must come back
// in exactly that case.
std::optional<std::string> has_previous_selection(const engine::Engine& engine) {
  if (!engine.previous_selection) return std::string("no previous selection to restore");
  return std::nullopt;
}

}  // namespace check

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kSelect = "edit.select";
constexpr std::string_view kRestore = "edit.restore_last_selection";

// A braced list whose entries all start with a string turns into a JSON object, not an array.
json range_json(const model::Range& r) { return json{{"end", r.end}, {"start", r.start}}; }

json selection_result(const model::Range& r) { return json{{"selection", range_json(r)}}; }

// The position of the track in the session's track list.
std::optional<std::size_t> track_index(const model::Session& s, std::uint64_t id) {
  // A linear scan on each call, since tracks carry no index of their own; callers that need the
  // position of many ids pay for it once per id.
  for (std::size_t i = 0; i < s.tracks.size(); ++i)
    if (s.tracks[i]->id == id) return i;
  return std::nullopt;
}

bool listed(const std::vector<std::uint64_t>& ids, std::uint64_t id) { return std::ranges::find(ids, id) != ids.end(); }

// ---------------------------------------------------------------------------
// Undo and redo

CommandResult undo(Engine& engine, const json&) { return json{{"undone", engine.undo()}}; }
CommandResult redo(Engine& engine, const json&) { return json{{"redone", engine.redo()}}; }

// ---------------------------------------------------------------------------
// The general setter

// Adds the members of every active edit group that shares a track with the
// list (groups in session order; a group may match through members an
// earlier group added), then puts the list in track-list order, identifiers
// that are no track last.
void expand_groups(const model::Session& s, std::vector<std::uint64_t>& ids) {
  // One pass, so the order of the groups matters. With the list {1}, groups {1,2} then {2,3} give
  // {1,2,3}; the other way round, {2,3} is tested before 2 is in the list and the result is {1,2}.
  for (const model::Group& g : s.groups) {
    if (!g.edit || !g.active) continue;
    if (std::ranges::none_of(g.members, [&](std::uint64_t m) { return listed(ids, m); })) continue;
    // The lookup before each append keeps the list free of duplicates when groups overlap.
    for (std::uint64_t m : g.members)
      if (!listed(ids, m)) ids.push_back(m);
  }
  // Stands in for the index of an unknown identifier. It is larger than any real index, and the
  // stable sort keeps several unknown ones in the order they came.
  constexpr std::size_t kLast = std::numeric_limits<std::size_t>::max();
  std::ranges::stable_sort(ids, {}, [&](std::uint64_t id) { return track_index(s, id).value_or(kLast); });
}

// Each form holds exactly one placeholder, for the identifier `warn_not_selected` passes.
constexpr std::string_view kNoSuchClips = "no clip has id {}: it was not selected";
constexpr std::string_view kNoSuchSources = "no file in the Clip List has id {}: it was not selected";

// The form is chosen at run time, so fmt cannot check it while compiling; a new form must match
// the single integer argument.
void warn_not_selected(std::string_view form, std::uint64_t id) {
  log::log(log::Level::Warn, "dravelin_engine::cmd", fmt::runtime(form), id);
}

// Works in three phases: parse every parameter, build the new edit state in a copy, then store it.
// Each parameter error returns in the first phase, so a rejected call leaves the session as it
// was.
CommandResult select(Engine& engine, const json& params) {
  const model::Session& s = engine.session();
  std::optional<std::vector<std::uint64_t>> tracks;
  // An empty optional means "not mentioned" and leaves the track selection alone, while an engaged
  // but empty list would clear it.
  if (params.is_object() && (params.contains("tracks") || params.contains("track"))) {
    auto list = engine::params::tracks(engine, kSelect, params);
    if (!list) return std::unexpected(list.error());
    tracks = std::move(*list);
  }
  // Two layers: the outer one carries a parse error, the inner one tells whether a position was
  // given at all. Hence the double dereference further down.
  auto start = engine::params::position(engine, kSelect, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = engine::params::position(engine, kSelect, params, "end");
  if (!end) return std::unexpected(end.error());
  std::optional<std::vector<std::uint64_t>> clips;
  std::optional<std::vector<std::uint64_t>> sources;
  if (params.is_object()) {
    // Only an array counts; any other type is treated as if the key were absent.
    if (auto it = params.find("clips"); it != params.end() && it->is_array()) clips = engine::params::distinct_ids(*it);
    if (auto it = params.find("sources"); it != params.end() && it->is_array())
      sources = engine::params::distinct_ids(*it);
  }
  const bool exact = engine::params::bool_or(params, "exact", false);

  model::EditState next = s.edit;
  if (tracks) {
    // With `exact` the list also skips the sorting done in `expand_groups`, so it keeps the order
    // in which it was parsed.
    if (!exact) expand_groups(s, *tracks);
    next.selected_tracks = std::move(*tracks);
  }
  // The start decides whether the range is written; an end on its own is parsed but changes
  // nothing. Negative positions become 0 and reversed ones are swapped: start 500 with end 200
  // gives {200, 500}, and start -50 without an end gives the insertion point {0, 0}.
  if (*start) {
    const std::int64_t a = std::max<std::int64_t>(**start, 0);
    const std::int64_t b = *end ? std::max<std::int64_t>(**end, 0) : a;
    next.selection = {std::min(a, b), std::max(a, b)};
  }
  // Runs after the track and range steps on purpose: clips that are found override both. Clips at
  // 100 with length 50 and at 300 with length 100 select {100, 400} and the tracks that hold them.
  if (clips) {
    std::optional<model::Range> span;
    std::vector<std::uint64_t> holders;
    std::vector<std::uint64_t> found_clips;
    for (std::uint64_t id : *clips) {
      auto found = s.find_clip_and_track(id);
      if (!found) {
        warn_not_selected(kNoSuchClips, id);
        continue;
      }
      found_clips.push_back(id);
      const model::Clip& c = *found->second;
      const std::int64_t c_end = sat_add(c.start, c.length);
      // The first clip found seeds the span and later ones widen it. Starting from {0, 0} instead
      // would pull every span back to the origin.
      span = span ? model::Range{std::min(span->start, c.start), std::max(span->end, c_end)}
                  : model::Range{c.start, c_end};
      if (!listed(holders, found->first)) holders.push_back(found->first);
    }
    // When no identifier matched, the range and tracks set above stand, but the clip selection
    // still becomes empty.
    if (span) {
      next.selection = *span;
      next.selected_tracks = std::move(holders);
    }
    next.selected_clips = std::move(found_clips);
  }
  // A new range, clip list or source list replaces the old source selection. A call that names
  // only tracks passes this block by, so selected clips and sources survive it.
  if (clips || *start || sources) {
    next.selected_sources.clear();
    if (sources)
      for (std::uint64_t id : *sources) {
        // Unknown sources are dropped with a warning and do not fail the command, just like
        // unknown clips.
        if (std::ranges::any_of(s.sources, [&](const model::Source& src) { return src.id == id; }))
          next.selected_sources.push_back(id);
        else
          warn_not_selected(kNoSuchSources, id);
      }
    // A clip list given by the caller was already stored above; otherwise the old clips no longer
    // fit the new range or sources.
    if (!clips) next.selected_clips.clear();
  }
  // Must follow every write to the range, so that the timeline gets the final one, including a
  // span taken from clips.
  if (next.link_timeline_edit) next.timeline_selection = next.selection;

  // Built before `next` is moved from below; afterwards its lists could be empty.
  json result{{"selection", range_json(next.selection)},
              {"tracks", next.selected_tracks},
              {"clips", next.selected_clips},
              {"sources", next.selected_sources}};
  if (!(next == s.edit)) engine.session_mut().edit = std::move(next);
  return result;
}

// ---------------------------------------------------------------------------
// Whole-selection commands

CommandResult select_all(Engine& engine, const json&) {
  // Read before the write access is taken and used both for the range and the reply.
  const std::int64_t end = engine.session().end();
  model::Session& s = engine.session_mut();
  s.edit.selected_tracks.clear();
  // Hidden tracks stay out. The clip and source selections are not touched here.
  for (const auto& t : s.tracks)
    if (!t->hidden) s.edit.selected_tracks.push_back(t->id);
  // Taking the minimum and maximum with 0 keeps start <= end even if the session end were
  // negative.
  s.edit.selection = {std::min<std::int64_t>(0, end), std::max<std::int64_t>(0, end)};
  return json{{"end", end}, {"tracks", s.edit.selected_tracks.size()}};
}

CommandResult select_none(Engine& engine, const json&) {
  model::EditState& edit = engine.session_mut().edit;
  edit.selected_tracks.clear();
  edit.selected_clips.clear();
  edit.selected_sources.clear();
  // Collapses the range onto its start, so the insertion point stays where it was and does not
  // jump to 0.
  edit.selection.end = edit.selection.start;
  return json::object();
}

// A one-time copy that does not look at `link_timeline_edit`; `timeline_to_selection` is its
// mirror image.
CommandResult selection_to_timeline(Engine& engine, const json&) {
  model::EditState& edit = engine.session_mut().edit;
  edit.timeline_selection = edit.selection;
  return json::object();
}

CommandResult timeline_to_selection(Engine& engine, const json&) {
  model::EditState& edit = engine.session_mut().edit;
  edit.selection = edit.timeline_selection;
  return json::object();
}

// ---------------------------------------------------------------------------
// Moving and resizing the range

// By its own length (at least 1 sample) to the left (-1) or right (+1),
// kept from starting before 0.
CommandResult move_selection(Engine& engine, int direction) {
  model::Range& r = engine.session_mut().edit.selection;
  const std::int64_t length = sat_sub(r.end, r.start);
  // An empty or reversed range still moves, by one sample. A range {1000, 1480} moved right
  // becomes {1480, 1960}.
  const std::int64_t step = length < 2 ? 1 : length;
  const std::int64_t by = direction < 0 ? sat_neg(step) : step;
  r.start = sat_add(r.start, by);
  r.end = sat_add(r.end, by);
  // Shifts both ends back by the same amount, so the length survives the stop at 0: {100, 400}
  // moved left is first {-200, 100} and then {0, 300}.
  if (r.start < 0) {
    const std::int64_t back = sat_neg(r.start);
    r.start = 0;
    r.end = sat_add(r.end, back);
  }
  return selection_result(r);
}

// The length times one half (halves rounded away from zero) or times two,
// saturating; the start stays.
std::int64_t scaled_length(std::int64_t length, bool halve) {
  if (!halve) return sat_mul(length, 2);
  // The wider type is needed because the smallest 64-bit value has no positive counterpart.
  const i128 magnitude = length < 0 ? -i128(length) : i128(length);
  // Adding the remainder rounds away from zero: 5 gives 2 + 1 = 3, -5 gives -3. A length of 1
  // stays 1, so repeated halving never empties a range.
  const i128 half = magnitude / 2 + magnitude % 2;
  return sat_i64(length < 0 ? -half : half);
}

// Only the end moves: {100, 105} halves to {100, 103} and doubles to {100, 110}. An empty range
// stays empty both ways.
CommandResult scale_selection(Engine& engine, bool halve) {
  model::Range& r = engine.session_mut().edit.selection;
  r.end = sat_add(r.start, scaled_length(sat_sub(r.end, r.start), halve));
  return selection_result(r);
}

// ---------------------------------------------------------------------------
// Growing and shrinking the track selection

// Shown in the track list: not hidden, and its direct folder (when it names
// a track) is open.
bool eligible(const model::Session& s, const model::Track& t) {
  if (t.hidden) return false;
  if (!t.folder) return true;
  const model::Track* parent = s.track_by_id(*t.folder);
  return parent == nullptr || parent->folder_open;
}

CommandResult extend_selection(Engine& engine, bool up) {
  model::Session& s = engine.session_mut();
  std::vector<std::uint64_t>& selected = s.edit.selected_tracks;
  std::optional<std::size_t> top;
  std::optional<std::size_t> bottom;
  // Finds the outermost selected tracks by their place in the track list, because the selection
  // itself need not be sorted. Identifiers without a track are skipped.
  for (std::uint64_t id : selected) {
    const auto i = track_index(s, id);
    if (!i) continue;
    top = top ? std::min(*top, *i) : *i;
    bottom = bottom ? std::max(*bottom, *i) : *i;
  }
  std::optional<std::uint64_t> add;
  // With no selected track left in the session, both directions start from the first eligible
  // track.
  if (!top) {
    for (const auto& t : s.tracks)
      if (eligible(s, *t)) {
        add = t->id;
        break;
      }
  } else if (up) {
    // The test reads the index before it is lowered, so from a top of 3 the loop visits 2, 1, 0
    // and ends without wrapping the unsigned value. A top of 0 visits nothing.
    for (std::size_t i = *top; i-- > 0;)
      if (eligible(s, *s.tracks[i])) {
        add = s.tracks[i]->id;
        break;
      }
  } else {
    // Searches strictly below the lowest selected track, so the track found cannot already be in
    // the selection.
    for (std::size_t i = *bottom + 1; i < s.tracks.size(); ++i)
      if (eligible(s, *s.tracks[i])) {
        add = s.tracks[i]->id;
        break;
      }
  }
  if (add) {
    // Adding at the front or the back matches `remove_selection_end`, which takes entries off the
    // same ends.
    if (up) {
      selected.insert(selected.begin(), *add);
    } else {
      selected.push_back(*add);
    }
  }
  return json{{"tracks", selected}};
}

// Top and bottom mean the first and last entry of the stored list, not a position looked up in the
// track list. An empty selection is left as it is.
CommandResult remove_selection_end(Engine& engine, bool top) {
  std::vector<std::uint64_t>& selected = engine.session_mut().edit.selected_tracks;
  if (!selected.empty()) selected.erase(top ? selected.begin() : selected.end() - 1);
  return json::object();
}

// ---------------------------------------------------------------------------
// Back to the previous selection

// The stored range and the stored tracks that still exist; run again, it
// swaps back, since execution remembers the selection it replaces.
CommandResult restore_last_selection(Engine& engine, const json&) {
  if (!engine.previous_selection)
    return std::unexpected(CommandError::bad_params_str(kRestore, *check::has_previous_selection(engine)));
  // A copy, not a reference, so the values being applied stay fixed even if the engine's
  // remembered selection changes during the command.
  const engine::PreviousSelection stored = *engine.previous_selection;
  model::Session& s = engine.session_mut();
  s.edit.selection = {stored.start, stored.end};
  s.edit.selected_tracks.clear();
  // Tracks deleted since then are left out, and the others keep their stored order. Clip and
  // source selections are not restored.
  for (std::uint64_t id : stored.tracks)
    if (s.track_by_id(id) != nullptr) s.edit.selected_tracks.push_back(id);
  return selection_result(s.edit.selection);
}

// ---------------------------------------------------------------------------
// The rows

using Check = std::optional<std::string> (*)(const Engine&);

// Turns a handler with one fixed argument into a command handler that ignores its JSON parameters.
// `Arg` is deduced from both the handler and the value, so the two types must match exactly: an
// int for the direction, a bool for the flags.
template <class Arg>
CommandSpec::Run with(CommandResult (*handler)(Engine&, Arg), Arg arg) {
  return [handler, arg](Engine& e, const json&) { return handler(e, arg); };
}

}  // namespace

// Ties every handler above to its identifier, menu path, parameter text and availability check.
// All rows pass `kNotUndoable`, so a new selection command should follow suit unless it edits more
// than the selection.
std::vector<engine::CommandSpec> edit_select_rows() {
  using std::nullopt;
  // The explicit pointer type gives both checks one common signature.
  const Check always = &engine::check::always;
  const Check has_tracks = &engine::check::has_tracks;
  const std::vector<std::string_view> edit = {"Edit"};
  const std::vector<std::string_view> selection = {"Edit", "Selection"};

  std::vector<CommandSpec> rows;
  rows.push_back(make_row("Cmd+Z", "edit.undo", "Undo", edit, "{}", &engine::check::can_undo, &undo, kNotUndoable));
  rows.push_back(
      make_row("Cmd+Shift+Z", "edit.redo", "Redo", edit, "{}", &engine::check::can_redo, &redo, kNotUndoable));
  // The check here is the one whose text the handler reports, so both places give the same reason.
  rows.push_back(make_row("Cmd+Alt+Z", kRestore, "Restore Last Selection", edit, "{}", &check::has_previous_selection,
                          &restore_last_selection, kNotUndoable));
  rows.push_back(make_row("Cmd+A", "edit.select_all", "Select All", edit, "{}", always, &select_all, kNotUndoable));
  // Has neither shortcut nor menu path; the parameter text is the summary of what `select` reads.
  rows.push_back(make_row(nullopt, kSelect, "Set Edit Selection", {},
                          "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: "
                          "bool (ignore edit groups)}",
                          always, &select, kNotUndoable));
  rows.push_back(make_row(nullopt, "edit.select_none", "Deselect All", {}, "{}", always, &select_none, kNotUndoable));
  rows.push_back(make_row("Alt+Shift+5", "edit.selection_to_timeline", "Change Timeline to Match Edit", selection, "{}",
                          always, &selection_to_timeline, kNotUndoable));
  rows.push_back(make_row("Alt+Shift+6", "edit.timeline_to_selection", "Change Edit to Match Timeline", selection, "{}",
                          always, &timeline_to_selection, kNotUndoable));
  // The bound number is the direction: -1 moves left, +1 moves right.
  rows.push_back(make_row("Cmd+Alt+L", "edit.move_selection_left", "Move Edit Left", selection, "{}", always,
                          with(&move_selection, -1), kNotUndoable));
  rows.push_back(make_row("Cmd+Alt+'", "edit.move_selection_right", "Move Edit Right", selection, "{}", always,
                          with(&move_selection, +1), kNotUndoable));
  // The flag is `halve`: true here, false in the next row, which doubles.
  rows.push_back(make_row(nullopt, "edit.halve_selection", "Halve Edit", selection, "{}", always,
                          with(&scale_selection, true), kNotUndoable));
  rows.push_back(make_row(nullopt, "edit.double_selection", "Double Edit", selection, "{}", always,
                          with(&scale_selection, false), kNotUndoable));
  // True extends upwards; in the two removal rows below, true means the top end.
  rows.push_back(make_row("Ctrl+Shift+P", "edit.extend_selection_up", "Extend Edit Up", selection, "{}", has_tracks,
                          with(&extend_selection, true), kNotUndoable));
  rows.push_back(make_row("Ctrl+Shift+;", "edit.extend_selection_down", "Extend Edit Down", selection, "{}", has_tracks,
                          with(&extend_selection, false), kNotUndoable));
  rows.push_back(make_row(nullopt, "edit.remove_selection_top", "Remove Edit from Top", selection, "{}", has_tracks,
                          with(&remove_selection_end, true), kNotUndoable));
  rows.push_back(make_row(nullopt, "edit.remove_selection_bottom", "Remove Edit from Bottom", selection, "{}",
                          has_tracks, with(&remove_selection_end, false), kNotUndoable));
  return rows;
}

}  // namespace dravelin::cmd
