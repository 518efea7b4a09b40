// dravelin: the desktop program.
#include <malloc.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/interrupt_cleanup.hpp"
#include "common/result_stream.hpp"
#include "dravelin_desktop/settings.hpp"
#include "dravelin_desktop/startup.hpp"
#include "io/audio_cache.hpp"

namespace {

std::optional<std::string_view> env_value(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::optional<std::string_view>(v) : std::nullopt;
}

std::optional<std::string> folder_text(const std::optional<std::filesystem::path>& folder) {
  return folder ? std::optional<std::string>(folder->string()) : std::nullopt;
}

// A hang-up (the terminal closed, the ssh session dropped) and Ctrl+\ (quit)
// end the program as a termination request does: the window system turns
// SIGTERM into a quit, whose exit autosaves the unsaved work and removes the
// temporary file of a bounce in progress.
void end_as_terminated(int) { ::kill(::getpid(), SIGTERM); }

void treat_hangups_as_termination() {
  for (const int sig : {SIGHUP, SIGQUIT}) {
    struct sigaction old {};
    // A signal the program was started with ignored (as under nohup) stays ignored.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction act {};
    act.sa_handler = end_as_terminated;
    ::sigemptyset(&act.sa_mask);
    act.sa_flags = SA_RESTART;
    ::sigaction(sig, &act, nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // FFmpeg takes its packet and frame buffers aligned, which the
  // allocator's per-thread cache never hands out; with fast bins, freeing
  // each packet of a long decode consolidates the heap again.
  mallopt(M_MXFAST, 0);
  namespace startup = dravelin::desktop::startup;
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const startup::CommandLine line = startup::parse_command_line(args, env_value("DRAVELIN_CONTROL_PORT"));
  if (line.help && !line.version) {
    std::printf("%s\n", startup::help_text(folder_text(dravelin::desktop::settings_dir()),
                                           folder_text(dravelin::io::audio_cache_folder_from_environment()))
                            .c_str());
    return 0;
  }
  if (!line.version) {
    for (const std::string& warning : line.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    if (!startup::display_named(env_value("DISPLAY"), env_value("WAYLAND_DISPLAY"), env_value("SDL_VIDEODRIVER"))) {
      std::fprintf(stderr, "%s\n", startup::kNoDisplay.data());
      return 1;
    }
    // Without a runtime folder no Wayland display can be reached (unless
    // WAYLAND_DISPLAY names its socket by path): the window system tries
    // X11 alone, instead of a Wayland library's complaint on standard error.
    const auto runtime = env_value("XDG_RUNTIME_DIR");
    const auto wayland = env_value("WAYLAND_DISPLAY");
    if (!env_value("SDL_VIDEODRIVER") && (!runtime || runtime->empty()) && !(wayland && wayland->starts_with('/')))
      ::setenv("SDL_VIDEODRIVER", "x11", 0);
    // Standard output carries the control port's line alone (the version
    // lines are printed before anything loads): what a plug-in prints goes
    // to standard error.
    dravelin::result_stream::keep_descriptor_for_results();
  }
  // A crash (of a plug-in above all) says so in one line, on standard error
  // and in the log file, and removes the temporary files of the writes in
  // progress; the autosave stays for the next start to offer. SIGINT and
  // SIGTERM are the window system's (a quit request), and SIGHUP and
  // SIGQUIT become SIGTERM.
  dravelin::interrupt_cleanup::install_fatal_handlers();
  treat_hangups_as_termination();
  return startup::run(argc, argv);
}
