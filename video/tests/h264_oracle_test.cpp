// libx264 streams decoded picture by picture against ffmpeg's own decode:
// every picture, every plane, in output order, the first difference named
// by picture, plane and position.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "h264_stream_maker.hpp"
#include "tool_run.hpp"
#include "video/h264/decoder.hpp"

namespace dravelin::video {
namespace h264_oracle_test {

using Bytes = std::vector<std::uint8_t>;
using h264_stream_maker::BitWriter;
namespace fs = std::filesystem;

// One picture's planes, packed as ffmpeg's yuv420p raw video packs them.
struct Planes {
  std::uint32_t width = 0, height = 0;
  Bytes y, cb, cr;
};

// Splits ffmpeg's raw output into pictures of the size.
std::vector<Planes> split_raw(const std::string& raw, std::uint32_t width, std::uint32_t height) {
  // Chroma sizes are halves rounded up, so 3 luma columns have 2 chroma columns. For 64x48 a
  // picture is 3072 + 2 * 768 = 4608 bytes.
  const std::uint32_t cw = width - width / 2, ch = height - height / 2;
  const std::size_t luma = std::size_t(width) * height, chroma = std::size_t(cw) * ch, frame = luma + 2 * chroma;
  std::vector<Planes> out;
  // The test on frame keeps a zero size from looping forever, and an incomplete picture at the end
  // of the data is left out.
  for (std::size_t at = 0; frame != 0 && at + frame <= raw.size(); at += frame) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + at;
    out.push_back(
        {width, height, Bytes(p, p + luma), Bytes(p + luma, p + luma + chroma), Bytes(p + luma + chroma, p + frame)});
  }
  return out;
}

Planes planes_of(const DecodedFrame& f) { return {f.width, f.height, f.y, f.cb, f.cr}; }

// "" when both lists are equal; else the first difference: a count or size,
// or picture, plane, x, y and both values.
std::string first_difference(const std::vector<Planes>& got, const std::vector<Planes>& want) {
  // Only the pictures that both lists have are compared here; a difference in count is reported
  // last, so a wrong picture is named ahead of a missing one.
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    const Planes& g = got[i];
    const Planes& w = want[i];
    std::ostringstream where;
    if (g.width != w.width || g.height != w.height) {
      where << "picture " << i << ": size " << g.width << "x" << g.height << ", expected " << w.width << "x"
            << w.height;
      return where.str();
    }
    const std::uint32_t cw = w.width - w.width / 2;
    const struct {
      const char* name;
      const Bytes& a;
      const Bytes& b;
      std::uint32_t stride;
    } planes[] = {{"Y", g.y, w.y, w.width}, {"Cb", g.cb, w.cb, cw}, {"Cr", g.cr, w.cr, cw}};
    for (const auto& p : planes) {
      if (p.a.size() != p.b.size()) {
        where << "picture " << i << " plane " << p.name << ": " << p.a.size() << " bytes, expected " << p.b.size();
        return where.str();
      }
      for (std::size_t k = 0; k < p.a.size(); ++k) {
        if (p.a[k] == p.b[k]) continue;
        where << "picture " << i << " plane " << p.name << " x " << k % p.stride << " y " << k / p.stride << ": "
              << int(p.a[k]) << ", expected " << int(p.b[k]);
        return where.str();
      }
    }
  }
  if (got.size() != want.size()) {
    return std::to_string(got.size()) + " pictures, expected " + std::to_string(want.size());
  }
  return "";
}

struct Row {
  const char* name;
  const char* size;
  std::vector<std::string> args;
  const char* seconds = "0.4";  // of the test pattern at 25 pictures a second
};

