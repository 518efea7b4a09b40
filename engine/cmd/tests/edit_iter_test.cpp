// The walks shared by the edit and clip commands: neighbour limits, track
// pairing, quantize offsets, uncovered boundaries, note edges, source
// windows, automation copies, coalescing point lists and the regroup choice.

#include <gtest/gtest.h>

#include "cmd/edit_iter.hpp"
#include "edit_fixtures.hpp"

namespace dravelin::edit {
namespace {

using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::midi;
using testing::note;

// ---------------------------------------------------------------------------
// Clip limits

TEST(NeighbourLimits, FoldOverTheOtherClips) {
  const model::Clip me = audio(5, 1000, 100);
  const std::vector<model::Clip> clips = {
      audio(1, 0, 600),    audio(2, 200, 500),  // end 700: the latest end before
      audio(3, 1000, 900),                      // same start: neither before nor after
      audio(5, 0, 5000),                        // the clip's own id
      audio(4, 1500, 10),  audio(6, 1200, 10),  // 1200: the earliest start after
  };
  EXPECT_EQ(previous_limit(me, clips, kI64Min), 700);
  EXPECT_EQ(previous_limit(me, clips, 800), 800);  // the starting value when larger
  EXPECT_EQ(previous_limit(me, {}, 3), 3);
  EXPECT_EQ(next_clip_start(me, clips, kI64Max), 1200);
  EXPECT_EQ(next_clip_start(me, clips, 1100), 1100);
  EXPECT_EQ(next_clip_start_in(clips, me, kI64Max), 1200);
}

// ---------------------------------------------------------------------------
// Track pairing

TEST(AcceptsClips, KindsThatTakeEachOthersClips) {
  using K = model::TrackKind;
  struct Case {
    K from, to;
    bool accepted;
  };
  const Case cases[] = {
      {K::Audio, K::Audio, true},     {K::Audio, K::Midi, false},    {K::Midi, K::Instrument, true},
      {K::Instrument, K::Midi, true}, {K::Video, K::Video, true},    {K::Video, K::Audio, false},
      {K::Aux, K::Aux, false},        {K::Folder, K::Folder, false}, {K::Midi, K::Audio, false},
  };
  for (const Case& c : cases) EXPECT_EQ(accepts_clips(c.from, c.to), c.accepted) << int(c.from) << " -> " << int(c.to);
}

TEST(MovePairStep, PairsInSessionOrderOrFails) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 10)});
  const std::uint64_t b = add_track(s, {audio(2, 0, 10), audio(3, 20, 10)});
  const std::uint64_t c = add_track(s, {});
  const std::uint64_t m = add_track(s, {midi(4, 0, 10)}, model::TrackKind::Midi);
  const std::uint64_t i = add_track(s, {}, model::TrackKind::Instrument);
  const std::vector<std::uint64_t> all = {a, b, c, m, i};
  const std::vector<std::uint64_t> without_c = {a, b, m, i};
  struct Case {
    const char* what;
    std::vector<std::uint64_t> clips;
    std::vector<std::uint64_t> candidates;
    std::int64_t distance;
    std::optional<TrackMap> expected;
  };
  const Case cases[] = {
      // The listed order does not matter: tracks come in session order.
      {"session order", {3, 1}, all, 1, TrackMap{{a, b}, {b, c}}},
      {"distance 0 pairs each track with itself", {1, 4}, all, 0, TrackMap{{a, a}, {m, m}}},
      {"backwards", {4}, all, -1, std::nullopt},  // MIDI onto audio
      {"MIDI onto Instrument", {4}, all, 1, TrackMap{{m, i}}},
      {"the candidates decide the index", {2}, without_c, 1, std::nullopt},  // b -> m
      {"past the end", {4}, all, 2, std::nullopt},
      {"before the start", {1}, all, -1, std::nullopt},
      {"a holder that is not a candidate", {1, 4}, {m, i}, 1, std::nullopt},
      {"no holder, no pairs", {99}, all, 3, TrackMap{}},
  };
  for (const Case& k : cases) EXPECT_EQ(move_pair_step(s, k.clips, k.candidates, k.distance), k.expected) << k.what;
}

