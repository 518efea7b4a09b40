/*
 * Converts planar 8-bit YCbCr pictures to packed RGBA and shrinks or enlarges RGBA pictures. A
 * ColorMatrix, chosen first from the stream's matrix code and picture height, carries 16.16
 * fixed-point coefficients and the range flag. ycbcr_to_rgba settles zero arguments and the range
 * once, then goes row by row, sending rows that fit inside the planes through an unchecked loop
 * and the others through one that tests each index. Both loops end in the same per-pixel
 * arithmetic. scale_rgba is independent of this and works on finished RGBA. Nothing is kept
 * between calls.
 */
#include "video/convert/color.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace dravelin::video::convert {
namespace {

// Saturates instead of casting directly, because converting an out-of-range double to an integer
// is undefined behaviour. For example, 1.402 becomes 91881.
std::int32_t fixed_16_16(double value) {
  const double scaled = std::round(value * 65536.0);  // halves away from zero
  constexpr double lo = std::numeric_limits<std::int32_t>::min();
  constexpr double hi = std::numeric_limits<std::int32_t>::max();
  // Negated so that NaN, for which every comparison is false, also ends here and never reaches the
  // cast.
  if (!(scaled >= lo)) return std::numeric_limits<std::int32_t>::min();
  if (scaled > hi) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(scaled);
}

// Some YCbCr triples lie outside the RGB cube; without the clamp a result of 260 would wrap to 4.
std::uint8_t clamp_byte(std::int32_t v) { return static_cast<std::uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Derives the coefficients from the red and blue luma weights, green being what is left of 1. Both
// green terms are stored positive and subtracted later. With BT.601 weights, cb_to_g is 1.772 *
// 0.114 / 0.587, about 0.3441, stored as 22553.
ColorMatrix ColorMatrix::from_weights(double kr, double kb, bool full_range) {
  const double kg = 1.0 - kr - kb;
  ColorMatrix m;
  m.cr_to_r = fixed_16_16(2.0 * (1.0 - kr));
  m.cb_to_g = fixed_16_16(2.0 * (1.0 - kb) * kb / kg);
  m.cr_to_g = fixed_16_16(2.0 * (1.0 - kr) * kr / kg);
  m.cb_to_b = fixed_16_16(2.0 * (1.0 - kb));
  m.full_range = full_range;
  return m;
}

ColorMatrix ColorMatrix::bt601(bool full_range) { return from_weights(0.299, 0.114, full_range); }
ColorMatrix ColorMatrix::bt709(bool full_range) { return from_weights(0.2126, 0.0722, full_range); }

ColorMatrix ColorMatrix::choose(std::uint8_t matrix_code, std::uint32_t height, bool full_range) {
  if (matrix_code == 5 || matrix_code == 6) return bt601(full_range);
  if (matrix_code == 1) return bt709(full_range);
  // Any other code is decided by size: 576 lines give BT.601, 720 lines BT.709.
  return height < 600 ? bt601(full_range) : bt709(full_range);
}

namespace {

// Expects u and v already centred on zero. With the BT.601 and BT.709 coefficients every sum stays
// far within 32 bits.
template <bool Full>
inline void put_pixel(std::int32_t luma, std::int32_t u, std::int32_t v, const ColorMatrix& m, std::uint8_t* px) {
  std::int32_t yf;
  if constexpr (Full) {
    yf = luma * 65536;
  } else {
    // The offset is 16 * 76309, so luma 16 gives exactly 0, and luma 235 rounds to 255.
    yf = luma * 76309 - 1220944;  // (Y - 16) * 255 / 219
    u = (u * 74606) >> 16;        // * 255 / 224
    v = (v * 74606) >> 16;
  }
  // Adding 32768, one half in 16.16, makes the shift round to nearest rather than down.
  px[0] = clamp_byte((yf + m.cr_to_r * v + 32768) >> 16);
  px[1] = clamp_byte((yf + 32768 - (m.cb_to_g * u + m.cr_to_g * v)) >> 16);
  px[2] = clamp_byte((yf + m.cb_to_b * u + 32768) >> 16);
  px[3] = 255;
}

// One row whose samples all lie inside the planes.
template <bool Full>
void convert_row(const std::uint8_t* y, const std::uint8_t* cb, const std::uint8_t* cr, std::uint32_t width,
                 std::uint32_t h_sub, const ColorMatrix& m, std::uint8_t* px) {
  // The subsampling is tested once per row, keeping the branch out of the pixel loops and sparing
  // the common cases a division.
  if (h_sub == 2) {
    for (std::uint32_t x = 0; x < width; ++x, px += 4)
      put_pixel<Full>(y[x], std::int32_t(cb[x >> 1]) - 128, std::int32_t(cr[x >> 1]) - 128, m, px);
  } else if (h_sub == 1) {
    for (std::uint32_t x = 0; x < width; ++x, px += 4)
      put_pixel<Full>(y[x], std::int32_t(cb[x]) - 128, std::int32_t(cr[x]) - 128, m, px);
  } else {
    for (std::uint32_t x = 0; x < width; ++x, px += 4)
      put_pixel<Full>(y[x], std::int32_t(cb[x / h_sub]) - 128, std::int32_t(cr[x / h_sub]) - 128, m, px);
  }
}

// Any row: samples past the end of a plane read as black luma and neutral
// chroma.
template <bool Full>
void convert_row_checked(std::span<const std::uint8_t> y, std::size_t y_row, std::span<const std::uint8_t> cb,
                         std::span<const std::uint8_t> cr, std::size_t c_row, std::uint32_t width, std::uint32_t h_sub,
                         const ColorMatrix& m, std::uint8_t* px) {
  for (std::uint32_t x = 0; x < width; ++x, px += 4) {
    const std::size_t yi = y_row + x;
    const std::size_t ci = c_row + x / h_sub;
    const std::int32_t luma = yi < y.size() ? y[yi] : 16;
    const std::int32_t u = ci < cb.size() ? std::int32_t(cb[ci]) - 128 : 0;
    const std::int32_t v = ci < cr.size() ? std::int32_t(cr[ci]) - 128 : 0;
    put_pixel<Full>(luma, u, v, m, px);
  }
}

template <bool Full>
void convert_rows(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> y, std::size_t y_stride,
                  std::span<const std::uint8_t> cb, std::span<const std::uint8_t> cr, std::size_t chroma_stride,
                  std::uint32_t h_sub, std::uint32_t v_sub, const ColorMatrix& m, std::uint8_t* px) {
  // Chroma samples a row needs, rounded up: width 5 with h_sub 2 needs 3. Width must be at least
  // 1, or the subtraction wraps.
  const std::size_t chroma_span = std::size_t(width - 1) / h_sub + 1;
  for (std::uint32_t row = 0; row < height; ++row, px += std::size_t(width) * 4) {
    const std::size_t y_row = std::size_t(row) * y_stride;
    const std::size_t c_row = std::size_t(row / v_sub) * chroma_stride;
    // Tests the samples used rather than the stride, so a last row without its padding still takes
    // the fast path.
    const bool inside =
        y_row + width <= y.size() && c_row + chroma_span <= cb.size() && c_row + chroma_span <= cr.size();
    if (inside)
      convert_row<Full>(y.data() + y_row, cb.data() + c_row, cr.data() + c_row, width, h_sub, m, px);
    else
      convert_row_checked<Full>(y, y_row, cb, cr, c_row, width, h_sub, m, px);
  }
}

}  // namespace

std::vector<std::uint8_t> ycbcr_to_rgba(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> y,
                                        std::size_t y_stride, std::span<const std::uint8_t> cb,
                                        std::span<const std::uint8_t> cr, std::size_t chroma_stride,
                                        std::uint32_t h_sub, std::uint32_t v_sub, const ColorMatrix& m) {
  if (width == 0 || height == 0) return {};
  // Both factors are divisors further down, and the row helpers rely on this replacement.
  if (h_sub == 0) h_sub = 1;
  if (v_sub == 0) v_sub = 1;
  // Widened before multiplying, so the product is not computed in 32 bits.
  std::vector<std::uint8_t> out(std::size_t(width) * height * 4);
  if (m.full_range)
    convert_rows<true>(width, height, y, y_stride, cb, cr, chroma_stride, h_sub, v_sub, m, out.data());
  else
    convert_rows<false>(width, height, y, y_stride, cb, cr, chroma_stride, h_sub, v_sub, m, out.data());
  return out;
}

// Averages a box of source pixels for each target pixel, reading at most 4 by 4 of them, so the
// cost follows the target size. A zero target side becomes 1.
std::vector<std::uint8_t> scale_rgba(std::span<const std::uint8_t> source, std::uint32_t sw, std::uint32_t sh,
                                     std::uint32_t tw, std::uint32_t th) {
  if (tw == 0) tw = 1;
  if (th == 0) th = 1;
  std::vector<std::uint8_t> out(std::size_t(tw) * th * 4);
  // Dividing the size avoids overflow in sw * sh * 4, and the zero tests must come first. A source
  // too short yields a zero-filled picture of the target size.
  if (sw == 0 || sh == 0 || source.size() / 4 / sw < sh) return out;
  const std::uint64_t w = sw, h = sh;
  std::uint8_t* px = out.data();
  for (std::uint64_t ty = 0; ty < th; ++ty) {
    const std::uint64_t y0 = h * ty / th;
    // Keeps at least one row in the box when enlarging. From 10 rows to 4, target row 1 covers
    // source rows 2 to 4; from 2 to 4, it covers row 0 alone.
    const std::uint64_t y1 = std::min(h, std::max(h * (ty + 1) / th, y0 + 1));
    // The span divided by 4, rounded up: 10 rows give step 3 and read offsets 0, 3, 6 and 9.
    const std::uint64_t ystep = std::max<std::uint64_t>(1, (y1 - y0 + 3) / 4);
    for (std::uint64_t tx = 0; tx < tw; ++tx, px += 4) {
      const std::uint64_t x0 = w * tx / tw;
      const std::uint64_t x1 = std::min(w, std::max(w * (tx + 1) / tw, x0 + 1));
      const std::uint64_t xstep = std::max<std::uint64_t>(1, (x1 - x0 + 3) / 4);
      std::uint32_t sum[4] = {0, 0, 0, 0};
      std::uint32_t count = 0;
      for (std::uint64_t sy = y0; sy < y1; sy += ystep) {
        for (std::uint64_t sx = x0; sx < x1; sx += xstep) {
          const std::uint64_t at = (sy * w + sx) * 4;
          if (at + 4 > source.size()) continue;
          for (int c = 0; c < 4; ++c) sum[c] += source[at + c];
          ++count;
        }
      }
      if (count == 0) count = 1;
      // The average is truncated, and alpha is averaged like the colours, without weighting them
      // by it.
      for (int c = 0; c < 4; ++c) px[c] = static_cast<std::uint8_t>(sum[c] / count);
    }
  }
  return out;
}

}  // namespace dravelin::video::convert
