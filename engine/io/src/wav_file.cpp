#include "io/wav_file.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>
#include <vector>

#include "audio_io/wav.hpp"

namespace dravelin::io {

namespace {

std::vector<std::span<const float>> float_wav_views(const model::DecodedAudio& audio) {
  std::vector<std::span<const float>> views;
  views.reserve(audio.channels.size());
  for (const auto& c : audio.channels) views.emplace_back(c.data(), c.size());
  return views;
}

int float_wav_write(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    bytes = bytes.subspan(std::size_t(n));
  }
  return -1;
}

// Reads exactly `out.size()` bytes at `at`; false at the end of the file or
// on an error.
bool float_wav_read_at(int fd, std::span<std::uint8_t> out, std::uint64_t at) {
  while (!out.empty()) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), off_t(at));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    out = out.subspan(std::size_t(n));
    at += std::uint64_t(n);
  }
  return true;
}

}  // namespace

std::optional<std::string> float_wav_refusal(const model::DecodedAudio& audio) {
  const auto views = float_wav_views(audio);
  auto r = audio_io::wav::encode_float_blocks(views, audio.sample_rate, [](std::span<const std::uint8_t>) { return false; });
  if (!r) return r.error().to_string();
  return std::nullopt;
}

std::expected<void, WavWriteFailure> write_float_wav(int fd, const model::DecodedAudio& audio) {
  const auto views = float_wav_views(audio);
  int failed = -1;
  auto r = audio_io::wav::encode_float_blocks(views, audio.sample_rate, [&](std::span<const std::uint8_t> bytes) {
    failed = float_wav_write(fd, bytes);
    return failed < 0;
  });
  if (!r) return std::unexpected(WavWriteFailure{0, r.error().to_string()});
  if (!*r) return std::unexpected(WavWriteFailure{failed, {}});
  return {};
}

bool holds_float_wav(int fd, const model::DecodedAudio& audio) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = std::uint64_t(st.st_size);
  const auto views = float_wav_views(audio);
  std::vector<std::uint8_t> content;
  std::uint64_t at = 0;
  auto r = audio_io::wav::encode_float_blocks(views, audio.sample_rate, [&](std::span<const std::uint8_t> bytes) {
    if (at + bytes.size() > size) return false;
    content.resize(bytes.size());
    if (!float_wav_read_at(fd, content, at)) return false;
    at += bytes.size();
    return std::memcmp(content.data(), bytes.data(), bytes.size()) == 0;
  });
  return r && *r && at == size;
}

}  // namespace dravelin::io
