/*
 * Derives picture geometry and order counts from parameter sets and slice headers, and moves
 * finished macroblock rows from the working state into reference pictures. PictureState holds the
 * samples and macroblock records being decoded; DecodedPicture starts with one empty cell per
 * macroblock row. A row is published once, either from a RowSnapshot or directly from a
 * PictureState: samples go to the padded planes, and the cell keeps the motion data. Reading an
 * unpublished row publishes it as grey first. The order count functions rely on a PocState that is
 * carried from picture to picture in decoding order.
 */
#include "video/h264/picture.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>

#include "video/h264/error.hpp"
#include "video/h264/slicedec.hpp"

namespace dravelin::video::h264 {

PictureInfo PictureInfo::from_sps(const Sps& sps, std::uint64_t tag, bool idr) {
  PictureInfo info;
  const std::uint32_t luma_width = sps.pic_width_in_mbs * 16;
  // When field coding is allowed, a map unit spans two macroblock rows: 34 units give 34 * 2 * 16
  // = 1088 lines, the same as 68 units in a frame-only stream.
  const std::uint32_t luma_height = (sps.frame_mbs_only_flag ? 1 : 2) * sps.pic_height_in_map_units * 16;
  info.width = luma_width;
  info.height = luma_height;
  if (sps.frame_cropping) {
    // Saturating products and sums, differences floored at 0: a record not
    // checked by the parser still gives a rectangle inside the picture.
    const bool mono = sps.separate_colour_plane_flag || sps.chroma_format_idc == 0;
    // Crop offsets count chroma samples, so the horizontal unit is 2 luma samples for the formats
    // with halved chroma width. The vertical unit is 2 only for 4:2:0, and doubles again if fields
    // are allowed. For 4:2:0 frame-only video with 1088 lines, a bottom offset of 4 removes 2 * 4
    // = 8 lines and leaves 1080.
    const std::uint64_t unit_x = mono || sps.chroma_format_idc == 3 ? 1 : 2;
    const std::uint64_t unit_y = (mono || sps.chroma_format_idc != 1 ? 1 : 2) * (sps.frame_mbs_only_flag ? 1 : 2);
    const auto& c = *sps.frame_cropping;
    const auto sat = [](std::uint64_t v) { return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, UINT32_MAX)); };
    const auto floor_sub = [](std::uint32_t a, std::uint32_t b) { return a > b ? a - b : 0u; };
    info.crop_left = sat(unit_x * c.frame_crop_left_offset);
    info.crop_top = sat(unit_y * c.frame_crop_top_offset);
    // The two offsets are added in 64 bits and saturated before the multiplication, so huge values
    // cannot wrap to a small crop; a crop wider than the picture gives width 0.
    info.width =
        floor_sub(luma_width, sat(unit_x * sat(std::uint64_t(c.frame_crop_left_offset) + c.frame_crop_right_offset)));
    info.height =
        floor_sub(luma_height, sat(unit_y * sat(std::uint64_t(c.frame_crop_top_offset) + c.frame_crop_bottom_offset)));
  }
  info.tag = tag;
  info.idr = idr ? 1 : 0;
  if (sps.vui) {
    info.sar_width = sps.vui->sar_width;
    info.sar_height = sps.vui->sar_height;
    info.colour_primaries = sps.vui->colour_primaries;
    info.transfer_characteristics = sps.vui->transfer_characteristics;
    info.matrix_coefficients = sps.vui->matrix_coefficients;
    info.full_range = sps.vui->video_full_range_flag ? 1 : 0;
  }
  return info;
}

// Only the geometry and the empty row cells are set up here. The sample planes stay unallocated
// until ensure_planes runs for the first published row.
std::shared_ptr<DecodedPicture> DecodedPicture::make(const Sps& sps, std::uint32_t picture_id, std::int32_t poc) {
  auto p = std::make_shared<DecodedPicture>();
  p->width_in_mbs = sps.pic_width_in_mbs;
  p->luma_width = std::uint64_t(sps.pic_width_in_mbs) * 16;
  p->luma_height = std::uint64_t(sps.pic_height_in_map_units) * (sps.frame_mbs_only_flag ? 1 : 2) * 16;
  // Both chroma dimensions are half of luma, which is the 4:2:0 layout; a macroblock row is thus
  // 16 luma lines and 8 lines in each chroma plane.
  p->chroma_width = p->luma_width / 2;
  p->chroma_height = p->luma_height / 2;
  p->picture_id = picture_id;
  p->poc = poc;
  p->rows = new_row_cells(p->luma_height / 16);
  return p;
}

