// CABAC slice data and macroblock layer: skip and end flags, mb_type, the
// prediction syntax, coded_block_pattern, mb_qp_delta and I_PCM, with the
// context increments taken from the neighbouring macroblock records.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "video/h264/cabac_mb.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264::cabac {

namespace {

// These are byte copies of the enumerators, for comparison with the kind byte of a record. Their
// numeric order matters as well: decode_intra_chroma_pred_mode tests the range from Intra4x4 to
// Intra16x16, and decode_ref_idx treats kinds below BDirect16x16 as having no reference index.
// Renumbering MbKind would change the contexts chosen there.
constexpr std::uint8_t kKindIntra4x4 = std::uint8_t(MbKind::Intra4x4);
constexpr std::uint8_t kKindIntra8x8 = std::uint8_t(MbKind::Intra8x8);
constexpr std::uint8_t kKindIntra16x16 = std::uint8_t(MbKind::Intra16x16);
constexpr std::uint8_t kKindPcm = std::uint8_t(MbKind::IPcm);
constexpr std::uint8_t kKindPSkip = std::uint8_t(MbKind::PSkip);
constexpr std::uint8_t kKindBSkip = std::uint8_t(MbKind::BSkip);
constexpr std::uint8_t kKindDirect = std::uint8_t(MbKind::BDirect16x16);
constexpr std::uint8_t kKindInter = std::uint8_t(MbKind::Inter);

std::unexpected<H264Error> invalid(std::string text) { return std::unexpected(H264Error::invalid(std::move(text))); }

// The record of neighbour N, or null when it is not available.
const MbRecord* neighbour(const SliceContext& ctx, const Neighbour& n) noexcept {
  return n.available ? &ctx.mb_at(n.address) : nullptr;
}

bool is_skip(std::uint8_t kind) noexcept { return kind == kKindPSkip || kind == kKindBSkip; }

// sub_mb_type tables of P and B slices.
SubMbInfo p_sub(unsigned v) noexcept { return {0, std::uint8_t(v), 1}; }
// A row gives the direct flag, the shape and the list flags, where bit 0 is list 0 and bit 1 is
// list 1. For example v = 6 gives shape 1 predicted from list 1.
SubMbInfo b_sub(unsigned v) noexcept {
  constexpr SubMbInfo kTable[13] = {{1, 0, 3}, {0, 0, 1}, {0, 0, 2}, {0, 0, 3}, {0, 1, 1}, {0, 2, 1}, {0, 1, 2},
                                    {0, 2, 2}, {0, 1, 3}, {0, 2, 3}, {0, 3, 1}, {0, 3, 2}, {0, 3, 3}};
  // sub_mb_type_b_bins yields 0 to 12, so the fallback to row 0 just keeps the index inside the
  // table for other values.
  return kTable[v < 13 ? v : 0];
}

// Sub-macroblock partitions: count and size in 4x4 blocks per sub shape.
constexpr unsigned kSubParts[4] = {1, 2, 2, 4};
// Width and height are indexed by the same shape number: shape 1 is two blocks wide and one high,
// shape 2 is one wide and two high.
constexpr unsigned kSubWidth[4] = {2, 2, 1, 1};
constexpr unsigned kSubHeight[4] = {2, 1, 2, 1};

// A decoded mvd; the context keeps its low 16 bits per component.
struct Mvd {
  std::int32_t x, y;
  MotionVector stored() const noexcept {
    // Going through unsigned types wraps modulo 65536 instead of saturating, so 40000 is stored as
    // -25536. store_area takes the unwrapped Mvd, so its magnitudes don't see this wrap.
    return {std::int16_t(std::uint16_t(std::uint32_t(x))), std::int16_t(std::uint16_t(std::uint32_t(y)))};
  }
};

// Stores the clamped magnitudes of one mvd over a w x h area of 4x4 blocks at (x, y).
void store_area(MbRecord& mb, unsigned list, unsigned x, unsigned y, unsigned w, unsigned h, Mvd mvd) {
  // Clamping to 127 keeps a magnitude in a byte without changing a context: mvd_bins only asks
  // whether the sum is below 3 or at most 32, and one clamped value already exceeds both limits.
  const auto clamp = [](std::int32_t v) { return std::uint8_t(std::min(std::abs(v), 127)); };
  const std::uint8_t ax = clamp(mvd.x), ay = clamp(mvd.y);
  // A row of the area is 2 * w bytes in a row: one copy of a known size.
  const auto rows = [&]<unsigned W>() {
    std::uint8_t row[2 * W];
    for (unsigned i = 0; i < W; ++i) {
      row[2 * i] = ax;
      row[2 * i + 1] = ay;
    }
    // A list takes 32 bytes, two for each of its 16 blocks, with the x magnitude before the y
    // magnitude. Block (2, 1) of list 1 therefore starts at byte 32 + (2 + 4) * 2 = 44.
    for (unsigned j = y; j < y + h; ++j) std::memcpy(mb.cabac_area.data() + list * 32 + (x + 4 * j) * 2, row, 2 * W);
  };
  switch (w) {
    case 1: rows.template operator()<1>(); break;
    case 2: rows.template operator()<2>(); break;
    default: rows.template operator()<4>(); break;
  }
}

// The sum of the clamped mvd magnitudes of A and B for one component.
unsigned mvd_neighbour_sum(const SliceContext& ctx, unsigned list, unsigned component, unsigned x, unsigned y) {
  // The component number doubles as the byte offset inside a pair, which must match the x, y order
  // that store_area writes.
  const unsigned slot = list * 32 + component;
  const MbRecord& cur = ctx.mb_at(ctx.mb_addr);
  unsigned sum = 0;
  // Inside the macroblock the left block comes from the current record, so the mvd of an earlier
  // partition must have been stored before this runs. At the left edge, column 3 of the same row
  // in A is used; a missing neighbour adds 0.
  if (x > 0) {
    sum += cur.cabac_area[slot + (x - 1 + 4 * y) * 2];
  } else if (const MbRecord* a = neighbour(ctx, ctx.a)) {
    sum += a->cabac_area[slot + (3 + 4 * y) * 2];
  }
  // The same for the block above: at the top edge, row 3 of B supplies it, which is where the 12
  // comes from. The neighbour's kind isn't tested, so its area counts as it stands.
  if (y > 0) {
    sum += cur.cabac_area[slot + (x + 4 * (y - 1)) * 2];
  } else if (const MbRecord* b = neighbour(ctx, ctx.b)) {
    sum += b->cabac_area[slot + (x + 12) * 2];
  }
  return sum;
}

// The bins of one mvd component: truncated unary prefix on contexts, then
// the third-order Exp-Golomb suffix and the sign in bypass.
[[gnu::always_inline]] inline std::int32_t mvd_bins(LocalEngine& e, unsigned component, unsigned sum) {
  const unsigned base = component == 0 ? 40 : 47;
  // The neighbour sum picks the context of the first bin alone: sums 0 to 2 give 0, 3 to 32 give
  // 1, larger ones 2.
  const unsigned inc = sum < 3 ? 0 : sum <= 32 ? 1 : 2;
  if (e.decision(base + inc) == 0) return 0;
  std::uint32_t value = 1;
  // The index is the magnitude reached so far, which starts at 1: the second bin uses offset 3,
  // the next two 4 and 5, and the rest share 6.
  constexpr unsigned kPrefixCtx[9] = {0, 3, 4, 5, 6, 6, 6, 6, 6};
  while (value < 9 && e.decision(base + kPrefixCtx[value])) ++value;
  // A prefix that stops early is the magnitude itself, so 8 has no suffix. Nine set bins mean 9 or
  // more, and the suffix holds the excess over 9.
  if (value == 9) {
    value += e.exp_golomb_bypass(3);
  }
  // The sign bin exists only for a nonzero value, which is why the zero case returned earlier
  // without reading it.
  return e.bypass() ? -std::int32_t(value) : std::int32_t(value);
}

// Both components of an mvd on one engine held in registers.
Mvd read_mvd(const SliceContext& ctx, CabacDecoder& d, unsigned list, unsigned x, unsigned y) {
  // Both sums can be taken before any bin is read, since decoding the x component doesn't alter
  // the records they come from.
  const unsigned sum_x = mvd_neighbour_sum(ctx, list, 0, x, y);
  const unsigned sum_y = mvd_neighbour_sum(ctx, list, 1, x, y);
  LocalEngine e(d);
  const std::int32_t mx = mvd_bins(e, 0, sum_x);
  return {mx, mvd_bins(e, 1, sum_y)};
}

// ref_idx of a partition covering 8x8 blocks `blocks` (bit per block), at (x, y).
void read_ref(SliceContext& ctx, CabacDecoder& d, unsigned list, unsigned entry, unsigned x, unsigned y,
              unsigned blocks) {
  const std::uint32_t active = list == 0 ? ctx.header->num_ref_idx_l0_active : ctx.header->num_ref_idx_l1_active;
  // With a single active reference the stream carries no ref_idx. Decoding one anyway would
  // consume bins of the next syntax element, so 0 is inferred.
  const unsigned value = active > 1 ? decode_ref_idx(ctx, d, list, x, y) : 0;
  (list == 0 ? ctx.ref_idx_l0 : ctx.ref_idx_l1)[entry] = std::int32_t(value);
  // The context array is indexed by partition, while the record holds a value per 8x8 block. The
  // record must be filled at once because decode_ref_idx reads it for the next partition of this
  // macroblock.
  auto& rec = list == 0 ? ctx.mb().ref_idx_l0 : ctx.mb().ref_idx_l1;
  for (unsigned b = 0; b < 4; ++b)
    if (blocks & (1u << b)) rec[b] = std::int8_t(value);
}

// mb_pred of an inter macroblock with one or two partitions.
void partition_pred(SliceContext& ctx, CabacDecoder& d) {
  const MbTypeInfo& t = ctx.mb_type;
  // Shape 3 goes to sub_mb_pred instead, so the shape here must be 0 to 2, the rows of the layout
  // table.
  const unsigned parts = t.shape == 0 ? 1 : 2;
  // Per shape and partition: top-left 4x4 block, size in 4x4 blocks, 8x8 blocks covered.
  struct Part {
    unsigned x, y, w, h, blocks;
  };
  // The last number is a mask over the 8x8 blocks in raster order: 3 is the upper pair, 12 the
  // lower, 5 the left and 10 the right.
  const Part layout[3][2] = {
      {{0, 0, 4, 4, 15}, {0, 0, 0, 0, 0}}, {{0, 0, 4, 2, 3}, {0, 2, 4, 2, 12}}, {{0, 0, 2, 4, 5}, {2, 0, 2, 4, 10}}};
  const Part* p = layout[t.shape];
  // The stream holds the reference indices of both lists before the first mvd, hence two separate
  // passes over lists and partitions.
  for (unsigned list = 0; list < 2; ++list)
    for (unsigned k = 0; k < parts; ++k)
      if (t.pred_flags[k] & (1u << list)) read_ref(ctx, d, list, k, p[k].x, p[k].y, p[k].blocks);
  for (unsigned list = 0; list < 2; ++list)
    for (unsigned k = 0; k < parts; ++k)
      if (t.pred_flags[k] & (1u << list)) {
        const Mvd mvd = read_mvd(ctx, d, list, p[k].x, p[k].y);
        (list == 0 ? ctx.mvd_l0 : ctx.mvd_l1)[k][0] = mvd.stored();
        // This has to happen before the next partition is read. The lower half of shape 1 starts
        // at y = 2 and takes its upper neighbour from row 1, which the first partition has just
        // filled.
        store_area(ctx.mb(), list, p[k].x, p[k].y, p[k].w, p[k].h, mvd);
      }
}

// The bins of an intra mb_type after the context of its first bin: 0
// I_NxN, 1..24 Intra 16x16, 25 I_PCM. Offset 3 (I slices) has contexts of
// its own for the prefix's later bins; the suffixes of P and B slices share.
[[gnu::always_inline]] inline unsigned mb_type_intra_bins(LocalEngine& e, unsigned offset, unsigned bin0_ctx) {
  const bool prefix_slice = offset == 3;
  if (e.decision(bin0_ctx) == 0) return 0;
  // After the terminate bin signals I_PCM, no further bin may be read from the engine, since
  // pcm_macroblock takes the sample position from where it stands.
  if (e.terminate()) return 25;
  // Contexts of the remaining bins: luma, chroma 0, chroma 1, mode bits.
  const unsigned luma_ctx = prefix_slice ? offset + 3 : offset + 1;
  // With offset 3 the later bins use contexts 6 to 10, one apiece. With offset 17 luma uses 18,
  // both chroma bins share 19 and both mode bins share 20.
  const unsigned chroma0_ctx = prefix_slice ? offset + 4 : offset + 2;
  const unsigned chroma1_ctx = prefix_slice ? offset + 5 : offset + 2;
  const unsigned luma = unsigned(e.decision(luma_ctx));
  unsigned chroma = unsigned(e.decision(chroma0_ctx));
  if (chroma) chroma += unsigned(e.decision(chroma1_ctx));
  const unsigned mode0_ctx = prefix_slice ? offset + 6 : offset + 3;
  const unsigned mode1_ctx = prefix_slice ? offset + 7 : offset + 3;
  unsigned mode = unsigned(e.decision(mode0_ctx)) << 1;
  mode |= unsigned(e.decision(mode1_ctx));
  // The fields are packed as mixed-radix digits, with four modes and three chroma patterns. Luma
  // 1, chroma 2 and mode 3 give 1 + 3 + 8 + 12 = 24, the largest Intra 16x16 type.
  return 1 + mode + 4 * chroma + 12 * luma;
}

// The bin strings are 1 for type 0, 00 for 1, 011 for 2 and 010 for 3; the last bin is inverted
// relative to the numbering.
[[gnu::always_inline]] inline unsigned sub_mb_type_p_bins(LocalEngine& e) {
  if (e.decision(21)) return 0;
  if (e.decision(22) == 0) return 1;
  return e.decision(23) ? 2 : 3;
}

// The strings are 0 for type 0, 10x for 1 and 2, 110xx for 3 to 6, 1110xx for 7 to 10 and 1111x
// for 11 and 12, with x bits most significant first. Their order fixes the order of the reads.
[[gnu::always_inline]] inline unsigned sub_mb_type_b_bins(LocalEngine& e) {
  if (e.decision(36) == 0) return 0;
  if (e.decision(37) == 0) return 1 + unsigned(e.decision(39));
  if (e.decision(38)) {
    if (e.decision(39)) return 11 + unsigned(e.decision(39));
    unsigned v = unsigned(e.decision(39)) << 1;
    return 7 + (v | unsigned(e.decision(39)));
  }
  unsigned v = unsigned(e.decision(39)) << 1;
  return 3 + (v | unsigned(e.decision(39)));
}

// sub_mb_pred of a P_8x8 or B_8x8 macroblock.
void sub_mb_pred(SliceContext& ctx, CabacDecoder& d, bool b_slice) {
  MbRecord& mb = ctx.mb();
  {
    // The block limits the local engine to the four types, which come first in the stream;
    // read_ref and read_mvd open engines of their own on the same decoder afterwards.
    LocalEngine e(d);
    if (b_slice) {
      for (unsigned k = 0; k < 4; ++k) ctx.sub_mb[k] = b_sub(sub_mb_type_b_bins(e));
    } else {
      for (unsigned k = 0; k < 4; ++k) ctx.sub_mb[k] = p_sub(sub_mb_type_p_bins(e));
    }
  }
  std::uint8_t direct = 0;
  for (unsigned k = 0; k < 4; ++k)
    if (ctx.sub_mb[k].direct) direct = std::uint8_t(direct | (1u << k));
  // The mask must be in the record before the first read_ref, because decode_ref_idx looks up
  // direct blocks of the current macroblock in it and counts them as 0.
  mb.direct_mask = direct;
  for (unsigned list = 0; list < 2; ++list)
    for (unsigned k = 0; k < 4; ++k) {
      const SubMbInfo& s = ctx.sub_mb[k];
      // Block k starts at 4x4 block (2 * (k % 2), 2 * (k / 2)) and covers just itself, so k = 3
      // gives (2, 2) and mask 8.
      if (!s.direct && (s.pred_flags & (1u << list))) read_ref(ctx, d, list, k, 2 * (k % 2), 2 * (k / 2), 1u << k);
    }
  for (unsigned list = 0; list < 2; ++list)
    for (unsigned k = 0; k < 4; ++k) {
      const SubMbInfo& s = ctx.sub_mb[k];
      if (s.direct || !(s.pred_flags & (1u << list))) continue;
      const unsigned w = kSubWidth[s.shape], h = kSubHeight[s.shape];
      for (unsigned j = 0; j < kSubParts[s.shape]; ++j) {
        // Sub-partitions in raster order inside the sub-macroblock.
        const unsigned x = 2 * (k % 2) + (s.shape == 1 ? 0 : (j % 2));
        // Shape 1 steps downwards, shape 2 sideways and shape 3 both ways. For k = 1, shape 3 and
        // j = 3 this gives x = 2 + 1 = 3 and y = 0 + 1 = 1.
        const unsigned y = 2 * (k / 2) + (s.shape == 1 ? j : s.shape == 3 ? j / 2 : 0);
        const Mvd mvd = read_mvd(ctx, d, list, x, y);
        (list == 0 ? ctx.mvd_l0 : ctx.mvd_l1)[k][j] = mvd.stored();
        store_area(mb, list, x, y, w, h, mvd);
      }
    }
}

// For types 0 to 3 the type number equals the shape number that partition_pred and sub_mb_pred
// work with, and prediction is from list 0.
MbTypeInfo p_type(unsigned t) noexcept {
  MbTypeInfo info;
  info.kind = kKindInter;
  info.shape = std::uint8_t(t);
  info.pred_flags = {1, 1};
  return info;
}

// I_PCM after the terminate bin of mb_type: samples at the engine's position,
// then the engine restarts behind them.
std::expected<void, H264Error> pcm_macroblock(SliceContext& ctx, CabacDecoder& d) {
  const std::uint64_t at = d.pcm_position();
  // The first test keeps the subtraction from wrapping when the position lies past the end. The
  // 384 bytes are 256 luma samples and two chroma blocks of 64.
  if (at > d.data.size() || d.data.size() - at < 384) return invalid("truncated I_PCM macroblock");
  const std::span<const std::uint8_t, 384> samples(d.data.data() + at, 384);
  // Arithmetic decoding has to begin afresh behind the raw samples, because decode_slice_data
  // reads the end-of-slice bin straight after this macroblock.
  if (auto r = d.restart(at + 384); !r) return std::unexpected(r.error());
  ctx.prev_qp_delta_nonzero = false;
  slicedec::pcm_macroblock(ctx, samples);
  return {};
}

}  // namespace

