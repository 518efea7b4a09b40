#include "tool_run.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_STATIC
#define STBI_NO_SIMD
#include <stb/stb_image.h>
#pragma GCC diagnostic pop

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

namespace screenshot_test {

struct Png {
  int w = 0, h = 0;
  std::vector<unsigned char> px;
  const unsigned char* at(int x, int y) const { return &px[(static_cast<size_t>(y) * w + x) * 4]; }
};

bool near(const unsigned char* p, int r, int g, int b) {
  return std::abs(p[0] - r) <= 2 && std::abs(p[1] - g) <= 2 && std::abs(p[2] - b) <= 2;
}

TEST(DesktopWindow, ScreenshotShowsTheMarkTileAndTheArabicLabelRightToLeft) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  auto path = std::filesystem::temp_directory_path() / ("dravelin_shot_" + std::to_string(::getpid()) + ".png");
  std::filesystem::remove(path);
  ::unsetenv("NV_NO_SPLASH");  // the splash shows, fades, and the shot follows
  auto out = dravelin::tool_run::run_tool(DRAVELIN_DESKTOP, {"--screenshot", path.string()},
                                          dravelin::tool_run::Capture::OutputAndErrors);
  ASSERT_TRUE(out) << "dravelin failed";
  int n = 0;
  Png png;
  unsigned char* data = stbi_load(path.c_str(), &png.w, &png.h, &n, 4);
  ASSERT_NE(data, nullptr);
  png.px.assign(data, data + static_cast<size_t>(png.w) * png.h * 4);
  stbi_image_free(data);
  std::filesystem::remove(path);
  ASSERT_EQ(png.w, 900);
  ASSERT_EQ(png.h, 600);
  // The mark's tile: a 132-point square centred in the 150-point strip at the top (16-point margin), from
  // (384, 25) to (516, 157), its teal filled at 0.96 in the dark theme; probed left of the bars and below
  // the base.
  EXPECT_TRUE(near(png.at(395, 91), 12, 142, 131)) << int(png.at(395, 91)[0]) << "," << int(png.at(395, 91)[1]);
  EXPECT_TRUE(near(png.at(500, 145), 12, 142, 131)) << int(png.at(500, 145)[0]) << "," << int(png.at(500, 145)[1]);
  // The label's row (right-aligned, below the strip): ink near the right edge, none at the left.
  auto ink_in = [&](int x0, int x1) {
    int count = 0;
    for (int y = 16 + 150 + 3 + 12; y < 16 + 150 + 3 + 12 + 40; y++)
      for (int x = x0; x < x1; x++) count += png.at(x, y)[0] > 120;
    return count;
  };
  EXPECT_GT(ink_in(900 - 16 - 150, 900 - 16), 50);
  EXPECT_EQ(ink_in(16, 300), 0);
}

}  // namespace screenshot_test
