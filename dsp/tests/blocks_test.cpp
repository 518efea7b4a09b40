// The shared building blocks of the built-in processors and the instrument
// event queue.

#include "dsp/blocks.hpp"
#include "dsp/instrument.hpp"
#include "dsp/instrument_drops.hpp"

#include "common/log.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace dravelin::dsp {
namespace {

using test_values::kInf;
using test_values::kNaN;

TEST(Blocks, SanitizeRate) {
  struct Case {
    float in, out;
  };
  const Case cases[] = {{48000, 48000},  {44100, 44100},  {1000, 1000},      {999.9f, 48000}, {500, 48000},
                        {0, 48000},      {-48000, 48000}, {kNaN, 48000},     {kInf, 48000},   {-kInf, 48000},
                        {2e6f, 1536000}, {3e6f, 1536000}, {1536000, 1536000}};
  for (const auto& c : cases) EXPECT_EQ(sanitize_rate(c.in), c.out) << c.in;
  EXPECT_EQ(limit_channels(2), 2u);
  EXPECT_EQ(limit_channels(64), 64u);
  EXPECT_EQ(limit_channels(70), 64u);
}

TEST(Blocks, HandledChannelsAndBlockLength) {
  std::vector<std::vector<float>> bufs = {std::vector<float>(100), std::vector<float>(80), std::vector<float>(10)};
  EXPECT_EQ(handled_channels(bufs, 0), 0u);
  EXPECT_EQ(handled_channels(bufs, 2), 2u);
  EXPECT_EQ(handled_channels(bufs, 5), 3u);
  EXPECT_EQ(block_length(bufs, 2, 128), 80u);
  EXPECT_EQ(block_length(bufs, 1, 128), 100u);
  EXPECT_EQ(block_length(bufs, 3, 128), 10u);
  EXPECT_EQ(block_length(bufs, 0, 128), 128u);
  EXPECT_EQ(block_length(bufs, 2, 50), 50u);
}

TEST(Blocks, SmoothingAndDecayCoefficients) {
  EXPECT_FLOAT_EQ(smoothing_coeff(0.02, 48000), float(std::exp(-1.0 / 960.0)));
  EXPECT_FLOAT_EQ(smoothing_coeff_ms(20, 48000), float(std::exp(-1.0 / 960.0)));
  EXPECT_EQ(smoothing_coeff(0.0, 48000), 0.0f);
  EXPECT_EQ(smoothing_coeff_ms(0.00001, 48000), 0.0f);  // T x rate below 0.001
  EXPECT_EQ(smoothing_coeff(std::numeric_limits<double>::quiet_NaN(), 48000), 0.0f);
  EXPECT_EQ(smoothing_coeff(std::numeric_limits<double>::infinity(), 48000), 0.0f);

  // 60 dB in T seconds.
  const float d = decay_factor(0.5, 48000);
  EXPECT_NEAR(std::pow(double(d), 24000.0), 0.001, 1e-5);
  EXPECT_FLOAT_EQ(decay_factor(0.0, 48000), float(std::exp(-6.9077554)));  // one sample at least
  EXPECT_EQ(decay_factor(std::numeric_limits<double>::infinity(), 48000), 0.0009999999f);
}

TEST(Blocks, SmoothedParam) {
  SmoothedParam s(0.0f, 0.5f);
  s.set_target(1.0f);
  EXPECT_FLOAT_EQ(s.step(), 0.5f);
  EXPECT_FLOAT_EQ(s.step(), 0.75f);
  s.set_target(kNaN);  // a non-finite target is ignored
  EXPECT_EQ(s.target, 1.0f);
  s.set_target(kInf);
  EXPECT_EQ(s.target, 1.0f);
  // Steps until the snap: within (|target| + 1) x 1e-6 it lands exactly.
  int steps = 0;
  while (s.moving() && steps < 100) {
    s.step();
    ++steps;
  }
  EXPECT_EQ(s.current, 1.0f);
  EXPECT_EQ(steps, 17);  // from 0.75: 0.25 x 0.5^n <= 2e-6 first at n = 17
  // A coefficient of 0 jumps at the next step.
  SmoothedParam jump(3.0f, 0.0f);
  jump.set_target(-2.0f);
  EXPECT_EQ(jump.step(), -2.0f);
  // n steps at once equal n single steps (up to rounding).
  SmoothedParam a(0.0f, 0.99f), b(0.0f, 0.99f);
  a.set_target(1.0f);
  b.set_target(1.0f);
  for (int i = 0; i < 32; ++i) a.step();
  b.step_n(32);
  EXPECT_NEAR(a.current, b.current, 1e-6f);
  EXPECT_FLOAT_EQ(powi(0.5f, 10), 1.0f / 1024.0f);
}

// With a 20 ms coefficient single-precision rounding stops the glide a few
// hundred units in the last place short of targets such as 12 or 1000, which
// lie outside the snapping distance: the glide must still end, exactly on
// the target, and not much later than the snapping distance predicts.
TEST(Blocks, GlidesAlwaysEnd) {
  const float c = smoothing_coeff(0.02, 48000);
  for (float target : {12.0f, 1000.0f, 18000.0f, -24.0f, 0.00398f, 1.0f}) {
    SCOPED_TRACE(target);
    for (std::size_t block : {std::size_t{1}, std::size_t{32}}) {
      SmoothedParam s(0.0f, c);
      s.set_target(target);
      std::size_t samples = 0;
      while (s.moving() && samples < 10 * 48000) {
        if (block == 1) {
          s.step();
        } else {
          s.step_n(block);
        }
        samples += block;
      }
      EXPECT_EQ(s.current, target);
      EXPECT_LT(samples, 48000u);  // well under a second for a 20 ms constant
    }
  }
  EXPECT_EQ(powi(0.3f, 0), 1.0f);
}

TEST(Blocks, DecibelConversions) {
  struct Gain {
    float db, floor, gain;
  };
  const Gain gains[] = {
      {0, -144, 1.0f},  {-6.0206f, -144, 0.5f},    {20, -144, 10.0f},  {-144, -144, 0.0f}, {-143.9f, -144, 6.3826e-8f},
      {-96, -96, 0.0f}, {-95.9f, -96, 1.6032e-5f}, {kNaN, -144, 0.0f}, {300, -144, 1e10f}, {-kInf, -144, 0.0f}};
  for (const auto& g : gains) EXPECT_NEAR(db_to_gain(g.db, g.floor), g.gain, g.gain * 1e-4f) << g.db;
  EXPECT_EQ(reduction_to_gain(0), 1.0f);
  EXPECT_NEAR(reduction_to_gain(6.0206f), 0.5f, 1e-6f);
  EXPECT_EQ(reduction_to_gain(144), 0.0f);
  EXPECT_EQ(reduction_to_gain(kNaN), 0.0f);

  struct Level {
    float x, db;
  };
  const Level levels[] = {{1, 0}, {-1, 0}, {0.1f, -20}, {0, -144}, {1e-9f, -144}, {kNaN, -144}};
  for (const auto& l : levels) EXPECT_NEAR(level_db(l.x), l.db, 1e-4f) << l.x;
  EXPECT_EQ(level_db(kInf), std::numeric_limits<float>::max());
  EXPECT_EQ(level_db(-kInf), std::numeric_limits<float>::max());
}

TEST(Blocks, Flush) {
  EXPECT_EQ(flush(0.5f), 0.5f);
  EXPECT_EQ(flush(-2e-25f), -2e-25f);
  EXPECT_EQ(flush(1e-25f), 0.0f);
  EXPECT_EQ(flush(-1e-26f), 0.0f);
  EXPECT_EQ(flush(kNaN), 0.0f);
  EXPECT_EQ(flush(kInf), 0.0f);
  EXPECT_EQ(finite_or_zero(kNaN), 0.0f);
  EXPECT_EQ(finite_or_zero(-3.0f), -3.0f);
}

TEST(Blocks, DelayCapacity) {
  struct Case {
    std::size_t n, margin, capacity;
  };
  // clang-format off
  const Case cases[] = {
      {0, 4, 4},           {4, 4, 8},          {60, 4, 64},        {61, 4, 128},          {100, 4, 128},
      {124, 4, 128},       {125, 4, 256},      {2400, 12, 4096},   {74, 6, 128},          {2168, 4, 4096},
      {96488, 4, 131072},  {67108860, 4, std::size_t{1} << 26},   {std::size_t(-1), 4, std::size_t{1} << 26},
      {std::size_t(-3), 12, std::size_t{1} << 26},
  };
  // clang-format on
  for (const auto& c : cases) EXPECT_EQ(delay_capacity(c.n, c.margin), c.capacity) << c.n << " + " << c.margin;
  const DelayLine line(100);
  EXPECT_EQ(line.capacity(), 128u);
  EXPECT_EQ(line.mask(), 127u);
  EXPECT_EQ(line.write_index(), 0u);
}

TEST(Blocks, DelayLineReads) {
  DelayLine line(60);  // 64 cells
  for (int i = 1; i <= 10; ++i) line.write(float(i));
  // Whole reads: delay 0 is the sample just written.
  EXPECT_EQ(line.read(0), 10.0f);
  EXPECT_EQ(line.read(3), 7.0f);
  EXPECT_EQ(line.read(9), 1.0f);
  EXPECT_EQ(line.read(10), 0.0f);
  // Fractional reads: position 1 is the sample just written.
  EXPECT_EQ(line.read_frac(1.0f), 10.0f);
  EXPECT_FLOAT_EQ(line.read_frac(2.5f), 8.5f);
  EXPECT_EQ(line.read_frac(kNaN), 10.0f);
  EXPECT_EQ(line.read_frac(-4.0f), 10.0f);
  EXPECT_EQ(line.read_frac(1e9f), line.read_frac(61.0f));  // limited to capacity - 3
  // Cubic reads hit the samples exactly at whole delays and follow a line.
  EXPECT_FLOAT_EQ(line.read_cubic(3.0f), 7.0f);
  EXPECT_FLOAT_EQ(line.read_cubic(3.25f), 6.75f);
  EXPECT_FLOAT_EQ(line.read_cubic(5.5f), 4.5f);
  // Wrap-around: the write index runs over the end of the buffer.
  for (int i = 0; i < 100; ++i) line.write(float(i));
  EXPECT_EQ(line.read(0), 99.0f);
  EXPECT_EQ(line.read(63), 36.0f);
  line.clear();
  EXPECT_EQ(line.read(0), 0.0f);
  std::vector<DelayLine> lines;
  make_delay_lines(lines, 70, 100, 6);
  EXPECT_EQ(lines.size(), 64u);
  EXPECT_EQ(lines.back().capacity(), 128u);
}

TEST(Blocks, FilterSection) {
  FilterSection pass;
  EXPECT_TRUE(pass.transparent());
  EXPECT_EQ(pass.run(0.25f), 0.25f);

  FilterSection lp;
  lp.set(design_biquad(FilterKind::LowPass, 1000, 0.7071f, 0, 48000));
  // Direct-form reference over an impulse.
  const BiquadCoeffs c = lp.c;
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int i = 0; i < 200; ++i) {
    const float x = i == 0 ? 1.0f : 0.0f;
    const double want = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1, x1 = x, y2 = y1, y1 = want;
    EXPECT_NEAR(lp.run(x), want, 1e-6) << i;
  }
  // A non-finite output gives 0 and clears both memories.
  lp.run(1.0f);
  EXPECT_NE(lp.z1, 0.0f);
  EXPECT_EQ(lp.run(kNaN), 0.0f);
  EXPECT_EQ(lp.z1, 0.0f);
  EXPECT_EQ(lp.z2, 0.0f);
  // Redesign keeps the memories.
  lp.run(1.0f);
  const float z1 = lp.z1;
  lp.set(design_biquad(FilterKind::LowPass, 2000, 0.7071f, 0, 48000));
  EXPECT_EQ(lp.z1, z1);
  // Decaying memories are flushed to exact zero.
  for (int i = 0; i < 100000; ++i) lp.run(0.0f);
  EXPECT_EQ(lp.z1, 0.0f);
  EXPECT_EQ(lp.z2, 0.0f);
}

