#pragma once
// The real-time player: the audio renderer driven by an output stream's data
// callback or by the silent clock thread "dravelin-clock", the command
// channel it takes its orders from, the two channels that carry what it
// retires back to the user-interface thread, and the shared status.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "dsp/processor.hpp"
#include "mix/render_state.hpp"
#include "model/session.hpp"
#include "playback/channel.hpp"
#include "playback/device_layer.hpp"
#include "playback/devices.hpp"

namespace dravelin::playback {

class InputTap;

using SharedSession = std::shared_ptr<const model::Session>;
using TrackId = std::uint64_t;

inline constexpr std::string_view kSilentDeviceName = "No audio device (silent)";
inline constexpr std::size_t kMaxBlock = 512;

// Copies a meter's readings, reusing the peak list's room when it has enough.
void copy_meter(mix::TrackMeter& to, const mix::TrackMeter& from);

// What the audio side publishes. The meters are under `meter_lock`, which
// the audio side only ever tries; the three transport fields are relaxed
// atomics both sides read and write.
struct PlaybackStatus {
  std::mutex meter_lock;
  mix::TrackMeter main_meter;
  std::map<TrackId, mix::TrackMeter> track_meters;
  std::atomic<std::int64_t> position{0};
  std::atomic<std::uint32_t> speed{1000};
  std::atomic<bool> playing{false};
};

// The health of one output stream or clock.
struct Heartbeat {
  std::atomic<std::uint64_t> count{0};
  std::atomic<bool> crashed{false};
  std::atomic<bool> device_lost{false};
  std::atomic<bool> reported{false};
};

using InstanceList = std::vector<dsp::ProcessorPtr>;
using InstanceSender = Sender<InstanceList, false>;
using InstanceReceiver = Receiver<InstanceList, false>;
using SessionSender = Sender<SharedSession, true>;
using SessionReceiver = Receiver<SharedSession, true>;
inline constexpr std::size_t kSessionReturnCapacity = 16;

namespace command {
struct SetSession {
  std::vector<mix::LiveInstance> instances;
  SharedSession session;
};
struct SetRetireSender {
  SessionSender sender;
};
struct SetInputTap {
  std::shared_ptr<InputTap> tap;
};
struct SetRecording {
  bool recording = false;
};
struct Play {
  std::optional<std::int64_t> stop_at;
  bool loop_on = false;
  std::int64_t loop_start = 0;
  std::int64_t loop_end = 0;
  std::int64_t start = 0;
};
struct Stop {};
struct Locate {
  std::int64_t position = 0;
};
}  // namespace command

using AudioCommand = std::variant<std::monostate, command::SetSession, command::SetRetireSender, command::SetInputTap,
                                  command::SetRecording, command::Play, command::Stop, command::Locate>;
using CommandSender = Sender<AudioCommand, false>;
using CommandReceiver = Receiver<AudioCommand, false>;

// An empty session with a name and a rate: the default session with pre-
// and post-roll of two seconds at that rate.
model::Session new_session(std::string name, std::uint32_t sample_rate);

// The stereo fold-down gain (left, right) of each main-mix channel.
using FoldDownGains = std::array<std::array<float, 2>, 16>;
FoldDownGains fold_down_gains(const model::Session& session) noexcept;

// The renderer: owned by the one thread that calls `render`.
class AudioRender {
 public:
  AudioRender(CommandReceiver commands, InstanceSender instance_return, std::shared_ptr<PlaybackStatus> status,
              SharedSession session, double device_rate);
  ~AudioRender();
  AudioRender(const AudioRender&) = delete;
  AudioRender& operator=(const AudioRender&) = delete;

  // Fills `samples` interleaved samples of `out` for `channels` device
  // channels.
  void render(float* out, std::size_t samples, std::size_t channels);

  std::int64_t position() const noexcept { return position_; }

 private:
  void apply(AudioCommand& message, bool& session_changed);
  void hand_back_retired();
  void release_session(SharedSession old);
  bool monitoring() const noexcept;
  void clear_status_meters() noexcept;
  void publish_meters() noexcept;
  // Renders the next block into `outputs_`; false when nothing renders.
  void render_block(std::size_t block_max, bool monitor);

