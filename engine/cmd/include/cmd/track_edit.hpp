#pragma once
// Track commands that copy, remove and reshape whole tracks (duplicate,
// delete with the folder repair, split into mono, change width) and the ones
// that edit how a track is presented (name, comments, colour, height, view,
// place in the track list).

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <string_view>

#include "engine/command.hpp"

namespace dravelin::cmd::track {

// `track.duplicate` {tracks?, playlists?, automation?, inserts?, sends?}:
// a copy "<name>.dup" right after each target; the four parts are kept
// unless their flag is false (playlists then stay, emptied). The copies
// become the track selection. -> {"tracks": [copy ids]}.
[[nodiscard]] engine::CommandResult duplicate(engine::Engine& engine, const nlohmann::json& params);

// `track.delete` {tracks?}: removes the targets. Members of a removed folder
// move to the nearest enclosing folder that stays, and a member fed to the
// removed folder's bus is fed to that folder's bus instead (the main mix
// without one). Selection and group members drop the removed ids.
// -> {"deleted": number of targets named}.
[[nodiscard]] engine::CommandResult delete_tracks(engine::Engine& engine, const nlohmann::json& params);

// `track.split_into_mono` {tracks?}: one mono audio track per channel of each
// multichannel audio target, with copies of its active playlist's clips.
// -> {"tracks": [new ids]}.
[[nodiscard]] engine::CommandResult split_into_mono(engine::Engine& engine, const nlohmann::json& params);

// `track.change_width` {tracks?, format}: the new channel format and its
// default pan. -> {"format": stored form of the format}.
[[nodiscard]] engine::CommandResult change_width(engine::Engine& engine, const nlohmann::json& params);

// Longest track name `track.rename` stores, in characters.
inline constexpr std::size_t kMaxTrackNameChars = 64;

// `track.rename` {track, name}: the trimmed name cut to 64 characters; a
// folder's bus is renamed "<name> Bus" along. -> {"name": stored name}.
[[nodiscard]] engine::CommandResult rename(engine::Engine& engine, const nlohmann::json& params);

// `track.comments` {track, comments?}: no text clears them. -> {}.
[[nodiscard]] engine::CommandResult set_comments(engine::Engine& engine, const nlohmann::json& params);

// `track.color` {tracks?, color: [r,g,b] | palette index}. -> {"color": [r,g,b]}.
[[nodiscard]] engine::CommandResult set_color(engine::Engine& engine, const nlohmann::json& params);

// `track.height` {tracks?, height: preset name | pixels}.
// -> {"height": stored form of the height}.
[[nodiscard]] engine::CommandResult set_height(engine::Engine& engine, const nlohmann::json& params);

// One preset taller (`up`) or shorter; the session is only written when some
// target changes. -> {"changed": number of targets that got a new height}.
[[nodiscard]] engine::CommandResult step_height(engine::Engine& engine, const nlohmann::json& params,
                                                std::string_view command, bool up);
[[nodiscard]] engine::CommandResult height_up(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult height_down(engine::Engine& engine, const nlohmann::json& params);

// `track.view` {tracks?, view}: one of the lane views or an automation
// parameter, stored as given. -> {"view": text}.
[[nodiscard]] engine::CommandResult set_view(engine::Engine& engine, const nlohmann::json& params);

// `track.move` {track, to?}: the track's index in the resulting list,
// clamped to the list. -> {}.
[[nodiscard]] engine::CommandResult move_track(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
