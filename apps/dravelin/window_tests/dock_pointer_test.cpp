// The dock area under the virtual display, driven by the pointer over the
// control channel: a split handle drag resizes, a tab dragged to the
// document view's right edge docks there, with the drop preview on screen.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop_program.hpp"

namespace dock_pointer_test {

using namespace window_test_support;

// The split whose children are the tab groups of exactly these panels, in
// the JSON form of a layout's tree.
const json* split_between(const json& node, const std::string& first, const std::string& second) {
  if (!node.is_object() || !node.contains("Split")) return nullptr;
  const json& s = node["Split"];
  auto only = [](const json& n, const std::string& p) {
    return n.contains("Tabs") && n["Tabs"]["panels"] == json::array({p});
  };
  if (only(s["first"], first) && only(s["second"], second)) return &s;
  if (const json* in = split_between(s["first"], first, second)) return in;
  return split_between(s["second"], first, second);
}

TEST(DesktopDockArea, PointerResizesAndDocks) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("engine.execute", {{"command", "window.undo_history"}, {"params", {{"value", true}}}})["ok"],
            true);
  json docking;
  for (int i = 0; i < 200; ++i) {
    docking = program.call("ui.inspect")["result"]["ui"]["docking"];
    if (docking["layout"]["floating"].size() == 1) break;
  }
  ASSERT_EQ(docking["layout"]["floating"][0]["panels"], json::array({"history"})) << docking;

  Png png = decode(program.call("ui.screenshot")["result"]);
  ASSERT_FALSE(png.px.empty());
  // The dock area fills the window inside its 6-point margin, below the
  // toolbar strip and above the lower dock tabs and the status line (22
  // points each): its top is the first separator row under the strip.
  const int left = 6, right = png.w - 6, bottom = png.h - 44 - 6;
  int top = 0;
  for (int y = 40; y < png.h / 2 && !top; ++y)
    if (near(png.at(right - 20, y), 14, 14, 14)) top = y;
  ASSERT_GT(top, 0);
  // Tracks 168 wide at the left, clips 230 at the right, the document view
  // between them.
  const int canvas_left = left + 172, canvas_right = right - 234;
  EXPECT_TRUE(near(png.at(canvas_left + 100, bottom - 100), 30, 30, 30))
      << int(png.at(canvas_left + 100, bottom - 100)[0]);
  EXPECT_TRUE(near(png.at(right - 20, top + 12), 44, 44, 45)) << int(png.at(right - 20, top + 12)[0]);

  // The handle between the tracks and the rest: 80 points to the right.
  ASSERT_EQ(
      program.call(
          "ui.drag",
          {{"x", left + 170}, {"y", bottom - 200}, {"to_x", left + 250}, {"to_y", bottom - 200}, {"steps", 8}})["ok"],
      true);
  const json resized{{"FixedFirst", 248.0}};
  json size;
  for (int i = 0; i < 400 && size != resized; ++i)
    size = program.call("ui.inspect")["result"]["ui"]["docking"]["layout"]["root"]["Split"]["size"];
  EXPECT_EQ(size, resized);

  // The history tab of the floating window (680, 120) dragged to the right
  // edge of the document view (now 80 points narrower); the preview fills
  // the view's right half with the accent at 15 %.
  const int view_left = canvas_left + 80;
  const int drop_x = canvas_right - 40, drop_y = bottom - 300;
  ASSERT_EQ(program.call("ui.drag", {{"x", 720}, {"y", 133}, {"to_x", drop_x}, {"to_y", drop_y}, {"steps", 200}})["ok"],
            true);
  // The preview shows while the pointer crosses the view's right half, the
  // latter part of the drag: frames may go faster than screenshots, so the
  // shots begin once the pointer is halfway (its events handed to frames).
  for (int i = 0; i < 3000; ++i) {
    const json queued = program.call("ui.inspect")["result"]["input_queued"];
    if (!queued.is_number() || queued.get<int>() <= 100) break;
  }
  bool preview = false;
  for (int i = 0; i < 60 && !preview; ++i) {
    png = decode(program.call("ui.screenshot")["result"]);
    if (png.px.empty()) continue;
    // (64, 132, 196) at 15 %, premultiplied, over the document view's (30, 30, 30).
    // Above the view's horizontal scroll bar.
    preview = near(png.at(canvas_right - 20, bottom - 40), 36, 46, 55);
  }
  EXPECT_TRUE(preview);
  EXPECT_TRUE(near(png.at(view_left + 20, bottom - 40), 30, 30, 30)) << "the left half is not highlighted";

  const json* docked = nullptr;
  for (int i = 0; i < 400 && !docked; ++i) {
    docking = program.call("ui.inspect")["result"]["ui"]["docking"];
    docked = split_between(docking["layout"]["root"], "canvas", "history");
  }
  ASSERT_NE(docked, nullptr) << docking;
  EXPECT_EQ((*docked)["axis"], "Horizontal");
  EXPECT_TRUE(docking["layout"]["floating"].empty());
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_undo_history"], true);

  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace dock_pointer_test
