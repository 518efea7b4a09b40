#pragma once
// Offline rate conversion and peak normalising of whole planar channel lists
// (one list of 32-bit float samples per channel; lengths may differ).
//
// `change_rate` is the windowed-sinc kernel (Kaiser window, beta 9, a table
// of 512 points per input sample read with linear interpolation) shared by
// the sample-rate conversion and the pitch shift. A ratio above 1 makes more
// samples per second of sound: played at the input rate, the result sounds
// lower by that factor.
//
// Neither conversion ever returns a channel shorter than asked: a result
// longer than `kMaxRateFrames` frames is refused with a message instead of
// being cut, so a caller can never lose the end of a long file unnoticed.

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::dsp::offline {

// One list of samples per channel.
using Channels = std::vector<std::vector<float>>;

// The longest channel a rate conversion makes: 2^28 frames (93 minutes at
// 48 kHz, 1 GiB of floats).
inline constexpr std::uint64_t kMaxRateFrames = std::uint64_t{1} << 28;

// One channel of exactly `target_length` samples per input channel, read at
// input positions i / ratio. A ratio that is not a finite number above 0
// gives silent channels of that length. Refused when `target_length` passes
// `kMaxRateFrames`.
std::expected<Channels, std::string> change_rate(std::span<const std::vector<float>> channels,
                                                 std::uint64_t target_length, double ratio);

// Converts each channel from `from_rate` to `to_rate`, to its own length x
// to_rate / from_rate rounded half away from zero. Equal rates, or a rate of
// 0 on either side, give a copy. Refused when a channel's result would pass
// `kMaxRateFrames`.
std::expected<Channels, std::string> resample(std::span<const std::vector<float>> channels,
                                              std::uint32_t from_rate, std::uint32_t to_rate);

// The length a channel of `frames` frames has after `resample` between the
// two rates (the frames themselves for equal rates or a rate of 0). Not
// capped: compare it with `kMaxRateFrames`.
std::uint64_t resampled_length(std::uint64_t frames, std::uint32_t from_rate, std::uint32_t to_rate) noexcept;

// Scales the channels in place so that their peak (of finite samples)
// reaches `target_db` (NaN means 0 dB; clamped to -144..24 dB; -144 dB means
// silence): one gain for all channels, or with `per_channel` one gain per
// channel. Channels whose peak is 0 stay as they are; NaN and infinite
// samples are scaled like the others. Allocates nothing.
void normalize(std::span<std::vector<float>> channels, float target_db, bool per_channel) noexcept;

}  // namespace dravelin::dsp::offline
