#pragma once
// The desktop program's start-up: the command line, the files it names,
// the window's opening, and the run from the first frame to the ordered
// exit.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/version.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::desktop::startup {

inline constexpr std::string_view kDisplayName = "Vavaruz Audio";
inline constexpr std::string_view kVersion = kProductVersion;
inline constexpr std::string_view kWebPage = kProductPage;
inline constexpr std::string_view kAppId = "com.vavaruz.nvaudio";
inline constexpr std::string_view kLogTarget = "VavaruzAudio";

// An optional "+", then decimal digits, 0 to 65535.
std::optional<std::uint16_t> parse_port(std::string_view text);

// Without a display named the program stops first with this line. A
// display is named when DISPLAY or WAYLAND_DISPLAY is set (not empty), or
// SDL_VIDEODRIVER asks for a driver by name. Whether a named display
// answers is the window system's to find out: it tries only x11 and
// wayland (unless SDL_VIDEODRIVER names another), and the program ends
// with "the display could not be opened" when neither opens.
inline constexpr std::string_view kNoDisplay =
    "dravelin: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)";
bool display_named(std::optional<std::string_view> display, std::optional<std::string_view> wayland_display,
                   std::optional<std::string_view> video_driver);

struct CommandLine {
  bool version = false;
  bool help = false;  // --help or -h
  bool demo = false;
  bool no_audio = false;
  std::optional<std::uint16_t> control_port;
  std::vector<std::string> files;
  // One line for standard error for each argument the run leaves out (an
  // unknown option, a --control without a port, a second --control), and
  // for a DRAVELIN_CONTROL_PORT that is looked at but is not a port.
  std::vector<std::string> warnings;
};

// The arguments after the program's name; `env_port` is the value of
// DRAVELIN_CONTROL_PORT when set.
CommandLine parse_command_line(std::span<const std::string> args, std::optional<std::string_view> env_port);

// What --help prints: the options, the environment variables, and the
// settings and cache folders with the ones this environment gives (none
// when it gives none).
std::string help_text(const std::optional<std::string>& settings_folder,
                      const std::optional<std::string>& cache_folder);

// The command a named or dropped file opens with, chosen by its extension
// (letter case ignored): a session, a MIDI import, else an audio import.
struct OpenCommand {
  std::string id;
  std::string params;  // JSON text
};
OpenCommand open_command_for(std::string_view path, std::int64_t selection_start);
// Runs it through the App's user-action path; a failure is logged.
void open_by_extension(ui::App& app, std::string_view path);

inline constexpr std::string_view kSavedNotice =
    "Vavaruz Audio hit an internal error (see the log). Your changes were autosaved: save them, then restart Vavaruz "
    "Audio.";
inline constexpr std::string_view kRestartNotice =
    "Vavaruz Audio hit an internal error (see the log). Restart Vavaruz Audio to be safe.";

// Runs one part of the frame; after an internal error the frame goes on,
// and the user hears of it once per change of the session (with an
// autosave of unsaved work when that succeeds).
void guarded_call(ui::App& app, std::string_view what, const std::function<void()>& call);

// The whole program: returns its exit status.
int run(int argc, char** argv);

}  // namespace dravelin::desktop::startup
