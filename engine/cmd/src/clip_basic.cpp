// Per-clip properties: locks, stacking order, rating, groups and colour.

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "cmd/clip_basic.hpp"
#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/routines.hpp"

namespace dravelin::clip {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;
using engine::params::member;

// Passed to the id lookup and to errors, so these must match the names in the command rows of
// `clip_specs`.
constexpr std::string_view kEditLock = "clip.edit_lock";
constexpr std::string_view kTimeLock = "clip.time_lock";
constexpr std::string_view kSendToBack = "clip.send_to_back";
constexpr std::string_view kBringToFront = "clip.bring_to_front";
constexpr std::string_view kRating = "clip.rating";
constexpr std::string_view kGroup = "clip.group";
constexpr std::string_view kUngroup = "clip.ungroup";
constexpr std::string_view kColor = "clip.color";
constexpr std::string_view kTwoOrMore = "select two or more clips";
constexpr std::int64_t kMaxRating = 5;

// The rating asked for, before clamping: integers as they are (beyond the
// signed range counts as very large), numbers rounded half away from zero,
// anything else (and a non-finite number) 0.
std::int64_t requested_rating(const json& params) {
  const json* v = member(params, "rating");
  if (v == nullptr) return 0;
  // Tested before the signed case because the JSON library also reports unsigned numbers as
  // integers.
  if (v->is_number_unsigned()) {
    const std::uint64_t u = v->get<std::uint64_t>();
    // Without the cap, a huge number would turn negative in the cast and end up as rating 0
    // instead of 5.
    return u > std::uint64_t(kI64Max) ? kI64Max : std::int64_t(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  if (v->is_number_float()) {
    const double d = v->get<double>();
    return std::isfinite(d) ? round_i64(d) : 0;
  }
  return 0;
}

// One colour byte: a non-negative integer capped at 255, else 0.
std::uint8_t color_byte(const json& array, std::size_t i) {
  // Short arrays are filled with 0, so `[255]` gives pure red.
  if (i >= array.size()) return 0;
  const json& v = array[i];
  if (v.is_number_unsigned()) return std::uint8_t(std::min<std::uint64_t>(v.get<std::uint64_t>(), 255));
  if (v.is_number_integer()) return std::uint8_t(std::clamp<std::int64_t>(v.get<std::int64_t>(), 0, 255));
  // Fractions are not rounded as ratings are: 127.5 lands here and gives 0.
  return 0;
}

// Writes every listed clip that is found.
template <class F>
void for_listed(model::Session& session, const std::vector<std::uint64_t>& ids, F&& f) {
  // Ids without a matching clip are skipped silently, so a stale id doesn't stop the others from
  // being written.
  for (std::uint64_t id : ids)
    if (model::Clip* c = find_clip_mut(session, id)) f(*c);
}

}  // namespace

// Looks through the active playlist of each track and returns the owning track's id with a
// writable pointer, or {0, nullptr}. Clips in inactive playlists are not found. The pointer holds
// only until the playlist's clip list is changed.
std::pair<std::uint64_t, model::Clip*> find_clip_for_writing(model::Session& session, std::uint64_t id) {
  for (auto& t : session.tracks) {
    const model::Playlist* list = t->active();
    if (list == nullptr) continue;
    const auto it = std::ranges::find(list->clips, id, &model::Clip::id);
    if (it == list->clips.end()) continue;
    // Carried over as an index because the iterator belongs to the list read before `mut()`, and
    // the clip has to be reached through the track that `mut()` gives. Only the track holding the
    // clip is opened for writing.
    const auto index = std::size_t(it - list->clips.begin());
    return {t->id, &t.mut().active()->clips[index]};
  }
  return {0, nullptr};
}

// Shared by both locks; the member pointer picks the flag. All listed clips end up with the same
// value: of one locked and one unlocked clip, the first call locks both and the next unlocks both.
CommandResult toggle_flag(Engine& engine, const json& params, std::string_view command, bool model::Clip::*flag) {
  auto ids = engine::params::clip_ids(engine, command, params);
  if (!ids) return std::unexpected(ids.error());
  model::Session& s = engine.session_mut();
  bool value = false;
  // An explicit boolean wins; a `value` of another type is treated as absent.
  if (const json* v = member(params, "value"); v != nullptr && v->is_boolean()) {
    value = v->get<bool>();
  } else {
    // Lock unless every listed clip exists and is locked already.
    for (std::uint64_t id : *ids) {
      const model::Clip* c = s.find_clip(id);
      if (c == nullptr || !(c->*flag)) {
        value = true;
        break;
      }
    }
  }
  for_listed(s, *ids, [&](model::Clip& c) { c.*flag = value; });
  // The count is of the ids asked for, including those that matched no clip.
  return json{{"value", value}, {"clips", ids->size()}};
}

CommandResult edit_lock(Engine& engine, const json& params) {
  return toggle_flag(engine, params, kEditLock, &model::Clip::edit_locked);
}

CommandResult time_lock(Engine& engine, const json& params) {
  return toggle_flag(engine, params, kTimeLock, &model::Clip::time_locked);
}

// Stacking order is the order of the clip list, with the front at its end. Each track is
// rearranged on its own: with clips A, B and A listed, bringing to front gives B, A.
CommandResult reorder(Engine& engine, const json& params, std::string_view command, bool to_front) {
  auto ids = engine::params::clip_ids(engine, command, params);
  if (!ids) return std::unexpected(ids.error());
  model::Session& s = engine.session_mut();
  for (auto& track : s.tracks) {
    // Read through a const view first, so that tracks holding none of the listed clips are never
    // opened for writing.
    const model::Playlist* list = std::as_const(*track).active();
    if (list == nullptr) continue;
    const bool holds = std::ranges::any_of(
        list->clips, [&](const model::Clip& c) { return std::ranges::find(*ids, c.id) != ids->end(); });
    if (!holds) continue;
    std::vector<model::Clip>& clips = track.mut().active()->clips;
    // The clips are moved out here, so the playlist has lost them until the joined list is
    // assigned back below. An early exit between the two steps would lose clips.
    auto [listed, others] = engine::clip::partition_by_ids(std::move(clips), *ids);
    std::vector<model::Clip>& first = to_front ? others : listed;
    std::vector<model::Clip>& second = to_front ? listed : others;
    first.insert(first.end(), std::make_move_iterator(second.begin()), std::make_move_iterator(second.end()));
    clips = std::move(first);
  }
  return json::object();
}

CommandResult send_to_back(Engine& engine, const json& params) { return reorder(engine, params, kSendToBack, false); }

CommandResult bring_to_front(Engine& engine, const json& params) {
  return reorder(engine, params, kBringToFront, true);
}

CommandResult rating(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kRating, params);
  if (!ids) return std::unexpected(ids.error());
  // Clamped before it is narrowed to a byte, so 7 becomes 5 and -2 becomes 0; narrowing first
  // would turn 256 into 0.
  const auto value = std::uint8_t(std::clamp<std::int64_t>(requested_rating(params), 0, kMaxRating));
  for_listed(engine.session_mut(), *ids, [&](model::Clip& c) { c.rating = value; });
  return json{{"rating", value}};
}

// Gives the listed clips a fresh group id. A clip holds at most one group, so joining this one
// replaces any earlier group.
CommandResult group(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kGroup, params);
  if (!ids) return std::unexpected(ids.error());
  // Checked before an id is taken, so a refused call uses none up. The test counts ids, not clips
  // found.
  if (ids->size() < 2) return std::unexpected(CommandError::bad_params_str(kGroup, kTwoOrMore));
  model::Session& s = engine.session_mut();
  auto id = s.take_id();
  if (!id) return std::unexpected(CommandError::failed(id.error()));
  for_listed(s, *ids, [&](model::Clip& c) { c.group = *id; });
  return json{{"group", *id}};
}

