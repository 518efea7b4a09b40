// The VST3 instance behind the Processor interface, observed from the
// outside (host buffers) and from the plug-in's call log.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <latch>
#include <thread>

#include "plugin/vst3_plugin.hpp"
#include "vst3_host/vst3_host.hpp"
#include "vst3_test_support.hpp"

namespace plugin_test {

using namespace dravelin;
using namespace dravelin::vst3_host;
using namespace vst3_test_support;
using plugin::Vst3Plugin;

class Vst3PluginTest : public ::testing::Test {
 protected:
  Vst3PluginTest() : env_(both_fixture_folders()) { (void)rescan(); }

  std::unique_ptr<Vst3Plugin> make(std::string_view id) {
    dsp::ProcessorPtr p = create(id);
    EXPECT_TRUE(p) << id;
    return std::unique_ptr<Vst3Plugin>(dynamic_cast<Vst3Plugin*>(p.release()));
  }

  std::vector<std::string> process_lines(std::string_view who) const {
    return log_.with_prefix(std::string(who) + " process");
  }

  PluginEnv env_;
  FixtureLog log_;
};

using Buffers = std::vector<std::vector<float>>;

TEST_F(Vst3PluginTest, LongBlocksAreCutIntoPreparedSizes) {
  auto synth = make(kSynthId);
  synth->prepare(1024, 2, 48000.0f);
  EXPECT_EQ(synth->tail(), 4800u);
  synth->set_param("0", 50.0f);
  synth->note_on(5000, 60, 127);
  dsp::Transport t;
  t.position = 96000;
  t.playing = true;
  synth->set_transport(t);
  log_.clear();
  Buffers b(2, std::vector<float>(3000, 0.0f));
  synth->process(b, 3000);
  const auto lines = process_lines("synth");
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(field(lines[0], "n"), "1024");
  EXPECT_EQ(field(lines[1], "n"), "1024");
  EXPECT_EQ(field(lines[2], "n"), "952");
  EXPECT_NE(field(lines[0], "params").find("0@0=0.500000;"), std::string::npos);
  EXPECT_EQ(field(lines[1], "params"), "");
  EXPECT_EQ(field(lines[2], "events"), "on:60@951:1.0000;");
  EXPECT_EQ(field(lines[0], "events"), "");
  EXPECT_EQ(field(lines[1], "cont"), "1024");
  EXPECT_EQ(field(lines[2], "proj"), "96000");
  EXPECT_EQ(field(lines[2], "ctx"), "22e02");
  EXPECT_EQ(synth->sample_position(), 3000);
  // The note sounds from the last sub-block: 0.1 per note at volume 0.5.
  EXPECT_FLOAT_EQ(b[0][2999], 0.05f);
}

TEST_F(Vst3PluginTest, HostChannelsMapOntoThePluginsBuses) {
  auto gain = make(kGainId);
  ASSERT_TRUE(gain->set_param("0", -6.0f));
  // Three host buffers on two prepared channels: the third is untouched.
  gain->prepare(64, 2, 48000.0f);
  Buffers three = {std::vector<float>(64, 1.0f), std::vector<float>(64, 2.0f), std::vector<float>(64, 3.0f)};
  gain->process(three, 64);
  const float g = std::pow(10.0f, -6.0f / 20.0f);
  EXPECT_NEAR(three[0][10], g, 1e-6);
  EXPECT_NEAR(three[1][10], 2.0f * g, 1e-6);
  EXPECT_EQ(three[2][10], 3.0f);
  // One host buffer: both inputs get it, the output is the mean of the two.
  gain->prepare(64, 1, 48000.0f);
  Buffers one = {std::vector<float>(64, 1.0f)};
  gain->process(one, 64);
  EXPECT_NEAR(one[0][0], g, 1e-6);
  // A plug-in with one output channel feeds every host buffer.
  auto mono = make(misfit_id(15));
  mono->prepare(64, 2, 48000.0f);
  Buffers two = {std::vector<float>(64, 0.5f), std::vector<float>(64, 0.9f)};
  mono->process(two, 64);
  EXPECT_EQ(two[0][5], 0.5f);
  EXPECT_EQ(two[1][5], 0.5f);
  // A buffer shorter than the block: only its length.
  gain->prepare(64, 2, 48000.0f);
  Buffers short_one = {std::vector<float>(10, 1.0f), std::vector<float>(64, 1.0f)};
  log_.clear();
  gain->process(short_one, 64);
  EXPECT_EQ(field(process_lines("gain").back(), "n"), "10");
  EXPECT_EQ(short_one[1][20], 1.0f);
}

TEST_F(Vst3PluginTest, NotesArriveInOffsetOrder) {
  auto synth = make(kSynthId);
  synth->prepare(256, 2, 48000.0f);
  synth->note_on(20, 70, 127);
  synth->note_on(10, 71, 127);
  synth->note_on(10, 72, 127);
  synth->note_off(10, 71);
  synth->midi_event(30, 0xA0 | 72 << 8 | 64 << 16);
  log_.clear();
  Buffers b(2, std::vector<float>(256));
  synth->process(b, 256);
  EXPECT_EQ(field(process_lines("synth").back(), "events"),
            "on:71@10:1.0000;on:72@10:1.0000;off:71@10;on:70@20:1.0000;pp:72@30:0.5039;");
}

// With the input event list busy the block's notes wait for the next block.
TEST_F(Vst3PluginTest, NotesWaitWhileTheEventListIsBusy) {
  auto synth = make(kSynthId);
  synth->prepare(256, 2, 48000.0f);
  synth->note_on(4, 60, 127);
  Buffers b(2, std::vector<float>(256));
  std::latch held(1), release(1);
  std::thread reader([&] {
    auto lock = synth->instance().input_events().try_lock();
    held.count_down();
    release.wait();
  });
  held.wait();
  log_.clear();
  synth->process(b, 256);
  release.count_down();
  reader.join();
  EXPECT_EQ(synth->events().size(), 1u);
  synth->process(b, 256);
  const auto lines = process_lines("synth");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(lines[0], "events"), "");
  EXPECT_EQ(field(lines[1], "events"), "on:60@4:1.0000;");
  EXPECT_TRUE(synth->events().empty());
}

