/*
 * Builds the keys under which movies and their thumbnails are looked up, hashing the path and
 * rounding the time.
 */
#include "ui/video_track/movie_key.hpp"

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/siphash.hpp"

namespace dravelin::ui::video_track {

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept {
  common::SipHasher h;
  h.bytes(bytes.data(), bytes.size());
  return h.finish();
}

std::string MovieKey::text() const { return fmt::format("MovieKey({}, {})", source, path_hash); }

MovieKey movie_key(std::uint64_t source_id, std::string_view path) noexcept {
  common::SipHasher h;
  h.bytes(path.data(), path.size());
  h.u8(0xff);
  return {source_id, h.finish()};
}

ThumbKey ThumbKey::make(MovieKey movie, double seconds, std::uint32_t height) noexcept {
  // Times that round to the same millisecond share a key: 1.2004 s and 1.2 s both give 1200.
  return {movie, round_i64(seconds * 1000.0), height};
}

std::string ThumbKey::text() const { return fmt::format("({}, {}, {})", movie.text(), millis, height); }

}  // namespace dravelin::ui::video_track
