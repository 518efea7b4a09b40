#pragma once
// What the offline processes share: planar channel lists and the size limit
// beyond which a process refuses its input instead of trying (and failing,
// or silently cutting the result) to hold it in memory.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::dsp::offline {

// One list of samples per channel; the channels may differ in length.
using Channels = std::vector<std::vector<float>>;

// The longest channel an offline process makes: 2^28 frames (93 minutes at
// 48 kHz).
inline constexpr std::uint64_t kMaxFrames = std::uint64_t{1} << 28;
// The most samples, over all channels, of one channel list an offline
// process makes (4 GiB of 32-bit floats).
inline constexpr std::uint64_t kMaxSamples = std::uint64_t{1} << 30;

// Succeeds when `channels` channels of `frames` frames stay within both
// limits; otherwise the message names the process and the sizes.
[[nodiscard]] std::expected<void, std::string> check_size(std::string_view process, std::uint64_t channels,
                                                          std::uint64_t frames);

// The length of the longest channel; 0 without channels.
std::size_t longest(std::span<const std::vector<float>> channels) noexcept;

}  // namespace dravelin::dsp::offline
