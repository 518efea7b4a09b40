// The ALSA device layer.

#include <alsa/asoundlib.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <map>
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

// alsa-lib's messages, which it would print on stderr. On an audio thread
// the text is formatted on the stack and the record goes to the logger's
// fixed real-time slot, so the first one is kept whole.
void alsa_error_handler(const char* file, int line, const char* function, int err, const char* fmt, ...) {
  if (!log::enabled(log::Level::Debug, kAlsaLogTarget)) return;
  char text[512];
  va_list args;
  va_start(args, fmt);
  std::vsnprintf(text, sizeof text, fmt, args);
  va_end(args);
  if (err != 0)
    log::log(log::Level::Debug, kAlsaLogTarget, "alsa-lib {}:{} {}: {}: {}", file ? file : "", line,
             function ? function : "", text, snd_strerror(err));
  else
    log::log(log::Level::Debug, kAlsaLogTarget, "alsa-lib {}:{} {}: {}", file ? file : "", line,
             function ? function : "", text);
}

void install_error_handler() {
  static std::once_flag once;
  std::call_once(once, [] { snd_lib_error_set_handler(alsa_error_handler); });
}

DeviceError error_of(int err) {
  if (err == -ENODEV) return {DeviceError::Kind::DeviceNotAvailable, {}};
  return {DeviceError::Kind::BackendSpecific, snd_strerror(err)};
}

// How long anyone waits for a device: to open and describe it, to deliver
// or accept audio, to stop.
constexpr std::chrono::milliseconds kDeviceWait{2000};
// A stream thread wakes this often to see whether it should stop.
constexpr int kWaitSliceMs = 100;

DeviceError backend_error(std::string text) { return {DeviceError::Kind::BackendSpecific, std::move(text)}; }

DeviceError unresponsive(const std::string& name) {
  return backend_error(fmt::format("audio device `{}` did not respond within 2 s", name));
}

// Devices with a call still out after its caller stopped waiting. A device
// that hangs once (a busy device opened in blocking mode inside a plug-in of
// alsa-lib, a FIFO nobody writes) is not asked again until that call returns.
// Never destroyed: a call left behind may come back while the program ends.
std::mutex g_hung_mutex;
std::map<std::string, int>& hung_devices() {
  static auto* hung = new std::map<std::string, int>;
  return *hung;
}

bool is_hung(const std::string& name) {
  std::lock_guard lock(g_hung_mutex);
  return hung_devices().contains(name);
}

// Runs one call into alsa-lib on a thread of its own and waits for it at
// most kDeviceWait: alsa-lib can block inside an open (its plug-ins open
// files and FIFOs in blocking mode) whatever mode the PCM is opened in, and
// no caller may hang with it. A call that does not come back in time fails
// with a message naming the device; it finishes, and its result is
// destroyed, on its own thread whenever it returns.
template <class T>
std::expected<T, DeviceError> bounded(const std::string& name, std::function<std::expected<T, DeviceError>()> work) {
  if (is_hung(name)) return std::unexpected(unresponsive(name));
  struct Call {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::expected<T, DeviceError>> result;
    bool abandoned = false;
  };
  auto call = std::make_shared<Call>();
  try {
    std::thread([call, name, work = std::move(work)] {
      log::set_thread_name("alsa-open");
      std::expected<T, DeviceError> r = work();
      bool abandoned = false;
      {
        std::lock_guard lock(call->m);
        abandoned = call->abandoned;
        if (!abandoned) call->result.emplace(std::move(r));
      }
      if (!abandoned) {
        call->cv.notify_all();
        return;
      }
      std::lock_guard lock(g_hung_mutex);
      auto& hung = hung_devices();
      if (auto it = hung.find(name); it != hung.end() && --it->second <= 0) hung.erase(it);
    }).detach();
  } catch (const std::system_error& e) {
    return std::unexpected(backend_error(e.what()));
  }
  std::unique_lock lock(call->m);
  if (!call->cv.wait_for(lock, kDeviceWait, [&] { return call->result.has_value(); })) {
    call->abandoned = true;
    {
      std::lock_guard hung_lock(g_hung_mutex);
      ++hung_devices()[name];
    }
    log::log(log::Level::Warn, kAlsaLogTarget, "audio device `{}` did not respond within 2 s", name);
    return std::unexpected(unresponsive(name));
  }
  return std::move(*call->result);
}

