#pragma once
// Decoded audio: planar 32-bit float channels (full scale +-1.0) with a rate.
// A session shares decoded buffers by reference count (`SharedAudio`), so
// copying a session for an undo snapshot never copies audio. The buffers a
// session holds carry the waveform peak pyramid of each channel beside the
// samples (`share_audio` builds them).

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/peaks.hpp"

namespace dravelin::model {

struct AudioBuffer {
  std::vector<std::vector<float>> channels;
  std::uint32_t sample_rate = 0;
  // One pyramid per channel, built from it; empty until `share_audio`.
  std::vector<Peaks> peaks;

  std::size_t num_channels() const noexcept { return channels.size(); }
  // Length of the shortest channel; 0 without channels.
  std::size_t frames() const noexcept {
    if (channels.empty()) return 0;
    std::size_t n = channels.front().size();
    for (const auto& c : channels) n = c.size() < n ? c.size() : n;
    return n;
  }
  double duration_secs() const noexcept {
    return sample_rate == 0 ? 0.0 : double(frames()) / double(sample_rate);
  }
  bool operator==(const AudioBuffer&) const = default;
};

using SharedAudio = std::shared_ptr<const AudioBuffer>;

// The decoded audio as a session keeps it: the buffer taken over, with the
// peak pyramid of each channel built once.
SharedAudio share_audio(AudioBuffer audio);

}  // namespace dravelin::model
