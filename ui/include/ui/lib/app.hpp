#pragma once
// The desktop program's user-interface application: one record owning the
// engine, the persisted UI state, the audio engine and input, the autosave
// handle and everything that outlives a frame. Every operation runs on the
// main thread.

#include <nlohmann/json_fwd.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "autosave/autosave.hpp"
#include "autosave/recovery.hpp"
#include "engine/engine.hpp"
#include "model/recording.hpp"
#include "ui/control/request.hpp"
#include "ui/dialogs/dialog.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/layout.hpp"
#include "ui/edit_window/spot.hpp"
#include "ui/lib/audio.hpp"
#include "ui/midi_editor/state.hpp"
#include "ui/recent/recent.hpp"
#include "ui/state/ui_state.hpp"
#include "ui/video_track/frames.hpp"
#include "uitk/geometry.hpp"
#include "uitk/input.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::io {
class BounceJob;
}

namespace dravelin::ui::i18n {
enum class Language : std::uint8_t;
}

namespace dravelin::ui {

// The log target of the user-interface module.
inline constexpr std::string_view kUiLogTarget = "dravelin_ui";

// The transport clock used when there is no audio engine.
struct UiClock {
  enum class State : std::uint8_t { Stopped, Running, RunningToStop };
  State state = State::Stopped;
  std::int64_t stop_at = 0;
  std::int64_t position = 0;
  std::optional<std::pair<std::int64_t, std::int64_t>> loop;

