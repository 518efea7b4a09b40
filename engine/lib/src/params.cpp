/*
 * Resolves the JSON parameters of a command against the session, giving sample positions, ranges,
 * and track and clip ids. The resolvers that can fail return a `CommandError` for a malformed
 * value, while a missing key gives an empty result or falls back to the current selection,
 * depending on the method. The larger resolvers are built from the smaller ones and pass on the
 * first error they meet. The availability checks at the end look at engine state alone: an empty
 * result means the command may run, a text says why not.
 */
#include "engine/params.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>
#include <unordered_set>
#include <utility>

#include "common/arith.hpp"
#include "common/log.hpp"
#include "engine/engine.hpp"

namespace dravelin::engine {

namespace {

// Texts of the parameter errors. `{{seconds}}` is the text "{seconds}".
constexpr std::string_view kPositionType = "`{}` must be samples, {{seconds}}, or a time string";
constexpr std::string_view kPositionText = "cannot parse position `{}`";
constexpr std::string_view kPositionWhole = "`{}` must be a whole number of samples";
constexpr std::string_view kLengthBesideEnd = "`length` was ignored: `end` was given, and the range ends there";
constexpr std::string_view kParamsLogTarget = "dravelin_engine";
constexpr std::string_view kNoTrackWithId = "no track with id {}";
constexpr std::string_view kNoTrackNamed = "no track named `{}`";
constexpr std::string_view kTrackType = "`{}` must be a track id or name";
constexpr std::string_view kUnknownTrack = "unknown track {}";
constexpr std::string_view kTracksNotArray = "`tracks` must be an array of track ids or names";
constexpr std::string_view kNoTracks = "no tracks: pass `track`/`tracks` or select tracks";
constexpr std::string_view kClipsNotArray = "`clips` must be an array of clip ids";
constexpr std::string_view kClipRequired = "`clip` id required";

// Availability reasons.
constexpr std::string_view kNothingSelected = "nothing is selected";
constexpr std::string_view kNoEditSelection = "make an edit selection first";
constexpr std::string_view kClipboardEmpty = "the clipboard is empty";
constexpr std::string_view kNothingToUndo = "nothing to undo";
constexpr std::string_view kNothingToRedo = "nothing to redo";
constexpr std::string_view kNoTracksInSession = "the session has no tracks";
constexpr std::string_view kNoClipListSelection = "select clips or files in the Clip List";

// Gives one line of JSON for error texts. Invalid UTF-8 is replaced, since the default handler
// would throw while the error is being built.
std::string compact(const nlohmann::json& v) {
  return v.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// A bare number counts whole samples; a fraction is nothing.
std::optional<std::int64_t> number_to_samples(const nlohmann::json& v) {
  // Unsigned has to be tested first, because `is_number_integer` is also true for unsigned values.
  // A value above the signed maximum, such as 2^63, becomes `kI64Max` instead of wrapping to a
  // negative position.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    return u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
  }
  if (v.is_number_integer()) return v.get<std::int64_t>();
  const double d = v.get<double>();
  // 480.0 passes as 480 and 480.5 gives nothing; infinities and NaN are refused before the
  // conversion to an integer.
  if (!std::isfinite(d) || std::trunc(d) != d) return std::nullopt;
  return round_i64(d);
}

// Text can name its format before the first colon, and then that format alone is tried: a failure
// there is final. When the prefix is no format name, the colon belongs to the time itself and the
// whole text is parsed.
std::optional<std::int64_t> parse_time_text(const model::Session& s, std::string_view text) {
  if (auto colon = text.find(':'); colon != std::string_view::npos) {
    if (auto format = model::parse_time_format(text.substr(0, colon))) {
      auto p = s.parse_position(text.substr(colon + 1), *format);
      return p ? std::optional(*p) : std::nullopt;
    }
  }
  // The main counter's format goes first, so text that several formats accept is read the way the
  // session currently counts. The rest follow in the order of `kTimeFormats`, and the first
  // success wins.
  if (auto p = s.parse_position(text, s.edit.main_counter)) return *p;
  for (model::TimeFormat f : model::kTimeFormats)
    if (auto p = s.parse_position(text, f)) return *p;
  return std::nullopt;
}

bool track_exists(const model::Session& s, std::uint64_t id) { return s.track_by_id(id) != nullptr; }

// Keeps the first appearance of every id, in order: a target named twice is
// acted on once.
std::vector<std::uint64_t> first_appearances(std::vector<std::uint64_t> ids) {
  if (ids.size() < 2) return ids;
  std::unordered_set<std::uint64_t> seen;
  seen.reserve(ids.size());
  // `insert` reports false for an id already in the set, so [3, 5, 3] becomes [3, 5].
  std::erase_if(ids, [&](std::uint64_t id) { return !seen.insert(id).second; });
  return ids;
}

}  // namespace

namespace params {

// Accepts non-negative JSON integers alone: 7 gives 7, while -1, 7.0 and "7" give nothing. Two
// branches are needed because a JSON value built from a signed integer is stored as signed even
// when it is positive.
std::optional<std::uint64_t> as_id(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i >= 0) return std::uint64_t(i);
  }
  return std::nullopt;
}