snd_pcm_stream_t stream_of(Direction d) {
  return d == Direction::Output ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE;
}

struct FormatPair {
  snd_pcm_format_t alsa;
  SampleFormat ours;
};
// Preferred first.
constexpr FormatPair kFormats[] = {
    {SND_PCM_FORMAT_FLOAT, SampleFormat::F32},   {SND_PCM_FORMAT_S32, SampleFormat::I32},
    {SND_PCM_FORMAT_S16, SampleFormat::I16},     {SND_PCM_FORMAT_S24, SampleFormat::I24},
    {SND_PCM_FORMAT_S8, SampleFormat::I8},       {SND_PCM_FORMAT_U8, SampleFormat::U8},
    {SND_PCM_FORMAT_U16, SampleFormat::U16},     {SND_PCM_FORMAT_U32, SampleFormat::U32},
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

// The stream thread: asks the data callback for one period at a time. The
// PCM is in non-blocking mode and every wait on it is bounded, so the
// thread notices within a slice that it should stop, and a device that
// delivers or accepts nothing for kDeviceWait ends the stream with an error
// naming it.
class AlsaStream : public Stream {
  // What the thread uses; it outlives the stream object when the thread is
  // stuck inside alsa-lib as the stream is dropped.
  struct Core {
    ~Core() { snd_pcm_close(pcm); }
    std::string name;
    snd_pcm_t* pcm = nullptr;
    Direction direction = Direction::Output;
    SampleFormat format = SampleFormat::F32;
    unsigned channels = 0;
    snd_pcm_uframes_t period = 0;
    DataCallback data;
    ErrorCallback error;
    std::vector<std::byte> buffer;
    std::atomic<bool> running{false};
    std::mutex m;
    std::condition_variable cv;
    bool finished = false;
  };

 public:
  AlsaStream(std::string name, snd_pcm_t* pcm, Direction d, SampleFormat f, unsigned channels, snd_pcm_uframes_t period,
             DataCallback data, ErrorCallback error)
      : core_(std::make_shared<Core>()) {
    core_->name = std::move(name);
    core_->pcm = pcm;
    core_->direction = d;
    core_->format = f;
    core_->channels = channels;
    core_->period = period;
    core_->data = std::move(data);
    core_->error = std::move(error);
    core_->buffer.resize(period * channels * sample_bytes(f));
  }

  ~AlsaStream() override {
    core_->running.store(false);
    if (!thread_.joinable()) return;
    bool finished = false;
    {
      std::unique_lock lock(core_->m);
      finished = core_->cv.wait_for(lock, kDeviceWait, [&] { return core_->finished; });
    }
    if (finished) {
      thread_.join();
      return;
    }
    // Stuck in a call that does not come back (a plug-in of alsa-lib reading
    // a FIFO in blocking mode): the thread ends, and releases the PCM and
    // the callbacks, once that call returns; it calls them no more.
    log::log(log::Level::Warn, kAlsaLogTarget, "audio device `{}` did not stop within 2 s", core_->name);
    thread_.detach();
  }

  std::expected<void, DeviceError> start() override {
    if (thread_.joinable()) return {};
    core_->running.store(true);
    try {
      thread_ = std::thread([core = core_] {
        run(*core);
        {
          std::lock_guard lock(core->m);
          core->finished = true;
        }
        core->cv.notify_all();
      });
    } catch (const std::system_error& e) {
      core_->running.store(false);
      return std::unexpected(backend_error(e.what()));
    }
    return {};
  }

 private:
  static void run(Core& c) {
    log::set_thread_name(c.direction == Direction::Output ? "alsa-output" : "alsa-input");
    sched_param sp{};
    sp.sched_priority = sched_get_priority_min(SCHED_FIFO);
    pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);  // best effort: unprivileged users keep the default
    // Everything on this thread is real-time work, alsa-lib's own messages too.
    realtime::set_marked(true);
    if (c.direction == Direction::Input) (void)snd_pcm_start(c.pcm);
    const std::size_t frame_bytes = c.channels * sample_bytes(c.format);
    while (c.running.load()) {
      SampleBuffer buf{c.format, c.buffer.data(), c.period * c.channels};
      if (c.direction == Direction::Output) {
        c.data(buf);
        if (!transfer(c, frame_bytes)) return;
      } else {
        // Capture that gives no samples (past a file's end, `null`) leaves
        // the buffer as it was: clear it first.
        std::memset(c.buffer.data(), 0, c.buffer.size());
        if (!transfer(c, frame_bytes)) return;
        if (!c.running.load()) return;
        c.data(buf);
      }
    }
  }

  static void fail(Core& c, const DeviceError& e) {
    if (c.error && c.running.load()) c.error(e);
  }

  // Moves one period; false when the stream has ended (with an error, or
  // because it is being dropped).
  static bool transfer(Core& c, std::size_t frame_bytes) {
    using Clock = std::chrono::steady_clock;
    snd_pcm_uframes_t done = 0;
    std::optional<Clock::time_point> idle_since;  // since the device last moved a frame
    while (done < c.period && c.running.load()) {
      auto* at = c.buffer.data() + done * frame_bytes;
      snd_pcm_sframes_t n = c.direction == Direction::Output ? snd_pcm_writei(c.pcm, at, c.period - done)
                                                             : snd_pcm_readi(c.pcm, at, c.period - done);
      if (n > 0) {
        done += static_cast<snd_pcm_uframes_t>(n);
        idle_since.reset();
        continue;
      }
      if (n == 0 || n == -EAGAIN) {
        const auto now = Clock::now();
        if (!idle_since) idle_since = now;
        if (now - *idle_since >= kDeviceWait) {
          fail(c, backend_error(c.direction == Direction::Output
                                    ? fmt::format("audio device `{}` accepted no audio for 2 s", c.name)
                                    : fmt::format("audio device `{}` delivered no audio for 2 s", c.name)));
          return false;
        }
        const int w = snd_pcm_wait(c.pcm, kWaitSliceMs);
        if (w > 0) {
          // Ready, and yet nothing moved: do not spin.
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
        if (w == 0 || w == -EINTR || w == -EAGAIN) continue;
        n = w;  // an xrun or a lost device: handled below
      }
      if (n == -EINTR) continue;
      if (n == -EPIPE || n == -ESTRPIPE) {
        if (snd_pcm_recover(c.pcm, static_cast<int>(n), 1) == 0) {
          if (c.direction == Direction::Input) (void)snd_pcm_start(c.pcm);
          continue;
        }
      }
      fail(c, error_of(static_cast<int>(n)));
      return false;
    }
    return true;
  }

  std::shared_ptr<Core> core_;
  std::thread thread_;
};

class AlsaDevice : public Device {
 public:
  AlsaDevice(std::string name, bool output, bool input) : name_(std::move(name)), output_(output), input_(input) {}
  std::string name() const override { return name_; }

  std::expected<std::vector<SupportedConfig>, DeviceError> supported_configs(Direction d) const override {
    if (!offers(d)) return std::vector<SupportedConfig>{};
    return bounded<std::vector<SupportedConfig>>(name_, [name = name_, d] { return list_configs(name, d); });
  }

  std::expected<DeviceConfig, DeviceError> default_config(Direction d) const override {
    if (!offers(d)) return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
    return bounded<DeviceConfig>(name_, [name = name_, d] { return find_default_config(name, d); });
  }

  std::expected<std::unique_ptr<Stream>, DeviceError> build_stream(Direction d, const StreamConfig& config,
                                                                   SampleFormat format, DataCallback data,
                                                                   ErrorCallback error) override {
    if (!offers(d)) return std::unexpected(DeviceError{DeviceError::Kind::StreamTypeNotSupported, {}});
    if (!is_usable(format) || config.channels == 0 || config.rate == 0)
      return std::unexpected(DeviceError{DeviceError::Kind::StreamConfigNotSupported, {}});
    return bounded<std::unique_ptr<Stream>>(
        name_, [name = name_, d, config, format, data = std::move(data), error = std::move(error)]() mutable {
          return open_stream(name, d, config, format, std::move(data), std::move(error));
        });
  }

 private:
  static std::expected<std::vector<SupportedConfig>, DeviceError> list_configs(const std::string& name, Direction d) {
    Pcm pcm;
    if (int e = snd_pcm_open(&pcm.pcm, name.c_str(), stream_of(d), SND_PCM_NONBLOCK); e < 0)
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

  static std::expected<DeviceConfig, DeviceError> find_default_config(const std::string& name, Direction d) {
    Pcm pcm;
    if (int e = snd_pcm_open(&pcm.pcm, name.c_str(), stream_of(d), SND_PCM_NONBLOCK); e < 0)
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

  // Opened in non-blocking mode, and left in it: a busy device fails at once
  // instead of waiting for its holder, and the stream thread bounds its
  // waits itself.
  static std::expected<std::unique_ptr<Stream>, DeviceError> open_stream(const std::string& name, Direction d,
                                                                         const StreamConfig& config,
                                                                         SampleFormat format, DataCallback data,
                                                                         ErrorCallback error) {
    Pcm pcm;
    if (int e = snd_pcm_open(&pcm.pcm, name.c_str(), stream_of(d), SND_PCM_NONBLOCK); e < 0)
      return std::unexpected(e == -EBUSY ? backend_error(fmt::format("audio device `{}` is busy", name)) : error_of(e));
    HwParams p;
    const DeviceError unsupported{DeviceError::Kind::StreamConfigNotSupported, {}};
    if (int e = snd_pcm_hw_params_any(pcm.pcm, p.p); e < 0) return std::unexpected(error_of(e));
    if (snd_pcm_hw_params_set_access(pcm.pcm, p.p, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(pcm.pcm, p.p, alsa_format(format)) < 0 ||
        snd_pcm_hw_params_set_channels(pcm.pcm, p.p, config.channels) < 0 ||
        snd_pcm_hw_params_set_rate(pcm.pcm, p.p, config.rate, 0) < 0)
      return std::unexpected(unsupported);
    if (config.buffer_frames) {
      if (snd_pcm_hw_params_set_buffer_size(pcm.pcm, p.p, *config.buffer_frames) < 0)
        return std::unexpected(unsupported);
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
    std::unique_ptr<Stream> stream = std::make_unique<AlsaStream>(name, pcm.pcm, d, format, config.channels, period,
                                                                  std::move(data), std::move(error));
    pcm.pcm = nullptr;  // the stream owns it now
    return stream;
  }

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
    const auto opens = bounded<bool>("default", [d]() -> std::expected<bool, DeviceError> {
      snd_pcm_t* pcm = nullptr;
      if (int e = snd_pcm_open(&pcm, "default", stream_of(d), SND_PCM_NONBLOCK); e < 0)
        return std::unexpected(error_of(e));
      snd_pcm_close(pcm);
      return true;
    });
    if (!opens) return nullptr;
    return std::make_shared<AlsaDevice>("default", d == Direction::Output, d == Direction::Input);
  }
};

}  // namespace

std::shared_ptr<DeviceLayer> alsa_layer() {
  install_error_handler();
  return std::make_shared<AlsaLayer>();
}

}  // namespace dravelin::playback
