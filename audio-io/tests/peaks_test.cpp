/*
 * Tests a pyramid of lows, highs and sums of squares over one channel of samples, and the queries
 * answered from it: free sample ranges and runs of equally wide columns. Expected values come from
 * brute and direct_column, which read the samples themselves and know nothing of the pyramid's
 * levels. The queries take the samples again beside the pyramid, so some tests hand over fewer or
 * more samples than it was built from, to fix where the answer is cut. Lows and highs are compared
 * exactly, while range sums and RMS values get a tolerance. Random inputs use fixed seeds and the
 * tests share no state.
 */
#include "audio_io/peaks.hpp"
#include "model/peaks_builder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "audio_test_support.hpp"

namespace dravelin::audio_io {
namespace {

using test::kInf;
using test::kNaN;

// The same n and seed give the same samples on each run, so a failure can be repeated. Values lie
// in [-1, 1); tests that need spikes, NaN or infinities plant them afterwards.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  std::vector<float> v(n);
  for (auto& x : v) x = d(rng);
  return v;
}

// Direct scan of samples [s, min(e, samples, len)), the sum kept in double.
struct Reference {
  // The bounds start inverted, low above high, and stay so when no sample counts: an empty range,
  // or one with nothing but NaN in it. direct_column relies on this to tell that it found nothing.
  float low = kInf;
  float high = -kInf;
  double sum_sq = 0.0;
};
Reference brute(const std::vector<float>& x, std::uint64_t s, std::uint64_t e, std::uint64_t len) {
  Reference r;
  // A start at or past this end makes the loop run zero times, so reversed ranges need no check of
  // their own.
  const std::uint64_t end = std::min<std::uint64_t>({e, x.size(), len});
  for (std::uint64_t i = s; i < end; ++i) {
    const float v = x[i];
    if (std::isnan(v)) continue;
    r.low = std::min(r.low, v);
    r.high = std::max(r.high, v);
    // An infinity has already moved the bounds, but it is kept out of the sum, where a single one
    // would swamp the other samples.
    if (std::isfinite(v)) r.sum_sq += double(v) * double(v);
  }
  return r;
}

// Bounds are picked from the samples, not computed, so they must agree exactly. Sums may be added
// up in another order and precision and get a relative slack of 1e-4; the 1e-6 keeps sums near
// zero from needing an exact match. A sum of 300 may be off by about 0.03.
void expect_matches(const PeakEntry& got, const Reference& want, const std::string& what) {
  EXPECT_EQ(got.low, want.low) << what;
  EXPECT_EQ(got.high, want.high) << what;
  EXPECT_NEAR(got.sum_sq, want.sum_sq, 1e-4 * want.sum_sq + 1e-6) << what;
}

TEST(Peaks, LevelSizes) {
  const std::vector<std::pair<std::size_t, std::vector<std::size_t>>> cases = {
      {0, {}}, {1, {1}}, {32, {1}}, {33, {2, 1}}, {128, {4, 1}}, {129, {5, 2, 1}}, {10000, {313, 79, 20, 5, 2, 1}},
  };
  for (const auto& [n, sizes] : cases) {
    const Peaks p = Peaks::build(std::vector<float>(n, 0.25f));
    EXPECT_EQ(p.len, n);
    std::vector<std::size_t> got;
    for (const auto& level : p.levels) got.push_back(level.size());
    EXPECT_EQ(got, sizes) << n << " samples";
  }
}

// A pyramid built while the samples go by, in runs of any length and with
// the finished entries taken away as they come, is the whole-channel
// pyramid bit for bit (NaN and infinities included).
TEST(Peaks, BuiltInRunsEqualsTheWholeChannelBuild) {
  struct Case {
    std::size_t samples;
    std::size_t run;
    std::size_t take_every;  // runs between takings of the finished entries
  };
  // The run lengths differ in how they meet the 32-sample blocks: runs of 33 drift against them,
  // runs of 64 and 128 end on them, and 31 samples never fill one. The last case adds the whole
  // channel in one run.
  const Case cases[] = {{0, 5, 1},    {1, 1, 1},      {31, 7, 1},      {32, 32, 2},    {33, 1, 3},
                        {129, 33, 1}, {4096, 128, 5}, {10007, 999, 1}, {70001, 64, 7}, {70001, 70001, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.samples) + " samples in runs of " + std::to_string(c.run));
    std::vector<float> x = noise(c.samples, unsigned(c.samples));
    if (c.samples > 100) {
      // The NaN falls in the first block and the infinity in the second. The final sample can sit
      // in a partial block: of 129 samples, sample 128 is alone in the fifth entry.
      x[3] = kNaN;
      x[60] = kInf;
      x[c.samples - 1] = -kInf;
    }
    const Peaks whole = Peaks::build(x);
    model::PeaksBuilder b(x.size());
    ASSERT_EQ(b.level_count(), whole.levels.size());
    std::vector<std::vector<PeakEntry>> got(b.level_count());
    // Clearing right after copying keeps an entry from being collected twice. The copies are
    // appended in order, so got[k] grows into the complete level k.
    auto take = [&] {
      for (std::size_t k = 0; k < b.level_count(); ++k) {
        got[k].insert(got[k].end(), b.completed(k).begin(), b.completed(k).end());
        b.clear(k);
      }
    };
    std::size_t runs = 0;
    for (std::size_t at = 0; at < x.size(); at += c.run) {
      b.add(std::span<const float>(x).subspan(at, std::min(c.run, x.size() - at)));
      if (++runs % c.take_every == 0) take();
    }
    // The last taking comes after finish(), so that entries added at the end of the samples are
    // collected too.
    b.finish();
    take();
    for (std::size_t k = 0; k < whole.levels.size(); ++k) {
      // The size must match first, or memcmp would read past the shorter level. Comparing bytes
      // also tells -0.0 from 0.0, which == on floats does not.
      ASSERT_EQ(got[k].size(), whole.levels[k].size()) << "level " << k;
      EXPECT_EQ(std::memcmp(got[k].data(), whole.levels[k].data(), got[k].size() * sizeof(PeakEntry)), 0)
          << "level " << k;
    }
    // Without takings the builder hands back the pyramid itself.
    model::PeaksBuilder all(x.size());
    all.add(x);
    all.finish();
    EXPECT_EQ(all.take(), whole);
  }
}

