// The trim commands: to the edit range, to the insertion point, to the file
// boundaries and to fill the edit range.

#include "cmd/edit_trim.hpp"
#include "cmd/track_row.hpp"

#include <algorithm>
#include <limits>
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>
#include <utility>

#include "cmd/edit_iter.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "placement_internal.hpp"

namespace dravelin::edit {

namespace {

constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();

// Holds positions, not pointers, so it can be used again after write access to the playlist has
// been taken.
struct Found {
  std::size_t track = 0;
  std::size_t index = 0;
};

// The first clip with the id on the active playlists (tracks in session order).
std::optional<Found> locate(const model::Session& session, std::uint64_t id) {
  // Tracks without an active playlist are passed over.
  for (std::size_t t = 0; t < session.tracks.size(); ++t) {
    const model::Playlist* list = session.tracks[t]->active();
    if (list == nullptr) continue;
    for (std::size_t i = 0; i < list->clips.size(); ++i)
      if (list->clips[i].id == id) return Found{t, i};
  }
  return std::nullopt;
}

}  // namespace

// Gives nullopt when the clip is on no active playlist, holds no audio, or names a source the
// session does not have. A result therefore proves that `locate` succeeds and the content is
// audio, which `trim_within_file` relies on.
std::optional<FileBoundaryLimits> file_boundary_limits(const model::Session& session, std::uint64_t id) {
  const std::optional<Found> at = locate(session, id);
  if (!at) return std::nullopt;
  const std::vector<model::Clip>& clips = session.tracks[at->track]->active()->clips;
  const model::Clip& clip = clips[at->index];
  const auto* audio = std::get_if<model::content::Audio>(&clip.content);
  if (audio == nullptr) return std::nullopt;
  const auto source = std::ranges::find(session.sources, audio->source, &model::Source::id);
  if (source == session.sources.end()) return std::nullopt;
  FileBoundaryLimits limits;
  // The frame count is unsigned; capping it first keeps the conversion from turning a huge value
  // negative.
  limits.source_frames = std::int64_t(std::min<std::uint64_t>(source->frames, std::uint64_t(kI64Max)));
  // Capped at the clip's own start, so a neighbour that already overlaps the clip cannot force it
  // to shrink. The limit on the other side is held at the clip's end for the same reason.
  limits.previous = std::min(previous_limit(clip, clips, kI64Min), clip.start);
  limits.next = std::max(next_clip_start_in(clips, clip, kI64Max), clip_end(clip));
  return limits;
}

namespace {

using engine::CommandError;
using engine::CommandResult;
using nlohmann::json;

json trimmed(std::uint64_t count) { return json{{"trimmed", count}}; }

// Trims each listed audio clip between its file boundaries, its neighbours
// and the optional range. A clip whose audio starts before the timeline's
// origin keeps its start at 0 or later.
std::uint64_t trim_within_file(model::Session& s, std::span<const std::uint64_t> ids,
                               std::optional<model::Range> range) {
  // Each clip is handled completely before the next, so a later one sees its neighbours as already
  // trimmed.
  std::uint64_t count = 0;
  for (const std::uint64_t id : ids) {
    const std::optional<FileBoundaryLimits> limits = file_boundary_limits(s, id);
    if (!limits) continue;
    // Safe to dereference, since limits exist only for a clip that was located.
    const Found at = *locate(s, id);
    std::vector<model::Clip>& clips = detail::writable_playlist(s, at.track).clips;
    model::Clip& clip = clips[at.index];
    // Kept for the comparison below, which counts only clips that really changed.
    const model::Clip before = clip;
    // The timeline position of the file's first frame. A clip at 1000 with offset 300 has its
    // origin at 700, so a file of 2000 frames reaches to 2700.
    const std::int64_t origin = sat_sub(clip.start, std::get<model::content::Audio>(clip.content).offset);
    // The latest of the three bounds wins. With the origin at 700 and the previous limit at 800,
    // the start may go back to 800.
    std::int64_t first = std::max({origin, limits->previous, std::int64_t{0}});
    std::int64_t last = std::min(limits->next, sat_add(origin, limits->source_frames));
    // The range can only narrow the bounds, never carry the clip past its file or its neighbours:
    // a range of {900, 5000} over bounds of {800, 2500} gives {900, 2500}.
    if (range) {
      first = std::max(first, range->start);
      last = std::min(last, range->end);
    }
    clip.trim_start_to(first);
    clip.trim_end_to(last);
    if (!(clip == before)) ++count;
    // A changed start can alter the clip's place in the playlist. Sorting here invalidates `at`
    // and `clip`, which is why every round looks its clip up by id again.
    detail::restore_order(clips);
  }
  return count;
}

// Trims by track, not by clip: each target track is cut back to the same range and the counts are
// added up.
CommandResult trim_to_selection(engine::Engine& engine, const json& params) {
  constexpr std::string_view kId = "edit.trim_to_selection";
  auto targets_and_range = engine::params::tracks_and_range(engine, kId, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  model::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  for (const std::uint64_t track : tracks) count = sat_add_u64(count, trim_to_range(s, track, range.start, range.end));
  return trimmed(count);
}

// The insertion trims report their parameter errors under one id.
CommandResult trim_to_insertion(engine::Engine& engine, const json& params, bool starts) {
  constexpr std::string_view kId = "edit.trim";
  auto tracks = engine::params::tracks_or_selection(engine, kId, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = engine::params::position(engine, kId, params, "at");
  if (!at) return std::unexpected(at.error());
  // Without `at`, the start of the edit selection serves as the insertion point.
  const std::int64_t position = at->value_or(engine.session().edit.selection.start);
  model::Session& s = engine.session_mut();
  std::uint64_t count = 0;
  // `starts` decides which edge of the clips is trimmed; both insertion commands share everything
  // else.
  for (const std::uint64_t track : *tracks)
    count = sat_add_u64(count, starts ? trim_starts_to(s, track, position) : trim_ends_to(s, track, position));
  return trimmed(count);
}

// Passes no range, so only the file, the neighbours and the origin of the timeline limit the
// clips.
CommandResult trim_to_file_boundaries(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, "edit.trim_to_file_boundaries", params);
  if (!ids) return std::unexpected(ids.error());
  return trimmed(trim_within_file(engine.session_mut(), *ids, std::nullopt));
}

// The same trim as `trim_to_file_boundaries`, with the range as a further bound. The range is
// parsed first, so its error is the one reported when both parameters are bad.
CommandResult trim_to_fill_selection(engine::Engine& engine, const json& params) {
  constexpr std::string_view kId = "edit.trim_to_fill_selection";
  auto range = engine::params::range(engine, kId, params);
  if (!range) return std::unexpected(range.error());
  auto ids = engine::params::clip_ids(engine, kId, params);
  if (!ids) return std::unexpected(ids.error());
  return trimmed(trim_within_file(engine.session_mut(), *ids, *range));
}

}  // namespace

}  // namespace dravelin::edit

namespace dravelin::cmd {

// The handlers sit in an unnamed namespace, so these rows can name them only from within this
// source file.
std::vector<engine::CommandSpec> edit_trim_rows() {
  using engine::CommandSpec;
  const std::vector<std::string_view> menu = {"Edit", "Trim"};
  // Guards the two rows whose handlers need a range; the others ask only for `selected`.
  const CommandSpec::Check edit_selection = &engine::check::has_edit_selection;
  const CommandSpec::Check selected = &engine::check::has_selection;
  std::vector<CommandSpec> rows;
  rows.push_back(make_row("Cmd+T", "edit.trim_to_selection", "To Selection", menu, "{tracks?, start?, end?}",
                          edit_selection, &edit::trim_to_selection));
  // The lambdas fix the `starts` flag and capture nothing, which gives them the same signature as
  // the plain handlers.
  rows.push_back(
      make_row("Alt+Shift+7", "edit.trim_start_to_insertion", "Start to Insertion", menu, "{tracks?, at?}", selected,
               [](engine::Engine& e, const nlohmann::json& p) { return edit::trim_to_insertion(e, p, true); }));
  rows.push_back(
      make_row("Alt+Shift+8", "edit.trim_end_to_insertion", "End to Insertion", menu, "{tracks?, at?}", selected,
               [](engine::Engine& e, const nlohmann::json& p) { return edit::trim_to_insertion(e, p, false); }));
  rows.push_back(make_row(std::nullopt, "edit.trim_to_file_boundaries", "To File Boundaries", menu, "{clips?}",
                          selected, &edit::trim_to_file_boundaries));
  rows.push_back(make_row(std::nullopt, "edit.trim_to_fill_selection", "To Fill Selection", menu, "{}", edit_selection,
                          &edit::trim_to_fill_selection));
  return rows;
}

}  // namespace dravelin::cmd
