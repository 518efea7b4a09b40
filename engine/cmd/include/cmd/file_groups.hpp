#pragma once
// The handlers of the clip-group rows of the File table.

#include <nlohmann/json_fwd.hpp>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::cmd::file {

// `file.export_clip_groups`: {path, clips?} -> {clips, path}.
[[nodiscard]] engine::CommandResult export_clip_groups(engine::Engine& engine, const nlohmann::json& params);
// `file.import_clip_groups`: {path, track?|tracks?, at?} -> {clips}.
[[nodiscard]] engine::CommandResult import_clip_groups(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::file
