// The App's audio seams over the real player and recorder.

#include "ui/lib/audio.hpp"

#include <fmt/format.h>

#include "playback/device_layer.hpp"

namespace dravelin::ui {

// Returns what happened first and what the user can do about it second. The device name appears
// only for a lost or stalled device. RenderFailed leaves the switch for the general text at the
// end, which also covers a value outside the enumerators. With no default case, compilers that
// check switches over enums can point out a new fault that has no text.
OutputFaultText output_fault_text(playback::AudioFault fault, std::string_view device_name) {
  switch (fault) {
    case playback::AudioFault::DeviceLost:
      return {fmt::format("\u201c{}\u201d was disconnected", device_name),
              "Plug it back in, then use Reconnect audio device in Setup \u25b8 Playback Engine."};
    case playback::AudioFault::Stalled:
      return {fmt::format("\u201c{}\u201d stopped asking for audio", device_name),
              "Use Reconnect audio device in Setup \u25b8 Playback Engine."};
    case playback::AudioFault::RenderFailed: break;
  }
  return {"the audio engine hit an internal error (see the log)",
          "Use Reconnect audio device in Setup \u25b8 Playback Engine, or restart Vavaruz Audio."};
}

namespace {

// Owns its player by value and passes calls on to it. The status getters and setters are the
// exception: they work directly on the atomics in the player's playback_status().
class PlayerOutput final : public AudioOutput {
 public:
  explicit PlayerOutput(playback::Player player) : p_(std::move(player)) {}

  // Relaxed order, here and in the other status accessors, makes each value whole by itself but
  // promises nothing between them. A caller that reads the position and then the playing flag may
  // see them from different moments, and must not use one as a signal that the other was written.
  std::int64_t status_position() const override {
    return p_.playback_status().position.load(std::memory_order_relaxed);
  }
  void set_status_position(std::int64_t position) override {
    p_.playback_status().position.store(position, std::memory_order_relaxed);
  }
  std::uint32_t status_speed() const override { return p_.playback_status().speed.load(std::memory_order_relaxed); }
  void set_status_speed(std::uint32_t per_mille) override {
    p_.playback_status().speed.store(per_mille, std::memory_order_relaxed);
  }
  bool status_playing() const override { return p_.playback_status().playing.load(std::memory_order_relaxed); }
  void set_status_playing(bool playing) override {
    p_.playback_status().playing.store(playing, std::memory_order_relaxed);
  }
  void play(std::int64_t start, std::optional<std::int64_t> stop_at,
            std::optional<std::pair<std::int64_t, std::int64_t>> loop) override {
    // The optional loop becomes a flag and two bounds: a loop of {100, 200} is passed as true,
    // 100, 200, and no loop as false, 0, 0. The zeros only fill the places, so the flag decides
    // whether there is a loop. stop_at stays optional and goes through unchanged.
    p_.play(start, stop_at, loop.has_value(), loop ? loop->first : 0, loop ? loop->second : 0);
  }
  void stop() override { p_.stop(); }
  void locate(std::int64_t position) override { p_.locate(position); }
  void set_recording(bool recording) override { p_.set_recording(recording); }
  void set_input_tap(std::shared_ptr<playback::InputTap> tap) override { p_.set_input_tap(std::move(tap)); }
  void sync_plugins(SessionRef session) override { p_.sync_plugins(std::move(session)); }
  std::vector<playback::PluginNotice> poll_plugins() override { return p_.poll_plugins(); }
  bool plugins_starting() const override { return p_.plugins_starting(); }
  void session_replaced() override { p_.session_replaced(); }
  void state_stored(std::uint64_t track, std::int64_t slot) override { p_.state_stored(track, slot); }
  std::vector<playback::EditorParamEdit> drain_param_edits() override { return p_.drain_param_edits(); }
  bool editor_gesture() const override { return p_.editor_gesture(); }
  // This and output_fault both yield an AudioFault that output_fault_text can put into words; an
  // empty result means no fault was reported.
  std::optional<playback::AudioFault> is_stalled() override { return p_.is_stalled(); }
  std::optional<playback::AudioFault> output_fault() const override { return p_.output_fault(); }
  // Fills the caller's snapshot instead of returning a new one.
  void track_states(playback::MeterSnapshot& snapshot) override { p_.status_into(snapshot); }
  bool poll_editors() override { return p_.any_editor_open(); }
  std::vector<playback::PluginState> plugin_states() override { return p_.plugin_states(); }
  void close_all_editors() override { p_.close_all_editors(); }
  std::string device_name() const override { return p_.device_name(); }
  bool has_editor(std::uint64_t track, std::int64_t slot) const override { return p_.has_editor(track, slot); }
  bool is_editor_open(std::uint64_t track, std::int64_t slot) const override { return p_.is_editor_open(track, slot); }
  // A failure comes back as the player's own error text, unchanged.
  std::expected<void, std::string> open_editor(std::uint64_t track, std::int64_t slot) override {
    return p_.open_editor(track, slot);
  }
  void close_editor(std::uint64_t track, std::int64_t slot) override { p_.close_editor(track, slot); }
  void set_param(std::uint64_t track, std::int64_t slot, std::string_view param, float value) override {
    p_.set_param(track, slot, param, value);
  }
  // Each field comes from its own call to the player, so this describes the output at the time of
  // asking and doesn't follow later changes.
  OutputDescription describe_output() const override {
    return OutputDescription{.name = p_.device_name(),
                             .sample_rate = p_.sample_rate(),
                             .channels = p_.channels(),
                             .buffer_size = p_.buffer_size(),
                             .silent = p_.silent()};
  }

