// Silence and transient analysis of tracks over the real track render: the
// analysis range, strip silence (core and command), transients (and the
// commands that separate, tab and detect beats at them) and audio as MIDI,
// each with its refusals and what it must leave alone.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <numbers>
#include <string>
#include <vector>

#include "cmd/edit_analysis.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::edit {
namespace {
namespace edit_analysis_test {

using engine::Engine;
using nlohmann::json;
using testing::add_track;
using testing::audio;
using testing::bad;
using testing::base_session;
using testing::C;
using testing::layout;
using testing::midi;
using testing::run;
using P = std::vector<std::int64_t>;

// The sessions here are set to this rate, so positions in samples and times in seconds convert by
// kSecond.
constexpr std::uint32_t kRate = 48000;
// Signed 64-bit because products of it get large: a day, 86400 * kSecond, is 4,147,200,000 samples
// and does not fit in 32 bits.
constexpr std::int64_t kSecond = kRate;

// A stretch of the source at one level: every sample in [start, end) is `level`.
struct Burst {
  // Positions are frames of the source, not of the timeline; the two agree when a clip at 0 plays
  // the source from 0.
  std::int64_t start, end;
  float level;
};

// Source 1 (mono, `frames` long): silence with the bursts.
void set_source(model::Session& s, std::int64_t frames, const std::vector<Burst>& bursts) {
  // Replaces the audio stored for the source and leaves its entry in the session's source list
  // alone. Bursts have to lie within `frames`, since the loop writes by index without clamping;
  // where two overlap, the later one wins.
  model::AudioBuffer b;
  b.sample_rate = kRate;
  b.channels = {std::vector<float>(std::size_t(frames), 0.0f)};
  for (const Burst& x : bursts)
    for (std::int64_t i = x.start; i < x.end; ++i) b.channels[0][std::size_t(i)] = x.level;
  s.source_audio[testing::kSource] = model::share_audio(std::move(b));
}

// A decaying 1.5 kHz click, 20 ms long, at each position of a mono source.
model::SharedAudio clicks(std::int64_t frames, const P& at) {
  // The cosine starts at its crest, so the onset falls exactly on the given position at level 0.9.
  // By the end of the 960 frames the decay has brought it to about 0.002. A click near the end of
  // the buffer is cut off there.
  model::AudioBuffer b;
  b.sample_rate = kRate;
  b.channels = {std::vector<float>(std::size_t(frames), 0.0f)};
  for (const std::int64_t p : at)
    for (std::int64_t i = 0; i < kSecond / 50 && p + i < frames; ++i) {
      const float t = float(i) / float(kRate);
      b.channels[0][std::size_t(p + i)] =
          0.9f * std::exp(-t * 300.0f) * std::cos(2.0f * std::numbers::pi_v<float> * 1500.0f * t);
    }
  return model::share_audio(std::move(b));
}

// Sets the session rate explicitly, so that kSecond samples of timeline are one second in the
// commands that take milliseconds or report seconds.
model::Session session_at_rate() {
  model::Session s = base_session();
  s.sample_rate = kRate;
  return s;
}

// Works on its own copy, so it can wrap a clip inside an initialiser list.
model::Clip muted(model::Clip c) {
  c.muted = true;
  return c;
}

// Each found position lies within 1 ms of the wanted one.
void expect_near(const P& found, const P& want) {
  // The sizes are checked first because the loop indexes `found` by the size of `want`. A mismatch
  // leaves this helper but not the calling test. The tolerance of 1 ms is 48 samples.
  ASSERT_EQ(found.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(double(found[i]), double(want[i]), kSecond / 1000.0);
}

// ---------------------------------------------------------------------------
// The analysis range and its helpers

TEST(TrackContentEnd, CutsTheRangeToOneSecondAfterTheContent) {
  model::Session s = session_at_rate();
  // The clips are listed with the later one first, so the content end has to be the largest clip
  // end, 3000, and not that of the last clip in the list.
  const std::uint64_t t = add_track(s, {audio(1, 1000, 2000), audio(2, 500, 100)});
  const std::uint64_t empty = add_track(s, {});
  struct Case {
    const char* what;
    std::uint64_t track;
    std::int64_t start, end;
    model::Range want;
  };
  // 3000 + 48000 = 51000. Both ends of a range are held to this, so one that starts beyond it
  // becomes empty at 51000. A track without clips has its content end at 0, which leaves the first
  // second.
  const std::int64_t e = 3000 + kSecond;
  const Case cases[] = {
      {"inside", t, 100, 900, {100, 900}},
      {"an end far beyond is cut", t, 0, 10 * kSecond, {0, e}},
      {"a start beyond is moved back", t, 5 * kSecond, 10 * kSecond, {e, e}},
      {"a negative start is 0", t, -500, 200, {0, 200}},
      {"an end before the start", t, 800, 300, {800, 800}},
      {"no clips: one second", empty, 0, 10 * kSecond, {0, kSecond}},
      {"no such track: empty at the start", 999, 700, 900, {700, 700}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(track_content_end(s, c.track, c.start, c.end), c.want);
  }
}

TEST(ClipSpans, UnmutedAudioPartsInsideTheRange) {
  // In the range 20 to 350, clip 1 gives 20 to 100 and clip 4 gives 300 to 350. The muted clip 2
  // and the MIDI clip give nothing, and clip 5 lies outside.
  const std::vector<model::Clip> clips = {audio(1, 0, 100), muted(audio(2, 50, 100)), midi(3, 0, 500),
                                          audio(4, 300, 100), audio(5, 900, 10)};
  EXPECT_EQ(clip_spans_in_range(clips, {20, 350}), (std::vector<model::Range>{{20, 100}, {300, 350}}));

  // A clip goes when it lies wholly inside one gap: clips 1 and 5 match theirs exactly. Clip 2
  // reaches from 50 to 150, past the gap that ends at 100, and stays.
  std::vector<model::Clip> list = clips;
  const std::vector<model::Range> gaps = {{0, 100}, {290, 399}, {900, 910}};
  remove_clips_inside(list, gaps);  // 4 ends at 400, past its gap
  EXPECT_EQ(layout(list), (std::vector<C>{{2, 50, 100}, {3, 0, 500}, {4, 300, 100}}));
}

// ---------------------------------------------------------------------------
// Strip silence: the core

struct StripCase {
  const char* what;
  std::vector<Burst> bursts;  // in the source, which clip 1 plays from 0
  std::vector<model::Clip> clips;
  // The scanned range on the timeline. Clips are cut at its edges, and what lies outside stays.
  std::int64_t start, end;
  float threshold_db;
  // All three are in samples here; the command converts them from milliseconds.
  std::int64_t min_silence, pad_before, pad_after;
  // The returned count of sounding regions, which can differ from the number of clips left: a
  // silent clip gives 0 regions while its parts outside the range remain.
  std::uint64_t regions;
  // Id, start and length of each clip left on the track.
  std::vector<C> after;
};

TEST(StripSilenceRegions, KeepsTheSoundingRegionsAndRemovesTheSilence) {
  constexpr std::int64_t kLong = 3 * kSecond;
  // clang-format off
  const StripCase cases[] = {
      {"a burst from 1.0 to 1.2 s keeps 0.995 .. 1.22 s",
       {{kSecond, kSecond * 6 / 5, 0.5f}},
       {audio(1, 0, kLong)},
       0, kLong, -48.0f, 2400, 240, 960,
       1, {{100, 47760, 58560 - 47760}}},
      {"a silent clip is cut at the range edges and removed inside",
       {},
       {audio(1, 0, kLong)},
       kSecond, 2 * kSecond, -48.0f, 2400, 240, 960,
       0, {{1, 0, kSecond}, {101, 2 * kSecond, kSecond}}},
      {"a single click keeps pad + 1 + pad",
       {{kSecond, kSecond + 1, 1.0f}},
       {audio(1, 0, kLong)},
       0, kLong, -48.0f, 2400, 240, 960,
       1, {{100, kSecond - 240, 240 + 1 + 960}}},
      {"bursts no farther apart than the minimum silence make one region",
       {{1000, 2000, 0.5f}, {3999, 5000, 0.5f}},
       {audio(1, 0, kLong)},
       0, kLong, -48.0f, 2000, 0, 0,
       1, {{100, 1000, 4000}}},
      {"bursts farther apart make two",
       {{1000, 2000, 0.5f}, {4000, 5000, 0.5f}},
       {audio(1, 0, kLong)},
       0, kLong, -48.0f, 2000, 0, 0,
       2, {{100, 1000, 1000}, {102, 4000, 1000}}},
      {"a NaN threshold is -48 dB: -46 dB is loud, -50 dB is not",
       {{1000, 2000, 0.005f}, {9000, 10000, 0.003f}},
       {audio(1, 0, kLong)},
       0, kLong, std::numeric_limits<float>::quiet_NaN(), 0, 0, 0,
       1, {{100, 1000, 1000}}},
      {"-200 dB: every non-zero sample is loud",
       {{1000, 2000, 1e-7f}},
       {audio(1, 0, kLong)},
       0, kLong, -200.0f, 0, 0, 0,
       1, {{100, 1000, 1000}}},
      {"a muted clip is not scanned and goes with the silence",
       {{1000, 2000, 0.5f}},
       {audio(1, 0, 5000), muted(audio(2, 10000, 5000))},
       0, kLong, -48.0f, 0, 0, 0,
       1, {{100, 1000, 1000}}},
  };
  // clang-format on
  for (const StripCase& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = session_at_rate();
    set_source(s, kLong, c.bursts);
    const std::uint64_t t = add_track(s, c.clips);
    // Fixing the next id makes the surviving pieces predictable. Each cut gives its right-hand
    // part a new id: for bursts at 1000 and 4000 the four cuts hand out 100 to 103, the regions
    // are 100 and 102, and 101 and 103 go with the silence.
    s.next_id = 100;
    auto r = strip_silence_regions(s, t, c.start, c.end, c.threshold_db, c.min_silence, c.pad_before, c.pad_after);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, c.regions);
    EXPECT_EQ(layout(s, t), c.after);
  }
}

// A 64-channel track is scanned in chunks of 262144 frames: a burst across a
// chunk edge stays one region, and the gap between two clips (not rendered)
// still moves the positions on.
TEST(StripSilenceRegions, ChunkEdgesAndGapsBetweenClipsKeepThePositions) {
  // The first burst, 262000 to 262300, straddles the chunk edge at 262144. The second lies after
  // the gap from 300000 to 400000, so positions that failed to count the gap would place it 100000
  // samples too early.
  model::Session s = session_at_rate();
  set_source(s, 600000, {{262000, 262300, 0.5f}, {500000, 500100, 0.5f}});
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(7), "Field");
  // Out of order on purpose; the second clip plays the source where it lies.
  s.track_by_id_mut(t)->playlists.at(0).clips = {audio(2, 400000, 200000, 400000), audio(1, 0, 300000)};
  // With ids from 100 on, the result shows that the two regions came from four cuts: 101 and 103
  // were the silent remainders.
  s.next_id = 100;
  // Minimum silence and padding are 0, so nothing can bridge or hide a break at the chunk edge: a
  // region split there would raise the count to 3.
  auto r = strip_silence_regions(s, t, 0, 600000, -48.0f, 0, 0, 0);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, 2u);
  EXPECT_EQ(layout(s, t), (std::vector<C>{{100, 262000, 300}, {102, 500000, 100}}));
}

TEST(StripSilenceRegions, LeavesTracksOtherThanAudioAlone) {
  model::Session s = session_at_rate();
  const std::uint64_t keys = add_track(s, {midi(1, 0, kSecond, {testing::note(0, 960)})}, model::TrackKind::Midi);
  const std::uint64_t synth = add_track(s, {midi(2, 0, kSecond)}, model::TrackKind::Instrument);
  const std::uint64_t video = add_track(s, {audio(3, 0, kSecond)}, model::TrackKind::Video);
  const model::Session before = s;
  // The list ends with an id that names no track. That too is a success with 0 regions and not an
  // error, like the MIDI, instrument and video tracks.
  for (const std::uint64_t t : {keys, synth, video, std::uint64_t{999}}) {
    auto r = strip_silence_regions(s, t, 0, 10 * kSecond, -48.0f, 2400, 240, 960);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, 0u);
  }
  EXPECT_EQ(s, before);
}

