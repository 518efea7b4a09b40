/*
 * Drives ClapPlugin from creation to teardown against fixture plug-ins that log the calls and
 * events they receive. The helpers build a plug-in in the order load module, create instance, read
 * parameters, wrap and prepare; a test then queues notes, MIDI or parameter values and runs a
 * block. What was queued reaches the plug-in only during process(), so most tests clear the log,
 * process and compare the lines in order. Audio is processed in place, so the same buffers serve
 * as input and as result.
 */
#include "plugin/clap_plugin.hpp"

#include <gtest/gtest.h>

#include <cmath>

#include "clap_test_support.hpp"
#include "registry/discovery.hpp"

namespace plugin_test {

namespace fs = std::filesystem;
using namespace dravelin::clap_host;
namespace dsp = dravelin::dsp;
using clap_test_support::CallLog;
using clap_test_support::CaptureLog;
using clap_test_support::EnvVar;

// Hands out a reference that outlives the call. The entries are held by pointer, so growing the
// vector moves the pointers and not the entries, and earlier references stay valid until the
// program ends.
const ClapPluginEntry& entry_for(const std::string& id, const fs::path& path) {
  static std::vector<std::unique_ptr<ClapPluginEntry>> kept;
  ClapDescriptor d;
  d.id = id;
  d.name = id;
  kept.push_back(std::make_unique<ClapPluginEntry>(make_entry(d, path)));
  return *kept.back();
}

// A plug-in of a fixture module as the registry makes it, prepared with the
// creator's values unless told otherwise.
std::unique_ptr<ClapPlugin> make_plugin(const fs::path& module, const std::string& id, bool prepare = true) {
  // A module that does not load or an instance that is not created gives null, which callers check
  // before using the plug-in.
  auto loaded = load_module(module);
  if (!loaded) return nullptr;
  auto inst = ClapInstance::create(*loaded, id);
  if (!inst) return nullptr;
  // The parameters must be read before the next statement, which moves the instance into the
  // plug-in.
  auto info = std::make_shared<const dsp::PluginInfo>(make_descriptor(entry_for(id, module), read_params(**inst)));
  auto plugin = std::make_unique<ClapPlugin>(std::move(*inst), std::move(info));
  if (prepare) plugin->prepare(1024, 2, 48000.0f);
  return plugin;
}

std::unique_ptr<ClapPlugin> gain() { return make_plugin(clap_test_support::kGainFile, "dravelin.test.gain"); }
std::unique_ptr<ClapPlugin> synth(const std::string& id = "dravelin.test.synth") {
  return make_plugin(clap_test_support::kSynthBundle, id);
}
// Takes the short form of an id: "wide" becomes "dravelin.test.wide".
std::unique_ptr<ClapPlugin> odd(const std::string& id) {
  return make_plugin(clap_test_support::kOddFile, "dravelin.test." + id);
}

// Indexed by channel first, then by frame.
std::vector<std::vector<float>> block(std::size_t channels, std::size_t frames, float value) {
  return std::vector<std::vector<float>>(channels, std::vector<float>(frames, value));
}

TEST(ClapPluginCreate, InitFailureDestroysThePlugin) {
  CallLog calls;
  auto module = load_module(clap_test_support::kOddFile);
  ASSERT_TRUE(module);
  auto inst = ClapInstance::create(*module, "dravelin.test.init-fails");
  ASSERT_FALSE(inst);
  EXPECT_EQ(inst.error().text(), "cannot create CLAP plugin `dravelin.test.init-fails`: plugin init failed");
  // The plug-in object already exists when its init fails, so it has to be destroyed or it would
  // leak; the last logged call proves that it was.
  EXPECT_EQ(calls.lines().back(), "destroy");
  auto unknown = ClapInstance::create(*module, "dravelin.test.nothing");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message, "factory returned no instance");
  // The explicit length keeps the NUL inside the string. The C interface would see just "a", so
  // such an id is refused instead of being looked up under a shortened name.
  auto nul = ClapInstance::create(*module, std::string("a\0b", 3));
  ASSERT_FALSE(nul);
  EXPECT_EQ(nul.error().message, "id contains NUL");
}