TEST(Peaks, EntriesSummariseTheirBlocks) {
  const auto x = noise(1000, 1);
  const Peaks p = Peaks::build(x);
  for (std::size_t k = 0; k < p.levels.size(); ++k) {
    // The spans are 32, 128, 512 and so on. With 1000 samples the second entry of level 2 would
    // cover 512 to 1023; brute cuts it at 1000.
    const std::uint64_t span = 32ull << (2 * k);  // samples per entry at level k
    for (std::size_t j = 0; j < p.levels[k].size(); ++j)
      expect_matches(p.levels[k][j], brute(x, j * span, (j + 1) * span, x.size()),
                     "level " + std::to_string(k) + " entry " + std::to_string(j));
  }
}

TEST(Peaks, RangesMatchADirectScan) {
  const auto x = noise(10000, 2);
  const Peaks p = Peaks::build(x);
  // The fixed ranges sit on and around block edges, such as 31..33, which takes one sample from
  // each of two blocks. The largest possible end shows that an end far past the audio does not
  // wrap around.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> ranges = {
      {0, 10000},  {5, 20},    {0, 32},     {31, 33},      {32, 64},
      {1, 9999},   {33, 9000}, {128, 8192}, {9990, 20000}, {0, std::numeric_limits<std::uint64_t>::max()},
      {4095, 4097}};
  std::mt19937 rng(3);
  std::uniform_int_distribution<std::uint64_t> pos(0, 10100);
  for (int i = 0; i < 3000; ++i) {
    // Positions go up to 10100, past the 10000 samples, so some ranges run over the end.
    auto a = pos(rng), b = pos(rng);
    ranges.emplace_back(std::min(a, b), std::max(a, b));
  }
  for (const auto& [s, e] : ranges)
    expect_matches(p.range(x, s, e), brute(x, s, e, p.len), std::to_string(s) + ".." + std::to_string(e));
}

