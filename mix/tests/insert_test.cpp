/*
 * Checks how a plug-in slot is filled and driven: instantiate makes a processor from an id, stored
 * state and parameters, hosted_inserts lists the slots whose plug-ins are not built in, and
 * apply_insert_params sends the parameter values for a position. Warnings are gathered by a log
 * sink in one shared vector, so a test clears it and sets the sink before the call and removes the
 * sink after it. The parameter tests use a spy processor that records the values it is sent.
 * AudioSampleSource is checked as a view of a decoded buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <mutex>

#include "clap_host/clap_host.hpp"
#include "common/log.hpp"
#include "mix/insert.hpp"
#include "mix_test_support.hpp"
#include "model/state_text.hpp"
#include "scoped_env.hpp"
#include "temp_dir.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::mix {
namespace {
namespace insert_test {

using model::ChannelFormat;
using model::TrackKind;

std::vector<std::string> g_warnings;
void capture(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::Warn) g_warnings.push_back(std::string(target) + ": " + std::string(message));
}

TEST(Instantiate, BuiltinsAnswerAndOthersGiveNothing) {
  struct Case {
    const char* id;
    bool made;
  } cases[] = {{"gain", true},
               {"trim", true},
               {"au:aufx:dely:appl", false},
               {"clap:com.x.y", false},
               {"vst3:0123456789abcdef0123456789abcdef", false},
               {"no_such_effect", false},
               {"", false}};
  for (const auto& c : cases) {
    g_warnings.clear();
    log::set_sink(capture);
    auto made = instantiate(c.id, std::nullopt, {}, 256, 44100.0f, 4, "insert a of track `T`");
    log::set_sink(nullptr);
    EXPECT_EQ(made.has_value(), c.made) << c.id;
    // The Audio Unit host says where the plug-in it refuses stands.
    if (std::string_view(c.id).starts_with("au:")) {
      EXPECT_EQ(g_warnings,
                std::vector<std::string>{
                    "dravelin_au_host: insert a of track `T`: Audio Units are not supported on this platform"});
    }
    if (made) {
      EXPECT_FALSE(made->state_rejected);
      ASSERT_TRUE(made->processor);
      EXPECT_EQ(made->processor->info().id, c.id);
      // Prepared for the caller's four channels: all four are processed.
      Channels buf(4, std::vector<float>(256, 0.5f));
      made->processor->process(buf, 256);
      for (const auto& ch : buf) EXPECT_FLOAT_EQ(ch[255], 0.5f);
    }
  }
}

TEST(Instantiate, RejectedStateStillGivesTheInstanceAndWarns) {
  g_warnings.clear();
  log::set_sink(capture);
  // Three bytes that gain does not accept as state: the slot still gets a processor, and the
  // caller learns of the refusal through state_rejected and a single warning.
  const std::vector<std::uint8_t> bytes = {1, 2, 3};
  auto made = instantiate("gain", std::span<const std::uint8_t>(bytes), {}, 512, 48000.0f, 2, "insert a of track `T`");
  log::set_sink(nullptr);
  ASSERT_TRUE(made);
  EXPECT_TRUE(made->processor);
  EXPECT_TRUE(made->state_rejected);
  ASSERT_EQ(g_warnings.size(), 1u);
  EXPECT_EQ(g_warnings[0], "dravelin_mix: gain: the plugin did not accept its stored state");
}

// Debian's ZamComp, a compressor made for one channel, on two channels that
// differ: each channel comes out as the plug-in gives it for that channel
// alone, in both plug-in formats.
TEST(Instantiate, AMonoPluginProcessesEachChannelOfTheSlot) {
  namespace fs = std::filesystem;
  if (!fs::exists("/usr/lib/clap/ZamComp.clap") || !fs::exists("/usr/lib/vst3/ZamComp.vst3"))
    GTEST_SKIP() << "Debian's zam-plugins is not installed (/usr/lib/clap/ZamComp.clap, /usr/lib/vst3/ZamComp.vst3)";
  const test_support::TempDir home("dravelin-mono-plugin");
  // The variables have to be set before the rescans below. HOME is moved as well because both
  // formats also have plug-in folders below the home directory.
  const test_support::ScopedEnv home_var("HOME", home.path.string());
  const test_support::ScopedEnv clap_var("CLAP_PATH", "/usr/lib/clap/ZamComp.clap");
  const test_support::ScopedEnv vst3_var("VST3_PATH", "/usr/lib/vst3/ZamComp.vst3");
  (void)clap_host::rescan();
  std::string vst3;
  for (const auto& p : vst3_host::rescan())
    if (p.name == "ZamComp") vst3 = p.id;
  ASSERT_FALSE(vst3.empty());

  constexpr std::size_t kBlock = 512, kBlocks = 8;
  // The index counts from the start of the test and not of the block, so the sine runs on without
  // a jump between blocks.
  const auto tone = [](float amplitude, double hz, std::size_t i) {
    return float(amplitude * std::sin(2.0 * 3.141592653589793 * hz * double(i) / 48000.0));
  };
  for (const std::string& id : {std::string("clap:com.zamaudio.ZamComp"), vst3}) {
    SCOPED_TRACE(id);
    const auto info = clap_host::find_plugin(id).value_or(vst3_host::find_plugin(id));
    ASSERT_TRUE(info);
    StoredParams params;
    // The threshold is found by name and lowered to -40 dB. Both tones peak above it, 0.9 at about
    // -1 dB and 0.05 at about -26 dB, so the compressor has work on each channel.
    for (const auto& p : info->params)
      if (p.name == "Threshold") params[p.id] = -40.0f;
    ASSERT_EQ(params.size(), 1u);
    // Three separate instances, since a compressor carries its level tracking from block to block
    // and each one-channel reference needs its own.
    auto stereo = instantiate(id, std::nullopt, params, kBlock, 48000.0f, 2, "insert a of track `T`");
    auto left = instantiate(id, std::nullopt, params, kBlock, 48000.0f, 1, "insert a of track `T`");
    auto right = instantiate(id, std::nullopt, params, kBlock, 48000.0f, 1, "insert a of track `T`");
    ASSERT_TRUE(stereo && left && right);
    for (std::size_t b = 0; b < kBlocks; ++b) {
      std::vector<std::vector<float>> both(2, std::vector<float>(kBlock)), l(1, std::vector<float>(kBlock)),
          r(1, std::vector<float>(kBlock));
      for (std::size_t i = 0; i < kBlock; ++i) {
        l[0][i] = both[0][i] = tone(0.9f, 220.0, b * kBlock + i);
        r[0][i] = both[1][i] = tone(0.05f, 1500.0, b * kBlock + i);
      }
      stereo->processor->process(both, kBlock);
      left->processor->process(l, kBlock);
      right->processor->process(r, kBlock);
      // Compared exactly: were the level measured over both channels together, the loud left tone
      // would change the gain of the quiet right one.
      ASSERT_EQ(both[0], l[0]) << "block " << b;
      ASSERT_EQ(both[1], r[0]) << "block " << b;
      ASSERT_NE(both[0], both[1]);
    }
  }
}

TEST(HostedInserts, WidthsOrderAndStates) {
  auto s = test::make_session();
  s.outputs[0].format = ChannelFormat::Mono;
  const auto audio = test::add_track(s, TrackKind::Audio, ChannelFormat::Mono);
  const auto inst = test::add_track(s, TrackKind::Instrument, ChannelFormat::Mono);
  const auto surround = test::add_track(s, TrackKind::Audio, ChannelFormat::Surround51);
  const auto master = test::add_track(s, TrackKind::Master, ChannelFormat::Stereo);
  auto& a = test::track(s, audio);
  // The slots are filled out of order; the list goes by slot number within a track, with the
  // instrument after the inserts.
  a.mixer.inserts[3] = test::make_insert("clap:b");
  a.mixer.inserts[1] = test::make_insert("vst3:a");
  a.mixer.inserts[1]->state = model::SharedText(model::base64_encode(std::vector<std::uint8_t>{7, 8}));
  a.mixer.inserts[0] = test::make_insert("gain");  // built-ins are not listed
  a.mixer.inserts[3]->state = model::SharedText("!!not base64!!");
  a.instrument = test::make_insert("clap:synth");
  test::track(s, inst).instrument = test::make_insert("clap:synth");
  test::track(s, surround).mixer.inserts[9] = test::make_insert("au:x");
  test::track(s, surround).name = "Room";
  test::track(s, audio).name = "Gtr";
  test::track(s, master).mixer.inserts[0] = test::make_insert("clap:limiter");

  const auto list = hosted_inserts(s);
  // Slot -1 stands for the instrument, which has two channels even on a mono track. Inserts take
  // the width of their track, six for 5.1.
  struct Want {
    std::uint64_t track;
    std::int64_t slot;
    std::size_t channels;
    const char* plugin;
  } want[] = {{audio, 1, 1, "vst3:a"},     {audio, 3, 1, "clap:b"},  {audio, -1, 2, "clap:synth"},
              {inst, -1, 2, "clap:synth"}, {surround, 9, 6, "au:x"}, {master, 0, 2, "clap:limiter"}};
  ASSERT_EQ(list.size(), std::size(want));
  for (std::size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(list[i].track, want[i].track) << i;
    EXPECT_EQ(list[i].slot, want[i].slot) << i;
    EXPECT_EQ(list[i].channels, want[i].channels) << i;
    EXPECT_EQ(list[i].plugin, want[i].plugin) << i;
  }
  // Slots are named by letter from a, so slot 1 is b and slot 9 is j.
  EXPECT_EQ(list[0].where, "insert b of track `Gtr`");
  EXPECT_EQ(list[2].where, "instrument of track `Gtr`");
  EXPECT_EQ(list[4].where, "insert j of track `Room`");
  EXPECT_EQ(list[0].state, (std::vector<std::uint8_t>{7, 8}));
  // Text that is not valid base64 gives no state, but the plug-in stays listed.
  EXPECT_FALSE(list[1].state.has_value());
}

struct ParamsFixture : ::testing::Test {
  ParamsFixture() {
    auto spy_ptr = std::make_unique<test::SpyProcessor>();
    // Taken before the move below, which hands the processor to the slot. The pointer only watches
    // it and is valid as long as the slot keeps that processor.
    spy = spy_ptr.get();
    slot.plugin = "spy";
    slot.processor = std::move(spy_ptr);
    slot.channels = 2;
    insert = test::make_insert("spy", {{"b", 2.0f}, {"a", 1.0f}});
    track.mixer.automation_mode = model::AutomationMode::Read;
  }
  test::SpyProcessor* spy;
  InsertSlotState slot;
  model::Insert insert;
  model::Track track;
};

TEST_F(ParamsFixture, SendsOnlyChangedValuesAndEverythingAfterTheCountChanges) {
  apply_insert_params(slot, insert, track, 0, 0);
  EXPECT_EQ(spy->sets, (std::vector<std::pair<std::string, float>>{{"a", 1.0f}, {"b", 2.0f}}));
  spy->sets.clear();
  apply_insert_params(slot, insert, track, 0, 100);
  EXPECT_TRUE(spy->sets.empty());
  insert.params["b"] = 3.0f;
  apply_insert_params(slot, insert, track, 0, 200);
  EXPECT_EQ(spy->sets, (std::vector<std::pair<std::string, float>>{{"b", 3.0f}}));
  spy->sets.clear();
  // A third parameter changes the count from two, so a and b are sent again although neither has
  // changed since the last call.
  insert.params["c"] = 0.0f;
  apply_insert_params(slot, insert, track, 0, 300);
  EXPECT_EQ(spy->sets.size(), 3u);
}

TEST_F(ParamsFixture, AutomationByModeSlotAndPosition) {
  model::AutomationLane lane;
  lane.param = model::auto_param::Plugin{2, "a"};
  // Between the points the value is interpolated, so 1500 gives 15. Outside them the nearest point
  // holds, so 0 gives 10 and 5000 gives 20.
  lane.points = {{1000, 10.0f}, {2000, 20.0f}};
  track.automation.push_back(lane);
  // clang-format off
  struct Case {
    model::AutomationMode mode;
    // The lane belongs to slot 2: with another slot, or in mode Off, the stored value 1 is sent.
    std::uint64_t slot;
    std::int64_t position;
    float a;
  } cases[] = {
      {model::AutomationMode::Read, 2, 0, 10.0f},      {model::AutomationMode::Read, 2, 1500, 15.0f},
      {model::AutomationMode::Touch, 2, 1000, 10.0f},  {model::AutomationMode::Write, 2, 5000, 20.0f},
      {model::AutomationMode::Off, 2, 1500, 1.0f},     {model::AutomationMode::Read, 1, 1500, 1.0f},
      {model::AutomationMode::Read, std::uint64_t(-1), 1500, 1.0f},
  };
  // clang-format on
  for (const auto& c : cases) {
    track.mixer.automation_mode = c.mode;
    // With the cache kept, a value equal to the last one sent would be skipped and the count of
    // two below would fail.
    slot.cache.clear();
    spy->sets.clear();
    apply_insert_params(slot, insert, track, c.slot, c.position);
    ASSERT_EQ(spy->sets.size(), 2u);
    EXPECT_EQ(spy->sets[0].first, "a");
    EXPECT_FLOAT_EQ(spy->sets[0].second, c.a) << int(c.mode) << " slot " << c.slot << " at " << c.position;
    EXPECT_FLOAT_EQ(spy->sets[1].second, 2.0f);
  }
}

TEST(AudioSampleSourceTest, ViewsTheSharedBuffer) {
  model::AudioBuffer buf;
  buf.sample_rate = 44100;
  buf.channels = {{1, 2, 3}, {4, 5}};
  AudioSampleSource src(model::share_audio(buf));
  EXPECT_EQ(src.sample_rate(), 44100.0f);
  EXPECT_EQ(src.channel_count(), 2u);
  // The shorter channel sets the frame count, min(3, 2) = 2, so a frame below it exists in both
  // channels.
  EXPECT_EQ(src.frames(), 2u);
  ASSERT_TRUE(src.channel(1));
  EXPECT_EQ(src.channel(1)->size(), 2u);
  EXPECT_FALSE(src.channel(2));
}

}  // namespace insert_test
}  // namespace
}  // namespace dravelin::mix
