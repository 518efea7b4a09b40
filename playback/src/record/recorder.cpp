/*
 * Records the audio input into one WAV file per take and passes the same input on for live
 * monitoring. The device callback converts each buffer, pushes it to the InputTap that the
 * renderer reads, and while a recording runs also writes it to the ring in RecordShared. A writer
 * thread empties that ring about every 10 ms, picks each take's channels, and appends samples and
 * peaks. The callback alone advances write_index; the writer advances read_index, which start()
 * sets before that thread exists. start() opens the files before it raises the recording flag, and
 * stop() lowers the flag before it joins the writer and collects the outcome.
 */
#include "playback/recorder.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>
#include <system_error>

#include "audio_io/wav.hpp"
#include "common/log.hpp"
#include "common/realtime.hpp"
#include "playback/samples.hpp"

namespace dravelin::playback {

namespace {

constexpr std::string_view kRecorderLogTarget = "dravelin_playback::record";
constexpr std::size_t kChunkFrames = 8192;
// From this frame on no new peak pairs are added, which limits a channel to 2^29 / 128 = 4194304
// pairs. The audio itself is still written.
constexpr std::uint64_t kMaxPeakFrame = std::uint64_t{1} << 29;
constexpr char kNoWavLayout[] = "a WAV needs channels and a sample rate";
constexpr char kFastInput[] = "the input device delivers more audio than its rate";

// A steady clock, so that setting the system time does not change how much audio a take may hold.
class SystemClock final : public RecordClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds duration) override {
    // A signal does not cut the pause short: sleep_for resumes with the rest.
    std::this_thread::sleep_for(duration);
  }
};

// Caps the product instead of letting it wrap, and treats a rate of 0 as 1 to avoid dividing by
// zero. The result rounds down: 4800 frames at 48000 Hz are 100 ms, 24 frames are 0.
std::uint64_t saturating_ms(std::uint64_t frames, std::uint32_t rate) noexcept {
  const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
  const std::uint64_t product = frames > max / 1000 ? max : frames * 1000;
  return product / std::max<std::uint32_t>(rate, 1);
}

std::string errno_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes every byte, retrying interrupted writes; the error text or nothing.
std::optional<std::string> write_all(int fd, const std::uint8_t* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_text(errno);
    }
    // Counted as a failure, because retrying a write that makes no progress could loop forever.
    if (n == 0) return std::string("failed to write whole buffer");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return std::nullopt;
}

std::expected<std::vector<std::uint8_t>, std::string> take_header(std::uint64_t channels, std::uint32_t rate,
                                                                  std::uint64_t frames) {
  // Both zero cases are refused here, so repair_take_header can divide by the channel count once
  // it has a header.
  if (channels == 0 || rate == 0) return std::unexpected(std::string(kNoWavLayout));
  auto header = audio_io::wav::float_header(channels, rate, frames);
  if (!header) return std::unexpected(header.error().to_string());
  return std::move(*header);
}

// One open take of the running recording.
struct TakeFile {
  // Indexes of input channels, one for each channel of the file and in its order. An index the
  // device does not have is recorded as silence.
  std::vector<std::uint64_t> channels;
  std::string path;
  // Once set, the writer gives this take no more samples, while the other takes go on.
  std::optional<std::string> error;
  // Shared with the Recorder's own list, so the peaks can be read while the writer adds to them,
  // under their mutex.
  std::shared_ptr<TakePeaks> peaks;
  TrackId track = 0;
  // Whole frames that reached the file. It gives the length in the header and the index of the
  // next peak.
  std::uint64_t frames = 0;
  int fd = -1;
  std::uint32_t sample_rate = 0;