TEST(Peaks, EmptyRanges) {
  const auto x = noise(500, 4);
  const Peaks p = Peaks::build(x);
  // Three ways to be empty: no width, end before start, and a start at 500, where the samples end.
  for (const auto& [s, e] : std::vector<std::pair<std::uint64_t, std::uint64_t>>{{100, 100}, {200, 100}, {500, 600}}) {
    EXPECT_EQ(p.range(x, s, e), Peaks::empty_entry()) << s << ".." << e;
  }
  EXPECT_EQ(Peaks::build({}).range({}, 0, 10), Peaks::empty_entry());
}

TEST(Peaks, RangeIsCutAtTheSamplesGivenAndAtLen) {
  const auto x = noise(3000, 5);
  const Peaks p = Peaks::build(x);
  // The cut at 1000 falls inside the block of samples 992 to 1023. Its entry also summarises
  // samples that are not given here, so it cannot be used whole.
  const std::vector<float> shorter(x.begin(), x.begin() + 1000);
  expect_matches(p.range(shorter, 0, 3000), brute(x, 0, 1000, 3000), "fewer samples than len");
  const Peaks prefix = Peaks::build(std::span<const float>(x).first(700));
  expect_matches(prefix.range(x, 0, 3000), brute(x, 0, 700, 3000), "len below the samples");
}

TEST(Peaks, NaNAndInfinities) {
  std::vector<float> x = noise(200, 6);
  x[3] = kNaN;
  x[40] = kInf;
  x[70] = -kInf;
  const Peaks p = Peaks::build(x);
  // The three odd samples lie in blocks 0, 1 and 2. Both infinities show in the bounds, while the
  // sum comes from the other 197 finite samples.
  const PeakEntry all = p.range(x, 0, 200);
  EXPECT_EQ(all.low, -kInf);
  EXPECT_EQ(all.high, kInf);
  EXPECT_TRUE(std::isfinite(all.sum_sq));
  expect_matches(all, brute(x, 0, 200, 200), "whole range");
  EXPECT_EQ(p.range(x, 3, 4), Peaks::empty_entry()) << "a NaN alone";
  EXPECT_FALSE(std::isnan(p.levels[0][0].low));
  const PeakEntry inf_only = p.range(x, 40, 41);
  EXPECT_EQ(inf_only.low, kInf);
  EXPECT_EQ(inf_only.high, kInf);
  EXPECT_EQ(inf_only.sum_sq, 0.0f);
}

TEST(PeaksColumns, InvalidArgumentsGiveNothing) {
  const auto x = noise(1000, 7);
  const Peaks p = Peaks::build(x);
  struct Case {
    const char* name;
    double first, step, extra;
  };
  // Each row spoils one of first, step and extra and leaves the other two usable. The answer still
  // has the 20 columns asked for, with nothing in them.
  const Case cases[] = {
      {"step 0", 0, 0, 0},        {"negative step", 0, -1, 0},      {"infinite step", 0, kInf, 0},
      {"NaN first", kNaN, 10, 0}, {"infinite first", -kInf, 10, 0}, {"negative extra", 0, 10, -1},
      {"NaN extra", 0, 10, kNaN}, {"infinite extra", 0, 10, kInf},
  };
  for (const auto& c : cases) {
    const auto cols = p.columns(x, 20, c.first, c.step, c.extra);
    const auto rms = p.columns_rms(x, 20, c.first, c.step, c.extra);
    ASSERT_EQ(cols.size(), 20u) << c.name;
    ASSERT_EQ(rms.size(), 20u) << c.name;
    for (std::size_t k = 0; k < 20; ++k) {
      EXPECT_FALSE(cols[k]) << c.name;
      EXPECT_FALSE(rms[k]) << c.name;
    }
  }
  const auto none = Peaks::build({}).columns({}, 5, 0, 1, 0);
  EXPECT_EQ(none.size(), 5u);
  for (const auto& c : none) EXPECT_FALSE(c);
}

