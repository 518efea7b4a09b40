// The component instance: creation with a single or a separate controller,
// bus negotiation, one block of processing (as the plug-in sees it, from its
// call log), states and teardown.

#include <gtest/gtest.h>

#include <latch>
#include <thread>

#include "ffi/component.hpp"
#include "vst3_test_support.hpp"

namespace component_test {

namespace fs = std::filesystem;
using namespace dravelin::vst3_host;
using namespace dravelin::vst3_host::ffi;
using namespace vst3_test_support;

// Loads the module and creates one component, recording a test failure and returning null if
// either step fails. Callers that go on to use the result should assert on it first. The local
// module handle is gone on return, so the component must stay usable without the caller holding
// the module.
std::unique_ptr<Vst3Component> make(const fs::path& module, const ClassId& id) {
  auto m = load_module(module);
  EXPECT_TRUE(m.has_value());
  if (!m) return nullptr;
  auto c = create_component(*m, id);
  // The streamed message is evaluated only when the expectation fails, so error() is not called on
  // a result that holds a value.
  EXPECT_TRUE(c.has_value()) << c.error().display();
  return c ? std::move(*c) : nullptr;
}

// Returns one plug-in's log lines in order, without the name in front: "gain component freed"
// becomes "component freed". Module entry lines are left out, so that whole lists can be compared
// with the calls made on the instance.
std::vector<std::string> calls(const FixtureLog& log, std::string_view who) {
  std::vector<std::string> out;
  for (auto& l : log.with_prefix(std::string(who) + " ")) {
    std::string call = l.substr(who.size() + 1);
    if (!call.starts_with("ModuleEntry")) out.push_back(std::move(call));
  }
  return out;
}

TEST(Vst3Component, SingleComponentIsItsOwnController) {
  FixtureLog log;
  auto c = make(kGainBundle, kGainClass);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->single_component());
  EXPECT_NE(c->controller(), nullptr);
  // The component serves as controller too, so it must not be initialized a second time or
  // connected to itself. It still gets the component state and the handler, just as a separate
  // controller does.
  const auto lines = calls(log, "gain");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "controller initialize"), 0);
  EXPECT_EQ(log.count("connect"), 0u);
  EXPECT_EQ(log.count("gain setComponentState"), 1u);
  EXPECT_EQ(log.count("gain setComponentHandler set"), 1u);
  log.clear();
  c.reset();
  // Teardown of a single component: no controller terminate.
  EXPECT_EQ(calls(log, "gain"),
            (std::vector<std::string>{"setComponentHandler null", "component terminate", "component freed"}));
}

TEST(Vst3Component, SeparateControllerIsConnectedAndTornDownInOrder) {
  FixtureLog log;
  auto c = make(kSynthFile, kSynthClass);
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->single_component());
  ASSERT_NE(c->controller(), nullptr);
  auto created = calls(log, "synth");
  // The initialize line carries more text after its prefix, so it is checked by prefix and then
  // removed. The rest can then be compared exactly. The size check protects both the index and the
  // erase.
  ASSERT_GE(created.size(), 2u);
  EXPECT_TRUE(created[1].starts_with("component initialize"));
  created.erase(created.begin() + 1);
  EXPECT_EQ(created, (std::vector<std::string>{"create component", "create controller", "controller initialize",
                                               "component connect", "controller connect", "getState",
                                               "setComponentState", "setComponentHandler set"}));
  // Setup makes the instance active, which is why teardown starts with "setActive 0". No block was
  // processed, so no "setProcessing 0" is expected.
  ASSERT_TRUE(c->setup(256, false, 44100.0));
  log.clear();
  c.reset();
  // Both sides are disconnected and the handler is taken away before anything is terminated, and
  // the controller is finished and freed before the component.
  EXPECT_EQ(calls(log, "synth"),
            (std::vector<std::string>{"setActive 0", "component disconnect peer", "controller disconnect peer",
                                      "setComponentHandler null", "controller terminate", "controller freed",
                                      "component terminate", "component freed"}));
}