  TakeFile() = default;
  // Takes the descriptor away from the source, whose destructor would otherwise close a file still
  // in use here.
  TakeFile(TakeFile&& o) noexcept
      : channels(std::move(o.channels)),
        path(std::move(o.path)),
        error(std::move(o.error)),
        peaks(std::move(o.peaks)),
        track(o.track),
        frames(o.frames),
        fd(std::exchange(o.fd, -1)),
        sample_rate(o.sample_rate) {}
  TakeFile& operator=(TakeFile&&) = delete;
  ~TakeFile() { close(); }
  void close() noexcept {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // Keeps the first error, as later ones are often just its consequences.
  void fail(std::string text) {
    if (!error) error = fmt::format("{}: {}", path, text);
  }
};

// Rewrites the header in place for the current frame count, then returns to the end so that the
// next samples are appended. This relies on the header having the same length for any frame count;
// a longer one would overwrite audio.
void write_take_header(TakeFile& take) {
  auto header = take_header(take.channels.size(), take.sample_rate, take.frames);
  if (!header) return take.fail(header.error());
  if (::lseek(take.fd, 0, SEEK_SET) < 0) return take.fail(errno_text(errno));
  if (auto e = write_all(take.fd, header->data(), header->size())) return take.fail(*e);
  if (::lseek(take.fd, 0, SEEK_END) < 0) return take.fail(errno_text(errno));
}

std::expected<TakeFile, std::string> open_take(TrackId track, std::vector<std::uint64_t> channels,
                                               const std::string& path, std::uint32_t rate) {
  // c_str() would end at the NUL, and a file with a shortened name would be opened.
  if (path.find('\0') != std::string::npos)
    return std::unexpected(fmt::format("{}: file name contained an unexpected NUL byte", path));
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec) return std::unexpected(fmt::format("{}: {}", path, ec.message()));
  }
  // O_EXCL makes the open fail when the file exists, so an earlier recording is not overwritten.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return std::unexpected(fmt::format("{}: {}", path, errno_text(errno)));
  TakeFile take;
  take.fd = fd;
  take.path = path;
  take.track = track;
  take.sample_rate = rate;
  take.peaks = std::make_shared<TakePeaks>();
  take.peaks->columns.resize(channels.size());
  take.channels = std::move(channels);
  // A header for zero frames goes in first, so that the samples start behind it and later rewrites
  // have their space.
  write_take_header(take);
  if (take.error) {
    std::string error = *take.error;
    take.close();
    return std::unexpected(std::move(error));
  }
  return take;
}

}  // namespace

// Filled by the writer thread and read by stop() only after the join, so it needs no lock.
struct Recorder::WriterResult {
  RecordingOutcome outcome;
  // Set when the writer ended by an unrecoverable error.
  std::optional<std::string> failure;
};