int decode_mb_skip_flag(const SliceContext& ctx, CabacDecoder& d, bool b_slice) {
  const auto cond = [&](const Neighbour& n) {
    const MbRecord* m = neighbour(ctx, n);
    // A neighbour that is present and not skipped adds 1, so the flag uses contexts 11 to 13, or
    // 24 to 26 in B slices.
    return m && !is_skip(m->kind) ? 1u : 0u;
  };
  return d.decode_decision((b_slice ? 24u : 11u) + cond(ctx.a) + cond(ctx.b));
}

unsigned decode_mb_type_intra(const SliceContext& ctx, CabacDecoder& d, unsigned offset) {
  unsigned bin0_ctx = offset;
  if (offset == 3) {
    const auto cond = [&](const Neighbour& n) {
      const MbRecord* m = neighbour(ctx, n);
      return m && m->kind != kKindIntra4x4 && m->kind != kKindIntra8x8 ? 1u : 0u;
    };
    bin0_ctx += cond(ctx.a) + cond(ctx.b);
  }
  LocalEngine e(d);
  return mb_type_intra_bins(e, offset, bin0_ctx);
}

unsigned decode_mb_type_p(const SliceContext&, CabacDecoder& d) {
  LocalEngine e(d);
  // Intra types follow the five P type numbers, so results 5 to 30 map to intra types 0 to 25 once
  // the caller subtracts 5.
  if (e.decision(14)) return 5 + mb_type_intra_bins(e, 17, 17);
  // After the leading 0, the bins 00 give type 0, 01 type 3, 11 type 1 and 10 type 2.
  if (e.decision(15) == 0) return e.decision(16) ? 3 : 0;
  return e.decision(17) ? 1 : 2;
}

