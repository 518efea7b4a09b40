// Object/bed routing and the target and recent playlists of tracks.

#include "cmd/track_target.hpp"
#include "command_texts.hpp"

#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>

#include "common/arith.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"
#include "track_util.hpp"

namespace dravelin::cmd::track {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using nlohmann::json;

constexpr std::string_view kObject = "track.object";
constexpr std::string_view kDesignate = "track.designate_target_playlist";
constexpr std::string_view kShow = "track.show_target_playlist";
constexpr std::string_view kToggleRecentPlaylist = "track.toggle_recent_playlist";

constexpr std::string_view kObjectFlag = "object.{}";
constexpr std::string_view kTargetKey = "playlist.target.{}";
constexpr std::string_view kRecentKey = "playlist.recent.{}";

// Puts the track id into one of the patterns above, so each track has its own entry: id 7 with
// kTargetKey gives playlist.target.7.
std::string key(std::string_view pattern, std::uint64_t track) { return fmt::format(fmt::runtime(pattern), track); }

// Makes the playlist active, remembering the one shown before as recent.
void switch_playlist(model::Session& s, std::uint64_t track, std::size_t index) {
  // Dereferenced without a test, so callers must pass the id of an existing track.
  model::Track& t = *s.track_by_id_mut(track);
  // Must run before the assignment below, which overwrites the index being remembered. The index
  // is stored as a double, which is exact up to 2^53.
  s.edit.values[key(kRecentKey, track)] = double(t.active_playlist);
  t.active_playlist = index;
}

}  // namespace

// Reads back the index that switch_playlist stored under the same key; an empty result makes
// toggle_recent_playlist skip the track.
std::optional<std::size_t> recent_playlist(const model::Session& session, std::uint64_t track) {
  return engine::stored_playlist(session, key(kRecentKey, track), track);
}

CommandResult object(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kObject, params);
  if (!targets) return std::unexpected(targets.error());
  // Stays empty when `object` is missing or not a boolean. Each track then flips its own state, so
  // a mixed selection comes out swapped, not uniform.
  std::optional<bool> requested;
  if (const json* v = detail::member(params, "object"); v != nullptr && v->is_boolean()) requested = v->get<bool>();
  model::Session& s = engine.session_mut();
  json entries = json::array();
  for (std::uint64_t id : *targets) {
    std::string flag = key(kObjectFlag, id);
    // The presence of the key is the on state; no explicit off value is stored.
    const bool on = requested ? *requested : !s.edit.flags.contains(flag);
    if (on) {
      s.edit.flags.insert(std::move(flag));
    } else {
      s.edit.flags.erase(flag);
    }
    entries.push_back(json{{"track", id}, {"object", on}});
  }
  return json{{"tracks", std::move(entries)}};
}

CommandResult designate_target_playlist(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kDesignate, params);
  if (!targets) return std::unexpected(targets.error());
  // Left empty when no index is given, and each track then designates the playlist it is showing.
  std::optional<std::uint64_t> index;
  if (const json* v = detail::member(params, "index")) index = engine::params::as_id(*v);
  model::Session& s = engine.session_mut();
  json entries = json::array();
  for (std::uint64_t id : *targets) {
    const model::Track* t = s.track_by_id(id);
    if (t == nullptr) continue;
    const std::uint64_t chosen = index ? *index : std::uint64_t(t->active_playlist);
    // Indices count from zero, so a track with 3 playlists accepts 0 to 2.
    if (chosen >= t->playlists.size())
      return std::unexpected(CommandError::bad_params_str(kDesignate, kNoSuchPlaylist));
    s.edit.values[key(kTargetKey, id)] = double(chosen);
    entries.push_back(json{{"track", id}, {"target", chosen}});
  }
  return json{{"tracks", std::move(entries)}};
}

CommandResult show_target_playlist(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kShow, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  std::uint64_t shown = 0;
  for (std::uint64_t id : *targets) {
    const auto target = engine::target_playlist(s, id);
    // A track already on its target must be skipped: switching would store the active index as the
    // recent one and lose the playlist shown before it.
    if (!target || *target == s.track_by_id(id)->active_playlist) continue;
    switch_playlist(s, id, *target);
    ++shown;
  }
  return json{{"shown", shown}};
}

// Swaps each track between two playlists, because switch_playlist records the one being left. With
// 0 active and 2 recent, one call gives 2 active and 0 recent, and the next call goes back.
CommandResult toggle_recent_playlist(Engine& engine, const json& params) {
  auto targets = engine::params::tracks_or_selection(engine, kToggleRecentPlaylist, params);
  if (!targets) return std::unexpected(targets.error());
  model::Session& s = engine.session_mut();
  std::uint64_t toggled = 0;
  for (std::uint64_t id : *targets) {
    const auto recent = recent_playlist(s, id);
    // Tracks with nothing recorded, or already on the recorded playlist, are left out of the
    // count.
    if (!recent || *recent == s.track_by_id(id)->active_playlist) continue;
    switch_playlist(s, id, *recent);
    ++toggled;
  }
  return json{{"toggled", toggled}};
}

}  // namespace dravelin::cmd::track