namespace {

// Peaks of a pass's samples of one take (interleaved in take-channel order).
void append_peaks(TakeFile& take, const float* samples, std::size_t count) {
  std::lock_guard lock(take.peaks->mutex);
  auto& columns = take.peaks->columns;
  const std::size_t width = take.channels.size();
  if (columns.size() < width) return;
  for (std::size_t i = 0; i < count; ++i) {
    const std::uint64_t f = take.frames + i;
    const std::size_t k = static_cast<std::size_t>(f / 128);
    for (std::size_t j = 0; j < width; ++j) {
      const float v = samples[i * width + j];
      auto& list = columns[j];
      if (k < list.size()) {
        if (v < list[k].first) list[k].first = v;
        if (v > list[k].second) list[k].second = v;
      } else if (f < kMaxPeakFrame) {
        list.emplace_back(v, v);
      }
    }
  }
}

// The bytes of little-endian 32-bit floats.
const std::uint8_t* little_endian_bytes(const std::vector<float>& samples, std::vector<std::uint8_t>& bytes) {
  // On little-endian machines the samples are returned in place, without a copy. Otherwise the
  // result lives in bytes and holds until the next call.
  if constexpr (std::endian::native == std::endian::little) {
    return reinterpret_cast<const std::uint8_t*>(samples.data());
  } else {
    bytes.resize(samples.size() * 4);
    std::uint8_t* out = bytes.data();
    for (const float v : samples) {
      std::uint32_t u;
      std::memcpy(&u, &v, 4);
      out[0] = std::uint8_t(u), out[1] = std::uint8_t(u >> 8), out[2] = std::uint8_t(u >> 16),
      out[3] = std::uint8_t(u >> 24);
      out += 4;
    }
    return bytes.data();
  }
}

// Frames handled at once: the interleaved input of a chunk stays in the
// cache while every take picks its channels out of it.
constexpr std::size_t kPassChunkFrames = 512;

// Runs on the writer thread. Each pass takes the whole frames out of the ring, sorts them by take
// in memory and only then writes to disk, so that a slow disk holds up the ring as little as
// possible.
RecordingOutcome run_take_writer(RecordShared& shared, std::vector<TakeFile>& takes, std::uint64_t channels,
                                 RecordClock& clock) {
  const std::uint64_t stride = std::max<std::uint64_t>(channels, 1);
  // Samples of a frame that the ring did not yet hold whole at the last pass.
  std::vector<float> carry;
  carry.reserve(stride);
  std::vector<float> chunk(kPassChunkFrames * stride);
  std::vector<std::vector<float>> take_samples(takes.size());
  std::vector<std::uint8_t> bytes;
  auto last_refresh = clock.now();
  bool reported = false;
  for (;;) {
    // Read before write_index, so that the pass that sees the stop still drains what the ring
    // holds at that moment before the loop ends.
    const bool stop_after = !shared.recording.load(std::memory_order_acquire);
    const std::uint64_t write = shared.write_index.load(std::memory_order_acquire);
    std::uint64_t read = shared.read_index.load(std::memory_order_relaxed);
    // With two channels, 1 carried sample and 1000 new ones make 500 whole frames, and 1 sample is
    // carried again.
    const std::uint64_t frames = (carry.size() + (write - read)) / stride;
    for (auto& samples : take_samples) samples.clear();
    for (std::uint64_t done = 0; done < frames;) {
      const std::size_t n = std::size_t(std::min<std::uint64_t>(kPassChunkFrames, frames - done));
      // The chunk: the carried samples first, then the ring's.
      const std::size_t from_carry = carry.size();
      std::copy(carry.begin(), carry.end(), chunk.begin());
      carry.clear();
      // The carry is shorter than one frame, so it fits into the first chunk and is used up there.
      const std::size_t wanted = n * stride - from_carry;
      // The indexes only count upwards; the mask turns them into a place in the ring.
      for (std::size_t i = 0; i < wanted; ++i) chunk[from_carry + i] = shared.ring[(read + i) & shared.mask];
      read += wanted;
      // Released only after the copy, because from here on the callback may overwrite these slots.
      shared.read_index.store(read, std::memory_order_release);
      for (std::size_t t = 0; t < takes.size(); ++t) {
        const TakeFile& take = takes[t];
        if (take.error) continue;
        std::vector<float>& out = take_samples[t];
        const std::size_t width = take.channels.size();
        const std::size_t at = out.size();
        out.resize(at + n * width);
        float* o = out.data() + at;
        for (std::size_t f = 0; f < n; ++f)
          for (std::size_t j = 0; j < width; ++j) {
            const std::uint64_t c = take.channels[j];
            *o++ = c < stride ? chunk[f * stride + c] : 0.0f;
          }
      }
      done += n;
    }
    // What is left of an incomplete frame waits for the next pass.
    for (; read < write; ++read) carry.push_back(shared.ring[read & shared.mask]);
    shared.read_index.store(read, std::memory_order_release);

    for (std::size_t t = 0; t < takes.size(); ++t) {
      TakeFile& take = takes[t];
      if (take.error || frames == 0) continue;
      const std::vector<float>& samples = take_samples[t];
      // A pass that fails part way is not added to take.frames, so the header does not count its
      // samples.
      if (auto e = write_all(take.fd, little_endian_bytes(samples, bytes), samples.size() * 4)) {
        take.fail(*e);
        continue;
      }
      append_peaks(take, samples.data(), std::size_t(frames));
      take.frames += frames;
    }

    // Passes on one error per recording, the first one found. status() hands it out and clears it,
    // and it must not come back on each pass.
    if (!reported) {
      for (const TakeFile& take : takes) {
        if (!take.error) continue;
        std::lock_guard lock(shared.error_mutex);
        shared.error = *take.error;
        reported = true;
        break;
      }
    }
    if (stop_after) break;
    // Refreshing the header each second means that a file left behind by a crash still tells most
    // of its length.
    if (clock.now() - last_refresh >= std::chrono::seconds(1)) {
      last_refresh = clock.now();
      for (TakeFile& take : takes) write_take_header(take);
    }
    clock.sleep(std::chrono::milliseconds(10));
  }

  RecordingOutcome outcome;
  // Finishes each take with its final length. A take without frames is removed; one that failed
  // after some frames is kept, and the first error goes into the outcome.
  for (TakeFile& take : takes) {
    write_take_header(take);
    if (take.frames > 0) {
      outcome.takes.emplace_back(take.track, take.path);
    } else {
      std::error_code ec;
      std::filesystem::remove(take.path, ec);
    }
    if (take.error && !outcome.error) outcome.error = take.error;
    take.close();
    take.peaks.reset();
  }
  return outcome;
}

// Interleaved samples of a take that the record clock allows `elapsed` after
// its start: the time at the stream's rate, a thousandth more for a device
// whose clock runs a little fast, and half a second for what the device
// still held when the recording started.
std::uint64_t clock_allowance(std::chrono::nanoseconds elapsed, std::uint32_t rate, std::uint64_t channels) noexcept {
  const double seconds = elapsed.count() > 0 ? double(elapsed.count()) * 1e-9 : 0.0;
  const double frames = seconds * double(rate) * 1.001 + double(rate / 2);
  const double samples = std::floor(frames) * double(channels);
  return samples >= 1.8e19 ? std::numeric_limits<std::uint64_t>::max() : std::uint64_t(samples);
}

// The input stream's data callback.
struct InputCallback {
  // Allocated when the input is opened and chunk samples long, so that deliver need not allocate.
  std::vector<float> scratch;
  std::shared_ptr<RecordShared> shared;
  std::shared_ptr<InputTap> tap;
  std::shared_ptr<RecordClock> clock;
  std::size_t chunk = 0;
  std::uint64_t channels = 1;
  std::uint32_t rate = 0;
  // Samples the ring had no room for. They are written as zeros once there is space, so that the
  // audio after a gap keeps its place in time.
  std::uint64_t pending = 0;
  // The recording this callback counts for, and the samples given to its
  // take so far (written to the ring or owed to it as zeros).
  std::uint64_t recording = 0;
  std::uint64_t taken = 0;

