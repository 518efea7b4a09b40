// Audio devices that never answer, under a private ~/.asoundrc: the window
// keeps drawing and the control channel keeps answering while the program
// waits for them, and what failed is told once the wait is over.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "desktop_program.hpp"
#include "scoped_env.hpp"

namespace {

using namespace window_test_support;

// Asks for the inspection until `done` holds for it; the last answer.
template <class Done>
json inspect_until(Program& program, Done done) {
  json r;
  for (int i = 0; i < 100000; ++i) {
    r = program.call("ui.inspect")["result"];
    if (r.is_null() || done(r)) break;
  }
  return r;
}

// Everything the program logged so far.
std::string log_text(const fs::path& config) {
  std::string text;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(config / "logs", ec)) {
    std::ifstream in(entry.path());
    text.append(std::istreambuf_iterator<char>(in), {});
  }
  return text;
}

TEST(DesktopAudio, DevicesThatNeverAnswerHoldUpNeitherTheWindowNorTheControlChannel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir home;
  // alsa-lib opens the FIFOs of `file` PCMs in blocking mode, and nobody
  // holds their other ends: the default output and `never_in` never open.
  ASSERT_EQ(::mkfifo((home.path / "never_out.fifo").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home.path / "never_in.fifo").c_str(), 0600), 0);
  {
    std::ofstream rc(home.path / ".asoundrc");
    rc << "pcm.!default { type file slave.pcm null file \"" << (home.path / "never_out.fifo").string()
       << "\" format raw }\n"
       << "pcm.never_in { type file slave.pcm null file \"/dev/null\" infile \""
       << (home.path / "never_in.fifo").string() << "\" format raw }\n";
  }
  const test_support::ScopedEnv private_home("HOME", home.path.string());
  TempDir config;
  Program program(config.path, {}, true);
  ASSERT_TRUE(program.running());

  // The output is still opening when the first request is answered; once
  // its wait is over, the silent clock stands in.
  const json first = program.call("ui.inspect");
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_TRUE(first["result"]["audio_device"].is_null()) << first["result"]["audio_device"];
  json now = inspect_until(program, [](const json& r) { return !r["audio_device"].is_null(); });
  ASSERT_FALSE(now["audio_device"].is_null());

  // Recording from `never_in` on an armed track.
  const json chosen = execute(program, "ui.audio_device", {{"input", "never_in"}});
  ASSERT_EQ(chosen["ok"], true) << chosen;
  now = inspect_until(program, [](const json& r) { return !r["audio_device"].is_null(); });
  ASSERT_FALSE(now["audio_device"].is_null());
  ASSERT_EQ(execute(program, "track.new", {{"name", "Take"}})["ok"], true);
  ASSERT_EQ(execute(program, "mix.record_arm", {{"track", "Take"}, {"value", true}})["ok"], true);
  const json record = execute(program, "transport.record");
  ASSERT_EQ(record["ok"], true) << record;

  // While the input opens, other requests are answered and frames are drawn.
  const json meanwhile = program.call("ui.inspect");
  ASSERT_EQ(meanwhile["ok"], true) << meanwhile;
  EXPECT_EQ(meanwhile["result"]["status"].get<std::string>().find("audio input"), std::string::npos)
      << meanwhile["result"]["status"];
  const std::uint64_t frames = meanwhile["result"]["frames"];
  now = inspect_until(program, [](const json& r) { return r["status"] == "Cannot record: no audio input device"; });
  EXPECT_EQ(now["status"], "Cannot record: no audio input device");
  EXPECT_GT(now["frames"].get<std::uint64_t>(), frames);
  EXPECT_EQ(now["playing"], false);

  // A listing runs off the window's thread too, and its answer comes by
  // itself once the probing is over (the program is otherwise at rest).
  const json listed = execute(program, "ui.audio_device", {{"list", true}});
  ASSERT_EQ(listed["ok"], true) << listed;
  EXPECT_EQ(listed["result"]["systems"][0]["name"], "ALSA") << listed;

  // The log names the device that did not answer.
  std::string logged;
  for (int i = 0; i < 1000 && logged.find("audio device `never_in` did not respond within 2 s") == std::string::npos;
       ++i) {
    (void)program.call("ui.inspect");
    logged = log_text(config.path);
  }
  EXPECT_NE(logged.find("audio device `never_in` did not respond within 2 s"), std::string::npos) << logged;
}

}  // namespace