unsigned decode_mb_type_b(const SliceContext& ctx, CabacDecoder& d) {
  const auto cond = [&](const Neighbour& n) {
    const MbRecord* m = neighbour(ctx, n);
    return m && m->kind != kKindBSkip && m->kind != kKindDirect ? 1u : 0u;
  };
  const unsigned bin0_ctx = 27 + cond(ctx.a) + cond(ctx.b);
  LocalEngine e(d);
  if (e.decision(bin0_ctx) == 0) return 0;
  if (e.decision(30) == 0) return 1 + unsigned(e.decision(32));
  // Four bins form a number with the first as its top bit; it either names a type directly or asks
  // for one more bin.
  unsigned b = unsigned(e.decision(31));
  for (int i = 0; i < 3; ++i) b = (b << 1) | unsigned(e.decision(32));
  if (b < 8) return b + 3;
  if (b == 13) return 23 + mb_type_intra_bins(e, 32, 32);
  if (b == 14) return 11;
  if (b == 15) return 22;
  // What remains is b from 8 to 12, with one more bin as the low bit: 8 gives 12 or 13 and 12
  // gives 20 or 21. Types 11 and 22 fall outside this run and have codes of their own above.
  return 2 * b + unsigned(e.decision(32)) - 4;
}

unsigned decode_sub_mb_type_p(CabacDecoder& d) {
  LocalEngine e(d);
  return sub_mb_type_p_bins(e);
}

