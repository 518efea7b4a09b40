// libx264 streams decoded picture by picture against ffmpeg's own decode:
// every picture, every plane, in output order, the first difference named
// by picture, plane and position. A row needing a part of the decoder that
// is not there yet is skipped with the parts it waits for.

#include <gtest/gtest.h>

#include <sstream>

#include "h264_stream_maker.hpp"
#include "tool_run.hpp"
#include "video/h264/decoder.hpp"

namespace dravelin::video {
namespace h264_oracle_test {

using Bytes = std::vector<std::uint8_t>;

// Parts of the decoder a stream needs.
enum Part : unsigned {
  kCavlcIntra = 1,  // CAVLC slice data, intra macroblocks
  kInter = 2,       // motion vectors and inter prediction (P and B)
  kDeblock = 4,     // the loop filter
  kCabac = 8,       // CABAC slice data
};

// The parts the decoder has; rows needing others are pending.
constexpr unsigned kDecoded = 0;

std::string missing_parts(unsigned needs) {
  std::string out;
  const auto add = [&](unsigned part, const char* name) {
    if ((needs & part) != 0 && (kDecoded & part) == 0) out += out.empty() ? name : std::string(", ") + name;
  };
  add(kCavlcIntra, "CAVLC slice data");
  add(kInter, "inter prediction");
  add(kDeblock, "deblocking");
  add(kCabac, "CABAC slice data");
  return out;
}

// One picture's planes, packed as ffmpeg's yuv420p raw video packs them.
struct Planes {
  std::uint32_t width = 0, height = 0;
  Bytes y, cb, cr;
};

// Splits ffmpeg's raw output into pictures of the size.
std::vector<Planes> split_raw(const std::string& raw, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t cw = width - width / 2, ch = height - height / 2;
  const std::size_t luma = std::size_t(width) * height, chroma = std::size_t(cw) * ch, frame = luma + 2 * chroma;
  std::vector<Planes> out;
  for (std::size_t at = 0; frame != 0 && at + frame <= raw.size(); at += frame) {
    const auto* p = reinterpret_cast<const std::uint8_t*>(raw.data()) + at;
    out.push_back({width, height, Bytes(p, p + luma), Bytes(p + luma, p + luma + chroma),
                   Bytes(p + luma + chroma, p + frame)});
  }
  return out;
}

Planes planes_of(const DecodedFrame& f) { return {f.width, f.height, f.y, f.cb, f.cr}; }

// "" when both lists are equal; else the first difference: a count or size,
// or picture, plane, x, y and both values.
std::string first_difference(const std::vector<Planes>& got, const std::vector<Planes>& want) {
  for (std::size_t i = 0; i < std::min(got.size(), want.size()); ++i) {
    const Planes& g = got[i];
    const Planes& w = want[i];
    std::ostringstream where;
    if (g.width != w.width || g.height != w.height) {
      where << "picture " << i << ": size " << g.width << "x" << g.height << ", expected " << w.width << "x" << w.height;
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
  unsigned needs;
};

// Inter pictures, the loop filter and CABAC unless a row says otherwise.
constexpr unsigned kAll = kCavlcIntra | kInter | kDeblock | kCabac;
constexpr unsigned kCavlcAll = kCavlcIntra | kInter | kDeblock;

const std::vector<Row>& rows() {
  static const std::vector<Row> r = {
      {"intra_cavlc_plain", "64x48", {"-profile:v", "baseline", "-x264-params", "keyint=1:no-deblock=1"}, kCavlcIntra},
      {"intra_cavlc", "64x48", {"-profile:v", "baseline", "-x264-params", "keyint=1"}, kCavlcIntra | kDeblock},
      {"intra_cabac_plain", "64x48", {"-profile:v", "main", "-x264-params", "keyint=1:no-deblock=1"},
       kCavlcIntra | kCabac},
      {"baseline_slices", "64x48", {"-profile:v", "baseline", "-x264-params", "slices=3"}, kCavlcAll},
      {"main_pyramid", "64x48", {"-profile:v", "main", "-bf", "3", "-x264-params", "b-pyramid=strict"}, kAll},
      {"high_8x8_cavlc_cqm", "64x48", {"-profile:v", "high", "-x264-params", "8x8dct=1:cabac=0:cqm=jvt"}, kCavlcAll},
      {"high_8x8_cabac", "64x48", {"-profile:v", "high", "-bf", "2", "-x264-params", "8x8dct=1"}, kAll},
      {"partitions_all", "64x48", {"-bf", "2", "-x264-params", "partitions=all"}, kAll},
      {"direct_temporal", "64x48", {"-bf", "3", "-x264-params", "direct=temporal"}, kAll},
      {"weighted_fade", "64x48", {"-vf", "fade=in:0:8", "-bf", "2", "-x264-params", "weightp=2:weightb=1"}, kAll},
      {"deblock_offsets", "64x48", {"-bf", "2", "-x264-params", "deblock=-3,2"}, kAll},
      {"no_deblock", "64x48", {"-bf", "2", "-x264-params", "no-deblock=1"}, kAll & ~kDeblock},
      {"constrained_intra", "64x48", {"-x264-params", "constrained-intra=1"}, kAll},
      {"qp4_noise", "64x48", {"-vf", "noise=alls=60:allf=t", "-x264-params", "qp=4"}, kAll},
      {"fast_motion", "64x48", {"-vf", "scroll=horizontal=0.09:vertical=0.05", "-bf", "2"}, kAll},
      {"open_gop", "64x48", {"-g", "4", "-bf", "2", "-x264-params", "open-gop=1"}, kAll},
      {"size_16x16", "16x16", {"-bf", "2"}, kAll},
      {"size_178x98", "178x98", {"-bf", "2"}, kAll},
      {"size_1920x1080", "1920x1080", {"-profile:v", "high", "-bf", "2"}, kAll},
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

TEST_P(H264OracleRows, EveryPictureEqualsFfmpegs) {
  const Row& row = rows()[GetParam()];
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  if (const std::string missing = missing_parts(row.needs); !missing.empty()) {
    GTEST_SKIP() << "pending: " << missing;
  }
  const auto path = streams.stream(row.name, row.size, row.args);
  ASSERT_TRUE(path.has_value()) << "ffmpeg could not make the stream";
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg.has_value());
  const auto raw = tool_run::run_tool(
      *ffmpeg, {"-v", "error", "-i", path->string(), "-fps_mode", "passthrough", "-f", "rawvideo", "-pix_fmt",
                "yuv420p", "-"});
  ASSERT_TRUE(raw.has_value()) << "ffmpeg could not decode the stream";
  const auto [width, height] = size_of(row.size);
  const std::vector<Planes> want = split_raw(*raw, width, height);
  ASSERT_FALSE(want.empty());

  const auto samples = h264_stream_maker::access_units(h264_stream_maker::read_file(*path));
  H264Decoder decoder;
  std::vector<Planes> got;
  std::string first_error;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto r = decoder.decode(samples[i], i);
    if (!r && first_error.empty()) first_error = "sample " + std::to_string(i) + ": " + r.error().display();
    for (const DecodedFrame& f : r ? *r : decoder.take_output()) got.push_back(planes_of(f));
  }
  for (const DecodedFrame& f : decoder.flush()) got.push_back(planes_of(f));
  EXPECT_EQ(first_error, "");
  EXPECT_EQ(first_difference(got, want), "");
}

INSTANTIATE_TEST_SUITE_P(Streams, H264OracleRows, ::testing::Range<std::size_t>(0, rows().size()),
                         [](const ::testing::TestParamInfo<std::size_t>& info) { return rows()[info.param].name; });

}  // namespace h264_oracle_test
}  // namespace dravelin::video
