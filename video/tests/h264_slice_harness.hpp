#pragma once
// Helpers of the slice decoding tests: a picture state made by hand, a slice
// decoded from hand-written macroblock bits, and the intra pictures of a
// whole stream decoded slice by slice for comparison with ffmpeg's output.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "h264_stream_maker.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/slicedec.hpp"
#include "video/h264/tables.hpp"

namespace dravelin::video::h264_slice_harness {

using namespace h264;

// A picture state of the SPS's size with every macroblock not decoded.
inline std::unique_ptr<PictureState> make_state(const Sps& sps, std::uint32_t picture_id = 0) {
  return PictureState::create(DecodedPicture::make(sps, picture_id, 0));
}

inline Sps small_sps(std::uint32_t w, std::uint32_t h) {
  Sps sps;
  sps.pic_width_in_mbs = w;
  sps.pic_height_in_map_units = h;
  sps.frame_mbs_only_flag = true;
  sps.direct_8x8_inference_flag = true;
  return sps;
}

// LevelScale of a PPS's matrices (raster order), as the decoder builds it.
inline LevelScaleTables level_scale_of(const Pps& pps) {
  std::array<std::array<std::uint8_t, 16>, 6> l4;
  std::array<std::array<std::uint8_t, 64>, 6> l8;
  for (unsigned i = 0; i < 6; ++i) {
    for (unsigned k = 0; k < 16; ++k) l4[i][k] = pps.scaling_matrices.m4x4[i][kZigzag4x4[k]];
    for (unsigned k = 0; k < 64; ++k) l8[i][k] = pps.scaling_matrices.m8x8[i][kZigzag8x8[k]];
  }
  return transform::level_scale_tables(l4, l8);
}

// One slice of a hand-made picture: parameter sets, header and state that a
// test adjusts, then decodes macroblock bits with.
struct SliceFixture {
  Sps sps;
  Pps pps;
  SliceHeader header;
  std::unique_ptr<PictureState> state;
  LevelScaleTables level_scale = transform::flat_level_scale_tables();
  RefPicList list0, list1;

