#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "video/h264/deblock.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264 {
namespace h264_deblock_test {

constexpr auto kIntra = std::uint8_t(MbKind::Intra4x4);
constexpr auto kInter = std::uint8_t(MbKind::Inter);
constexpr auto kPcm = std::uint8_t(MbKind::IPcm);

// A picture of `w` x `h` macroblocks, every macroblock decoded in slice 0
// (idc 0, no offsets) as an inter macroblock predicting from picture 7 with
// zero motion, QP 30 and chroma QP 29.
struct Picture {
  PictureState state;

  Picture(std::uint32_t w, std::uint32_t h) {
    state.mb_width = w;
    state.mb_height = h;
    state.luma_stride = 16 * w;
    state.chroma_stride = 8 * w;
    state.luma.assign(state.luma_stride * 16 * h, 0);
    state.cb.assign(state.chroma_stride * 8 * h, 128);
    state.cr.assign(state.chroma_stride * 8 * h, 128);
    state.mbs.resize(std::size_t(w) * h);
    for (auto& mb : state.mbs) {
      mb.slice_number = 0;
      mb.kind = kInter;
      mb.qp_y = 30;
      mb.qp_cb = mb.qp_cr = 29;
      mb.ref_idx_l0.fill(0);
      mb.ref_idx_l1.fill(-1);
    }
    state.slices.push_back(SliceInfo{{7}, {}, 0, 0, 0});
  }

  MbRecord& mb(std::uint32_t a) { return state.mbs[a]; }
  std::uint8_t& y(std::size_t x, std::size_t row) { return state.luma[row * state.luma_stride + x]; }
  std::uint8_t& cb(std::size_t x, std::size_t row) { return state.cb[row * state.chroma_stride + x]; }
  std::uint8_t& cr(std::size_t x, std::size_t row) { return state.cr[row * state.chroma_stride + x]; }

  // Luma columns [x0, x1) of every row set to v; chroma likewise in both planes.
  void fill_luma_columns(std::size_t x0, std::size_t x1, std::uint8_t v) {
    for (std::size_t r = 0; r < 16 * state.mb_height; ++r)
      for (std::size_t x = x0; x < x1; ++x) y(x, r) = v;
  }
  void fill_chroma_columns(std::size_t x0, std::size_t x1, std::uint8_t v) {
    for (std::size_t r = 0; r < 8 * state.mb_height; ++r)
      for (std::size_t x = x0; x < x1; ++x) cb(x, r) = cr(x, r) = v;
  }
  // Left macroblock at 60 (chroma 100), the right one at 60 + step (chroma 110).
  void vertical_step(int step) {
    fill_luma_columns(0, 16, 60);
    fill_luma_columns(16, 32, std::uint8_t(60 + step));
    fill_chroma_columns(0, 8, 100);
    fill_chroma_columns(8, 16, 110);
  }
  void filter(std::uint32_t a) { deblock::filter_macroblock(state, a, state.mb_width); }
};

deblock::BlockMotion one(std::int32_t picture, std::int16_t x, std::int16_t y, bool list1 = false) {
  deblock::BlockMotion m;
  (list1 ? m.picture_l1 : m.picture_l0) = picture;
  (list1 ? m.mv_l1 : m.mv_l0) = {x, y};
  m.vector_count = 1;
  return m;
}

deblock::BlockMotion two(std::int32_t p0, MotionVector v0, std::int32_t p1, MotionVector v1) {
  return {p0, p1, v0, v1, 2};
}

// Line-by-line filtering straight from the rules, for comparison with the
// filter, which works on many lines at once.
int clip3(int lo, int hi, int v) { return v < lo ? lo : (v > hi ? hi : v); }

void filter_line(std::uint8_t* q0, std::ptrdiff_t step, int bs, int alpha, int beta, int tc0, bool chroma) {
  const auto at = [&](int k) -> std::uint8_t& { return q0[k * step]; };
  const int p3 = at(-4), p2 = at(-3), p1 = at(-2), p0 = at(-1), q0v = at(0), q1 = at(1), q2 = at(2), q3 = at(3);
  if (bs == 0 || std::abs(p0 - q0v) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0v) >= beta) return;
  const bool ap = !chroma && std::abs(p2 - p0) < beta;
  const bool aq = !chroma && std::abs(q2 - q0v) < beta;
  if (bs < 4) {
    const int tc = chroma ? tc0 + 1 : tc0 + ap + aq;
    const int delta = clip3(-tc, tc, (((q0v - p0) << 2) + (p1 - q1) + 4) >> 3);
    at(-1) = std::uint8_t(clip3(0, 255, p0 + delta));
    at(0) = std::uint8_t(clip3(0, 255, q0v - delta));
    if (ap) at(-2) = std::uint8_t(p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0v + 1) >> 1) - (p1 << 1)) >> 1));
    if (aq) at(1) = std::uint8_t(q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0v + 1) >> 1) - (q1 << 1)) >> 1));
    return;
  }
  const bool gap = std::abs(p0 - q0v) < ((alpha >> 2) + 2);
  if (ap && gap) {
    at(-1) = std::uint8_t((p2 + 2 * p1 + 2 * p0 + 2 * q0v + q1 + 4) >> 3);
    at(-2) = std::uint8_t((p2 + p1 + p0 + q0v + 2) >> 2);
    at(-3) = std::uint8_t((2 * p3 + 3 * p2 + p1 + p0 + q0v + 4) >> 3);
  } else {
    at(-1) = std::uint8_t((2 * p1 + p0 + q1 + 2) >> 2);
  }
  if (aq && gap) {
    at(0) = std::uint8_t((p1 + 2 * p0 + 2 * q0v + 2 * q1 + q2 + 4) >> 3);
    at(1) = std::uint8_t((p0 + q0v + q1 + q2 + 2) >> 2);
    at(2) = std::uint8_t((2 * q3 + 3 * q2 + q1 + q0v + p0 + 4) >> 3);
  } else {
    at(0) = std::uint8_t((2 * q1 + q0v + p1 + 2) >> 2);
  }
}

