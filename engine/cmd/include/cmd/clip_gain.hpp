#pragma once
// Clip gain by command: setting or changing the level of clips in decibels
// (`clip.gain`), nudging it by one decibel (`clip.gain_nudge_up` and
// `clip.gain_nudge_down`) and resetting it (`clip.gain_bypass`). The level
// stays within -144..36 dB; the gain envelope is only touched by the reset.
// Also the clip lookup for writing that the clip commands share.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <utility>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::clip {

inline constexpr float kMinGainDb = -144.0f;
inline constexpr float kMaxGainDb = 36.0f;

// `clip.gain` {clips?, db | delta_db} -> {"clips": ids listed}. A numeric
// `db` sets the gain, else a numeric `delta_db` is added to each listed
// clip in turn (an id listed twice gets it twice; a sum that is not finite
// leaves the clip as it was).
[[nodiscard]] engine::CommandResult gain(engine::Engine& engine, const nlohmann::json& params);

// The two nudge commands: `clip.gain` with the listed clips as an array
// (never the selection a second time) and `delta_db` the step.
[[nodiscard]] engine::CommandResult nudge_gain(engine::Engine& engine, const nlohmann::json& params, double step_db);
[[nodiscard]] engine::CommandResult gain_nudge_up(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult gain_nudge_down(engine::Engine& engine, const nlohmann::json& params);

// `clip.gain_bypass` {clips?} -> {}: 0 dB and no envelope.
[[nodiscard]] engine::CommandResult gain_bypass(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::clip