TEST(Blocks, DcBlocker) {
  DcBlocker dc;
  dc.c = DcBlocker::coeff_10hz(48000);
  EXPECT_NEAR(dc.c, std::exp(-62.831856 / 48000), 1e-7);
  EXPECT_FLOAT_EQ(DcBlocker::coeff_10hz(48000), 0.99869186f);
  float y = 0;
  for (int i = 0; i < 48000; ++i) y = dc.run(0.5f);
  EXPECT_LT(std::fabs(y), 1e-4f);
}

TEST(Blocks, Xorshift) {
  Xorshift32 a{12648430}, b{12648430};
  // One step of the 13/17/5 xorshift.
  std::uint32_t x = 12648430;
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  EXPECT_EQ(a.next(), x);
  b.next();
  for (int i = 0; i < 1000; ++i) {
    const float u = a.uniform();
    EXPECT_EQ(u, b.uniform());
    ASSERT_GE(u, -1.0f);
    ASSERT_LT(u, 1.0f);
  }
  Xorshift32 top{0};
  top.state = 0;  // the generator never leaves 0: its users seed it non-zero
  EXPECT_EQ(top.next(), 0u);
}

TEST(Blocks, PolyBlep) {
  EXPECT_EQ(poly_blep(0.3f, 0.0f), 0.0f);
  EXPECT_EQ(poly_blep(0.5f, 0.1f), 0.0f);
  EXPECT_FLOAT_EQ(poly_blep(0.0f, 0.1f), -1.0f);
  EXPECT_FLOAT_EQ(poly_blep(0.05f, 0.1f), 2 * 0.5f - 0.25f - 1);
  EXPECT_NEAR(poly_blep(0.95f, 0.1f), 0.25f - 1.0f + 1.0f, 1e-6f);
}

