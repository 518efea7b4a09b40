// The MIDI editor panel under the virtual display: opened by its window
// command, it docks along the bottom of the Edit window with its header
// strip over the editor's background.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_program.hpp"

namespace midi_editor_window_test {

using namespace window_test_support;

// The first row, going down column x from y0, where `rows` rows of one
// colour start, or none.
std::optional<int> midi_run_start(const Png& png, int x, int y0, int rows, int r, int g, int b) {
  for (int y = y0; y + rows <= png.h; ++y) {
    int n = 0;
    while (n < rows && near(png.at(x, y + n), r, g, b)) ++n;
    if (n == rows) return y;
  }
  return std::nullopt;
}

TEST(DesktopMidiEditor, PanelShowsHeaderOverBackground) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());

  const json opened = execute(program, "window.midi_editor", {{"value", true}});
  ASSERT_EQ(opened["ok"], true) << opened;
  const json shown = poll(program, "ui.inspect", [](const json& r) { return r["ui"]["show_midi_editor"] == true; });
  ASSERT_EQ(shown["ui"]["show_midi_editor"], true);
  program.call("ui.inspect");  // a frame drawn with the panel

  const json shot = program.call("ui.screenshot");
  ASSERT_EQ(shot["ok"], true) << shot;
  const Png png = decode(shot["result"]);
  ASSERT_FALSE(png.px.empty());

  // Down the middle of the window, under the Edit window's canvas: the
  // editor's background (37, 37, 38) above the centred message, and over
  // it the header strip of (44, 44, 45).
  const int x = png.w / 2;
  const std::optional<int> body = midi_run_start(png, x, png.h / 3, 60, 37, 37, 38);
  ASSERT_TRUE(body) << "no editor background in column " << x;
  ASSERT_GE(*body, 22);
  for (int y = *body - 20; y < *body; ++y) EXPECT_TRUE(near(png.at(x, y), 44, 44, 45)) << "header row " << y;
  EXPECT_TRUE(near(png.at(40, *body + 20), 37, 37, 38)) << "the panel spans the window";

  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace midi_editor_window_test
