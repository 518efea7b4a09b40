// The Mix window's strips under the virtual display, aimed by the strip
// rectangles `ui.inspect` reports: the strip's colours in both themes, a
// fader drag that is one undo step, and meters lit by the playing demo.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>

#include "desktop_program.hpp"

namespace mix_strip_window_test {

using namespace window_test_support;

// The first strip's rectangle [x0, y0, x1, y1] once the Mix window drew it.
json first_strip(Program& program) {
  for (int i = 0; i < 400; ++i) {
    const json strips = program.call("ui.inspect")["result"]["mix_layout"]["strips"];
    if (strips.is_array() && !strips.empty()) return strips[0];
  }
  return nullptr;
}

json first_track(Program& program) { return program.call("session.inspect")["result"]["tracks"][0]; }

// A screenshot taken after a few frames, so that a change shows.
Png settled_shot(Program& program) {
  for (int i = 0; i < 5; ++i) program.call("ui.inspect");
  return decode(program.call("ui.screenshot")["result"]);
}

struct Probe {
  const char* what;
  float dx, dy;  // from the strip's top left, or from its bottom when dy < 0
  int dark[3], light[3];
};

TEST(DesktopMixStrip, ColoursAimedByTheLayout) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("engine.execute", {{"command", "track.new"}})["ok"], true);
  const json track = first_track(program);
  ASSERT_EQ(program.call("engine.execute", {{"command", "mix.solo"}, {"params", {{"track", track["id"]}}}})["ok"], true);
  ASSERT_EQ(program.call("ui.set", {{"mix_views", json::array()}, {"window", "Mix"}})["ok"], true);
  const json strip = first_strip(program);
  ASSERT_TRUE(strip.is_object());
  EXPECT_EQ(strip["track"], track["id"]);
  EXPECT_EQ(strip["separate"], false);
  const json r = strip["rect"];
  const float x0 = r[0], y0 = r[1], y1 = r[3];

  // The badge (16 + 6), the mono pan knob (54) and the monitor row (22)
  // lie above the solo button.
  const std::vector<Probe> probes{
      {"strip top", 49, 2, {59, 59, 60}, {201, 203, 207}},
      {"name plate", 8, -17, {208, 208, 208}, {236, 237, 239}},
      {"soloed S", 9, 4 + 22 + 54 + 22 + 9, {222, 196, 52}, {178, 145, 20}},
  };
  for (const bool light : {false, true}) {
    if (light) {
      ASSERT_EQ(program.call("ui.set", {{"theme", "light"}})["ok"], true);
    }
    // The unselected look.
    ASSERT_EQ(program.call("engine.execute", {{"command", "edit.select_none"}})["ok"], true);
    const Png png = settled_shot(program);
    ASSERT_FALSE(png.px.empty());
    const json size = program.call("ui.inspect")["result"]["window_size"];
    const float scale = float(png.w) / size[0].get<float>();
    for (const Probe& p : probes) {
      const int x = int((x0 + p.dx) * scale);
      const int y = int((p.dy < 0 ? y1 + p.dy : y0 + p.dy) * scale);
      const int* want = light ? p.light : p.dark;
      const unsigned char* px = png.at(x, y);
      EXPECT_TRUE(near(px, want[0], want[1], want[2]))
          << p.what << (light ? " (light)" : " (dark)") << ": " << int(px[0]) << "," << int(px[1]) << ","
          << int(px[2]);
    }
  }
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

TEST(DesktopMixStrip, FaderDragIsOneUndoStep) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("engine.execute", {{"command", "track.new"}})["ok"], true);
  ASSERT_EQ(program.call("ui.set", {{"mix_views", json::array()}, {"window", "Mix"}})["ok"], true);
  const json strip = first_strip(program);
  ASSERT_TRUE(strip.is_object());
  const json r = strip["rect"];
  const float x0 = r[0], y0 = r[1], y1 = r[3];
  const float before = first_track(program)["volume_db"];
  // The fader's middle: 0.6 of the inner width, from 128 below the top
  // down to 64 above the bottom; the cap at 0 dB lies above the middle.
  const float fx = x0 + 4 + 0.6f * 90 / 2;
  const float top = y0 + 4 + 22 + 54 + 48, bottom = y1 - 64;
  const float from = bottom - 20 - (bottom - top - 40) * 0.77f;  // near 0 dB
  json drag;
  drag["x"] = fx;
  drag["y"] = from;
  drag["to_x"] = fx;
  drag["to_y"] = from + 120;
  drag["steps"] = 10;
  ASSERT_EQ(program.call("ui.drag", drag)["ok"], true);
  // The drag's events go in one a frame: wait until the volume holds still
  // over a few drawn frames.
  float after = before;
  for (int i = 0, still = 0; i < 100 && still < 4; ++i) {
    program.call("ui.screenshot");
    const float now = first_track(program)["volume_db"];
    still = now != before && now == after ? still + 1 : 0;
    after = now;
  }
  EXPECT_LT(after, before);
  ASSERT_EQ(program.call("engine.execute", {{"command", "edit.undo"}})["ok"], true);
  EXPECT_EQ(first_track(program)["volume_db"].get<float>(), before);
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

