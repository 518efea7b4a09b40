/*
 * Parses a ProRes frame down to a list of slice positions, sizes the output planes and has
 * decode_slice_rows fill them. decode_frame_into sets the order: header, depth and size limits,
 * slice table, then allocation, so a frame with a bad header or table is refused before planes are
 * grown. Positions are byte offsets from the start of the frame, and bounds are checked against
 * the frame's own size, which the header parser has held to the input's length. The planes of the
 * passed-in frame are taken for reuse and handed back after success.
 */
#include "video/prores/decode.hpp"

#include "prores/slices.hpp"

#include <fmt/format.h>

#include <utility>

namespace dravelin::video::prores {
namespace {

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

}  // namespace

std::string ProResError::message() const {
  switch (kind) {
    case Kind::Truncated: return "truncated ProRes data";
    case Kind::Invalid: return fmt::format("invalid ProRes data: {}", detail);
    case Kind::Unsupported: return fmt::format("unsupported ProRes feature: {}", detail);
    case Kind::CorruptSlice: return fmt::format("corrupt slice {} in picture {}", slice, picture);
  }
  return "truncated ProRes data";
}

Result<FrameHeader> FrameHeader::parse(std::span<const std::uint8_t> bytes) {
  // 28 bytes cover the 8 of size and identifier plus the smallest header of 20, so the fixed
  // fields below can be read without further checks.
  if (bytes.size() < 28) return std::unexpected(ProResError::truncated());
  const std::uint8_t* p = bytes.data();
  if (p[4] != 'i' || p[5] != 'c' || p[6] != 'p' || p[7] != 'f')
    return std::unexpected(ProResError::invalid("missing 'icpf' frame identifier"));
  FrameHeader h;
  h.frame_size = be32(p);
  if (h.frame_size < 28 || h.frame_size > bytes.size()) return std::unexpected(ProResError::truncated());
  h.header_size = std::uint16_t(be16(p + 8));
  if (h.header_size < 20 || 8u + h.header_size > h.frame_size)
    return std::unexpected(ProResError::invalid("bad frame header size"));
  h.picture_data_offset = 8u + h.header_size;
  h.bitstream_version = p[11];
  for (int i = 0; i < 4; ++i) h.encoder[i] = p[12 + i];
  h.width = std::uint16_t(be16(p + 16));
  h.height = std::uint16_t(be16(p + 18));
  // 2 is 4:2:2 and 3 is 4:4:4.
  const unsigned chroma = p[20] >> 6;
  if (chroma < 2) return std::unexpected(ProResError::unsupported("chroma format"));
  h.chroma_444 = chroma == 3;
  h.interlace_mode = (p[20] >> 2) & 3;
  if (h.interlace_mode == 3) return std::unexpected(ProResError::invalid("interlace mode"));
  h.aspect_ratio = p[21] >> 4;
  h.frame_rate_code = p[21] & 15;
  h.color_primaries = p[22];
  h.transfer_characteristic = p[23];
  h.matrix_coefficients = p[24];
  h.alpha_channel_type = p[25] & 15;
  if (h.alpha_channel_type > 2) return std::unexpected(ProResError::unsupported("alpha channel type"));
  h.luma_matrix_loaded = (p[27] & 2) != 0;
  h.chroma_matrix_loaded = (p[27] & 1) != 0;

  h.luma_matrix.fill(4);
  std::uint32_t matrix_position = 20;
  if (h.luma_matrix_loaded) {
    if (h.frame_size < 92) return std::unexpected(ProResError::truncated());
    for (int i = 0; i < 64; ++i) h.luma_matrix[i] = p[28 + i];
    matrix_position = 84;
  }
  // Chroma starts as a copy of the final luma matrix, so this must follow the luma load.
  h.chroma_matrix = h.luma_matrix;
  if (h.chroma_matrix_loaded) {
    // matrix_position counts from byte 8, after size and identifier: a lone chroma matrix starts
    // at byte 8 + 20 = 28, and one after a luma matrix at 8 + 84 = 92.
    if (h.frame_size - 8 < matrix_position + 64) return std::unexpected(ProResError::truncated());
    for (int i = 0; i < 64; ++i) h.chroma_matrix[i] = p[8 + matrix_position + i];
  }
  const unsigned loaded = unsigned(h.luma_matrix_loaded) + unsigned(h.chroma_matrix_loaded);
  // The reads above were bounded by the frame; this also holds the matrices inside the header, so
  // two of them need a header of 148 bytes or more.
  if (h.header_size < 20 + 64 * loaded)
    return std::unexpected(ProResError::invalid("quantisation matrices exceed frame header"));
  for (int i = 0; i < 64; ++i)
    if (h.luma_matrix[i] == 0 || h.chroma_matrix[i] == 0)
      return std::unexpected(ProResError::invalid("zero quantisation matrix entry"));
  if (h.width == 0 || h.height == 0) return std::unexpected(ProResError::invalid("zero frame dimension"));
  return h;
}

// Splits a macroblock row into slice widths: as many full ones as fit, then falling powers of two.
// 45 macroblocks with log2_width 3 give 8, 8, 8, 8, 8, 4, 1. decode_slice depends on the widths
// being powers of two.
std::vector<std::uint8_t> slice_widths(std::uint32_t macroblocks, unsigned log2_width) {
  std::vector<std::uint8_t> widths;
  const std::uint32_t size = std::uint32_t(1) << log2_width;
  widths.assign(macroblocks >> log2_width, std::uint8_t(size));
  std::uint32_t rest = macroblocks & (size - 1);
  for (std::uint32_t w = size >> 1; w > 0; w >>= 1) {
    if (rest >= w) {
      widths.push_back(std::uint8_t(w));
      rest -= w;
    }
  }
  return widths;
}

// h must come from parsing the same bytes, since frame_size stands in for their length here.
// Interlaced frames hold two field pictures one after the other.
Result<std::vector<PictureSlices>> read_pictures(std::span<const std::uint8_t> bytes, const FrameHeader& h) {
  const bool interlaced = h.interlace_mode != 0;
  const std::uint32_t mbs_per_row = (std::uint32_t(h.width) + 15) / 16;
  // A field's macroblock row spans 32 frame lines: 1080 lines give 34 rows per field, or 68 when
  // progressive.
  const std::uint32_t mb_rows = interlaced ? (std::uint32_t(h.height) + 31) / 32 : (std::uint32_t(h.height) + 15) / 16;
  const std::uint8_t* data = bytes.data();
  const std::uint64_t frame_end = h.frame_size;
  std::vector<PictureSlices> pictures(interlaced ? 2 : 1);
  std::uint64_t p = h.picture_data_offset;
  for (std::size_t j = 0; j < pictures.size(); ++j) {
    // Testing p first keeps the unsigned subtraction from wrapping.
    if (p > frame_end || frame_end - p < 8) return std::unexpected(ProResError::truncated());
    const std::uint64_t header_size = data[p] >> 3;
    if (header_size < 8 || header_size > frame_end - p)
      return std::unexpected(ProResError::invalid("bad picture header size"));
    const std::uint64_t picture_size = be32(data + p + 1);
    if (picture_size < header_size || p + picture_size > frame_end) return std::unexpected(ProResError::truncated());
    const std::uint32_t stored_count = be16(data + p + 5);
    const unsigned log2_width = (data[p + 7] >> 4) & 3;
    PictureSlices& picture = pictures[j];
    picture.widths = slice_widths(mbs_per_row, log2_width);
    // The count follows from the geometry, and a stored count of 0 is accepted. 1920x1080
    // progressive with 8-wide slices gives 15 * 68 = 1020.
    const std::uint64_t count = std::uint64_t(picture.widths.size()) * mb_rows;
    if (stored_count != 0 && stored_count != count)
      return std::unexpected(ProResError::invalid("slice count does not match frame geometry"));
    const std::uint64_t picture_end = p + picture_size;
    const std::uint64_t table = p + header_size;
    if (table + 2 * count > picture_end) return std::unexpected(ProResError::truncated());
    picture.slices.resize(count);
    std::uint64_t at = table + 2 * count;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::uint32_t size = be16(data + table + 2 * i);
      // A slice needs at least the 6 header bytes that decode_slice reads.
      if (size <= 5 || at + size > picture_end) return std::unexpected(ProResError::truncated());
      picture.slices[i] = {std::uint32_t(at), size};
      at += size;
    }
    picture.bottom_field = interlaced && ((h.interlace_mode == 1 && j == 1) || (h.interlace_mode == 2 && j == 0));
    // Continues from the declared end, skipping bytes the slices left over.
    p = picture_end;
  }
  return pictures;
}

