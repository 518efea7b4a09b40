/*
 * Checks two things: how a sample position is turned into tempo, seconds, beats and bars, and how
 * a track's clips are mixed into one buffer per channel. The position tests load tempo and meter
 * lists into a fresh session and compare the result with values worked out by hand. The render
 * tests build a session through a fixture, whose clips all read one constant source, so the
 * expected output is a plain sum of levels.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "mix/transport.hpp"
#include "model/session.hpp"

namespace dravelin::mix {
namespace {
namespace transport_test {

using model::MeterEvent;
using model::TempoEvent;

// At 48 kHz and 120 bpm one tick lasts 25 samples.
TEST(TransportAt, Table) {
  struct Case {
    const char* name;
    // Events are placed in ticks, 960 to a beat, while `position` below is in samples.
    std::vector<TempoEvent> tempos;
    std::vector<MeterEvent> meters;
    std::uint32_t rate;
    std::int64_t position;
    // `beats` and `bar_start` both count units of 960 ticks from the session start, so a 3/4 bar
    // that begins at 8.0 is followed by one at 11.0.
    double tempo, seconds, beats, bar_start;
    // Counts from 0 and rounds down: one tick before the start is already bar -1, which begins at
    // beat -4.
    std::int64_t bar_index;
    std::uint32_t numerator, denominator;
  };
  // Tick 1920 falls at sample 1920 * 25 = 48000, halfway through the first 4/4 bar, so the tempo
  // changes without a new bar.
  const std::vector<TempoEvent> change = {{0, 120.0}, {1920, 60.0}};
  const std::vector<MeterEvent> four = {{0, 4, 4}};
  // clang-format off
  const Case cases[] = {
      {"no events", {}, {}, 48000, 0, 120.0, 0.0, 0.0, 0.0, 0, 4, 4},
      {"no events later", {}, {}, 48000, 96000, 120.0, 2.0, 4.0, 4.0, 1, 4, 4},
      {"just before a tempo change", change, four, 48000, 47999, 120.0, 47999.0 / 48000, 47999.0 / 25 / 960, 0.0,
       0, 4, 4},
      {"on a tempo change", change, four, 48000, 48000, 60.0, 1.0, 2.0, 0.0, 0, 4, 4},
      // After the change a tick lasts 50 samples.
      {"after a tempo change", change, four, 48000, 48000 + 50 * 1920, 60.0, 3.0, 4.0, 4.0, 1, 4, 4},
      {"fractional tick", {{0, 120.0}}, four, 48000, 143990, 120.0, 143990.0 / 48000, 5759.6 / 960, 4.0, 1, 4, 4},
      {"before a meter change", {{0, 120.0}}, {{0, 4, 4}, {7680, 3, 4}}, 48000, 7679 * 25, 120.0, 7679.0 * 25 / 48000,
       7679.0 / 960, 4.0, 1, 4, 4},
      {"on a meter change", {{0, 120.0}}, {{0, 4, 4}, {7680, 3, 4}}, 48000, 7680 * 25, 120.0, 4.0, 8.0, 8.0, 2, 3, 4},
      {"a bar of 3/4 later", {{0, 120.0}}, {{0, 4, 4}, {7680, 3, 4}}, 48000, (7680 + 2880) * 25, 120.0, 5.5, 11.0,
       11.0, 3, 3, 4},
      {"rate 0 counts as 1 for seconds", {{0, 120.0}}, four, 0, 1000, 120.0, 1000.0, 0.0, 0.0, 0, 4, 4},
      {"before the start", {{0, 120.0}}, four, 48000, -25, 120.0, -25.0 / 48000, -1.0 / 960, -4.0, -1, 4, 4},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session session;
    session.sample_rate = c.rate;
    session.tempo.tempos = c.tempos;
    session.tempo.meters = c.meters;
    const dsp::Transport t = transport_at(session, c.position, true, false);
    EXPECT_DOUBLE_EQ(t.tempo, c.tempo);
    EXPECT_EQ(t.position, c.position);
    // Seconds and beats come from divisions that may not be exact, hence the tolerance.
    EXPECT_NEAR(t.seconds, c.seconds, 1e-9);
    EXPECT_NEAR(t.beats, c.beats, 1e-9);
    EXPECT_DOUBLE_EQ(t.bar_start, c.bar_start);
    EXPECT_EQ(t.bar_index, c.bar_index);
    EXPECT_EQ(t.meter_numerator, c.numerator);
    EXPECT_EQ(t.meter_denominator, c.denominator);
    EXPECT_TRUE(t.playing);
    EXPECT_FALSE(t.recording);
  }
}

// The table passes true and false for every row; the reversed pair here catches swapped or fixed
// flags.
TEST(TransportAt, FlagsPassThrough) {
  const model::Session session;
  EXPECT_FALSE(transport_at(session, 0, false, true).playing);
  EXPECT_TRUE(transport_at(session, 0, false, true).recording);
}

// A session with one track of the format, a constant source of 1.0 and
// the given clips on its playlist.
struct Fixture {
  model::Session session;
  std::uint64_t track = 0;

  explicit Fixture(model::ChannelFormat format, std::size_t source_frames = 20000) {
    track = *session.add_track(model::TrackKind::Audio, format);
    model::AudioBuffer buffer;
    buffer.sample_rate = 48000;
    // The second channel has half the level, so mixed-up channels show in the output.
    buffer.channels = {std::vector<float>(source_frames, 1.0f), std::vector<float>(source_frames, 0.5f)};
    // The key must match the source number that `add_clip` puts into its clips.
    session.source_audio[9] = model::share_audio(std::move(buffer));
  }
  // The reference points into the playlist's vector, so use it before the next `add_clip`, which
  // may reallocate.
  model::Clip& add_clip(std::uint64_t id, std::int64_t start, std::int64_t length) {
    model::Clip clip;
    clip.id = id;
    clip.start = start;
    clip.length = length;
    clip.content = model::content::Audio{9, 0};
    auto& clips = session.track_by_id_mut(track)->playlists.at(0).clips;
    clips.push_back(clip);
    return clips.back();
  }
};

TEST(RenderTrackRange, ShapeOfTheResult) {
  Fixture f(model::ChannelFormat::Stereo);
  EXPECT_TRUE(render_track_range(f.session, f.track + 100, 0, 10).empty());
  // A reversed range keeps the track's channel count but has no samples.
  EXPECT_EQ(render_track_range(f.session, f.track, 1000, 500), Channels(2));
  const auto quad = *f.session.add_track(model::TrackKind::Audio, model::ChannelFormat::Quad);
  EXPECT_EQ(render_track_range(f.session, quad, -5, 5), Channels(4, std::vector<float>(10)));
  f.session.track_by_id_mut(quad)->active_playlist = 7;
  EXPECT_EQ(render_track_range(f.session, quad, 0, 3), Channels(4, std::vector<float>(3)));
}

TEST(RenderTrackRange, ClipsMutesAndEffects) {
  Fixture f(model::ChannelFormat::Stereo);
  f.add_clip(1, 100, 10000);            // plain
  f.add_clip(2, 200, 50).muted = true;  // silent
  f.add_clip(3, 0, 10).content = model::content::Midi{};
  f.add_clip(4, 20000, 100);  // outside the range
  f.add_clip(5, 0, 12000);    // with a gain effect over several pieces
  f.session.edit.values["clip_fx.5.gain"] = -6.0;
  // At -200 dB clip 1 would all but vanish, so its full level in the output proves the bypass.
  f.session.edit.values["clip_fx.1.gain"] = -200.0;  // bypassed below
  f.session.edit.flags.insert("clip_fx.bypass.1");

  const auto out = render_track_range(f.session, f.track, 50, 15050);
  ASSERT_EQ(out.size(), 2u);
  ASSERT_EQ(out[0].size(), 15000u);
  const float g = std::pow(10.0f, -6.0f / 20.0f);
  // Overlapping clips add up: at sample 204 the left channel expects 1.0 + 0.501 = 1.501 and the
  // right half of that. Clip 2 would add another 1.0 there if its mute were ignored.
  for (std::size_t i = 0; i < 15000; i += 7) {
    const std::int64_t x = 50 + static_cast<std::int64_t>(i);
    const float plain = x >= 100 && x < 10100 ? 1.0f : 0.0f;
    const float fx = x < 12000 ? g : 0.0f;
    ASSERT_FLOAT_EQ(out[0][i], plain + fx) << x;
    ASSERT_FLOAT_EQ(out[1][i], 0.5f * (plain + fx)) << x;
  }
}

}  // namespace transport_test
}  // namespace
}  // namespace dravelin::mix
