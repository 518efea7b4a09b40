// Pictures after decoding: row snapshots and their default content, the
// picture state with its reuse, cropped output planes, placeholder frames,
// LevelScale tables per PPS, the grey completion after a failed internal
// check, and pictures whose slices decode nothing.

#include <gtest/gtest.h>

#include <algorithm>

#include "h264_stream_maker.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/transform.hpp"

namespace dravelin::video {
namespace h264_picture_test {

using h264::DecodedPicture;
using h264::MbKind;
using h264::PictureState;
using h264::RowSnapshot;
using h264::Sps;
using h264_stream_maker::annexb_unit;
using h264_stream_maker::BitWriter;
using Bytes = std::vector<std::uint8_t>;

Sps sps_of(std::uint32_t width_mbs, std::uint32_t height_mbs) {
  Sps s;
  s.pic_width_in_mbs = width_mbs;
  s.pic_height_in_map_units = height_mbs;
  return s;
}

// A state whose planes hold a pattern that names each sample's position.
std::unique_ptr<PictureState> patterned_state(const Sps& sps, std::uint32_t picture_id = 1) {
  auto state = PictureState::create(DecodedPicture::make(sps, picture_id, 0));
  const std::size_t lw = 16 * sps.pic_width_in_mbs, lh = 16 * sps.pic_height_in_map_units;
  for (std::size_t y = 0; y < lh; ++y)
    for (std::size_t x = 0; x < lw; ++x) state->luma.data[y * state->luma.stride + x] = std::uint8_t(x + 7 * y);
  for (std::size_t y = 0; y < lh / 2; ++y)
    for (std::size_t x = 0; x < lw / 2; ++x) {
      state->cb.data[y * state->cb.stride + x] = std::uint8_t(100 + x + 3 * y);
      state->cr.data[y * state->cr.stride + x] = std::uint8_t(200 - x - 3 * y);
    }
  return state;
}

// w x h samples of a plane view, line after line.
Bytes view_samples(const h264::Plane& plane, std::size_t w, std::size_t h) {
  Bytes out;
  for (std::size_t y = 0; y < h; ++y)
    out.insert(out.end(), plane.data + y * plane.stride, plane.data + y * plane.stride + w);
  return out;
}

// The samples of one row of a picture's plane (0 luma, 1 Cb, 2 Cr), line
// after line.
Bytes row_samples(const DecodedPicture& p, unsigned component, std::uint32_t row) {
  (void)p.row(row);
  const std::size_t lines = component == 0 ? 16 : 8;
  const std::size_t width = component == 0 ? p.luma_width : p.chroma_width;
  Bytes out;
  for (std::size_t k = 0; k < lines; ++k) {
    const std::uint8_t* line = p.line(component, lines * row + k);
    out.insert(out.end(), line, line + width);
  }
  return out;
}

// A new state decodes into its picture's planes: black luma, mid-grey
// chroma, every record undecoded with its defaults; reuse moves to the next
// picture's planes and forgets slices, progress and records, and there a
// macroblock not decoded takes the samples of the picture before.
TEST(H264Picture, PictureStateCreateAndReset) {
  const Sps sps = sps_of(3, 2);
  const auto first = DecodedPicture::make(sps, 4, 9);
  auto state = PictureState::create(first);
  EXPECT_EQ(state->mb_width, 3u);
  EXPECT_EQ(state->mb_height, 2u);
  EXPECT_EQ(state->luma.data, first->planes[0].line(0));
  EXPECT_EQ(state->cr.data, first->planes[2].line(0));
  EXPECT_EQ(state->luma.stride, 48u + 2 * h264::PaddedPlane::kApron);
  EXPECT_EQ(state->cb.stride, 24u + 2 * h264::PaddedPlane::kApron);
  EXPECT_EQ(view_samples(state->luma, 48, 32), Bytes(48 * 32, 0));
  EXPECT_EQ(view_samples(state->cb, 24, 16), Bytes(24 * 16, 128));
  EXPECT_EQ(view_samples(state->cr, 24, 16), Bytes(24 * 16, 128));
  EXPECT_EQ(state->poc, 9);
  ASSERT_EQ(state->mbs.size(), 6u);
  for (const auto& m : state->mbs) {
    EXPECT_EQ(m.slice_number, -1);
    EXPECT_EQ(m.kind, 0);
    EXPECT_EQ(m.intra_modes[5], 2);
    EXPECT_EQ(m.ref_idx_l1[3], -1);
  }
  EXPECT_EQ(state->row_counts, (std::vector<std::uint16_t>{0, 0}));

  state->luma.data[17] = 99;
  state->luma.data[16 * state->luma.stride + 17] = 98;
  state->mbs[4].slice_number = 0;
  state->mbs[4].kind = std::uint8_t(MbKind::Inter);
  state->slices.emplace_back();
  state->row_counts[1] = 3;
  state->decoded = 3;
  state->complete_rows = state->deblocked_rows = state->published_rows = 1;
  auto next = DecodedPicture::make(sps, 5, -2);
  state->release();
  EXPECT_EQ(state->previous, first);
  state->reset(next);
  EXPECT_EQ(state->luma.data, next->planes[0].line(0));
  EXPECT_EQ(state->mbs[4].slice_number, -1);
  EXPECT_TRUE(state->slices.empty());
  EXPECT_EQ(state->row_counts, (std::vector<std::uint16_t>{0, 0}));
  EXPECT_EQ(state->decoded, 0u);
  EXPECT_EQ(state->complete_rows + state->deblocked_rows + state->published_rows, 0u);
  EXPECT_EQ(state->poc, -2);
  EXPECT_EQ(state->picture, next);
  // Macroblock 1 of row 1 decoded: it keeps its samples, the rest take the
  // previous picture's.
  state->luma.data[16 * state->luma.stride + 17] = 7;
  state->mbs[4].slice_number = 0;
  state->row_counts[1] = 1;
  state->conceal_row(0);
  state->conceal_row(1);
  EXPECT_EQ(state->luma.data[17], 99);
  EXPECT_EQ(state->luma.data[16 * state->luma.stride + 17], 7);
  EXPECT_EQ(state->luma.data[16 * state->luma.stride + 1], 0);

  // A state is reused only for its own size: anything else is a fault.
  EXPECT_THROW(state->reset(DecodedPicture::make(sps_of(2, 2), 6, 0)), h264::InternalCheckFailure);
}

// A captured row holds the row's sample lines and, per decoded macroblock,
// its motion, reference indices, the picture ids they select in its slice's
// lists, and its intra flag; undecoded macroblocks read as intra, no motion.
TEST(H264Picture, RowCaptureTakesSamplesAndMotion) {
  const Sps sps = sps_of(4, 2);
  auto state = patterned_state(sps);
  h264::SliceInfo info;
  info.list0_ids = {7, 9};
  info.list1_ids = {11};
  state->slices.push_back(info);
  // Row 1: an Intra 4x4, an inter macroblock, one of a slice number without
  // a SliceInfo, one never decoded.
  auto& intra = state->mbs[4];
  intra.slice_number = 0;
  intra.kind = std::uint8_t(MbKind::Intra4x4);
  auto& inter = state->mbs[5];
  inter.slice_number = 0;
  inter.kind = std::uint8_t(MbKind::Inter);
  inter.mv_l0[3] = {-5, 6};
  inter.mv_l1[15] = {8, -9};
  inter.ref_idx_l0 = {0, 1, 2, -1};
  inter.ref_idx_l1 = {0, -1, 1, 0};
  auto& orphan = state->mbs[6];
  orphan.slice_number = 3;
  orphan.kind = std::uint8_t(MbKind::PSkip);
  orphan.ref_idx_l0 = {0, 0, 0, 0};
  auto& skipped = state->mbs[7];
  skipped.kind = std::uint8_t(MbKind::Inter);  // stale, but never decoded in this picture
  skipped.mv_l0[0] = {1, 1};

  const RowSnapshot row = RowSnapshot::capture(*state, 1);
  ASSERT_EQ(row.luma.size(), 16u * 64);
  EXPECT_EQ(row.luma[0], std::uint8_t(7 * 16));
  EXPECT_EQ(row.luma[64 * 3 + 10], std::uint8_t(10 + 7 * 19));
  ASSERT_EQ(row.cb.size(), 8u * 32);
  EXPECT_EQ(row.cb[32 * 2 + 5], std::uint8_t(100 + 5 + 3 * 10));
  EXPECT_EQ(row.cr[31], std::uint8_t(200 - 31 - 3 * 8));

  EXPECT_EQ(row.intra, (Bytes{1, 0, 0, 1}));
  EXPECT_EQ(row.mv_l0[16 + 3], (RowSnapshot::Mv{-5, 6}));
  EXPECT_EQ(row.mv_l1[16 + 15], (RowSnapshot::Mv{8, -9}));
  EXPECT_EQ(row.mv_l0[48], (RowSnapshot::Mv{0, 0}));
  const std::vector<std::int8_t> idx_l0 = {-1, -1, -1, -1, 0, 1, 2, -1, 0, 0, 0, 0, -1, -1, -1, -1};
  EXPECT_EQ(row.ref_idx_l0, idx_l0);
  // Index 2 is past list 0, slice 3 has no SliceInfo.
  const std::vector<std::int32_t> ids_l0 = {-1, -1, -1, -1, 7, 9, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(row.ref_id_l0, ids_l0);
  const std::vector<std::int32_t> ids_l1 = {-1, -1, -1, -1, 11, -1, -1, 11, -1, -1, -1, -1, -1, -1, -1, -1};
  EXPECT_EQ(row.ref_id_l1, ids_l1);

  EXPECT_THROW((void)RowSnapshot::capture(*state, 2), h264::InternalCheckFailure);
}

// A row cell is filled once: a second snapshot is dropped, and a row read
// before it is published takes the default content for good.
TEST(H264Picture, RowsArePublishedOnce) {
  auto state = patterned_state(sps_of(2, 3));
  const auto other = DecodedPicture::make(sps_of(2, 3), 2, 0);
  DecodedPicture& picture = *other;
  ASSERT_EQ(picture.rows.size(), 3u);
  picture.publish_row(0, RowSnapshot::capture(*state, 0));
  state->luma.data[0] = 250;
  picture.publish_row(0, RowSnapshot::capture(*state, 0));
  EXPECT_EQ(row_samples(picture, 0, 0)[0], 0);

  const RowSnapshot& unread = picture.row(2);
  EXPECT_EQ(row_samples(picture, 0, 2), Bytes(16 * 32, 128));
  EXPECT_EQ(row_samples(picture, 2, 2), Bytes(8 * 16, 128));
  EXPECT_EQ(unread.intra, (Bytes{1, 1}));
  EXPECT_EQ(unread.ref_id_l1, std::vector<std::int32_t>(8, -1));
  EXPECT_EQ(unread.ref_idx_l0, std::vector<std::int8_t>(8, -1));
  picture.publish_row(2, RowSnapshot::capture(*state, 2));
  EXPECT_EQ(row_samples(picture, 0, 2)[0], 128);

  EXPECT_THROW(picture.publish_row(3, RowSnapshot::grey(32, 2)), h264::InternalCheckFailure);
  EXPECT_THROW((void)picture.row(3), h264::InternalCheckFailure);
}

// Around a complete picture every plane's apron repeats the nearest edge
// sample, corners included, so windows reaching outside read the edge rule
// in place. The rows of a picture that is not a reference carry no motion.
TEST(H264Picture, PublishedPlanesRepeatTheirEdgesInTheApron) {
  auto state = patterned_state(sps_of(2, 3));
  DecodedPicture& picture = *state->picture;
  for (std::uint32_t r : {2u, 0u, 1u}) {
    EXPECT_FALSE(picture.complete());
    state->reference = r != 1;
    picture.publish_decoded_row(*state, r);
  }
  ASSERT_TRUE(picture.complete());
  EXPECT_EQ(picture.row(0).intra, (Bytes{1, 1}));
  EXPECT_EQ(picture.row(0).mv_l1.size(), 32u);
  EXPECT_TRUE(picture.row(1).intra.empty());
  EXPECT_TRUE(picture.row(1).mv_l0.empty());
  const auto apron = std::ptrdiff_t(h264::PaddedPlane::kApron);
  for (unsigned c = 0; c < 3; ++c) {
    const h264::PaddedPlane& plane = picture.planes[c];
    const auto w = std::ptrdiff_t(plane.width), h = std::ptrdiff_t(plane.height);
    const h264::Plane& source = c == 0 ? state->luma : c == 1 ? state->cb : state->cr;
    for (std::ptrdiff_t y = -apron; y < h + apron; ++y) {
      for (std::ptrdiff_t x = -apron; x < w + apron; ++x) {
        const std::ptrdiff_t sx = std::clamp<std::ptrdiff_t>(x, 0, w - 1), sy = std::clamp<std::ptrdiff_t>(y, 0, h - 1);
        const auto expected = std::uint8_t(c == 0 ? sx + 7 * sy : c == 1 ? 100 + sx + 3 * sy : 200 - sx - 3 * sy);
        ASSERT_EQ(plane.line(y)[x], expected) << c << ": " << x << "," << y;
        ASSERT_EQ(source.data, plane.line(0));
      }
    }
  }
}

// Output planes are the crop rectangle of the published rows; chroma starts
// at half the luma offsets and has the rounded-up half size.
TEST(H264Picture, DrainOutputCropsThePlanes) {
  Sps sps = sps_of(3, 2);
  sps.frame_cropping = h264::FrameCropping{1, 3, 2, 1};  // left 2, right 6, top 4, bottom 2 samples
  sps.vui = h264::Vui{};
  sps.vui->matrix_coefficients = 1;
  sps.vui->video_full_range_flag = true;
  sps.vui->sar_width = 4;
  sps.vui->sar_height = 3;
  auto state = patterned_state(sps);
  for (std::uint32_t r = 0; r < 2; ++r) state->picture->publish_row(r, RowSnapshot::capture(*state, r));
  const h264::OutputEntry entry{
      state->picture, std::make_shared<const h264::PictureInfo>(h264::PictureInfo::from_sps(sps, 77, true)), -4};
  const DecodedFrame f = h264::drain_output(entry);
  EXPECT_EQ(f.width, 40u);
  EXPECT_EQ(f.height, 26u);
  EXPECT_EQ(f.chroma_width, 20u);
  EXPECT_EQ(f.chroma_height, 13u);
  EXPECT_EQ(f.luma_stride, 40u);
  EXPECT_EQ(f.chroma_stride, 20u);
  ASSERT_EQ(f.y.size(), 40u * 26);
  ASSERT_EQ(f.cb.size(), 20u * 13);
  ASSERT_EQ(f.cr.size(), 20u * 13);
  for (std::uint32_t y = 0; y < 26; ++y) {
    for (std::uint32_t x = 0; x < 40; ++x)
      ASSERT_EQ(f.y[40 * y + x], std::uint8_t(x + 2 + 7 * (y + 4))) << x << "," << y;
  }
  for (std::uint32_t y = 0; y < 13; ++y) {
    for (std::uint32_t x = 0; x < 20; ++x) {
      ASSERT_EQ(f.cb[20 * y + x], std::uint8_t(100 + x + 1 + 3 * (y + 2))) << x << "," << y;
      ASSERT_EQ(f.cr[20 * y + x], std::uint8_t(200 - x - 1 - 3 * (y + 2))) << x << "," << y;
    }
  }
  EXPECT_EQ(f.tag, 77u);
  EXPECT_EQ(f.poc, -4);
  EXPECT_EQ(f.idr, 1);
  EXPECT_EQ(f.matrix_coefficients, 1);
  EXPECT_EQ(f.full_range, 1);
  EXPECT_EQ(f.sar_width, 4);
  EXPECT_EQ(f.sar_height, 3);
}

// A placeholder copies the samples of the most recent picture of its size,
// is grey after a picture of another size or none, and has every macroblock
// undecoded and every row published.
TEST(H264Picture, PlaceholderPictures) {
  const Sps sps = sps_of(2, 2);
  auto state = patterned_state(sps);
  state->mbs[1].slice_number = 0;
  state->mbs[1].kind = std::uint8_t(MbKind::Inter);
  state->mbs[1].ref_idx_l0 = {0, 0, 0, 0};
  state->slices.push_back({{3}, {}, 0, 0, 0});
  for (std::uint32_t r = 0; r < 2; ++r) state->picture->publish_row(r, RowSnapshot::capture(*state, r));

  const auto copy = h264::placeholder_picture(8, state->picture.get(), sps);
  EXPECT_EQ(copy->picture_id, 8u);
  EXPECT_EQ(copy->poc, 0);
  for (std::uint32_t r = 0; r < 2; ++r) {
    ASSERT_TRUE(copy->rows[r] != nullptr);
    EXPECT_EQ(row_samples(*copy, 0, r), row_samples(*state->picture, 0, r));
    EXPECT_EQ(row_samples(*copy, 1, r), row_samples(*state->picture, 1, r));
    EXPECT_EQ(row_samples(*copy, 2, r), row_samples(*state->picture, 2, r));
    EXPECT_EQ(copy->rows[r]->intra, (Bytes{1, 1}));
    EXPECT_EQ(copy->rows[r]->ref_id_l0, std::vector<std::int32_t>(8, -1));
  }
  EXPECT_EQ(state->picture->row(0).ref_id_l0[4], 3);

  const auto other_size = h264::placeholder_picture(9, state->picture.get(), sps_of(3, 2));
  const auto none = h264::placeholder_picture(10, nullptr, sps);
  for (const auto& p : {other_size, none}) {
    for (std::uint32_t r = 0; r < 2; ++r) {
      ASSERT_TRUE(p->rows[r] != nullptr);
      EXPECT_EQ(row_samples(*p, 0, r), Bytes(16 * p->luma_width, 128));
      EXPECT_EQ(row_samples(*p, 1, r), Bytes(8 * p->chroma_width, 128));
    }
  }
}

// LevelScale tables come from the PPS's scaling matrices, are computed once
// per PPS record, and are let go once the PPS left the table.
TEST(H264Picture, LevelScaleTablesPerPps) {
  H264Decoder d;
  const auto sps = annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 1, 1).trailing().bytes());
  const auto pps = annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
  Bytes units = sps;
  units.insert(units.end(), pps.begin(), pps.end());
  ASSERT_TRUE(d.decode(units, 0).has_value());
  const auto first = d.pps_table()[0];
  const auto tables = d.level_scale_tables(first);
  EXPECT_EQ(d.level_scale_tables(first), tables);
  EXPECT_EQ(tables->values, h264::transform::flat_level_scale_tables().values);

