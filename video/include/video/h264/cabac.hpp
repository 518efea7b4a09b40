#pragma once
// The CABAC arithmetic decoding engine and its 1024 context variables.
//
// codIOffset lives in a 64-bit window refilled 32 bits at a time: it equals
// window >> read_ahead. Each context is one byte, pStateIdx * 2 + valMPS.

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>

#include "video/h264/error.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::cabac {

// rangeTabLPS by qCodIRangeIdx * 128 + context byte (both bytes of a
// pStateIdx alike), so that the index is (range & 0xC0) * 2 + byte; and the
// transitions by context byte * 2 + (1 for an LPS), valMPS switch folded in.
struct EngineTables {
  std::array<std::uint8_t, 512> range_lps;
  std::array<std::uint8_t, 256> transition;
};
const EngineTables& engine_tables() noexcept;

// One decision on context byte `s` of an engine held in range, window and
// read_ahead: MPS or LPS chosen without a branch, then the renormalisation,
// which calls `refill` when the window runs short.
template <class Refill>
[[gnu::always_inline]] inline int decide(const EngineTables& t, std::uint8_t& s, std::uint32_t& range,
                                         std::uint64_t& window, std::int32_t& read_ahead, Refill&& refill) noexcept {
  const unsigned state = s;
  const std::uint32_t lps = t.range_lps[(range & 0xC0) * 2 + state];
  const std::uint32_t mps = range - lps;
  const std::uint64_t scaled = std::uint64_t(mps) << read_ahead;
  const unsigned is_lps = window >= scaled ? 1u : 0u;
  window -= scaled & (std::uint64_t(0) - is_lps);
  range = is_lps ? lps : mps;
  s = t.transition[state * 2 + is_lps];
  const int shift = std::countl_zero(range) - 23;
  range <<= shift;
  if (read_ahead < shift) refill();
  read_ahead -= shift;
  return int((state & 1) ^ is_lps);
}

struct CabacDecoder {
  std::span<const std::uint8_t> data;
  std::uint64_t load_position = 0;  // byte index of the next 4-byte load
  std::uint64_t window = 0;
  std::array<std::uint8_t, 1024> contexts{};
  std::uint32_t range = 510;
  std::int32_t read_ahead = 0;
  const EngineTables* engine = &engine_tables();

  [[gnu::always_inline]] int decode_decision(unsigned ctx_idx) noexcept {
    return decide(*engine, contexts[ctx_idx & 1023], range, window, read_ahead, [this] { refill(); });
  }

  int decode_bypass() noexcept {
    if (read_ahead == 0) refill();
    --read_ahead;
    const std::uint64_t scaled = std::uint64_t(range) << read_ahead;
    if (window >= scaled) {
      window -= scaled;
      return 1;
    }
    return 0;
  }

  int decode_terminate() noexcept {
    range -= 2;
    if (window >= (std::uint64_t(range) << read_ahead)) return 1;
    renormalise();
    return 0;
  }

  // The first byte after the bits that entered codIOffset.
  std::uint64_t pcm_position() const noexcept {
    const std::uint64_t consumed = load_position * 8 - std::uint64_t(read_ahead);
    return (consumed + 7) / 8;
  }

  // Starts the engine at a byte index, the contexts kept.
  [[nodiscard]] std::expected<void, H264Error> restart(std::uint64_t byte_index);

 private:
  std::uint32_t load4(std::uint64_t at) const noexcept {
    if (at < data.size() && data.size() - at >= 4) {
      std::uint32_t v;
      std::memcpy(&v, data.data() + at, 4);
      return std::endian::native == std::endian::little ? std::byteswap(v) : v;
    }
    std::uint32_t v = 0;
    for (std::uint64_t i = 0; i < 4; ++i) v = (v << 8) | (at + i < data.size() ? data[at + i] : 0u);
    return v;
  }
  void refill() noexcept {
    window = (window << 32) | load4(load_position);
    load_position += 4;
    read_ahead += 32;
  }
  void renormalise() noexcept {
    const int shift = std::countl_zero(range) - 23;
    range <<= shift;
    if (read_ahead < shift) refill();
    read_ahead -= shift;
  }
};

