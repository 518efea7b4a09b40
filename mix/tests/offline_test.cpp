#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <string>

#include "mix/mix_block.hpp"
#include "mix/offline.hpp"
#include "mix/pool.hpp"
#include "mix/transport.hpp"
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
      p.channels[c].insert(p.channels[c].end(), b->channels[c].begin(),
                           b->channels[c].begin() + std::ptrdiff_t(b->frames));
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
      {OfflineRender::Kind::Main, 0, 0, 0, 2, false},    {OfflineRender::Kind::Main, 0, 10, 5, 2, false},
      {OfflineRender::Kind::Bus, 999, 0, 100, 0, false}, {OfflineRender::Kind::Bus, bus, 0, 100, 6, true},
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
// A mix that takes every path of the renderer: tracks with an equaliser and
// a compressor (some with look-ahead, so delay compensation moves them),
// mono and stereo sources, clip effects, volume and pan automation, pre- and
// post-fader sends into a bus, an aux return with a reverb, an instrument
// played by MIDI, and a master fader with an insert.
model::Session busy_mix(std::size_t audio_tracks) {
  auto s = test::make_session();
  s.edit.delay_compensation = true;
  const auto fx = *s.ensure_bus("FX", ChannelFormat::Stereo);
  for (std::size_t i = 0; i < audio_tracks; ++i) {
    const bool mono = i % 3 == 1;
    const auto t = test::add_track(s, TrackKind::Audio, mono ? ChannelFormat::Mono : ChannelFormat::Stereo);
    const auto src = test::add_source(s, mono ? 1 : 2, 40000, [i](std::size_t c, std::size_t j) {
      return 0.3f * std::sin(0.0007f * float(j) * float(i + 2) + float(c)) * float(1 + (j / 3000) % 3);
    });
    const auto clip = test::add_clip(s, t, src, std::int64_t(100 * i), 40000 - std::int64_t(100 * i));
    auto& track = test::track(s, t);
    track.mixer.volume_db = i % 2 ? -36.0f : -6.0f;
    track.mixer.inserts[0] = test::make_insert("eq_7band", {{"mid_gain", 3.0f + float(i)}});
    track.mixer.inserts[1] =
        test::make_insert("compressor", {{"threshold", -30.0f}, {"lookahead", i % 4 == 0 ? 2.0f + float(i) : 0.0f}});
    if (i == 0) {
      model::AutomationLane pan{model::auto_param::Pan{0}, {{0, -1.0f}, {30000, 1.0f}}};
      track.automation.push_back(pan);
    }
    if (i == 2) {
      model::AutomationLane volume{model::auto_param::Volume{}, {{1000, -20.0f}, {20000, 0.0f}}};
      track.automation.push_back(volume);
    }
    if (i < 3) {
      track.mixer.sends[0] = model::SendSlot{model::route::Bus{fx}, -3.0f - float(i)};
      track.mixer.sends[0]->pre_fader = i == 1;
    }
    if (i == 3) s.edit.values["clip_fx." + std::to_string(clip) + ".eq.mid_gain"] = 6.0;
  }
  const auto aux = test::add_track(s, TrackKind::Aux);
  test::track(s, aux).mixer.input = model::route::Bus{fx};
  test::track(s, aux).mixer.inserts[0] = test::make_insert("room_reverb");
  test::track(s, aux).mixer.inserts[1] = test::make_insert("compressor", {{"lookahead", 1.0f}});

  const auto inst = test::add_track(s, TrackKind::Instrument);
  test::track(s, inst).instrument = test::make_insert("subtractive_synth");
  model::Sequence seq;
  for (std::int64_t k = 0; k < 30; ++k)
    seq.notes.push_back(model::Note{std::uint8_t(48 + k % 19), 90, 64, 0, k * 40, 50});
  model::Clip notes;
  notes.id = *s.take_id();
  notes.length = 40000;
  notes.content = model::content::Midi{std::move(seq)};
  test::track(s, inst).playlists[0].clips.push_back(std::move(notes));

  const auto master = test::add_track(s, TrackKind::Master);
  test::track(s, master).mixer.inserts[0] = test::make_insert("compressor", {{"threshold", -20.0f}});
  test::track(s, master).mixer.volume_db = -1.0f;
  return s;
}

