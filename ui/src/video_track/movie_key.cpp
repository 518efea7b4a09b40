#include "ui/video_track/movie_key.hpp"

#include <fmt/format.h>

#include <vector>

#include "common/arith.hpp"

namespace dravelin::ui::video_track {

namespace {

struct Sip13State {
  std::uint64_t v0 = 0x736f6d6570736575ull;
  std::uint64_t v1 = 0x646f72616e646f6dull;
  std::uint64_t v2 = 0x6c7967656e657261ull;
  std::uint64_t v3 = 0x7465646279746573ull;

  static std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  // One compression round per block (the "1" of 1-3).
  void block(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

}  // namespace

std::uint64_t siphash13(std::span<const std::uint8_t> bytes) noexcept {
  Sip13State s;
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    std::uint64_t m = 0;
    for (int k = 0; k < 8; ++k) m |= std::uint64_t(bytes[i + k]) << (8 * k);
    s.block(m);
  }
  std::uint64_t last = std::uint64_t(n & 0xff) << 56;
  for (int k = 0; i + k < n; ++k) last |= std::uint64_t(bytes[i + k]) << (8 * k);
  s.block(last);
  // Three finalisation rounds (the "3").
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

std::string MovieKey::text() const { return fmt::format("MovieKey({}, {})", source, path_hash); }

MovieKey movie_key(std::uint64_t source_id, std::string_view path) noexcept {
  // Small paths hash from the stack; long ones from a copy.
  std::uint8_t local[256];
  std::vector<std::uint8_t> heap;
  std::span<std::uint8_t> buf;
  if (path.size() < sizeof local) {
    buf = std::span<std::uint8_t>(local, path.size() + 1);
  } else {
    try {
      heap.resize(path.size() + 1);
    } catch (...) {
      return {source_id, 0};
    }
    buf = heap;
  }
  for (std::size_t i = 0; i < path.size(); ++i) buf[i] = static_cast<std::uint8_t>(path[i]);
  buf[path.size()] = 0xff;
  return {source_id, siphash13(buf)};
}

ThumbKey ThumbKey::make(MovieKey movie, double seconds, std::uint32_t height) noexcept {
  return {movie, round_i64(seconds * 1000.0), height};
}

std::string ThumbKey::text() const { return fmt::format("({}, {}, {})", movie.text(), millis, height); }

}  // namespace dravelin::ui::video_track
