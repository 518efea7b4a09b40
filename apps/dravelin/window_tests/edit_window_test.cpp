// The Edit window under the virtual display with a saved demo session: the
// row layout it reports, scrolling and zooming over the canvas, a click on
// the bars and beats ruler, a marker added by a double-click, the colours
// of the frame, the overview bar's flag kept across a quit, and the tracks
// panel in both themes.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>

#include "desktop_program.hpp"

namespace edit_window_test {

using namespace window_test_support;

// The answer's `key` once the input sent before has been handled: the
// program hands queued input to its frames one event each and reports how
// many wait; a screenshot, answered frames after it is asked for, then
// covers the frame that took the last one.
json settled(Program& program, const std::string& method, const std::string& key) {
  for (int i = 0; i < 1000; ++i)
    if (program.call("ui.inspect")["result"]["input_queued"] == 0) break;
  (void)program.call("ui.screenshot");
  return program.call(method)["result"][key];
}

TEST(DesktopEditWindow, TimelineOfASavedDemoSession) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  const fs::path session = config.path / "demo.dravel";
  ASSERT_TRUE(save_demo_session(session));
  json doc = read_json(session);
  ASSERT_TRUE(doc.is_object() && doc["tracks"].size() >= 2) << "the demo session has tracks";
  doc["tracks"][0]["hidden"] = true;
  const std::uint64_t hidden = doc["tracks"][0]["id"];
  std::ofstream(session) << doc.dump();

  Program program(config.path, {session.string()});
  ASSERT_TRUE(program.running());
  json layout =
      poll(program, "ui.inspect", [](const json& r) { return !r["edit_layout"]["rows"].empty(); })["edit_layout"];
  ASSERT_EQ(layout["rows"].size(), doc["tracks"].size() - 1) << layout;
  for (const json& row : layout["rows"]) EXPECT_NE(row[0], hidden);
  const float left = layout["timeline"][0], top = layout["timeline"][1];
  const float right = layout["timeline"][2], bottom = layout["timeline"][3];

  // Scrolling sideways over the canvas moves the view through the engine.
  const json before = program.call("session.inspect")["result"]["zoom"];
  ASSERT_EQ(program.call("ui.scroll", {{"x", left + 200}, {"y", top + 30}, {"dx", -200}})["ok"], true);
  json zoom = settled(program, "session.inspect", "zoom");
  EXPECT_GT(zoom["scroll"].get<std::int64_t>(), before["scroll"].get<std::int64_t>());
  // A pinch keeps the sample under the pointer in place.
  const double px = 300;
  const double held = zoom["scroll"].get<double>() + px * zoom["samples_per_px"].get<double>();
  const json zoomed_from = zoom;
  ASSERT_EQ(program.call("ui.zoom", {{"x", left + px}, {"y", top + 30}, {"factor", 2}})["ok"], true);
  zoom = settled(program, "session.inspect", "zoom");
  EXPECT_LT(zoom["samples_per_px"].get<double>(), zoomed_from["samples_per_px"].get<double>());
  EXPECT_NEAR(zoom["scroll"].get<double>() + px * zoom["samples_per_px"].get<double>(), held,
              2 * zoomed_from["samples_per_px"].get<double>());

  // Rulers: bars and beats is the band's first row, markers its fifth.
  const float band_top = top - 91;
  const float bars_y = band_top + 3 + 8.5f, markers_y = band_top + 3 + 4 * 17 + 8.5f;
  ASSERT_EQ(program.call("ui.click", {{"x", left + 100}, {"y", bars_y}})["ok"], true);
  const std::int64_t expected =
      zoom["scroll"].get<std::int64_t>() + std::llround(100 * zoom["samples_per_px"].get<double>());
  const json ui = poll(program, "ui.inspect", [&](const json& r) { return r["position"] == expected; });
  EXPECT_EQ(ui["position"], expected);

  // A double-click on the markers ruler adds one, aimed where no marker is
  // within 20 points at the zoom now in force (a click on one renames it).
  const json now = program.call("session.inspect")["result"];
  const std::size_t markers = now["markers"].size();
  const double spp = now["zoom"]["samples_per_px"].get<double>(), scroll = now["zoom"]["scroll"].get<double>();
  float aim = 0;
  for (float x = 150; x < right - left - 20 && aim == 0; x += 40) {
    bool clear = true;
    for (const json& m : now["markers"]) clear = clear && std::abs((m["start"].get<double>() - scroll) / spp - x) > 20;
    if (clear) aim = x;
  }
  ASSERT_GT(aim, 0) << "no clear spot on the markers ruler";
  ASSERT_EQ(program.call("ui.click", {{"x", left + aim}, {"y", markers_y}, {"count", 2}})["ok"], true);
  poll(program, "session.inspect", [&](const json& r) { return r["markers"].size() == markers + 1; });
  ASSERT_EQ(program.call("engine.execute", {{"command", "session.save"}, {"params", json::object()}})["ok"], true);
  EXPECT_EQ(read_json(session)["markers"].size(), markers + 1);

