// Motion of inter macroblocks: neighbour motion, motion vector prediction,
// partitions with coded differences, P_Skip, B_Skip and direct prediction in
// its spatial and temporal forms, and the per-slice tables that depend on
// picture order count distances.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#include <fmt/format.h>

#include "video/h264/inter.hpp"

namespace dravelin::video::h264 {
namespace {

constexpr std::uint8_t kMvPSkip = static_cast<std::uint8_t>(MbKind::PSkip);
constexpr std::uint8_t kMvBSkip = static_cast<std::uint8_t>(MbKind::BSkip);
constexpr std::uint8_t kMvBDirect = static_cast<std::uint8_t>(MbKind::BDirect16x16);
constexpr std::uint8_t kMvInter = static_cast<std::uint8_t>(MbKind::Inter);

// Keeps the low 16 bits, so 32768 becomes -32768. Going through the unsigned type makes the wrap
// explicit.
std::int16_t wrap16(std::int32_t v) noexcept { return static_cast<std::int16_t>(static_cast<std::uint16_t>(v)); }

// Adds in 32 bits and wraps each component, so a large coded difference cannot overflow the sum.
MotionVector add_mv(MotionVector a, MotionVector b) noexcept {
  return {wrap16(std::int32_t(a.x) + b.x), wrap16(std::int32_t(a.y) + b.y)};
}

// For 5, -2 and 3: the smaller of the first pair is -2, the larger is 5, min(5, 3) = 3, and
// max(-2, 3) = 3.
std::int32_t median3(std::int32_t a, std::int32_t b, std::int32_t c) noexcept {
  return std::max(std::min(a, b), std::min(std::max(a, b), c));
}

// Takes a 64-bit difference so that subtracting two picture order counts cannot overflow before
// the clamp. A nonzero distance stays nonzero.
std::int32_t clip_poc_distance(std::int64_t d) noexcept {
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(d, -128, 127));
}

// DistScaleFactor of temporal direct prediction for POC distances tb and td (td not zero).
std::int32_t dist_scale_factor(std::int32_t tb, std::int32_t td) noexcept {
  // The result is tb / td in units of 1/256. With tb = 4 and td = 8, tx = 16388 / 8 = 2048 and
  // (8192 + 32) >> 6 = 128, one half.
  const std::int32_t tx = (16384 + std::abs(td / 2)) / td;
  return std::clamp((tb * tx + 32) >> 6, -1024, 1023);
}

// The smaller of two valid reference indices; a negative one loses to a valid one, so 2 and -1
// give 2. The result is negative when both are.
std::int32_t min_positive(std::int32_t a, std::int32_t b) noexcept {
  return a >= 0 && b >= 0 ? std::min(a, b) : std::max(a, b);
}

std::unexpected<H264Error> ref_out_of_range(std::int32_t ref_idx, unsigned list, std::size_t size) {
  return std::unexpected(H264Error::invalid(
      fmt::format("ref_idx {} out of range (list {}, size {})", static_cast<std::uint32_t>(ref_idx), list, size)));
}

// The reference index as decoded, checked against its list before it is used:
// compared unsigned, so no stored value can pass as a negative one.
std::expected<std::int8_t, H264Error> checked_ref(const SliceContext& ctx, unsigned list, std::int32_t ref_idx) {
  const RefPicList* l = list == 0 ? ctx.list0 : ctx.list1;
  // A missing list counts as empty, so any index into it is refused.
  const std::size_t size = l != nullptr ? l->size() : 0;
  if (static_cast<std::uint32_t>(ref_idx) >= size) return ref_out_of_range(ref_idx, list, size);
  return static_cast<std::int8_t>(ref_idx);
}

// Predicts, adds the difference and stores one partition.
std::expected<void, H264Error> partition_motion(SliceContext& ctx, unsigned x, unsigned y, unsigned width,
                                                unsigned height, std::uint8_t pred_flags, std::int32_t ref_l0,
                                                std::int32_t ref_l1, MotionVector mvd_l0, MotionVector mvd_l1,
                                                unsigned shape, unsigned partition) {
  // A list the partition does not use is stored as reference -1 with a zero vector, which tells
  // later neighbours that it has no motion there.
  std::array<std::int8_t, 2> refs{-1, -1};
  std::array<MotionVector, 2> mvs{};
  const std::int32_t decoded[2] = {ref_l0, ref_l1};
  const MotionVector mvd[2] = {mvd_l0, mvd_l1};
  for (unsigned list = 0; list < 2; ++list) {
    if (!(pred_flags & (1u << list))) continue;
    auto ref = checked_ref(ctx, list, decoded[list]);
    if (!ref) return std::unexpected(std::move(ref.error()));
    refs[list] = *ref;
    // Prediction looks at blocks already stored, so partitions must come in decoding order, and
    // this one is stored after both its lists are predicted.
    mvs[list] = add_mv(slicedec::predict_mv(ctx, list, x, y, width, *ref, shape, partition), mvd[list]);
  }
  slicedec::store_motion(ctx, x, y, width, height, refs, mvs);
  return {};
}

// The co-located block's motion for direct prediction.
struct Colocated {
  // -1 stays when the co-located block is intra, has no data or uses neither list; the vector is
  // then zero.
  std::int32_t ref_idx = -1;
  std::int32_t picture_id = -1;
  MotionVector mv{};
};

// Co-located motion of the current macroblock's 4x4 block `block` in 8x8
// block `block8`, from the published rows of RefPicList1[0].
struct ColocatedSource {
  // Null when there is no usable co-located picture; at() then returns the defaults.
  const RowSnapshot* row = nullptr;
  std::size_t mb_x = 0;
  bool whole = false;  // the row holds every entry of the macroblock, which is not intra

