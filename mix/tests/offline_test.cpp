#include <gtest/gtest.h>

#include <cmath>

#include "mix/offline.hpp"
#include "mix_test_support.hpp"

namespace dravelin::mix {
namespace {
namespace offline_test {

using model::ChannelFormat;
using model::TrackKind;

struct Pulled {
  Channels channels;
  std::vector<std::size_t> block_frames;
};

Pulled pull(OfflineRender& r, const model::Session& s) {
  Pulled p;
  p.channels.assign(r.channel_count(), {});
  while (auto b = render_offline(r, s)) {
    p.block_frames.push_back(b->frames);
    for (std::size_t c = 0; c < b->channel_count; ++c)
      p.channels[c].insert(p.channels[c].end(), b->channels[c].begin(), b->channels[c].begin() + std::ptrdiff_t(b->frames));
  }
  return p;
}

float ramp(std::size_t c, std::size_t j) { return 0.001f * float(j % 500) - 0.2f + 0.05f * float(c); }

// A stereo track playing a ramp from 0, with a compressor whose look-ahead
// of 6.25 ms is 300 samples at 48 kHz (far below its threshold, so it only delays).
model::Session latency_session(bool with_latency) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio);
  test::add_clip(s, t, test::add_source(s, 2, 8000, ramp), 0, 8000);
  test::track(s, t).mixer.volume_db = -3.0f;
  if (with_latency)
    test::track(s, t).mixer.inserts[0] = test::make_insert("compressor", {{"lookahead", 6.25f}, {"threshold", 0.0f}});
  return s;
}

TEST(OfflineRenderTest, LatencyIsDroppedAndTheRangeStillEndsComplete) {
  const auto plain = latency_session(false);
  const auto delayed = latency_session(true);
  OfflineRender a(plain, OfflineRender::Kind::Main, 0, 100, 3100, 1024);
  OfflineRender b(delayed, OfflineRender::Kind::Main, 0, 100, 3100, 1024);
  const auto pa = pull(a, plain);
  const auto pb = pull(b, delayed);
  EXPECT_EQ(b.latency(), 300u);
  EXPECT_EQ(b.length(), 3300u);
  ASSERT_FALSE(pb.block_frames.empty());
  EXPECT_EQ(pb.block_frames[0], 1024u - 300u);
  ASSERT_EQ(pa.channels.size(), 2u);
  ASSERT_EQ(pb.channels.size(), 2u);
  for (std::size_t c = 0; c < 2; ++c) {
    ASSERT_EQ(pa.channels[c].size(), 3000u);
    ASSERT_EQ(pb.channels[c].size(), 3000u);
    EXPECT_LE(test::max_abs_diff(pa.channels[c], pb.channels[c]), 1e-6f) << c;
  }
  EXPECT_NE(pa.channels[0][0], 0.0f);
}

TEST(OfflineRenderTest, LatencyLongerThanABlockGivesEmptyBlocksFirst) {
  const auto delayed = latency_session(true);
  OfflineRender r(delayed, OfflineRender::Kind::Main, 0, 0, 1000, 128);
  const auto p = pull(r, delayed);
  ASSERT_GE(p.block_frames.size(), 3u);
  EXPECT_EQ(p.block_frames[0], 0u);
  EXPECT_EQ(p.block_frames[1], 0u);
  EXPECT_EQ(p.block_frames[2], 128u * 3 - 300u);
  EXPECT_EQ(p.channels[0].size(), 1000u);
}

TEST(OfflineRenderTest, EmptyRangesAndMissingBusRenderNothing) {
  auto s = test::make_session();
  s.edit.click = true;  // never sounds offline
  const auto bus = *s.ensure_bus("B", ChannelFormat::Surround51);
  struct Case {
    OfflineRender::Kind kind;
    std::uint64_t bus;
    std::int64_t start, end;
    std::size_t channels;
    bool any;
  } cases[] = {
      {OfflineRender::Kind::Main, 0, 0, 0, 2, false},     {OfflineRender::Kind::Main, 0, 10, 5, 2, false},
      {OfflineRender::Kind::Bus, 999, 0, 100, 0, false},  {OfflineRender::Kind::Bus, bus, 0, 100, 6, true},
      {OfflineRender::Kind::Main, 0, 0, 100, 2, true},
  };
  for (const auto& c : cases) {
    OfflineRender r(s, c.kind, c.bus, c.start, c.end, 1024);
    EXPECT_EQ(r.channel_count(), c.channels);
    const auto block = render_offline(r, s);
    ASSERT_EQ(block.has_value(), c.any);
    if (block) {
      for (std::size_t ch = 0; ch < block->channel_count; ++ch)
        for (std::size_t j = 0; j < block->frames; ++j) ASSERT_EQ(block->channels[ch][j], 0.0f);
    }
  }
  s.outputs[0].format = ChannelFormat::Mono;
  EXPECT_EQ(OfflineRender(s, OfflineRender::Kind::Main, 0, 0, 1, 64).channel_count(), 2u);
  s.outputs.clear();
  EXPECT_EQ(OfflineRender(s, OfflineRender::Kind::Main, 0, 0, 1, 64).channel_count(), 2u);
}

TEST(OfflineRenderTest, BusRenderIsTheBusSignal) {
  auto s = test::make_session();
  const auto bus = *s.ensure_bus("B", ChannelFormat::Stereo);
  const auto t = test::add_dc_track(s, 0.25f, 2000);
  test::track(s, t).mixer.output = model::route::Bus{bus};
  test::track(s, t).mixer.pan = {-1.0f, 1.0f};
  test::add_dc_track(s, 0.5f, 2000);  // to the main mix only
  OfflineRender r(s, OfflineRender::Kind::Bus, bus, 0, 1500, 512);
  const auto p = pull(r, s);
  ASSERT_EQ(p.channels.size(), 2u);
  ASSERT_EQ(p.channels[1].size(), 1500u);
  EXPECT_FLOAT_EQ(p.channels[0][700], 0.25f);
  EXPECT_FLOAT_EQ(p.channels[1][1499], 0.25f);
}

// A bus fed only by an aux track with 300 samples of latency: its render
// drops the source and the aux latency and lines up with a plain render.
TEST(OfflineRenderTest, BusFedByAnAuxTrackDropsTheAuxLatency) {
  auto build = [](bool with_latency) {
    auto s = test::make_session();
    const auto in = *s.ensure_bus("In", ChannelFormat::Stereo);
    const auto out = *s.ensure_bus("Out", ChannelFormat::Stereo);
    const auto t = test::add_track(s, TrackKind::Audio);
    test::add_clip(s, t, test::add_source(s, 2, 8000, ramp), 0, 8000);
    test::track(s, t).mixer.output = model::route::Bus{in};
    test::track(s, t).mixer.pan = {-1.0f, 1.0f};
    const auto aux = test::add_track(s, TrackKind::Aux);
    test::track(s, aux).mixer.input = model::route::Bus{in};
    test::track(s, aux).mixer.output = model::route::Bus{out};
    test::track(s, aux).mixer.pan = {-1.0f, 1.0f};
    if (with_latency)
      test::track(s, aux).mixer.inserts[0] =
          test::make_insert("compressor", {{"lookahead", 6.25f}, {"threshold", 0.0f}});
    return std::pair{s, out};
  };
  auto [plain, bus] = build(false);
  auto [delayed, bus2] = build(true);
  OfflineRender a(plain, OfflineRender::Kind::Bus, bus, 0, 2000, 512);
  OfflineRender b(delayed, OfflineRender::Kind::Bus, bus2, 0, 2000, 512);
  const auto pa = pull(a, plain);
  const auto pb = pull(b, delayed);
  EXPECT_EQ(b.latency(), 300u);
  ASSERT_EQ(pb.channels.size(), 2u);
  ASSERT_EQ(pb.channels[0].size(), 2000u);
  EXPECT_LE(test::max_abs_diff(pa.channels[0], pb.channels[0]), 1e-6f);
  EXPECT_NE(pa.channels[0][100], 0.0f);
}

// The committed track equals the track alone, hard left and right at unity
// (a mono one hard left), with its plug-in automation but no volume lane.
TEST(RenderTrackOffline, UnityGainWhateverTheMixer) {
  struct Case {
    const char* what;
    ChannelFormat format;
    std::size_t channels;
  } cases[] = {{"mono", ChannelFormat::Mono, 1}, {"stereo", ChannelFormat::Stereo, 2}};
  for (const auto& c : cases) {
    auto s = test::make_session();
    const auto t = test::add_track(s, TrackKind::Audio, c.format);
    test::add_clip(s, t, test::add_source(s, c.channels, 3000, ramp), 0, 3000);
    auto& tr = test::track(s, t);
    tr.automation.push_back({model::auto_param::Plugin{0, "gain"}, {{0, -6.0f}, {3000, 0.0f}}});
    tr.mixer.inserts[0] = test::make_insert("gain", {{"gain", 0.0f}});
    auto reference_session = s;
    test::track(reference_session, t).mixer.pan = c.channels == 1 ? std::vector<float>{-1.0f}
                                                                   : std::vector<float>{-1.0f, 1.0f};
    const auto other = test::add_dc_track(s, 0.5f, 3000);
    test::track(s, other).mixer.solo = true;
    auto& mixed = test::track(s, t);
    mixed.mixer.volume_db = -20.0f;
    mixed.mixer.mute = true;
    mixed.mixer.pan = c.channels == 1 ? std::vector<float>{0.7f} : std::vector<float>{0.3f, 0.3f};
    mixed.automation.push_back({model::auto_param::Volume{}, {{0, -30.0f}}});
    mixed.mixer.sends[0] = model::SendSlot{model::route::Main{}};

    OfflineRender ref(reference_session, OfflineRender::Kind::Main, 0, 100, 2600, 1024);
    const auto want = pull(ref, reference_session);
    const auto out = render_track_offline(s, t, 100, 2600);
    ASSERT_EQ(out.size(), c.channels) << c.what;
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      ASSERT_EQ(out[ch].size(), 2500u) << c.what;
      EXPECT_LE(test::max_abs_diff(out[ch], want.channels[ch]), 1e-6f) << c.what << " " << ch;
    }
    // The gain lane (rising from -6 dB) acts; the fader and its lane do not.
    const float ratio = out[0][2000] / ramp(0, 2100);
    EXPECT_GT(ratio, 0.5f) << c.what;
    EXPECT_LT(ratio, 0.9f) << c.what;
  }
}

TEST(RenderTrackOffline, EmptyRangeGivesNoChannels) {
  auto s = test::make_session();
  const auto t = test::add_dc_track(s, 0.5f, 100);
  EXPECT_TRUE(render_track_offline(s, t, 0, 0).empty());
  EXPECT_TRUE(render_track_offline(s, t, 50, 10).empty());
}

}  // namespace offline_test
}  // namespace
}  // namespace dravelin::mix
