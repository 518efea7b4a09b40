#pragma once
// The Options and Setup > Session commands: record and playback options,
// the session's frame rate, bit depth, timecode start and name, and the
// preferences.

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/edit_state.hpp"
#include "model/frame_rate.hpp"

namespace dravelin::cmd {

std::vector<engine::CommandSpec> options_specs();

namespace options {

// `record_mode` after a record-mode switch: `value` true stores the mode,
// false "normal", anything else toggles between the mode and "normal".
// Takes write access. Result {"record_mode"}.
[[nodiscard]] engine::CommandResult set_record_mode(engine::Engine& engine, const nlohmann::json& params,
                                                    std::string_view mode);

// The frame rate whose name ("29.97 Drop") equals the text at the same
// length, ASCII case ignored; nothing for any other text.
std::optional<model::FrameRate> frame_rate_by_name(std::string_view text) noexcept;

// A bit depth judged by the value's compact JSON text with the quotes at
// both ends stripped and ASCII lower-cased: "16", "24", or "32..." (two bytes
// or more); nothing otherwise (16.0 prints "16.0" and is refused).
std::optional<model::BitDepthSetting> bit_depth_from(const nlohmann::json& value);

// True for the names of view switches kept in the flag set.
bool is_view_flag(std::string_view name) noexcept;

// The edit state after "Reset Edit Settings": its own fields back to their
// defaults and the view switches to their default members, keeping the
// selection, the selected tracks, the edit mode, every other flag and every
// value (which hold session content, not view settings).
model::EditState reset_edit_state(const model::EditState& edit);

}  // namespace options

}  // namespace dravelin::cmd