  // A PPS with its own 4x4 Intra Y matrix.
  auto custom = std::make_shared<h264::Pps>(*first);
  custom->pic_scaling_matrix_present_flag = true;
  for (std::size_t k = 0; k < 16; ++k) custom->scaling_matrices.m4x4[0][k] = std::uint8_t(k + 1);
  const auto scaled = h264::pps_level_scale(*custom);
  const auto flat = h264::transform::flat_level_scale_tables();
  // Raster position 5 (x 1, y 1) holds 6 times normAdjust, which flat holds 16 times.
  EXPECT_EQ(scaled.scale_4x4(0, 2)[5] * 16, flat.scale_4x4(0, 2)[5] * 6);
  EXPECT_EQ(scaled.scale_4x4(3, 2)[5], flat.scale_4x4(3, 2)[5]);

  // Replacing the PPS drops the old record's tables with the next look-up.
  ASSERT_TRUE(d.decode(pps, 1).has_value());
  const auto replaced = d.pps_table()[0];
  ASSERT_NE(replaced, first);
  const auto fresh = d.level_scale_tables(replaced);
  EXPECT_NE(fresh, tables);
  EXPECT_EQ(tables.use_count(), 1);
}

// A failed internal check while slices decode keeps the rows published
// before it, completes the others in grey and reports it as an invalid
// stream; the error of a slice before it is replaced.
TEST(H264Picture, InternalCheckFailureCompletesThePictureInGrey) {
  auto state = patterned_state(sps_of(2, 3));
  DecodedPicture& picture = *state->picture;
  const auto result = h264::guard_picture_decoding(picture, [&]() -> std::optional<H264Error> {
    picture.publish_row(0, RowSnapshot::capture(*state, 0));
    h264::internal_check_failed("a fault");
  });
  ASSERT_TRUE(result.error.has_value());
  EXPECT_EQ(result.error->display(), "invalid bitstream: internal error while decoding a picture");
  EXPECT_TRUE(result.internal_failure);
  EXPECT_EQ(row_samples(picture, 0, 0)[33], 1 + 7);
  for (std::uint32_t r = 1; r < 3; ++r) {
    ASSERT_TRUE(picture.rows[r] != nullptr);
    EXPECT_EQ(row_samples(picture, 0, r), Bytes(16 * 32, 128));
    EXPECT_EQ(row_samples(picture, 1, r), Bytes(8 * 16, 128));
    EXPECT_EQ(picture.rows[r]->intra, (Bytes{1, 1}));
  }

  auto calm = patterned_state(sps_of(1, 1));
  const auto passed =
      h264::guard_picture_decoding(*calm->picture, [] { return std::optional(H264Error::invalid("x")); });
  EXPECT_FALSE(passed.internal_failure);
  EXPECT_EQ(passed.error, H264Error::invalid("x"));
  EXPECT_EQ(calm->picture->rows[0], nullptr);
}

// SPS 0 (Baseline, 2x2 macroblocks, POC type 2, 16 frame numbers, five
// reference frames) and PPS 0.
Bytes parameter_sets() {
  Bytes out = annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 2, 2, 2, 5).trailing().bytes());
  const auto pps = annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
  out.insert(out.end(), pps.begin(), pps.end());
  return out;
}