Channels pull_all(const model::Session& s, OfflineRender::Kind kind, std::uint64_t bus, std::int64_t start,
                  std::int64_t end, std::size_t workers) {
  set_worker_count(workers);
  OfflineRender r(s, kind, bus, start, end, 1024);
  Channels all = pull(r, s).channels;
  set_worker_count(0);
  return all;
}

// The main mix block by block on the calling thread, its latency dropped.
Channels block_by_block(const model::Session& s, std::int64_t start, std::int64_t end) {
  set_worker_count(1);
  MixRenderState st(1024, float(s.sample_rate));
  Channels out(2, std::vector<float>(1024)), all(2);
  std::int64_t length = end - start;
  for (std::int64_t done = 0; done < length;) {
    const std::size_t n = std::size_t(std::min<std::int64_t>(1024, length - done));
    render_mix_block(st, s, start + done, n, out);
    if (done == 0) length += std::int64_t(st.total_latency);
    for (std::size_t c = 0; c < 2; ++c) all[c].insert(all[c].end(), out[c].begin(), out[c].begin() + std::ptrdiff_t(n));
    done += std::int64_t(n);
  }
  for (auto& ch : all) ch.erase(ch.begin(), ch.begin() + std::ptrdiff_t(st.total_latency));
  set_worker_count(0);
  return all;
}

// However many workers render it, an offline render is the one-worker
// render sample for sample, and both are the block-by-block mix.
TEST(OfflineRenderTest, EveryWorkerCountRendersTheSameSamples) {
  struct Case {
    std::size_t tracks;
    std::int64_t start, end;
  };
  for (const Case c : {Case{7, 0, 33000}, Case{12, 777, 41500}, Case{2, 5, 9000}}) {
    const auto s = busy_mix(c.tracks);
    const Channels one = pull_all(s, OfflineRender::Kind::Main, 0, c.start, c.end, 1);
    ASSERT_EQ(one.size(), 2u);
    ASSERT_EQ(one[0].size(), std::size_t(c.end - c.start));
    EXPECT_GT(std::fabs(one[0][5000]), 0.0f);
    EXPECT_EQ(one, block_by_block(s, c.start, c.end)) << c.tracks;
    for (std::size_t w : {2u, 3u, 8u})
      EXPECT_EQ(pull_all(s, OfflineRender::Kind::Main, 0, c.start, c.end, w), one)
          << c.tracks << " tracks, " << w << " workers";
    const std::uint64_t fx = s.busses.front().id;
    const Channels bus = pull_all(s, OfflineRender::Kind::Bus, fx, c.start, c.end, 1);
    EXPECT_EQ(pull_all(s, OfflineRender::Kind::Bus, fx, c.start, c.end, 8), bus) << c.tracks;
  }
}

