// The fade commands: fades and crossfades over the edit range, one clip's
// fade set exactly, removing fades, and fades to the insertion point.

#include "cmd/edit_fade.hpp"
#include "cmd/track_row.hpp"

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string_view>
#include <utility>

#include "cmd/edit_joins.hpp"
#include "cmd/placement.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::edit {

namespace {

using engine::CommandError;
using engine::CommandResult;
using nlohmann::json;

// refuse reports each edit.fades_create failure under this id, and fade_range_form hands it to
// tracks_and_range. The command row at the end of the file spells the same text out again, so the
// two must change together.
constexpr std::string_view kCreate = "edit.fades_create";

inline constexpr std::string_view kUnknownShape = "unknown fade shape";
inline constexpr std::string_view kCurvatureNeedsClip = "curvature requires a clip and side";
inline constexpr std::string_view kNothingToFade =
    "the selection must cover a clip start, end or the boundary between two clips";
inline constexpr std::string_view kBadCurvature = "curvature must be a finite number from -1 to 1";
inline constexpr std::string_view kClipWithRange = "clip fades cannot also specify tracks or an edit range";
inline constexpr std::string_view kClipNotId = "clip must be an id";
inline constexpr std::string_view kBadSide = "side must be in or out";
inline constexpr std::string_view kBadLength = "length must be a positive sample count";
inline constexpr std::string_view kClipNotFound = "clip not found";
inline constexpr std::string_view kClipNoLength = "clip has no length";
inline constexpr std::string_view kShapeNotText = "shape must be a fade shape name";

std::unexpected<CommandError> refuse(std::string_view message) {
  return std::unexpected(CommandError::bad_params_str(kCreate, message));
}

// Tests presence only, so {"clip": null} counts as having a clip. The is_object test makes null or
// array params read as lacking the key. Callers rely on a true result before they index params,
// because operator[] on a const json is undefined for a missing key.
bool has(const json& params, std::string_view key) { return params.is_object() && params.contains(key); }

// Fades over the range on every listed track.
CommandResult fade_range_form(engine::Engine& engine, const json& params, model::FadeShape shape) {
  // count_fades_created takes no curvature, so the range form refuses the key instead of dropping
  // it silently.
  if (has(params, "curvature")) return refuse(kCurvatureNeedsClip);
  auto targets_and_range = engine::params::tracks_and_range(engine, kCreate, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  const std::uint64_t total = engine::count_fades_created(tracks, engine.session_mut(), range.start, range.end, shape);
  // A total of zero is an error here, while fades_delete and fade_to return their zero as a normal
  // result.
  if (total == 0) return refuse(kNothingToFade);
  return json{{"fades", total}};
}

// One fade of one clip, set exactly.
CommandResult fade_clip_form(engine::Engine& engine, const json& params, model::FadeShape shape) {
  float curvature = 0.0f;
  if (has(params, "curvature")) {
    const json& k = params["curvature"];
    if (!k.is_number()) return refuse(kBadCurvature);
    const double value = k.get<double>();
    // The range is checked on the double, before narrowing. 1.00000001 is refused here, whereas as
    // a float it would round to 1.0 and pass.
    if (!std::isfinite(value) || value < -1.0 || value > 1.0) return refuse(kBadCurvature);
    curvature = float(value);
  }
  for (const std::string_view key : {"track", "tracks", "clips", "start", "end"})
    if (has(params, key)) return refuse(kClipWithRange);
  // A request with a side but no clip also reaches this form; its empty id gets the clip message.
  const std::optional<std::uint64_t> id = has(params, "clip") ? engine::params::as_id(params["clip"]) : std::nullopt;
  if (!id) return refuse(kClipNotId);
  const std::optional<std::string_view> side = engine::params::string(params, "side");
  // An empty optional is unequal to both strings, so it is refused by the same test.
  if (side != "in" && side != "out") return refuse(kBadSide);
  const bool fade_in = side == "in";
  std::int64_t length = 0;
  if (has(params, "length")) {
    const json& l = params["length"];
    // The unsigned case must come first, because is_number_integer is also true for unsigned
    // values. A float such as 480.0 matches neither branch, leaving length at 0 to be refused
    // below.
    if (l.is_number_unsigned()) {
      // Clamps before the cast to signed. 2^64-1 becomes 2^63-1 and is later cut to the clip's
      // length; a bare cast would give -1 and a refusal.
      length = std::int64_t(std::min<std::uint64_t>(l.get<std::uint64_t>(), std::numeric_limits<std::int64_t>::max()));
    } else if (l.is_number_integer()) {
      length = l.get<std::int64_t>();
    }
  }
  if (length <= 0) return refuse(kBadLength);
  // The lookup and the length check read the const session, so an unknown id or a clip without
  // length is refused before session_mut is called.
  const auto found = engine.session().find_clip_and_track(*id);
  if (!found) return refuse(kClipNotFound);
  if (found->second->length < 1) return refuse(kClipNoLength);
  // fades_create falls back to equal power when params::string yields no text. This check stops a
  // shape of the wrong type from being applied as that default.
  if (has(params, "shape") && !params["shape"].is_string()) return refuse(kShapeNotText);

  model::Session& s = engine.session_mut();
  model::Clip* clip = nullptr;
  // Searches the active playlists through const access and calls mut() only on the track that
  // holds the clip. A clip that is on no active playlist leaves the pointer null and is refused
  // after the loop.
  for (std::size_t t = 0; t < s.tracks.size() && clip == nullptr; ++t) {
    const model::Playlist* list = s.tracks[t]->active();
    if (list == nullptr) continue;
    for (std::size_t i = 0; i < list->clips.size(); ++i) {
      if (list->clips[i].id != *id) continue;
      // The const list cannot be written to, so the clip is fetched again through mut(). This
      // relies on index i naming the same clip in both views.
      clip = &s.tracks[t].mut().active()->clips[i];
      break;
    }
  }
  if (clip == nullptr) return refuse(kClipNotFound);
  model::Fade& fade = fade_in ? clip->fade_in : clip->fade_out;
  // Replaces the whole fade: an omitted curvature becomes 0 and an omitted shape equal power,
  // whatever the clip had before. A length of 5000 on a clip of 3000 samples is stored as 3000.
  fade = model::Fade{std::min(length, clip->length), shape, curvature};
  return json{{"fades", 1}};
}

// Parses the shape once for both forms, so an unknown shape name is reported ahead of other
// mistakes in the parameters.
CommandResult fades_create(engine::Engine& engine, const json& params) {
  model::FadeShape shape = model::FadeShape::EqualPower;
  if (const std::optional<std::string_view> text = engine::params::string(params, "shape")) {
    const std::optional<model::FadeShape> parsed = model::parse_fade_shape(*text);
    if (!parsed) return refuse(kUnknownShape);
    shape = *parsed;
  }
  // Either key alone selects the clip form. Thus {side: "in"} gets an error about the clip instead
  // of fading the current selection.
  if (has(params, "clip") || has(params, "side")) return fade_clip_form(engine, params, shape);
  return fade_range_form(engine, params, shape);
}

CommandResult fades_delete(engine::Engine& engine, const json& params) {
  constexpr std::string_view kId = "edit.fades_delete";
  auto targets_and_range = engine::params::tracks_and_range(engine, kId, params);
  if (!targets_and_range) return std::unexpected(targets_and_range.error());
  auto& [tracks, range] = *targets_and_range;
  model::Session& s = engine.session_mut();
  std::uint64_t total = 0;
  for (const std::uint64_t track : tracks) total = sat_add_u64(total, delete_fades(s, track, range.start, range.end));
  return json{{"deleted", total}};
}

// Fades the clip under the insertion point in from its start (`to_start`) or
// out to its end, on every listed track.
CommandResult fade_to(engine::Engine& engine, const json& params, bool to_start) {
  auto tracks = engine::params::tracks_or_selection(engine, "edit.fade_to", params);
  if (!tracks) return std::unexpected(tracks.error());
  // The insertion point is the start of the edit selection; where the selection ends plays no
  // part.
  const std::int64_t position = engine.session().edit.selection.start;
  model::Session& s = engine.session_mut();
  std::uint64_t total = 0;
  for (const std::uint64_t track : *tracks) {
    const model::Playlist* list = active_playlist(s, track);
    if (list == nullptr) continue;
    // The test is half-open: a clip over 1000 to 5000 matches position 1000 but not 5000. If clips
    // overlap, the first in list order is taken.
    const auto clip = std::ranges::find_if(
        list->clips, [&](const model::Clip& c) { return c.start <= position && position < clip_end(c); });
    if (clip == list->clips.end()) continue;
    // For a clip over 1000 to 5000 and position 2000, fading to the start covers 1000 to 2000 and
    // fading to the end covers 2000 to 5000. Both bounds are copied out of the clip before
    // fade_range edits the session.
    const std::int64_t start = to_start ? clip->start : position;
    const std::int64_t end = to_start ? position : clip_end(*clip);
    total = sat_add_u64(total, fade_range(s, track, start, end, model::FadeShape::EqualPower));
  }
  return json{{"fades", total}};
}

}  // namespace

}  // namespace dravelin::edit

