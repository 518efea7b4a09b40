// Time shift: delay times, line sizes, the tail, and the cross-fade when
// the delay changes.

#include "effect_harness.hpp"

#include "dsp/time_shift.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <numeric>

namespace dravelin::dsp::test {
namespace {

using test_values::kRate;

// Both parameters are set before `prepare`, so a test starts on a settled delay with no fade
// running. A `set_param` after this call is what starts a fade.
TimeShift make_shift(float ms, float samples, float rate = kRate) {
  TimeShift t;
  t.set_param("delay_ms", ms);
  t.set_param("delay_samples", samples);
  t.prepare(256, 2, rate);
  return t;
}

// 0, 1, 2, ...: every sample tells where it came from.
std::vector<float> ramp(std::size_t n, float start = 0.0f) {
  std::vector<float> v(n);
  // Whole numbers of this size are exact in a float, so the tests below can compare with equality.
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(TimeShift, DelaysByMillisecondsPlusSamples) {
  struct Row {
    float ms;
    float samples;
    float rate;
    std::size_t delay;
  };
  // The sum is rounded to whole samples: 10 ms at 48 kHz is 480, plus 5 gives 485. The half in 2.5
  // goes up to 3, 0.0104 ms is 0.4992 samples and gives 0, and 0.0105 ms is 0.504 and gives 1.
  for (const Row& r : {Row{10, 5, 48000, 485}, Row{0, 0, 48000, 0}, Row{0, 2.5f, 48000, 3}, Row{0.0104f, 0, 48000, 0},
                       Row{0.0105f, 0, 48000, 1}, Row{1000, 10000, 48000, 58000},
                       Row{1000, 10000, 1'536'000, 1'546'000}, Row{20, 0, 44100, 882}}) {
    auto t = make_shift(r.ms, r.samples, r.rate);
    EXPECT_EQ(t.tail(), r.delay) << r.ms << " ms + " << r.samples << " at " << r.rate;
    EXPECT_EQ(t.latency(), 0u);
    // The longest row checks only the reported tail, which spares rendering 1.5 million samples.
    if (r.delay > 100000) continue;
    Audio a = silence(2, r.delay + 10);
    // The channels get impulses of different sign and position, so a line shared between them
    // would show up.
    a[0][0] = 1.0f;
    a[1][1] = -1.0f;
    run(t, a);
    EXPECT_EQ(a[0][r.delay], 1.0f);
    EXPECT_EQ(a[1][r.delay + 1], -1.0f);
    EXPECT_EQ(peak(a[0], 0, r.delay), 0.0f);
  }
}

TEST(TimeShift, LinesHoldTheLongestSettingAtEveryRate) {
  struct Row {
    float rate;
    std::size_t capacity;
  };
  // The capacity is a power of two that holds 1000 ms plus 10000 samples: 58000 at 48 kHz fits
  // 65536, while 106000 at 96 kHz needs 131072.
  for (const Row& r : {Row{48000, 65536}, Row{44100, 65536}, Row{96000, 131072}, Row{1'536'000, 2097152}}) {
    const auto t = make_shift(0, 0, r.rate);
    EXPECT_EQ(t.line_capacity(), r.capacity) << r.rate;
    EXPECT_EQ(t.max_delay(), r.capacity - 5) << r.rate;
  }
  EXPECT_EQ(TimeShift().max_delay(), 0u);
  // Before `prepare` there is nowhere to delay into.
  TimeShift unprepared;
  unprepared.set_param("delay_ms", 100);
  EXPECT_EQ(unprepared.tail(), 0u);
}

TEST(TimeShift, DelayChangeCrossFadesOver256Samples) {
  auto t = make_shift(0, 100);
  Audio a{ramp(1000)};
  run(t, a);
  ASSERT_EQ(a[0].back(), 999.0f - 100.0f);

  t.set_param("delay_samples", 200);
  EXPECT_EQ(t.tail(), 200u);
  Audio b{ramp(512, 1000)};
  run(t, b);
  // `e` is the number of fade steps left and `w` the weight of the old delay. On a ramp, a read
  // delayed by d is simply x - d, and weights in steps of 1/256 keep the sums exact.
  auto expected = [](float x, std::size_t e, float old_delay, float new_delay) {
    const float w = float(e) / 256.0f;
    return (x - new_delay) * (1.0f - w) + (x - old_delay) * w;
  };
  for (std::size_t i = 0; i < 256; ++i) ASSERT_EQ(b[0][i], expected(1000.0f + float(i), 256 - i, 100, 200)) << i;
  EXPECT_EQ(b[0][0], 1000.0f - 100.0f);    // starts on the old delay
  EXPECT_EQ(b[0][128], 1128.0f - 150.0f);  // halfway
  for (std::size_t i = 256; i < 512; ++i) ASSERT_EQ(b[0][i], 1000.0f + float(i) - 200.0f) << i;
}

TEST(TimeShift, ChangeDuringAFadeRedirectsItWithoutRestarting) {
  auto t = make_shift(0, 100);
  Audio a{ramp(1000)};
  run(t, a);
  t.set_param("delay_samples", 200);
  Audio b{ramp(128, 1000)};
  run(t, b);
  // The unfinished target of 200 drops out of the blend. The next sample mixes delays 100 and 300
  // half and half: 1128 gives 1028 and 828, so 928.
  t.set_param("delay_samples", 300);
  EXPECT_EQ(t.tail(), 300u);
  Audio c{ramp(256, 1128)};
  run(t, c);
  // 128 fade steps remain, now from the old delay toward the newest one.
  for (std::size_t i = 0; i < 128; ++i) {
    const float x = 1128.0f + float(i);
    const float w = float(128 - i) / 256.0f;
    ASSERT_EQ(c[0][i], (x - 300.0f) * (1.0f - w) + (x - 100.0f) * w) << i;
  }
  for (std::size_t i = 128; i < 256; ++i) ASSERT_EQ(c[0][i], 1128.0f + float(i) - 300.0f) << i;
}

TEST(TimeShift, FadeCountsDownWithoutChannels) {
  auto t = make_shift(0, 100);
  t.set_param("delay_samples", 10);
  std::vector<std::vector<float>> none;
  // A block of 256 frames with no channels uses up the whole fade length.
  t.process(none, 256);
  Audio a{ramp(64, 0)};
  run(t, a);
  // The fade ended while nothing was processed: the new delay acts at once
  // (the lines hold silence before the first sample).
  for (std::size_t i = 0; i < 10; ++i) ASSERT_EQ(a[0][i], 0.0f);
  for (std::size_t i = 10; i < 64; ++i) ASSERT_EQ(a[0][i], float(i) - 10.0f);
}

TEST(TimeShift, NonFiniteInputIsStoredAsSilence) {
  auto t = make_shift(0, 2);
  Audio a = constant(1, 6, 0.5f);
  a[0][1] = std::numeric_limits<float>::quiet_NaN();
  a[0][2] = -std::numeric_limits<float>::infinity();
  run(t, a);
  // With a delay of 2, the first two outputs are the silent line, and the inputs at 1 and 2 come
  // out as zeros at 3 and 4.
  EXPECT_EQ(a[0], (std::vector<float>{0.0f, 0.0f, 0.5f, 0.0f, 0.0f, 0.5f}));
}

}  // namespace
}  // namespace dravelin::dsp::test
