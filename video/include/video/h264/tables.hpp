#pragma once
// The fixed numeric tables of the H.264 decoder, generated from plain data by
// video/tools/gen_h264_tables.py into src/h264/tables_data.cpp.

#include <array>
#include <cstdint>

namespace dravelin::video::h264 {

// coeff_token: one row per (TrailingOnes, TotalCoeff), TotalCoeff 0..16 and then
// TrailingOnes; codes for 0<=nC<2, 2<=nC<4, 4<=nC<8, 8<=nC, nC=-1, nC=-2 ("" = none).
struct CoeffTokenRow {
  std::uint8_t trailing_ones;
  std::uint8_t total_coeff;
  std::array<const char*, 6> codes;
};
extern const std::array<CoeffTokenRow, 62> kCoeffTokenCodes;
// Row tzVlcIndex - 1, column total_zeros; "" where the row has no code.
extern const std::array<std::array<const char*, 16>, 15> kTotalZeros4x4Codes;
extern const std::array<std::array<const char*, 4>, 3> kTotalZerosChromaDc420Codes;
extern const std::array<std::array<const char*, 8>, 7> kTotalZerosChromaDc422Codes;
// Rows zerosLeft 1..6 and above 6, column run_before.
extern const std::array<std::array<const char*, 15>, 7> kRunBeforeCodes;

// Per ctxIdx 0..1023: (m, n) for I slices, then cabac_init_idc 0, 1, 2.
extern const std::array<std::array<std::int8_t, 8>, 1024> kCabacInitMn;
// rangeTabLPS[pStateIdx][qCodIRangeIdx].
extern const std::array<std::array<std::uint8_t, 4>, 64> kRangeTabLps;
// Per pStateIdx: transIdxLPS, transIdxMPS.
extern const std::array<std::array<std::uint8_t, 2>, 64> kStateTransition;
// Per codeNum: coded_block_pattern for Intra_4x4/Intra_8x8, for Inter.
extern const std::array<std::array<std::uint8_t, 2>, 48> kCodedBlockPatternChroma12;
extern const std::array<std::array<std::uint8_t, 2>, 16> kCodedBlockPatternChroma03;
// Per levelListIdx 0..62: ctxIdxInc of significant_coeff_flag (frame, field)
// and last_significant_coeff_flag of 8x8 blocks.
extern const std::array<std::array<std::uint8_t, 3>, 63> kCtxIdxInc8x8;

// Scans: the raster position (row * N + column) of each scan position.
extern const std::array<std::uint8_t, 16> kZigzag4x4;
extern const std::array<std::uint8_t, 16> kFieldScan4x4;
extern const std::array<std::uint8_t, 64> kZigzag8x8;
extern const std::array<std::uint8_t, 64> kFieldScan8x8;

// QPc by qPI 0..51; deblocking alpha', beta' and tC0' (bS 1..3) by index 0..51.
extern const std::array<std::uint8_t, 52> kChromaQp;
extern const std::array<std::uint8_t, 52> kAlpha;
extern const std::array<std::uint8_t, 52> kBeta;
extern const std::array<std::array<std::uint8_t, 3>, 52> kTc0;

// Default scaling lists, in zig-zag order.
extern const std::array<std::uint8_t, 16> kDefault4x4Intra;
extern const std::array<std::uint8_t, 16> kDefault4x4Inter;
extern const std::array<std::uint8_t, 64> kDefault8x8Intra;
extern const std::array<std::uint8_t, 64> kDefault8x8Inter;

// normAdjust by qP % 6: 4x4 (v0, v1, v2) and 8x8 (v0 .. v5).
extern const std::array<std::array<std::uint8_t, 3>, 6> kNormAdjust4x4;
extern const std::array<std::array<std::uint8_t, 6>, 6> kNormAdjust8x8;
// normAdjust4x4(m, i, j) and normAdjust8x8(m, i, j) for row i, column j.
int norm_adjust_4x4(int m, int i, int j) noexcept;
int norm_adjust_8x8(int m, int i, int j) noexcept;

// Level limits; the vertical motion vector range in quarter luma samples.
struct LevelLimit {
  const char* level;
  std::uint8_t level_idc;  // 9 for level 1b
  std::uint32_t max_mbps;
  std::uint32_t max_fs;
  std::uint32_t max_dpb_mbs;
  std::uint32_t max_br;
  std::uint32_t max_cpb;
  std::int32_t max_vmv_low_q;
  std::int32_t max_vmv_high_q;
  std::uint8_t min_cr;
  std::int32_t max_mvs_per_2mb;  // -1: no limit
};
extern const std::array<LevelLimit, 20> kLevelLimits;

}  // namespace dravelin::video::h264
