/*
 * Checks the state a mixer keeps from one block to the next: buffers, processors in insert slots,
 * delay lines and meters. sync brings this state in line with a session, and a fingerprint of the
 * session's structure tells whether anything structural has changed. Processors made elsewhere are
 * handed in with install_live_instances before a sync and handed back by take_instances, both of
 * which invalidate the fingerprint. Further tests cover the order in which tracks render, what
 * reset clears, and the delay and meter helpers on their own.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "mix/render_state.hpp"
#include "mix_test_support.hpp"

namespace dravelin::mix {
namespace {
namespace render_state_test {

using model::ChannelFormat;
using model::TrackKind;

// The block size is held between 16 and 16384 frames. A rate that is zero, negative or not finite
// becomes 48000. The main buffers exist from the start, as two channels of the corrected size.
TEST(MixRenderStateNew, ClampsBlockAndRate) {
  struct Case {
    std::size_t block;
    float rate;
    std::size_t want_block;
    float want_rate;
  } cases[] = {{4, 0.0f, 16, 48000.0f},
               {100000, -1.0f, 16384, 48000.0f},
               {512, NAN, 512, 48000.0f},
               {1024, INFINITY, 1024, 48000.0f},
               {256, 44100.0f, 256, 44100.0f}};
  for (const auto& c : cases) {
    MixRenderState st(c.block, c.rate);
    EXPECT_EQ(st.max_block, c.want_block);
    EXPECT_EQ(st.sample_rate, c.want_rate);
    ASSERT_EQ(st.main.size(), 2u);
    EXPECT_EQ(st.main[0].size(), c.want_block);
  }
}

// Names, levels and parameter values can change at any moment without new buffers or processors,
// so they must not alter the fingerprint. Routes, formats, kinds, plugins and their slot positions
// must.
TEST(MixFingerprint, ChangesWithStructureOnly) {
  auto base = test::make_session();
  const auto t = test::add_track(base, TrackKind::Audio);
  test::track(base, t).mixer.inserts[0] = test::make_insert("gain");
  // The bus is created before h0 is taken. Otherwise the route and send cases would also add a bus
  // and pass for the wrong reason.
  const auto bus = *base.ensure_bus("B", ChannelFormat::Stereo);
  const std::uint64_t h0 = mix_fingerprint(base);
  // The fingerprint has to be repeatable, or each "changes" case below would pass by chance.
  EXPECT_EQ(mix_fingerprint(base), h0);

  struct Case {
    const char* what;
    std::function<void(model::Session&)> edit;
    bool changes;
  } cases[] = {
      {"rename", [&](auto& s) { test::track(s, t).name = "x"; }, false},
      {"volume", [&](auto& s) { test::track(s, t).mixer.volume_db = -6.0f; }, false},
      {"param", [&](auto& s) { test::track(s, t).mixer.inserts[0]->params["gain"] = 3.0f; }, false},
      {"plugin", [&](auto& s) { test::track(s, t).mixer.inserts[0]->plugin = "trim"; }, true},
      {"insert moved",
       [&](auto& s) { std::swap(test::track(s, t).mixer.inserts[0], test::track(s, t).mixer.inserts[1]); }, true},
      {"output route", [&](auto& s) { test::track(s, t).mixer.output = model::route::Bus{bus}; }, true},
      {"send target", [&](auto& s) { test::track(s, t).mixer.sends[2] = model::SendSlot{model::route::Bus{bus}}; },
       true},
      {"format", [&](auto& s) { test::track(s, t).format = ChannelFormat::Mono; }, true},
      {"kind", [&](auto& s) { test::track(s, t).kind = TrackKind::Aux; }, true},
      {"inactive", [&](auto& s) { test::track(s, t).inactive = true; }, true},
      {"bus added", [&](auto& s) { (void)s.ensure_bus("C", ChannelFormat::Mono); }, true},
      {"main format", [&](auto& s) { s.outputs[0].format = ChannelFormat::Surround51; }, true},
      {"hardware name", [&](auto& s) { test::track(s, t).mixer.output = model::route::Hardware{"Out 3-4"}; }, true},
  };
  for (const auto& c : cases) {
    // Each edit works on its own copy, so changes do not pile up from case to case.
    auto s = base;
    c.edit(s);
    EXPECT_EQ(mix_fingerprint(s) != h0, c.changes) << c.what;
  }
}

// A rebuild must not replace what still fits: a processor holds running state, such as filter
// memory, that a new one would lose.
TEST(MixRenderStateSync, RebuildKeepsUnchangedSlotsAndBuffers) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio);
  auto& tr = test::track(s, t);
  tr.mixer.inserts[0] = test::make_insert("gain");
  tr.mixer.inserts[1] = test::make_insert("trim");
  MixRenderState st(256, 48000.0f);
  st.sync(s);
  ASSERT_TRUE(st.tracks.contains(t));
  auto& ts = st.tracks.at(t);
  ASSERT_TRUE(ts.slots[0] && ts.slots[1]);
  // The addresses are remembered, since only identity can tell a kept processor or buffer from a
  // new one of the same type.
  const dsp::Processor* keep = ts.slots[0]->processor.get();
  const float* buffer = ts.post[0].data();

  test::track(s, t).name = "renamed";
  st.sync(s);
  EXPECT_EQ(st.tracks.at(t).slots[1]->processor->info().id, "trim");

  // Only slot 1 changes its plugin, so slot 0 and the track's buffers have to survive the rebuild
  // this causes.
  test::track(s, t).mixer.inserts[1]->plugin = "invert";
  st.sync(s);
  // Looked up again because a rebuild may have replaced the track's entry.
  auto& after = st.tracks.at(t);
  EXPECT_EQ(after.slots[0]->processor.get(), keep);
  EXPECT_EQ(after.slots[1]->processor->info().id, "invert");
  EXPECT_EQ(after.post[0].data(), buffer);
  EXPECT_TRUE(st.retired.empty());  // offline: released at once

  test::track(s, t).mixer.inserts[0].reset();
  // A plugin name nothing can be made for leaves the slot empty, just like a slot without an
  // insert; the sync itself goes on.
  test::track(s, t).mixer.inserts[2] = test::make_insert("no_such_effect");
  st.sync(s);
  EXPECT_FALSE(st.tracks.at(t).slots[0]);
  EXPECT_FALSE(st.tracks.at(t).slots[2]);

  s.tracks.clear();
  st.sync(s);
  EXPECT_TRUE(st.tracks.empty());
}

// A master track takes the channel count of the main output, not that of its own format: a stereo
// master on a 5.1 output has 6. An audio track follows its format but stops at 16, so
// seventh-order ambisonics is cut from 64.
TEST(MixRenderStateSync, ChannelCounts) {
  struct Case {
    bool outputs;
    ChannelFormat output;
    TrackKind kind;
    ChannelFormat format;
    std::size_t main;
    std::size_t post;
  } cases[] = {
      {true, ChannelFormat::Mono, TrackKind::Master, ChannelFormat::Stereo, 2, 2},
      {false, ChannelFormat::Stereo, TrackKind::Master, ChannelFormat::Mono, 2, 2},
      {true, ChannelFormat::Surround51, TrackKind::Master, ChannelFormat::Stereo, 6, 6},
      {true, ChannelFormat::ambisonics(7), TrackKind::Audio, ChannelFormat::ambisonics(7), 2, 16},
      {true, ChannelFormat::Stereo, TrackKind::Instrument, ChannelFormat::Mono, 2, 2},
      {true, ChannelFormat::Stereo, TrackKind::Audio, ChannelFormat::Mono, 2, 1},
  };
  for (const auto& c : cases) {
    auto s = test::make_session();
    if (c.outputs)
      s.outputs[0].format = c.output;
    else
      s.outputs.clear();
    const auto t = test::add_track(s, c.kind, c.format);
    if (c.kind == TrackKind::Instrument) test::track(s, t).instrument = test::make_insert("subtractive_synth");
    MixRenderState st(128, 48000.0f);
    st.sync(s);
    EXPECT_EQ(st.main.size(), c.main);
    ASSERT_TRUE(st.tracks.contains(t));
    EXPECT_EQ(st.tracks.at(t).post.size(), c.post);
    if (c.kind == TrackKind::Instrument) {
      ASSERT_TRUE(st.tracks.at(t).instrument);
      // An instrument runs in stereo even on a track whose format is mono, and the track's buffers
      // widen with it.
      EXPECT_EQ(st.tracks.at(t).instrument->channels, 2u);
    }
  }
}

// Positions in the session are B 0, audio 1, A 2, X 3, Y 4, audio 5. The audio tracks come first,
// as they depend on no bus. A follows, then B, which needs A's send to be mixed already.
TEST(TrackOrder, AuxTracksByUpstreamDepth) {
  auto s = test::make_session();
  const auto b1 = *s.ensure_bus("B1", ChannelFormat::Stereo);
  const auto b2 = *s.ensure_bus("B2", ChannelFormat::Stereo);
  const auto b3 = *s.ensure_bus("B3", ChannelFormat::Stereo);
  const auto b4 = *s.ensure_bus("B4", ChannelFormat::Stereo);
  // Session order: B (fed by A), audio, A (sends to B's bus), loop X <-> Y, audio.
  const auto tb = test::add_track(s, TrackKind::Aux);
  test::add_track(s, TrackKind::Audio);
  const auto ta = test::add_track(s, TrackKind::Folder);
  const auto tx = test::add_track(s, TrackKind::Aux);
  const auto ty = test::add_track(s, TrackKind::Aux);
  test::add_track(s, TrackKind::Audio);
  test::track(s, tb).mixer.input = model::route::Bus{b2};
  test::track(s, ta).mixer.input = model::route::Bus{b1};
  // This send alone makes A come before B; a route search that looked only at outputs would leave
  // the two in session order.
  test::track(s, ta).mixer.sends[4] = model::SendSlot{model::route::Bus{b2}};
  // X and Y feed each other, so no order is right for both. They must still appear once each, here
  // last and in session order, and the search must end.
  test::track(s, tx).mixer.input = model::route::Bus{b3};
  test::track(s, tx).mixer.output = model::route::Bus{b4};
  test::track(s, ty).mixer.input = model::route::Bus{b4};
  test::track(s, ty).mixer.output = model::route::Bus{b3};
  EXPECT_EQ(track_order(s), (std::vector<std::size_t>{1, 5, 2, 0, 3, 4}));
}

// Instances supplied from outside are matched by track, slot and channel count. Whatever finds no
// place is kept for the caller and not destroyed during the sync.
TEST(MixRenderStateInstances, LiveInstancesTakeAndRetire) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio);
  test::track(s, t).mixer.inserts[0] = test::make_insert("clap:fx");
  test::track(s, t).mixer.inserts[1] = test::make_insert("clap:fx");
  test::track(s, t).mixer.inserts[2] = test::make_insert("gain");
  MixRenderState st(512, 48000.0f);
  // With this set, the two clap inserts are filled only from the supplied list, while the built-in
  // gain is still created by the sync.
  st.use_live_instances = true;
  auto spy = [](std::uint64_t track, std::int64_t slot, std::size_t ch, const char* id = "clap:fx") {
    return LiveInstance{id, std::make_unique<test::SpyProcessor>(), track, slot, ch};
  };
  std::vector<LiveInstance> live;
  live.push_back(spy(t, 0, 2));
  live.push_back(spy(t, 1, 1));  // wrong channel count
  live.push_back(spy(t, 5, 2));  // no insert there
  st.install_live_instances(std::move(live));
  // The value with all bits set marks the fingerprint as out of date, so the next sync rebuilds
  // even though the session itself has not changed.
  EXPECT_EQ(st.fingerprint, ~std::uint64_t{0});
  st.sync(s);
  const auto& ts = st.tracks.at(t);
  ASSERT_TRUE(ts.slots[0]);
  EXPECT_EQ(ts.slots[0]->processor->info().id, "spy");
  // Its instance was made for one channel and the track has two. The slot stays empty; a processor
  // with the wrong width is not used.
  EXPECT_FALSE(ts.slots[1]);
  ASSERT_TRUE(ts.slots[2]);
  EXPECT_EQ(st.retired.size(), 2u);  // kept for the main thread to release
  EXPECT_TRUE(st.live.empty());

  auto taken = st.take_instances();
  // Four in all: the processors in slots 0 and 2 and the two retired ones.
  EXPECT_EQ(taken.size(), 4u);
  EXPECT_FALSE(st.tracks.at(t).slots[0]);
  EXPECT_FALSE(st.tracks.at(t).slots[2]);
  EXPECT_TRUE(st.retired.empty());
  EXPECT_EQ(st.fingerprint, ~std::uint64_t{0});
}

// Reset clears what was heard or marked but keeps tracks, processors and buffers, which is why ts
// can still be used afterwards.
TEST(MixRenderStateReset, ClearsMarksNotesAndDelayRings) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio);
  test::track(s, t).mixer.inserts[0] = test::make_insert("gain");
  MixRenderState st(64, 48000.0f);
  st.sync(s);
  auto& ts = st.tracks.at(t);
  ts.slots[0]->failed = true;
  ts.held_notes = {60, 64};
  ts.discontinuity = false;
  // A delay of 3 frames for 2 channels gives each channel a ring of 3 samples.
  ts.track_delay.set_delay(3, 2);
  ts.track_delay.rings[0][1] = 1.0f;
  ts.track_delay.position = 2;
  st.meters[t].left = 1.0f;
  st.main_meter.peaks = {1.0f, 1.0f};
  st.reset();
  EXPECT_FALSE(ts.slots[0]->failed);
  EXPECT_TRUE(ts.held_notes.empty());
  EXPECT_TRUE(ts.discontinuity);
  EXPECT_EQ(ts.track_delay.rings[0], (std::vector<float>{0, 0, 0}));
  // The position may stay where it is: once a ring holds only zeros, any starting point sounds the
  // same.
  EXPECT_EQ(ts.track_delay.position, 2u);
  EXPECT_TRUE(st.meters.empty());
  EXPECT_TRUE(st.main_meter.peaks.empty());
}

// The delays lie below, at and above the block size, so samples may have to wait through more than
// one block. With a delay of 3 and blocks of 2, the input 1 2 | 3 4 | 5 6 comes out as 0 0 | 0 1 |
// 2 3.
TEST(CompensationDelayTest, DelaysEachChannelAcrossBlocks) {
  struct Case {
    std::size_t delay;
    std::size_t block;
  } cases[] = {{0, 5}, {1, 5}, {3, 2}, {7, 5}, {5, 5}};
  for (const auto& c : cases) {
    CompensationDelay d;
    d.set_delay(c.delay, 2);
    std::vector<float> out0, out1;
    for (int b = 0; b < 4; ++b) {
      // Two extra frames holding -9 follow the block, to catch a write past the frame count.
      Channels buf(2, std::vector<float>(c.block + 2, -9.0f));
      for (std::size_t j = 0; j < c.block; ++j) {
        buf[0][j] = float(b * c.block + j + 1);
        // The second channel is the negative of the first, so samples crossing between the rings
        // would show.
        buf[1][j] = -float(b * c.block + j + 1);
      }
      d.process(buf, c.block);
      out0.insert(out0.end(), buf[0].begin(), buf[0].begin() + c.block);
      out1.insert(out1.end(), buf[1].begin(), buf[1].begin() + c.block);
      EXPECT_EQ(buf[0][c.block], -9.0f);  // beyond the frames nothing moves
    }
    for (std::size_t j = 0; j < out0.size(); ++j) {
      const float want = j < c.delay ? 0.0f : float(j - c.delay + 1);
      EXPECT_EQ(out0[j], want) << "delay " << c.delay << " frame " << j;
      // While the delay is still filling, -want is negative zero, which compares equal to 0.
      EXPECT_EQ(out1[j], -want);
    }
  }
  CompensationDelay d;
  // Two million frames is over the limit, so the length is held at kMaxDelay.
  d.set_delay(2000000, 1);
  EXPECT_EQ(d.length, kMaxDelay);
}

// A peak is the largest absolute value, so -0.8 reads as 0.8; samples that are not finite are
// skipped. With a single channel, left and right both show it.
TEST(TrackMeterTest, PeaksIgnoreNonFiniteAndShortChannels) {
  TrackMeter m;
  Channels one = {{0.1f, -0.8f, NAN, INFINITY}};
  m.update(one, 4, 2.5f);
  EXPECT_EQ(m.peaks, (std::vector<float>{0.8f}));
  EXPECT_FLOAT_EQ(m.left, 0.8f);
  EXPECT_FLOAT_EQ(m.right, 0.8f);
  EXPECT_EQ(m.gain_reduction, 2.5f);
  Channels three = {{0.5f, 0.25f}, {-0.75f}, {0.0f, -0.125f}};
  m.update(three, 2, 0.0f);
  // The second channel holds one sample where two are asked for, so it reads 0 as a whole and not
  // 0.75. The 0.8 from the update before is gone: peaks describe only the latest block.
  EXPECT_EQ(m.peaks, (std::vector<float>{0.5f, 0.0f, 0.125f}));
  EXPECT_EQ(m.right, 0.0f);
  // No frames still give one zero per channel, so the number of meter bars stays the same.
  m.update(three, 0, 0.0f);
  EXPECT_EQ(m.peaks, (std::vector<float>{0.0f, 0.0f, 0.0f}));
}

}  // namespace render_state_test
}  // namespace
}  // namespace dravelin::mix
