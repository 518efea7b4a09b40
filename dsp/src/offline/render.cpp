/*
 * Runs whole channels through a processor in place, in blocks of up to 1024 frames, feeding
 * silence after the input ends and writing the output back earlier by the reported latency (capped
 * at 2^28 frames), so each channel keeps its length.
 */
#include "dsp/offline/render.hpp"

#include "dsp/blocks.hpp"
#include "dsp/offline/limits.hpp"

#include <algorithm>
#include <cmath>

namespace dravelin::dsp::offline {

namespace {
constexpr std::size_t kBlock = 1024;
constexpr std::size_t kMaxLatency = std::size_t{1} << 28;
}  // namespace

void apply_processor(std::span<std::vector<float>> channels, Processor& processor, float sample_rate) {
  const std::size_t length = longest(channels);
  processor.prepare(kBlock, channels.size(), sanitize_rate(sample_rate));
  processor.reset();
  const std::size_t latency = std::min(processor.latency(), kMaxLatency);
  if (channels.empty() || length == 0) return;

  // The output of input frame t lands at t - latency, which the input has
  // already passed: the channels are read and overwritten in one sweep.
  std::vector<std::vector<float>> scratch(channels.size(), std::vector<float>(kBlock, 0.0f));
  // The extra frames push out the delayed tail: length 1000 and latency 100 give 1100, run as
  // blocks of 1024 and 76, and the last frame, t = 1099, lands at 999.
  const std::size_t total = length + latency;
  for (std::size_t start = 0; start < total; start += kBlock) {
    const std::size_t frames = std::min(kBlock, total - start);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      const auto& in = channels[c];
      auto& buf = scratch[c];
      const std::size_t have = start < in.size() ? std::min(frames, in.size() - start) : 0;
      std::copy_n(in.begin() + std::ptrdiff_t(start < in.size() ? start : in.size()), have, buf.begin());
      // Scratch still holds the previous block's output, so without this a channel that has ended
      // would feed it back in instead of silence.
      std::fill(buf.begin() + std::ptrdiff_t(have), buf.end(), 0.0f);
    }
    processor.process(scratch, frames);
    for (std::size_t c = 0; c < channels.size(); ++c) {
      auto& out = channels[c];
      const auto& buf = scratch[c];
      for (std::size_t i = 0; i < frames; ++i) {
        const std::size_t t = start + i;
        if (t < latency) continue;
        if (t - latency >= out.size()) break;
        out[t - latency] = std::isfinite(buf[i]) ? buf[i] : 0.0f;
      }
    }
  }
}

}  // namespace dravelin::dsp::offline
