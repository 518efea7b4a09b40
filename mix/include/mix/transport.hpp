#pragma once
// The transport record handed to every processor before a block, and the
// render of one track's audio clips (no inserts, no mixer) over a range.

#include <cstdint>

#include "dsp/processor.hpp"
#include "mix/pan.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::mix {

// Renders never hold more than this many samples over all their channels.
inline constexpr std::uint64_t kMaxRenderSamples = 536870912;  // 2^29

// The longest render in frames for that many channels (taken as one when 0).
constexpr std::uint64_t max_render_frames(std::uint64_t channels) noexcept {
  return kMaxRenderSamples / (channels == 0 ? 1 : channels);
}

dsp::Transport transport_at(const model::Session& session, std::int64_t position, bool playing,
                            bool recording) noexcept;

// One buffer per channel of the track's format holding
// min(end - start, 2^29 / channels) frames; empty when no track has the id.
Channels render_track_range(const model::Session& session, std::uint64_t track, std::int64_t start, std::int64_t end);

}  // namespace dravelin::mix
