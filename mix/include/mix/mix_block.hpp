#pragma once
// One block of the whole session mix into output channel buffers: the
// single entry point of the mix renderer, used by the player once per
// device block and by offline renders block by block.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "mix/render_state.hpp"

namespace dravelin::model {
struct AutomationLane;
struct Session;
struct Track;
}

namespace dravelin::mix {

void render_mix_block(MixRenderState& state, const model::Session& session, std::int64_t position, std::size_t frames,
                      std::span<std::vector<float>> out);

// A long run of consecutive blocks of one session, for offline renders:
// the same blocks `render_mix_block` would render one call at a time, with
// the same samples, but each source track renders ahead on its own, a span
// of blocks per job on the worker pool, into a ring of a few spans that it
// fills as far as the routing has emptied it; the caller routes each block
// once every track has rendered it, and renders tracks itself while it
// would wait. With one span block, or no worker, each track renders each
// block when the routing needs it. The session and the state
// must outlive it and stay untouched while it exists (it holds the source
// tracks' states); they are handed back when it is destroyed. Not for the
// audio thread: it allocates.
class SpanRenderer {
 public:
  SpanRenderer(MixRenderState& state, const model::Session& session, std::int64_t position, std::uint64_t frames,
               std::size_t span_blocks);
  SpanRenderer(const SpanRenderer&) = delete;
  SpanRenderer& operator=(const SpanRenderer&) = delete;
  ~SpanRenderer();

  // The next block (at most `max_block` frames) into the output buffers
  // as `render_mix_block` writes them; afterwards the state holds the
  // block's bus and main buffers. Its frame count, 0 at the end.
  std::size_t next(std::span<std::vector<float>> out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// Meters one track and mixes it into its sends and its output destination.
void route_track_output(MixRenderState& state, const model::Track& track, TrackRenderState& track_state,
                        std::int64_t position, std::size_t frames) noexcept;

// A track's pan for a channel at a position (its Pan lane when automation reads).
float pan_at(const model::Track& track, std::size_t channel, std::int64_t position) noexcept;
// The value of an automation lane at a position (Mute and SendMute lanes step).
float automation_value(const model::AutomationLane& lane, std::int64_t position, float fallback) noexcept;

}  // namespace dravelin::mix