  // Colours: the frame's background under the rows, then an empty lane with
  // a bar line over it, far past the session's end (lanes untinted).
  // The rows made small, so that the frame shows under them in a window as
  // small as the screen.
  ASSERT_EQ(program.call("ui.set", {{"track_tint", 0}})["ok"], true);
  json shown = json::array();
  for (const json& row : layout["rows"]) shown.push_back(row[0]);
  ASSERT_EQ(execute(program, "track.height", {{"tracks", shown}, {"height", "small"}})["ok"], true);
  ASSERT_EQ(program.call("engine.execute", {{"command", "view.scroll"}, {"params", {{"to", 48000LL * 3600}}}})["ok"],
            true);
  poll(program, "session.inspect", [](const json& r) { return r["zoom"]["scroll"] == 48000LL * 3600; });
  layout = poll(program, "ui.inspect", [&](const json& r) {
    return r["edit_layout"]["rows"].back()[1][3].get<float>() + 10 < bottom;
  })["edit_layout"];
  Png png = decode(program.call("ui.screenshot")["result"]);
  ASSERT_FALSE(png.px.empty());
  // Screenshots are in pixels, the layout in points.
  const float scale = float(png.w) / program.call("ui.inspect")["result"]["window_size"][0].get<float>();
  const auto at = [&](float x, float y) { return png.at(int(x * scale), int(y * scale)); };
  const float rows_end = layout["rows"].back()[1][3];
  ASSERT_LT(rows_end + 10, bottom);
  EXPECT_TRUE(near(at(left + 40, bottom - 5), 30, 30, 30)) << int(at(left + 40, bottom - 5)[0]);
  bool lane = false, bar_line = false;
  for (const json& row : layout["rows"]) {
    const float y = (row[1][1].get<float>() + row[1][3].get<float>()) / 2;
    for (float x = left + 2; x < right - 2; x += 1 / scale) {
      if (near(at(x, y), 36, 36, 37)) lane = true;
      if (lane && near(at(x, y), 52, 52, 53)) bar_line = true;
    }
    if (bar_line) break;
  }
  EXPECT_TRUE(lane);
  EXPECT_TRUE(bar_line);
  ASSERT_EQ(program.call("engine.execute", {{"command", "ui.theme"}, {"params", {{"mode", "light"}}}})["ok"], true);
  bool light = false;
  for (int i = 0; i < 100 && !light; ++i) {
    png = decode(program.call("ui.screenshot")["result"]);
    light = near(at(left + 40, bottom - 5), 184, 186, 190);
  }
  EXPECT_TRUE(light);

  // The overview bar's flag outlives the program.
  ASSERT_EQ(program.call("engine.execute", {{"command", "window.universe"}, {"params", json::object()}})["ok"], true);
  ASSERT_EQ(program.call("engine.execute", {{"command", "app.quit"}, {"params", json::object()}})["ok"], true);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_EQ(read_json(config.path / "ui.json")["show_universe"], true);
}

// The tracks panel follows the theme: its section header and its gutter
// switch colour when `ui.theme` turns the light look on.
TEST(DesktopEditWindow, TracksPanelFollowsTheTheme) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("engine.execute", {{"command", "ui.theme"}, {"params", {{"mode", "dark"}}}})["ok"], true);
  Png png;
  float scale = 1;
  // The header band: the first run of its colour below the panel's tab at
  // x = 60; the gutter: the 10 points at the panel's right edge, halfway down.
  std::optional<std::pair<int, int>> header, gutter;
  for (int i = 0; i < 100 && !(header && gutter); ++i) {
    png = decode(program.call("ui.screenshot")["result"]);
    if (png.px.empty()) continue;
    scale = float(png.w) / program.call("ui.inspect")["result"]["window_size"][0].get<float>();
    const int x = int(60 * scale);
    bool tab = false;
    header.reset();
    for (int y = int(24 * scale); y < png.h / 2 && !header; ++y) {
      if (near(png.at(x, y), 52, 70, 96)) tab = true;
      if (tab && near(png.at(x, y), 44, 44, 45) && near(png.at(x, y + int(4 * scale)), 44, 44, 45)) header = {x, y + 2};
    }
    gutter.reset();
    const int mid = png.h / 2;
    for (int gx = int(120 * scale); gx < int(200 * scale) && !gutter; ++gx)
      if (near(png.at(gx, mid), 54, 54, 55) && near(png.at(gx + int(3 * scale), mid), 54, 54, 55))
        gutter = {gx + 1, mid};
  }
  ASSERT_TRUE(header);
  ASSERT_TRUE(gutter);
  ASSERT_EQ(program.call("engine.execute", {{"command", "ui.theme"}, {"params", {{"mode", "light"}}}})["ok"], true);
  bool light = false;
  for (int i = 0; i < 100 && !light; ++i) {
    png = decode(program.call("ui.screenshot")["result"]);
    light = !png.px.empty() && near(png.at(header->first, header->second), 216, 218, 222) &&
            near(png.at(gutter->first, gutter->second), 184, 186, 190);
  }
  EXPECT_TRUE(light);
  ASSERT_EQ(program.call("engine.execute", {{"command", "app.quit"}, {"params", json::object()}})["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace edit_window_test
