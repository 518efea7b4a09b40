#pragma once
// Helpers for the audio-file tests: building files byte by byte, temporary
// directories, and running an external reader when it is installed.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tool_run.hpp"

namespace dravelin::audio_io::test {

using ByteList = std::vector<std::uint8_t>;

// The non-finite samples the tests feed in, shared by the test files (which
// build as unity batches, where each file's own copy would clash).
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

// Appends little- or big-endian numbers and four-character identifiers.
struct Builder {
  ByteList b;
  Builder& id(std::string_view s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Builder& le(std::uint64_t v, unsigned n) {
    for (unsigned i = 0; i < n; ++i) b.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  Builder& be(std::uint64_t v, unsigned n) {
    for (unsigned i = n; i-- > 0;) b.push_back(std::uint8_t(v >> (8 * i)));
    return *this;
  }
  Builder& raw(std::initializer_list<std::uint8_t> bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Builder& raw(const ByteList& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Builder& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
  // A little-endian (WAV) chunk with its declared size, pad byte when odd.
  Builder& chunk_le(std::string_view cid, const ByteList& body, std::optional<std::uint32_t> declared = {}) {
    id(cid).le(declared.value_or(std::uint32_t(body.size())), 4).raw(body);
    if (body.size() % 2) b.push_back(0);
    return *this;
  }
  Builder& chunk_be(std::string_view cid, const ByteList& body, std::optional<std::uint32_t> declared = {}) {
    id(cid).be(declared.value_or(std::uint32_t(body.size())), 4).raw(body);
    if (body.size() % 2) b.push_back(0);
    return *this;
  }
};

inline std::uint32_t get_le32(const ByteList& b, std::size_t off) {
  return std::uint32_t(b.at(off)) | std::uint32_t(b.at(off + 1)) << 8 | std::uint32_t(b.at(off + 2)) << 16 |
         std::uint32_t(b.at(off + 3)) << 24;
}
inline std::uint64_t get_le64(const ByteList& b, std::size_t off) {
  return std::uint64_t(get_le32(b, off)) | std::uint64_t(get_le32(b, off + 4)) << 32;
}
inline std::uint16_t get_le16(const ByteList& b, std::size_t off) {
  return std::uint16_t(b.at(off) | b.at(off + 1) << 8);
}
inline std::uint32_t get_be32(const ByteList& b, std::size_t off) {
  return std::uint32_t(b.at(off)) << 24 | std::uint32_t(b.at(off + 1)) << 16 | std::uint32_t(b.at(off + 2)) << 8 |
         std::uint32_t(b.at(off + 3));
}
inline std::string text_at(const ByteList& b, std::size_t off, std::size_t n) {
  return std::string(reinterpret_cast<const char*>(b.data() + off), n);
}

// A plain 16-byte fmt body.
inline ByteList fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                         std::optional<std::uint16_t> block_align = {}) {
  const std::uint16_t ba = block_align.value_or(std::uint16_t(channels * ((bits + 7) / 8)));
  return Builder{}.le(tag, 2).le(channels, 2).le(rate, 4).le(std::uint64_t(rate) * ba, 4).le(ba, 2).le(bits, 2).b;
}
// A 40-byte extensible fmt body with the given sub-format code.
inline ByteList fmt_ext_body(std::uint16_t sub, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                             std::uint16_t valid_bits, std::uint32_t mask = 0) {
  const std::uint16_t ba = std::uint16_t(channels * ((bits + 7) / 8));
  // clang-format off
  return Builder{}
      .le(0xFFFE, 2).le(channels, 2).le(rate, 4).le(std::uint64_t(rate) * ba, 4).le(ba, 2).le(bits, 2)
      .le(22, 2).le(valid_bits, 2).le(mask, 4).le(sub, 4)
      .raw({0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71})
      .b;
  // clang-format on
}

// A temporary directory removed with the object.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravelin-audio-XXXXXX").string();
    if (char* p = ::mkdtemp(tmpl.data())) path_ = p;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Limits the size of files this process writes (their writes then fail with
// EFBIG instead of raising SIGXFSZ); restores the limit and the signal's
// disposition on scope exit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  ~FileSizeLimit() { lift(); }
  void lift() {
    if (lifted_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
    lifted_ = true;
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool lifted_ = false;
};

inline void write_file(const std::filesystem::path& p, const ByteList& bytes) {
  std::ofstream out(p, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}
inline ByteList read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return ByteList(std::istreambuf_iterator<char>(in), {});
}

using tool_run::find_tool;
using tool_run::run_tool;

// An MP3 stream made by ffmpeg whose middle third is mono: stereo (440 Hz
// left, 660 Hz right), mono (440 Hz), stereo again, each 0.3 s at 22,050 Hz.
// MP3 frames stand on their own, so the three encodings are joined as they
// are. Nothing when ffmpeg is not installed.
inline std::optional<ByteList> stereo_mono_stereo_mp3() {
  const auto ffmpeg = find_tool("ffmpeg");
  if (!ffmpeg) return std::nullopt;
  const auto encode = [&](bool stereo) -> std::optional<std::string> {
    std::vector<std::string> args = {
        "-hide_banner", "-loglevel", "error", "-bitexact",
        "-f",           "lavfi",     "-i",    "sine=frequency=440:sample_rate=22050:duration=0.3"};
    if (stereo) {
      for (const char* a : {"-f", "lavfi", "-i", "sine=frequency=660:sample_rate=22050:duration=0.3", "-filter_complex",
                            "amerge=inputs=2"})
        args.emplace_back(a);
    }
    for (const char* a : {"-c:a", "libmp3lame", "-b:a", "32k", "-write_xing", "0", "-id3v2_version", "0",
                          "-map_metadata", "-1", "-f", "mp3", "pipe:1"})
      args.emplace_back(a);
    return run_tool(*ffmpeg, args);
  };
  const auto stereo = encode(true);
  const auto mono = encode(false);
  if (!stereo || !mono || stereo->empty() || mono->empty()) return std::nullopt;
  const std::string joined = *stereo + *mono + *stereo;
  return ByteList(joined.begin(), joined.end());
}

// Two MP3 streams of a 441 Hz tone, 0.5 s each, at 44,100 and then 22,050 Hz,
// joined as `cat` joins them; nothing when ffmpeg is not installed.
inline std::optional<ByteList> two_rate_mp3() {
  const auto ffmpeg = find_tool("ffmpeg");
  if (!ffmpeg) return std::nullopt;
  const auto encode = [&](int rate) -> std::optional<std::string> {
    const std::string tone = "sine=frequency=441:sample_rate=" + std::to_string(rate) + ":duration=0.5";
    // clang-format off
    return run_tool(*ffmpeg, {"-hide_banner", "-loglevel", "error", "-bitexact", "-f", "lavfi", "-i", tone, "-c:a",
                              "libmp3lame", "-b:a", "64k", "-write_xing", "0", "-id3v2_version", "0", "-map_metadata",
                              "-1", "-f", "mp3", "pipe:1"});
    // clang-format on
  };
  const auto first = encode(44100);
  const auto second = encode(22050);
  if (!first || !second || first->empty() || second->empty()) return std::nullopt;
  const std::string joined = *first + *second;
  return ByteList(joined.begin(), joined.end());
}

}  // namespace dravelin::audio_io::test
