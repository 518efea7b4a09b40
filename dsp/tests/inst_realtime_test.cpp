// Conventions every reverb, pitch, modulation and instrument processor
// keeps, and the real-time rule that `process`, parameter changes and note
// handling never allocate: the test executable's counting allocator,
// armed around the calls, catches any allocation or free.

#include "dsp/drum_synth.hpp"
#include "dsp/instrument_drops.hpp"
#include "dsp/modulation.hpp"
#include "dsp/pitch_shifter.hpp"
#include "dsp/reverb.hpp"
#include "dsp/sampler.hpp"
#include "dsp/synth.hpp"

#include "common/log.hpp"
#include "alloc_counter.hpp"
#include "dsp_inst_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <thread>

namespace dravelin::dsp {
namespace {

using testing::make_planar;
using testing::Planar;

using AllocationCounter = test::AllocationWatch;

// One row of the table that drives the conventions suite. `id` has three uses: it must equal the
// processor's own `info().id`, it becomes the test name suffix, and the value "sampler" selects
// the sample handling. `instrument` decides whether `feed` sends notes or writes audio.
struct Kind {
  const char* id;
  std::function<std::unique_ptr<Processor>()> make;
  bool instrument;
};

const Kind kKinds[] = {
    {"room_reverb", [] { return Reverb::make_room(); }, false},
    {"plate_reverb", [] { return Reverb::make_plate(); }, false},
    {"pitch_shifter", [] { return std::make_unique<PitchShifter>(); }, false},
    {"chorus", [] { return std::make_unique<ChorusFlanger>(false); }, false},
    {"flanger", [] { return std::make_unique<ChorusFlanger>(true); }, false},
    {"phaser", [] { return std::make_unique<Phaser>(); }, false},
    {"mod_delay", [] { return std::make_unique<ModDelay>(); }, false},
    {"subtractive_synth", [] { return std::make_unique<SubtractiveSynth>(); }, true},
    {"drum_synth", [] { return std::make_unique<DrumSynth>(); }, true},
    {"sampler", [] { return std::make_unique<Sampler>(); }, true},
};

// GoogleTest accepts only letters, digits and underscores in these suffixes and needs them unique,
// so the ids in `kKinds` must keep to that.
std::string kind_name(const ::testing::TestParamInfo<Kind>& info) { return info.param.id; }

class ProcessorConventions : public ::testing::TestWithParam<Kind> {
 protected:
  // A built and prepared processor; the sampler gets a looping sample.
  std::unique_ptr<Processor> make(std::size_t channels = 2, float rate = 48000.0f) {
    auto p = GetParam().make();
    p->prepare(256, channels, rate);
    // Matched by id because a sampler needs a sample before its notes can sound, and some tests
    // require the output to change. The check is an EXPECT since ASSERT macros cannot be used in a
    // function that returns a value.
    if (std::string_view(GetParam().id) == "sampler") {
      p->set_param("loop_mode", 1.0f);
      EXPECT_TRUE(p->set_sample(testing::make_source({testing::sine(220.0, 48000.0, 48000)}, 48000.0f)));
    }
    return p;
  }
  // Input for effects, notes for instruments.
  void feed(Processor& p, Planar& buffers) {
    // The offsets 0, 3 and 7 lie inside even the shortest block used with `feed`, 80 frames. The
    // buffers are left alone here, so an instrument still sees whatever the test put in them.
    if (GetParam().instrument) {
      p.note_on(0, 38, 110);
      p.note_on(3, 60, 100);
      p.note_on(7, 67, 90);
    } else {
      // Overwrites the whole buffer, so a test must take its reference copy after `feed`. The
      // factor `c + 1` gives each channel its own frequency and keeps channel 0 from being
      // constant; the samples run from about -0.3 to 0.5, with an offset of 0.1.
      for (std::size_t c = 0; c < buffers.size(); ++c)
        for (std::size_t i = 0; i < buffers[c].size(); ++i)
          buffers[c][i] = 0.4f * std::sin(0.01f * float(i) * float(c + 1)) + 0.1f;
    }
  }
};

// Construction, `prepare` and the buffers may allocate, so they come before the counter is armed.
// Everything inside the inner scope has to run without touching the heap.
TEST_P(ProcessorConventions, ProcessAndNotesNeverAllocate) {
  auto p = make();
  Planar buffers = make_planar(2, 256);
  const auto& params = p->info().params;
  std::size_t allocations = 0;
  {
    AllocationCounter counter;
    for (std::size_t block = 0; block < 40; ++block) {
      feed(*p, buffers);
      // Every parameter moves (descriptor order), including ones that
      // resize nothing but retune the processor.
      const ParamInfo& param = params[block % params.size()];
      // Even blocks set the minimum and odd blocks the maximum: block 0 puts parameter 0 at its
      // minimum, block 1 puts parameter 1 at its maximum. The index wraps with the modulo, so a
      // processor must have at least one parameter.
      p->set_param(param.id, block % 2 ? param.max : param.min);
      (void)p->param(param.id);
      if (block == 10) {
        // A flood of events: the queue fills and the rest are counted.
        for (std::size_t i = 0; i < 600; ++i) p->note_on(i % 256, std::uint8_t(36 + i % 40), 100);
      }
      if (block == 20) {
        // The bytes are packed with the status lowest, then the two data bytes. 0x7F40B0 is status
        // B0 (control change), controller 0x40 = 64 and value 0x7F = 127; 0x007BB0 is controller
        // 0x7B = 123 with value 0.
        p->midi_event(5, 0x7F40E0u);  // pitch bend
        p->midi_event(6, 0x7F40B0u);  // sustain down
        p->midi_event(7, 0x0040B0u);  // sustain up
        p->midi_event(8, 0x007BB0u);  // all notes off
        p->note_off(9, 60);
        p->all_notes_off();
      }
      p->set_transport(Transport{});
      p->process(buffers, 256);
      (void)p->latency();
      (void)p->tail();
      (void)p->gain_reduction();
    }
    // `reset` and a call with zero frames fall under the same rule, so they run while the counter
    // is still armed.
    p->reset();
    p->process(buffers, 0);
    // Read inside the scope but checked after it, so that building a failure message cannot add to
    // the count.
    allocations = counter.count();
  }
  EXPECT_EQ(allocations, 0u) << GetParam().id;
}

TEST_P(ProcessorConventions, InfoAndParameters) {
  // Built directly rather than through the fixture's `make`, which would already have changed the
  // sampler's `loop_mode` and spoilt the check of the defaults.
  auto p = GetParam().make();
  EXPECT_EQ(p->info().id, GetParam().id);
  EXPECT_EQ(p->info().is_instrument, GetParam().instrument);
  // Every value starts at its default.
  for (const auto& param : p->info().params) EXPECT_EQ(p->param(param.id), param.default_value) << param.id;
  EXPECT_FALSE(p->set_param("no such parameter", 1.0f));
  EXPECT_FALSE(p->param("no such parameter").has_value());
  // A value out of range is accepted and clamped, so 1e9 reads back as the maximum. NaN is
  // accepted as well but selects the default, not the value set just before.
  const ParamInfo& first = p->info().params.front();
  EXPECT_TRUE(p->set_param(first.id, 1e9f));
  EXPECT_EQ(p->param(first.id), first.max);
  EXPECT_TRUE(p->set_param(first.id, std::numeric_limits<float>::quiet_NaN()));
  EXPECT_EQ(p->param(first.id), first.default_value);
  EXPECT_EQ(p->open_editor().error(), "no editor");
}

// The fill of 0.25 tells untouched buffers from cleared ones: an unprepared instrument must not
// write silence either, even with a note sent to it.
TEST_P(ProcessorConventions, NothingIsProcessedBeforePrepare) {
  auto p = GetParam().make();
  Planar buffers = make_planar(2, 64, 0.25f);
  p->note_on(0, 60, 100);
  p->process(buffers, 64);
  EXPECT_EQ(buffers, make_planar(2, 64, 0.25f));
}

TEST_P(ProcessorConventions, ChannelLimitsAndShortBuffers) {
  // 70 buffers after a prepare for 70 channels: only the first 64 are
  // touched.
  {
    auto p = make(70);
    Planar buffers = make_planar(70, 512, 0.25f);
    feed(*p, buffers);
    const Planar before = buffers;
    // Passes 512 frames although `make` prepared with 256, so a block longer than the prepared
    // size has to work as well.
    p->process(buffers, 512);
    for (std::size_t c = 64; c < 70; ++c) EXPECT_EQ(buffers[c], before[c]) << "channel " << c;
    // Without this check a processor that does nothing at all would pass the comparison of
    // channels 64 to 69.
    bool changed = false;
    for (std::size_t c = 0; c < 64; ++c) changed |= buffers[c] != before[c];
    EXPECT_TRUE(changed);
  }
  // More buffers than prepared channels: the extra ones stay as they were.
  {
    auto p = make(2);
    Planar buffers = make_planar(3, 256, 0.25f);
    feed(*p, buffers);
    const std::vector<float> third = buffers[2];
    p->process(buffers, 256);
    EXPECT_EQ(buffers[2], third);
  }
  // Buffers of 100 and 80 frames with frames 128: 80 frames of both.
  {
    auto p = make(2);
    Planar buffers = {std::vector<float>(100, 0.25f), std::vector<float>(80, 0.25f)};
    feed(*p, buffers);
    const Planar before = buffers;
    // The frames handled are the smallest of the request and the buffer lengths, min(128, 100, 80)
    // = 80. Going further would run past the end of the second buffer, and frames 80 to 99 of the
    // first must keep their values.
    p->process(buffers, 128);
    for (std::size_t i = 80; i < 100; ++i) ASSERT_EQ(buffers[0][i], before[0][i]) << i;
    EXPECT_NE(buffers[0], before[0]);
  }
}

TEST_P(ProcessorConventions, NonFiniteInputDoesNotPoisonTheOutput) {
  auto p = make();
  Planar buffers = make_planar(2, 256);
  feed(*p, buffers);
  // Only the first block carries bad samples. For effects `feed` rewrites the buffers afterwards,
  // so a non-finite value in a later block would have come from state kept inside the processor.
  buffers[0][17] = std::numeric_limits<float>::quiet_NaN();
  buffers[1][33] = -std::numeric_limits<float>::infinity();
  for (int block = 0; block < 20; ++block) {
    p->process(buffers, 256);
    for (const auto& c : buffers)
      for (float v : c) ASSERT_TRUE(std::isfinite(v)) << GetParam().id << " block " << block;
    feed(*p, buffers);
  }
}

TEST_P(ProcessorConventions, UnusableRatesFallBack) {
  struct Case {
    float rate;
    float same_as;
  };
  const Case cases[] = {{0.0f, 48000.0f},
                        {500.0f, 48000.0f},
                        {std::numeric_limits<float>::quiet_NaN(), 48000.0f},
                        {std::numeric_limits<float>::infinity(), 48000.0f},
                        {3000000.0f, 1536000.0f}};
  // The rate in use is checked through behaviour: a processor given the odd rate must match one
  // prepared at the expected rate sample for sample. This relies on two fresh instances giving
  // identical output, so nothing in them may depend on a per-instance random seed.
  for (const auto& c : cases) {
    auto a = make(2, c.rate);
    auto b = make(2, c.same_as);
    Planar x = make_planar(2, 1024), y = make_planar(2, 1024);
    feed(*a, x);
    feed(*b, y);
    a->process(x, 1024);
    b->process(y, 1024);
    EXPECT_EQ(x, y) << GetParam().id << " at " << c.rate;
    EXPECT_EQ(a->tail(), b->tail());
    EXPECT_EQ(a->latency(), b->latency());
  }
}

TEST_P(ProcessorConventions, OnlyTheSamplerTakesASample) {
  auto p = GetParam().make();
  auto source = testing::make_source({std::vector<float>(16, 0.0f)}, 48000.0f);
  const bool sampler = std::string_view(GetParam().id) == "sampler";
  EXPECT_EQ(p->set_sample(source), sampler);
  // Ownership shows in the reference count: an accepted sample is shared by the test and the
  // sampler (2), while a refusal must leave no reference behind (1).
  EXPECT_EQ(source.use_count(), sampler ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(All, ProcessorConventions, ::testing::ValuesIn(kKinds), kind_name);

// ---------------------------------------------------------------- full event queue

struct LogRecord {
  log::Level level;
  std::string target;
  std::string message;
};
// The sink is a plain function with no state of its own, so it reaches the running fixture's
// vector through this pointer. While the pointer is null, messages are discarded.
std::vector<LogRecord>* g_records = nullptr;
void record(log::Level level, std::string_view target, std::string_view message) {
  if (g_records) g_records->push_back({level, std::string(target), std::string(message)});
}

struct InstrumentKind {
  const char* id;
  std::function<std::unique_ptr<Processor>()> make;
  std::function<std::uint64_t(const Processor&)> dropped;
  std::function<std::size_t(const Processor&)> pending;
};

// The counters are read through the concrete type. The unchecked downcasts are valid because the
// same template argument also decides what `make` builds, so a row cannot pair one type with
// another's accessors.
template <class T>
InstrumentKind instrument(const char* id) {
  return {id, [] { return std::make_unique<T>(); },
          [](const Processor& p) { return static_cast<const T&>(p).dropped_events(); },
          [](const Processor& p) { return static_cast<const T&>(p).pending_events(); }};
}

class FullEventQueue : public ::testing::TestWithParam<InstrumentKind> {
 protected:
  void SetUp() override {
    // Runs before the sink is installed, so a warning about leftover drops does not land in
    // `records_`.
    report_dropped_instrument_events();  // forget drops of earlier tests
    g_records = &records_;
    log::set_sink(&record);
  }
  void TearDown() override {
    log::set_sink(nullptr);
    g_records = nullptr;
  }
  std::vector<LogRecord> records_;
};

TEST_P(FullEventQueue, DropsAreCountedOnTheAudioThreadAndReportedElsewhere) {
  auto p = GetParam().make();
  p->prepare(256, 2, 48000.0f);
  // The total is shared by all instruments in the process, so the test compares the difference
  // rather than an absolute value.
  const std::uint64_t total_before = dropped_instrument_events();
  {
    AllocationCounter counter;
    for (int i = 0; i < 514; ++i) p->note_on(std::size_t(i % 256), 36, 100);
    EXPECT_EQ(counter.count(), 0u);
  }
  // The audio thread logged nothing; the 513th and 514th events were dropped.
  EXPECT_TRUE(records_.empty());
  EXPECT_EQ(GetParam().dropped(*p), 2u);
  EXPECT_EQ(GetParam().pending(*p), 512u);
  EXPECT_EQ(dropped_instrument_events(), total_before + 2);

  Planar buffers = make_planar(2, 256);
  // The offsets were taken modulo 256, so every queued event falls within this one block and the
  // queue empties completely.
  p->process(buffers, 256);
  EXPECT_EQ(GetParam().pending(*p), 0u) << "the first 512 were applied";
  EXPECT_TRUE(records_.empty());

  // A non-real-time thread takes the count and writes the warning.
  std::uint64_t reported = 0;
  std::thread reporter([&] { reported = report_dropped_instrument_events(); });
  // Joining before the checks makes `reported` and `records_` visible here without a lock.
  reporter.join();
  EXPECT_EQ(reported, 2u);
  ASSERT_EQ(records_.size(), 1u);
  EXPECT_EQ(records_[0].level, log::Level::Warn);
  EXPECT_EQ(records_[0].target, "dravelin_dsp::plugins::synth");
  EXPECT_EQ(records_[0].message, "instrument event queue full; dropping event (2 events)");

  // Nothing new: nothing to report.
  EXPECT_EQ(report_dropped_instrument_events(), 0u);
  EXPECT_EQ(records_.size(), 1u);

  // A single drop is reported with the plain text.
  for (int i = 0; i < 513; ++i) p->all_notes_off();
  // `all_notes_off` takes a queue slot just as a note does. The queue was emptied by `process`, so
  // 512 calls fit and the 513th is the one drop.
  EXPECT_EQ(report_dropped_instrument_events(), 1u);
  ASSERT_EQ(records_.size(), 2u);
  EXPECT_EQ(records_[1].message, "instrument event queue full; dropping event");
}

INSTANTIATE_TEST_SUITE_P(Instruments, FullEventQueue,
                         ::testing::Values(instrument<SubtractiveSynth>("subtractive_synth"),
                                           instrument<DrumSynth>("drum_synth"), instrument<Sampler>("sampler")),
                         [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace dravelin::dsp