std::vector<std::unique_ptr<const RowSnapshot>> new_row_cells(std::size_t count) {
  std::vector<std::unique_ptr<const RowSnapshot>> cells;
  // resize builds null pointers in place, which suits an element type that cannot be copied. A
  // null cell means that the row is not published yet.
  cells.resize(count);
  return cells;
}

// Builds one macroblock row that claims no motion: samples at mid-level 128, zero vectors,
// reference indices and picture ids of -1, and each macroblock marked intra. There are 16 vectors
// per macroblock and list, one per 4x4 block, but only 4 reference entries, one per 8x8 block.
RowSnapshot RowSnapshot::grey(std::uint64_t luma_width, std::uint64_t width_in_mbs) {
  RowSnapshot s;
  const std::size_t lw = static_cast<std::size_t>(luma_width);
  const std::size_t mbs = static_cast<std::size_t>(width_in_mbs);
  s.luma.assign(16 * lw, 128);
  s.cb.assign(8 * (lw / 2), 128);
  s.cr.assign(8 * (lw / 2), 128);
  s.mv_l0.assign(16 * mbs, {});
  s.mv_l1.assign(16 * mbs, {});
  s.ref_idx_l0.assign(4 * mbs, -1);
  s.ref_idx_l1.assign(4 * mbs, -1);
  s.ref_id_l0.assign(4 * mbs, -1);
  s.ref_id_l1.assign(4 * mbs, -1);
  s.intra.assign(mbs, 1);
  return s;
}

void PaddedPlane::allocate(std::size_t plane_width, std::size_t plane_height) {
  width = plane_width;
  height = plane_height;
  stride = plane_width + 2 * kApron;
  // Every sample is written when its row is published, the aprons with it.
  samples = std::make_unique_for_overwrite<std::uint8_t[]>(stride * (plane_height + 2 * kApron));
}

// Copies count lines to the plane from line first on and extends the picture edges into the
// aprons, so that motion vectors pointing a little outside can read without clamping. Each apron
// depends on a single picture line, so rows may be filled in any order.
void PaddedPlane::fill(std::size_t first, std::size_t count, const std::uint8_t* source,
                       std::size_t source_stride) noexcept {
  // With no samples in a line, in[width - 1] below would read in front of the source.
  if (width == 0) return;
  for (std::size_t k = 0; k < count; ++k) {
    std::uint8_t* out = line(std::ptrdiff_t(first + k));
    const std::uint8_t* in = source + k * source_stride;
    std::memcpy(out, in, width);
    std::memset(out - kApron, in[0], kApron);
    std::memset(out + width, in[width - 1], kApron);
  }
  // These copies take the full stride, side aprons included, which also fills the corners. They
  // must therefore follow the loop above, which writes the side aprons of the first and last
  // lines.
  const auto whole = [this](std::ptrdiff_t y) { return line(y) - kApron; };
  if (first == 0 && count > 0)
    for (std::ptrdiff_t y = -std::ptrdiff_t(kApron); y < 0; ++y) std::memcpy(whole(y), whole(0), stride);
  if (first + count == height && count > 0) {
    const auto last = std::ptrdiff_t(height) - 1;
    for (std::ptrdiff_t y = last + 1; y <= last + std::ptrdiff_t(kApron); ++y)
      std::memcpy(whole(y), whole(last), stride);
  }
}

namespace {

// The planes of a picture, made on the first row published.
void ensure_planes(const DecodedPicture& p) {
  if (!p.planes[0].empty()) return;
  p.planes[0].allocate(std::size_t(p.luma_width), std::size_t(p.luma_height));
  p.planes[1].allocate(std::size_t(p.chroma_width), std::size_t(p.chroma_height));
  p.planes[2].allocate(std::size_t(p.chroma_width), std::size_t(p.chroma_height));
}

}  // namespace