  // Must let no exception out, as noexcept would end the program. A failure sets state 2, after
  // which later calls only count themselves and status() reports it.
  void operator()(SampleBuffer buffer) noexcept {
    const realtime::Scope mark(true);
    RecordShared& s = *shared;
    s.callbacks.fetch_add(1, std::memory_order_relaxed);
    if (s.state.load(std::memory_order_acquire) == 2) return;
    try {
      deliver(buffer);
    } catch (const std::exception& e) {
      s.state.store(2, std::memory_order_release);
      log::log(log::Level::Error, kRecorderLogTarget, "the input callback failed: {}", e.what());
    } catch (...) {
      s.state.store(2, std::memory_order_release);
      log::log(log::Level::Error, kRecorderLogTarget, "the input callback failed");
    }
  }

  void deliver(SampleBuffer buffer) {
    RecordShared& s = *shared;
    const std::uint64_t length = s.ring.size();
    for (std::size_t offset = 0; offset < buffer.samples; offset += chunk) {
      std::size_t n = std::min(chunk, buffer.samples - offset);
      read_samples(buffer, offset, scratch.data(), n);
      // The tap is fed whether or not a recording runs, since monitoring depends on it.
      tap->push(scratch.data(), n);
      // The acquire pairs with the release in start(), so a raised flag also makes the start time
      // and recording number visible.
      if (!s.recording.load(std::memory_order_acquire)) {
        pending = 0;
        continue;
      }
      // Two recordings can follow each other without a callback seeing the flag down in between.
      // The number reveals that, and the old take's debt and count are dropped.
      if (const std::uint64_t number = s.recordings.load(std::memory_order_acquire); number != recording) {
        recording = number;
        pending = 0;
        taken = 0;
      }
      // The take follows the record clock: what arrives ahead of it is left
      // out (and counted), so neither the audio nor the zeros owed for it
      // make the take longer than the time that passed.
      const auto started = RecordClock::Instant(std::chrono::duration_cast<RecordClock::Instant::duration>(
          std::chrono::nanoseconds(s.started_ns.load(std::memory_order_relaxed))));
      const std::uint64_t allowed = clock_allowance(clock->now() - started, rate, channels);
      std::uint64_t room = allowed > taken ? allowed - taken : 0;
      // Only whole frames are accepted, or the channels would shift. If 48000 samples are allowed
      // and 47000 taken, 1000 of a 1024-sample chunk are kept and 24 counted as excess.
      room -= room % channels;
      if (room < n) {
        s.excess.fetch_add(n - room, std::memory_order_relaxed);
        n = std::size_t(room);
      }
      // Counts lost samples too, because zeros will stand in for them.
      taken += n;
      std::uint64_t write = s.write_index.load(std::memory_order_relaxed);
      auto free_space = [&] {
        const std::uint64_t queued = write - s.read_index.load(std::memory_order_acquire);
        return queued >= length ? 0 : length - queued;
      };
      // Owed zeros come before new audio. With 100 owed and room for 60, 60 zeros are written, 40
      // stay owed, and the whole chunk is added to the debt; writing it now would put it too
      // early. Written and owed samples together match taken, so channels stay aligned even when
      // the ring fills in mid-frame.
      const std::uint64_t zeros = std::min(free_space(), pending);
      for (std::uint64_t i = 0; i < zeros; ++i) s.ring[(write + i) & s.mask] = 0.0f;
      write += zeros;
      pending -= zeros;
      std::uint64_t m = 0;
      if (pending == 0) {
        m = std::min<std::uint64_t>(free_space(), n);
        for (std::uint64_t i = 0; i < m; ++i) {
          // Infinite and NaN samples become silence, so they reach neither the file nor the peaks.
          const float v = scratch[i];
          s.ring[(write + i) & s.mask] = std::isfinite(v) ? v : 0.0f;
        }
        write += m;
      }
      // The release publishes the slots filled above. The writer must not see the new index before
      // their contents.
      s.write_index.store(write, std::memory_order_release);
      const std::uint64_t missed = n - m;
      pending = pending > std::numeric_limits<std::uint64_t>::max() - missed ? std::numeric_limits<std::uint64_t>::max()
                                                                             : pending + missed;
      s.lost.fetch_add(missed, std::memory_order_relaxed);
    }
  }
};

}  // namespace

