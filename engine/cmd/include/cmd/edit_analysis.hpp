#pragma once
// What a track actually sounds like: the span of a track worth analysing,
// the sounding regions of its audio (strip silence) and its transients; and
// the edit commands built on them (strip silence, separate at transients,
// audio as MIDI). The audio is the mix renderer's render of the track's
// clips with their fades, clip gain and clip effects.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::edit {

// The part of [start, end) worth analysing on the track: cut to its active
// playlist's content end plus one second, the start at least 0 and at most
// that point. Empty (both ends `start`) when no track has the id.
model::Range track_content_end(const model::Session& session, std::uint64_t track, std::int64_t start,
                               std::int64_t end);

// The part of each unmuted audio clip inside the range, in clip order,
// leaving out empty parts.
std::vector<model::Range> clip_spans_in_range(std::span<const model::Clip> clips, model::Range range);

// Removes every clip lying wholly inside one of the ranges (ends included),
// keeping the order of the rest.
void remove_clips_inside(std::vector<model::Clip>& clips, std::span<const model::Range> ranges);

// Strip silence on one Audio track over [start, end): the stretches that rise
// above the threshold (with the pads around them) are kept, the track's clips
// are cut at their edges and the clips lying wholly in the silence between
// them are removed. Returns the number of sounding regions; other tracks and
// unknown ids count 0 and change nothing. Refuses a track with more than a
// day of clips to scan.
[[nodiscard]] std::expected<std::uint64_t, engine::CommandError> strip_silence_regions(
    model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end, float threshold_db,
    std::int64_t min_silence, std::int64_t pad_before, std::int64_t pad_after);

// Why the track's render over `frames` frames cannot be held for analysis
// ("`{}` is too long to analyse (at most {} s)"), or nothing when it can.
std::optional<std::string> too_long_to_analyse(const model::Session& session, const model::Track& track,
                                               std::int64_t frames);

// The transients (timeline positions, ascending) of the track's render over
// [start, end) cut to its content; start not before end means the whole
// session. No positions for an unknown track. Fails with a message when the
// range is too long to analyse.
[[nodiscard]] std::expected<std::vector<std::int64_t>, std::string> detect_transients(
    const model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end, float sensitivity);

}  // namespace dravelin::edit

namespace dravelin::cmd {

// `edit.strip_silence`: {threshold_db?, min_length_ms?, pad_before_ms?,
// pad_after_ms?} over the listed tracks and the range → {"clips": regions}.
[[nodiscard]] engine::CommandResult strip_silence(engine::Engine& engine, const nlohmann::json& params);

// `edit.separate_at_transients`: {sensitivity?: 0..1} over the listed tracks
// and the range → {"separated": cuts}.
[[nodiscard]] engine::CommandResult separate_at_transients(engine::Engine& engine, const nlohmann::json& params);

// `edit.copy_audio_as_midi`: the pitch-tracked notes of the first listed
// Audio track over the range, put on the clipboard as one MIDI clip →
// {"length": analysed samples, "notes": count}. The session is not changed.
[[nodiscard]] engine::CommandResult copy_audio_as_midi(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::cmd
