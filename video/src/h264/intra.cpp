/*
 * Predicts intra macroblocks from the pixels around them and adds the residual, writing straight
 * into the picture plane. The reconstruct functions are the entry points: they check bounds, turn
 * the availability of neighbouring macroblocks into flags, predict, and hand the same area to the
 * transform code. Neighbour pixels are copied out of the plane before a block is overwritten, so
 * prediction can run in place. With 4x4 and 8x8 blocks, each block predicts from pixels its
 * predecessors have already finished, so prediction and residual must alternate block by block in
 * decoding order. For 16x16 luma and for chroma one prediction covers the whole area and the
 * residual follows.
 */
#include "video/h264/intra.hpp"

#include <algorithm>

#include "video/h264/error.hpp"

namespace dravelin::video::h264::intra {

namespace {

// Layout of IntraNeighbours: entries 0 to 15 hold the row above including its top-right half, 16
// to 23 the left column, 24 the corner. A 4x4 block uses the first 8 and the first 4 of these
// ranges.
constexpr int kLeftBase = 16;
constexpr int kCorner = 24;

// Needed by plane prediction, whose slope can run past 0 or 255; the other modes average pixels
// and stay in range.
std::uint8_t clip1(int v) noexcept { return std::uint8_t(std::clamp(v, 0, 255)); }

// Valid for n of 4 or 8 alone.
int log2_of(int n) noexcept { return n == 8 ? 3 : 2; }

// Luma4x4BlkIdx of the 4x4 block at (x, y) of a macroblock.
int block_index(int x, int y) noexcept { return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2); }

}  // namespace

// Inside the macroblock the block above and to the right is usable if it comes earlier in decoding
// order. Block (0, 1) has index 2 and its top-right (1, 0) index 1, so it is available; block (1,
// 1) has index 3 and its top-right (2, 0) index 4, so it is not.
bool inner_top_right_available(int x, int y) noexcept {
  if (x >= 3 || y <= 0) return false;
  return block_index(x + 1, y - 1) < block_index(x, y);
}

// Block coordinates count 4x4 units, 0 to 3. A side inside the macroblock is available, since
// those blocks are already decoded; a side on the border takes the availability of the macroblock
// a, b, c or d lying there.
std::uint32_t flags_4x4(int x, int y, MbNeighbours mb) noexcept {
  const bool left = x > 0 || mb.a;
  const bool top = y > 0 || mb.b;
  // The corner pixel belongs to a different macroblock in each case: the current one, the left
  // one, the one above, or the diagonal one for block (0, 0).
  bool top_left = false;
  if (x > 0 && y > 0)
    top_left = true;
  else if (x == 0 && y > 0)
    top_left = mb.a;
  else if (x > 0)
    top_left = mb.b;
  else
    top_left = mb.d;
  // On the first row the pixels belong to the macroblock above, except for x = 3, where they lie
  // in the one above and to the right.
  bool top_right = false;
  if (y == 0)
    top_right = x < 3 ? mb.b : mb.c;
  else
    top_right = inner_top_right_available(x, y);
  return (left ? kLeft : 0) | (top ? kTop : 0) | (top_left ? kTopLeft : 0) | (top_right ? kTopRight : 0);
}

std::uint32_t flags_8x8(int block8, MbNeighbours mb) noexcept {
  // Left, top and corner match those of the 8x8 block's first 4x4 block. Top-right is dropped
  // because it lies 8 pixels along, not 4, and is worked out anew.
  const std::uint32_t base = flags_4x4(2 * (block8 % 2), 2 * (block8 / 2), mb) & ~kTopRight;
  // Block 2 finds block 1 above and to its right, already decoded; for block 3 that area comes
  // later, so the result is false.
  const bool top_right = block8 == 0 ? mb.b : block8 == 1 ? mb.c : block8 == 2;
  return base | (top_right ? kTopRight : 0);
}

