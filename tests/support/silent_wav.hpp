#pragma once
// A mono 16-bit WAV file of silent frames at 48 kHz, written byte by byte so
// that tests need no audio library to make one.

#include <cstdint>
#include <filesystem>
#include <fstream>

namespace test_support {

inline void write_silent_wav(const std::filesystem::path& path, std::uint32_t frames) {
  std::ofstream f(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) f.put(static_cast<char>(v >> (8 * i)));
  };
  const auto u16 = [&](std::uint16_t v) {
    f.put(static_cast<char>(v));
    f.put(static_cast<char>(v >> 8));
  };
  f << "RIFF";
  u32(36 + frames * 2);
  f << "WAVEfmt ";
  u32(16);
  u16(1);
  u16(1);
  u32(48000);
  u32(96000);
  u16(2);
  u16(16);
  f << "data";
  u32(frames * 2);
  for (std::uint32_t i = 0; i < frames; ++i) u16(0);
}

}  // namespace test_support