unsigned decode_sub_mb_type_b(CabacDecoder& d) {
  LocalEngine e(d);
  return sub_mb_type_b_bins(e);
}

unsigned decode_transform_size_8x8_flag(const SliceContext& ctx, CabacDecoder& d) {
  const auto cond = [&](const Neighbour& n) {
    const MbRecord* m = neighbour(ctx, n);
    return m && m->transform_8x8 == 1 ? 1u : 0u;
  };
  return unsigned(d.decode_decision(399 + cond(ctx.a) + cond(ctx.b)));
}

unsigned decode_intra_chroma_pred_mode(const SliceContext& ctx, CabacDecoder& d) {
  const auto cond = [&](const Neighbour& n) {
    const MbRecord* m = neighbour(ctx, n);
    // The range test leaves out inter and I_PCM neighbours, so their chroma_pred_mode field is not
    // consulted.
    return m && m->kind >= kKindIntra4x4 && m->kind <= kKindIntra16x16 && m->chroma_pred_mode != 0 ? 1u : 0u;
  };
  if (d.decode_decision(64 + cond(ctx.a) + cond(ctx.b)) == 0) return 0;
  // The code is unary and cut off at three bins: 0, 10, 110 and 111 stand for modes 0 to 3.
  if (d.decode_decision(67) == 0) return 1;
  return d.decode_decision(67) ? 3 : 2;
}