// No top-right flag, because the 16x16 and chroma predictors do not read those pixels.
std::uint32_t flags_macroblock(MbNeighbours mb) noexcept {
  return (mb.a ? kLeft : 0) | (mb.b ? kTop : 0) | (mb.d ? kTopLeft : 0);
}

// kTop and kTopLeft must not be set on the first row of the plane, nor kLeft or kTopLeft in its
// first column: the unsigned y - 1 or x - 1 would wrap.
IntraNeighbours neighbours_nxn(const std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int n,
                               std::uint32_t flags) noexcept {
  IntraNeighbours p;
  // Missing pixels read as mid-grey 128.
  p.fill(128);
  if (flags & kTop) {
    const std::uint8_t* above = plane + (y - 1) * stride + x;
    for (int i = 0; i < n; ++i) p[i] = above[i];
    // If the row above exists but its right half does not, the last pixel above the block is
    // repeated: for n = 4, entries 4 to 7 become p[3].
    for (int i = n; i < 2 * n; ++i) p[i] = (flags & kTopRight) ? above[i] : p[n - 1];
  }
  if (flags & kLeft)
    for (int i = 0; i < n; ++i) p[kLeftBase + i] = plane[(y + std::size_t(i)) * stride + x - 1];
  if (flags & kTopLeft) p[kCorner] = plane[(y - 1) * stride + x - 1];
  return p;
}