namespace dravelin::cmd {

std::vector<engine::CommandSpec> edit_fade_rows() {
  using engine::CommandSpec;
  const std::vector<std::string_view> menu = {"Edit", "Fades"};
  const CommandSpec::Check edit_selection = &engine::check::has_edit_selection;
  const CommandSpec::Check selected = &engine::check::has_selection;
  std::vector<CommandSpec> rows;
  rows.push_back(make_row("Cmd+F", "edit.fades_create", "Create...", menu,
                          "{shape?: linear|equal power|s-curve|exponential|logarithmic, tracks?, start?, end?} or "
                          "{clip: id, side: in|out, length: samples, shape?, curvature?: -1..1}",
                          edit_selection, &edit::fades_create));
  rows.push_back(make_row(std::nullopt, "edit.fades_delete", "Delete", menu, "{tracks?, start?, end?}", selected,
                          &edit::fades_delete));
  // The lambda supplies the third argument of fade_to, so this row and the next share one
  // implementation and differ only in direction.
  rows.push_back(make_row("Cmd+Ctrl+D", "edit.fade_to_start", "Fade to Start", menu, "{}", selected,
                          [](engine::Engine& e, const nlohmann::json& p) { return edit::fade_to(e, p, true); }));
  rows.push_back(make_row("Cmd+Ctrl+G", "edit.fade_to_end", "Fade to End", menu, "{}", selected,
                          [](engine::Engine& e, const nlohmann::json& p) { return edit::fade_to(e, p, false); }));
  return rows;
}

}  // namespace dravelin::cmd
