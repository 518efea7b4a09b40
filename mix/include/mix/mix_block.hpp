#pragma once
// One block of the whole session mix into output channel buffers: the
// single entry point of the mix renderer, used by the player once per
// device block and by offline renders block by block.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// Consecutive blocks of at most `max_block` frames from `position` on, the
// same blocks `render_mix_block` would render one call at a time and with
// the same samples, but each source track renders all of its blocks in one
// job before the blocks are routed in turn. Output channel i receives the
// span's `frames` samples from its start; `after_block` (when set) is called
// after each block with its offset in the span and its frame count, while
// the state holds that block's bus and main buffers. Not for the audio
// thread: the first span of a state allocates.
void render_mix_span(MixRenderState& state, const model::Session& session, std::int64_t position,
                     std::size_t frames, std::span<std::vector<float>> out,
                     const std::function<void(std::size_t offset, std::size_t frames)>& after_block = {});

// Meters one track and mixes it into its sends and its output destination.
void route_track_output(MixRenderState& state, const model::Track& track, TrackRenderState& track_state,
                        std::int64_t position, std::size_t frames) noexcept;

// A track's pan for a channel at a position (its Pan lane when automation reads).
float pan_at(const model::Track& track, std::size_t channel, std::int64_t position) noexcept;
// The value of an automation lane at a position (Mute and SendMute lanes step).
float automation_value(const model::AutomationLane& lane, std::int64_t position, float fallback) noexcept;

}  // namespace dravelin::mix
