// PNG encoding of a colour image, into memory.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "uitk/image.hpp"

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wsign-compare"
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>
#pragma GCC diagnostic pop

namespace uitk {

namespace {

// The encoder may deliver its output in several pieces, so each call appends to the vector passed
// as context.
void append_bytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<std::uint8_t>*>(context);
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  out->insert(out->end(), bytes, bytes + size);
}

}  // namespace

// Returns nullopt on success and a message on failure; `out` is emptied first, so a rejected size
// leaves no bytes of an earlier image.
std::optional<std::string> encode_png(const ColorImage& image, std::vector<std::uint8_t>& out) {
  out.clear();
  if (image.width < 0 || image.height < 0) return std::string("number too large to fit in target type");
  const auto w = std::uint64_t(image.width), h = std::uint64_t(image.height);
  if (w > std::numeric_limits<std::uint32_t>::max() || h > std::numeric_limits<std::uint32_t>::max())
    return std::string("number too large to fit in target type");
  // Dividing the limit keeps w * h * 4 on the next line from wrapping; the test on w avoids a
  // division by zero.
  if (w != 0 && h > std::numeric_limits<std::uint64_t>::max() / 4 / w) return std::string("bad image size");
  if (std::uint64_t(image.pixels.size()) * 4 < w * h * 4) return std::string("bad image size");
  // The row stride is passed as an int, so the width may be at most 536870911. A 0 by 5 image
  // passes the checks above and stops here.
  if (w == 0 || h == 0 || w * 4 > std::uint64_t(std::numeric_limits<int>::max()))
    return std::string("the PNG encoder cannot write an image of that size");
  static_assert(sizeof(Color32) == 4);
  if (stbi_write_png_to_func(&append_bytes, &out, image.width, image.height, 4, image.pixels.data(), image.width * 4) ==
      0)
    return std::string("the PNG encoder failed");
  return std::nullopt;
}

}  // namespace uitk
