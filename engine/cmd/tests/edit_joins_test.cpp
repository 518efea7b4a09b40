// Fades and crossfades over a range, removing fades, healing and MIDI
// consolidation.

#include <gtest/gtest.h>

#include "cmd/edit_joins.hpp"
#include "cmd/placement.hpp"
#include "edit_fixtures.hpp"

namespace dravelin::edit {
namespace {

using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::clip_at;
using testing::layout;
using testing::midi;
using testing::note;
using testing::notes_of;

// SCurve differs from the Linear shape that faded() gives, so comparing a whole Fade also shows
// whether fade_range applied the shape it was handed.
constexpr auto kShape = model::FadeShape::SCurve;

model::Fade fade(std::int64_t len) { return model::Fade{len, kShape, 0.0f}; }

// A length of 0 still leaves Linear and 0.3 in the fade. The clip is taken by value, so the
// argument stays as it was.
model::Clip faded(model::Clip c, std::int64_t in, std::int64_t out) {
  c.fade_in = model::Fade{in, model::FadeShape::Linear, 0.3f};
  c.fade_out = model::Fade{out, model::FadeShape::Linear, 0.3f};
  return c;
}

// A short second source (2000 frames) for clips with little material left.
model::Session session_with_short_source() {
  // The tests use audio(1, 0, 1000, 950, 2) with this source: it plays frames 950 to 1950 of the
  // 2000, which leaves 50 frames to extend into at the tail.
  model::Session s = base_session();
  model::Source src;
  src.id = 2;
  src.frames = 2000;
  s.sources.push_back(src);
  return s;
}

struct Expected {
  C clip;
  std::int64_t fade_in;
  std::int64_t fade_out;
};

// Reads the clips in the order the active playlist stores them, so comparing the result checks
// order as well as positions and fade lengths. Shapes are dropped here and need a separate check.
// The track must exist, because the playlist pointer is used unchecked.
std::vector<Expected> joins(const model::Session& s, std::uint64_t track) {
  std::vector<Expected> out;
  for (const model::Clip& c : active_playlist(s, track)->clips)
    out.push_back(Expected{C{c.id, c.start, c.length}, c.fade_in.len, c.fade_out.len});
  return out;
}

// GoogleTest finds this by argument-dependent lookup and prints the values when a comparison of
// Expected vectors fails, instead of raw bytes.
void PrintTo(const Expected& e, std::ostream* os) {
  testing::PrintTo(e.clip, os);
  *os << " in " << e.fade_in << " out " << e.fade_out;
}
bool operator==(const Expected& a, const Expected& b) {
  return a.clip == b.clip && a.fade_in == b.fade_in && a.fade_out == b.fade_out;
}

// In the first case clip 1 has 50 spare frames and grows to end at 1050, while clip 2 has 30
// frames before its offset and starts at 970. The fades run to the range edges: 1050 - 900 = 150
// out and 1100 - 970 = 130 in. MIDI has nothing to extend into, so its fades meet at 1000 with 100
// each.
TEST(FadeRange, CrossfadesAndSingleFades) {
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t start, end;
    std::uint64_t count;
    std::vector<Expected> after;
  };
  // clang-format off
  const Case cases[] = {
      {"butting audio reaches into both sides' material",
       {audio(1, 0, 1000, 950, 2), audio(2, 1000, 1000, 30)}, 900, 1100, 1,
       {{{1, 0, 1050}, 0, 150}, {{2, 970, 1030}, 130, 0}}},
      {"butting MIDI has no handles", {midi(1, 0, 1000), midi(2, 1000, 1000)}, 900, 1100, 1,
       {{{1, 0, 1000}, 0, 100}, {{2, 1000, 1000}, 100, 0}}},
      {"a junction at the range start fades the later clip in", {audio(1, 0, 1000), audio(2, 1000, 1000)}, 1000,
       1500, 1, {{{1, 0, 1000}, 0, 0}, {{2, 1000, 1000}, 500, 0}}},
      {"a junction at the range end fades the earlier clip out", {audio(1, 0, 1000), audio(2, 1000, 1000)}, 500,
       1000, 1, {{{1, 0, 1000}, 0, 500}, {{2, 1000, 1000}, 0, 0}}},
      {"overlapping clips get single fades only", {audio(1, 0, 1000), audio(2, 800, 1200)}, 900, 1100, 1,
       {{{1, 0, 1000}, 0, 100}, {{2, 800, 1200}, 0, 0}}},
      {"a clip covering the range gets no fade", {audio(1, 0, 5000)}, 100, 200, 0, {{{1, 0, 5000}, 0, 0}}},
      {"an empty range does nothing", {audio(1, 0, 1000), audio(2, 1000, 1000)}, 1000, 1000, 0,
       {{{1, 0, 1000}, 0, 0}, {{2, 1000, 1000}, 0, 0}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = session_with_short_source();
    const std::uint64_t t = add_track(s, c.before);
    // A crossfade counts once although it sets two fades, so the butting cases expect 1.
    EXPECT_EQ(fade_range(s, t, c.start, c.end, kShape), c.count);
    EXPECT_EQ(joins(s, t), c.after);
  }
  // Repeats the first case to compare the complete fades, which joins() reduces to lengths. Clip
  // 2's offset drops from 30 to 0 because its start moved 30 frames earlier; without that the
  // audio would shift against the timeline.
  model::Session s = session_with_short_source();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000, 950, 2), audio(2, 1000, 1000, 30)});
  fade_range(s, t, 900, 1100, kShape);
  EXPECT_EQ(clip_at(s, t, 0).fade_out, fade(150));
  EXPECT_EQ(clip_at(s, t, 1).fade_in, fade(130));
  EXPECT_EQ(std::get<model::content::Audio>(clip_at(s, t, 1).content).offset, 0);
  // An unknown track gives a count of 0, not a failure.
  EXPECT_EQ(fade_range(s, 999, 0, 100, kShape), 0u);
}

