// The tool windows under the virtual display: each opens by its command at
// its default place and draws its title and body, and the Renderer shows
// its idle speakers and an object track where its picture puts them.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "desktop_program.hpp"

namespace tool_windows_window_test {

using namespace window_test_support;

// Every floating window opens at the toolkit's default place.
constexpr float kWindowLeft = 60, kWindowTop = 60;

struct ToolWindowCase {
  const char* command;
  const char* title;
  float width, height;          // the default size
  const char* close = nullptr;  // the command that closes it, when not `command` with false
};

const std::vector<ToolWindowCase> kWindows{
    {"window.automation", "Automation", 260, 260},
    {"window.event_list", "MIDI Event List", 420, 360},
    {"window.midi_keyboard", "MIDI Keyboard", 640, 110},
    {"window.audio_health", "Session Audio Health", 620, 360},
    {"window.clip_effects", "Clip Effects", 560, 420},
    {"window.system_usage", "System Usage", 320, 140},
    {"window.task_manager", "Task Manager", 320, 120},
    {"window.disk_usage", "Disk Usage", 360, 160},
    {"window.color_palette", "Color Palette", 300, 140},
    {"window.metadata", "Metadata Inspector", 380, 260},
    {"window.workspace", "Workspace", 460, 420, "window.workspace_close"},
    {"window.shortcuts", "Keyboard Shortcuts", 520, 480},
    {"window.configurations", "Window Configurations", 320, 240},
    {"window.beat_detective", "Beat Detective", 360, 220},
    {"window.tempo_ops", "Tempo Operations", 360, 200},
    {"window.time_ops", "Time Operations", 360, 200},
    {"window.midi_ops", "MIDI Operations", 360, 220},
    {"window.rtp", "MIDI Real-Time Properties", 340, 200},
    {"window.ui_customization", "Appearance", 320, 180},
    {"window.renderer", "Renderer", 380, 440},
};

int distance(const unsigned char* a, const unsigned char* b) {
  return std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]);
}

// A rectangle of the screenshot, in points.
struct Region {
  float x0, y0, x1, y1;
};

// How many pixels of the region lie far from `colour`.
int pixels_unlike(const Png& png, float scale, Region r, const unsigned char* colour) {
  int n = 0;
  for (int y = int(r.y0 * scale); y < int(r.y1 * scale) && y < png.h; ++y)
    for (int x = int(r.x0 * scale); x < int(r.x1 * scale) && x < png.w; ++x)
      if (distance(png.at(x, y), colour) > 60) ++n;
  return n;
}

// How many pixels of the region differ from the same region of `before`.
int pixels_changed(const Png& png, const Png& before, float scale, Region r) {
  int n = 0;
  for (int y = int(r.y0 * scale); y < int(r.y1 * scale) && y < png.h; ++y)
    for (int x = int(r.x0 * scale); x < int(r.x1 * scale) && x < png.w; ++x)
      if (distance(png.at(x, y), before.at(x, y)) > 12) ++n;
  return n;
}

// The title bar holds the title's text, and the body below it something
// other than the window's fill.
struct Drawn {
  int title = 0, body = 0;
};

Drawn drawn(const Png& png, float scale, const ToolWindowCase& w) {
  // The fill left of the collapse arrow, inside the frame.
  const unsigned char* fill = png.at(int((kWindowLeft + 4) * scale), int((kWindowTop + 10) * scale));
  const float text_right =
      std::min(kWindowLeft + 22 + 6.0f * float(std::string(w.title).size()), kWindowLeft + w.width - 26);
  Drawn d;
  d.title = pixels_unlike(png, scale, {kWindowLeft + 22, kWindowTop + 3, text_right, kWindowTop + 19}, fill);
  d.body = pixels_unlike(
      png, scale, {kWindowLeft + 4, kWindowTop + 30, kWindowLeft + w.width - 16, kWindowTop + w.height - 16}, fill);
  return d;
}

Png shot(Program& program) { return decode(program.call("ui.screenshot")["result"]); }