// ---------------------------------------------------------------------------
// Boundary candidates

TEST(UncoveredBoundaries, SkipsPositionsACoveringSpanHolds) {
  const std::vector<model::Range> spans = {{0, 100}, {50, 200}, {300, 400}};
  const std::vector<std::int64_t> starts = {0, 50, 300};
  const std::vector<std::int64_t> ends = {100, 200, 400};
  // 100 lies inside [50, 200) and 50 inside [0, 100); an end equal to the
  // position does not cover it, nor does a span starting at it.
  EXPECT_EQ(uncovered_boundaries(spans, starts, ends), (std::vector<std::int64_t>{0, 200, 300, 400}));
  // The recorded ends decide: recorded as reaching 350, the second span
  // covers 200 and 300 too.
  const std::vector<std::int64_t> reaching = {100, 350, 400};
  EXPECT_EQ(uncovered_boundaries(spans, starts, reaching), (std::vector<std::int64_t>{0, 400}));
  EXPECT_EQ(uncovered_boundaries(spans, {}, {}), (std::vector<std::int64_t>{0, 100, 50, 200, 300, 400}));
}

// ---------------------------------------------------------------------------
// Automation copies

TEST(LaneCopiesInRange, EveryLaneInOrderWithPointsMovedToTheStart) {
  model::Track t;
  model::AutomationLane pan{model::AutoParam(model::auto_param::Pan{0}), {{50, -1.0f}, {100, 0.5f}, {200, 1.0f}}, true};
  model::AutomationLane vol{model::AutoParam(model::auto_param::Volume{}), {{10, -6.0f}}, false};
  model::AutomationLane none{model::AutoParam(model::auto_param::Mute{}), {}, true};
  t.automation = {pan, vol, none};
  const std::vector<model::AutomationLane> copies = lane_copies_in_range(t, 100, 200);
  ASSERT_EQ(copies.size(), 3u);
  EXPECT_EQ(copies[0], (model::AutomationLane{pan.param, {{0, 0.5f}}, true}));  // 200 is the end: left out
  EXPECT_EQ(copies[1], (model::AutomationLane{vol.param, {}, false}));
  EXPECT_EQ(copies[2], (model::AutomationLane{none.param, {}, true}));
}

}  // namespace
}  // namespace dravelin::edit

