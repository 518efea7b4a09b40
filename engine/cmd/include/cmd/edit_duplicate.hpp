#pragma once
// Edit commands that copy the material of the edit range later on its own
// tracks (duplicate, repeat), fill the range with the clipboard, move clips
// by a fixed distance, open a gap, copy the range into a new playlist, and
// mute clips.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// The rows this group contributes to the first edit table.
std::vector<engine::CommandSpec> edit_duplicate_rows();

}  // namespace dravelin::cmd

namespace dravelin::edit {

using engine::CommandResult;

inline constexpr std::string_view kRangeEmpty = "selection is empty";
inline constexpr std::string_view kByRequired = "`by` is required";

// Repeat counts are held within 1..kMaxRepeats.
inline constexpr std::int64_t kMaxRepeats = 999;
// Repeat to Fill stops after this many passes.
inline constexpr std::uint64_t kMaxFillPasses = 10000;

// A copy of the range placed at its end; the selection moves onto it. {clips}
[[nodiscard]] CommandResult duplicate(engine::Engine& engine, const nlohmann::json& params);
// `count` copies of the range placed one after another. {repeats}
[[nodiscard]] CommandResult repeat(engine::Engine& engine, const nlohmann::json& params);
// The clipboard pasted again and again over the range, the last copy cut at
// its end. {repeats}
[[nodiscard]] CommandResult paste_repeat_to_fill(engine::Engine& engine, const nlohmann::json& params);
// The clips moved by `by`, later or earlier, overwriting what lies under
// them. {moved}
[[nodiscard]] CommandResult shift(engine::Engine& engine, const nlohmann::json& params);
// A gap the length of the range (Shuffle), else the range emptied. {inserted}
[[nodiscard]] CommandResult insert_silence(engine::Engine& engine, const nlohmann::json& params);
// The range of each track copied into a new playlist, which becomes the
// active one. {tracks}
[[nodiscard]] CommandResult copy_to_new_playlist(engine::Engine& engine, const nlohmann::json& params);
// Mutes the clips, or unmutes them when all are muted already. {muted, clips}
[[nodiscard]] CommandResult mute_clips(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::edit
