#pragma once
// Images handed to and read back from the renderer.
#include "uitk/color.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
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

// The image as PNG bytes in `out`; the reason when it cannot be encoded
// (a size the encoder cannot take, fewer pixels than the size says).
std::optional<std::string> encode_png(const ColorImage& image, std::vector<std::uint8_t>& out);

// One-channel coverage (the font atlas).
struct AlphaImage {
  int width = 0, height = 0;
  std::vector<uint8_t> pixels;
};

}  // namespace uitk
