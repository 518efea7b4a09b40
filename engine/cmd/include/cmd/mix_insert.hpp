#pragma once
// The strip's insert and send slots: filling, emptying, bypassing, moving
// and parameterising inserts; sends and busses; the stored plug-in states;
// and the hosted plug-in catalogue listings.

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

namespace mixer {

// `mix.insert` {track?, slot?, plugin, params?} -> {track, slot, plugin}.
// A valid `slot` is replaced whatever it holds; otherwise the first empty
// slot is filled. The new insert holds every parameter of the processor at
// its default, then the `params` given (numbers limited to the range, other
// values the default; an unknown key is refused).
[[nodiscard]] engine::CommandResult insert(engine::Engine& engine, const nlohmann::json& params);
// `mix.insert_remove` {track?, slot} -> {}: the slot is emptied.
[[nodiscard]] engine::CommandResult insert_remove(engine::Engine& engine, const nlohmann::json& params);
// `mix.insert_bypass` {track?, slot, value?} -> {bypass}: a boolean sets,
// anything else toggles.
[[nodiscard]] engine::CommandResult insert_bypass(engine::Engine& engine, const nlohmann::json& params);
// `mix.insert_param` {track?, slot, param, value} -> {value}: the value
// limited to the parameter's range.
[[nodiscard]] engine::CommandResult insert_param(engine::Engine& engine, const nlohmann::json& params);
// `mix.insert_params` {track?, slot, params, preset?} -> {set}: every entry
// is checked before any is written.
[[nodiscard]] engine::CommandResult insert_params(engine::Engine& engine, const nlohmann::json& params);
// `mix.insert_move` {track?, from, to} -> {}: the two slots exchange their
// contents, and the track's insert automation lanes follow their plug-ins.
[[nodiscard]] engine::CommandResult insert_move(engine::Engine& engine, const nlohmann::json& params);

// `mix.send` {track?, slot?, bus, level_db?, pre_fader?} -> {slot, bus}: the
// bus is found by name (ASCII case ignored) or made stereo. A re-targeted
// send keeps its settings; a new one starts silent at -144 dB.
[[nodiscard]] engine::CommandResult send(engine::Engine& engine, const nlohmann::json& params);
// `mix.send_remove` {track?, slot} -> {}: the slot is emptied.
[[nodiscard]] engine::CommandResult send_remove(engine::Engine& engine, const nlohmann::json& params);
// `mix.send_level` {track?, slot, db?, pan?, mute?, pre_fader?} -> {send}:
// the keys of the right type are applied; the whole send is returned.
[[nodiscard]] engine::CommandResult send_level(engine::Engine& engine, const nlohmann::json& params);
// `mix.new_bus` {name, format?} -> {bus}: an existing bus of the name (ASCII
// case ignored) is returned unchanged, else a new bus of the format (stereo
// when absent or unknown).
[[nodiscard]] engine::CommandResult new_bus(engine::Engine& engine, const nlohmann::json& params);

// `mix.insert_state` {track, slot: 0..9 | a..j | "instrument", state:
// base64 | null, params?} -> {bytes}: stores the state (re-encoded in the
// canonical form) or clears it, with the values `params` gives, else those
// an instance loaded with it reports (`loaded_state_values`: refused, with
// nothing stored, while the plug-in is still starting). Neither undoable
// nor journaled.
[[nodiscard]] engine::CommandResult insert_state(engine::Engine& engine, const nlohmann::json& params);

}  // namespace mixer

// The registry row of `mix.insert_state`.
std::vector<engine::CommandSpec> insert_state_rows();

// The registry rows of `engine.clap_plugins` and `engine.vst3_plugins`; they
// answer "unsupported" until the plug-in hosts scan their catalogues.
std::vector<engine::CommandSpec> plugin_catalogue_rows();

}  // namespace dravelin::cmd