TEST(PeaksColumns, CountIsCapped) {
  const auto x = noise(100, 8);
  const Peaks p = Peaks::build(x);
  // A count above the limit is cut to it rather than refused, and a count of 0 gives an empty
  // list.
  EXPECT_EQ(p.columns(x, 2000000, 0, 1, 0).size(), Peaks::kMaxColumns);
  EXPECT_EQ(p.columns_rms(x, 2000000, 0, 1, 0).size(), Peaks::kMaxColumns);
  EXPECT_TRUE(p.columns(x, 0, 0, 1, 0).empty());
}

TEST(PeaksColumns, ColumnsOutsideTheAudio) {
  const auto x = noise(100, 9);
  const Peaks p = Peaks::build(x);
  // Columns of 10 samples from -100: columns 0..8 end before sample 0; column
  // 9 ends exactly at it.
  const auto before = p.columns(x, 11, -100, 10, 0);
  for (int k = 0; k < 9; ++k) EXPECT_FALSE(before[k]) << k;
  ASSERT_TRUE(before[9]);
  EXPECT_EQ(*before[9], std::pair(x[0], x[0]));
  ASSERT_TRUE(before[10]);
  // Starting after the last sample: nothing; the last sample itself: something.
  const auto after = p.columns(x, 2, 99, 1, 0);
  EXPECT_TRUE(after[0]);
  EXPECT_FALSE(after[1]);
  EXPECT_FALSE(p.columns_rms(x, 2, 99, 1, 0)[1]);
}

// Columns on whole-sample boundaries: each covers samples a..b inclusive,
// so the result is the scan's low and high, and the RMS over b - a + 1.
TEST(PeaksColumns, WholeSampleColumnsMatchADirectScan) {
  const auto x = noise(5000, 10);
  const Peaks p = Peaks::build(x);
  for (const auto& [first, step] :
       std::vector<std::pair<double, double>>{{0, 1}, {0, 7}, {-35, 64}, {100, 300}, {0, 4999}}) {
    const std::size_t count = 40;
    const auto cols = p.columns(x, count, first, step, 0);
    const auto rms = p.columns_rms(x, count, first, step, 0);
    for (std::size_t k = 0; k < count; ++k) {
      const double start = double(k) * step + first, end = double(k + 1) * step + first;
      const std::string what = std::to_string(first) + "/" + std::to_string(step) + " column " + std::to_string(k);
      if (end < 0 || start > 4999) {
        EXPECT_FALSE(cols[k]) << what;
        continue;
      }
      // The column is cut to the audio before it is scanned: with first -35 and step 64, column 0
      // runs from -35 to 29 and covers samples 0 to 29, 30 in all. brute takes an exclusive end,
      // hence b + 1. Neighbouring columns share their boundary sample.
      const auto a = std::uint64_t(std::max(start, 0.0)), b = std::uint64_t(std::min(end, 4999.0));
      const Reference r = brute(x, a, b + 1, x.size());
      ASSERT_TRUE(cols[k]) << what;
      EXPECT_EQ(cols[k]->first, r.low) << what;
      EXPECT_EQ(cols[k]->second, r.high) << what;
      ASSERT_TRUE(rms[k]) << what;
      EXPECT_NEAR(*rms[k], std::sqrt(r.sum_sq / double(b - a + 1)), 1e-5) << what;
    }
  }
}

// One column by the rule itself: a direct scan of the whole samples inside
// the column, widened by the values interpolated at its two ends.
std::optional<std::pair<float, float>> direct_column(const std::vector<float>& x, std::uint64_t len, std::size_t k,
                                                     double first, double step, double extra) {
  // Needs at least one sample, as n - 1 would wrap around at zero.
  const std::uint64_t n = std::min<std::uint64_t>(x.size(), len);
  const double last = double(n - 1);
  // The results are compared exactly with those of Peaks, so the order of these operations
  // matters: adding in another order can round differently and move an edge.
  const double end = double(k + 1) * step + first + extra, start = double(k) * step + first;
  if (end < 0 || start > last) return std::nullopt;
  const double a = std::max(start, 0.0), b = std::min(end, last);
  // The scan covers whole samples from ceil(a) to floor(b). A column from 3.25 to 3.55 has none,
  // the scan of [4, 4) is empty, and the two edge values alone decide.
  const Reference inside = brute(x, std::uint64_t(std::ceil(a)), std::uint64_t(std::floor(b)) + 1, len);
  float low = inside.low, high = inside.high;
  for (const double at : {a, b}) {
    const auto i = std::uint64_t(std::floor(at));
    const float x0 = i < x.size() ? x[i] : 0.0f;
    const float x1 = i + 1 < x.size() ? x[i + 1] : x0;
    const float v = float(at - std::floor(at)) * (x1 - x0) + x0;
    // Besides a NaN sample, a zero fraction times an infinite difference gives NaN, as at sample
    // 999 when sample 1000 is infinite. Skipping it loses nothing, because a whole sample at an
    // edge is already in the scan.
    if (std::isnan(v)) continue;
    low = std::min(low, v);
    high = std::max(high, v);
  }
  if (low > high) return std::pair{0.0f, 0.0f};
  return std::pair{low, high};
}

