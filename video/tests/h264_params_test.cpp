// Sequence and picture parameter sets: hand-made ones for the range checks,
// defaults and scaling lists, and those of ffmpeg-made streams against what
// ffprobe says about the stream.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "h264_stream_maker.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/params.hpp"
#include "video/h264/picture.hpp"

namespace dravelin::video {
namespace h264_params_test {

using h264::Pps;
using h264::Sps;
using h264_stream_maker::BitWriter;

// profile 100 with the given depths; with `scaling`, eight list flags of
// which only the first is set: Intra Y coded as all 8, or as the default
// list when `first_list_default`.
BitWriter high_sps(std::uint32_t chroma_format, std::uint32_t luma_minus8, std::uint32_t chroma_minus8,
                   bool scaling = false, bool first_list_default = false) {
  BitWriter w;
  // Profile 100, no constraint flags, level 40 and SPS id 0 come first; chroma_format follows at
  // once because the High profiles carry it right after the id.
  w.u(100, 8).u(0, 8).u(40, 8).ue(0).ue(chroma_format);
  // separate_colour_plane_flag exists only for 4:4:4; writing it for another format would shift
  // every later field by one bit.
  if (chroma_format == 3) w.flag(false);
  w.ue(luma_minus8).ue(chroma_minus8).flag(false).flag(scaling);
  if (scaling) {
    w.flag(true);
    if (first_list_default) {
      w.se(-8);  // nextScale 0 at once: the default list
    } else {
      // A zero delta keeps the running scale at its starting value of 8, so sixteen of them spell
      // out a list of 8s.
      for (int j = 0; j < 16; ++j) w.se(0);
    }
    // Seven unset flags make up the eight lists, which is the count for formats other than 4:4:4.
    // Each unset list is filled by the fall-back rule, so Cb and Cr take over what list 0 holds.
    for (int i = 1; i < 8; ++i) w.flag(false);
  }
  // The sizes are coded minus 1, so 119 and 67 give 120 x 68 macroblocks. The last two flags say
  // no cropping and no VUI. The stop bit is left to the caller, which has to call trailing()
  // before parsing.
  w.ue(0).ue(2).ue(1).flag(false).ue(119).ue(67).flag(true).flag(true).flag(false).flag(false);
  return w;
}

// Expects finished bits, with trailing() already called. A parse error is reported as a non-fatal
// failure and gives a null pointer, so a caller that dereferences the result has to assert it
// first.
std::shared_ptr<const Sps> parsed(const BitWriter& w) {
  auto sps = Sps::parse(w.bytes());
  EXPECT_TRUE(sps.has_value()) << (sps ? "" : sps.error().display());
  return sps ? std::make_shared<const Sps>(*sps) : nullptr;
}

// Success becomes the text "accepted", so a set that should have been refused shows up as a plain
// string mismatch.
std::string failure(const std::expected<Sps, H264Error>& r) { return r ? "accepted" : r.error().display(); }

}  // namespace h264_params_test

using namespace h264_params_test;

TEST(H264Params, BaselineSpsTakesTheDefaultsOfAbsentSyntax) {
  auto w = h264_stream_maker::baseline_sps_bits(3, 20, 15);
  auto sps = parsed(w.trailing());
  ASSERT_TRUE(sps);
  EXPECT_EQ(sps->profile_idc, 66);
  EXPECT_EQ(sps->level_idc, 30);
  EXPECT_EQ(sps->seq_parameter_set_id, 3u);
  // Profile 66 carries no chroma format, bit depth or scaling fields, so these values have to be
  // filled in by the parser: 4:2:0, 8 bits and flat matrices.
  EXPECT_EQ(sps->chroma_format_idc, 1u);
  EXPECT_EQ(sps->bit_depth_luma, 8u);
  EXPECT_EQ(sps->bit_depth_chroma, 8u);
  EXPECT_FALSE(sps->qpprime_y_zero_transform_bypass_flag);
  EXPECT_EQ(sps->scaling_matrices, h264::ScalingMatrices::flat());
  EXPECT_EQ(sps->pic_width_in_mbs, 20u);
  EXPECT_EQ(sps->pic_height_in_map_units, 15u);
  // The field holds the real width in bits. The syntax codes it minus 4, so 4 is the smallest
  // width there is.
  EXPECT_EQ(sps->log2_max_frame_num, 4u);
  EXPECT_EQ(sps->log2_max_pic_order_cnt_lsb, 4u);
  EXPECT_TRUE(Sps::check_supported(*sps).has_value());
}

TEST(H264Params, SpsRangeChecksAndTruncation) {
  // The data ends before level_idc here, and in the next check right where the SPS id should
  // start; both must give an error instead of a set with defaults.
  EXPECT_EQ(failure(Sps::parse(std::vector<std::uint8_t>{66, 0})), "bitstream error: unexpected end of bitstream");
  EXPECT_EQ(failure(Sps::parse(std::vector<std::uint8_t>{66, 0, 30})), "bitstream error: unexpected end of bitstream");
  BitWriter id;
  // Ids run from 0 to 31, so 32 is the first one outside. The bits are ended properly, so the
  // range check answers and not the end of the data.
  id.u(66, 8).u(0, 8).u(30, 8).ue(32);
  EXPECT_EQ(failure(Sps::parse(id.trailing().bytes())), "invalid bitstream: seq_parameter_set_id 32 out of range");
  // A coded 7 means 15 bits, one more than the 14 the standard allows.
  EXPECT_EQ(failure(Sps::parse(high_sps(1, 7, 0).trailing().bytes())), "invalid bitstream: bit depth out of range");
  // 1024 macroblocks (16384 samples) is the widest and tallest grid.
  EXPECT_TRUE(Sps::parse(h264_stream_maker::baseline_sps_bits(0, 1024, 1).trailing().bytes()).has_value());
  EXPECT_EQ(failure(Sps::parse(h264_stream_maker::baseline_sps_bits(0, 1025, 1).trailing().bytes())),
            "invalid bitstream: picture too large");
  EXPECT_EQ(failure(Sps::parse(h264_stream_maker::baseline_sps_bits(0, 1, 1025).trailing().bytes())),
            "invalid bitstream: picture too large");
}

TEST(H264Params, CroppingMustLeaveSamples) {
  // 1920x1088 coded, 4:2:0: bottom offset 4 crops 8 rows; 544 would crop all.
  const auto crop = [](std::uint32_t bottom) {
    BitWriter w;
    // Profile 77 has no chroma fields, so the frame_num size follows the id directly and the
    // format is taken as 4:2:0.
    w.u(77, 8).u(0, 8).u(40, 8).ue(0).ue(0).ue(2).ue(1).flag(false).ue(119).ue(67).flag(true).flag(true);
    // The offsets are written as left, right, top, bottom. In 4:2:0 frames one unit is two rows: 4
    // takes 8 from 1088 and leaves 1080, while 544 takes all 1088.
    w.flag(true).ue(0).ue(0).ue(0).ue(bottom).flag(false);
    return Sps::parse(w.trailing().bytes());
  };
  const auto ok = crop(4);
  ASSERT_TRUE(ok.has_value());
  const auto info = h264::PictureInfo::from_sps(*ok, 7, false);
  EXPECT_EQ(info.width, 1920u);
  EXPECT_EQ(info.height, 1080u);
  EXPECT_EQ(failure(crop(544)), "invalid bitstream: frame cropping exceeds picture size");
}

TEST(H264Params, CheckSupportedRefusesWhatIsNotDecoded) {
  auto interlaced = h264_stream_maker::baseline_sps_bits(0, 4, 4);
  // The flag after the two sizes is frame_mbs_only_flag. Unset, it brings
  // mb_adaptive_frame_field_flag with it, so five flags follow the sizes where high_sps writes
  // four.
  BitWriter field;
  // clang-format off
  field.u(66, 8).u(0, 8).u(30, 8).ue(0).ue(0).ue(2).ue(1).flag(false).ue(3).ue(3).flag(false).flag(false).flag(true)
      .flag(false).flag(false);
  // clang-format on
  const struct {
    BitWriter bits;
    const char* text;
  } cases[] = {
      {field, "unsupported: interlaced (field / MBAFF) coding"},
      {high_sps(2, 0, 0), "unsupported: chroma_format_idc 2 (only 4:2:0 is implemented)"},
      {high_sps(0, 0, 0), "unsupported: chroma_format_idc 0 (only 4:2:0 is implemented)"},
      {high_sps(1, 2, 0), "unsupported: bit depth luma 10 chroma 8 (only 8-bit is implemented)"},
      // 16384 x 16384 parses, but is past the pixel limit of a picture.
      {h264_stream_maker::baseline_sps_bits(0, 1024, 1024), "unsupported: picture too large"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The table is const and trailing() changes the writer it is called on, so the bits are
    // finished on a copy.
    auto bits = c.bits;
    const auto sps = parsed(bits.trailing());
    // Parsing has to succeed first: these sets are valid H.264, and only check_supported, as a
    // separate step, turns them down.
    ASSERT_TRUE(sps);
    const auto r = Sps::check_supported(*sps);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.text);
  }
  // 8192 x 8192 is exactly the limit.
  const auto square = parsed(h264_stream_maker::baseline_sps_bits(0, 512, 512).trailing());
  ASSERT_TRUE(square);
  EXPECT_TRUE(Sps::check_supported(*square).has_value());
}

TEST(H264Params, DpbSizeFollowsLevelRestrictionAndReferences) {
  // Level 4 allows 32768 macroblocks of storage; a picture of 120 x 68 has 8160, and 32768 / 8160
  // rounds down to 4 frames.
  Sps s;
  s.level_idc = 40;
  s.pic_width_in_mbs = 120;
  s.pic_height_in_map_units = 68;
  s.max_num_ref_frames = 1;
  EXPECT_EQ(Sps::dpb_size(s), 4u);
  // More reference frames than the level yields raise the size: 6 wins over 4.
  s.max_num_ref_frames = 6;
  EXPECT_EQ(Sps::dpb_size(s), 6u);
  s.max_num_ref_frames = 1;
  s.vui = h264::Vui{};
  s.vui->bitstream_restriction = h264::BitstreamRestriction{};
  // An explicit max_dec_frame_buffering takes the place of the level's figure, so the size falls
  // from 4 to 2.
  s.vui->bitstream_restriction->max_dec_frame_buffering = 2;
  EXPECT_EQ(Sps::dpb_size(s), 2u);
  h264::Dpb dpb;
  dpb.set_limits(s);
  // Only max_dec_frame_buffering was set in the restriction; with its other fields at their
  // defaults no picture is held back for reordering, although the buffer has room for two.
  EXPECT_EQ(dpb.waiting_limit, 0u);
  Sps level1b;
  level1b.profile_idc = 66;
  level1b.level_idc = 11;
  // This is constraint_set3_flag at its place in the SPS byte. With profile 66 and level_idc 11 it
  // means level 1b, whose limit is 396 macroblocks. Under profile 100 the same bit does not, so
  // level 1.1 with 900 applies below.
  level1b.constraint_flags = 0x10;
  level1b.pic_width_in_mbs = 11;
  level1b.pic_height_in_map_units = 9;  // 99 macroblocks: 396 / 99 = 4
  EXPECT_EQ(Sps::dpb_size(level1b), 4u);
  level1b.profile_idc = 100;  // 900 / 99 = 9
  EXPECT_EQ(Sps::dpb_size(level1b), 9u);
  Sps hd;
  // Level 3.1 allows 18000 macroblocks, and 80 x 45 is 3600, which gives 5 frames. Without a VUI
  // nothing bounds the reordering, so the waiting limit is the whole size.
  hd.level_idc = 31;
  hd.pic_width_in_mbs = 80;
  hd.pic_height_in_map_units = 45;
  hd.max_num_ref_frames = 4;
  dpb.set_limits(hd);
  EXPECT_EQ(dpb.size, 5u);
  EXPECT_EQ(dpb.waiting_limit, 5u);
  hd.profile_idc = 100;
  hd.constraint_flags = 0x10;  // intra-only: nothing waits
  dpb.set_limits(hd);
  EXPECT_EQ(dpb.waiting_limit, 0u);
  // 10000 macroblocks are far beyond level 1's 396, so the division gives 0; the size must still
  // come out as at least one frame.
  Sps huge;
  huge.level_idc = 10;
  huge.pic_width_in_mbs = 100;
  huge.pic_height_in_map_units = 100;
  EXPECT_EQ(Sps::dpb_size(huge), 1u);
}

TEST(H264Params, PpsDefaultsTailAndMissingSps) {
  h264::SpsTable table{};
  // Only slot 0 is filled. A PPS is parsed against the SPS it names, which the missing-SPS case
  // below relies on.
  table[0] = parsed(h264_stream_maker::baseline_sps_bits(0, 4, 4).trailing());
  // Ends after redundant_pic_cnt_present_flag: the optional tail is absent.
  BitWriter w;
  // clang-format off
  w.ue(2).ue(0).flag(true).flag(false).ue(0).ue(3).ue(0).flag(true).u(1, 2).se(-4).se(1).se(3).flag(true).flag(false)
      .flag(true);
  // clang-format on
  const auto pps = Pps::parse(w.trailing().bytes(), table);
  ASSERT_TRUE(pps.has_value()) << pps.error().display();
  EXPECT_EQ(pps->pic_parameter_set_id, 2u);
  EXPECT_TRUE(pps->entropy_coding_mode_flag);
  // Reference counts are coded minus 1: the written 3 and 0 become 4 and 1.
  EXPECT_EQ(pps->num_ref_idx_l0_default_active, 4u);
  EXPECT_EQ(pps->num_ref_idx_l1_default_active, 1u);
  EXPECT_TRUE(pps->weighted_pred_flag);
  EXPECT_EQ(pps->weighted_bipred_idc, 1u);
  // QP and QS are coded as offsets from 26: -4 gives 22 and +1 gives 27.
  EXPECT_EQ(pps->pic_init_qp, 22);
  EXPECT_EQ(pps->pic_init_qs, 27);
  EXPECT_EQ(pps->chroma_qp_index_offset, 3);
  // The second chroma offset belongs to the absent tail and so repeats the first, 3. Stop and
  // alignment bits must not be mistaken for a tail.
  EXPECT_EQ(pps->second_chroma_qp_index_offset, 3);
  EXPECT_FALSE(pps->transform_8x8_mode_flag);
  EXPECT_TRUE(pps->redundant_pic_cnt_present_flag);

  const auto missing = Pps::parse(h264_stream_maker::plain_pps_bits(0, 3).trailing().bytes(), table);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "missing parameter set: SPS 3 for PPS 0");

