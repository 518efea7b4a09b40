#pragma once
// The Clip List's Clear: removes clips and audio files (sources) from the
// session. Files on disk are never touched; a removed source leaves
// `Session.sources` together with the audio the session holds for it. A
// source that clips on the timeline or a sampler still use is only removed
// when the caller asks for that with `with_clips: true`; its clips then go
// too and the samplers lose their sample.

#include <nlohmann/json_fwd.hpp>

#include <vector>

#include "engine/command.hpp"

namespace dravelin::cmd {

// `clip.clear` {clips?, sources?, with_clips?} -> {"clips": clips removed,
// "sources": sources removed}. Without `clips` and `sources` the targets
// are the Clip List selection. Every refusal comes before anything changes.
[[nodiscard]] engine::CommandResult clip_clear(engine::Engine& engine, const nlohmann::json& params);

// The row of `clip.clear`, for the registry's step.
std::vector<engine::CommandSpec> clip_clear_rows();

}  // namespace dravelin::cmd
