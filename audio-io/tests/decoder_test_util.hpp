#pragma once
// Small byte builders for the container and decoder tests.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::audio_io::testing {

using Bytes = std::vector<std::uint8_t>;

inline Bytes& put(Bytes& b, std::string_view s) {
  b.insert(b.end(), s.begin(), s.end());
  return b;
}
inline Bytes& put(Bytes& b, const Bytes& more) {
  b.insert(b.end(), more.begin(), more.end());
  return b;
}
inline Bytes& put_be(Bytes& b, std::uint64_t v, int n) {
  for (int i = n - 1; i >= 0; --i) b.push_back(std::uint8_t(v >> (8 * i)));
  return b;
}
inline Bytes& put_le(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
  return b;
}
inline Bytes filler(std::size_t n, std::uint8_t v = 0) { return Bytes(n, v); }
inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) put(out, p);
  return out;
}
inline Bytes text(std::string_view s) {
  Bytes b;
  return put(b, s);
}

inline void set_be(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + std::size_t(i)) = std::uint8_t(v >> (8 * (n - 1 - i)));
}
inline void set_le(Bytes& b, std::size_t at, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.at(at + std::size_t(i)) = std::uint8_t(v >> (8 * i));
}
// Offset of the k-th (0-based) occurrence of `tag`, or npos.
inline std::size_t find_tag(const Bytes& b, std::string_view tag, int k = 0) {
  for (std::size_t i = 0; i + tag.size() <= b.size(); ++i)
    if (std::equal(tag.begin(), tag.end(), b.begin() + std::ptrdiff_t(i),
                   [](char c, std::uint8_t x) { return std::uint8_t(c) == x; }) &&
        k-- == 0)
      return i;
  return std::string::npos;
}

inline Bytes read_fixture(const std::string& name) {
  std::ifstream f(std::string(DRAVELIN_TEST_DATA) + "/decoder/" + name, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// An ID3v2.3 tag of `total` bytes (header included), its body zeros.
inline Bytes id3_tag(std::size_t total) {
  Bytes b;
  put(b, "ID3");
  b.push_back(3);
  b.push_back(0);
  b.push_back(0);
  const std::size_t body = total - 10;
  for (int shift : {21, 14, 7, 0}) b.push_back(std::uint8_t((body >> shift) & 0x7F));
  put(b, filler(body));
  return b;
}

// An ID3v2.4 tag of `total` bytes that ends in a footer ("3DI" and a copy of
// the header's version, flags and size).
inline Bytes id3_tag_with_footer(std::size_t total) {
  Bytes b;
  put(b, "ID3");
  const std::size_t body = total - 20;
  Bytes fields = {4, 0, 0x10};
  for (int shift : {21, 14, 7, 0}) fields.push_back(std::uint8_t((body >> shift) & 0x7F));
  put(b, fields);
  put(b, filler(body));
  put(b, "3DI");
  put(b, fields);
  return b;
}

}  // namespace dravelin::audio_io::testing
