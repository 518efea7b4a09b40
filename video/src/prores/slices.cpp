/*
 * Turns the slices of one frame into samples. decode_slice_rows walks the macroblock rows, the
 * pictures and the slices from left to right; decode_slice splits a slice into its components and
 * sends them through decode_coefficients, idct and put_block, or through decode_alpha.
 * Coefficients of all blocks in a component are interleaved, so a whole component is decoded
 * before its blocks are transformed. One coefficient buffer serves all components and slices, so a
 * component must reach its plane before the next is read. Damage makes a step return false, which
 * ends the frame with the slice's number.
 */
#include "prores/slices.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

namespace dravelin::video::prores {
namespace {

// Block scans: position in the bitstream -> raster index of the coefficient.
constexpr std::array<std::uint8_t, 64> kProgressiveScan = {
    0,  1,  8,  9,  2,  3,  10, 11, 16, 17, 24, 25, 18, 19, 26, 27,  //
    4,  5,  12, 20, 13, 6,  7,  14, 21, 28, 29, 22, 15, 23, 30, 31,  //
    32, 33, 40, 48, 41, 34, 35, 42, 49, 56, 57, 50, 43, 36, 37, 44,  //
    51, 58, 59, 52, 45, 38, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
constexpr std::array<std::uint8_t, 64> kInterlacedScan = {
    0,  8,  1,  9,  16, 24, 17, 25, 2,  10, 3,  11, 18, 26, 19, 27,  //
    32, 40, 33, 34, 41, 48, 56, 49, 42, 35, 43, 50, 57, 58, 51, 59,  //
    4,  12, 5,  6,  13, 20, 28, 21, 14, 7,  15, 22, 29, 36, 44, 37,  //
    30, 23, 31, 38, 45, 52, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};

// An exponential-Golomb order, a Rice order and the switch between them.
struct Codebook {
  // A codeword with at most w leading zeros is Rice coded with k suffix bits; one with more is
  // exponential-Golomb coded from order e.
  std::uint8_t e, k, w;
};
constexpr Codebook kFirstDc = {6, 5, 0};
// Indexed by the previous DC code, capped at 6; the run and level tables below work likewise with
// caps of 15 and 9.
constexpr Codebook kDcCodebooks[7] = {{1, 0, 0}, {2, 1, 0}, {2, 1, 0}, {3, 2, 1}, {3, 2, 1}, {4, 3, 0}, {4, 3, 0}};
constexpr Codebook kRunCodebooks[16] = {{1, 0, 2}, {1, 0, 2}, {1, 0, 1}, {1, 0, 1}, {1, 0, 0}, {2, 1, 1},
                                        {2, 1, 1}, {2, 1, 1}, {2, 1, 1}, {2, 1, 0}, {2, 1, 0}, {2, 1, 0},
                                        {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {3, 2, 0}};
constexpr Codebook kLevelCodebooks[10] = {{1, 0, 0}, {2, 0, 2}, {1, 0, 1}, {1, 0, 2}, {1, 0, 0},
                                          {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {2, 1, 0}, {3, 2, 0}};

constexpr std::uint64_t kMaxCode = 0xFFFFFFFFull;
// 2^24, up to which a float holds whole numbers exactly, so the running DC converts without loss.
constexpr std::int64_t kDcLimit = 16777216;

// Most significant bit first; past the end of the data every bit is 0.
class BitCursor {
 public:
  explicit BitCursor(std::span<const std::uint8_t> data) : data_(data.data()), size_(data.size()) {}

  std::uint64_t total_bits() const { return std::uint64_t(size_) * 8; }
  std::uint64_t position() const { return pos_; }
  void skip(unsigned bits) { pos_ += bits; }

  // The next 64 bits.
  std::uint64_t peek() const {
    // A 64-bit window that starts inside a byte touches nine bytes, hence the test for nine and
    // the slow path near the end, which feeds zeros for missing bytes.
    const std::uint64_t byte = pos_ >> 3;
    const unsigned shift = unsigned(pos_ & 7);
    std::uint64_t word = 0;
    if (byte + 9 <= size_) {
      std::memcpy(&word, data_ + byte, 8);
      word = std::byteswap(word);
      if (shift) word = (word << shift) | (data_[byte + 8] >> (8 - shift));
      return word;
    }
    for (unsigned i = 0; i < 9; ++i) {
      const std::uint64_t at = byte + i;
      const std::uint64_t b = at < size_ ? data_[at] : 0;
      if (i < 8)
        word = (word << 8) | b;
      else if (shift)
        word = (word << shift) | (b >> (8 - shift));
    }
    return word;
  }

  std::uint64_t read(unsigned bits) {
    if (bits == 0) return 0;
    const std::uint64_t v = peek() >> (64 - bits);
    pos_ += bits;
    return v;
  }

  // One codeword; false when it is longer than 56 bits or its value does not
  // fit 32 bits.
  bool codeword(Codebook cb, std::uint64_t& value) {
    // With {1, 0, 2}, bits 1 give 0 and 001 give 2; 00010 has three zeros, so its length is 2 * 3
    // + 1 - 2 = 5 and its value 2 - 2 + 3 = 3, just past the last Rice value. An all-zero window
    // counts 64 zeros and fails the length test, and a failure leaves the position unmoved.
    const std::uint64_t word = peek();
    const unsigned zeros = word ? unsigned(std::countl_zero(word)) : 64;
    if (zeros > cb.w) {
      const unsigned len = 2 * zeros + cb.e - cb.w;
      if (len > 56) return false;
      value = (word >> (64 - len)) - (std::uint64_t(1) << cb.e) + (std::uint64_t(cb.w + 1) << cb.k);
      if (value > kMaxCode) return false;
      pos_ += len;
      return true;
    }
    const unsigned len = zeros + 1 + cb.k;
    value = (std::uint64_t(zeros) << cb.k) | ((word >> (64 - len)) & ((std::uint64_t(1) << cb.k) - 1));
    pos_ += len;
    return true;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::uint64_t pos_ = 0;
};

// The inverse transform's basis: kBasis[k][n] = the weight of frequency k in
// sample n, cos((2n + 1) k pi / 16) / 2, and 1 / (2 sqrt 2) for k = 0.
struct Basis {
  float w[8][8];
};
constexpr Basis make_basis() {
  constexpr float c[9] = {0.5f,        0.49039263f, 0.46193977f, 0.41573480f, 0.35355338f,
                          0.27778512f, 0.19134171f, 0.09754516f, 0.0f};
  Basis b{};
  for (int n = 0; n < 8; ++n) {
    b.w[0][n] = 0.35355338f;
    for (int k = 1; k < 8; ++k) {
      // Folds the angle m * pi / 16 into the first quarter turn, which c tabulates: cosine repeats
      // after 32 steps, mirrors at 16 and changes sign across 8. For k = 3 and n = 2, m is 15,
      // folds to 1 and gives -c[1].
      int m = ((2 * n + 1) * k) % 32;
      if (m > 16) m = 32 - m;
      float sign = 1.0f;
      if (m > 8) {
        m = 16 - m;
        sign = -1.0f;
      }
      b.w[k][n] = sign * c[m];
    }
  }
  return b;
}
constexpr Basis kBasis = make_basis();

}  // namespace

const std::array<std::uint8_t, 64>& block_scan(ScanOrder order) {
  return order == ScanOrder::Interlaced ? kInterlacedScan : kProgressiveScan;
}

// Maps transform output, centred on 0, to samples of the given depth; the extra 0.5 turns
// put_block's truncation into rounding. Depth 10 gives scale 0.25, offset 512.5 and range 4 to
// 1019; depth 8 gives 1/16, 128.5 and 1 to 254.
OutputConversion OutputConversion::for_depth(unsigned depth) {
  OutputConversion c;
  c.depth = depth;
  c.scale = std::ldexp(1.0f, int(depth) - 12);
  c.offset = std::ldexp(1.0f, int(depth) - 1) + 0.5f;
  c.lowest = depth >= 10 ? 4 : 1;
  c.highest = std::int32_t((std::uint32_t(1) << depth) - 1) - c.lowest;
  return c;
}

// Decodes one component of a slice into dequantised coefficients, 64 floats per block in raster
// order; coefficients needs room for all blocks. The DC values come first, then runs and levels
// for the rest. On false the buffer may be partly filled.
bool decode_coefficients(std::span<const std::uint8_t> data, unsigned log2_blocks,
                         const std::array<std::uint8_t, 64>& scan, const float* table, float* coefficients) {
  const std::uint32_t blocks = std::uint32_t(1) << log2_blocks;
  std::fill_n(coefficients, std::size_t(blocks) * 64, 0.0f);
  if (data.empty()) return false;
  BitCursor bits(data);

  std::uint64_t code = 0;
  if (!bits.codeword(kFirstDc, code)) return false;
  // Unfolds the sign from the low bit: codes 0, 1, 2, 3 give 0, -1, 1, -2.
  std::int64_t dc = std::int64_t(code >> 1) ^ -std::int64_t(code & 1);
  coefficients[0] = float(dc) * table[0];
  std::uint64_t prev = 5;
  std::int64_t sign = 0;
  for (std::uint32_t b = 1; b < blocks; ++b) {
    if (!bits.codeword(kDcCodebooks[std::min<std::uint64_t>(prev, 6)], code)) return false;
    // Later DCs are differences. An odd code flips the direction of the last difference, an even
    // one keeps it and 0 resets it to positive. From a DC of 10, codes 3, 4, 1 give 8, 6, 7.
    if (code == 0)
      sign = 0;
    else if (code & 1)
      sign = ~sign;
    const std::int64_t magnitude = std::int64_t((code + 1) >> 1);
    dc = std::clamp(dc + (sign ? -magnitude : magnitude), -kDcLimit, kDcLimit);
    coefficients[std::size_t(b) * 64] = float(dc) * table[0];
    prev = code;
  }

  const std::uint64_t total = bits.total_bits();
  const std::uint64_t end = std::uint64_t(blocks) * 64;
  // The DCs fill positions 0 to blocks - 1, so a run of 0 lands on the first AC position.
  std::uint64_t position = blocks - 1;
  std::uint64_t prev_run = 4;
  std::uint64_t prev_level = 2;
  for (;;) {
    // Reads past the end yield zeros without complaint, so an overrun shows up here. A remainder
    // of at most 56 zero bits is padding and ends the component normally.
    if (bits.position() > total) return false;
    const std::uint64_t left = total - bits.position();
    if (left == 0 || (left <= 56 && (bits.peek() >> (64 - left)) == 0)) return true;
    std::uint64_t run = 0;
    if (!bits.codeword(kRunCodebooks[std::min<std::uint64_t>(prev_run, 15)], run)) return false;
    prev_run = run;
    position += run + 1;
    if (position >= end) return false;
    if (!bits.codeword(kLevelCodebooks[std::min<std::uint64_t>(prev_level, 9)], code)) return false;
    const std::uint64_t level = code + 1;
    prev_level = level;
    const bool negative = bits.read(1) != 0;
    // The low bits of the position choose the block and the rest the scan step: with 8 blocks,
    // position 21 is step 2 of block 5.
    const unsigned raster = scan[position >> log2_blocks];
    const float value = float(level) * table[raster];
    coefficients[(position & (blocks - 1)) * 64 + raster] = negative ? -value : value;
  }
}

namespace {

// Eight floats at once; the compiler maps the operations onto the vector
// registers the target has.
using V8 = float __attribute__((vector_size(32)));
using V8i = std::int32_t __attribute__((vector_size(32)));

void load8(V8& v, const float* p) { std::memcpy(&v, p, sizeof v); }
void store8(float* p, const V8& v) { std::memcpy(p, &v, sizeof v); }

struct BasisRows {
  V8 row[8];  // row[k] = the weights of frequency k over the eight samples
};
BasisRows basis_rows() {
  BasisRows b;
  for (int k = 0; k < 8; ++k) load8(b.row[k], kBasis.w[k]);
  return b;
}
const BasisRows kBasisRows = basis_rows();

}  // namespace

// Works in place. The row pass goes into rows, so the column pass can overwrite block freely. A DC
// alone ends up as one eighth of its value in all 64 samples, since 0.35355338 squared is 0.125.
void idct(float* block) {
  const BasisRows& b = kBasisRows;
  // Rows: each output row is the sum of the basis rows weighted by the
  // row's coefficients, frequency 0 first. A row without AC coefficients
  // (any bit set counts) is its DC times the first weight throughout.
  V8 rows[8];
  for (int r = 0; r < 8; ++r) {
    const float* in = block + 8 * r;
    std::uint32_t bits[8];
    std::memcpy(bits, in, sizeof bits);
    if ((bits[1] | bits[2] | bits[3] | bits[4] | bits[5] | bits[6] | bits[7]) == 0) {
      const float v = in[0] * kBasis.w[0][0];
      rows[r] = V8{v, v, v, v, v, v, v, v};
      continue;
    }
    rows[r] = in[0] * b.row[0] + in[1] * b.row[1] + in[2] * b.row[2] + in[3] * b.row[3] + in[4] * b.row[4] +
              in[5] * b.row[5] + in[6] * b.row[6] + in[7] * b.row[7];
  }
  // Columns, all eight at once: output line n weighs the transformed rows.
  for (int n = 0; n < 8; ++n) {
    const auto& w = kBasis.w;
    store8(block + 8 * n, rows[0] * w[0][n] + rows[1] * w[1][n] + rows[2] * w[2][n] + rows[3] * w[3][n] +
                              rows[4] * w[4][n] + rows[5] * w[5][n] + rows[6] * w[6][n] + rows[7] * w[7][n]);
  }
}

// mb_row points at the first plane line of the macroblock row, and lines is how many of its lines
// the plane has. For the lower block of a bottom field, line i is 1 + 2 * (8 + i), so 17, 19 and
// so on.
void put_block(const float* samples, std::uint16_t* mb_row, std::uint32_t plane_width, std::uint32_t column,
               std::uint32_t block_row, std::uint32_t line_step, std::uint32_t field_offset, std::uint32_t lines,
               const OutputConversion& output) {
  // Slices hold whole macroblocks, so a block may lie beyond the right edge; leaving here also
  // keeps the subtraction below from wrapping.
  if (column >= plane_width) return;
  const std::uint32_t columns = std::min<std::uint32_t>(8, plane_width - column);
  const float lo = float(output.lowest);
  const float hi = float(output.highest);
  const V8 scale = {output.scale, output.scale, output.scale, output.scale,
                    output.scale, output.scale, output.scale, output.scale};
  const V8 offset = {output.offset, output.offset, output.offset, output.offset,
                     output.offset, output.offset, output.offset, output.offset};
  const V8 low = {lo, lo, lo, lo, lo, lo, lo, lo};
  const V8 high = {hi, hi, hi, hi, hi, hi, hi, hi};
  for (std::uint32_t i = 0; i < 8; ++i) {
    const std::uint32_t line = field_offset + line_step * (block_row + i);
    if (line >= lines) break;
    V8 v;
    load8(v, samples + 8 * i);
    v = v * scale + offset;
    // Clamped before the conversion to an integer, which then truncates;
    // NaN falls to the lowest sample.
    v = v > low ? v : low;
    v = v < high ? v : high;
    const V8i n = __builtin_convertvector(v, V8i);
    std::uint16_t converted[8];
    for (int j = 0; j < 8; ++j) converted[j] = std::uint16_t(n[j]);
    std::memcpy(mb_row + std::size_t(line) * plane_width + column, converted, columns * sizeof(std::uint16_t));
  }
}

// Alternates between groups of differences and runs of the last value until count samples are
// written. bits is 8 or 16, and out needs room for count.
bool decode_alpha(std::span<const std::uint8_t> data, unsigned bits, std::size_t count, std::uint16_t* out) {
  BitCursor in(data);
  const std::uint32_t mask = (std::uint32_t(1) << bits) - 1;
  const unsigned small_bits = bits == 16 ? 7 : 4;
  const std::uint64_t total = in.total_bits();
  // Starts fully opaque; additions wrap modulo 2^bits, so at 8 bits 255 plus 1 is 0.
  std::uint32_t value = mask;
  std::size_t n = 0;
  auto bits_left = [&] { return in.position() < total; };
  while (n < count) {
    for (;;) {
      std::uint32_t diff;
      if (in.read(1)) {
        diff = std::uint32_t(in.read(bits));
      } else {
        // The short form has the sign in its low bit and can't express 0: d of 0, 1, 2, 3 means 1,
        // -1, 2, -2.
        const std::uint32_t d = std::uint32_t(in.read(small_bits));
        const std::uint32_t magnitude = (d + 2) >> 1;
        diff = (d & 1) ? 0u - magnitude : magnitude;
      }
      value = (value + diff) & mask;
      out[n++] = std::uint16_t(value);
      if (n == count) break;
      if (!bits_left() || !in.read(1)) break;
    }
    if (n == count) break;
    std::uint64_t run = in.read(4);
    // Runs that don't fit 4 bits are stored as 0 followed by 11 bits; the cap below keeps an
    // overlong one inside out.
    if (run == 0) run = in.read(11);
    const std::size_t repeat = std::size_t(std::min<std::uint64_t>(run, count - n));
    std::fill_n(out + n, repeat, std::uint16_t(value));
    n += repeat;
    if (n < count && !bits_left()) {
      std::fill(out + n, out + count, std::uint16_t(value));
      n = count;
    }
  }
  // Reading up to 64 bits past the end is tolerated; more counts as damage.
  return in.position() <= total + 64;
}

namespace {

struct SliceContext {
  const DecodingState& state;
  const Planes& planes;
  SliceScratch& scratch;
  float luma_table[64];
  float chroma_table[64];
};

struct RowPlacement {
  std::uint32_t first_line = 0;  // plane line where the macroblock row starts
  std::uint32_t lines = 0;       // lines of the row inside the plane
  std::uint32_t line_step = 1;
  std::uint32_t field_offset = 0;
};

// mb_count must be a power of two, since block counts are passed on as logarithms. The slice's
// offset and size must already be checked against the frame, as read_pictures does.
bool decode_slice(SliceContext& ctx, const Slice& slice, std::uint32_t first_mb, std::uint32_t mb_count,
                  const RowPlacement& at) {
  const FrameHeader& header = *ctx.state.header;
  const bool has_alpha = ctx.planes.alpha != nullptr;
  const std::uint8_t* p = ctx.state.data.data() + slice.offset;
  const std::int64_t s = slice.size;
  if (s < 6) return false;
  const std::int64_t header_size = p[0] >> 3;
  if (header_size < (has_alpha ? 8 : 6) || header_size > s) return false;
  const std::uint32_t q = p[1];
  // Up to 128 the scale is q itself, then it climbs in steps of 4 without a jump: 128 gives 128,
  // 129 gives 132, 224 gives 512.
  const std::uint32_t qscale = q == 0 ? 1 : q <= 128 ? q : 4 * q - 384;
  const std::int64_t y_size = be16(p + 2);
  const std::int64_t cb_size = be16(p + 4);
  // Without alpha no Cr size is read, so Cr gets what is left; a negative rest means the sizes
  // overrun the slice. With alpha, the rest belongs to alpha.
  const std::int64_t cr_size = has_alpha ? std::int64_t(be16(p + 6)) : s - header_size - y_size - cb_size;
  if (cr_size < 0 || y_size + cb_size + cr_size > s - header_size) return false;
  for (int i = 0; i < 64; ++i) {
    ctx.luma_table[i] = float(std::uint32_t(header.luma_matrix[i]) * qscale);
    ctx.chroma_table[i] = float(std::uint32_t(header.chroma_matrix[i]) * qscale);
  }
  const std::uint8_t* y_data = p + header_size;
  const std::uint8_t* cb_data = y_data + y_size;
  const std::uint8_t* cr_data = cb_data + cb_size;
  const std::uint8_t* alpha_data = cr_data + cr_size;
  const std::size_t alpha_size = std::size_t(p + s - alpha_data);

  const auto& scan = block_scan(ctx.state.scan);
  const OutputConversion& out = ctx.state.output;
  const unsigned log2_mbs = unsigned(std::countr_zero(mb_count));
  float* coef = ctx.scratch.coefficients.data();

  // Luma: four blocks per macroblock, top-left, top-right, bottom-left, bottom-right.
  if (!decode_coefficients({y_data, std::size_t(y_size)}, 2 + log2_mbs, scan, ctx.luma_table, coef)) return false;
  std::uint16_t* y_row = ctx.planes.y + std::size_t(at.first_line) * ctx.planes.width;
  for (std::uint32_t b = 0; b < 4 * mb_count; ++b) {
    float* block = coef + std::size_t(b) * 64;
    idct(block);
    // With first_mb 2, block 6 is the lower left one of macroblock 3: column 48, block row 8.
    put_block(block, y_row, ctx.planes.width, 16 * (first_mb + b / 4) + 8 * (b % 2), 8 * ((b / 2) % 2), at.line_step,
              at.field_offset, at.lines, out);
  }

  const bool full = header.chroma_444;
  const unsigned chroma_log2 = full ? 2 + log2_mbs : 1 + log2_mbs;
  const std::uint32_t cw = ctx.planes.chroma_width;
  const std::pair<const std::uint8_t*, std::int64_t> components[2] = {{cb_data, cb_size}, {cr_data, cr_size}};
  std::uint16_t* chroma_planes[2] = {ctx.planes.cb, ctx.planes.cr};
  for (int c = 0; c < 2; ++c) {
    if (!decode_coefficients({components[c].first, std::size_t(components[c].second)}, chroma_log2, scan,
                             ctx.chroma_table, coef))
      return false;
    std::uint16_t* row = chroma_planes[c] + std::size_t(at.first_line) * cw;
    for (std::uint32_t b = 0; b < (1u << chroma_log2); ++b) {
      float* block = coef + std::size_t(b) * 64;
      idct(block);
      // Chroma blocks go down each 8-column strip of a macroblock before
      // the next strip: upper then lower, left strip then right (4:4:4).
      const std::uint32_t column = full ? 16 * (first_mb + b / 4) + 8 * ((b / 2) % 2) : 8 * (first_mb + b / 2);
      put_block(block, row, cw, column, 8 * (b % 2), at.line_step, at.field_offset, at.lines, out);
    }
  }

  if (has_alpha) {
    const unsigned bits = header.alpha_channel_type == 1 ? 8 : 16;
    const std::size_t count = std::size_t(256) * mb_count;
    std::uint16_t* values = ctx.scratch.alpha.data();
    if (!decode_alpha({alpha_data, alpha_size}, bits, count, values)) return false;
    const unsigned depth = out.depth;
    const std::uint32_t depth_mask = (std::uint32_t(1) << depth) - 1;
    const std::uint32_t column = 16 * first_mb;
    const std::uint32_t width = ctx.planes.width;
    if (column < width) {
      const std::uint32_t columns = std::min<std::uint32_t>(16 * mb_count, width - column);
      std::uint16_t* row = ctx.planes.alpha + std::size_t(at.first_line) * width;
      for (std::uint32_t j = 0; j < 16; ++j) {
        const std::uint32_t line = at.field_offset + at.line_step * j;
        if (line >= at.lines) break;
        std::uint16_t* dst = row + std::size_t(line) * width + column;
        const std::uint16_t* src = values + std::size_t(j) * 16 * mb_count;
        for (std::uint32_t x = 0; x < columns; ++x) {
          const std::uint32_t a = src[x];
          // Widening repeats the top bits below so that full scale stays full: at depth 10, 255
          // gives 1020 | 3 = 1023. Sixteen-bit alpha just drops low bits.
          dst[x] = bits == 8 ? std::uint16_t(((a << (depth - 8)) | (a >> (16 - depth))) & depth_mask)
                             : std::uint16_t(a >> (16 - depth));
        }
      }
    }
  }
  return true;
}

}  // namespace

Result<void> decode_slice_rows(const DecodingState& state, const Planes& planes) {
  const FrameHeader& header = *state.header;
  const bool interlaced = header.interlace_mode != 0;
  const std::uint32_t row_lines = interlaced ? 32 : 16;
  const std::uint32_t mb_rows = (planes.height + row_lines - 1) / row_lines;
  SliceScratch scratch;
  SliceContext ctx{state, planes, scratch, {}, {}};
  for (std::uint32_t r = 0; r < mb_rows; ++r) {
    RowPlacement at;
    at.first_line = r * row_lines;
    // 1080 progressive lines leave 8 for the last row, which starts at 1072.
    at.lines = std::min(row_lines, planes.height - at.first_line);
    for (std::size_t pic = 0; pic < state.pictures.size(); ++pic) {
      const PictureSlices& picture = state.pictures[pic];
      at.line_step = interlaced ? 2 : 1;
      at.field_offset = interlaced && picture.bottom_field ? 1 : 0;
      const std::size_t per_row = picture.widths.size();
      std::uint32_t first_mb = 0;
      for (std::size_t k = 0; k < per_row; ++k) {
        const std::size_t index = std::size_t(r) * per_row + k;
        const std::uint32_t mbs = picture.widths[k];
        // Lines already written stay in planes on failure; decode_frame_into then drops them.
        if (index >= picture.slices.size() || !decode_slice(ctx, picture.slices[index], first_mb, mbs, at))
          return std::unexpected(ProResError::corrupt_slice(index, pic));
        first_mb += mbs;
      }
    }
  }
  return {};
}

}  // namespace dravelin::video::prores
