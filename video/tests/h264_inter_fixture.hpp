/*
 * Builds both sides of an inter prediction test: finished reference pictures filled from a
 * function of plane and position, and a picture in progress whose slice context points at buffers
 * the test can read back. A test fills the reference lists, marks neighbours as decoded, makes one
 * macroblock current and then runs prediction on the context. Neighbours have to be set before the
 * current macroblock is started, because starting it records which of them are available.
 */
#pragma once
// A small picture being decoded with its slice context, and reference
// pictures made from sample functions, for the motion and inter prediction
// tests.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "video/h264/inter.hpp"

namespace dravelin::video::h264::h264_inter_fixture {

// plane 0 luma, 1 Cb, 2 Cr; (x, y) in that plane's samples.
using SampleFn = std::function<std::uint8_t(unsigned plane, unsigned x, unsigned y)>;
using MotionFn = std::function<void(std::uint32_t row, RowSnapshot& snapshot)>;

inline std::shared_ptr<DecodedPicture> make_picture(std::uint32_t mb_width, std::uint32_t mb_height,
                                                    const SampleFn& sample, std::uint32_t id = 1, std::int32_t poc = 0,
                                                    const MotionFn& motion = {}) {
  auto p = std::make_shared<DecodedPicture>();
  p->width_in_mbs = mb_width;
  p->luma_width = 16 * std::uint64_t(mb_width);
  p->luma_height = 16 * std::uint64_t(mb_height);
  p->chroma_width = p->luma_width / 2;
  p->chroma_height = p->luma_height / 2;
  p->picture_id = id;
  p->poc = poc;
  p->rows = new_row_cells(mb_height);
  const unsigned w = 16 * mb_width;
  for (std::uint32_t r = 0; r < mb_height; ++r) {
    RowSnapshot s = RowSnapshot::grey(p->luma_width, mb_width);
    for (unsigned line = 0; line < 16; ++line)
      for (unsigned x = 0; x < w; ++x) s.luma[line * w + x] = sample(0, x, 16 * r + line);
    for (unsigned line = 0; line < 8; ++line)
      for (unsigned x = 0; x < w / 2; ++x) {
        s.cb[line * (w / 2) + x] = sample(1, x, 8 * r + line);
        s.cr[line * (w / 2) + x] = sample(2, x, 8 * r + line);
      }
    // The callback has to run before publish_row, which takes the snapshot by move. With no
    // callback the motion stays as RowSnapshot::grey made it.
    if (motion) motion(r, s);
    p->publish_row(r, std::move(s));
  }
  return p;
}

// All three planes hold the same value, so interpolation at any vector returns it and a test sees
// the effect of the weights alone.
inline std::shared_ptr<DecodedPicture> flat_picture(std::uint32_t mb_width, std::uint32_t mb_height, std::uint8_t value,
                                                    std::uint32_t id = 1, std::int32_t poc = 0) {
  return make_picture(
      mb_width, mb_height, [value](unsigned, unsigned, unsigned) { return value; }, id, poc);
}

// The picture being decoded, every macroblock of it in slice 0 once started.
struct Fixture {
  Sps sps;
  Pps pps;
  SliceHeader header;
  PictureState state;
  RefPicList list0;
  RefPicList list1;
  std::unique_ptr<SliceContext> ctx = std::make_unique<SliceContext>();

  // The context is given the addresses of this object's own members, so a fixture has to stay
  // where it was constructed for as long as the context is used.
  Fixture(std::uint32_t mb_width, std::uint32_t mb_height, std::uint8_t fill = 0) {
    state.mb_width = mb_width;
    state.mb_height = mb_height;
    state.luma_stride = 16 * std::size_t(mb_width);
    state.chroma_stride = 8 * std::size_t(mb_width);
    state.luma.assign(state.luma_stride * 16 * mb_height, fill);
    state.cb.assign(state.chroma_stride * 8 * mb_height, fill);
    state.cr.assign(state.chroma_stride * 8 * mb_height, fill);
    state.mbs.assign(std::size_t(mb_width) * mb_height, MbRecord{});
    // -1 differs from slice 0, so a macroblock counts as not decoded until one of the methods
    // below blanks its record.
    for (MbRecord& m : state.mbs) m.slice_number = -1;
    state.slices.emplace_back();
    header.type = SliceType::P;
    SliceContext& c = *ctx;
    c.header = &header;
    c.pps = &pps;
    c.sps = &sps;
    c.picture = &state;
    c.list0 = &list0;
    c.list1 = &list1;
    c.mb_width = mb_width;
    c.mb_height = mb_height;
  }