  BitWriter bad_offset = h264_stream_maker::plain_pps_bits(0, 0);
  // This is the optional tail: 8x8 transform on, no scaling matrix, then the second chroma offset.
  // The range is -12 to 12, so 13 is just outside.
  bad_offset.flag(true).flag(false).se(13);
  const auto bad = Pps::parse(bad_offset.trailing().bytes(), table);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().display(), "invalid bitstream: second_chroma_qp_index_offset out of range");
}

TEST(H264Params, ScalingListsFallBackByRuleAOrB) {
  // Builds a PPS that announces a scaling matrix but sends none of its lists, so each result comes
  // from the fall-back alone. With the 8x8 transform off, only the six 4x4 flags are present.
  const auto pps_with_empty_lists = [](const std::shared_ptr<const Sps>& sps) {
    h264::SpsTable table{};
    table[0] = sps;
    BitWriter w = h264_stream_maker::plain_pps_bits(0, 0);
    w.flag(false).flag(true);
    for (int i = 0; i < 6; ++i) w.flag(false);
    w.se(0);
    auto pps = Pps::parse(w.trailing().bytes(), table);
    EXPECT_TRUE(pps.has_value());
    // A failed parse returns default-made matrices, so the test goes on to its comparisons without
    // touching an empty result.
    return pps ? pps->scaling_matrices : h264::ScalingMatrices{};
  };
  // No SPS matrix: the default lists (rule A); raster position 1 holds the
  // second zig-zag entry, position 4 the third.
  const auto plain = parsed(high_sps(1, 0, 0).trailing());
  const auto a = pps_with_empty_lists(plain);
  EXPECT_EQ(a.m4x4[0][0], 6);
  EXPECT_EQ(a.m4x4[0][1], 13);
  EXPECT_EQ(a.m4x4[0][15], 42);
  EXPECT_EQ(a.m4x4[3][0], 10);
  // List 5 falls back through list 4 to list 3, the first Inter list, and so ends with the Inter
  // default's last value.
  EXPECT_EQ(a.m4x4[5][15], 34);
  // A first delta of -8 selects the default list.
  const auto defaulted = parsed(high_sps(1, 0, 0, true, true).trailing());
  ASSERT_TRUE(defaulted);
  EXPECT_EQ(defaulted->scaling_matrices.m4x4[0], a.m4x4[0]);
  EXPECT_EQ(defaulted->scaling_matrices.m8x8[0][8], 10);  // third zig-zag entry of Default_8x8_Intra
  // Only two 8x8 flags follow the six 4x4 ones, so 8x8 list 2 is never sent in this set; it has to
  // be derived from list 0.
  EXPECT_EQ(defaulted->scaling_matrices.m8x8[2], defaulted->scaling_matrices.m8x8[0]);
  // An SPS with its own Intra Y list: the PPS takes it (rule B), and its Cb
  // and Cr lists copy it.
  const auto own = parsed(high_sps(1, 0, 0, true, false).trailing());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->scaling_lists.list4x4[0][15], 8);
  EXPECT_EQ(own->scaling_lists.list4x4[2][0], 8);
  const auto b = pps_with_empty_lists(own);
  EXPECT_EQ(b.m4x4[0][5], 8);
  EXPECT_EQ(b.m4x4[1][5], 8);
  // The SPS sent no list 3 either and had itself fallen back to the default, so rule B hands the
  // PPS the same Inter values as rule A did.
  EXPECT_EQ(b.m4x4[3], a.m4x4[3]);

  BitWriter bad;
  // The set flag says that a list follows and is read by parse_scaling_list itself. The delta may
  // go from -128 to 127, so -129 is the first value below.
  bad.flag(true).se(-129);
  h264_stream_maker::BitWriter copy = bad;
  auto bytes = copy.trailing().bytes();
  BitReader reader(bytes);
  const auto r = h264::parse_scaling_list(reader, 6, nullptr);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "invalid bitstream: delta_scale out of range");
}

