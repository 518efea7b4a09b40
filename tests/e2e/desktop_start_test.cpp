// The desktop program started where no window can be opened: one line on
// standard error and status 1, before anything else is built (not even the
// log file in its settings folder). `--version` still answers.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace desktop_start_test {

class DesktopStart : public e2e::TempDirTest {
 protected:
  // The program with no display variables and a private settings folder;
  // `timeout` ends it (status 124) should it run on regardless.
  e2e::Outcome start_without_display(const std::vector<std::string>& args) {
    const std::string config = "DRAVELIN_CONFIG_DIR=" + (dir / "settings").string();
    std::vector<std::string> line = {"-u",   "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "SDL_VIDEODRIVER",
                                     config, "timeout", "60", DRAVELIN_DESKTOP};
    line.insert(line.end(), args.begin(), args.end());
    return e2e::run_program("env", line);
  }
};

TEST_F(DesktopStart, NoDisplayEndsAtOnce) {
  const e2e::Outcome r = start_without_display({"--no-audio", "--control", "0"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravelin: no display to open a window on (DISPLAY and WAYLAND_DISPLAY are not set)\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(std::filesystem::exists(dir / "settings"));
}

TEST_F(DesktopStart, VersionNeedsNoDisplay) {
  const e2e::Outcome r = start_without_display({"--version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with("Vavaruz Audio ")) << r.out;
}

}  // namespace desktop_start_test