  bool running() const noexcept { return state != State::Stopped; }
  // Runs from `start`, stopping at `stop_at` when given, looping over `loop`.
  void run(std::int64_t start, std::optional<std::int64_t> stop,
           std::optional<std::pair<std::int64_t, std::int64_t>> range);
  void stop() noexcept { state = State::Stopped; }
  // Moves a running clock on by `samples`; at or past the loop end it jumps
  // to the loop start. True when it reached its stop position.
  bool advance(std::int64_t samples) noexcept;
  bool operator==(const UiClock&) const = default;
};

// The display state of one meter (linear amplitudes).
struct MeterState {
  float left = 0, right = 0;
  float peak_left = 0, peak_right = 0;
  float hold = 0;  // seconds since the held peaks were last raised
  float reduction = 0;
  std::uint32_t invalid_seen = 0;
  bool clip = false;
  bool operator==(const MeterState&) const = default;
};

// What an operation window's last "Apply" brought: the result as compact
// JSON text, or the error text.
struct OpsResult {
  std::string text;
  bool failed = false;
  bool operator==(const OpsResult&) const = default;
};

// What the five operation windows edit between frames.
struct OpsWindowState {
  std::string beat_result;
  std::string tempo_curve = "linear";
  std::string time_operation = "insert";
  std::string midi_operation = "quantize";
  std::string quantize_grid = "1/16";
  double start_tempo = 100.0;
  double end_tempo = 120.0;
  double inserted_time = 4.0;
  double quantize_strength = 100.0;
  double swing = 0.0;
  std::int64_t transposition = 12;
  std::int64_t velocity_change = 10;
  std::int64_t rt_velocity = 0;
  std::int64_t rt_transposition = 0;
  double rt_duration = 100.0;
  std::int64_t rt_delay = 0;
  float sensitivity = 0.5f;
  std::uint32_t meter_numerator = 4;
  std::uint32_t meter_denominator = 4;
  std::uint32_t beat_bars = 1;
  bool separate_clips = true;
  bool set_session_tempo = false;
  std::optional<OpsResult> midi_result, time_result, tempo_result;
  bool operator==(const OpsWindowState&) const = default;
};

// The native file dialogs: open a file for a command, save a file for a
// command, choose a folder. Each gives the chosen path, nothing when the
// user cancelled, or an empty text when no file chooser could be shown.
// Each is given the title of the dialog or window that asks, for its own.
struct FileDialogHooks {
  std::function<std::optional<std::string>(std::string_view command, std::string_view title)> pick_file_for_command;
  std::function<std::optional<std::string>(std::string_view command, std::string_view proposed, std::string_view title)>
      save_file_for_command;
  std::function<std::optional<std::string>(std::string_view start, std::string_view title)> pick_folder;
};

// The outcome of the UI-level command handler: not handled (nothing), or its
// result or failure text.
using UiCommandOutcome = std::optional<std::expected<nlohmann::json, std::string>>;
struct App;
struct ChooserRun;  // ui/lib/chooser.hpp
using UiCommandHandler = std::function<UiCommandOutcome(App&, std::string_view, const nlohmann::json&)>;

enum class AppliedTheme : std::uint8_t { None, Light, Dark };

// Where one Mix window strip was drawn this frame, in window points, and
// whether in the separate Mix window.
struct MixStripPlace {
  std::uint64_t track = 0;
  uitk::Rect rect;
  bool separate = false;
  bool operator==(const MixStripPlace&) const = default;
};

// The fixed hint texts and status lines of this module.
namespace texts {
inline constexpr std::string_view kBounceRunning = "Finish or cancel the bounce first";
inline constexpr std::string_view kNoFileChooser =
    "No file chooser is available (neither a desktop portal nor zenity): type the path instead.";
inline constexpr std::string_view kNothingToRecordOn =
    "Nothing to record on yet: add a track with Track \u203a New\u2026, then click its R button.";
inline constexpr std::string_view kNoTrackArmed =
    "No track is record-enabled: click the R button on the track to record.";
inline constexpr std::string_view kNoInputDevice = "no audio input device";
inline constexpr std::string_view kNoTakeTargets = "no audio track is record-enabled";
inline constexpr std::string_view kStopBeforeDeviceChange = "stop recording before changing the audio device";
inline constexpr std::string_view kStopBeforeRecover = "Stop recording before recovering other work.";
// A hosted plug-in that is slow to start or cannot be made ({} the plug-in,
// {} the track, {} the seconds waited).
inline constexpr std::string_view kPluginStarting = "Starting plug-in {} on {}\u2026";
inline constexpr std::string_view kPluginSlow = "Plug-in {} on {} is still starting after {} s";
inline constexpr std::string_view kPluginFailed = "Plug-in {} on {} could not be started (see the log)";
inline constexpr std::string_view kPluginMissing = "Plug-in {} on {} is not installed";
// The end of the notice after recovered work, which a save answers.
inline constexpr std::string_view kSaveToKeep = "Save it to keep the changes.";
}  // namespace texts

// The kinds of dialog the windows open, by their older names.
namespace dialog_request {
using TempoChange = dialogs::TempoChange;
using RenameMarker = dialogs::RenameMarker;
using NewTracks = dialogs::NewTracks;
using RenameTrack = dialogs::RenameTrack;
using RenameClip = dialogs::RenameClip;
using Spot = dialogs::Spot;
}  // namespace dialog_request
using DialogRequest = dialogs::Dialog;

// The report the Session Audio Health window shows: the query's failure
// text, or its result.
struct AudioHealthReport {
  std::optional<std::string> failure;
  std::shared_ptr<const nlohmann::json> value;
  // How many issues of `value` before each one have a path line, one entry
  // more than there are issues (read once, as the cards out of view are
  // placed without reading their issues): issue i has one when entries i
  // and i + 1 differ.
  std::vector<std::uint32_t> paths_before;
};

// Which window configuration the automatic update refreshes: the last one
// until one is restored or created in this run (`chosen`), then that one
// (`index`), and none once that one is deleted.
struct ActiveConfiguration {
  bool chosen = false;
  std::optional<std::size_t> index;
  bool operator==(const ActiveConfiguration&) const = default;
};

struct App {
  // ---- core objects
  UiState ui = UiState::make_default();
  engine::Engine engine;
  std::unique_ptr<AudioOutput> player;  // absent: running without audio
  std::unique_ptr<AudioInput> recorder;
  AudioDevices devices;  // how a new player or input is made
  bool input_lost = false;
  // A device call running on a thread of its own (when the devices' opens
  // can wait); its outcome is taken in the first frame after it finished.
  struct OutputOpening {
    std::future<std::unique_ptr<AudioOutput>> done;
    std::optional<std::int64_t> locate_at;  // where the new output is placed
  };
  std::optional<OutputOpening> output_opening;
  struct InputOpening {
    std::future<std::expected<std::unique_ptr<AudioInput>, std::string>> done;
    bool then_record = false;  // a take was asked for while the input opened
  };
  std::optional<InputOpening> input_opening;
  // Inputs and outputs being closed off this thread.
  std::vector<std::future<void>> closing_devices;
  // The audio systems and their devices as last listed (none before the
  // first listing has finished), and a listing asked for or running: when
  // the devices' opens can wait, the probing runs off this thread, after
  // any open running, and its outcome is taken in a later frame; an open
  // asked for meanwhile waits for it there, so the two never race for a
  // device.
  std::shared_ptr<const std::vector<playback::DeviceList>> known_devices;
  bool device_listing_wanted = false;
  std::optional<std::shared_future<std::vector<playback::DeviceList>>> device_listing;
  std::deque<uitk::Event> synthetic_input;
  // The clock of synthetic input: the last frame's time, and the time of the last event queued.
  // Each request's events are stamped 10 ms apart from the later of the two, so a double click
  // sent in one request stays one however slowly the frames that take it come.
  double input_frame_time = 0;
  double synthetic_clock = 0;
  std::uint32_t input_suppression = 0;
  FileDialogHooks file_dialogs;
  // The file chooser open off the interface thread, if any (ui/lib/chooser.hpp).
  std::shared_ptr<ChooserRun> chooser;
  UiCommandHandler ui_commands;  // asked first by `run_command`
  // The bounce being stepped, one slice per frame; none when idle.
  std::shared_ptr<io::BounceJob> bounce;