// The render state calls all_notes_off and then reset at every play, stop
// and locate: the note-offs just queued must still reach the plug-in.
TEST_F(Vst3PluginTest, ResetKeepsTheNoteOffsOfAllNotesOff) {
  auto synth = make(kSynthId);
  synth->prepare(256, 2, 48000.0f);
  synth->note_on(0, 60, 100);
  synth->note_on(0, 64, 100);
  Buffers b(2, std::vector<float>(256));
  synth->process(b, 256);
  synth->note_on(3, 67, 100);  // queued, dropped by the reset
  synth->all_notes_off();
  synth->reset();
  log_.clear();
  synth->process(b, 256);
  EXPECT_EQ(field(process_lines("synth").back(), "events"), "off:60@0;off:64@0;off:67@0;");
  EXPECT_EQ(b[0][100], 0.0f);
}

// Values of a parameter the controller converts become normalised values on
// the audio thread by the table read in prepare, never by calling the
// controller (which the user-interface thread may be using under its lock).
TEST_F(Vst3PluginTest, SetParamNeverCallsTheController) {
  auto gain = make(kGainId);
  EXPECT_EQ(gain->mappings()[3].kind, plugin::ParamMapping::Kind::ViaController);
  gain->prepare(64, 2, 48000.0f);
  Buffers b(2, std::vector<float>(64));
  gain->process(b, 64);
  log_.clear();
  ASSERT_TRUE(gain->set_param("3", 632.4555f));
  ASSERT_TRUE(gain->set_param("0", 0.0f));
  EXPECT_EQ(log_.count("ParamToNormalized"), 0u);
  EXPECT_EQ(log_.count("normalizedParamToPlain"), 0u);
  ASSERT_EQ(gain->pending().size(), 2u);
  EXPECT_NEAR(gain->pending()[0].value, 0.5, 1e-3);
  EXPECT_NEAR(gain->pending()[1].value, 60.0 / 72.0, 1e-9);
}