// The pointer refers into `params` and lives no longer than it. A key that is present with the
// value null gives a non-null pointer, so callers treat it as a wrong type and not as a missing
// key.
const nlohmann::json* member(const nlohmann::json& params, std::string_view key) {
  if (!params.is_object()) return nullptr;
  const auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

// Has three outcomes: an error for a bad value, an empty optional for a missing key, and otherwise
// a position in samples. Callers must test both layers, as `range` does with `!start` and then
// `!*start`.
std::expected<std::optional<std::int64_t>, CommandError> position(const Engine& engine, std::string_view command,
                                                                  const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = member(params, key);
  if (v == nullptr) return std::optional<std::int64_t>();
  std::int64_t samples = 0;
  if (v->is_number()) {
    const auto whole = number_to_samples(*v);
    if (!whole)
      return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kPositionWhole), key)));
    samples = *whole;
  } else if (const nlohmann::json* secs = v->is_object() ? member(*v, "seconds") : nullptr;
             secs != nullptr && secs->is_number()) {
    // Seconds may be fractional, unlike bare sample counts: {"seconds": 1.5} at a rate of 48000
    // gives 72000 samples.
    samples = round_i64(secs->get<double>() * double(engine.session().sample_rate));
  } else if (v->is_string()) {
    const std::string& text = v->get_ref<const std::string&>();
    auto p = parse_time_text(engine.session(), text);
    if (!p) return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kPositionText), text)));
    samples = *p;
  } else {
    return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kPositionType), key)));
  }
  // Every accepted form ends here, so huge numbers and far-off times are pulled to the limit and
  // not refused.
  return std::optional(std::clamp(samples, -kPositionLimit, kPositionLimit));
}

// All three keys are parsed before any is used, so a malformed `end` is an error even when `start`
// is missing. Without `start`, valid `end` and `length` values have no effect and the edit
// selection is returned.
std::expected<model::Range, CommandError> range(const Engine& engine, std::string_view command,
                                                const nlohmann::json& params) {
  auto start = position(engine, command, params, "start");
  if (!start) return std::unexpected(start.error());
  auto end = position(engine, command, params, "end");
  if (!end) return std::unexpected(end.error());
  auto length = position(engine, command, params, "length");
  if (!length) return std::unexpected(length.error());
  if (!*start) return engine.session().edit.selection;
  const std::int64_t s = **start;
  // With `start` alone the range is empty and sits at that position.
  std::int64_t e = s;
  if (*end) {
    e = **end;
    if (*length) log::log(log::Level::Warn, kParamsLogTarget, "{}", kLengthBesideEnd);
  } else if (*length) {
    e = sat_add(s, **length);
  }
  // Puts the ends in order: start 100 with end 40 gives 40..100, and start 100 with length -30
  // gives 70..100.
  return model::Range{std::min(s, e), std::max(s, e)};
}

// A number is looked up as an id and a string as a name, so "7" means the track named 7. A track
// that does not exist is an error, whereas a missing key is an empty optional.
std::expected<std::optional<std::uint64_t>, CommandError> track_id(const Engine& engine, std::string_view command,
                                                                   const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = member(params, key);
  if (v == nullptr) return std::optional<std::uint64_t>();
  const model::Session& s = engine.session();
  if (auto id = as_id(*v)) {
    if (track_exists(s, *id)) return std::optional(*id);
    return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kNoTrackWithId), *id)));
  }
  if (v->is_string()) {
    const std::string& name = v->get_ref<const std::string&>();
    if (const model::Track* t = s.track_by_name(name)) return std::optional(t->id);
    return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kNoTrackNamed), name)));
  }
  return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kTrackType), key)));
}

