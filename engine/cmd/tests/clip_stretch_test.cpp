// The stretch render and the commands on it: tempo conform, pitch-shift
// removal and the stretch of a clip onto the timeline selection.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>
#include <vector>

#include "clip_stretch_fixture.hpp"
#include "cmd/clip_stretch.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace {

using cmd::testing::ok;
using edit::testing::audio;
using edit::testing::kSource;
using engine::Engine;
using nlohmann::json;
using stretch_fixture::kClip;
using stretch_fixture::only_clip;
using stretch_fixture::source_by_id;
using stretch_fixture::source_of;
using stretch_fixture::StretchSession;

// The amount of source read is the clip's length divided by its stretch, and the ratio is the
// target over that amount. A 4800 clip at stretch 2.0 reads 2400 samples, so a target of 4800
// means a ratio of 2. Whatever the ratio rounds to, the new source has exactly the target length
// in each channel.
TEST(StretchToLength, RendersExactlyTheTargetAsANewUnsavedSource) {
  struct Case {
    std::int64_t offset;
    double stretch;
    std::int64_t length;
    std::int64_t target;
  };
  const Case cases[] = {
      {0, 1.0, 4800, 9600},         // twice as long
      {0, 2.0, 4800, 4800},         // plays 2400 source samples, made 4800 long with the pitch kept
      {0, 1.0, 4801, 1000},         // shortened
      {46000, 1.0, 4800, 7000},     // runs past the source's end: zeros there
      {-500, 1.0, 480, 480},        // reads from 0
      {0, std::nan(""), 480, 960},  // an unusable stretch counts as 1
  };
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 0, c.length, c.offset));
    f.clip().stretch = c.stretch;
    // A copy, so the clip passed in stays put while the call adds a source to the session.
    const model::Clip clip = f.clip();
    auto id = stretch_to_length(f.session, "clip.remove_pitch_shift", clip, c.target);
    // Two layers are checked: the outer one tells a refusal from success, the inner one whether
    // anything was rendered. Hence `**id` for the new source's id.
    ASSERT_TRUE(id && *id) << c.target;
    const model::Source* src = source_by_id(f.session, **id);
    ASSERT_NE(src, nullptr);
    EXPECT_EQ(src->name, "clip 10-TCE");
    EXPECT_EQ(src->path, "Audio Files/clip 10-TCE.wav");
    EXPECT_TRUE(src->unsaved);
    EXPECT_EQ(src->frames, std::uint64_t(c.target));
    EXPECT_EQ(src->channels, 2);
    const auto& buf = *f.session.source_audio.at(**id);
    for (const auto& ch : buf.channels) EXPECT_EQ(ch.size(), std::size_t(c.target)) << c.target;
    if (c.offset == 46000) {
      // 2000 source samples remain, stretched by 7000/4800: the tail is silent.
      EXPECT_NE(buf.channels[0][100], 0.0f);
      // The 2000 samples that remain become about 2917 (2000 * 7000 / 4800), so index 100 lies in
      // the tone and index 6999 well past its end.
      EXPECT_EQ(buf.channels[0][c.target - 1], 0.0f);
    }
  }
}

// A MIDI clip and a clip whose audio is not loaded are no errors: the call succeeds, returns no id
// and adds no source. Callers have to handle that third outcome besides a new id and a refusal.
TEST(StretchToLength, NothingWithoutLoadedAudio) {
  StretchSession f;
  model::Session s = f.session;
  model::Clip midi = edit::testing::midi(kClip, 0, 480);
  const auto none = [](const auto& r) { return r.has_value() && !r->has_value(); };
  EXPECT_TRUE(none(stretch_to_length(s, "x", midi, 960)));
  // Clears the audio of the copy `s`; `f.session` stays as it was and serves as the reference for
  // the last check.
  s.source_audio.clear();
  EXPECT_TRUE(none(stretch_to_length(s, "x", f.clip(), 960)));
  EXPECT_EQ(s.sources, f.session.sources);
}

