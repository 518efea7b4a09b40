#pragma once
// CAVLC code tables and the decoding of one residual block.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/error.hpp"
#include "video/h264/simd.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::cavlc {

// Row z = leading zero bits of a code (0..16), column = the five bits after
// the first 1. Entry: (code length << 8) | value; 0 = no code begins this way.
using VlcTable = std::array<std::uint16_t, 17 * 32>;

// 0..5 coeff_token (0<=nC<2, 2<=nC<4, 4<=nC<8, 8<=nC, nC=-1, nC=-2);
// 6..20 total_zeros 4x4 for TotalCoeff 1..15; 21..23 total_zeros of 4:2:0
// chroma DC; 24..30 of 4:2:2 chroma DC; 31..37 run_before for zerosLeft 1..6, >6.
struct CavlcTables {
  std::array<VlcTable, 38> vlc;
  // The entries of the codes of at most 8 bits of each coeff_token table, of
  // at most 6 bits of each total_zeros table and of at most 3 bits of each
  // run_before table, by those bits; 0 where the bits begin a longer code or
  // none.
  std::array<std::array<std::uint16_t, 256>, 6> token_by_byte;
  std::array<std::array<std::uint16_t, 64>, 25> zeros_by_bits;
  std::array<std::array<std::uint16_t, 8>, 7> run_by_bits;
};

using CodeList = std::vector<std::pair<std::string_view, std::uint8_t>>;

// Built on first call, once per process, safe across threads.
const CavlcTables& tables();
VlcTable build_vlc(const CodeList& codes);
// (code, TrailingOnes << 5 | TotalCoeff) of one nC column 0..5.
CodeList coeff_token_column(std::span<const CoeffTokenRow> source, unsigned column);
[[nodiscard]] std::expected<std::uint8_t, H264Error> read_vlc(BitReader& reader, const VlcTable& table);

// Decodes residual_block_cavlc into coefficients (zeroed by the caller; only
// non-zero levels are written), returning TotalCoeff. When `positions_out`
// holds max_num_coeff entries, the first TotalCoeff of them receive the
// indices of the levels written.
[[nodiscard]] std::expected<int, H264Error> residual_block(BitReader& reader, std::span<std::int32_t> coefficients,
                                                           int start_idx, int end_idx, int max_num_coeff, int nc,
                                                           std::span<std::uint8_t> positions_out = {});
// The same with the instructions of a SIMD level (every level reads alike).
[[nodiscard]] std::expected<int, H264Error> residual_block(simd::Level level, BitReader& reader,
                                                           std::span<std::int32_t> coefficients, int start_idx,
                                                           int end_idx, int max_num_coeff, int nc,
                                                           std::span<std::uint8_t> positions_out = {});

// The same for the macroblock layer, which reads a dozen blocks a
// macroblock: where a block goes (`coefficients` of end_idx + 1 entries,
// zeroed; `positions` null or of max_num_coeff entries), and the reader of a
// SIMD level, which gives TotalCoeff or a negative code that block_failure
// names.
struct BlockShape {
  std::int32_t* coefficients;
  int start_idx, end_idx, max_num_coeff, nc;
  std::uint8_t* positions;
};
using BlockReader = int (*)(BitReader& reader, const BlockShape& shape) noexcept;
BlockReader block_reader(simd::Level level) noexcept;
H264Error block_failure(int code);

}  // namespace dravelin::video::h264::cavlc
