/*
 * Checks H.264 inter prediction from the smallest step up to whole streams. Small windows with
 * hand-computed results pin down the luma and chroma interpolation and the weighting formulas, and
 * sweeps over sizes, positions and weights compare the fast paths with the scalar ones. Block
 * prediction and motion compensation then run on made-up reference pictures, including the failure
 * cases. Last, streams made by ffmpeg, two of them with rewritten headers, are decoded here and by
 * ffmpeg and compared byte by byte; these tests are skipped when the tools are missing.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "h264_inter_fixture.hpp"
#include "h264_plain_forms.hpp"
#include "h264_stream_maker.hpp"
#include "tool_run.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/error.hpp"
#include "video/h264/inter.hpp"

namespace dravelin::video::h264 {
namespace h264_inter_test {

using h264_inter_fixture::Fixture;
using h264_inter_fixture::flat_picture;
using h264_inter_fixture::make_picture;

// Wider than the 9 columns a 4x4 block reads, so code that confuses the stride with the block or
// window width picks up wrong samples.
constexpr std::size_t kWindowStride = 24;

// A luma window for a 4x4 block whose samples come from f(column, row).
template <typename F>
std::array<std::uint8_t, 21 * kWindowStride> luma_window(F f) {
  // The window starts two columns and two rows before the block, since the six-tap filter reaches
  // two samples back and three ahead. The sample G of the block's first position is therefore at
  // column 2, row 2.
  std::array<std::uint8_t, 21 * kWindowStride> w{};
  for (unsigned r = 0; r < 21; ++r)
    for (unsigned c = 0; c < kWindowStride; ++c) w[r * kWindowStride + c] = std::uint8_t(f(c, r));
  return w;
}

// Interpolates a whole 4x4 block but returns only its top-left sample, the one whose G is at
// column 2, row 2 of the window.
std::uint8_t interpolate_first(const std::array<std::uint8_t, 21 * kWindowStride>& window, unsigned xf, unsigned yf) {
  std::array<std::uint8_t, 16> out{};
  inter::luma_interpolate(window.data(), kWindowStride, xf, yf, 4, 4, out.data(), 4);
  return out[0];
}

// Fractions are in quarter samples, 0 to 3, and `expected` is the first sample of the block.
struct Position {
  unsigned x_frac, y_frac;
  int expected;
};

// Sample (x, y) of a test pattern varied enough that every filter tap matters.
std::uint8_t pattern(unsigned plane, unsigned x, unsigned y) {
  // The (x * y) % 17 term keeps the pattern from being a plain ramp, on which a linear filter
  // could give the right answer from the wrong neighbours.
  return std::uint8_t((x * 37 + y * 91 + plane * 53 + ((x * y) % 17) * 11) % 256);
}

// A decoded frame packed as ffmpeg's yuv420p raw video packs it.
void append_raw(std::string& raw, const DecodedFrame& f) {
  // Copies only the visible `w` samples of each row and drops the rest of the stride. The size
  // check stops before reading past a short plane; the missing bytes then shift or shorten the
  // output, which the comparison can report.
  const auto rows = [&](const std::vector<std::uint8_t>& plane, std::uint64_t stride, std::uint32_t w,
                        std::uint32_t h) {
    for (std::uint32_t y = 0; y < h && (y * stride + w) <= plane.size(); ++y)
      raw.append(reinterpret_cast<const char*>(plane.data() + y * stride), w);
  };
  rows(f.y, f.luma_stride, f.width, f.height);
  rows(f.cb, f.chroma_stride, f.chroma_width, f.chroma_height);
  rows(f.cr, f.chroma_stride, f.chroma_width, f.chroma_height);
}

// "" when equal; else the first differing picture, plane and position.
std::string first_difference(const std::string& got, const std::string& want, std::uint32_t width,
                             std::uint32_t height) {
  // Chroma dimensions round up, as in yuv420p output of odd sizes: a width of 5 gives 3 chroma
  // columns.
  const std::size_t cw = width - width / 2, ch = height - height / 2;
  const std::size_t luma = std::size_t(width) * height, frame = luma + 2 * cw * ch;
  // Only the common length is compared here, so a wrong sample is reported before a wrong length,
  // which says more about where decoding went astray.
  for (std::size_t k = 0; k < std::min(got.size(), want.size()); ++k) {
    if (got[k] == want[k]) continue;
    // The byte index is split into picture, plane and position. For 64x48 a picture takes 3072 + 2
    // * 768 = 4608 bytes, so byte 8481 is in picture 1 at offset 3873; that is 801 past luma,
    // hence Cr, and 801 % 768 = 33 gives x 1, y 1.
    const std::size_t in = k % frame;
    const bool is_luma = in < luma;
    const std::size_t plane_at = is_luma ? in : (in - luma) % (cw * ch);
    const std::size_t stride = is_luma ? width : cw;
    std::ostringstream out;
    out << "picture " << k / frame << " plane "
        << (is_luma               ? "Y"
            : in - luma < cw * ch ? "Cb"
                                  : "Cr")
        << " x " << plane_at % stride << " y " << plane_at / stride << ": " << int(std::uint8_t(got[k]))
        << ", expected " << int(std::uint8_t(want[k]));
    return out.str();
  }
  // Reached when the common part is equal: one side then has extra or missing data, for example a
  // picture that was never output.
  if (got.size() != want.size()) return std::to_string(got.size()) + " bytes, expected " + std::to_string(want.size());
  return "";
}

// Decodes the Annex B file with this decoder and with ffmpeg; "" when every
// picture matches, else the first error or difference.
std::string compare_with_ffmpeg(const std::filesystem::path& path, std::uint32_t width, std::uint32_t height) {
  // A missing tool, a failed ffmpeg run and empty output each give a text of their own, so none of
  // them can pass for a match.
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffmpeg) return "no ffmpeg";
  // The passthrough mode keeps ffmpeg from repeating or dropping pictures to hold a constant rate,
  // which would break the picture by picture comparison.
  const auto want = tool_run::run_tool(*ffmpeg, {"-v", "error", "-i", path.string(), "-fps_mode", "passthrough", "-f",
                                                 "rawvideo", "-pix_fmt", "yuv420p", "-"});
  if (!want || want->empty()) return "ffmpeg could not decode the stream";
  H264Decoder decoder;
  std::string got;
  const auto samples = h264_stream_maker::access_units(h264_stream_maker::read_file(path));
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto out = decoder.decode(samples[i], i);
    if (!out) return "sample " + std::to_string(i) + ": " + out.error().display();
    for (const DecodedFrame& f : *out) append_raw(got, f);
  }
  // Pictures still held back for output order come out only here; without the flush the last ones
  // would be missing from the comparison.
  for (const DecodedFrame& f : decoder.flush()) append_raw(got, f);
  return first_difference(got, *want, width, height);
}

}  // namespace h264_inter_test

// Every fractional position of a single bright sample at G: the half-sample
// values b = h = 159, m = s = 0, and j = 100 from unrounded intermediate sums
// (rounding the horizontal pass first would give 99).
TEST(H264Inter, LumaPositionsAroundAnImpulse) {
  using namespace h264_inter_test;
  const auto window = luma_window([](unsigned c, unsigned r) { return c == 2 && r == 2 ? 255 : 0; });
  // Each entry is xFrac, yFrac and the expected sample. Quarter positions average their two
  // nearest neighbours, rounding up: (1, 0) is (255 + 159 + 1) >> 1 = 207, (2, 1) is (159 + 100 +
  // 1) >> 1 = 130, and (3, 3) averages m and s, both 0.
  const Position table[] = {
      {0, 0, 255}, {1, 0, 207}, {2, 0, 159}, {3, 0, 80}, {0, 1, 207}, {1, 1, 159}, {2, 1, 130}, {3, 1, 80},
      {0, 2, 159}, {1, 2, 130}, {2, 2, 100}, {3, 2, 50}, {0, 3, 80},  {1, 3, 80},  {2, 3, 50},  {3, 3, 0},
  };
  for (const Position& p : table)
    EXPECT_EQ(interpolate_first(window, p.x_frac, p.y_frac), p.expected) << p.x_frac << "," << p.y_frac;
}

// On a plane rising by 8 per column and 4 per row every position is exact:
// the sample at G plus 2 xFrac + yFrac, over the whole 4x4 block.
TEST(H264Inter, LumaPositionsOnARampAreExact) {
  using namespace h264_inter_test;
  // A 4x4 block reads columns and rows 0 to 8, where the ramp is at most 96, so neither the cast
  // to 8 bits nor clipping disturbs it. The far corner of the window does wrap, but is not read.
  const auto window = luma_window([](unsigned c, unsigned r) { return 8 * c + 4 * r; });
  for (unsigned yf = 0; yf < 4; ++yf)
    for (unsigned xf = 0; xf < 4; ++xf) {
      std::array<std::uint8_t, 16> out{};
      inter::luma_interpolate(window.data(), kWindowStride, xf, yf, 4, 4, out.data(), 4);
      // 24 is the ramp at G, 8 * 2 + 4 * 2. At (3, 3) the two half samples lie 10 and 8 above G,
      // and (10 + 8 + 1) >> 1 = 9 equals 2 * 3 + 3.
      for (unsigned y = 0; y < 4; ++y)
        for (unsigned x = 0; x < 4; ++x)
          EXPECT_EQ(out[4 * y + x], 24 + 8 * x + 4 * y + 2 * xf + yf) << xf << "," << yf << " at " << x << "," << y;
    }
}

// Both windows vary by column only and yFrac stays 0, so the horizontal filter alone decides the
// results.
TEST(H264Inter, HalfSamplesClipBeforeAveraging) {
  using namespace h264_inter_test;
  // F = 255 next to a dark G: b's sum is -1275, clipped to 0, so a is (0 + 0 + 1) >> 1.
  const auto window = luma_window([](unsigned c, unsigned) { return c == 1 ? 255 : 0; });
  EXPECT_EQ(interpolate_first(window, 2, 0), 0);
  EXPECT_EQ(interpolate_first(window, 1, 0), 0);
  // G and H bright, their outer neighbours dark: b's sum 10200 gives 319, clipped to 255.
  const auto plateau = luma_window([](unsigned c, unsigned) { return c >= 2 && c <= 3 ? 255 : 0; });
  EXPECT_EQ(interpolate_first(plateau, 2, 0), 255);
}

TEST(H264Inter, ChromaEighthSampleWeights) {
  std::array<std::uint8_t, 2 * 16> window{};
  // A = 10, B = 20 on the first row; C = 30, D = 40 below.
  window[0] = 10;
  window[1] = 20;
  window[16] = 30;
  window[17] = 40;
  struct Row {
    unsigned xf, yf;
    int expected;
  };
  // The weights are the areas opposite each sample, in 64ths. For (3, 5): (5 * 3 * 10 + 3 * 3 * 20
  // + 5 * 5 * 30 + 3 * 5 * 40 + 32) >> 6 = 1712 >> 6 = 26. The rows with one fraction at 0 or both
  // equal catch swapped axes or a missing rounding term.
  for (const Row& r : {Row{0, 0, 10}, Row{7, 0, 19}, Row{0, 7, 28}, Row{3, 5, 26}, Row{4, 4, 25}}) {
    std::uint8_t out = 0;
    inter::chroma_interpolate(window.data(), 16, r.xf, r.yf, 1, 1, &out, 1);
    EXPECT_EQ(out, r.expected) << r.xf << "," << r.yf;
  }
}

namespace h264_inter_test {

// Windows of the vector comparisons: random samples, flat black and white,
// and alternating black and white, whose half samples clip both ways.
std::vector<std::uint8_t> vector_case_window(unsigned kind, std::size_t size, std::uint32_t seed) {
  std::vector<std::uint8_t> w(size);
  // A small generator with 32-bit wraparound: the same seed gives the same window on each run, so
  // a failing case can be repeated from the numbers in its message.
  std::uint32_t state = seed * 2654435761u + 1;
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1664525u + 1013904223u;
    switch (kind) {
      case 0: w[i] = std::uint8_t(state >> 24); break;
      case 1: w[i] = 0; break;
      case 2: w[i] = 255; break;
      // Alternates by index, not by column. With an odd stride such as w + 5 the rows are offset
      // and form a checkerboard; with an even stride they line up as vertical stripes.
      case 3: w[i] = (i & 1) != 0 ? 255 : 0; break;
      // The top bit chooses between 255 and the small values 0 to 3, since a clear top bit leaves
      // only two bits after the shift. This gives irregular jumps between near black and white.
      default: w[i] = (state >> 31) != 0 ? 255 : std::uint8_t(state >> 29); break;
    }
  }
  return w;
}

}  // namespace h264_inter_test

// Every block size, fractional position and window kind gives the plain
// form's samples, at every level and as built without vector instructions; the window is exactly as large as the
// interpolation reads and only the block's samples of the destination change.
TEST(H264Inter, VectorInterpolationEqualsThePlainForm) {
  using h264_inter_test::vector_case_window;
  for (const unsigned w : {4u, 8u, 16u}) {
    for (const unsigned h : {4u, 8u, 16u}) {
      // The tight stride w + 5 leaves no gap between rows, so the next row begins right after the
      // last sample the filter needs. The stride of 24 does leave a gap.
      for (const std::size_t stride : {std::size_t(w + 5), std::size_t(24)}) {
        for (unsigned kind = 0; kind < 5; ++kind) {
          // h + 5 rows are needed, the last of them only w + 5 samples long: 9 * 9 = 81 bytes for
          // a 4x4 block at stride 9. A wide vector load past that point would leave the buffer.
          const auto window = vector_case_window(kind, (h + 4) * stride + w + 5, w * 131 + h * 7 + kind);
          for (unsigned pos = 0; pos < 16; ++pos) {
            // The destination is larger than the block and filled with 77, so a store that runs
            // past the block's width or height shows up when the whole buffers are compared.
            std::vector<std::uint8_t> plain(32 * 16, 77);
            // The low two bits of `pos` are xFrac and the high two yFrac: position 6 is (2, 1).
            inter::luma_interpolate_scalar(window.data(), stride, pos & 3, pos >> 2, w, h, plain.data(), 32);
            for (const simd::Level level : simd::available()) {
              std::vector<std::uint8_t> ours(32 * 16, 77);
              inter::luma_interpolate(level, window.data(), stride, pos & 3, pos >> 2, w, h, ours.data(), 32);
              ASSERT_EQ(ours, plain) << "luma " << w << "x" << h << " stride " << stride << " kind " << kind
                                     << " position " << pos << " level " << int(level);
            }
            std::vector<std::uint8_t> without(32 * 16, 77);
            h264_plain_forms::luma_interpolate(window.data(), stride, pos & 3, pos >> 2, w, h, without.data(), 32);
            ASSERT_EQ(without, plain) << "luma built plain, " << w << "x" << h << " stride " << stride << " kind "
                                      << kind << " position " << pos;
          }
        }
      }
    }
  }
  for (const unsigned w : {2u, 4u, 8u}) {
    for (const unsigned h : {2u, 4u, 8u}) {
      for (const std::size_t stride : {std::size_t(w + 1), std::size_t(16)}) {
        for (unsigned kind = 0; kind < 5; ++kind) {
          // Bilinear interpolation needs one extra column and one extra row, so the last row ends
          // after w + 1 samples.
          const auto window = vector_case_window(kind, h * stride + w + 1, w * 17 + h * 3 + kind);
          for (unsigned frac = 0; frac < 64; ++frac) {
            std::vector<std::uint8_t> ours(16 * 8, 77), plain(16 * 8, 77);
            inter::chroma_interpolate(window.data(), stride, frac & 7, frac >> 3, w, h, ours.data(), 16);
            inter::chroma_interpolate_scalar(window.data(), stride, frac & 7, frac >> 3, w, h, plain.data(), 16);
            ASSERT_EQ(ours, plain) << "chroma " << w << "x" << h << " stride " << stride << " kind " << kind
                                   << " fraction " << frac;
            // Cb and Cr together: each plane as the plain form gives it alone.
            const auto other = vector_case_window((kind + 3) % 5, h * stride + w + 1, w * 5 + h + kind);
            // The second plane is of a different window kind from the first in each case, so
            // swapping the planes or using one for both would show.
            std::vector<std::uint8_t> plain_cr(16 * 8, 77);
            inter::chroma_interpolate_scalar(other.data(), stride, frac & 7, frac >> 3, w, h, plain_cr.data(), 16);
            for (const simd::Level level : simd::available()) {
              std::vector<std::uint8_t> cb(16 * 8, 77), cr(16 * 8, 77);
              inter::chroma_interpolate_pair(level, window.data(), other.data(), stride, frac & 7, frac >> 3, w, h,
                                             cb.data(), cr.data(), 16);
              ASSERT_EQ(cb, plain) << "chroma pair " << w << "x" << h << " stride " << stride << " kind " << kind
                                   << " fraction " << frac << " level " << int(level);
              ASSERT_EQ(cr, plain_cr) << "chroma pair " << w << "x" << h << " stride " << stride << " kind " << kind
                                      << " fraction " << frac << " level " << int(level);
            }
            std::vector<std::uint8_t> cb(16 * 8, 77), cr(16 * 8, 77);
            h264_plain_forms::chroma_interpolate_pair(window.data(), other.data(), stride, frac & 7, frac >> 3, w, h,
                                                      cb.data(), cr.data(), 16);
            ASSERT_EQ(cb, plain) << "chroma pair built plain, " << w << "x" << h << " stride " << stride << " kind "
                                 << kind << " fraction " << frac;
            ASSERT_EQ(cr, plain_cr) << "chroma pair built plain, " << w << "x" << h << " stride " << stride << " kind "
                                    << kind << " fraction " << frac;
          }
        }
      }
    }
  }
}

// Every block size, rule and kind of weights gives the plain form's samples:
// plain and weighted, one list or two, weights and offsets at the ends of
// their ranges and past what 16 bits hold.
TEST(H264Inter, VectorWeightedCombineEqualsThePlainForm) {
  using h264_inter_test::vector_case_window;
  // The fields are mode, log_wd, the two weights and the two offsets. Weights such as 300 and 1000
  // give products far beyond 16 bits (1000 * 255 = 255000), so a vector path has to notice them
  // and compute in a wider type.
  const PredWeights cases[] = {
      {0, 0, 0, 0, 0, 0},   {1, 5, 32, 32, 0, 0},        {1, 5, 16, 48, 0, 0},           {1, 5, -64, 128, 0, 0},
      {1, 0, 1, 1, 0, 0},   {1, 0, 127, -128, 127, 127}, {1, 7, -128, -128, -128, -128}, {1, 6, 127, 127, 127, 127},
      {1, 3, 5, -3, -7, 9}, {1, 8, 255, 255, 255, -255}, {1, 2, 300, 1000, 5, 5},        {1, 0, 129, 1, -300, 0},
  };
  for (const unsigned w : {2u, 4u, 8u, 16u}) {
    for (const unsigned h : {2u, 4u, 8u, 16u}) {
      for (unsigned kind = 0; kind < 5; ++kind) {
        const auto a = vector_case_window(kind, 16 * 16, w + 3 * h + kind);
        const auto b = vector_case_window((kind + 2) % 5, 16 * 16, w * 5 + h + kind);
        for (const PredWeights& weights : cases) {
          // `lists` is a bit mask: 1 uses list 0 alone, 2 list 1 alone and 3 both. An unused list
          // is passed as a null pointer, which is how the combine step tells single from
          // bi-prediction.
          for (unsigned lists = 1; lists < 4; ++lists) {
            const std::uint8_t* p0 = (lists & 1) != 0 ? a.data() : nullptr;
            const std::uint8_t* p1 = (lists & 2) != 0 ? b.data() : nullptr;
            std::vector<std::uint8_t> ours(24 * 16, 77), plain(24 * 16, 77);
            inter::weighted_combine(ours.data(), 24, p0, p1, 16, w, h, weights);
            inter::weighted_combine_scalar(plain.data(), 24, p0, p1, 16, w, h, weights);
            ASSERT_EQ(ours, plain) << w << "x" << h << " kind " << kind << " lists " << lists << " weights "
                                   << int(weights.mode) << " " << weights.log_wd << " " << weights.w0 << " "
                                   << weights.w1 << " " << weights.o0 << " " << weights.o1;
          }
        }
      }
    }
  }
}

TEST(H264Inter, WeightedCombineRounding) {
  struct Row {
    const char* what;
    bool list0, list1;
    PredWeights weights;
    int expected;
  };
  // a = 100 (list 0), b = 20 (list 1).
  const Row table[] = {
      {"average", true, true, {0, 0, 0, 0, 0, 0}, 60},
      {"copy list 1", false, true, {0, 0, 0, 0, 0, 0}, 20},
      {"bi weighted", true, true, {1, 2, 3, 1, 2, 5}, 44},
      {"implicit 48/16", true, true, {1, 5, 48, 16, 0, 0}, 80},
      {"single rounded", true, false, {1, 3, 5, 0, -3, 0}, 60},
      {"single list 1", false, true, {1, 1, 0, 3, 0, 7}, 37},
      {"single denominator 0", true, false, {1, 0, 2, 0, 10, 0}, 210},
      {"single clips high", true, false, {1, 0, 3, 0, 0, 0}, 255},
      {"single clips low", true, false, {1, 1, -2, 0, 0, 0}, 0},
  };
  for (const Row& r : table) {
    const std::uint8_t a = 100, b = 20;
    // Starts at 7, which no row expects, so a combine that writes nothing fails each row.
    std::uint8_t out = 7;
    inter::weighted_combine(&out, 1, r.list0 ? &a : nullptr, r.list1 ? &b : nullptr, 1, 1, 1, r.weights);
    EXPECT_EQ(out, r.expected) << r.what;
  }
  const std::uint8_t odd0 = 10, odd1 = 13;
  std::uint8_t out = 0;
  // The plain average rounds up at a half: (10 + 13 + 1) >> 1 = 12.
  inter::weighted_combine(&out, 1, &odd0, &odd1, 1, 1, 1, PredWeights{});
  EXPECT_EQ(out, 12);
  out = 7;
  inter::weighted_combine(&out, 1, nullptr, nullptr, 1, 1, 1, PredWeights{1, 0, 1, 1, 50, 50});
  EXPECT_EQ(out, 7) << "nothing to combine leaves the sample";
}

// Whole rows of every block width combine as sample by sample does, for
// implicit weights, explicit extremes and plain averages.
TEST(H264Inter, WeightedCombineOfWideRowsEqualsSampleBySample) {
  std::array<std::uint8_t, 16 * 16> a{}, b{};
  // Both factors are odd, so over the 256 indices each array takes every byte value once before
  // the overrides below.
  for (std::size_t i = 0; i < a.size(); ++i) {
    a[i] = std::uint8_t((i * 97 + 13) % 256);
    b[i] = std::uint8_t((i * 61 + 200) % 256);
  }
  // The first two columns, which every width covers, hold the extreme pairs 255 with 255 and 0
  // with 255. With weights -64 and 128 the second pair gives 510, clipped to 255; with 128 and -64
  // it gives -255, clipped to 0.
  a[0] = 255;
  b[0] = 255;
  a[1] = 0;
  b[1] = 255;
  const PredWeights weights[] = {
      {0, 0, 0, 0, 0, 0},           {1, 5, 32, 32, 0, 0},       {1, 5, -64, 128, 0, 0},   {1, 5, 128, -64, 0, 0},
      {1, 7, -128, 127, -128, 127}, {1, 7, 127, 127, 127, 127}, {1, 0, 1, 1, -128, -128}, {1, 3, 5, 0, 3, 0},
  };
  for (const PredWeights& w : weights)
    for (unsigned width : {2u, 4u, 8u, 16u})
      for (bool both : {true, false}) {
        std::array<std::uint8_t, 16 * 16> wide{}, narrow{};
        inter::weighted_combine(wide.data(), 16, a.data(), both ? b.data() : nullptr, 16, width, 16, w);
        // Builds the same block from columns one sample wide, too narrow for a row-wide vector
        // step, and leaves the other columns at 0 in both arrays.
        for (unsigned x = 0; x < width; ++x)
          inter::weighted_combine(narrow.data() + x, 16, a.data() + x, both ? b.data() + x : nullptr, 16, 1, 16, w);
        EXPECT_EQ(wide, narrow) << "width " << width << " weights " << w.w0 << "," << w.w1 << " log " << w.log_wd
                                << (both ? " both" : " single");
      }
}

// Positions outside the reference repeat its edge samples: predicting from a
// picture equals predicting, 16 samples further in, from a larger picture
// that holds the first one's edge-extended content.
TEST(H264Inter, ReferenceEdgesRepeat) {
  using namespace h264_inter_test;
  const auto small = make_picture(2, 2, pattern);
  const auto large = make_picture(4, 4, [](unsigned plane, unsigned x, unsigned y) {
    // The small picture sits 16 luma or 8 chroma samples inside the large one. The comparison with
    // `shift` comes before the subtraction because the coordinates are unsigned and would wrap to
    // huge values to the left of or above it.
    const unsigned shift = plane == 0 ? 16 : 8;
    const unsigned last = plane == 0 ? 31 : 15;
    const auto clamp = [&](unsigned v) { return v < shift ? 0u : std::min(v - shift, last); };
    return pattern(plane, clamp(x), clamp(y));
  });
  struct Row {
    std::int64_t x, y;
    unsigned w, h;
    MotionVector mv;
  };
  // Vectors are in quarter samples, so -4000 is 1000 samples away. The row at (8, 8) with vector
  // (2, 2) reads only inside the small picture and serves as the plain case; the others cross one
  // or more edges.
  const Row table[] = {
      {0, 0, 16, 16, {-4000, -4000}}, {28, 28, 4, 4, {3, 3}}, {28, 28, 4, 4, {7, -9}},   {16, 0, 16, 8, {23, -13}},
      {0, 16, 8, 16, {-6, 21}},       {8, 8, 16, 16, {2, 2}}, {12, 20, 4, 8, {-70, 45}}, {0, 28, 8, 4, {5, 30}},
  };
  for (const Row& r : table) {
    std::array<std::uint8_t, 256> luma_a{}, luma_b{};
    std::array<std::uint8_t, 64> cb_a{}, cb_b{}, cr_a{}, cr_b{};
    // The buffers start at 0 and are compared whole, so parts outside a smaller block must stay
    // untouched in both calls.
    inter::predict_block(*small, r.mv, r.x, r.y, r.w, r.h, luma_a.data(), 16, cb_a.data(), cr_a.data(), 8);
    inter::predict_block(*large, r.mv, r.x + 16, r.y + 16, r.w, r.h, luma_b.data(), 16, cb_b.data(), cr_b.data(), 8);
    EXPECT_EQ(luma_a, luma_b) << r.x << "," << r.y << " mv " << r.mv.x << "," << r.mv.y;
    EXPECT_EQ(cb_a, cb_b) << r.x << "," << r.y;
    EXPECT_EQ(cr_a, cr_b) << r.x << "," << r.y;
  }
  // Far outside the top-left corner the prediction is flat: the corner samples.
  std::array<std::uint8_t, 256> luma{};
  std::array<std::uint8_t, 64> cb{}, cr{};
  // At 1000 samples out, each filter tap lands on the repeated corner, and filtering a constant
  // returns the constant.
  inter::predict_block(*small, {-4000, -4000}, 0, 0, 16, 16, luma.data(), 16, cb.data(), cr.data(), 8);
  EXPECT_TRUE(std::ranges::all_of(luma, [&](std::uint8_t v) { return v == pattern(0, 0, 0); }));
  EXPECT_TRUE(std::ranges::all_of(cb, [&](std::uint8_t v) { return v == pattern(1, 0, 0); }));
  EXPECT_TRUE(std::ranges::all_of(cr, [&](std::uint8_t v) { return v == pattern(2, 0, 0); }));
}

TEST(H264Inter, FourByFourBlockGivesTwoByTwoChromaAtEighthSevenWeights) {
  // Cb rises by 8 per column, Cr by 16 per row.
  const auto ref = h264_inter_fixture::make_picture(1, 1, [](unsigned plane, unsigned x, unsigned y) {
    return std::uint8_t(plane == 1 ? 8 * x : plane == 2 ? 16 * y : 0);
  });
  std::array<std::uint8_t, 16> luma{};
  std::array<std::uint8_t, 16> cb{}, cr{};
  cb.fill(99);
  cr.fill(99);
  // A vector of 7 quarter luma samples is 7 eighths of a chroma sample with no whole step, as
  // chroma has half the resolution.
  inter::predict_block(*ref, {7, 7}, 0, 0, 4, 4, luma.data(), 4, cb.data(), cr.data(), 4);
  // Cb: (8 * 8 * A + 56 * B + 32) >> 6 horizontally, vertical weights average equal rows.
  EXPECT_EQ(cb[0], 7);
  EXPECT_EQ(cb[1], 15);
  EXPECT_EQ(cb[4], 7);
  EXPECT_EQ(cb[5], 15);
  // Rows of 0 and 16 give (8 * 7 * 16 + 32) >> 6 = 14, and 16 and 32 give 30. The chroma stride is
  // 4, so index 4 is the first sample of the second row.
  EXPECT_EQ(cr[0], 14);
  EXPECT_EQ(cr[4], 30);
  // Index 2 lies to the right of the 2x2 block and index 8 below it.
  EXPECT_EQ(cb[2], 99) << "only 2x2 chroma samples are written";
  EXPECT_EQ(cb[8], 99);
}

TEST(H264Inter, ReferencePlaneWithoutSamplesIsAnInternalFailure) {
  // This picture has no size and no published rows, so there is no edge sample to repeat.
  DecodedPicture empty;
  std::array<std::uint8_t, 256> luma{};
  std::array<std::uint8_t, 64> cb{}, cr{};
  try {
    inter::predict_block(empty, {}, 0, 0, 4, 4, luma.data(), 16, cb.data(), cr.data(), 8);
    FAIL() << "no failure";
  } catch (const InternalCheckFailure& e) {
    // The text is matched exactly: 0 to -1 is the empty range of valid coordinates, so this test
    // also depends on the wording of the check.
    EXPECT_STREQ(e.what(), "min > max. min = 0, max = -1");
  }
}

// Motion compensation of a partition by the weighting mode, with a list-0
// pictures of flat 100 and list-1 pictures of flat 50 and 40; the weight tables
// hold one entry per list.
TEST(H264Inter, MotionCompensationByWeightingMode) {
  using namespace h264_inter_test;
  struct Row {
    const char* what;
    std::uint8_t mode;
    std::int8_t ref0, ref1;
    int expected;
  };
  // Explicit bi-prediction: ((2 * 100 + 1 * 50 + 1) >> 1) + ((10 + 2 + 1) >> 1) = 125 + 6 = 131.
  // The implicit pair with references 0 and 1 uses weights 16 and 48: (1600 + 1920 + 32) >> 6 =
  // 55.
  const Row table[] = {
      {"neither list predicts mid grey", 0, -1, -1, 128},
      {"both past their lists predict mid grey", 0, 5, 5, 128},
      {"default average", 0, 0, 0, 75},
      {"default list 0 past its end predicts from list 1", 0, 3, 1, 40},
      {"explicit single list past the weight tables is unweighted", 1, 1, -1, 100},
      {"explicit single list from its table", 1, 0, -1, 210},
      {"explicit bi-prediction", 1, 0, 0, 131},
      {"implicit list 1 alone is a plain copy", 2, -1, 1, 40},
      {"implicit pair", 2, 0, 1, 55},
  };
  for (const Row& r : table) {
    // The picture starts at 9, a value no row expects, so both a missing write and one outside the
    // macroblock can be seen.
    Fixture f(2, 2, 9);
    f.list0 = {{flat_picture(2, 2, 100, 1, 0), false}, {flat_picture(2, 2, 100, 4, 2), false}};
    f.list1 = {{flat_picture(2, 2, 50, 2, 8), false}, {flat_picture(2, 2, 40, 3, 16), false}};
    SliceContext& ctx = *f.ctx;
    ctx.weights.mode = r.mode;
    if (r.mode == 1) {
      ctx.weights.luma_log2_denom = 0;
      ctx.weights.chroma_log2_denom = 1;
      PredWeight w0;
      w0.luma_weight = 2;
      w0.luma_offset = 10;
      w0.chroma_weight[0] = w0.chroma_weight[1] = 4;
      w0.chroma_offset[0] = w0.chroma_offset[1] = 1;
      PredWeight w1;
      w1.luma_weight = 1;
      w1.luma_offset = 2;
      // One entry per list, although each list holds two pictures: reference 1 has a picture but
      // no weights, which is the unweighted case of the table above.
      ctx.weights.explicit_weights = {std::vector<PredWeight>{w0}, std::vector<PredWeight>{w1}};
    }
    if (r.mode == 2) ctx.weights.implicit_pairs = {{32, 32}, {16, 48}};
    // Address 3 is the bottom-right macroblock, luma 16 to 31 and chroma 8 to 15 in both
    // directions. The indices are filled in after start(), which resets them to -1.
    MbRecord& mb = f.start(3);
    mb.ref_idx_l0.fill(r.ref0);
    mb.ref_idx_l1.fill(r.ref1);
    // The partition is given in units of 4 luma samples, so 0, 0, 4, 4 is the whole macroblock;
    // the checks look at its first and last sample.
    slicedec::motion_compensate(ctx, 0, 0, 4, 4);
    EXPECT_EQ(f.luma(16, 16), r.expected) << r.what;
    EXPECT_EQ(f.luma(31, 31), r.expected) << r.what;
    EXPECT_EQ(f.luma(15, 15), 9) << r.what << ": outside the macroblock";
    if (r.mode == 1 && r.ref0 == 0 && r.ref1 < 0) {
      // Chroma has its own denominator and weights: ((100 * 4 + 1) >> 1) + 1 = 201.
      EXPECT_EQ(f.cb(8, 8), 201) << "chroma weights of list 0";
    }
    // Without explicit weights chroma follows the same rule as luma, and the flat pictures hold
    // the same value in each plane, so the expected value is the same.
    if (r.mode != 1) {
      EXPECT_EQ(f.cr(15, 15), r.expected) << r.what;
    }
  }
}

TEST(H264Inter, ImplicitWeightOutsideItsTableIsAnInternalFailure) {
  using namespace h264_inter_test;
  h264_inter_fixture::Fixture f(1, 1);
  f.list0 = {{flat_picture(1, 1, 100), false}};
  f.list1 = {{flat_picture(1, 1, 50), false}};
  f.ctx->weights.mode = 2;
  f.ctx->weights.implicit_pairs = {{32, 32}};
  MbRecord& mb = f.start(0);
  mb.ref_idx_l0.fill(0);
  // Reference 1 of list 1 is past the end of both the one-picture list and the one-entry pair
  // table. In the default mode an index past its list is passed over, but here the call has to
  // throw.
  mb.ref_idx_l1.fill(1);
  EXPECT_THROW(slicedec::motion_compensate(*f.ctx, 0, 0, 4, 4), InternalCheckFailure);
}

// CAVLC streams with P and B pictures decode picture by picture as ffmpeg
// decodes them: explicit weights over a fade with implicit ones in B
// pictures, and motion reaching past the edges of a cropped picture.
TEST(H264Inter, CavlcInterStreamsEqualFfmpeg) {
  using namespace h264_inter_test;
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  struct Row {
    const char* name;
    std::uint32_t width, height;
    std::vector<std::string> args;
  };
  const std::string scroll = "scroll=horizontal=0.06:vertical=-0.04";
  // The second size is not a multiple of 16 and its chroma planes are 89 by 49, so cropping and
  // odd chroma dimensions are covered too. Setting cabac=0 selects CAVLC.
  const Row table[] = {
      {"inter_weighted", 64, 48, {"-vf", "fade=in:0:8", "-bf", "2", "-x264-params", "cabac=0:weightp=2:weightb=1"}},
      {"inter_edges_odd_size",
       178,
       98,
       {"-profile:v", "high", "-vf", scroll, "-bf", "2", "-x264-params",
        "cabac=0:8x8dct=1:partitions=all:direct=auto:ref=3:mixed-refs=1"}},
  };
  for (const Row& r : table) {
    const std::string size = std::to_string(r.width) + "x" + std::to_string(r.height);
    const auto path = streams.stream(r.name, size, r.args);
    ASSERT_TRUE(path.has_value()) << r.name << ": ffmpeg could not make the stream";
    EXPECT_EQ(compare_with_ffmpeg(*path, r.width, r.height), "") << r.name;
  }
}

// Direct prediction without 8x8 inference takes the co-located motion of
// every 4x4 block: the SPS of a Main profile CAVLC stream rewritten with the
// flag cleared, both decoders reading the same slice data (busy enough that
// co-located 8x8 blocks carry several vectors).
TEST(H264Inter, DirectWithoutEightByEightInferenceEqualsFfmpeg) {
  using namespace h264_inter_test;
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  const auto path =
      streams.stream("inter_no_inference_temporal", "96x64",
                     {"-profile:v", "main", "-vf", "noise=alls=30:allf=t,scroll=horizontal=0.06:vertical=-0.04", "-bf",
                      "3", "-x264-params", "cabac=0:partitions=all:ref=2:subme=9:b-pyramid=normal:direct=temporal"});
  ASSERT_TRUE(path.has_value());
  std::vector<std::uint8_t> rewritten;
  bool changed = false;
  const std::vector<std::uint8_t> original = h264_stream_maker::read_file(*path);
  for (const nal::Unit unit : nal::split_annexb(original)) {
    std::vector<std::uint8_t> out = {0, 0, 0, 1};
    out.insert(out.end(), unit.begin(), unit.end());
    // The low five bits of the first byte are the NAL unit type, and 7 is a sequence parameter
    // set. Other units are copied as they are behind a fresh start code.
    if ((unit[0] & 0x1F) == 7) {
      auto sps = Sps::parse(nal::extract_rbsp(unit.subspan(1)));
      ASSERT_TRUE(sps.has_value());
      // If the flag were already clear, the rewrite would change nothing and the test would not
      // exercise the 4x4 case.
      ASSERT_TRUE(sps->direct_8x8_inference_flag);
      // The slice data still parses the same way, since Main profile has no 8x8 transform whose
      // syntax depends on this flag. The predicted pictures may differ from what the encoder
      // intended; only agreement between the two decoders counts.
      sps->direct_8x8_inference_flag = false;
      out = h264_stream_maker::annexb_unit(unit[0], h264_stream_maker::sps_bits(*sps).trailing().bytes());
      changed = true;
    }
    rewritten.insert(rewritten.end(), out.begin(), out.end());
  }
  ASSERT_TRUE(changed);
  const std::filesystem::path file = path->parent_path() / "inter_no_inference_rewritten.h264";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before either decoder opens it.
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(rewritten.data()), std::streamsize(rewritten.size()));
  EXPECT_EQ(compare_with_ffmpeg(file, 96, 64), "");
}

// Explicit weights in B pictures: the PPS of a Main profile CAVLC stream
// rewritten to weighted_bipred_idc 1 and every B slice header given a weight
// table (some entries with weights, some left at their defaults), both
// decoders reading the same slice data.
TEST(H264Inter, ExplicitBiPredictionWeightsEqualFfmpeg) {
  using namespace h264_inter_test;
  using h264_stream_maker::BitWriter;
  auto& streams = h264_stream_maker::Streams::get();
  if (!streams.available()) GTEST_SKIP() << "ffmpeg and ffprobe are needed to make H.264 streams";
  const auto path = streams.stream("inter_explicit_bipred", "64x48",
                                   {"-profile:v", "main", "-vf", "scroll=horizontal=0.05:vertical=0.03", "-bf", "2",
                                    "-x264-params", "cabac=0:b-pyramid=none:ref=2:weightp=2:weightb=0"});
  ASSERT_TRUE(path.has_value());
  // The parsers look up parameter sets by id, so each set is stored as it passes; a slice can be
  // read only after the sets it refers to.
  SpsTable sps_table{};
  PpsTable pps_table{};
  std::vector<std::uint8_t> rewritten;
  unsigned b_slices = 0;
  const std::vector<std::uint8_t> original = h264_stream_maker::read_file(*path);
  for (const nal::Unit unit : nal::split_annexb(original)) {
    const std::uint8_t type = unit[0] & 0x1F;
    const std::vector<std::uint8_t> rbsp = nal::extract_rbsp(unit.subspan(1));
    std::vector<std::uint8_t> out = {0, 0, 0, 1};
    out.insert(out.end(), unit.begin(), unit.end());
    if (type == 7) {
      auto sps = Sps::parse(rbsp);
      ASSERT_TRUE(sps.has_value());
      sps_table[sps->seq_parameter_set_id] = std::make_shared<const Sps>(*sps);
    } else if (type == 8) {
      auto pps = Pps::parse(rbsp, sps_table);
      ASSERT_TRUE(pps.has_value());
      // The PPS written below ends before the optional 8x8 transform fields, so a PPS that turned
      // them on would lose them.
      ASSERT_FALSE(pps->transform_8x8_mode_flag);
      // The stored copy keeps the original bi-prediction setting, while the output gets the
      // changed one. Slice headers in the source stream follow the original, and parsing them with
      // the new setting would look for a weight table that they do not contain.
      pps_table[pps->pic_parameter_set_id] = std::make_shared<const Pps>(*pps);
      BitWriter w;
      w.ue(pps->pic_parameter_set_id).ue(pps->seq_parameter_set_id).flag(pps->entropy_coding_mode_flag);
      // The 0 is num_slice_groups_minus1: a single slice group, so no map fields follow.
      w.flag(pps->bottom_field_pic_order_in_frame_present_flag).ue(0);
      w.ue(pps->num_ref_idx_l0_default_active - 1).ue(pps->num_ref_idx_l1_default_active - 1);
      w.flag(pps->weighted_pred_flag).u(1, 2);  // weighted_bipred_idc 1
      w.se(pps->pic_init_qp - 26).se(pps->pic_init_qs - 26);
      w.se(pps->chroma_qp_index_offset).flag(pps->deblocking_filter_control_present_flag);
      w.flag(pps->constrained_intra_pred_flag).flag(pps->redundant_pic_cnt_present_flag);
      out = h264_stream_maker::annexb_unit(unit[0], w.trailing().bytes());
    } else if (type == 1) {
      // Read with the PPS as the encoder wrote it.
      const auto header = SliceHeader::parse(rbsp, std::uint8_t((unit[0] >> 5) & 3), type, pps_table, sps_table);
      ASSERT_TRUE(header.has_value()) << header.error().display();
      const SliceHeader& h = *header;
      if (h.type == SliceType::B) {
        // A non-reference picture has no reference marking syntax, so the new header can go
        // straight from the weight table to the QP delta.
        ASSERT_EQ(h.nal_ref_idc, 0) << "B pictures are not references";
        ASSERT_EQ(h.first_mb_in_slice, 0u);
        const Sps& sps = *h.sps;
        const Pps& pps = *h.pps;
        ASSERT_EQ(sps.pic_order_cnt_type, 0u);
        BitWriter w;
        w.ue(h.first_mb_in_slice).ue(h.slice_type).ue(h.pic_parameter_set_id).u(h.frame_num, sps.log2_max_frame_num);
        w.u(h.pic_order_cnt_lsb, sps.log2_max_pic_order_cnt_lsb);
        // The `true` is the override flag: the active reference counts are written out in each
        // header and do not depend on the PPS defaults.
        w.flag(h.direct_spatial_mv_pred_flag)
            .flag(true)
            .ue(h.num_ref_idx_l0_active - 1)
            .ue(h.num_ref_idx_l1_active - 1);
        // Each list starts with a flag saying whether modifications follow; if so, the pairs are
        // repeated in order and the value 3 ends them.
        for (const auto* list : {&h.modifications_l0, &h.modifications_l1}) {
          w.flag(!list->empty());
          if (list->empty()) continue;
          for (const auto& m : *list) w.ue(m.modification_of_pic_nums_idc).ue(m.argument);
          w.ue(3);
        }
        // luma_log2_weight_denom 5, chroma 3.
        w.ue(5).ue(3);
        // With denominator 5 a default luma weight is 32. Even entries get their own, 40 with
        // offset -4 for entry 0 and 34 with -2 for entry 2. Only entry 0 has chroma weights, Cb 10
        // with offset 2 and Cr 6 with offset -3, against a default of 8.
        for (std::uint32_t i = 0; i < h.num_ref_idx_l0_active; ++i) {
          w.flag(i % 2 == 0);
          if (i % 2 == 0) w.se(40 - 3 * std::int32_t(i)).se(-4 + std::int32_t(i));
          w.flag(i == 0);
          if (i == 0) w.se(10).se(2).se(6).se(-3);
        }
        // Each list 1 entry has luma weights from 20 up with offset 5 and leaves chroma at the
        // default, so bi-predicted blocks mix explicit and default weights.
        for (std::uint32_t j = 0; j < h.num_ref_idx_l1_active; ++j) {
          w.flag(true).se(20 + std::int32_t(j)).se(5);
          w.flag(false);
        }
        w.se(h.slice_qp_delta);
        if (pps.deblocking_filter_control_present_flag) {
          // The two filter offsets are present in the syntax only when the filter is not switched
          // off by the value 1.
          w.ue(h.disable_deblocking_filter_idc);
          if (h.disable_deblocking_filter_idc != 1) w.se(h.slice_alpha_c0_offset_div2).se(h.slice_beta_offset_div2);
        }
        // The new header differs in length from the old one, so the data is appended at whatever
        // bit position the header ends. CAVLC slice data needs no byte alignment, which is why the
        // macroblock bits can be reused unchanged.
        h264_stream_maker::copy_slice_data(w, rbsp, h.slice_data_start);
        out = h264_stream_maker::annexb_unit(unit[0], w.trailing().bytes());
        ++b_slices;
      }
    }
    rewritten.insert(rewritten.end(), out.begin(), out.end());
  }
  // Guards against a stream without B slices, where the comparison would pass without testing a
  // single explicit bi-prediction weight.
  ASSERT_GT(b_slices, 0u);
  const std::filesystem::path file = path->parent_path() / "inter_explicit_bipred_rewritten.h264";
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(rewritten.data()), std::streamsize(rewritten.size()));
  EXPECT_EQ(compare_with_ffmpeg(file, 64, 48), "");
}

}  // namespace dravelin::video::h264
