// The dock area under the virtual display, driven by the pointer: a split
// handle dragged over the control channel resizes, a tab dragged by the X
// server's pointer to the document view's right edge docks there, with the
// drop preview on screen while the button is held.

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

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

// The program's answer to `ui.inspect` once it has drawn `later` frames after
// the one that answers now (null when it is gone). Input handed to the window
// before this call (an X event the X server took, or the last synthetic event
// of a gesture) has then been read and acted on, whatever the load.
json after_frames(Program& program, std::uint64_t later = 2) {
  json now = program.call("ui.inspect")["result"];
  if (!now.is_object()) return nullptr;
  const std::uint64_t from = now["frames"];
  while (now.is_object() && now["frames"].get<std::uint64_t>() < from + later)
    now = program.call("ui.inspect")["result"];
  return now;
}

// Once a synthetic gesture has been handed to frames, one event a frame: the
// answer of the frame after its last.
json after_gesture(Program& program) {
  json now = program.call("ui.inspect")["result"];
  while (now.is_object() && now["input_queued"] != 0) now = program.call("ui.inspect")["result"];
  return after_frames(program);
}

// The pointer of the X server (xdotool) over the program's window, at a point
// of the window; true when the tool ran.
bool pointer(const std::string& window, const std::string& action, int x = 0, int y = 0) {
  std::string command = "xdotool ";
  if (action == "move")
    command += "mousemove --window " + window + " " + std::to_string(x) + " " + std::to_string(y);
  else
    command += action + " 1";
  return std::system((command + " > /dev/null 2>&1").c_str()) == 0;
}

TEST(DesktopDockArea, PointerResizesAndDocks) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  ASSERT_EQ(program.call("engine.execute", {{"command", "window.undo_history"}, {"params", {{"value", true}}}})["ok"],
            true);
  json docking = after_frames(program)["ui"]["docking"];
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
  EXPECT_EQ(after_gesture(program)["ui"]["docking"]["layout"]["root"]["Split"]["size"], json({{"FixedFirst", 248.0}}));

  // The history tab of the floating window (680, 120) dragged by the X
  // server's pointer to the right edge of the document view (now 80 points
  // narrower): while the button is held there, the preview fills the view's
  // right half with the accent at 15 %. The window takes pointer events of
  // the X server again a few frames after the synthetic gesture.
  (void)after_frames(program, 6);
  const std::string window = window_id(program);
  ASSERT_FALSE(window.empty());
  const int view_left = canvas_left + 80;
  const int drop_x = canvas_right - 40, drop_y = bottom - 300;
  ASSERT_TRUE(pointer(window, "move", 720, 133));
  (void)after_frames(program);
  ASSERT_TRUE(pointer(window, "mousedown"));
  (void)after_frames(program);
  for (const auto& [x, y] :
       {std::pair{760, 200}, std::pair{(760 + drop_x) / 2, (200 + drop_y) / 2}, std::pair{drop_x, drop_y}}) {
    ASSERT_TRUE(pointer(window, "move", x, y));
    (void)after_frames(program);
  }
  png = decode(program.call("ui.screenshot")["result"]);
  ASSERT_FALSE(png.px.empty());
  // (64, 132, 196) at 15 %, premultiplied, over the document view's (30, 30, 30),
  // above the view's horizontal scroll bar.
  EXPECT_TRUE(near(png.at(canvas_right - 20, bottom - 40), 36, 46, 55))
      << int(png.at(canvas_right - 20, bottom - 40)[0]);
  EXPECT_TRUE(near(png.at(view_left + 20, bottom - 40), 30, 30, 30)) << "the left half is not highlighted";

  ASSERT_TRUE(pointer(window, "mouseup"));
  docking = after_frames(program)["ui"]["docking"];
  const json* docked = split_between(docking["layout"]["root"], "canvas", "history");
  ASSERT_NE(docked, nullptr) << docking;
  EXPECT_EQ((*docked)["axis"], "Horizontal");
  EXPECT_TRUE(docking["layout"]["floating"].empty());
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_undo_history"], true);

  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace dock_pointer_test