// Refusals made before any audio is read: a session at `rate` with a source
// of `channels` channels (the loaded audio is short; a clip reading far past
// it would otherwise be padded out in full).
TEST(StretchToLength, RefusesOversizedAndOutOfRangeStretches) {
  // Three limits are tested, in the order they are applied: target length, ratio, amount read. A
  // target of 172,800,001 from a 4800 clip breaks the ratio limit as well, yet the message is
  // about the length.
  struct Case {
    std::uint32_t rate;
    std::size_t channels;
    std::int64_t length;
    double stretch;
    std::int64_t target;
    std::string message;
  };
  // 2^28 is 268,435,456 samples, the most a target may have. At 48 kHz the 3600 s limit is reached
  // first, at 172,800,000 samples; at 96 kHz 2^28 samples last 2796 s, so that becomes the limit
  // in the message.
  const std::int64_t k28 = std::int64_t{1} << 28;
  // The ratio is target * stretch / length: 479 / 4800 is 0.0998 and 48001 / 4800 is just over 10,
  // so both are refused although the message shows a rounded value on the limit. The last three
  // cases fit a limit of 2^29 samples read, counted over the channels: 5592 s for one channel at
  // 96 kHz or two at 48 kHz, 1864 s for three at 96 kHz.
  const Case cases[] = {
      {48000, 2, 4800, 1.0, 0, "the target length must be between 1 sample and 3600 s"},
      {48000, 2, 4800, 1.0, 172'800'001, "the target length must be between 1 sample and 3600 s"},
      {96000, 2, 4800, 1.0, k28 + 1, "the target length must be between 1 sample and 2796 s"},
      {48000, 2, 4800, 1.0, 479, "stretch ratio 0.100 is outside 0.1..10"},  // 0.0998 shown rounded
      {48000, 2, 4800, 0.05, 4800, "stretch ratio 0.050 is outside 0.1..10"},
      {48000, 2, 4800, 1.0, 48001, "stretch ratio 10.000 is outside 0.1..10"},
      // Reading 2.7e9 samples of one channel for a target of 2^28.
      {96000, 1, k28, 0.1, k28, "`clip 10` is too long to stretch (at most 5592 s)"},
      {48000, 2, 270'000'000, 1.0, 172'800'000, "`clip 10` is too long to stretch (at most 5592 s)"},
      // Three channels of the longest target.
      {96000, 3, k28 / 2, 0.5, k28, "`clip 10` is too long to stretch (at most 1864 s)"},
  };
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 0, c.length), "polyphonic", c.channels);
    f.session.sample_rate = c.rate;
    f.clip().stretch = c.stretch;
    // Taken before the call, to show that a refusal leaves no half-added source behind.
    const model::Session before = f.session;
    auto r = stretch_to_length(f.session, "clip.remove_pitch_shift", f.clip(), c.target);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().display(), "bad parameters for `clip.remove_pitch_shift`: " + c.message);
    EXPECT_EQ(f.session, before);
  }
}

// ---- Tempo conform ----------------------------------------------------------

TEST(ConformToTempo, RecordsTheTempoAndFollowsTempoChanges) {
  // At stretch 2.0 these 2000 samples play 1000 of the source, which is the natural length the
  // command works from.
  StretchSession f(audio(kClip, 0, 2000));
  f.clip().stretch = 2.0;
  f.clip().fade_in.len = 1500;
  Engine e(f.session);
  // No records: the session tempo is the clip's, so the clip returns to its
  // natural length.
  json r = ok(e, "clip.conform_to_tempo", json::object());
  EXPECT_EQ(r, json::parse(R"({"clips":[{"bpm":120.0,"clip":10,"source_bpm":120.0,"stretch":1.0}]})"));
  EXPECT_EQ(only_clip(e.session(), f.track).length, 1000);
  EXPECT_EQ(only_clip(e.session(), f.track).stretch, 1.0);
  // The fade of 1500 no longer fits in the shortened clip and is cut to its length.
  EXPECT_EQ(only_clip(e.session(), f.track).fade_in.len, 1000);
  // The clip's own tempo and natural length are kept in the session's edit values under its id.
  // Later runs start from them, so repeated conforming does not build on an already stretched
  // length.
  EXPECT_EQ(e.session().edit.values.at("clip.bpm.10"), 120.0);
  EXPECT_EQ(e.session().edit.values.at("clip.len0.10"), 1000.0);

  // At 60 bpm the recorded 120 doubles the length.
  model::Session slower = e.session();
  // The records travel with the copied session. The second run therefore finds 120 as the source
  // tempo, and 120 / 60 gives stretch 2.0 and a length of 1000 * 2.
  slower.tempo.tempos.front().bpm = 60.0;
  e.set_session(slower);
  r = ok(e, "clip.conform_to_tempo", json::object());
  EXPECT_EQ(r["clips"][0]["stretch"], 2.0);
  EXPECT_EQ(r["clips"][0]["source_bpm"], 120.0);
  EXPECT_EQ(only_clip(e.session(), f.track).length, 2000);
  EXPECT_EQ(only_clip(e.session(), f.track).stretch, 2.0);
}

