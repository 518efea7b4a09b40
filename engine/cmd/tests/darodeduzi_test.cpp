/*
 * Runs the offline clip processing command on a real engine: a session with a known stereo tone is
 * built, the command is executed, and the resulting clips, sources and samples are compared with
 * values computed from the same tone function. Fixture::build makes the session while the engine
 * is being constructed and leaves the track ids behind; the lookups then read the engine's current
 * session after a command. Two paths are covered, one that replaces the audio of named or selected
 * clips and one that generates new clips on audio tracks over a range. Refusals must leave the
 * session and the undo stack as they were.
 */
#include "cmd/darodeduzi.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <functional>
#include <numbers>

#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "mix/transport.hpp"

namespace dravelin::cmd::darodeduzi {
namespace darodeduzi_test {

using edit::testing::audio;
using edit::testing::kSource;
using nlohmann::json;

// Clip 10 covers [1000, 5800) on the timeline. Its 4800 samples are 0.1 s at 48 kHz, 44 whole
// periods of the 440 Hz tone, so the tone's full peak lies inside the clip.
constexpr std::uint64_t kClip = 10;
constexpr std::int64_t kStart = 1000;
constexpr std::int64_t kLength = 4800;
constexpr std::size_t kSourceFrames = 48000;

// The channels differ in level and phase (at i = 0 they give 0 and 0.25), so swapped, summed or
// copied channels show up in a comparison. The tests call it again to compute what they expect.
float sample(std::size_t channel, std::size_t i) {
  const double t = 2.0 * std::numbers::pi * 440.0 * double(i) / 48000.0;
  return channel == 0 ? float(0.5 * std::sin(t)) : float(0.25 * std::cos(t));
}

// A 48 kHz session whose source 1 holds a stereo tone, with a stereo audio
// track "T" holding the clips (by default clip 10 at 1000 for 4800 samples,
// selected) and a MIDI track "M".
struct Fixture {
  // The two ids must stay declared before `engine`. Members are initialised in declaration order
  // and build() sets the ids while `engine` is being initialised; declared after it, they would be
  // reset to 0 by their own initialisers.
  std::uint64_t track = 0;
  std::uint64_t midi = 0;
  engine::Engine engine;

  explicit Fixture(std::vector<model::Clip> clips = {audio(kClip, kStart, kLength)})
      : engine(build(std::move(clips))) {}

  // Source and audio must agree, so the channel and frame counts set on the source match the
  // buffer stored under its id. Clip 10 is selected even when the caller's list has no such clip;
  // a test that wants no selection has to clear it.
  model::Session build(std::vector<model::Clip> clips) {
    model::Session s = edit::testing::base_session();
    s.sources.front().channels = 2;
    s.sources.front().frames = kSourceFrames;
    model::AudioBuffer b;
    b.sample_rate = 48000;
    b.channels.assign(2, std::vector<float>(kSourceFrames));
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < kSourceFrames; ++i) b.channels[c][i] = sample(c, i);
    s.source_audio[kSource] = model::share_audio(std::move(b));
    track = edit::testing::add_track(s, std::move(clips));
    midi = edit::testing::add_track(s, {}, model::TrackKind::Midi, "M");
    s.edit.selected_clips = {kClip};
    return s;
  }

  // `i` is a position on the track, not a clip id. The lookup goes through the engine's session on
  // each call, so a call made after a command sees what the command left.
  const model::Clip& clip(std::size_t i = 0) const { return edit::testing::clip_at(engine.session(), track, i); }
  // Works for audio clips alone: std::get throws for other content, and at() throws when the
  // source has no audio loaded. Either exception fails the test that caused it.
  const model::DecodedAudio& audio_of(const model::Clip& c) const {
    return *engine.session().source_audio.at(std::get<model::content::Audio>(c.content).source);
  }
  const model::Source& source_of(const model::Clip& c) const {
    for (const model::Source& s : engine.session().sources)
      if (s.id == std::get<model::content::Audio>(c.content).source) return s;
    throw std::runtime_error("no source");
  }
};

// Takes the absolute value, so a negative crest counts like a positive one. A buffer without
// samples gives 0.
float peak(const model::DecodedAudio& b) {
  float p = 0.0f;
  for (const auto& ch : b.channels)
    for (float s : ch) p = std::max(p, std::abs(s));
  return p;
}

}  // namespace darodeduzi_test