// The tail is what the source still holds after the clip's end. For the video that is 48000 - 500
// - 1000 = 46500 samples. MIDI gives 0, and so does clip 3, whose source 42 this test never adds.
TEST(FadeNeighbours, TailHandlesPerContent) {
  model::Session s = session_with_short_source();
  model::VideoSource v;
  v.id = 3;
  v.duration = 1.0;  // 48000 samples
  s.videos.push_back(v);
  model::Clip movie = audio(4, 0, 1000);
  movie.content = model::content::Video{3, 500};
  const std::vector<model::Clip> clips = {audio(1, 0, 1000, 950, 2), midi(2, 0, 10), audio(3, 0, 10, 0, 42), movie};
  const std::vector<std::pair<std::uint64_t, std::int64_t>> expected = {{1, 50}, {2, 0}, {3, 0}, {4, 46500}};
  EXPECT_EQ(fade_neighbours(s, clips), expected);
}

// An overlap is cut at its midpoint: 800 to 1000 splits at 900. In the second case the range
// touches clip 3, yet clip 4 is trimmed too, because the overlap 5900 to 6000 belongs to an
// affected clip and splits at 5950.
TEST(RemoveFades, ResetsAndCutsOnlyOverlapsOfTheAffectedClips) {
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t start, end;
    std::uint64_t count;
    std::vector<Expected> after;
  };
  // clang-format off
  const Case cases[] = {
      {"no fade, but the overlap is cut in its middle", {audio(1, 0, 1000), audio(2, 800, 1200)}, 900, 950, 0,
       {{{1, 0, 900}, 0, 0}, {{2, 900, 1100}, 0, 0}}},
      {"crossfades elsewhere on the track stay",
       {audio(1, 0, 1000), audio(2, 800, 1200), faded(audio(3, 5000, 1000), 100, 0), audio(4, 5900, 1100)}, 5500,
       5600, 1,
       {{{1, 0, 1000}, 0, 0}, {{2, 800, 1200}, 0, 0}, {{3, 5000, 950}, 0, 0}, {{4, 5950, 1050}, 0, 0}}},
      {"an empty range takes the clip holding its start",
       {faded(audio(1, 0, 1000), 0, 200), faded(audio(2, 2000, 10), 5, 5)},
       500, 500, 1, {{{1, 0, 1000}, 0, 0}, {{2, 2000, 10}, 5, 5}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.before);
    // The count covers clips that lost a fade, not clips that were trimmed, so the first case
    // expects 0 even though both clips change.
    EXPECT_EQ(remove_fades(s, t, c.start, c.end), c.count);
    EXPECT_EQ(joins(s, t), c.after);
  }
}

TEST(RemoveFades, AMidiClipWhoseStartMovesKeepsItsNotesInPlace) {
  // B starts at tick 60; the cut at 1750 is tick 70.
  model::Session s = base_session();
  // The first note covers ticks 60 to 65 and ends before the cut at tick 70, so it goes. The
  // second sits at tick 60 + 40 = 100, which is 30 ticks after the new clip start.
  const std::uint64_t t =
      add_track(s, {midi(1, 0, 2000), midi(2, 1500, 2500, {note(0, 5), note(40, 5)})}, model::TrackKind::Midi);
  remove_fades(s, t, 1600, 1700);
  const model::Clip& b = clip_at(s, t, 1);
  EXPECT_EQ(b.start, 1750);
  ASSERT_EQ(notes_of(b).size(), 1u);
  EXPECT_EQ(notes_of(b)[0].start, 30);  // still at sample 2500
}

