// The ALSA device layer.

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <mutex>
#include <thread>

#include "common/log.hpp"
#include "common/realtime.hpp"
#include "playback/device_layer.hpp"

namespace dravelin::playback {
namespace {

constexpr std::string_view kAlsaLogTarget = "dravelin_playback::devices";
// Channel counts listed per format: a PCM such as `null` takes up to 2^30 − 1.
constexpr unsigned kMaxListedChannels = 64;

// alsa-lib's messages, which it would print on stderr.
void alsa_error_handler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  if (realtime::marked()) {
    log::count_real_time_record();
    return;
  }
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (err != 0)
    log::log(log::Level::Debug, kAlsaLogTarget, "alsa-lib {}:{} {}: {}: {}", file ? file : "", line, function ? function : "",
             text, snd_strerror(err));
  else
    log::log(log::Level::Debug, kAlsaLogTarget, "alsa-lib {}:{} {}: {}", file ? file : "", line, function ? function : "", text);
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(alsa_error_handler); });
}

DeviceError error_of(int err) {
  if (err == -ENODEV) return {DeviceError::Kind::DeviceNotAvailable, {}};
  return {DeviceError::Kind::BackendSpecific, snd_strerror(err)};
}

snd_pcm_stream_t stream_of(Direction d) { return d == Direction::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE; }

struct FormatPair {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};
// Preferred first.
constexpr FormatPair kFormats[] = {
    {SND_PCM_FORMAT_FLOAT, SampleFormat::F32}, {SND_PCM_FORMAT_S32, SampleFormat::I32},
    {SND_PCM_FORMAT_S16, SampleFormat::I16},   {SND_PCM_FORMAT_S24, SampleFormat::I24},
    {SND_PCM_FORMAT_S8, SampleFormat::I8},     {SND_PCM_FORMAT_U8, SampleFormat::U8},
    {SND_PCM_FORMAT_U16, SampleFormat::U16},   {SND_PCM_FORMAT_U32, SampleFormat::U32},
    {SND_PCM_FORMAT_FLOAT64, SampleFormat::F64},
};

snd_pcm_format_t alsa_format(SampleFormat f) {
  for (auto p : kFormats)
    if (p.ours == f) return p.alsa;
  return SND_PCM_FORMAT_UNKNOWN;
}

std::uint32_t clamp32(unsigned long v) { return v > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(v); }

struct Pcm {
  snd_pcm_t* pcm = nullptr;
  ~Pcm() {
    if (pcm) snd_pcm_close(pcm);
  }
};

struct HwParams {
  snd_pcm_hw_params_t* p = nullptr;
  HwParams() { snd_pcm_hw_params_malloc(&p); }
  ~HwParams() { snd_pcm_hw_params_free(p); }
};

std::optional<BufferRange> buffer_range(snd_pcm_hw_params_t* p) {
  snd_pcm_uframes_t lo = 0, hi = 0;
  if (snd_pcm_hw_params_get_buffer_size_min(p, &lo) < 0 || snd_pcm_hw_params_get_buffer_size_max(p, &hi) < 0)
    return std::nullopt;
  return BufferRange{clamp32(lo), clamp32(hi)};
}

// A period of about 10 ms at `rate`: the power of two at or above rate / 100,
// between 64 and 4096 frames.
snd_pcm_uframes_t default_period(std::uint32_t rate) noexcept {
  snd_pcm_uframes_t period = 64;
  while (period < 4096 && period * 100 < rate) period <<= 1;
  return period;
}
constexpr snd_pcm_uframes_t kDefaultPeriods = 3;

// The stream thread: asks the data callback for one period at a time.
class AlsaStream : public Stream {
 public:
  AlsaStream(snd_pcm_t* pcm, Direction d, SampleFormat f, unsigned channels, snd_pcm_uframes_t period,
             DataCallback data, ErrorCallback error)
      : pcm_(pcm), direction_(d), format_(f), channels_(channels), period_(period), data_(std::move(data)),
        error_(std::move(error)), buffer_(period * channels * sample_bytes(f)) {}

  ~AlsaStream() override {
    running_.store(false);
    if (thread_.joinable()) thread_.join();
    snd_pcm_close(pcm_);
  }