  std::optional<std::int64_t> stop_at_;
  std::optional<std::pair<std::int64_t, std::int64_t>> loop_range_;
  CommandReceiver commands_;
  InstanceSender instance_return_;
  SessionSender session_return_;
  std::unique_ptr<mix::MixRenderState> mix_;
  std::vector<std::vector<float>> outputs_;
  std::shared_ptr<PlaybackStatus> status_;
  SharedSession session_;
  std::int64_t position_ = 0;
  FoldDownGains gains_{};
  std::uint64_t block_len_ = 0;
  double read_pos_ = 0.0;
  double device_rate_ = 48000.0;
  std::shared_ptr<InputTap> input_tap_;
  bool playing_ = false;
  bool recording_ = false;
  // The last sample of the block before the current one, per output
  // buffer: a read position in (-1, 0) interpolates from it to sample 0.
  std::array<float, 16> carry_{};
};

// The kinds of fault `Player::is_stalled` reports.
enum class AudioFault { RenderFailed, DeviceLost, Stalled };

struct MeterSnapshot {
  mix::TrackMeter main_meter;
  std::map<TrackId, mix::TrackMeter> track_meters;
};

// What the player keeps of what the renderer hands back: the receiving
// ends of the two return channels.
struct PluginRegistry {
  InstanceReceiver instance_return;
  SessionReceiver session_return;
  float sample_rate = 48000.0f;
  // Destroys whatever waits in the return channels, here.
  void drain();
};

class Player {
 public:
  // Opens the output on the layer's device named in the config (or the
  // default), else runs silent. Never fails.
  static Player start(DeviceLayer& layer, SharedSession session, const AudioConfig& config);
  static Player start_silent(CommandReceiver commands, InstanceSender instance_return,
                             std::shared_ptr<PlaybackStatus> status, SharedSession session, PluginRegistry registry,
                             CommandSender sender);

  Player(Player&&) noexcept;
  Player& operator=(Player&&) noexcept;
  ~Player();

  void play(std::int64_t start, std::optional<std::int64_t> stop_at, bool loop_on, std::int64_t loop_start,
            std::int64_t loop_end);
  void stop();
  void locate(std::int64_t position);
  void set_recording(bool recording);
  void set_input_tap(std::shared_ptr<InputTap> tap);
  // Hands the renderer the session to play.
  void sync_plugins(SharedSession session);

  MeterSnapshot status() const;
  void status_into(MeterSnapshot& snapshot) const;
  std::optional<AudioFault> is_stalled();
  // The same with the monotonic instant given (for tests).
  std::optional<AudioFault> is_stalled_at(std::chrono::steady_clock::time_point now);

  const std::string& device_name() const noexcept { return device_name_; }
  std::optional<std::uint32_t> buffer_size() const noexcept { return buffer_size_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }
  std::uint16_t channels() const noexcept { return channels_; }
  bool silent() const noexcept { return silent_; }
  PlaybackStatus& playback_status() const noexcept { return *status_; }
  Heartbeat& heartbeat() const noexcept { return *heartbeat_; }

 private:
  Player() = default;
  void send(AudioCommand message);
  void release() noexcept;

  struct StallWatch {
    std::uint64_t count = 0;
    std::optional<std::chrono::steady_clock::time_point> seen;
  };

  CommandSender commands_;
  std::string device_name_;
  std::optional<std::uint32_t> buffer_size_;
  std::shared_ptr<PlaybackStatus> status_;
  std::shared_ptr<Heartbeat> heartbeat_;
  std::unique_ptr<std::mutex> stall_lock_ = std::make_unique<std::mutex>();
  StallWatch stall_watch_;
  std::unique_ptr<std::mutex> registry_lock_ = std::make_unique<std::mutex>();
  PluginRegistry registry_;
  std::unique_ptr<Stream> stream_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  bool silent_ = false;
};

}  // namespace dravelin::playback