TEST(ClapPluginPrepare, RatesBlocksAndChannels) {
  CallLog calls;
  auto p = gain();
  ASSERT_TRUE(p);
  struct Row {
    std::size_t block;
    std::size_t channels;
    float rate;
    std::string activation;
  };
  // A rate that is zero, negative or not a number falls back to 48000. The block size is held
  // between 1 and 65536, so 100000 becomes 65536 and 0 becomes 1. The smallest frame count
  // announced is 1 throughout.
  const std::vector<Row> rows = {
      {512, 2, 44100.0f, "activate 44100 1 512"},      {512, 2, 0.0f, "activate 48000 1 512"},
      {512, 2, std::nanf(""), "activate 48000 1 512"}, {512, 2, -44100.0f, "activate 48000 1 512"},
      {100000, 2, 48000.0f, "activate 48000 1 65536"}, {0, 0, 96000.0f, "activate 96000 1 1"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.activation);
    calls.clear();
    p->prepare(row.block, row.channels, row.rate);
    EXPECT_EQ(calls.with("activate"), std::vector<std::string>{row.activation});
  }
  // A processing instance is stopped and deactivated before it is activated
  // again; 0 channels are handled as one.
  auto mono = block(2, 1, 1.0f);
  // Processing even a single frame starts the plug-in, so the following prepare has something to
  // stop.
  p->process(mono, 1);
  calls.clear();
  p->prepare(64, 2, 48000.0f);
  EXPECT_EQ(calls.lines(), (std::vector<std::string>{"stop_processing", "deactivate", "activate 48000 1 64"}));
  EXPECT_EQ(p->latency(), 64u);
  p->prepare(64, 0, 48000.0f);
  auto two = block(2, 8, 1.0f);
  // -6.0206 dB is a factor of one half, so an input of 1.0 comes back as 0.5 on the channel that
  // was prepared.
  p->set_param("1", -6.0206f);
  p->process(two, 8);
  EXPECT_NEAR(two[0][0], 0.5f, 1e-4);
  EXPECT_EQ(two[1][0], 1.0f);  // beyond the one prepared channel
}

// A block of 600 frames with a prepared size of 256 runs as 256, 256 and 88 frames. Event times
// are counted from the start of their chunk: 300 becomes 300 - 256 = 44. The offset 5000 is first
// limited to 599 and becomes 599 - 512 = 87.
TEST(ClapPluginProcess, ChunksKeepEventPositionsAndSteadyTime) {
  CallLog calls;
  auto p = synth();
  ASSERT_TRUE(p);
  p->prepare(256, 2, 48000.0f);
  calls.clear();
  p->note_on(100, 60, 100);
  p->note_on(300, 62, 200);
  p->note_off(5000, 60);   // beyond the block: delivered at its last sample
  p->note_on(300, 64, 1);  // same time as an earlier event: after it
  auto audio = block(2, 600, 0.0f);
  p->process(audio, 600);
  // Velocity is divided by 127: 100 gives 0.787402 and 1 gives 0.00787402. The 200 is limited to
  // 127 first and gives 1.
  const std::vector<std::string> expected = {
      "start_processing",       "process 256 steady 0",        "event note_on 60 0.787402 time 100",
      "process 256 steady 256", "event note_on 62 1 time 44",  "event note_on 64 0.00787402 time 44",
      "process 88 steady 512",  "event note_off 60 0 time 87",
  };
  EXPECT_EQ(calls.lines(), expected);
  // Steady time counts frames processed, so the next block would start at 600.
  EXPECT_EQ(p->steady_time(), 600);
  EXPECT_EQ(p->pending_count(), 0u);
  // Two notes held at the end: the synth plays 0.1 per note at volume 0.5.
  EXPECT_NEAR(audio[0][599], 0.1f, 1e-6);
  EXPECT_NEAR(audio[1][599], 0.1f, 1e-6);
}

