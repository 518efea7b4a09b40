#pragma once
// Offline rate conversion and peak normalising of whole channel lists.
//
// `change_rate` is the windowed-sinc kernel (Kaiser window, beta 9, a
// 512-point-per-sample table read with linear interpolation) behind both the
// sample-rate conversion and the pitch shift. A ratio above 1 makes more
// samples per second of sound: played at the input rate, the result sounds
// lower by that factor. A conversion spreads over the worker threads; its
// result does not depend on how.

#include "dsp/offline/limits.hpp"

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::dsp::offline {

// One channel of exactly `target_length` samples per input channel, read at
// input positions i / ratio. A ratio that is not a finite number above 0
// gives silent channels. Refused when the result would pass the limits of
// limits.hpp.
std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                 std::uint64_t target_length, double ratio);

// Converts each channel from `from_rate` to `to_rate`, to its own length x
// to_rate / from_rate rounded half away from zero. Equal rates, or a rate of
// 0 on either side, give a copy. Refused (rather than cut short) when a
// channel would pass the limits of limits.hpp.
std::expected<Channels, std::string> resample(std::span<const std::vector<float>> channels,
                                              std::uint32_t from_rate, std::uint32_t to_rate);

// Scales the channels in place so that their peak (of finite samples)
// reaches `target_db` (NaN means 0 dB; clamped to -144..24; -144 means
// silence): one gain for all channels, or with `per_channel` one gain per
// channel. Channels whose peak is 0 stay as they are.
void normalize(std::span<std::vector<float>> channels, float target_db, bool per_channel) noexcept;

}  // namespace dravelin::dsp::offline
