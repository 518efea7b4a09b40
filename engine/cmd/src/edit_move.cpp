// Move Clips, Nudge and Trim Clip.

#include "cmd/edit_move.hpp"
#include "cmd/track_row.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <utility>

#include "cmd/edit_moves.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using nlohmann::json;

// The same id goes into a command's row and into the parameter errors of its handler, so a refusal
// names the command that was called.
constexpr std::string_view kMoveId = "edit.move_clips";
constexpr std::string_view kNudgeId = "edit.nudge";
constexpr std::string_view kTrimId = "edit.trim_clip";

constexpr std::string_view kNoClips = "no clips";
constexpr std::string_view kCannotLand =
    "the clips can't land there: past the last track, or on a track that can't hold them";
constexpr std::string_view kStartOrEnd = "pass `start` and/or `end`";
constexpr std::string_view kNoTrimmableClip = "no such clip, or it is edit-locked";

// A larger count acts as 1000, and zero or a negative count acts as 1.
constexpr std::int64_t kMaxNudgeCount = 1000;

CommandError bad(std::string_view id, std::string_view message) { return CommandError::bad_params_str(id, message); }

// A whole number from a JSON number: integers as they are (saturating),
// other numbers rounded half away from zero, a non-finite number as 1;
// absent or not a number gives the fallback.
std::int64_t whole_number(const json& params, std::string_view key, std::int64_t fallback) {
  if (!params.is_object()) return fallback;
  const auto it = params.find(key);
  if (it == params.end() || !it->is_number()) return fallback;
  // The unsigned test comes first because is_number_integer is also true for unsigned values, and
  // a value above the int64 range has to be pinned to kI64Max instead of wrapping.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    return u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  const double v = it->get<double>();
  return std::isfinite(v) ? round_i64(v) : 1;
}

bool contains_key(const json& params, std::string_view key) { return params.is_object() && params.contains(key); }

// {moved, by}
CommandResult move_clips(engine::Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kMoveId, params);
  if (!ids) return std::unexpected(ids.error());
  if (ids->empty()) return std::unexpected(bad(kMoveId, kNoClips));

  const model::Session& session = engine.session();
  // `track` is optional: the outer result carries a parameter error, the inner one is empty when
  // no track was given. `pairs` then stays empty, so no track is mapped to another.
  auto target = engine::params::track_id(engine, kMoveId, params, "track");
  if (!target) return std::unexpected(target.error());
  edit::TrackMap pairs;
  if (*target) {
    std::optional<std::uint64_t> source;
    // The source is the track of the first listed id that the session can find. Unknown ids are
    // skipped, and a list with none found is refused.
    for (std::uint64_t id : *ids) {
      if (const auto found = session.find_clip_and_track(id)) {
        source = found->first;
        break;
      }
    }
    if (!source) return std::unexpected(bad(kMoveId, kCannotLand));
    auto allowed = edit::move_allowed(session, *ids, *source, **target);
    if (!allowed) return std::unexpected(bad(kMoveId, kCannotLand));
    pairs = std::move(*allowed);
  }

  // The search is seeded with a null clip, so `anchor` may be null and both uses below test for
  // it.
  const model::Clip* anchor = engine::earliest_clip_start(*ids, session, {kI64Max, nullptr}).second;

  auto by = engine::params::position(engine, kMoveId, params, "by");
  if (!by) return std::unexpected(by.error());
  auto to = engine::params::position(engine, kMoveId, params, "to");
  if (!to) return std::unexpected(to.error());

  std::int64_t offset = 0;
  // `by` wins when both are given. With only `to`, the offset is the distance from the anchor:
  // `to` 5000 with the anchor at 3000 gives 2000. Without an anchor the value itself is the
  // offset.
  if (*by) {
    offset = **by;
  } else if (*to) {
    offset = anchor != nullptr ? sat_sub(**to, anchor->start) : **to;
  }
  const model::EditMode mode = session.edit.edit_mode;
  const bool grid = mode == model::EditMode::Grid || mode == model::EditMode::GridRelative;
  // Snapping depends on the `to` key, so a move given by `by` alone keeps its exact distance in
  // the Grid modes.
  if (grid && anchor != nullptr && contains_key(params, "to"))
    offset = edit::snap_move_delta(session, *anchor, offset, mode == model::EditMode::GridRelative);

  // From here on `session` and `anchor` are not read: write access may copy.
  model::Session& s = engine.session_mut();
  // Shuffle closes the gaps left behind and lands on a clip boundary, so it needs its own routine;
  // the other modes move by the offset.
  auto moved = mode == model::EditMode::Shuffle ? edit::move_clips(s, *ids, offset, pairs)
                                                : edit::move_clips_by(s, *ids, offset, pairs);
  if (!moved) return std::unexpected(CommandError::bad_params(kMoveId, std::move(moved.error())));
  // Reached only after a successful move. The ids are taken as passed, so a listed clip that
  // stayed put because it is locked gets selected too.
  s.edit.selected_clips = *ids;
  // `by` is the offset after any grid snapping. In Shuffle the clips may land a different distance
  // away, on the nearest boundary.
  return json{{"moved", *moved}, {"by", offset}};
}

