#pragma once
// The instrument of an instrument track: choosing the processor that plays
// the track's MIDI (`mix.instrument`) and setting one parameter of a
// built-in instrument (`mix.instrument_param`). Both edit the session only;
// the audio engine builds the processor from the stored record.

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd::instrument {

// `mix.instrument` {track?, plugin, params?} -> {"track", "plugin"}. The
// first target track, which must be an instrument track, gets a new record
// of the processor with every descriptor parameter at its default, then the
// values of `params` clamped into range. Fields other than `track`,
// `tracks`, `plugin` and `params` are refused, as are processors that are
// not instruments and parameters the descriptor does not have.
[[nodiscard]] engine::CommandResult set_instrument(engine::Engine& engine, const nlohmann::json& params);

// `mix.instrument_param` {track?, param, value} -> {"track", "param",
// "value": the value stored after clamping}. Only built-in instruments.
[[nodiscard]] engine::CommandResult set_param(engine::Engine& engine, const nlohmann::json& params);

// The two registry rows, in that order, for the registry's step.
std::vector<engine::CommandSpec> specs();

}  // namespace dravelin::cmd::instrument
