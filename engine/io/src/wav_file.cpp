#include "io/wav_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "audio_io/wav.hpp"
#include "common/mapped_file.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace {

std::vector<std::span<const float>> float_wav_views(const model::DecodedAudio& audio) {
  std::vector<std::span<const float>> views;
  views.reserve(audio.channels.size());
  for (const auto& c : audio.channels) views.emplace_back(c.data(), c.size());
  return views;
}

// The pages of the channels that a pass over the file's bytes has read, let
// go behind it in large steps: a mapped cache entry read whole adds no more
// than a step to the process's memory (channels held in memory are kept).
class PagesBehind {
 public:
  explicit PagesBehind(const std::vector<std::span<const float>>& views) : views_(views) {}

  // The next bytes the encoder handed over: the header first, then runs
  // of interleaved frames.
  void passed(std::size_t bytes) {
    if (!header_passed_) {
      header_passed_ = true;
      return;
    }
    if (views_.empty()) return;
    frames_ += bytes / (views_.size() * sizeof(float));
    if (frames_ - released_ < kStep && frames_ < views_.front().size()) return;
    for (const auto& v : views_) {
      const std::size_t end = std::min(frames_, v.size());
      if (end > released_) (void)release_mapped_pages(v.data() + released_, (end - released_) * sizeof(float));
    }
    released_ = frames_;
  }

 private:
  static constexpr std::size_t kStep = std::size_t(1) << 22;  // frames: 16 MiB a channel
  const std::vector<std::span<const float>>& views_;
  bool header_passed_ = false;
  std::size_t frames_ = 0;
  std::size_t released_ = 0;
};

}  // namespace

std::optional<std::string> float_wav_refusal(const model::DecodedAudio& audio) {
  const auto views = float_wav_views(audio);
  auto r =
      audio_io::wav::encode_float_blocks(views, audio.sample_rate, [](std::span<const std::uint8_t>) { return false; });
  if (!r) return r.error().to_string();
  return std::nullopt;
}

std::expected<void, WavWriteFailure> write_float_wav(int fd, const model::DecodedAudio& audio) {
  const auto views = float_wav_views(audio);
  // The runs are written on a thread of their own while the next one is
  // encoded: the encoder hands over a run and goes on once the run before
  // it is written (whose bytes it then encodes over). The disk starts on
  // each stretch of the file while the next one is written, so that the
  // flush that ends a save waits for little more than the last one.
  constexpr std::uint64_t kWriteBackRun = std::uint64_t(32) << 20;
  std::mutex m;
  std::condition_variable handed, done;
  std::span<const std::uint8_t> next;  // a run handed over and not yet taken
  std::uint64_t runs_handed = 0, runs_written = 0;
  bool ending = false;
  int failed = 0;
  std::uint64_t written_bytes = 0, started = 0;
  auto write_run = [&](std::span<const std::uint8_t> bytes) {
    auto written = posix::write_all(fd, bytes);
    if (!written) return written.error();
    written_bytes += bytes.size();
    if (written_bytes - started >= kWriteBackRun) {
      (void)::sync_file_range(fd, off_t(started), off_t(written_bytes - started), SYNC_FILE_RANGE_WRITE);
      started = written_bytes;
    }
    return 0;
  };
  auto write_all_handed = [&] {
    std::unique_lock lock(m);
    for (;;) {
      handed.wait(lock, [&] { return runs_written < runs_handed || ending; });
      if (runs_written == runs_handed) return;
      const std::span<const std::uint8_t> bytes = next;
      lock.unlock();
      const int err = failed == 0 ? write_run(bytes) : 0;
      lock.lock();
      if (err != 0) failed = err;
      ++runs_written;
      done.notify_one();
    }
  };
  std::thread writer;
  try {
    writer = std::thread(write_all_handed);
  } catch (const std::system_error&) {
    // Without a thread to spare, each run is written as it comes.
  }
  PagesBehind behind(views);
  // The interleaved samples after the header.
  std::uint64_t data_left = views.empty() ? 0 : std::uint64_t(views.front().size()) * views.size() * sizeof(float);
  auto r = audio_io::wav::encode_float_blocks(views, audio.sample_rate, [&](std::span<const std::uint8_t> bytes) {
    behind.passed(bytes.size());
    if (!writer.joinable()) {
      failed = write_run(bytes);
      return failed == 0;
    }
    std::unique_lock lock(m);
    done.wait(lock, [&] { return runs_written == runs_handed; });
    if (failed != 0) return false;
    next = bytes;
    ++runs_handed;
    handed.notify_one();
    // The last run's bytes (the header's, without samples) go with the
    // encoder: written before it returns.
    if (runs_handed > 1) data_left -= std::min<std::uint64_t>(data_left, bytes.size());
    if (data_left == 0) done.wait(lock, [&] { return runs_written == runs_handed; });
    return failed == 0;
  });
  if (writer.joinable()) {
    {
      std::lock_guard lock(m);
      ending = true;
    }
    handed.notify_one();
    writer.join();
  }
  if (!r) return std::unexpected(WavWriteFailure{0, r.error().to_string()});
  if (!*r || failed != 0) return std::unexpected(WavWriteFailure{failed, {}});
  return {};
}

bool holds_float_wav(int fd, const model::DecodedAudio& audio) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = std::uint64_t(st.st_size);
  const auto views = float_wav_views(audio);
  std::vector<std::uint8_t> content;
  std::uint64_t at = 0;
  PagesBehind behind(views);
  auto r = audio_io::wav::encode_float_blocks(views, audio.sample_rate, [&](std::span<const std::uint8_t> bytes) {
    behind.passed(bytes.size());
    if (at + bytes.size() > size) return false;
    content.resize(bytes.size());
    if (!posix::read_exactly_at(fd, content, at)) return false;
    at += bytes.size();
    return std::memcmp(content.data(), bytes.data(), bytes.size()) == 0;
  });
  return r && *r && at == size;
}

}  // namespace dravelin::io