// --- instrument event queue -------------------------------------------------

std::vector<std::string> g_warnings;
void capture(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::Warn) g_warnings.push_back(std::string(target) + ": " + std::string(message));
}

TEST(InstrumentEvents, QueueKeepsAtMost512) {
  g_warnings.clear();
  log::set_sink(&capture);
  InstrumentEventQueue q;
  (void)report_dropped_instrument_events();  // start from no pending drops
  for (int i = 0; i < 513; ++i) q.note_on(0, std::uint8_t(i % 128), 100);
  EXPECT_EQ(q.size(), 512u);
  // The audio thread only counts the drop; a normal thread logs it.
  EXPECT_TRUE(g_warnings.empty());
  EXPECT_EQ(report_dropped_instrument_events(), 1u);
  log::set_sink(nullptr);
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0], "dravelin_dsp::plugins::synth: instrument event queue full; dropping event");
}

TEST(InstrumentEvents, TakeSortsStablyByOffset) {
  InstrumentEventQueue q;
  q.note_on(5, 60, 1);
  q.note_on(0, 61, 2);
  q.note_off(5, 62);
  q.all_notes_off();
  q.note_on(3, 63, 3);
  InstrumentEventBlock block;
  ASSERT_EQ(q.take(block), 5u);
  EXPECT_TRUE(q.empty());
  const std::uint8_t keys[] = {61, 0, 63, 60, 62};
  const std::uint64_t offsets[] = {0, 0, 3, 5, 5};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(block[i].key, keys[i]) << i;
    EXPECT_EQ(block[i].offset, offsets[i]) << i;
  }
  EXPECT_EQ(block[1].kind, InstrumentEvent::Kind::AllNotesOff);
  EXPECT_EQ(block[4].kind, InstrumentEvent::Kind::NoteOff);
}