TEST(Vst3Component, CreationFailures) {
  LogCapture capture;
  struct Row {
    std::uint32_t misfit;
    std::string message;
  };
  for (const Row& row : std::vector<Row>{{1, "component initialize failed"},
                                         {12, "component initialize failed"},
                                         {9, "no IAudioProcessor"},
                                         {99, "factory cannot create the component"}}) {
    SCOPED_TRACE(row.message);
    auto m = load_module(kMisfitsBundle);
    ASSERT_TRUE(m);
    auto c = create_component(*m, misfit(row.misfit));
    ASSERT_FALSE(c.has_value());
    // The message carries the class id in hex, so a failure can be traced to one class in a module
    // that holds several.
    EXPECT_EQ(c.error().display(),
              "cannot create VST3 plugin `" + class_id_text(misfit(row.misfit)) + "`: " + row.message);
  }
  // A controller that cannot start: the instance lives on without one.
  auto c = make(kMisfitsBundle, misfit(8));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->controller(), nullptr);
  EXPECT_TRUE(c->parameters().empty());
  EXPECT_EQ(
      capture.count("vst3 " + class_id_text(misfit(8)) + ": controller initialize failed; parameters unavailable"), 1u);
}

TEST(Vst3Component, SetupNegotiatesBuses) {
  // Two logs are read here: capture holds the host's own records, while log holds the calls the
  // plug-in received.
  LogCapture capture;
  FixtureLog log;
  {
    // Mono on a stereo-only plug-in: refused, then stereo, without a record.
    auto c = make(kMisfitsBundle, misfit(10));
    const auto layout = c->setup(128, true, 48000.0);
    ASSERT_TRUE(layout.has_value());
    // Each field reads as the bus count, then the speaker arrangement in hex: 80000 is mono and 3
    // is left plus right.
    EXPECT_EQ(log.count("stereoonly setBusArrangements in=1:80000 out=1:80000"), 1u);
    EXPECT_EQ(log.count("stereoonly setBusArrangements in=1:3 out=1:3"), 1u);
    EXPECT_EQ(capture.count("refused"), 0u);
  }
  {
    auto c = make(kMisfitsBundle, misfit(11));
    const auto layout = c->setup(128, true, 48000.0);
    ASSERT_TRUE(layout.has_value());
    // Refusing both arrangements is not an error. Setup succeeds with the plug-in's own layout,
    // here one stereo input, and leaves a single record.
    EXPECT_EQ(capture.count("vst3: plugin refused mono/stereo bus arrangements; using its own"), 1u);
    EXPECT_EQ(layout->inputs, (std::vector<std::uint32_t>{2}));
  }
  {
    // Three output buses, all reported, only the first switched on.
    log.clear();
    auto c = make(kMisfitsBundle, misfit(13));
    const auto layout = c->setup(64, false, 48000.0);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->outputs, (std::vector<std::uint32_t>{2, 2, 2}));
    EXPECT_EQ(log.count("activateBus type=0 dir=1 idx=0 state=1"), 1u);
    EXPECT_EQ(log.count("activateBus type=0 dir=1 idx=1 state=0"), 1u);
    EXPECT_EQ(log.count("activateBus type=0 dir=1 idx=2 state=0"), 1u);
    auto ins = BusBuffers::make(layout->inputs, 64);
    // Buffers are made for all reported buses, including those switched off, because the plug-in
    // still expects an entry for each: it sees three outputs below.
    auto outs = BusBuffers::make(layout->outputs, 64);
    ASSERT_TRUE(c->process(64, ins, outs, {}, {}, {}, 0, 0, nullptr));
    EXPECT_EQ(field(log.with_prefix("threebus process").back(), "outs"), "3");
  }
  {
    // 100 buses of 1000 channels: 16 buses of 64.
    auto c = make(kMisfitsBundle, misfit(5));
    const auto layout = c->setup(64, false, 48000.0);
    ASSERT_TRUE(layout.has_value());
    // Setup succeeds with the reduced layout, which allows at most 16 x 64 = 1024 channels in each
    // direction. Callers must size their buffers from the returned layout, not from what the
    // plug-in declares.
    EXPECT_EQ(layout->inputs, std::vector<std::uint32_t>(16, 64));
    EXPECT_EQ(layout->outputs, std::vector<std::uint32_t>(16, 64));
  }
  {
    auto synth = make(kSynthFile, kSynthClass);
    const auto layout = synth->setup(64, false, 48000.0);
    ASSERT_TRUE(layout.has_value());
    EXPECT_TRUE(layout->has_event_input);
    EXPECT_TRUE(layout->inputs.empty());
  }
}