// The column query folds whole blocks from the pyramid and scans a ragged
// end only when its block can widen the column: over fractional spans from
// inside one block to many levels, with spikes, NaN and infinities among the
// samples, it answers what a direct scan does.
TEST(PeaksColumns, FractionalColumnsMatchADirectScan) {
  std::vector<float> spiky = noise(300000, 12);
  // Every 97th sample is scaled by 1 to 7. As 97 is not a multiple of 32, the spikes move through
  // the positions of a block, and some fall in the ragged ends of columns.
  for (std::size_t i = 0; i < spiky.size(); i += 97) spiky[i] *= 1.0f + float(i % 7);
  std::vector<float> odd = noise(5000, 13);
  odd[70] = kNaN;
  odd[1000] = kInf;
  odd[2047] = -kInf;
  // This stretch covers the blocks 3008 to 3039 and 3040 to 3071 completely, so some entries have
  // no sample that counts.
  for (std::size_t i = 3000; i < 3100; ++i) odd[i] = kNaN;
  struct Case {
    const char* name;
    const std::vector<float>* x;
    double first, step, extra;
    std::size_t count;
  };
  const Case cases[] = {
      {"inside one block", &spiky, 3.25, 0.3, 0, 200},
      {"a few samples", &spiky, -7.5, 5.125, 1.5, 300},
      {"about a block", &spiky, 0.75, 31.7, 0, 300},
      {"exactly a block", &spiky, 0, 32, 0, 300},
      {"a block and a bit", &spiky, 16.5, 33.3, 2.0, 300},
      {"eight blocks", &spiky, 100.1, 250.5, 0, 300},
      {"a thousand samples", &spiky, -500.4, 1000.25, 40.0, 300},
      {"many levels", &spiky, 12345.6, 4096.5, 100.0, 80},
      {"the whole file", &spiky, -10.5, 150000.3, 0, 3},
      {"NaN and infinities", &odd, -3.5, 7.7, 0.5, 700},
      {"NaN and infinities, wide", &odd, 0.5, 257.3, 3.0, 20},
  };
  for (const auto& c : cases) {
    const Peaks p = Peaks::build(*c.x);
    const auto cols = p.columns(*c.x, c.count, c.first, c.step, c.extra);
    ASSERT_EQ(cols.size(), c.count) << c.name;
    for (std::size_t k = 0; k < c.count; ++k)
      ASSERT_EQ(cols[k], direct_column(*c.x, p.len, k, c.first, c.step, c.extra)) << c.name << " column " << k;
  }
  // Samples shorter than the pyramid: the scan stops at the samples given.
  const Peaks p = Peaks::build(spiky);
  const std::vector<float> part(spiky.begin(), spiky.begin() + 10007);
  // The columns cross the end of the samples given: column 16 starts at 9964.5 and is cut at
  // sample 10006, and column 17 starts at 10024.75 and is empty.
  const auto cols = p.columns(part, 20, 9000.5, 60.25, 1.0);
  for (std::size_t k = 0; k < cols.size(); ++k)
    ASSERT_EQ(cols[k], direct_column(part, p.len, k, 9000.5, 60.25, 1.0)) << "short samples, column " << k;
}