void reference_filter(PictureState& st, std::uint32_t a) {
  const std::uint32_t w = st.mb_width, mx = a % w, my = a / w;
  const MbRecord& q = st.mbs[a];
  if (q.slice_number < 0) return;
  const SliceInfo& slice = st.slices[std::size_t(q.slice_number)];
  if (slice.disable_deblocking_filter_idc == 1) return;
  const auto ok = [&](std::uint32_t n) {
    const MbRecord& p = st.mbs[n];
    return p.slice_number >= 0 && !(slice.disable_deblocking_filter_idc == 2 && p.slice_number != q.slice_number);
  };
  const bool left = mx > 0 && ok(a - 1), top = a >= w && ok(a - w);
  const auto bs = deblock::edge_strengths(st, a, w, left, top);
  const auto qp_luma = [](const MbRecord& m) { return m.kind == kPcm ? 0 : int(m.qp_y); };
  const auto run = [&](std::uint8_t* plane, std::size_t stride, unsigned size, int plane_index) {
    const std::size_t x0 = mx * size, y0 = my * size;
    for (int vertical = 1; vertical >= 0; --vertical) {
      const auto& strengths = vertical ? bs.vertical : bs.horizontal;
      const MbRecord* neighbour = vertical ? (left ? &st.mbs[a - 1] : nullptr) : (top ? &st.mbs[a - w] : nullptr);
      const unsigned edges = size / 4;
      for (unsigned e = 0; e < edges; ++e) {
        const unsigned luma_edge = plane_index == 0 ? e : 2 * e;
        const auto qp_of = [&](const MbRecord& m) {
          return plane_index == 0 ? qp_luma(m) : plane_index == 1 ? int(m.qp_cb) : int(m.qp_cr);
        };
        const int qp_p = luma_edge == 0 ? (neighbour ? qp_of(*neighbour) : 0) : qp_of(q);
        const int qp_av = (qp_p + qp_of(q) + 1) >> 1;
        const int ia = clip3(0, 51, qp_av + slice.filter_offset_a), ib = clip3(0, 51, qp_av + slice.filter_offset_b);
        for (unsigned line = 0; line < size; ++line) {
          const int strength = strengths[luma_edge * 4 + line / (size / 4)];
          if (strength == 0) continue;
          const int tc0 = strength < 4 ? kTc0[std::size_t(ia)][std::size_t(strength - 1)] : 0;
          std::uint8_t* p =
              vertical ? plane + (y0 + line) * stride + x0 + 4 * e : plane + (y0 + 4 * e) * stride + x0 + line;
          filter_line(p, vertical ? 1 : std::ptrdiff_t(stride), strength, kAlpha[std::size_t(ia)],
                      kBeta[std::size_t(ib)], tc0, plane_index != 0);
        }
      }
    }
  };
  run(st.luma.data(), st.luma_stride, 16, 0);
  run(st.cb.data(), st.chroma_stride, 8, 1);
  run(st.cr.data(), st.chroma_stride, 8, 2);
}

}  // namespace h264_deblock_test