// The benchmark's session at working settings, shortened: stereo tracks of a
// decaying tone with noise peaking at -6 dBFS, faders at -36 dB, each
// through an EQ 7-Band (high-pass, low shelf +3 dB, mid -4 dB) and a
// Compressor (threshold -24 dB, ratio 3, attack 5 ms) that engages. One
// worker, eight and the block-by-block mix give the same samples.
TEST(OfflineRenderTest, WorkingSettingsRenderTheSameSamplesOnEveryWorkerCount) {
  auto s = test::make_session();
  constexpr std::size_t kFrames = 96000;
  for (std::size_t i = 0; i < 8; ++i) {
    const auto t = test::add_track(s, TrackKind::Audio, ChannelFormat::Stereo);
    const double w = 2.0 * std::numbers::pi * (110.0 + 17.0 * double(i)) / 48000.0;
    const auto src = test::add_source(s, 2, kFrames, [i, w](std::size_t c, std::size_t j) {
      std::uint32_t x = 0x9E3779B9u * std::uint32_t(i + 1) + std::uint32_t(j) * 0x85EBCA6Bu;
      x ^= x >> 15;
      x *= 0x2C1B3C6Du;
      x ^= x >> 12;
      const float noise = 0.1f * (float(x >> 8) / 8388608.0f - 1.0f);
      const float env = 0.5f * float(1.0 - double(j % 12000) / 24000.0);
      return env * float(c == 0 ? std::sin(w * double(j)) : std::cos(w * double(j))) + (c == 0 ? noise : -noise);
    });
    test::add_clip(s, t, src, 0, std::int64_t(kFrames));
    auto& track = test::track(s, t);
    track.mixer.volume_db = -36.0f;
    track.mixer.inserts[0] =
        test::make_insert("eq_7band", {{"hpf_on", 1.0f}, {"low_shelf_gain", 3.0f}, {"mid_gain", -4.0f}});
    track.mixer.inserts[1] =
        test::make_insert("compressor", {{"threshold", -24.0f}, {"ratio", 3.0f}, {"attack", 5.0f}});
  }
  const Channels one = pull_all(s, OfflineRender::Kind::Main, 0, 0, std::int64_t(kFrames), 1);
  ASSERT_EQ(one.size(), 2u);
  ASSERT_EQ(one[0].size(), kFrames);
  EXPECT_GT(*std::max_element(one[0].begin(), one[0].end()), 0.002f);
  EXPECT_EQ(pull_all(s, OfflineRender::Kind::Main, 0, 0, std::int64_t(kFrames), 8), one);
  EXPECT_EQ(block_by_block(s, 0, std::int64_t(kFrames)), one);
}

// Where automation moves the faders, the master's among them, each sample
// takes the gain of its own position: renders in blocks of any length (a
// device period, the offline block) give the same samples.
TEST(OfflineRenderTest, FaderAutomationIsTheSameInBlocksOfAnyLength) {
  auto s = test::make_session();
  const auto a = test::add_track(s, TrackKind::Audio);
  test::add_clip(s, a, test::add_source(s, 2, 20000, ramp), 0, 20000);
  const auto b = test::add_track(s, TrackKind::Audio, ChannelFormat::Mono);
  test::add_clip(s, b, test::add_source(s, 1, 20000, ramp), 300, 19000);
  const auto vca = test::add_track(s, TrackKind::Vca);
  test::track(s, a).automation.push_back(
      {model::auto_param::Volume{}, {{100, -30.0f}, {5000, 0.0f}, {5001, -6.0f}, {17777, -60.0f}}});
  test::track(s, a).automation.push_back({model::auto_param::Plugin{255, "trim"}, {{0, 3.0f}, {12000, -3.0f}}});
  test::track(s, a).mixer.vca = vca;
  test::track(s, b).mixer.vca = vca;
  test::track(s, b).mixer.volume_db = -4.5f;
  test::track(s, vca).automation.push_back({model::auto_param::Volume{}, {{2000, 0.0f}, {9000, -12.0f}}});
  const auto master = test::add_track(s, TrackKind::Master);
  test::track(s, master).automation.push_back({model::auto_param::Volume{}, {{700, -2.0f}, {15000, -9.0f}}});
  const auto render = [&](std::size_t block) {
    OfflineRender r(s, OfflineRender::Kind::Main, 0, 0, 20000, block);
    return pull(r, s).channels;
  };
  const Channels offline = render(1024);
  ASSERT_EQ(offline.size(), 2u);
  ASSERT_EQ(offline[0].size(), 20000u);
  EXPECT_GT(std::fabs(offline[0][4000]), 1e-3f);
  for (const std::size_t block : {64u, 96u, 4096u}) EXPECT_EQ(render(block), offline) << block << " frames";
}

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
    test::track(reference_session, t).mixer.pan =
        c.channels == 1 ? std::vector<float>{-1.0f} : std::vector<float>{-1.0f, 1.0f};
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

