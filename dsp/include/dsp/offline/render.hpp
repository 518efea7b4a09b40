#pragma once
// Offline rendering of channels through a processor, built-in or hosted.

#include "dsp/processor.hpp"

#include <span>
#include <vector>

namespace dravelin::dsp::offline {

// Renders the channels in place through `processor` (already given its
// parameter values): prepares it for blocks of 1024 frames, the channel
// count and the sanitised rate, resets it, and runs the longest channel's
// length plus the processor's latency through it, dropping the first
// latency frames of its output so that the result lines up with the input.
// Each channel keeps its length; non-finite output samples become 0. The
// processor's tail beyond its latency is not rendered.
void apply_processor(std::span<std::vector<float>> channels, Processor& processor, float sample_rate);

}  // namespace dravelin::dsp::offline