TEST(H264Deblock, IntraMacroblockEdgeTakesTheStrongFilter) {
  using namespace h264_deblock_test;
  Picture pic(2, 1);
  pic.mb(0).kind = kIntra;
  pic.mb(1).kind = kIntra;
  pic.mb(1).transform_8x8 = 1;  // internal edges at 4 and 12 stay unfiltered
  pic.vertical_step(6);
  pic.filter(1);
  // qPav 30: alpha 25, beta 8; |p0 - q0| = 6 < (25 >> 2) + 2, so all three
  // samples on each side take the strong filter.
  const std::array<int, 8> luma{60, 61, 62, 62, 64, 65, 65, 66};  // columns 12..19
  const std::array<int, 4> chroma{100, 103, 108, 110};            // columns 6..9
  for (std::size_t r = 0; r < 16; ++r)
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(pic.y(12 + i, r), luma[i]) << "row " << r << " column " << 12 + i;
  for (std::size_t r = 0; r < 8; ++r)
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(pic.cb(6 + i, r), chroma[i]) << "row " << r;
      EXPECT_EQ(pic.cr(6 + i, r), chroma[i]) << "row " << r;
    }

  // A wider step (|p0 - q0| = 10) keeps p1, p2, q1, q2 and averages p0, q0 only.
  Picture wide(2, 1);
  wide.mb(0).kind = kIntra;
  wide.mb(1).kind = kIntra;
  wide.mb(1).transform_8x8 = 1;
  wide.vertical_step(10);
  wide.filter(1);
  const std::array<int, 6> wide_luma{60, 60, 63, 68, 70, 70};  // columns 13..18
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(wide.y(13 + i, 5), wide_luma[i]) << "column " << 13 + i;
}

TEST(H264Deblock, CodedBlockOnAnInterEdgeFiltersItsSegmentWithStrengthTwo) {
  using namespace h264_deblock_test;
  Picture pic(2, 1);
  pic.mb(0).nonzero_luma = 1u << 3;  // block (3, 0) of the left macroblock
  pic.vertical_step(6);
  const auto bs = deblock::edge_strengths(pic.state, 1, 2, true, false);
  EXPECT_EQ(bs.vertical[0], 2);
  for (unsigned k = 1; k < 16; ++k) EXPECT_EQ(bs.vertical[k], 0) << k;
  for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(bs.horizontal[k], 0) << k;

  pic.filter(1);
  // bS 2 at indexA 30: tC0 1, tC 3; delta (24 - 6 + 4) >> 3 = 2; p1 and q1
  // move by at most tC0.
  const std::array<int, 6> filtered{60, 61, 62, 64, 65, 66};  // columns 13..18
  for (std::size_t r = 0; r < 16; ++r)
    for (std::size_t i = 0; i < 6; ++i)
      EXPECT_EQ(pic.y(13 + i, r), r < 4 ? filtered[i] : (i < 3 ? 60 : 66)) << "row " << r << " column " << 13 + i;
  // Chroma lines 0 and 1 take segment 0: tC 2, so p0 and q0 move by 2.
  for (std::size_t r = 0; r < 8; ++r) {
    EXPECT_EQ(pic.cb(7, r), r < 2 ? 102 : 100) << "row " << r;
    EXPECT_EQ(pic.cb(8, r), r < 2 ? 108 : 110) << "row " << r;
  }
}

TEST(H264Deblock, StrengthsOfIntraAndInterMacroblocks) {
  using namespace h264_deblock_test;
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::uint8_t transform_8x8;
    std::uint16_t nonzero;
    std::array<std::uint8_t, 4> per_edge;  // strength of every segment of edges 0..3
  };
  const Case cases[] = {
      {"intra 4x4", kIntra, 0, 0, {4, 3, 3, 3}},
      {"intra 8x8", std::uint8_t(MbKind::Intra8x8), 1, 0, {4, 0, 3, 0}},
      {"inter all coded", kInter, 0, 0xffff, {2, 2, 2, 2}},
      {"inter all coded, 8x8 transform", kInter, 1, 0xffff, {2, 0, 2, 0}},
      {"inter without residual or motion", kInter, 0, 0, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    Picture pic(2, 2);
    auto& q = pic.mb(3);
    q.kind = c.kind;
    q.transform_8x8 = c.transform_8x8;
    q.nonzero_luma = c.nonzero;
    const auto bs = deblock::edge_strengths(pic.state, 3, 2, true, true);
    for (unsigned k = 0; k < 16; ++k) {
      EXPECT_EQ(bs.vertical[k], c.per_edge[k / 4]) << c.name << " vertical " << k;
      EXPECT_EQ(bs.horizontal[k], c.per_edge[k / 4]) << c.name << " horizontal " << k;
    }
  }

  // An intra or I_PCM neighbour puts 4 on the shared edge of an inter macroblock.
  for (auto neighbour : {kIntra, kPcm}) {
    Picture pic(2, 2);
    pic.mb(1).kind = neighbour;
    const auto bs = deblock::edge_strengths(pic.state, 3, 2, true, true);
    for (unsigned s = 0; s < 4; ++s) {
      EXPECT_EQ(bs.horizontal[s], 4);
      EXPECT_EQ(bs.vertical[s], 0);
    }
  }
}