TEST(H264Params, VuiToleratesMissingOrBrokenRestriction) {
  // aspect 2 (12:11), no other part, pic_struct flag, then the data end.
  BitWriter w;
  w.flag(true).u(2, 8).flag(false).flag(true).u(5, 3).flag(true).flag(true).u(1, 8).u(1, 8).u(1, 8);
  // Chroma location, timing, the two HRD flags and the pic_struct flag are all unset;
  // bitstream_restriction_flag, which would come next, is not written.
  w.flag(false).flag(false).flag(false).flag(false).flag(false);
  auto bytes = w.bytes();
  {
    // 45 bits were written, and 45 / 8 keeps 5 whole bytes. That cuts the data right after
    // matrix_coefficients, before the five closing flags, which are required.
    BitReader reader(std::span<const std::uint8_t>(bytes).first(w.bit_count() / 8));
    // Too short: the last flags are missing.
    EXPECT_FALSE(h264::parse_vui(reader).has_value());
  }
  // All 45 bits take six bytes, leaving three spare bits after the last flag; no restriction may
  // be made out of them.
  BitReader reader(bytes);
  const auto vui = h264::parse_vui(reader);
  ASSERT_TRUE(vui.has_value());
  EXPECT_EQ(vui->sar_width, 12);
  EXPECT_EQ(vui->sar_height, 11);
  EXPECT_TRUE(vui->video_full_range_flag);
  EXPECT_EQ(vui->matrix_coefficients, 1);
  EXPECT_FALSE(vui->bitstream_restriction.has_value());
  // A restriction cut short is dropped, the VUI kept.
  BitWriter cut = w;
  // The restriction is announced, but ends after its first ue value, so max_dec_frame_buffering
  // and others are missing. Unlike the flags before, this part is optional enough for the VUI to
  // survive.
  cut.flag(true).flag(true).ue(2);
  auto cut_bytes = cut.bytes();
  BitReader cut_reader(cut_bytes);
  const auto kept = h264::parse_vui(cut_reader);
  ASSERT_TRUE(kept.has_value());
  EXPECT_FALSE(kept->bitstream_restriction.has_value());
  BitWriter hrd;
  // The count is coded minus 1 and may be at most 31, so 32 is the first value refused.
  hrd.ue(32);
  auto hrd_bytes = hrd.trailing().bytes();
  BitReader hrd_reader(hrd_bytes);
  const auto too_many = h264::parse_hrd(hrd_reader);
  ASSERT_FALSE(too_many.has_value());
  EXPECT_EQ(too_many.error().display(), "invalid bitstream: cpb_cnt_minus1 out of range");
}