TEST(StripSilenceRegions, RefusesMoreThanADayOfClips) {
  model::Session s = session_at_rate();
  // The limit is on the summed clip lengths: the first clip alone is exactly a day, and the single
  // sample of the second takes the sum over it. The range of two days takes in both clips.
  const std::int64_t day = 86400 * kSecond;
  const std::uint64_t t = add_track(s, {audio(1, 0, day), audio(2, day, 1)}, model::TrackKind::Audio, "Long");
  const auto r = strip_silence_regions(s, t, 0, 2 * day, -48.0f, 0, 0, 0);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), bad("edit.strip_silence", "`Long` has more than a day of clips to scan"));
  // The refusal comes before any cut, so both clips are still whole.
  EXPECT_EQ(layout(s, t), (std::vector<C>{{1, 0, day}, {2, day, 1}}));
}

// ---------------------------------------------------------------------------
// Strip silence: the command

TEST(StripSilenceCommand, DefaultsClampsAndOneUndoStep) {
  // At 48 kHz the defaults come to 2400 samples of silence, 240 before and 960 after. The first
  // row's gap, 48100 to 50499, is 2399 samples, one short of the minimum, so its bursts join. The
  // threshold rows pick levels that tell the clamp from the raw value: 1.5 is above 0 dB but below
  // 10 dB, and 1e-6 is below -96 dB but above -200 dB.
  struct Case {
    const char* what;
    json params;
    std::vector<Burst> bursts;
    // The number the command reports, which counts the sounding regions kept.
    std::uint64_t clips;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"defaults: -48 dB, 50 ms, 5 ms before, 20 ms after", json::object(),
       {{kSecond, kSecond + 100, 0.5f}, {kSecond + 2499, kSecond + 2600, 0.5f}},
       1, {{100, kSecond - 240, 2600 + 240 + 960}}},
      {"threshold 10 is 0 dB", {{"threshold_db", 10}}, {{1000, 2000, 1.5f}}, 1, {{100, 760, 1000 + 240 + 960}}},
      {"threshold -200 is -96 dB", {{"threshold_db", -200}}, {{1000, 2000, 1e-6f}}, 0, {}},
      {"a string counts as the default", {{"pad_before_ms", "x"}, {"pad_after_ms", 0}}, {{1000, 2000, 0.5f}},
       1, {{100, 760, 1240}}},
      {"milliseconds are clamped to 0", {{"pad_before_ms", -5}, {"pad_after_ms", -1}}, {{1000, 2000, 0.5f}},
       1, {{100, 1000, 1000}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = session_at_rate();
    set_source(s, 3 * kSecond, c.bursts);
    const std::uint64_t t = add_track(s, {audio(1, 0, 3 * kSecond)});
    s.next_id = 100;
    // The rows give neither tracks nor a range, so the command takes both from the edit selection.
    s.edit.selected_tracks = {t};
    s.edit.selection = {0, 3 * kSecond};
    Engine e(s);
    const model::Session before = e.session();
    EXPECT_EQ(run(e, "edit.strip_silence", c.params), (json{{"clips", c.clips}}));
    EXPECT_EQ(layout(e.session(), t), c.after);
    // The cuts and removals of a run make up a single undo step, so one undo has to bring back the
    // uncut clip.
    EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Strip Silence"});
    testing::expect_undo_restores(e, before);
  }
}

TEST(StripSilenceCommand, SumsTheTracksAndFailsWhole) {
  model::Session s = session_at_rate();
  set_source(s, 3 * kSecond, {{1000, 2000, 0.5f}, {9000, 10000, 0.5f}});
  const std::uint64_t a = add_track(s, {audio(1, 0, 3 * kSecond)});
  const std::uint64_t b = add_track(s, {audio(2, 0, 3 * kSecond)});
  const std::int64_t day = 86400 * kSecond;
  // One sample over the day limit. The refused run further down lists this track second, so the
  // refusal arrives when track `a` has already been stripped.
  const std::uint64_t huge = add_track(s, {audio(3, 0, day + 1)}, model::TrackKind::Audio, "Huge");
  Engine e(s);
  // Each track has two bursts 7000 samples apart, far more than the 480 samples of `min_length_ms`
  // 10, so each gives two regions and the command reports their sum, 4.
  const json two = {{"tracks", {a, b}}, {"start", 0}, {"end", 3 * kSecond}, {"min_length_ms", 10}};
  EXPECT_EQ(run(e, "edit.strip_silence", two), (json{{"clips", 4}}));

  // A second engine on the same starting session, which the first engine's command has not
  // touched.
  Engine f(s);
  const model::Session before = f.session();
  const auto r = f.execute("edit.strip_silence", {{"tracks", {a, huge}}, {"start", 0}, {"end", 2 * day}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), bad("edit.strip_silence", "`Huge` has more than a day of clips to scan"));
  EXPECT_EQ(f.session(), before);  // the first track's strip is undone too
  EXPECT_TRUE(f.undo_stack().empty());
}

// ---------------------------------------------------------------------------
// Transients

struct ClickFixture {
  // Shared by the transient tests. A test may still change the session before handing it to an
  // Engine; the fixture itself runs no command.
  model::Session session = session_at_rate();
  std::uint64_t track = 0;
  // Clicks in the source at 0.5, 1.0 and 1.5 s; the clip plays 0.25 .. 2 s of it from 1 s on.
  ClickFixture() {
    session.source_audio[testing::kSource] = clicks(2 * kSecond, {kSecond / 2, kSecond, kSecond * 3 / 2});
    // The clip starts at 1 s and plays the source from 0.25 s, so a click in the source lands 0.75
    // s later on the timeline: 0.5, 1.0 and 1.5 s become 1.25, 1.75 and 2.25 s.
    track = add_track(session, {audio(1, kSecond, kSecond * 7 / 4, kSecond / 4)}, model::TrackKind::Audio, "Drums");
    session.next_id = 100;
    // Commands called without `tracks` work on this track.
    session.edit.selected_tracks = {track};
  }
  // The clicks on the timeline.
  static P positions() { return {kSecond * 5 / 4, kSecond * 7 / 4, kSecond * 9 / 4}; }
};

TEST(DetectTransients, PositionsOnTheTimeline) {
  ClickFixture f;
  struct Case {
    const char* what;
    std::int64_t start, end;
    P want;
  };
  // The clip ends at 2.75 s, so analysis stops at 3.75 s. A range from 4 s on is therefore empty
  // and finds nothing, while an equal start and end is read as the whole session and finds all
  // three.
  const P all = ClickFixture::positions();
  const Case cases[] = {
      {"the whole track", 0, 10 * kSecond, all},
      {"start equal to end: the whole session", 5, 5, all},
      {"a part of the range", kSecond * 3 / 2, 3 * kSecond, {all[1], all[2]}},
      {"beyond the content plus one second", 4 * kSecond, 10 * kSecond, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto found = detect_transients(f.session, f.track, c.start, c.end, 0.5f);
    ASSERT_TRUE(found.has_value()) << found.error();
    expect_near(*found, c.want);
  }
  // A missing track gives an empty list rather than an error.
  EXPECT_EQ(detect_transients(f.session, 999, 0, kSecond, 0.5f), P{});
}

// The analysis renders the whole range at once: a range whose render would
// pass 2^29 samples is refused, not cut short.
TEST(DetectTransients, RefusesARangeTooLongToAnalyse) {
  // The limit counts samples over all channels: stereo may have 2^28 frames, about 5592 s, and 64
  // channels 2^23 frames, about 175 s. The one-second tail after the content counts too, so the
  // second row asks for 9,048,000 frames where 8,388,608 are allowed.
  struct Case {
    model::ChannelFormat format;
    std::int64_t clip_length;
    const char* message;  // empty: analysed
  };
  // The longest stereo clip that still fits once the tail is added; the first row takes one sample
  // more.
  const std::int64_t stereo_limit = (std::int64_t{1} << 28) - kSecond;  // with the one-second tail
  const Case cases[] = {
      {model::ChannelFormat::Kind::Stereo, stereo_limit + 1, "`Long` is too long to analyse (at most 5592 s)"},
      {model::ChannelFormat::ambisonics(7), 9'000'000, "`Long` is too long to analyse (at most 175 s)"},
      {model::ChannelFormat::Kind::Mono, 10 * kSecond, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    model::Session s = session_at_rate();
    // The refusals depend on lengths and channel counts, so no audio is needed, and no huge buffer
    // has to be made.
    s.source_audio.clear();
    const std::uint64_t t = *s.add_track(model::TrackKind::Audio, c.format, "Long");
    s.track_by_id_mut(t)->playlists.at(0).clips = {audio(1, 0, c.clip_length)};
    // The end of 2^40 is far beyond the limit, yet the mono row is analysed, because the range is
    // first cut to the content plus one second, here 11 s.
    const auto found = detect_transients(s, t, 0, std::int64_t{1} << 40, 0.5f);
    if (*c.message == '\0') {
      EXPECT_TRUE(found.has_value());
    } else {
      ASSERT_FALSE(found.has_value());
      // The error is the bare text. A command that passes it on puts its own `bad parameters`
      // prefix in front, as the command tests check.
      EXPECT_EQ(found.error(), c.message);
    }
  }
}

TEST(SeparateAtTransients, CutsAtTheClicksOfEachTrack) {
  ClickFixture f;
  const std::uint64_t other = add_track(f.session, {audio(2, 0, kSecond, 0, 2)});  // no audio: no clicks
  Engine e(f.session);
  const model::Session before = e.session();
  const json r = run(e, "edit.separate_at_transients",
                     {{"tracks", {f.track, other}}, {"start", 0}, {"end", 10 * kSecond}, {"sensitivity", 7}});
  // Three cuts are counted on the first track; the other track is searched as well but has no
  // clicks to cut at.
  EXPECT_EQ(r, (json{{"separated", 3}}));
  P starts;
  for (const C& c : layout(e.session(), f.track)) starts.push_back(c.start);
  // Three cuts leave four pieces. The first still starts where the clip did, so the remaining
  // starts are the click positions.
  ASSERT_EQ(starts.size(), 4u);
  EXPECT_EQ(starts[0], kSecond);
  expect_near(P(starts.begin() + 1, starts.end()), ClickFixture::positions());
  EXPECT_EQ(layout(e.session(), other), (std::vector<C>{{2, 0, kSecond}}));
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"At Transients"});
  testing::expect_undo_restores(e, before);

  // A sensitivity that is no number counts as 0.5, and one above 1 as 1.
  const json same[][2] = {{"high", 0.5}, {7, 1}, {-3, 0}};
  // Each pair holds a value as given and the one it should count as. -3 is held at 0, the lower
  // end of the range.
  for (const auto& pair : same) {
    SCOPED_TRACE(pair[0].dump());
    // Both engines start from the same session and so hand out the same ids, which lets the whole
    // sessions be compared, not just the replies.
    Engine g(f.session);
    Engine h(f.session);
    const json range = {{"start", 0}, {"end", 10 * kSecond}};
    json a = range, b = range;
    a["sensitivity"] = pair[0];
    b["sensitivity"] = pair[1];
    EXPECT_EQ(run(g, "edit.separate_at_transients", a), run(h, "edit.separate_at_transients", b));
    EXPECT_EQ(g.session(), h.session());
  }
}

TEST(SeparateAtTransients, RefusesATrackTooLongToAnalyse) {
  model::Session s = session_at_rate();
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(7), "Field");
  // 9,048,000 frames with the tail, times 64 channels, is 579,072,000 samples, above the limit of
  // 2^29 = 536,870,912.
  s.track_by_id_mut(t)->playlists.at(0).clips = {audio(1, 0, 9'000'000)};
  s.source_audio.clear();
  Engine e(s);
  const model::Session before = e.session();
  const auto r = e.execute("edit.separate_at_transients", {{"tracks", {t}}, {"start", 0}, {"end", 10'000'000}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), bad("edit.separate_at_transients", "`Field` is too long to analyse (at most 175 s)"));
  // The error of the detector ends the command, and the track's clip is left uncut.
  EXPECT_EQ(e.session(), before);
}