// Reads the copied neighbours p and not the plane, so writing the block cannot disturb its own
// input. The flags matter to the DC mode alone; the other modes use whatever p holds.
void predict_nxn(int mode, const IntraNeighbours& p, int n, std::uint32_t flags, std::uint8_t* block,
                 std::size_t stride) noexcept {
  // P(x, y) with x, y from -1: the row above for y = -1, the column for x = -1.
  const auto P = [&](int x, int y) -> int {
    // Once y is 0 or more, x is ignored and the left column is read, so P(-1, -1) is the corner
    // and the diagonal rules can run across it without a special case.
    if (y < 0) return x < 0 ? p[kCorner] : p[x];
    return p[kLeftBase + y];
  };
  // The mode is settled once for the block; each rule then runs over it.
  const auto each = [&](auto rule) {
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) block[std::size_t(y) * stride + std::size_t(x)] = std::uint8_t(rule(x, y));
  };
  // The bottom-right pixel of mode 3 would need one entry beyond the row, so the last one is
  // weighted three times instead: for n = 4 it uses entries 6 and 7.
  const int last = 2 * n - 2;
  switch (mode) {
    case 0: each([&](int x, int) { return P(x, -1); }); break;
    case 1: each([&](int, int y) { return P(-1, y); }); break;
    case 2: {
      // One sum for the whole block.
      int sum = 0, v = 128;
      const bool top = flags & kTop, left = flags & kLeft;
      if (top)
        for (int i = 0; i < n; ++i) sum += P(i, -1);
      if (left)
        for (int i = 0; i < n; ++i) sum += P(-1, i);
      // Rounded mean of 2n or n pixels: for n = 4 with both sides (sum + 4) >> 3, with one side
      // (sum + 2) >> 2. With neither, v stays 128.
      if (top && left)
        v = (sum + n) >> (log2_of(n) + 1);
      else if (top || left)
        v = (sum + n / 2) >> log2_of(n);
      each([v](int, int) { return v; });
      break;
    }
    case 3:  // Diagonal_Down_Left
      each([&](int x, int y) {
        if (x == n - 1 && y == n - 1) return (P(last, -1) + 3 * P(last + 1, -1) + 2) >> 2;
        return (P(x + y, -1) + 2 * P(x + y + 1, -1) + P(x + y + 2, -1) + 2) >> 2;
      });
      break;
    case 4:  // Diagonal_Down_Right
      each([&](int x, int y) {
        if (x > y) return (P(x - y - 2, -1) + 2 * P(x - y - 1, -1) + P(x - y, -1) + 2) >> 2;
        if (x < y) return (P(-1, y - x - 2) + 2 * P(-1, y - x - 1) + P(-1, y - x) + 2) >> 2;
        return (P(0, -1) + 2 * P(-1, -1) + P(-1, 0) + 2) >> 2;
      });
      break;
    case 5:  // Vertical_Right
      each([&](int x, int y) {
        // z tells which edge the direction hits: 0 or more is the row above, even values averaging
        // two pixels and odd ones three; -1 straddles the corner; lower values fall on the left
        // column. Mode 6 mirrors this with x and y swapped.
        const int z = 2 * x - y;
        if (z >= 0 && z % 2 == 0) return (P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 1) >> 1;
        if (z >= 0) return (P(x - (y >> 1) - 2, -1) + 2 * P(x - (y >> 1) - 1, -1) + P(x - (y >> 1), -1) + 2) >> 2;
        if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        return (P(-1, y - 2 * x - 1) + 2 * P(-1, y - 2 * x - 2) + P(-1, y - 2 * x - 3) + 2) >> 2;
      });
      break;
    case 6:  // Horizontal_Down
      each([&](int x, int y) {
        const int z = 2 * y - x;
        if (z >= 0 && z % 2 == 0) return (P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 1) >> 1;
        if (z >= 0) return (P(-1, y - (x >> 1) - 2) + 2 * P(-1, y - (x >> 1) - 1) + P(-1, y - (x >> 1)) + 2) >> 2;
        if (z == -1) return (P(-1, 0) + 2 * P(-1, -1) + P(0, -1) + 2) >> 2;
        return (P(x - 2 * y - 1, -1) + 2 * P(x - 2 * y - 2, -1) + P(x - 2 * y - 3, -1) + 2) >> 2;
      });
      break;
    case 7:  // Vertical_Left
      each([&](int x, int y) {
        if (y % 2 == 0) return (P(x + (y >> 1), -1) + P(x + (y >> 1) + 1, -1) + 1) >> 1;
        return (P(x + (y >> 1), -1) + 2 * P(x + (y >> 1) + 1, -1) + P(x + (y >> 1) + 2, -1) + 2) >> 2;
      });
      break;
    case 8:  // Horizontal_Up
      each([&](int x, int y) {
        const int z = x + 2 * y;
        // Beyond zmax the direction leaves the bottom of the left column, so its last pixel fills
        // the rest. For n = 4, zmax is 5: pixel (1, 2) blends left pixels 2 and 3, and (3, 3) with
        // z = 9 copies pixel 3.
        const int zmax = 2 * n - 3;
        if (z < zmax && z % 2 == 0) return (P(-1, y + (x >> 1)) + P(-1, y + (x >> 1) + 1) + 1) >> 1;
        if (z < zmax) return (P(-1, y + (x >> 1)) + 2 * P(-1, y + (x >> 1) + 1) + P(-1, y + (x >> 1) + 2) + 2) >> 2;
        if (z == zmax) return (P(-1, n - 2) + 3 * P(-1, n - 1) + 2) >> 2;
        return P(-1, n - 1);
      });
      break;
    default: each([](int, int) { return 128; }); break;
  }
}

