#pragma once
// Pictures as the decoder holds them while slices are collected and after
// they are finished, and the picture order count of a frame.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "video/h264/params.hpp"
#include "video/h264/slice.hpp"

namespace dravelin::video::h264 {

// The decoder's 32-bit sums wrap modulo 2^32 instead of overflowing, so a
// crafted stream gives odd values, never undefined behaviour.
constexpr std::int32_t wrap_add(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_sub(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b));
}
constexpr std::int32_t wrap_mul(std::int32_t a, std::int32_t b) noexcept {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

struct PictureInfo {
  std::uint32_t crop_left = 0;
  std::uint32_t crop_top = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t tag = 0;
  std::uint16_t sar_width = 0;
  std::uint16_t sar_height = 0;
  std::uint8_t colour_primaries = 2;
  std::uint8_t transfer_characteristics = 2;
  std::uint8_t matrix_coefficients = 2;
  std::uint8_t idr = 0;
  std::uint8_t full_range = 0;

  bool operator==(const PictureInfo&) const = default;
  static PictureInfo from_sps(const Sps& sps, std::uint64_t tag, bool idr);
};

struct PictureState;
struct LevelScaleTables;

// The published content of one macroblock row: 16 luma lines, 8 + 8 chroma
// lines (moved into the picture's planes when published), and per macroblock (left to right) 16 motion vectors per list
// in 4x4 raster order, 4 reference indices and 4 reference picture ids per list
// (-1 when none) and an intra flag (also set for a macroblock never decoded).
struct RowSnapshot {
  struct Mv {
    std::int16_t x = 0;
    std::int16_t y = 0;
    bool operator==(const Mv&) const = default;
  };
  std::vector<std::uint8_t> luma;
  std::vector<std::uint8_t> cb;
  std::vector<std::uint8_t> cr;
  std::vector<Mv> mv_l0;
  std::vector<Mv> mv_l1;
  std::vector<std::int8_t> ref_idx_l0;
  std::vector<std::int8_t> ref_idx_l1;
  std::vector<std::int32_t> ref_id_l0;
  std::vector<std::int32_t> ref_id_l1;
  std::vector<std::uint8_t> intra;

  // The default content: samples 128, no motion, every macroblock intra.
  static RowSnapshot grey(std::uint64_t luma_width, std::uint64_t width_in_mbs);
  // Row `row` of the picture being decoded; without its samples when
  // `samples` is false.
  static RowSnapshot capture(const PictureState& state, std::uint32_t row, bool samples = true);
};

// One plane of a decoded picture with an apron of kApron samples on every
// side. Inside a published row the apron repeats the row's edge samples;
// above the first row and below the last it repeats those rows once they are
// published. So a prediction window that reaches a little outside the
// picture reads the plane in place, as the edge rule would give it.
struct PaddedPlane {
  static constexpr std::size_t kApron = 32;
  std::unique_ptr<std::uint8_t[]> samples;
  std::size_t width = 0;
  std::size_t height = 0;
  std::size_t stride = 0;  // width + 2 * kApron

  void allocate(std::size_t plane_width, std::size_t plane_height);
  bool empty() const noexcept { return samples == nullptr; }
  // Line y (0 ..< height) at column 0; lines -kApron ..< height + kApron
  // may be addressed from it once their rows are published.
  std::uint8_t* line(std::ptrdiff_t y) noexcept {
    return samples.get() + std::ptrdiff_t(kApron) + (y + std::ptrdiff_t(kApron)) * std::ptrdiff_t(stride);
  }
  const std::uint8_t* line(std::ptrdiff_t y) const noexcept {
    return samples.get() + std::ptrdiff_t(kApron) + (y + std::ptrdiff_t(kApron)) * std::ptrdiff_t(stride);
  }
  // Lines first ..< first + count from `source` (lines of `width` samples
  // `source_stride` apart), their side aprons, and the top or bottom apron
  // when they hold the first or last line.
  void fill(std::size_t first, std::size_t count, const std::uint8_t* source, std::size_t source_stride) noexcept;
};

// A decoded frame as later pictures and the output see it. The sample rows
// are published by the slice decoding; a row read before it is published
// takes the default content and keeps it.
struct DecodedPicture {
  std::uint64_t luma_width = 0;
  std::uint64_t luma_height = 0;
  std::uint64_t chroma_width = 0;
  std::uint64_t chroma_height = 0;
  std::uint64_t width_in_mbs = 0;
  std::uint32_t picture_id = 0;
  std::int32_t poc = 0;
  // One cell per macroblock row, each filled at most once; its samples are
  // in the planes.
  mutable std::vector<std::unique_ptr<const RowSnapshot>> rows;
  // Luma, Cb, Cr of the published rows.
  mutable PaddedPlane planes[3];
  // Rows published so far; when it equals rows.size() every sample and
  // apron of the planes is in place.
  mutable std::uint32_t published = 0;

  // Fills cell `row` unless it already holds a snapshot; the snapshot's
  // samples go to the planes.
  void publish_row(std::uint32_t row, RowSnapshot snapshot) const;
  // Publishes row `row` of the picture being decoded: its samples straight
  // from the state's planes, its motion as RowSnapshot::capture takes it.
  void publish_decoded_row(const PictureState& state, std::uint32_t row);
  // The row's snapshot, the default content when it was never published.
  const RowSnapshot& row(std::uint32_t row) const;
  // Line y of plane 0 (luma), 1 (Cb) or 2 (Cr) of a published row.
  const std::uint8_t* line(unsigned component, std::size_t y) const noexcept {
    return planes[component].line(std::ptrdiff_t(y));
  }
  bool complete() const noexcept { return published == rows.size(); }

  // A picture of the SPS's size with every row cell empty.
  static std::shared_ptr<DecodedPicture> make(const Sps& sps, std::uint32_t picture_id, std::int32_t poc);
  // Macroblock rows (luma height / 16).
  std::uint32_t mb_height() const noexcept { return static_cast<std::uint32_t>(rows.size()); }
};

// `count` empty row cells.
std::vector<std::unique_ptr<const RowSnapshot>> new_row_cells(std::size_t count);

// The frame made up for a missing frame_num: the samples of `most_recent`
// when it has the SPS's size, else grey, every macroblock undecoded, every row
// published, POC 0.
std::shared_ptr<const DecodedPicture> placeholder_picture(std::uint32_t picture_id, const DecodedPicture* most_recent,
                                                          const Sps& sps);

struct RefPicEntry {
  std::shared_ptr<const DecodedPicture> picture;
  bool long_term = false;
  bool operator==(const RefPicEntry&) const = default;
};
using RefPicList = std::vector<RefPicEntry>;

struct QueuedSlice {
  SliceHeader header;
  std::vector<std::uint8_t> rbsp;
  RefPicList list0;
  RefPicList list1;
  std::shared_ptr<const LevelScaleTables> level_scale;
};

struct CurrentPicture {
  SliceHeader first;
  std::vector<QueuedSlice> slices;
  std::shared_ptr<DecodedPicture> picture;
  std::shared_ptr<const Sps> sps;
  std::int32_t top_field_order_cnt = 0;
  std::int32_t bottom_field_order_cnt = 0;
  std::int32_t pic_order_cnt_msb = 0;
  std::int32_t frame_num_offset = 0;
  std::uint64_t tag = 0;
  bool idr = false;
};

// prevPicOrderCntMsb, prevPicOrderCntLsb, prevFrameNumOffset, prevFrameNum.
struct PocState {
  std::int32_t prev_pic_order_cnt_msb = 0;
  std::int32_t prev_pic_order_cnt_lsb = 0;
  std::int32_t prev_frame_num_offset = 0;
  std::int32_t prev_frame_num = 0;
  bool operator==(const PocState&) const = default;
};

struct PictureOrderCount {
  std::int32_t top_field_order_cnt = 0;
  std::int32_t bottom_field_order_cnt = 0;
  std::int32_t pic_order_cnt_msb = 0;
  std::int32_t frame_num_offset = 0;
  bool operator==(const PictureOrderCount&) const = default;
};

PictureOrderCount picture_order_count(const PocState& state, const SliceHeader& header, const Sps& sps);

// A frame number inferred for a frame_num gap, as the POC state sees it.
void report_gap_frame_num(PocState& state, std::uint32_t frame_num, std::uint32_t max_frame_num);

bool has_mmco5(const SliceHeader& header);

}  // namespace dravelin::video::h264