// A reference P slice from macroblock `first_mb` with the given frame_num.
Bytes p_slice(std::uint32_t frame_num, std::uint32_t first_mb = 0) {
  BitWriter w;
  w.ue(first_mb).ue(5).ue(0).u(frame_num, 4).flag(false).flag(false).flag(false).se(0).u(0xFF, 8);
  return annexb_unit(0x41, w.trailing().bytes());
}

// An IDR picture of a P slice has no references (the IDR picture lets go of
// every one): its slice is refused, and the picture is still finished,
// stored and output with nothing decoded (black luma, mid-grey chroma of a
// new picture state).
TEST(H264Picture, RefusedSliceStillGivesAPicture) {
  H264Decoder d;
  Bytes sample = parameter_sets();
  BitWriter w;
  w.ue(0).ue(5).ue(0).u(0, 4).ue(0).flag(false).flag(false).flag(false).flag(false).se(0).u(0xFF, 8);
  const auto slice = annexb_unit(0x65, w.trailing().bytes());
  sample.insert(sample.end(), slice.begin(), slice.end());
  const auto r = d.decode(sample, 5);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid bitstream: no reference pictures available for inter slice");
  auto frames = d.take_output();
  const auto rest = d.flush();
  frames.insert(frames.end(), rest.begin(), rest.end());
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].tag, 5u);
  EXPECT_EQ(frames[0].y, Bytes(32 * 32, 0));
  EXPECT_EQ(frames[0].cb, Bytes(16 * 16, 128));
  EXPECT_EQ(frames[0].cr, Bytes(16 * 16, 128));
  // The state went back to the pool for the next picture.
  EXPECT_EQ(d.shared().pool.size(), 1u);
}