TEST(Vst3Component, SetupFailuresLeaveItInactive) {
  for (const auto& [n, message] : std::vector<std::pair<std::uint32_t, std::string>>{
           {2, "VST3 processing: setupProcessing failed"}, {3, "VST3 processing: setActive failed"}}) {
    auto c = make(kMisfitsBundle, misfit(n));
    const auto layout = c->setup(64, false, 48000.0);
    ASSERT_FALSE(layout.has_value());
    EXPECT_EQ(layout.error().display(), message);
    EXPECT_FALSE(c->active());
    // There is no layout to size buffers from after a failed setup, so one stereo bus is made by
    // hand and passed as both input and output. The call must end in the "not active" error.
    auto b = BusBuffers::make(std::vector<std::uint32_t>{2}, 64);
    EXPECT_EQ(c->process(64, b, b, {}, {}, {}, 0, 0, nullptr).error().display(), "VST3 processing: not active");
  }
}

TEST(Vst3Component, ProcessHandsOverChangesEventsAndTheContext) {
  FixtureLog log;
  auto c = make(kSynthFile, kSynthClass);
  const auto layout = c->setup(256, false, 44100.0);
  ASSERT_TRUE(layout);
  auto ins = BusBuffers::make(layout->inputs, 256);
  auto outs = BusBuffers::make(layout->outputs, 256);
  const std::vector<PendingParamChange> pending = {{0, 0.2}, {1, 0.3}, {0, 0.9}};
  // The block starts at 100 and has 64 samples, so it covers 100 to 163. The changes at 99 and 164
  // drop out, 100 becomes offset 0 and 163 becomes offset 63. Mapped changes are applied after
  // pending ones, so id 0 ends at 0.1 instead of 0.9, and id 1 at 0.4 instead of 0.3.
  const std::vector<MappedParamChange> mapped = {{99, 1, 2.0}, {100, 1, 0.4}, {163, 0, 0.1}, {164, 0, 0.7}};
  // Unlike a mapped change, an event from before the block is kept and moved to its start: 90
  // becomes offset 0, while 120 and 130 become 20 and 30. The event of kind 7 arrives as "pp" with
  // its value.
  const std::vector<Vst3Event> events = {
      {Vst3Event::kNoteOn, 60, 90, 0.5f}, {Vst3Event::kNoteOff, 61, 120, 0.0f}, {7, 62, 130, 0.25f}};
  dravelin::dsp::Transport t;
  t.tempo = 90.0;
  t.position = 4800;
  t.beats = 2.5;
  t.bar_start = 0.0;
  t.meter_numerator = 0;
  t.meter_denominator = 0;
  t.playing = true;
  ASSERT_TRUE(c->process(64, ins, outs, pending, mapped, events, 100, 777, &t));
  const std::string line = log.with_prefix("synth process").back();
  EXPECT_EQ(field(line, "n"), "64");
  // Two changes of one id: one queue, the last wins; mapped ones relative to
  // the block start, those outside the block left out.
  EXPECT_EQ(field(line, "params"), "0@63=0.100000;1@0=0.400000;");
  EXPECT_EQ(field(line, "events"), "on:60@0:0.5000;off:61@20;pp:62@30:0.2500;");
  EXPECT_EQ(field(line, "ctx"), "22e02");
  EXPECT_EQ(field(line, "tempo"), "90");
  EXPECT_EQ(field(line, "sig"), "0/0");
  // With a transport the project time is its position, 4800, and the 777 passed to process appears
  // as the continuous time. In the next call, which has no transport, the 900 passed in that place
  // becomes the project time.
  EXPECT_EQ(field(line, "proj"), "4800");
  EXPECT_EQ(field(line, "cont"), "777");
  EXPECT_EQ(field(line, "music"), "2.5");
  EXPECT_EQ(field(line, "rate"), "44100");
  EXPECT_EQ(log.count("setProcessing 1"), 1u);

  // Without a transport the last values stay; only the project time moves.
  ASSERT_TRUE(c->process(32, ins, outs, {}, {}, {}, 0, 900, nullptr));
  const std::string next = log.with_prefix("synth process").back();
  EXPECT_EQ(field(next, "ctx"), "22e02");
  EXPECT_EQ(field(next, "proj"), "900");
  EXPECT_EQ(field(next, "tempo"), "90");
  // The count is still one after two blocks: processing is switched on with the first block and
  // not again for each one.
  EXPECT_EQ(log.count("setProcessing 1"), 1u);
}

