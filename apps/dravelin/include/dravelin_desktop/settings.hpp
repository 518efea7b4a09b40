#pragma once
// The desktop program's settings: the per-user settings directory, and the
// user-interface state kept there in "ui.json", read under a size limit
// (with a silent repair of broken dock layouts at start-up) and replaced
// atomically when saved.
//
// Loading and saving never stop the program: every failure is one line of
// text, which the start-up and save routines log as a warning.

#include "ui/state/ui_state.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::desktop {

// Looks up an environment variable: its value, or none when it is not set.
using Environment = std::function<std::optional<std::string>(std::string_view name)>;
// The process's own environment.
Environment process_environment();

// The settings directory chosen by DRAVELIN_CONFIG_DIR, XDG_CONFIG_HOME and
// HOME, or none (then no settings file is read or written). Reads the
// environment on every call and creates nothing.
std::optional<std::filesystem::path> settings_dir(const Environment& env);
std::optional<std::filesystem::path> settings_dir();

inline constexpr std::string_view kSettingsFileName = "ui.json";
// The settings file's size limit, for reading and for writing.
inline constexpr std::size_t kSettingsLimit = 4194304;
// The log target of the settings' warnings.
inline constexpr std::string_view kLogTarget = "VavaruzAudio";

// The file-system and process services the settings file uses. Each
// returns 0 or the error number unless said otherwise; tests replace single
// ones to make them fail.
class SettingsSystem {
 public:
  virtual ~SettingsSystem() = default;
  // Creates a folder with its missing ancestors (rwxrwxrwx less the mask).
  virtual int create_directories(const std::filesystem::path& folder);
  // Creates a new file, write-only, rw-rw-rw- less the mask; fails when the
  // name is taken. The descriptor or the error number.
  [[nodiscard]] virtual std::expected<int, int> create_new(const std::filesystem::path& path);
  // Writes every byte, repeating interrupted and partial writes;
  // kWriteTookNothing when a write takes no byte.
  virtual int write_all(int fd, std::string_view bytes);
  static constexpr int kWriteTookNothing = -1;
  // Flushes the file's data to the storage device.
  virtual int sync(int fd);
  virtual void close(int fd);
  // Renames over the target, replacing it in one step.
  virtual int rename(const std::filesystem::path& from, const std::filesystem::path& to);
  // Renames only when nothing has the target's name (EEXIST otherwise).
  virtual int rename_new(const std::filesystem::path& from, const std::filesystem::path& to);
  virtual void remove(const std::filesystem::path& path);
  virtual std::uint64_t process_id();
  // Nanoseconds since the Unix epoch on the real-time clock; none before it.
  virtual std::optional<unsigned __int128> now_ns();
};
// The operating system's services.
SettingsSystem& system_services();

// Loading gives no file (an empty optional), a state, or an error text.
using LoadOutcome = std::expected<std::optional<ui::UiState>, std::string>;

// Reads the settings file at `path`. With `salvage` on, a "docking" or
// "mix_docking" member that does not read or breaks the dock rules is
// dropped first and takes its default, and a saved window configuration
// whose state does not read back is left out (each named in `left_out`,
// "“name”: fault"); without it either is refused.
[[nodiscard]] LoadOutcome load_ui_state(const std::filesystem::path& path, bool salvage,
                                        std::vector<std::string>* left_out = nullptr);
// The same from the file's bytes.
[[nodiscard]] std::expected<ui::UiState, std::string> restore_ui_state(std::string_view bytes, bool salvage,
                                                                       std::vector<std::string>* left_out = nullptr);

// Writes `state` to `path` through a temporary file beside it
// ("ui.json.{pid}.{ns}.tmp"), flushed and renamed over the old file. A state
// that breaks the dock rules, holds a number that is not finite or whose
// document would pass the size or nesting limit is refused, and the old file
// stays. An old file that does not restore whole is first moved aside to
// "ui.json.unreadable-{ns}" (never deleted; logged with both names).
[[nodiscard]] std::expected<void, std::string> write_ui_state(const std::filesystem::path& path,
                                                              const ui::UiState& state,
                                                              SettingsSystem& system = system_services());

// The state the program starts with: the default one when DRAVELIN_NO_PREFS
// is set, without a settings directory or without a file; a load failure is
// logged as one warning.
ui::UiState startup_ui_state(const Environment& env);
ui::UiState startup_ui_state();

// Writes the state to the settings file unless DRAVELIN_NO_PREFS is set or
// there is no settings directory; a failure is logged as one warning.
void save_ui_state(const ui::UiState& state, const Environment& env);
void save_ui_state(const ui::UiState& state);

// How the main window opens from a restored state.
struct WindowOpening {
  std::array<float, 2> inner_size{1600.0f, 1000.0f};
  std::array<float, 2> min_inner_size{960.0f, 600.0f};
  bool maximized = false;
  float ui_scale = 1.0f;
};
WindowOpening window_opening(const ui::UiState& state);

// What the window system tells the frame hook.
struct FrameWindow {
  std::optional<bool> maximized;                   // none: not said
  std::optional<std::array<float, 2>> inner_size;  // none: not known
  float zoom = 1.0f;                               // the toolkit's zoom factor
  float ui_scale = 1.0f;                           // the interface scale in effect
};
// The frame hook's record of the live window into the state.
void record_frame(ui::UiState& state, const FrameWindow& window);

}  // namespace dravelin::desktop
