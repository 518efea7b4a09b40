// The in-loop deblocking filter for progressive 8-bit 4:2:0 frames. A
// macroblock is filtered once its left and upper neighbours are, so its edges
// read neighbour samples that their own filtering already changed. The lines
// across one edge are filtered together: the eight samples around the edge of
// every line are gathered into lanes, filtered without branches and written
// back, which equals filtering the lines one by one.

#include "video/h264/deblock.hpp"

#include <algorithm>
#include <cstdlib>

#include "video/h264/tables.hpp"

namespace dravelin::video::h264::deblock {

namespace {

constexpr unsigned kLumaLanes = 16;
constexpr unsigned kChromaLanes = 8;

int clip3(int lo, int hi, int v) noexcept { return v < lo ? lo : (v > hi ? hi : v); }
int clip1(int v) noexcept { return clip3(0, 255, v); }

// Samples across one edge: rows p3 p2 p1 p0 q0 q1 q2 q3 (index 0..7), one lane
// per line along the edge.
struct Lanes {
  std::array<std::array<std::int16_t, kLumaLanes>, 8> s{};
};

// Edge parameters shared by its lines.
struct EdgeParams {
  int alpha = 0;
  int beta = 0;
  std::array<std::uint8_t, kLumaLanes> bs{};   // per lane
  std::array<std::uint8_t, kLumaLanes> tc0{};  // per lane (bS 1..3)
};

void filter_luma_lanes(Lanes& l, const EdgeParams& e) noexcept {
  auto& s = l.s;
  for (unsigned i = 0; i < kLumaLanes; ++i) {
    const int p3 = s[0][i], p2 = s[1][i], p1 = s[2][i], p0 = s[3][i];
    const int q0 = s[4][i], q1 = s[5][i], q2 = s[6][i], q3 = s[7][i];
    const int bs = e.bs[i];
    const bool filter = bs != 0 && std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta &&
                        std::abs(q1 - q0) < e.beta;
    const bool ap = std::abs(p2 - p0) < e.beta;
    const bool aq = std::abs(q2 - q0) < e.beta;
    // bS below 4.
    const int tc0 = e.tc0[i];
    const int tc = tc0 + int(ap) + int(aq);
    const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    const int avg = (p0 + q0 + 1) >> 1;
    int np0 = clip1(p0 + delta), nq0 = clip1(q0 - delta);
    int np1 = ap ? p1 + clip3(-tc0, tc0, (p2 + avg - (p1 << 1)) >> 1) : p1;
    int nq1 = aq ? q1 + clip3(-tc0, tc0, (q2 + avg - (q1 << 1)) >> 1) : q1;
    int np2 = p2, nq2 = q2;
    if (bs == 4) {
      const bool small_gap = std::abs(p0 - q0) < ((e.alpha >> 2) + 2);
      if (ap && small_gap) {
        np0 = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
        np1 = (p2 + p1 + p0 + q0 + 2) >> 2;
        np2 = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
      } else {
        np0 = (2 * p1 + p0 + q1 + 2) >> 2;
        np1 = p1;
      }
      if (aq && small_gap) {
        nq0 = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
        nq1 = (p0 + q0 + q1 + q2 + 2) >> 2;
        nq2 = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
      } else {
        nq0 = (2 * q1 + q0 + p1 + 2) >> 2;
        nq1 = q1;
      }
    }
    if (filter) {
      s[1][i] = std::int16_t(np2);
      s[2][i] = std::int16_t(np1);
      s[3][i] = std::int16_t(np0);
      s[4][i] = std::int16_t(nq0);
      s[5][i] = std::int16_t(nq1);
      s[6][i] = std::int16_t(nq2);
    }
  }
}

// Chroma uses rows 2..5 (p1 p0 q0 q1) of the lanes.
void filter_chroma_lanes(Lanes& l, const EdgeParams& e) noexcept {
  auto& s = l.s;
  for (unsigned i = 0; i < kChromaLanes; ++i) {
    const int p1 = s[2][i], p0 = s[3][i], q0 = s[4][i], q1 = s[5][i];
    const int bs = e.bs[i];
    const bool filter = bs != 0 && std::abs(p0 - q0) < e.alpha && std::abs(p1 - p0) < e.beta &&
                        std::abs(q1 - q0) < e.beta;
    const int tc = e.tc0[i] + 1;
    const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
    int np0 = clip1(p0 + delta), nq0 = clip1(q0 - delta);
    if (bs == 4) {
      np0 = (2 * p1 + p0 + q1 + 2) >> 2;
      nq0 = (2 * q1 + q0 + p1 + 2) >> 2;
    }
    if (filter) {
      s[3][i] = std::int16_t(np0);
      s[4][i] = std::int16_t(nq0);
    }
  }
}

// Sample access of one edge: `origin` is q0 of the first line, `across` the
// step from p0 to q0, `along` the step from one line to the next.
struct EdgeWindow {
  std::uint8_t* origin;
  std::ptrdiff_t across;
  std::ptrdiff_t along;
};

void load(Lanes& l, const EdgeWindow& w, unsigned lanes, int first_row, int rows) noexcept {
  for (unsigned i = 0; i < lanes; ++i) {
    const std::uint8_t* line = w.origin + std::ptrdiff_t(i) * w.along;
    for (int j = first_row; j < first_row + rows; ++j) l.s[j][i] = line[(j - 4) * w.across];
  }
}

void store(const Lanes& l, const EdgeWindow& w, unsigned lanes, int first_row, int rows) noexcept {
  for (unsigned i = 0; i < lanes; ++i) {
    std::uint8_t* line = w.origin + std::ptrdiff_t(i) * w.along;
    for (int j = first_row; j < first_row + rows; ++j) line[(j - 4) * w.across] = std::uint8_t(l.s[j][i]);
  }
}

// alpha, beta and tC0 of an edge; false when its indexA or indexB lies below
// 16, where nothing is filtered.
bool edge_thresholds(int qp_p, int qp_q, const SliceInfo& slice, EdgeParams& e,
                     const std::uint8_t* segment_bs, unsigned lanes_per_segment) noexcept {
  const int qp_av = (qp_p + qp_q + 1) >> 1;
  const int a = qp_av + slice.filter_offset_a;
  const int b = qp_av + slice.filter_offset_b;
  if (a < 16 || b < 16) return false;
  const int index_a = std::min(a, 51);
  const int index_b = std::min(b, 51);
  e.alpha = kAlpha[index_a];
  e.beta = kBeta[index_b];
  for (unsigned seg = 0; seg < 4; ++seg) {
    const std::uint8_t bs = segment_bs[seg];
    const std::uint8_t tc0 = (bs >= 1 && bs <= 3) ? kTc0[index_a][bs - 1] : 0;
    for (unsigned k = 0; k < lanes_per_segment; ++k) {
      e.bs[seg * lanes_per_segment + k] = bs;
      e.tc0[seg * lanes_per_segment + k] = tc0;
    }
  }
  return true;
}

bool any_strength(const std::uint8_t* segment_bs) noexcept {
  return (segment_bs[0] | segment_bs[1] | segment_bs[2] | segment_bs[3]) != 0;
}

int luma_qp(const MbRecord& mb) noexcept { return mb.kind == std::uint8_t(MbKind::IPcm) ? 0 : mb.qp_y; }

bool uniform_motion(const MbRecord& mb) noexcept {
  const auto same = [](const auto& a) { return std::all_of(a.begin(), a.end(), [&](const auto& v) { return v == a[0]; }); };
  return same(mb.mv_l0) && same(mb.mv_l1) && same(mb.ref_idx_l0) && same(mb.ref_idx_l1);
}

bool decoded_in(const PictureState& state, const MbRecord& mb) noexcept {
  return mb.slice_number >= 0 && std::size_t(mb.slice_number) < state.slices.size();
}

}  // namespace

PartitionPictures partition_pictures(const MbRecord& mb, const SliceInfo& slice) noexcept {
  PartitionPictures out;
  const auto pick = [](std::int8_t idx, const std::vector<std::int32_t>& ids) -> std::int32_t {
    if (idx < 0) return -1;
    return std::size_t(idx) < ids.size() ? ids[std::size_t(idx)] : -2;
  };
  for (unsigned k = 0; k < 4; ++k) {
    out.l0[k] = pick(mb.ref_idx_l0[k], slice.list0_ids);
    out.l1[k] = pick(mb.ref_idx_l1[k], slice.list1_ids);
  }
  return out;
}

BlockMotion block_motion(const MbRecord& mb, const PartitionPictures& pictures, unsigned block) noexcept {
  const unsigned x = block & 3, y = block >> 2;
  const unsigned b8 = (x >> 1) + 2 * (y >> 1);
  BlockMotion m;
  m.picture_l0 = pictures.l0[b8];
  m.picture_l1 = pictures.l1[b8];
  m.mv_l0 = mb.mv_l0[block];
  m.mv_l1 = mb.mv_l1[block];
  m.vector_count = std::uint8_t(int(m.picture_l0 != -1) + int(m.picture_l1 != -1));
  return m;
}

namespace {
bool far_apart(MotionVector a, MotionVector b) noexcept {
  return std::abs(int(a.x) - int(b.x)) >= 4 || std::abs(int(a.y) - int(b.y)) >= 4;
}
}  // namespace

bool motion_differs(const BlockMotion& p, const BlockMotion& q) noexcept {
  if (p.picture_l0 == q.picture_l0 && p.picture_l1 == q.picture_l1 && p.mv_l0 == q.mv_l0 && p.mv_l1 == q.mv_l1)
    return false;
  if (p.vector_count != q.vector_count) return true;
  if (p.vector_count == 0) return false;
  if (p.vector_count == 1) {
    const bool p0 = p.picture_l0 != -1, q0 = q.picture_l0 != -1;
    const std::int32_t pp = p0 ? p.picture_l0 : p.picture_l1;
    const std::int32_t qp = q0 ? q.picture_l0 : q.picture_l1;
    if (pp != qp) return true;
    return far_apart(p0 ? p.mv_l0 : p.mv_l1, q0 ? q.mv_l0 : q.mv_l1);
  }
  // Two vectors each: the same two pictures, in either order.
  const bool straight = p.picture_l0 == q.picture_l0 && p.picture_l1 == q.picture_l1;
  const bool crossed = p.picture_l0 == q.picture_l1 && p.picture_l1 == q.picture_l0;
  if (!straight && !crossed) return true;
  if (p.picture_l0 != p.picture_l1) {
    if (straight) return far_apart(p.mv_l0, q.mv_l0) || far_apart(p.mv_l1, q.mv_l1);
    return far_apart(p.mv_l0, q.mv_l1) || far_apart(p.mv_l1, q.mv_l0);
  }
  // Both vectors of each block refer to one picture.
  const bool straight_close = !far_apart(p.mv_l0, q.mv_l0) && !far_apart(p.mv_l1, q.mv_l1);
  const bool crossed_close = !far_apart(p.mv_l0, q.mv_l1) && !far_apart(p.mv_l1, q.mv_l0);
  return !(straight_close || crossed_close);
}

EdgeStrengths edge_strengths(const PictureState& state, std::uint32_t address, std::uint32_t mb_width, bool left_edge,
                             bool top_edge) noexcept {
  EdgeStrengths out;
  const MbRecord& q = state.mbs[address];
  const bool eight = q.transform_8x8 != 0;
  if (is_intra(q.kind)) {
    for (unsigned seg = 0; seg < 4; ++seg) {
      if (left_edge) out.vertical[seg] = 4;
      if (top_edge) out.horizontal[seg] = 4;
      for (unsigned edge = 1; edge < 4; ++edge) {
        if (eight && edge != 2) continue;
        out.vertical[edge * 4 + seg] = 3;
        out.horizontal[edge * 4 + seg] = 3;
      }
    }
    return out;
  }

  const SliceInfo& q_slice = state.slices[std::size_t(q.slice_number)];
  const PartitionPictures q_pics = partition_pictures(q, q_slice);
  const auto coded = [](const MbRecord& mb, unsigned block) { return ((mb.nonzero_luma >> block) & 1u) != 0; };

  // Macroblock edges.
  const auto mb_edge = [&](const MbRecord& p, bool vertical, std::array<std::uint8_t, 16>& bs) {
    if (is_intra(p.kind)) {
      for (unsigned seg = 0; seg < 4; ++seg) bs[seg] = 4;
      return;
    }
    const PartitionPictures p_pics = partition_pictures(p, state.slices[std::size_t(p.slice_number)]);
    for (unsigned seg = 0; seg < 4; ++seg) {
      const unsigned pb = vertical ? 3 + 4 * seg : seg + 12;
      const unsigned qb = vertical ? 4 * seg : seg;
      if (coded(p, pb) || coded(q, qb))
        bs[seg] = 2;
      else
        bs[seg] = motion_differs(block_motion(p, p_pics, pb), block_motion(q, q_pics, qb)) ? 1 : 0;
    }
  };
  if (left_edge) mb_edge(state.mbs[address - 1], true, out.vertical);
  if (top_edge) mb_edge(state.mbs[address - mb_width], false, out.horizontal);

  // Internal edges.
  if (q.nonzero_luma == 0 && uniform_motion(q)) return out;
  std::array<BlockMotion, 16> motion;
  for (unsigned k = 0; k < 16; ++k) motion[k] = block_motion(q, q_pics, k);
  for (unsigned edge = 1; edge < 4; ++edge) {
    if (eight && edge != 2) continue;
    for (unsigned seg = 0; seg < 4; ++seg) {
      // Vertical edge: blocks (edge - 1, seg) | (edge, seg); horizontal: (seg, edge - 1) over (seg, edge).
      const unsigned vp = (edge - 1) + 4 * seg, vq = edge + 4 * seg;
      const unsigned hp = seg + 4 * (edge - 1), hq = seg + 4 * edge;
      out.vertical[edge * 4 + seg] = (coded(q, vp) || coded(q, vq))     ? 2
                                     : motion_differs(motion[vp], motion[vq]) ? 1
                                                                              : 0;
      out.horizontal[edge * 4 + seg] = (coded(q, hp) || coded(q, hq))     ? 2
                                       : motion_differs(motion[hp], motion[hq]) ? 1
                                                                                : 0;
    }
  }
  return out;
}

}  // namespace dravelin::video::h264::deblock

