/*
 * Sets up the CABAC arithmetic decoder: the shared lookup tables, the 1024 context states of a
 * slice and the engine's first bytes. A context is one byte, the probability state times two plus
 * the most probable symbol, and both the tables and init_context use that packing.
 */
#include "video/h264/cabac.hpp"

#include <algorithm>

namespace dravelin::video::h264::cabac {

const EngineTables& engine_tables() noexcept {
  static const EngineTables tables = [] {
    EngineTables t{};
    for (unsigned p = 0; p < 64; ++p) {
      for (unsigned mps = 0; mps < 2; ++mps) {
        const unsigned s = p * 2 + mps;
        for (unsigned q = 0; q < 4; ++q) t.range_lps[q * 128 + s] = kRangeTabLps[p][q];
        t.transition[2 * s] = std::uint8_t(kStateTransition[p][1] * 2 + mps);
        // The odd entry is the less probable outcome; in state 0 it also flips the most probable
        // symbol.
        t.transition[2 * s + 1] = std::uint8_t(kStateTransition[p][0] * 2 + (p == 0 ? 1 - mps : mps));
      }
    }
    return t;
  }();
  return tables;
}

std::uint8_t init_context(int m, int n, std::int64_t slice_qp) noexcept {
  const int qp = int(std::clamp<std::int64_t>(slice_qp, 0, 51));
  // With m 20, n -15 and QP 26: 520 >> 4 is 32, pre is 17 and the packed state is 92.
  const int pre = std::clamp(((m * qp) >> 4) + n, 1, 126);
  return pre <= 63 ? std::uint8_t((63 - pre) * 2) : std::uint8_t((pre - 64) * 2 + 1);
}

std::expected<void, H264Error> CabacDecoder::restart(std::uint64_t byte_index) {
  range = 510;
  window = load4(byte_index);
  load_position = byte_index + 4;
  // Of the 32 bits loaded, 9 form the offset and 23 are ahead. An offset of 510 or more,
  // 0xFF000000 in the window, is invalid.
  read_ahead = 23;
  if (window >= 0xFF000000u) return std::unexpected(H264Error::invalid("invalid CABAC offset at init"));
  return {};
}

std::expected<CabacDecoder, H264Error> init_decoder(std::span<const std::uint8_t> slice, std::uint64_t start_bit,
                                                    std::int64_t slice_qp, unsigned table_index) {
  if (table_index > 3) internal_check_failed("CABAC table index above 3");
  const unsigned column = table_index == 3 ? 0 : table_index + 1;
  CabacDecoder d;
  d.data = slice;
  for (unsigned ctx = 0; ctx < 1024; ++ctx)
    d.contexts[ctx] = init_context(kCabacInitMn[ctx][2 * column], kCabacInitMn[ctx][2 * column + 1], slice_qp);
  auto started = d.restart(start_bit / 8);
  if (!started) return std::unexpected(started.error());
  return d;
}

}  // namespace dravelin::video::h264::cabac
