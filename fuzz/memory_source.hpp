/*
 * Answers length and positioned-read requests from a vector of its own, so the caller's buffer
 * need not outlive it, and a range outside the data gives an error, not a short read.
 */
#pragma once
// A movie byte source over a copy of the fuzzer's input.

#include <cstdint>
#include <cstring>
#include <vector>

#include "video/movie.hpp"

namespace fuzz_support {

class MemorySource final : public dravelin::video::ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data, data + size) {}
  [[nodiscard]] std::expected<std::uint64_t, dravelin::video::IoError> len() const override { return data_.size(); }
  [[nodiscard]] std::expected<void, dravelin::video::IoError> read_exact_at(std::span<std::uint8_t> buffer,
                                                                            std::uint64_t offset) const override {
    // Checking the offset first keeps the subtraction from wrapping: with 10 bytes held, 3 bytes
    // at offset 8 fail because only 2 remain.
    if (offset > data_.size() || buffer.size() > data_.size() - offset)
      return std::unexpected(dravelin::video::IoError{dravelin::video::IoError::Kind::UnexpectedEof, "read past end"});
    if (!buffer.empty()) std::memcpy(buffer.data(), data_.data() + offset, buffer.size());
    return {};
  }
  bool is_empty() const override { return data_.empty(); }

 private:
  std::vector<std::uint8_t> data_;
};

}  // namespace fuzz_support