namespace record {

// Works out the length from the file size, as the writer's own count is gone. In stereo a frame
// has 8 bytes, so 8004 bytes behind the header are 1000 frames and the 4 odd bytes are left out of
// the count. If the rewrite fails, it is logged and the count is still returned, so stop() keeps
// the file.
std::uint64_t repair_take_header(const std::string& path, std::uint64_t channels, std::uint32_t rate) {
  auto empty = take_header(channels, rate, 0);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  if (!empty || ec) return 0;
  const std::uint64_t frames = size > empty->size() ? (size - empty->size()) / (channels * 4) : 0;
  if (frames == 0) return 0;
  auto header = take_header(channels, rate, frames);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0 || !header || ::pwrite(fd, header->data(), header->size(), 0) != static_cast<ssize_t>(header->size()))
    log::log(log::Level::Warn, kRecorderLogTarget, "{}: cannot rewrite the take header: {}", path, errno_text(errno));
  if (fd >= 0) ::close(fd);
  return frames;
}

}  // namespace record

std::shared_ptr<RecordClock> system_record_clock() {
  static auto clock = std::make_shared<SystemClock>();
  return clock;
}

// ---- InputTap ----

InputTap::InputTap(std::uint64_t channels, std::uint32_t sample_rate)
    : channels_(std::max<std::uint64_t>(channels, 1)),
      max_fill_(channels_ * (sample_rate == 0 ? 24000 : sample_rate / 2)),
      sample_rate_(sample_rate) {
  // Room for at least one second, twice the usual max_fill_: at 48000 Hz stereo 96000 samples
  // against 48000. The size is never zero, which the modulo in drop_front needs.
  queue_.assign(channels_ * std::max<std::uint32_t>(sample_rate, 48000), 0.0f);
}

// Drops the oldest samples. The caller must hold mutex_.
void InputTap::drop_front(std::size_t n) noexcept {
  n = std::min(n, size_);
  head_ = (head_ + n) % queue_.size();
  size_ -= n;
}

// Called from the input callback, so it does not wait: if the reader has the lock, this chunk is
// missing from the monitoring. count must be whole frames, or dropping old samples would shift the
// channels.
void InputTap::push(const float* samples, std::size_t count) noexcept {
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const std::size_t cap = queue_.size();
  // Only the newest samples can fit, so the front of the chunk is skipped.
  if (count > cap) {
    samples += count - cap;
    count = cap;
  }
  if (size_ + count > cap) drop_front(size_ + count - cap);
  for (std::size_t i = 0; i < count; ++i) queue_[(head_ + size_ + i) % cap] = samples[i];
  size_ += count;
  // Limits the delay of the monitored input: a backlog above half a second loses its oldest part.
  if (size_ > max_fill_) drop_front(size_ - max_fill_);
}

