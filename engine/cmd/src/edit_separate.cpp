// Separate and heal, and the rows that wait for the track render.

#include "cmd/edit_separate.hpp"
#include "cmd/track_row.hpp"

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <utility>

#include "cmd/edit_analysis.hpp"
#include "cmd/edit_joins.hpp"
#include "cmd/placement.hpp"
#include "cmd/render_sources.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::CommandSpec;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kSeparate = "edit.separate";
constexpr std::string_view kSeparateOnGrid = "edit.separate_on_grid";
constexpr std::string_view kHeal = "edit.heal";

// The most grid lines one separation cuts at, from the range start on.
constexpr std::size_t kMaxGridCuts = 10000;

// The common reply of both separate commands: the number of cuts summed over all tracks.
CommandResult separated(std::uint64_t cuts) {
  json result = json::object();
  result["separated"] = cuts;
  return result;
}

// Cuts the listed tracks at the positions, track by track, in order.
CommandResult cut_tracks(Engine& engine, const std::vector<std::uint64_t>& tracks,
                         std::span<const std::int64_t> positions) {
  model::Session& session = engine.session_mut();
  std::uint64_t cuts = 0;
  for (const std::uint64_t track : tracks) {
    // Positions are taken in the given order on one track before the next begins. The first
    // failure ends the command with its error, and the count so far is not reported.
    for (const std::int64_t p : positions) {
      auto r = edit::split_at(session, track, p);
      if (!r) return std::unexpected(CommandError::failed(r.error()));
      cuts += *r;
    }
  }
  return separated(cuts);
}

// Picks its cut positions in order of precedence: an explicit `at`, then both edges of a real
// range, then the insertion point alone.
CommandResult separate(Engine& engine, const json& params) {
  auto tracks = engine::params::tracks_or_selection(engine, kSeparate, params);
  if (!tracks) return std::unexpected(tracks.error());
  auto at = engine::params::position(engine, kSeparate, params, "at");
  if (!at) return std::unexpected(at.error());
  if (*at) {
    // The span only points at this local, which lives until `cut_tracks` returns.
    const std::int64_t position = **at;
    return cut_tracks(engine, *tracks, std::span(&position, 1));
  }
  auto range = engine::params::range(engine, kSeparate, params);
  if (!range) return std::unexpected(range.error());
  if (range->start < range->end) {
    // The second cut falls in the piece the first one leaves on the right: a clip from 0 to 400
    // with the range {100, 300} ends up as 0 to 100, 100 to 300 and 300 to 400.
    const std::int64_t edges[] = {range->start, range->end};
    return cut_tracks(engine, *tracks, edges);
  }
  // Start and end coincide, so cutting at both would only repeat the same position.
  return cut_tracks(engine, *tracks, std::span(&range->start, 1));
}

CommandResult separate_on_grid(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kSeparateOnGrid, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;

  model::Session& session = engine.session_mut();
  // Worked out once, before the first cut, so that every track is cut at identical positions. An
  // empty range leaves the list empty and the command reports 0 cuts.
  std::vector<std::int64_t> lines;
  if (range.start < range.end)
    lines = session.edit.grid.lines(range.start, range.end, session.sample_rate, session.tempo, session.frame_rate,
                                    kMaxGridCuts);
  std::uint64_t cuts = 0;
  for (const std::uint64_t track : tracks) {
    // Hands over the whole list at once, which lets the playlist be swept a single time; with up
    // to `kMaxGridCuts` lines, one split per line would shift the clips again and again.
    auto r = edit::split_at_each(session, track, lines);
    if (!r) return std::unexpected(CommandError::failed(r.error()));
    cuts += *r;
  }
  return separated(cuts);
}

CommandResult heal(Engine& engine, const json& params) {
  auto targets_and_range = engine::params::tracks_and_range(engine, kHeal, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  // An insertion point heals the cut it sits on.
  const std::int64_t low = range.start < range.end ? range.start : sat_sub(range.start, std::int64_t{1});
  // One sample is added on each side: an insertion point at 1000 searches from 999 to 1001, so the
  // cut lies between the bounds and not on one of them. The saturating helpers keep this from
  // overflowing at the extremes.
  const std::int64_t high = range.start < range.end ? range.end : sat_add(range.start, std::int64_t{1});

  model::Session& session = engine.session_mut();
  std::uint64_t joins = 0;
  // Tracks without a matching cut simply add 0 to the sum.
  for (const std::uint64_t track : tracks) joins += edit::heal(session, track, low, high);
  json result = json::object();
  result["healed"] = joins;
  return result;
}

}  // namespace

std::vector<CommandSpec> edit_separate_rows() {
  using std::nullopt;
  // Used for separating at the selection and for healing, whose handlers also do useful work at a
  // bare insertion point.
  const auto selected = &engine::check::has_selection;
  // Used for the rows that work on a range; `separate_on_grid`, for one, cuts nothing when the
  // range is empty.
  const auto edit_selection = &engine::check::has_edit_selection;
  const std::vector<std::string_view> separate_menu = {"Edit", "Separate"};
  const std::vector<std::string_view> edit_menu = {"Edit"};
  // The parameter text shared by the grid, heal and consolidate rows.
  constexpr std::string_view kRange = "{tracks?, start?, end?}";

  std::vector<CommandSpec> rows;
  rows.push_back(
      make_row("Cmd+E", kSeparate, "At Selection", separate_menu, "{tracks?, at?|start/end}", selected, &separate));
  rows.push_back(
      make_row(nullopt, kSeparateOnGrid, "On Grid", separate_menu, kRange, edit_selection, &separate_on_grid));
  rows.push_back(make_row(nullopt, "edit.separate_at_transients", "At Transients", separate_menu,
                          "{sensitivity?: 0..1}", edit_selection, &separate_at_transients));
  rows.push_back(make_row("Cmd+H", kHeal, "Heal Separation", edit_menu, kRange, selected, &heal));
  rows.push_back(make_row("Cmd+U", "edit.strip_silence", "Strip Silence", edit_menu,
                          "{threshold_db?: -48, min_length_ms?: 50, pad_before_ms?: 5, pad_after_ms?: 20}",
                          edit_selection, &strip_silence));
  rows.push_back(make_row("Alt+Shift+3", "edit.consolidate", "Consolidate", edit_menu, kRange, edit_selection,
                          &edit::consolidate_command));
  return rows;
}

// Kept apart from `edit_separate_rows`, so its single row can be registered on its own. The row is
// built by the engine's inline rows and only the handler is supplied here.
std::vector<CommandSpec> copy_audio_as_midi_rows() {
  std::vector<CommandSpec> rows;
  rows.push_back(engine::inline_rows::edit_copy_audio_as_midi(&copy_audio_as_midi));
  return rows;
}

}  // namespace dravelin::cmd
