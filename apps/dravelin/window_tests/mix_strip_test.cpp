// The Mix window's strips under the virtual display, aimed by the strip
// rectangles `ui.inspect` reports: the strip's colours in both themes, a
// fader drag that is one undo step, meters lit by the playing demo, and the
// test plug-ins picked and opened from the slots.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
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
  ASSERT_EQ(program.call("engine.execute", {{"command", "mix.solo"}, {"params", {{"track", track["id"]}}}})["ok"],
            true);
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
          << p.what << (light ? " (light)" : " (dark)") << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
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
    const json strips = inspect["mix_layout"]["strips"];
    for (const json& strip : strips) green = green || meter_shows_green(png, scale, strip);
  }
  EXPECT_TRUE(green) << "no strip's meter lit its green zone while the demo played";
  ASSERT_EQ(program.call("engine.execute", {{"command", "transport.stop"}})["ok"], true);
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

// An environment variable set for one scope.
using StripEnv = ScopedEnv;

// The strip of `track` once the Mix window drew it.
json strip_of(Program& program, const json& track) {
  json found;
  poll(program, "ui.inspect", [&](const json& r) {
    if (r.is_object() && r.contains("mix_layout"))
      for (const json& s : r["mix_layout"]["strips"])
        if (s["track"] == track) found = s;
    return !found.is_null();
  });
  return found;
}

// The open plug-in windows once `done` holds for them.
template <class Done>
json plugin_windows_when(Program& program, Done done) {
  const json r = poll(program, "ui.inspect", [&](const json& r) {
    return r.is_object() && r.contains("ui") && done(r["ui"]["plugin_windows"]);
  });
  return r.is_object() && r.contains("ui") ? r["ui"]["plugin_windows"] : json();
}

TEST(DesktopMixStrip, TestPluginsFromTheInsertAndInstrumentSlots) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  fs::create_directories(config.path / "home");
  // Only the DPF test plug-ins: a private HOME and these folders.
  const StripEnv home("HOME", (config.path / "home").string());
  const StripEnv clap("CLAP_PATH", DRAVELIN_DPF_CLAP_DIR);
  const StripEnv vst3("VST3_PATH", DRAVELIN_DPF_VST3_DIR);
  Program program(config.path / "settings");
  ASSERT_TRUE(program.running());
  const auto run = [&](const std::string& command, json params = json::object()) {
    return program.call("engine.execute", {{"command", command}, {"params", std::move(params)}});
  };
  ASSERT_EQ(run("track.new", {{"name", "Gtr"}})["ok"], true);
  ASSERT_EQ(run("track.new", {{"name", "Keys"}, {"kind", "Instrument Track"}})["ok"], true);
  ASSERT_EQ(run("engine.clap_plugins")["ok"], true);
  ASSERT_EQ(run("engine.vst3_plugins")["ok"], true);
  const json tracks = program.call("session.inspect")["result"]["tracks"];
  const json gtr = tracks[0]["id"], keys = tracks[1]["id"];
  ASSERT_EQ(run("mix.instrument", {{"track", keys}, {"plugin", "clap:org.dravelin.tests.dpf-synth"}})["ok"], true);
  ASSERT_EQ(program.call("ui.set", {{"mix_views", {"instruments", "inserts_ae"}}, {"window", "Mix"}})["ok"], true);
  const json strip = strip_of(program, gtr);
  ASSERT_TRUE(strip.is_object());
  const float x0 = strip["rect"][0], y0 = strip["rect"][1];
  // The instrument panel (34) and the gap (4) stand above the inserts;
  // insert A is the panel's first row, 15 below its top.
  const float ix = x0 + 49, iy = y0 + 4 + 34 + 4 + 15 + 7;
  ASSERT_EQ(program.call("ui.click", {{"x", ix}, {"y", iy}, {"button", "secondary"}})["ok"], true);
  for (int i = 0; i < 10; ++i) program.call("ui.inspect");
  program.call("ui.text", {{"text", "Dravelin"}});
  for (int i = 0; i < 10; ++i) program.call("ui.inspect");
  program.call("ui.key", {{"key", "Enter"}});
  std::string plugin;
  for (int i = 0; i < 300 && plugin.empty(); ++i) {
    const json inserts = program.call("session.inspect")["result"]["tracks"][0]["inserts"];
    if (!inserts.empty() && inserts[0]["slot"] == 0) plugin = inserts[0]["plugin"];
  }
  // The gain comes as CLAP and as VST3: CLAP sorts first; the synth is no effect.
  EXPECT_EQ(plugin, "clap:org.dravelin.tests.dpf-gain");

  program.call("ui.click", {{"x", ix}, {"y", iy}});
  EXPECT_EQ(plugin_windows_when(program, [](const json& w) { return !w.empty(); }),
            (json::array({json::array({gtr, 0})})));

  // The hosted instrument's slot opens its window.
  const json kstrip = strip_of(program, keys);
  ASSERT_TRUE(kstrip.is_object());
  program.call("ui.click",
               {{"x", kstrip["rect"][0].get<float>() + 49}, {"y", kstrip["rect"][1].get<float>() + 4 + 16 + 7}});
  EXPECT_EQ(plugin_windows_when(program, [](const json& w) { return w.size() == 2; }).size(), 2u);
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
  // JSON readers that keep integers whole see the instrument's slot 2^64 - 1.
  const std::string script =
      "import json,sys; w=json.load(open(sys.argv[1]))['plugin_windows']; "
      "print(w[-1][1] == 2**64 - 1, len(w))";
  const std::string command = "python3 -c \"" + script + "\" '" + (config.path / "settings" / "ui.json").string() + "'";
  std::string out;
  if (FILE* f = ::popen(command.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, f)) out += buf;
    ::pclose(f);
  }
  EXPECT_EQ(out, "True 2\n");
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