  // References are kept per 8x8 block, four to a macroblock, and vectors per 4x4 block, sixteen to
  // a macroblock: mb_x = 2, block8 = 3 and block = 15 read entries 11 and 47. If whole is set, the
  // bounds have been tested once for the macroblock and are skipped here.
  Colocated at(unsigned block8, unsigned block) const {
    Colocated c;
    const std::size_t r = 4 * mb_x + block8;
    const std::size_t m = 16 * mb_x + block;
    if (!whole) {
      if (row == nullptr || row->intra.size() <= mb_x || row->intra[mb_x]) return c;
      if (row->ref_idx_l0.size() <= r || row->ref_idx_l1.size() <= r || row->ref_id_l0.size() <= r ||
          row->ref_id_l1.size() <= r || row->mv_l0.size() <= m || row->mv_l1.size() <= m)
        return c;
    }
    // List 0 motion is preferred; list 1 serves when the block has no list 0 reference.
    if (row->ref_idx_l0[r] >= 0) {
      c.ref_idx = row->ref_idx_l0[r];
      c.picture_id = row->ref_id_l0[r];
      c.mv = {row->mv_l0[m].x, row->mv_l0[m].y};
    } else if (row->ref_idx_l1[r] >= 0) {
      c.ref_idx = row->ref_idx_l1[r];
      c.picture_id = row->ref_id_l1[r];
      c.mv = {row->mv_l1[m].x, row->mv_l1[m].y};
    }
    return c;
  }
};

// Finds the row of the first list 1 picture at the current position. An empty list, a missing
// picture, a different width or a row beyond its height leaves the source without a row, and
// direct prediction goes on as if there were no co-located motion.
ColocatedSource colocated_source(const SliceContext& ctx) {
  ColocatedSource s;
  if (ctx.list1 == nullptr || ctx.list1->empty()) return s;
  const DecodedPicture* col = (*ctx.list1)[0].picture.get();
  if (col == nullptr || col->width_in_mbs != ctx.mb_width || ctx.mb_y >= col->mb_height()) return s;
  s.row = &col->row(ctx.mb_y);
  s.mb_x = ctx.mb_x;
  const RowSnapshot& row = *s.row;
  const std::size_t refs = 4 * s.mb_x + 4, mvs = 16 * s.mb_x + 16;
  // False for an intra macroblock as well as a short row; at() then repeats the tests entry by
  // entry and returns the defaults where one fails.
  s.whole = row.intra.size() > s.mb_x && !row.intra[s.mb_x] && row.ref_idx_l0.size() >= refs &&
            row.ref_idx_l1.size() >= refs && row.ref_id_l0.size() >= refs && row.ref_id_l1.size() >= refs &&
            row.mv_l0.size() >= mvs && row.mv_l1.size() >= mvs;
  return s;
}

// The motion of the 4x4 block at (x, y) relative to the current macroblock,
// inlined into the predictions of this file, which ask for it four times a
// vector.
[[gnu::always_inline]] inline NeighbourMotion motion_beside(const SliceContext& ctx, unsigned list, int x, int y) {
  const MbRecord* mb = nullptr;
  unsigned bx = 0;
  unsigned by = 0;
  const auto outside = [&](const Neighbour& n, unsigned cx, unsigned cy) {
    // The address is also held against the picture's size, so a bad one reads as unavailable
    // instead of out of bounds.
    if (n.available && n.address < ctx.picture->mbs.size()) mb = &ctx.mb_at(n.address);
    bx = cx;
    by = cy;
  };
  // Each outside case reads the block touching the current macroblock: the far corner of d, the
  // right column of a, the bottom-left block of c, the bottom row of b. A position to the right
  // with y of 0 or more, or below row 3, matches no case and stays unavailable.
  if (x < 0 && y < 0) {
    outside(ctx.d, 3, 3);
  } else if (x < 0 && y <= 3) {
    outside(ctx.a, 3, unsigned(y));
  } else if (x > 3 && y < 0) {
    outside(ctx.c, 0, 3);
  } else if (x <= 3 && y < 0) {
    outside(ctx.b, unsigned(x), 3);
  } else if (x <= 3 && y <= 3) {
    // Inside the macroblock a block counts once its bit in motion_done is set. A partition not yet
    // decoded thus reads as unavailable, which is what makes callers fall back from C to D.
    if (ctx.motion_done & (1u << (x + 4 * y))) mb = &ctx.picture->mbs[ctx.mb_addr];
    bx = unsigned(x);
    by = unsigned(y);
  }
  NeighbourMotion n;
  if (mb == nullptr) return n;
  n.available = true;
  // Maps the 4x4 position to its 8x8 block: bx = 3, by = 2 gives entry 3.
  const std::int8_t ref = (list == 0 ? mb->ref_idx_l0 : mb->ref_idx_l1)[(by / 2) * 2 + bx / 2];
  // The neighbour exists but does not use this list, so it is returned as available without a
  // reference. The difference matters to the rules that test availability.
  if (ref < 0) return n;
  n.ref_idx = ref;
  n.mv = (list == 0 ? mb->mv_l0 : mb->mv_l1)[bx + 4 * by];
  return n;
}

// The predicted vector from the neighbours A, B and C (C already replaced
// by D where it is not available), with the directional rules of 16x8 and
// 8x16 partitions.
[[gnu::always_inline]] inline MotionVector median_prediction(NeighbourMotion a, NeighbourMotion b, NeighbourMotion c,
                                                             std::int32_t ref_idx, unsigned shape, unsigned partition) {
  // In 16x8 the upper partition favours B and the lower A; in 8x16 the left one favours A and the
  // right one C. A favoured neighbour with another reference leaves the choice to the general
  // rules below.
  if (shape == 1) {
    if (partition == 0 && b.ref_idx == ref_idx) return b.mv;
    if (partition == 1 && a.ref_idx == ref_idx) return a.mv;
  } else if (shape == 2) {
    if (partition == 0 && a.ref_idx == ref_idx) return a.mv;
    if (partition == 1 && c.ref_idx == ref_idx) return c.mv;
  }
  // With A alone, copying it to B and C makes the median return A's vector, whether or not its
  // reference matches.
  if (!b.available && !c.available && a.available) b = c = a;
  const int matches = int(a.ref_idx == ref_idx) + int(b.ref_idx == ref_idx) + int(c.ref_idx == ref_idx);
  // A single neighbour with the same reference wins outright. With none, two or three matches the
  // median of all three decides, per component: vectors with x of 4, 10 and 6 give 6.
  if (matches == 1) {
    if (a.ref_idx == ref_idx) return a.mv;
    if (b.ref_idx == ref_idx) return b.mv;
    return c.mv;
  }
  return {static_cast<std::int16_t>(median3(a.mv.x, b.mv.x, c.mv.x)),
          static_cast<std::int16_t>(median3(a.mv.y, b.mv.y, c.mv.y))};
}

// Spatial direct prediction of the whole macroblock: reference indices and
// predicted vectors of both lists.
struct SpatialPrediction {
  // These defaults, reference 0 with zero vectors in both lists, are the result when no neighbour
  // uses either list.
  std::array<std::int8_t, 2> refs{0, 0};
  std::array<MotionVector, 2> mvs{};
};

// Looks at positions outside the macroblock only, so the result is the same for each 8x8 block of
// it, however many are already stored.
SpatialPrediction spatial_prediction(const SliceContext& ctx) {
  SpatialPrediction p;
  std::int32_t ref[2];
  // The neighbours of the 16x16 partition, which also predict its vectors.
  NeighbourMotion a[2], b[2], c[2];
  for (unsigned list = 0; list < 2; ++list) {
    a[list] = motion_beside(ctx, list, -1, 0);
    b[list] = motion_beside(ctx, list, 0, -1);
    c[list] = motion_beside(ctx, list, 4, -1);
    if (!c[list].available) c[list] = motion_beside(ctx, list, -1, -1);
    ref[list] = min_positive(a[list].ref_idx, min_positive(b[list].ref_idx, c[list].ref_idx));
  }
  if (ref[0] < 0 && ref[1] < 0) return p;
  for (unsigned list = 0; list < 2; ++list) {
    // One list may still be negative here; it stays unused and keeps its zero vector.
    p.refs[list] = static_cast<std::int8_t>(ref[list]);
    if (ref[list] >= 0) p.mvs[list] = median_prediction(a[list], b[list], c[list], ref[list], 0, 0);
  }
  return p;
}

// Raster indices of the 4x4 blocks at the macroblock's outer corners, one for each 8x8 block.
constexpr unsigned kCorner[4] = {0, 3, 12, 15};

}  // namespace

