/*
 * Turns the command line and the environment into what the desktop program starts with, and opens
 * files. Parsing gathers options, files and warnings and leaves the printing to the caller. A file
 * path maps by its extension to a command id with JSON parameters, which the App then runs. Calls
 * that may throw can go through a guard that logs the failure and tries to keep unsaved work.
 */
#include "dravelin_desktop/startup.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "common/log.hpp"
#include "ui/lib/app.hpp"

namespace dravelin::desktop::startup {

// The bound is tested after each digit, so the value is at most 65535 before the next
// multiplication and cannot overflow, however long the text is. One leading plus is accepted
// ("+8080" gives 8080), as are leading zeros; an empty text, a lone "+", a minus or a space gives
// no port. 0 is a valid result.
std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + std::uint32_t(c - '0');
    if (value > 65535) return std::nullopt;
  }
  if (value > 65535) return std::nullopt;
  return std::uint16_t(value);
}

bool display_named(std::optional<std::string_view> display, std::optional<std::string_view> wayland_display,
                   std::optional<std::string_view> video_driver) {
  // A variable that is set but empty counts as not set.
  auto set = [](std::optional<std::string_view> v) { return v && !v->empty(); };
  return set(display) || set(wayland_display) || set(video_driver);
}

// Goes over the arguments twice, first for options and then for files, so options may stand
// before, between or after the files. Problems become warnings and parsing goes on.
CommandLine parse_command_line(std::span<const std::string> args, std::optional<std::string_view> env_port) {
  CommandLine out;
  bool control_seen = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--version" || a == "-V") {
      out.version = true;
    } else if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--sample" || a == "--demo") {
      out.demo = true;
    } else if (a == "--no-audio") {
      out.no_audio = true;
    } else if (a == "--control") {
      const std::string* next = i + 1 < args.size() ? &args[i + 1] : nullptr;
      if (control_seen) {
        out.warnings.push_back(
            next ? fmt::format("dravelin: ignoring the second `--control {}`: the first one counts", *next)
                 : "dravelin: ignoring the second `--control`: the first one counts");
      } else if (!next) {
        out.warnings.push_back("dravelin: ignoring `--control`: no port follows it");
      } else if (!(out.control_port = parse_port(*next))) {
        out.warnings.push_back(fmt::format("dravelin: ignoring `--control {}`: not a port (0 to 65535)", *next));
      }
      // Set even when the port was refused, so a later `--control` cannot replace the first:
      // `--control x --control 80` gives two warnings and no port from the command line.
      control_seen = true;
    } else if (a.starts_with("--") && !(i > 0 && args[i - 1] == "--control")) {
      // An argument right after `--control` was already named in that option's own warning, so it
      // is not reported a second time.
      out.warnings.push_back(fmt::format("dravelin: ignoring unknown option `{}` (see --help)", a));
    }
  }
  // The environment counts whenever the command line gave no usable port, also after a `--control`
  // whose value was refused.
  if (!out.control_port && env_port) {
    out.control_port = parse_port(*env_port);
    if (!out.control_port)
      out.warnings.push_back(
          fmt::format("dravelin: ignoring DRAVELIN_CONTROL_PORT `{}`: not a port (0 to 65535)", *env_port));
  }
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i].starts_with("--")) continue;
    // What follows `--control` is not a file, whether it is a port or not: `--control song.mid`
    // warns and does not open song.mid.
    if (i > 0 && args[i - 1] == "--control") continue;
    if (args[i] == "-V" || args[i] == "-h") continue;
    // A short option the program does not have (-v) is no file to open,
    // unless a file of that name is there.
    if (args[i].size() > 1 && args[i].front() == '-') {
      // With the error code, a path that cannot be examined counts as absent instead of throwing.
      // A lone "-" does not get here and is kept as a file name.
      std::error_code ec;
      if (!std::filesystem::exists(args[i], ec)) {
        out.warnings.push_back(fmt::format("dravelin: ignoring unknown option `{}` (see --help)", args[i]));
        continue;
      }
    }
    out.files.push_back(args[i]);
  }
  return out;
}

