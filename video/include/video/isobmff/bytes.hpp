#pragma once
// The lowest layer of the MP4/QuickTime demuxer: the demuxer's error, byte
// ranges out of a byte source, box headers, walks over child boxes held in
// memory and big-endian integer reads with a context text.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "video/movie.hpp"

namespace dravelin::video::isobmff {

using FourCC = std::array<std::uint8_t, 4>;
using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

constexpr FourCC fourcc(const char (&s)[5]) noexcept {
  return {std::uint8_t(s[0]), std::uint8_t(s[1]), std::uint8_t(s[2]), std::uint8_t(s[3])};
}

// The error of every demuxer operation.
struct DemuxError {
  // clang-format off
  enum class Kind : std::uint8_t { Io, Truncated, InvalidData, Unsupported, SizeLimit, NoMoov, TrackIndex, SampleIndex };
  // clang-format on
  Kind kind = Kind::InvalidData;
  std::string text;         // context (Truncated, SizeLimit) or message (InvalidData, Unsupported)
  std::uint64_t index = 0;  // TrackIndex, SampleIndex
  IoError io;               // Io

  static DemuxError io_error(IoError e) { return {Kind::Io, {}, 0, std::move(e)}; }
  static DemuxError truncated(std::string_view context) { return {Kind::Truncated, std::string(context), 0, {}}; }
  static DemuxError invalid(std::string message) { return {Kind::InvalidData, std::move(message), 0, {}}; }
  static DemuxError unsupported(std::string message) { return {Kind::Unsupported, std::move(message), 0, {}}; }
  static DemuxError size_limit(std::string_view context) { return {Kind::SizeLimit, std::string(context), 0, {}}; }
  static DemuxError no_moov() { return {Kind::NoMoov, {}, 0, {}}; }
  static DemuxError track_index(std::uint64_t i) { return {Kind::TrackIndex, {}, i, {}}; }
  static DemuxError sample_index(std::uint64_t i) { return {Kind::SampleIndex, {}, i, {}}; }

  // "I/O error: {}", "truncated data while reading {}", "invalid data: {}",
  // "unsupported: {}", "size limit exceeded: {}", "no moov box found",
  // "track index {} out of range", "sample index {} out of range".
  std::string display() const;
  bool operator==(const DemuxError&) const = default;
};

template <class T>
using Result = std::expected<T, DemuxError>;

// Printable text of a four-character code: 0xA9 becomes U+00A9, bytes 0x20
// to 0x7E stay, every other byte becomes '?'.
std::string fourcc_text(const FourCC& code);

// Exactly `length` bytes from `offset`, checked against the source length
// before anything is allocated.
[[nodiscard]] Result<Bytes> read_range(const ByteSource& source, std::uint64_t offset, std::uint64_t length);

struct BoxHeader {
  std::optional<std::uint64_t> size;  // absent: up to the end of the container
  std::uint64_t header_length = 8;    // 8, 16, 24 or 32
  FourCC type{};
  std::optional<std::array<std::uint8_t, 16>> extended_type;  // uuid only

  // `bytes` are the first (up to 32) bytes of the box; `available` is what
  // remains of the container from the box start.
  [[nodiscard]] static Result<BoxHeader> read(ByteView bytes, std::uint64_t available);
};

struct ChildBox {
  BoxHeader header;
  ByteView payload;
};

// A walk over the children of one payload held in memory.
struct ChildBoxes {
  ByteView container;
  std::uint64_t position = 0;
  bool finished = false;
  explicit ChildBoxes(ByteView c) noexcept : container(c) {}
};

// The next child, an error (the walk then yields nothing more) or the end
// (nullopt).
[[nodiscard]] Result<std::optional<ChildBox>> next_child(ChildBoxes& walk);
// The same, a malformed child ending the walk silently.
std::optional<ChildBox> next_child_lenient(ChildBoxes& walk);
// The payload of the first child of that type; a malformed child ends the
// search without a result.
std::optional<ByteView> find_child(ByteView payload, const FourCC& type);

// A big-endian cursor over one payload; `context` names it in Truncated.
struct ByteReader {
  ByteView data;
  std::uint64_t position = 0;
  std::string_view context;

  [[nodiscard]] Result<std::uint32_t> read_u32();
  [[nodiscard]] Result<std::uint64_t> read_u64();
};

// Unchecked big-endian loads; callers check the length first.
constexpr std::uint16_t be16(ByteView b, std::size_t at) noexcept {
  return std::uint16_t((unsigned(b[at]) << 8) | b[at + 1]);
}
constexpr std::uint32_t be24(ByteView b, std::size_t at) noexcept {
  return (std::uint32_t(b[at]) << 16) | (std::uint32_t(b[at + 1]) << 8) | b[at + 2];
}
constexpr std::uint32_t be32(ByteView b, std::size_t at) noexcept {
  return (std::uint32_t(b[at]) << 24) | (std::uint32_t(b[at + 1]) << 16) | (std::uint32_t(b[at + 2]) << 8) | b[at + 3];
}
constexpr std::uint64_t be64(ByteView b, std::size_t at) noexcept {
  return (std::uint64_t(be32(b, at)) << 32) | be32(b, at + 4);
}
inline FourCC fourcc_at(ByteView b, std::size_t at) noexcept { return {b[at], b[at + 1], b[at + 2], b[at + 3]}; }

// Bytes decoded as UTF-8 with invalid sequences replaced by U+FFFD.
std::string utf8_text(ByteView bytes);

}  // namespace dravelin::video::isobmff