  // ---- autosave and recovery
  std::optional<autosave::AutosaveHandle> autosave;
  std::optional<std::filesystem::path> autosave_folder;
  std::optional<std::filesystem::path> presets_folder;
  std::vector<autosave::AutosaveEntry> recoverable;
  std::uint64_t autosave_generation = 0;
  std::optional<std::chrono::steady_clock::time_point> last_forced_autosave;
  std::uint64_t failure_generation = 0;
  // Set by the Unsaved Changes dialog when the user chose "Don't Save" for
  // the command about to run; consumed by that command.
  bool discard_confirmed = false;
  // The user chose to discard the unsaved work when quitting.
  bool quit_discards = false;
  // A fallback take folder made for this run (private, 0700).
  std::optional<std::filesystem::path> private_take_folder;
  // The autosave clock (tests use a manual one).
  std::shared_ptr<autosave::Clock> autosave_clock = autosave::steady_clock();
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };

  // ---- transport and recording
  std::uint64_t handed_generation = 0;
  std::optional<model::Recording> recording;
  std::optional<std::pair<std::int64_t, std::int64_t>> punch;
  std::int64_t record_start = 0;
  std::uint64_t lost_input_reported = 0;
  double record_hint_time = 0;
  static constexpr double kRecordHintSeconds = 4.0;  // how long the hint shows
  std::string record_hint;
  // The hint shows for 4 s after it was set, while no track is record-enabled.
  bool record_hint_showing() const;
  UiClock clock;
  std::int64_t last_automation_write = std::numeric_limits<std::int64_t>::min();
  std::set<std::uint64_t> touched_tracks;
  // The Edit window between frames: its canvas and rows as last drawn, the
  // vertical scroll and the follow-playback state.
  edit_window::EditLayout edit_layout;
  // The pointer drag in progress on the Edit window (or the Mix window's
  // fader drag).
  std::optional<edit_window::Gesture> gesture;
  // The open modal dialog, and a command to run once a session save has
  // succeeded.
  std::optional<dialogs::Dialog> dialog;
  std::optional<dialogs::HeldCommand> after_save;
  // Pencil strokes finished so far: each stroke's points are one undo step.
  std::uint64_t pencil_strokes = 0;
  // The video views' frame service; dropping it stops the "video-decode" worker.
  video_track::VideoFrames video_frames;
  // The MIDI editor panel between frames (never saved).
  midi_editor::MidiEditorState midi_editor_state;