// Converts from the input's rate to output_rate by drawing a line between the two oldest queued
// frames. position_ is the fraction between them and carries over to the next call, so that blocks
// join up. At 44100 to 48000 Hz it grows by 0.91875 per output frame.
void InputTap::read_block(float* const* buffers, std::size_t buffer_count, std::size_t length, std::size_t frames,
                          std::uint32_t output_rate) noexcept {
  // Silence first, so that a missed lock or a queue that runs dry leaves zeros and not the
  // previous block.
  for (std::size_t b = 0; b < buffer_count; ++b) std::fill(buffers[b], buffers[b] + std::min(length, frames), 0.0f);
  std::unique_lock lock(mutex_, std::try_to_lock);
  if (!lock.owns_lock()) return;
  const double ratio = sample_rate_ != 0 && output_rate != 0 ? double(sample_rate_) / double(output_rate) : 1.0;
  const std::size_t c = channels_;
  for (std::size_t i = 0; i < frames; ++i) {
    bool dry = false;
    while (position_ >= 1.0) {
      // One frame has to remain after the drop for the interpolation, so two must be queued. If
      // not, the rest of the block stays silent and position_ waits for new input.
      if (size_ < 2 * c) {
        dry = true;
        break;
      }
      drop_front(c);
      position_ -= 1.0;
    }
    if (dry || size_ < 2 * c) break;
    const float p = static_cast<float>(position_);
    for (std::size_t j = 0; j < c; ++j) {
      const float a = at(j), b = at(c + j);
      if (j < buffer_count && i < length) buffers[j][i] = a + (b - a) * p;
    }
    position_ += ratio;
  }
}

// Counts samples, not frames, and waits for the lock, unlike push and read_block.
std::size_t InputTap::queued() {
  std::lock_guard lock(mutex_);
  return size_;
}

// ---- RecordShared ----

std::size_t RecordShared::ring_length(std::uint64_t channels, std::uint32_t sample_rate) noexcept {
  const std::uint64_t ch = std::max<std::uint64_t>(channels, 1);
  // Four seconds of input, rounded up to a power of two so that mask can replace a modulo. 48000
  // Hz stereo wants 384000 samples and gets 524288. The limit of 2^25 samples makes the time
  // shorter for very wide or fast inputs.
  const std::uint64_t want =
      std::min<std::uint64_t>(std::max<std::uint64_t>(std::uint64_t(sample_rate) * ch * 4, 2), std::uint64_t{1} << 25);
  std::uint64_t length = 1;
  while (length < want) length <<= 1;
  return static_cast<std::size_t>(length);
}

RecordShared::RecordShared(std::uint64_t channels, std::uint32_t sample_rate)
    : ring(ring_length(channels, sample_rate), 0.0f), mask(ring.size() - 1) {}

// ---- Recorder ----

std::expected<std::unique_ptr<Recorder>, std::string> Recorder::open_input(const AudioConfig& config) {
  return open_input(config, *alsa_layer());
}

