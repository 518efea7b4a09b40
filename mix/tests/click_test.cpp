/*
 * Checks render_click against a click track worked out here: a decaying sine burst is added at
 * each listed onset and compared within a small tolerance. A case's settings go into the session's
 * values and tempo map, and from there through render_click into zeroed buffers. The other tests
 * compare the renderer with itself, cut into blocks or adding onto existing signal, and there the
 * floats must match exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "mix/click.hpp"
#include "mix/pan.hpp"
#include "model/session.hpp"

namespace dravelin::mix {
namespace {
namespace click_test {

constexpr std::size_t kLength = 1440;  // 30 ms at 48 kHz

struct Onset {
  std::size_t at;
  double frequency;
  float amplitude;
};

// The clicks as they should sound: a decaying sine burst at each onset.
std::vector<float> expected_clicks(std::size_t frames, std::initializer_list<Onset> onsets) {
  std::vector<float> out(frames);
  // Bursts are summed where they overlap, and the phase starts from zero at each onset. The decay
  // gets down to about exp(-6), or 0.0025, at the end of a click.
  for (const Onset& o : onsets)
    for (std::size_t j = 0; j < kLength && o.at + j < frames; ++j)
      out[o.at + j] += static_cast<float>(std::sin(2 * std::numbers::pi * o.frequency * double(j) / 48000.0)) *
                       static_cast<float>(std::exp(-6.0 * double(j) / double(kLength))) * o.amplitude;
  return out;
}

void expect_near(const std::vector<float>& got, const std::vector<float>& want) {
  // The size check comes first because the loop indexes want by the length of got. A failed ASSERT
  // leaves only this helper, so the caller goes on to its next check.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) ASSERT_NEAR(got[i], want[i], 2e-6f) << i;
}

const float kLevel = std::pow(10.0f, -6.0f / 20.0f);
constexpr double kHigh = 1046.5022612023945;  // note 84
constexpr double kLow = 523.2511306011972;    // note 72

TEST(RenderClick, OnsetsAndPitch) {
  const float accent = kLevel;
  const float normal = 100.0f / 127.0f * kLevel;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<model::TempoEvent> tempos;
    std::vector<model::MeterEvent> meters;
    std::vector<std::pair<std::string, double>> values;
    std::size_t frames;
    // An initializer_list does not own its elements. Their array lives as long as the cases array
    // it is written in, so a copy of a Case must not outlive that.
    std::initializer_list<Onset> onsets;
  };
  // clang-format off
  const Case cases[] = {
      {"4/4 at 120 bpm", {{0, 120}}, {{0, 4, 4}}, {}, 100000,
       {{0, kHigh, accent}, {24000, kLow, normal}, {48000, kLow, normal}, {72000, kLow, normal},
        {96000, kHigh, accent}}},
      {"without tempo or meter events", {}, {}, {}, 50000,
       {{0, kHigh, accent}, {24000, kLow, normal}, {48000, kLow, normal}}},
      {"6/8 clicks on eighths", {{0, 120}}, {{0, 6, 8}}, {}, 80000,
       {{0, kHigh, accent}, {12000, kLow, normal}, {24000, kLow, normal}, {36000, kLow, normal},
        {48000, kLow, normal}, {60000, kLow, normal}, {72000, kHigh, accent}}},
      {"a tempo change between beats", {{0, 120}, {1440, 60}}, {{0, 4, 4}}, {}, 100000,
       // tick 1440 at sample 36000; tick 1920 at 36000 + 480 * 50, tick 2880 48000 later
       {{0, kHigh, accent}, {24000, kLow, normal}, {60000, kLow, normal}}},
      {"meter change", {{0, 120}}, {{0, 4, 4}, {3840, 3, 4}}, {}, 170000,
       {{0, kHigh, accent}, {24000, kLow, normal}, {48000, kLow, normal}, {72000, kLow, normal},
        {96000, kHigh, accent}, {120000, kLow, normal}, {144000, kLow, normal}, {168000, kHigh, accent}}},
      {"settings clamped", {{0, 120}}, {{0, 4, 4}},
       {{"click.volume_db", 40}, {"click.accent_note", 200}, {"click.normal_note", -3},
        {"click.accent_velocity", 500}, {"click.normal_velocity", 0}},
       30000,
       {{0, 440.0 * std::exp2(58.0 / 12.0), std::pow(10.0f, 12.0f / 20.0f)},
        {24000, 440.0 * std::exp2(-69.0 / 12.0), std::pow(10.0f, 12.0f / 20.0f) / 127.0f}}},
      {"settings not finite", {{0, 120}}, {{0, 4, 4}},
       {{"click.volume_db", nan}, {"click.accent_note", nan}, {"click.normal_velocity", nan},
        {"countoff.bars", 4}},
       30000, {{0, kHigh, accent}, {24000, kLow, normal}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session session;
    // With 960 ticks to a quarter, a tick is 25 samples at 120 bpm. The meter change at tick 3840
    // thus falls on sample 96000, and the next 3/4 bar on 96000 + 3 * 24000 = 168000.
    session.tempo.tempos = c.tempos;
    session.tempo.meters = c.meters;
    // In the clamped case 40 dB acts as 12, notes 200 and -3 as 127 and 0, and velocities 500 and
    // 0 as 127 and 1. Values that are NaN fall back to the defaults.
    for (const auto& [key, value] : c.values) session.edit.values[key] = value;
    Channels main(2, std::vector<float>(c.frames));
    render_click(session, 0, c.frames, main);
    const auto want = expected_clicks(c.frames, c.onsets);
    expect_near(main[0], want);
    expect_near(main[1], want);
  }
}

// A click that began before the block continues in it with its phase and
// decay, so blocks of any size add up to one long render.
TEST(RenderClick, BlocksContinueClicks) {
  model::Session fast;  // a beat of 180 samples: clicks overlap each other
  // A quarter at 1000 bpm lasts 2880 samples and the beat is a 64th, a sixteenth of that, so up to
  // eight clicks of 1440 samples sound at once.
  fast.tempo.tempos = {{0, 1000.0}};
  fast.tempo.meters = {{0, 4, 64}};
  model::Session session;
  session.edit.values["click.volume_db"] = 0.0;
  for (const model::Session* s : {&session, &fast}) {
    Channels whole(1, std::vector<float>(60000));
    render_click(*s, 0, 60000, whole);
    for (const std::size_t block : {100u, 512u, 1440u, 7000u}) {
      SCOPED_TRACE(testing::Message() << block << (s == &fast ? " fast" : ""));
      Channels pieces(1, std::vector<float>(60000));
      for (std::size_t at = 0; at < 60000; at += block) {
        const std::size_t n = std::min<std::size_t>(block, 60000 - at);
        Channels one(1, std::vector<float>(n));
        render_click(*s, static_cast<std::int64_t>(at), n, one);
        std::copy(one[0].begin(), one[0].end(), pieces[0].begin() + static_cast<std::ptrdiff_t>(at));
      }
      // Compared exactly: not even the last bit of a sample may depend on where its block began.
      EXPECT_EQ(pieces, whole);
    }
  }

  Channels whole(1, std::vector<float>(60000));
  render_click(session, 0, 60000, whole);

  // 100 samples after a beat: the last 1340 samples of its click.
  Channels late(1, std::vector<float>(2000));
  render_click(session, 24100, 2000, late);
  for (std::size_t i = 0; i < 2000; ++i) ASSERT_EQ(late[0][i], i < 1340 ? whole[0][24100 + i] : 0.0f) << i;
  EXPECT_NE(late[0][0], 0.0f);
}

TEST(RenderClick, AddsIntoEveryChannelLongEnough) {
  model::Session session;
  // Starting from ones shows that clicks are added rather than written. The second buffer has 10
  // frames against the 100 requested, so writing must stop at its own end.
  Channels main = {std::vector<float>(100, 1.0f), std::vector<float>(10, 1.0f)};
  render_click(session, 0, 100, main);
  Channels alone(1, std::vector<float>(100));
  render_click(session, 0, 100, alone);
  for (std::size_t i = 0; i < 100; ++i) EXPECT_EQ(main[0][i], 1.0f + alone[0][i]);
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(main[1][i], 1.0f + alone[0][i]);
}

}  // namespace click_test
}  // namespace
}  // namespace dravelin::mix