namespace darodeduzi_test {

// The name is split at underscores, empty pieces add nothing, and the rest are joined without a
// separator: `time_stretch` gives `time` + `stre`, `eq_7band` gives `eq` + `7ban`, and `a__b`
// gives `ab`. The tag ends up as the suffix of clip and source names, as in `clip 10-comp`.
TEST(DarodEduziTag, TakesFourCharactersOfEachPieceAndEightInAll) {
  // clang-format off
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"time_stretch", "timestre"}, {"pitch_shift", "pitcshif"},      {"normalize", "norm"},
      {"signal_generator", "signgene"}, {"eq_7band", "eq7ban"},       {"compressor", "comp"},
      {"a__b", "ab"},               {"_x_", "x"},                     {"", ""},
  };
  // clang-format on
  for (const auto& [process, tag] : cases) EXPECT_EQ(process_tag(process), tag) << process;
}

TEST(DarodEduziProcess, ReplacesTheClipByOnePlayingANewUnsavedSource) {
  Fixture f;
  auto r = f.engine.execute("darodeduzi.process", json{{"process", "compressor"}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (json{{"processed", 1}, {"process", "compressor"}}));
  ASSERT_EQ(f.engine.session().track_by_id(f.track)->playlists[0].clips.size(), 1u);
  const model::Clip& c = f.clip();
  // The clip keeps its id, place and length, so whatever refers to it by id still finds it; what
  // changes is the source it plays.
  EXPECT_EQ(c.id, kClip);
  EXPECT_EQ(c.start, kStart);
  EXPECT_EQ(c.length, kLength);
  EXPECT_EQ(c.name, "clip 10-comp");
  // The new source holds just the clip's stretch, 4800 frames rather than the 48000 of the
  // original, so the clip plays it from its first frame.
  EXPECT_EQ(std::get<model::content::Audio>(c.content).offset, 0);
  const model::Source& src = f.source_of(c);
  EXPECT_NE(src.id, kSource);
  EXPECT_EQ(src.name, "clip 10-comp");
  EXPECT_TRUE(src.unsaved);
  EXPECT_EQ(src.frames, std::uint64_t(kLength));
  EXPECT_EQ(f.audio_of(c).num_channels(), 2u);
  EXPECT_EQ(f.engine.undo_stack().back().label, "DarodEduzi Process");
  ASSERT_TRUE(f.engine.execute("edit.undo", json::object()));
  // One undo brings back the old clip and also takes the added source out again, leaving the
  // single source of the fixture.
  EXPECT_EQ(f.clip(), audio(kClip, kStart, kLength));
  EXPECT_EQ(f.engine.session().sources.size(), 1u);
}

// The clip's own audio is rendered: fades, clip gain and envelope, mute and
// clip effects stay out of it. Gain and envelope go unless the operation
// keeps the level; the fades, the mute and the effects stay on the clip.
TEST(DarodEduziProcess, TransformsTheClipsOwnAudio) {
  const float minus6 = float(std::pow(10.0, -6.0 / 20.0));
  // The peak is taken over the clip's span and over both channels together, since normalizing
  // applies one factor to both and keeps their balance.
  float tone_peak = 0.0f;
  for (std::size_t i = 0; i < std::size_t(kLength); ++i)
    tone_peak = std::max({tone_peak, std::abs(sample(0, i)), std::abs(sample(1, i))});
  // Normalizing aims at -0.1 dB, about 0.989. With the tone's peak of 0.5 the factor comes to
  // about 1.977.
  const float to_peak = float(std::pow(10.0, -0.1 / 20.0)) / tone_peak;
  const struct {
    std::string_view process;
    json params;
    // The wanted sample for a channel and a frame of the new audio. The two extreme gain rows show
    // the limits: -200 dB gives plain zeros, and 500 dB is held at 96 dB, a factor of about 63096.
    // The unknown key `other` does not disturb the latter.
    std::function<float(std::size_t, std::size_t)> expected;
    // True for `duplicate` and `invert`. `reverse` drops gain and envelope too, although it merely
    // reorders the samples.
    bool keeps_gain;
  } cases[] = {
      {"duplicate", json::object(), [](std::size_t c, std::size_t i) { return sample(c, i); }, true},
      {"invert", json::object(), [](std::size_t c, std::size_t i) { return -sample(c, i); }, true},
      {"reverse", json::object(), [](std::size_t c, std::size_t i) { return sample(c, kLength - 1 - i); }, false},
      {"gain", json{{"db", -6}}, [&](std::size_t c, std::size_t i) { return sample(c, i) * minus6; }, false},
      {"gain", json{{"db", -200}}, [](std::size_t, std::size_t) { return 0.0f; }, false},
      {"gain", json{{"db", 500}, {"other", "x"}},
       [](std::size_t c, std::size_t i) { return sample(c, i) * float(std::pow(10.0, 96.0 / 20.0)); }, false},
      {"normalize", json::object(), [&](std::size_t c, std::size_t i) { return sample(c, i) * to_peak; }, false},
  };
  for (const auto& k : cases) {
    model::Clip c = audio(kClip, kStart, kLength);
    // These settings would all alter the sound if they were rendered: the 4 dB gain alone would
    // scale the samples by about 1.58, and the mute would silence them. Matching the bare tone
    // below proves they were left out.
    c.gain_db = 4.0f;
    c.gain_env = {{0, -3.0f}, {2000, 2.0f}};
    c.fade_in.len = 300;
    c.fade_out.len = 500;
    c.muted = true;
    Fixture f({c});
    // The effect setting is stored under the clip's id, 10, so it goes on applying to the
    // processed clip because that clip keeps the id.
    f.engine.session_mut().edit.values["clip_fx.10.gain"] = -20.0;
    auto r = f.engine.execute("darodeduzi.process", json{{"process", k.process}, {"params", k.params}});
    ASSERT_TRUE(r) << r.error().display();
    const model::Clip& made = f.clip();
    const model::DecodedAudio& a = f.audio_of(made);
    ASSERT_EQ(a.frames(), std::size_t(kLength)) << k.process;
    // Every seventh frame is compared, 686 per channel, which keeps the number of assertions down.
    // The tolerance grows with the expected value, because at +96 dB the samples reach about
    // 31500, where neighbouring floats lie about 0.002 apart.
    for (std::size_t ch = 0; ch < 2; ++ch)
      for (std::size_t i = 0; i < std::size_t(kLength); i += 7)
        ASSERT_NEAR(a.channels[ch][i], k.expected(ch, i), 1e-5 * std::max(1.0f, std::abs(k.expected(ch, i))))
            << k.process << " " << k.params.dump() << " " << ch << ":" << i;
    EXPECT_EQ(made.gain_db, k.keeps_gain ? 4.0f : 0.0f) << k.process;
    EXPECT_EQ(made.gain_env.size(), k.keeps_gain ? 2u : 0u) << k.process;
    EXPECT_EQ(made.fade_in.len, 300);
    EXPECT_EQ(made.fade_out.len, 500);
    EXPECT_TRUE(made.muted);
    EXPECT_EQ(f.engine.session().edit.values.at("clip_fx.10.gain"), -20.0);
  }
}

TEST(DarodEduziProcess, BuiltInProcessorsRunWithTheListedParameters) {
  // `gain` without `db` runs the built-in Gain processor.
  Fixture f;
  // The key `gain` instead of `db` selects the other path: 6 dB on the 0.5 peak gives about 0.998.
  ASSERT_TRUE(f.engine.execute("darodeduzi.process", json{{"process", "gain"}, {"params", {{"gain", 6}}}}));
  EXPECT_NEAR(peak(f.audio_of(f.clip())), 0.5f * float(std::pow(10.0, 6.0 / 20.0)), 1e-3);

  // The generator over named clips replaces their audio by its signal.
  Fixture g;
  // Naming a clip keeps the generator on the clip path: the existing clip is replaced in place and
  // no range or track is needed.
  auto r = g.engine.execute("darodeduzi.process",
                            json{{"process", "signal_generator"}, {"clip", kClip}, {"params", {{"level", -6}}}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ((*r)["processed"], 1);
  EXPECT_EQ(g.clip().name, "clip 10-signgene");
  EXPECT_NEAR(peak(g.audio_of(g.clip())), float(std::pow(10.0, -6.0 / 20.0)), 1e-2);
}

TEST(DarodEduziProcess, StretchingOperationsChangeTheLengthAndClearWhatTheyCover) {
  const struct {
    std::string_view process;
    json params;
    // The wanted length of the new clip. A ratio multiplies the length and a speed divides it:
    // speed 2 gives 2400, and speed 0.01, held at 0.25, gives 19200. A pitch shift keeps the
    // length.
    std::int64_t length;
  } cases[] = {
      {"time_stretch", json{{"ratio", 2}}, 2 * kLength},
      {"time_stretch", json{{"ratio", 10}}, 4 * kLength},  // held at 4
      {"time_stretch", json::object(), kLength},
      {"varispeed", json{{"speed", 2}}, kLength / 2},
      {"varispeed", json{{"speed", 0.01}}, 4 * kLength},  // held at 0.25
      {"pitch_shift", json{{"semitones", 12}}, kLength},
  };
  for (const auto& k : cases) {
    // Clip 11 starts at 5800, exactly where clip 10 ends, so any growth of clip 10 runs into it.
    Fixture f({audio(kClip, kStart, kLength), audio(11, kStart + kLength, 6000)});
    auto r = f.engine.execute("darodeduzi.process", json{{"process", k.process}, {"params", k.params}});
    ASSERT_TRUE(r) << r.error().display();
    EXPECT_EQ(f.clip().length, k.length) << k.process << " " << k.params.dump();
    EXPECT_EQ(f.audio_of(f.clip()).frames(), std::size_t(k.length));
    // The following clip (up to 11800) loses what the longer clip now covers.
    const std::int64_t end = kStart + k.length;
    const auto& clips = f.engine.session().track_by_id(f.track)->playlists[0].clips;
    // Ratio 2 ends the clip at 10600, so clip 11 is trimmed to the 1200 samples up to 11800. A
    // length of 19200 ends at 20200 and covers clip 11 entirely, so it is removed.
    if (end >= 11800) {
      EXPECT_EQ(clips.size(), 1u);
    } else {
      ASSERT_EQ(clips.size(), 2u);
      // When the clip shrinks, the follower stays at 5800 and is not pulled into the gap, hence
      // the maximum.
      EXPECT_EQ(clips[1].start, std::max(kStart + kLength, end));
      EXPECT_EQ(clips[1].start + clips[1].length, 11800);
    }
  }
}

// The stretch of a stretched clip is in the rendered audio: the new clip
// plays it unstretched, so it sounds as the clip did.
TEST(DarodEduziProcess, TheNewClipIsUnstretched) {
  // A nonzero offset is set along with the stretch, so the check also covers where in the source
  // the rendering begins.
  model::Clip c = audio(kClip, kStart, kLength, 120);
  c.stretch = 1.5;
  Fixture f({c});
  const auto before = mix::render_track_range(f.engine.session(), f.track, kStart, kStart + kLength);
  ASSERT_TRUE(f.engine.execute("darodeduzi.process", json{{"process", "duplicate"}}));
  // With the stretch already in the samples, a clip still set to 1.5 would stretch them a second
  // time.
  EXPECT_EQ(f.clip().stretch, 1.0);
  const auto after = mix::render_track_range(f.engine.session(), f.track, kStart, kStart + kLength);
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t ch = 0; ch < before.size(); ++ch)
    for (std::size_t i = 0; i < before[ch].size(); ++i) ASSERT_FLOAT_EQ(after[ch][i], before[ch][i]) << ch << ":" << i;
}

// A clip made shorter keeps its fades and sync point within its length.
TEST(DarodEduziProcess, FadesAreCutToTheNewLength) {
  model::Clip c = audio(kClip, kStart, kLength);
  c.fade_in.len = 3000;
  c.fade_out.len = 4000;
  c.sync_point = 2000;
  Fixture f({c});
  ASSERT_TRUE(f.engine.execute("darodeduzi.process", json{{"process", "time_stretch"}, {"params", {{"ratio", 0.25}}}}));
  const model::Clip& made = f.clip();
  ASSERT_EQ(made.length, kLength / 4);
  // Ratio 0.25 leaves 1200 samples. Each fade is cut on its own to that length and their sum is
  // not limited, so both then span the whole clip.
  EXPECT_EQ(made.fade_in.len, kLength / 4);
  EXPECT_EQ(made.fade_out.len, kLength / 4);
  // A sync point of 2000 lies past the new end at 1200; it goes back to 0 and not to the end.
  EXPECT_EQ(made.sync_point, 0);
}

TEST(DarodEduziProcess, ClipsThatAreNotAudioAreSkipped) {
  Fixture f({edit::testing::midi(kClip, kStart, kLength)});
  const auto before = f.engine.session_ptr();
  // A MIDI clip and an id that names no clip are both passed over without an error, so the command
  // succeeds with a count of 0.
  auto r = f.engine.execute("darodeduzi.process", json{{"process", "reverse"}, {"clips", {kClip, 999}}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (json{{"processed", 0}, {"process", "reverse"}}));
  EXPECT_EQ(*f.engine.session_ptr(), *before);

  // `plugin` names the process when `process` is not a text.
  Fixture g({audio(kClip, kStart, kLength), audio(11, 9000, 100)});
  auto two =
      g.engine.execute("darodeduzi.process", json{{"process", 3}, {"plugin", "reverse"}, {"clips", {11, kClip}}});
  ASSERT_TRUE(two) << two.error().display();
  EXPECT_EQ(*two, (json{{"processed", 2}, {"process", "reverse"}}));
  // Position 1 on the track is clip 11, which starts later, although the command named it first.
  EXPECT_EQ(g.clip(1).name, "clip 11-reve");
}

TEST(DarodEduziProcess, RefusalsLeaveTheSessionAsItWas) {
  const std::string bad = "bad parameters for `darodeduzi.process`: ";
  // The render limit counts samples over all channels, so a stereo clip may have half as many
  // frames. The rows go one frame over it, and the messages give the limit in seconds at 48 kHz.
  // Ratio 4 divides it by four, from 5592 s to 1398 s, because the output has to fit as well.
  const std::int64_t stereo_limit = std::int64_t(mix::kMaxRenderSamples / 2);
  const struct {
    std::vector<model::Clip> clips;
    // An empty `clips` array counts as a choice of no clips and does not fall back to the selected
    // clip 10. Process names are matched with their case, so `Reverse` is unknown.
    json params;
    std::string expected;
  } cases[] = {
      {{audio(kClip, kStart, kLength)}, json::object(), bad + "`process` required"},
      {{audio(kClip, kStart, kLength)},
       json{{"process", "clap:com.example.x"}},
       bad + "unknown process `clap:com.example.x`"},
      {{audio(kClip, kStart, kLength)}, json{{"process", "Reverse"}}, bad + "unknown process `Reverse`"},
      {{audio(kClip, kStart, kLength)},
       json{{"process", "reverse"}, {"clips", json::array()}},
       bad + "select audio clips first"},
      {{audio(kClip, kStart, stereo_limit + 1)},
       json{{"process", "reverse"}},
       bad + "`clip 10` is too long to process (at most 5592 s)"},
      {{audio(kClip, kStart, stereo_limit)},
       json{{"process", "time_stretch"}, {"params", {{"ratio", 4}}}},
       bad + "`clip 10` is too long to process (at most 1398 s)"},
      // A refusal after a first clip was replaced undoes it.
      {{audio(11, 0, 100), audio(kClip, kStart, stereo_limit + 1)},
       json{{"process", "invert"}, {"clips", {11, kClip}}},
       bad + "`clip 10` is too long to process (at most 5592 s)"},
      {{audio(kClip, kStart, kLength)},
       json{{"process", "signal_generator"}, {"tracks", {"M"}}, {"start", 0}, {"end", 48000}},
       bad + "select an audio track to generate on"},
      {{audio(kClip, kStart, kLength)},
       json{{"process", "signal_generator"}, {"tracks", {"T"}}, {"start", 0}, {"end", stereo_limit + 1}},
       bad + "`T` is too long to generate on (at most 5592 s)"},
  };
  for (const auto& c : cases) {
    Fixture f(c.clips);
    const auto before = f.engine.session_ptr();
    auto r = f.engine.execute("darodeduzi.process", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.expected);
    EXPECT_EQ(*f.engine.session_ptr(), *before) << c.params.dump();
    // A refused command leaves no undo step either, even in the row where its first clip had
    // already been processed.
    EXPECT_TRUE(f.engine.undo_stack().empty());
  }
  // With nothing selected, an empty range falls through to the clip path.
  Fixture f;
  // Clearing the clip selection matters here: with clip 10 still selected, the clip path would
  // have a clip to work on instead of refusing.
  f.engine.session_mut().edit.selected_clips = {};
  f.engine.session_mut().edit.selected_tracks = {f.track};
  auto r = f.engine.execute("darodeduzi.process", json{{"process", "signal_generator"}});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), bad + "select audio clips first");
}

TEST(DarodEduziGenerate, MakesOneClipOnEachAudioTrackOverTheRange) {
  Fixture f(std::vector<model::Clip>{});
  const std::uint64_t second =
      *f.engine.session_mut().add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Mono");
  auto& edit = f.engine.session_mut().edit;
  // The fixture selects clip 10 although the track is empty here, so the selection is cleared
  // before the range is set.
  edit.selected_clips = {};
  edit.selected_tracks = {f.track};
  // The command gives no `start` or `end`, so this selection supplies the range: 50000 - 2000 =
  // 48000 samples. The tracks do come from the command and override the selected one.
  edit.selection = model::Range{2000, 50000};
  auto r = f.engine.execute(
      "darodeduzi.process",
      json{{"process", "signal_generator"}, {"tracks", {"Mono", "M", "T"}}, {"params", {{"level", -12}}}});
  ASSERT_TRUE(r) << r.error().display();
  ASSERT_EQ((*r)["clips"].size(), 2u);
  EXPECT_EQ((*r)["processed"], 2);
  EXPECT_EQ((*r)["process"], "signal_generator");
  const struct {
    std::uint64_t track;
    std::string name;
    std::size_t channels;
  } expected[] = {{second, "Mono-signgene", 1}, {f.track, "T-signgene", 2}};
  // Clips follow the order in which the command names the tracks, and the MIDI track `M` between
  // them is passed over. Each new source takes its channel count from its track, one for `Mono`
  // and two for `T`.
  for (std::size_t i = 0; i < 2; ++i) {
    const model::Clip& c = edit::testing::clip_at(f.engine.session(), expected[i].track, 0);
    EXPECT_EQ(c.id, (*r)["clips"][i].get<std::uint64_t>());
    EXPECT_EQ(c.name, expected[i].name);
    EXPECT_EQ(c.start, 2000);
    EXPECT_EQ(c.length, 48000);
    EXPECT_EQ(f.source_of(c).name, expected[i].name);
    EXPECT_EQ(f.audio_of(c).num_channels(), expected[i].channels);
    EXPECT_NEAR(peak(f.audio_of(c)), float(std::pow(10.0, -12.0 / 20.0)), 1e-2);
  }
  ASSERT_TRUE(f.engine.execute("edit.undo", json::object()));
  EXPECT_TRUE(f.engine.session().track_by_id(f.track)->playlists[0].clips.empty());
}

}  // namespace darodeduzi_test
}  // namespace dravelin::cmd::darodeduzi