// Fades of 1 to 64 frames of every shape, clip gain and its envelope, send
// levels and pans that move: every frame is what its own position makes it,
// so renders in blocks of any length and from any start give the same
// samples.
TEST(OfflineRenderTest, FadesSendsAndPansAreTheSameInBlocksOfAnyLengthAndFromAnyStart) {
  auto s = test::make_session();
  const auto fx = *s.ensure_bus("FX", ChannelFormat::Stereo);
  const auto a = test::add_track(s, TrackKind::Audio);
  const auto b = test::add_track(s, TrackKind::Audio, ChannelFormat::Mono);
  const auto stereo = test::add_source(s, 2, 20000, ramp);
  const auto mono = test::add_source(s, 1, 20000, ramp);
  std::int64_t at = 0;
  std::size_t k = 0;
  for (const std::int64_t fade : {1, 2, 3, 7, 31, 32, 33, 63, 64}) {
    for (const auto shape : model::kFadeShapes) {
      for (const auto track : {a, b}) {
        const auto id = test::add_clip(s, track, track == a ? stereo : mono, at, 150);
        for (auto& c : test::track(s, track).playlists[0].clips) {
          if (c.id != id) continue;
          c.fade_in = model::Fade{fade, shape, k % 3 == 0 ? 0.0f : 0.4f};
          c.fade_out = model::Fade{std::min<std::int64_t>(fade + 5, 64), model::kFadeShapes[(k + 2) % 5], -0.3f};
          c.gain_db = -float(k % 7);
          if (k % 4 == 1) c.gain_env = {{20, -12.0f}, {90, 4.0f}};
        }
      }
      at += 150 + std::int64_t(k % 3) * 17;
      ++k;
    }
  }
  auto& ta = test::track(s, a);
  ta.automation.push_back({model::auto_param::Pan{0}, {{100, -1.0f}, {3000, 1.0f}, {3001, -0.2f}, {6000, 0.3f}}});
  ta.automation.push_back({model::auto_param::Pan{1}, {{0, 1.0f}, {5000, -1.0f}}});
  auto& tb = test::track(s, b);
  tb.automation.push_back({model::auto_param::Pan{0}, {{2000, 0.8f}, {4500, -0.6f}}});
  model::SendSlot send;
  send.target = model::route::Bus{fx};
  tb.mixer.sends[0] = send;
  tb.automation.push_back({model::auto_param::SendLevel{0}, {{0, -40.0f}, {6000, 0.0f}, {6100, -10.0f}}});
  const auto ret = test::add_track(s, TrackKind::Aux);
  test::track(s, ret).mixer.input = model::route::Bus{fx};
  test::track(s, ret).mixer.pan = {-1.0f, 1.0f};
  const std::int64_t end = at + 100;

  const auto render = [&](std::int64_t from, std::size_t block) {
    OfflineRender r(s, OfflineRender::Kind::Main, 0, from, end, block);
    return pull(r, s).channels;
  };
  const Channels whole = render(0, 1024);
  ASSERT_EQ(whole.size(), 2u);
  ASSERT_EQ(whole[0].size(), std::size_t(end));
  for (const std::size_t block : {64u, 96u, 4096u}) EXPECT_EQ(render(0, block), whole) << block << " frames";
  for (const std::int64_t from : {100, 3016, 4321}) {
    Channels tail = whole;
    for (auto& ch : tail) ch.erase(ch.begin(), ch.begin() + from);
    EXPECT_EQ(render(from, 1024), tail) << "from " << from;
    EXPECT_EQ(render(from, 96), tail) << "from " << from << " in 96";
  }
}

// A 1 kHz tone on a stereo track from 0, and the id of its clip.
std::pair<model::Session, std::uint64_t> tone_session(std::int64_t frames, std::uint64_t& track) {
  auto s = test::make_session();
  track = test::add_track(s, TrackKind::Audio);
  const auto tone = [](std::size_t, std::size_t j) {
    return 0.1f * float(std::sin(2.0 * std::numbers::pi * 1000.0 * double(j) / 48000.0));
  };
  const auto clip = test::add_clip(s, track, test::add_source(s, 2, std::size_t(frames), tone), 0, frames);
  return {s, clip};
}