std::string help_text(const std::optional<std::string>& settings_folder,
                      const std::optional<std::string>& cache_folder) {
  // fmt reads the whole raw text as its format string: the two {} take the folders in this order,
  // and a literal brace added to the help would have to be doubled.
  return fmt::format(
      R"(usage: dravelin [FILE]... [--demo] [--no-audio] [--control PORT]

Opens the desktop program with the files named: a .dravel session, a .mid,
.midi or .smf MIDI file, any other file as audio at the edit selection.

  --demo, --sample    start with the demo session
  --no-audio          start without the audio output
  --control PORT      listen on the local control channel at PORT (0: the
                      system picks one; the program prints
                      DRAVELIN_CONTROL_PORT=<port> once it listens)
  --version, -V       print the version and exit
  --help, -h          print this help and exit

Environment:
  DISPLAY, WAYLAND_DISPLAY  the display the window opens on
  SDL_VIDEODRIVER           the window system's video driver by name
                            (unset: x11, else wayland)
  DRAVELIN_CONTROL_PORT     the control port when --control gives none
  DRAVELIN_CONFIG_DIR       the settings folder itself (empty: none)
  DRAVELIN_NO_PREFS         set: no log file, ui.json neither read nor saved
  DRAVELIN_LOG              the log filter, e.g. "warn,dravelin*=info"
                            (the default) or "debug"
  DRAVELIN_CACHE_DIR        the folder the decoded-audio cache goes in
                            (empty: no cache)
  DRAVELIN_CACHE_LIMIT      the cache's bound, e.g. 4G or 500M (default 16G)
  DRAVELIN_NO_SYSTEM_FONTS  set: only the built-in fonts
  NV_NO_SPLASH              set (not empty, not 0): no splash screen
  CLAP_PATH, VST3_PATH      more plug-in folders, colon-separated (besides
                            ~/.clap, /usr/lib/clap, /usr/local/lib/clap and
                            ~/.vst3, /usr/lib/vst3, /usr/local/lib/vst3)

Folders:
  settings (ui.json, logs, Autosave, Presets): $DRAVELIN_CONFIG_DIR, else
    $XDG_CONFIG_HOME/nvaudio, else ~/.config/nvaudio; here: {}
  cache (decoded audio): $DRAVELIN_CACHE_DIR/audio, else
    $XDG_CACHE_HOME/nvaudio/audio, else ~/.cache/nvaudio/audio; here: {})",
      settings_folder.value_or("none"), cache_folder.value_or("none"));
}

// Only a copy is lowered, and only its ASCII letters; the path in the parameters keeps its case.
// With the selection at 48000, "Take.MIDI" gives file.import_midi with just the path, and
// "loop.wav" gives file.import_audio with {"at":48000,"path":"loop.wav"}.
OpenCommand open_command_for(std::string_view path, std::int64_t selection_start) {
  std::string lower(path);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  if (lower.ends_with(".dravel")) return {"session.open", nlohmann::json{{"path", path}}.dump()};
  if (lower.ends_with(".mid") || lower.ends_with(".midi") || lower.ends_with(".smf"))
    return {"file.import_midi", nlohmann::json{{"path", path}}.dump()};
  return {"file.import_audio", nlohmann::json{{"at", selection_start}, {"path", path}}.dump()};
}

void open_by_extension(ui::App& app, std::string_view path) {
  const OpenCommand open = open_command_for(path, app.engine.session().edit.selection.start);
  const nlohmann::json params = nlohmann::json::parse(open.params);
  // Opening a session asks first about the unsaved changes of this one.
  if (open.id == "session.open" && app.confirm_unsaved(open.id, params)) return;
  // A refusal is logged once, by the App with the command that refused the
  // file; a refusal that does not begin with the path is logged here too, so
  // that the log names the file.
  if (auto ran = app.run_command(open.id, params); !ran && ran.error().find(path) == std::string::npos)
    log::log(log::Level::Warn, kLogTarget, "{}: {}", path, ran.error());
}

// Keeps the exceptions of `call` from reaching the caller. Each failure is logged, but the
// autosave and the notice come once per engine generation, so a call that keeps failing on the
// same state does not save again each time.
void guarded_call(ui::App& app, std::string_view what, const std::function<void()>& call) {
  try {
    call();
    return;
  } catch (const std::exception& e) {
    log::log(log::Level::Error, kLogTarget, "{} failed: {}", what, e.what());
  } catch (...) {
    log::log(log::Level::Error, kLogTarget, "{} failed", what);
  }
  if (app.engine.generation() == app.failure_generation) return;
  // Noted before the autosave is tried, so a save that fails is not repeated for the same
  // generation.
  app.failure_generation = app.engine.generation();
  if (app.engine.is_dirty() && app.emergency_autosave()) {
    app.set_status(std::string(kSavedNotice));
  } else {
    app.set_status(std::string(kRestartNotice));
  }
}

}  // namespace dravelin::desktop::startup