// Smooths the neighbours with a 1-2-1 filter before predicting. Sums read the unfiltered p and go
// to f, so no filtered value feeds the next one.
void predict_8x8(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                 std::uint32_t flags) noexcept {
  const IntraNeighbours p = neighbours_nxn(plane, stride, x, y, 8, flags);
  IntraNeighbours f = p;
  const bool top = flags & kTop, left = flags & kLeft, corner = flags & kTopLeft;
  if (top) {
    // Where the filter would reach past an end, the end pixel takes the missing weight. With no
    // corner, p[0] = 100 and p[1] = 104 give (300 + 104 + 2) >> 2 = 101.
    f[0] = corner ? (p[kCorner] + 2 * p[0] + p[1] + 2) >> 2 : (3 * p[0] + p[1] + 2) >> 2;
    for (int i = 1; i < 15; ++i) f[i] = (p[i - 1] + 2 * p[i] + p[i + 1] + 2) >> 2;
    f[15] = (p[14] + 3 * p[15] + 2) >> 2;
  }
  // The corner is filtered with whichever sides exist; with neither it keeps its plain value from
  // the copy.
  if (corner) {
    if (top && left)
      f[kCorner] = (p[0] + 2 * p[kCorner] + p[kLeftBase] + 2) >> 2;
    else if (top)
      f[kCorner] = (3 * p[kCorner] + p[0] + 2) >> 2;
    else if (left)
      f[kCorner] = (3 * p[kCorner] + p[kLeftBase] + 2) >> 2;
  }
  if (left) {
    const int* l = p.data() + kLeftBase;
    int* o = f.data() + kLeftBase;
    o[0] = corner ? (p[kCorner] + 2 * l[0] + l[1] + 2) >> 2 : (3 * l[0] + l[1] + 2) >> 2;
    for (int i = 1; i < 7; ++i) o[i] = (l[i - 1] + 2 * l[i] + l[i + 1] + 2) >> 2;
    o[7] = (l[6] + 3 * l[7] + 2) >> 2;
  }
  predict_nxn(mode, f, 8, flags, plane + y * stride + x, stride);
}

namespace {

// Shared by the 16x16 and chroma predictors: missing rows and columns read 0,
// a missing corner 128.
struct Edges {
  std::array<int, 16> top{};
  std::array<int, 16> left{};
  int corner = 128;
};

// Copies n pixels per available side; for chroma, entries 8 to 15 stay 0. As above, a flag must
// not point outside the plane.
Edges gather(const std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int n,
             std::uint32_t flags) noexcept {
  Edges e;
  if (flags & kTop)
    for (int i = 0; i < n; ++i) e.top[i] = plane[(y - 1) * stride + x + std::size_t(i)];
  if (flags & kLeft)
    for (int i = 0; i < n; ++i) e.left[i] = plane[(y + std::size_t(i)) * stride + x - 1];
  if (flags & kTopLeft) e.corner = plane[(y - 1) * stride + x - 1];
  return e;
}

// Plane prediction; n is 16 (luma) or 8 (chroma).
void plane_mode(const Edges& e, int n, std::uint8_t* block, std::size_t stride) noexcept {
  const int half = n / 2;
  // Index -1 stands for the corner, which the last step of the sums below reaches: i = half - 1
  // gives half - 2 - i = -1.
  const auto top = [&](int i) { return i < 0 ? e.corner : e.top[i]; };
  const auto left = [&](int i) { return i < 0 ? e.corner : e.left[i]; };
  int h = 0, v = 0;
  for (int i = 0; i < half; ++i) {
    h += (i + 1) * (top(half + i) - top(half - 2 - i));
    v += (i + 1) * (left(half + i) - left(half - 2 - i));
  }
  // Scales the weighted differences h and v to slopes b and c in 1/32 pixel steps. On a flat edge
  // of 100 both are 0, a is 3200, and each pixel becomes (3200 + 16) >> 5 = 100.
  const int mult = n == 16 ? 5 : 34;
  const int b = (mult * h + 32) >> 6;
  const int c = (mult * v + 32) >> 6;
  const int a = 16 * (e.left[n - 1] + e.top[n - 1]);
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x)
      block[std::size_t(y) * stride + std::size_t(x)] =
          clip1((a + b * (x - (half - 1)) + c * (y - (half - 1)) + 16) >> 5);
}

void fill(std::uint8_t* block, std::size_t stride, int w, int h, int v) noexcept {
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) block[std::size_t(y) * stride + std::size_t(x)] = std::uint8_t(v);
}

}  // namespace