// Strengths of random inter macroblocks, many moving as one block and many
// sharing the motion of their neighbours, some with vectors at the ends of
// their range, equal those taken block by block.
TEST(H264Deblock, StrengthsEqualTheBlockByBlockRule) {
  using namespace h264_deblock_test;
  std::uint32_t seed = 77;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const auto rule = [](const PictureState& st, std::uint32_t a, bool left, bool top) {
    deblock::EdgeStrengths out;
    const MbRecord& q = st.mbs[a];
    const auto pics = [&](const MbRecord& m) {
      return deblock::partition_pictures(m, st.slices[std::size_t(m.slice_number)]);
    };
    const auto coded = [](const MbRecord& m, unsigned b) { return ((m.nonzero_luma >> b) & 1u) != 0; };
    const auto strength = [&](const MbRecord& p, unsigned pb, unsigned qb) -> std::uint8_t {
      if (coded(p, pb) || coded(q, qb)) return 2;
      return deblock::motion_differs(deblock::block_motion(p, pics(p), pb), deblock::block_motion(q, pics(q), qb)) ? 1
                                                                                                                   : 0;
    };
    for (unsigned seg = 0; seg < 4; ++seg) {
      if (left) out.vertical[seg] = is_intra(st.mbs[a - 1].kind) ? 4 : strength(st.mbs[a - 1], 3 + 4 * seg, 4 * seg);
      if (top)
        out.horizontal[seg] =
            is_intra(st.mbs[a - st.mb_width].kind) ? 4 : strength(st.mbs[a - st.mb_width], seg + 12, seg);
      for (unsigned edge = 1; edge < 4; ++edge) {
        if (q.transform_8x8 && edge != 2) continue;
        out.vertical[edge * 4 + seg] = strength(q, edge - 1 + 4 * seg, edge + 4 * seg);
        out.horizontal[edge * 4 + seg] = strength(q, seg + 4 * (edge - 1), seg + 4 * edge);
      }
    }
    return out;
  };
  for (int round = 0; round < 200; ++round) {
    Picture pic(3, 3);
    auto& st = pic.state;
    st.slices = {SliceInfo{{3, 4, 5}, {5, 3}, 0, 0, 0}, SliceInfo{{4, 4}, {3}, 0, 0, 0}};
    const MotionVector shared{std::int16_t(int(next() % 9) - 4), std::int16_t(int(next() % 9) - 4)};
    const std::int8_t shared_ref = std::int8_t(next() % 3);
    for (auto& mb : st.mbs) {
      mb.slice_number = std::int32_t(next() % 2);
      mb.kind = next() % 8 == 0 ? kIntra : kInter;
      mb.transform_8x8 = std::uint8_t(next() % 3 == 0);
      mb.nonzero_luma = next() % 2 ? std::uint16_t(next()) : 0;
      const unsigned style = next() % 4;  // shared motion, one motion of its own, per 8x8, per 4x4
      const MotionVector own{std::int16_t(int(next() % 9) - 4), std::int16_t(int(next() % 9) - 4)};
      for (unsigned k = 0; k < 4; ++k) {
        mb.ref_idx_l0[k] = style == 0 ? shared_ref : style == 1 ? std::int8_t(1) : std::int8_t(int(next() % 4) - 1);
        mb.ref_idx_l1[k] = style < 2 ? std::int8_t(-1) : std::int8_t(int(next() % 3) - 1);
      }
      for (unsigned b = 0; b < 16; ++b) {
        // Now and then a component anywhere in its range: differences that
        // overflow 16 bits still count as far apart.
        const auto component = [&] {
          return next() % 8 == 0 ? std::int16_t(next() & 0xFFFF) : std::int16_t(int(next() % 9) - 4);
        };
        const MotionVector v{component(), component()};
        mb.mv_l0[b] = style == 0 ? shared : style == 1 ? own : v;
        mb.mv_l1[b] = style < 2 ? MotionVector{} : v;
      }
      if (style == 2)
        for (unsigned b = 0; b < 16; ++b) mb.mv_l0[b] = mb.mv_l0[(b & 10)];  // one vector per 8x8 block
    }
    for (std::uint32_t a = 0; a < 9; ++a) {
      if (is_intra(st.mbs[a].kind)) continue;
      const bool left = a % 3 != 0, top = a >= 3;
      const auto ours = deblock::edge_strengths(st, a, 3, left, top);
      const auto expected = rule(st, a, left, top);
      ASSERT_EQ(ours.vertical, expected.vertical) << "round " << round << " macroblock " << a;
      ASSERT_EQ(ours.horizontal, expected.horizontal) << "round " << round << " macroblock " << a;
    }
  }
}

