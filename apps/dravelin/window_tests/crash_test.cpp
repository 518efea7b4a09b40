// The desktop program hit by a fatal signal, from outside or by a plug-in
// that crashes: one line naming the signal (and the plug-in) on standard
// error and in the log file, the program ended by the signal, no temporary
// file of a write in progress left, and the autosave of the unsaved work
// left for the next start.

#include <signal.h>
#include <sys/resource.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "desktop_program.hpp"

namespace desktop_crash_test {

using namespace window_test_support;

// The files of the first autosave once its session document is written
// (the temporary files of the writes, siblings with the extension "tmp",
// are no autosave yet); none when none comes within a minute. The program
// answers meanwhile.
std::vector<fs::path> autosaved_files(Program& program, const fs::path& config) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (;;) {
    std::vector<fs::path> found;
    bool session = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(config / "Autosave", ec), end; !ec && it != end; it.increment(ec)) {
      if (!it->is_regular_file() || it->path().extension() == ".tmp") continue;
      found.push_back(it->path());
      session |= it->path().filename() == "session.dravel";
    }
    if (session) return found;
    if (std::chrono::steady_clock::now() >= deadline) return {};
    (void)program.call("session.inspect");
  }
}

// Waits until the program has ended by itself (its control channel
// closes), and ends it outright should it still run after a minute; its
// exit status, -1 when a signal ended it.
int wait_for_its_end(Program& program) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!program.call("ui.inspect").is_null()) {
    if (std::chrono::steady_clock::now() < deadline) continue;
    ADD_FAILURE() << "the program still runs";
    ::kill(program.pid(), SIGKILL);
    break;
  }
  return program.wait();
}

TEST(DesktopCrash, AFatalSignalIsLoggedAndTheAutosaveStays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  Program program(config);
  ASSERT_TRUE(program.running());
  ASSERT_TRUE(program.call("engine.execute", {{"command", "track.new"}, {"params", {{"name", "Vocals"}}}})["result"]
                  .is_object());
  // The autosave follows the change within seconds.
  const std::vector<fs::path> autosaved = autosaved_files(program, config);
  ASSERT_FALSE(autosaved.empty()) << "no autosave was written";

  ASSERT_EQ(::kill(program.pid(), SIGSEGV), 0);
  EXPECT_EQ(program.wait(), -1) << "the program did not end by the signal";
  std::ifstream in(config / "logs" / "dravelin.log");
  std::stringstream log;
  log << in.rdbuf();
  EXPECT_NE(log.str().find("dravelin: fatal signal SIGSEGV\n"), std::string::npos) << log.str();
  for (const fs::path& file : autosaved) EXPECT_TRUE(fs::exists(file)) << file;
}

// A hosted plug-in whose processing faults (the test gain in its crash
// mode), once during playback and once during a bounce over an older file:
// the program ends by the signal, the log file names it and the plug-in,
// the bounce leaves the old file as it was and no temporary file beside it,
// and the autosave of the unsaved work stays.
TEST(DesktopCrash, APluginThatFaultsIsNamedAndLeavesNoTemporaryFile) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);  // no core file of the program's
  for (const bool bouncing : {false, true}) {
    SCOPED_TRACE(bouncing ? "bounce" : "playback");
    TempDir dir;
    const fs::path config = dir.path / "config";
    // No output device (a sound card that is not there): the silent clock
    // plays. Only the CLAP test plug-ins.
    std::ofstream(dir.path / ".asoundrc") << "pcm.!default { type hw card 57 }\n";
    const ScopedEnv home("HOME", dir.path.string());
    const ScopedEnv clap("CLAP_PATH", DRAVELIN_CLAP_FIXTURES);
    const ScopedEnv vst3("VST3_PATH", (dir.path / "none").string());
    const ScopedEnv crash("DRAVELIN_CLAP_FIXTURE_MODE", "crash");
    const fs::path session = dir.path / "song" / "Song.dravel";
    ASSERT_TRUE(save_demo_session(session));
    // Playing, the live instance processes on the audio thread; bouncing,
    // without audio, the bounce's own instance on the main thread.
    Program program(config, {session.string()}, !bouncing);
    ASSERT_TRUE(program.running());
    const json track = program.call("session.inspect")["result"]["tracks"][0]["id"];
    ASSERT_TRUE(track.is_number()) << "the demo session has no track";
    ASSERT_EQ(
        execute(program, "mix.insert", {{"track", track}, {"slot", 0}, {"plugin", "clap:dravelin.test.gain"}})["ok"],
        true);
    const std::vector<fs::path> autosaved = autosaved_files(program, config);
    ASSERT_FALSE(autosaved.empty()) << "no autosave was written";

    // The request's answer may never come: the program ends first.
    const fs::path mix = dir.path / "mix.wav";
    if (bouncing) {
      std::ofstream(mix) << "the older bounce";
      (void)execute(program, "file.bounce_mix", {{"path", mix.string()}});
    } else {
      (void)execute(program, "transport.play");
    }
    EXPECT_EQ(wait_for_its_end(program), -1) << "the program did not end by the signal";
    std::ifstream in(config / "logs" / "dravelin.log");
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("dravelin: fatal signal SIGSEGV in the plug-in clap:dravelin.test.gain\n"),
              std::string::npos)
        << log.str();
    for (const fs::path& file : autosaved) EXPECT_TRUE(fs::exists(file)) << file;
    if (!bouncing) continue;
    std::ifstream older(mix);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(older), {}), "the older bounce");
    std::vector<std::string> beside;
    for (const auto& entry : fs::directory_iterator(dir.path))
      if (entry.path().filename().string().starts_with("mix")) beside.push_back(entry.path().filename().string());
    EXPECT_EQ(beside, std::vector<std::string>{"mix.wav"});
  }
}

}  // namespace desktop_crash_test