 private:
  playback::Player p_;
};

// Owns the recorder through a pointer that must not be null, since the methods use it without
// checking.
class RecorderInput final : public AudioInput {
 public:
  explicit RecorderInput(std::unique_ptr<playback::Recorder> r) : r_(std::move(r)) {}
  std::shared_ptr<playback::InputTap> input_tap() const override { return r_->input_tap(); }
  std::expected<void, std::string> start(std::vector<playback::TakeRequest> requests) override {
    return r_->start(std::move(requests));
  }
  StoppedTakes stop() override {
    playback::RecordingOutcome outcome = r_->stop();
    // A recorder error doesn't discard the takes: both are moved out of the outcome, the error
    // becoming the warning, so callers should look at the warning even when takes came back. A
    // stop here counts as one pass.
    return StoppedTakes{.takes = std::move(outcome.takes), .passes = 1, .warning = std::move(outcome.error)};
  }
  std::optional<playback::RecorderEvent> status() override { return r_->status(); }
  std::uint64_t lost_ms() const override { return r_->lost_ms(); }
  std::uint64_t channels() const override { return r_->channels(); }
  std::uint32_t sample_rate() const override { return r_->sample_rate(); }
  std::string device_name() const override { return r_->name(); }
  std::vector<std::pair<std::uint64_t, std::shared_ptr<playback::TakePeaks>>> take_peaks() const override {
    return r_->writer_list();
  }

 private:
  std::unique_ptr<playback::Recorder> r_;
};

}  // namespace

// PlayerOutput is local to this source, so this is how other code gets one. The player is moved in
// and belongs to the returned object.
std::unique_ptr<AudioOutput> wrap_player(playback::Player player) {
  return std::make_unique<PlayerOutput>(std::move(player));
}

namespace {
playback::DeviceLayer& system_device_layer() {
  // Created on the first call and shared by later ones; C++ makes this initialisation safe when
  // several threads arrive together. The static pointer keeps the layer alive, so the returned
  // reference stays valid until static objects are destroyed at exit.
  static std::shared_ptr<playback::DeviceLayer> layer = playback::alsa_layer();
  return *layer;
}
}  // namespace

// Only fills in the hooks. They capture nothing, and no device is listed or opened until one of
// them is called.
AudioDevices system_audio_devices() {
  AudioDevices d;
  d.start_output = [](SessionRef session, const playback::AudioConfig& config) {
    return wrap_player(playback::Player::start(system_device_layer(), std::move(session), config));
  };
  d.list_devices = [] { return playback::devices::device_infos(system_device_layer()); };
  // The return type is spelled out because the two returns have different types, an unexpected and
  // a unique_ptr, which a lambda can't reconcile by itself. Unlike the two hooks above, this one
  // doesn't pass the shared device layer.
  d.open_input = [](const playback::AudioConfig& config) -> std::expected<std::unique_ptr<AudioInput>, std::string> {
    auto opened = playback::Recorder::open_input(config);
    if (!opened) return std::unexpected(opened.error());
    return std::make_unique<RecorderInput>(std::move(*opened));
  };
  d.opens_wait = true;
  return d;
}

}  // namespace dravelin::ui