// The parameter sets of libx264 streams: profile, level and cropped size as
// ffprobe reports them, and the refusal of what is not decoded.
TEST(H264Params, EncoderStreamsAgreeWithFfprobe) {
  auto& streams = h264_stream_maker::Streams::get();
  // Besides sparing machines without the tools, this guards the later use of streams.ffprobe(),
  // which is dereferenced unchecked.
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  // clang-format off
  const struct {
    const char* name;
    // Sizes that are not multiples of 16 exercise cropping: 178x98 is coded as 12 x 7 macroblocks,
    // 192x112, and 1920x1080 as 1920x1088.
    const char* size;
    std::vector<std::string> args;
    // Where the arguments name no profile, the encoder picks it from the tools in use: ultrafast
    // ends up at 66, while 10-bit, 4:2:2 and 4:4:4 need 110, 122 and 244.
    int profile;
    const char* refusal;  // nullptr: decodable
  } cases[] = {
      {"baseline", "64x48", {"-profile:v", "baseline", "-x264-params", "slices=3"}, 66, nullptr},
      {"high_cqm", "178x98", {"-profile:v", "high", "-x264-params", "8x8dct=1:cabac=0:cqm=jvt"}, 100, nullptr},
      {"full_hd", "1920x1080", {"-preset", "ultrafast", "-frames:v", "2"}, 66, nullptr},
      {"ten_bit", "64x48", {"-pix_fmt", "yuv420p10le"}, 110,
       "unsupported: bit depth luma 10 chroma 10 (only 8-bit is implemented)"},
      {"four22", "64x48", {"-pix_fmt", "yuv422p"}, 122, "unsupported: chroma_format_idc 2 (only 4:2:0 is implemented)"},
      {"four44", "64x48", {"-pix_fmt", "yuv444p"}, 244, "unsupported: chroma_format_idc 3 (only 4:2:0 is implemented)"},
      {"interlaced", "64x48", {"-x264-params", "interlaced=1"}, 100, "unsupported: interlaced (field / MBAFF) coding"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto path = streams.stream(c.name, c.size, c.args);
    ASSERT_TRUE(path.has_value());
    const auto bytes = h264_stream_maker::read_file(*path);
    H264Decoder decoder;
    for (const auto unit : nal::split_annexb(bytes)) {
      // The low five bits of the first byte are the NAL unit type; 7 is an SPS and 8 a PPS.
      const std::uint8_t type = unit[0] & 0x1F;
      if (type == 7 || type == 8) {
        // Parameter sets have to be accepted even for streams that are refused later, since
        // storing them is not decoding. Slices are held back here so that the tables can be
        // inspected first.
        ASSERT_TRUE(decoder.decode_nal(unit, 0).has_value());
      }
    }
    const auto& sps = decoder.sps_table()[0];
    ASSERT_TRUE(sps);
    ASSERT_TRUE(decoder.pps_table()[0]);
    const auto out =
        tool_run::run_tool(*streams.ffprobe(), {"-v", "error", "-show_streams", "-of", "json", path->string()});
    ASSERT_TRUE(out.has_value());
    const auto probe = nlohmann::json::parse(*out)["streams"][0];
    EXPECT_EQ(sps->profile_idc, c.profile);
    EXPECT_EQ(int(sps->level_idc), probe["level"].get<int>());
    // ffprobe's width and height are the cropped ones, so they are compared with PictureInfo and
    // not with the macroblock counts.
    const auto info = h264::PictureInfo::from_sps(*sps, 0, false);
    EXPECT_EQ(int(info.width), probe["width"].get<int>());
    EXPECT_EQ(int(info.height), probe["height"].get<int>());
    const auto supported = Sps::check_supported(*sps);
    if (c.refusal) {
      ASSERT_FALSE(supported.has_value());
      EXPECT_EQ(supported.error().display(), c.refusal);
      // The first slice of the stream meets the same refusal.
      const auto r = decoder.decode(bytes, 1);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(), c.refusal);
    } else {
      EXPECT_TRUE(supported.has_value());
    }
  }
}

}  // namespace dravelin::video
