#pragma once
// A most-significant-bit-first reader with the fixed-length and Exp-Golomb
// codes of H.264, and the removal of emulation-prevention bytes.

#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace dravelin::video {

enum class BitstreamError : std::uint8_t { UnexpectedEnd, InvalidExpGolomb };

// "unexpected end of bitstream", "invalid Exp-Golomb code".
std::string_view display(BitstreamError e) noexcept;

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> data) noexcept : data_(data) {}

  // The next n (0..64) bits, the first read being the most significant.
  [[nodiscard]] std::expected<std::uint64_t, BitstreamError> read_bits(std::uint32_t n) noexcept {
    if (n <= 32) {
      const auto v = read_fixed(n);
      if (!v) return std::unexpected(v.error());
      return std::uint64_t(*v);
    }
    return read_long(n);
  }
  // The next n (1..32) bits without moving; bits past the end read as 0.
  std::uint32_t peek_bits(std::uint32_t n) const noexcept {
    if (n == 0) return 0;
    if (n > 32) n = 32;
    return std::uint32_t(ahead() >> (64 - n));
  }
  [[nodiscard]] std::expected<bool, BitstreamError> read_flag() noexcept {
    if (bits_left() < 1) return std::unexpected(BitstreamError::UnexpectedEnd);
    const bool b = (ahead() >> 63) != 0;
    position_ += 1;
    return b;
  }
  [[nodiscard, gnu::always_inline]] std::expected<std::uint32_t, BitstreamError> read_ue() noexcept {
    const std::uint64_t w = ahead();
    // At least 57 bits of the window are the stream's (or zeros past its
    // end), so a code of up to 28 leading zeros is read from it at once.
    const unsigned zeros = unsigned(std::countl_zero(w));
    if (zeros <= 28) {
      const unsigned length = 2 * zeros + 1;
      if (bits_left() < length) {
        position_ += zeros + 1;  // the prefix was read
        return std::unexpected(BitstreamError::UnexpectedEnd);
      }
      position_ += length;
      return std::uint32_t((w >> (64 - length)) - 1);
    }
    return read_long_ue();
  }
  [[nodiscard, gnu::always_inline]] std::expected<std::int32_t, BitstreamError> read_se() noexcept {
    const auto k = read_ue();
    if (!k) return std::unexpected(k.error());
    const std::uint64_t code = *k;
    const std::int64_t v = (code & 1) ? std::int64_t((code + 1) / 2) : -std::int64_t(code / 2);
    return std::int32_t(std::uint32_t(std::uint64_t(v)));
  }

  // Moves past n bits that the caller has seen are there (n at most
  // bits_left()).
  void skip_bits(std::uint32_t n) noexcept { position_ += n; }

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t length() const noexcept { return data_.size(); }
  // The bytes read, for a reader that keeps its own position over them for
  // a run of codes and then moves this one past what it read.
  std::span<const std::uint8_t> bytes() const noexcept { return data_; }
  std::uint64_t bits_left() const noexcept {
    const std::uint64_t total = std::uint64_t(data_.size()) * 8;
    return position_ >= total ? 0 : total - position_;
  }

 private:
  // The 64 bits from the reading position on, most significant first; the
  // last 7 may be lost to the position inside its byte, bits past the end
  // read as 0.
  std::uint64_t ahead() const noexcept {
    const std::uint64_t byte = position_ / 8;
    std::uint64_t w;
    if (data_.size() >= 8 && byte <= data_.size() - 8) {
      std::memcpy(&w, data_.data() + byte, 8);
      if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    } else {
      w = tail64(byte);
    }
    return w << (position_ % 8);
  }
  [[nodiscard]] std::expected<std::uint32_t, BitstreamError> read_fixed(std::uint32_t n) noexcept {
    if (n == 0) return 0u;
    if (bits_left() < n) return std::unexpected(BitstreamError::UnexpectedEnd);
    const std::uint64_t v = ahead() >> (64 - n);
    position_ += n;
    return std::uint32_t(v);
  }
  std::uint64_t tail64(std::uint64_t byte) const noexcept;
  [[nodiscard]] std::expected<std::uint64_t, BitstreamError> read_long(std::uint32_t n) noexcept;
  [[nodiscard]] std::expected<std::uint32_t, BitstreamError> read_long_ue() noexcept;

  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
};

namespace nal {
// The NAL unit's bytes without the 0x03 that follows two or more zero bytes.
std::vector<std::uint8_t> extract_rbsp(std::span<const std::uint8_t> payload);
}  // namespace nal

}  // namespace dravelin::video
