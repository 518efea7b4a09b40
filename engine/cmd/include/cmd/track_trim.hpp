#pragma once
// Trim automation of a track and the folding of trim or VCA automation into
// volume automation. A strip's trim lives in a `Plugin` lane with slot 255
// and parameter "trim", outside the ten insert slots; its values are dB
// offsets around 0 dB.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::track {

// The insert slot and parameter name of the trim lane.
inline constexpr std::uint8_t kTrimSlot = 255;
inline constexpr std::string_view kTrimName = "trim";

// The parameter of the trim lane.
model::AutoParam trim_param();
// True for the trim lane's parameter (slot 255 and exactly "trim").
bool is_trim_param(const model::AutoParam& param) noexcept;

// Removes every trim lane, the other lanes keeping their order; true when
// at least one went.
bool remove_trim_lanes(model::Track& track);

// Adds the source lane (or, when it has no points, the level in dB) to the
// track's volume: both curves sampled at every breakpoint of either and
// summed into the volume lane, or, when neither has a point, the level
// added to the fader. The fader stays when a lane is written.
void fold_into_volume(model::Track& track, const model::AutomationLane& source, float level_db);

// The VCA masters of the session, in session order.
std::vector<std::uint64_t> vca_track_ids(const model::Session& session);
// The tracks assigned to the VCA master, in session order.
std::vector<std::uint64_t> vca_members(const model::Session& session, std::uint64_t vca);

// `track.trim_automation_write` {tracks?, start?, end?, db}: the trim lane
// holds `db` (clamped to -144..24) over [start, end]. -> {"db"}.
[[nodiscard]] engine::CommandResult trim_automation_write(engine::Engine& engine, const nlohmann::json& params);

// `track.clear_trim_automation` {tracks?}: the trim lanes go.
// -> {"tracks": number of tracks that lost one}.
[[nodiscard]] engine::CommandResult clear_trim_automation(engine::Engine& engine, const nlohmann::json& params);

// `track.coalesce_trim` {tracks?}: the trim is folded into the volume and
// removed. -> {"tracks": number of tracks whose trim had points}.
[[nodiscard]] engine::CommandResult coalesce_trim(engine::Engine& engine, const nlohmann::json& params);

// `track.coalesce_vca` {tracks?}: each VCA master among the targets (all
// masters when none is given) is folded into its members and reset.
// -> {"coalesced": [{"vca", "members"}]}.
[[nodiscard]] engine::CommandResult coalesce_vca(engine::Engine& engine, const nlohmann::json& params);
// Why `track.coalesce_vca` without targets cannot run now: the session has
// no VCA master, or none is among the selected tracks.
std::optional<std::string> vca_to_coalesce(const engine::Engine& engine);

}  // namespace dravelin::cmd::track
