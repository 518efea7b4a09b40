#pragma once
// Bounds-checked little- and big-endian loads from a byte span, and appends
// to a byte list, for the container readers and header builders.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

namespace dravelin::audio_io::bytes {

using Bytes = std::span<const std::uint8_t>;

// True when `n` bytes starting at `off` lie inside `b` (no overflow).
inline bool has(Bytes b, std::uint64_t off, std::uint64_t n) noexcept { return off <= b.size() && n <= b.size() - off; }

// Loads return 0 for any byte outside the span; callers check `has` first
// where a short read matters.
inline std::uint64_t load_le(Bytes b, std::uint64_t off, unsigned n) noexcept {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i)
    if (has(b, off + i, 1)) v |= std::uint64_t{b[off + i]} << (8 * i);
  return v;
}
inline std::uint64_t load_be(Bytes b, std::uint64_t off, unsigned n) noexcept {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < n; ++i) v = (v << 8) | (has(b, off + i, 1) ? b[off + i] : 0u);
  return v;
}
inline std::uint16_t le16(Bytes b, std::uint64_t off) noexcept { return std::uint16_t(load_le(b, off, 2)); }
inline std::uint32_t le32(Bytes b, std::uint64_t off) noexcept { return std::uint32_t(load_le(b, off, 4)); }
inline std::uint64_t le64(Bytes b, std::uint64_t off) noexcept { return load_le(b, off, 8); }
inline std::uint16_t be16(Bytes b, std::uint64_t off) noexcept { return std::uint16_t(load_be(b, off, 2)); }
inline std::uint32_t be32(Bytes b, std::uint64_t off) noexcept { return std::uint32_t(load_be(b, off, 4)); }
inline std::uint64_t be64(Bytes b, std::uint64_t off) noexcept { return load_be(b, off, 8); }

// True when the four bytes at `off` spell `id`.
inline bool id_is(Bytes b, std::uint64_t off, std::string_view id) noexcept {
  return id.size() == 4 && has(b, off, 4) && std::memcmp(b.data() + off, id.data(), 4) == 0;
}

inline void put_id(std::vector<std::uint8_t>& out, std::string_view id) { out.insert(out.end(), id.begin(), id.end()); }
inline void put_le(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  for (unsigned i = 0; i < n; ++i) out.push_back(std::uint8_t(v >> (8 * i)));
}
inline void put_be(std::vector<std::uint8_t>& out, std::uint64_t v, unsigned n) {
  for (unsigned i = n; i-- > 0;) out.push_back(std::uint8_t(v >> (8 * i)));
}

}  // namespace dravelin::audio_io::bytes