TEST(H264Deblock, StrengthFromMotion) {
  using namespace h264_deblock_test;
  // Block (1, 0) of the macroblock moves by (4, 0) against the rest: the
  // internal vertical edges beside it and the horizontal edge below it get 1.
  Picture pic(1, 1);
  auto& mb = pic.mb(0);
  mb.mv_l0[1] = {4, 0};
  auto bs = deblock::edge_strengths(pic.state, 0, 1, false, false);
  EXPECT_EQ(bs.vertical[4 * 1 + 0], 1);  // between blocks 0 and 1
  EXPECT_EQ(bs.vertical[4 * 2 + 0], 1);  // between blocks 1 and 2
  EXPECT_EQ(bs.vertical[4 * 3 + 0], 0);
  EXPECT_EQ(bs.vertical[4 * 1 + 1], 0);
  EXPECT_EQ(bs.horizontal[4 * 1 + 1], 1);  // block 1 over block 5
  EXPECT_EQ(bs.horizontal[4 * 1 + 0], 0);
  // Three quarter samples is close enough.
  mb.mv_l0[1] = {3, -3};
  bs = deblock::edge_strengths(pic.state, 0, 1, false, false);
  for (unsigned k = 0; k < 16; ++k) EXPECT_EQ(bs.vertical[k] | bs.horizontal[k], 0) << k;
  // Vectors at the ends of their range, in x and in y: the difference of
  // two of them does not fit in 16 bits.
  struct Extreme {
    MotionVector block0, block1;
    std::uint8_t strength;
  };
  for (const Extreme& c :
       {Extreme{{32767, 0}, {-32768, 0}, 1}, Extreme{{0, -32768}, {0, 32767}, 1},
        Extreme{{-32768, 32767}, {-32765, 32764}, 0}, Extreme{{32767, -32768}, {32763, -32768}, 1}}) {
    mb.mv_l0[0] = c.block0;
    mb.mv_l0[1] = c.block1;
    bs = deblock::edge_strengths(pic.state, 0, 1, false, false);
    EXPECT_EQ(bs.vertical[4 * 1 + 0], c.strength) << c.block0.x << "," << c.block0.y;
  }
  mb.mv_l0[0] = mb.mv_l0[1] = {};
  // Another reference picture in the 8x8 block below.
  pic.state.slices[0].list0_ids = {7, 9};
  mb.ref_idx_l0[2] = 1;
  bs = deblock::edge_strengths(pic.state, 0, 1, false, false);
  EXPECT_EQ(bs.horizontal[4 * 2 + 0], 1);
  EXPECT_EQ(bs.horizontal[4 * 2 + 2], 0);
  EXPECT_EQ(bs.horizontal[4 * 1 + 0], 0);
}

