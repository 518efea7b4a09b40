// The desktop program started where no window can be opened: one line on
// standard error and status 1, before anything else is built (not even the
// log file in its settings folder); a display that is named but does not
// answer ends it as quickly. `--version` (the same two lines as the
// command-line program's) and `--help` still answer, and the arguments the
// run leaves out are named.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace desktop_start_test {

class DesktopStart : public e2e::TempDirTest {
 protected:
  // The program with no display variables (or only DISPLAY, when given) and
  // a private settings folder; `timeout` ends it (status 124) should it run
  // on regardless.
  e2e::Outcome start_without_display(const std::vector<std::string>& args, const std::string& display = "",
                                     bool runtime_folder = true) {
    const std::string config = "DRAVELIN_CONFIG_DIR=" + (dir / "settings").string();
    std::vector<std::string> line = {"-u", "DISPLAY",         "-u",  "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                                     "-u", "XDG_RUNTIME_DIR", config};
    if (!display.empty()) line.push_back("DISPLAY=" + display);
    // A runtime folder with no display server in it, as a login has (an ssh
    // session may have none).
    if (!display.empty() && runtime_folder) line.push_back("XDG_RUNTIME_DIR=" + dir.string());
    line.insert(line.end(), {"timeout", "60", DRAVELIN_DESKTOP});
    line.insert(line.end(), args.begin(), args.end());
    return e2e::run_program("env", line);
  }
};

// A display number no X server listens on here (no socket, no lock file).
std::string unused_display() {
  for (int n = 987;; ++n) {
    const std::string number = std::to_string(n);
    if (!std::filesystem::exists("/tmp/.X11-unix/X" + number) && !std::filesystem::exists("/tmp/.X" + number + "-lock"))
      return ":" + number;
  }
}

TEST_F(DesktopStart, NoDisplayEndsAtOnce) {
  const e2e::Outcome r = start_without_display({"--no-audio", "--control", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravelin: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings"));
}

// The ssh -X case with the forwarding gone, or a stale DISPLAY: the window
// system must not fall back to drawing off screen.
TEST_F(DesktopStart, DeadDisplayEndsAtOnce) {
  // One line that names the display, with a runtime folder and without.
  for (const bool runtime_folder : {true, false}) {
    SCOPED_TRACE(runtime_folder);
    const e2e::Outcome r = start_without_display({"--no-audio", "--control", "0"}, unused_display(), runtime_folder);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravelin: the display `" + unused_display() + "` could not be opened\n");
  }
}

TEST_F(DesktopStart, VersionAndHelpNeedNoDisplay) {
  const e2e::Outcome version = start_without_display({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_TRUE(version.out.starts_with("Vavaruz Audio ")) << version.out;
  // Both programs name the same version and the same web page.
  EXPECT_EQ(version.out, e2e::cli({"--version"}).out);
  for (const std::string help : {"--help", "-h"}) {
    const e2e::Outcome r = start_without_display({"a.wav", help});
    EXPECT_EQ(r.status, 0) << help << r.err;
    EXPECT_TRUE(r.out.starts_with("usage: dravelin ")) << r.out;
    EXPECT_NE(r.out.find((dir / "settings").string()), std::string::npos) << r.out;
    EXPECT_EQ(r.err, "") << help;
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "settings"));
}

TEST_F(DesktopStart, IgnoredArgumentsAreNamed) {
  const e2e::Outcome r = start_without_display({"--no-audoi", "--control", "abc"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "dravelin: ignoring unknown option `--no-audoi` (see --help)\n"
            "dravelin: ignoring `--control abc`: not a port (0 to 65535)\n"
            "dravelin: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
}

}  // namespace desktop_start_test