// Copies one row out of the working state. With samples false the three sample vectors stay empty
// and only motion data is gathered, which is what publish_decoded_row wants, as it copies the
// samples straight to the planes.
RowSnapshot RowSnapshot::capture(const PictureState& state, std::uint32_t row, bool samples) {
  const std::size_t lw = state.luma_stride;
  const std::size_t cw = state.chroma_stride;
  const std::size_t mbs = state.mb_width;
  // The copies below use raw offsets, so the buffers must reach the end of this row; row + 1 is
  // formed in size_t to keep the products from wrapping in 32 bits.
  if (row >= state.mb_height || state.luma.size() < 16 * lw * (std::size_t(row) + 1) ||
      state.cb.size() < 8 * cw * (std::size_t(row) + 1) || state.cr.size() < 8 * cw * (std::size_t(row) + 1) ||
      state.mbs.size() < mbs * (std::size_t(row) + 1)) {
    internal_check_failed("captured row outside the picture state");
  }
  RowSnapshot s;
  const auto lines = [](const std::vector<std::uint8_t>& plane, std::size_t first, std::size_t count) {
    return std::vector<std::uint8_t>(plane.begin() + std::ptrdiff_t(first),
                                     plane.begin() + std::ptrdiff_t(first + count));
  };
  if (samples) {
    s.luma = lines(state.luma, 16 * lw * row, 16 * lw);
    s.cb = lines(state.cb, 8 * cw * row, 8 * cw);
    s.cr = lines(state.cr, 8 * cw * row, 8 * cw);
  }
  // The vectors are appended macroblock by macroblock (zero for one not
  // decoded): filling them first would write every vector twice.
  s.mv_l0.reserve(16 * mbs);
  s.mv_l1.reserve(16 * mbs);
  s.ref_idx_l0.assign(4 * mbs, -1);
  s.ref_idx_l1.assign(4 * mbs, -1);
  s.ref_id_l0.assign(4 * mbs, -1);
  s.ref_id_l1.assign(4 * mbs, -1);
  s.intra.assign(mbs, 1);
  // A reference index has meaning only within its slice, since each slice has its own lists.
  // Storing the picture id makes entries comparable across slices and pictures; an unused or too
  // large index becomes -1.
  const auto picture_id = [](std::span<const std::int32_t> ids, std::int8_t idx) {
    return idx < 0 || std::size_t(idx) >= ids.size() ? std::int32_t(-1) : ids[std::size_t(idx)];
  };
  using Vectors = std::array<RowSnapshot::Mv, 16>;
  for (std::size_t x = 0; x < mbs; ++x) {
    const MbRecord& m = state.mbs[std::size_t(row) * mbs + x];
    // The slice number is the one field that tells a decoded record from a stale one, because
    // reset clears nothing else in the records.
    const bool decoded = m.slice_number != -1;
    const Vectors l0 = decoded ? std::bit_cast<Vectors>(m.mv_l0) : Vectors{};
    const Vectors l1 = decoded ? std::bit_cast<Vectors>(m.mv_l1) : Vectors{};
    s.mv_l0.insert(s.mv_l0.end(), l0.begin(), l0.end());
    s.mv_l1.insert(s.mv_l1.end(), l1.begin(), l1.end());
    // An undecoded macroblock keeps the defaults set above: no references and intra. Its zero
    // vectors were already appended, which keeps the vector arrays at 16 entries per macroblock.
    if (!decoded) continue;
    std::memcpy(s.ref_idx_l0.data() + 4 * x, m.ref_idx_l0.data(), 4);
    std::memcpy(s.ref_idx_l1.data() + 4 * x, m.ref_idx_l1.data(), 4);
    s.intra[x] = is_intra(m.kind) ? 1 : 0;
    // Without a matching slice the lists are unknown, so the picture ids stay -1 although the
    // indices were copied.
    if (m.slice_number < 0 || std::size_t(m.slice_number) >= state.slices.size()) continue;
    const SliceInfo& info = state.slices[std::size_t(m.slice_number)];
    const std::span<const std::int32_t> ids0 = info.list0_ids, ids1 = info.list1_ids;
    for (std::size_t b = 0; b < 4; ++b) {
      // Entry b is the 8x8 block within macroblock x: for x = 3 and b = 2 the index is 4 * 3 + 2 =
      // 14.
      s.ref_id_l0[4 * x + b] = picture_id(ids0, m.ref_idx_l0[b]);
      s.ref_id_l1[4 * x + b] = picture_id(ids1, m.ref_idx_l1[b]);
    }
  }
  return s;
}