TEST(TabToTransient, TheProgramsRowFindsTheClicks) {
  ClickFixture f;
  f.session.edit.tab_to_transient = true;
  // An empty selection at 1.1 s serves as the cursor, 0.15 s before the first click at 1.25 s.
  f.session.edit.selection = {kSecond + kSecond / 10, kSecond + kSecond / 10};
  Engine e(f.session);
  const json r = run(e, "edit.tab");
  const std::int64_t at = r["selection"]["start"].get<std::int64_t>();
  EXPECT_NEAR(double(at), double(ClickFixture::positions()[0]), kSecond / 1000.0);
  // The playhead moves along with the selection, to the very same sample.
  EXPECT_EQ(e.session().edit.playhead, at);
}

TEST(BeatDetective, TheProgramsRowAnalysesTheRender) {
  // Clicks every 0.6 s from 0.25 s: 100 bpm.
  model::Session s = session_at_rate();
  P at;
  // Seven clicks fit, at 0.25, 0.85, 1.45, 2.05, 2.65, 3.25 and 3.85 s. A spacing of 0.6 s is 60 /
  // 0.6 = 100 beats per minute.
  for (std::int64_t p = kSecond / 4; p < 4 * kSecond; p += kSecond * 3 / 5) at.push_back(p);
  s.source_audio[testing::kSource] = clicks(4 * kSecond, at);
  const std::uint64_t t = add_track(s, {audio(1, 0, 4 * kSecond)});
  s.edit.selected_tracks = {t};
  Engine e(s);
  const json r = run(e, "event.beat_detective", {{"start", 0}, {"end", 4 * kSecond}, {"set_tempo", true}});
  EXPECT_EQ(r["count"], at.size());
  EXPECT_EQ(r["bpm"], 100.0);
  expect_near(r["beats"].get<P>(), at);
  // With `set_tempo` the found tempo becomes the only event in the map, placed at 0 and not at the
  // first beat.
  EXPECT_EQ(e.session().tempo.tempos, (std::vector<model::TempoEvent>{{0, 100.0}}));

  // A track the detector refuses fails the command.
  const std::uint64_t field = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(7), "Field");
  s.track_by_id_mut(field)->playlists.at(0).clips = {audio(2, 0, 9'000'000)};
  Engine g(s);
  // Track `t` could be analysed on its own; the 64-channel track beside it is enough to refuse the
  // whole command.
  const auto refused = g.execute("event.beat_detective", {{"tracks", {t, field}}, {"start", 0}, {"end", 10'000'000}});
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display(), bad("event.beat_detective", "`Field` is too long to analyse (at most 175 s)"));
}

