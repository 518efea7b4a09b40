#pragma once
// The playlist commands of tracks: a new empty playlist, a duplicate of the
// active one, choosing the active playlist, dropping every other playlist,
// and promoting a range of an alternate playlist into the active one.

#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"

namespace dravelin::cmd::track {

// The shared run of `track.playlist_new` (copy off) and
// `track.playlist_duplicate` (copy on); both report their parameter errors
// under `track.playlist_new`. {tracks?, name?} -> {"tracks": [target ids]}.
// The new playlist, named `name` or "<track>.NN", becomes the active one;
// with `copy` it holds copies of the active playlist's clips under new ids.
[[nodiscard]] engine::CommandResult add_playlist(engine::Engine& engine, const nlohmann::json& params, bool copy);
[[nodiscard]] engine::CommandResult playlist_new(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult playlist_duplicate(engine::Engine& engine, const nlohmann::json& params);

// `track.playlist_select` {tracks?, index | name} -> {}. `index` (a JSON
// non-negative integer) wins over `name` (exact text); any target without
// such a playlist fails the whole command.
[[nodiscard]] engine::CommandResult playlist_select(engine::Engine& engine, const nlohmann::json& params);

// `track.playlist_delete_unused` {tracks?} -> {"deleted": playlists removed};
// each track keeps its active playlist only, at index 0.
[[nodiscard]] engine::CommandResult playlist_delete_unused(engine::Engine& engine, const nlohmann::json& params);

// `track.playlist_promote` {track, playlist, start?, end?|length?} ->
// {"clips": [ids placed]}: the parts of the alternate playlist's clips inside
// the range overwrite the active playlist there.
[[nodiscard]] engine::CommandResult playlist_promote(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
