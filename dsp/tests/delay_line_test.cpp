// The capacity rule of the per-channel delay lines and their whole-sample
// reads.

#include "dsp/blocks.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace dravelin::dsp {
namespace {

TEST(DelayLineCapacity, SmallestPowerOfTwoWithTheMargin) {
  struct Row {
    std::size_t n;
    std::size_t margin;
    std::size_t capacity;
  };
  // The largest capacity, 67,108,864 samples, which 67,108,860 + 4 reaches exactly.
  constexpr std::size_t kMax = std::size_t{1} << 26;
  // The capacity is the first power of two that holds n + margin: 60 + 4 fits 64, while 61 + 4 =
  // 65 needs 128. Near SIZE_MAX the plain sum would wrap (SIZE_MAX + 4 gives 3), so those rows
  // demand the cap instead of a tiny line.
  for (const Row& r : {Row{0, 4, 4}, Row{4, 4, 8}, Row{60, 4, 64}, Row{61, 4, 128}, Row{100, 4, 128}, Row{124, 4, 128},
                       Row{125, 4, 256}, Row{74, 6, 128}, Row{58, 6, 64}, Row{59, 6, 128}, Row{2400, 12, 4096},
                       Row{67'108'859, 4, kMax}, Row{67'108'860, 4, kMax}, Row{kMax * 4, 4, kMax},
                       Row{SIZE_MAX, 4, kMax}, Row{SIZE_MAX - 2, 4, kMax}}) {
    EXPECT_EQ(delay_capacity(r.n, r.margin), r.capacity) << r.n << " + " << r.margin;
  }
}

TEST(DelayLine, StartsSilentAndReadsWholeSamplesBack) {
  DelayLine line(60);
  EXPECT_EQ(line.capacity(), 64u);
  EXPECT_EQ(line.mask(), 63u);
  EXPECT_EQ(line.write_index(), 0u);
  for (std::size_t d = 0; d < 64; ++d) EXPECT_EQ(line.read(d), 0.0f);
  // 100 writes wrap the 64-sample ring, so 37 to 100 remain and read(60) finds 100 - 60 = 40.
  for (int i = 1; i <= 100; ++i) line.write(float(i));
  EXPECT_EQ(line.read(0), 100.0f);  // the sample just written
  EXPECT_EQ(line.read(60), 40.0f);
  EXPECT_EQ(line.read_frac(61.0f), 40.0f);  // position D + 1 is a delay of D
  // Halfway between position 1 (100) and position 2 (99).
  EXPECT_EQ(line.read_frac(1.5f), 99.5f);
  line.clear();
  EXPECT_EQ(line.read(0), 0.0f);
}

TEST(DelayLine, OneLinePerPreparedChannelUpTo64) {
  std::vector<DelayLine> lines;
  make_delay_lines(lines, 70, 100);
  EXPECT_EQ(lines.size(), 64u);
  for (const auto& l : lines) EXPECT_EQ(l.capacity(), 128u);
  // The second call shrinks the same vector; 10 + 6 fills 16 exactly.
  make_delay_lines(lines, 2, 10, 6);
  EXPECT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].capacity(), 16u);
}

}  // namespace
}  // namespace dravelin::dsp