unsigned decode_ref_idx(const SliceContext& ctx, CabacDecoder& d, unsigned list, unsigned x, unsigned y) {
  // The neighbouring 8x8 block's condition: inter, not direct, ref_idx above 0.
  const auto cond = [&](const MbRecord* m, unsigned block8) {
    // The current record passes this test too, so decode_macroblock must have set its kind before
    // prediction syntax is read.
    if (!m || m->kind < kKindDirect) return 0u;
    if (m->direct_mask & (1u << block8)) return 0u;
    return (list == 0 ? m->ref_idx_l0 : m->ref_idx_l1)[block8] > 0 ? 1u : 0u;
  };
  const MbRecord& cur = ctx.mb_at(ctx.mb_addr);
  // The left neighbour of a block at x = 0 is the right-hand 8x8 block of A in the same row: y = 2
  // gives block 3. Further right it is the left-hand block of the current macroblock.
  const unsigned cond_a = x > 0 ? cond(&cur, (y / 2) * 2) : cond(neighbour(ctx, ctx.a), (y / 2) * 2 + 1);
  const unsigned cond_b = y > 0 ? cond(&cur, x / 2) : cond(neighbour(ctx, ctx.b), x / 2 + 2);
  LocalEngine e(d);
  if (e.decision(54 + cond_a + 2 * cond_b) == 0) return 0;
  if (e.decision(58) == 0) return 1;
  // The rest is unary, 110 being 2. The limit of 33 ends the loop on damaged data that keeps
  // yielding ones.
  unsigned value = 2;
  while (value < 33 && e.decision(59)) ++value;
  return value;
}