// Callable on a const picture so that row() can fill a gap while reading. The first publication
// wins: a second one for the same row returns without touching samples, motion or the count.
void DecodedPicture::publish_row(std::uint32_t row, RowSnapshot snapshot) const {
  if (row >= rows.size()) internal_check_failed("published row outside the picture");
  if (rows[row]) return;
  const std::size_t lw = std::size_t(luma_width), cw = std::size_t(chroma_width);
  // fill reads through bare pointers and knows no source size, so short snapshots must be stopped
  // here.
  if (snapshot.luma.size() < 16 * lw || snapshot.cb.size() < 8 * cw || snapshot.cr.size() < 8 * cw)
    internal_check_failed("published row shorter than its picture");
  ensure_planes(*this);
  planes[0].fill(16 * std::size_t(row), 16, snapshot.luma.data(), lw);
  planes[1].fill(8 * std::size_t(row), 8, snapshot.cb.data(), cw);
  planes[2].fill(8 * std::size_t(row), 8, snapshot.cr.data(), cw);
  // The samples now live in the planes, so the cell is stored with motion data only.
  snapshot.luma = {};
  snapshot.cb = {};
  snapshot.cr = {};
  // The cell is set after the planes are filled, so a non-null cell implies that the samples of
  // its row are in place.
  rows[row] = std::make_unique<const RowSnapshot>(std::move(snapshot));
  ++published;
}

// Same result as capturing a full snapshot and calling publish_row, but the samples are copied
// once instead of twice.
void DecodedPicture::publish_decoded_row(const PictureState& state, std::uint32_t row) {
  if (row >= rows.size()) internal_check_failed("published row outside the picture");
  if (rows[row]) return;
  RowSnapshot motion = RowSnapshot::capture(state, row, false);
  // The state has no aprons, so its stride must equal the picture width; otherwise fill would copy
  // the wrong part of each line.
  if (state.luma_stride != luma_width || state.chroma_stride != chroma_width)
    internal_check_failed("picture state of another width");
  ensure_planes(*this);
  planes[0].fill(16 * std::size_t(row), 16, state.luma.data() + 16 * state.luma_stride * row, state.luma_stride);
  planes[1].fill(8 * std::size_t(row), 8, state.cb.data() + 8 * state.chroma_stride * row, state.chroma_stride);
  planes[2].fill(8 * std::size_t(row), 8, state.cr.data() + 8 * state.chroma_stride * row, state.chroma_stride);
  rows[row] = std::make_unique<const RowSnapshot>(std::move(motion));
  ++published;
}

// Never returns an empty row: a gap is published as grey. That choice is final, since a later
// publication of the same row returns early.
const RowSnapshot& DecodedPicture::row(std::uint32_t row) const {
  if (row >= rows.size()) internal_check_failed("read row outside the picture");
  if (!rows[row]) publish_row(row, RowSnapshot::grey(luma_width, width_in_mbs));
  return *rows[row];
}

// Builds a fully published picture with order count 0 that can take the place of a missing
// reference. Samples come from most_recent if it has the same size and are grey otherwise; motion
// data is the grey default in both cases, so no vectors of the other picture are inherited.
std::shared_ptr<const DecodedPicture> placeholder_picture(std::uint32_t picture_id, const DecodedPicture* most_recent,
                                                          const Sps& sps) {
  auto p = DecodedPicture::make(sps, picture_id, 0);
  const bool copy =
      most_recent != nullptr && most_recent->luma_width == p->luma_width && most_recent->luma_height == p->luma_height;
  for (std::uint32_t r = 0; r < p->mb_height(); ++r) {
    RowSnapshot snapshot = RowSnapshot::grey(p->luma_width, p->width_in_mbs);
    // The call to row() comes first because it publishes a missing row as grey and thereby
    // allocates the planes that line() reads from.
    if (copy) {
      (void)most_recent->row(r);
      const auto lines = [&](unsigned c, std::size_t first, std::size_t count, std::vector<std::uint8_t>& out) {
        const std::size_t w = most_recent->planes[c].width;
        for (std::size_t k = 0; k < count; ++k) std::memcpy(out.data() + k * w, most_recent->line(c, first + k), w);
      };
      lines(0, 16 * std::size_t(r), 16, snapshot.luma);
      lines(1, 8 * std::size_t(r), 8, snapshot.cb);
      lines(2, 8 * std::size_t(r), 8, snapshot.cr);
    }
    p->publish_row(r, std::move(snapshot));
  }
  return p;
}

