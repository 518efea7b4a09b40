#pragma once
// The real-time player: the audio renderer driven by an output stream's data
// callback or by the silent clock thread "dravelin-clock", the command
// channel it takes its orders from, the two channels that carry what it
// retires back to the user-interface thread, and the shared status.

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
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

// What the renderer let go of, handed back so that it is freed on the
// user-interface thread: a replaced session, or a replaced input tap with
// the buffers it was read into.
struct Retired {
  SharedSession session;
  std::shared_ptr<InputTap> tap;
  mix::Channels input_buffers;
  std::vector<float*> input_pointers;
};
using RetireSender = Sender<Retired, true>;
using RetireReceiver = Receiver<Retired, true>;
inline constexpr std::size_t kRetireCapacity = 16;

namespace command {
struct SetSession {
  std::vector<mix::LiveInstance> instances;
  SharedSession session;
};
struct SetRetireSender {
  RetireSender sender;
};
// A new input tap (or none) with the planar buffers, one block long per
// tap channel, that the renderer reads it into: made by the sender, so the
// renderer neither allocates nor frees when the tap changes.
struct SetInputTap {
  explicit SetInputTap(std::shared_ptr<InputTap> new_tap);
  std::shared_ptr<InputTap> tap;
  mix::Channels buffers;
  std::vector<float*> pointers;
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

// Asks the system to read ahead the source audio that the session's clips
// play from `position` for `frames` frames (pages of a mapped source that
// are not in memory yet); the samples are not touched.
void prefetch_audio(const model::Session& session, std::int64_t position, std::int64_t frames);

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
  // Sends it to the user-interface thread; without room it is freed here.
  void retire(Retired& item);
  bool monitoring() const noexcept;
  void clear_status_meters() noexcept;
  void publish_meters() noexcept;
  // Renders the next block into `outputs_`; false when nothing renders.
  void render_block(std::size_t block_max, bool monitor);
  // Fills the mix's live input buffers with a block of the tap's input.
  void read_input(std::size_t frames);

  std::optional<std::int64_t> stop_at_;
  std::optional<std::pair<std::int64_t, std::int64_t>> loop_range_;
  CommandReceiver commands_;
  InstanceSender instance_return_;
  RetireSender retire_return_;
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
  std::vector<float*> input_pointers_;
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

// The key of a live plug-in: its track and its insert slot (or
// `mix::kInstrumentSlot`). Ordered by track, then by the slot's bits as
// unsigned, so the instrument comes after the inserts.
struct PluginKey {
  TrackId track = 0;
  std::int64_t slot = 0;
  bool operator==(const PluginKey&) const = default;
  bool operator<(const PluginKey& other) const noexcept {
    if (track != other.track) return track < other.track;
    return std::uint64_t(slot) < std::uint64_t(other.slot);
  }
};
struct PluginKeyHash {
  std::size_t operator()(const PluginKey& k) const noexcept {
    return std::hash<std::uint64_t>{}(k.track * 0x9E3779B97F4A7C15ull ^ std::uint64_t(k.slot));
  }
};

// One parameter edit made in a plug-in editor.
struct EditorParamEdit {
  std::string param;
  TrackId track = 0;
  std::int64_t slot = 0;
  float value = 0.0f;
  bool operator==(const EditorParamEdit&) const = default;
};

// One saved plug-in state, with the parameter values the instance reported
// beside it (nothing when it cannot report them).
struct PluginState {
  TrackId track = 0;
  std::int64_t slot = 0;
  std::vector<std::uint8_t> state;
  std::optional<std::vector<dsp::ParamChange>> params;
  bool operator==(const PluginState&) const = default;
};

// The user-interface side of the live plug-ins: what each hosted insert's
// instance was made from, its editor and state handles, and the receiving
// ends of the two channels on which the renderer returns what it retired.
struct PluginRegistry {
  struct Fingerprint {
    std::string plugin;
    std::uint64_t channels = 0;
    bool created = false;
    // The start still under way for this key (0: none): only its instance
    // is taken in when it is ready.
    std::uint64_t ticket = 0;
  };

  InstanceReceiver instance_return;
  RetireReceiver retire_return;
  std::unordered_map<PluginKey, Fingerprint, PluginKeyHash> fingerprints;
  std::unordered_map<PluginKey, std::unique_ptr<dsp::EditorHandle>, PluginKeyHash> editors;
  // Instances that refused their stored state, until their editor opens.
  std::unordered_set<PluginKey, PluginKeyHash> rejected;
  std::map<PluginKey, std::unique_ptr<dsp::StateHandle>> state_handles;
  // The rate the live instances were made for.
  float rate = 48000.0f;

