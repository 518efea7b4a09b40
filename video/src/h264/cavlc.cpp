#include "video/h264/cavlc.hpp"

#include <bit>
#include <string>

namespace dravelin::video::h264::cavlc {

namespace {

constexpr std::size_t kRunBeforeBase = 31;

CodeList code_row(std::span<const char* const> row, std::size_t count) {
  CodeList out;
  for (std::size_t v = 0; v < count && v < row.size(); ++v) out.emplace_back(row[v], std::uint8_t(v));
  return out;
}

void build_all(CavlcTables& t) {
  std::size_t k = 0;
  for (unsigned c = 0; c < 6; ++c) t.vlc[k++] = build_vlc(coeff_token_column(kCoeffTokenCodes, c));
  for (const auto& row : kTotalZeros4x4Codes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (const auto& row : kTotalZerosChromaDc420Codes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (const auto& row : kTotalZerosChromaDc422Codes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
  for (const auto& row : kRunBeforeCodes) t.vlc[k++] = build_vlc(code_row(row, row.size()));
}

// The entry for the code at the reader, or 0. Bits past the end read as 0.
[[gnu::always_inline]] inline std::uint16_t probe(const BitReader& reader, const VlcTable& table) noexcept {
  const std::uint32_t bits = reader.peek_bits(32);
  const unsigned z = bits == 0 ? 16u : std::min(16u, unsigned(std::countl_zero(bits)));
  unsigned column = 0;
  if (z < 16) column = (std::uint64_t(bits) << (z + 1) >> 27) & 31;
  return table[z * 32 + column];
}

// What a code read by `next_code` gives instead of a value.
constexpr int kInvalidCode = -1, kCutShort = -2;

// The value of the code at the reader, which moves past it, or one of the
// two failures: a residual block reads a dozen codes, and keeps its error
// texts for the one that fails.
[[gnu::always_inline]] inline int next_code(BitReader& reader, const VlcTable& table) noexcept {
  const std::uint16_t entry = probe(reader, table);
  if (entry == 0) return kInvalidCode;
  const unsigned length = entry >> 8;
  if (length > reader.bits_left()) return kCutShort;
  reader.skip_bits(length);
  return entry & 0xff;
}

H264Error code_failure(int code) {
  return code == kInvalidCode ? H264Error::invalid("invalid VLC code") : H264Error::from(BitstreamError::UnexpectedEnd);
}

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
  const int value = next_code(reader, table);
  if (value < 0) return std::unexpected(code_failure(value));
  return std::uint8_t(value);
}

std::expected<int, H264Error> residual_block(BitReader& reader, std::span<std::int32_t> coefficients, int start_idx,
                                             int end_idx, int max_num_coeff, int nc,
                                             std::span<std::uint8_t> positions_out) {
  if (start_idx < 0 || end_idx < start_idx || coefficients.size() < std::size_t(end_idx) + 1)
    internal_check_failed("coefficient array too short for the block");
  const CavlcTables& t = tables();
  const auto unc = static_cast<unsigned>(nc);
  std::size_t token_table = 3;
  if (nc == -2)
    token_table = 5;
  else if (nc == -1)
    token_table = 4;
  else if (unc < 2)
    token_table = 0;
  else if (unc < 4)
    token_table = 1;
  else if (unc < 8)
    token_table = 2;

  const int token = next_code(reader, t.vlc[token_table]);
  if (token < 0) return std::unexpected(code_failure(token));
  const int total_coeff = token & 31;
  const int trailing_ones = token >> 5;
  if (total_coeff == 0) return 0;
  if (total_coeff > max_num_coeff) return std::unexpected(H264Error::invalid("TotalCoeff exceeds maxNumCoeff"));

  const auto ended = [] { return std::unexpected(H264Error::from(BitstreamError::UnexpectedEnd)); };
  std::array<std::int32_t, 16> levels{};
  int suffix_length = total_coeff > 10 && trailing_ones < 3 ? 1 : 0;
  for (int i = 0; i < total_coeff; ++i) {
    if (i < trailing_ones) {
      if (reader.bits_left() < 1) return ended();
      levels[i] = reader.peek_bits(1) != 0 ? -1 : 1;
      reader.skip_bits(1);
      continue;
    }
    // level_prefix: at most 25 zero bits before the 1.
    const std::uint32_t ahead = reader.peek_bits(26);
    if (ahead == 0) return std::unexpected(H264Error::invalid("level_prefix too large"));
    const int level_prefix = std::countl_zero(ahead) - 6;
    if (std::uint64_t(level_prefix) + 1 > reader.bits_left()) return ended();
    reader.skip_bits(std::uint32_t(level_prefix) + 1);
    int suffix_size = suffix_length;
    if (level_prefix == 14 && suffix_length == 0)
      suffix_size = 4;
    else if (level_prefix >= 15)
      suffix_size = level_prefix - 3;
    std::uint32_t level_suffix = 0;
    if (suffix_size > 0) {
      // At most 22 bits (a prefix of 25).
      if (reader.bits_left() < std::uint64_t(suffix_size)) return ended();
      level_suffix = reader.peek_bits(std::uint32_t(suffix_size));
      reader.skip_bits(std::uint32_t(suffix_size));
    }
    // Prefixes up to 25 keep levelCode well inside 32 bits.
    std::int32_t level_code = (std::min(15, level_prefix) << suffix_length) + std::int32_t(level_suffix);
    if (level_prefix >= 15 && suffix_length == 0) level_code += 15;
    if (level_prefix >= 16) level_code += (1 << (level_prefix - 3)) - 4096;
    if (i == trailing_ones && trailing_ones < 3) level_code += 2;
    levels[i] = level_code % 2 == 0 ? (level_code + 2) >> 1 : -((level_code + 1) >> 1);
    if (suffix_length == 0) suffix_length = 1;
    const std::int64_t magnitude = levels[i] < 0 ? -std::int64_t(levels[i]) : levels[i];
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
    if (tz_table >= kRunBeforeBase || (max_num_coeff == 4 && total_coeff > 3))
      return std::unexpected(H264Error::invalid("TotalCoeff exceeds maxNumCoeff"));
    total_zeros = next_code(reader, t.vlc[tz_table]);
    if (total_zeros < 0) return std::unexpected(code_failure(total_zeros));
  }
  if (total_coeff + total_zeros > block_size) return std::unexpected(H264Error::invalid("total_zeros out of range"));

  int zeros_left = total_zeros;
  int position = start_idx + total_coeff + total_zeros - 1;
  const bool report = positions_out.size() >= std::size_t(max_num_coeff);
  for (int i = 0; i < total_coeff; ++i) {
    coefficients[std::size_t(position)] = levels[i];
    if (report) positions_out[std::size_t(i)] = std::uint8_t(position);
    if (i == total_coeff - 1) break;
    if (zeros_left > 0) {
      const int run = next_code(reader, t.vlc[kRunBeforeBase + std::size_t(std::min(zeros_left, 7)) - 1]);
      if (run < 0) return std::unexpected(code_failure(run));
      if (run > zeros_left) return std::unexpected(H264Error::invalid("run_before out of range"));
      zeros_left -= run;
      position -= run + 1;
    } else {
      position -= 1;
    }
  }
  return total_coeff;
}

}  // namespace dravelin::video::h264::cavlc
