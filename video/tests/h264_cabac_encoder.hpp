#pragma once
// A bit-by-bit H.264 arithmetic encoder for tests: an independent source of
// CABAC slice data, with I_PCM samples and the encoder restart behind them.

#include <array>
#include <cstdint>
#include <vector>

#include "video/h264/tables.hpp"

namespace dravelin::video::h264::h264_cabac_encoder {

class Encoder {
 public:
  explicit Encoder(const std::array<std::uint8_t, 1024>& contexts) : contexts_(contexts) {}

  void decision(unsigned ctx, int bin) {
    std::uint8_t& s = contexts_[ctx];
    int p = s >> 1, mps = s & 1;
    const std::uint32_t lps = kRangeTabLps[std::size_t(p)][(range_ >> 6) & 3];
    range_ -= lps;
    if (bin != mps) {
      low_ += range_;
      range_ = lps;
      if (p == 0) mps = 1 - mps;
      p = kStateTransition[std::size_t(p)][0];
    } else {
      p = kStateTransition[std::size_t(p)][1];
    }
    s = std::uint8_t(p * 2 + mps);
    renormalise();
  }
  // Bins of one context each: contexts[i] for bin i.
  void decisions(std::initializer_list<std::pair<unsigned, int>> bins) {
    for (const auto& [ctx, bin] : bins) decision(ctx, bin);
  }
  void bypass(int bin) {
    low_ <<= 1;
    if (bin) low_ += range_;
    if (low_ >= 1024) {
      put(1);
      low_ -= 1024;
    } else if (low_ < 512) {
      put(0);
    } else {
      low_ -= 512;
      ++outstanding_;
    }
  }
  // n bypass bins of value, most significant first.
  void bypass_bits(std::uint32_t value, unsigned n) {
    while (n-- > 0) bypass(int(value >> n) & 1);
  }
  void terminate(int bin) {
    range_ -= 2;
    if (!bin) {
      renormalise();
      return;
    }
    low_ += range_;
    range_ = 2;
    renormalise();
    put((low_ >> 9) & 1);
    write(((low_ >> 7) & 3) | 1, 2);
  }
  // After a terminate bin of 1: byte alignment, the samples, and the engine
  // starting again behind them (contexts kept).
  void pcm(const std::vector<std::uint8_t>& samples) {
    while (bits_.size() % 8) bits_.push_back(0);
    for (std::uint8_t b : samples) write(b, 8);
    low_ = 0;
    range_ = 510;
    outstanding_ = 0;
    first_ = true;
  }
  std::vector<std::uint8_t> bytes() const {
    std::vector<std::uint8_t> out((bits_.size() + 7) / 8, 0);
    for (std::size_t i = 0; i < bits_.size(); ++i)
      if (bits_[i]) out[i / 8] |= std::uint8_t(0x80 >> (i % 8));
    return out;
  }

 private:
  void renormalise() {
    while (range_ < 256) {
      if (low_ < 256) {
        put(0);
      } else if (low_ >= 512) {
        low_ -= 512;
        put(1);
      } else {
        low_ -= 256;
        ++outstanding_;
      }
      range_ <<= 1;
      low_ <<= 1;
    }
  }
  void put(int b) {
    if (first_)
      first_ = false;
    else
      bits_.push_back(b);
    for (; outstanding_ > 0; --outstanding_) bits_.push_back(1 - b);
  }
  void write(std::uint32_t v, int n) {
    for (int i = n - 1; i >= 0; --i) bits_.push_back(int(v >> i) & 1);
  }

  std::array<std::uint8_t, 1024> contexts_;
  std::uint32_t low_ = 0, range_ = 510;
  int outstanding_ = 0;
  bool first_ = true;
  std::vector<int> bits_;
};

}  // namespace dravelin::video::h264::h264_cabac_encoder