// Stretch is the source tempo over the session tempo, held between 0.05 and 20, and the new length
// is the natural length times that. For 1000 over 120 the stretch is 8.333 and 1000 samples become
// 8333. A `source_bpm` that is no number is passed over, and the session tempo takes its place.
TEST(ConformToTempo, SourceBpmAndClamps) {
  struct Case {
    double session_bpm;
    json source_bpm;
    double stretch;
    std::int64_t length;
  };
  const Case cases[] = {
      {120.0, 5.0, 0.05, 50},  // 5 / 120 = 0.0417, clamped to 0.05
      {120.0, 1000.0, 1000.0 / 120.0, 8333},
      {40.0, 1000.0, 20.0, 20000},  // 25 clamped to 20
      {120.0, 60.0, 0.5, 500},
      {120.0, "fast", 1.0, 1000},  // not a number: ignored
  };
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 0, 1000));
    f.session.tempo.tempos.front().bpm = c.session_bpm;
    Engine e(f.session);
    json r = ok(e, "clip.conform_to_tempo", {{"source_bpm", c.source_bpm}});
    EXPECT_DOUBLE_EQ(r["clips"][0]["stretch"].get<double>(), c.stretch) << c.source_bpm;
    EXPECT_EQ(only_clip(e.session(), f.track).length, c.length) << c.source_bpm;
  }
}

// The reply follows the order of the `clips` parameter, not the timeline, and leaves out what was
// skipped: of 12 (MIDI), 11 (locked), 13, 10 and 99 (no such clip), just 13 and 10 remain.
TEST(ConformToTempo, SkipsLockedAndMidiClipsAndReadsTheTempoAtTheClip) {
  model::Session s = StretchSession(audio(kClip, 0, 1000)).session;
  model::Clip locked = audio(11, 2000, 1000);
  locked.edit_locked = true;
  edit::testing::add_track(s, {edit::testing::midi(12, 0, 1000), locked, audio(13, 96000, 1000)});
  // Clip 13 starts exactly where the new tempo begins and already takes it: 120 / 60 doubles its
  // length to 2000. Clip 10 at 0 still sees 120 and keeps stretch 1.
  ASSERT_TRUE(s.tempo.set_tempo(3840, 60.0));  // from bar 2 (96000 samples)
  Engine e(s);
  json r = ok(e, "clip.conform_to_tempo", {{"clips", {12, 11, 13, 10, 99}}, {"source_bpm", 120}});
  ASSERT_EQ(r["clips"].size(), 2u);
  EXPECT_EQ(r["clips"][0]["clip"], 13);
  EXPECT_EQ(r["clips"][0]["bpm"], 60.0);
  EXPECT_EQ(r["clips"][1]["bpm"], 120.0);
  EXPECT_EQ(e.session().find_clip(13)->length, 2000);
  EXPECT_EQ(e.session().find_clip(11)->length, 1000);
  EXPECT_EQ(e.session().find_clip(11)->stretch, 1.0);
}

// ---- Pitch-shift removal ------------------------------------------------------