// A P picture opening a stream: grey placeholders for the frame numbers
// before it, all rows published; with frame_num 0 or 1, which a fresh count
// takes for no gap, for those before it wrapping round. Of five reference
// frames the picture itself is one. The pool keeps one state for a stream
// of pictures of one size.
TEST(H264Picture, GapAtTheStartGivesGreyPlaceholders) {
  const struct {
    std::uint32_t frame_num;
    std::vector<std::int32_t> gap_frames;
  } cases[] = {
      {5, {1, 2, 3, 4}},
      {1, {13, 14, 15, 0}},
      {0, {12, 13, 14, 15}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame_num);
    H264Decoder d;
    Bytes sample = parameter_sets();
    const auto slice = p_slice(c.frame_num);
    sample.insert(sample.end(), slice.begin(), slice.end());
    const auto first = d.decode(sample, 0);
    EXPECT_NE(first ? std::string() : first.error().display(),
              "invalid bitstream: no reference pictures available for inter slice");
    std::vector<std::int32_t> gap_frames;
    for (const auto& e : d.dpb().entries) {
      if (!e.gap) continue;
      gap_frames.push_back(e.frame_num);
      for (std::uint32_t r = 0; r < 2; ++r) {
        ASSERT_TRUE(e.picture->rows[r] != nullptr);
        EXPECT_EQ(row_samples(*e.picture, 0, r), Bytes(16 * 32, 128));
      }
    }
    EXPECT_EQ(gap_frames, c.gap_frames);
    for (std::uint32_t n = c.frame_num + 1; n < c.frame_num + 7; ++n) (void)d.decode(p_slice(n), n);
    EXPECT_EQ(d.shared().pool.size(), 1u);
  }
}