// Two pieces merge when the second one's offset is the first one's offset plus its length, here 0
// + 500, and gain and source agree. The merged clip keeps the earlier id.
TEST(HealRange, MergesPiecesThatContinueEachOther) {
  auto gained = [](model::Clip c, float db) {
    c.gain_db = db;
    return c;
  };
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t start, end;
    std::uint64_t merges;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"same file, same gain", {audio(1, 0, 500, 0), audio(2, 500, 500, 500)}, 0, 1000, 1, {{1, 0, 1000}}},
      {"different gains stay apart", {audio(1, 0, 500, 0), gained(audio(2, 500, 500, 500), 0.5f)}, 0, 1000, 0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"an offset that does not continue", {audio(1, 0, 500, 0), audio(2, 500, 500, 600)}, 0, 1000, 0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"the range end is inclusive", {audio(1, 0, 500, 0), audio(2, 500, 500, 500)}, 0, 500, 1, {{1, 0, 1000}}},
      {"a join outside the range", {audio(1, 0, 500, 0), audio(2, 500, 500, 500)}, 0, 400, 0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"a run heals into one clip", {audio(1, 0, 300, 0), audio(2, 300, 300, 300), audio(3, 600, 300, 600)}, 0, 900,
       2, {{1, 0, 900}}},
      {"other sources stay apart", {audio(1, 0, 500, 0), audio(2, 500, 500, 500, 9)}, 0, 1000, 0,
       {{1, 0, 500}, {2, 500, 500}}},
      {"MIDI is not healed", {midi(1, 0, 500), midi(2, 500, 500)}, 0, 1000, 0, {{1, 0, 500}, {2, 500, 500}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.before);
    // Counts the joins removed, so three pieces healed into one clip give 2.
    EXPECT_EQ(heal_range(s, t, c.start, c.end), c.merges);
    EXPECT_EQ(layout(s, t), c.after);
  }
  // The healed clip takes its fade-out from the last piece, since that piece supplies its right
  // edge, even though the id comes from the first.
  model::Session s = base_session();
  model::Clip tail = audio(2, 500, 500, 500);
  tail.fade_out = fade(70);
  const std::uint64_t t = add_track(s, {audio(1, 0, 500, 0), tail});
  heal_range(s, t, 0, 1000);
  EXPECT_EQ(clip_at(s, t, 0).fade_out, fade(70));
}

// The first note is 100 ticks long but its clip ends after 40, so it is shortened to 40. The
// second lies 5 ticks into a clip that starts at tick 40, hence 45. The muted clip's note is left
// out, while the new clip still spans the whole range to 2500.
TEST(ConsolidateMidi, OneClipOfTheRangesNotes) {
  // 1000 samples are 40 ticks.
  model::Session s = base_session();
  model::Clip muted = midi(3, 2000, 500, {note(0, 5, 70)});
  muted.muted = true;
  const std::uint64_t t =
      add_track(s, {midi(1, 0, 1000, {note(0, 100, 60)}), midi(2, 1000, 1000, {note(5, 10, 62)}), muted},
                model::TrackKind::Instrument, "Keys");
  // Fixes the id the new clip will get, well away from the ids 1 to 3 chosen by hand.
  s.next_id = 100;
  auto done = consolidate_midi(s, t, 0, 2500);
  ASSERT_TRUE(done.has_value());
  EXPECT_TRUE(*done);
  ASSERT_EQ(layout(s, t), (std::vector<C>{{100, 0, 2500}}));
  const model::Clip& c = clip_at(s, t, 0);
  EXPECT_EQ(c.name, "Keys");
  const std::vector<model::Note> notes = {note(0, 40, 60), note(45, 10, 62)};
  EXPECT_EQ(notes_of(c), notes);
}

// An audio track or an unknown track id is a success holding false, not an error, so a caller has
// to look at both the result and its value.
TEST(ConsolidateMidi, OtherTracksAreLeftAlone) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  const model::Session before = s;
  auto done = consolidate_midi(s, t, 0, 1000);
  ASSERT_TRUE(done.has_value());
  EXPECT_FALSE(*done);
  EXPECT_EQ(s, before);
  EXPECT_FALSE(*consolidate_midi(s, 999, 0, 1000));
}

}  // namespace
}  // namespace dravelin::edit
