#pragma once
// The decoding of ProRes slices into the planes of a frame: entropy-coded
// coefficients, the inverse transform, the conversion to the output depth
// and the run-length coded alpha.

#include "video/prores/decode.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <vector>

namespace dravelin::video::prores {

// A big-endian 16-bit field of a header.
inline std::uint32_t be16(const std::uint8_t* p) { return std::uint32_t(p[0]) << 8 | p[1]; }

enum class ScanOrder : std::uint8_t { Progressive, Interlaced };

// Scan position -> raster index (8 * row + column) of a block.
const std::array<std::uint8_t, 64>& block_scan(ScanOrder order);

struct OutputConversion {
  float scale = 0;   // 2^(depth - 12)
  float offset = 0;  // 2^(depth - 1) + 0.5
  std::int32_t lowest = 0;
  std::int32_t highest = 0;
  unsigned depth = 0;

  static OutputConversion for_depth(unsigned depth);
};

// Per-frame working space, reused for every slice.
struct SliceScratch {
  std::vector<float> coefficients = std::vector<float>(32 * 64, 0.0f);
  std::vector<std::uint16_t> alpha = std::vector<std::uint16_t>(2048, 0);
};

struct DecodingState {
  std::span<const std::uint8_t> data;
  const FrameHeader* header = nullptr;
  std::span<const PictureSlices> pictures;
  ScanOrder scan = ScanOrder::Progressive;
  OutputConversion output;
};

struct Planes {
  std::uint16_t* y = nullptr;
  std::uint16_t* cb = nullptr;
  std::uint16_t* cr = nullptr;
  std::uint16_t* alpha = nullptr;  // null without an alpha channel
  std::uint32_t width = 0;
  std::uint32_t chroma_width = 0;
  std::uint32_t height = 0;
};

// Decodes every slice of every picture into the planes; the first corrupt
// slice ends the decode.
[[nodiscard]] Result<void> decode_slice_rows(const DecodingState& state, const Planes& planes);

// Fills 2^log2_blocks blocks of 64 coefficients (raster order, dequantised
// by `table`), zeroing them first. False when the data are damaged.
bool decode_coefficients(std::span<const std::uint8_t> data, unsigned log2_blocks,
                         const std::array<std::uint8_t, 64>& scan, const float* table, float* coefficients);

// The 8x8 inverse transform (orthonormal basis), rows then columns, in place.
void idct(float* block);

// Writes one transformed block into the plane. `mb_row` points at the first
// line of the macroblock row; `lines` is how many lines that row has.
void put_block(const float* samples, std::uint16_t* mb_row, std::uint32_t plane_width, std::uint32_t column,
               std::uint32_t block_row, std::uint32_t line_step, std::uint32_t field_offset, std::uint32_t lines,
               const OutputConversion& output);

// Decodes `count` alpha values of `bits` (8 or 16) bits each into `out`.
bool decode_alpha(std::span<const std::uint8_t> data, unsigned bits, std::size_t count, std::uint16_t* out);

}  // namespace dravelin::video::prores
