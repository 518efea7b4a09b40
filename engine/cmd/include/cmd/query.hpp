#pragma once
// The query commands: the session, one track or one clip as JSON, the command
// catalogue, the undo history, the built-in plug-ins, the parity report and
// the text form of a time position. None of them writes the session, so
// running one changes neither the session, the generation, the stacks, the
// journal nor the merge key.

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd::query {

// The eight registry rows, in registry order.
std::vector<engine::CommandSpec> specs();

[[nodiscard]] engine::CommandResult session_inspect(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult track_inspect(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult clip_inspect(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult engine_commands(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult engine_history(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult engine_plugins(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult engine_parity(const engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult format_time(const engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::query
