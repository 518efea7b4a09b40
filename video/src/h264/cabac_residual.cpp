// CABAC residual blocks: coded_block_flag with its neighbour rules, the
// significance map, levels and signs, and the order of a macroblock's blocks.
#include <algorithm>
#include <array>
#include <bit>
#include <span>

#if defined(__x86_64__)
#endif

#include "video/h264/cabac_mb.hpp"
#include "video/h264/simd.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::cabac {

namespace {

// Per ctxBlockCat: offsets of coded_block_flag, of the significance and last
// flags, and of coeff_abs_level_minus1.
constexpr std::uint8_t kCbfOffset[6] = {0, 4, 8, 12, 16, 0};
// The last entry goes unread: category 5 has its own bases, 402 and 417, in residual_block.
constexpr std::uint8_t kSigOffset[6] = {0, 15, 29, 44, 47, 0};
constexpr std::uint8_t kAbsOffset[6] = {0, 10, 20, 30, 39, 0};

constexpr std::uint8_t kResidualKindPcm = std::uint8_t(MbKind::IPcm);
constexpr std::uint8_t kResidualKindIntra16x16 = std::uint8_t(MbKind::Intra16x16);

// Per scan position of an 8x8 block: significance and last ctxIdxInc.
struct Inc8x8 {
  std::array<std::uint8_t, 64> sig;
  std::array<std::uint8_t, 64> last;
};
const Inc8x8& inc_8x8() noexcept {
  static const Inc8x8 table = [] {
    Inc8x8 t{};
    // Stops at 63 entries because position 63 has no flags of its own: it is implied when no
    // earlier coefficient was the last.
    for (unsigned i = 0; i < 63; ++i) {
      t.sig[i] = kCtxIdxInc8x8[i][0];
      t.last[i] = kCtxIdxInc8x8[i][2];
    }
    return t;
  }();
  return table;
}

// coded_block_flag ctxIdxInc from the conditions of A and B.
unsigned cbf_inc(unsigned cond_a, unsigned cond_b) noexcept { return cond_a + 2 * cond_b; }

}  // namespace