TEST_F(Vst3PluginTest, SetParamClampsStoresAndQueuesOncePerParameter) {
  auto gain = make(kGainId);
  gain->prepare(64, 2, 48000.0f);
  Buffers b(2, std::vector<float>(64));
  gain->process(b, 64);
  EXPECT_TRUE(gain->set_param("2", 1.6f));
  EXPECT_EQ(gain->param("2"), 2.0f);
  EXPECT_TRUE(gain->set_param("0", 3.0f));
  EXPECT_TRUE(gain->set_param("0", std::nanf("")));
  EXPECT_NEAR(*gain->param("0"), 0.0f, 1e-5);  // the default
  EXPECT_TRUE(gain->set_param("0", 100.0f));
  EXPECT_EQ(gain->param("0"), 12.0f);
  EXPECT_FALSE(gain->set_param("4", 1.0f));  // read-only: not in the descriptor
  EXPECT_FALSE(gain->set_param("x", 1.0f));
  EXPECT_EQ(gain->param("x"), std::nullopt);
  log_.clear();
  gain->process(b, 64);
  EXPECT_EQ(field(process_lines("gain").back(), "params"), "2@0=0.666667;0@0=1.000000;");
}

TEST_F(Vst3PluginTest, AtMost1024ParametersChangePerBlock) {
  ::unsetenv("DRAVELIN_VST3_FIXTURE_LOG");  // half a million conversions: not logged
  auto many = make(misfit_id(14));
  ASSERT_EQ(many->info().params.size(), 2000u);
  many->prepare(64, 2, 48000.0f);
  ASSERT_EQ(many->pending().size(), 1024u);
  EXPECT_EQ(many->pending().back().id, 2023u);
  EXPECT_TRUE(many->set_param("1500", 0.25f));  // no room: the value is kept, not sent
  EXPECT_TRUE(many->set_param("1005", 0.75f));
  EXPECT_EQ(many->pending().size(), 1024u);
  EXPECT_EQ(many->pending()[5].value, 0.75);
  EXPECT_EQ(many->param("1500"), 0.25f);
}

TEST_F(Vst3PluginTest, MidiControllersDriveAssignedParameters) {
  auto synth = make(kSynthId);
  synth->prepare(256, 2, 48000.0f);
  Buffers b(2, std::vector<float>(256));
  synth->process(b, 256);
  synth->midi_event(5, 0xB0 | 7 << 8 | 127 << 16);
  synth->midi_event(9, 0xE3 | 0x00 << 8 | 0x40 << 16);
  synth->midi_event(9, 0xC0 | 3 << 8);
  synth->midi_event(9, 0xB0 | 8 << 8 | 127 << 16);  // not assigned
  ASSERT_EQ(synth->mapped_changes().size(), 2u);
  log_.clear();
  synth->process(b, 256);
  EXPECT_EQ(field(process_lines("synth").back(), "params"), "0@5=1.000000;1@9=0.500031;");
  EXPECT_EQ(synth->param("0"), 80.0f);  // the stored value does not move
  EXPECT_TRUE(synth->mapped_changes().empty());

  // A plug-in without an event input ignores notes, key pressure included.
  auto gain = make(kGainId);
  gain->note_on(0, 60, 100);
  gain->midi_event(0, 0xA0 | 60 << 8 | 10 << 16);
  gain->all_notes_off();
  EXPECT_TRUE(gain->events().empty());
}

