#pragma once
// Recording: one input stream feeds the input tap (live monitoring read by
// the audio thread) and, while a recording runs, a lock-free ring that the
// "take writer" thread drains into one 32-bit float WAV take per requested
// track.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "playback/device_layer.hpp"
#include "playback/devices.hpp"

namespace dravelin::playback {

using TrackId = std::uint64_t;

// Time as the recorder sees it: the take writer's passes wait through
// `sleep`, the health poll reads `now`. Tests pace both by hand.
class RecordClock {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  virtual ~RecordClock() = default;
  virtual Instant now() = 0;
  virtual void sleep(std::chrono::nanoseconds duration) = 0;
};

// The monotonic clock and real sleeps.
std::shared_ptr<RecordClock> system_record_clock();

// The monitoring queue: written by the input callback, read by the audio
// thread; both sides only try its lock. Preallocated: pushing never allocates.
class InputTap {
 public:
  InputTap(std::uint64_t channels, std::uint32_t sample_rate);

  // Appends interleaved samples (dropped when the lock is busy); keeps at
  // most half a second, dropping the oldest.
  void push(const float* samples, std::size_t count) noexcept;
  // Fills the first `frames` samples of each planar buffer (each `length`
  // samples long) from the queue, resampled to `output_rate` by linear
  // interpolation; silence when the lock is busy or the queue runs dry.
  void read_block(float* const* buffers, std::size_t buffer_count, std::size_t length, std::size_t frames,
                  std::uint32_t output_rate) noexcept;

  std::uint64_t channels() const noexcept { return channels_; }
  std::uint64_t max_fill() const noexcept { return max_fill_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  // Samples queued (waits for the lock; not for the real-time threads).
  std::size_t queued();

 private:
  float at(std::size_t i) const noexcept { return queue_[(head_ + i) % queue_.size()]; }
  void drop_front(std::size_t n) noexcept;

  std::mutex mutex_;
  std::vector<float> queue_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  double position_ = 0.0;
  std::uint64_t channels_;
  std::uint64_t max_fill_;
  std::uint32_t sample_rate_;
};

// What the input callback, the take writer and the recorder share.
struct RecordShared {
  RecordShared(std::uint64_t channels, std::uint32_t sample_rate);

  // Ring length for a stream: about four seconds, a power of two, at most 2^25.
  static std::size_t ring_length(std::uint64_t channels, std::uint32_t sample_rate) noexcept;

  std::vector<float> ring;
  std::uint64_t mask;
  std::atomic<std::uint64_t> write_index{0};
  std::atomic<std::uint64_t> read_index{0};
  std::atomic<std::uint64_t> lost{0};
  // Samples the input delivered ahead of the record clock, left out of the
  // take: a device that gives more audio than its rate.
  std::atomic<std::uint64_t> excess{0};
  // The record clock's time at the start of the recording (nanoseconds
  // since the clock's epoch), and the number of recordings started, so
  // that the input callback begins each take's count afresh.
  std::atomic<std::int64_t> started_ns{0};
  std::atomic<std::uint64_t> recordings{0};
  std::atomic<std::uint64_t> callbacks{0};
  std::mutex error_mutex;
  std::optional<std::string> error;
  std::atomic<bool> recording{false};
  // 0 running, 1 disconnected, 2 failed.
  std::atomic<std::uint8_t> state{0};
};

struct TakeRequest {
  // Indices into the interleaved input frame, in file order; an index at or
  // beyond the input's channel count records silence.
  std::vector<std::uint64_t> channels;
  TrackId track = 0;
  std::string path;
};

// Live peak columns of a growing take: per take channel, one (low, high)
// pair per 128 frames.
struct TakePeaks {
  std::mutex mutex;
  std::vector<std::vector<std::pair<float, float>>> columns;
};

struct RecordingOutcome {
  std::vector<std::pair<TrackId, std::string>> takes;
  std::optional<std::string> error;
};

struct RecorderEvent {
  enum class Kind { Input, Disk };
  Kind kind;
  std::string text;
  bool operator==(const RecorderEvent&) const = default;
};

class Recorder {
 public:
  // Opens the configured input device (or the default) of the ALSA layer.
  [[nodiscard]] static std::expected<std::unique_ptr<Recorder>, std::string> open_input(const AudioConfig& config);
  [[nodiscard]] static std::expected<std::unique_ptr<Recorder>, std::string> open_input(
      const AudioConfig& config, DeviceLayer& layer, std::shared_ptr<RecordClock> clock = nullptr);

  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  std::shared_ptr<InputTap> input_tap() const { return tap_; }
  [[nodiscard]] std::expected<void, std::string> start(std::vector<TakeRequest> requests);
  RecordingOutcome stop();
  std::optional<RecorderEvent> status();
  std::uint64_t lost_ms() const noexcept;

  const std::string& name() const noexcept { return name_; }
  std::uint64_t channels() const noexcept { return channels_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  // The running recording's takes and their peaks, in request order.
  std::vector<std::pair<TrackId, std::shared_ptr<TakePeaks>>> writer_list() const;

  struct WriterTake {
    TrackId track;
    std::string path;
    std::uint64_t channels;
    std::shared_ptr<TakePeaks> peaks;
  };
  struct WriterResult;

 private:
  Recorder() = default;

  struct Writer {
    std::thread thread;
    std::shared_ptr<WriterResult> result;
    std::vector<WriterTake> takes;
  };

  std::string name_;
  std::optional<Writer> writer_;
  std::uint64_t last_count_ = 0;
  RecordClock::Instant last_change_{};
  std::shared_ptr<RecordShared> shared_;
  std::shared_ptr<InputTap> tap_;
  std::shared_ptr<RecordClock> clock_;
  std::unique_ptr<Stream> stream_;
  std::uint64_t channels_ = 1;
  std::uint32_t sample_rate_ = 0;
};

namespace record {

// Rewrites the header of a take left behind by a writer that did not finish,
// from the file's length: the whole frames it holds (0 leaves the file as it is).
std::uint64_t repair_take_header(const std::string& path, std::uint64_t channels, std::uint32_t sample_rate);

}  // namespace record
}  // namespace dravelin::playback