namespace dravelin::clip {
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;

// ---------------------------------------------------------------------------
// Quantizing

TEST(QuantizeDelta, NearerGridLineForTheSyncPoint) {
  model::Session s = base_session();
  s.edit.grid = model::GridValue{model::grid::Samples{1000}};
  auto with_sync = [](model::Clip c, std::int64_t sync) {
    c.sync_point = sync;
    return c;
  };
  add_track(s, {with_sync(audio(1, 1200, 600), 300),  // anchor 1500: half way, the earlier line
                with_sync(audio(2, 2300, 500), 500),  // sync point = length: the start 2300
                with_sync(audio(3, 3400, 500), 300),  // anchor 3700: the next line is nearer
                with_sync(audio(4, 5000, 500), -1),   // negative sync point: the start, on a line
                audio(5, 6999, 10)});
  struct Case {
    std::uint64_t clip;
    std::optional<std::int64_t> delta;
  };
  const Case cases[] = {{1, -500}, {2, -300}, {3, 300}, {4, 0}, {5, 1}, {99, std::nullopt}};
  for (const Case& c : cases) EXPECT_EQ(quantize_delta(s, c.clip), c.delta) << c.clip;
  const std::vector<std::uint64_t> ids = {3, 99, 1};
  const std::vector<std::pair<std::uint64_t, std::int64_t>> expected = {{3, 300}, {1, -500}};
  EXPECT_EQ(quantize_targets(s, ids), expected);
}

TEST(QuantizeDelta, NoteGridStepsFromTheBarLine) {
  // 120 bpm at 48 kHz: a quarter note is 24000 samples.
  model::Session s = base_session();
  s.edit.grid = model::GridValue{model::grid::Note{model::NoteValue::Quarter, false, false}};
  add_track(s, {audio(1, 30000, 100), audio(2, 36001, 100)});
  EXPECT_EQ(quantize_delta(s, 1), -6000);
  EXPECT_EQ(quantize_delta(s, 2), 11999);
}

// ---------------------------------------------------------------------------
// Source windows

TEST(SourceWindow, CountSamplesPerChannelPaddedWithZeros) {
  const std::vector<std::vector<float>> channels = {{1, 2, 3, 4}, {5}};
  using W = std::vector<std::vector<float>>;
  EXPECT_EQ(source_window(channels, 1, 2), (W{{2, 3}, {0, 0}}));
  EXPECT_EQ(source_window(channels, 2, 4), (W{{3, 4, 0, 0}, {0, 0, 0, 0}}));
  EXPECT_EQ(source_window(channels, 10, 1), (W{{0}, {0}}));
  EXPECT_EQ(source_window(channels, 0, 0), (W{{}, {}}));
  EXPECT_EQ(source_window(std::span<const std::vector<float>>(), 0, 5), W{});
}

// ---------------------------------------------------------------------------
// Regrouping

TEST(RegroupFold, MostClipsAndTheLaterGroupOnTies) {
  using Counts = std::map<std::uint64_t, std::size_t>;
  EXPECT_EQ(regroup_fold(Counts{{3, 2}, {7, 2}}), (std::pair<std::uint64_t, std::size_t>{7, 2}));
  EXPECT_EQ(regroup_fold(Counts{{3, 5}, {7, 2}, {9, 4}}), (std::pair<std::uint64_t, std::size_t>{3, 5}));
  EXPECT_EQ(regroup_fold(Counts{}), std::nullopt);
}

}  // namespace
}  // namespace dravelin::clip

namespace dravelin::tab {
namespace {

using edit::testing::midi;
using edit::testing::note;

TEST(NoteBoundaries, StartsAndEndsInsideTheClip) {
  // 120 bpm at 48 kHz: one tick is 25 samples. The clip covers [1000, 2000)
  // and its tick zero is tick 40 (sample 1000).
  const model::Clip clip = midi(1, 1000, 1000);
  const model::TempoMap tempo;
  const std::vector<model::Note> notes = {note(0, 10), note(30, 20), note(-50, 10), note(20, 20)};
  // note(0,10): 1000, 1250; note(30,20): 1750 (2250 is past the end);
  // note(-50,10): before the clip; note(20,20): 1500 (2000 is the end).
  EXPECT_EQ(note_boundaries(clip, notes, 40, tempo, 48000), (std::vector<std::int64_t>{1000, 1250, 1750, 1500}));

  // A tempo of 60 bpm from tick 960 doubles the tick length there.
  model::TempoMap slower;
  ASSERT_TRUE(slower.set_tempo(960, 60.0));
  const model::Clip late = midi(2, 24000, 100000);
  EXPECT_EQ(note_boundaries(late, std::vector<model::Note>{note(0, 960)}, 960, slower, 48000),
            (std::vector<std::int64_t>{24000, 72000}));
  // Ticks that do not fall on a whole sample are rounded: at 44.1 kHz one
  // tick is 22.96875 samples.
  EXPECT_EQ(note_boundaries(midi(3, 0, 1000), std::vector<model::Note>{note(1, 1)}, 0, tempo, 44100),
            (std::vector<std::int64_t>{23, 46}));
}

}  // namespace
}  // namespace dravelin::tab