namespace dravelin::video::h264::deblock {

void filter_macroblock(PictureState& state, std::uint32_t address, std::uint32_t mb_width) {
  if (mb_width == 0 || address >= state.mbs.size()) return;
  const MbRecord& q = state.mbs[address];
  if (!decoded_in(state, q)) return;
  const SliceInfo& slice = state.slices[std::size_t(q.slice_number)];
  const int idc = slice.disable_deblocking_filter_idc;
  if (idc == 1) return;

  const std::uint32_t mb_x = address % mb_width;
  const std::uint32_t mb_y = address / mb_width;
  // The whole macroblock and the three sample rows and columns before it
  // must lie inside the planes.
  const std::size_t ls = state.luma_stride, cs = state.chroma_stride;
  if (ls < 16 * std::size_t(mb_x + 1) || cs < 8 * std::size_t(mb_x + 1) ||
      state.luma.size() < ls * 16 * (std::size_t(mb_y) + 1) || state.cb.size() < cs * 8 * (std::size_t(mb_y) + 1) ||
      state.cr.size() < cs * 8 * (std::size_t(mb_y) + 1))
    return;

  const auto edge_ok = [&](std::uint32_t neighbour) {
    const MbRecord& p = state.mbs[neighbour];
    if (!decoded_in(state, p)) return false;
    return !(idc == 2 && p.slice_number != q.slice_number);
  };
  const bool left_edge = mb_x > 0 && edge_ok(address - 1);
  const bool top_edge = address >= mb_width && edge_ok(address - mb_width);
  const EdgeStrengths strengths = edge_strengths(state, address, mb_width, left_edge, top_edge);

  const MbRecord* left = left_edge ? &state.mbs[address - 1] : nullptr;
  const MbRecord* top = top_edge ? &state.mbs[address - mb_width] : nullptr;

  Lanes lanes;
  EdgeParams params;

  // Luma: vertical edges left to right, then horizontal edges top to bottom.
  std::uint8_t* luma = state.luma.data() + std::size_t(mb_y) * 16 * ls + std::size_t(mb_x) * 16;
  const int qp_q = luma_qp(q);
  for (int dir = 0; dir < 2; ++dir) {
    const bool vertical = dir == 0;
    const auto& bs = vertical ? strengths.vertical : strengths.horizontal;
    const MbRecord* neighbour = vertical ? left : top;
    for (unsigned edge = 0; edge < 4; ++edge) {
      const std::uint8_t* seg = &bs[edge * 4];
      if (!any_strength(seg)) continue;
      const int qp_p = edge == 0 ? luma_qp(*neighbour) : qp_q;
      if (!edge_thresholds(qp_p, qp_q, slice, params, seg, 4)) continue;
      const EdgeWindow w = vertical ? EdgeWindow{luma + 4 * edge, 1, std::ptrdiff_t(ls)}
                                    : EdgeWindow{luma + 4 * edge * ls, std::ptrdiff_t(ls), 1};
      load(lanes, w, kLumaLanes, 0, 8);
      filter_luma_lanes(lanes, params);
      store(lanes, w, kLumaLanes, 1, 6);
    }
  }

  // Chroma: Cb, then Cr; edges at 0 and 4 take the strengths of luma edges 0 and 2.
  for (int component = 0; component < 2; ++component) {
    std::uint8_t* base = (component == 0 ? state.cb.data() : state.cr.data()) + std::size_t(mb_y) * 8 * cs +
                         std::size_t(mb_x) * 8;
    const auto qp_of = [&](const MbRecord& mb) { return int(component == 0 ? mb.qp_cb : mb.qp_cr); };
    const int cq = qp_of(q);
    for (int dir = 0; dir < 2; ++dir) {
      const bool vertical = dir == 0;
      const auto& bs = vertical ? strengths.vertical : strengths.horizontal;
      const MbRecord* neighbour = vertical ? left : top;
      for (unsigned edge = 0; edge < 2; ++edge) {
        const std::uint8_t* seg = &bs[edge * 8];
        if (!any_strength(seg)) continue;
        const int cp = edge == 0 ? qp_of(*neighbour) : cq;
        if (!edge_thresholds(cp, cq, slice, params, seg, 2)) continue;
        const EdgeWindow w = vertical ? EdgeWindow{base + 4 * edge, 1, std::ptrdiff_t(cs)}
                                      : EdgeWindow{base + 4 * edge * cs, std::ptrdiff_t(cs), 1};
        load(lanes, w, kChromaLanes, 2, 4);
        filter_chroma_lanes(lanes, params);
        store(lanes, w, kChromaLanes, 3, 2);
      }
    }
  }
}

}  // namespace dravelin::video::h264::deblock