// The tests pick their row by its index in this list. A name must be unique and made of letters,
// digits and underscores, as it becomes part of the test name and of the stream name.
const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"intra_cavlc_plain", "64x48", {"-profile:v", "baseline", "-x264-params", "keyint=1:no-deblock=1"}},
      {"intra_cavlc", "64x48", {"-profile:v", "baseline", "-x264-params", "keyint=1"}},
      {"intra_cabac_plain", "64x48", {"-profile:v", "main", "-x264-params", "keyint=1:no-deblock=1"}},
      {"baseline_slices", "64x48", {"-profile:v", "baseline", "-x264-params", "slices=3"}},
      {"main_pyramid", "64x48", {"-profile:v", "main", "-bf", "3", "-x264-params", "b-pyramid=strict"}},
      {"high_8x8_cavlc_cqm", "64x48", {"-profile:v", "high", "-x264-params", "8x8dct=1:cabac=0:cqm=jvt"}},
      {"high_8x8_cabac", "64x48", {"-profile:v", "high", "-bf", "2", "-x264-params", "8x8dct=1"}},
      {"partitions_all", "64x48", {"-bf", "2", "-x264-params", "partitions=all"}},
      {"direct_temporal", "64x48", {"-bf", "3", "-x264-params", "direct=temporal"}},
      {"weighted_fade", "64x48", {"-vf", "fade=in:0:8", "-bf", "2", "-x264-params", "weightp=2:weightb=1"}},
      {"deblock_offsets", "64x48", {"-bf", "2", "-x264-params", "deblock=-3,2"}},
      {"no_deblock", "64x48", {"-bf", "2", "-x264-params", "no-deblock=1"}},
      {"constrained_intra", "64x48", {"-x264-params", "constrained-intra=1"}},
      {"qp4_noise", "64x48", {"-vf", "noise=alls=60:allf=t", "-x264-params", "qp=4"}},
      {"fast_motion", "64x48", {"-vf", "scroll=horizontal=0.09:vertical=0.05", "-bf", "2"}},
      {"open_gop", "64x48", {"-g", "4", "-bf", "2", "-x264-params", "open-gop=1"}},
      {"size_16x16", "16x16", {"-bf", "2"}},
      {"size_178x98", "178x98", {"-bf", "2"}},
      // Four pictures: the sanitized test run decodes them too.
      {"size_1920x1080", "1920x1080", {"-profile:v", "high", "-bf", "2"}, "0.16"},
  };
  return r;
}

std::pair<std::uint32_t, std::uint32_t> size_of(const std::string& size) {
  const auto x = size.find('x');
  return {std::uint32_t(std::stoul(size.substr(0, x))), std::uint32_t(std::stoul(size.substr(x + 1)))};
}

// The comparison names the first differing sample exactly, and counts.
TEST(H264Oracle, FirstDifferenceIsNamed) {
  Planes a{3, 3, Bytes(9, 10), Bytes(4, 20), Bytes(4, 30)};
  Planes b = a;
  EXPECT_EQ(first_difference({a, a}, {a, b}), "");
  // Index 3 at chroma stride 2 is x 3 % 2 = 1 and y 3 / 2 = 1. In the next case luma index 5 at
  // stride 3 is x 2, y 1.
  b.cr[3] = 31;
  EXPECT_EQ(first_difference({a, a}, {a, b}), "picture 1 plane Cr x 1 y 1: 30, expected 31");
  b = a;
  b.y[5] = 0;
  EXPECT_EQ(first_difference({a}, {b}), "picture 0 plane Y x 2 y 1: 10, expected 0");
  EXPECT_EQ(first_difference({a}, {a, a}), "1 pictures, expected 2");
  b = a;
  b.height = 4;
  EXPECT_EQ(first_difference({a}, {b}), "picture 0: size 3x3, expected 3x4");
}

class H264OracleRows : public ::testing::TestWithParam<std::size_t> {};

// Decodes the samples of a stream and compares every picture with ffmpeg's
// decode of the whole stream; a valid stream also decodes without errors.
void expect_ffmpeg_pictures(const fs::path& path, const std::vector<Bytes>& samples, std::uint32_t width,
                            std::uint32_t height) {
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg.has_value());
  // passthrough keeps ffmpeg from repeating or dropping pictures to suit a frame rate, which would
  // shift the later comparisons. The pixel format has to be the layout that split_raw cuts apart.
  const auto raw = tool_run::run_tool(*ffmpeg, {"-v", "error", "-i", path.string(), "-fps_mode", "passthrough", "-f",
                                                "rawvideo", "-pix_fmt", "yuv420p", "-"});
  ASSERT_TRUE(raw.has_value()) << "ffmpeg could not decode the stream";
  const std::vector<Planes> want = split_raw(*raw, width, height);
  // Without this, two empty lists would compare as equal.
  ASSERT_FALSE(want.empty());

  H264Decoder decoder;
  std::vector<Planes> got;
  std::string first_error;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto r = decoder.decode(samples[i], i);
    // The first error alone is kept, as later ones may follow from it, and decoding goes on so
    // that the comparison can still tell where the output departs.
    if (!r && first_error.empty()) first_error = "sample " + std::to_string(i) + ": " + r.error().display();
    // A refused sample has no list in r; the pictures finished by then are taken from the decoder,
    // so that they keep their place in the order.
    for (const DecodedFrame& f : r ? *r : decoder.take_output()) got.push_back(planes_of(f));
  }
  for (const DecodedFrame& f : decoder.flush()) got.push_back(planes_of(f));
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(first_difference(got, want), "");
}