namespace {

MbRecord undecoded_record() {
  MbRecord m;
  // Mode 2 is DC prediction, the H.264 default for a neighbour that has no mode of its own.
  m.intra_modes.fill(2);
  m.ref_idx_l0.fill(-1);
  m.ref_idx_l1.fill(-1);
  m.slice_number = -1;
  return m;
}

}  // namespace

std::unique_ptr<PictureState> PictureState::create(std::shared_ptr<DecodedPicture> picture) {
  auto s = std::make_unique<PictureState>();
  s->mb_width = static_cast<std::uint32_t>(picture->width_in_mbs);
  s->mb_height = picture->mb_height();
  s->luma_stride = std::size_t(16) * s->mb_width;
  s->chroma_stride = std::size_t(8) * s->mb_width;
  s->luma.assign(s->luma_stride * 16 * s->mb_height, 0);
  s->cb.assign(s->chroma_stride * 8 * s->mb_height, 128);
  s->cr.assign(s->chroma_stride * 8 * s->mb_height, 128);
  s->mbs.assign(std::size_t(s->mb_width) * s->mb_height, undecoded_record());
  s->row_counts.assign(s->mb_height, 0);
  s->poc = picture->poc;
  // The pointer is moved last, because the size and order count above are read through it.
  s->picture = std::move(picture);
  return s;
}

// Reuses the buffers for another picture of equal size. Samples and the other record fields keep
// their old contents, so code that reads a macroblock must first check that its slice_number is
// not -1.
void PictureState::reset(std::shared_ptr<DecodedPicture> next) {
  if (next->width_in_mbs != mb_width || next->mb_height() != mb_height) {
    internal_check_failed("picture state reused for another size");
  }
  for (MbRecord& m : mbs) m.slice_number = -1;
  slices.clear();
  std::fill(row_counts.begin(), row_counts.end(), std::uint16_t(0));
  decoded = 0;
  complete_rows = 0;
  deblocked_rows = 0;
  published_rows = 0;
  poc = next->poc;
  picture = std::move(next);
}

// Operation 5 drops all reference pictures and restarts frame numbering, so it affects the order
// count state for the pictures that follow.
bool has_mmco5(const SliceHeader& header) {
  return std::ranges::any_of(
      header.mmcos, [](const MemoryManagementOperation& m) { return m.memory_management_control_operation == 5; });
}

namespace {

// frame_num counts modulo max_frame_num, so a value below the previous one means a wrap. With a
// maximum of 16, previous number 15 and offset 0, frame_num 0 gives offset 16 and the sum keeps
// rising.
std::int32_t frame_num_offset(const PocState& state, const SliceHeader& h, std::int32_t max_frame_num) {
  if (h.idr) return 0;
  const bool wrapped = static_cast<std::int64_t>(h.frame_num) < state.prev_frame_num;
  return wrap_add(state.prev_frame_num_offset, wrapped ? max_frame_num : 0);
}

}  // namespace