  // Destroys, here, whatever waits in the return channels.
  void release_returned();
  // Forgets a key: its fingerprint, handles and mark; an editor is closed.
  void remove_key(const PluginKey& key);
  void remove_all_keys();
};

// A plug-in start the user is told of: one that is slow to come (`Starting`
// after half a second, `Slow` after kPluginStartPatience), one that came after
// such a notice (`Started`), or one that could not be made (`Failed`).
struct PluginNotice {
  enum class Kind { Starting, Slow, Started, Failed };
  Kind kind = Kind::Failed;
  TrackId track = 0;
  std::int64_t slot = 0;
  std::string plugin;
  bool operator==(const PluginNotice&) const = default;
};
inline constexpr std::chrono::milliseconds kPluginStartNotice{500};
inline constexpr std::chrono::seconds kPluginStartPatience{10};

// One hosted plug-in being made on a thread of its own.
struct PluginLoad;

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

  // Starts playing at `start`. The audio the last synchronised session
  // plays in the first seconds from there is asked of the system ahead of
  // the audio thread (a source mapped from the decoded-audio cache may
  // have its pages on disk).
  void play(std::int64_t start, std::optional<std::int64_t> stop_at, bool loop_on, std::int64_t loop_start,
            std::int64_t loop_end);
  void stop();
  void locate(std::int64_t position);
  void set_recording(bool recording);
  void set_input_tap(std::shared_ptr<InputTap> tap);
  // Brings the live plug-in instances in line with the session's hosted
  // inserts and hands the renderer the session. What is new or changed is
  // made on a thread of its own (loading a plug-in may take long): until
  // its instance is ready the renderer keeps what it has for that slot, or
  // leaves the slot empty, and `poll_plugins` hands the instance over.
  void sync_plugins(SharedSession session);
  // Takes in the instances made since the last call and hands them to the
  // renderer with the last synchronised session (it swaps them in between
  // two blocks); an instance for a slot that changed again meanwhile is
  // destroyed. Returns the starts to tell the user of; failed and slow ones
  // are logged. Called once per frame; `now` is the time the starts under
  // way are measured against.
  std::vector<PluginNotice> poll_plugins(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
  // Whether a plug-in is still being made.
  bool plugins_starting() const noexcept;
  // Waits for every start under way, then takes them in as `poll_plugins`.
  std::vector<PluginNotice> wait_for_plugins();
  // The engine's session was replaced (new, open, close, revert, recovery):
  // track and slot numbers start again, so no live instance belongs to the
  // new session. Every key is forgotten (editors closed); the next sync
  // creates the new session's instances and the renderer retires the old.
  void session_replaced();
  // A state was stored into the session for this slot from outside (not
  // read from its instance): the next sync makes the instance anew with it.
  void state_stored(TrackId track, std::int64_t slot);

  bool has_editor(TrackId track, std::int64_t slot) const;
  bool is_editor_open(TrackId track, std::int64_t slot) const;
  [[nodiscard]] std::expected<void, std::string> open_editor(TrackId track, std::int64_t slot);
  void close_editor(TrackId track, std::int64_t slot);
  void close_all_editors();
  bool any_editor_open() const;
  // Tells an open editor about a value changed on the host side.
  void set_param(TrackId track, std::int64_t slot, std::string_view param, float value);
  // The edits made in every editor since the last call.
  std::vector<EditorParamEdit> drain_param_edits();
  // Whether, at the last drain, a gesture was under way in some editor: the
  // edits of one gesture belong together.
  bool editor_gesture() const;
  // The states of the live instances, in key order; an instance that refused
  // its stored state is left out until its editor has been opened.
  std::vector<PluginState> plugin_states();

  MeterSnapshot status() const;
  void status_into(MeterSnapshot& snapshot) const;
  std::optional<AudioFault> is_stalled();
  // The same with the monotonic instant given (for tests).
  std::optional<AudioFault> is_stalled_at(std::chrono::steady_clock::time_point now);
  // The fault that keeps the output from playing now, reported or not: a
  // failed renderer, a lost device, or a stall seen by `is_stalled` after
  // which the device has not asked for audio again.
  std::optional<AudioFault> output_fault() const;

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
    // The callback count at which a stall was seen.
    std::optional<std::uint64_t> stalled_at;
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
  SharedSession synced_;  // the session of the last `sync_plugins`
  std::vector<std::unique_ptr<PluginLoad>> loads_;
  std::uint64_t next_ticket_ = 0;
  std::unique_ptr<Stream> stream_;
  std::uint32_t sample_rate_ = 0;
  std::uint16_t channels_ = 0;
  bool silent_ = false;
};

}  // namespace dravelin::playback
