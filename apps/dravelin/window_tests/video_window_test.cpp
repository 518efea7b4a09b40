// The Video window under the virtual display: a flat-colour movie made with
// ffmpeg is imported, the window shows its colour fitted to the window, and
// the timecode burn-in darkens a box near the picture's bottom; the Video
// Universe strip shows the movie's thumbnails.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "desktop_program.hpp"

namespace video_window_test {

using namespace window_test_support;

constexpr int kRed = 0x30, kGreen = 0x60, kBlue = 0xc0;

// A half-second 64 x 48 movie of one colour, or nothing when the installed
// ffmpeg has no ProRes encoder.
std::optional<fs::path> flat_movie(const fs::path& folder) {
  if (std::system("ffmpeg -hide_banner -encoders 2>/dev/null | grep -q prores_ks") != 0) return std::nullopt;
  const fs::path movie = folder / "flat.mov";
  const std::string make = "ffmpeg -v error -y -f lavfi -i color=c=0x3060c0:s=64x48:d=0.5:r=25 -c:v prores_ks '" +
                           movie.string() + "' < /dev/null";
  if (std::system(make.c_str()) != 0) return std::nullopt;
  return movie;
}

struct Box {
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  bool empty() const { return x1 < x0; }
};

// The bounding box of the pixels of the movie's colour among the rows
// [y0, y1) (the Edit window's video lane shows the movie too, further down).
Box colour_box(const Png& png, int y0 = 0, int y1 = 1 << 30) {
  Box b;
  for (int y = std::max(y0, 0); y < std::min(y1, png.h); ++y)
    for (int x = 0; x < png.w; ++x)
      if (near(png.at(x, y), kRed, kGreen, kBlue)) {
        b.x0 = std::min(b.x0, x);
        b.y0 = std::min(b.y0, y);
        b.x1 = std::max(b.x1, x);
        b.y1 = std::max(b.y1, y);
      }
  return b;
}

TEST(DesktopVideoWindow, FlatMovieWithBurnIn) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir folder;
  const std::optional<fs::path> movie = flat_movie(folder.path);
  if (!movie) GTEST_SKIP() << "ffmpeg with the prores_ks encoder is not installed";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  const json imported = execute(program, "file.import_video", {{"path", movie->string()}});
  ASSERT_EQ(imported["ok"], true) << imported.dump();
  ASSERT_EQ(execute(program, "window.video")["ok"], true);
  ASSERT_EQ(program.call("ui.set", {{"video_burn_in", true}})["ok"], true);

  // The picture arrives from the decoding thread some frames later.
  Png png;
  Box box;
  for (int i = 0; i < 200; ++i) {
    png = decode(program.call("ui.screenshot")["result"]);
    if (png.px.empty()) continue;
    box = colour_box(png);
    if (!box.empty() && box.x1 - box.x0 > 100) break;
  }
  ASSERT_FALSE(box.empty()) << "no pixel of the movie's colour";
  const float scale = float(png.w) / program.call("ui.inspect")["result"]["window_size"][0].get<float>();

  // The picture keeps the movie's 4:3 shape (the default window is 480
  // points wide) and its centre shows the movie's colour.
  const int w = box.x1 - box.x0 + 1, h = box.y1 - box.y0 + 1;
  EXPECT_GT(w, int(300 * scale));
  EXPECT_NEAR(double(w) / h, 4.0 / 3.0, 0.03) << w << "x" << h;
  const unsigned char* centre = png.at((box.x0 + box.x1) / 2, (box.y0 + box.y1) / 2);
  EXPECT_TRUE(near(centre, kRed, kGreen, kBlue)) << int(centre[0]) << "," << int(centre[1]) << "," << int(centre[2]);

  // The burn-in box: black at alpha 200 over the picture, centred, its
  // bottom edge 0.6 font sizes less 2 points above the picture's bottom.
  const float font = std::clamp(float(h) / scale / 12.0f, 10.0f, 36.0f);
  const int y = box.y1 - int((0.6f * font - 2 + 1) * scale);
  const int cx = (box.x0 + box.x1) / 2;
  int dark_run = 0;
  for (int x = box.x0; x <= box.x1; ++x)
    if (near(png.at(x, y), kRed * 55 / 255, kGreen * 55 / 255, kBlue * 55 / 255)) ++dark_run;
  EXPECT_GT(dark_run, int(40 * scale)) << "at row " << y;
  EXPECT_TRUE(near(png.at(cx, box.y1 - 1), kRed, kGreen, kBlue));
  const unsigned char* left_of_box = png.at(box.x0 + 2, y);
  EXPECT_TRUE(near(left_of_box, kRed, kGreen, kBlue));

  // The Universe strip in place of the Video window (both open at 60, 60):
  // its thumbnails of the movie fill the 56-point lane of the 64-point strip,
  // which lies within the window's first 150 points.
  ASSERT_EQ(execute(program, "window.video")["ok"], true);
  ASSERT_EQ(execute(program, "window.video_universe")["ok"], true);
  Box strip;
  for (int i = 0; i < 100; ++i) {
    png = decode(program.call("ui.screenshot")["result"]);
    if (png.px.empty()) continue;
    strip = colour_box(png, int(60 * scale), int(210 * scale));
    if (!strip.empty()) break;
  }
  ASSERT_FALSE(strip.empty()) << "no thumbnail of the movie's colour";
  EXPECT_NEAR(strip.y1 - strip.y0 + 1, 56 * scale, 2);
}

}  // namespace video_window_test
