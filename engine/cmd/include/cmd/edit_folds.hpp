#pragma once
// Folding gain between a track's volume and its clips, and offsetting or
// gliding every enabled automation lane over the selection to the strip's
// present value (the automation rows of the second edit table). Each takes
// the identifier of its row for its messages.

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "engine/command.hpp"

namespace dravelin::edit {

// The whole volume curve (or the fader level) goes into the gain of every
// audio clip of Audio and Video tracks; the volume lanes go and the fader
// is set to 0 dB. Refused when a clip's gain would pass 36 dB. {clips}
[[nodiscard]] engine::CommandResult coalesce_volume_to_clip_gain(engine::Engine& engine, const nlohmann::json& params,
                                                                 std::string_view id);
// The gain of every audio clip that has some goes into the volume lane; the
// clips are left at 0 dB. Refused when the volume would pass 12 dB. {clips}
[[nodiscard]] engine::CommandResult coalesce_clip_gain_to_volume(engine::Engine& engine, const nlohmann::json& params,
                                                                 std::string_view id);
// Every enabled lane but the mutes (or, `pan_only`, the pan lanes and one
// per pan channel, at most two) over [start, end): trimmed so it starts at
// the present strip value, or (`glide`) ramped from its value at the start
// to the present value at the end. {lanes}
[[nodiscard]] engine::CommandResult automation_to_all(engine::Engine& engine, const nlohmann::json& params, bool glide,
                                                      bool pan_only, std::string_view id);

}  // namespace dravelin::edit
