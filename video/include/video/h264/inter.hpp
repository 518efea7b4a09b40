#pragma once
// Motion of inter macroblocks (motion vector prediction, skipped and direct
// macroblocks, the per-slice direct scale and implicit weight tables) and the
// inter prediction of their samples from reference pictures.

#include <array>
#include <cstddef>
#include <cstdint>

#include "video/h264/simd.hpp"
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264 {

// The motion a neighbouring 4x4 block offers for one list.
struct NeighbourMotion {
  bool available = false;
  std::int8_t ref_idx = -1;  // -1 when not available or when the block does not use the list
  MotionVector mv{};
  bool operator==(const NeighbourMotion&) const = default;
};

// How the one or two predictions of a plane are combined.
struct PredWeights {
  std::uint8_t mode = 0;  // 0 plain (average or copy), 1 weighted
  std::int32_t log_wd = 0;
  std::int32_t w0 = 0;
  std::int32_t w1 = 0;
  std::int32_t o0 = 0;
  std::int32_t o1 = 0;
};

namespace slicedec {

// Per-slice tables of B slices, built when the slice context is created.
void build_direct_scale(SliceContext& ctx);
void build_implicit_weights(SliceContext& ctx);

// Motion of the 4x4 block (x, y), x and y in -1..4, relative to the current
// macroblock, for list 0 or 1.
NeighbourMotion neighbour_motion(const SliceContext& ctx, unsigned list, int x, int y);
// The predicted vector of a partition whose top-left 4x4 block is (x, y) and
// whose width is `width` 4x4 blocks; shape 1 for 16x8, 2 for 8x16, otherwise 0.
MotionVector predict_mv(const SliceContext& ctx, unsigned list, unsigned x, unsigned y, unsigned width,
                        std::int32_t ref_idx, unsigned shape, unsigned partition);
// One motion for a rectangle of 4x4 blocks: the vectors of its blocks, the
// reference indices of every 8x8 block it touches, and the motion-done bits.
void store_motion(SliceContext& ctx, unsigned x, unsigned y, unsigned width, unsigned height,
                  std::array<std::int8_t, 2> refs, std::array<MotionVector, 2> mvs);
// Direct prediction of the 8x8 blocks whose bits are set in mask.
void direct_motion(SliceContext& ctx, unsigned mask);
// Whether all reference indices of each list and all vectors of each list agree.
bool uniform_motion(const MbRecord& mb) noexcept;

// The prediction of a rectangle of 4x4 blocks of the current macroblock, into
// the planes of the picture being decoded.
void motion_compensate(SliceContext& ctx, unsigned bx, unsigned by, unsigned width, unsigned height);
// Asks the processor to fetch the reference samples that the macroblocks
// after the current one are likely to read, as its first block's vectors
// point: a hint without effect on the samples.
void prefetch_references(SliceContext& ctx) noexcept;

}  // namespace slicedec

namespace inter {

// The w by h luma and w/2 by h/2 chroma prediction of the block at luma
// position (x, y) from `reference` displaced by `mv`.
void predict_block(const DecodedPicture& reference, MotionVector mv, std::int64_t x, std::int64_t y, unsigned w,
                   unsigned h, std::uint8_t* luma, std::size_t luma_stride, std::uint8_t* cb, std::uint8_t* cr,
                   std::size_t chroma_stride);

// Quarter-sample luma interpolation; the window's top-left sample lies two
// columns left of and two rows above the block's integer position and it
// holds (w + 5) by (h + 5) samples.
void luma_interpolate(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                      unsigned w, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept;
// The same at a chosen vector level (one that simd::available() lists).
void luma_interpolate(simd::Level level, const std::uint8_t* window, std::size_t window_stride, unsigned x_frac,
                      unsigned y_frac, unsigned w, unsigned h, std::uint8_t* destination,
                      std::size_t destination_stride) noexcept;
// Eighth-sample chroma interpolation over a (w + 1) by (h + 1) window that
// starts at the block's integer position.
void chroma_interpolate(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                        unsigned w, unsigned h, std::uint8_t* destination, std::size_t destination_stride) noexcept;
// Cb and Cr of one block: chroma_interpolate over a window of each plane,
// both `window_stride` wide, at a chosen vector level.
void chroma_interpolate_pair(simd::Level level, const std::uint8_t* cb_window, const std::uint8_t* cr_window,
                             std::size_t window_stride, unsigned x_frac, unsigned y_frac, unsigned w, unsigned h,
                             std::uint8_t* cb, std::uint8_t* cr, std::size_t destination_stride) noexcept;
// The plain forms of the two interpolations: the forms above run in vector
// registers where the machine has them and must give the same samples.
void luma_interpolate_scalar(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                             unsigned w, unsigned h, std::uint8_t* destination,
                             std::size_t destination_stride) noexcept;
void chroma_interpolate_scalar(const std::uint8_t* window, std::size_t window_stride, unsigned x_frac, unsigned y_frac,
                               unsigned w, unsigned h, std::uint8_t* destination,
                               std::size_t destination_stride) noexcept;
// Combines a list-0 and a list-1 prediction, either of them absent (nullptr).
void weighted_combine(std::uint8_t* destination, std::size_t destination_stride, const std::uint8_t* pred0,
                      const std::uint8_t* pred1, std::size_t pred_stride, unsigned w, unsigned h,
                      const PredWeights& weights) noexcept;
// Its plain form, which the one above must equal.
void weighted_combine_scalar(std::uint8_t* destination, std::size_t destination_stride, const std::uint8_t* pred0,
                             const std::uint8_t* pred1, std::size_t pred_stride, unsigned w, unsigned h,
                             const PredWeights& weights) noexcept;

}  // namespace inter

}  // namespace dravelin::video::h264
