#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "ui/edit_window/rulers.hpp"

namespace dravelin::ui::edit_window {
namespace edit_window_rulers_test {

using model::TimeFormat;

model::Session ruler_session(double spp) {
  model::Session s;  // 48 kHz, 120 bpm, 4/4
  s.edit.zoom.samples_per_px = spp;
  return s;
}

std::size_t count_major(const std::vector<RulerTick>& ticks) {
  return std::size_t(std::count_if(ticks.begin(), ticks.end(), [](const RulerTick& t) { return t.major; }));
}

TEST(RulerTicks, SampleSteps) {
  const std::pair<double, std::int64_t> steps[] = {{0.01, 1}, {0.02, 2}, {0.1, 10},      {1, 100},
                                                   {2, 200},  {5, 1000}, {1000, 100000}, {1e12, 20000000000}};
  for (auto [spp, step] : steps) EXPECT_EQ(sample_ruler_step(spp), step) << spp;

  const auto ticks = ruler_ticks(ruler_session(1000), TimeFormat::Samples, 150000, 1000000);
  ASSERT_FALSE(ticks.empty());
  EXPECT_EQ(ticks.front().position, 100000);
  EXPECT_EQ(ticks.back().position, 1000000);
  for (const RulerTick& t : ticks) EXPECT_TRUE(t.major && t.position % 100000 == 0);
  // Never before position 0, and never more than 400 ticks.
  EXPECT_EQ(ruler_ticks(ruler_session(1000), TimeFormat::Samples, -500000, 0).front().position, 0);
  EXPECT_EQ(ruler_ticks(ruler_session(1), TimeFormat::Samples, 0, 1000000000).size(), 400u);
}

TEST(RulerTicks, TimeSteps) {
  EXPECT_EQ(time_ruler_step(48000, 1024), 96000);  // 2 s: 1 s is under 71,680 samples
  EXPECT_EQ(time_ruler_step(48000, 1e9), 3600 * 48000);
  EXPECT_EQ(time_ruler_step(1, 0.001), 1);  // at least one sample

  const auto ticks = ruler_ticks(ruler_session(1024), TimeFormat::MinSecs, 0, 96000 * 3);
  ASSERT_EQ(ticks.size(), 16u);  // four steps with three minor ticks each
  EXPECT_EQ(ticks[0], (RulerTick{0, true}));
  EXPECT_EQ(ticks[1], (RulerTick{24000, false}));
  EXPECT_EQ(ticks[4], (RulerTick{96000, true}));
  // Narrow minor ticks are left out; the list stops once 400 are listed.
  model::Session slow = ruler_session(0.01);
  slow.sample_rate = 1000;  // a step of one sample has no room for minor ticks
  EXPECT_EQ(ruler_ticks(slow, TimeFormat::Timecode, 0, 20).size(), 21u);
  EXPECT_EQ(ruler_ticks(ruler_session(64), TimeFormat::Timecode, 0, 48000).size(), 44u);
  const auto capped = ruler_ticks(ruler_session(0.01), TimeFormat::FeetFrames, 0, 1 << 30);
  EXPECT_GE(capped.size(), 400u);
  EXPECT_LE(capped.size(), 403u);
}

TEST(RulerTicks, BarsAndBeats) {
  struct Case {
    double spp;
    std::uint32_t numerator;
    std::size_t bars;  // over four bars
    std::size_t beats;
  } cases[] = {
      {1024, 4, 5, 0},  // 93.75 points a bar: every bar, no beats
      {256, 4, 5, 15},  // 375 points a bar: beats 2..4
      {256, 1, 5, 0},   // 1/4 has no beat ticks
      {4096, 4, 2, 0},  // 23.4 points a bar: every fourth bar
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.spp);
    model::Session s = ruler_session(c.spp);
    s.tempo.meters = {{0, c.numerator, 4}};
    const std::int64_t bar = 48000 * 2 * c.numerator / 4;
    const auto ticks = ruler_ticks(s, TimeFormat::BarsBeats, 0, 4 * bar);
    EXPECT_EQ(count_major(ticks), c.bars);
    EXPECT_EQ(ticks.size() - count_major(ticks), c.beats);
  }
  model::Session s = ruler_session(256);
  const auto ticks = ruler_ticks(s, TimeFormat::BarsBeats, 100000, 200000);
  EXPECT_EQ(ticks[0], (RulerTick{96000, true}));
  EXPECT_EQ(ticks[1], (RulerTick{120000, false}));
  // A span of many bars lists at most 401 of them.
  EXPECT_EQ(count_major(ruler_ticks(ruler_session(1), TimeFormat::BarsBeats, 0, std::int64_t{1} << 40)), 401u);
  EXPECT_EQ(ruler_ticks(ruler_session(1), TimeFormat::BarsBeats, 0, std::int64_t{1} << 40).size(), 401u * 4);
}

TEST(RulerTicks, Labels) {
  const model::Session s = ruler_session(1024);
  const auto mins = [&](std::int64_t p) { return tick_label(s, TimeFormat::MinSecs, s.frame_rate, p); };
  EXPECT_EQ(mins(90 * 48000), "1:30");
  EXPECT_EQ(mins(3600 * 48000), "60:00");
  EXPECT_EQ(mins(0), "0:00");
  EXPECT_EQ(mins(24000), model::time::format_position(24000, TimeFormat::MinSecs, 48000, s.tempo, s.frame_rate, 0, 0));
  EXPECT_EQ(tick_label(s, TimeFormat::BarsBeats, s.frame_rate, 2 * 96000), "3");
  EXPECT_EQ(tick_label(s, TimeFormat::Samples, s.frame_rate, 1234), "1234");

  model::Session pal = s;
  pal.frame_rate = model::FrameRate::Fps25;
  EXPECT_EQ(ruler_frame_rate(pal, true), model::FrameRate::Fps30);
  EXPECT_EQ(ruler_frame_rate(pal, false), model::FrameRate::Fps25);
  EXPECT_EQ(ruler_frame_rate(s, true), model::FrameRate::Fps25);
  EXPECT_EQ(tick_label(pal, TimeFormat::Timecode, model::FrameRate::Fps30, 48000 + 48000 * 29 / 30),
            model::time::format_position(48000 + 48000 * 29 / 30, TimeFormat::Timecode, 48000, s.tempo,
                                         model::FrameRate::Fps30, 0, 0));
}

TEST(TempoEditor, Bounds) {
  struct Case {
    std::vector<double> bpms;
    TempoBounds bounds;
  } cases[] = {
      {{120}, {100, 140}},       {{30}, {20, 50}},    {{60, 200}, {40, 220}}, {{390}, {370, 400}},
      {{418.5}, {398.5, 400}},   {{450}, {430, 470}},  // every tempo above 420: the span is kept
      {{450, 1000}, {430, 470}},
  };
  for (const Case& c : cases) {
    model::TempoMap map;
    map.tempos.clear();
    for (std::size_t i = 0; i < c.bpms.size(); ++i) map.tempos.push_back({std::int64_t(i) * 3840, c.bpms[i]});
    EXPECT_EQ(tempo_bounds(map), c.bounds) << c.bpms.front();
  }
  const TempoBounds b{100, 140};
  // A 56-point row from 0 to 56: the lane runs from y = 52 (lo) to y = 4 (hi).
  EXPECT_FLOAT_EQ(tempo_y(120, b, 0, 56), 28);
  EXPECT_EQ(tempo_at_y(28, b, 0, 56), 120.0);
  EXPECT_EQ(tempo_at_y(4, b, 0, 56), 140.0);
  EXPECT_EQ(tempo_at_y(52, b, 0, 56), 100.0);
  EXPECT_EQ(tempo_at_y(27, b, 0, 56), 120.8);  // one decimal
  EXPECT_TRUE(std::isnan(tempo_at_y(std::nanf(""), b, 0, 56)));
  // Above 420 bpm a higher click still sets a faster tempo.
  const TempoBounds fast{430, 470};
  EXPECT_GT(tempo_at_y(10, fast, 0, 56), tempo_at_y(40, fast, 0, 56));
  EXPECT_GE(tempo_y(450, fast, 0, 56), 4);
  EXPECT_LE(tempo_y(450, fast, 0, 56), 52);

  EXPECT_EQ(tempo_bound_label(98.5), "98");
  EXPECT_EQ(tempo_bound_label(99.5), "100");
  EXPECT_EQ(tempo_bound_label(140), "140");
}

TEST(TempoEditor, AltClickSparesTickZero) {
  model::TempoMap map;
  map.tempos = {{0, 120}, {3840, 140}, {7680, 100}};
  const std::vector<float> xs = {10, 200, 300};
  EXPECT_EQ(tempo_to_remove(map, xs, 0), 1u);  // the tick-0 event is nearer but never removed
  EXPECT_EQ(tempo_to_remove(map, xs, 260), 2u);
  EXPECT_EQ(tempo_to_remove(map, xs, 250.04f), 2u);                  // 50.04 and 49.96 points: 500 and 499 tenths
  EXPECT_EQ(tempo_to_remove(map, {10, 200.01f, 299.99f}, 250), 1u);  // 499 tenths each: the earlier
  map.tempos = {{0, 120}};
  EXPECT_EQ(tempo_to_remove(map, {10}, 10), std::nullopt);
}

}  // namespace edit_window_rulers_test
}  // namespace dravelin::ui::edit_window
