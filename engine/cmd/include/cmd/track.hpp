#pragma once
// The track command table and the track commands built so far: new tracks,
// the state flags of tracks and the small whole-session track commands.
// Track groups are in cmd/group.hpp.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/mixer.hpp"

namespace dravelin::cmd {

// The 43 rows of the track commands, in catalogue order. Rows whose command
// is not built yet answer "unsupported: ...".
std::vector<engine::CommandSpec> track_specs();

namespace track {

// Most tracks one `track.new` makes.
inline constexpr std::int64_t kMaxNewTracks = 128;

// A bus name that no bus of the list has (ASCII case ignored), the excluded
// bus apart: the base itself, else the base followed by " 2", " 3", ...
std::string unique_bus_name(std::span<const model::Bus> busses, std::string_view base,
                            std::optional<std::uint64_t> excluded = std::nullopt);

// `track.new` {count?, kind?, format?, name?, timebase?, instrument?} ->
// {"tracks": [new ids]}; the new tracks become the track selection.
[[nodiscard]] engine::CommandResult new_tracks(engine::Engine& engine, const nlohmann::json& params);

// The on/off state of a track that `set_flag` switches.
enum class Flag : std::uint8_t { Inactive, Hidden, Pinned, Frozen, TicksTimebase };

// The run of the five flag commands: the first of `inactive`, `hidden`,
// `value` present decides (a boolean sets, anything else toggles), else
// `ticks`, else toggle. Toggling sets the flag unless every target has it.
// -> {"value", "tracks": [target ids]}.
[[nodiscard]] engine::CommandResult set_flag(engine::Engine& engine, const nlohmann::json& params,
                                             std::string_view command, Flag flag);

// `track.elastic` {tracks?, algorithm?}: a text other than "none" is stored
// as it reads; "none", or no text, clears. -> {"algorithm": text | null}.
[[nodiscard]] engine::CommandResult elastic(engine::Engine& engine, const nlohmann::json& params);

// `track.set_record_to_input_only`: armed tracks monitor their input.
// -> {"tracks": number of armed tracks}.
[[nodiscard]] engine::CommandResult set_record_to_input_only(engine::Engine& engine, const nlohmann::json& params);

// `track.scroll_to` {track}: the track becomes the one selected track.
// -> {"track": id}.
[[nodiscard]] engine::CommandResult scroll_to(engine::Engine& engine, const nlohmann::json& params);

// `track.clear_clip_indicators`: the indicators live in the front end; the
// session is not touched. -> {"cleared": true}.
[[nodiscard]] engine::CommandResult clear_clip_indicators(engine::Engine& engine, const nlohmann::json& params);

// `track.create_click`: a mono aux track "Click" with the comment "click";
// the click is switched on. -> {"track": id}.
[[nodiscard]] engine::CommandResult create_click(engine::Engine& engine, const nlohmann::json& params);

}  // namespace track
}  // namespace dravelin::cmd