  // ---- meters
  playback::MeterSnapshot levels;
  double last_level_poll = -std::numeric_limits<double>::infinity();
  std::map<std::uint64_t, MeterState> track_meters;
  MeterState output_meter;

  // ---- frame and view state
  std::optional<double> frame_time;
  float frame_ms = 0;
  float frame_dt = 0;
  bool fonts_installed = false, fonts_ready = false;
  AppliedTheme applied_theme = AppliedTheme::None;
  std::optional<bool> system_light;  // what the desktop reports, when it does
  bool quit_requested = false;
  bool ui_state_dirty = false;
  bool reset_window_areas = false;
  std::optional<std::string> last_session_path;
  // Which recent sessions still exist, as the Open Recent menu last asked.
  recent::ExistenceCache recent_check;
  float ui_scale = 1.0f;
  OpsWindowState ops;
  // Windows and options kept only while the program runs.
  bool show_renderer = false;
  bool show_ui_customization = false;
  bool config_auto_update = false;
  bool reduce_motion = false;
  // The window configuration the automatic update refreshes.
  ActiveConfiguration active_configuration;
  // When the automatic update last ran (seconds of the toolkit clock), and
  // the scale and motion last handed to the toolkit (no motion yet: nothing
  // handed over so far).
  double last_config_update = 0;
  float applied_scale = 1.0f;
  std::optional<bool> applied_motion;
  bool raise_mix_window = false;  // raise the separate Mix window next frame
  // The send whose window is open (track, send slot); not kept.
  std::optional<std::pair<std::uint64_t, std::size_t>> selected_send;
  // The Mix window strips drawn this frame.
  std::vector<MixStripPlace> mix_layout;
  // The Session Audio Health window's report; empty until computed.
  std::optional<AudioHealthReport> audio_health_report;
  // The toolkit context of the window, while there is one (the frame update
  // keeps it current); a language chosen without one waits for the next frame.
  uitk::Context* context = nullptr;
  std::optional<i18n::Language> pending_language;
  // The toolkit context kept by the dock area: empty until a dock area has
  // drawn; the dock area sets it each frame.
  uitk::Context* dock_context = nullptr;
  // Filled by the Sampler windows while they are drawn: (area, track).
  std::vector<std::pair<uitk::Rect, std::uint64_t>> sampler_drop_zones;
  // Dropped audio items without an absolute path, with their sampler track.
  std::vector<std::pair<uitk::DroppedFile, std::uint64_t>> set_aside_sampler_drops;
  // Replacements for the parts drawn inside the frame, for tests that watch
  // the drawing order; unset (as in the program), the drawing pass draws the
  // menu bar and the main window: the Edit window's toolbar strip over its
  // dock area, or the Mix window's dock area.
  std::function<void(App&, uitk::Ui&)> draw_menu_bar;
  std::function<void(App&, uitk::Ui&)> draw_main_window;
  // The Search window's query and selected row while it is open.
  std::string search_query;
  std::size_t search_selected = 0;
  // Hands the desktop's fonts to the toolkit on the first frame
  // (`fonts::install` in the program; tests keep the harness's font).
  std::function<void(uitk::Context&)> install_fonts;

  // ---- the control channel
  std::optional<control::RequestReceiver> control_requests;  // absent without a control server
  std::vector<control::PendingScreenshot> pending_screenshots;
  std::vector<control::PendingDeviceReply> pending_device_replies;

  // ---- construction and input (main thread)
  static App make(engine::Engine engine, std::unique_ptr<AudioOutput> player, FileDialogHooks dialogs = {});
  void inject_input(uitk::RawInput& input);

  // ---- the user-action path
  [[nodiscard]] std::expected<nlohmann::json, std::string> run_command(std::string_view id,
                                                                       const nlohmann::json& params);

