#pragma once
// The identity of one movie in the caches of the video frame service, and
// the key of one thumbnail.

#include <compare>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace dravelin::ui::video_track {

// SipHash-1-3 with both keys zero over the bytes.
std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept;

// A movie file of the session: the video source's id and a hash of its path.
struct MovieKey {
  std::uint64_t source = 0;
  std::uint64_t path_hash = 0;
  bool operator==(const MovieKey&) const = default;
  auto operator<=>(const MovieKey&) const = default;
  // "MovieKey(3, 17)"
  std::string text() const;
};

// The key of the source `id` and `path`: the path hash is SipHash-1-3 over the
// path's UTF-8 bytes followed by one byte 0xFF.
MovieKey movie_key(std::uint64_t source_id, std::string_view path) noexcept;

// One thumbnail: the movie, the requested time in whole milliseconds and the
// height in pixels.
struct ThumbKey {
  MovieKey movie;
  std::int64_t millis = 0;
  std::uint32_t height = 0;
  bool operator==(const ThumbKey&) const = default;
  auto operator<=>(const ThumbKey&) const = default;

  // Milliseconds are seconds × 1000 rounded half away from zero, saturated to
  // the signed 64-bit range (NaN gives 0).
  static ThumbKey make(MovieKey movie, double seconds, std::uint32_t height) noexcept;
  // "(MovieKey(3, 17), 1500, 48)"
  std::string text() const;
};

}  // namespace dravelin::ui::video_track
