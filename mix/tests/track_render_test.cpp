/*
 * Renders single blocks of one track with render_track_block and checks the samples left in
 * state.post. The signal comes from live inputs, clips or a bus, then passes trim and polarity,
 * the insert chain and the fader, and a copy is taken ahead of the fader if a send asks for one.
 * Rig supplies a session, a track, its render state and constant inputs, so that a single sample
 * tells which input and what gain produced it. Because Rig fills the render state by hand, an
 * insert has to be placed both in the track and in the state. Failures and silencing are read from
 * the same state after the call.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "mix/clip_render.hpp"
#include "mix/track_render.hpp"
#include "model/session.hpp"
#include "track_test_probe.hpp"

namespace dravelin::mix {
namespace {
namespace track_render_test {

using track_probe::Call;
using track_probe::Probe;

// An odd length leaves a tail after any run of 4, 8 or 16 frames, and it makes frame 50 the exact
// middle of frames 0 to 100.
constexpr std::size_t kFrames = 101;

// Decibels to linear gain: -6 dB gives about 0.501.
float gain_of(float db) { return std::pow(10.0f, db / 20.0f); }

// Builds one automation lane from points of frame position and value. For level lanes the values
// are in dB.
model::AutomationLane lane(model::AutoParam param, std::vector<model::AutomationPoint> points) {
  model::AutomationLane l;
  l.param = std::move(param);
  l.points = std::move(points);
  return l;
}

// An audio track monitoring a live input of constant channels (1, 2, 3, ...).
struct Rig {
  // The rendered track is held beside the session, not in session.tracks. The session's own list
  // holds only the tracks that influence it, such as a VCA master or a soloed track.
  model::Session session;
  model::Track track;
  TrackRenderState state;
  Channels input;
  BlockContext context;
  BusTable busses;

  // One channel makes a mono track, any other count a stereo one. The buffers are 256 frames long,
  // more than a usual block, so the frames behind the block can be checked.
  explicit Rig(std::size_t channels = 2, std::size_t inputs = 2) {
    session.sample_rate = 48000;
    track =
        model::Track::create(1, "Audio", model::TrackKind::Audio,
                             channels == 1 ? model::ChannelFormat::Kind::Mono : model::ChannelFormat::Kind::Stereo, {});
    track.mixer.input_monitor = true;
    state.post.assign(channels, std::vector<float>(256, 9.0f));  // stale samples must be cleared
    // Input channel i holds the value i + 1 throughout, which identifies it in the output.
    for (std::size_t i = 0; i < inputs; ++i) input.push_back(std::vector<float>(256, float(i + 1)));
    // Assigned after the loop, once all input channels are in place.
    context.input = input;
  }
  // any_solo comes from the caller; a test that solos a track has to pass it as well as set the
  // flag.
  void render(std::int64_t position = 0, std::size_t frames = kFrames, bool any_solo = false) {
    render_track_block(session, track, state, busses, context, position, frames, any_solo);
  }
  // A further track in the session (VCA masters, soloed tracks).
  model::Track& add_track(std::uint64_t id, model::TrackKind kind) {
    session.tracks.emplace_back(model::Track::create(id, "T", kind, model::ChannelFormat::Kind::Stereo, {}));
    return session.tracks.back().mut();
  }
  // Creates both halves of an insert: the slot in the track's mixer and the slot state with the
  // processor. Both carry the name "probe" and the state takes the channel count of the buffers.
  Probe* add_insert(std::size_t slot, std::unique_ptr<Probe> probe = std::make_unique<Probe>()) {
    // Taken before the probe is moved into the state, which owns it from then on. The pointer
    // lasts as long as that slot keeps its processor.
    Probe* raw = probe.get();
    model::Insert insert;
    insert.plugin = "probe";
    track.mixer.inserts[slot] = insert;
    // Growing the list leaves the slots in between empty, so an insert can be put at slot 3 on its
    // own.
    if (state.slots.size() <= slot) state.slots.resize(slot + 1);
    state.slots[slot] = InsertSlotState{"probe", {}, std::move(probe), state.post.size(), false};
    return raw;
  }
};

// The fader level is the sum in dB of the volume or its lane, the trim lane and the VCA's level,
// capped at +12 dB. Mute is decided apart from that, and only mute sets silenced.
TEST(TrackRender, FaderVolumeTrimAutomationAndVca) {
  using model::AutomationMode;
  using model::auto_param::Plugin;
  using model::auto_param::Volume;
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    // Expected gains at frames 0, 50 and 100 of the block.
    float first, middle, last;
    // A fader at -144 dB gives zero samples too, but the track still counts as playing; the flag
    // is set only by a mute.
    bool silenced;
  };
  const float m6 = gain_of(-6.0f);
  const std::vector<Case> cases = {
      {"unity", [](Rig&) {}, 1.0f, 1.0f, 1.0f, false},
      {"volume", [](Rig& r) { r.track.mixer.volume_db = -6.0f; }, m6, m6, m6, false},
      {"volume lane: each sample at its own level",
       [](Rig& r) {
         // The line drops 20 dB over 200 frames, so frame 50 is at -5 dB and frame 100 at -10 dB.
         r.track.automation.push_back(lane(Volume{}, {{0, 0.0f}, {200, -20.0f}}));
       },
       1.0f, gain_of(-5.0f), gain_of(-10.0f), false},
      {"trim and VCA lanes move within the block too",
       [](Rig& r) {
         // Slot number 255 marks the track's own trim lane. It rises from -2 to 0 dB while the VCA
         // lane falls from -4 to -6, so the sum is -6 at each frame: at frame 50 it is -1 + -5.
         r.track.automation.push_back(lane(Plugin{255, "trim"}, {{0, -2.0f}, {100, 0.0f}}));
         r.add_track(50, model::TrackKind::Vca).automation.push_back(lane(Volume{}, {{0, -4.0f}, {100, -6.0f}}));
         r.track.mixer.vca = 50;
       },
       gain_of(-6.0f), gain_of(-6.0f), gain_of(-6.0f), false},
      {"volume lane points inside the block",
       [](Rig& r) {
         // Before the first point and after the last the lane holds the end values, which keeps
         // frames 0 and 100 at 0 dB. Interpolating only between the block's two ends would miss
         // the dip at frame 50.
         r.track.automation.push_back(lane(Volume{}, {{10, 0.0f}, {50, -12.0f}, {90, 0.0f}}));
       },
       1.0f, gain_of(-12.0f), 1.0f, false},
      {"volume lane ignored in Write",
       [](Rig& r) {
         // While writing, the fader itself decides the level and the lane must not pull against
         // it.
         r.track.mixer.automation_mode = AutomationMode::Write;
         r.track.automation.push_back(lane(Volume{}, {{0, -20.0f}}));
       },
       1.0f, 1.0f, 1.0f, false},
      {"volume lane ignored when Off",
       [](Rig& r) {
         r.track.mixer.automation_mode = AutomationMode::Off;
         r.track.automation.push_back(lane(Volume{}, {{0, -20.0f}}));
       },
       1.0f, 1.0f, 1.0f, false},
      {"empty volume lane keeps the volume",
       [](Rig& r) {
         r.track.mixer.volume_db = -6.0f;
         // A lane without points has no value to give, so the fixed volume stays in force.
         r.track.automation.push_back(lane(Volume{}, {}));
       },
       m6, m6, m6, false},
      {"trim lane read even when Off",
       [](Rig& r) {
         // Switching automation off silences the volume and mute lanes but not this one.
         r.track.mixer.automation_mode = AutomationMode::Off;
         r.track.automation.push_back(lane(Plugin{255, "trim"}, {{0, -6.0f}}));
       },
       m6, m6, m6, false},
      {"trim lane of another slot is a plugin lane",
       [](Rig& r) {
         // The same parameter name on slot 3 belongs to an insert and must not move the fader.
         r.track.automation.push_back(lane(Plugin{3, "trim"}, {{0, -6.0f}}));
       },
       1.0f, 1.0f, 1.0f, false},
      {"sum held at +12 dB",
       [](Rig& r) {
         // 12 + 6 = 18 dB, held at 12, a gain of about 3.98.
         r.track.mixer.volume_db = 12.0f;
         r.track.automation.push_back(lane(Plugin{255, "trim"}, {{0, 6.0f}}));
       },
       gain_of(12.0f), gain_of(12.0f), gain_of(12.0f), false},
      {"-144 dB is silence", [](Rig& r) { r.track.mixer.volume_db = -144.0f; }, 0.0f, 0.0f, 0.0f, false},
      {"VCA adds its volume",
       [](Rig& r) {
         r.add_track(50, model::TrackKind::Vca).mixer.volume_db = -6.0f;
         r.track.mixer.vca = 50;
       },
       m6, m6, m6, false},
      {"VCA volume lane",
       [](Rig& r) {
         r.add_track(50, model::TrackKind::Vca).automation.push_back(lane(Volume{}, {{0, -6.0f}}));
         r.track.mixer.vca = 50;
       },
       m6, m6, m6, false},
      {"VCA id naming a track of another kind",
       [](Rig& r) {
         // The id matches, but only a track of the VCA kind can act as a VCA master, so its -6 dB
         // is ignored.
         r.add_track(50, model::TrackKind::Audio).mixer.volume_db = -6.0f;
         r.track.mixer.vca = 50;
       },
       1.0f, 1.0f, 1.0f, false},
      {"muted VCA silences",
       [](Rig& r) {
         r.add_track(50, model::TrackKind::Vca).mixer.mute = true;
         r.track.mixer.vca = 50;
       },
       0.0f, 0.0f, 0.0f, true},
      {"mute", [](Rig& r) { r.track.mixer.mute = true; }, 0.0f, 0.0f, 0.0f, true},
      {"mute lane at the block start",
       [](Rig& r) {
         // Mute is read once, at the first frame, and holds for the block. The lane clears it at
         // frame 50, yet frame 100 is still silent.
         r.track.automation.push_back(lane(model::auto_param::Mute{}, {{0, 1.0f}, {50, 0.0f}}));
       },
       0.0f, 0.0f, 0.0f, true},
      {"mute lane ignored when Off",
       [](Rig& r) {
         r.track.mixer.automation_mode = AutomationMode::Off;
         r.track.automation.push_back(lane(model::auto_param::Mute{}, {{0, 1.0f}}));
       },
       1.0f, 1.0f, 1.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.setup(rig);
    rig.render();
    for (std::size_t ch = 0; ch < 2; ++ch) {
      // Both channels must get the same gain, so the expected sample is just the gain times the
      // input's constant.
      const float in = float(ch + 1);
      EXPECT_NEAR(rig.state.post[ch][0], c.first * in, 1e-5f);
      EXPECT_NEAR(rig.state.post[ch][50], c.middle * in, 1e-5f);
      EXPECT_NEAR(rig.state.post[ch][kFrames - 1], c.last * in, 1e-5f);
      EXPECT_EQ(rig.state.post[ch][kFrames], 9.0f);  // beyond the block: untouched
    }
    EXPECT_EQ(rig.state.silenced, c.silenced);
  }
}

// Where the fader's lanes move, every sample takes the level of its own
// position (the Volume, trim and VCA lanes summed, each a straight line in
// dB between its points) rounded once to a gain: at -50 dB, and across the
// +12 dB the fader stops at.
TEST(TrackRender, MovingFaderGainsAreTheLevelRoundedOnce) {
  using model::auto_param::Plugin;
  using model::auto_param::Volume;
  // The volume climbs 90 dB over 3000 frames, 0.03 dB per frame. At frame 1000 it stands at -50
  // dB, where small gains show relative errors best.
  const std::vector<model::AutomationPoint> volume = {{0, -80.0f}, {3000, 10.0f}};
  const std::vector<model::AutomationPoint> trim = {{500, 0.0f}, {1200, 6.0f}};
  const std::vector<model::AutomationPoint> vca = {{0, -3.0f}, {2000, 0.0f}};
  // Recomputes a two-point lane in double: the end values hold outside the points, with a straight
  // line in dB between them.
  const auto value = [](const std::vector<model::AutomationPoint>& pts, std::int64_t p) {
    if (p <= pts.front().at) return double(pts.front().value);
    if (p >= pts.back().at) return double(pts.back().value);
    return pts[0].value + (double(pts[1].value) - pts[0].value) * double(p - pts[0].at) / double(pts[1].at - pts[0].at);
  };
  // The block at 2800 starts at 4 + 6 + 0 = 10 dB and meets the 12 dB cap about 67 frames in, so
  // the bend falls inside the block.
  for (const std::int64_t position : {1000, 2800}) {
    SCOPED_TRACE(position);
    Rig rig;
    rig.track.automation.push_back(lane(Volume{}, volume));
    rig.track.automation.push_back(lane(Plugin{255, "trim"}, trim));
    rig.add_track(50, model::TrackKind::Vca).automation.push_back(lane(Volume{}, vca));
    rig.track.mixer.vca = 50;
    rig.render(position, 256);
    for (std::int64_t j = 0; j < 256; ++j) {
      const std::int64_t p = position + j;
      const double level = std::min(value(volume, p) + value(trim, p) + value(vca, p), 12.0);
      const double want = std::pow(10.0, level / 20.0);
      // Rounding a double to float once costs at most about 6e-8 of the value. The limit of 1e-7
      // allows that and leaves little room for a second rounding.
      ASSERT_LE(std::abs(double(rig.state.post[0][std::size_t(j)]) - want), want * 1e-7) << p;
      // Doubling a float is exact, so this holds to the last bit as long as both channels use the
      // same gain.
      ASSERT_EQ(rig.state.post[1][std::size_t(j)], 2.0f * rig.state.post[0][std::size_t(j)]) << p;
    }
  }
}

// The lane drops sharply by the next frame, but a block of one frame has only its first position
// and must not take anything from the -20 dB point.
TEST(TrackRender, SingleFrameTakesTheStartGain) {
  Rig rig;
  rig.track.automation.push_back(lane(model::auto_param::Volume{}, {{0, -6.0f}, {1, -20.0f}}));
  rig.render(0, 1);
  EXPECT_NEAR(rig.state.post[0][0], gain_of(-6.0f), 1e-6f);
}

// With a solo active, a track stays audible if it is soloed, is solo safe, or listens to a bus
// that a soloed track feeds. The last rule keeps an effect return playing for the track it serves.
TEST(TrackRender, SoloDecision) {
  struct Case {
    const char* name;
    bool any_solo, solo, solo_safe;
    bool bus_input;   // the track listens to bus 9
    int soloist_aim;  // 0 nowhere, 1 output to bus 9, 2 a send to bus 9, 3 output to bus 8
    bool silenced;
  };
  const std::vector<Case> cases = {
      {"no solo anywhere", false, false, false, false, 0, false},
      {"another track soloed", true, false, false, false, 0, true},
      {"itself soloed", true, true, false, false, 0, false},
      {"solo safe", true, false, true, false, 0, false},
      {"fed by the soloed track's output", true, false, false, true, 1, false},
      {"fed by the soloed track's send", true, false, false, true, 2, false},
      {"soloed track aims elsewhere", true, false, false, true, 3, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.track.mixer.solo = c.solo;
    rig.track.mixer.solo_safe = c.solo_safe;
    if (c.bus_input) rig.track.mixer.input = model::route::Bus{9};
    if (c.any_solo) {
      model::Track& soloist = rig.add_track(2, model::TrackKind::Audio);
      soloist.mixer.solo = true;
      if (c.soloist_aim == 1) soloist.mixer.output = model::route::Bus{9};
      // A send well past the first slot, so the search has to look beyond it.
      if (c.soloist_aim == 2) soloist.mixer.sends[4] = model::SendSlot{model::route::Bus{9}};
      if (c.soloist_aim == 3) soloist.mixer.output = model::route::Bus{8};
    }
    rig.render(0, kFrames, c.any_solo);
    EXPECT_EQ(rig.state.silenced, c.silenced);
    // The second input channel holds 2, so an audible track shows exactly that.
    EXPECT_EQ(rig.state.post[1][10], c.silenced ? 0.0f : 2.0f);
  }
}

// A hardware route's name gives the first input, counted from 1, and the track's channels take the
// inputs from there on, wrapping round at the end.
TEST(TrackRender, LiveInputMonitoring) {
  struct Case {
    const char* name;
    std::size_t channels, inputs;
    std::optional<std::string> hardware;  // the input route's name, else route None
    // Live input is heard with input_monitor in any transport state. With record_arm it is heard
    // only while stopped or recording; during plain playback an armed track plays its clips, of
    // which there are none here.
    bool input_monitor, record_arm, stopped, recording;
    std::vector<float> expected;  // per track channel; input k holds k + 1
  };
  // "In 4-5" of four inputs starts at index 3 and wraps to 0, giving 4 and 1. "In 10" is index 9,
  // and 9 mod 4 = 1 gives 2 and 3. A name without a usable number, a zero or one too large to hold
  // starts at the first input. With no inputs there is nothing to wrap round, and the track is
  // silent.
  const std::vector<Case> cases = {
      {"In 3-4 of four", 2, 4, "In 3-4", true, false, false, false, {3, 4}},
      {"In 4-5 wraps", 2, 4, "In 4-5", true, false, false, false, {4, 1}},
      {"beyond the inputs wraps", 2, 4, "In 10", true, false, false, false, {2, 3}},
      {"every leading In dropped", 2, 4, "In In 2 left", true, false, false, false, {2, 3}},
      {"plus sign", 2, 4, "+3", true, false, false, false, {3, 4}},
      {"not a number", 2, 4, "In x-y", true, false, false, false, {1, 2}},
      {"zero", 2, 4, "In 0", true, false, false, false, {1, 2}},
      {"overflow", 2, 4, "In 99999999999999999999999", true, false, false, false, {1, 2}},
      {"other routes start at the first", 2, 4, std::nullopt, true, false, false, false, {1, 2}},
      {"mono track", 1, 2, "In 2", true, false, false, false, {2}},
      {"armed and stopped", 2, 2, std::nullopt, false, true, true, false, {1, 2}},
      {"armed and recording", 2, 2, std::nullopt, false, true, false, true, {1, 2}},
      {"armed and playing plays clips", 2, 2, std::nullopt, false, true, false, false, {0, 0}},
      {"monitor always, also stopped", 2, 2, std::nullopt, true, false, true, false, {1, 2}},
      {"neither", 2, 2, std::nullopt, false, false, true, false, {0, 0}},
      {"no input channels", 2, 0, std::nullopt, true, false, false, false, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.channels, c.inputs);
    if (c.hardware) rig.track.mixer.input = model::route::Hardware{*c.hardware};
    // Replaces the monitoring that Rig switches on, so that each row decides it.
    rig.track.mixer.input_monitor = c.input_monitor;
    rig.track.mixer.record_arm = c.record_arm;
    rig.context.stopped = c.stopped;
    rig.context.recording = c.recording;
    rig.render();
    for (std::size_t k = 0; k < c.channels; ++k) EXPECT_EQ(rig.state.post[k][kFrames - 1], c.expected[k]) << k;
  }
}

// Trim is a gain in dB ahead of the inserts, and polarity flips its sign. Both -144 dB and a trim
// that is not a number give silence, so a bad setting does not spread through the mix.
TEST(TrackRender, TrimAndPolarity) {
  struct Case {
    float trim_db;
    bool invert;
    float gain;
  };
  const std::vector<Case> cases = {
      {0.0f, false, 1.0f}, {-6.0f, false, gain_of(-6.0f)}, {-6.0f, true, -gain_of(-6.0f)},
      {0.0f, true, -1.0f}, {-144.0f, false, 0.0f},         {std::numeric_limits<float>::quiet_NaN(), false, 0.0f},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.track.mixer.trim_db = c.trim_db;
    rig.track.mixer.phase_invert = c.invert;
    rig.render();
    EXPECT_NEAR(rig.state.post[1][3], 2.0f * c.gain, 1e-6f) << c.trim_db << " " << c.invert;
  }
}

// When an insert writes a sample that is not finite, its output is replaced by silence on all
// channels, the slot is marked as failed, and the rest of the chain carries on.
TEST(TrackRender, InsertChainSwitchesOffNonFiniteSlots) {
  Rig rig;
  auto* nan = rig.add_insert(0);
  // The first channel gets valid samples and only the second is bad, yet the first must be
  // silenced too.
  nan->writes = {1.0f, track_probe::kNaN};
  auto* half = rig.add_insert(1);
  half->gain = 0.5f;
  half->reported_latency = 100;
  auto* second = rig.add_insert(2);
  second->reported_latency = 200;
  second->reported_reduction = 3.0f;
  auto* third = rig.add_insert(3);
  third->reported_latency = 50;
  third->reported_reduction = 5.0f;
  auto* bypassed = rig.add_insert(4);
  rig.track.mixer.inserts[4]->bypass = true;
  auto* inactive = rig.add_insert(5);
  rig.track.mixer.inserts[5]->active = false;
  // The slot list ends at index 5, so this insert points past it and has to be passed over.
  rig.track.mixer.inserts[6] = model::Insert{};  // no slot state behind it

  rig.render();
  EXPECT_EQ(rig.state.post[0][0], 0.0f);
  EXPECT_EQ(rig.state.post[1][kFrames - 1], 0.0f);
  EXPECT_EQ(rig.state.failed_slot, 0);
  EXPECT_EQ(rig.state.failures, 1u);
  EXPECT_TRUE(rig.state.slots[0]->failed);
  // 100 + 200 + 50, the sum over the inserts that report a latency.
  EXPECT_EQ(rig.state.latency, 350u);
  // Slot 2 reports 3 and slot 3 reports 5. The result is the earlier of the two, neither the sum
  // nor the larger.
  EXPECT_EQ(rig.state.gain_reduction, 3.0f);
  EXPECT_EQ(half->of(Call::Kind::Process).size(), 1u);
  EXPECT_EQ(half->calls.front().kind, Call::Kind::Transport);  // transport before process
  EXPECT_TRUE(bypassed->calls.empty());
  EXPECT_TRUE(inactive->calls.empty());

  // Calls are cleared so that the next check sees only the second block. The failed slot is not
  // run again, and the signal passes it unchanged: 2 * 0.5 = 1 on the second channel.
  nan->calls.clear();
  rig.render(kFrames);
  EXPECT_TRUE(nan->calls.empty());
  EXPECT_NEAR(rig.state.post[1][kFrames - 1], 1.0f, 1e-6f);
  // A failure is counted when it happens, not again for each block in which the slot stays off.
  EXPECT_EQ(rig.state.failures, 1u);
  EXPECT_EQ(rig.state.latency, 350u);
}

TEST(TrackRender, AnyNonFiniteSampleInTheBlockSwitchesTheSlotOff) {
  struct Case {
    // Positions 15 and 16 lie on both sides of a 16-frame boundary and frame 100 falls in the tail
    // after the last whole run, so a check that works in runs must cover all of them.
    std::size_t at;
    float value;
    bool fails;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // clang-format off
  const std::vector<Case> cases = {
      {0, track_probe::kNaN, true}, {15, inf, true},     {16, -inf, true},
      {kFrames - 1, inf, true},     {kFrames, inf, false},  // beyond the block
      {40, std::numeric_limits<float>::max(), false},
  };
  // clang-format on
  for (const Case& c : cases) {
    Rig rig;
    Probe* probe = rig.add_insert(3);
    probe->poison_at = c.at;
    probe->poison = c.value;
    rig.render();
    // The largest finite float is loud but valid, so it must not trip the check; nor may an
    // infinity just behind the block, which is not part of the output.
    EXPECT_EQ(rig.state.slots[3]->failed, c.fails) << c.at << " " << c.value;
    EXPECT_EQ(rig.state.failures, c.fails ? 1u : 0u) << c.at;
  }
}

// Two inserts of a million frames each add up to 2000000, which is held at 1048576 (2 to the power
// of 20).
TEST(TrackRender, ChainLatencyIsCapped) {
  Rig rig;
  rig.add_insert(0)->reported_latency = 1000000;
  rig.add_insert(1)->reported_latency = 1000000;
  rig.render();
  EXPECT_EQ(rig.state.latency, 1048576u);
}

// The copy is made only if some send is pre-fader. With the fader at silence, pre still holds the
// full signal while post is zero.
TEST(TrackRender, PreFaderCopyBeforeTheFader) {
  Rig rig;
  rig.track.mixer.volume_db = -144.0f;
  rig.render();
  EXPECT_TRUE(rig.state.pre.empty());  // no pre-fader send: no copy

  model::SendSlot send{model::route::Bus{3}};
  send.pre_fader = true;
  rig.track.mixer.sends[2] = send;
  rig.render();
  ASSERT_EQ(rig.state.pre.size(), 2u);
  // The copy is as long as the block, unlike post, which keeps its full 256 frames.
  EXPECT_EQ(rig.state.pre[1].size(), kFrames);
  EXPECT_EQ(rig.state.pre[1][kFrames - 1], 2.0f);
  EXPECT_EQ(rig.state.post[1][kFrames - 1], 0.0f);
}

// A clip on source 5, read from its beginning. The fades are set to zero length so that the first
// and last frames have the full level and the edges can be checked exactly.
model::Clip audio_clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
  model::Clip c;
  c.id = id;
  c.start = start;
  c.length = length;
  c.content = model::content::Audio{5, 0};
  c.fade_in.len = 0;
  c.fade_out.len = 0;
  return c;
}

// The clip covers frames 10 to 59, so frames 9 and 60 have to be silent. Its source has one
// channel, which plays on both track channels at the same level.
TEST(TrackRender, AudioClipsWithAndWithoutClipEffects) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> setup;
    float inside, outside;
  };
  const std::vector<Case> cases = {
      {"plain clip", [](Rig&) {}, 0.5f, 0.0f},
      {"muted clip", [](Rig& r) { r.track.playlists[0].clips[0].muted = true; }, 0.0f, 0.0f},
      {"clip effect gain", [](Rig& r) { r.session.edit.values["clip_fx.11.gain"] = -6.0; }, 0.5f * gain_of(-6.0f),
       0.0f},
      {"bypassed clip effects",
       [](Rig& r) {
         // The gain stays stored while the bypass flag is set, which shows that bypassing ignores
         // the value and does not depend on its absence.
         r.session.edit.values["clip_fx.11.gain"] = -6.0;
         r.session.edit.flags.insert("clip_fx.bypass.11");
       },
       0.5f, 0.0f},
      {"stopped", [](Rig& r) { r.context.stopped = true; }, 0.0f, 0.0f},
      {"inactive playlist", [](Rig& r) { r.track.active_playlist = 3; }, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // No live inputs: Rig leaves monitoring on, and with inputs the track would play those in
    // place of its clips.
    Rig rig(2, 0);
    model::AudioBuffer audio;
    audio.sample_rate = 48000;
    audio.channels = {std::vector<float>(1000, 0.5f)};
    rig.session.source_audio[5] = model::share_audio(std::move(audio));
    rig.track.playlists[0].clips.push_back(audio_clip(11, 10, 50));
    c.setup(rig);
    rig.render();
    for (std::size_t k = 0; k < 2; ++k) {
      EXPECT_NEAR(rig.state.post[k][10], c.inside, 1e-6f);
      EXPECT_NEAR(rig.state.post[k][59], c.inside, 1e-6f);
      EXPECT_EQ(rig.state.post[k][9], c.outside);
      EXPECT_EQ(rig.state.post[k][60], c.outside);
    }
  }
}

// A mono bus reaches both channels at full level, with no centre drop: 0.25 stays 0.25. A route
// that is not a bus gives silence.
TEST(TrackRender, AuxTrackReadsItsInputBus) {
  struct Case {
    const char* name;
    model::ChannelFormat bus_format;
    Channels bus;
    bool routed;  // the aux input names bus 9
    std::vector<float> expected;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"mono bus at unity on both channels", model::ChannelFormat::Kind::Mono, {std::vector<float>(256, 0.25f)},
       true, {0.25f, 0.25f}},
      {"stereo bus as it is", model::ChannelFormat::Kind::Stereo,
       {std::vector<float>(256, 0.1f), std::vector<float>(256, 0.2f)}, true, {0.1f, 0.2f}},
      {"input route not a bus", model::ChannelFormat::Kind::Mono, {std::vector<float>(256, 0.25f)}, false,
       {0.0f, 0.0f}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(2, 0);
    rig.track.kind = model::TrackKind::Aux;
    rig.track.mixer.input = c.routed ? model::Route(model::route::Bus{9}) : model::Route(model::route::Main{});
    rig.busses[9] = BusBuffers{c.bus, c.bus_format};
    // A second bus full of ones, so reading any bus but the one named would be plain to see.
    rig.busses[4] = BusBuffers{{std::vector<float>(256, 1.0f)}, model::ChannelFormat::Kind::Mono};
    rig.render();
    for (std::size_t k = 0; k < 2; ++k) EXPECT_NEAR(rig.state.post[k][kFrames - 1], c.expected[k], 1e-6f);
  }
  // A folder track reads its input bus as an aux track does. Bus 9 is not in the table here, so
  // the block is silent, and the stale 9 in the buffers has to be cleared.
  Rig missing(2, 0);
  missing.track.kind = model::TrackKind::Folder;
  missing.track.mixer.input = model::route::Bus{9};
  missing.render();
  EXPECT_EQ(missing.state.post[0][0], 0.0f);
}

// An audio track's block is the sum of its clips whatever its buffers held
// before (here NaN): where one clip covers the whole block it is written
// over them, elsewhere they are cleared first; both give the samples of
// every clip added into cleared buffers, in playlist order.
TEST(TrackRender, ClipsGiveTheirSumWhateverTheBuffersHeld) {
  Rig rig;
  // Rig has two live inputs, which would be heard in place of the clips if monitoring stayed on.
  rig.track.mixer.input_monitor = false;
  model::AudioBuffer source;
  source.sample_rate = 48000;
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<float> data(2000);
    // The second channel runs at twice the frequency of the first, so swapped channels cannot
    // match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::sin(0.01f * float(i * (c + 1))) * 0.5f;
    source.channels.push_back(std::move(data));
  }
  rig.session.source_audio[7] = model::share_audio(std::move(source));
  const auto clip = [](std::uint64_t id, std::int64_t start, std::int64_t length, std::int64_t offset, float gain_db) {
    model::Clip c;
    c.id = id;
    c.start = start;
    c.length = length;
    c.gain_db = gain_db;
    c.content = model::content::Audio{7, offset};
    return c;
  };
  // The first clip's source ends at 1800 of the timeline; the second lies
  // over it from 700 to 900.
  rig.track.playlists[0].clips = {clip(3, 100, 1900, 300, -3.0f), clip(4, 700, 200, 0, 2.0f)};
  // The blocks sit before, across, inside and after the clips. The block at 256 is covered by one
  // clip alone, the one at 640 gains a second clip at frame 700, and the one at 1760 runs out of
  // source after 40 frames.
  struct Case {
    const char* name;
    std::int64_t position;
    std::size_t frames;
  };
  const Case cases[] = {
      {"before every clip", 0, 64},           {"the first clip starts inside", 64, 128},
      {"the first clip covers it", 256, 256}, {"the second clip lies over it", 640, 128},
      {"the source ends inside", 1760, 101},  {"after the source", 1900, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Adding to a value that is not a number leaves it so, which means that any frame neither
    // cleared nor written over shows up. Refilled for each case, since the last one left valid
    // samples.
    for (auto& b : rig.state.post) std::fill(b.begin(), b.end(), std::numeric_limits<float>::quiet_NaN());
    rig.render(c.position, c.frames);
    // The reference is the plain way: cleared buffers and each clip added in list order, which
    // matters because float sums depend on it.
    Channels want(2, std::vector<float>(c.frames, 0.0f));
    for (const model::Clip& k : rig.track.playlists[0].clips)
      render_clip(rig.session.source_audio, k, c.position, c.frames, want);
    for (std::size_t ch = 0; ch < 2; ++ch)
      for (std::size_t i = 0; i < c.frames; ++i) {
        // Bits are compared because == would accept -0 for +0. Adding -0 to a cleared buffer gives
        // +0, and a clip written over the buffer must end with the same.
        ASSERT_EQ(std::bit_cast<std::uint32_t>(rig.state.post[ch][i]), std::bit_cast<std::uint32_t>(want[ch][i]))
            << "channel " << ch << ", frame " << i;
      }
  }
}

}  // namespace track_render_test
}  // namespace
}  // namespace dravelin::mix