// {moved, by}
CommandResult nudge(engine::Engine& engine, const json& params) {
  // Only the sign is used: -5 acts as -1, and 0 moves forward.
  const std::int64_t direction = whole_number(params, "direction", 1);
  const std::int64_t count = std::clamp<std::int64_t>(whole_number(params, "count", 1), 1, kMaxNudgeCount);
  const model::Session& session = engine.session();
  const bool next =
      params.is_object() && params.contains("next") && params["next"].is_boolean() && params["next"].get<bool>();
  const model::GridValue value = next ? session.edit.nudge.step(model::GridDirection::Coarser) : session.edit.nudge;
  // The step is measured at the selection start, because its size can depend on the position and
  // the tempo. The lower limit of 1 keeps a nudge from standing still.
  const std::int64_t step = std::max<std::int64_t>(
      value.step_at(session.edit.selection.start, session.sample_rate, session.tempo, session.frame_rate), 1);
  // Direction -1, count 3 and a step of 480 give -1440. The saturating products stop at the int64
  // limits instead of overflowing.
  const std::int64_t offset = sat_mul(sat_mul(direction < 0 ? -1 : 1, count), step);

  auto ids = engine::params::clip_ids(engine, kNudgeId, params);
  if (!ids) return std::unexpected(ids.error());

  model::Session& s = engine.session_mut();
  std::uint64_t moved = 0;
  // An empty list is no error here, unlike in move_clips: the selection range still moves. A
  // refused clip move returns before the range is touched.
  if (!ids->empty()) {
    auto done = edit::move_clips_by(s, *ids, offset, {});
    if (!done) return std::unexpected(CommandError::bad_params(kNudgeId, std::move(done.error())));
    moved = *done;
  }
  model::Range& sel = s.edit.selection;
  const std::int64_t length = sat_sub(sel.end, sel.start);
  sel.start = sat_add(sel.start, offset);
  sel.end = sat_add(sel.end, offset);
  // The range stops at zero with its length kept: 100 to 400 nudged by -250 would be -150 to 150
  // and becomes 0 to 300.
  if (sel.start < 0) {
    sel.start = 0;
    sel.end = length;
  }
  return json{{"moved", moved}, {"by", offset}};
}

// {start, end}
CommandResult trim_clip(engine::Engine& engine, const json& params) {
  auto clip = engine::params::clip_id(kTrimId, params);
  if (!clip) return std::unexpected(clip.error());
  auto start = engine::params::position(engine, kTrimId, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = engine::params::position(engine, kTrimId, params, "end");
  if (!end) return std::unexpected(end.error());
  // One edge is enough; the other is passed on as an empty optional. With neither, the command is
  // refused before write access is taken.
  if (!*start && !*end) return std::unexpected(bad(kTrimId, kStartOrEnd));

  const bool shuffle = engine.session().edit.edit_mode == model::EditMode::Shuffle;
  model::Session& s = engine.session_mut();
  const std::optional<model::Clip> trimmed = edit::trim_clip(s, *clip, *start, *end, shuffle);
  if (!trimmed) return std::unexpected(bad(kTrimId, kNoTrimmableClip));
  return json{{"start", trimmed->start}, {"end", edit::clip_end(*trimmed)}};
}

}  // namespace

std::vector<engine::CommandSpec> edit_move_rows() {
  using std::nullopt;
  std::vector<engine::CommandSpec> rows;
  rows.push_back(make_row("Plus/Minus", kNudgeId, "Nudge", {},
                          "{direction: 1|-1, count?: n, next?: bool (next larger value)}",
                          &engine::check::has_selection, &nudge));
  rows.push_back(
      make_row(nullopt, kMoveId, "Move Clips", {},
               "{clips?: [id], by?: samples, to?: position for the first clip that can move (Grid modes snap its sync "
               "point), track?: where the first clip's track goes; the others keep their distance}",
               &engine::check::has_selection, &move_clips));
  // Trim Clip names its clip in the parameters and not through the selection, hence check::always
  // where the other two rows ask for a selection.
  rows.push_back(
      make_row(nullopt, kTrimId, "Trim Clip", {},
               "{clip: id, start?: position, end?: position} \u2014 moves the clip's edges like the Trim tool, in the "
               "current Edit mode",
               &engine::check::always, &trim_clip));
  return rows;
}

}  // namespace dravelin::cmd