  explicit SliceFixture(std::uint32_t w = 2, std::uint32_t h = 2, SliceType type = SliceType::I)
      : sps(small_sps(w, h)), state(make_state(sps)) {
    header.type = type;
    header.slice_type = std::uint32_t(type);
    header.slice_qp_y = 26;
    header.num_ref_idx_l0_active = 1;
    header.num_ref_idx_l1_active = 1;
  }
  std::unique_ptr<SliceContext> context() {
    return SliceContext::create(header, pps, sps, *state, list0, list1, level_scale);
  }
  // Decodes `bits` (the slice data, stop bit added) as one slice.
  std::expected<void, H264Error> decode(h264_stream_maker::BitWriter bits) {
    const std::vector<std::uint8_t> rbsp = bits.trailing().bytes();
    last = context();
    BitReader reader(rbsp);
    return cavlc::decode_slice_data(*last, reader);
  }
  // The context of the last decode, for its syntax fields.
  std::unique_ptr<SliceContext> last;
  const MbRecord& mb(std::uint32_t a) const { return state->mbs[a]; }
  std::uint8_t luma(std::size_t x, std::size_t y) const { return state->luma.data[y * state->luma.stride + x]; }
};

inline std::string failure(const std::expected<void, H264Error>& r) { return r ? "accepted" : r.error().display(); }

// I_16x16 with prediction mode `mode`, DC chroma, no coded residual: mb_type,
// intra_chroma_pred_mode, mb_qp_delta and an empty Intra16x16DCLevel block
// (coeff_token "1" when nC < 2).
inline void empty_i16x16(h264_stream_maker::BitWriter& w, unsigned mode = 2, std::int32_t qp_delta = 0,
                         unsigned mb_type_offset = 0) {
  w.ue(mb_type_offset + 1 + mode).ue(0).se(qp_delta).u(1, 1);
}

// The cropped planes of a picture, Y then Cb then Cr.
struct Planes {
  std::vector<std::uint8_t> bytes;
  std::uint32_t width = 0, height = 0;
};

inline Planes crop(const PictureState& s, const Sps& sps) {
  const PictureInfo info = PictureInfo::from_sps(sps, 0, false);
  Planes out;
  out.width = info.width;
  out.height = info.height;
  for (std::uint32_t y = 0; y < info.height; ++y)
    for (std::uint32_t x = 0; x < info.width; ++x)
      out.bytes.push_back(s.luma.data[(info.crop_top + y) * s.luma.stride + info.crop_left + x]);
  for (const auto* plane : {&s.cb, &s.cr})
    for (std::uint32_t y = 0; y < info.height / 2; ++y)
      for (std::uint32_t x = 0; x < info.width / 2; ++x)
        out.bytes.push_back(plane->data[(info.crop_top / 2 + y) * plane->stride + info.crop_left / 2 + x]);
  return out;
}

// Decodes every picture of an intra stream slice by slice; the first slice
// error fails the test. Pictures in decoding order.
inline std::vector<Planes> decode_intra_stream(const std::vector<std::uint8_t>& stream) {
  SpsTable sps_table{};
  PpsTable pps_table{};
  std::vector<Planes> pictures;
  std::unique_ptr<PictureState> state;
  std::shared_ptr<const Sps> sps;
  LevelScaleTables level_scale;
  RefPicList empty;
  const auto finish = [&] {
    if (!state) return;
    slicedec::advance_rows(*state, true);
    EXPECT_EQ(state->decoded, state->mbs.size());
    pictures.push_back(crop(*state, *sps));
    state.reset();
  };
  for (const nal::Unit unit : nal::split_annexb(stream)) {
    if (unit.empty()) continue;
    const std::uint8_t type = unit[0] & 0x1F;
    const std::vector<std::uint8_t> rbsp = nal::extract_rbsp(unit.subspan(1));
    if (type == 7) {
      auto s = Sps::parse(rbsp);
      EXPECT_TRUE(s.has_value());
      if (s) sps_table[s->seq_parameter_set_id] = std::make_shared<const Sps>(*s);
    } else if (type == 8) {
      auto p = Pps::parse(rbsp, sps_table);
      EXPECT_TRUE(p.has_value());
      if (p) pps_table[p->pic_parameter_set_id] = std::make_shared<const Pps>(*p);
    } else if (type == 1 || type == 5) {
      auto h = SliceHeader::parse(rbsp, std::uint8_t(unit[0] >> 5 & 3), type, pps_table, sps_table);
      EXPECT_TRUE(h.has_value()) << (h ? "" : h.error().display());
      if (!h) return pictures;
      if (h->first_mb_in_slice == 0) {
        finish();
        sps = h->sps;
        state = make_state(*sps, std::uint32_t(pictures.size()));
        level_scale = level_scale_of(*h->pps);
      }
      if (!state) return pictures;
      auto ctx = SliceContext::create(*h, *h->pps, *sps, *state, empty, empty, level_scale);
      BitReader reader(rbsp);
      for (std::uint64_t left = h->slice_data_start; left > 0;) {
        const auto n = std::uint32_t(std::min<std::uint64_t>(left, 64));
        (void)reader.read_bits(n);
        left -= n;
      }
      const auto r = ctx->pps->entropy_coding_mode_flag ? cabac::decode_slice_data(*ctx, rbsp)
                                                        : cavlc::decode_slice_data(*ctx, reader);
      EXPECT_TRUE(r.has_value()) << "picture " << pictures.size() << ": " << failure(r);
    }
  }
  finish();
  return pictures;
}

// ffmpeg's pictures of a stream, in output order, as yuv420p bytes.
inline std::optional<std::string> ffmpeg_pictures(const std::filesystem::path& stream) {
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffmpeg) return std::nullopt;
  return tool_run::run_tool(*ffmpeg, {"-v", "error", "-i", stream.string(), "-fps_mode", "passthrough", "-f",
                                      "rawvideo", "-pix_fmt", "yuv420p", "-"});
}

// The first differing sample of two pictures, "" when equal.
inline std::string first_difference(const Planes& got, const std::string& expected, std::size_t offset,
                                    std::size_t index) {
  const std::size_t luma = std::size_t(got.width) * got.height;
  const std::size_t chroma = std::size_t(got.width / 2) * (got.height / 2);
  for (std::size_t i = 0; i < got.bytes.size(); ++i) {
    if (offset + i >= expected.size()) return "ffmpeg gave fewer pictures";
    if (got.bytes[i] == std::uint8_t(expected[offset + i])) continue;
    const char* plane = i < luma ? "Y" : i < luma + chroma ? "Cb" : "Cr";
    const std::size_t k = i < luma ? i : (i - luma) % chroma;
    const std::size_t w = i < luma ? got.width : got.width / 2;
    return "picture " + std::to_string(index) + " plane " + plane + " x " + std::to_string(k % w) + " y " +
           std::to_string(k / w) + ": " + std::to_string(got.bytes[i]) + " instead of " +
           std::to_string(std::uint8_t(expected[offset + i]));
  }
  return "";
}

}  // namespace dravelin::video::h264_slice_harness
