#pragma once
// Surround panning of track strips and sends, and the main output format:
// the surround module's command table. The commands store the panners'
// settings; turning them into speaker gains is the renderer's business.

#include <nlohmann/json_fwd.hpp>

#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/mixer.hpp"
#include "model/track.hpp"

namespace dravelin::cmd {

// The rows `mix.surround_pan`, `mix.send_surround_pan` and
// `setup.main_format`, in that order.
std::vector<engine::CommandSpec> surround_specs();

namespace surround {

// The pan limited to its ranges (x, y -1..1; z, divergence 0..1; center
// 0..100; lfe_db -144..12); a NaN component takes its default (x 0, y 1,
// z 0, divergence 0, center 100, lfe_db -144).
model::SurroundPan clamp(model::SurroundPan pan) noexcept;

// The front pan a track starts from when it has none: x from the pan of a
// mono strip (limited to -1..1, NaN 0), otherwise centred.
model::SurroundPan default_pan(const model::Track& track) noexcept;

// Each of x, y, z, divergence, center and lfe_db that the parameters hold
// as a finite number replaces that component; then the pan is clamped.
void apply_params(model::SurroundPan& pan, const nlohmann::json& params);

// The panner as the object {x, y, z, divergence, center, lfe_db}.
nlohmann::json to_json(const model::SurroundPan& pan);

// Whether an output path's name is one the program gave: "Out 1-" followed
// by an unsigned 64-bit decimal number, optionally after one "+".
bool is_automatic_output_name(std::string_view name) noexcept;

// `mix.surround_pan` {tracks?, x?, y?, z?, divergence?, center?, lfe_db?,
// clear?} -> {"tracks": [{"track", "surround"}]}. Master and VCA tracks
// have no surround panner and are passed over.
[[nodiscard]] engine::CommandResult surround_pan(engine::Engine& engine, const nlohmann::json& params);

// `mix.send_surround_pan` {track?, slot, ..., clear?} -> {"track", "slot",
// "surround"}. A send without a panner starts from its own pan when it does
// not follow the strip's, otherwise from the strip's surround pan.
[[nodiscard]] engine::CommandResult send_surround_pan(engine::Engine& engine, const nlohmann::json& params);

// `setup.main_format` {format} -> {"format", "channels", "output"}. The
// main output takes the format (2 to 16 channels) and, when its name is an
// automatic one, the automatic name of the new width; everything routed to
// the old name (strip outputs and sends) follows the rename. Master tracks
// take the format with the pans of a new strip.
[[nodiscard]] engine::CommandResult main_format(engine::Engine& engine, const nlohmann::json& params);

}  // namespace surround
}  // namespace dravelin::cmd
