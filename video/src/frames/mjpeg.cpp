#include "video/frames/mjpeg.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
// jpeglib.h needs size_t and FILE declared first.
#include <jerror.h>
#include <jpeglib.h>

namespace dravelin::video::mjpeg {
namespace {

// The library reports errors through a callback that must not return: it
// jumps back to decode_into with the message kept here.
struct ErrorExit {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

[[noreturn]] void on_error(j_common_ptr cinfo) {
  auto* e = reinterpret_cast<ErrorExit*>(cinfo->err);
  e->mgr.format_message(cinfo, e->message);
  std::longjmp(e->jump, 1);
}

// Warnings (level -1) mean damaged data: they end the decode like errors.
// Trace messages are dropped.
void on_message(j_common_ptr cinfo, int level) {
  if (level < 0) on_error(cinfo);
}

struct Decode {
  jpeg_decompress_struct cinfo;
  ErrorExit error;
  RgbaImage image;
  JpegError::Kind failure = JpegError::Kind::Failed;
  bool created = false;
};

std::uint64_t coefficient_bytes(const jpeg_decompress_struct& cinfo) {
  std::uint64_t total = 0;
  for (int c = 0; c < cinfo.num_components; ++c)
    total += std::uint64_t(cinfo.comp_info[c].width_in_blocks) * cinfo.comp_info[c].height_in_blocks * sizeof(JBLOCK);
  return total;
}

// Returns false with the message in d.error on failure. Only plain data live
// in `d`, so the jump back skips no destructor.
bool decode_into(Decode& d, std::span<const std::uint8_t> bytes) {
  jpeg_decompress_struct& cinfo = d.cinfo;
  cinfo.err = jpeg_std_error(&d.error.mgr);
  d.error.mgr.error_exit = on_error;
  d.error.mgr.emit_message = on_message;
  d.error.message[0] = 0;
  if (setjmp(d.error.jump)) return false;
  jpeg_create_decompress(&cinfo);
  d.created = true;
  cinfo.mem->max_memory_to_use = long(kMemoryLimit);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);

  const std::uint64_t pixels = std::uint64_t(cinfo.image_width) * cinfo.image_height;
  if (pixels > kMaxPixels) {
    d.failure = JpegError::Kind::TooLarge;
    std::snprintf(d.error.message, sizeof d.error.message, "picture too large");
    return false;
  }
  // The output and, for progressive or multi-scan images, the whole
  // image's coefficients held at once.
  std::uint64_t need = pixels * 4;
  if (jpeg_has_multiple_scans(&cinfo)) need += coefficient_bytes(cinfo);
  if (need > kMemoryLimit) {
    std::snprintf(d.error.message, sizeof d.error.message, "a %ux%u JPEG image needs more than 512 MiB to decode",
                  cinfo.image_width, cinfo.image_height);
    return false;
  }
  const bool cmyk = cinfo.jpeg_color_space == JCS_CMYK || cinfo.jpeg_color_space == JCS_YCCK;
  cinfo.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_RGBA;
  jpeg_start_decompress(&cinfo);
  d.image.width = cinfo.output_width;
  d.image.height = cinfo.output_height;
  const std::size_t stride = std::size_t(cinfo.output_width) * 4;
  // The rows grow as they are decoded, so damaged data that fail early
  // never touch the memory of the whole picture.
  d.image.rgba.reserve(stride * cinfo.output_height);
  while (cinfo.output_scanline < cinfo.output_height) {
    d.image.rgba.resize(stride * (cinfo.output_scanline + 1));
    std::uint8_t* out = d.image.rgba.data() + stride * cinfo.output_scanline;
    JSAMPROW rows[1] = {out};
    if (jpeg_read_scanlines(&cinfo, rows, 1) != 1) {
      d.image.rgba.resize(stride * cinfo.output_scanline);
      break;
    }
    if (cmyk) {
      // Inverted CMYK as Adobe writes it: each colour is its ink times black.
      for (std::size_t x = 0; x < cinfo.output_width; ++x) {
        std::uint8_t* p = out + 4 * x;
        const unsigned k = p[3];
        p[0] = std::uint8_t(p[0] * k / 255);
        p[1] = std::uint8_t(p[1] * k / 255);
        p[2] = std::uint8_t(p[2] * k / 255);
        p[3] = 255;
      }
    }
  }
  if (d.image.rgba.size() != stride * cinfo.output_height) {
    std::snprintf(d.error.message, sizeof d.error.message, "the JPEG image ended early");
    return false;
  }
  jpeg_finish_decompress(&cinfo);
  return true;
}

}  // namespace

std::expected<RgbaImage, JpegError> decode(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return std::unexpected(JpegError{JpegError::Kind::Failed, "empty JPEG data"});
  auto d = std::make_unique<Decode>();
  std::memset(&d->cinfo, 0, sizeof d->cinfo);
  const bool ok = decode_into(*d, bytes);
  if (d->created) jpeg_destroy_decompress(&d->cinfo);
  if (!ok) return std::unexpected(JpegError{d->failure, d->error.message});
  return std::move(d->image);
}

}  // namespace dravelin::video::mjpeg