TEST(ClapPluginProcess, TransportEvent) {
  dsp::Transport t;
  t.tempo = 133.0;
  t.beats = 1.5;
  t.seconds = 0.75;
  t.bar_start = 0.0;
  t.bar_index = 3;
  // Does not fit the event's 16-bit field, where plain truncation would leave 4464; the event is
  // expected to say 4.
  t.meter_numerator = 70000;
  t.meter_denominator = 4;
  t.playing = true;
  t.recording = false;
  clap_event_transport_t e = transport_event(t);
  EXPECT_EQ(e.header.size, 104u);
  EXPECT_EQ(e.header.type, CLAP_EVENT_TRANSPORT);
  // The four low bits, 15 together, say that tempo, beats, seconds and time signature are present;
  // 16 is playing and 32 recording.
  EXPECT_EQ(e.flags, 15u | 16u);
  // Positions are fixed-point numbers scaled by 2 to the power 31: 1.5 beats give 3221225472 and
  // 0.75 seconds give 1610612736.
  EXPECT_EQ(e.song_pos_beats, 3221225472);
  EXPECT_EQ(e.song_pos_seconds, 1610612736);
  EXPECT_EQ(e.tempo, 133.0);
  EXPECT_EQ(e.bar_number, 3);
  EXPECT_EQ(e.tsig_num, 4);
  EXPECT_EQ(e.tsig_denom, 4);
  t.recording = true;
  // Values that cannot be converted: a position that is not a number becomes 0, one that is too
  // large stops at the greatest 64-bit integer, and a bar index beyond 32 bits becomes 0.
  t.beats = std::nan("");
  t.seconds = 1e300;
  t.bar_index = std::int64_t(1) << 40;
  t.meter_numerator = 7;
  t.meter_denominator = 8;
  e = transport_event(t);
  EXPECT_EQ(e.flags, 15u | 16u | 32u);
  EXPECT_EQ(e.song_pos_beats, 0);
  EXPECT_EQ(e.song_pos_seconds, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(e.bar_number, 0);
  EXPECT_EQ(e.tsig_num, 7);
  EXPECT_EQ(e.tsig_denom, 8);

  // The plug-in gets it with every chunk once a transport was set.
  CallLog calls;
  auto p = gain();
  auto audio = block(2, 16, 0.0f);
  p->process(audio, 16);
  // Before any set_transport the plug-in is given no transport at all, rather than one filled with
  // defaults.
  EXPECT_TRUE(calls.with("transport").empty());
  // Only the beats are put back. The huge seconds, the oversized bar index and the recording flag
  // stay, which explains the 63, the largest integer and bar 0 in the expected line.
  t.beats = 1.5;
  p->set_transport(t);
  p->process(audio, 16);
  EXPECT_EQ(calls.with("transport"),
            std::vector<std::string>{"transport flags 63 beats 3221225472 seconds 9223372036854775807 tempo 133 "
                                     "bar_start 0 bar 0 tsig 7/8"});
}

TEST(ClapPluginProcess, ChannelMapping) {
  struct Row {
    std::string mode;
    std::size_t host_channels;
    std::vector<float> input;  // one value per host channel
    std::vector<float> expected;
  };
  // Gain at -6.0206 dB halves the signal.
  const std::vector<Row> rows = {
      {"", 2, {1.0f, -0.5f}, {0.5f, -0.25f}},
      {"", 1, {1.0f}, {0.5f}},                    // mono feeds both inputs; the average comes back
      {"mono", 2, {1.0f, 0.5f}, {0.75f, 0.75f}},  // the one output on both channels
      {"mono", 1, {1.0f}, {1.0f}},
      {"no_out", 2, {1.0f, 0.25f}, {1.0f, 0.25f}},  // no output port: the input stays
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode + " " + std::to_string(row.host_channels));
    // Set before the plug-in is created, and declared first so that it is still in place when the
    // plug-in is destroyed at the end of the row.
    EnvVar mode(clap_test_support::kModeVar, row.mode);
    auto p = gain();
    ASSERT_TRUE(p);
    p->prepare(64, row.host_channels, 48000.0f);
    ASSERT_TRUE(p->set_param("1", -6.0206f));
    std::vector<std::vector<float>> audio;
    for (float v : row.input) audio.emplace_back(32, v);
    p->process(audio, 32);
    // The mono rows fit a sum of the two halved inputs: 0.5 + 0.25 = 0.75 for two channels, and
    // 0.5 + 0.5 = 1.0 when one channel feeds both.
    for (std::size_t c = 0; c < audio.size(); ++c) EXPECT_NEAR(audio[c][31], row.expected[c], 1e-4) << c;
  }
  // An instrument has no input; its output overwrites the block.
  auto s = synth();
  // One note at full velocity plays 0.1 times the volume of 0.5, so 0.05. Had the output been
  // added to the block, the result would be 0.75.
  s->note_on(0, 60, 127);
  auto audio = block(2, 8, 0.7f);
  s->process(audio, 8);
  EXPECT_NEAR(audio[0][7], 0.05f, 1e-6);
  EXPECT_NEAR(audio[1][0], 0.05f, 1e-6);
}