// Other clips that shared the group but are not listed keep it.
CommandResult ungroup(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kUngroup, params);
  if (!ids) return std::unexpected(ids.error());
  for_listed(engine.session_mut(), *ids, [&](model::Clip& c) { c.group.reset(); });
  return json::object();
}

// Covers inactive playlists too, unlike the commands that work on listed clips.
CommandResult ungroup_all(Engine& engine, const json&) {
  model::Session& s = engine.session_mut();
  for (auto& track : s.tracks) {
    // Looks before writing, so tracks without grouped clips are not opened for change.
    const bool grouped = std::ranges::any_of(std::as_const(*track).playlists, [](const model::Playlist& p) {
      return std::ranges::any_of(p.clips, [](const model::Clip& c) { return c.group.has_value(); });
    });
    if (!grouped) continue;
    for (model::Playlist& p : track.mut().playlists)
      for (model::Clip& c : p.clips) c.group.reset();
  }
  return json::object();
}

CommandResult color(Engine& engine, const json& params) {
  auto ids = engine::params::clip_ids(engine, kColor, params);
  if (!ids) return std::unexpected(ids.error());
  // Stays empty unless `color` is an array, so `null`, a missing key or another type removes the
  // clips' colour.
  std::optional<model::Rgb> rgb;
  if (const json* v = member(params, "color"); v != nullptr && v->is_array())
    rgb = model::Rgb{color_byte(*v, 0), color_byte(*v, 1), color_byte(*v, 2)};
  for_listed(engine.session_mut(), *ids, [&](model::Clip& c) { c.color = rgb; });
  return json::object();
}

}  // namespace dravelin::clip
