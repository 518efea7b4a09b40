// The desktop program hit by a fatal signal (what a crashing plug-in does to
// it): one line naming the signal on standard error and in the log file,
// the program ended by the signal, and the autosave of the unsaved work
// left for the next start.

#include <signal.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_program.hpp"

namespace desktop_crash_test {

using namespace window_test_support;

std::vector<fs::path> files_below(const fs::path& folder) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    // A write in progress (a hidden temporary name) is no autosave yet.
    if (it->is_regular_file() && !it->path().filename().string().starts_with('.')) found.push_back(it->path());
  return found;
}

TEST(DesktopCrash, AFatalSignalIsLoggedAndTheAutosaveStays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  Program program(config);
  ASSERT_TRUE(program.running());
  ASSERT_TRUE(program.call("engine.execute", {{"command", "track.new"}, {"params", {{"name", "Vocals"}}}})["result"]
                  .is_object());
  // The autosave follows the change within seconds; the program answers
  // meanwhile.
  std::vector<fs::path> autosaved;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while ((autosaved = files_below(config / "Autosave")).empty() && std::chrono::steady_clock::now() < deadline)
    (void)program.call("session.inspect");
  ASSERT_FALSE(autosaved.empty()) << "no autosave was written";

  ASSERT_EQ(::kill(program.pid(), SIGSEGV), 0);
  EXPECT_EQ(program.wait(), -1) << "the program did not end by the signal";
  std::ifstream in(config / "logs" / "dravelin.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("dravelin: fatal signal SIGSEGV\n"), std::string::npos) << log.str();
  for (const fs::path& file : autosaved) EXPECT_TRUE(fs::exists(file)) << file;
}

}  // namespace desktop_crash_test