// Mode 0 copies the row above, 1 the left column, 2 is the mean and 3 the plane. Another mode
// leaves the block as it was. Chroma numbers the same four differently.
void predict_16x16(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                   std::uint32_t flags) noexcept {
  const Edges e = gather(plane, stride, x, y, 16, flags);
  std::uint8_t* block = plane + y * stride + x;
  switch (mode) {
    case 0:
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 16; ++c) block[std::size_t(r) * stride + std::size_t(c)] = std::uint8_t(e.top[c]);
      break;
    case 1:
      for (int r = 0; r < 16; ++r) fill(block + std::size_t(r) * stride, stride, 16, 1, e.left[r]);
      break;
    case 2: {
      const bool top = flags & kTop, left = flags & kLeft;
      int st = 0, sl = 0;
      // A missing side adds 0, so both sums can be taken before the flags choose the divisor.
      for (int i = 0; i < 16; ++i) st += e.top[i], sl += e.left[i];
      int v = 128;
      if (top && left)
        v = (st + sl + 16) >> 5;
      else if (top)
        v = (st + 8) >> 4;
      else if (left)
        v = (sl + 8) >> 4;
      fill(block, stride, 16, 16, v);
      break;
    }
    case 3: plane_mode(e, 16, block, stride); break;
    default: break;
  }
}

// Here mode 0 is the mean, taken for each 4x4 quarter on its own, 1 copies the left column, 2 the
// row above and 3 is the plane.
void predict_chroma(std::uint8_t* plane, std::size_t stride, std::size_t x, std::size_t y, int mode,
                    std::uint32_t flags) noexcept {
  const Edges e = gather(plane, stride, x, y, 8, flags);
  std::uint8_t* block = plane + y * stride + x;
  switch (mode) {
    case 0: {
      const bool top = flags & kTop, left = flags & kLeft;
      for (int sy = 0; sy < 2; ++sy)
        for (int sx = 0; sx < 2; ++sx) {
          int st = 0, sl = 0;
          for (int i = 0; i < 4; ++i) st += e.top[4 * sx + i], sl += e.left[4 * sy + i];
          int v = 128;
          // The other two quarters touch one outer edge and prefer it: top-right takes the row
          // above, bottom-left the left column. If that side is missing, they fall back to the one
          // that exists.
          const bool both_sums = sx == sy;  // top-left and bottom-right use both
          if (top && left) {
            if (both_sums)
              v = (st + sl + 4) >> 3;
            else if (sx == 1)
              v = (st + 2) >> 2;
            else
              v = (sl + 2) >> 2;
          } else if (top) {
            v = (st + 2) >> 2;
          } else if (left) {
            v = (sl + 2) >> 2;
          }
          fill(block + std::size_t(4 * sy) * stride + std::size_t(4 * sx), stride, 4, 4, v);
        }
      break;
    }
    case 1:
      for (int r = 0; r < 8; ++r) fill(block + std::size_t(r) * stride, stride, 8, 1, e.left[r]);
      break;
    case 2:
      for (int r = 0; r < 8; ++r)
        for (int c = 0; c < 8; ++c) block[std::size_t(r) * stride + std::size_t(c)] = std::uint8_t(e.top[c]);
      break;
    case 3: plane_mode(e, 8, block, stride); break;
    default: break;
  }
}

namespace {

// The n x n area at (x, y) must lie inside the plane.
void check_inside(Plane p, std::size_t x, std::size_t y, std::size_t n) {
  // The second bound is the offset just past the area's last pixel. The first keeps a row from
  // running over into the next.
  if (p.data == nullptr || x + n > p.stride || (y + n - 1) * p.stride + x + n > p.size)
    internal_check_failed("intra macroblock outside the plane");
}

// Decoding order as (x, y) pairs, in 4x4 units: four blocks of one 8x8 quarter, then the next
// quarter. The availability rules above assume this order.
constexpr int kDecodeOrder[16][2] = {{0, 0}, {1, 0}, {0, 1}, {1, 1}, {2, 0}, {3, 0}, {2, 1}, {3, 1},
                                     {0, 2}, {1, 2}, {0, 3}, {1, 3}, {2, 2}, {3, 2}, {2, 3}, {3, 3}};

}  // namespace