// The bounding box of the Renderer's drawing area (#101317) inside the window.
Region renderer_square(const Png& png, float scale) {
  const unsigned char area[3] = {0x10, 0x13, 0x17};
  Region box{1e9f, 1e9f, -1, -1};
  for (int y = int((kWindowTop + 20) * scale); y < int((kWindowTop + 440) * scale) && y < png.h; ++y)
    for (int x = int(kWindowLeft * scale); x < int((kWindowLeft + 380) * scale) && x < png.w; ++x)
      if (distance(png.at(x, y), area) <= 6) {
        box.x0 = std::min(box.x0, float(x) / scale);
        box.y0 = std::min(box.y0, float(y) / scale);
        box.x1 = std::max(box.x1, float(x + 1) / scale);
        box.y1 = std::max(box.y1, float(y + 1) / scale);
      }
  return box;
}

TEST(DesktopToolWindows, EachOpensByItsCommandAndDraws) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  // An object track for the Renderer: no surround pan puts it front centre.
  ASSERT_EQ(execute(program, "track.new")["ok"], true);
  const json track = program.call("session.inspect")["result"]["tracks"][0]["id"];
  ASSERT_EQ(execute(program, "track.object", {{"tracks", {track}}, {"object", true}})["ok"], true);
  for (int i = 0; i < 5; ++i) program.call("ui.inspect");
  const Png before = shot(program);
  ASSERT_FALSE(before.px.empty());
  const float scale = float(before.w) / program.call("ui.inspect")["result"]["window_size"][0].get<float>();
  Png last = before;

  for (const ToolWindowCase& w : kWindows) {
    SCOPED_TRACE(w.title);
    ASSERT_EQ(execute(program, w.command, {{"value", true}})["ok"], true);
    // Drawn once the title bar holds text unlike the last window's.
    const Region title_bar{kWindowLeft + 22, kWindowTop + 3, kWindowLeft + 22 + 60, kWindowTop + 19};
    Png png;
    Drawn d;
    int unlike_last = 0;
    for (int i = 0; i < 40 && (d.title < 15 || d.body < 30 || unlike_last < 15); ++i) {
      png = shot(program);
      d = drawn(png, scale, w);
      unlike_last = pixels_changed(png, last, scale, title_bar);
    }
    EXPECT_GE(d.title, 15) << "no title text drew";
    EXPECT_GE(d.body, 30) << "the body drew nothing";
    EXPECT_GE(unlike_last, 15) << "the title is the last window's";
    last = png;

    if (std::string(w.title) == "Renderer") {
      const Region sq = renderer_square(png, scale);
      ASSERT_GT(sq.x1 - sq.x0, 100) << "no drawing area";
      const float cx = (sq.x0 + sq.x1) / 2, cy = (sq.y0 + sq.y1) / 2, big_r = 0.4f * (sq.x1 - sq.x0);
      struct Probe {
        const char* what;
        float x, y;
        int rgb[3];
      };
      const float a = 30 * std::numbers::pi_v<float> / 180;
      // Speakers below their labels; the object dot at its centre.
      const std::vector<Probe> probes{
          {"L idle", cx - big_r * std::sin(a), cy - big_r * std::cos(a) + 6, {40, 90, 70}},
          {"R idle", cx + big_r * std::sin(a), cy - big_r * std::cos(a) + 6, {40, 90, 70}},
          {"object", cx, cy - big_r, {240, 180, 60}},
      };
      for (const Probe& p : probes) {
        const unsigned char* px = png.at(int(p.x * scale), int(p.y * scale));
        EXPECT_TRUE(near(px, p.rgb[0], p.rgb[1], p.rgb[2]))
            << p.what << ": " << int(px[0]) << "," << int(px[1]) << "," << int(px[2]);
      }
    }

    if (w.close) {
      ASSERT_EQ(execute(program, w.close)["ok"], true);
    } else {
      ASSERT_EQ(execute(program, w.command, {{"value", false}})["ok"], true);
    }
  }
  // All closed again, the place shows what lay beneath.
  const Region place{kWindowLeft, kWindowTop, kWindowLeft + 300, kWindowTop + 100};
  int changed = 0;
  for (int i = 0; i < 40; ++i)
    if ((changed = pixels_changed(shot(program), before, scale, place)) < 5) break;
  EXPECT_LT(changed, 5) << "a window is still shown after closing";
  EXPECT_EQ(program.call("app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace tool_windows_window_test