namespace {

// The block loop of one ctxBlockCat, inlined into each form below: the
// category's context offsets and rules are constants there.
template <unsigned Category>
[[gnu::always_inline]] inline unsigned residual_block(CabacDecoder& d, std::span<std::int32_t> levels,
                                                      unsigned max_coeff, unsigned cbf_inc_value,
                                                      std::span<std::uint8_t> positions_out) {
  static_assert(Category <= 5);
  constexpr unsigned category = Category;
  // A count of zero would wrap last_position, and more than 64 would overrun own_positions.
  if (max_coeff == 0 || max_coeff > 64) internal_check_failed("residual block category out of range");
  LocalEngine e(d);
  // Category 5 reads no coded_block_flag and ignores cbf_inc_value: the caller enters only for 8x8
  // blocks set in the coded block pattern.
  if constexpr (category != 5)
    if (e.decision(85 + kCbfOffset[category] + cbf_inc_value) == 0) return 0;

  // The scan positions go straight to the caller's array when it holds them all.
  std::array<std::uint8_t, 64> own_positions;
  std::uint8_t* const positions = positions_out.size() >= max_coeff ? positions_out.data() : own_positions.data();
  unsigned count = 0;
  const unsigned last_position = max_coeff - 1;
  if constexpr (category == 5) {
    const Inc8x8& t = inc_8x8();
    unsigned i = 0;
    for (; i < last_position; ++i) {
      if (e.decision(402 + t.sig[i])) {
        positions[count++] = std::uint8_t(i);
        if (e.decision(417 + t.last[i])) break;
      }
    }
    // The loop reaches last_position only without a break, so no coefficient was flagged as last.
    // The final position must then be non-zero and has no flag in the stream. So count is at least
    // 1 here.
    if (i == last_position) positions[count++] = std::uint8_t(last_position);
  } else {
    const unsigned sig_base = 105 + kSigOffset[category];
    const unsigned last_base = 166 + kSigOffset[category];
    constexpr bool chroma_dc = category == 3;
    unsigned i = 0;
    for (; i < last_position; ++i) {
      // For the four chroma DC coefficients the flags cover positions 0 to 2, with increments 0, 1
      // and 2.
      const unsigned inc = chroma_dc ? (i < 2 ? i : 2) : i;
      if (e.decision(sig_base + inc)) {
        positions[count++] = std::uint8_t(i);
        if (e.decision(last_base + inc)) break;
      }
    }
    if (i == last_position) positions[count++] = std::uint8_t(last_position);
  }

  constexpr unsigned abs_base = category == 5 ? 426 : 227 + kAbsOffset[category];
  constexpr unsigned gt1_cap = category == 3 ? 3 : 4;
  unsigned equal_one = 0, above_one = 0;
  // Levels are coded from the highest scan position down, so the positions found above are walked
  // backwards. The two counters adapt the contexts to the levels already read.
  for (unsigned n = count; n-- > 0;) {
    // The context rises from 1 to 4 with the number of ones seen, and drops to 0 for good once a
    // level above one appears. After two ones it is 3.
    const unsigned first_inc = above_one ? 0 : (equal_one + 1 < 4 ? equal_one + 1 : 4);
    std::uint32_t value = 0;  // coeff_abs_level_minus1
    if (e.decision(abs_base + first_inc)) {
      const unsigned later = abs_base + 5 + (above_one < gt1_cap ? above_one : gt1_cap);
      value = 1;
      while (value < 14 && e.decision(later)) ++value;
      // The unary prefix ends at 14 without a closing zero; the rest follows as an Exp-Golomb
      // suffix in bypass mode. A prefix of 5 needs no suffix and gives level 6.
      if (value == 14) {
        value += e.exp_golomb_bypass(0);
      }
    }
    if (value == 0)
      ++equal_one;
    else
      ++above_one;
    const std::int32_t level = std::int32_t(value + 1);
    const unsigned at = positions[n];
    // The positions are relative to the span passed in, which for AC blocks starts at the second
    // list entry and holds 15.
    if (at >= levels.size()) internal_check_failed("residual level past its block");
    // The sign is one bypass bit and is read after the whole magnitude, so this call cannot move
    // earlier.
    levels[at] = e.bypass() ? -level : level;
  }
  return count;
}

template <unsigned Category>
unsigned residual_block_plain(CabacDecoder& d, std::span<std::int32_t> levels, unsigned max_coeff,
                              unsigned cbf_inc_value, std::span<std::uint8_t> positions_out) {
  return residual_block<Category>(d, levels, max_coeff, cbf_inc_value, positions_out);
}

#if defined(__x86_64__)
// The same compiled with the leading-zero count and the shifts that take
// their count from any register: the renormalisation of every decision
// takes its shift in one step of the chain from one decision to the next.
template <unsigned Category>
__attribute__((target("lzcnt,bmi2"))) unsigned residual_block_bits(CabacDecoder& d, std::span<std::int32_t> levels,
                                                                   unsigned max_coeff, unsigned cbf_inc_value,
                                                                   std::span<std::uint8_t> positions_out) {
  return residual_block<Category>(d, levels, max_coeff, cbf_inc_value, positions_out);
}
#endif

// One block of a category known here, in the form for the processor.
template <unsigned Category>
unsigned block_of(simd::Level level, CabacDecoder& d, std::span<std::int32_t> levels, unsigned max_coeff,
                  unsigned cbf_inc_value, std::span<std::uint8_t> positions_out = {}) {
#if defined(__x86_64__)
  // Processors with AVX2 have both.
  if (level == simd::Level::Avx2 && simd::bit_instructions())
    return residual_block_bits<Category>(d, levels, max_coeff, cbf_inc_value, positions_out);
#else
  (void)level;
#endif
  return residual_block_plain<Category>(d, levels, max_coeff, cbf_inc_value, positions_out);
}

}  // namespace

unsigned decode_residual_block(simd::Level level, CabacDecoder& d, std::span<std::int32_t> levels, unsigned category,
                               unsigned max_coeff, unsigned cbf_inc_value, std::span<std::uint8_t> positions_out) {
  // Turns the runtime category into a template argument, so that each block loop is compiled with
  // its own constants.
  switch (category) {
    case 0: return block_of<0>(level, d, levels, max_coeff, cbf_inc_value, positions_out);
    case 1: return block_of<1>(level, d, levels, max_coeff, cbf_inc_value, positions_out);
    case 2: return block_of<2>(level, d, levels, max_coeff, cbf_inc_value, positions_out);
    case 3: return block_of<3>(level, d, levels, max_coeff, cbf_inc_value, positions_out);
    case 4: return block_of<4>(level, d, levels, max_coeff, cbf_inc_value, positions_out);
    case 5: return block_of<5>(level, d, levels, max_coeff, cbf_inc_value, positions_out);
    default: internal_check_failed("residual block category out of range");
  }
}

