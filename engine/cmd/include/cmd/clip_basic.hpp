#pragma once
// The clip commands that change per-clip properties (locks, stacking order,
// rating, groups, colour, names, sync points) and placing a whole audio file
// on a track. Their rows belong to the clip command table (cmd/clip.hpp).
//
// The clips come from `params::clip_ids`; each id is looked up as the first
// clip with it on the active playlists, tracks in session order, and ids
// that are not found are skipped without error.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>
#include <utility>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::clip {

// The first clip with the id on the active playlists (tracks in session
// order), for writing: (track id, clip), the clip null when none has the id.
// Only the track that holds the clip is cloned.
std::pair<std::uint64_t, model::Clip*> find_clip_for_writing(model::Session& session, std::uint64_t id);

// The clip alone.
inline model::Clip* find_clip_mut(model::Session& session, std::uint64_t id) {
  return find_clip_for_writing(session, id).second;
}

// `clip.edit_lock` / `clip.time_lock` {clips?, value?} -> {"value", "clips"}.
// Without a boolean `value` the listed clips are locked unless every one is
// found and already locked; then they are unlocked. `clips` counts the ids
// asked for, found or not.
[[nodiscard]] engine::CommandResult toggle_flag(engine::Engine& engine, const nlohmann::json& params,
                                                std::string_view command, bool model::Clip::*flag);
[[nodiscard]] engine::CommandResult edit_lock(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult time_lock(engine::Engine& engine, const nlohmann::json& params);

// `clip.send_to_back` / `clip.bring_to_front` {clips?} -> {}: on every active
// playlist the listed clips move to the front (back) or the end (front) of
// the list, both parts keeping their order. The list is not re-sorted; the
// placement core restores the (start, id) order at the next edit.
[[nodiscard]] engine::CommandResult reorder(engine::Engine& engine, const nlohmann::json& params,
                                            std::string_view command, bool to_front);
[[nodiscard]] engine::CommandResult send_to_back(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult bring_to_front(engine::Engine& engine, const nlohmann::json& params);

// `clip.rating` {clips?, rating} -> {"rating"}: the rating rounded and
// clamped to 0..5; a missing or non-numeric rating stores 0.
[[nodiscard]] engine::CommandResult rating(engine::Engine& engine, const nlohmann::json& params);

// `clip.group` {clips?} -> {"group"}: two or more ids join one new group.
[[nodiscard]] engine::CommandResult group(engine::Engine& engine, const nlohmann::json& params);
// `clip.ungroup` {clips?} -> {}.
[[nodiscard]] engine::CommandResult ungroup(engine::Engine& engine, const nlohmann::json& params);
// `clip.ungroup_all` {} -> {}: every playlist of every track, inactive ones too.
[[nodiscard]] engine::CommandResult ungroup_all(engine::Engine& engine, const nlohmann::json& params);

// `clip.color` {clips?, color: [r,g,b] | null} -> {}: an array sets the
// colour (elements capped at 255, anything but a non-negative integer is 0);
// anything else removes it.
[[nodiscard]] engine::CommandResult color(engine::Engine& engine, const nlohmann::json& params);

// `clip.rename` {clip?, name} -> {"clips"}: the name trimmed of white space;
// an empty name is refused.
[[nodiscard]] engine::CommandResult rename(engine::Engine& engine, const nlohmann::json& params);
// `clip.capture` {name?} -> {"clips"}: names the clips, "Captured" by default.
[[nodiscard]] engine::CommandResult capture(engine::Engine& engine, const nlohmann::json& params);
// `clip.identify_sync_point` {clip?, at?} -> {}: the sync point at `at` (the
// edit selection's start by default), within 0..length of each clip.
[[nodiscard]] engine::CommandResult identify_sync_point(engine::Engine& engine, const nlohmann::json& params);

// `clip.place_source` {source, track?, at?} -> {"clip", "track"}: the whole
// source as a new clip, overwriting what lies beneath it; without `track` on
// a new audio track named after the source. In Shuffle the clip goes to the
// nearest clip boundary and the later clips make room.
[[nodiscard]] engine::CommandResult place_source(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::clip