TEST(RemovePitchShift, ReRendersVariSpeedClipsOnly) {
  // `rendered` is the number of clips the reply should report.
  struct Case {
    double stretch;
    bool loaded;
    std::uint64_t rendered;
  };
  const Case cases[] = {
      {2.0, true, 1}, {0.5, true, 1},  {1.0000000001, true, 0},  // within 1e-9 of 1
      {1.0, true, 0}, {2.0, false, 0},                           // audio not loaded: left as it is
  };
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 1000, 4800, 300));
    f.clip().stretch = c.stretch;
    f.clip().fade_out.len = 100;
    // A pitch value stored for the clip is dropped in every case here, including those where
    // nothing is rendered.
    f.session.edit.values["clip.pitch.10"] = 3.0;
    if (!c.loaded) f.session.source_audio.clear();
    // Copied before the command, so that a clip that was not rendered can be compared as a whole.
    const model::Clip old = f.clip();
    Engine e(f.session);
    EXPECT_EQ(ok(e, "clip.remove_pitch_shift", json::object()), (json{{"clips", c.rendered}})) << c.stretch;
    EXPECT_FALSE(e.session().edit.values.contains("clip.pitch.10"));
    const model::Clip& now = only_clip(e.session(), f.track);
    if (c.rendered == 0) {
      EXPECT_EQ(now, old);
      continue;
    }
    // The stretch now lives in the rendered audio, so the clip plays it at 1.0 from offset 0
    // instead of 300. Position, length and fade stay: at 2.0 the clip read 2400 samples, and the
    // new source holds 4800.
    EXPECT_EQ(now.stretch, 1.0);
    EXPECT_EQ(stretch_fixture::offset_of(now), 0);
    EXPECT_NE(source_of(now), kSource);
    EXPECT_EQ(now.start, 1000);
    EXPECT_EQ(now.length, 4800);
    EXPECT_EQ(now.fade_out.len, 100);
    EXPECT_EQ(source_by_id(e.session(), source_of(now))->frames, 4800u);
  }
}

// ---- Stretching onto the timeline selection ------------------------------------

TEST(TceToTimeline, ScalesTheClipOntoTheSelection) {
  // The clip is 48000 long, so a range of 96000 gives ratio 2 and one of 24000 gives 0.5. Fades,
  // sync point and gain points are scaled by the same ratio. In the second case `start` and `end`
  // are given in reverse and are put in order, making 6000 to 30000.
  struct Case {
    json params;             // besides the clip
    model::Range selection;  // the timeline selection
    std::int64_t start, length;
    double ratio;
    std::int64_t fade_in, fade_out, sync;
  };
  const Case cases[] = {
      {json::object(), {10000, 106000}, 10000, 96000, 2.0, 2000, 600, 96000},
      {{{"start", 30000}, {"end", 6000}}, {}, 6000, 24000, 0.5, 500, 150, 25000},
  };
  for (const Case& c : cases) {
    StretchSession f(audio(kClip, 1000, 48000));
    f.clip().fade_in.len = 1000;
    f.clip().fade_out.len = 300;
    // Scaled first, then held to the new length: 50000 becomes 100000 and is cut to 96000, or
    // becomes 25000 and is cut to 24000.
    f.clip().sync_point = 50000;  // beyond the clip
    // The odd position 1001 brings out the rounding: halved it is 500.5, which becomes 501.
    f.clip().gain_env = {{0, -3.0f}, {1001, 2.0f}};
    f.session.edit.timeline_selection = c.selection;
    // Nothing is selected beforehand, so the selection checked at the end comes from the command.
    f.session.edit.selected_clips = {};
    Engine e(f.session);
    json params = c.params;
    params["clip"] = kClip;
    const json r = ok(e, "edit.tce_to_timeline", params);
    const model::Clip& now = only_clip(e.session(), f.track);
    EXPECT_EQ(r["clip"], kClip);
    EXPECT_EQ(r["ratio"], c.ratio);
    EXPECT_EQ(r["source"], source_of(now));
    EXPECT_EQ(now.start, c.start);
    EXPECT_EQ(now.length, c.length);
    EXPECT_EQ(stretch_fixture::offset_of(now), 0);
    EXPECT_EQ(now.fade_in.len, c.fade_in);
    EXPECT_EQ(now.fade_out.len, c.fade_out);
    EXPECT_EQ(now.sync_point, std::min(c.sync, c.length));
    EXPECT_EQ(now.gain_env,
              (std::vector<model::GainPoint>{{0, -3.0f}, {std::int64_t(std::round(1001 * c.ratio)), 2.0f}}));
    EXPECT_EQ(e.session().edit.selected_clips, std::vector<std::uint64_t>{kClip});
    const model::Source* src = source_by_id(e.session(), source_of(now));
    EXPECT_EQ(src->path, "Audio Files/clip 10-TCE.wav");
    EXPECT_EQ(src->frames, std::uint64_t(c.length));
    for (const auto& ch : e.session().source_audio.at(src->id)->channels) EXPECT_EQ(ch.size(), std::size_t(c.length));
  }
}

