#pragma once
// The sample of an instrument track's built-in Sampler: loading an audio
// file as a new source of the session and pointing the Sampler at it
// (`mix.sampler_load`, which also makes the Sampler the track's instrument),
// and detaching it again (`mix.sampler_clear`). Both edit the session only;
// the audio engine hands the source's audio to the Sampler when it builds
// the track's instrument.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd::sampler {

// The most samples, over all channels and at the session rate, a sample may
// hold: ten minutes of 192 kHz stereo.
inline constexpr std::uint64_t kSampleLimit = 230400000;

// True when a file of that many frames and channels at `file_rate` stays
// within `kSampleLimit` once converted to `session_rate` (a file rate of 0
// counts as 1).
bool fits_sample_limit(std::uint64_t frames, std::uint64_t channels, std::uint32_t file_rate,
                       std::uint32_t session_rate) noexcept;

// The first target track of the command, which must be an instrument track:
// otherwise "only instrument tracks have a sampler".
[[nodiscard]] std::expected<std::uint64_t, engine::CommandError> target_track(const engine::Engine& engine,
                                                                              std::string_view command,
                                                                              const nlohmann::json& params);

// `mix.sampler_load` {track?, path, params?} -> {track, source, name, frames,
// channels, sample_rate}.
[[nodiscard]] engine::CommandResult load(engine::Engine& engine, const nlohmann::json& params);

// `mix.sampler_clear` {track?} -> {track, cleared: the source it played or
// null}.
[[nodiscard]] engine::CommandResult clear(engine::Engine& engine, const nlohmann::json& params);

// The two registry rows, load then clear.
std::vector<engine::CommandSpec> specs();

}  // namespace dravelin::cmd::sampler