std::int32_t decode_mvd(const SliceContext& ctx, CabacDecoder& d, unsigned list, unsigned component, unsigned x,
                        unsigned y) {
  const unsigned sum = mvd_neighbour_sum(ctx, list, component, x, y);
  LocalEngine e(d);
  return mvd_bins(e, component, sum);
}

std::uint8_t decode_coded_block_pattern(const SliceContext& ctx, CabacDecoder& d) {
  const MbRecord* a = neighbour(ctx, ctx.a);
  const MbRecord* b = neighbour(ctx, ctx.b);
  // Per outside neighbour: its 8x8 blocks that count as without coded luma
  // (all of a skipped one, none of an unavailable or I_PCM one), and its
  // chroma pattern (2 for I_PCM, 0 when unavailable).
  const auto uncoded = [](const MbRecord* m) {
    // A set bit raises the context, so a missing or I_PCM neighbour adds nothing. A stored luma
    // pattern of 5 becomes 10: blocks 1 and 3 count as uncoded.
    if (!m || m->kind == kKindPcm) return 0u;
    if (is_skip(m->kind)) return 15u;
    return ~unsigned(m->coded_block_pattern) & 15u;
  };
  const auto chroma_of = [](const MbRecord* m) {
    return !m ? 0u : m->kind == kKindPcm ? 2u : unsigned(m->coded_block_pattern >> 4);
  };
  const unsigned ua = uncoded(a), ub = uncoded(b);
  const unsigned chroma_a = chroma_of(a), chroma_b = chroma_of(b);
  LocalEngine e(d);
  // Blocks in raster order; A of blocks 1 and 3 and B of blocks 2 and 3 lie
  // inside the macroblock.
  const unsigned b0 = unsigned(e.decision(73 + ((ua >> 1) & 1) + 2 * ((ub >> 2) & 1)));
  // Block 1 has block 0 on its left, whose bin was just decoded; the inversion turns coded into 0
  // and uncoded into 1. Block 3 of B lies above it. The four reads depend on one another and can't
  // be reordered.
  const unsigned b1 = unsigned(e.decision(73 + (b0 ^ 1) + 2 * ((ub >> 3) & 1)));
  const unsigned b2 = unsigned(e.decision(73 + ((ua >> 3) & 1) + 2 * (b0 ^ 1)));
  const unsigned b3 = unsigned(e.decision(73 + (b2 ^ 1) + 2 * (b1 ^ 1)));
  const unsigned luma = b0 | (b1 << 1) | (b2 << 2) | (b3 << 3);
  unsigned chroma = 0;
  // The first bin tells whether there is chroma at all, the second whether the pattern is 1 or 2.
  // Their contexts test the neighbours against 1 and 2 respectively.
  if (e.decision(77 + (chroma_a >= 1 ? 1u : 0u) + (chroma_b >= 1 ? 2u : 0u)))
    chroma = 1 + unsigned(e.decision(81 + (chroma_a >= 2 ? 1u : 0u) + (chroma_b >= 2 ? 2u : 0u)));
  // Luma takes the low four bits and chroma the bits above, so luma 15 with chroma 2 gives 47.
  return std::uint8_t(luma | (chroma << 4));
}

