#pragma once
// The Event menu's commands on the musical grid: tempo changes and their
// removal, meter changes, scaling every tempo, one constant tempo over a
// range, key changes and the bar-numbering answer. Their rows belong to
// `event_specs` (cmd/event.hpp).
//
// Positions are read with `params::position` and become ticks through the
// session's tempo map (rounded, saturating). Clips, memory locations, key
// changes and automation keep their sample positions when the map changes.
// A command whose result equals the session as it is does not take the
// session for writing, so it leaves no undo step; its parameters are checked
// before it does.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

#include "cmd/event_common.hpp"
#include "engine/command.hpp"

namespace dravelin::event {

inline constexpr std::string_view kDefaultKey = "C major";
inline constexpr std::string_view kRenumberNote = "bars start at 1";

// The bpm of a command: `bpm` when it is a JSON number, else NaN (which the
// tempo check refuses).
double bpm_param(const nlohmann::json& params);

// `event.tempo` {bpm, at? | start?} -> {"bpm", "tick"}: the tick is that of
// the position before negative ticks go to 0.
[[nodiscard]] engine::CommandResult tempo(engine::Engine& engine, const nlohmann::json& params);
// `event.tempo_remove` {at?} -> {"removed"}: the event at the tick (never
// the one at tick 0).
[[nodiscard]] engine::CommandResult tempo_remove(engine::Engine& engine, const nlohmann::json& params);
// `event.meter` {numerator?, denominator?, at?} -> {"meter": "n/d"}: both
// whole numbers (4 by default) clamped to 1..64; the meter starts at the bar
// holding the tick and later meters keep their bar numbers.
[[nodiscard]] engine::CommandResult meter(engine::Engine& engine, const nlohmann::json& params);
// `event.tempo_scale` {factor?} -> {}: every bpm times the factor (1 by
// default), all or nothing.
[[nodiscard]] engine::CommandResult tempo_scale(engine::Engine& engine, const nlohmann::json& params);
// `event.tempo_constant` {bpm, start?, end? | length?} -> {"bpm", "end_tick",
// "tick"}: one tempo over the range, the tempo after it kept. An empty range
// runs `event.tempo` with the same parameters (errors then name it).
[[nodiscard]] engine::CommandResult tempo_constant(engine::Engine& engine, const nlohmann::json& params);
// `event.add_key_change` {key?, at?} -> {}: replaces a key change at the
// same sample position; the list stays sorted by position.
[[nodiscard]] engine::CommandResult add_key_change(engine::Engine& engine, const nlohmann::json& params);
// `event.renumber_bars` {} -> {"note"}: bars are always numbered from 1.
[[nodiscard]] engine::CommandResult renumber_bars(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
