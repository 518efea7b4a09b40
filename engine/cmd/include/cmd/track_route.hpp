#pragma once
// Where a track's signal comes from and goes to, and what controls it: the
// input and output routes set from a text, the VCA assignment, and the
// switches over all inserts and all sends of whole strips. These only store
// settings in the session.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::cmd::track {

// Which end of the strip `set_route` writes.
enum class RouteEnd : bool { Input, Output };

// The route a text names, with the session's buses: "", "none", "no input",
// "no output" -> None; "main", "master", "out 1-2" -> Main (ASCII case
// ignored); else the first bus of that name (case ignored); else the
// hardware path of that text.
model::Route parse_route(const model::Session& session, std::string_view text);

// The JSON form of a route: "None", "Main", {"Bus": id} or {"Hardware": name}.
nlohmann::json route_json(const model::Route& route);

// The shared run of `track.input` and `track.output`; parameter errors are
// reported under `track.route`. {tracks?, input|output, create_bus?: true}
// -> {"input"|"output": route}. With `create_bus` a hardware name that does
// not begin with "in " makes a bus of that name instead.
[[nodiscard]] engine::CommandResult set_route(engine::Engine& engine, const nlohmann::json& params, RouteEnd end);
[[nodiscard]] engine::CommandResult input(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult output(engine::Engine& engine, const nlohmann::json& params);

// `track.vca` {tracks?, vca: VCA track | null} -> {"vca": id | null}; null
// or no `vca` releases the targets.
[[nodiscard]] engine::CommandResult vca(engine::Engine& engine, const nlohmann::json& params);

// `track.bypass_inserts` {tracks?, bypass?} -> {"bypass"}: every occupied
// insert slot; without `bypass` all are bypassed unless all already were.
[[nodiscard]] engine::CommandResult bypass_inserts(engine::Engine& engine, const nlohmann::json& params);

// `track.mute_sends` {tracks?, mute?} -> {"mute"}: every occupied send slot;
// without `mute` the sends are muted (no toggle).
[[nodiscard]] engine::CommandResult mute_sends(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::track
