#pragma once
// ProRes frames: the frame and picture headers, their slice tables, and the
// decoding of a whole frame into 16-bit Y, Cb, Cr (and alpha) planes.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace dravelin::video::prores {

// The error of the whole ProRes decoder.
struct ProResError {
  enum class Kind : std::uint8_t { Truncated, Invalid, Unsupported, CorruptSlice };
  Kind kind = Kind::Truncated;
  std::string detail;         // Invalid, Unsupported: the fixed text
  std::uint64_t slice = 0;    // CorruptSlice: index within its picture
  std::uint64_t picture = 0;  // CorruptSlice: 0 or 1

  static ProResError truncated() { return {Kind::Truncated, {}, 0, 0}; }
  static ProResError invalid(std::string text) { return {Kind::Invalid, std::move(text), 0, 0}; }
  static ProResError unsupported(std::string text) { return {Kind::Unsupported, std::move(text), 0, 0}; }
  static ProResError corrupt_slice(std::uint64_t slice, std::uint64_t picture) {
    return {Kind::CorruptSlice, {}, slice, picture};
  }
  std::string message() const;
  bool operator==(const ProResError&) const = default;
};

template <class T>
using Result = std::expected<T, ProResError>;

// The largest picture the decoder sizes planes for (width * height).
inline constexpr std::uint64_t kMaxPixels = 67'108'864;

struct FrameHeader {
  std::uint32_t picture_data_offset = 0;         // 8 + frame header size
  std::array<std::uint8_t, 64> luma_matrix{};    // raster order
  std::array<std::uint8_t, 64> chroma_matrix{};  // raster order
  std::array<std::uint8_t, 4> encoder{};
  std::uint16_t header_size = 0;
  std::uint16_t width = 0;
  std::uint16_t height = 0;
  std::uint8_t bitstream_version = 0;
  std::uint8_t aspect_ratio = 0;
  std::uint8_t frame_rate_code = 0;
  std::uint8_t color_primaries = 0;
  std::uint8_t transfer_characteristic = 0;
  std::uint8_t matrix_coefficients = 0;
  std::uint8_t interlace_mode = 0;      // 0 progressive, 1 top field first, 2 bottom field first
  std::uint8_t alpha_channel_type = 0;  // 0 none, 1 8-bit, 2 16-bit
  bool chroma_444 = false;
  bool luma_matrix_loaded = false;
  bool chroma_matrix_loaded = false;
  std::uint32_t frame_size = 0;

  [[nodiscard]] static Result<FrameHeader> parse(std::span<const std::uint8_t> bytes);
};

struct DecodeOptions {
  std::optional<unsigned> bit_depth;  // 8..16; default 12 for 4:4:4, 10 for 4:2:2
};

struct Slice {
  std::uint32_t offset = 0;  // from the frame start
  std::uint32_t size = 0;
  bool operator==(const Slice&) const = default;
};

struct PictureSlices {
  std::vector<Slice> slices;         // raster order of macroblock rows
  std::vector<std::uint8_t> widths;  // slice widths of one macroblock row
  bool bottom_field = false;
};

// A decoded frame. Planes are row-major with a stride equal to their width;
// samples lie in 0 .. 2^bit_depth - 1.
struct ProResFrame {
  std::vector<std::uint16_t> y;
  std::vector<std::uint16_t> cb;
  std::vector<std::uint16_t> cr;
  std::optional<std::vector<std::uint16_t>> alpha;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool chroma_444 = false;
  std::uint8_t interlace_mode = 0;
  std::uint8_t bit_depth = 0;
  std::uint8_t color_primaries = 0;
  std::uint8_t transfer_characteristic = 0;
  std::uint8_t matrix_coefficients = 0;
  std::uint8_t aspect_ratio = 0;
  std::uint8_t frame_rate_code = 0;

  std::uint32_t chroma_width() const { return chroma_444 ? width : width - width / 2; }
};

// The row of n macroblocks cut into slices of 2^log2_width macroblocks, the
// rest in slices of decreasing powers of two.
std::vector<std::uint8_t> slice_widths(std::uint32_t macroblocks, unsigned log2_width);

// Reads the picture headers and slice tables after the frame header.
[[nodiscard]] Result<std::vector<PictureSlices>> read_pictures(std::span<const std::uint8_t> bytes,
                                                               const FrameHeader& header);

// Takes a plane out of the frame record, leaving it empty.
std::vector<std::uint16_t> take_plane(std::vector<std::uint16_t>& plane);

[[nodiscard]] Result<ProResFrame> decode_frame(std::span<const std::uint8_t> bytes, const DecodeOptions& options = {});
// Decodes into `frame`, reusing its plane buffers. On an error the frame is
// left without planes.
[[nodiscard]] Result<void> decode_frame_into(std::span<const std::uint8_t> bytes, const DecodeOptions& options,
                                             ProResFrame& frame);

}  // namespace dravelin::video::prores
