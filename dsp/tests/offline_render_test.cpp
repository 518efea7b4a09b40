// Offline rendering through a processor: the calls it makes, latency
// compensation, bad output, and a built-in equaliser end to end.

#include "dsp/offline/render.hpp"

#include "dsp/catalog.hpp"
#include "dsp/factory.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace dravelin::dsp::offline {
namespace {

using Buffers = std::vector<std::vector<float>>;

// Delays every channel by a fixed number of samples, reports that as its
// latency, optionally writes NaN at chosen output frames, and records how it
// is driven.
class DelayProbe final : public Processor {
 public:
  explicit DelayProbe(std::size_t delay) : delay_(delay) {}

  const PluginInfo& info() const noexcept override { return builtin_info(Builtin::TimeShift); }
  void prepare(std::size_t max_block, std::size_t channels, float rate) override {
    calls.push_back("prepare");
    prepared_block = max_block;
    prepared_channels = channels;
    prepared_rate = rate;
    // Prefilling with delay_ zeros sets the latency: process pushes one sample and pops one, so
    // each line keeps this length.
    lines.assign(channels, std::deque<float>(delay_, 0.0f));
  }
  void reset() noexcept override {
    calls.push_back("reset");
    // Zeroes the contents but keeps the length, which is the delay. frame_ and rendered are not
    // cleared, so their counts run on across renders with the same probe.
    for (auto& l : lines) std::fill(l.begin(), l.end(), 0.0f);
  }
  bool set_param(std::string_view, float) noexcept override { return false; }
  std::optional<float> param(std::string_view) const noexcept override { return std::nullopt; }
  void process(ChannelBuffers buffers, std::size_t frames) noexcept override {
    calls.push_back("process");
    largest_block = std::max(largest_block, frames);
    for (std::size_t c = 0; c < buffers.size() && c < lines.size(); ++c)
      for (std::size_t i = 0; i < frames; ++i) {
        // The push has to come before front(): with a delay of 0 the line is empty until then, and
        // the sample just pushed is the one returned.
        lines[c].push_back(buffers[c][i]);
        buffers[c][i] = lines[c].front();
        lines[c].pop_front();
        // Frames are counted from the first output, latency included. The bad value replaces only
        // the output, so the samples held in the line stay finite.
        if (frame_ + i == nan_at) buffers[c][i] = std::numeric_limits<float>::quiet_NaN();
        if (frame_ + i == inf_at) buffers[c][i] = std::numeric_limits<float>::infinity();
      }
    // Advances once per call, after the channel loop, so every channel sees the same frame
    // numbers.
    frame_ += frames;
    rendered = frame_;
  }
  std::size_t latency() const noexcept override { return delay_; }

  std::vector<std::string> calls;
  std::size_t prepared_block = 0, prepared_channels = 0, largest_block = 0, rendered = 0;
  float prepared_rate = 0;
  // The largest std::size_t stands for "no injection", since no frame count here reaches it.
  std::size_t nan_at = std::size_t(-1), inf_at = std::size_t(-1);
  std::vector<std::deque<float>> lines;

 private:
  std::size_t delay_;
  std::size_t frame_ = 0;
};

// A fixed seed makes each run repeatable, and different seeds give the channels different content,
// so swapped channels would show.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  std::vector<float> x(n);
  for (float& v : x) v = d(rng);
  return x;
}

TEST(OfflineRender, LatencyIsCompensatedAndLengthsKept) {
  for (std::size_t delay : {0u, 1u, 100u, 1024u, 3000u}) {
    // Unequal lengths, one of them empty: the render lasts as long as the longest channel plus the
    // latency, 5000 + delay frames, yet each channel must come back at its own length. A delay of
    // 3000 also spans more than two blocks.
    const Buffers in = {noise(5000, 1), noise(2500, 2), {}};
    Buffers x = in;
    DelayProbe probe(delay);
    apply_processor(x, probe, 44100);
    ASSERT_EQ(x.size(), 3u);
    EXPECT_EQ(x[0], in[0]) << "delay " << delay;
    EXPECT_EQ(x[1], in[1]) << "delay " << delay;
    EXPECT_TRUE(x[2].empty());
    EXPECT_EQ(probe.rendered, 5000 + delay);
  }
}