namespace dravelin::automation {
namespace {

using edit::testing::audio;

model::Clip gained(model::Clip c, float db, std::vector<model::GainPoint> env = {}) {
  c.gain_db = db;
  c.gain_env = std::move(env);
  return c;
}

void expect_points(const std::vector<model::AutomationPoint>& got, const std::vector<model::AutomationPoint>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t k = 0; k < got.size(); ++k) {
    EXPECT_EQ(got[k].at, want[k].at);
    EXPECT_NEAR(got[k].value, want[k].value, 1e-5f) << got[k].at;
  }
}

TEST(Coalescing, VolumePlusClipGain) {
  const model::AutomationLane volume{
      model::AutoParam(model::auto_param::Volume{}), {{0, -10.0f}, {1000, -20.0f}}, true};
  const std::vector<model::Clip> clips = {gained(audio(1, 0, 400), -3.0f, {{0, 0.0f}, {200, -6.0f}}),
                                          gained(audio(2, 300, 400, 300), 5.0f), gained(audio(3, 900, 200), 1.0f)};
  const std::vector<std::int64_t> positions = {100, 350, 800, 1200};
  // 100: -11 + (-3 - 3); 350: the first clip holding it is clip 1 (envelope
  // held at -6); 800: between clips, nothing added; 1200: after the last
  // point and the last clip.
  expect_points(volume_plus_clip_gain(positions, &volume, 0.0f, clips),
                {{100, -17.0f}, {350, -22.5f}, {800, -18.0f}, {1200, -20.0f}});
  // Without a lane, or with a lane without points, the fader volume.
  const model::AutomationLane empty{volume.param, {}, true};
  const std::vector<model::AutomationPoint> fader = {{100, -8.0f}, {350, -11.0f}, {800, -2.0f}, {1200, -2.0f}};
  expect_points(volume_plus_clip_gain(positions, nullptr, -2.0f, clips), fader);
  expect_points(volume_plus_clip_gain(positions, &empty, -2.0f, clips), fader);
}

TEST(Coalescing, ClipGainPlusVolume) {
  const model::AutomationLane volume{
      model::AutoParam(model::auto_param::Volume{}), {{1000, 0.0f}, {2000, -10.0f}}, true};
  const model::Clip clip = gained(audio(1, 1000, 1000), 2.0f, {{500, 4.0f}});
  const std::vector<std::int64_t> positions = {0, 500, 1000};
  const std::vector<model::GainPoint> expected = {{0, 6.0f}, {500, 1.0f}, {1000, -4.0f}};
  EXPECT_EQ(clip_gain_plus_volume(clip, positions, &volume, 0.0f), expected);
  EXPECT_EQ(clip_gain_plus_volume(clip, positions, nullptr, -1.0f),
            (std::vector<model::GainPoint>{{0, 5.0f}, {500, 5.0f}, {1000, 5.0f}}));
}

TEST(Coalescing, MuteLanesHoldTheEarlierValue) {
  const model::AutomationLane mute{model::AutoParam(model::auto_param::Mute{}), {{0, 0.0f}, {100, 1.0f}}, true};
  const model::AutomationLane send_mute{
      model::AutoParam(model::auto_param::SendMute{2}), {{0, 0.0f}, {100, 1.0f}}, true};
  const model::AutomationLane pan{model::AutoParam(model::auto_param::Pan{0}), {{0, 0.0f}, {100, 1.0f}}, true};
  EXPECT_EQ(lane_value(&mute, 5.0f, 50), 0.0f);
  EXPECT_EQ(lane_value(&send_mute, 5.0f, 99), 0.0f);
  EXPECT_EQ(lane_value(&mute, 5.0f, 100), 1.0f);
  EXPECT_EQ(lane_value(&pan, 5.0f, 50), 0.5f);
  EXPECT_EQ(lane_value(&pan, 5.0f, -10), 0.0f);
  EXPECT_EQ(lane_value(nullptr, 5.0f, 50), 5.0f);
  EXPECT_EQ(envelope_value(audio(1, 0, 10), 3), 0.0f);
}

}  // namespace
}  // namespace dravelin::automation
