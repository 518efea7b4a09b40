#include "video/bitstream/bit_reader.hpp"

namespace dravelin::video {

std::string_view display(BitstreamError e) noexcept {
  return e == BitstreamError::UnexpectedEnd ? "unexpected end of bitstream" : "invalid Exp-Golomb code";
}

std::uint64_t BitReader::tail64(std::uint64_t byte) const noexcept {
  std::uint64_t w = 0;
  for (std::uint64_t i = 0; i < 8; ++i) {
    const std::uint64_t at = byte + i;
    w = (w << 8) | (at < data_.size() ? data_[at] : 0u);
  }
  return w;
}

std::expected<std::uint64_t, BitstreamError> BitReader::read_long(std::uint32_t n) noexcept {
  if (n > 64) return std::unexpected(BitstreamError::UnexpectedEnd);
  if (bits_left() < n) {
    // The high bits are read when they are there.
    if (bits_left() >= n - 32) position_ += n - 32;
    return std::unexpected(BitstreamError::UnexpectedEnd);
  }
  const auto high = read_fixed(n - 32);
  const auto low = read_fixed(32);
  return (std::uint64_t(*high) << 32) | *low;
}

// Codes of 29 to 32 leading zeros; 33 zeros are no code.
std::expected<std::uint32_t, BitstreamError> BitReader::read_long_ue() noexcept {
  const unsigned zeros = unsigned(std::countl_zero(ahead()));
  // The zeros that were there are read, as is the prefix before a suffix
  // that is cut short.
  if (zeros > 32) {
    if (bits_left() < 33) {
      position_ += bits_left();
      return std::unexpected(BitstreamError::UnexpectedEnd);
    }
    position_ += 33;
    return std::unexpected(BitstreamError::InvalidExpGolomb);
  }
  position_ += zeros + 1;
  if (bits_left() < zeros) return std::unexpected(BitstreamError::UnexpectedEnd);
  const auto rest = read_fixed(zeros);
  const std::uint64_t code = (std::uint64_t{1} << zeros) - 1 + *rest;
  if (code > 0xFFFFFFFFull) return std::unexpected(BitstreamError::InvalidExpGolomb);
  return std::uint32_t(code);
}

namespace nal {
std::vector<std::uint8_t> extract_rbsp(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  const std::uint8_t* const p = payload.data();
  const std::size_t size = payload.size();
  // A 0x03 goes when the two bytes before it are zeros: after one that went,
  // the next can be three bytes on at the nearest.
  std::size_t from = 0, at = 2;
  while (at < size) {
    const void* hit = std::memchr(p + at, 0x03, size - at);
    if (hit == nullptr) break;
    at = std::size_t(static_cast<const std::uint8_t*>(hit) - p);
    if (p[at - 1] == 0 && p[at - 2] == 0) {
      out.insert(out.end(), p + from, p + at);
      from = at + 1;
      at += 3;
    } else {
      ++at;
    }
  }
  out.insert(out.end(), p + from, p + size);
  return out;
}
}  // namespace nal

}  // namespace dravelin::video
