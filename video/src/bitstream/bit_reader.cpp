#include "video/bitstream/bit_reader.hpp"

namespace dravelin::video {

std::string_view display(BitstreamError e) noexcept {
  return e == BitstreamError::UnexpectedEnd ? "unexpected end of bitstream" : "invalid Exp-Golomb code";
}

std::uint64_t BitReader::window40(std::uint64_t byte) const noexcept {
  std::uint64_t w = 0;
  for (std::uint64_t i = 0; i < 5; ++i) {
    const std::uint64_t at = byte + i;
    w = (w << 8) | (at < data_.size() ? data_[at] : 0u);
  }
  return w;
}

std::expected<std::uint32_t, BitstreamError> BitReader::read_fixed(std::uint32_t n) noexcept {
  if (n == 0) return 0u;
  if (bits_left() < n) return std::unexpected(BitstreamError::UnexpectedEnd);
  const std::uint64_t w = window40(position_ / 8);
  const unsigned used = unsigned(position_ % 8);
  const std::uint64_t v = (w >> (40 - used - n)) & ((std::uint64_t{1} << n) - 1);
  position_ += n;
  return std::uint32_t(v);
}

std::expected<std::uint64_t, BitstreamError> BitReader::read_bits(std::uint32_t n) noexcept {
  if (n <= 32) {
    const auto v = read_fixed(n);
    if (!v) return std::unexpected(v.error());
    return std::uint64_t(*v);
  }
  const auto high = read_fixed(n - 32);
  if (!high) return std::unexpected(high.error());
  const auto low = read_fixed(32);
  if (!low) return std::unexpected(low.error());
  return (std::uint64_t(*high) << 32) | *low;
}

std::uint32_t BitReader::peek_bits(std::uint32_t n) const noexcept {
  if (n == 0) return 0;
  if (n > 32) n = 32;
  const std::uint64_t w = window40(position_ / 8);
  const unsigned used = unsigned(position_ % 8);
  return std::uint32_t((w >> (40 - used - n)) & ((std::uint64_t{1} << n) - 1));
}

std::expected<bool, BitstreamError> BitReader::read_flag() noexcept {
  const auto b = read_fixed(1);
  if (!b) return std::unexpected(b.error());
  return *b != 0;
}

std::expected<std::uint32_t, BitstreamError> BitReader::read_ue() noexcept {
  std::uint32_t zeros = 0;
  while (true) {
    const auto b = read_fixed(1);
    if (!b) return std::unexpected(b.error());
    if (*b) break;
    if (++zeros == 33) return std::unexpected(BitstreamError::InvalidExpGolomb);
  }
  if (zeros == 0) return 0u;
  const auto rest = read_fixed(zeros);
  if (!rest) return std::unexpected(rest.error());
  const std::uint64_t code = (std::uint64_t{1} << zeros) - 1 + *rest;
  if (code > 0xFFFFFFFFull) return std::unexpected(BitstreamError::InvalidExpGolomb);
  return std::uint32_t(code);
}

std::expected<std::int32_t, BitstreamError> BitReader::read_se() noexcept {
  const auto k = read_ue();
  if (!k) return std::unexpected(k.error());
  const std::uint64_t code = *k;
  const std::int64_t v = (code & 1) ? std::int64_t((code + 1) / 2) : -std::int64_t(code / 2);
  return std::int32_t(std::uint32_t(std::uint64_t(v)));
}

namespace nal {
std::vector<std::uint8_t> extract_rbsp(std::span<const std::uint8_t> payload) {
  std::vector<std::uint8_t> out;
  out.reserve(payload.size());
  unsigned zeros = 0;
  for (const std::uint8_t b : payload) {
    if (b == 0x03 && zeros >= 2) {
      zeros = 0;
      continue;
    }
    out.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
  return out;
}
}  // namespace nal

}  // namespace dravelin::video