// Ids without a clip and MIDI clips are passed over: 99 and 20 come first in the list, yet the
// audio clip is used.
TEST(TceToTimeline, PicksTheFirstListedAudioClip) {
  model::Session s = StretchSession(audio(kClip, 0, 4800)).session;
  edit::testing::add_track(s, {edit::testing::midi(20, 0, 100)});
  s.edit.timeline_selection = {0, 9600};
  Engine e(s);
  EXPECT_EQ(ok(e, "edit.tce_to_timeline", {{"clips", {99, 20, kClip}}})["clip"], kClip);
}

TEST(TceToTimeline, Refusals) {
  StretchSession f(audio(kClip, 0, 4800));
  f.session.edit.timeline_selection = {0, 9600};
  edit::testing::add_track(f.session, {edit::testing::midi(20, 0, 100)});
  model::Clip locked = audio(21, 0, 100);
  locked.time_locked = true;
  // Its source 7 has no audio loaded, which is refused here, whereas `clip.remove_pitch_shift`
  // leaves such a clip as it is.
  model::Clip unloaded = audio(22, 200, 100, 0, 7);
  edit::testing::add_track(f.session, {locked, unloaded});
  const std::string p = "bad parameters for `edit.tce_to_timeline`: ";
  // `start` and `end` take precedence over the selection set above. An empty range and one
  // starting before 0 count as no selection. The very long range also breaks the ratio limit, but
  // the target length is checked first.
  const cmd::testing::Refusal cases[] = {
      {"edit.tce_to_timeline", {{"start", 500}, {"end", 500}}, p + "make a timeline selection first"},
      {"edit.tce_to_timeline", {{"start", -10}, {"end", 500}}, p + "make a timeline selection first"},
      {"edit.tce_to_timeline", {{"clip", 20}}, p + "select an audio clip"},
      {"edit.tce_to_timeline", {{"clip", 99}}, p + "select an audio clip"},
      {"edit.tce_to_timeline", {{"clip", 21}}, p + "the clip is locked"},
      {"edit.tce_to_timeline", {{"clip", 22}}, p + "the clip's audio is not loaded"},
      {"edit.tce_to_timeline",
       {{"start", 0}, {"end", 172'800'001}},
       p + "the target length must be between 1 sample and 3600 s"},
      {"edit.tce_to_timeline", {{"start", 0}, {"end", 48001}}, p + "stretch ratio 10.000 is outside 0.1..10"},
  };
  cmd::testing::expect_refusals(f.session, cases);
  model::Session empty = f.session;
  // With neither a selection nor `start` and `end` there is no range to stretch onto.
  empty.edit.timeline_selection = {};
  const cmd::testing::Refusal none[] = {
      {"edit.tce_to_timeline", {{"clip", kClip}}, p + "make a timeline selection first"}};
  cmd::testing::expect_refusals(empty, none);
}

TEST(ClipStretchCommands, RefusalsLeaveSessionAndUndo) {
  StretchSession f(audio(kClip, 0, 4800));
  // Removing the pitch shift keeps the clip's length, so the ratio equals the stretch, and 0.05
  // lies below the lowest ratio of 0.1.
  f.clip().stretch = 0.05;
  const std::int64_t k28 = std::int64_t{1} << 28;
  StretchSession huge(audio(kClip, 0, k28), "polyphonic", 1);
  huge.session.sample_rate = 96000;
  // The ratio of 0.1 is just allowed, so the refusal comes from the amount read: 2^28 / 0.1 is
  // about 2.7e9 samples.
  huge.clip().stretch = 0.1;
  // clang-format off
  const cmd::testing::Refusal cases[] = {
      {"clip.remove_pitch_shift", json::object(),
       "bad parameters for `clip.remove_pitch_shift`: stretch ratio 0.050 is outside 0.1..10"},
      {"clip.conform_to_tempo", {{"source_bpm", 4}}, "bad parameters for `clip.conform_to_tempo`: source_bpm must be 5..1000"},
      {"clip.conform_to_tempo", {{"source_bpm", 1000.5}},
       "bad parameters for `clip.conform_to_tempo`: source_bpm must be 5..1000"},
  };
  // clang-format on
  cmd::testing::expect_refusals(f.session, cases);
  const cmd::testing::Refusal too_long[] = {
      {"clip.remove_pitch_shift", json::object(),
       "bad parameters for `clip.remove_pitch_shift`: `clip 10` is too long to stretch (at most 5592 s)"},
  };
  cmd::testing::expect_refusals(huge.session, too_long);
}

}  // namespace
}  // namespace dravelin::clip
