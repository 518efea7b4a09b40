#pragma once
// Decoded Y, Cb and Cr planes to 8-bit RGBA in 16.16 fixed point, the choice
// of conversion matrix for a picture, and the sampled box filter that shrinks
// RGBA pictures for thumbnails.

#include <cstdint>
#include <span>
#include <vector>

namespace dravelin::video::convert {

// The conversion coefficients of one picture, each the real value times
// 65536 rounded to the nearest integer (halves away from zero).
struct ColorMatrix {
  std::int32_t cr_to_r = 0;  // 2 (1 - Kr)
  std::int32_t cb_to_g = 0;  // 2 (1 - Kb) Kb / Kg
  std::int32_t cr_to_g = 0;  // 2 (1 - Kr) Kr / Kg
  std::int32_t cb_to_b = 0;  // 2 (1 - Kb)
  bool full_range = false;   // samples use 0..255 instead of the limited range

  // The coefficients for the luma weights Kr and Kb.
  static ColorMatrix from_weights(double kr, double kb, bool full_range);
  static ColorMatrix bt601(bool full_range);
  static ColorMatrix bt709(bool full_range);
  // By the matrix_coefficients code the bitstream carries (ITU-T H.273):
  // BT.601 for 5 and 6, BT.709 for 1, otherwise by the picture's height
  // (BT.601 below 600 rows).
  static ColorMatrix choose(std::uint8_t matrix_code, std::uint32_t height, bool full_range);

  bool operator==(const ColorMatrix&) const = default;
};

// Y, Cb, Cr planes (row-major; Cb and Cr share `chroma_stride`) to
// width * height * 4 bytes of RGBA. Each chroma sample covers h x v luma
// samples (factors of 0 count as 1). Samples past the end of a plane read
// as black luma and neutral chroma.
std::vector<std::uint8_t> ycbcr_to_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> y,
                                        std::size_t y_stride, std::span<const std::uint8_t> cb,
                                        std::span<const std::uint8_t> cr, std::size_t chroma_stride,
                                        std::uint32_t h_sub, std::uint32_t v_sub, const ColorMatrix& matrix);

// RGBA of source_width x source_height resampled to target_width x
// target_height (sizes of 0 count as 1) by averaging at most 4 x 4 samples of
// each source box. A source shorter than its stated size gives transparent
// black.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> source, std::uint32_t source_width,
                                     std::uint32_t source_height, std::uint32_t target_width,
                                     std::uint32_t target_height);

}  // namespace dravelin::video::convert
