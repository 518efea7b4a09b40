/*
 * Checks how a block of a mix is computed, from the value of a single automation lane up to a
 * whole routed session. The render tests build a small session from simple sources, run it through
 * a MixRenderState and compare samples and meters with levels worked out by hand. That state
 * carries the expected position, failed insert slots, installed live processors and delayed audio
 * from one block to the next, so successive calls pass consecutive positions unless a jump is
 * wanted. Live processors are installed before the first render. The tests at the end change the
 * worker count, which outlives a test, and set it back to 0.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numeric>

#include "common/realtime.hpp"
#include "dsp/pan.hpp"
#include "mix/mix_block.hpp"
#include "mix/pool.hpp"
#include "mix_test_support.hpp"

namespace dravelin::mix {
namespace {
namespace mix_block_test {

using model::ChannelFormat;
using model::TrackKind;

// Turns decibels into an amplitude factor: 0 gives 1, -6 about 0.501 and 12 about 3.98.
float gain_of(float db) { return std::pow(10.0f, db / 20.0f); }

// Outside its points a lane holds the nearest one, and between them a Volume lane is linear: at
// 150, halfway from -10 at 100 to 10 at 200, it gives 0. A Mute lane steps instead, so 199 still
// reads 0 and 200 reads 1. Only a lane without points returns the fallback, 42 here.
TEST(AutomationValue, PointsRampHoldAndStep) {
  model::AutomationLane ramp{model::auto_param::Volume{}, {{100, -10.0f}, {200, 10.0f}, {400, 0.0f}}};
  model::AutomationLane mute{model::auto_param::Mute{}, {{100, 0.0f}, {200, 1.0f}}};
  model::AutomationLane one{model::auto_param::Volume{}, {{500, 3.0f}}};
  model::AutomationLane none{model::auto_param::Volume{}, {}};
  struct Case {
    const model::AutomationLane* lane;
    std::int64_t at;
    float want;
  } cases[] = {
      {&ramp, -5, -10.0f}, {&ramp, 100, -10.0f}, {&ramp, 150, 0.0f}, {&ramp, 200, 10.0f},
      {&ramp, 300, 5.0f},  {&ramp, 9999, 0.0f},  {&mute, 150, 0.0f}, {&mute, 199, 0.0f},
      {&mute, 200, 1.0f},  {&one, 0, 3.0f},      {&one, 900, 3.0f},  {&none, 7, 42.0f},
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(automation_value(*c.lane, c.at, 42.0f), c.want) << c.at;
}

TEST(PanAt, DefaultsAndLanes) {
  model::Track t;
  // Only channel 0 has a pan of its own and only channel 1 has a lane, so each source of the value
  // can be told apart. In Read mode at 50 the lane is halfway from -1 to 1 and gives 0; with the
  // mode Off, channel 1 falls back to 1. Channel 2 has neither and also gets 1.
  t.mixer.pan = {-0.5f};
  t.automation.push_back({model::auto_param::Pan{1}, {{0, -1.0f}, {100, 1.0f}}});
  struct Case {
    model::AutomationMode mode;
    std::size_t channel;
    std::int64_t at;
    float want;
  } cases[] = {
      {model::AutomationMode::Read, 0, 50, -0.5f},  {model::AutomationMode::Read, 1, 50, 0.0f},
      {model::AutomationMode::Write, 1, 100, 1.0f}, {model::AutomationMode::Off, 1, 50, 1.0f},
      {model::AutomationMode::Read, 2, 50, 1.0f},
  };
  for (const auto& c : cases) {
    t.mixer.automation_mode = c.mode;
    EXPECT_FLOAT_EQ(pan_at(t, c.channel, c.at), c.want) << c.channel << " at " << c.at;
  }
}

// One block of the main mix from position 0.
Channels render(MixRenderState& st, const model::Session& s, std::int64_t position, std::size_t frames) {
  // The output is new for each call, so whatever carries over between blocks is held in st.
  Channels out = test::zeros(2, frames);
  render_mix_block(st, s, position, frames, out);
  return out;
}

TEST(RenderMixBlock, EmptySessionIsSilentAndExtraOutputsCleared) {
  auto s = test::make_session();
  MixRenderState st(256, 48000.0f);
  // Filled with 7 so that a channel the render leaves alone shows up; channels 2 and 3 have no
  // part in the stereo mix and must be cleared as well.
  Channels out(4, std::vector<float>(256, 7.0f));
  render_mix_block(st, s, 0, 256, out);
  for (const auto& ch : out)
    for (float v : ch) EXPECT_EQ(v, 0.0f);
  // More frames than the block size: only the block size is written.
  Channels longer(2, std::vector<float>(300, 7.0f));
  // The state was made for 256 frames, so 300 are cut to 256: frames 256 to 299 keep their 7, and
  // next_position moves from 256 to 512, not to 556.
  render_mix_block(st, s, 256, 300, longer);
  EXPECT_EQ(longer[0][255], 0.0f);
  EXPECT_EQ(longer[0][256], 7.0f);
  EXPECT_EQ(st.next_position, 512);
}

// A sample of the mix that is not finite goes out as silence; the others go
// out as they are, whatever their place in the block.
TEST(RenderMixBlock, NonFiniteMixSamplesGoOutAsSilence) {
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // The two channels get infinities of opposite sign, and NaN is in both. In a block of 37 frames,
  // index 36 is the one left over after whole groups of four, so both the body and the tail of the
  // block hold bad samples.
  const auto value = [&](std::size_t c, std::size_t j) {
    if (j == 5 || j == 30) return c == 0 ? kInf : -kInf;
    if (j == 11 || j == 36) return std::numeric_limits<float>::quiet_NaN();
    return 0.01f * float(j + 1) * (c == 0 ? 1.0f : -1.0f);
  };
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio);
  test::add_clip(s, t, test::add_source(s, 2, 64, value), 0, 64);
  // Hard left and hard right keep each source channel in its own output at unity gain, which lets
  // the samples below be compared exactly.
  test::track(s, t).mixer.pan = {-1.0f, 1.0f};
  MixRenderState st(64, 48000.0f);
  Channels out(2, std::vector<float>(64, 7.0f));
  // The block is shorter than both the state's block size and the output, so frame 37 shows
  // whether the render stops where it was told to.
  render_mix_block(st, s, 0, 37, out);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t j = 0; j < 37; ++j) {
      const float v = value(c, j);
      EXPECT_EQ(out[c][j], std::isfinite(v) ? v : 0.0f) << c << " " << j;
    }
    EXPECT_EQ(out[c][37], 7.0f);  // past the block: untouched
  }
}

// Fader, VCA, mute and solo: the level of a hard-left mono track at 0.25
// in the left output.
TEST(RenderMixBlock, FaderVcaMuteAndSolo) {
  // clang-format off
  struct Case {
    const char* what;
    // Receives the session and then the ids of the track that is heard, the silent track and the
    // VCA, in that order.
    std::function<void(model::Session&, std::uint64_t, std::uint64_t, std::uint64_t)> edit;
    float want;
  } cases[] = {
      {"unity", [](auto&, auto, auto, auto) {}, 0.25f},
      {"fader -6", [](auto& s, auto a, auto, auto) { test::track(s, a).mixer.volume_db = -6.0f; }, 0.25f * gain_of(-6)},
      {"fader capped", [](auto& s, auto a, auto, auto) { test::track(s, a).mixer.volume_db = 12.0f;
                                                          // The trim lane adds 6 dB to a fader at 12 dB, but
                                                          // the sum of 18 dB is held at 12, so the wanted
                                                          // level is 0.25 * 3.98, about 0.995.
                                                          test::track(s, a).automation.push_back({model::auto_param::Plugin{255, "trim"}, {{0, 6.0f}}}); },
       0.25f * gain_of(12)},
      {"mute", [](auto& s, auto a, auto, auto) { test::track(s, a).mixer.mute = true; }, 0.0f},
      {"other solo", [](auto& s, auto, auto b, auto) { test::track(s, b).mixer.solo = true; }, 0.0f},
      {"solo safe", [](auto& s, auto a, auto b, auto) { test::track(s, b).mixer.solo = true; test::track(s, a).mixer.solo_safe = true; }, 0.25f},
      {"inactive solo", [](auto& s, auto, auto b, auto) { test::track(s, b).mixer.solo = true; test::track(s, b).inactive = true; }, 0.25f},
      {"own solo", [](auto& s, auto a, auto, auto) { test::track(s, a).mixer.solo = true; }, 0.25f},
      {"vca -6", [](auto& s, auto a, auto, auto v) { test::track(s, a).mixer.vca = v; test::track(s, v).mixer.volume_db = -6.0f; }, 0.25f * gain_of(-6)},
      {"vca mute", [](auto& s, auto a, auto, auto v) { test::track(s, a).mixer.vca = v; test::track(s, v).mixer.mute = true; }, 0.0f},
      {"volume lane", [](auto& s, auto a, auto, auto) { test::track(s, a).automation.push_back({model::auto_param::Volume{}, {{0, -12.0f}}}); }, 0.25f * gain_of(-12)},
      {"lane in write", [](auto& s, auto a, auto, auto) { test::track(s, a).automation.push_back({model::auto_param::Volume{}, {{0, -12.0f}}});
                                                          // In Write mode the Volume lane is not read: the
                                                          // level stays with the fader at 0 dB and is not
                                                          // lowered by the lane's -12 dB.
                                                          test::track(s, a).mixer.automation_mode = model::AutomationMode::Write; }, 0.25f},
      {"hardware output", [](auto& s, auto a, auto, auto) { test::track(s, a).mixer.output = model::route::Hardware{"Out 3-4"}; }, 0.0f},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Each case edits a session of its own, so no mute, solo or lane reaches the next one.
    auto s = test::make_session();
    const auto a = test::add_dc_track(s, 0.25f, 4096, ChannelFormat::Mono);
    test::track(s, a).mixer.pan = {-1.0f};
    // This track plays zeros: soloing it can silence the first track but can never add sound to
    // the output.
    const auto b = test::add_dc_track(s, 0.0f, 4096);
    // The VCA controls nothing until a case assigns the first track to it.
    const auto v = test::add_track(s, TrackKind::Vca);
    c.edit(s, a, b, v);
    MixRenderState st(256, 48000.0f);
    const auto out = render(st, s, 0, 256);
    EXPECT_NEAR(out[0][128], c.want, 1e-6) << c.what;
    EXPECT_NEAR(out[1][128], 0.0f, 1e-6) << c.what;
    // The meter shows the track after its fader wherever it goes.
    ASSERT_TRUE(st.meters.contains(a)) << c.what;
    // With a hardware output the main mix is silent while the meter still reads 0.25. The
    // std::string makes this a comparison of text; two plain char pointers would compare
    // addresses.
    EXPECT_NEAR(st.meters.at(a).left, c.what == std::string("hardware output") ? 0.25f : c.want, 1e-6) << c.what;
  }
}

// The bad sample spoils one block, and the slot it came out of is then skipped until the state is
// reset.
TEST(RenderMixBlock, NonFiniteInsertOutputSwitchesTheSlotOff) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
  // The NaN sits in the source at frame 10, so only the first block of 128 contains it. It passes
  // through the gain in slot 2, the first insert in the chain, and that slot is the one blamed.
  const auto src = test::add_source(s, 2, 4096, [](std::size_t, std::size_t j) { return j == 10 ? NAN : 0.5f; });
  test::add_clip(s, t, src, 0, 4096);
  test::track(s, t).mixer.pan = {-1.0f, 1.0f};
  test::track(s, t).mixer.inserts[2] = test::make_insert("gain", {{"gain", -6.0f}});
  test::track(s, t).mixer.inserts[4] = test::make_insert("invert");
  MixRenderState st(128, 48000.0f);
  auto first = render(st, s, 0, 128);
  // The whole block is silenced, not just frame 10.
  for (float v : first[0]) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(st.meters.at(t).failures, 1u);
  EXPECT_EQ(st.meters.at(t).failed_slot, 2);
  EXPECT_TRUE(st.tracks.at(t).slots[2]->failed);
  // Later blocks play without the failed gain; the invert still runs.
  auto second = render(st, s, 128, 128);
  // Slot 4 alone gives -0.5; with the gain still running it would be about -0.25.
  EXPECT_NEAR(second[0][0], -0.5f, 1e-6);
  // A slot that is skipped does not count as a further failure.
  EXPECT_EQ(st.meters.at(t).failures, 1u);
  // Reset makes the failed slot run again, so the third block has the gain and the inversion: -0.5
  // * 0.501, about -0.25.
  st.reset();
  auto third = render(st, s, 256, 128);
  EXPECT_NEAR(third[0][0], -0.5f * gain_of(-6), 1e-6);
}

// A track whose chain reports 100 samples of latency among tracks with
// none: it is not delayed, the others are.
TEST(RenderMixBlock, DelayCompensation) {
  for (bool compensate : {true, false}) {
    auto s = test::make_session();
    s.edit.delay_compensation = compensate;
    auto impulse = [](std::size_t, std::size_t j) { return j == 5 ? 1.0f : 0.0f; };
    const auto late = test::add_track(s, TrackKind::Audio, ChannelFormat::Mono);
    test::add_clip(s, late, test::add_source(s, 1, 1024, impulse), 0, 1024);
    // The live instance installed below names the same plugin, track and slot 0 as this insert,
    // which is how the two are matched.
    test::track(s, late).mixer.inserts[0] = test::make_insert("clap:spy");
    const auto other = test::add_track(s, TrackKind::Audio, ChannelFormat::Mono);
    test::add_clip(s, other, test::add_source(s, 1, 1024, impulse), 0, 1024);
    test::track(s, other).mixer.pan = {1.0f};
    test::track(s, late).mixer.pan = {-1.0f};
    MixRenderState st(64, 48000.0f);
    st.use_live_instances = true;
    std::vector<LiveInstance> live;
    // The spy reports 100 samples of latency but passes its audio on undelayed, so the left
    // impulse stays at frame 5 with or without compensation.
    live.push_back({"clap:spy", std::make_unique<test::SpyProcessor>(100), late, 0, 1});
    st.install_live_instances(std::move(live));
    std::vector<float> left, right;
    // Four blocks of 64 frames: the delayed impulse, at 5 + 100 = 105, falls in the second block,
    // so the delay has to keep samples from one block to the next.
    for (std::int64_t p = 0; p < 256; p += 64) {
      auto out = render(st, s, p, 64);
      left.insert(left.end(), out[0].begin(), out[0].end());
      right.insert(right.end(), out[1].begin(), out[1].end());
    }
    EXPECT_EQ(st.total_latency, compensate ? 100u : 0u);
    EXPECT_FLOAT_EQ(left[5], 1.0f);
    const std::size_t at = compensate ? 105 : 5;
    EXPECT_FLOAT_EQ(right[at], 1.0f) << compensate;
    // A sum of 1 means that the impulse came out once, with no second copy at the undelayed place
    // or at a block edge.
    EXPECT_FLOAT_EQ(std::accumulate(right.begin(), right.end(), 0.0f), 1.0f);
  }
}

TEST(RenderMixBlock, SendsAndAuxReturn) {
  auto s = test::make_session();
  const auto bus = *s.ensure_bus("FX", ChannelFormat::Stereo);
  const auto src = test::add_dc_track(s, 0.5f, 4096);
  auto& t = test::track(s, src);
  t.mixer.pan = {-1.0f, 1.0f};
  // With no output of its own the source can reach the mix only through its sends.
  t.mixer.output = model::route::None{};
  t.mixer.sends[0] = model::SendSlot{model::route::Bus{bus}, -6.0f};
  t.mixer.sends[1] = model::SendSlot{model::route::Bus{bus}, 0.0f};
  // Had this 0 dB send counted, the bus would get 0.5 * 1.501 and not 0.5 * 0.501.
  t.mixer.sends[1]->mute = true;
  const auto aux = test::add_track(s, TrackKind::Aux);
  test::track(s, aux).mixer.input = model::route::Bus{bus};
  test::track(s, aux).mixer.pan = {-1.0f, 1.0f};
  test::track(s, aux).mixer.volume_db = -6.0f;
  MixRenderState st(128, 48000.0f);
  auto out = render(st, s, 0, 128);
  // The -6 dB of the send and the -6 dB of the aux fader multiply: 0.5 * 0.501 * 0.501, about
  // 0.126.
  EXPECT_NEAR(out[0][64], 0.5f * gain_of(-6) * gain_of(-6), 1e-6);
  EXPECT_NEAR(out[1][64], 0.5f * gain_of(-6) * gain_of(-6), 1e-6);
  // A silenced source feeds no send.
  test::track(s, src).mixer.mute = true;
  out = render(st, s, 128, 128);
  EXPECT_EQ(out[0][64], 0.0f);
}

TEST(RenderMixBlock, MasterFaderAndMasterInsertFailure) {
  auto s = test::make_session();
  const auto a = test::add_dc_track(s, 0.5f, 4096);
  test::track(s, a).mixer.pan = {-1.0f, 1.0f};
  const auto m = test::add_track(s, TrackKind::Master);
  test::track(s, m).mixer.volume_db = -6.0f;
  test::track(s, m).mixer.inserts[0] = test::make_insert("clap:spy");
  MixRenderState st(128, 48000.0f);
  st.use_live_instances = true;
  auto spy = std::make_unique<test::SpyProcessor>();
  // Ownership moves into the state below, so this plain pointer is valid only as long as the state
  // keeps the processor.
  auto* probe = spy.get();
  std::vector<LiveInstance> live;
  live.push_back({"clap:spy", std::move(spy), m, 0, 2});
  st.install_live_instances(std::move(live));
  auto out = render(st, s, 0, 128);
  EXPECT_NEAR(out[0][5], 0.5f * gain_of(-6), 1e-6);
  EXPECT_EQ(probe->processed, 1);
  // From here on the spy spoils its output. The next block is silenced whole and the failure is
  // booked on the master's slot 0.
  probe->poison = true;
  out = render(st, s, 128, 128);
  for (float v : out[0]) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(st.meters.at(m).failures, 1u);
  EXPECT_EQ(st.meters.at(m).failed_slot, 0);
  out = render(st, s, 256, 128);
  EXPECT_NEAR(out[0][5], 0.5f * gain_of(-6), 1e-6);
  // The count stays at 2: the failed slot was not called for the third block, which is why the mix
  // is heard again although poison is still set.
  EXPECT_EQ(probe->processed, 2);
}

// Where a Pan lane moves, every frame is panned as the lane stands at its
// own position, whatever block it falls in.
TEST(RenderMixBlock, PanLaneMovesThePanAtEveryFrame) {
  auto s = test::make_session();
  const auto t = test::add_dc_track(s, 1.0f, 4096, ChannelFormat::Mono);
  // The lane rises by 2 over 512 frames, so at frame 32 the pan is -1 + 64 / 512 = -0.875. The
  // point at 600 only holds the end value.
  test::track(s, t).automation.push_back({model::auto_param::Pan{0}, {{0, -1.0f}, {512, 1.0f}, {600, 1.0f}}});
  MixRenderState st(256, 48000.0f);
  // Rendered so that the next block starts inside the ramp, at 32, and follows on without a jump.
  render(st, s, 0, 32);
  const auto out = render(st, s, 32, 200);
  const auto held = render(st, s, 700, 10);  // after the last point
  for (std::size_t j = 0; j < 200; ++j) {
    // The source is a constant 1, so each output sample is the pan gain itself. Adding 32 turns
    // the index in the block into a position on the lane.
    const auto g = dsp::pan::stereo_gains(0, pan_at(test::track(s, t), 0, 32 + std::int64_t(j)));
    ASSERT_NEAR(out[0][j], g.first, 1e-6) << j;
    ASSERT_NEAR(out[1][j], g.second, 1e-6) << j;
  }
  // Neighbouring frames differ, which a single gain for the whole block would not give.
  EXPECT_NE(out[0][0], out[0][1]);
  EXPECT_NEAR(held[1][5], 1.0f, 1e-6);
}

// Two aux tracks feeding each other still render; a master fader in Write
// mode keeps its own volume although it has a Volume lane.
TEST(RenderMixBlock, AuxFeedbackLoopAndMasterWriteMode) {
  auto s = test::make_session();
  const auto b1 = *s.ensure_bus("B1", ChannelFormat::Stereo);
  const auto b2 = *s.ensure_bus("B2", ChannelFormat::Stereo);
  const auto src = test::add_dc_track(s, 0.5f, 4096);
  test::track(s, src).mixer.pan = {-1.0f, 1.0f};
  test::track(s, src).mixer.output = model::route::Bus{b1};
  const auto x = test::add_track(s, TrackKind::Aux);
  const auto y = test::add_track(s, TrackKind::Aux);
  test::track(s, x).mixer.input = model::route::Bus{b1};
  test::track(s, x).mixer.output = model::route::Main{};
  test::track(s, x).mixer.pan = {-1.0f, 1.0f};
  test::track(s, x).mixer.sends[0] = model::SendSlot{model::route::Bus{b2}};
  test::track(s, y).mixer.input = model::route::Bus{b2};
  // This closes the loop: b1 feeds x, x sends to b2, b2 feeds y, and y goes back into b1.
  test::track(s, y).mixer.output = model::route::Bus{b1};
  const auto m = test::add_track(s, TrackKind::Master);
  test::track(s, m).mixer.volume_db = -6.0f;
  test::track(s, m).mixer.automation_mode = model::AutomationMode::Write;
  // If this lane were followed in Write mode, the master would be at -40 dB and the mix near
  // 0.005, not 0.25.
  test::track(s, m).automation.push_back({model::auto_param::Volume{}, {{0, -40.0f}}});
  MixRenderState st(128, 48000.0f);
  const auto out = render(st, s, 0, 128);
  // Only the source's 0.5 reaches x in this block. What y puts back into b1 is not in it, or the
  // level would be about twice as high.
  EXPECT_NEAR(out[0][10], 0.5f * gain_of(-6), 1e-6);
  EXPECT_NEAR(out[1][10], 0.5f * gain_of(-6), 1e-6);
  ASSERT_TRUE(st.meters.contains(y));
  EXPECT_NEAR(st.meters.at(y).left, 0.5f, 1e-6);  // y ran after x in the same block
}

// The session has no tracks, so a sample that is not zero can only come from the click. It needs
// permission, a running transport and the click setting, and with the record-only flag it needs
// recording too.
TEST(RenderMixBlock, ClickOnlyWhenAllowedPlayingAndWanted) {
  struct Case {
    bool allowed, stopped, click, only_record, recording, sounds;
  } cases[] = {
      {true, false, true, false, false, true}, {false, false, true, false, false, false},
      {true, true, true, false, false, false}, {true, false, false, false, false, false},
      {true, false, true, true, false, false}, {true, false, true, true, true, true},
  };
  for (const auto& c : cases) {
    auto s = test::make_session();
    s.edit.click = c.click;
    if (c.only_record) s.edit.flags.insert("click.only_during_record");
    MixRenderState st(512, 48000.0f);
    st.click_allowed = c.allowed;
    st.stopped = c.stopped;
    st.recording = c.recording;
    const auto out = render(st, s, 0, 512);
    const bool any = std::any_of(out[0].begin(), out[0].end(), [](float v) { return v != 0.0f; });
    EXPECT_EQ(any, c.sounds) << c.allowed << c.stopped << c.click << c.only_record << c.recording;
    // The main meter takes in the click, so it moves in just the cases that sound.
    EXPECT_EQ(st.main_meter.left > 0.0f, c.sounds);
  }
}

TEST(RenderMixBlock, DiscontinuitySendsAllNotesOff) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Instrument);
  test::track(s, t).instrument = test::make_insert("clap:synth");
  MixRenderState st(64, 48000.0f);
  st.use_live_instances = true;
  auto spy = std::make_unique<test::SpyProcessor>();
  auto* probe = spy.get();
  std::vector<LiveInstance> live;
  live.push_back({"clap:synth", std::move(spy), t, kInstrumentSlot, 2});
  st.install_live_instances(std::move(live));
  render(st, s, 0, 64);
  // The first block may itself have sent notes off, so only changes from this count matter.
  const int before = probe->notes_off;
  render(st, s, 64, 64);
  EXPECT_EQ(probe->notes_off, before);
  // The state expects 128 after two blocks of 64, so 1000 is a jump and held notes must be
  // released.
  render(st, s, 1000, 64);
  EXPECT_GT(probe->notes_off, before);
}

// The edit-state entries a block reads (clip effects, MIDI offset) follow
// every new session handed over, and edits of the session in place too, with
// the clips and tracks the render state has keys for.
TEST(RenderMixBlock, EditStateEntriesFollowTheSession) {
  auto s = test::make_session();
  const auto t = test::add_dc_track(s, 0.5f, 48000);
  // The keys of the clip effects contain the clip's id, so the id has to be read from the session.
  const auto clip = test::track(s, t).playlists[0].clips[0].id;
  const std::string gain = "clip_fx." + std::to_string(clip) + ".gain";
  MixRenderState st(64, 48000.0f);
  // The level without clip effects, pan included, is the yardstick for the later blocks.
  const float plain = render(st, s, 0, 64)[0][10];
  ASSERT_GT(plain, 0.0f);

  auto quieter = s;  // a new session, as the player receives one
  quieter.edit.values[gain] = -6.0;
  EXPECT_NEAR(render(st, quieter, 64, 64)[0][10], plain * gain_of(-6.0f), 1e-6f);
  auto bypassed = quieter;
  // The -6 dB entry is still there; the bypass flag overrides it and the plain level returns.
  bypassed.edit.flags.insert("clip_fx.bypass." + std::to_string(clip));
  EXPECT_FLOAT_EQ(render(st, bypassed, 128, 64)[0][10], plain);
  // In place: the same session object, edited between blocks, and a clip
  // added without a new session.
  bypassed.edit.flags.clear();
  // -200 dB is a factor of 1e-10, which would leave a tiny sample; the exact comparison with 0
  // expects true silence.
  bypassed.edit.values[gain] = -200.0;
  EXPECT_EQ(render(st, bypassed, 192, 64)[0][10], 0.0f);
  // The new clip lies over the first one, which is silent at -200 dB. Dividing plain by 0.5 leaves
  // the gain of the track, so the wanted level is 0.25 times that gain, 6 dB down.
  const auto added = test::add_clip(bypassed, t, test::add_dc_source(bypassed, 2, 48000, 0.25f), 0, 48000);
  bypassed.edit.values["clip_fx." + std::to_string(added) + ".gain"] = -6.0;
  EXPECT_NEAR(render(st, bypassed, 256, 64)[0][10], 0.25f * plain / 0.5f * gain_of(-6.0f), 1e-6f);

  // The MIDI offset of an instrument track moves its notes.
  const auto inst = test::add_track(s, TrackKind::Instrument);
  test::track(s, inst).instrument = test::make_insert("subtractive_synth");
  model::Sequence seq;
  seq.notes.push_back(model::Note{60, 100, 64, 0, 0, 960});
  model::Clip midi;
  midi.id = *s.take_id();
  midi.length = 48000;
  midi.content = model::content::Midi{std::move(seq)};
  test::track(s, inst).playlists[0].clips.push_back(std::move(midi));
  // With the constant track muted, the peak below can only come from the synth.
  test::track(s, t).mixer.mute = true;
  for (const double offset : {0.0, 4000.0}) {
    auto copy = s;
    copy.edit.values["midi.offset." + std::to_string(inst)] = offset;
    // A new state for each offset, so that no ringing note from the first pass is heard in the
    // second.
    MixRenderState fresh(64, 48000.0f);
    const Channels out = render(fresh, copy, 0, 64);
    float peak = 0.0f;
    for (float v : out[0]) peak = std::max(peak, std::fabs(v));
    // Without an offset the note sounds within the first 64 frames; an offset of 4000 moves it out
    // of them.
    EXPECT_EQ(peak > 0.0f, offset == 0.0) << offset;
  }
}

// Serial (three tracks) and pooled (four or more) renders agree sample for
// sample, at every pool size, and jobs carry the caller's real-time mark.
TEST(RenderMixBlock, PoolAndSerialRendersAreIdentical) {
  auto s = test::make_session();
  for (int i = 0; i < 6; ++i) {
    const auto t = test::add_track(s, TrackKind::Audio, i % 2 ? ChannelFormat::Mono : ChannelFormat::Stereo);
    const std::size_t ch = i % 2 ? 1 : 2;
    test::add_clip(s, t,
                   test::add_source(s, ch, 2048,
                                    [i](std::size_t c, std::size_t j) {
                                      return std::sin(0.01f * float(j * (i + 1)) + float(c)) * 0.1f;
                                    }),
                   0, 2048);
    test::track(s, t).mixer.volume_db = -float(i);
    // The equaliser keeps a history from block to block, so a track processed out of turn or with
    // another's state would change the samples.
    test::track(s, t).mixer.inserts[0] = test::make_insert("eq_7band");
  }
  // Mode 0: all six play; 1: the last three inactive (three jobs, calling
  // thread); 2: the last three muted (six jobs, pool).
  auto run = [&](std::size_t workers, int mode) {
    set_worker_count(workers);
    auto copy = s;
    for (std::size_t i = 3; i < copy.tracks.size(); ++i) {
      if (mode == 1) copy.tracks[i].mut().inactive = true;
      if (mode == 2) copy.tracks[i].mut().mixer.mute = true;
    }
    MixRenderState st(256, 48000.0f);
    std::vector<float> all;
    for (std::int64_t p = 0; p < 2048; p += 256) {
      auto out = render(st, copy, p, 256);
      for (auto& ch : out) all.insert(all.end(), ch.begin(), ch.end());
    }
    return all;
  };
  const auto reference = run(1, 0);
  // The comparison is exact: the order in which tracks are summed must not depend on which worker
  // finishes first.
  for (std::size_t w : {2u, 4u, 8u}) EXPECT_EQ(run(w, 0), reference) << w;
  const auto serial = run(4, 1);
  EXPECT_EQ(run(4, 2), serial);
  // Shows that the last three tracks are audible in mode 0; otherwise the equality above would
  // prove nothing about leaving them out.
  EXPECT_NE(serial, reference);
  // The count is not tied to this test, so it would carry over into later ones.
  set_worker_count(0);
}

TEST(Pool, JobsCarryTheCallersMark) {
  set_worker_count(4);
  for (bool mark : {true, false}) {
    realtime::Scope scope(mark);
    // Starting at -1 makes a job that never ran fail for either mark. The elements are ints
    // because jobs write them from several threads, and a vector<bool> packs neighbours into
    // shared words.
    std::vector<int> seen(64, -1);
    parallel_jobs(seen.size(), [&](std::size_t i) { seen[i] = realtime::marked() ? 1 : 0; });
    for (int v : seen) EXPECT_EQ(v, mark ? 1 : 0);
    // Running jobs must leave the caller's own mark as it was.
    EXPECT_EQ(realtime::marked(), mark);
  }
  EXPECT_EQ(worker_count(), 4u);
  set_worker_count(0);
}

}  // namespace mix_block_test
}  // namespace
}  // namespace dravelin::mix
