// CAVLC slice data: skip runs, the macroblock layer with its prediction
// syntax, coded block pattern and quantiser change, and the residual.
#include <algorithm>
#include <bit>
#include <climits>

#include <fmt/format.h>

#include "reading.hpp"
#include "video/h264/cavlc.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

// Returns the error of a step that yields nothing else.
#define H264_CHECK(expr)                                                                     \
  do {                                                                                       \
    if (auto check_r = (expr); !check_r) return std::unexpected(std::move(check_r.error())); \
  } while (false)

namespace dravelin::video::h264 {

namespace {

constexpr auto kIntra4x4 = std::uint8_t(MbKind::Intra4x4);
constexpr auto kIntra8x8 = std::uint8_t(MbKind::Intra8x8);
constexpr auto kIntra16x16 = std::uint8_t(MbKind::Intra16x16);
constexpr auto kIPcm = std::uint8_t(MbKind::IPcm);
constexpr auto kBDirect = std::uint8_t(MbKind::BDirect16x16);
constexpr auto kInter = std::uint8_t(MbKind::Inter);

// Bit position of the rbsp_stop_one_bit: the last set bit from the reader's
// position on; -1 when there is none.
std::int64_t stop_bit_position(const BitReader& reader) {
  const std::span<const std::uint8_t> bytes = reader.bytes();
  const std::uint64_t first = reader.position() / 8;
  for (std::uint64_t i = bytes.size(); i > first; --i) {
    if (bytes[i - 1] == 0) continue;
    const auto last = std::int64_t(8 * i - 1) - std::countr_zero(bytes[i - 1]);
    return last >= std::int64_t(reader.position()) ? last : -1;
  }
  return -1;
}

// te(v) with the list's active reference count; kept unsigned in range of
// the signed field (a value past INT32_MAX stays past every list).
std::expected<std::int32_t, H264Error> read_ref_idx(BitReader& reader, std::uint32_t active) {
  if (active < 2) return 0;
  if (active == 2) {
    H264_READ(bit, reader.read_flag());
    return bit ? 0 : 1;
  }
  H264_READ(v, reader.read_ue());
  return std::int32_t(std::min<std::uint32_t>(v, INT32_MAX));
}

std::expected<MotionVector, H264Error> read_mvd(BitReader& reader) {
  H264_READ(x, reader.read_se());
  H264_READ(y, reader.read_se());
  return MotionVector{std::int16_t(std::uint16_t(std::uint32_t(x))), std::int16_t(std::uint16_t(std::uint32_t(y)))};
}

int combine_nc(int na, int nb) {
  if (na >= 0 && nb >= 0) return (na + nb + 1) >> 1;
  if (na >= 0) return na;
  if (nb >= 0) return nb;
  return 0;
}

int chroma_nc(const SliceContext& ctx, unsigned component, unsigned j) {
  const auto counts = [&](const MbRecord& m) -> const std::array<std::uint8_t, 4>& {
    return component == 0 ? m.total_coeff_cb : m.total_coeff_cr;
  };
  const MbRecord& mb = ctx.picture->mbs[ctx.mb_addr];
  int na = -1, nb = -1;
  if (j % 2 == 1)
    na = counts(mb)[j - 1];
  else if (ctx.a.available)
    na = counts(ctx.mb_at(ctx.a.address))[j + 1];
  if (j > 1)
    nb = counts(mb)[j - 2];
  else if (ctx.b.available)
    nb = counts(ctx.mb_at(ctx.b.address))[j + 2];
  return combine_nc(na, nb);
}

std::expected<void, H264Error> read_pcm(SliceContext& ctx, BitReader& reader) {
  const std::uint64_t aligned = (reader.position() + 7) / 8 * 8;
  if (aligned + 3072 > reader.length() * 8) return invalid("truncated I_PCM macroblock");
  if (aligned > reader.position()) (void)reader.read_bits(std::uint32_t(aligned - reader.position()));
  std::array<std::uint8_t, 384> samples;
  for (std::size_t i = 0; i < 384; i += 8) {
    const std::uint64_t v = *reader.read_bits(64);
    for (std::size_t k = 0; k < 8; ++k) samples[i + k] = std::uint8_t(v >> (56 - 8 * k));
  }
  slicedec::pcm_macroblock(ctx, samples);
  return {};
}

std::expected<void, H264Error> read_sub_mb_pred(SliceContext& ctx, BitReader& reader, bool b_slice) {
  const SliceHeader& h = *ctx.header;
  for (auto& sub : ctx.sub_mb) {
    H264_READ(v, reader.read_ue());
    H264_TRY(info, b_slice ? b_sub_mb_type(v) : p_sub_mb_type(v));
    sub = info;
  }
  for (unsigned i = 0; i < 4; ++i) {
    const SubMbInfo& s = ctx.sub_mb[i];
    if (s.direct || !(s.pred_flags & 1) || ctx.mb_type.ref0) continue;
    H264_TRY(r, read_ref_idx(reader, h.num_ref_idx_l0_active));
    ctx.ref_idx_l0[i] = r;
  }
  for (unsigned i = 0; i < 4; ++i) {
    const SubMbInfo& s = ctx.sub_mb[i];
    if (s.direct || !(s.pred_flags & 2)) continue;
    H264_TRY(r, read_ref_idx(reader, h.num_ref_idx_l1_active));
    ctx.ref_idx_l1[i] = r;
  }
  constexpr unsigned kParts[4] = {1, 2, 2, 4};
  for (unsigned list = 0; list < 2; ++list) {
    auto& mvd = list == 0 ? ctx.mvd_l0 : ctx.mvd_l1;
    for (unsigned i = 0; i < 4; ++i) {
      const SubMbInfo& s = ctx.sub_mb[i];
      if (s.direct || !(s.pred_flags & (1u << list))) continue;
      for (unsigned j = 0; j < kParts[s.shape & 3]; ++j) {
        H264_TRY(m, read_mvd(reader));
        mvd[i][j] = m;
      }
    }
  }
  return {};
}

std::expected<void, H264Error> read_mb_pred_inter(SliceContext& ctx, BitReader& reader) {
  const SliceHeader& h = *ctx.header;
  const unsigned parts = ctx.mb_type.shape == 0 ? 1 : 2;
  for (unsigned p = 0; p < parts; ++p) {
    if (!(ctx.mb_type.pred_flags[p] & 1)) continue;
    H264_TRY(r, read_ref_idx(reader, h.num_ref_idx_l0_active));
    ctx.ref_idx_l0[p] = r;
  }
  for (unsigned p = 0; p < parts; ++p) {
    if (!(ctx.mb_type.pred_flags[p] & 2)) continue;
    H264_TRY(r, read_ref_idx(reader, h.num_ref_idx_l1_active));
    ctx.ref_idx_l1[p] = r;
  }
  for (unsigned list = 0; list < 2; ++list) {
    auto& mvd = list == 0 ? ctx.mvd_l0 : ctx.mvd_l1;
    for (unsigned p = 0; p < parts; ++p) {
      if (!(ctx.mb_type.pred_flags[p] & (1u << list))) continue;
      H264_TRY(m, read_mvd(reader));
      mvd[p][0] = m;
    }
  }
  return {};
}

std::expected<void, H264Error> macroblock_layer(SliceContext& ctx, BitReader& reader) {
  ctx.clear_syntax();
  const SliceType type = ctx.header->type;
  const bool b_slice = type == SliceType::B;
  H264_READ(t, reader.read_ue());
  H264_TRY(mt, type == SliceType::I ? intra_mb_type(t) : b_slice ? b_mb_type(t) : p_mb_type(t));
  ctx.mb_type = mt;
  MbRecord& mb = ctx.mb();
  const Pps& pps = *ctx.pps;

  if (mt.kind == kIntra4x4 && pps.transform_8x8_mode_flag) {
    H264_READ(flag, reader.read_flag());
    if (flag) {
      ctx.mb_type.kind = kIntra8x8;
      mb.transform_8x8 = 1;
    }
  }
  const std::uint8_t kind = ctx.mb_type.kind;
  mb.kind = kind;
  if (kind == kIPcm) return read_pcm(ctx, reader);

  if (kind == kIntra4x4 || kind == kIntra8x8) {
    const unsigned count = kind == kIntra4x4 ? 16 : 4;
    for (unsigned n = 0; n < count; ++n) {
      H264_READ(prev, reader.read_flag());
      if (prev) {
        ctx.intra_mode_syntax[n] = -1;
      } else {
        H264_READ(rem, reader.read_bits(3));
        ctx.intra_mode_syntax[n] = std::int8_t(rem);
      }
    }
    slicedec::derive_intra_modes(ctx, kind == kIntra8x8);
  }
  if (is_intra(kind)) {
    H264_READ(chroma_mode, reader.read_ue());
    if (chroma_mode > 3) return invalid("intra_chroma_pred_mode out of range");
    mb.chroma_pred_mode = std::uint8_t(chroma_mode);
  } else if (kind == kInter && ctx.mb_type.shape == 3) {
    H264_CHECK(read_sub_mb_pred(ctx, reader, b_slice));
  } else if (kind == kInter) {
    H264_CHECK(read_mb_pred_inter(ctx, reader));
  }

  std::uint8_t cbp = ctx.mb_type.intra16x16_cbp;
  if (kind != kIntra16x16) {
    H264_READ(code, reader.read_ue());
    H264_TRY(mapped, coded_block_pattern_of(code, is_intra(kind)));
    cbp = mapped;
  }
  ctx.coded_block_pattern = cbp;
  mb.coded_block_pattern = cbp;

  const bool inter = kind == kInter || kind == kBDirect;
  if (inter && (cbp & 15) && pps.transform_8x8_mode_flag && slicedec::transform_8x8_allowed(ctx)) {
    H264_READ(flag, reader.read_flag());
    mb.transform_8x8 = flag ? 1 : 0;
  }
  if (inter) {
    H264_CHECK(slicedec::inter_motion(ctx));
  }
  if (cbp != 0 || kind == kIntra16x16) {
    H264_READ(delta, reader.read_se());
    H264_CHECK(slicedec::apply_qp_delta(ctx, delta));
  }
  slicedec::store_qp(ctx);
  H264_CHECK(cavlc::decode_macroblock(ctx, reader, cbp));
  if (is_intra(kind)) {
    slicedec::reconstruct_intra(ctx);
  } else {
    slicedec::predict_inter(ctx);
    slicedec::add_inter_residual(ctx);
  }
  return {};
}

// nC of a luma block from the counts of its neighbours.
[[gnu::always_inline]] inline int luma_block_nc(const SliceContext& ctx, unsigned block) {
  block &= 15;
  const unsigned x = block % 4, y = block / 4;
  const MbRecord& mb = ctx.picture->mbs[ctx.mb_addr];
  int na = -1, nb = -1;
  if (x > 0)
    na = mb.total_coeff[block - 1];
  else if (ctx.a.available)
    na = ctx.mb_at(ctx.a.address).total_coeff[3 + 4 * y];
  if (y > 0)
    nb = mb.total_coeff[block - 4];
  else if (ctx.b.available)
    nb = ctx.mb_at(ctx.b.address).total_coeff[x + 12];
  return combine_nc(na, nb);
}

}  // namespace

namespace cavlc {

int luma_nc(const SliceContext& ctx, unsigned block) { return luma_block_nc(ctx, block); }

std::expected<void, H264Error> decode_macroblock(SliceContext& ctx, BitReader& reader, std::uint8_t cbp) {
  MbRecord& mb = ctx.mb();
  const std::uint8_t kind = ctx.mb_type.kind;
  const BlockReader read = block_reader(simd::best());
  // TotalCoeff of a block read into `coefficients`, or the return of its
  // failure.
#define H264_BLOCK(tc, coefficients, start_idx, end_idx, max_num_coeff, nc, positions)                       \
  const int tc = read(reader, {(coefficients), (start_idx), (end_idx), (max_num_coeff), (nc), (positions)}); \
  if (tc < 0) return std::unexpected(block_failure(tc))
  std::array<std::int32_t, 16> levels;
  if (kind == kIntra16x16) {
    levels = {};
    H264_BLOCK(tc, levels.data(), 0, 15, 16, luma_block_nc(ctx, 0), nullptr);
    slicedec::luma_dc_dequant(ctx, levels);
  }
  for (unsigned b8 = 0; b8 < 4; ++b8) {
    if (!(cbp & (1u << b8))) continue;
    const unsigned k = 8 * (b8 / 2) + 2 * (b8 % 2);
    const unsigned blocks[4] = {k, k + 1, k + 4, k + 5};
    if (mb.transform_8x8) {
      std::array<std::int32_t, 64> levels8{};
      for (unsigned i = 0; i < 4; ++i) {
        levels = {};
        H264_BLOCK(tc, levels.data(), 0, 15, 16, luma_block_nc(ctx, blocks[i]), nullptr);
        mb.total_coeff[blocks[i]] = std::uint8_t(tc);
        for (unsigned j = 0; j < 16; ++j) levels8[4 * j + i] = levels[j];
      }
      slicedec::dequant_8x8(ctx, b8, levels8);
      continue;
    }
    for (unsigned blk : blocks) {
      levels = {};
      const int nc = luma_block_nc(ctx, blk);
      // Only the levels read are scaled.
      std::array<std::uint8_t, 16> found;
      int count = 0;
      if (kind == kIntra16x16) {
        // AC levels: scan positions 1 to 15.
        H264_BLOCK(tc, levels.data(), 1, 15, 15, nc, found.data());
        count = tc;
      } else {
        H264_BLOCK(tc, levels.data(), 0, 15, 16, nc, found.data());
        count = tc;
      }
      mb.total_coeff[blk] = std::uint8_t(count);
      if (count > 0)
        slicedec::dequant_4x4(ctx, blk, levels, kind == kIntra16x16,
                              std::span<const std::uint8_t>(found.data(), std::size_t(count)));
    }
  }
  if (cbp & 0x30) {
    for (unsigned c = 0; c < 2; ++c) {
      std::array<std::int32_t, 4> dc{};
      H264_BLOCK(tc, dc.data(), 0, 3, 4, -1, nullptr);
      (void)tc;
      slicedec::chroma_dc_dequant(ctx, c, dc);
    }
  }
  if (cbp & 0x20) {
    for (unsigned c = 0; c < 2; ++c) {
      auto& counts = c == 0 ? mb.total_coeff_cb : mb.total_coeff_cr;
      for (unsigned j = 0; j < 4; ++j) {
        levels = {};
        std::array<std::uint8_t, 16> found;
        H264_BLOCK(tc, levels.data(), 1, 15, 15, chroma_nc(ctx, c, j), found.data());
        counts[j] = std::uint8_t(tc);
        if (tc > 0)
          slicedec::chroma_ac_dequant(ctx, c, j, levels, std::span<const std::uint8_t>(found.data(), std::size_t(tc)));
      }
    }
  }
#undef H264_BLOCK
  return {};
}

std::expected<void, H264Error> decode_slice_data(SliceContext& ctx, BitReader& reader) {
  const std::int64_t stop_bit = stop_bit_position(reader);
  const auto more_data = [&] { return std::int64_t(reader.position()) < stop_bit; };
  const auto total = std::uint64_t(ctx.picture->mbs.size());
  const bool inter_slice = ctx.header->type != SliceType::I;
  std::uint64_t addr = ctx.header->first_mb_in_slice;
  for (;;) {
    if (addr >= total) return invalid(fmt::format("macroblock address {} out of range", addr));
    if (inter_slice) {
      H264_READ(run, reader.read_ue());
      if (addr + run > total) return invalid("mb_skip_run out of range");
      for (std::uint32_t i = 0; i < run; ++i, ++addr) {
        H264_CHECK(slicedec::start_macroblock(ctx, std::uint32_t(addr)));
        H264_CHECK(slicedec::decode_skip(ctx));
        slicedec::finish_macroblock(ctx);
      }
      if (run != 0 && !more_data()) return {};
      if (addr >= total) return invalid(fmt::format("macroblock address {} out of range", addr));
    }
    H264_CHECK(slicedec::start_macroblock(ctx, std::uint32_t(addr)));
    H264_CHECK(macroblock_layer(ctx, reader));
    slicedec::finish_macroblock(ctx);
    ++addr;
    if (!more_data()) return {};
  }
}

}  // namespace cavlc
}  // namespace dravelin::video::h264