// Empties the member but returns its storage, so a later resize can reuse the allocation.
std::vector<std::uint16_t> take_plane(std::vector<std::uint16_t>& plane) { return std::exchange(plane, {}); }

Result<ProResFrame> decode_frame(std::span<const std::uint8_t> bytes, const DecodeOptions& options) {
  ProResFrame frame;
  if (auto r = decode_frame_into(bytes, options, frame); !r) return std::unexpected(r.error());
  return frame;
}

Result<void> decode_frame_into(std::span<const std::uint8_t> bytes, const DecodeOptions& options, ProResFrame& frame) {
  // Whatever happens, the record gives up its planes until the frame decodes.
  std::vector<std::uint16_t> y = take_plane(frame.y);
  std::vector<std::uint16_t> cb = take_plane(frame.cb);
  std::vector<std::uint16_t> cr = take_plane(frame.cr);
  std::vector<std::uint16_t> alpha = frame.alpha ? take_plane(*frame.alpha) : std::vector<std::uint16_t>{};
  frame.alpha.reset();

  auto header = FrameHeader::parse(bytes);
  if (!header) return std::unexpected(header.error());
  const FrameHeader& h = *header;
  // The default depth is 12 bits for 4:4:4 and 10 for 4:2:2. The range test also keeps the alpha
  // shifts in decode_slice from going negative.
  const unsigned depth = options.bit_depth.value_or(h.chroma_444 ? 12u : 10u);
  if (depth < 8 || depth > 16) return std::unexpected(ProResError::unsupported("output bit depth"));
  // The header's size alone would let a small sample ask for gigabytes of
  // planes: refuse before anything is sized.
  const std::uint32_t width = h.width, height = h.height;
  if (std::uint64_t(width) * height > kMaxPixels) return std::unexpected(ProResError::unsupported("picture too large"));
  auto pictures = read_pictures(bytes, h);
  if (!pictures) return std::unexpected(pictures.error());

  // Rounds up for odd widths: 1919 gives 960.
  const std::uint32_t chroma_width = h.chroma_444 ? width : width - width / 2;
  const std::size_t luma_count = std::size_t(width) * height;
  const std::size_t chroma_count = std::size_t(chroma_width) * height;
  // Recycled planes may still hold old samples; the slices cover the whole picture, so success
  // overwrites them.
  y.resize(luma_count);
  cb.resize(chroma_count);
  cr.resize(chroma_count);
  const bool has_alpha = h.alpha_channel_type != 0;
  if (has_alpha)
    alpha.resize(luma_count);
  else
    alpha = {};

  DecodingState state;
  state.data = bytes;
  // state and planes point at these locals and buffers, which must stay in place until
  // decode_slice_rows returns.
  state.header = &h;
  state.pictures = *pictures;
  state.scan = h.interlace_mode != 0 ? ScanOrder::Interlaced : ScanOrder::Progressive;
  state.output = OutputConversion::for_depth(depth);
  Planes planes;
  planes.y = y.data();
  planes.cb = cb.data();
  planes.cr = cr.data();
  planes.alpha = has_alpha ? alpha.data() : nullptr;
  planes.width = width;
  planes.chroma_width = chroma_width;
  planes.height = height;
  if (auto r = decode_slice_rows(state, planes); !r) return std::unexpected(r.error());

  // Reached after all slices decoded. On an earlier return the frame stays without planes, while
  // its other fields keep their old values.
  frame.y = std::move(y);
  frame.cb = std::move(cb);
  frame.cr = std::move(cr);
  if (has_alpha) frame.alpha = std::move(alpha);
  frame.width = width;
  frame.height = height;
  frame.chroma_444 = h.chroma_444;
  frame.interlace_mode = h.interlace_mode;
  frame.bit_depth = std::uint8_t(depth);
  frame.color_primaries = h.color_primaries;
  frame.transfer_characteristic = h.transfer_characteristic;
  frame.matrix_coefficients = h.matrix_coefficients;
  frame.aspect_ratio = h.aspect_ratio;
  frame.frame_rate_code = h.frame_rate_code;
  return {};
}

}  // namespace dravelin::video::prores
