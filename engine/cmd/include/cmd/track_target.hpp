#pragma once
// Per-track settings kept in the edit state: object/bed routing (the flag
// "object.<id>") and the target and recent playlists (the values
// "playlist.target.<id>" and "playlist.recent.<id>").

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::track {

// The playlist index stored under "playlist.recent.<track>", when it names
// one of that track's playlists (read as the target playlist is read).
std::optional<std::size_t> recent_playlist(const model::Session& session, std::uint64_t track);

// `track.object` {tracks?, object?: bool}: a boolean sets, anything else
// toggles each target. -> {"tracks": [{"track", "object"}]}.
[[nodiscard]] engine::CommandResult object(engine::Engine& engine, const nlohmann::json& params);

// `track.designate_target_playlist` {tracks?, index?}: `index`, else the
// active playlist, becomes each target's target playlist; an index that
// names no playlist refuses the whole command. -> {"tracks": [{"track",
// "target"}]}.
[[nodiscard]] engine::CommandResult designate_target_playlist(engine::Engine& engine, const nlohmann::json& params);

// `track.show_target_playlist` {tracks?}: the target playlist becomes the
// active one, the previous one is remembered as recent. -> {"shown"}.
[[nodiscard]] engine::CommandResult show_target_playlist(engine::Engine& engine, const nlohmann::json& params);

// `track.toggle_recent_playlist` {tracks?}: swaps the active and the recent
// playlist. -> {"toggled"}.
[[nodiscard]] engine::CommandResult toggle_recent_playlist(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