  std::expected<void, DeviceError> start() override {
    if (thread_.joinable()) return {};
    running_.store(true);
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error& e) {
      running_.store(false);
      return std::unexpected(DeviceError{DeviceError::Kind::BackendSpecific, e.what()});
    }
    return {};
  }

 private:
  void run() {
    log::set_thread_name(direction_ == Direction::Output ? "alsa-output" : "alsa-input");
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // best effort: unprivileged users keep the default
    // Everything on this thread is real-time work, alsa-lib's own messages too.
    realtime::set_marked(true);
    const std::size_t frame_bytes = channels_ * sample_bytes(format_);
    while (running_.load()) {
      SampleBuffer buf{format_, buffer_.data(), period_ * channels_};
      if (direction_ == Direction::Output) {
        data_(buf);
        if (!transfer(frame_bytes)) return;
      } else {
        // Capture that gives no samples (past a file's end, `null`) leaves
        // the buffer as it was: clear it first.
        std::memset(buffer_.data(), 0, buffer_.size());
        if (!transfer(frame_bytes)) return;
        data_(buf);
      }
    }
  }

  // Moves one period; false when the stream has ended with an error.
  bool transfer(std::size_t frame_bytes) {
    snd_pcm_uframes_t done = 0;
    while (done < period_ && running_.load()) {
      auto* at = buffer_.data() + done * frame_bytes;
      snd_pcm_sframes_t n = direction_ == Direction::Output ? snd_pcm_writei(pcm_, at, period_ - done)
                                                            : snd_pcm_readi(pcm_, at, period_ - done);
      if (n >= 0) {
        done += static_cast<snd_pcm_uframes_t>(n);
        continue;
      }
      if (n == -EAGAIN || n == -EINTR) continue;
      if (n == -EPIPE || n == -ESTRPIPE) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) == 0) continue;
      }
      if (error_) error_(error_of(static_cast<int>(n)));
      return false;
    }
    return true;
  }

  snd_pcm_t* pcm_;
  Direction direction_;
  SampleFormat format_;
  unsigned channels_;
  snd_pcm_uframes_t period_;
  DataCallback data_;
  ErrorCallback error_;
  std::vector<std::byte> buffer_;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class AlsaDevice : public Device {
 public:
  AlsaDevice(std::string name, bool output, bool input) : name_(std::move(name)), output_(output), input_(input) {}
  std::string name() const override { return name_; }

  std::expected<std::vector<SupportedConfig>, DeviceError> supported_configs(Direction d) const override {
    if (!offers(d)) return std::vector<SupportedConfig>{};
    Pcm pcm;
    if (int e = snd_pcm_open(&pcm.pcm, name_.c_str(), stream_of(d), SND_PCM_NONBLOCK); e < 0)
      return std::unexpected(error_of(e));
    HwParams all;
    if (int e = snd_pcm_hw_params_any(pcm.pcm, all.p); e < 0) return std::unexpected(error_of(e));
    std::vector<SupportedConfig> out;
    HwParams one;
    for (auto f : kFormats) {
      snd_pcm_hw_params_copy(one.p, all.p);
      if (snd_pcm_hw_params_set_format(pcm.pcm, one.p, f.alsa) < 0) continue;
      unsigned lo = 0, hi = 0;
      if (snd_pcm_hw_params_get_channels_min(one.p, &lo) < 0 || snd_pcm_hw_params_get_channels_max(one.p, &hi) < 0)
        continue;
      HwParams ch;
      for (unsigned c = std::max(lo, 1u); c <= std::min(hi, kMaxListedChannels); ++c) {
        snd_pcm_hw_params_copy(ch.p, one.p);
        if (snd_pcm_hw_params_set_channels(pcm.pcm, ch.p, c) < 0) continue;
        unsigned rmin = 0, rmax = 0;
        if (snd_pcm_hw_params_get_rate_min(ch.p, &rmin, nullptr) < 0 ||
            snd_pcm_hw_params_get_rate_max(ch.p, &rmax, nullptr) < 0)
          continue;
        out.push_back(SupportedConfig{static_cast<std::uint16_t>(c), rmin, rmax, buffer_range(ch.p), f.ours});
      }
    }
    return out;
  }

  std::expected<DeviceConfig, DeviceError> default_config(Direction d) const override {
    if (!offers(d)) return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
    Pcm pcm;
    if (int e = snd_pcm_open(&pcm.pcm, name_.c_str(), stream_of(d), SND_PCM_NONBLOCK); e < 0)
      return std::unexpected(error_of(e));
    HwParams p;
    if (int e = snd_pcm_hw_params_any(pcm.pcm, p.p); e < 0) return std::unexpected(error_of(e));
    std::optional<SampleFormat> format;
    for (auto f : kFormats)
      if (snd_pcm_hw_params_test_format(pcm.pcm, p.p, f.alsa) == 0) {
        format = f.ours;
        snd_pcm_hw_params_set_format(pcm.pcm, p.p, f.alsa);
        break;
      }
    if (!format) return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
    unsigned channels = 2, rate = 48000;
    if (snd_pcm_hw_params_set_channels_near(pcm.pcm, p.p, &channels) < 0 ||
        snd_pcm_hw_params_set_rate_near(pcm.pcm, p.p, &rate, nullptr) < 0)
      return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
    return DeviceConfig{static_cast<std::uint16_t>(channels), rate, buffer_range(p.p), *format};
  }

  std::expected<std::unique_ptr<Stream>, DeviceError> build_stream(Direction d, const StreamConfig& config,
                                                                   SampleFormat format, DataCallback data,
                                                                   ErrorCallback error) override {
    if (!offers(d)) return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
    if (!is_usable(format) || config.channels == 0 || config.rate == 0)
      return std::unexpected(DeviceError{DeviceError::Kind::StreamConfigNotSupported, {}});
    Pcm pcm;
    if (int e = snd_pcm_open(&pcm.pcm, name_.c_str(), stream_of(d), 0); e < 0) return std::unexpected(error_of(e));
    HwParams p;
    const DeviceError unsupported{DeviceError::Kind::StreamConfigNotSupported, {}};
    if (int e = snd_pcm_hw_params_any(pcm.pcm, p.p); e < 0) return std::unexpected(error_of(e));
    if (snd_pcm_hw_params_set_access(pcm.pcm, p.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm.pcm, p.p, alsa_format(format)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm.pcm, p.p, config.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm.pcm, p.p, config.rate, 0) < 0)
      return std::unexpected(unsupported);
    if (config.buffer_frames) {
      if (snd_pcm_hw_params_set_buffer_size(pcm.pcm, p.p, *config.buffer_frames) < 0) return std::unexpected(unsupported);
      snd_pcm_uframes_t period = std::max<snd_pcm_uframes_t>(*config.buffer_frames / 2, 1);
      snd_pcm_hw_params_set_period_size_near(pcm.pcm, p.p, &period, nullptr);
    } else {
      // The device's own choice can be a few milliseconds, or a buffer of
      // seconds: take periods of about 10 ms and a buffer of three of them.
      snd_pcm_uframes_t period = default_period(config.rate);
      int dir = 0;
      if (snd_pcm_hw_params_set_period_size_near(pcm.pcm, p.p, &period, &dir) == 0) {
        snd_pcm_uframes_t buffer = period * kDefaultPeriods;
        snd_pcm_hw_params_set_buffer_size_near(pcm.pcm, p.p, &buffer);
      }
    }
    if (int e = snd_pcm_hw_params(pcm.pcm, p.p); e < 0)
      return std::unexpected(e == -ENODEV ? error_of(e) : unsupported);
    snd_pcm_uframes_t period = 0;
    if (snd_pcm_hw_params_get_period_size(p.p, &period, nullptr) < 0 || period == 0) period = 512;
    auto stream = std::make_unique<AlsaStream>(pcm.pcm, d, format, config.channels, period, std::move(data),
                                               std::move(error));
    pcm.pcm = nullptr;  // the stream owns it now
    return stream;
  }

 private:
  bool offers(Direction d) const { return d == Direction::Output ? output_ : input_; }
  std::string name_;
  bool output_;
  bool input_;
};

