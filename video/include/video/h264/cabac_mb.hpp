#pragma once
// The CABAC macroblock layer and residual blocks: the syntax-element decoders
// with their context selection from the neighbouring macroblock records.
//
// Every decoder reads the current macroblock's neighbours A (left) and B
// (above) from the slice context and the macroblock records of the picture.

#include <cstdint>
#include <expected>
#include <span>

#include "video/h264/cabac.hpp"
#include "video/h264/error.hpp"
#include "video/h264/simd.hpp"
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264::cabac {

// One macroblock that is not skipped: syntax, motion, residual, reconstruction.
[[nodiscard]] std::expected<void, H264Error> decode_macroblock(SliceContext& ctx, CabacDecoder& d);

// mb_skip_flag of the current macroblock in a P (b_slice false) or B slice.
int decode_mb_skip_flag(const SliceContext& ctx, CabacDecoder& d, bool b_slice);
// Intra mb_type 0..25 (0 I_NxN, 1..24 Intra 16x16, 25 I_PCM); offset 3 in I
// slices, 17 (P) or 32 (B) for the suffix of inter slices.
unsigned decode_mb_type_intra(const SliceContext& ctx, CabacDecoder& d, unsigned offset);
// mb_type of a P slice (0..3, or 5 + intra type) and of a B slice (0..22, or
// 23 + intra type).
unsigned decode_mb_type_p(const SliceContext& ctx, CabacDecoder& d);
unsigned decode_mb_type_b(const SliceContext& ctx, CabacDecoder& d);
// sub_mb_type of a P slice (0..3) and of a B slice (0..12).
unsigned decode_sub_mb_type_p(CabacDecoder& d);
unsigned decode_sub_mb_type_b(CabacDecoder& d);
unsigned decode_transform_size_8x8_flag(const SliceContext& ctx, CabacDecoder& d);
unsigned decode_intra_chroma_pred_mode(const SliceContext& ctx, CabacDecoder& d);
// ref_idx of the 8x8 block whose top-left 4x4 block is (x, y), x and y 0 or 2.
unsigned decode_ref_idx(const SliceContext& ctx, CabacDecoder& d, unsigned list, unsigned x, unsigned y);
// One mvd component (0 horizontal, 1 vertical) of the partition whose top-left
// 4x4 block is (x, y).
std::int32_t decode_mvd(const SliceContext& ctx, CabacDecoder& d, unsigned list, unsigned component, unsigned x,
                        unsigned y);
// coded_block_pattern (bits 0..3 luma, chroma pattern times 16).
std::uint8_t decode_coded_block_pattern(const SliceContext& ctx, CabacDecoder& d);
// mb_qp_delta; "mb_qp_delta too large" after 128 one-bins.
[[nodiscard]] std::expected<std::int32_t, H264Error> decode_mb_qp_delta(const SliceContext& ctx, CabacDecoder& d);

// One residual block of ctxBlockCat 0..5 with maxNumCoeff levels written at
// their scan positions of `levels` (zeroed by the caller); returns the number
// of non-zero levels. cbf_inc is the coded_block_flag ctxIdxInc (unused for
// category 5, which is always coded). When `positions` holds max_coeff
// entries, the scan positions of the non-zero levels go there in ascending
// order.
unsigned decode_residual_block(CabacDecoder& d, std::span<std::int32_t> levels, unsigned category, unsigned max_coeff,
                               unsigned cbf_inc, std::span<std::uint8_t> positions = {});
// The same at a chosen vector level (one that simd::available() lists);
// every level decodes alike.
unsigned decode_residual_block(simd::Level level, CabacDecoder& d, std::span<std::int32_t> levels, unsigned category,
                               unsigned max_coeff, unsigned cbf_inc, std::span<std::uint8_t> positions = {});
// The residual of the current macroblock, dequantised block by block.
void decode_residual(SliceContext& ctx, CabacDecoder& d);

}  // namespace dravelin::video::h264::cabac
