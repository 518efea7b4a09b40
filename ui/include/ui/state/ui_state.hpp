#pragma once
// The user-interface state that survives restarts: which main window is in
// front, the dock layouts of both main windows, the tool windows shown, view
// sections, audio device choice, recent sessions, saved window
// configurations, theme, window size and interface scale.
//
// It has three JSON forms, all driven by one record description:
// - the settings document (`to_text`): the members in the order below,
//   32-bit floats in their shortest 32-bit text;
// - the state value (`to_value`): the same members as a value tree whose
//   objects list their keys in byte order and whose floats are widened to
//   their exact 64-bit values;
// - reading (`deserialize`) from a parsed value of either, by keys or by
//   position; every absent member keeps its default.

#include "playback/devices.hpp"
#include "ui/docking/dock.hpp"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace dravelin::model::json {
class Sink;
}

namespace dravelin::ui {

// The main window in front.
enum class MainWindow : std::uint8_t { Edit, Mix };
inline constexpr std::array<std::string_view, 2> kMainWindowNames{"Edit", "Mix"};

enum class ThemeMode : std::uint8_t { System, Light, Dark };
inline constexpr std::array<std::string_view, 3> kThemeModeNames{"system", "light", "dark"};

// The theme as a string value.
nlohmann::json theme_to_value(ThemeMode theme);

// Any JSON value, kept as it was read and shared between copies of the
// state (a saved window configuration is a whole state value).
class StoredValue {
 public:
  StoredValue();  // null
  explicit StoredValue(nlohmann::json value);

  const nlohmann::json& get() const noexcept { return *value_; }
  bool operator==(const StoredValue& other) const;

 private:
  std::shared_ptr<const nlohmann::json> value_;
};

// An open plug-in window: the track's id, then the insert slot's index, or
// kInstrumentSlot for the track's instrument.
using PluginWindow = std::pair<std::uint64_t, std::size_t>;
inline constexpr std::size_t kInstrumentSlot = static_cast<std::size_t>(-1);

// A saved window configuration: its name and the state value taken then.
using Configuration = std::pair<std::string, StoredValue>;

// The deepest nesting of arrays and objects a settings document may have.
// A workspace whose tree keeps the dock depth limit needs 134 levels in the
// document (two per tree level), inside a saved configuration 137; a
// document beyond this limit is refused when read and never written.
inline constexpr std::size_t kMaxDocumentDepth = 256;

struct UiState {
  std::vector<std::string> recent_sessions;
  docking::Workspace docking = docking::default_workspace();
  docking::Workspace mix_docking = docking::default_mix_workspace();
  MainWindow window = MainWindow::Edit;
  bool show_tracks_list = true;
  bool show_clip_list = true;
  bool show_transport = false;
  bool show_memory_locations = false;
  bool show_big_counter = false;
  bool show_undo_history = false;
  bool show_session_info = false;
  bool show_audio_health = false;
  bool show_about = false;
  bool show_midi_editor = false;
  bool show_universe = false;
  bool narrow_mix = false;
  std::vector<std::string> mix_views{"inserts_ae", "sends_ae", "io", "color"};
  std::vector<std::string> edit_views{"color"};
  float track_tint = 0.5f;
  std::vector<PluginWindow> plugin_windows;
  std::optional<std::string> darodeduzi;
  std::string status;
  bool show_automation = false;
  bool show_color_palette = false;
  bool show_disk_usage = false;
  bool show_system_usage = false;
  bool show_task_manager = false;
  bool show_metadata = false;
  bool show_event_list = false;
  bool show_midi_keyboard = false;
  bool show_workspace = false;
  bool show_configurations = false;
  bool show_playback_engine = false;
  playback::AudioConfig audio;
  bool mix_separate = false;
  bool show_io_setup = false;
  bool show_shortcuts = false;
  bool show_clip_effects = false;
  bool show_beat_detective = false;
  bool show_tempo_ops = false;
  bool show_time_ops = false;
  bool show_midi_ops = false;
  bool show_rtp = false;
  bool show_score = false;
  bool show_search = false;
  bool show_video = false;
  bool show_video_universe = false;
  bool video_burn_in = false;
  std::string workspace_dir;
  std::vector<Configuration> configurations;
  ThemeMode theme = ThemeMode::Dark;
  std::array<float, 2> window_size{1600.0f, 1000.0f};
  bool window_maximized = false;
  float ui_scale = 1.0f;

  bool operator==(const UiState&) const = default;

  // Every member at its default.
  static UiState make_default();

  // Writes the settings document at the writer's position.
  void serialize(model::json::Sink& out) const;
  // The settings document's text: pretty-printed, two spaces per level, no
  // line break after the closing brace.
  std::string to_text() const;

  // Reads a state from a parsed value: the state, or the reader's text.
  [[nodiscard]] static std::expected<UiState, std::string> deserialize(const nlohmann::json& value);

  // The state value.
  nlohmann::json to_value() const;
};

// The recent-sessions list keeps at most this many paths.
inline constexpr std::size_t kMaxRecentSessions = 10;

// Puts a session path first in `recent_sessions`, removing its other copies
// and keeping at most kMaxRecentSessions. True when the path was not first
// already: the list changed, and the state wants saving.
bool put_recent_session(UiState& state, std::string_view path);

// Whether a state can be stored so that it reads back the same: every
// number finite and the document within kMaxDocumentDepth. The text of the
// first fault otherwise. The dock layouts are the docking checks' concern
// (`docking::validate_workspace` refuses geometry that is not finite and
// trees beyond the depth limit).
[[nodiscard]] std::expected<void, std::string> check_storable(const UiState& state);

// The settings document's size limit, for reading and for writing.
inline constexpr std::size_t kMaxDocumentBytes = 4194304;

// Whether a state may become the current one from a value (`ui.set`, a
// saved configuration): every 32-bit number finite, the document within
// kMaxDocumentDepth and within kMaxDocumentBytes when written. The text of
// the first fault otherwise ("`track_tint` is not a finite number").
std::optional<std::string> settable_fault(const UiState& state);

}  // namespace dravelin::ui
