#pragma once
// The App's view of the audio engine and of the audio input: two small
// interfaces over `playback::Player` and `playback::Recorder`, so that the
// App runs (and is tested) with a fake in their place, and a way to start
// the real ones from the audio settings.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"
#include "playback/devices.hpp"
#include "playback/player.hpp"
#include "playback/recorder.hpp"

namespace dravelin::ui {

using SessionRef = std::shared_ptr<const model::Session>;

// What the running audio engine opened: the output device (or the silent
// clock) with its rate, channels and the buffer size asked for.
struct OutputDescription {
  std::string name;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::optional<std::uint32_t> buffer_size;
  bool silent = false;
  bool operator==(const OutputDescription&) const = default;
};

// The running audio engine: its command channel and shared status record.
class AudioOutput {
 public:
  virtual ~AudioOutput() = default;

  // The shared status record: position in samples, speed in per mille,
  // the playing flag.
  virtual std::int64_t status_position() const = 0;
  virtual void set_status_position(std::int64_t position) = 0;
  virtual std::uint32_t status_speed() const = 0;
  virtual void set_status_speed(std::uint32_t per_mille) = 0;
  virtual bool status_playing() const = 0;
  virtual void set_status_playing(bool playing) = 0;

  // Play from `start`, stopping at `stop_at` when given, looping over
  // `loop` when given.
  virtual void play(std::int64_t start, std::optional<std::int64_t> stop_at,
                    std::optional<std::pair<std::int64_t, std::int64_t>> loop) = 0;
  virtual void stop() = 0;
  virtual void locate(std::int64_t position) = 0;
  virtual void set_recording(bool recording) = 0;
  virtual void set_input_tap(std::shared_ptr<playback::InputTap> tap) = 0;

  virtual void sync_plugins(SessionRef session) = 0;
  // Takes in the plug-in instances made since the last call (they start
  // playing) and says which starts the user should hear of.
  virtual std::vector<playback::PluginNotice> poll_plugins() { return {}; }
  // Whether a plug-in is still being made.
  virtual bool plugins_starting() const { return false; }
  // The engine's session was replaced: no live plug-in belongs to it.
  virtual void session_replaced() {}
  // A plug-in state was stored into the session from outside: the live
  // instance of that slot is made anew with it at the next sync.
  virtual void state_stored(std::uint64_t /*track*/, std::int64_t /*slot*/) {}
  virtual std::vector<playback::EditorParamEdit> drain_param_edits() = 0;
  // Whether a gesture was under way in a plug-in editor at the last drain.
  virtual bool editor_gesture() const { return false; }
  virtual std::optional<playback::AudioFault> is_stalled() = 0;
  // The fault that keeps the output from playing now (see
  // `playback::Player::output_fault`), whether reported already or not.
  virtual std::optional<playback::AudioFault> output_fault() const { return std::nullopt; }
  virtual void track_states(playback::MeterSnapshot& snapshot) = 0;
  virtual bool poll_editors() = 0;
  virtual std::vector<playback::PluginState> plugin_states() = 0;
  virtual void close_all_editors() = 0;
  virtual std::string device_name() const = 0;
  virtual OutputDescription describe_output() const { return OutputDescription{.name = device_name()}; }

  // The live instance of a track's insert slot (`slot` -1: its instrument):
  // its editor, and a value changed on the host side.
  virtual bool has_editor(std::uint64_t /*track*/, std::int64_t /*slot*/) const { return false; }
  virtual bool is_editor_open(std::uint64_t /*track*/, std::int64_t /*slot*/) const { return false; }
  [[nodiscard]] virtual std::expected<void, std::string> open_editor(std::uint64_t /*track*/, std::int64_t /*slot*/) {
    return std::unexpected(std::string("no editor"));
  }
  virtual void close_editor(std::uint64_t /*track*/, std::int64_t /*slot*/) {}
  virtual void set_param(std::uint64_t /*track*/, std::int64_t /*slot*/, std::string_view /*param*/, float /*value*/) {}
};

// What the status line says of an output fault: the problem, and what to do.
struct OutputFaultText {
  std::string message;
  std::string advice;
};
OutputFaultText output_fault_text(playback::AudioFault fault, std::string_view device_name);

// What stopping a take gives back.
struct StoppedTakes {
  std::vector<std::pair<std::uint64_t, std::string>> takes;  // track, file
  std::uint64_t passes = 1;
  std::optional<std::string> warning;
};

// The open audio input.
class AudioInput {
 public:
  virtual ~AudioInput() = default;
  virtual std::shared_ptr<playback::InputTap> input_tap() const = 0;
  [[nodiscard]] virtual std::expected<void, std::string> start(std::vector<playback::TakeRequest> requests) = 0;
  virtual StoppedTakes stop() = 0;
  virtual std::optional<playback::RecorderEvent> status() = 0;
  // Input lost during the running take, in milliseconds.
  virtual std::uint64_t lost_ms() const = 0;
  virtual std::uint64_t channels() const = 0;
  virtual std::uint32_t sample_rate() const = 0;
  virtual std::string device_name() const { return {}; }
  // The running take of each recording track with its live peaks (one pair
  // per 128 input frames and channel), read under the peaks' lock.
  virtual std::vector<std::pair<std::uint64_t, std::shared_ptr<playback::TakePeaks>>> take_peaks() const { return {}; }
};

// How the App starts an audio engine and opens an input.
struct AudioDevices {
  std::function<std::unique_ptr<AudioOutput>(SessionRef, const playback::AudioConfig&)> start_output;
  std::function<std::expected<std::unique_ptr<AudioInput>, std::string>(const playback::AudioConfig&)> open_input;
  // The audio systems and their devices, enumerated afresh.
  std::function<std::vector<playback::DeviceList>()> list_devices;
  // Whether starting an output or opening an input can wait on a device
  // (each wait is bounded, but long enough to be seen): the App then makes
  // these calls, and the closing of what they replace, on a thread of their
  // own and takes the outcome in a later frame.
  bool opens_wait = false;
};

// The real ones: `Player::start` on the system's device layer and
// `Recorder::open_input`.
AudioDevices system_audio_devices();
std::unique_ptr<AudioOutput> wrap_player(playback::Player player);

}  // namespace dravelin::ui