// The targets come from `tracks` if present, then from `track`, then from the selected tracks. An
// empty `tracks` array is an answer in itself and does not fall through to the selection.
std::expected<std::vector<std::uint64_t>, CommandError> tracks(const Engine& engine, std::string_view command,
                                                               const nlohmann::json& params) {
  const model::Session& s = engine.session();
  if (const nlohmann::json* list = member(params, "tracks")) {
    if (!list->is_array()) return std::unexpected(CommandError::bad_params_str(command, kTracksNotArray));
    std::vector<std::uint64_t> out;
    out.reserve(list->size());
    for (const nlohmann::json& e : *list) {
      const model::Track* t = nullptr;
      if (auto id = as_id(e)) {
        t = s.track_by_id(*id);
      } else if (e.is_string()) {
        t = s.track_by_name(e.get_ref<const std::string&>());
      }
      // One unknown entry fails the whole call, so a command never acts on part of its list.
      if (t == nullptr)
        return std::unexpected(CommandError::bad_params(command, fmt::format(fmt::runtime(kUnknownTrack), compact(e))));
      out.push_back(t->id);
    }
    // Duplicates are removed after names have been resolved, so a track given once by id and once
    // by name counts once.
    return first_appearances(std::move(out));
  }
  auto one = track_id(engine, command, params, "track");
  if (!one) return std::unexpected(one.error());
  if (*one) return std::vector<std::uint64_t>{**one};
  std::vector<std::uint64_t> out;
  const auto& selected = s.edit.selected_tracks;
  // Walking the session's tracks gives session order, whatever order they were selected in, and
  // drops selected ids that no longer have a track.
  for (const auto& t : s.tracks)
    if (std::ranges::find(selected, t->id) != selected.end()) out.push_back(t->id);
  return out;
}

// For commands that need a target: an explicit empty array is refused just like an empty
// selection.
std::expected<std::vector<std::uint64_t>, CommandError> tracks_or_selection(const Engine& engine,
                                                                            std::string_view command,
                                                                            const nlohmann::json& params) {
  auto list = tracks(engine, command, params);
  if (list && list->empty()) return std::unexpected(CommandError::bad_params_str(command, kNoTracks));
  return list;
}

// Tracks are resolved first, so when both parts are bad the error is about the tracks.
std::expected<TracksAndRange, CommandError> tracks_and_range(const Engine& engine, std::string_view command,
                                                             const nlohmann::json& params) {
  auto list = tracks_or_selection(engine, command, params);
  if (!list) return std::unexpected(std::move(list.error()));
  auto span = range(engine, command, params);
  if (!span) return std::unexpected(std::move(span.error()));
  return TracksAndRange{.tracks = std::move(*list), .range = *span};
}

// Looks at `clips`, then `clip`, then the selected clips, and last at the clips under the edit
// selection on selected tracks. Given ids are not looked up in the session here, so callers may
// receive ids of clips that do not exist.
std::expected<std::vector<std::uint64_t>, CommandError> clip_ids(const Engine& engine, std::string_view command,
                                                                 const nlohmann::json& params) {
  if (const nlohmann::json* list = member(params, "clips")) {
    if (!list->is_array()) return std::unexpected(CommandError::bad_params_str(command, kClipsNotArray));
    // Entries that are not ids are dropped without an error, so ["a", 4, 4] gives [4]; a bad
    // single `clip` is an error instead.
    return distinct_ids(*list);
  }
  if (const nlohmann::json* one = member(params, "clip")) {
    if (auto id = as_id(*one)) return std::vector<std::uint64_t>{*id};
    return std::unexpected(CommandError::bad_params_str(command, kClipRequired));
  }
  const model::Session& s = engine.session();
  const model::EditState& edit = s.edit;
  if (!edit.selected_clips.empty()) return first_appearances(edit.selected_clips);
  std::vector<std::uint64_t> out;
  const auto [sel_start, sel_end] = edit.selection;
  for (const auto& t : s.tracks) {
    if (std::ranges::find(edit.selected_tracks, t->id) == edit.selected_tracks.end()) continue;
    const model::Playlist* p = t->active();
    if (p == nullptr) continue;
    for (const model::Clip& c : p->clips) {
      const std::int64_t end = sat_add(c.start, c.length);
      // Ranges exclude their end. With 100..200 selected, a clip at 50..100 is left out and one at
      // 150..300 is taken. When the selection is just a point at 100, a clip starting there is
      // taken and one ending there is not.
      const bool hit =
          sel_start < sel_end ? (c.start < sel_end && end > sel_start) : (c.start <= sel_start && sel_start < end);
      if (hit) out.push_back(c.id);
    }
  }
  return out;
}

