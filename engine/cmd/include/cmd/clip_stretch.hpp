#pragma once
// Stretching audio clips: the one render that re-makes a clip's material at
// a new length with its pitch kept, and the commands built on it (elastic
// properties and remove warp, tempo conform, pitch-shift removal, and the
// stretch of a clip onto the timeline selection).

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::clip {

// The longest target a stretch makes: one hour at the session rate, at most
// 2^28 samples.
inline constexpr std::int64_t kStretchFrameLimit = std::int64_t{1} << 28;
// The most samples, over all channels, that a stretch reads or makes.
inline constexpr std::uint64_t kStretchSampleLimit = std::uint64_t{1} << 29;

// The factor by which a clip's material is stretched: its `stretch` when it
// is a finite positive normal number, else 1.
double stretch_factor(const model::Clip& clip) noexcept;

// Renders the audio the clip plays (its length over its stretch, from its
// offset, zeros past the source's end) stretched to `target` samples with the
// pitch kept, padded or cut to exactly that length, and adds it to the
// session as the unsaved source "<clip name>-TCE". Nothing (and no change)
// when the clip is not audio or its source's audio is not loaded. Refused,
// as bad parameters of `command` and before any audio is read, for a target
// outside 1..one hour, a ratio outside 0.1..10, or a read or result of more
// than 2^29 samples.
[[nodiscard]] std::expected<std::optional<std::uint64_t>, engine::CommandError> stretch_to_length(
    model::Session& session, std::string_view command, const model::Clip& clip, std::int64_t target);

// The handlers of the commands.
[[nodiscard]] engine::CommandResult elastic_properties(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult remove_warp(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult conform_to_tempo(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult remove_pitch_shift(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::clip

namespace dravelin::edit {

// The edit core's name for the same render.
[[nodiscard]] inline std::expected<std::optional<std::uint64_t>, engine::CommandError> stretch_clip_to_length(
    model::Session& session, std::string_view command, const model::Clip& clip, std::int64_t target) {
  return clip::stretch_to_length(session, command, clip, target);
}

// The first clip with the id on the track's active playlist, for writing;
// null when there is none.
model::Clip* active_clip_mut(model::Session& session, std::uint64_t track, std::uint64_t id);

// Removes every clip with the clip's id from the track's active playlist and
// places the clip there by overwrite.
[[nodiscard]] std::expected<void, engine::CommandError> replace_clip(model::Session& session, std::uint64_t track,
                                                                     model::Clip clip);

// The handler of `edit.tce_to_timeline`.
[[nodiscard]] engine::CommandResult tce_to_timeline(engine::Engine& engine, const nlohmann::json& params);
// Why `edit.tce_to_timeline` cannot run on the selections now: no timeline
// selection, no selected audio clip, or that clip is locked.
std::optional<std::string> tce_available(const engine::Engine& engine);

}  // namespace dravelin::edit