TEST_P(H264OracleRows, EveryPictureEqualsFfmpegs) {
  const Row& row = rows()[GetParam()];
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  // Names shared with other tests' streams would fetch those.
  const auto path = streams.stream_of(std::string("oracle_") + row.name,
                                      std::string("testsrc2=s=") + row.size + ":d=" + row.seconds, row.args);
  ASSERT_TRUE(path.has_value()) << "ffmpeg could not make the stream";
  // These are the sizes asked of the encoder, so pictures have to come out cropped: 178x98 is
  // coded in whole macroblocks as 192x112.
  const auto [width, height] = size_of(row.size);
  expect_ffmpeg_pictures(*path, h264_stream_maker::access_units(h264_stream_maker::read_file(*path)), width, height);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264OracleRows, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return rows()[info.param].name; });

// Streams libx264 does not make: the headers of a Baseline stream rewritten
// (POC type 1, frame_num gaps, long-term references and every marking
// operation, list modifications), and I_PCM pictures written whole.

// A Baseline stream of one slice per picture, parsed for rewriting.
struct Parsed {
  h264::Sps sps;
  h264::Pps pps;
  // Kept as read, since no rewrite changes the PPS and emit() sends it out again; the SPS is
  // written anew from its fields.
  Bytes pps_rbsp;
  struct Slice {
    h264::SliceHeader header;
    Bytes rbsp;
  };
  std::vector<Slice> slices;
};

std::optional<Parsed> parse_stream(const Bytes& stream) {
  Parsed out;
  h264::SpsTable sps_table{};
  h264::PpsTable pps_table{};
  // Parameter sets must come before the units that refer to them: a PPS is parsed against the SPS
  // table, a slice header against both. Units of other types, such as SEI, are dropped.
  for (const nal::Unit unit : nal::split_annexb(stream)) {
    const std::uint8_t type = unit[0] & 0x1F;
    const Bytes rbsp = nal::extract_rbsp(unit.subspan(1));
    if (type == 7) {
      auto sps = h264::Sps::parse(rbsp);
      if (!sps) return std::nullopt;
      out.sps = *sps;
      sps_table[sps->seq_parameter_set_id] = std::make_shared<const h264::Sps>(*sps);
    } else if (type == 8) {
      auto pps = h264::Pps::parse(rbsp, sps_table);
      if (!pps) return std::nullopt;
      out.pps = *pps;
      out.pps_rbsp = rbsp;
      pps_table[pps->pic_parameter_set_id] = std::make_shared<const h264::Pps>(*pps);
    } else if (type == 1 || type == 5) {
      auto h = h264::SliceHeader::parse(rbsp, (unit[0] >> 5) & 3, type, pps_table, sps_table);
      // A slice that starts after macroblock 0 means several slices in a picture. The rewrites
      // count one slice as one picture, so such a stream is refused.
      if (!h || h->first_mb_in_slice != 0) return std::nullopt;
      out.slices.push_back({std::move(*h), rbsp});
    }
  }
  return out;
}

// The samples of the rewritten stream: the parameter sets with the first
// picture, then a picture per sample.
std::vector<Bytes> emit(const Parsed& p) {
  std::vector<Bytes> samples;
  for (const auto& slice : p.slices) {
    Bytes sample;
    if (samples.empty()) {
      sample = h264_stream_maker::annexb_unit(0x67, h264_stream_maker::sps_bits(p.sps).trailing().bytes());
      const auto pps = h264_stream_maker::annexb_unit(0x68, p.pps_rbsp);
      sample.insert(sample.end(), pps.begin(), pps.end());
    }
    BitWriter w;
    // Written against the rewritten SPS, as it decides which fields are present and how wide
    // frame_num is.
    h264_stream_maker::slice_header_bits(w, slice.header, p.sps, p.pps);
    // The new header may end at another bit than the old one, so the data can shift within its
    // bytes. CAVLC data allows that, having no alignment before the first macroblock; CABAC data
    // would have to start on a byte boundary.
    h264_stream_maker::copy_slice_data(w, slice.rbsp, slice.header.slice_data_start);
    const auto header_byte = std::uint8_t((slice.header.nal_ref_idc << 5) | (slice.header.idr ? 5 : 1));
    const auto unit = h264_stream_maker::annexb_unit(header_byte, w.trailing().bytes());
    sample.insert(sample.end(), unit.begin(), unit.end());
    samples.push_back(std::move(sample));
  }
  return samples;
}

