#pragma once
// The audio health check: which audio clips of the session will play
// silence or only in part, and why. It looks only at the session in memory
// (the decoded audio of the sources and the clip and source records), reads
// no file and analyses no signal.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/track.hpp"

namespace dravelin::cmd::health {

// The issue codes, exactly as reported.
inline constexpr std::string_view kInvalidSampleRate = "invalid_sample_rate";
inline constexpr std::string_view kMissingSource = "missing_source";
inline constexpr std::string_view kUnavailableAudio = "unavailable_audio";
inline constexpr std::string_view kSampleRateMismatch = "sample_rate_mismatch";
inline constexpr std::string_view kEmptyAudio = "empty_audio";
inline constexpr std::string_view kUnevenChannels = "uneven_channels";
inline constexpr std::string_view kInvalidClip = "invalid_clip";
inline constexpr std::string_view kSourceBounds = "source_bounds";

// The fix-it message of a code; empty for a text that is no code.
std::string_view message_for(std::string_view code) noexcept;

// Where a clip issue was found.
struct ClipPlace {
  const model::Track& track;
  std::string_view playlist;
  bool active = false;
  const model::Clip& clip;
  std::uint64_t source_id = 0;
  const model::Source* source = nullptr;  // null when the record is missing
};

// Appends the issue record {"code", "message", "track", "track_id",
// "playlist", "active", "clip", "clip_id", "source_id", "path"} to the list.
void issue_json(nlohmann::json& issues, std::string_view code, std::string_view message, const ClipPlace& place);

// The result object of `session.audio_health`. The parameters are not read.
nlohmann::json audio_health(const engine::Engine& engine, const nlohmann::json& params);

// The registry row (a list of one, for the registry's step).
std::vector<engine::CommandSpec> specs();

}  // namespace dravelin::cmd::health