// ---------------------------------------------------------------------------
// Audio as MIDI

// A 440 Hz tone (A4, note 69) from `from` to `to` in every channel, the
// second channel inverted when `cancel`.
model::SharedAudio tone(std::int64_t frames, std::int64_t from, std::int64_t to, bool stereo, bool cancel) {
  // The tone fills [from, to), so equal ends give plain silence. `cancel` has an effect in stereo
  // alone, where the two channels then add up to zero at each frame.
  model::AudioBuffer b;
  b.sample_rate = kRate;
  b.channels.assign(stereo ? 2 : 1, std::vector<float>(std::size_t(frames), 0.0f));
  for (std::int64_t i = from; i < to; ++i) {
    const float v = 0.5f * std::sin(2.0f * std::numbers::pi_v<float> * 440.0f * float(i) / float(kRate));
    b.channels[0][std::size_t(i)] = v;
    if (stereo) b.channels[1][std::size_t(i)] = cancel ? -v : v;
  }
  return model::share_audio(std::move(b));
}

// The clip ends at 3 s, so the range from 1 s to 100 s is cut at 4 s and 3 s are copied. The tone
// begins 0.5 s into the clip, which is also 0.5 s into the copied range.
TEST(CopyAudioAsMidi, PutsTheTrackedNotesOnTheClipboard) {
  model::Session s = session_at_rate();
  s.source_audio[testing::kSource] = tone(2 * kSecond, kSecond / 2, kSecond * 3 / 2, false, false);
  const std::uint64_t t = add_track(s, {audio(1, kSecond, 2 * kSecond)});
  s.edit.selected_tracks = {t};
  Engine e(s);
  const model::Session before = e.session();
  // The range reaches past the content: it ends one second after the clip.
  const json r = run(e, "edit.copy_audio_as_midi", {{"start", kSecond}, {"end", 100 * kSecond}});
  EXPECT_EQ(r, (json{{"length", 3 * kSecond}, {"notes", 1}}));
  const engine::Clipboard& board = *e.clipboard;
  EXPECT_EQ(board.length, 3 * kSecond);
  ASSERT_EQ(board.clips.size(), 1u);
  ASSERT_EQ(board.clips[0].size(), 1u);
  // The clipboard keeps one entry per track in both lists, so the automation has an entry for the
  // single track, with no lanes in it.
  ASSERT_EQ(board.automation, std::vector<std::vector<model::AutomationLane>>(1));
  const model::Clip& clip = board.clips[0][0];
  EXPECT_EQ(clip.name, "Audio as MIDI");
  // The clip belongs to no track yet: it has no id of its own, and its start counts from the
  // beginning of the copied range, not from 1 s on the timeline.
  EXPECT_EQ(clip.id, 0u);
  EXPECT_EQ(clip.start, 0);
  EXPECT_EQ(clip.length, 3 * kSecond);
  const auto& notes = testing::notes_of(clip);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].pitch, 69);
  EXPECT_EQ(notes[0].release_velocity, 64);
  // At 120 bpm one tick is 25 samples: the tone starts 0.5 s (960 ticks) in
  // and lasts about a second (1920 ticks).
  EXPECT_NEAR(double(notes[0].start), 960.0, 100.0);
  // At 25 samples a tick, the tolerance of 200 ticks is 5000 samples, about 0.1 s; the 100 ticks
  // allowed for the start are half of that.
  EXPECT_NEAR(double(notes[0].length), 1920.0, 200.0);
  // The copy changes the clipboard but neither the session nor the undo stack.
  EXPECT_EQ(e.session(), before);
  EXPECT_TRUE(e.undo_stack().empty());
}

