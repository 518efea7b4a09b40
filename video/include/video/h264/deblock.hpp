#pragma once
// The in-loop deblocking filter: one macroblock at a time, in place, in the
// planes of the picture being decoded (`deblock::filter_macroblock`, declared
// with the other slice decoding operations in slicedec.hpp), and the pieces of
// its boundary strength decision.

#include <array>
#include <cstdint>

#include "video/h264/simd.hpp"
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264::deblock {

// The motion of one 4x4 block as the strength decision compares it.
struct BlockMotion {
  // Picture identifier used through list 0 and list 1; -1 when the list is
  // not used, -2 when the reference index lies past the end of its list.
  std::int32_t picture_l0 = -1;
  std::int32_t picture_l1 = -1;
  MotionVector mv_l0{};
  MotionVector mv_l1{};
  std::uint8_t vector_count = 0;  // lists used
};

// Picture identifiers of the four 8x8 blocks of a macroblock, per list.
struct PartitionPictures {
  std::array<std::int32_t, 4> l0{-1, -1, -1, -1};
  std::array<std::int32_t, 4> l1{-1, -1, -1, -1};
};

PartitionPictures partition_pictures(const MbRecord& mb, const SliceInfo& slice) noexcept;

// The motion of 4x4 block `block` (raster x + 4y) of `mb`.
BlockMotion block_motion(const MbRecord& mb, const PartitionPictures& pictures, unsigned block) noexcept;

// Whether two blocks on the sides of an edge need strength 1 on motion grounds.
bool motion_differs(const BlockMotion& p, const BlockMotion& q) noexcept;

// The boundary strengths of one macroblock, edge * 4 + segment; edge 0 is the
// left (vertical) or top (horizontal) macroblock edge.
struct EdgeStrengths {
  std::array<std::uint8_t, 16> vertical{};
  std::array<std::uint8_t, 16> horizontal{};
};

// Strengths of macroblock `address`, with its left and top macroblock edges
// counted only when `left_edge` / `top_edge` say they are filtered.
EdgeStrengths edge_strengths(const PictureState& state, std::uint32_t address, std::uint32_t mb_width, bool left_edge,
                             bool top_edge) noexcept;

// filter_macroblock at a chosen vector level (one that simd::available()
// lists); every level filters alike.
void filter_macroblock(PictureState& state, std::uint32_t address, std::uint32_t mb_width, simd::Level level);

}  // namespace dravelin::video::h264::deblock
