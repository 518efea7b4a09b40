#include "video/convert/color.hpp"

#include <gtest/gtest.h>

#include <array>
#include <vector>

namespace dravelin::video::convert {
namespace convert_color_test {

using Pixel = std::array<int, 4>;

Pixel pixel_at(const std::vector<std::uint8_t>& rgba, std::size_t index) {
  return {rgba[4 * index], rgba[4 * index + 1], rgba[4 * index + 2], rgba[4 * index + 3]};
}

Pixel one_pixel(std::uint8_t y, std::uint8_t cb, std::uint8_t cr, const ColorMatrix& m) {
  const std::uint8_t yy[1] = {y}, u[1] = {cb}, v[1] = {cr};
  const auto out = ycbcr_to_rgba(1, 1, yy, 1, u, v, 1, 1, 1, m);
  return pixel_at(out, 0);
}

TEST(ColorMatrix, CoefficientsAndChoice) {
  EXPECT_EQ(ColorMatrix::bt601(false), (ColorMatrix{91881, 22553, 46802, 116130, false}));
  EXPECT_EQ(ColorMatrix::bt709(true), (ColorMatrix{103206, 12276, 30679, 121609, true}));
  struct Case {
    std::uint8_t code;
    std::uint32_t height;
    bool bt709;
  };
  const Case cases[] = {{2, 576, false},  {2, 720, true},  {1, 480, true}, {6, 1080, false},
                        {5, 2160, false}, {0, 599, false}, {9, 600, true}};
  for (const auto& c : cases) {
    const auto m = ColorMatrix::choose(c.code, c.height, false);
    EXPECT_EQ(m, c.bt709 ? ColorMatrix::bt709(false) : ColorMatrix::bt601(false)) << int(c.code) << " " << c.height;
  }
  EXPECT_TRUE(ColorMatrix::choose(1, 10, true).full_range);
}

TEST(YcbcrToRgba, ValueTable) {
  const auto limited = ColorMatrix::bt601(false);
  const auto full = ColorMatrix::bt601(true);
  struct Case {
    std::uint8_t y, cb, cr;
    const ColorMatrix* m;
    Pixel want;
  };
  const Case cases[] = {
      {16, 128, 128, &limited, {0, 0, 0, 255}},        {235, 128, 128, &limited, {255, 255, 255, 255}},
      {126, 128, 128, &limited, {128, 128, 128, 255}}, {0, 128, 128, &full, {0, 0, 0, 255}},
      {255, 128, 128, &full, {255, 255, 255, 255}},    {81, 90, 240, &limited, {254, 0, 0, 255}},  // BT.601 red
      {0, 0, 0, &limited, {0, 136, 0, 255}},  // each channel clamped on its own
      {255, 255, 255, &limited, {255, 126, 255, 255}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(one_pixel(c.y, c.cb, c.cr, *c.m), c.want) << int(c.y) << " " << int(c.cb) << " " << int(c.cr);
}

TEST(YcbcrToRgba, ShortPlanesAndSubsampling) {
  const auto m = ColorMatrix::bt601(false);
  // A luma plane shorter than the picture: the missing samples are black.
  {
    const std::uint8_t y[3] = {235, 235, 235};
    const std::uint8_t c[4] = {128, 128, 128, 128};
    const auto out = ycbcr_to_rgba(2, 2, y, 2, c, c, 2, 1, 1, m);
    ASSERT_EQ(out.size(), 16u);
    EXPECT_EQ(pixel_at(out, 2), (Pixel{255, 255, 255, 255}));
    EXPECT_EQ(pixel_at(out, 3), (Pixel{0, 0, 0, 255}));
  }
  // 4:2:0 of width 3: the last column uses chroma column 1; rows share chroma
  // in pairs. Missing chroma is neutral.
  {
    const std::uint8_t y[9] = {126, 126, 126, 126, 126, 126, 126, 126, 126};
    const std::uint8_t cb[2] = {128, 128};
    const std::uint8_t cr[2] = {128, 255};
    const auto out = ycbcr_to_rgba(3, 3, y, 3, cb, cr, 2, 2, 2, m);
    ASSERT_EQ(out.size(), 36u);
    const Pixel grey{128, 128, 128, 255};
    EXPECT_EQ(pixel_at(out, 0), grey);
    EXPECT_EQ(pixel_at(out, 1), grey);
    EXPECT_GT(pixel_at(out, 2)[0], 200);  // chroma column 1: red
    EXPECT_GT(pixel_at(out, 5)[0], 200);  // row 1 shares chroma row 0
    EXPECT_EQ(pixel_at(out, 8), grey);    // row 2: past the chroma planes
  }
  // Factors of 0 count as 1; an empty size gives nothing.
  {
    const std::uint8_t y[2] = {16, 235}, c[2] = {128, 128};
    const auto out = ycbcr_to_rgba(2, 1, y, 2, c, c, 2, 0, 0, m);
    EXPECT_EQ(pixel_at(out, 1), (Pixel{255, 255, 255, 255}));
    EXPECT_TRUE(ycbcr_to_rgba(0, 5, y, 2, c, c, 2, 1, 1, m).empty());
  }
}

TEST(ScaleRgba, BoxesAreSampledOnAGrid) {
  constexpr std::uint32_t w = 1920, h = 1080;
  std::vector<std::uint8_t> src(std::size_t(w) * h * 4, 0);
  auto at = [&](std::uint32_t x, std::uint32_t y) { return src.data() + (std::size_t(y) * w + x) * 4; };
  // 4 x 4 boxes: every pixel counts. The first box holds 0..15 in red.
  for (std::uint32_t i = 0; i < 16; ++i) at(i % 4, i / 4)[0] = std::uint8_t(i * 16);
  auto small = scale_rgba(src, w, h, 480, 270);
  ASSERT_EQ(small.size(), 480u * 270 * 4);
  EXPECT_EQ(small[0], (15 * 16 * 16 / 2) / 16);  // the mean of 0, 16, ..., 240
  // 32 x 31 boxes: only the 4 x 4 grid with steps of 8 is read. Red on the
  // grid, green everywhere else in the first box.
  std::fill(src.begin(), src.end(), 0);
  for (std::uint32_t y = 0; y < 31; ++y)
    for (std::uint32_t x = 0; x < 32; ++x) {
      const bool grid = x % 8 == 0 && y % 8 == 0;
      at(x, y)[grid ? 0 : 1] = 255;
    }
  auto thumb = scale_rgba(src, w, h, 60, 34);
  EXPECT_EQ(thumb[0], 255);
  EXPECT_EQ(thumb[1], 0);
}

TEST(ScaleRgba, DegenerateSources) {
  const std::vector<std::uint8_t> short_src(4 * 3, 200);  // 3 pixels for a 2 x 2 picture
  EXPECT_EQ(scale_rgba(short_src, 2, 2, 1, 1), std::vector<std::uint8_t>(4, 0));
  EXPECT_EQ(scale_rgba(short_src, 0, 2, 2, 1), std::vector<std::uint8_t>(8, 0));
  // Target sizes of 0 count as 1; enlarging repeats pixels.
  const std::vector<std::uint8_t> one = {1, 2, 3, 4};
  EXPECT_EQ(scale_rgba(one, 1, 1, 0, 0), one);
  EXPECT_EQ(scale_rgba(one, 1, 1, 2, 1), (std::vector<std::uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
}

}  // namespace convert_color_test
}  // namespace dravelin::video::convert
