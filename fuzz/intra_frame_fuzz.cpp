// The intra-coded picture decoders on any bytes: a ProRes frame (at its own
// depth and at 8 bits) and a Motion JPEG sample. What decodes has planes of
// the announced size and samples inside the announced depth, decodes the same
// way into a reused frame record, and converts to RGBA of the right size.

#include "fuzz_check.hpp"

#include "video/convert/color.hpp"
#include "video/frames/mjpeg.hpp"
#include "video/prores/decode.hpp"

#include <algorithm>

namespace convert = dravelin::video::convert;
namespace mjpeg = dravelin::video::mjpeg;
namespace prores = dravelin::video::prores;
namespace fuzz = dravelin::fuzz;

namespace {

void check_frame(const prores::ProResFrame& f, const prores::FrameHeader& h) {
  FUZZ_CHECK(f.width == h.width && f.height == h.height);
  FUZZ_CHECK(std::uint64_t(f.width) * f.height <= prores::kMaxPixels);
  const std::size_t luma = std::size_t(f.width) * f.height;
  FUZZ_CHECK(f.y.size() == luma);
  FUZZ_CHECK(f.cb.size() == std::size_t(f.chroma_width()) * f.height);
  FUZZ_CHECK(f.cr.size() == f.cb.size());
  FUZZ_CHECK(f.alpha.has_value() == (h.alpha_channel_type != 0));
  if (f.alpha) FUZZ_CHECK(f.alpha->size() == luma);
  const std::uint32_t top = (std::uint32_t(1) << f.bit_depth) - 1;
  for (const auto* plane : {&f.y, &f.cb, &f.cr})
    FUZZ_CHECK(std::all_of(plane->begin(), plane->end(), [&](auto v) { return v <= top; }));
  if (f.alpha) FUZZ_CHECK(std::all_of(f.alpha->begin(), f.alpha->end(), [&](auto v) { return v <= top; }));
}

void fuzz_prores(std::span<const std::uint8_t> bytes) {
  const auto header = prores::FrameHeader::parse(bytes);
  auto frame = prores::decode_frame(bytes);
  if (!header) {
    FUZZ_CHECK(!frame && frame.error() == header.error());
    return;
  }
  if (!frame) {
    FUZZ_CHECK(!frame.error().message().empty());
    return;
  }
  check_frame(*frame, *header);

  // Into a record that holds another frame's planes: the same result.
  prores::ProResFrame reused = *frame;
  reused.alpha = std::vector<std::uint16_t>(3, 7);
  auto eight = prores::decode_frame_into(bytes, {8}, reused);
  FUZZ_CHECK(eight.has_value());
  check_frame(reused, *header);
  FUZZ_CHECK(reused.bit_depth == 8);

  std::vector<std::uint8_t> y(reused.y.begin(), reused.y.end());
  std::vector<std::uint8_t> cb(reused.cb.begin(), reused.cb.end());
  std::vector<std::uint8_t> cr(reused.cr.begin(), reused.cr.end());
  const auto rgba = convert::ycbcr_to_rgba(
      reused.width, reused.height, y, reused.width, cb, cr, reused.chroma_width(), reused.chroma_444 ? 1 : 2, 1,
      convert::ColorMatrix::choose(reused.matrix_coefficients, reused.height, false));
  FUZZ_CHECK(rgba.size() == std::size_t(reused.width) * reused.height * 4);
  const auto thumb = convert::scale_rgba(rgba, reused.width, reused.height, 7, 5);
  FUZZ_CHECK(thumb.size() == 7 * 5 * 4);
}

void fuzz_jpeg(std::span<const std::uint8_t> bytes) {
  const auto image = mjpeg::decode(bytes);
  if (!image) {
    FUZZ_CHECK(!image.error().message.empty());
    return;
  }
  FUZZ_CHECK(std::uint64_t(image->width) * image->height <= mjpeg::kMaxPixels);
  FUZZ_CHECK(image->rgba.size() == std::size_t(image->width) * image->height * 4);
  for (std::size_t i = 3; i < image->rgba.size(); i += 4) FUZZ_CHECK(image->rgba[i] == 255);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto bytes = fuzz::bytes_of(data, size);
  fuzz_prores(bytes);
  fuzz_jpeg(bytes);
  return 0;
}