std::expected<std::unique_ptr<Recorder>, std::string> Recorder::open_input(const AudioConfig& config,
                                                                           DeviceLayer& layer,
                                                                           std::shared_ptr<RecordClock> clock) {
  devices::check_system(config);
  auto device = devices::find_device(layer, config.input, Direction::Input);
  if (!device) return std::unexpected(std::string("no audio input device"));

  std::optional<DeviceConfig> chosen;
  // A requested rate is used only if the device offers a matching configuration. If the list
  // cannot be read or nothing matches, the device's default is taken with its own rate.
  if (config.sample_rate) {
    if (auto configs = device->supported_configs(Direction::Input)) {
      chosen = devices::choose_input_config(*configs, *config.sample_rate);
      if (chosen) chosen->rate = *config.sample_rate;
    }
  }
  if (!chosen) {
    auto fallback = device->default_config(Direction::Input);
    if (!fallback) return std::unexpected(fallback.error().text());
    if (!is_usable(fallback->format))
      return std::unexpected(fmt::format("unsupported input sample format {}", format_name(fallback->format)));
    chosen = *fallback;
  }

  std::optional<std::uint32_t> fixed;
  if (config.buffer_size) {
    const std::uint32_t n = *config.buffer_size;
    // A size outside the device's range is ignored and the device picks its own. Without a stated
    // range, 16 to 8192 is accepted.
    if (chosen->buffer ? chosen->buffer->min <= n && n <= chosen->buffer->max : 16 <= n && n <= 8192) fixed = n;
  }

  const std::uint64_t channels = std::max<std::uint64_t>(chosen->channels, 1);
  auto shared = std::make_shared<RecordShared>(channels, chosen->rate);
  auto tap = std::make_shared<InputTap>(channels, chosen->rate);
  if (!clock) clock = system_record_clock();
  auto callback = std::make_shared<InputCallback>();
  callback->clock = clock;
  callback->channels = channels;
  callback->rate = chosen->rate;
  callback->chunk = kChunkFrames * channels;
  callback->scratch.assign(callback->chunk, 0.0f);
  callback->shared = shared;
  callback->tap = tap;

  auto build = [&](std::optional<std::uint32_t> buffer) {
    StreamConfig stream{chosen->channels, chosen->rate, buffer};
    // Captures the shared pointer, so copies of this function, and a second build, use one
    // callback state.
    DataCallback data = [callback](SampleBuffer b) { (*callback)(b); };
    ErrorCallback error = [shared](const DeviceError& e) {
      const realtime::Scope mark(true);
      if (e.kind == DeviceError::Kind::DeviceNotAvailable) {
        std::uint8_t running = 0;
        // Only moves from 0 to 1, so an internal failure (2) already noted is not replaced.
        shared->state.compare_exchange_strong(running, 1);
      }
      log::log(log::Level::Warn, kRecorderLogTarget, "input stream error: {}", e.text());
    };
    return device->build_stream(Direction::Input, stream, chosen->format, std::move(data), std::move(error));
  };
  auto stream = build(fixed);
  if (!stream && fixed) {
    log::log(log::Level::Warn, kRecorderLogTarget, "cannot open the input with buffer {}: {}; using the device default",
             *fixed, stream.error().text());
    stream = build(std::nullopt);
  }
  if (!stream) return std::unexpected(stream.error().text());
  (void)(*stream)->start();

  std::unique_ptr<Recorder> recorder(new Recorder());
  recorder->name_ = device->name();
  recorder->clock_ = std::move(clock);
  recorder->last_change_ = recorder->clock_->now();
  recorder->shared_ = std::move(shared);
  recorder->tap_ = std::move(tap);
  recorder->stream_ = std::move(*stream);
  recorder->channels_ = channels;
  recorder->sample_rate_ = chosen->rate;
  return recorder;
}

// stop() comes first, as it joins the writer thread, and destroying a running std::thread would
// end the program. The stream goes before the tap and the ring that its callback fills.
Recorder::~Recorder() {
  (void)stop();
  stream_.reset();
  tap_.reset();
  shared_.reset();
}

// All files are opened before anything shared changes, so if one fails no recording begins.
std::expected<void, std::string> Recorder::start(std::vector<TakeRequest> requests) {
  if (writer_) return std::unexpected(std::string("already recording"));
  std::vector<TakeFile> takes;
  takes.reserve(requests.size());
  for (TakeRequest& r : requests) {
    auto take = open_take(r.track, std::move(r.channels), r.path, sample_rate_);
    if (!take) return std::unexpected(take.error());  // the opened ones close here
    takes.push_back(std::move(*take));
  }
  // Skips what an earlier recording may have left in the ring.
  shared_->read_index.store(shared_->write_index.load(std::memory_order_acquire), std::memory_order_release);
  {
    std::lock_guard lock(shared_->error_mutex);
    shared_->error.reset();
  }
  // Time and number are stored before the flag is raised, because the callback reads them as soon
  // as it sees the flag.
  shared_->started_ns.store(
      std::chrono::duration_cast<std::chrono::nanoseconds>(clock_->now().time_since_epoch()).count(),
      std::memory_order_relaxed);
  shared_->recordings.fetch_add(1, std::memory_order_release);
  shared_->recording.store(true, std::memory_order_release);

  Writer writer;
  writer.result = std::make_shared<WriterResult>();
  // Taken down before the takes move into the thread, as stop() needs paths and channel counts if
  // the writer fails.
  for (const TakeFile& t : takes) writer.takes.push_back({t.track, t.path, t.channels.size(), t.peaks});
  try {
    writer.thread = std::thread([shared = shared_, clock = clock_, result = writer.result, channels = channels_,
                                 takes = std::move(takes)]() mutable {
      log::set_thread_name("take writer");
      // An exception leaving a thread would end the program, so it is kept as text for stop().
      try {
        result->outcome = run_take_writer(*shared, takes, channels, *clock);
      } catch (const std::exception& e) {
        result->failure = e.what();
      } catch (...) {
        result->failure = "unknown error";
      }
    });
  } catch (const std::system_error& e) {
    shared_->recording.store(false, std::memory_order_release);
    return std::unexpected(e.code().message());
  }
  writer_ = std::move(writer);
  return {};
}

