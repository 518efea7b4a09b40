/*
 * Gives the Setup handlers one common shape: the engine and the JSON parameters go in, and a
 * result or an error comes back, which `nodiscard` keeps callers from dropping unnoticed.
 * `sync_offset` also takes a setting name, so it needs a wrapper to fit that shape.
 */
#pragma once
// The handlers behind the Setup rows, shared between the table and the
// files that implement each page.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "engine/command.hpp"

namespace dravelin::engine {
// Declared only, since the handlers take the engine by reference. Files that use its members must
// include the full header, and the same holds for the JSON type.
class Engine;
}

namespace dravelin::cmd::setup {

using engine::CommandResult;
using engine::Engine;

// Stores `frames` (or else `samples`) as the offset under the setting name.
[[nodiscard]] CommandResult sync_offset(Engine& engine, const nlohmann::json& params, std::string_view name);

[[nodiscard]] CommandResult io(Engine& engine, const nlohmann::json& params);

[[nodiscard]] CommandResult hardware(Engine& engine, const nlohmann::json& params);
// Accepts what `hardware` accepts, plus `delay_compensation`.
[[nodiscard]] CommandResult playback_engine(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult peripherals(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult disk_allocation(Engine& engine, const nlohmann::json& params);
// This and the next handler move a stored start value, not the insertion point.
[[nodiscard]] CommandResult current_timecode(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult current_feet_frames(Engine& engine, const nlohmann::json& params);

[[nodiscard]] CommandResult click_countoff(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult midi_input_filter(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult midi_input_devices(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult midi_studio(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult midi_beat_clock(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult transcription_settings(Engine& engine, const nlohmann::json& params);
[[nodiscard]] CommandResult keyboard_shortcuts(Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::setup
