// The program under the virtual display, driven over its control channel:
// inspection, synthetic keys, screenshots with pixel probes, and the quit.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop_program.hpp"

namespace control_test {

using namespace window_test_support;

TEST(DesktopWindow, DrivenOverTheControlChannel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());

  const json inspected = program.call("ui.inspect");
  ASSERT_EQ(inspected["ok"], true) << inspected;
  EXPECT_EQ(inspected["result"]["ui"].size(), 54u);
  EXPECT_EQ(inspected["result"]["playing"], false);
  const json size = inspected["result"]["window_size"];

  const json shot = program.call("ui.screenshot");
  ASSERT_EQ(shot["ok"], true) << shot;
  const Png png = decode(shot["result"]);
  ASSERT_FALSE(png.px.empty());
  EXPECT_EQ(png.w, shot["result"]["width"]);
  EXPECT_EQ(png.h, shot["result"]["height"]);
  EXPECT_EQ(double(png.w), size[0].get<double>());
  EXPECT_EQ(double(png.h), size[1].get<double>());
  // The menu bar and the toolbar strip below it.
  EXPECT_TRUE(near(png.at(10, 10), 22, 22, 23)) << int(png.at(10, 10)[0]);
  EXPECT_TRUE(near(png.at(10, 44), 30, 30, 31)) << int(png.at(10, 44)[0]);

  // GRID: the lower right button of the edit-mode box, the toolbar's first
  // (x 12, y 34, 52 high, two buttons across).
  EXPECT_EQ(program.call("session.inspect")["result"]["edit_mode"], "Slip");
  ASSERT_EQ(program.call("ui.click", {{"x", 124}, {"y", 70}})["ok"], true);
  std::string mode;
  for (int i = 0; i < 200 && mode != "Grid"; ++i) mode = program.call("session.inspect")["result"]["edit_mode"];
  EXPECT_EQ(mode, "Grid");

  // Space starts the transport; the key reaches the window in a later frame.
  ASSERT_EQ(program.call("ui.key", {{"key", "Space"}})["ok"], true);
  bool playing = false;
  for (int i = 0; i < 200 && !playing; ++i) playing = program.call("ui.inspect")["result"]["playing"] == true;
  EXPECT_TRUE(playing);

  // A menu entry chosen over the channel: the Transport window flag.
  const json invoked = program.call("ui.menu.invoke", {{"path", "Window > Transport"}});
  ASSERT_EQ(invoked["ok"], true) << invoked;
  EXPECT_EQ(invoked["result"]["invoked"], "window.transport");
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_transport"], true);

  // The light theme shows in the next screenshot.
  ASSERT_EQ(program.call("engine.execute", {{"command", "ui.theme"}, {"params", {{"mode", "light"}}}})["ok"], true);
  const json light_shot = program.call("ui.screenshot");
  ASSERT_EQ(light_shot["ok"], true) << light_shot;
  const Png light = decode(light_shot["result"]);
  ASSERT_FALSE(light.px.empty());
  EXPECT_GT(light.at(10, 10)[0], 150) << int(light.at(10, 10)[0]);
  EXPECT_GT(light.at(10, 44)[0], 150) << int(light.at(10, 44)[0]);

  // The quit is answered before the window closes; the exit writes ui.json.
  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(fs::exists(config.path / "ui.json"));
}

}  // namespace control_test