// The plug-in sees no more than 16 ports a side and 64 channels a port. Its main ports are at
// index 3 and not 0, so the block's audio has to be routed there.
TEST(ClapPluginProcess, WidePluginIsCappedToSixteenPortsOfSixtyFourChannels) {
  CallLog calls;
  auto p = odd("wide");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->main_input(), 3u);
  EXPECT_EQ(p->main_output(), 3u);
  auto audio = block(2, 8, 0.5f);
  p->process(audio, 8);
  EXPECT_EQ(calls.with("wide"), std::vector<std::string>{"wide ports 16/16 channels 64/64"});
  // The sign is turned, so the samples really went through the plug-in; audio passed through would
  // still be 0.5.
  EXPECT_EQ(audio[0][0], -0.5f);
  EXPECT_EQ(audio[1][7], -0.5f);
}

TEST(ClapPluginProcess, FailuresPassTheAudioThrough) {
  struct Row {
    std::string id;
    std::vector<std::string> warnings;
    std::vector<std::string> debug;
  };
  const std::vector<Row> rows = {
      {"activate-fails", {"clap:dravelin.test.activate-fails: CLAP processing: activate failed"}, {}},
      {"process-error", {}, {"clap:dravelin.test.process-error: CLAP processing: plugin reported a processing error"}},
      {"throws", {}, {"clap:dravelin.test.throws: CLAP processing: plugin reported a processing error"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    // Must exist before the plug-in is made, because the activation already fails inside
    // make_plugin, during prepare.
    CaptureLog capture;
    auto p = odd(row.id);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->latency(), 0u);
    auto audio = block(2, 16, 0.25f);
    p->process(audio, 16);
    // After a failure the block keeps its input, so a broken plug-in causes no silence or noise.
    EXPECT_EQ(audio[0][15], 0.25f);
    EXPECT_EQ(audio[1][0], 0.25f);
    std::vector<std::string> warnings, debug;
    for (const auto& r : capture.all()) {
      if (r.target != "dravelin_clap_host::plugin") continue;
      (r.level == dravelin::log::Level::Warn ? warnings : debug).push_back(r.message);
    }
    // A failed activation is a single warning, even though process() is called afterwards. Errors
    // during processing go to the debug level, and an exception from the plug-in is reported just
    // like an error status.
    EXPECT_EQ(warnings, row.warnings);
    EXPECT_EQ(debug, row.debug);
  }
}

TEST(ClapPluginParams, ClampingAndOneEventPerParameter) {
  CallLog calls;
  auto p = gain();
  ASSERT_TRUE(p);
  struct Row {
    std::string id;
    float value;
    float stored;
  };
  // Values are limited to the parameter's range, so 20 becomes 12 and -3 becomes 0, and one that
  // is not a number is stored as 0. Stepped parameters are rounded: 0.4 to 0, 0.5 to 1 and 1.6 to
  // 2.
  const std::vector<Row> rows = {
      {"1", 20.0f, 12.0f}, {"1", std::nanf(""), 0.0f}, {"2", 0.4f, 0.0f},
      {"2", 0.5f, 1.0f},   {"3", 1.6f, 2.0f},          {"3", -3.0f, 0.0f},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id + " " + std::to_string(row.value));
    EXPECT_TRUE(p->set_param(row.id, row.value));
    EXPECT_EQ(p->param(row.id), row.stored);
  }
  EXPECT_FALSE(p->set_param("4", 1.0f));
  // Parameters are addressed by their number as text; the display name is not an id.
  EXPECT_FALSE(p->set_param("Gain", 1.0f));
  EXPECT_EQ(p->param("4"), std::nullopt);
  calls.clear();
  p->set_param("1", -3.0f);
  p->set_param("1", -6.0f);
  auto audio = block(2, 8, 1.0f);
  p->process(audio, 8);
  // The two settings of parameter 1 collapse into its last value. Parameters 2 and 3 appear
  // because their last values from the table, 1 and 0, were still waiting for a block.
  EXPECT_EQ(calls.with("event"),
            (std::vector<std::string>{"event param 1 -6 time 0", "event param 2 1 time 0", "event param 3 0 time 0"}));
}

