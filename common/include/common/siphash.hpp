#pragma once
// SipHash-1-3 with both keys zero, fed piece by piece without a buffer: one
// compression round per 8-byte block, three finalisation rounds.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dravelin::common {

class SipHasher {
 public:
  void bytes(const void* data, std::size_t n) noexcept {
    const auto* p = static_cast<const std::uint8_t*>(data);
    for (std::size_t i = 0; i < n; ++i) {
      tail_ |= std::uint64_t(p[i]) << (8 * fill_);
      if (++fill_ == 8) {
        compress(tail_);
        tail_ = 0;
        fill_ = 0;
      }
    }
    total_ += n;
  }
  void u8(std::uint8_t v) noexcept { bytes(&v, 1); }
  // Little-endian, as the hash reads its blocks.
  void u64(std::uint64_t v) noexcept {
    std::uint8_t b[8];
    for (int i = 0; i < 8; ++i) b[i] = std::uint8_t(v >> (8 * i));
    bytes(b, 8);
  }
  // Length first, so that neighbouring texts cannot run into each other.
  void text(std::string_view s) noexcept {
    u64(s.size());
    bytes(s.data(), s.size());
  }
  // The hash of everything fed so far; the hasher is spent afterwards.
  std::uint64_t finish() noexcept {
    compress(tail_ | (std::uint64_t(total_ & 0xff) << 56));
    v2_ ^= 0xff;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }
  void round() noexcept {
    v0_ += v1_;
    v1_ = rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = rotl(v0_, 32);
    v2_ += v3_;
    v3_ = rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = rotl(v2_, 32);
  }
  void compress(std::uint64_t m) noexcept {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }

  std::uint64_t v0_ = 0x736f6d6570736575ull;
  std::uint64_t v1_ = 0x646f72616e646f6dull;
  std::uint64_t v2_ = 0x6c7967656e657261ull;
  std::uint64_t v3_ = 0x7465646279746573ull;
  std::uint64_t tail_ = 0;
  std::size_t fill_ = 0;
  std::size_t total_ = 0;
};

}  // namespace dravelin::common
