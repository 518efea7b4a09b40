#pragma once
// The File command table: the 25 rows of the File menu and of the two
// commands that end or describe the work (`file.get_info`, `app.quit`),
// first in the command registry, with the handlers of session create, open,
// close, revert, save and export.

#include <nlohmann/json_fwd.hpp>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::cmd {

// The 25 rows in catalogue order.
std::vector<engine::CommandSpec> file_specs();

namespace check {
// No session path yet: "the session has not been saved".
std::optional<std::string> has_been_saved(const engine::Engine& engine);
}  // namespace check

namespace file {
// Refuses a target outside the write root (the gate's text), and a target
// the command would replace without `replace: true` ("{} already exists:
// pass `replace: true` to replace it", as bad parameters of the command).
[[nodiscard]] std::expected<void, engine::CommandError> replace_guard(const engine::Engine& engine,
                                                                      std::string_view command,
                                                                      const std::filesystem::path& target,
                                                                      const nlohmann::json& params);
}  // namespace file

}  // namespace dravelin::cmd