TEST(Vst3Component, ProcessLimits) {
  FixtureLog log;
  auto c = make(kSynthFile, kSynthClass);
  const auto layout = c->setup(128, false, 48000.0);
  auto ins = BusBuffers::make(layout->inputs, 128);
  auto outs = BusBuffers::make(layout->outputs, 128);
  // Valid sizes run from 1 to the configured 128. An empty block is refused with the same message
  // as one that is too large.
  for (std::size_t n : {std::size_t(0), std::size_t(129)})
    EXPECT_EQ(c->process(n, ins, outs, {}, {}, {}, 0, 0, nullptr).error().display(),
              "VST3 processing: block larger than the configured size");
  // One event more than the list holds. The call still succeeds and the surplus is left out. Each
  // logged event ends in a semicolon, so counting those counts the events.
  std::vector<Vst3Event> many(1025, Vst3Event{Vst3Event::kNoteOn, 60, 0, 1.0f});
  ASSERT_TRUE(c->process(128, ins, outs, {}, {}, many, 0, 0, nullptr));
  const std::string events = field(log.with_prefix("synth process").back(), "events");
  EXPECT_EQ(std::count(events.begin(), events.end(), ';'), 1024);
  // Setup again switches processing and activity off first.
  log.clear();
  // The full block above switched processing on, so a second setup has to undo both states,
  // processing before activity.
  ASSERT_TRUE(c->setup(128, false, 48000.0));
  EXPECT_EQ(calls(log, "synth")[0], "setProcessing 0");
  EXPECT_EQ(calls(log, "synth")[1], "setActive 0");
}

// A busy input event list (the plug-in's own thread is reading it) must not
// hand the plug-in the previous block's events again, and this block's must
// not be lost: the plug-in gets an empty list and the caller keeps them.
TEST(Vst3Component, BusyEventListGivesAnEmptyListAndKeepsTheEvents) {
  FixtureLog log;
  auto c = make(kSynthFile, kSynthClass);
  const auto layout = c->setup(64, false, 48000.0);
  auto ins = BusBuffers::make(layout->inputs, 64);
  auto outs = BusBuffers::make(layout->outputs, 64);
  const std::vector<Vst3Event> first = {{Vst3Event::kNoteOn, 60, 0, 1.0f}};
  bool delivered = false;
  ASSERT_TRUE(c->process(64, ins, outs, {}, {}, first, 0, 0, nullptr, &delivered));
  EXPECT_TRUE(delivered);

  // The first latch makes sure the list is locked before process runs, and the second keeps it
  // locked until process has returned. Without them the outcome would depend on thread timing.
  std::latch held(1), release(1);
  std::thread reader([&] {
    // The lock lives until the lambda returns, which is after release.wait().
    auto lock = c->input_events().try_lock();
    held.count_down();
    release.wait();
  });
  held.wait();
  const std::vector<Vst3Event> second = {{Vst3Event::kNoteOn, 64, 5, 1.0f}};
  // The block itself succeeds even though the events were not handed over, so the caller has to
  // look at the flag and not just the result. The flag is still true from the first call, so a
  // false value shows that process wrote it.
  ASSERT_TRUE(c->process(64, ins, outs, {}, {}, second, 0, 64, nullptr, &delivered));
  release.count_down();
  reader.join();
  EXPECT_FALSE(delivered);
  const auto lines = log.with_prefix("synth process");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(field(lines[0], "events"), "on:60@0:1.0000;");
  EXPECT_EQ(field(lines[1], "events"), "");
}