unsigned decode_residual_block(CabacDecoder& d, std::span<std::int32_t> levels, unsigned category, unsigned max_coeff,
                               unsigned cbf_inc_value, std::span<std::uint8_t> positions_out) {
  return decode_residual_block(simd::best(), d, levels, category, max_coeff, cbf_inc_value, positions_out);
}

namespace {

// The residual blocks of the current macroblock, each block's loop inlined
// here: inlined into each form below, whose instructions it then uses.
[[gnu::always_inline]] inline void macroblock_residual(SliceContext& ctx, CabacDecoder& d) {
  MbRecord& mb = ctx.mb();
  const MbRecord* a = ctx.a.available ? &ctx.mb_at(ctx.a.address) : nullptr;
  const MbRecord* b = ctx.b.available ? &ctx.mb_at(ctx.b.address) : nullptr;
  // What an unavailable neighbour contributes to a context: 1 if the current macroblock is intra,
  // 0 otherwise.
  const unsigned missing = is_intra(mb.kind) ? 1 : 0;
  const std::uint8_t kind = ctx.mb_type.kind;
  const std::uint8_t cbp = ctx.coded_block_pattern;

  // The DC flag of a neighbour (bit of dc_coded).
  const auto dc_cond = [&](const MbRecord* n, unsigned bit) -> unsigned {
    if (!n) return missing;
    // A PCM macroblock counts as having every DC block coded, whatever its dc_coded bits say. Bit
    // 0 is luma, bit 1 Cb and bit 2 Cr.
    if (n->kind == kResidualKindPcm) return 1;
    return (n->dc_coded >> bit) & 1;
  };

  std::array<std::int32_t, 16> list16{};
  // The luma DC block of an Intra16x16 macroblock is read whatever the coded block pattern says;
  // only its AC blocks depend on it.
  if (kind == kResidualKindIntra16x16) {
    const unsigned n = residual_block<0>(d, list16, 16, cbf_inc(dc_cond(a, 0), dc_cond(b, 0)), {});
    if (n) {
      mb.dc_coded = std::uint8_t(mb.dc_coded | 1);
      slicedec::luma_dc_dequant(ctx, list16);
      // The list is reused by the blocks below, and residual_block writes only the non-zero
      // levels, so it has to be all zero before each block.
      list16.fill(0);
    }
  }

  // Blocks are numbered in raster order, x + 4 * y. At the macroblock's edge the left neighbour is
  // column 3 of a, and the upper one is row 3 of b, hence x + 12.
  const auto luma_cond = [&](unsigned x, unsigned y, bool left) -> unsigned {
    if (left) {
      if (x > 0) return mb.total_coeff[x - 1 + 4 * y] != 0;
      return a ? unsigned(a->total_coeff[3 + 4 * y] != 0) : missing;
    }
    if (y > 0) return mb.total_coeff[x + 4 * (y - 1)] != 0;
    return b ? unsigned(b->total_coeff[x + 12] != 0) : missing;
  };

  // Scan positions of a block's non-zero levels: only those are scaled and
  // cleared again.
  std::array<std::uint8_t, 64> found;
  // Changes found in place. AC blocks are decoded into the list from entry 1 on, so their
  // positions 0 to 14 need 1 added to index the whole list; other blocks pass 0 and only get the
  // span.
  const auto shift_positions = [&](unsigned n, unsigned by) {
    for (unsigned i = 0; i < n; ++i) found[i] = std::uint8_t(found[i] + by);
    return std::span<const std::uint8_t>(found.data(), n);
  };
  const auto clear = [&](std::span<std::int32_t> list, std::span<const std::uint8_t> at) {
    for (const unsigned i : at) list[i] = 0;
  };

  if (cbp & 15) {
    if (mb.transform_8x8) {
      std::array<std::int32_t, 64> list64{};
      for (unsigned b8 = 0; b8 < 4; ++b8) {
        if (!(cbp & (1u << b8))) continue;
        const unsigned n = residual_block<5>(d, list64, 64, 0, found);
        // Raster number of the top left 4x4 block of this 8x8 block. For b8 3 it is 8 + 2 = 10,
        // and the block covers 10, 11, 14 and 15.
        const unsigned k = 8 * (b8 / 2) + 2 * (b8 % 2);
        // residual_block<5> finds at least one level, so all four 4x4 blocks count as non-zero for
        // later contexts.
        mb.total_coeff[k] = mb.total_coeff[k + 1] = mb.total_coeff[k + 4] = mb.total_coeff[k + 5] = 1;
        const auto at = shift_positions(n, 0);
        slicedec::dequant_8x8(ctx, b8, list64, at);
        clear(list64, at);
      }
    } else {
      const bool ac = kind == kResidualKindIntra16x16;
      for (unsigned b8 = 0; b8 < 4; ++b8) {
        if (!(cbp & (1u << b8))) continue;
        const unsigned k = 8 * (b8 / 2) + 2 * (b8 % 2);
        // This is the order of the stream, and luma_cond relies on it: the blocks to the left and
        // above inside the macroblock must have stored their counts before they are consulted.
        for (unsigned blk : {k, k + 1, k + 4, k + 5}) {
          const unsigned x = blk % 4, y = blk / 4;
          const unsigned inc = cbf_inc(luma_cond(x, y, true), luma_cond(x, y, false));
          // The Intra16x16 form leaves entry 0 alone, since its DC level was handled above; it
          // reads at most 15 levels into entries 1 to 15.
          const unsigned n = ac ? residual_block<1>(d, std::span(list16).subspan(1), 15, inc, found)
                                : residual_block<2>(d, list16, 16, inc, found);
          mb.total_coeff[blk] = std::uint8_t(n);
          if (n) {
            const auto at = shift_positions(n, ac ? 1 : 0);
            slicedec::dequant_4x4(ctx, blk, list16, ac, at);
            clear(list16, at);
          }
        }
      }
    }
  }

  // 0 means no chroma residual, 1 only the DC blocks, 2 DC and AC blocks.
  const unsigned chroma = cbp >> 4;
  if (chroma == 0) return;
  std::array<std::int32_t, 4> list4{};
  // The DC blocks of both components come before the first AC block, so the two loops cannot be
  // merged.
  for (unsigned comp = 0; comp < 2; ++comp) {
    const unsigned bit = 1 + comp;
    const unsigned n = residual_block<3>(d, list4, 4, cbf_inc(dc_cond(a, bit), dc_cond(b, bit)), {});
    if (n) {
      // Recorded for the macroblocks to the right and below, whose dc_cond reads this bit.
      mb.dc_coded = std::uint8_t(mb.dc_coded | (1u << bit));
      slicedec::chroma_dc_dequant(ctx, comp, list4);
      list4.fill(0);
    }
  }
  if (chroma < 2) return;
  for (unsigned comp = 0; comp < 2; ++comp) {
    auto& own = comp == 0 ? mb.total_coeff_cb : mb.total_coeff_cr;
    const auto counts = [comp](const MbRecord& m) -> const std::array<std::uint8_t, 4>& {
      return comp == 0 ? m.total_coeff_cb : m.total_coeff_cr;
    };
    for (unsigned j = 0; j < 4; ++j) {
      // The four blocks of a component form a 2x2 square. Odd j has its left neighbour in this
      // macroblock, and j 2 and 3 have their upper one here. For j 0, the left block is number 1
      // of a and the upper block number 2 of b.
      const unsigned ca = j % 2 ? unsigned(own[j - 1] != 0) : a ? unsigned(counts(*a)[j + 1] != 0) : missing;
      const unsigned cb = j > 1 ? unsigned(own[j - 2] != 0) : b ? unsigned(counts(*b)[j + 2] != 0) : missing;
      const unsigned n = residual_block<4>(d, std::span(list16).subspan(1), 15, cbf_inc(ca, cb), found);
      // Stored before the next block is read, because blocks j + 1 and j + 2 may take their
      // contexts from it.
      own[j] = std::uint8_t(n);
      if (n) {
        const auto at = shift_positions(n, 1);
        slicedec::chroma_ac_dequant(ctx, comp, j, list16, at);
        clear(list16, at);
      }
    }
  }
}

void macroblock_residual_plain(SliceContext& ctx, CabacDecoder& d) { macroblock_residual(ctx, d); }

#if defined(__x86_64__)
__attribute__((target("lzcnt,bmi2"))) void macroblock_residual_bits(SliceContext& ctx, CabacDecoder& d) {
  macroblock_residual(ctx, d);
}
#endif

}  // namespace

void decode_residual(SliceContext& ctx, CabacDecoder& d) {
#if defined(__x86_64__)
  // Chosen once for the whole macroblock, so its blocks are inlined in one form and do not go
  // through block_of.
  if (simd::best() == simd::Level::Avx2 && simd::bit_instructions()) {
    macroblock_residual_bits(ctx, d);
    return;
  }
#endif
  macroblock_residual_plain(ctx, d);
}

}  // namespace dravelin::video::h264::cabac
