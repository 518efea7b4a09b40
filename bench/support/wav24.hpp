#pragma once
// The 24-bit WAV files the benchmarks feed to the programs and tools they
// weigh: a plain PCM header and the samples, written a second at a time so
// that an hour-long file never has to fit in memory.

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace bench_support {

inline void put_le(std::string& out, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(char((v >> (8 * i)) & 0xFF));
}

// Writes `frames` frames of `channels` samples; `sample(frame, channel)` is
// asked for every sample in file order (frame by frame, channel by channel)
// and gives its 24-bit value.
template <class Sample>
bool write_wav24(const std::filesystem::path& path, std::uint16_t channels, std::uint32_t rate, std::uint64_t frames,
                 Sample&& sample) {
  const std::uint64_t frame_bytes = std::uint64_t(channels) * 3;
  const std::uint64_t data = frames * frame_bytes;
  std::string header = "RIFF";
  put_le(header, 36 + data, 4);
  header += "WAVEfmt ";
  put_le(header, 16, 4);
  put_le(header, 1, 2);
  put_le(header, channels, 2);
  put_le(header, rate, 4);
  put_le(header, rate * frame_bytes, 4);
  put_le(header, frame_bytes, 2);
  put_le(header, 24, 2);
  header += "data";
  put_le(header, data, 4);
  std::ofstream out(path, std::ios::binary);
  out.write(header.data(), std::streamsize(header.size()));
  std::string block;
  for (std::uint64_t at = 0; at < frames && out; at += rate) {
    const std::uint64_t n = std::min<std::uint64_t>(rate, frames - at);
    block.resize(std::size_t(n * frame_bytes));
    char* p = block.data();
    for (std::uint64_t f = at; f < at + n; ++f)
      for (std::uint16_t ch = 0; ch < channels; ++ch) {
        const std::int32_t v = sample(f, ch);
        *p++ = char(v & 0xFF);
        *p++ = char((v >> 8) & 0xFF);
        *p++ = char((v >> 16) & 0xFF);
      }
    out.write(block.data(), std::streamsize(block.size()));
  }
  return bool(out);
}

}  // namespace bench_support
