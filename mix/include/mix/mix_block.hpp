#pragma once
// One block of the whole session mix into output channel buffers: the
// single entry point of the mix renderer, used by the player once per
// device block and by offline renders block by block.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "mix/render_state.hpp"

namespace dravelin::model {
struct AutomationLane;
struct Session;
struct Track;
}

namespace dravelin::mix {

void render_mix_block(MixRenderState& state, const model::Session& session, std::int64_t position,
                      std::size_t frames, std::span<std::vector<float>> out);

// Meters one track and mixes it into its sends and its output destination.
void route_track_output(MixRenderState& state, const model::Track& track, TrackRenderState& track_state,
                        std::int64_t position, std::size_t frames) noexcept;

// A track's pan for a channel at a position (its Pan lane when automation reads).
float pan_at(const model::Track& track, std::size_t channel, std::int64_t position) noexcept;
// The value of an automation lane at a position (Mute and SendMute lanes step).
float automation_value(const model::AutomationLane& lane, std::int64_t position, float fallback) noexcept;

}  // namespace dravelin::mix