  // Makes `address` current in slice 0, its record blank and inter.
  MbRecord& start(std::uint32_t address) {
    SliceContext& c = *ctx;
    const std::uint32_t w = c.mb_width;
    c.mb_addr = address;
    c.mb_x = address % w;
    c.mb_y = address / w;
    c.motion_done = 0;
    const auto decoded = [&](std::uint32_t a) { return state.mbs[a].slice_number == 0; };
    // The position checks come first so that && never looks up an address that wrapped below 0 or
    // lies in the wrong row. In a 2 by 2 picture address 3 can have a = 2, b = 1 and d = 0, while
    // c is unavailable because no column lies to the right.
    c.a = {c.mb_x > 0 && decoded(address - 1), address - 1};
    c.b = {address >= w && decoded(address - w), address - w};
    c.c = {address >= w && c.mb_x + 1 < w && decoded(address - w + 1), address - w + 1};
    c.d = {address >= w && c.mb_x > 0 && decoded(address - w - 1), address - w - 1};
    c.sub_mb = {};
    c.ref_idx_l0 = {};
    c.ref_idx_l1 = {};
    c.mvd_l0 = {};
    c.mvd_l1 = {};
    c.mb_type = {};
    c.mb_type.kind = std::uint8_t(MbKind::Inter);
    MbRecord& m = state.mbs[address];
    m = blank(std::uint8_t(MbKind::Inter));
    return m;
  }

  // A decoded neighbour at `address` with one motion for all its blocks.
  MbRecord& neighbour(std::uint32_t address, std::int8_t ref_l0, MotionVector mv_l0, std::int8_t ref_l1 = -1,
                      MotionVector mv_l1 = {}) {
    MbRecord& m = state.mbs[address];
    m = blank(std::uint8_t(MbKind::Inter));
    m.ref_idx_l0.fill(ref_l0);
    m.ref_idx_l1.fill(ref_l1);
    // A list with a negative reference index keeps the record's default vectors; `mv_l0` or
    // `mv_l1` is then ignored.
    if (ref_l0 >= 0) m.mv_l0.fill(mv_l0);
    if (ref_l1 >= 0) m.mv_l1.fill(mv_l1);
    return m;
  }

  // An intra neighbour is available but has reference index -1 in both lists, which is a different
  // case from a neighbour that was never decoded.
  MbRecord& intra_neighbour(std::uint32_t address) {
    MbRecord& m = state.mbs[address];
    m = blank(std::uint8_t(MbKind::Intra16x16));
    return m;
  }

  // Slice number 0 is what makes the record count as decoded in start(), and -1 in both lists
  // means that no block predicts from either.
  static MbRecord blank(std::uint8_t kind) {
    MbRecord m;
    m.intra_modes.fill(2);
    m.ref_idx_l0.fill(-1);
    m.ref_idx_l1.fill(-1);
    m.slice_number = 0;
    m.kind = kind;
    return m;
  }

  // Coordinates count from the corner of the picture, not of the macroblock: address 3 of a 2 by 2
  // picture begins at luma (16, 16) and chroma (8, 8).
  std::uint8_t luma(unsigned x, unsigned y) const { return state.luma[y * state.luma_stride + x]; }
  std::uint8_t cb(unsigned x, unsigned y) const { return state.cb[y * state.chroma_stride + x]; }
  std::uint8_t cr(unsigned x, unsigned y) const { return state.cr[y * state.chroma_stride + x]; }
};

}  // namespace dravelin::video::h264::h264_inter_fixture
