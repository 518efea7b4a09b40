// The processor interface's defaults, the factory, and the promise of every
// built-in processor that the audio-thread operations never allocate: this
// test binary replaces the global allocation functions with counting ones,
// armed only around those calls.

#include "dsp/catalog.hpp"
#include "dsp/factory.hpp"
#include "dsp/processor.hpp"

#include "alloc_counter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <limits>
#include <new>
#include <random>
#include <string>
#include <vector>

namespace dravelin::dsp {
namespace {

using test::AllocationWatch;

struct Minimal final : Processor {
  PluginInfo info_{};
  const PluginInfo& info() const noexcept override { return info_; }
  void prepare(std::size_t, std::size_t, float) override {}
  void reset() noexcept override {}
  bool set_param(std::string_view, float) noexcept override { return false; }
  std::optional<float> param(std::string_view) const noexcept override { return std::nullopt; }
  void process(ChannelBuffers, std::size_t) noexcept override {}
};

struct Source final : SampleSource {
  float sample_rate() const noexcept override { return 48000; }
  std::size_t channel_count() const noexcept override { return 0; }
  std::optional<std::span<const float>> channel(std::size_t) const noexcept override { return std::nullopt; }
  std::size_t frames() const noexcept override { return 0; }
};

TEST(Processor, Defaults) {
  Minimal p;
  EXPECT_EQ(p.latency(), 0u);
  EXPECT_EQ(p.tail(), 0u);
  EXPECT_EQ(p.gain_reduction(), 0.0f);
  p.set_transport(Transport{});
  p.note_on(0, 60, 100);
  p.note_off(0, 60);
  p.midi_event(0, 0x7F40B0);
  p.all_notes_off();
  auto source = std::make_shared<const Source>();
  EXPECT_FALSE(p.set_sample(source));
  EXPECT_EQ(source.use_count(), 1);  // released at once
  EXPECT_FALSE(p.set_sample(nullptr));
  EXPECT_EQ(p.save_state(), std::nullopt);
  const std::uint8_t bytes[] = {1, 2, 3};
  EXPECT_FALSE(p.load_state(bytes));
  const auto editor = p.open_editor();
  ASSERT_FALSE(editor.has_value());
  EXPECT_EQ(editor.error(), "no editor");
  p.close_editor();
  EXPECT_EQ(p.editor_handle(), nullptr);
  EXPECT_EQ(p.state_handle(), nullptr);

  const Transport t;
  EXPECT_EQ(t.tempo, 120.0);
  EXPECT_EQ(t.meter_numerator, 4u);
  EXPECT_EQ(t.meter_denominator, 4u);
  EXPECT_FALSE(t.playing);
}

TEST(Factory, MatchesExactly) {
  for (const char* id : {"", "Compressor", " eq_1band", "eq_1band ", "EQ_1BAND", "eq_1band\n", "clap:eq_1band",
                         "vst3:0123", "au:aufx dely appl", "unknown"})
    EXPECT_EQ(create(id), nullptr) << '"' << id << '"';
}

// Every catalogue identifier builds: a missing factory row would make a
// saved insert vanish on the next open. Each processor reports the
// descriptor of the identifier it was built for (the catalogue's own entry,
// so the same id and parameter list) and starts at the descriptor defaults.
TEST(Factory, EveryCatalogueIdentifierBuildsWithItsDescriptor) {
  for (const PluginInfo& info : plugins()) {
    SCOPED_TRACE(info.id);
    auto p = create(info.id);
    ASSERT_NE(p, nullptr);
    const PluginInfo& reported = p->info();
    EXPECT_EQ(&reported, &info);
    EXPECT_EQ(reported.id, info.id);
    EXPECT_EQ(reported.is_instrument, info.is_instrument);
    ASSERT_EQ(reported.params.size(), info.params.size());
    for (std::size_t i = 0; i < info.params.size(); ++i) {
      const ParamInfo& param = info.params[i];
      EXPECT_EQ(reported.params[i].id, param.id);
      EXPECT_EQ(p->param(param.id), param.default_value) << param.id;
    }
    EXPECT_EQ(p->param("no_such_parameter"), std::nullopt);
    EXPECT_FALSE(p->set_param("no_such_parameter", 1.0f));
    EXPECT_EQ(p->open_editor().error(), "no editor");
    EXPECT_EQ(p->save_state(), std::nullopt);
  }
}

// Drives one processor through everything the audio thread does, with the
// allocation watch armed: parameter changes across every range, blocks of
// several lengths (empty, odd, full, buffers shorter than the frame count,
// more buffers than prepared), notes and MIDI for instruments, metering
// queries and resets.
std::size_t audio_thread_allocations(Processor& p) {
  const PluginInfo& info = p.info();
  constexpr std::size_t kBlock = 256;
  p.prepare(kBlock, 2, 48000);

  std::mt19937 rng(11);
  std::uniform_real_distribution<float> u(-0.8f, 0.8f);
  std::vector<std::vector<float>> buffers(3, std::vector<float>(kBlock));
  std::vector<std::vector<float>> short_buffers = {std::vector<float>(100), std::vector<float>(80)};
  auto fill = [&] {
    for (auto& b : buffers)
      for (auto& x : b) x = u(rng);
    for (auto& b : short_buffers)
      for (auto& x : b) x = u(rng);
  };
  const std::size_t lengths[] = {kBlock, 0, 1, 33, 255, kBlock, kBlock};
  const float nan = std::numeric_limits<float>::quiet_NaN();

  std::size_t events = 0;
  for (int round = 0; round < 40; ++round) {
    fill();
    if (round == 7) buffers[0][10] = nan;
    const ParamInfo* param = info.params.empty() ? nullptr : &info.params[round % info.params.size()];
    const float values[] = {param ? param->min : 0, param ? param->max : 0, param ? param->default_value : 0, nan,
                            param ? (param->min + param->max) / 2 : 0};
    AllocationWatch watch;
    if (param) {
      p.set_param(param->id, values[round % std::size(values)]);
      (void)p.param(param->id);
    }
    p.set_param("no_such_parameter", 1.0f);
    Transport t;
    t.position = round * std::int64_t(kBlock);
    t.playing = true;
    p.set_transport(t);
    if (info.is_instrument) {
      p.note_on(std::size_t(round % 50), std::uint8_t(36 + round % 40), std::uint8_t(1 + (round * 13) % 127));
      if (round % 3 == 0) p.note_off(std::size_t(round % 70), std::uint8_t(36 + (round + 5) % 40));
      p.midi_event(3, 0x2000E0 + std::uint32_t(round));  // pitch bend
      p.midi_event(4, 0x7F40B0);                         // sustain down
      if (round % 10 == 9) p.all_notes_off();
    }
    p.process(buffers, lengths[round % std::size(lengths)]);
    if (round % 5 == 2) p.process(short_buffers, kBlock);
    (void)p.latency();
    (void)p.tail();
    (void)p.gain_reduction();
    if (round == 20) p.reset();
    events += watch.count();
  }
  return events;
}

TEST(Factory, AudioThreadOperationsNeverAllocate) {
  for (const PluginInfo& info : plugins()) {
    auto p = create(info.id);
    ASSERT_NE(p, nullptr) << info.id;
    EXPECT_EQ(audio_thread_allocations(*p), 0u) << info.id;
  }
}

}  // namespace
}  // namespace dravelin::dsp