// A clip's effects start at their settings as inserts do: a +12 dB clip EQ
// boost is the same EQ as an insert from the clip's first sample, wherever a
// render starts, in the mix and in a render of the track's clips alike.
TEST(ClipEffects, StartSettledAsInsertsDo) {
  constexpr std::int64_t kLength = 6000;
  std::uint64_t t = 0;
  auto [s, clip] = tone_session(kLength, t);
  auto as_insert = s;
  test::track(as_insert, t).mixer.inserts[0] = test::make_insert("eq_7band", {{"mid_gain", 12.0f}});
  s.edit.values["clip_fx." + std::to_string(clip) + ".eq.mid_gain"] = 12.0;
  for (const std::int64_t start : {0, 1000}) {
    SCOPED_TRACE(start);
    OfflineRender ref(as_insert, OfflineRender::Kind::Main, 0, start, kLength, 1024);
    const Channels want = pull(ref, as_insert).channels;
    OfflineRender mixed(s, OfflineRender::Kind::Main, 0, start, kLength, 1024);
    const Channels got = pull(mixed, s).channels;
    const Channels range = render_track_range(s, t, start, kLength);
    ASSERT_EQ(want.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) {
      EXPECT_LE(test::max_abs_diff(got[c], want[c]), 1e-6f) << c;
      EXPECT_LE(test::max_abs_diff(range[c], want[c]), 1e-6f) << c;
    }
    // Within 2.5 ms the tone is 12 dB up.
    const float peak = *std::max_element(got[0].begin() + 120, got[0].begin() + 240);
    EXPECT_NEAR(20.0f * std::log10(peak / 0.1f), 12.0f, 0.5f);
  }
}

// A clip compressor's look-ahead delays nothing: the chain is fed the clip
// that far ahead, so the clip sounds where it lies, in the mix (whatever its
// blocks and start) and in a render of the track's clips, to the last frame.
TEST(ClipEffects, LookAheadIsReadAheadFromTheClip) {
  constexpr std::int64_t kLength = 5000;
  auto plain = test::make_session();
  const auto t = test::add_track(plain, TrackKind::Audio);
  const auto clip = test::add_clip(plain, t, test::add_source(plain, 2, kLength, ramp), 700, kLength - 1200);
  auto s = plain;
  // 10 ms is 480 frames at 48 kHz; far below the threshold the compressor
  // only delays.
  const std::string fx = "clip_fx." + std::to_string(clip) + ".";
  s.edit.values[fx + "comp.lookahead"] = 10.0;
  s.edit.values[fx + "comp.threshold"] = 0.0;
  for (const std::int64_t start : {0, 1000}) {
    for (const std::size_t block : {64u, 1024u}) {
      SCOPED_TRACE(::testing::Message() << "from " << start << " in " << block);
      OfflineRender ref(plain, OfflineRender::Kind::Main, 0, start, kLength, block);
      const Channels want = pull(ref, plain).channels;
      OfflineRender mixed(s, OfflineRender::Kind::Main, 0, start, kLength, block);
      const Channels got = pull(mixed, s).channels;
      EXPECT_EQ(mixed.latency(), 0u);
      for (std::size_t c = 0; c < 2; ++c) EXPECT_LE(test::max_abs_diff(got[c], want[c]), 1e-6f) << c;
    }
    const Channels want = render_track_range(plain, t, start, kLength);
    const Channels range = render_track_range(s, t, start, kLength);
    ASSERT_EQ(range.size(), 2u);
    for (std::size_t c = 0; c < 2; ++c) EXPECT_LE(test::max_abs_diff(range[c], want[c]), 1e-6f) << c;
    EXPECT_NE(range[0][std::size_t(kLength - 500 - 1 - start)], 0.0f);  // the clip's last frame
  }
}

// Inserts ring on one after another: a commit's render runs on for the sum
// of their tails, so two delays in a row arrive whole.
TEST(RenderTrackOffline, RunsOnForTheSumOfTheTails) {
  auto s = test::make_session();
  const auto t = test::add_track(s, TrackKind::Audio);
  test::add_clip(s, t, test::add_source(s, 2, 1000, ramp), 0, 1000);
  test::track(s, t).mixer.inserts[0] = test::make_insert("time_shift", {{"delay_samples", 3000.0f}});
  test::track(s, t).mixer.inserts[2] = test::make_insert("time_shift", {{"delay_samples", 2000.0f}});
  const Channels out = render_track_offline(s, t, 0, 1000, nullptr, RingOut{0, 100000});
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 6000u);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t j = 0; j < 1000; ++j) ASSERT_NEAR(out[c][5000 + j], ramp(c, j), 1e-6f) << c << " " << j;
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
