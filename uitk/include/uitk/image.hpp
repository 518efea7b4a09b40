#pragma once
// Images handed to and read back from the renderer.
#include "uitk/color.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uitk {

// Premultiplied RGBA pixels, row by row from the top.
struct ColorImage {
  int width = 0, height = 0;
  std::vector<Color32> pixels;
  ColorImage() = default;
  ColorImage(int w, int h, Color32 fill = {}) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
  Color32 at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
  Color32& at(int x, int y) { return pixels[static_cast<size_t>(y) * width + x]; }
};

// One-channel coverage (the font atlas).
struct AlphaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace uitk
