// The sampler's editor drawn in its plug-in window under the virtual
// display: a loaded sample shows its view, with the sample start's marker
// at the view's left edge.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "silent_wav.hpp"
#include "desktop_program.hpp"

namespace sampler_editor_window_test {

using namespace window_test_support;

// The marker's red, also where its edge blends with the background.
bool reddish(const unsigned char* p) { return p[0] > 120 && p[1] < 90 && p[2] < 90; }

// The first row, scanning down, with a run of at least `length` pixels of
// the view's background whose left neighbour (within 3 pixels) is the sample
// start's red: the run's left end and row, or nothing.
std::optional<std::pair<int, int>> view_beside_start_marker(const Png& png, int length) {
  for (int y = 0; y < png.h; ++y) {
    int run = 0;
    for (int x = 0; x < png.w; ++x) {
      if (!near(png.at(x, y), 36, 36, 37)) {
        run = 0;
        continue;
      }
      if (++run != length) continue;
      const int left = x - length + 1;
      for (int dx = 1; dx <= 3 && left - dx >= 0; ++dx)
        if (reddish(png.at(left - dx, y))) return std::pair{left, y};
    }
  }
  return std::nullopt;
}

TEST(DesktopSamplerEditor, TheViewInThePluginWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  const fs::path sample = config.path / "kick.wav";
  test_support::write_silent_wav(sample, 4800);
  Program program(config.path);
  ASSERT_TRUE(program.running());
  json made = execute(program, "track.new", {{"name", "Keys"}, {"kind", "instrument"}, {"instrument", "sampler"}});
  ASSERT_EQ(made["ok"], true) << made.dump();
  const json track = program.call("session.inspect")["result"]["tracks"][0]["id"];
  json loaded = execute(program, "mix.sampler_load", {{"track", track}, {"path", sample.string()}});
  ASSERT_EQ(loaded["ok"], true) << loaded.dump();
  const json shown =
      program.call("ui.set", {{"plugin_windows", json::array({json::array({track, 18446744073709551615ull})})}});
  ASSERT_EQ(shown["ok"], true) << shown.dump();

  std::optional<std::pair<int, int>> found;
  for (int i = 0; i < 40 && !found; ++i) {
    const Png png = decode(program.call("ui.screenshot")["result"]);
    if (!png.px.empty()) found = view_beside_start_marker(png, 250);
  }
  EXPECT_TRUE(found) << "no sampler view beside its start marker";
  program.call("app.quit");
  program.wait();
}

}  // namespace sampler_editor_window_test