// Unlike `clip_ids`, this never falls back to the selection: a missing key and a bad value give
// the same error.
std::expected<std::uint64_t, CommandError> clip_id(std::string_view command, const nlohmann::json& params) {
  if (const nlohmann::json* v = member(params, "clip"))
    if (auto id = as_id(*v)) return *id;
  return std::unexpected(CommandError::bad_params_str(command, kClipRequired));
}

// Keeps order and repeats, and skips entries that are not ids. Anything but an array gives an
// empty list.
std::vector<std::uint64_t> id_list(const nlohmann::json& array) {
  std::vector<std::uint64_t> out;
  if (!array.is_array()) return out;
  for (const nlohmann::json& e : array)
    if (auto id = as_id(e)) out.push_back(*id);
  return out;
}

std::vector<std::uint64_t> distinct_ids(const nlohmann::json& array) { return first_appearances(id_list(array)); }

// Types are not converted: 1 or "true" gives the fallback, as a missing key does.
bool bool_or(const nlohmann::json& params, std::string_view key, bool fallback) {
  const nlohmann::json* v = member(params, key);
  return v != nullptr && v->is_boolean() ? v->get<bool>() : fallback;
}

// The view points at the string inside `params`, so it must not be kept after that object is
// changed or destroyed.
std::optional<std::string_view> string(const nlohmann::json& params, std::string_view key) {
  const nlohmann::json* v = member(params, key);
  if (v == nullptr || !v->is_string()) return std::nullopt;
  return std::string_view(v->get_ref<const std::string&>());
}

}  // namespace params

namespace check {

namespace {
std::optional<std::string> reason(std::string_view text) { return std::string(text); }
}  // namespace

std::optional<std::string> always(const Engine&) { return std::nullopt; }

// Selected tracks or selected clips are enough, even when the edit range is empty.
std::optional<std::string> has_selection(const Engine& engine) {
  const model::EditState& e = engine.session().edit;
  if (e.selected_tracks.empty() && e.selected_clips.empty()) return reason(kNothingSelected);
  return std::nullopt;
}

// Stricter than `has_selection` for tracks: they count only with a range of at least one sample.
// Selected clips count whatever the range is.
std::optional<std::string> has_edit_selection(const Engine& engine) {
  const model::EditState& e = engine.session().edit;
  const bool range = !e.selected_tracks.empty() && e.selection.start < e.selection.end;
  if (!range && e.selected_clips.empty()) return reason(kNoEditSelection);
  return std::nullopt;
}

std::optional<std::string> clipboard_not_empty(const Engine& engine) {
  if (engine.clipboard->clips.empty()) return reason(kClipboardEmpty);
  return std::nullopt;
}

std::optional<std::string> can_undo(const Engine& engine) {
  if (engine.undo_stack().empty()) return reason(kNothingToUndo);
  return std::nullopt;
}

std::optional<std::string> can_redo(const Engine& engine) {
  if (engine.redo_stack().empty()) return reason(kNothingToRedo);
  return std::nullopt;
}

std::optional<std::string> has_tracks(const Engine& engine) {
  if (engine.session().tracks.empty()) return reason(kNoTracksInSession);
  return std::nullopt;
}

// Files in the list are held as sources, so a selection of sources without any clip also passes.
std::optional<std::string> clip_list_selection(const Engine& engine) {
  const model::EditState& e = engine.session().edit;
  if (e.selected_clips.empty() && e.selected_sources.empty()) return reason(kNoClipListSelection);
  return std::nullopt;
}

}  // namespace check

}  // namespace dravelin::engine