// A decoder's engine state in locals for a run of bins (a residual block, a
// motion vector difference), written back at its end, so that context
// updates are not taken for writes to the state itself. Both steps are
// inlined into the loops, so that the state stays in registers; the
// decoder is not used while one of these lives.
class LocalEngine {
 public:
  explicit LocalEngine(CabacDecoder& d) noexcept
      : d_(d),
        t_(*d.engine),
        contexts_(d.contexts.data()),
        data_(d.data.data()),
        size_(d.data.size()),
        load_(d.load_position),
        window_(d.window),
        range_(d.range),
        ahead_(d.read_ahead) {}
  ~LocalEngine() {
    d_.load_position = load_;
    d_.window = window_;
    d_.range = range_;
    d_.read_ahead = ahead_;
  }
  LocalEngine(const LocalEngine&) = delete;
  LocalEngine& operator=(const LocalEngine&) = delete;

  [[gnu::always_inline]] int decision(unsigned ctx_idx) noexcept {
    return decide(
        t_, contexts_[ctx_idx & 1023], range_, window_, ahead_, [this]() __attribute__((always_inline)) { refill(); });
  }
  // end_of_slice_flag or the I_PCM bin of mb_type; no renormalisation
  // after a 1, as the engine stops or restarts there.
  [[gnu::always_inline]] int terminate() noexcept {
    range_ -= 2;
    if (window_ >= (std::uint64_t(range_) << ahead_)) return 1;
    const int shift = std::countl_zero(range_) - 23;
    range_ <<= shift;
    if (ahead_ < shift) refill();
    ahead_ -= shift;
    return 0;
  }
  [[gnu::always_inline]] int bypass() noexcept {
    if (ahead_ == 0) refill();
    --ahead_;
    const std::uint64_t scaled = std::uint64_t(range_) << ahead_;
    const unsigned bin = window_ >= scaled ? 1u : 0u;
    window_ -= scaled & (std::uint64_t(0) - bin);
    return int(bin);
  }
  // A k-th order Exp-Golomb value in bypass bins, its unary prefix at most
  // 25 bins long: the suffix of a motion vector difference (k = 3) and of a
  // coefficient level (k = 0).
  [[gnu::always_inline]] std::uint32_t exp_golomb_bypass(unsigned k) noexcept {
    std::uint32_t value = 0;
    while (k < 25 && bypass()) {
      value += 1u << k;
      ++k;
    }
    std::uint32_t suffix = 0;
    while (k-- > 0) suffix = (suffix << 1) | std::uint32_t(bypass());
    return value + suffix;
  }

 private:
  // The next four bytes enter the window. Only the end of the slice takes
  // the call, whose arguments are values: the engine state never leaves
  // the registers for it.
  [[gnu::always_inline]] void refill() noexcept {
    std::uint32_t v;
    if (load_ < size_ && size_ - load_ >= 4) {
      std::memcpy(&v, data_ + load_, 4);
      if constexpr (std::endian::native == std::endian::little) v = std::byteswap(v);
    } else {
      v = load_tail(data_, size_, load_);
    }
    window_ = (window_ << 32) | v;
    load_ += 4;
    ahead_ += 32;
  }
  [[gnu::noinline]] static std::uint32_t load_tail(const std::uint8_t* data, std::uint64_t size,
                                                   std::uint64_t at) noexcept {
    std::uint32_t v = 0;
    for (std::uint64_t i = 0; i < 4; ++i) v = (v << 8) | (at + i < size ? data[at + i] : 0u);
    return v;
  }

  CabacDecoder& d_;
  const EngineTables& t_;
  std::uint8_t* contexts_;
  const std::uint8_t* data_;
  std::uint64_t size_;
  std::uint64_t load_;
  std::uint64_t window_;
  std::uint32_t range_;
  std::int32_t ahead_;
};

// Context initialisation from table index 0..2 (cabac_init_idc) or 3 (I and
// SI slices), then the engine start at start_bit / 8.
[[nodiscard]] std::expected<CabacDecoder, H264Error> init_decoder(std::span<const std::uint8_t> slice,
                                                                  std::uint64_t start_bit, std::int64_t slice_qp,
                                                                  unsigned table_index);
// The context byte of (m, n) at a quantiser (clamped to 0..51).
std::uint8_t init_context(int m, int n, std::int64_t slice_qp) noexcept;

}  // namespace dravelin::video::h264::cabac
