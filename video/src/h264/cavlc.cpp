#include "video/h264/cavlc.hpp"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>

#if defined(__x86_64__)
#endif

namespace dravelin::video::h264::cavlc {

namespace {

constexpr std::size_t kRunBeforeBase = 31;

CodeList code_row(std::span<const char* const> row, std::size_t count) {
  CodeList out;
  for (std::size_t v = 0; v < count && v < row.size(); ++v) out.emplace_back(row[v], std::uint8_t(v));
  return out;
}

// The entry of a table for the code at the top of w, or 0.
[[gnu::always_inline]] inline std::uint16_t lookup(std::uint64_t w, const VlcTable& table) noexcept {
  const unsigned z = std::min(16u, unsigned(std::countl_zero(w)));
  const unsigned column = z < 16 ? unsigned((w << z << 1) >> 59) : 0u;
  return table[z * 32 + column];
}

// The entries of the codes of at most `bits` bits, by those bits.
template <std::size_t kSize>
std::array<std::uint16_t, kSize> short_codes(const VlcTable& table, unsigned bits) {
  std::array<std::uint16_t, kSize> out{};
  for (std::uint64_t b = 0; b < kSize; ++b) {
    const std::uint16_t entry = lookup(b << (64 - bits), table);
    if (entry != 0 && (entry >> 8) <= bits) out[b] = entry;
  }
  return out;
}

void build_all(CavlcTables& t) {
  std::size_t k = 0;
  for (unsigned c = 0; c < 6; ++c) t.vlc[k++] = build_vlc(coeff_token_column(kCoeffTokenCodes, c));
  for (const auto& row : kTotalZeros4x4Codes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (const auto& row : kTotalZerosChromaDc420Codes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (const auto& row : kTotalZerosChromaDc422Codes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (const auto& row : kRunBeforeCodes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (std::size_t c = 0; c < 6; ++c) t.token_by_byte[c] = short_codes<256>(t.vlc[c], 8);
  for (std::size_t z = 0; z < 25; ++z) t.zeros_by_bits[z] = short_codes<64>(t.vlc[6 + z], 6);
  for (std::size_t r = 0; r < 7; ++r) t.run_by_bits[r] = short_codes<8>(t.vlc[kRunBeforeBase + r], 3);
}

// What reading a block gives instead of a value.
enum : int {
  kInvalidCode = -1,
  kCutShort = -2,
  kTooManyCoefficients = -3,
  kPrefixTooLarge = -4,
  kZerosOutOfRange = -5,
  kRunOutOfRange = -6,
};

// The most bits one residual block reads: a 16-bit coeff_token, sixteen
// levels of at most 48 bits (25 zeros, the 1 and a 22-bit suffix), a 9-bit
// total_zeros and fifteen run_before of at most 11 bits.
constexpr std::uint64_t kLongestBlockBits = 16 + 16 * 48 + 9 + 15 * 11;
// Bytes from the block's first byte on that hold the longest block and the
// 8-byte window loaded at its last code.
constexpr std::uint64_t kLongestBlockBytes = kLongestBlockBits / 8 + 1 + 8;

// A position over the slice's bytes while a block is read. window(need)
// gives the 64 bits from the position on, of which at least `need` (up to
// 57) are the stream's; bits past the end read as 0.
template <bool kChecked>
class BlockBits;

// Near the end of the slice: every read loads its window and looks for the
// end.
template <>
class BlockBits<true> {
 public:
  BlockBits(std::span<const std::uint8_t> bytes, std::uint64_t position) noexcept
      : data_(bytes.data()), size_(bytes.size()), position_(position) {}

  std::uint64_t window(unsigned /*need*/) const noexcept {
    const std::uint64_t byte = position_ >> 3;
    std::uint64_t w = 0;
    if (byte + 8 <= size_) {
      std::memcpy(&w, data_ + byte, 8);
      if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    } else {
      for (std::uint64_t i = 0; i < 8; ++i) w = (w << 8) | (byte + i < size_ ? data_[byte + i] : 0u);
    }
    return w << (position_ & 7);
  }
  // Whether n more bits are there.
  bool has(std::uint64_t n) const noexcept { return position_ + n <= size_ * 8; }
  void skip(unsigned n) noexcept { position_ += n; }
  std::uint64_t position() const noexcept { return position_; }

 private:
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t position_;
};

// Away from it (the caller has seen that the longest block lies inside the
// bytes with a window to spare): the bits ahead stay in a register and are
// loaded again only when a read needs more than are left.
template <>
class BlockBits<false> {
 public:
  BlockBits(std::span<const std::uint8_t> bytes, std::uint64_t position) noexcept
      : data_(bytes.data()), position_(position) {
    load();
  }

  [[gnu::always_inline]] std::uint64_t window(unsigned need) noexcept {
    if (left_ < need) load();
    return ahead_;
  }
  static constexpr bool has(std::uint64_t /*n*/) noexcept { return true; }
  [[gnu::always_inline]] void skip(unsigned n) noexcept {
    ahead_ <<= n;
    left_ -= n;
    position_ += n;
  }
  std::uint64_t position() const noexcept { return position_; }

 private:
  [[gnu::always_inline]] void load() noexcept {
    std::uint64_t w;
    std::memcpy(&w, data_ + (position_ >> 3), 8);
    if constexpr (std::endian::native == std::endian::little) w = std::byteswap(w);
    ahead_ = w << (position_ & 7);
    left_ = 64 - unsigned(position_ & 7);
  }

  const std::uint8_t* data_;
  std::uint64_t position_;
  std::uint64_t ahead_ = 0;
  unsigned left_ = 0;
};

// Codes of the tables are at most 16 bits long.
constexpr unsigned kLongestCode = 16;

// levelVal of a levelCode.
constexpr std::int32_t level_code_to_level(std::int32_t code) noexcept {
  return code % 2 == 0 ? (code + 2) >> 1 : -((code + 1) >> 1);
}

// The levels whose code lies in the next kLevelBits bits, by suffixLength
// and those bits: levelVal and the code's length, 0 for a longer code.
constexpr unsigned kLevelBits = 8;
struct LevelEntry {
  std::int16_t level;
  std::uint8_t length;
};
constexpr auto kLevelTable = [] {
  std::array<std::array<LevelEntry, 1u << kLevelBits>, 7> t{};
  for (unsigned suffix_length = 0; suffix_length < 7; ++suffix_length) {
    for (unsigned b = 1; b < (1u << kLevelBits); ++b) {
      const auto prefix = unsigned(std::countl_zero(b << (32 - kLevelBits)));
      const unsigned length = prefix + 1 + suffix_length;
      if (length > kLevelBits) continue;
      const unsigned suffix = (b >> (kLevelBits - length)) & ((1u << suffix_length) - 1);
      t[suffix_length][b] = {std::int16_t(level_code_to_level(std::int32_t((prefix << suffix_length) + suffix))),
                             std::uint8_t(length)};
    }
  }
  return t;
}();

// The value of the code at the position, which moves past it, or
// kInvalidCode / kCutShort; the second form looks in the table of the short
// codes (of kShortBits bits) first.
template <bool kChecked>
[[gnu::always_inline]] inline int next_code(BlockBits<kChecked>& bits, const VlcTable& table) noexcept {
  const std::uint16_t entry = lookup(bits.window(kLongestCode), table);
  if (entry == 0) return kInvalidCode;
  const unsigned length = entry >> 8;
  if (!bits.has(length)) return kCutShort;
  bits.skip(length);
  return entry & 0xff;
}
template <unsigned kShortBits, bool kChecked, std::size_t kSize>
[[gnu::always_inline]] inline int next_code(BlockBits<kChecked>& bits, const VlcTable& table,
                                            const std::array<std::uint16_t, kSize>& short_codes) noexcept {
  static_assert(kSize == 1u << kShortBits);
  const std::uint16_t entry = short_codes[bits.window(kLongestCode) >> (64 - kShortBits)];
  if (entry == 0) return next_code(bits, table);
  const unsigned length = entry >> 8;
  if (!bits.has(length)) return kCutShort;
  bits.skip(length);
  return entry & 0xff;
}

// residual_block_cavlc from the position: TotalCoeff, or one of the
// failures above. `coefficients` holds end_idx + 1 entries; `positions`, when
// not null, max_num_coeff.
template <bool kChecked>
[[gnu::always_inline]] inline int read_block(BlockBits<kChecked>& bits, const CavlcTables& t,
                                             std::int32_t* coefficients, int start_idx, int end_idx, int max_num_coeff,
                                             std::size_t token_table, std::uint8_t* positions) noexcept {
  const int token = next_code<8>(bits, t.vlc[token_table], t.token_by_byte[token_table]);
  if (token < 0) return token;
  const int total_coeff = token & 31;
  const int trailing_ones = token >> 5;
  if (total_coeff == 0) return 0;
  if (total_coeff > max_num_coeff) return kTooManyCoefficients;

  std::array<std::int32_t, 16> levels;
  if (trailing_ones > 0) {
    if (!bits.has(unsigned(trailing_ones))) return kCutShort;
    // Three sign bits are read whatever their count; those past it are
    // overwritten by the levels that follow.
    const std::uint64_t signs = bits.window(3);
    levels[0] = 1 - 2 * int(signs >> 63);
    levels[1] = 1 - 2 * int((signs >> 62) & 1);
    levels[2] = 1 - 2 * int((signs >> 61) & 1);
    bits.skip(unsigned(trailing_ones));
  }
  int suffix_length = total_coeff > 10 && trailing_ones < 3 ? 1 : 0;
  for (int i = trailing_ones; i < total_coeff; ++i) {
    std::uint64_t w = bits.window(26);
    std::int32_t level;
    if (const LevelEntry e = kLevelTable[std::size_t(suffix_length)][w >> (64 - kLevelBits)]; e.length != 0) {
      if (!bits.has(e.length)) return kCutShort;
      bits.skip(e.length);
      level = e.level;
    } else {
      // level_prefix: at most 25 zero bits before the 1.
      if ((w >> 38) == 0) return kPrefixTooLarge;
      const int level_prefix = std::countl_zero(w);
      int suffix_size = suffix_length;
      if (level_prefix == 14 && suffix_length == 0)
        suffix_size = 4;
      else if (level_prefix >= 15)
        suffix_size = level_prefix - 3;
      // The prefix, its 1 and a suffix of at most 22 bits fit in a window.
      const unsigned length = unsigned(level_prefix + 1 + suffix_size);
      if (!bits.has(length)) return kCutShort;
      w = bits.window(length);
      const auto level_suffix = std::int32_t(((w << (level_prefix + 1)) >> 1) >> (63 - suffix_size));
      bits.skip(length);
      // Prefixes up to 25 keep levelCode well inside 32 bits.
      std::int32_t level_code = (std::min(15, level_prefix) << suffix_length) + level_suffix;
      if (level_prefix >= 15 && suffix_length == 0) level_code += 15;
      if (level_prefix >= 16) level_code += (1 << (level_prefix - 3)) - 4096;
      level = level_code_to_level(level_code);
    }
    // After fewer than three trailing ones the first level's code is two
    // more: one more in magnitude.
    if (i == trailing_ones && trailing_ones < 3) level += level < 0 ? -1 : 1;
    levels[std::size_t(i)] = level;
    if (suffix_length == 0) suffix_length = 1;
    const std::int64_t magnitude = level < 0 ? -std::int64_t(level) : level;
    if (suffix_length < 6 && magnitude > (std::int64_t(3) << (suffix_length - 1))) ++suffix_length;
  }

  const int block_size = end_idx - start_idx + 1;
  int total_zeros = 0;
  if (total_coeff < block_size) {
    std::size_t tz_table = 6 + std::size_t(total_coeff) - 1;
    if (max_num_coeff == 4)
      tz_table = 21 + std::size_t(total_coeff) - 1;
    else if (max_num_coeff == 8)
      tz_table = 24 + std::size_t(total_coeff) - 1;
    if (tz_table >= kRunBeforeBase || (max_num_coeff == 4 && total_coeff > 3)) return kTooManyCoefficients;
    total_zeros = next_code<6>(bits, t.vlc[tz_table], t.zeros_by_bits[tz_table - 6]);
    if (total_zeros < 0) return total_zeros;
  }
  if (total_coeff + total_zeros > block_size) return kZerosOutOfRange;

  int zeros_left = total_zeros;
  int position = start_idx + total_coeff + total_zeros - 1;
  for (int i = 0; i < total_coeff; ++i) {
    coefficients[position] = levels[std::size_t(i)];
    if (positions != nullptr) positions[i] = std::uint8_t(position);
    if (i == total_coeff - 1) break;
    if (zeros_left > 0) {
      const std::size_t run_table = std::size_t(std::min(zeros_left, 7)) - 1;
      const int run = next_code<3>(bits, t.vlc[kRunBeforeBase + run_table], t.run_by_bits[run_table]);
      if (run < 0) return run;
      if (run > zeros_left) return kRunOutOfRange;
      zeros_left -= run;
      position -= run + 1;
    } else {
      position -= 1;
    }
  }
  return total_coeff;
}

// A block from the reader, which moves past what was read: TotalCoeff or
// a failure.
[[gnu::always_inline]] inline int read_from(BitReader& reader, const BlockShape& b) noexcept {
  // Held here, the tables cost a test of a flag per block, not a call.
  static const CavlcTables& t = tables();
  const auto unc = static_cast<unsigned>(b.nc);
  std::size_t token_table = 3;
  if (b.nc == -2)
    token_table = 5;
  else if (b.nc == -1)
    token_table = 4;
  else if (unc < 2)
    token_table = 0;
  else if (unc < 4)
    token_table = 1;
  else if (unc < 8)
    token_table = 2;
  const std::span<const std::uint8_t> bytes = reader.bytes();
  const std::uint64_t start = reader.position();
  int result;
  std::uint64_t end;
  // Away from the end of the slice no read needs to look for it.
  if (start / 8 + kLongestBlockBytes <= bytes.size()) {
    BlockBits<false> bits(bytes, start);
    result = read_block(bits, t, b.coefficients, b.start_idx, b.end_idx, b.max_num_coeff, token_table, b.positions);
    end = bits.position();
  } else {
    BlockBits<true> bits(bytes, start);
    result = read_block(bits, t, b.coefficients, b.start_idx, b.end_idx, b.max_num_coeff, token_table, b.positions);
    end = bits.position();
  }
  reader.skip_bits(std::uint32_t(end - start));
  return result;
}

int read_plain(BitReader& reader, const BlockShape& b) noexcept { return read_from(reader, b); }

#if defined(__x86_64__)
// The same compiled with the leading-zero count and the shifts that take
// their count from any register: every code's lookup waits on the count of
// the zeros before it.
__attribute__((target("lzcnt,bmi2"))) int read_with_bit_instructions(BitReader& reader, const BlockShape& b) noexcept {
  return read_from(reader, b);
}
#endif

}  // namespace

VlcTable build_vlc(const CodeList& codes) {
  VlcTable t{};
  for (const auto& [code, value] : codes) {
    if (code.empty()) continue;
    const std::size_t one = code.find('1');
    const std::uint16_t entry = std::uint16_t((code.size() << 8) | value);
    if (one == std::string_view::npos) {
      if (code.size() > 16) continue;
      for (std::size_t row = code.size(); row <= 16; ++row)
        for (std::size_t col = 0; col < 32; ++col) t[row * 32 + col] = entry;
      continue;
    }
    if (one > 16) continue;
    const std::string_view suffix = code.substr(one + 1);
    if (suffix.size() > 5) internal_check_failed("suffix too long in " + std::string(code));
    unsigned s = 0;
    for (char c : suffix) s = s * 2 + (c == '1' ? 1u : 0u);
    const unsigned span = 1u << (5 - suffix.size());
    for (unsigned col = s * span; col < s * span + span; ++col) t[one * 32 + col] = entry;
  }
  return t;
}

CodeList coeff_token_column(std::span<const CoeffTokenRow> source, unsigned column) {
  if (column > 5) internal_check_failed("coeff_token column out of range");
  CodeList out;
  for (const auto& row : source)
    out.emplace_back(row.codes[column], std::uint8_t((row.trailing_ones << 5) | row.total_coeff));
  return out;
}

const CavlcTables& tables() {
  static const CavlcTables built = [] {
    CavlcTables t{};
    build_all(t);
    return t;
  }();
  return built;
}

std::expected<std::uint8_t, H264Error> read_vlc(BitReader& reader, const VlcTable& table) {
  BlockBits<true> bits(reader.bytes(), reader.position());
  const int value = next_code(bits, table);
  if (value < 0) return std::unexpected(block_failure(value));
  reader.skip_bits(std::uint32_t(bits.position() - reader.position()));
  return std::uint8_t(value);
}

H264Error block_failure(int code) {
  switch (code) {
    case kInvalidCode: return H264Error::invalid("invalid VLC code");
    case kTooManyCoefficients: return H264Error::invalid("TotalCoeff exceeds maxNumCoeff");
    case kPrefixTooLarge: return H264Error::invalid("level_prefix too large");
    case kZerosOutOfRange: return H264Error::invalid("total_zeros out of range");
    case kRunOutOfRange: return H264Error::invalid("run_before out of range");
    default: return H264Error::from(BitstreamError::UnexpectedEnd);
  }
}

BlockReader block_reader(simd::Level level) noexcept {
#if defined(__x86_64__)
  // Processors with AVX2 have both.
  if (level == simd::Level::Avx2 && simd::bit_instructions()) return read_with_bit_instructions;
#else
  (void)level;
#endif
  return read_plain;
}

std::expected<int, H264Error> residual_block(simd::Level level, BitReader& reader, std::span<std::int32_t> coefficients,
                                             int start_idx, int end_idx, int max_num_coeff, int nc,
                                             std::span<std::uint8_t> positions_out) {
  if (start_idx < 0 || end_idx < start_idx || coefficients.size() < std::size_t(end_idx) + 1)
    internal_check_failed("coefficient array too short for the block");
  std::uint8_t* positions = positions_out.size() >= std::size_t(max_num_coeff) ? positions_out.data() : nullptr;
  const int result =
      block_reader(level)(reader, {coefficients.data(), start_idx, end_idx, max_num_coeff, nc, positions});
  if (result < 0) return std::unexpected(block_failure(result));
  return result;
}

std::expected<int, H264Error> residual_block(BitReader& reader, std::span<std::int32_t> coefficients, int start_idx,
                                             int end_idx, int max_num_coeff, int nc,
                                             std::span<std::uint8_t> positions_out) {
  return residual_block(simd::best(), reader, coefficients, start_idx, end_idx, max_num_coeff, nc, positions_out);
}

}  // namespace dravelin::video::h264::cavlc