// What a and b mean depends on op. mmco(1, 0) names the picture one before the current; mmco(3, 0,
// 1) makes that picture long-term 1; for op 4, a is the highest long-term index plus one; op 5
// takes neither.
h264::MemoryManagementOperation mmco(std::uint32_t op, std::uint32_t a = 0, std::uint32_t b = 0) {
  h264::MemoryManagementOperation m;
  m.memory_management_control_operation = op;
  if (op == 1 || op == 3) m.difference_of_pic_nums_minus1 = a;
  if (op == 2) m.long_term_pic_num = a;
  if (op == 3) m.long_term_frame_idx = b;
  if (op == 6) m.long_term_frame_idx = a;
  if (op == 4) m.max_long_term_frame_idx_plus1 = a;
  return m;
}

void mark(h264::SliceHeader& h, std::vector<h264::MemoryManagementOperation> ops) {
  h.adaptive_ref_pic_marking_mode_flag = true;
  h.mmcos = std::move(ops);
}

// 25 pictures, one reference each, frame_num wrapping at 16.
void poc_type_1(Parsed& p) {
  // Has to agree with the i % 16 below. Picture 16 is sent as frame_num 0, and a decoder adds 16
  // for the wrap, so the order count keeps rising.
  p.sps.log2_max_frame_num = 4;
  p.sps.pic_order_cnt_type = 1;
  // Slice headers then carry no order count deltas, and the order follows from frame_num and
  // nal_ref_idc alone.
  p.sps.delta_pic_order_always_zero_flag = true;
  // Matters for the last picture, frame 24. As a non-reference it counts 23 frames, which is 11
  // cycles of 6 plus 4, or 70; this offset makes it 71, just after picture 23 at 70.
  p.sps.offset_for_non_ref_pic = 1;
  p.sps.offset_for_top_to_bottom_field = 0;
  // Two steps make a cycle that adds 6: pictures 0 to 4 get the counts 0, 4, 6, 10 and 12.
  p.sps.offset_for_ref_frame = {4, 2};
  for (std::size_t i = 0; i < p.slices.size(); ++i) p.slices[i].header.frame_num = std::uint32_t(i % 16);
  // The last picture is not a reference: one less frame, plus the offset.
  p.slices.back().header.nal_ref_idc = 0;
}

// Pictures 3, 4 and 9 left out, frame_num kept: the decoders fill the gaps.
void frame_num_gaps(Parsed& p) {
  p.sps.gaps_in_frame_num_value_allowed_flag = true;
  // Erased from the back, because each erase moves the later pictures down: with 3 removed first,
  // index 4 would be the old picture 5.
  for (const std::size_t i : {9u, 4u, 3u}) p.slices.erase(p.slices.begin() + std::ptrdiff_t(i));
}

// Long-term references made by the IDR, by MMCO 6 and MMCO 3, dropped by
// MMCO 2 and 4, a short-term one dropped by MMCO 1, list modifications
// choosing long-term pictures, and MMCO 5 restarting the frame numbers.
void long_term(Parsed& p) {
  // The base stream is made with one reference, but the operations below hold up to four: after
  // picture 3 these are 1 and 3 as short-term, 0 and 2 as long-term.
  p.sps.max_num_ref_frames = 4;
  auto& s = p.slices;
  s[0].header.long_term_reference_flag = true;     // IDR: long-term 0
  // An IDR marked long-term limits long-term indices to 0, so mmco(4, 4) first raises the limit to
  // 3; without it, index 2 in mmco(6, 2) would be out of range.
  mark(s[2].header, {mmco(4, 4), mmco(6, 2)});     // 2: long-term 2
  s[3].header.modifications_l0 = {{2, 2}};         // 3 predicts from 2
  mark(s[4].header, {mmco(2, 0), mmco(3, 0, 1)});  // IDR unused, 3 long-term 1
  s[5].header.modifications_l0 = {{2, 1}};         // 5 predicts from 3
  mark(s[6].header, {mmco(1, 0)});                 // 5 unused
  // Code 0 steps back by the value plus one, so 7 - (2 + 1) = 4, a short-term picture. Code 2 in
  // the lines above names a long-term number directly.
  s[7].header.modifications_l0 = {{0, 2}};         // 7 predicts from 4
  mark(s[8].header, {mmco(5)});                    // everything unused, frame numbers restart
  const std::uint32_t max_frame_num = 1u << p.sps.log2_max_frame_num;
  // Picture 8 counts as frame_num 0 after MMCO 5, so picture 9 has to be 1. The modulo keeps the
  // value inside the field width given by the SPS.
  for (std::size_t i = 9; i < s.size(); ++i) s[i].header.frame_num = std::uint32_t(i - 8) % max_frame_num;
}