// A parameter set while the event list is full goes out with the next block
// instead of being lost.
TEST(ClapPluginParams, ValueSetWithAFullListIsSentNextBlock) {
  CallLog calls;
  auto p = synth();
  ASSERT_TRUE(p);
  // Fills the event list to its limit of 1024, with keys running through 0 to 127 again and again.
  for (int i = 0; i < 1024; ++i) p->note_on(0, static_cast<std::uint8_t>(i % 128), 100);
  EXPECT_EQ(p->pending_count(), 1024u);
  // The call succeeds and the new value can be read at once, although there is no room to queue
  // its event.
  EXPECT_TRUE(p->set_param("1", 0.25f));
  EXPECT_EQ(p->param("1"), 0.25f);
  auto audio = block(2, 64, 0.0f);
  calls.clear();
  p->process(audio, 64);
  EXPECT_EQ(calls.with("event note_on").size(), 1024u);
  EXPECT_TRUE(calls.with("event param").empty());
  calls.clear();
  p->process(audio, 64);
  EXPECT_EQ(calls.with("event param"), std::vector<std::string>{"event param 1 0.25 time 0"});
  calls.clear();
  p->process(audio, 64);
  // The held-back value is sent a single time and not repeated with every block.
  EXPECT_TRUE(calls.with("event param").empty());
}

TEST(ClapPluginNotes, DialectsKeysAndVelocities) {
  auto clap = synth();
  auto midi = synth("dravelin.test.synth-midi");
  ASSERT_TRUE(clap && midi);
  EXPECT_EQ(clap->note_dialect(), NoteDialect::Clap);
  EXPECT_EQ(midi->note_dialect(), NoteDialect::Midi);
  // An effect without note input ignores notes and MIDI.
  auto gainp = gain();
  // Dropping these at once keeps the queue empty, so an effect is not sent events it has no port
  // for.
  gainp->note_on(0, 60, 100);
  gainp->midi_event(0, 0x90);
  EXPECT_EQ(gainp->pending_count(), 0u);
}

