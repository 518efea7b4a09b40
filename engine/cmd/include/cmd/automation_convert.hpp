#pragma once
// Moving gain between a track's volume automation, its clips' gain and its
// sends, and the folding of clip gain into volume points that the edit
// table's coalescing shares.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/automation.hpp"
#include "model/clip.hpp"
#include "model/track.hpp"

namespace dravelin::cmd::automation {

// Highest values a fold may reach: the volume lane's and the clip gain's.
inline constexpr float kVolumeTopDb = 12.0f;
inline constexpr float kClipGainTopDb = 36.0f;
// A fold that would pass its target's top is refused rather than clamped
// (the source would be zeroed and the level lost).
inline constexpr std::string_view kFoldWouldPass = "folding `{}` would pass {} dB";

// The message for a fold of the named clip that would pass `top`.
std::string fold_would_pass(std::string_view name, float top);

// The volume lane the track would have once the gain of `clips` (copies of
// clips of its playlist) is added to it: sampled at every point of the
// lane, at each clip's start, last sample and envelope points, and one
// sample before and after each clip, where the lane keeps its former
// value. Each value is the lane's former value there (the fader when it
// has no points) plus the gain of the first clip that holds the position.
// Refused with `fold_would_pass` when a value passes 12 dB.
[[nodiscard]] std::expected<std::vector<model::AutomationPoint>, std::string> fold_clip_gain(
    const model::Track& track, std::span<const model::Clip> clips);

// `automation.volume_to_clip_gain` {tracks?, start?, end?} -> {}: the volume
// curve's distance from the fader over the range goes into the envelopes of
// the clips under it, and the lane is flattened there to the fader level.
[[nodiscard]] engine::CommandResult volume_to_clip_gain(engine::Engine& engine, const nlohmann::json& params);
// `automation.clip_gain_to_volume` {tracks?, start?, end?} -> {}: the whole
// gain of every clip under the range goes into the volume lane
// (`fold_clip_gain`) and the clips are left at 0 dB without envelope.
[[nodiscard]] engine::CommandResult clip_gain_to_volume(engine::Engine& engine, const nlohmann::json& params);
// `automation.copy_to_send` {tracks?, send?} -> {}: the volume points (or
// one point at the fader level) into the send-level lane of the slot (A
// when absent or invalid).
[[nodiscard]] engine::CommandResult copy_to_send(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd::automation