// The buffer forms answer what the list forms do, and overwrite whatever the
// buffer held before.
TEST(PeaksColumns, BufferFormsMatchTheLists) {
  const auto x = noise(20000, 14);
  const Peaks p = Peaks::build(x);
  // The buffers start full of 9s, so a column left unwritten would show. Their size takes the
  // place of the count argument.
  std::vector<std::optional<std::pair<float, float>>> cols(50, std::pair{9.0f, 9.0f});
  std::vector<std::optional<float>> rms(50, 9.0f);
  p.columns(x, -1000.5, 430.75, 12.5, cols);
  p.columns_rms(x, -1000.5, 430.75, 12.5, rms);
  EXPECT_EQ(cols, p.columns(x, 50, -1000.5, 430.75, 12.5));
  EXPECT_EQ(rms, p.columns_rms(x, 50, -1000.5, 430.75, 12.5));
  // Column 0 ends at -557.25 and column 49 starts at 20106.25, past the last sample, so both must
  // have been reset to nothing.
  EXPECT_FALSE(cols.front());
  EXPECT_FALSE(cols.back());
  // Invalid arguments must clear the buffers too, not return early and leave the earlier results.
  p.columns(x, kNaN, 10, 0, cols);
  p.columns_rms(x, 0, 0, 0, rms);
  for (std::size_t k = 0; k < 50; ++k) {
    EXPECT_FALSE(cols[k]) << k;
    EXPECT_FALSE(rms[k]) << k;
  }
}

TEST(PeaksColumns, NarrowColumnInterpolatesItsEdges) {
  std::vector<float> x(64, 0.0f);
  x[10] = 0.2f;
  x[11] = 1.0f;
  const Peaks p = Peaks::build(x);
  // The edges at 10.25 and 10.75 give 0.25 * 0.8 + 0.2 = 0.4 and 0.75 * 0.8 + 0.2 = 0.8. No whole
  // sample lies between them, so these are the low and the high.
  const auto col = p.columns(x, 1, 10.25, 0.5, 0)[0];
  ASSERT_TRUE(col);
  EXPECT_FLOAT_EQ(col->first, 0.4f);
  EXPECT_FLOAT_EQ(col->second, 0.8f);
  // The RMS covers samples 10 and 11 whole.
  const auto rms = p.columns_rms(x, 1, 10.25, 0.5, 0)[0];
  ASSERT_TRUE(rms);
  EXPECT_FLOAT_EQ(*rms, std::sqrt((0.04f + 1.0f) / 2.0f));
  // `extra` widens the column at its end: to 11.0 it reaches sample 11.
  const auto wide = p.columns(x, 1, 10.25, 0.5, 0.25)[0];
  ASSERT_TRUE(wide);
  EXPECT_FLOAT_EQ(wide->first, 0.4f);
  EXPECT_FLOAT_EQ(wide->second, 1.0f);
}

TEST(PeaksColumns, NaNEdgesAreIgnored) {
  std::vector<float> x(64, 0.0f);
  x[10] = kNaN;
  x[11] = kNaN;
  const Peaks p = Peaks::build(x);
  // Nothing but NaN inside and at the edges: low exceeds high, so (0, 0).
  const auto col = p.columns(x, 1, 10.25, 0.5, 0)[0];
  ASSERT_TRUE(col);
  EXPECT_EQ(*col, std::pair(0.0f, 0.0f));
}

// The RMS of a constant is that constant whatever samples a column covers, so a divisor that
// differs from the number of samples summed shows up at once. Many columns here reach over the
// start or the end of the audio, where that count is cut; those wholly outside have no value and
// are skipped.
TEST(PeaksColumns, RmsOfAConstantSignal) {
  const std::vector<float> x(20000, 0.5f);
  const Peaks p = Peaks::build(x);
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> first(-50, 19000), step(0.01, 3000), extra(0, 40);
  for (int i = 0; i < 200; ++i) {
    const double f = first(rng), s = step(rng), e = extra(rng);
    for (const auto& v : p.columns_rms(x, 8, f, s, e))
      if (v) {
        EXPECT_NEAR(*v, 0.5f, 1e-5) << f << " " << s << " " << e;
      }
  }
}

}  // namespace
}  // namespace dravelin::audio_io