// Whether a strip's meter column shows the dark theme's green zone a few
// points above the bottom of its bars.
bool meter_shows_green(const Png& png, float scale, const json& strip) {
  const json r = strip["rect"];
  const float x0 = r[0], y1 = r[3];
  // The bars stand right of the fader (0.6 of the inner width) and end 84
  // points above the strip's bottom.
  for (float dy = 86; dy <= 92; dy += 2) {
    for (float dx = 60; dx <= 94; dx += 1) {
      const int x = int((x0 + dx) * scale), y = int((y1 - dy) * scale);
      if (x < 0 || y < 0 || x >= png.w || y >= png.h) continue;
      if (near(png.at(x, y), 60, 200, 80)) return true;
    }
  }
  return false;
}

TEST(DesktopMixStrip, DemoPlayingOnTheSilentClockLightsTheMeters) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  // With audio: without a sound device the player runs on its silent clock
  // and still publishes meters.
  Program program(config.path, {"--demo"}, true);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("ui.set", {{"mix_views", json::array()}, {"window", "Mix"}})["ok"], true);
  ASSERT_TRUE(first_strip(program).is_object());
  ASSERT_EQ(program.call("engine.execute", {{"command", "transport.play"}})["ok"], true);
  bool green = false;
  for (int i = 0; i < 200 && !green; ++i) {
    const Png png = decode(program.call("ui.screenshot")["result"]);
    if (png.px.empty()) continue;
    const json inspect = program.call("ui.inspect")["result"];
    const float scale = float(png.w) / inspect["window_size"][0].get<float>();
    for (const json& strip : inspect["mix_layout"]["strips"]) green = green || meter_shows_green(png, scale, strip);
  }
  EXPECT_TRUE(green) << "no strip's meter lit its green zone while the demo played";
  ASSERT_EQ(program.call("engine.execute", {{"command", "transport.stop"}})["ok"], true);
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

// The lines `xwininfo -root -tree` prints for the windows named `name`.
std::string window_lines(const std::string& name) {
  std::string out;
  if (FILE* f = ::popen("xwininfo -root -tree 2>/dev/null", "r")) {
    char buf[4096];
    std::string all;
    while (std::fgets(buf, sizeof buf, f)) all += buf;
    ::pclose(f);
    std::size_t at = 0;
    while ((at = all.find("\"" + name + "\"", at)) != std::string::npos) {
      const std::size_t end = all.find('\n', at);
      out += all.substr(at, end - at) + "\n";
      at = end;
    }
  }
  return out;
}

TEST(DesktopMixStrip, SeparateWindowIsANativeWindow) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  if (std::system("command -v xwininfo >/dev/null 2>&1") != 0) GTEST_SKIP() << "no xwininfo (x11-utils)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("engine.execute", {{"command", "track.new"}})["ok"], true);
  ASSERT_EQ(program.call("engine.execute", {{"command", "window.mix_separate"}, {"params", {{"value", true}}}})["ok"],
            true);
  json strip;
  for (int i = 0; i < 400 && strip.is_null(); ++i) {
    const json strips = program.call("ui.inspect")["result"]["mix_layout"]["strips"];
    if (strips.is_array() && !strips.empty()) strip = strips[0];
  }
  ASSERT_TRUE(strip.is_object());
  EXPECT_EQ(strip["separate"], true);
  std::string lines;
  for (int i = 0; i < 100 && lines.find("1100x720") == std::string::npos; ++i) {
    program.call("ui.screenshot");
    lines = window_lines("Untitled  \u2014  Mix");
  }
  EXPECT_NE(lines.find("1100x720"), std::string::npos) << lines;
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace mix_strip_window_test