TEST(CopyAudioAsMidi, SilenceAndCancellingChannelsGiveAnEmptyClip) {
  struct Case {
    const char* what;
    model::SharedAudio audio;
    std::int64_t start, end;
    // In the last row the content ends at 2 s and the range may reach 3 s, so a start at 9 s is
    // moved back and an empty range remains.
    std::int64_t length;  // of the analysed range and the clip
  };
  const Case cases[] = {
      {"silence", tone(2 * kSecond, 0, 0, false, false), 0, kSecond, kSecond},
      {"inverted channels", tone(2 * kSecond, 0, 2 * kSecond, true, true), 0, 2 * kSecond, 2 * kSecond},
      {"beyond the content", tone(2 * kSecond, 0, 2 * kSecond, false, false), 9 * kSecond, 10 * kSecond, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = session_at_rate();
    // The inverted row has a full-level tone in each channel and still gives no notes, because the
    // channels are mixed to one signal before tracking and cancel there.
    s.source_audio[testing::kSource] = c.audio;
    const std::uint64_t t = add_track(s, {audio(1, 0, 2 * kSecond)});
    Engine e(s);
    const json r = run(e, "edit.copy_audio_as_midi", {{"track", t}, {"start", c.start}, {"end", c.end}});
    EXPECT_EQ(r, (json{{"length", c.length}, {"notes", 0}}));
    ASSERT_EQ(e.clipboard->clips.size(), 1u);
    ASSERT_EQ(e.clipboard->clips[0].size(), 1u);
    // The clip is at least one sample long even when the analysed range is empty, so the clip
    // length and the reported length differ in that row.
    EXPECT_EQ(e.clipboard->clips[0][0].length, std::max<std::int64_t>(c.length, 1));
    EXPECT_TRUE(testing::notes_of(e.clipboard->clips[0][0]).empty());
  }
}

// Here an equal start and end is refused as an empty selection, unlike in detect_transients, where
// it means the whole session. A MIDI or aux track is refused by its kind, whatever it holds.
TEST(CopyAudioAsMidi, Refusals) {
  model::Session s = session_at_rate();
  const std::uint64_t a = add_track(s, {audio(1, 0, kSecond)});
  const std::uint64_t keys = add_track(s, {midi(2, 0, kSecond)}, model::TrackKind::Midi);
  const std::uint64_t aux = add_track(s, {}, model::TrackKind::Aux);
  const std::uint64_t field = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::ambisonics(7), "Field");
  s.track_by_id_mut(field)->playlists.at(0).clips = {audio(3, 0, 9'000'000)};
  // None of the refusals needs the audio itself, so it is dropped.
  s.source_audio.clear();
  const std::string_view id = "edit.copy_audio_as_midi";
  struct Case {
    json params;
    std::string message;
  };
  const Case cases[] = {
      {{{"track", a}, {"start", 500}, {"end", 500}}, bad(id, "select some audio first")},
      {{{"track", keys}, {"start", 0}, {"end", 500}}, bad(id, "select audio on an audio track")},
      {{{"track", aux}, {"start", 0}, {"end", 500}}, bad(id, "select audio on an audio track")},
      {{{"track", field}, {"start", 0}, {"end", 10'000'000}},
       bad(id, "`Field` is too long to analyse (at most 175 s)")},
  };
  Engine e(s);
  const model::Session before = e.session();
  // The clipboard is filled beforehand, so the final comparison can show that a refused copy
  // leaves the earlier content in place.
  e.clipboard = engine::Clipboard::create(s, 0, 7);
  const engine::Clipboard board = *e.clipboard;
  // The cases share one engine, so the checks after the loop cover the effect of all the refusals
  // together.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    const auto r = e.execute(id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
  }
  EXPECT_EQ(*e.clipboard, board);
  EXPECT_EQ(e.session(), before);
}

}  // namespace edit_analysis_test
}  // namespace
}  // namespace dravelin::edit