struct RewrittenRow {
  const char* name;
  void (*rewrite)(Parsed&);
};

const std::vector<RewrittenRow>& rewritten_rows() {
  static const std::vector<RewrittenRow> r = {
      {"poc_type_1", poc_type_1},
      {"frame_num_gaps", frame_num_gaps},
      {"long_term", long_term},
  };
  return r;
}

class H264OracleRewritten : public ::testing::TestWithParam<std::size_t> {};

TEST_P(H264OracleRewritten, EveryPictureEqualsFfmpegs) {
  const RewrittenRow& row = rewritten_rows()[GetParam()];
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  const auto base =
      streams.stream_of("oracle_rewrite_base", "testsrc2=s=64x48:d=1,scroll=horizontal=0.02:vertical=0.01",
                        {"-profile:v", "baseline", "-x264-params", "ref=1:keyint=250:scenecut=0"});
  ASSERT_TRUE(base.has_value()) << "ffmpeg could not make the stream";
  auto parsed = parse_stream(h264_stream_maker::read_file(*base));
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->slices.size(), 25u);
  // The slice data was coded for other references, so the rewritten pictures need not look like
  // the source; what counts is that both decoders make the same of them.
  row.rewrite(*parsed);
  const std::vector<Bytes> samples = emit(*parsed);
  const fs::path path = streams.folder() / ("oracle_" + std::string(row.name) + ".h264");
  {
    // The inner scope closes the file, and so writes out its buffer, before ffmpeg reads it.
    std::ofstream out(path, std::ios::binary);
    for (const Bytes& sample : samples)
      out.write(reinterpret_cast<const char*>(sample.data()), std::streamsize(sample.size()));
  }
  expect_ffmpeg_pictures(path, samples, 64, 48);
}

INSTANTIATE_TEST_SUITE_P(Streams, H264OracleRewritten, ::testing::Range<std::size_t>(0, rewritten_rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) {
                           return rewritten_rows()[info.param].name;
                         });

// An IDR picture of I_PCM macroblocks, alone and followed by a P picture of
// skipped ones.
TEST(H264Oracle, PcmPicturesEqualFfmpegs) {
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  Bytes first =
      h264_stream_maker::annexb_unit(0x67, h264_stream_maker::baseline_sps_bits(0, 3, 2, 2).trailing().bytes());
  const auto pps = h264_stream_maker::annexb_unit(0x68, h264_stream_maker::plain_pps_bits(0, 0).trailing().bytes());
  first.insert(first.end(), pps.begin(), pps.end());
  BitWriter idr;
  // first_mb 0, type 7 (I), PPS 0, frame_num 0, idr_pic_id 0, two marking flags, QP delta 0. No
  // order count is written, so the SPS has to use a type that puts none in the header.
  idr.ue(0).ue(7).ue(0).u(0, 4).ue(0).flag(false).flag(false).se(0);
  std::uint32_t seed = 12345;
  for (int mb = 0; mb < 6; ++mb) {
    idr.ue(25);
    while (idr.bit_count() % 8 != 0) idr.u(0, 1);
    for (int i = 0; i < 384; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Values run from 1 to 255; without zero bytes the samples form no pattern that looks like a
      // start code.
      idr.u(1 + (seed >> 16) % 255, 8);
    }
  }
  const auto idr_unit = h264_stream_maker::annexb_unit(0x65, idr.trailing().bytes());
  first.insert(first.end(), idr_unit.begin(), idr_unit.end());
  BitWriter p;
  // The header has frame_num 1, and the skip run of 6 then covers the whole 3x2 picture. Skipped
  // macroblocks without motion copy the reference, so this picture repeats the I_PCM one.
  p.ue(0).ue(5).ue(0).u(1, 4).flag(false).flag(false).flag(false).se(0).ue(6);
  const struct {
    const char* name;
    std::vector<Bytes> samples;
  } cases[] = {
      {"pcm", {first}},
      {"pcm_then_skip", {first, h264_stream_maker::annexb_unit(0x41, p.trailing().bytes())}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = streams.folder() / ("oracle_" + std::string(c.name) + ".h264");
    {
      std::ofstream out(path, std::ios::binary);
      for (const Bytes& sample : c.samples) {
        out.write(reinterpret_cast<const char*>(sample.data()), std::streamsize(sample.size()));
      }
    }
    expect_ffmpeg_pictures(path, c.samples, 48, 32);
  }
}

}  // namespace h264_oracle_test
}  // namespace dravelin::video