  // ---- transport, recording, devices, plug-in states
  bool bounce_running() const noexcept { return bounce != nullptr; }
  bool transport_playing() const noexcept { return engine.playing; }
  bool take_running() const noexcept { return engine.recording; }
  // Starts playback: from `from` when given, else from the edit selection.
  void play(std::optional<std::int64_t> from = std::nullopt);
  void start_take();
  void note_recording_started(const std::vector<playback::TakeRequest>& takes, std::optional<std::int64_t> loop_pass);
  void finish_recording();
  void open_input();
  [[nodiscard]] std::expected<void, std::string> reopen_audio(playback::AudioConfig config);
  void reconnect_audio();
  // Starts the output of the App's audio settings in place of the current
  // one (placed at `locate_at` when given).
  void start_output(std::optional<std::int64_t> locate_at);
  // Closes the open input (off this thread when closing can wait).
  void close_input();
  // Takes the outcome of the device calls that finished since the last frame.
  void take_device_outcomes();
  bool device_call_running() const noexcept { return output_opening.has_value() || input_opening.has_value(); }
  // Lists the devices afresh into `known_devices`: at once when listing
  // cannot wait, else on the device thread (a listing already asked for
  // serves this request too).
  void list_devices_soon();
  bool device_listing_pending() const noexcept { return device_listing_wanted || device_listing.has_value(); }
  void start_wanted_listing();
  // The listing running, for an open to wait for (none: invalid).
  std::shared_future<std::vector<playback::DeviceList>> listing_to_wait_for() const;
  // Reads the live plug-ins' states into the session (before saves,
  // bounces and autosaves).
  void store_plugin_states();
  // After a state set by command: each live instance whose stored state
  // differs from `before` is made anew with the new one at the next sync
  // (until then it is not read back, so nothing overwrites that state).
  void load_stored_states(const model::Session& before);
  // Carries out the engine's queued transport requests.
  void run_transport_requests();
  // The folder takes go to while the session has no file: the session's
  // name under the autosave folder, else a private folder made for this run.
  std::optional<std::filesystem::path> fallback_take_folder();

  // ---- autosave and recovery
  void request_autosave(const std::filesystem::path& folder);
  bool autosave_now(const std::filesystem::path& folder);
  bool emergency_autosave();
  void shutdown();
  void recover_session(const autosave::AutosaveEntry& entry);
  void change_driven_autosave();
  void forced_autosave();
  // Sends the autosave thread a Close, if it runs.
  void close_autosave(bool keep);

  // Asks about unsaved changes before `app.quit`, `session.new`,
  // `session.open`, `session.close` and `session.revert`: true when the
  // Unsaved Changes prompt took the command over (the caller runs nothing).
  bool confirm_unsaved(std::string_view id, const nlohmann::json& params);

  // ---- the frame
  void update(uitk::Context& ctx);
  // Lays out one frame: keys, menu bar, main window content, then asks for
  // the next frame as the transport and the meters need.
  void draw(uitk::Ui& root);
  // Loads the audio files dropped onto a sampler; the items it did not take.
  std::vector<uitk::DroppedFile> open_dropped_file(uitk::Context& ctx);
  // The snapshot of the user interface that `ui.inspect` answers.
  nlohmann::json inspect(uitk::Context& ctx) const;
  void set_status(std::string text) { ui.status = std::move(text); }
  // A file dialog hook's answer as a chosen path: none when the user
  // cancelled, and none with a notice on the status line when no file
  // chooser could be shown.
  std::optional<std::string> chosen_path(std::optional<std::string> answer) {
    if (answer && answer->empty()) {
      set_status(std::string(texts::kNoFileChooser));
      return std::nullopt;
    }
    return answer;
  }
  // The Edit window's follow state after the transport starts: the view
  // counts as unmoved, so a playhead out of view is followed at once.
  void reset_follow_state();
  // The engine's playhead.
  std::int64_t playhead() const { return engine.session().edit.playhead; }
  void set_playhead(std::int64_t position);
};

// Moves the meter on by `dt` seconds with new levels (left, right) and a
// new reduction reading, or without new levels (idle decay).
void update_meter(MeterState& meter, float dt, std::optional<std::pair<float, float>> level,
                  std::optional<float> reduction, bool is_output);

}  // namespace dravelin::ui
