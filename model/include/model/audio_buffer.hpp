#pragma once
// Decoded audio: planar 32-bit float channels (full scale +-1.0) with a rate.
// `AudioBuffer` is the working form that decoders fill and processes change.
// A session keeps each source's audio as a `DecodedAudio` shared by
// reference count (`SharedAudio`): immutable channels with the waveform peak
// pyramid of each beside them, so copying a session for an undo snapshot
// never copies audio. Its samples live either in memory or in a file of the
// decoded-audio cache mapped read-only; readers see the same arrays.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "model/peaks.hpp"
#include "model/shared_array.hpp"

namespace dravelin::model {

struct AudioBuffer {
  std::vector<std::vector<float>> channels;
  std::uint32_t sample_rate = 0;

  std::size_t num_channels() const noexcept { return channels.size(); }
  // Length of the shortest channel; 0 without channels.
  std::size_t frames() const noexcept {
    if (channels.empty()) return 0;
    std::size_t n = channels.front().size();
    for (const auto& c : channels) n = c.size() < n ? c.size() : n;
    return n;
  }
  double duration_secs() const noexcept { return sample_rate == 0 ? 0.0 : double(frames()) / double(sample_rate); }
  bool operator==(const AudioBuffer&) const = default;
};

// A source's audio as a session holds it.
struct DecodedAudio {
  std::vector<SharedArray<float>> channels;
  std::uint32_t sample_rate = 0;
  // One pyramid per channel, built from it.
  std::vector<Peaks> peaks;

  std::size_t num_channels() const noexcept { return channels.size(); }
  // Length of the shortest channel; 0 without channels.
  std::size_t frames() const noexcept {
    if (channels.empty()) return 0;
    std::size_t n = channels.front().size();
    for (const auto& c : channels) n = c.size() < n ? c.size() : n;
    return n;
  }
  double duration_secs() const noexcept { return sample_rate == 0 ? 0.0 : double(frames()) / double(sample_rate); }
  // A copy of the samples in the working form.
  AudioBuffer to_buffer() const;
  bool operator==(const DecodedAudio&) const = default;
};

using SharedAudio = std::shared_ptr<const DecodedAudio>;

// The decoded audio as a session keeps it: the buffer's channels taken over,
// with the peak pyramid of each channel built once.
SharedAudio share_audio(AudioBuffer audio);

}  // namespace dravelin::model