std::expected<std::int32_t, H264Error> decode_mb_qp_delta(const SliceContext& ctx, CabacDecoder& d) {
  LocalEngine e(d);
  if (e.decision(60 + (ctx.prev_qp_delta_nonzero ? 1u : 0u)) == 0) return 0;
  unsigned k = 1;
  if (e.decision(62)) {
    k = 2;
    while (e.decision(63)) {
      // The bound stops damaged data from extending the unary code without end, and keeps the
      // result within -64 to 64.
      if (++k > 128) return invalid("mb_qp_delta too large");
    }
  }
  // Counts alternate in sign, positive first: 1, 2, 3 and 4 become 1, -1, 2 and -2.
  return k % 2 ? std::int32_t((k + 1) / 2) : -std::int32_t(k / 2);
}

std::expected<void, H264Error> decode_macroblock(SliceContext& ctx, CabacDecoder& d) {
  const SliceType type = ctx.header->type;
  const bool b_slice = type == SliceType::B;
  const bool i_slice = type == SliceType::I || type == SliceType::SI;
  MbTypeInfo info;
  if (i_slice) {
    auto mapped = intra_mb_type(decode_mb_type_intra(ctx, d, 3));
    if (!mapped) return std::unexpected(mapped.error());
    info = *mapped;
  } else if (b_slice) {
    const unsigned t = decode_mb_type_b(ctx, d);
    // B slices number their intra types from 23, so 23 becomes intra type 0 and 48 becomes 25,
    // I_PCM.
    auto mapped = t >= 23 ? intra_mb_type(t - 23) : b_mb_type(t);
    if (!mapped) return std::unexpected(mapped.error());
    info = *mapped;
  } else {
    const unsigned t = decode_mb_type_p(ctx, d);
    if (t >= 5) {
      auto mapped = intra_mb_type(t - 5);
      if (!mapped) return std::unexpected(mapped.error());
      info = *mapped;
    } else {
      info = p_type(t);
    }
  }
  ctx.clear_syntax();
  ctx.mb_type = info;
  MbRecord& mb = ctx.mb();
  // Samples follow the type directly, so this must leave before any other syntax element is read.
  if (info.kind == kKindPcm) return pcm_macroblock(ctx, d);

  const Pps& pps = *ctx.pps;
  // The order of the tests matters: the flag is a bin in the stream only when the first two hold,
  // and decoding it otherwise would put the engine out of step.
  if (info.kind == kKindIntra4x4 && pps.transform_8x8_mode_flag && decode_transform_size_8x8_flag(ctx, d)) {
    ctx.mb_type.kind = kKindIntra8x8;
    mb.transform_8x8 = 1;
  }
  // Read back from the context rather than from info, since the transform flag may have turned
  // Intra 4x4 into Intra 8x8.
  const std::uint8_t kind = ctx.mb_type.kind;
  mb.kind = kind;

  if (kind == kKindIntra4x4 || kind == kKindIntra8x8) {
    const unsigned count = kind == kKindIntra8x8 ? 4 : 16;
    {
      LocalEngine e(d);
      std::int8_t* const modes = ctx.intra_mode_syntax.data();
      for (unsigned n = 0; n < count; ++n) {
        if (e.decision(68)) {
          // The value -1 marks a block that keeps its predicted mode. Otherwise three bins give
          // the remaining mode, lowest bit first, so 0, 1, 1 is 6.
          modes[n] = -1;
        } else {
          unsigned rem = unsigned(e.decision(69));
          rem |= unsigned(e.decision(69)) << 1;
          rem |= unsigned(e.decision(69)) << 2;
          modes[n] = std::int8_t(rem);
        }
      }
    }
    slicedec::derive_intra_modes(ctx, kind == kKindIntra8x8);
    mb.chroma_pred_mode = std::uint8_t(decode_intra_chroma_pred_mode(ctx, d));
  } else if (kind == kKindIntra16x16) {
    mb.chroma_pred_mode = std::uint8_t(decode_intra_chroma_pred_mode(ctx, d));
  } else if (kind == kKindDirect) {
    // With the four bits set, macroblocks decoded later see no reference index above 0 in this one
    // when they pick their ref_idx contexts.
    mb.direct_mask = 15;
  } else if (ctx.mb_type.shape == 3) {
    sub_mb_pred(ctx, d, b_slice);
  } else {
    partition_pred(ctx, d);
  }

  // Intra 16x16 carries its pattern inside mb_type, so no separate element is read for it.
  const std::uint8_t cbp = kind == kKindIntra16x16 ? ctx.mb_type.intra16x16_cbp : decode_coded_block_pattern(ctx, d);
  ctx.coded_block_pattern = cbp;
  mb.coded_block_pattern = cbp;

  const bool inter = kind == kKindDirect || kind == kKindInter;
  if (inter) {
    // For inter macroblocks the transform flag follows the coded block pattern, and it is present
    // only when some luma block is coded.
    if ((cbp & 15) && pps.transform_8x8_mode_flag && slicedec::transform_8x8_allowed(ctx))
      mb.transform_8x8 = std::uint8_t(decode_transform_size_8x8_flag(ctx, d));
    if (auto r = slicedec::inter_motion(ctx); !r) return r;
  }

  // Intra 16x16 has a delta even when its pattern is 0; for other kinds an empty pattern means
  // that none is in the stream.
  if (cbp != 0 || kind == kKindIntra16x16) {
    auto delta = decode_mb_qp_delta(ctx, d);
    if (!delta) return std::unexpected(delta.error());
    if (auto r = slicedec::apply_qp_delta(ctx, *delta); !r) return r;
    ctx.prev_qp_delta_nonzero = *delta != 0;
  } else {
    // The flag describes the previous macroblock in decoding order, so it must be cleared when no
    // delta was read; otherwise the next mb_qp_delta would start on the wrong context.
    ctx.prev_qp_delta_nonzero = false;
  }
  slicedec::store_qp(ctx);

  decode_residual(ctx, d);

  if (inter) {
    slicedec::predict_inter(ctx);
    slicedec::add_inter_residual(ctx);
  } else {
    slicedec::reconstruct_intra(ctx);
  }
  return {};
}