TEST(InstrumentEvents, AppliedAtTheirOffsets) {
  struct Case {
    std::size_t length;
    std::vector<std::uint64_t> offsets;
    // For each event, the index of the sample rendered right after it
    // (length when applied after the block).
    std::vector<std::size_t> applied_before;
  };
  const Case cases[] = {
      {8, {0, 3, 3, 7}, {0, 3, 3, 7}},
      {8, {20, 2}, {7, 2}},  // beyond the block: before the last sample
      {1, {0, 5}, {0, 0}},
      {0, {4, 0}, {0, 0}},  // an empty block applies them after it
  };
  for (const auto& c : cases) {
    InstrumentEventQueue q;
    for (std::size_t i = 0; i < c.offsets.size(); ++i) q.note_on(c.offsets[i], std::uint8_t(i), 1);
    InstrumentEventBlock block;
    std::size_t rendered = 0;
    std::vector<std::size_t> seen(c.offsets.size(), 999);
    run_instrument_events(
        q, block, c.length, [&](const InstrumentEvent& e) { seen[e.key] = rendered; },
        [&](std::size_t i) {
          EXPECT_EQ(i, rendered);
          ++rendered;
        });
    EXPECT_EQ(rendered, c.length);
    EXPECT_EQ(seen, c.applied_before) << "length " << c.length;
    EXPECT_TRUE(q.empty());
  }
}

}  // namespace
}  // namespace dravelin::dsp
