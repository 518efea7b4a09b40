/*
 * Checks render_clip, which mixes one clip of a source into channel buffers, and the per-clip
 * effects of clip_fx_entries and ClipFxState. A ramp source tells which frame and channel was
 * read, while a constant source of 1 makes the output equal to the applied gain. The effect tests
 * go from settings keys to stripped entries, from entries to processors, and then to the gain the
 * state applies.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "mix/clip_render.hpp"
#include "mix/pan.hpp"
#include "model/session.hpp"

namespace dravelin::mix {
namespace {
namespace clip_render_test {

using model::AudioBuffer;
using model::Clip;

// A source whose channel c holds (c + 1) * 100 + frame index / 1000, so every
// sample tells which channel and frame it came from.
SourceAudio ramp_sources(std::size_t channels, std::size_t frames) {
  AudioBuffer buffer;
  buffer.sample_rate = 48000;
  for (std::size_t c = 0; c < channels; ++c) {
    std::vector<float> data(frames);
    for (std::size_t i = 0; i < frames; ++i)
      data[i] = static_cast<float>(c + 1) * 100.0f + static_cast<float>(i) / 1000.0f;
    buffer.channels.push_back(std::move(data));
  }
  return {{7, model::share_audio(std::move(buffer))}};
}

SourceAudio constant_source(float value, std::size_t frames) {
  AudioBuffer buffer;
  buffer.channels.push_back(std::vector<float>(frames, value));
  return {{7, model::share_audio(std::move(buffer))}};
}

// Start and length are in timeline frames, while offset is the source frame where reading begins.
// The content refers to source 7, the id that both source helpers use.
Clip audio_clip(std::int64_t start, std::int64_t length, std::int64_t offset = 0) {
  Clip clip;
  clip.id = 3;
  clip.start = start;
  clip.length = length;
  clip.content = model::content::Audio{7, offset};
  return clip;
}

Channels zeros(std::size_t channels, std::size_t frames) { return Channels(channels, std::vector<float>(frames)); }

// Every frame takes the clip gain, envelope and fades of its own clip
// offset, wherever the span starts: fades shorter than a few frames keep
// their shape.
TEST(RenderClip, EveryFrameTakesTheGainOfItsOwnOffset) {
  struct Case {
    const char* name;
    std::int64_t clip_start;
    std::int64_t span_start;
    float gain_db;
    std::int64_t length = 100;
    std::int64_t fade_in = 100;
    std::int64_t fade_out = 0;
    std::int64_t frames = 200;
    bool envelope = false;
  };
  const Case cases[] = {
      {"from the clip start", 0, 0, 0.0f},
      {"clip starts inside the span", 5, 0, 0.0f},
      {"span starts inside the clip", -10, 0, -6.0f},
      {"both fades", 3, 0, -3.0f, 900, 70, 90, 1000},
      {"steady into the fade-out", -500, 0, 2.0f, 1000, 50, 130, 700},
      {"steady to the end", -40, 0, -1.0f, 600, 10, 0, 700},
      {"steady throughout", -40, 0, -1.0f, 2000, 10, 100, 700},
      {"one-frame fades", 7, 3, 0.0f, 50, 1, 1, 100},
      {"short fades off the span start", 1, 0, -2.0f, 60, 5, 7, 100},
      {"envelope", -20, 0, -1.0f, 400, 30, 40, 500, true},
  };
  for (const auto shape : model::kFadeShapes) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      SCOPED_TRACE(model::fade_shape_name(shape));
      const auto sources = constant_source(1.0f, 4000);
      // The source offset of 600 must not shift the fades, which count from the clip start. The
      // source holds 4000 frames, so even the longest clip, 2000 frames from 600, stays inside it.
      Clip clip = audio_clip(c.clip_start, c.length, 600);
      clip.gain_db = c.gain_db;
      clip.fade_in = model::Fade{c.fade_in, shape, 0.3f};
      if (c.fade_out > 0) clip.fade_out = model::Fade{c.fade_out, shape, -0.2f};
      // The last two points lie one frame apart, so the gain drops by 9 dB from offset 200 to 201,
      // and an envelope read one frame off would show.
      if (c.envelope) clip.gain_env = {{10, -20.0f}, {200, 3.0f}, {201, -6.0f}};
      const auto frames = std::size_t(c.frames);
      auto out = zeros(1, frames);
      render_clip(sources, clip, c.span_start, frames, out);

      // The overlap as a half-open range of span frames. For a clip at 7 of length 50 and a span
      // from 3, first is 7 - 3 = 4 and last is min(57 - 3, 100) = 54.
      const std::int64_t first = std::max(c.clip_start, c.span_start) - c.span_start;
      const std::int64_t last = std::min(c.clip_start + c.length - c.span_start, c.frames);
      for (std::int64_t i = 0; i < c.frames; ++i) {
        const bool inside = i >= first && i < last;
        // Compared exactly, so render_clip must give the same float as gain_at for the same clip
        // offset, also over stretches where the gain is steady.
        ASSERT_EQ(out[0][i], inside ? clip.gain_at(c.span_start + i - c.clip_start) : 0.0f) << i;
      }
    }
  }
}

TEST(RenderClip, StretchAndOffset) {
  const auto sources = ramp_sources(1, 64);
  // Frames outside the source count as silence, so interpolation runs towards zero at its end. At
  // half speed with offset 50, output frame 27 reads position 63.5, halfway between frame 63 and
  // silence, which gives about 50.03.
  const auto sample = [](double index) {
    return index < 0 || index >= 64 ? 0.0f : 100.0f + static_cast<float>(index) / 1000.0f;
  };
  struct Case {
    const char* name;
    double stretch;
    std::int64_t offset;
    // Stretch 2 halves the reading speed. A stretch that is zero, negative, infinite or NaN plays
    // as unstretched.
    double speed;  // source frames per output frame
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"unstretched", 1.0, 0, 1.0},      {"zero", 0.0, 0, 1.0},         {"negative", -2.0, 0, 1.0},
      {"infinite", inf, 0, 1.0},         {"not a number", nan, 0, 1.0}, {"offset past the end", 1.0, 40, 1.0},
      {"negative offset", 1.0, -3, 1.0}, {"half speed", 2.0, 0, 0.5},   {"half speed with offset", 2.0, 50, 0.5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clip clip = audio_clip(0, 40, c.offset);
    clip.stretch = c.stretch;
    auto out = zeros(1, 40);
    render_clip(sources, clip, 0, 40, out);
    for (std::size_t i = 0; i < 40; ++i) {
      // The offset is added after the speed is applied: it is in source frames and is not
      // stretched.
      const double position = double(i) * c.speed + double(c.offset);
      const double q = std::floor(position);
      const float a = sample(q);
      const float b = sample(q + 1);
      EXPECT_FLOAT_EQ(out[0][i], a + (b - a) * float(position - q)) << i;
    }
  }
}

TEST(RenderClip, DestinationChannelsWrapOverSourceChannels) {
  struct Case {
    std::size_t source_channels;
    std::size_t destination_channels;
  };
  for (const Case c : {Case{1, 2}, Case{2, 4}, Case{2, 1}, Case{3, 2}}) {
    SCOPED_TRACE(testing::Message() << c.source_channels << " into " << c.destination_channels);
    const auto sources = ramp_sources(c.source_channels, 16);
    auto out = zeros(c.destination_channels, 16);
    render_clip(sources, audio_clip(0, 16), 0, 16, out);
    // Channel k reads source channel k % n: two channels into four repeat the pair, and three into
    // two leave the third out.
    for (std::size_t k = 0; k < c.destination_channels; ++k)
      EXPECT_FLOAT_EQ(out[k][5], float(k % c.source_channels + 1) * 100.0f + 0.005f) << k;
  }
}

TEST(RenderClip, AddsOnlyInsideTheOverlapAndTheBuffer) {
  const auto sources = constant_source(1.0f, 100);
  // The clip covers span frames 4..9; the second buffer is shorter than the span.
  Channels out = {std::vector<float>(12, 0.5f), std::vector<float>(7, 0.5f)};
  render_clip(sources, audio_clip(104, 6), 100, 12, out);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_FLOAT_EQ(out[0][i], i >= 4 && i < 10 ? 1.5f : 0.5f) << i;
  for (std::size_t i = 0; i < 7; ++i) EXPECT_FLOAT_EQ(out[1][i], i >= 4 ? 1.5f : 0.5f) << i;
}

TEST(RenderClip, RendersNothingWithoutAudio) {
  const auto sources = constant_source(1.0f, 100);
  Clip midi = audio_clip(0, 50);
  midi.content = model::content::Midi{};
  Clip missing = audio_clip(0, 50);
  missing.content = model::content::Audio{8, 0};
  SourceAudio empty = {{7, std::make_shared<const model::DecodedAudio>()}};
  struct Case {
    const char* name;
    const SourceAudio* sources;
    Clip clip;
    std::int64_t span_start;
  };
  // Clips and spans are half-open: a clip that ends at 50 adds nothing to a span from 50, nor does
  // a clip that starts at 64 to a span of 64 frames.
  const Case cases[] = {
      {"MIDI clip", &sources, midi, 0},
      {"missing source", &sources, missing, 0},
      {"source without channels", &empty, audio_clip(0, 50), 0},
      {"clip before the span", &sources, audio_clip(0, 50), 50},
      {"clip after the span", &sources, audio_clip(64, 50), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = zeros(2, 64);
    render_clip(*c.sources, c.clip, c.span_start, 64, out);
    EXPECT_EQ(out, zeros(2, 64));
  }
}

TEST(ClipFxEntries, PrefixBypassAndOrder) {
  model::Session session;
  session.edit.values = {{"clip_fx.3.gain", -6.0}, {"clip_fx.3.eq.b1_gain", 3.0}, {"clip_fx.30.gain", 1.0},
                         {"clip_fx.2.gain", 2.0},  {"clip_fx.3.comp.ratio", 4.0}, {"other", 1.0}};
  // The prefix ends in a dot, so clip 3 does not pick up the keys of clip 30. Entries come back
  // without the prefix and sorted by the rest of the key.
  const auto entries = clip_fx_entries(session, 3);
  ASSERT_TRUE(entries);
  EXPECT_EQ(*entries, (ClipFxEntries{{"comp.ratio", 4.0}, {"eq.b1_gain", 3.0}, {"gain", -6.0}}));
  EXPECT_FALSE(clip_fx_entries(session, 4));
  session.edit.flags.insert("clip_fx.bypass.3");
  EXPECT_FALSE(clip_fx_entries(session, 3));
  EXPECT_TRUE(clip_fx_entries(session, 30));
}

TEST(ClipFxState, ConfigureCreatesSetsAndDropsProcessors) {
  ClipFxState state;
  state.channels = 2;
  state.configure({{"gain", 3.0}});
  EXPECT_FALSE(state.eq);
  EXPECT_FALSE(state.compressor);
  EXPECT_FLOAT_EQ(state.gain_db, 3.0f);

  // A key under eq is enough to create that processor, even if it names a parameter that does not
  // exist. A gain that is no longer listed goes back to 0 dB.
  state.configure({{"comp.ratio", 8.0}, {"eq.nonexistent", 1.0}});
  ASSERT_TRUE(state.eq);
  ASSERT_TRUE(state.compressor);
  EXPECT_EQ(state.compressor->param("ratio"), 8.0f);
  EXPECT_EQ(state.gain_db, 0.0f);
  const dsp::Processor* eq = state.eq.get();

  state.configure({{"eq.nonexistent", 2.0}});
  EXPECT_EQ(state.eq.get(), eq);  // kept, not made anew
  EXPECT_FALSE(state.compressor);
  state.configure({});
  EXPECT_FALSE(state.eq);
}

// At -144 dB and below the factor is zero, NaN counts as 0 dB, and 500 dB is held at 200, a factor
// of 10^10.
TEST(ClipFxState, GainOfTheChain) {
  struct Case {
    float gain_db;
    float factor;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  for (const Case c : {Case{-6.0f, std::pow(10.0f, -6.0f / 20.0f)}, Case{-144.0f, 0.0f}, Case{-200.0f, 0.0f},
                       Case{1e-7f, 1.0f}, Case{nan, 1.0f}, Case{500.0f, std::pow(10.0f, 10.0f)}}) {
    SCOPED_TRACE(c.gain_db);
    ClipFxState state;
    state.gain_db = c.gain_db;
    Channels buffers = {std::vector<float>(8, 0.5f), std::vector<float>(4, 0.5f)};
    state.process(buffers, 6);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_FLOAT_EQ(buffers[0][i], i < 6 ? 0.5f * c.factor : 0.5f) << i;
    for (float v : buffers[1]) EXPECT_FLOAT_EQ(v, 0.5f * c.factor);
  }
}

}  // namespace clip_render_test
}  // namespace
}  // namespace dravelin::mix