// A gap after a decoded picture: the placeholders copy its samples (here an
// IDR picture of I_PCM macroblocks, so the samples are known).
TEST(H264Picture, GapAfterAPictureCopiesIt) {
  H264Decoder d;
  Bytes sample = parameter_sets();
  BitWriter idr;
  idr.ue(0).ue(7).ue(0).u(0, 4).ue(0).flag(false).flag(false).se(0);
  for (int mb = 0; mb < 4; ++mb) {
    idr.ue(25);
    while (idr.bit_count() % 8 != 0) idr.u(0, 1);
    for (int i = 0; i < 384; ++i) idr.u(std::uint8_t(1 + (mb * 384 + i) % 251), 8);
  }
  const auto unit = annexb_unit(0x65, idr.trailing().bytes());
  sample.insert(sample.end(), unit.begin(), unit.end());
  const auto first = d.decode(sample, 0);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  ASSERT_EQ(d.dpb().entries.size(), 1u);
  const auto decoded = d.dpb().entries[0].picture;
  // Macroblock 1's first luma sample sits at x 16 of row 0.
  EXPECT_EQ(row_samples(*decoded, 0, 0)[16], 1 + 384 % 251);

  (void)d.decode(p_slice(3), 1);
  std::size_t gaps = 0;
  for (const auto& e : d.dpb().entries) {
    if (!e.gap) continue;
    ++gaps;
    for (std::uint32_t r = 0; r < 2; ++r) {
      EXPECT_EQ(row_samples(*e.picture, 0, r), row_samples(*decoded, 0, r));
      EXPECT_EQ(row_samples(*e.picture, 1, r), row_samples(*decoded, 1, r));
      EXPECT_EQ(row_samples(*e.picture, 2, r), row_samples(*decoded, 2, r));
    }
  }
  EXPECT_EQ(gaps, 2u);

  // The picture state goes back to the pool and serves the next picture:
  // macroblocks no slice decodes keep the samples it held, those of the last
  // picture (lines the loop filter of macroblock 3 may touch left out).
  const auto previous = d.dpb().entries.back().picture;
  (void)d.decode(p_slice(4, 3), 2);
  const auto out = d.flush();
  ASSERT_FALSE(out.empty());
  const DecodedFrame& last = out.back();
  EXPECT_EQ(last.tag, 2u);
  const Bytes top = row_samples(*previous, 0, 0);
  for (std::uint32_t line = 0; line < 13; ++line) {
    ASSERT_TRUE(std::equal(top.begin() + 32 * line, top.begin() + 32 * (line + 1), last.y.begin() + 32 * line)) << line;
  }
}

}  // namespace h264_picture_test
}  // namespace dravelin::video
