/*
 * Encodes an image as PNG in memory before opening the file, so a failed encoding leaves an
 * existing file at the path untouched.
 */
#include <cstdio>
#include <vector>

#include "uitk/platform_sdl.hpp"

namespace uitk::sdl {

bool write_png(const std::string& path, const ColorImage& image) {
  std::vector<std::uint8_t> bytes;
  if (encode_png(image, bytes)) return false;
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace uitk::sdl
