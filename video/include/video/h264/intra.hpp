#pragma once
// Intra prediction of 8-bit 4:2:0 macroblocks, straight in the picture's planes.
//
// Neighbour flags: one byte each, 0 or 1, packed in a 32-bit word: byte 0 left,
// byte 1 top, byte 2 top-left, byte 3 top-right.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "video/h264/transform.hpp"

namespace dravelin::video::h264::intra {

constexpr std::uint32_t kLeft = 1u << 0;
constexpr std::uint32_t kTop = 1u << 8;
constexpr std::uint32_t kTopLeft = 1u << 16;
constexpr std::uint32_t kTopRight = 1u << 24;

// Samples around a 4x4 or 8x8 block: 0..15 the row above (N..2N-1 above and to
// the right), 16..23 the column to the left, 24 the corner. 128 where missing.
using IntraNeighbours = std::array<std::int32_t, 25>;

IntraNeighbours neighbours_nxn(const std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int n,
                               std::uint32_t flags) noexcept;
// Writes the N x N prediction of mode 0..8 at block (its top-left sample).
void predict_nxn(int mode, const IntraNeighbours& p, int n, std::uint32_t flags, std::uint8_t* block,
                 std::size_t stride) noexcept;
// Gathers with N = 8, filters the reference samples and predicts.
void predict_8x8(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                 std::uint32_t flags) noexcept;
void predict_16x16(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                   std::uint32_t flags) noexcept;
void predict_chroma(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                    std::uint32_t flags) noexcept;

// Whether the 4x4 block at (x, y) inside a macroblock, y > 0, has its
// top-right neighbour inside the macroblock already decoded.
bool inner_top_right_available(int x, int y) noexcept;

// Usable neighbouring macroblocks (left A, top B, top-right C, top-left D),
// already subject to availability and the constrained intra rule.
struct MbNeighbours {
  bool a = false, b = false, c = false, d = false;
};
// The flags of the 4x4 block at (x, y), 0..3 each, of the current macroblock.
std::uint32_t flags_4x4(int x, int y, MbNeighbours mb) noexcept;
// The flags of 8x8 block 0..3: its top-left cell's, the top-right replaced.
std::uint32_t flags_8x8(int block8, MbNeighbours mb) noexcept;
// Left, top and top-left of the whole macroblock (16x16 and chroma).
std::uint32_t flags_macroblock(MbNeighbours mb) noexcept;

// Reconstruction of an intra macroblock at (mb_x, mb_y) in macroblocks: each
// block is predicted and gets its residual before the next is predicted; the
// luma mask ends cleared. modes: per 4x4 cell in raster order (an 8x8 block
// reads its top-left cell). A macroblock outside the plane is a failed
// internal check.
void reconstruct_4x4(ResidualBuffer& r, Plane luma, std::size_t mb_x, std::size_t mb_y,
                     std::span<const std::uint8_t, 16> modes, MbNeighbours mb);
void reconstruct_8x8(ResidualBuffer& r, Plane luma, std::size_t mb_x, std::size_t mb_y,
                     std::span<const std::uint8_t, 16> modes, MbNeighbours mb);
void reconstruct_16x16(ResidualBuffer& r, Plane luma, std::size_t mb_x, std::size_t mb_y, int mode, MbNeighbours mb);
// Predicts Cb and Cr with one mode, then adds their residual.
void reconstruct_chroma(ResidualBuffer& r, Plane cb, Plane cr, std::size_t mb_x, std::size_t mb_y, int mode,
                        MbNeighbours mb);

}  // namespace dravelin::video::h264::intra