namespace slicedec {

NeighbourMotion neighbour_motion(const SliceContext& ctx, unsigned list, int x, int y) {
  return motion_beside(ctx, list, x, y);
}

// Position and width count 4x4 blocks. A lies left of the partition's first block, B above it and
// C above and just past its right end, so a wrong width picks a wrong C.
MotionVector predict_mv(const SliceContext& ctx, unsigned list, unsigned x, unsigned y, unsigned width,
                        std::int32_t ref_idx, unsigned shape, unsigned partition) {
  const int ix = int(x);
  const int iy = int(y);
  NeighbourMotion a = motion_beside(ctx, list, ix - 1, iy);
  NeighbourMotion b = motion_beside(ctx, list, ix, iy - 1);
  NeighbourMotion c = motion_beside(ctx, list, ix + int(width), iy - 1);
  if (!c.available) c = motion_beside(ctx, list, ix - 1, iy - 1);
  return median_prediction(a, b, c, ref_idx, shape, partition);
}

// Writes both lists and then marks the blocks in motion_done, by which later partitions see them
// as neighbours. An empty area is ignored; one that leaves the macroblock is an internal error.
void store_motion(SliceContext& ctx, unsigned x, unsigned y, unsigned width, unsigned height,
                  std::array<std::int8_t, 2> refs, std::array<MotionVector, 2> mvs) {
  if (x + width > 4 || y + height > 4) internal_check_failed("stored motion outside the macroblock");
  if (width == 0 || height == 0) return;
  MbRecord& mb = ctx.mb();
  if (width == 4 && height == 4) {
    // The whole macroblock, as skipped, direct and 16x16 ones store it.
    mb.mv_l0.fill(mvs[0]);
    mb.mv_l1.fill(mvs[1]);
    mb.ref_idx_l0.fill(refs[0]);
    mb.ref_idx_l1.fill(refs[1]);
    ctx.motion_done = 0xFFFF;
    return;
  }
  // One bit per column of the area: x = 2 and width = 2 give binary 1100, which the loop shifts by
  // 4 for each row, so row 1 marks 0xC0.
  const unsigned row_bits = ((1u << width) - 1) << x;
  unsigned done = 0;
  // Rows of a width known to the compiler: a few stores each.
  const auto rows = [&]<unsigned W>() {
    for (unsigned j = y; j < y + height; ++j) {
      for (unsigned i = 0; i < W; ++i) {
        mb.mv_l0[4 * j + x + i] = mvs[0];
        mb.mv_l1[4 * j + x + i] = mvs[1];
      }
      done |= row_bits << (4 * j);
    }
  };
  switch (width) {
    case 1: rows.template operator()<1>(); break;
    case 2: rows.template operator()<2>(); break;
    case 3: rows.template operator()<3>(); break;
    default: rows.template operator()<4>(); break;
  }
  // References have one entry per 8x8 block, so the smaller partitions of one block overwrite the
  // same entry and must share their references.
  for (unsigned j8 = y / 2; j8 <= (y + height - 1) / 2; ++j8)
    for (unsigned i8 = x / 2; i8 <= (x + width - 1) / 2; ++i8) {
      mb.ref_idx_l0[2 * j8 + i8] = refs[0];
      mb.ref_idx_l1[2 * j8 + i8] = refs[1];
    }
  // Adds to the bits of earlier partitions instead of replacing them.
  ctx.motion_done = static_cast<std::uint16_t>(ctx.motion_done | done);
}

// True when the macroblock has one reference and one vector per list throughout, so that it can be
// compensated as a single 16x16 area.
bool uniform_motion(const MbRecord& mb) noexcept {
  // Every entry equal to the first, compared as whole words without a branch
  // per entry.
  const auto same = [](const auto& values) {
    using Entry = std::remove_cvref_t<decltype(values[0])>;
    // Keeps the word array the same size as the values copied into it.
    static_assert(sizeof(Entry) == 1 || sizeof(Entry) == 4);
    using Word = std::conditional_t<sizeof(Entry) == 1, std::uint8_t, std::uint32_t>;
    Word words[std::tuple_size_v<std::remove_cvref_t<decltype(values)>>];
    std::memcpy(words, values.data(), sizeof(words));
    Word differ = 0;
    // The XOR is 0 for an entry equal to the first; any set bit survives in differ.
    for (const Word w : words) differ |= Word(w ^ words[0]);
    return differ == 0;
  };
  return same(mb.ref_idx_l0) && same(mb.ref_idx_l1) && same(mb.mv_l0) && same(mb.mv_l1);
}

// Bit k of mask selects 8x8 block k. Motion comes from the outside neighbours in spatial mode and
// from scaled co-located motion in temporal mode, and is stored like that of a coded partition. A
// missing header counts as spatial, a missing parameter set as no 8x8 inference.
void direct_motion(SliceContext& ctx, unsigned mask) {
  mask &= 15;
  if (mask == 0) return;
  const bool inference = ctx.sps != nullptr && ctx.sps->direct_8x8_inference_flag;
  const bool spatial = ctx.header == nullptr || ctx.header->direct_spatial_mv_pred_flag;
  const ColocatedSource col = colocated_source(ctx);
  // The zero-vector rule of spatial mode applies only if the co-located picture is a short-term
  // reference.
  const bool col_short_term = ctx.list1 != nullptr && !ctx.list1->empty() && !(*ctx.list1)[0].long_term;
  SpatialPrediction sp;
  if (spatial) sp = spatial_prediction(ctx);

  // The motion of the block whose co-located motion is that of 4x4 block
  // `block` in 8x8 block `k`.
  struct Motion {
    std::array<std::int8_t, 2> refs{};
    std::array<MotionVector, 2> mvs{};
    bool operator==(const Motion&) const = default;
  };
  const auto motion_of = [&](unsigned k, unsigned block) {
    const Colocated c = col.at(k, block);
    Motion m;
    auto& refs = m.refs;
    auto& mvs = m.mvs;
    if (spatial) {
      refs = sp.refs;
      // The co-located block is taken as standing still if it uses reference 0 and both components
      // lie within -1 to 1.
      const bool col_zero =
          col_short_term && c.ref_idx == 0 && c.mv.x >= -1 && c.mv.x <= 1 && c.mv.y >= -1 && c.mv.y <= 1;
      for (unsigned list = 0; list < 2; ++list) {
        // An unused list gets a zero vector; reference 0 gets one where the co-located block
        // stands still. Other references keep the predicted vector.
        if (refs[list] < 0 || (refs[list] == 0 && col_zero)) {
          mvs[list] = {};
        } else {
          mvs[list] = sp.mvs[list];
        }
      }
    } else {
      // Without co-located motion, or if its picture is not in list 0, reference 0 is used.
      std::int32_t ref0 = 0;
      if (c.ref_idx >= 0 && ctx.list0 != nullptr) {
        for (std::size_t i = 0; i < ctx.list0->size(); ++i) {
          const DecodedPicture* pic = (*ctx.list0)[i].picture.get();
          // Indices of the co-located picture's own lists mean nothing in this slice, so the
          // picture is searched by its id; the first match wins.
          if (pic != nullptr && std::int64_t(pic->picture_id) == c.picture_id) {
            ref0 = std::int32_t(i);
            break;
          }
        }
      }
      // The cap keeps the index within a signed byte. The list 1 reference is always 0, the
      // co-located picture itself.
      refs = {static_cast<std::int8_t>(std::min(ref0, 127)), 0};
      // An index without a scale entry is treated as one marked for copying: list 0 takes the
      // co-located vector unscaled and list 1 a zero vector.
      const bool copy = std::size_t(ref0) >= ctx.direct_scale.size() || ctx.direct_scale[std::size_t(ref0)].copy;
      if (copy) {
        mvs = {c.mv, MotionVector{}};
      } else {
        const std::int32_t dsf = ctx.direct_scale[std::size_t(ref0)].dist_scale_factor;
        // With a factor of 128 and a co-located x of 9, list 0 gets (1152 + 128) >> 8 = 5 and list
        // 1 gets 5 - 9 = -4. The two vectors point to either side of the current picture.
        const MotionVector l0{wrap16((dsf * c.mv.x + 128) >> 8), wrap16((dsf * c.mv.y + 128) >> 8)};
        mvs = {l0, MotionVector{wrap16(std::int32_t(l0.x) - c.mv.x), wrap16(std::int32_t(l0.y) - c.mv.y)}};
      }
    }
    return m;
  };

  if (inference) {
    // One vector per 8x8 block from its corner; a macroblock whose four
    // agree, as most do, is stored at once.
    Motion corner[4];
    for (unsigned k = 0; k < 4; ++k)
      if (mask & (1u << k)) corner[k] = motion_of(k, kCorner[k]);
    if (mask == 15 && corner[1] == corner[0] && corner[2] == corner[0] && corner[3] == corner[0]) {
      store_motion(ctx, 0, 0, 4, 4, corner[0].refs, corner[0].mvs);
    } else {
      for (unsigned k = 0; k < 4; ++k)
        if (mask & (1u << k)) store_motion(ctx, 2 * (k % 2), 2 * (k / 2), 2, 2, corner[k].refs, corner[k].mvs);
    }
  } else {
    // Without inference each 4x4 block reads its own co-located block. For k = 1 and p = 2 that is
    // bx = 2, by = 1, raster block 6.
    for (unsigned k = 0; k < 4; ++k) {
      if (!(mask & (1u << k))) continue;
      for (unsigned p = 0; p < 4; ++p) {
        const unsigned bx = 2 * (k % 2) + p % 2;
        const unsigned by = 2 * (k / 2) + p / 2;
        const Motion m = motion_of(k, bx + 4 * by);
        store_motion(ctx, bx, by, 1, 1, m.refs, m.mvs);
      }
    }
  }
  MbRecord& mb = ctx.mb();
  // Accumulates, because an 8x8 macroblock calls this once for each of its direct blocks.
  mb.direct_mask = static_cast<std::uint8_t>(mb.direct_mask | mask);
}

// Turns the parsed types, references and differences in ctx into stored motion, which
// predict_inter then reads. On a bad reference index it stops with the error, and partitions
// before it remain stored. P_Skip does not come through here: decode_skip derives its motion.
std::expected<void, H264Error> inter_motion(SliceContext& ctx) {
  const MbTypeInfo& t = ctx.mb_type;
  if (t.kind == kMvBDirect || t.kind == kMvBSkip) {
    direct_motion(ctx, 15);
    return {};
  }
  if (t.kind != kMvInter) internal_check_failed("motion of a macroblock that is not inter");
  switch (t.shape) {
    case 0:
      return partition_motion(ctx, 0, 0, 4, 4, t.pred_flags[0], ctx.ref_idx_l0[0], ctx.ref_idx_l1[0], ctx.mvd_l0[0][0],
                              ctx.mvd_l1[0][0], 0, 0);
    case 1:
    case 2:
      // The first partition must be stored before the second is predicted, as it can be that one's
      // neighbour.
      for (unsigned p = 0; p < 2; ++p) {
        const unsigned x = t.shape == 2 ? 2 * p : 0;
        const unsigned y = t.shape == 1 ? 2 * p : 0;
        const unsigned w = t.shape == 1 ? 4 : 2;
        const unsigned h = t.shape == 1 ? 2 : 4;
        auto r = partition_motion(ctx, x, y, w, h, t.pred_flags[p], ctx.ref_idx_l0[p], ctx.ref_idx_l1[p],
                                  ctx.mvd_l0[p][0], ctx.mvd_l1[p][0], t.shape, p);
        if (!r) return r;
      }
      return {};
    default: break;
  }
  for (unsigned k = 0; k < 4; ++k) {
    const SubMbInfo& s = ctx.sub_mb[k];
    // Handled in turn with the coded blocks, so that the blocks after it find its motion as a
    // neighbour.
    if (s.direct) {
      direct_motion(ctx, 1u << k);
      continue;
    }
    for (unsigned list = 0; list < 2; ++list) {
      if (!(s.pred_flags & (1u << list))) continue;
      auto ref = checked_ref(ctx, list, list == 0 ? ctx.ref_idx_l0[k] : ctx.ref_idx_l1[k]);
      if (!ref) return std::unexpected(std::move(ref.error()));
    }
    const unsigned ox = 2 * (k % 2);
    const unsigned oy = 2 * (k / 2);
    // Shape 0 is one 8x8 area, 1 two of 8x4, 2 two of 4x8 and 3 four of 4x4. For shape 1, w = 2
    // and h = 1, and the second part lies one row lower.
    const unsigned count = s.shape == 0 ? 1 : s.shape == 3 ? 4 : 2;
    const unsigned w = s.shape == 0 || s.shape == 1 ? 2 : 1;
    const unsigned h = s.shape == 0 || s.shape == 2 ? 2 : 1;
    for (unsigned j = 0; j < count; ++j) {
      const unsigned x = ox + (s.shape == 2 || s.shape == 3 ? j % 2 : 0);
      const unsigned y = oy + (s.shape == 1 ? j : s.shape == 3 ? j / 2 : 0);
      // Passes shape 0, so the directional 16x8 and 8x16 rules stay off. All parts share the
      // block's references and differ in their vector differences.
      auto r = partition_motion(ctx, x, y, w, h, s.pred_flags, ctx.ref_idx_l0[k], ctx.ref_idx_l1[k], ctx.mvd_l0[k][j],
                                ctx.mvd_l1[k][j], 0, 0);
      if (!r) return r;
    }
  }
  return {};
}

// Does all the work of a skipped macroblock: type, QP, motion and prediction. A missing header is
// treated as a P slice.
std::expected<void, H264Error> decode_skip(SliceContext& ctx) {
  // Must precede the assignment of the kind below, since it resets mb_type.
  ctx.clear_syntax();
  const bool b_slice = ctx.header != nullptr && ctx.header->type == SliceType::B;
  // P_Skip refers to entry 0 of list 0 without a coded index, so no later check would catch an
  // empty list.
  if (!b_slice && (ctx.list0 == nullptr || ctx.list0->empty()))
    return std::unexpected(H264Error::invalid("P_Skip with empty reference list"));
  const std::uint8_t kind = b_slice ? kMvBSkip : kMvPSkip;
  ctx.mb_type.kind = kind;
  MbRecord& mb = ctx.mb();
  // predict_inter picks its branch by the kind in the record, so it has to be set before that
  // call.
  mb.kind = kind;
  store_qp(ctx);
  if (b_slice) {
    direct_motion(ctx, 15);
  } else {
    const NeighbourMotion a = motion_beside(ctx, 0, -1, 0);
    const NeighbourMotion b = motion_beside(ctx, 0, 0, -1);
    const auto zero = [](const NeighbourMotion& n) { return n.ref_idx == 0 && n.mv == MotionVector{}; };
    MotionVector mv{};
    // The vector stays zero if the left or upper neighbour is missing, or if either uses reference
    // 0 with a zero vector. Otherwise it is the normal 16x16 prediction, with no difference added.
    if (a.available && b.available && !zero(a) && !zero(b)) mv = predict_mv(ctx, 0, 0, 0, 4, 0, 0, 0);
    store_motion(ctx, 0, 0, 4, 4, {0, -1}, {mv, MotionVector{}});
  }
  predict_inter(ctx);
  // A skipped macroblock carries no QP delta, so the next one must not see that of an earlier
  // macroblock.
  ctx.prev_qp_delta_nonzero = false;
  return {};
}

// Splits the macroblock into areas of constant motion and compensates each. The motion must
// already be stored; for partitioned types ctx.mb_type and ctx.sub_mb must still hold the current
// macroblock's syntax. Positions and sizes count 4x4 blocks.
void predict_inter(SliceContext& ctx) {
  const MbRecord& mb = ctx.mb();
  const std::uint8_t kind = mb.kind;
  prefetch_references(ctx);
  const bool inference = ctx.sps != nullptr && ctx.sps->direct_8x8_inference_flag;
  if (kind == kMvPSkip) {
    motion_compensate(ctx, 0, 0, 4, 4);
    return;
  }
  if (kind == kMvBSkip || kind == kMvBDirect) {
    // Cheaper than four or sixteen small areas, with the same vector in each.
    if (uniform_motion(mb)) {
      motion_compensate(ctx, 0, 0, 4, 4);
    } else if (inference) {
      // With inference each 8x8 block was stored with a single vector, so nothing smaller is
      // needed.
      for (unsigned k = 0; k < 4; ++k) motion_compensate(ctx, 2 * (k % 2), 2 * (k / 2), 2, 2);
    } else {
      for (unsigned b = 0; b < 16; ++b) motion_compensate(ctx, b % 4, b / 4, 1, 1);
    }
    return;
  }
  if (kind != kMvInter) return;
  const MbTypeInfo& t = ctx.mb_type;
  switch (t.shape) {
    case 0: motion_compensate(ctx, 0, 0, 4, 4); return;
    case 1:
      motion_compensate(ctx, 0, 0, 4, 2);
      motion_compensate(ctx, 0, 2, 4, 2);
      return;
    case 2:
      motion_compensate(ctx, 0, 0, 2, 4);
      motion_compensate(ctx, 2, 0, 2, 4);
      return;
    default: break;
  }
  for (unsigned k = 0; k < 4; ++k) {
    const SubMbInfo& s = ctx.sub_mb[k];
    const unsigned ox = 2 * (k % 2);
    const unsigned oy = 2 * (k / 2);
    // A direct block without inference may hold four different vectors, just as a 4x4 split does.
    // With inference it has one and joins the 8x8 case below.
    if ((s.direct && !inference) || (!s.direct && s.shape == 3)) {
      for (unsigned b = 0; b < 4; ++b) motion_compensate(ctx, ox + b % 2, oy + b / 2, 1, 1);
    } else if (s.direct || s.shape == 0) {
      motion_compensate(ctx, ox, oy, 2, 2);
    } else if (s.shape == 1) {
      motion_compensate(ctx, ox, oy, 2, 1);
      motion_compensate(ctx, ox, oy + 1, 2, 1);
    } else {
      motion_compensate(ctx, ox, oy, 1, 2);
      motion_compensate(ctx, ox + 1, oy, 1, 2);
    }
  }
}

// Makes one entry per list 0 picture, in list order, so that direct_motion can index it by
// reference. It depends on the lists and the current picture's order count and must be rebuilt
// when they change. If a list is missing the table stays empty, which direct_motion treats as
// copying.
void build_direct_scale(SliceContext& ctx) {
  ctx.direct_scale.clear();
  if (ctx.list0 == nullptr || ctx.list1 == nullptr || ctx.list1->empty() || ctx.picture == nullptr) return;
  const DecodedPicture* pic1 = (*ctx.list1)[0].picture.get();
  ctx.direct_scale.reserve(ctx.list0->size());
  for (const RefPicEntry& e : *ctx.list0) {
    DirectScale s{256, true};
    // Equal order counts would make td zero and the division in dist_scale_factor fail; these and
    // long-term references keep the copy entry.
    if (pic1 != nullptr && e.picture != nullptr && !e.long_term && pic1->poc != e.picture->poc) {
      // tb runs from the list 0 picture to the current one, td from the list 0 picture to the
      // co-located one. With counts 0, 4 and 8 they are 4 and 8, and the factor is 128.
      const std::int32_t tb = clip_poc_distance(std::int64_t(ctx.picture->poc) - e.picture->poc);
      const std::int32_t td = clip_poc_distance(std::int64_t(pic1->poc) - e.picture->poc);
      s = {dist_scale_factor(tb, td), false};
    }
    ctx.direct_scale.push_back(s);
  }
}

// Fills one weight pair for each combination of references, list 1 varying fastest: the pair for
// i0 and i1 is at i0 * list1 size + i1. Each pair adds up to 64.
void build_implicit_weights(SliceContext& ctx) {
  std::vector<std::array<std::int32_t, 2>>& pairs = ctx.weights.implicit_pairs;
  pairs.clear();
  if (ctx.list0 == nullptr || ctx.list1 == nullptr || ctx.picture == nullptr) return;
  pairs.reserve(ctx.list0->size() * ctx.list1->size());
  for (const RefPicEntry& e0 : *ctx.list0) {
    for (const RefPicEntry& e1 : *ctx.list1) {
      // Equal weights stay for a missing or long-term picture, for equal order counts and for a
      // scale out of range.
      std::array<std::int32_t, 2> w{32, 32};
      if (e0.picture != nullptr && e1.picture != nullptr && !e0.long_term && !e1.long_term &&
          e0.picture->poc != e1.picture->poc) {
        const std::int32_t tb = clip_poc_distance(std::int64_t(ctx.picture->poc) - e0.picture->poc);
        const std::int32_t td = clip_poc_distance(std::int64_t(e1.picture->poc) - e0.picture->poc);
        // Brings the factor from 1/256 to 1/64 units. With counts 0, 2 and 8, tb = 2 and td = 8
        // give 64, then 16, so the weights are 48 and 16 and the nearer picture counts more.
        const std::int32_t scale = dist_scale_factor(tb, td) >> 2;
        if (scale >= -64 && scale <= 128) w = {64 - scale, scale};
      }
      pairs.push_back(w);
    }
  }
}

}  // namespace slicedec
}  // namespace dravelin::video::h264
