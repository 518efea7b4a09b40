// ProRes movies made by ffmpeg's encoder, decoded here and by ffmpeg.

#include "picture_samples.hpp"
#include "video/prores/decode.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <span>

namespace dravelin::video::prores {
namespace prores_movies_test {

namespace samples = picture_samples;

// The ProRes frames of a packet dump: each starts with its 32-bit size.
std::vector<std::span<const std::uint8_t>> split_frames(const samples::Bytes& packets) {
  std::vector<std::span<const std::uint8_t>> frames;
  std::size_t at = 0;
  // At least eight bytes must be left, enough for the size and the identifier after it; a shorter
  // tail ends the loop.
  while (at + 8 <= packets.size()) {
    const std::uint32_t size = std::uint32_t(packets[at]) << 24 | std::uint32_t(packets[at + 1]) << 16 |
                               std::uint32_t(packets[at + 2]) << 8 | packets[at + 3];
    // A size of 0 would hold the loop at the same place forever, and one past the end would give a
    // span beyond the buffer. Frames found before that are still returned, so the caller has to
    // check the count.
    if (size < 8 || at + size > packets.size()) break;
    // The spans point into `packets`, which has to outlive them.
    frames.emplace_back(packets.data() + at, size);
    at += size;
  }
  return frames;
}

struct Movie {
  const char* name;
  std::size_t source;  // which graph
  std::vector<std::string> encode;
  const char* raw_format;  // ffmpeg's pixel format at the decoder's own depth
  bool chroma_444;
  unsigned alpha_bits;
};

// Samples are 16-bit little-endian and `index` counts samples, not bytes: index 3 reads bytes 6
// and 7, and 0x34 0x02 gives 0x0234. Nothing checks the bounds here, so the caller compares with
// the size first.
std::uint16_t sample_at(const samples::Bytes& raw, std::size_t index) {
  return std::uint16_t(raw[2 * index] | raw[2 * index + 1] << 8);
}

TEST(ProResMovies, MatchFfmpegDecodes) {
  if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  // 0.08 s at 25 frames per second gives the two frames expected below. Neither size is a multiple
  // of 16, so macroblocks at the right and bottom edges lie partly outside the picture.
  const std::vector<std::string> graphs = {
      "testsrc2=s=200x70:r=25:d=0.08", "testsrc2=s=201x71:r=25:d=0.08",
      "testsrc2=s=201x71:r=25:d=0.08[v];testsrc=s=201x71:r=25:d=0.08,format=gray[a];[v][a]alphamerge[out0]"};
  const std::size_t plain = 0, odd = 1, with_alpha = 2;
  auto profile = [](const char* p) { return std::vector<std::string>{"-c:v", "prores_ks", "-profile:v", p}; };
  auto plus = [](std::vector<std::string> a, std::vector<std::string> b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Movie movies[] = {
      {"proxy.mov", plain, profile("0"), "yuv422p10le", false, 0},
      {"lt.mov", plain, profile("1"), "yuv422p10le", false, 0},
      {"standard.mov", plain, profile("2"), "yuv422p10le", false, 0},
      {"hq.mov", plain, plus(profile("3"), {"-mbs_per_slice", "2"}), "yuv422p10le", false, 0},
      {"4444.mov", odd, plus(profile("4"), {"-pix_fmt", "yuv444p10le"}), "yuv444p12le", true, 0},
      {"4444xq.mov", odd, plus(profile("5"), {"-pix_fmt", "yuv444p10le"}), "yuv444p12le", true, 0},
      {"tff.mov", plain, plus(profile("3"), {"-vf", "setfield=tff", "-flags", "+ildct"}), "yuv422p10le", false, 0},
      {"bff.mov", odd, plus(profile("4"), {"-vf", "setfield=bff", "-flags", "+ildct", "-pix_fmt", "yuv444p10le"}),
       "yuv444p12le", true, 0},
      {"alpha8.mov", with_alpha, plus(profile("4"), {"-pix_fmt", "yuva444p10le", "-alpha_bits", "8"}), "yuva444p12le",
       true, 8},
      {"alpha16.mov", with_alpha, plus(profile("4"), {"-pix_fmt", "yuva444p10le", "-alpha_bits", "16"}), "yuva444p12le",
       true, 16},
  };
  std::vector<samples::Recipe> recipes;
  std::vector<std::string> formats;
  // Both lists grow in step because make_movies pairs formats with recipes by index.
  for (const auto& m : movies) {
    recipes.push_back({std::string("prores-") + m.name, m.source, m.encode});
    formats.push_back(m.raw_format);
  }
  ASSERT_TRUE(samples::make_movies(graphs, recipes, formats)) << "ffmpeg could not make the movies";
  for (const auto& m : movies) {
    SCOPED_TRACE(m.name);
    const auto packets = samples::packets_of(std::string("prores-") + m.name);
    const auto raw = samples::raw_of(std::string("prores-") + m.name);
    const auto frames = split_frames(packets);
    ASSERT_EQ(frames.size(), 2u);
    // Counts samples, not bytes, and runs on across planes and frames, which the raw file holds
    // back to back.
    std::size_t raw_at = 0;
    for (const auto& bytes : frames) {
      auto frame = decode_frame(bytes);
      ASSERT_TRUE(frame) << frame.error().message();
      EXPECT_EQ(frame->bit_depth, m.chroma_444 ? 12 : 10);
      EXPECT_EQ(frame->chroma_444, m.chroma_444);
      EXPECT_EQ(frame->alpha.has_value(), m.alpha_bits != 0);
      // This must be the plane order of ffmpeg's planar output: Y, Cb, Cr, then alpha.
      std::vector<const std::vector<std::uint16_t>*> planes = {&frame->y, &frame->cb, &frame->cr};
      if (frame->alpha) planes.push_back(&*frame->alpha);
      for (std::size_t p = 0; p < planes.size(); ++p) {
        const auto& plane = *planes[p];
        ASSERT_LE((raw_at + plane.size()) * 2, raw.size() + 0) << "plane " << p;
        int worst = 0;
        std::size_t worst_at = 0;
        for (std::size_t i = 0; i < plane.size(); ++i) {
          const int d = std::abs(int(plane[i]) - int(sample_at(raw, raw_at + i)));
          if (d > worst) worst = d, worst_at = i;
        }
        const bool is_alpha = p == 3;
        // Alpha is coded losslessly and has to match exactly; the other planes may be off by 2,
        // since two inverse transforms can round differently.
        EXPECT_LE(worst, is_alpha ? 0 : 2) << "plane " << p << " at sample " << worst_at;
        raw_at += plane.size();
      }
    }
    // Catches raw output that goes on after the last compared frame.
    EXPECT_EQ(raw_at * 2, raw.size());
  }
}

}  // namespace prores_movies_test
}  // namespace dravelin::video::prores