TEST(Vst3Component, ProcessErrorsAndThrowsAreFailures) {
  for (const auto& [n, text] : std::vector<std::pair<std::uint32_t, std::string>>{
           {4, "VST3 processing: process returned 5"}, {7, "VST3 processing: process returned 4"}}) {
    // Setup works for both plug-ins, so the failure comes from the block itself, and the error
    // text carries the result code.
    auto c = make(kMisfitsBundle, misfit(n));
    const auto layout = c->setup(64, false, 48000.0);
    ASSERT_TRUE(layout);
    auto ins = BusBuffers::make(layout->inputs, 64);
    auto outs = BusBuffers::make(layout->outputs, 64);
    EXPECT_EQ(c->process(64, ins, outs, {}, {}, {}, 0, 0, nullptr).error().display(), text);
  }
}

// The blob is a 12-byte header that starts with the DRV3 mark, then the component state, then the
// controller state. For this synth that is 12 + 16 + 9 = 37 bytes.
TEST(Vst3Component, StateBlobRoundTripsAndIsChecked) {
  FixtureLog log;
  auto c = make(kSynthFile, kSynthClass);
  const auto saved = c->editor_state()->save_state();
  ASSERT_TRUE(saved.has_value());
  ASSERT_GE(saved->size(), 12u);
  EXPECT_EQ(std::string(saved->begin(), saved->begin() + 4), "DRV3");
  // Bytes 4 to 7 hold the component state's length, lowest byte first.
  const std::uint32_t comp = (*saved)[4] | (*saved)[5] << 8 | (*saved)[6] << 16 | (*saved)[7] << 24;
  EXPECT_EQ(comp, 16u);  // two doubles
  EXPECT_EQ(saved->size(), 12u + 16u + 9u);
  EXPECT_EQ(std::string(saved->end() - 9, saved->end()), "CTRLSTATE");

  log.clear();
  EXPECT_TRUE(c->load_state(*saved));
  // The component is restored first, its state is then shown to the controller, and the
  // controller's own part comes last.
  EXPECT_EQ(calls(log, "synth"),
            (std::vector<std::string>{"setState ok", "setComponentState", "controller setState CTRLSTATE"}));
  std::vector<std::uint8_t> wrong = *saved;
  // One extra byte at the end makes the blob invalid, so the stored sizes must account for its
  // whole length.
  wrong.push_back(0);
  EXPECT_FALSE(c->load_state(wrong));
  EXPECT_FALSE(c->load_state({}));
  // The mark is present but the header is cut short. Such a blob is refused.
  EXPECT_FALSE(c->load_state(std::vector<std::uint8_t>{'D', 'R', 'V', '3', 1}));
  // No magic: all of it is the component state (too short for this plug-in).
  log.clear();
  EXPECT_FALSE(c->load_state(std::vector<std::uint8_t>{1, 2, 3}));
  // A refusal by the component ends the load: the controller is not given the state.
  EXPECT_EQ(calls(log, "synth"), (std::vector<std::string>{"setState refused"}));

  // After teardown a handle still holding the editor state finds nothing.
  auto state = c->editor_state();
  c.reset();
  EXPECT_EQ(state->save_state(), std::nullopt);
  log.clear();
  state->set_normalized(0, 0.5);
  EXPECT_EQ(log.count("setParamNormalized"), 0u);
}

TEST(Vst3Component, ParametersAndConversions) {
  auto c = make(kGainBundle, kGainClass);
  const auto params = c->parameters();
  ASSERT_EQ(params.size(), 7u);
  EXPECT_EQ(params[0].title, "Gain");
  EXPECT_EQ(params[0].units, "dB");
  EXPECT_EQ(params[2].step_count, 3u);
  EXPECT_EQ(params[3].units, "Hz");
  // The gain runs from -60 to 12 dB, a span of 72, so 0 dB lies at (0 + 60) / 72.
  EXPECT_EQ(c->to_normalized(0, 0.0), 60.0 / 72.0);
  EXPECT_EQ(c->to_normalized(0, 100.0), 1.0);  // clamped
  EXPECT_EQ(c->to_normalized(0, std::nan("")), std::nullopt);
  EXPECT_EQ(c->to_normalized(77, 1.0), std::nullopt);  // the plug-in answers NaN
  // The normalized value is clamped as well: 2.0 is taken as 1.0, which is the top of the range,
  // 12 dB.
  const auto [ok, plain] = c->editor_state()->to_plain(0, 2.0);
  EXPECT_TRUE(ok);
  EXPECT_EQ(plain, 12.0);
}

}  // namespace component_test