TEST(ClapPluginNotes, EventsAsTheyReachThePlugin) {
  struct Row {
    std::string id;
    std::vector<std::string> events;
  };
  const std::vector<Row> rows = {
      {"dravelin.test.synth",
       {"event note_off 60 0 time 0", "event note_on 60 1 time 3", "event midi 176 64 127 time 4"}},
      {"dravelin.test.synth-midi",
       {"event midi 128 60 0 time 0", "event midi 144 60 127 time 3", "event midi 176 64 127 time 4"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.id);
    CallLog calls;
    auto p = synth(row.id);
    ASSERT_TRUE(p);
    // Key 130 lies outside 0 to 127, so the note is dropped and appears in neither list of
    // expected events.
    p->note_on(0, 130, 100);
    p->note_on(3, 60, 200);
    // Three MIDI bytes packed with the status lowest: B0 is 176, 40 is 64 and 7F is 127. Both
    // dialects pass it on as MIDI.
    p->midi_event(4, 0x7F40B0);
    // Events are ordered by time, so this note off at 0 arrives ahead of the note on at 3. In the
    // MIDI dialect it has status 128, and the note on has 144.
    p->all_notes_off();  // one note off, at offset 0
    p->all_notes_off();  // nothing held any more
    auto audio = block(2, 32, 0.0f);
    p->process(audio, 32);
    EXPECT_EQ(calls.with("event"), row.events);
  }
}

TEST(ClapPluginState, SaveLoadAndPendingParameters) {
  CallLog calls;
  auto a = gain();
  a->set_param("1", -12.0f);
  a->set_param("3", 1.0f);
  auto audio = block(2, 8, 1.0f);
  // Runs a block so that the queued values reach the plug-in before its state is read.
  a->process(audio, 8);
  const auto state = a->save_state();
  ASSERT_TRUE(state);
  // A four-byte tag and three doubles, one for each parameter.
  ASSERT_EQ(state->size(), 4u + 3 * sizeof(double));
  EXPECT_EQ(std::string(state->begin(), state->begin() + 4), "DFX1");
  auto handle = a->state_handle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->save_state(), state);

  auto b = gain();
  // Queued but not yet sent. Loading a state must discard it, or the next block would overwrite
  // the restored 0 with 1.
  b->set_param("2", 1.0f);
  EXPECT_FALSE(b->load_state(std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_TRUE(b->load_state(*state));
  EXPECT_EQ(b->param("1"), -12.0f);
  EXPECT_EQ(b->param("2"), 0.0f);
  EXPECT_EQ(b->param("3"), 1.0f);
  calls.clear();
  // Filled anew because the block was processed in place. With -12 dB restored, an input of 1.0
  // comes back as about 0.251.
  audio = block(2, 8, 1.0f);
  b->process(audio, 8);
  EXPECT_TRUE(calls.with("event param").empty());  // the state defines the values
  EXPECT_NEAR(audio[0][0], std::pow(10.0f, -12.0f / 20.0f), 1e-5);

  auto plain = odd("params");
  EXPECT_EQ(plain->save_state(), std::nullopt);
  ASSERT_TRUE(plain->set_param("7", 0.25f));
  // This plug-in offers no state, so saving gives nothing and loading is refused, even with bytes
  // another plug-in accepts.
  EXPECT_FALSE(plain->load_state(*state));
  EXPECT_EQ(plain->pending_count(), 1u);  // a refused state keeps the queued values
  EXPECT_EQ(plain->state_handle(), nullptr);
  EXPECT_EQ(plain->editor_handle(), nullptr);
  EXPECT_EQ(plain->open_editor().error(), "this plugin has no editor");
}

TEST(ClapPluginLifecycle, ResetAndTeardownOrder) {
  CallLog calls;
  auto p = synth();
  p->set_param("1", 0.75f);
  p->note_on(0, 60, 100);
  calls.clear();
  // Reset reaches the plug-in as one call and drops the queued note, so of the two queued events
  // only the parameter value is left.
  p->reset();
  EXPECT_EQ(calls.lines(), std::vector<std::string>{"reset"});
  EXPECT_EQ(p->pending_count(), 1u);  // the parameter value stays
  auto audio = block(2, 8, 0.0f);
  p->process(audio, 8);
  calls.clear();
  // This resets the owning pointer and so destroys the plug-in, unlike the reset() call on the
  // plug-in above. Teardown undoes the start in reverse: stop, deactivate, destroy.
  p.reset();
  EXPECT_EQ(calls.lines(), (std::vector<std::string>{"stop_processing", "deactivate", "destroy"}));

  auto g = gain();
  ASSERT_TRUE(g->open_editor());
  g->process(audio, 8);
  calls.clear();
  g.reset();
  // An open editor goes first, while the plug-in is still active; destroying the plug-in before
  // its editor would leave the editor without its owner.
  EXPECT_EQ(calls.lines(), (std::vector<std::string>{"gui destroy", "stop_processing", "deactivate", "destroy"}));
}

}  // namespace plugin_test
