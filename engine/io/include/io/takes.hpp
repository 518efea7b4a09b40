#pragma once
// Take targets of a recording: for every armed, active audio track, the
// input channels that feed it and a numbered file in "Audio Files" that no
// file on disk and no other track of the same plan uses. Only decides;
// nothing is created.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

struct TakeTarget {
  std::uint64_t track = 0;
  std::filesystem::path path;
  // 0-based input channels, one per channel of the track, in its order.
  std::vector<std::uint64_t> channels;
  bool operator==(const TakeTarget&) const = default;
};

// The first input channel an input name starts at: "In " prefixes
// removed (repeatedly), the text up to the first "-" or space read as a
// decimal number (optional "+"), minus one; 0 for 0, an unreadable or empty
// text and no input.
std::uint64_t first_input_channel(std::optional<std::string_view> input) noexcept;

// One target per armed, active audio track, in track order. The files lie in
// "Audio Files" beside the session file, or in `fallback` while the session
// has none. Never fails.
std::vector<TakeTarget> plan_takes(const engine::Engine& engine, const std::filesystem::path& fallback,
                                   std::uint64_t input_channels);

}  // namespace dravelin::io
