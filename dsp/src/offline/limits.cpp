/*
 * Guards in-memory processing by limiting both the frames per channel and the total samples, and
 * measures the longest channel, which is 0 for an empty list.
 */
#include "dsp/offline/limits.hpp"

#include <fmt/format.h>

namespace dravelin::dsp::offline {

namespace {
constexpr std::string_view kTooLarge =
    "{}: {} channels of {} frames are too large to process in memory (at most {} frames per channel and {} "
    "samples in all)";
}  // namespace

std::expected<void, std::string> check_size(std::string_view process, std::uint64_t channels, std::uint64_t frames) {
  // Two 64-bit factors always fit in 128 bits, so a huge request cannot wrap around and pass the
  // limit.
  const unsigned __int128 total = static_cast<unsigned __int128>(channels) * frames;
  if (frames <= kMaxFrames && total <= kMaxSamples) return {};
  return std::unexpected(fmt::format(fmt::runtime(kTooLarge), process, channels, frames, kMaxFrames, kMaxSamples));
}

std::size_t longest(std::span<const std::vector<float>> channels) noexcept {
  std::size_t n = 0;
  for (const auto& c : channels) n = c.size() > n ? c.size() : n;
  return n;
}

}  // namespace dravelin::dsp::offline