TEST(H264Deblock, MotionComparison) {
  using namespace h264_deblock_test;
  struct Case {
    const char* name;
    deblock::BlockMotion p, q;
    bool differs;
  };
  const Case cases[] = {
      {"same picture, 3 apart", one(5, 0, 0), one(5, 3, -3), false},
      {"same picture, 4 apart horizontally", one(5, 0, 0), one(5, 4, 0), true},
      {"same picture, 4 apart vertically", one(5, 0, 2), one(5, 0, -2), true},
      {"different pictures, same vector", one(5, 1, 1), one(6, 1, 1), true},
      {"same picture through list 0 and list 1, 3 apart", one(5, 0, 0), one(5, 3, 0, true), false},
      {"one vector against two", one(5, 0, 0), two(5, {0, 0}, 6, {0, 0}), true},
      {"no vectors on either side", {}, {}, false},
      {"two pictures, same lists, close", two(5, {0, 0}, 6, {8, 8}), two(5, {3, 3}, 6, {5, 11}), false},
      {"two pictures, same lists, list 1 far", two(5, {0, 0}, 6, {8, 8}), two(5, {0, 0}, 6, {4, 8}), true},
      {"two pictures, lists swapped, vectors follow the pictures", two(5, {0, 0}, 6, {8, 8}), two(6, {8, 8}, 5, {0, 0}),
       false},
      {"two pictures, lists swapped, vectors stay by list", two(5, {0, 0}, 6, {8, 8}), two(6, {0, 0}, 5, {8, 8}), true},
      {"one picture twice, vectors swapped", two(5, {0, 0}, 5, {8, 8}), two(5, {8, 8}, 5, {0, 0}), false},
      {"one picture twice, neither pairing close", two(5, {0, 0}, 5, {8, 8}), two(5, {4, 0}, 5, {0, 8}), true},
      {"different picture pairs", two(5, {0, 0}, 6, {0, 0}), two(5, {0, 0}, 7, {0, 0}), true},
      {"one picture twice against two pictures", two(5, {0, 0}, 5, {0, 0}), two(5, {0, 0}, 6, {0, 0}), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(deblock::motion_differs(c.p, c.q), c.differs) << c.name;
    EXPECT_EQ(deblock::motion_differs(c.q, c.p), c.differs) << c.name << " (sides swapped)";
  }
}

TEST(H264Deblock, PartitionPicturesAndMotionAcrossSlices) {
  using namespace h264_deblock_test;
  MbRecord mb;
  mb.ref_idx_l0 = {0, 1, -1, 2};
  mb.ref_idx_l1 = {-1, 0, 1, -1};
  const SliceInfo slice{{11, 12}, {21}, 0, 0, 0};
  const auto pics = deblock::partition_pictures(mb, slice);
  EXPECT_EQ(pics.l0, (std::array<std::int32_t, 4>{11, 12, -1, -2}));
  EXPECT_EQ(pics.l1, (std::array<std::int32_t, 4>{-1, 21, -2, -1}));

  // The left macroblock predicts from picture 40 through list 0, the right one
  // (another slice) from the same picture through list 1 with a vector 3
  // quarter samples away: identifiers compare pictures, so the edge gets 0.
  Picture pic(2, 1);
  pic.state.slices = {SliceInfo{{40}, {}, 0, 0, 0}, SliceInfo{{41}, {40}, 0, 0, 0}};
  auto& q = pic.mb(1);
  q.slice_number = 1;
  q.ref_idx_l0.fill(-1);
  q.ref_idx_l1.fill(0);
  q.mv_l1.fill({3, 0});
  auto bs = deblock::edge_strengths(pic.state, 1, 2, true, false);
  for (unsigned s = 0; s < 4; ++s) EXPECT_EQ(bs.vertical[s], 0) << s;
  // The same list position naming another picture: 1.
  q.ref_idx_l1.fill(-1);
  q.ref_idx_l0.fill(0);
  q.mv_l0.fill({3, 0});
  bs = deblock::edge_strengths(pic.state, 1, 2, true, false);
  for (unsigned s = 0; s < 4; ++s) EXPECT_EQ(bs.vertical[s], 1) << s;
}

TEST(H264Deblock, SliceBoundariesAndDisabledFiltering) {
  using namespace h264_deblock_test;
  struct Case {
    const char* name;
    bool same_slice, left_decoded;
    std::int32_t left_idc, right_idc;
    bool edge_filtered, inside_filtered;
  };
  const Case cases[] = {
      {"same slice", true, true, 0, 0, true, true},
      {"idc 0 filters against a slice with idc 1", false, true, 1, 0, true, true},
      {"idc 2 keeps the slice edge", false, true, 0, 2, false, true},
      {"idc 2 inside one slice", true, true, 2, 2, true, true},
      {"idc 0 after a slice with idc 2", false, true, 2, 0, true, true},
      {"idc 1 filters nothing", false, true, 0, 1, false, false},
      {"neighbour never decoded", false, false, 0, 0, false, true},
  };
  for (const auto& c : cases) {
    Picture pic(2, 1);
    pic.state.slices = {SliceInfo{{7}, {}, c.same_slice ? c.right_idc : c.left_idc, 0, 0},
                        SliceInfo{{7}, {}, c.right_idc, 0, 0}};
    pic.mb(0).kind = kIntra;
    pic.mb(0).slice_number = c.left_decoded ? 0 : -1;
    auto& q = pic.mb(1);
    q.kind = kIntra;
    q.transform_8x8 = 1;
    q.slice_number = c.same_slice ? 0 : 1;
    pic.vertical_step(6);
    pic.fill_luma_columns(24, 32, 72);  // a step on the internal edge at 8
    pic.filter(1);
    EXPECT_EQ(pic.y(16, 3) != 66, c.edge_filtered) << c.name;
    EXPECT_EQ(pic.cb(8, 3) != 110, c.edge_filtered) << c.name;
    EXPECT_EQ(pic.y(24, 3) != 72, c.inside_filtered) << c.name;
  }

  // A macroblock that was never decoded is not filtered at all.
  Picture pic(2, 1);
  pic.mb(1).slice_number = -1;
  pic.mb(1).kind = kIntra;
  pic.vertical_step(6);
  pic.filter(1);
  EXPECT_EQ(pic.y(16, 0), 66);
}

TEST(H264Deblock, QuantiserAveragingAndFilterOffsets) {
  using namespace h264_deblock_test;
  struct Case {
    const char* name;
    int qp_left, qp_right, offset_a, offset_b, step;
    bool filtered;
  };
  const Case cases[] = {
      {"qPav 27", 27, 27, 0, 0, 6, true},
      {"offset A -12 at qPav 27: indexA 15", 27, 27, -12, 0, 6, false},
      {"offset B -12 at qPav 27: indexB 15", 27, 27, 0, -12, 6, false},
      {"qPav 16 from 14 and 18, step inside alpha 4", 14, 18, 0, 0, 2, true},
      {"qPav 16, step past alpha 4", 14, 18, 0, 0, 6, false},
      {"qPav 15 from 14 and 15", 14, 15, 0, 0, 2, false},
      {"offsets +4 lift qPav 14 to index 18", 14, 14, 4, 4, 2, true},
      {"offsets clipped at index 51", 51, 51, 12, 12, 60, true},
  };
  for (const auto& c : cases) {
    Picture pic(2, 1);
    pic.state.slices[0].filter_offset_a = c.offset_a;
    pic.state.slices[0].filter_offset_b = c.offset_b;
    pic.mb(0).kind = kIntra;
    pic.mb(0).qp_y = std::uint8_t(c.qp_left);
    pic.mb(1).kind = kIntra;
    pic.mb(1).qp_y = std::uint8_t(c.qp_right);
    pic.mb(1).transform_8x8 = 1;
    pic.vertical_step(c.step);
    pic.filter(1);
    EXPECT_EQ(pic.y(15, 0) != 60, c.filtered) << c.name;
  }

  // I_PCM counts as luma QP 0 whatever it stores: qPav (0 + 32 + 1) >> 1 = 16,
  // alpha 4, so a step of 6 stays although the stored 40 would filter it.
  Picture pcm(2, 1);
  pcm.mb(0).kind = kPcm;
  pcm.mb(0).qp_y = 40;
  pcm.mb(1).qp_y = 32;
  pcm.vertical_step(6);
  pcm.filter(1);
  EXPECT_EQ(pcm.y(15, 0), 60);
  EXPECT_EQ(pcm.y(16, 0), 66);

  // Each chroma component averages its own QPs: Cb at 29 filters, Cr at 10 does not.
  Picture chroma(2, 1);
  chroma.mb(0).kind = kIntra;
  chroma.mb(1).kind = kIntra;
  chroma.mb(0).qp_cr = chroma.mb(1).qp_cr = 10;
  chroma.vertical_step(6);
  chroma.filter(1);
  EXPECT_EQ(chroma.cb(7, 0), 103);
  EXPECT_EQ(chroma.cr(7, 0), 100);
}

TEST(H264Deblock, TopEdgeAndOrderOfEdges) {
  using namespace h264_deblock_test;
  // An intra macroblock under an intra one: the horizontal macroblock edge is
  // filtered like the vertical one, column by column.
  Picture pic(1, 2);
  pic.mb(0).kind = kIntra;
  pic.mb(1).kind = kIntra;
  pic.mb(1).transform_8x8 = 1;
  for (std::size_t r = 0; r < 32; ++r)
    for (std::size_t x = 0; x < 16; ++x) pic.y(x, r) = r < 16 ? 60 : 66;
  pic.filter(1);
  const std::array<int, 8> luma{60, 61, 62, 62, 64, 65, 65, 66};  // rows 12..19
  for (std::size_t x = 0; x < 16; ++x)
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(pic.y(x, 12 + i), luma[i]) << "column " << x << " row " << 12 + i;

  // Vertical edges are filtered before horizontal ones: a corner where both
  // meet shows the horizontal pass applied to vertically filtered samples.
  Picture corner(2, 2);
  for (auto& mb : corner.state.mbs) mb.kind = kIntra;
  corner.mb(3).transform_8x8 = 1;
  for (std::size_t r = 0; r < 32; ++r)
    for (std::size_t x = 0; x < 32; ++x) corner.y(x, r) = (x >= 16 && r >= 16) ? 66 : 60;
  corner.filter(3);
  // After the vertical pass row 16 holds 64 65 65 66 in columns 16..19 and
  // the rows above are still 60; the horizontal pass then takes the strong
  // filter on each column. Horizontal edges first would leave 64 at (18, 16).
  EXPECT_EQ(corner.y(16, 15), 62);
  EXPECT_EQ(corner.y(16, 16), 63);
  EXPECT_EQ(corner.y(18, 16), 63);
  EXPECT_EQ(corner.y(19, 16), 64);
}

TEST(H264Deblock, WholePicturesEqualLineByLineFiltering) {
  using namespace h264_deblock_test;
  // Random 4x3-macroblock pictures: kinds, QPs, offsets, slices with all
  // three idc values, coded blocks, motion and textures from flat to noisy.
  std::uint32_t seed = 2024;
  const auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 8;
  };
  const std::uint8_t kinds[] = {kIntra, std::uint8_t(MbKind::Intra8x8), kPcm,
                                kInter, std::uint8_t(MbKind::PSkip),    std::uint8_t(MbKind::BSkip)};
  for (int round = 0; round < 60; ++round) {
    Picture pic(4, 3);
    auto& st = pic.state;
    st.slices.clear();
    for (int k = 0; k < 3; ++k)
      st.slices.push_back(SliceInfo{
          {3, 4, 5}, {5, 3}, std::int32_t(next() % 3), std::int32_t(next() % 25) - 12, std::int32_t(next() % 25) - 12});
    const unsigned spread = 1u + (unsigned(round) % 6) * 6;
    const unsigned base = 20 + next() % 200;
    for (auto* plane : {&st.luma, &st.cb, &st.cr})
      for (auto& v : *plane) v = std::uint8_t(std::min(255u, base + next() % spread));
    for (auto& mb : st.mbs) {
      mb.slice_number = std::int32_t(next() % 4) - 1;  // -1: not decoded
      mb.kind = kinds[next() % 6];
      mb.transform_8x8 = std::uint8_t(mb.kind == std::uint8_t(MbKind::Intra8x8) || next() % 3 == 0);
      mb.qp_y = std::uint8_t(12 + next() % 40);
      mb.qp_cb = std::uint8_t(12 + next() % 28);
      // Every other round Cb and Cr share their quantiser, as in most streams.
      mb.qp_cr = round % 2 != 0 ? mb.qp_cb : std::uint8_t(12 + next() % 28);
      mb.nonzero_luma = next() % 2 ? std::uint16_t(next()) : 0;
      for (auto& r : mb.ref_idx_l0) r = std::int8_t(int(next() % 4) - 1);
      for (auto& r : mb.ref_idx_l1) r = std::int8_t(int(next() % 3) - 1);
      for (auto& v : mb.mv_l0) v = {std::int16_t(int(next() % 9) - 4), std::int16_t(int(next() % 9) - 4)};
      for (auto& v : mb.mv_l1) v = {std::int16_t(int(next() % 9) - 4), std::int16_t(int(next() % 9) - 4)};
    }
    PictureState expected = st;
    for (std::uint32_t a = 0; a < 12; ++a) reference_filter(expected, a);
    for (const simd::Level level : simd::available()) {
      PictureState ours = st;
      for (std::uint32_t a = 0; a < 12; ++a) deblock::filter_macroblock(ours, a, ours.mb_width, level);
      const auto where = [&](const char* plane, std::size_t i, std::size_t width) {
        return ::testing::Message() << "round " << round << " level " << int(level) << " " << plane << " x "
                                    << i % width << " y " << i / width;
      };
      for (std::size_t i = 0; i < ours.luma.size(); ++i)
        ASSERT_EQ(ours.luma[i], expected.luma[i]) << where("luma", i, 64);
      for (std::size_t i = 0; i < ours.cb.size(); ++i) {
        ASSERT_EQ(ours.cb[i], expected.cb[i]) << where("cb", i, 32);
        ASSERT_EQ(ours.cr[i], expected.cr[i]) << where("cr", i, 32);
      }
    }
  }
}

TEST(H264Deblock, PlanesTooSmallForTheMacroblockAreLeftAlone) {
  using namespace h264_deblock_test;
  Picture pic(2, 1);
  pic.mb(0).kind = kIntra;
  pic.mb(1).kind = kIntra;
  pic.vertical_step(6);
  pic.state.luma.resize(pic.state.luma.size() - 1);
  pic.filter(1);
  EXPECT_EQ(pic.y(16, 0), 66);
  pic.filter(7);  // past the records: nothing happens
}

}  // namespace dravelin::video::h264