class AlsaLayer : public DeviceLayer {
 public:
  std::vector<std::shared_ptr<Device>> devices() override {
    install_error_handler();
    std::vector<std::shared_ptr<Device>> out;
    void** hints = nullptr;
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || !hints) return out;
    for (void** h = hints; *h; ++h) {
      char* name = snd_device_name_get_hint(*h, "NAME");
      char* ioid = snd_device_name_get_hint(*h, "IOID");
      if (name) {
        const bool output = !ioid || std::strcmp(ioid, "Output") == 0;
        const bool input = !ioid || std::strcmp(ioid, "Input") == 0;
        out.push_back(std::make_shared<AlsaDevice>(name, output, input));
      }
      std::free(name);
      std::free(ioid);
    }
    snd_device_name_free_hint(hints);
    return out;
  }

  std::shared_ptr<Device> default_device(Direction d) override {
    install_error_handler();
    snd_pcm_t* pcm = nullptr;
    if (snd_pcm_open(&pcm, "default", stream_of(d), SND_PCM_NONBLOCK) < 0) return nullptr;
    snd_pcm_close(pcm);
    return std::make_shared<AlsaDevice>("default", d == Direction::Output, d == Direction::Input);
  }
};

}  // namespace

std::shared_ptr<DeviceLayer> alsa_layer() {
  install_error_handler();
  return std::make_shared<AlsaLayer>();
}

}  // namespace dravelin::playback