// Can be called without a running recording. The writer's own error comes before the ones for
// excess and lost input.
RecordingOutcome Recorder::stop() {
  RecordingOutcome outcome;
  if (!shared_) return outcome;
  shared_->recording.store(false, std::memory_order_release);
  std::optional<Writer> writer = std::exchange(writer_, std::nullopt);
  if (writer) {
    if (writer->thread.joinable()) writer->thread.join();
    if (writer->result->failure) {
      // The writer's own finishing never ran: keep every take that holds a
      // whole frame, with a header that tells its true length.
      log::log(log::Level::Warn, kRecorderLogTarget, "the take writer failed: {}", *writer->result->failure);
      for (const WriterTake& take : writer->takes) {
        if (record::repair_take_header(take.path, take.channels, sample_rate_) > 0) {
          outcome.takes.emplace_back(take.track, take.path);
        } else {
          std::error_code ec;
          std::filesystem::remove(take.path, ec);
        }
      }
      outcome.error = fmt::format("the take writer failed: {}", *writer->result->failure);
    } else {
      outcome = std::move(writer->result->outcome);
    }
  }
  // The counters are reset even when another error is reported, so the next recording starts from
  // zero. Less than one frame is not worth an error.
  const std::uint64_t excess = shared_->excess.exchange(0);
  if (excess >= channels_ && !outcome.error) outcome.error = std::string(kFastInput);
  const std::uint64_t lost = shared_->lost.exchange(0);
  if (lost >= channels_ && !outcome.error)
    outcome.error =
        fmt::format("{} ms of input lost: the disk was too slow", saturating_ms(lost / channels_, sample_rate_));
  return outcome;
}

// Meant to be polled: it returns the first trouble found. A disk error is handed out once, while a
// failed or disconnected input is reported on each call.
std::optional<RecorderEvent> Recorder::status() {
  {
    std::lock_guard lock(shared_->error_mutex);
    if (shared_->error) {
      RecorderEvent event{RecorderEvent::Kind::Disk, std::move(*shared_->error)};
      shared_->error.reset();
      return event;
    }
  }
  const std::uint8_t state = shared_->state.load(std::memory_order_acquire);
  if (state == 1)
    return RecorderEvent{RecorderEvent::Kind::Input, fmt::format("\u201c{}\u201d was disconnected", name_)};
  if (state == 2)
    return RecorderEvent{RecorderEvent::Kind::Input, "the audio input hit an internal error (see the log)"};
  if (shared_->excess.load(std::memory_order_relaxed) >= channels_)
    return RecorderEvent{RecorderEvent::Kind::Input, kFastInput};
  const std::uint64_t count = shared_->callbacks.load(std::memory_order_relaxed);
  const auto now = clock_->now();
  // Without a recording the timer is restarted on each call, so only silence from the device
  // during a recording counts towards the two seconds.
  if (count != last_count_ || !shared_->recording.load(std::memory_order_acquire)) {
    last_count_ = count;
    last_change_ = now;
  }
  if (now - last_change_ >= std::chrono::seconds(2))
    return RecorderEvent{RecorderEvent::Kind::Input, fmt::format("\u201c{}\u201d stopped sending audio", name_)};
  return std::nullopt;
}

// Covers the recording so far, as stop() resets the counter.
std::uint64_t Recorder::lost_ms() const noexcept {
  return saturating_ms(shared_->lost.load(std::memory_order_relaxed) / channels_, sample_rate_);
}

// Empty when nothing is being recorded. The peaks stay valid for the caller after stop(), but
// reading them during a recording needs their mutex.
std::vector<std::pair<TrackId, std::shared_ptr<TakePeaks>>> Recorder::writer_list() const {
  std::vector<std::pair<TrackId, std::shared_ptr<TakePeaks>>> list;
  if (writer_)
    for (const WriterTake& t : writer_->takes) list.emplace_back(t.track, t.peaks);
  return list;
}

}  // namespace dravelin::playback