TEST_F(Vst3PluginTest, StatesCarryTheEditorValuesAndRestoreTheValues) {
  auto synth = make(kSynthId);
  synth->set_param("0", 25.0f);
  log_.clear();
  const auto blob = synth->save_state();
  ASSERT_TRUE(blob.has_value());
  const auto lines = log_.with_prefix("synth ");
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[0], "synth setParamNormalized 0 0.250000");
  EXPECT_EQ(lines[1], "synth getState");
  log_.clear();
  (void)synth->save_state();
  EXPECT_EQ(log_.count("setParamNormalized"), 0u);

  // The component state holds what the processor last received.
  Buffers b(2, std::vector<float>(64));
  synth->process(b, 64);
  const auto processed = synth->save_state();
  auto other = make(kSynthId);
  EXPECT_EQ(other->param("0"), 80.0f);
  ASSERT_TRUE(other->load_state(*processed));
  EXPECT_EQ(other->param("0"), 25.0f);
  EXPECT_TRUE(other->pending().empty());
  EXPECT_FALSE(other->load_state(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(other->param("0"), 25.0f);
}

TEST_F(Vst3PluginTest, EditorsAreRefusedAndEditsAreCollected) {
  auto synth = make(kSynthId);
  EXPECT_EQ(synth->open_editor().error(), "VST3 editors are not hosted on this platform yet");
  auto handle = synth->editor_handle();
  ASSERT_TRUE(handle);
  EXPECT_FALSE(handle->is_open());
  // Edits made in the plug-in arrive through its component handler.
  auto* h = synth->instance().host_context()->component_handler();
  h->vtbl->performEdit(h, 0, 0.5);
  h->vtbl->performEdit(h, 1, 1.0);
  h->vtbl->performEdit(h, 0, 0.25);
  h->vtbl->performEdit(h, 999, 0.25);
  EXPECT_EQ(handle->take_param_changes(), (std::vector<dsp::ParamChange>{{"0", 25.0f}, {"1", 2.0f}}));
  EXPECT_TRUE(handle->take_param_changes().empty());
  h->vtbl->performEdit(h, 0, 0.5);
  EXPECT_EQ(handle->open_editor().error(), "VST3 editors are not hosted on this platform yet");
  EXPECT_TRUE(handle->take_param_changes().empty());
  log_.clear();
  handle->set_param("1", 1.0f);
  handle->set_param("nope", 1.0f);
  EXPECT_EQ(log_.with_prefix("synth setParamNormalized"),
            (std::vector<std::string>{"synth setParamNormalized 1 0.750000"}));

  // The state handle reports the controller's values, in plain units, beside
  // the state it saves.
  auto state = synth->state_handle();
  ASSERT_TRUE(state->save_state().has_value());
  const auto values = state->param_values();
  ASSERT_TRUE(values.has_value());
  const auto one = std::find_if(values->begin(), values->end(), [](const dsp::ParamChange& c) { return c.id == "1"; });
  ASSERT_NE(one, values->end());
  EXPECT_EQ(one->value, 1.0f);

  // Handles outlive the instance and then find no plug-in.
  synth.reset();
  EXPECT_EQ(state->save_state(), std::nullopt);
  EXPECT_EQ(state->param_values(), std::nullopt);
  EXPECT_TRUE(handle->take_param_changes().empty());

  auto without = make(misfit_id(8));
  EXPECT_EQ(without->open_editor().error(), "this plugin has no editor");
  EXPECT_EQ(without->editor_handle(), nullptr);
  EXPECT_NE(without->state_handle(), nullptr);
}

TEST_F(Vst3PluginTest, LatencyFollowsThePluginsAnnouncement) {
  auto gain = make(kGainId);
  EXPECT_EQ(gain->latency(), 64u);
  gain->set_param("2", 3.0f);  // "Fire": the plug-in announces 128
  Buffers b(2, std::vector<float>(64));
  gain->process(b, 64);
  EXPECT_EQ(gain->latency(), 64u);
  gain->process(b, 64);
  EXPECT_EQ(gain->latency(), 128u);
  EXPECT_EQ(gain->info().params[2].choices, (std::vector<std::string>{"Clean", "Warm", "Hot", "Fire"}));
}

TEST_F(Vst3PluginTest, FailingPluginsLeaveTheBuffersAlone) {
  LogCapture capture;
  auto unprepared = make(misfit_id(2));
  EXPECT_EQ(capture.count(misfit_id(2) + ": VST3 processing: setupProcessing failed"), 1u);
  EXPECT_EQ(unprepared->max_block(), 0u);
  Buffers b(2, std::vector<float>(64, 0.5f));
  unprepared->process(b, 64);
  EXPECT_EQ(b[0][3], 0.5f);

  for (std::uint32_t n : {4u, 7u}) {
    auto bad = make(misfit_id(n));
    Buffers c(2, std::vector<float>(64, 0.25f));
    bad->process(c, 64);
    EXPECT_EQ(c[1][7], 0.25f);
  }
}

}  // namespace plugin_test