// Computes the order counts by one of three methods chosen in the SPS. The state is only read; the
// new msb or frame_num offset is returned in the result for carrying forward.
PictureOrderCount picture_order_count(const PocState& state, const SliceHeader& h, const Sps& sps) {
  PictureOrderCount r;
  const auto max_frame_num = static_cast<std::int32_t>(std::uint32_t(1) << sps.log2_max_frame_num);
  const auto frame_num = static_cast<std::int32_t>(h.frame_num);
  const bool non_ref = h.nal_ref_idc == 0;
  if (sps.pic_order_cnt_type == 0) {
    const std::int64_t max_lsb = std::int64_t(1) << sps.log2_max_pic_order_cnt_lsb;
    const std::int32_t prev_msb = h.idr ? 0 : state.prev_pic_order_cnt_msb;
    const std::int64_t prev_lsb = h.idr ? 0 : state.prev_pic_order_cnt_lsb;
    const std::int64_t lsb = h.pic_order_cnt_lsb;
    std::int32_t msb = prev_msb;
    // Only the low bits are sent, so a jump of half the range or more is taken as a wrap. With
    // max_lsb 16, previous lsb 14 and msb 0, lsb 2 is 12 lower: msb becomes 16 and the count 18.
    // In the other direction, previous lsb 2 with msb 16 and lsb 14 steps back to msb 0 and count
    // 14.
    if (lsb < prev_lsb && prev_lsb - lsb >= max_lsb / 2) {
      msb = wrap_add(prev_msb, static_cast<std::int32_t>(max_lsb));
    } else if (lsb > prev_lsb && lsb - prev_lsb > max_lsb / 2) {
      msb = wrap_sub(prev_msb, static_cast<std::int32_t>(max_lsb));
    }
    r.pic_order_cnt_msb = msb;
    r.top_field_order_cnt = wrap_add(msb, static_cast<std::int32_t>(h.pic_order_cnt_lsb));
    r.bottom_field_order_cnt = wrap_add(r.top_field_order_cnt, h.delta_pic_order_cnt_bottom);
    return r;
  }
  if (sps.pic_order_cnt_type == 1) {
    r.frame_num_offset = frame_num_offset(state, h, max_frame_num);
    const auto cycle = static_cast<std::int32_t>(sps.offset_for_ref_frame.size());
    // An empty cycle forces 0 here, which also keeps the divisions by cycle below from being
    // reached.
    std::int32_t abs_frame_num = cycle != 0 ? wrap_add(r.frame_num_offset, frame_num) : 0;
    // A non-reference picture starts from the expected count of the preceding reference frame, and
    // offset_for_non_ref_pic is added later.
    if (non_ref && abs_frame_num > 0) abs_frame_num -= 1;
    std::int32_t expected = 0;
    if (abs_frame_num > 0) {
      std::int32_t delta_per_cycle = 0;
      for (std::int32_t o : sps.offset_for_ref_frame) delta_per_cycle = wrap_add(delta_per_cycle, o);
      // Whole cycles are multiplied out and the rest is summed. With offsets {2, 4} and
      // abs_frame_num 5, there are 4 / 2 = 2 full cycles of 6 and in_cycle is 0, so the expected
      // count is 12 + 2 = 14.
      const std::int32_t cycle_cnt = (abs_frame_num - 1) / cycle;
      const std::int32_t in_cycle = (abs_frame_num - 1) % cycle;
      expected = wrap_mul(cycle_cnt, delta_per_cycle);
      for (std::int32_t i = 0; i <= in_cycle; ++i) expected = wrap_add(expected, sps.offset_for_ref_frame[i]);
    }
    if (non_ref) expected = wrap_add(expected, sps.offset_for_non_ref_pic);
    r.top_field_order_cnt = wrap_add(expected, h.delta_pic_order_cnt[0]);
    r.bottom_field_order_cnt =
        wrap_add(wrap_add(r.top_field_order_cnt, sps.offset_for_top_to_bottom_field), h.delta_pic_order_cnt[1]);
    return r;
  }
  if (h.idr) return r;
  r.frame_num_offset = frame_num_offset(state, h, max_frame_num);
  // Output order equals decoding order here. Doubling leaves room for non-reference pictures just
  // below: with offset 0 and frame_num 3, a reference picture gets 6 and a non-reference one 5.
  std::int32_t poc = wrap_mul(2, wrap_add(r.frame_num_offset, frame_num));
  if (non_ref) poc = wrap_sub(poc, 1);
  r.top_field_order_cnt = r.bottom_field_order_cnt = poc;
  return r;
}

// Advances the state as if a picture with this frame_num had been decoded, so a wrap inside a gap
// is not lost. Call it for the skipped numbers in order: with maximum 16, going from 15 to 0 adds
// 16 to the offset.
void report_gap_frame_num(PocState& state, std::uint32_t frame_num, std::uint32_t max_frame_num) {
  if (static_cast<std::int64_t>(frame_num) < state.prev_frame_num) {
    state.prev_frame_num_offset = wrap_add(state.prev_frame_num_offset, static_cast<std::int32_t>(max_frame_num));
  }
  state.prev_frame_num = static_cast<std::int32_t>(frame_num);
}

}  // namespace dravelin::video::h264