TEST(OfflineRender, PreparesResetsAndRendersInBlocks) {
  struct Case {
    float rate;
    float prepared;
  };
  // 500 Hz and NaN fall back to 48000, while 1e7 is brought down to 1536000.
  for (const Case& k : {Case{44100, 44100}, Case{500, 48000}, Case{std::numeric_limits<float>::quiet_NaN(), 48000},
                        Case{1e7f, 1536000}}) {
    Buffers x = {noise(3000, 3), noise(3000, 4)};
    DelayProbe probe(10);
    apply_processor(x, probe, k.rate);
    ASSERT_GE(probe.calls.size(), 3u);
    EXPECT_EQ(probe.calls[0], "prepare");
    EXPECT_EQ(probe.calls[1], "reset");
    EXPECT_EQ(probe.prepared_block, 1024u);
    EXPECT_EQ(probe.prepared_channels, 2u);
    EXPECT_EQ(probe.prepared_rate, k.prepared) << k.rate;
    EXPECT_EQ(probe.largest_block, 1024u);
    // 3000 frames plus a latency of 10 make blocks of 1024, 1024 and 962, after the prepare and
    // reset calls.
    EXPECT_EQ(probe.calls.size(), 2u + 3u);  // 3010 frames in blocks of 1024
  }
}

TEST(OfflineRender, NonFiniteOutputBecomesZero) {
  Buffers x = {noise(2000, 5)};
  const Buffers in = x;
  DelayProbe probe(100);
  probe.nan_at = 700;
  probe.inf_at = 1500;
  apply_processor(x, probe, 48000);
  for (std::size_t i = 0; i < 2000; ++i) {
    // Latency compensation drops the first 100 output frames, so the values injected at 700 and
    // 1500 land at 600 and 1400. Every other sample must match exactly.
    if (i == 600 || i == 1400)
      EXPECT_EQ(x[0][i], 0.0f) << i;
    else
      ASSERT_EQ(x[0][i], in[0][i]) << i;
  }
}

TEST(OfflineRender, RendersABuiltinEqualiser) {
  // The offline render equals running the same equaliser by hand in blocks
  // of 1024, and it changes the sound.
  const Buffers in = {noise(10000, 6), noise(9000, 7)};
  auto configure = [](Processor& p) {
    p.set_param("freq", 2000);
    p.set_param("gain", 9);
    p.set_param("q", 2);
  };
  ProcessorPtr eq = create("eq_1band");
  ASSERT_TRUE(eq);
  configure(*eq);
  Buffers rendered = in;
  apply_processor(rendered, *eq, 48000);

  ProcessorPtr ref = create("eq_1band");
  configure(*ref);
  // Repeats the prepare and reset that apply_processor does itself, with the same block size,
  // channel count and rate, because the comparison below is exact.
  ref->prepare(1024, 2, 48000);
  ref->reset();
  Buffers expected = in;
  Buffers scratch(2, std::vector<float>(1024));
  // Nine full blocks leave a last one of 784 frames. Channel 1 ends at 9000 and is fed zeros from
  // there, so both channels are processed for the same number of frames.
  for (std::size_t start = 0; start < 10000; start += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, 10000 - start);
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < 1024; ++i)
        scratch[c][i] = i < n && start + i < expected[c].size() ? expected[c][start + i] : 0.0f;
    ref->process(scratch, n);
    // Copies back only up to each channel's own length, dropping what was rendered from the zero
    // padding.
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < n && start + i < expected[c].size(); ++i) expected[c][start + i] = scratch[c][i];
  }
  EXPECT_EQ(rendered, expected);
  EXPECT_NE(rendered, in);
  EXPECT_EQ(rendered[1].size(), 9000u);

  // A seven-band equaliser at its defaults leaves the audio as it was.
  ProcessorPtr flat = create("eq_7band");
  ASSERT_TRUE(flat);
  Buffers same = in;
  apply_processor(same, *flat, 48000);
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t i = 0; i < same[c].size(); ++i) ASSERT_NEAR(same[c][i], in[c][i], 1e-6f);
}

TEST(OfflineRender, NothingToRender) {
  Buffers none;
  DelayProbe probe(5);
  apply_processor(none, probe, 48000);
  // With no channels nothing is processed, not even the 5 frames of latency.
  EXPECT_EQ(probe.rendered, 0u);
  Buffers empty = {{}, {}};
  apply_processor(empty, probe, 48000);
  EXPECT_EQ(empty, (Buffers{{}, {}}));
}

}  // namespace
}  // namespace dravelin::dsp::offline