// Modes are indexed in raster order, bx + 4 * by, although the blocks are visited in decoding
// order.
void reconstruct_4x4(ResidualBuffer& r, Plane luma, std::size_t mb_x, std::size_t mb_y,
                     std::span<const std::uint8_t, 16> modes, MbNeighbours mb) {
  const std::size_t x0 = 16 * mb_x, y0 = 16 * mb_y;
  check_inside(luma, x0, y0, 16);
  for (const auto& [bx, by] : kDecodeOrder) {
    const std::uint32_t flags = flags_4x4(bx, by, mb);
    const std::size_t x = x0 + 4 * std::size_t(bx), y = y0 + 4 * std::size_t(by);
    const IntraNeighbours nb = neighbours_nxn(luma.data, luma.stride, x, y, 4, flags);
    predict_nxn(modes[std::size_t(bx + 4 * by)], nb, 4, flags, luma.data + y * luma.stride + x, luma.stride);
    // Must come before the next iteration, which predicts from these finished pixels.
    transform::add_luma_block_4x4(r, unsigned(bx + 4 * by), luma, x0, y0);
  }
  r.luma_mask = 0;
}

void reconstruct_8x8(ResidualBuffer& r, Plane luma, std::size_t mb_x, std::size_t mb_y,
                     std::span<const std::uint8_t, 16> modes, MbNeighbours mb) {
  const std::size_t x0 = 16 * mb_x, y0 = 16 * mb_y;
  check_inside(luma, x0, y0, 16);
  for (int b = 0; b < 4; ++b) {
    // Raster index of the first 4x4 cell of the 8x8 block, where its mode is read: b = 3 gives 2 +
    // 8 = 10.
    const std::size_t cell = std::size_t(2 * (b % 2) + 8 * (b / 2));
    predict_8x8(luma.data, luma.stride, x0 + 8 * std::size_t(b % 2), y0 + 8 * std::size_t(b / 2), modes[cell],
                flags_8x8(b, mb));
    transform::add_luma_block_8x8(r, unsigned(b), luma, x0, y0);
  }
  r.luma_mask = 0;
}

// The prediction is complete before any residual is added, so plain raster order will do for the
// blocks.
void reconstruct_16x16(ResidualBuffer& r, Plane luma, std::size_t mb_x, std::size_t mb_y, int mode, MbNeighbours mb) {
  const std::size_t x0 = 16 * mb_x, y0 = 16 * mb_y;
  check_inside(luma, x0, y0, 16);
  predict_16x16(luma.data, luma.stride, x0, y0, mode, flags_macroblock(mb));
  for (unsigned b = 0; b < 16; ++b) transform::add_luma_block_4x4(r, b, luma, x0, y0);
  r.luma_mask = 0;
}

// Both planes are checked before either is written, and share one mode and one set of flags.
void reconstruct_chroma(ResidualBuffer& r, Plane cb, Plane cr, std::size_t mb_x, std::size_t mb_y, int mode,
                        MbNeighbours mb) {
  const std::size_t x0 = 8 * mb_x, y0 = 8 * mb_y;
  check_inside(cb, x0, y0, 8);
  check_inside(cr, x0, y0, 8);
  const std::uint32_t flags = flags_macroblock(mb);
  predict_chroma(cb.data, cb.stride, x0, y0, mode, flags);
  predict_chroma(cr.data, cr.stride, x0, y0, mode, flags);
  transform::add_chroma_residual(r, cb, cr, x0, y0);
}

}  // namespace dravelin::video::h264::intra