std::expected<void, H264Error> decode_slice_data(SliceContext& ctx, std::span<const std::uint8_t> rbsp) {
  const SliceHeader& h = *ctx.header;
  const bool i_slice = h.type == SliceType::I || h.type == SliceType::SI;
  const bool b_slice = h.type == SliceType::B;
  // The slice data begins at the next byte boundary, so a header ending at bit 13 gives 16, and
  // one ending at bit 16 stays there.
  const std::uint64_t start = (h.slice_data_start + 7) / 8 * 8;
  auto engine = init_decoder(rbsp, start, h.slice_qp_y, i_slice ? 3u : h.cabac_init_idc);
  if (!engine) return std::unexpected(engine.error());
  CabacDecoder& d = *engine;
  const std::uint64_t total = std::uint64_t(ctx.picture->mb_width) * ctx.picture->mb_height;
  std::uint64_t address = h.first_mb_in_slice;
  while (address < total) {
    if (auto r = slicedec::start_macroblock(ctx, std::uint32_t(address)); !r) return r;
    if (!i_slice && decode_mb_skip_flag(ctx, d, b_slice)) {
      if (auto r = slicedec::decode_skip(ctx); !r) return r;
      ctx.prev_qp_delta_nonzero = false;
    } else if (auto r = decode_macroblock(ctx, d); !r) {
      return r;
    }
    slicedec::finish_macroblock(ctx);
    // The load position may run up to 16 bytes past the end before this fails; beyond that the
    // slice is given up, so that damaged data can't go on producing macroblocks.
    if (d.load_position > d.data.size() + 16) return invalid("CABAC read past end of slice data");
    // The end-of-slice bin follows skipped, coded and I_PCM macroblocks alike, and it is the one
    // way to a successful return. Running out of macroblock addresses first, or starting outside
    // the picture, ends in the error below.
    if (d.decode_terminate()) return {};
    ++address;
  }
  return invalid(fmt::format("macroblock address {} out of range", address));
}

}  // namespace dravelin::video::h264::cabac
