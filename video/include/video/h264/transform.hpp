#pragma once
// Dequantisation, inverse transforms and the residual buffer of a slice.
//
// Levels of crafted streams may be large enough that level times LevelScale
// leaves 32 bits; the products, sums and shifts here wrap modulo 2^32 instead
// of overflowing, which leaves every valid stream's result unchanged.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "video/h264/simd.hpp"

namespace dravelin::video::h264 {

// LevelScale4x4 and LevelScale8x8 of one picture parameter set.
// 8x8 lists (Intra Y, Inter Y, Intra Cb, Inter Cb, Intra Cr, Inter Cr): list i,
// m = qP % 6, raster position k at 384 i + 64 m + k. 4x4 lists from 2304
// (Intra Y, Intra Cb, Intra Cr, Inter Y, Inter Cb, Inter Cr): 2304 + 96 i + 16 m + k.
struct LevelScaleTables {
  static constexpr std::size_t k4x4Base = 2304;
  std::array<std::int32_t, 2880> values{};

  // The 16 values of 4x4 list i (0..5) for qP % 6 = m, raster order.
  const std::int32_t* scale_4x4(unsigned list, unsigned m) const noexcept {
    return values.data() + k4x4Base + 96 * list + 16 * m;
  }
  // The 64 values of 8x8 list i (0..5) for qP % 6 = m, raster order.
  const std::int32_t* scale_8x8(unsigned list, unsigned m) const noexcept {
    return values.data() + 384 * list + 64 * m;
  }
};

// The residual of the macroblock being decoded; zero at creation, and each
// block and mask is returned to zero after use.
struct ResidualBuffer {
  std::array<std::int32_t, 256> luma{};  // 16 4x4 blocks or 4 8x8 blocks, raster
  std::array<std::int32_t, 64> cb{};     // 4 4x4 blocks
  std::array<std::int32_t, 64> cr{};
  std::array<std::uint8_t, 256> pred_l0_luma{};
  std::array<std::uint8_t, 256> pred_l1_luma{};
  std::array<std::uint8_t, 64> pred_l0_cb{};
  std::array<std::uint8_t, 64> pred_l0_cr{};
  std::array<std::uint8_t, 64> pred_l1_cb{};
  std::array<std::uint8_t, 64> pred_l1_cr{};
  std::uint16_t luma_mask = 0;
  std::uint8_t cb_mask = 0;
  std::uint8_t cr_mask = 0;
};

// One plane of the picture being decoded.
struct Plane {
  std::uint8_t* data = nullptr;
  std::size_t stride = 0;
  std::size_t size = 0;  // bytes from data to the end of the plane
};

namespace transform {

// Builds LevelScale from scaling lists in zig-zag order: six 4x4 lists
// (Intra Y, Cb, Cr, Inter Y, Cb, Cr) and six 8x8 lists (Intra Y, Inter Y,
// Intra Cb, Inter Cb, Intra Cr, Inter Cr).
LevelScaleTables level_scale_tables(std::span<const std::array<std::uint8_t, 16>, 6> lists_4x4,
                                    std::span<const std::array<std::uint8_t, 64>, 6> lists_8x8);
// The tables of flat lists (all 16).
LevelScaleTables flat_level_scale_tables();

// Scales 16 levels in 4x4 zig-zag order into raster positions of out (which
// holds zeros); with ac_only position 0 is skipped. scale: 16 raster values for
// qP % 6. Returns whether any level was non-zero. `positions`, when not
// empty, lists the zig-zag positions of every non-zero level (as the entropy
// decoder found them), and only those are looked at.
bool dequant_4x4(std::span<const std::int32_t, 16> levels, const std::int32_t* scale, int qp, bool ac_only,
                 std::span<std::int32_t, 16> out, std::span<const std::uint8_t> positions = {}) noexcept;
// Likewise for 64 levels in 8x8 zig-zag order.
bool dequant_8x8(std::span<const std::int32_t, 64> levels, const std::int32_t* scale, int qp,
                 std::span<std::int32_t, 64> out, std::span<const std::uint8_t> positions = {}) noexcept;

// Intra 16x16 DC: c holds the levels placed by the inverse 4x4 zig-zag (raster);
// replaced by the scaled results, position (i, j) belonging to luma block j + 4i.
// scale is the Intra Y 4x4 value at position 0 for qP % 6.
void inverse_luma_dc(std::span<std::int32_t, 16> c, int qp, std::int32_t scale) noexcept;
// Chroma DC of 4:2:0: c0..c3 in raster order, replaced by the DC values of
// chroma blocks 0..3. scale is the 4x4 value at position 0 for QPc % 6.
void inverse_chroma_dc(std::span<std::int32_t, 4> c, int qp_c, std::int32_t scale) noexcept;

// Inverse 4x4 / 8x8 transform of raster coefficients, (x + 32) >> 6, added to
// the samples at destination and clipped to 0..255. remaining is the number of
// bytes from destination to the end of the plane; a block that would not fit is
// left alone.
void add_4x4(std::span<const std::int32_t, 16> coefficients, std::uint8_t* destination, std::size_t remaining,
             std::size_t stride) noexcept;
void add_8x8(std::span<const std::int32_t, 64> coefficients, std::uint8_t* destination, std::size_t remaining,
             std::size_t stride) noexcept;
// add_8x8 at a chosen vector level (one that simd::available() lists).
void add_8x8(simd::Level level, std::span<const std::int32_t, 64> coefficients, std::uint8_t* destination,
             std::size_t remaining, std::size_t stride) noexcept;
// The plain forms, which the two above, run in vector registers where the
// machine has them, must equal.
void add_4x4_scalar(std::span<const std::int32_t, 16> coefficients, std::uint8_t* destination, std::size_t remaining,
                    std::size_t stride) noexcept;
void add_8x8_scalar(std::span<const std::int32_t, 64> coefficients, std::uint8_t* destination, std::size_t remaining,
                    std::size_t stride) noexcept;

// Dequantisation into the residual buffer; each sets the block's mask bit
// when something non-zero arrived and returns whether it did.
// Luma 4x4 block (raster 0..15), levels in zig-zag order.
bool dequant_luma_4x4(ResidualBuffer& r, unsigned block, std::span<const std::int32_t, 16> levels,
                      const std::int32_t* scale, int qp, bool ac_only,
                      std::span<const std::uint8_t> positions = {}) noexcept;
// Luma 8x8 block 0..3, levels in 8x8 zig-zag order.
bool dequant_luma_8x8(ResidualBuffer& r, unsigned block8, std::span<const std::int32_t, 64> levels,
                      const std::int32_t* scale, int qp, std::span<const std::uint8_t> positions = {}) noexcept;
// The 16 Intra16x16DCLevel values in zig-zag order: coefficient 0 of each block.
void luma_dc(ResidualBuffer& r, std::span<const std::int32_t, 16> levels, int qp, std::int32_t scale) noexcept;
// Chroma DC of component 0 (Cb) or 1 (Cr), levels c0..c3 in raster order.
void chroma_dc(ResidualBuffer& r, unsigned component, std::span<const std::int32_t, 4> levels, int qp_c,
               std::int32_t scale) noexcept;
// Chroma AC block 0..3 of a component, 16 levels in zig-zag order (position 0 ignored).
bool dequant_chroma_ac(ResidualBuffer& r, unsigned component, unsigned block, std::span<const std::int32_t, 16> levels,
                       const std::int32_t* scale, int qp_c, std::span<const std::uint8_t> positions = {}) noexcept;

// Adds the residual of luma 4x4 block b (raster, 0..15) of the macroblock at
// (x0, y0) when its mask bit is set, then clears the block and the bit.
void add_luma_block_4x4(ResidualBuffer& r, unsigned block, Plane luma, std::size_t x0, std::size_t y0) noexcept;
// Likewise for 8x8 block 0..3 with the 8x8 transform.
void add_luma_block_8x8(ResidualBuffer& r, unsigned block8, Plane luma, std::size_t x0, std::size_t y0) noexcept;
// All luma blocks with set bits, then the luma mask cleared.
void add_luma_residual(ResidualBuffer& r, Plane luma, std::size_t x0, std::size_t y0, bool transform_8x8) noexcept;
// Cb then Cr blocks with set bits at chroma (cx0, cy0); their masks cleared.
void add_chroma_residual(ResidualBuffer& r, Plane cb, Plane cr, std::size_t cx0, std::size_t cy0) noexcept;

}  // namespace transform
}  // namespace dravelin::video::h264
