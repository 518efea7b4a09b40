#pragma once
// The automation editing commands: one breakpoint, a constant range, clear,
// thin, and writing the strip's present values over the edit selection.
// The lane operations themselves belong to the model's automation lanes;
// these commands choose tracks, parameters, positions and values.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "engine/command.hpp"
#include "model/automation.hpp"
#include "model/session.hpp"
#include "model/track.hpp"

namespace dravelin::cmd {

// The strip's present value of an automatable parameter: the fader, a pan
// entry (0 beyond the list), the mute as 0 or 1, a send's level (-144 for an
// empty slot), pan or mute, or an insert's parameter entry (0 when the slot
// is empty, beyond the list, or lacks the entry).
float mixer_param_value(const model::Track& track, const model::AutoParam& param);

namespace automation {

inline constexpr std::string_view kUnknownParam = "unknown automation param `{}`";
inline constexpr std::string_view kValueRequired = "`value` required";
inline constexpr float kDefaultTolerance = 0.1f;
inline constexpr float kMaxTolerance = 100.0f;

// `param`: absent or not a text gives Volume; a text that names no
// parameter is refused with "unknown automation param `{}`".
[[nodiscard]] std::expected<model::AutoParam, engine::CommandError> param_or_volume(const nlohmann::json& params,
                                                                                    std::string_view command);

// Thins every lane of the tracks (missing ones skipped); the number of
// points removed.
std::size_t thin_tracks(model::Session& session, std::span<const std::uint64_t> tracks, float tolerance);

// `automation.set_point` {tracks?, param?, at?, value, from?} -> {at, value}:
// with `from`, the lane's points strictly between `from` and `at` go first.
[[nodiscard]] engine::CommandResult set_point(engine::Engine& engine, const nlohmann::json& params);
// `automation.write_range` {tracks?, param?, start?, end?, value} -> {}: a
// plateau over the range; the lane keeps its course outside it.
[[nodiscard]] engine::CommandResult write_range(engine::Engine& engine, const nlohmann::json& params);
// `automation.clear` {tracks?, param?, start?, end?} -> {removed}: the
// points in [start, end), or every point when the range is empty, of the
// named lane or (no `param`) of every lane.
[[nodiscard]] engine::CommandResult clear(engine::Engine& engine, const nlohmann::json& params);
// `automation.thin` {tracks?, tolerance?} and `automation.thin_all`
// {tolerance?} (every track) -> {removed}.
[[nodiscard]] engine::CommandResult thin(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult thin_all(engine::Engine& engine, const nlohmann::json& params);
// `automation.write_to_current` (the lane the track shows, else volume) and
// `automation.write_to_all` (volume, pan, mute and every lane's parameter)
// {tracks?, start?, end?} -> {}: each holds its present strip value over
// the range.
[[nodiscard]] engine::CommandResult write_to_current(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult write_to_all(engine::Engine& engine, const nlohmann::json& params);

}  // namespace automation
}  // namespace dravelin::cmd
