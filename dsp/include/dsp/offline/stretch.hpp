#pragma once
// Offline time stretch (waveform-similarity overlap-add) and pitch shift.
//
// The stretch cuts Hann-windowed segments of 40 ms from the input near
// their nominal position, each shifted (within 10 ms) to the offset whose
// start best continues the previous segment, and overlap-adds them at a
// fixed output hop of half a segment. The similarity search runs on the mean
// of all channels, and every channel is cut at the same offsets, so the
// image of a multichannel signal stays put. The pitch shift stretches by the
// pitch factor and converts the rate back to the input length.

#include "dsp/offline/limits.hpp"

#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::dsp::offline {

// The sizes a stretch works with at a (sanitised) rate: segment length
// (even, 64..8192), output hop (half a segment) and search radius
// (8..2048), all in samples.
struct StretchSizes {
  std::size_t segment = 0;
  std::size_t hop = 0;
  std::size_t radius = 0;
  bool operator==(const StretchSizes&) const = default;
};
StretchSizes stretch_sizes(float sample_rate) noexcept;

// New channels `ratio` times as long as the longest input channel (rounded
// half away from zero), every one of that length, the pitch kept. A ratio
// above 1 lengthens; a non-finite ratio counts as 1, others are clamped to
// [0.1, 10]. The rate only sizes the segments and the search. Refused when
// the result would pass the limits of limits.hpp.
[[nodiscard]] std::expected<Channels, std::string> time_stretch(std::span<const std::vector<float>> channels,
                                                                double ratio, float sample_rate);

// New channels, each as long as its input channel, the pitch moved by
// `semitones` (NaN counts as 0; clamped to [-48, 48]; below 0.0001 in size
// the input is copied). Refused, before any work, when the intermediate
// stretch would pass the limits of limits.hpp.
[[nodiscard]] std::expected<Channels, std::string> pitch_shift(std::span<const std::vector<float>> channels,
                                                               float semitones, float sample_rate);

}  // namespace dravelin::dsp::offline
