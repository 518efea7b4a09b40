#pragma once
// A most-significant-bit-first reader with the fixed-length and Exp-Golomb
// codes of H.264, and the removal of emulation-prevention bytes.

#include <cstdint>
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
  std::expected<std::uint64_t, BitstreamError> read_bits(std::uint32_t n) noexcept;
  // The next n (1..32) bits without moving; bits past the end read as 0.
  std::uint32_t peek_bits(std::uint32_t n) const noexcept;
  std::expected<bool, BitstreamError> read_flag() noexcept;
  std::expected<std::uint32_t, BitstreamError> read_ue() noexcept;
  std::expected<std::int32_t, BitstreamError> read_se() noexcept;

  std::uint64_t position() const noexcept { return position_; }
  std::uint64_t length() const noexcept { return data_.size(); }
  std::uint64_t bits_left() const noexcept {
    const std::uint64_t total = std::uint64_t(data_.size()) * 8;
    return position_ >= total ? 0 : total - position_;
  }

 private:
  std::uint64_t window40(std::uint64_t byte) const noexcept;
  std::expected<std::uint32_t, BitstreamError> read_fixed(std::uint32_t n) noexcept;

  std::span<const std::uint8_t> data_;
  std::uint64_t position_ = 0;
};

namespace nal {
// The NAL unit's bytes without the 0x03 that follows two or more zero bytes.
std::vector<std::uint8_t> extract_rbsp(std::span<const std::uint8_t> payload);
}  // namespace nal

}  // namespace dravelin::video
