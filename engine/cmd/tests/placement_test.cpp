// The placement core: cutting, clearing, placing, the shuffle primitives,
// and copying, pasting and trimming. Playlists are written as tables of
// (id, start, length) before and after.

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <limits>

#include "cmd/placement.hpp"
#include "common/arith.hpp"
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

// Each test builds a small in-memory session with one track, runs one edit function on it and
// compares the playlist that results. Most tests loop over a table of named cases and make a fresh
// fixture for each, so no state passes from one case to the next. New clip ids come from the
// session's next id counter, which makes the expected ids depend on the order in which an edit
// makes its cuts. Refused edits are checked by comparing the session with a copy taken beforehand.
// The constant here stands for "no locked clip ahead" where a limit or a room is expected.
constexpr std::int64_t kMaxI64 = std::numeric_limits<std::int64_t>::max();

// Holds a session with one track made from the given clips. The id counter is set after the track
// is added, so the test's own value holds whatever adding the track did to it. Starting at 100
// keeps ids made by an edit (100, 101 and so on) apart from the small ids written in the tables.
struct Playlist1 {
  model::Session s = base_session();
  std::uint64_t track = 0;
  explicit Playlist1(std::vector<model::Clip> clips, std::uint64_t next_id = 100) {
    track = add_track(s, std::move(clips));
    s.next_id = next_id;
  }
};

// ---------------------------------------------------------------------------
// Cutting

TEST(SplitAt, CutsEveryClipHoldingThePosition) {
  // New ids go to the right-hand pieces, and clips that share a start are listed by id. In the
  // third case the cut at 300 gives clip 2's right piece id 10 and clip 1's id 11, so the later
  // clip's piece comes first in the result although both start at 300. A position on a clip's
  // start or end cuts nothing and uses no id.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t at;
    std::uint64_t next_id;
    std::uint64_t count;
    std::vector<C> after;
    std::uint64_t next_after;
  };
  // clang-format off
  const Case cases[] = {
      {"at clip edges nothing is cut", {audio(1, 0, 100), audio(2, 100, 100)}, 100, 100, 0,
       {{1, 0, 100}, {2, 100, 100}}, 100},
      {"one clip", {audio(1, 0, 1000)}, 300, 100, 1, {{1, 0, 300}, {100, 300, 700}}, 101},
      {"the first cut clip takes the highest id", {audio(1, 0, 500), audio(2, 200, 500)}, 300, 10, 2,
       {{1, 0, 300}, {2, 200, 100}, {10, 300, 400}, {11, 300, 200}}, 12},
      {"next id 0 counts as 1", {audio(5, 0, 100)}, 50, 0, 1, {{5, 0, 50}, {1, 50, 50}}, 2},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Puts the case name into any failure message below, since the assertions are shared by the
    // whole table.
    SCOPED_TRACE(c.name);
    Playlist1 p(c.before, c.next_id);
    auto n = split_at(p.s, p.track, c.at);
    // Stops the test here on an error, because the next line dereferences the result.
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, c.count);
    EXPECT_EQ(layout(p.s, p.track), c.after);
    EXPECT_EQ(p.s.next_id, c.next_after);
  }
}

// A track that does not exist, or an active playlist number with no playlist behind it, counts as
// nothing to cut: the result is 0 and not an error. place_clip treats the same two situations as
// errors.
TEST(SplitAt, UnknownTrackOrPlaylistChangesNothing) {
  Playlist1 p({audio(1, 0, 100)});
  const model::Session before = p.s;
  EXPECT_EQ(*split_at(p.s, 999, 50), 0u);
  EXPECT_EQ(p.s, before);
  p.s.track_by_id_mut(p.track)->active_playlist = 7;
  const model::Session moved = p.s;
  EXPECT_EQ(*split_at(p.s, p.track, 50), 0u);
  EXPECT_EQ(p.s, moved);
}

// Both clips hold position 50, so the split needs two ids. Counting up twice from the maximum
// minus 1 would wrap the counter past the largest value. The refusal covers the whole call:
// neither clip is cut, even though one id could still be handed out.
TEST(SplitAt, RefusesWhenIdsRunOut) {
  Playlist1 p({audio(1, 0, 100), audio(2, 0, 100)}, std::numeric_limits<std::uint64_t>::max() - 1);
  const model::Session before = p.s;
  auto n = split_at(p.s, p.track, 50);
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), model::kIdsExhausted);
  EXPECT_EQ(p.s, before);
}

// Cuts a clip of length 1000 at 400. The outer fades stay with their pieces and the two edges at
// the cut get the reset fade. What lies to the right of the cut is renumbered from the right
// piece's start: the sync point 600 becomes 200 and the source offset 100 becomes 500.
TEST(SplitClip, PiecesKeepMaterialFadesSyncAndEnvelope) {
  model::Clip c = audio(1, 0, 1000, 100);
  c.fade_in = {200, model::FadeShape::Linear, 0.5f};
  c.fade_out = {300, model::FadeShape::SCurve, 0.0f};
  c.sync_point = 600;
  c.gain_env = {{0, 0.0f}, {500, -10.0f}};
  const model::Session s = base_session();
  auto pieces = split_clip(c, 400, 77, s.tempo, s.sample_rate);
  ASSERT_TRUE(pieces.has_value());
  const auto& [left, right] = *pieces;

  EXPECT_EQ(left.id, 1u);
  EXPECT_EQ(left.length, 400);
  EXPECT_EQ(left.fade_in, c.fade_in);
  EXPECT_EQ(left.fade_out, reset_fade());
  EXPECT_EQ(left.sync_point, 0);  // 600 lies outside the left piece
  // The left envelope keeps its point at 500, although the piece now ends at 400, so the slope up
  // to the cut stays the same.
  EXPECT_EQ(left.gain_env, c.gain_env);

  EXPECT_EQ(right.id, 77u);
  EXPECT_EQ(right.start, 400);
  EXPECT_EQ(right.length, 600);
  EXPECT_EQ(std::get<model::content::Audio>(right.content).offset, 500);
  EXPECT_EQ(right.fade_in, reset_fade());
  EXPECT_EQ(right.fade_out, c.fade_out);
  EXPECT_EQ(right.sync_point, 200);
  // The right envelope needs a new first point at the cut. The gain falls from 0 to -10 over 500
  // samples, which gives -8 at 400, and the old point at 500 moves to 100.
  const std::vector<model::GainPoint> cut = {{0, -8.0f}, {100, -10.0f}};
  EXPECT_EQ(right.gain_env, cut);

  // A cut at either edge would leave one piece without length, so no pieces come back.
  EXPECT_FALSE(split_clip(c, 0, 77, s.tempo, s.sample_rate));
  EXPECT_FALSE(split_clip(c, 1000, 77, s.tempo, s.sample_rate));
}

// A fade longer than the piece that keeps it is shortened to that piece's length. With both fades
// at 700 and the cut at 500, each piece is 500 long, so the left fade-in and the right fade-out
// both become 500. The fades at the cut itself have length 0.
TEST(SplitClip, CutsInsideFadesClampThem) {
  struct Case {
    const char* name;
    std::int64_t fade_in, fade_out, at;
    std::int64_t left_in, left_out, right_in, right_out;
  };
  const Case cases[] = {
      {"inside the fade-in", 500, 100, 300, 300, 0, 0, 100},
      {"inside the fade-out", 100, 500, 800, 100, 0, 0, 200},
      {"inside both", 700, 700, 500, 500, 0, 0, 500},
  };
  const model::Session s = base_session();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Clip clip = audio(1, 0, 1000);
    clip.fade_in.len = c.fade_in;
    clip.fade_out.len = c.fade_out;
    auto pieces = split_clip(clip, c.at, 2, s.tempo, s.sample_rate);
    ASSERT_TRUE(pieces.has_value());
    EXPECT_EQ(pieces->first.fade_in.len, c.left_in);
    EXPECT_EQ(pieces->first.fade_out.len, c.left_out);
    EXPECT_EQ(pieces->second.fade_in.len, c.right_in);
    EXPECT_EQ(pieces->second.fade_out.len, c.right_out);
  }
}

TEST(SplitClip, MidiEventsGoWhereTheyStart) {
  // 120 bpm at 48 kHz: one tick is 25 samples; the cut at 2500 is tick 100.
  model::Clip c = midi(1, 0, 4800, {note(0, 10), note(99, 50), note(100, 10)});
  auto& ctrls = std::get<model::content::Midi>(c.content).sequence.ctrls;
  // The two controllers lie before the cut and exactly on it. As with the note at tick 100, the
  // one on the cut belongs to the right piece, where it becomes tick 0.
  ctrls.push_back(model::CtrlEvent{50, 0, model::ctrl::Cc{7}, 10});
  ctrls.push_back(model::CtrlEvent{100, 0, model::ctrl::Cc{7}, 20});
  const model::Session s = base_session();
  auto pieces = split_clip(c, 2500, 2, s.tempo, s.sample_rate);
  ASSERT_TRUE(pieces.has_value());
  const auto& [left, right] = *pieces;
  ASSERT_EQ(notes_of(left).size(), 2u);
  EXPECT_EQ(notes_of(left)[1].start, 99);
  EXPECT_EQ(notes_of(left)[1].length, 50);  // sounds on past the cut, not shortened
  ASSERT_EQ(notes_of(right).size(), 1u);
  EXPECT_EQ(notes_of(right)[0].start, 0);
  const auto& lc = std::get<model::content::Midi>(left.content).sequence.ctrls;
  const auto& rc = std::get<model::content::Midi>(right.content).sequence.ctrls;
  ASSERT_EQ(lc.size(), 1u);
  EXPECT_EQ(lc[0].tick, 50);
  ASSERT_EQ(rc.size(), 1u);
  EXPECT_EQ(rc[0].tick, 0);
}

// ---------------------------------------------------------------------------
// Clearing and placing

TEST(ClearRange, RemovesTheSpanAndShufflesUpToTheLock) {
  // Removed clips are returned with starts relative to the start of the range: clearing 50 to 250
  // gives clip 2, which was at 100, back at 50. The hole from 200 to 300 shows the order of ids:
  // the cut at 200 makes piece 100, the cut at 300 splits that piece and gives the rest 101, and
  // 100 is what gets removed. When shuffling, later clips move left by the length of the range,
  // but the locked clip and those behind it stay.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t start, end;
    bool shuffle;
    std::vector<C> after;
    std::vector<C> removed;
  };
  // clang-format off
  const Case cases[] = {
      {"an empty range changes nothing", {audio(1, 0, 1000)}, 500, 500, false, {{1, 0, 1000}}, {}},
      {"a hole inside one clip", {audio(1, 0, 1000)}, 200, 300, false, {{1, 0, 200}, {101, 300, 700}},
       {{100, 0, 100}}},
      {"edges cut, inner clips removed", {audio(1, 0, 100), audio(2, 100, 100), audio(3, 200, 100)}, 50, 250, false,
       {{1, 0, 50}, {101, 250, 50}}, {{100, 0, 50}, {2, 50, 100}, {3, 150, 50}}},
      {"shuffle stops at a time-locked clip",
       {audio(1, 0, 100), audio(2, 200, 100), testing::time_locked(audio(3, 400, 100)), audio(4, 600, 100)}, 50,
       150, true, {{1, 0, 50}, {2, 100, 100}, {3, 400, 100}, {4, 600, 100}}, {{100, 0, 50}}},
      {"shuffle without a lock moves every later clip",
       {audio(1, 0, 100), audio(2, 200, 100), audio(3, 400, 100)}, 50, 150, true,
       {{1, 0, 50}, {2, 100, 100}, {3, 300, 100}}, {{100, 0, 50}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p(c.before);
    auto removed = clear_range(p.s, p.track, c.start, c.end, c.shuffle);
    ASSERT_TRUE(removed.has_value());
    EXPECT_EQ(layout(*removed), c.removed);
    EXPECT_EQ(layout(p.s, p.track), c.after);
  }
}

// The hole leaves two pieces. Each keeps the fade at its outer edge, with lengths 50 and 60, while
// the edges facing the hole get the reset fade.
TEST(ClearRange, CutPiecesResetTheirInnerFades) {
  model::Clip c = audio(1, 0, 1000);
  c.fade_in = {50, model::FadeShape::Linear, 0.0f};
  c.fade_out = {60, model::FadeShape::Linear, 0.0f};
  Playlist1 p({c});
  ASSERT_TRUE(clear_range(p.s, p.track, 200, 300, false));
  EXPECT_EQ(clip_at(p.s, p.track, 0).fade_in.len, 50);
  EXPECT_EQ(clip_at(p.s, p.track, 0).fade_out, reset_fade());
  EXPECT_EQ(clip_at(p.s, p.track, 1).fade_in, reset_fade());
  EXPECT_EQ(clip_at(p.s, p.track, 1).fade_out.len, 60);
}

// Clearing and placing cut the playlist in one splice; the result must be
// what cutting at the start, cutting at the end and erasing give, on
// playlists with shared starts, overlaps and edges at the range ends.
TEST(ClearRange, MatchesCuttingTwiceThenErasing) {
  // The fixed seed repeats the same rounds on each run, so the round number in a failure message
  // is enough to find the case again.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return std::int64_t(rng() % std::uint32_t(n)); };
  for (int round = 0; round < 2000; ++round) {
    SCOPED_TRACE(round);
    std::vector<model::Clip> clips;
    const int n = int(pick(9));
    for (int i = 0; i < n; ++i) {
      // Starts are multiples of 50 below 1000 and lengths are 1 plus a multiple of 50. On so
      // coarse a grid, up to eight clips often overlap or share a start.
      model::Clip c = pick(3) == 0 ? midi(std::uint64_t(1 + i), pick(20) * 50, 1 + pick(8) * 50,
                                          {note(0, 5), note(pick(100), 5, 61)})
                                   : audio(std::uint64_t(1 + i), pick(20) * 50, 1 + pick(8) * 50, pick(5));
      clips.push_back(c);
    }
    Playlist1 got(clips, 100);
    // The random clips come in no order, so they are sorted before the copy is taken. Both
    // sessions then start out equal, id counter included.
    got.s.track_by_id_mut(got.track)->playlists[0].sort_clips();
    Playlist1 want = got;
    // The start runs from -25 to 1050, so ranges before 0 and beyond the last clip occur too. The
    // end is at least one sample later and has the same "plus 1" as the clip lengths, which lets
    // range ends and clip ends coincide. It also puts the end one sample past a MIDI tick of 25
    // samples.
    const std::int64_t s = pick(22) * 50 - 25 * pick(2);
    const std::int64_t e = s + 1 + pick(10) * 50;
    const bool place = pick(2) == 0;

    // Reference: the two cuts, then the erase of what starts inside.
    ASSERT_TRUE(split_at(want.s, want.track, s));
    ASSERT_TRUE(split_at(want.s, want.track, e));
    std::vector<model::Clip>& list = want.s.track_by_id_mut(want.track)->playlists[0].clips;
    std::vector<model::Clip> removed;
    // After the two cuts no clip reaches across either end of the range, so testing the start
    // alone finds all that lies inside. The copies are made relative to the range, as clear_range
    // returns them.
    std::erase_if(list, [&](const model::Clip& c) {
      if (c.start < s || c.start >= e) return false;
      removed.push_back(c);
      removed.back().start -= s;
      return true;
    });
    // Fills the range exactly, so placing it should equal clearing the range and adding this clip.
    // It keeps its own id 999 and takes none from the counter.
    const model::Clip placed = audio(999, s, e - s);
    if (place) {
      list.push_back(placed);
      want.s.track_by_id_mut(want.track)->playlists[0].sort_clips();
      ASSERT_TRUE(place_clip(got.s, got.track, placed));
    } else {
      auto r = clear_range(got.s, got.track, s, e, false);
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, removed);
    }
    // The short layout comes first for a readable failure message; the session comparison after it
    // also catches differences in fades, notes, offsets and the id counter.
    EXPECT_EQ(layout(got.s, got.track), layout(want.s, want.track));
    EXPECT_EQ(got.s, want.s);
  }
}

// A lock does not protect a clip from being overwritten. The cuts at 200 and 300 use ids 100 and
// 101; piece 100 lies under the new clip and is dropped, so 101 is the one that remains.
TEST(PlaceClip, OverwritesWhatLiesBeneathLockedOrNot) {
  Playlist1 p({testing::edit_locked(audio(1, 0, 1000))});
  ASSERT_TRUE(place_clip(p.s, p.track, audio(9, 200, 100)));
  const std::vector<C> after = {{1, 0, 200}, {9, 200, 100}, {101, 300, 700}};
  EXPECT_EQ(layout(p.s, p.track), after);
}

// Both refusals happen before anything is changed, and the message tells a missing track from a
// track without a usable playlist.
TEST(PlaceClip, RefusesTracksThatCannotTakeTheClip) {
  Playlist1 p({audio(1, 0, 100)});
  const model::Session before = p.s;
  auto missing = place_clip(p.s, 999, audio(9, 0, 10));
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "no track with id 999");
  EXPECT_EQ(p.s, before);

  p.s.track_by_id_mut(p.track)->active_playlist = 3;
  const model::Session broken = p.s;
  auto no_playlist = place_clip(p.s, p.track, audio(9, 0, 10));
  ASSERT_FALSE(no_playlist.has_value());
  EXPECT_EQ(no_playlist.error(), "track `T` has no active playlist");
  EXPECT_EQ(p.s, broken);
}

// ---------------------------------------------------------------------------
// Shuffle primitives

TEST(ShiftClipsFrom, MovesTheRunBeforeTheLock) {
  // The result holds the shift really used and the start of the first locked clip, or the largest
  // value if there is none. Asking for -500 with the first moving clip at 300 is cut down to -300,
  // so the whole run keeps its spacing. With nothing to move, a positive shift is reported in full
  // and a negative one as 0. A clip that starts together with the lock does not move, yet the
  // shift is still reported as 100.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t from, delta;
    ShiftResult result;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"never before 0", {audio(1, 300, 100), audio(2, 500, 100)}, 200, -500, {-300, kMaxI64},
       {{1, 0, 100}, {2, 200, 100}}},
      {"up to the first locked clip",
       {audio(1, 0, 100), audio(2, 200, 100), testing::edit_locked(audio(3, 400, 100)), audio(4, 600, 100)}, 100,
       50, {50, 400}, {{1, 0, 100}, {2, 250, 100}, {3, 400, 100}, {4, 600, 100}}},
      {"an unlocked clip at the lock's start stays", {audio(2, 400, 100), testing::edit_locked(audio(3, 400, 100))},
       0, 100, {100, 400}, {{2, 400, 100}, {3, 400, 100}}},
      {"moving left past a long clip keeps the order", {audio(1, 0, 1000), audio(2, 500, 100)}, 400, -450,
       {-450, kMaxI64}, {{1, 0, 1000}, {2, 50, 100}}},
      {"moving right past the locked clip keeps the order",
       {audio(1, 0, 100), audio(3, 140, 5), testing::edit_locked(audio(2, 150, 10))}, 0, 20, {20, 150},
       {{1, 20, 100}, {2, 150, 10}, {3, 160, 5}}},
      {"empty playlist, positive delta", {}, 0, 70, {70, kMaxI64}, {}},
      {"empty playlist, negative delta", {}, 0, -70, {0, kMaxI64}, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<model::Clip> before = c.before;
    Playlist1 p({});
    p.s.track_by_id_mut(p.track)->playlists[0].clips = before;
    p.s.track_by_id_mut(p.track)->playlists[0].sort_clips();
    const ShiftResult r = shift_clips_from(p.s, p.track, c.from, c.delta);
    EXPECT_EQ(r, c.result);
    if (!c.after.empty()) {
      EXPECT_EQ(layout(p.s, p.track), c.after);
    }
    // Looks at the stored order itself, start first and then id. A shift can carry a clip past one
    // that stays: from 140 by 20 it lands at 160, behind the locked clip at 150, and the list must
    // be put in order again.
    const auto& clips = active_playlist(p.s, p.track)->clips;
    EXPECT_TRUE(std::is_sorted(clips.begin(), clips.end(), [](const model::Clip& a, const model::Clip& b) {
      return a.start != b.start ? a.start < b.start : a.id < b.id;
    }));
  }
  Playlist1 p({});
  // An unknown track reports a shift of 0, unlike an empty playlist, which reports the 70 it was
  // asked for.
  EXPECT_EQ(shift_clips_from(p.s, 999, 0, 10), (ShiftResult{0, kMaxI64}));
}

TEST(ShiftAutomation, FollowsTheClipsWithoutOverwritingBeyondTheLock) {
  // A shift to the left first loses the points in the span being closed: from 200 by -100 drops
  // the point at 100, then 200 becomes 100. A shift to the right drops points that would reach the
  // limit: with the limit at 400, the point at 300 would land on it and goes, while the points
  // already at 400 and 450 belong to the lock and stay.
  struct Case {
    const char* name;
    bool follows;
    std::vector<model::AutomationPoint> before;
    std::int64_t from, delta, limit;
    std::vector<model::AutomationPoint> after;
  };
  const Case cases[] = {
      {"off: nothing moves", false, {{100, -1}, {300, -3}}, 200, -100, kMaxI64, {{100, -1}, {300, -3}}},
      {"closing span loses its points",
       true,
       {{0, 0}, {100, -1}, {200, -2}, {300, -3}, {500, -5}},
       200,
       -100,
       kMaxI64,
       {{0, 0}, {100, -2}, {200, -3}, {400, -5}}},
      {"points pushed onto or past the lock are dropped; its own stay",
       true,
       {{0, 0}, {100, -1}, {300, -3}, {350, -4}, {400, -10}, {450, -11}},
       100,
       100,
       400,
       {{0, 0}, {200, -1}, {400, -10}, {450, -11}}},
      {"positive shift without a lock", true, {{100, -1}, {200, -2}}, 100, 50, kMaxI64, {{150, -1}, {250, -2}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p({});
    p.s.edit.automation_follows_edit = c.follows;
    testing::volume_lane(p.s, p.track).points = c.before;
    shift_automation(p.s, p.track, c.from, c.delta, c.limit);
    EXPECT_EQ(p.s.track_by_id(p.track)->automation.at(0).points, c.after);
  }
}

TEST(RoomBeforeLock, FreeSpaceUpToTheNextLockedClip) {
  // Room is the lock's start minus the position, or minus the end of a clip that reaches further.
  // A clip ending at 300 before a lock at 500 leaves 200, not 400. The value may be negative: 550
  // inside a lock that starts at 500 gives -50, so callers cannot treat it as a length without a
  // check.
  struct Case {
    const char* name;
    std::vector<model::Clip> clips;
    std::int64_t at;
    std::int64_t room;
  };
  const Case cases[] = {
      {"no lock ahead", {audio(1, 0, 100)}, 0, kMaxI64},
      {"gap before the lock", {audio(1, 0, 100), testing::edit_locked(audio(2, 500, 100))}, 100, 400},
      {"a clip reaching over the position", {audio(1, 0, 300), testing::edit_locked(audio(2, 500, 100))}, 100, 200},
      {"inside the locked clip", {testing::time_locked(audio(2, 500, 100))}, 550, -50},
      {"a clip already past the lock", {audio(1, 0, 700), testing::edit_locked(audio(2, 500, 100))}, 100, -200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p(c.clips);
    EXPECT_EQ(room_before_lock(p.s, p.track, c.at), c.room);
  }
}

TEST(MakeRoom, OpensAGapOrRefusesUnchanged) {
  // Position 150 lies in two overlapping clips at once, which is refused since neither can be cut
  // alone. In the last case clip 1 is cut at 100, its right piece takes id 100 and moves to 200,
  // and clip 2 moves from 300 to 400, still short of the lock at 600. An amount of 0 succeeds
  // without cutting the clip at the position.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::int64_t at, amount;
    std::string error;  // empty: succeeds
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"amount 0", {audio(1, 0, 200)}, 100, 0, "", {{1, 0, 200}}},
      {"inside a crossfade", {audio(1, 0, 200), audio(2, 100, 200)}, 150, 50, "can't make room inside a crossfade",
       {{1, 0, 200}, {2, 100, 200}}},
      {"inside a locked clip", {testing::edit_locked(audio(1, 0, 200))}, 100, 10,
       "not enough room before a locked clip", {{1, 0, 200}}},
      {"too little room", {audio(1, 0, 100), testing::edit_locked(audio(2, 200, 100))}, 100, 150,
       "not enough room before a locked clip", {{1, 0, 100}, {2, 200, 100}}},
      {"cuts the clip at the position and pushes the rest",
       {audio(1, 0, 200), audio(2, 300, 100), testing::edit_locked(audio(3, 600, 100))}, 100, 100, "",
       {{1, 0, 100}, {100, 200, 100}, {2, 400, 100}, {3, 600, 100}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p(c.before);
    const model::Session before = p.s;
    auto r = make_room(p.s, p.track, c.at, c.amount);
    if (c.error.empty()) {
      EXPECT_TRUE(r.has_value());
    } else {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error(), c.error);
      // A refusal must come before the cut at the position, or the session would differ by a split
      // clip and a used id.
      EXPECT_EQ(p.s, before);
    }
    EXPECT_EQ(layout(p.s, p.track), c.after);
  }
}

// The position lies in the gap between two clips, so nothing is cut. The point at 50 is before it
// and stays; the one at 250 moves with clip 2 to 350.
TEST(MakeRoom, AutomationAfterThePositionMovesWithTheClips) {
  Playlist1 p({audio(1, 0, 100), audio(2, 200, 100), testing::edit_locked(audio(3, 1000, 100))});
  testing::volume_lane(p.s, p.track).points = {{50, -1}, {250, -2}, {950, -3}, {1000, -4}};
  ASSERT_TRUE(make_room(p.s, p.track, 150, 100));
  // 950 would land under the locked clip: the lock's automation stays.
  EXPECT_EQ(testing::point_times(p.s.track_by_id(p.track)->automation[0]), (std::vector<std::int64_t>{50, 350, 1000}));
}

// ---------------------------------------------------------------------------
// Copying and pasting

TEST(CopyRange, CopiesThePartsInsideRelativeToTheStart) {
  // Clip 1 spans 50 to 150, so the range from 100 takes its last 50 samples. The copy starts at 0,
  // and its source offset goes from 10 to 60 to play the same material. It keeps id 1, as copying
  // takes no ids and leaves the session untouched.
  Playlist1 p({audio(1, 50, 100, 10), audio(2, 300, 10)});
  const model::Session before = p.s;
  const std::vector<model::Clip> copies = copy_range(p.s, p.track, 100, 200);
  ASSERT_EQ(layout(copies), (std::vector<C>{{1, 0, 50}}));
  EXPECT_EQ(std::get<model::content::Audio>(copies[0].content).offset, 60);
  EXPECT_EQ(p.s, before);
  // An unknown track and an empty range both give an empty list, not an error.
  EXPECT_TRUE(copy_range(p.s, 999, 0, 100).empty());
  EXPECT_TRUE(copy_range(p.s, p.track, 100, 100).empty());
}

TEST(CopyRange, MidiFromTheMiddleKeepsTheNotesWhereTheySound) {
  // Ticks 40..160 of a clip whose notes start at ticks 0, 40 and 120.
  Playlist1 p({midi(1, 0, 4800, {note(0, 10), note(40, 10, 62), note(120, 10, 64)})});
  const std::vector<model::Clip> copies = copy_range(p.s, p.track, 1000, 4000);
  ASSERT_EQ(layout(copies), (std::vector<C>{{1, 0, 3000}}));
  const auto& notes = notes_of(copies[0]);
  ASSERT_EQ(notes.size(), 2u);
  EXPECT_EQ(notes[0].start, 0);
  EXPECT_EQ(notes[0].pitch, 62);
  EXPECT_EQ(notes[1].start, 80);
}

TEST(PasteClips, PlacesCopiesAndOpensRoomWhenShuffling) {
  // Pasted clips get new ids, taken before the cuts they cause. In the overwrite case the pasted
  // clip gets 100, the covered piece of the locked clip 101 and the remainder 102. When shuffling,
  // the gap is the larger of the pasted length and the minimum room: 1000 samples with a minimum
  // of 1500 push clip 2 from 200 to 1700.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::vector<model::Clip> pasted;
    std::int64_t offset, min_room;
    bool shuffle;
    std::string error;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"overlapping pasted clips: the earlier is cut", {}, {audio(7, 0, 100), audio(8, 50, 100)}, 1000, 0, false, "",
       {{100, 1000, 50}, {101, 1050, 100}}},
      {"shuffle opens the minimum room", {audio(1, 0, 100), audio(2, 200, 100)}, {audio(7, 0, 1000)}, 150, 1500,
       true, "", {{1, 0, 100}, {100, 150, 1000}, {2, 1700, 100}}},
      {"shuffle into a crossfade pastes nothing", {audio(1, 0, 200), audio(2, 100, 200)}, {audio(7, 0, 10)}, 150, 0,
       true, "can't make room inside a crossfade", {{1, 0, 200}, {2, 100, 200}}},
      {"overwrite ignores locks", {testing::edit_locked(audio(1, 0, 300))}, {audio(7, 0, 100)}, 100, 0, false, "",
       {{1, 0, 100}, {100, 100, 100}, {102, 200, 100}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p(c.before);
    auto ids = paste_clips(p.s, p.track, c.offset, c.pasted, c.min_room, c.shuffle);
    if (c.error.empty()) {
      ASSERT_TRUE(ids.has_value());
      EXPECT_EQ(ids->size(), c.pasted.size());
    } else {
      ASSERT_FALSE(ids.has_value());
      EXPECT_EQ(ids.error(), c.error);
    }
    EXPECT_EQ(layout(p.s, p.track), c.after);
  }
}

TEST(PasteClips, RefusesATrackThatCannotTakeClips) {
  Playlist1 p({});
  const model::Session before = p.s;
  const std::vector<model::Clip> one = {audio(7, 0, 10)};
  auto r = paste_clips(p.s, 999, 0, one, 0, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no track with id 999");
  EXPECT_EQ(p.s, before);
}

// ---------------------------------------------------------------------------
// Trimming

TEST(TrimAtPosition, StartsEndsAndRanges) {
  using Op = std::function<std::uint64_t(model::Session&, std::uint64_t)>;
  // The count covers clips that were changed. Trimming starts at 50 turns clip 1 into 50 to 100,
  // so it now sorts behind clip 2 at 45. Trimming to a range shortens clips that cross its ends
  // but does not remove a clip wholly outside, such as the one at 500.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    Op op;
    std::uint64_t count;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"starts: no clip has material on both sides", {audio(1, 0, 100), audio(2, 100, 100)},
       [](model::Session& s, std::uint64_t t) { return trim_starts_at(s, t, 100); }, 0,
       {{1, 0, 100}, {2, 100, 100}}},
      {"starts: a trimmed clip moves behind a clip it passed", {audio(1, 0, 100), audio(2, 45, 3)},
       [](model::Session& s, std::uint64_t t) { return trim_starts_at(s, t, 50); }, 1, {{2, 45, 3}, {1, 50, 50}}},
      {"ends: every clip across the position", {audio(1, 0, 100), audio(2, 50, 100)},
       [](model::Session& s, std::uint64_t t) { return trim_ends_at(s, t, 75); }, 2, {{1, 0, 75}, {2, 50, 25}}},
      {"range: only clips sticking out",
       {audio(1, 0, 100), audio(4, 120, 10), audio(2, 150, 100), audio(3, 300, 100), audio(5, 500, 10)},
       [](model::Session& s, std::uint64_t t) { return trim_to_range(s, t, 50, 350); }, 2,
       {{1, 50, 50}, {4, 120, 10}, {2, 150, 100}, {3, 300, 50}, {5, 500, 10}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p(c.before);
    EXPECT_EQ(c.op(p.s, p.track), c.count);
    EXPECT_EQ(layout(p.s, p.track), c.after);
  }
}

TEST(TrimAtPosition, MidiStartTrimKeepsNotesInPlace) {
  Playlist1 p({midi(1, 0, 4800, {note(20, 10), note(100, 10)})});
  // The note at tick 20 falls in the trimmed part and is dropped. The other goes from tick 100 to
  // 50 within the clip, which cancels out the later clip start, so it sounds at the same time as
  // before.
  ASSERT_EQ(trim_starts_at(p.s, p.track, 1250), 1u);  // tick 50
  const auto& notes = notes_of(clip_at(p.s, p.track, 0));
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0].start, 50);
}

TEST(TrimClip, LimitsOfNeighboursSourcesAndLocks) {
  // An edge without a value is left alone, and a request beyond a limit is clamped, not refused.
  // With source offset 300, a clip at 1000 can start no earlier than 700. When shuffling, a start
  // of 1100 takes 100 samples off the front but keeps the clip at 1000, and clips up to the lock
  // move left by 100. Lengthening stops when the follower, ending at 1700, has used the 300
  // samples before the lock at 2000, so 500 grows to 800.
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::uint64_t clip;
    std::optional<std::int64_t> start, end;
    bool shuffle;
    std::optional<C> result;
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"cannot start before the source's first sample", {audio(1, 1000, 500, 300)}, 1, 0, {}, false,
       C{1, 700, 800}, {{1, 700, 800}}},
      {"cannot start before the previous clip's end", {audio(2, 0, 900), audio(1, 1000, 500, 300)}, 1, 0, {}, false,
       C{1, 900, 600}, {{2, 0, 900}, {1, 900, 600}}},
      {"the end stops at the next clip", {audio(1, 0, 100), audio(2, 200, 100)}, 1, {}, 500, false, C{1, 0, 200},
       {{1, 0, 200}, {2, 200, 100}}},
      {"the end stops at the source's last sample", {audio(1, 0, 100, testing::kSourceFrames - 150)}, 1, {}, 500,
       false, C{1, 0, 150}, {{1, 0, 150}}},
      {"an end before the start leaves one sample", {audio(1, 1000, 500)}, 1, {}, 0, false, C{1, 1000, 1},
       {{1, 1000, 1}}},
      {"shuffle keeps the start and the later clips follow the end",
       {audio(1, 1000, 500), audio(2, 1600, 100), testing::edit_locked(audio(3, 2000, 100)), audio(4, 2200, 100)},
       1, 1100, {}, true, C{1, 1000, 400},
       {{1, 1000, 400}, {2, 1500, 100}, {3, 2000, 100}, {4, 2200, 100}}},
      {"shuffle lengthens within the room before the lock",
       {audio(1, 1000, 500), audio(2, 1600, 100), testing::edit_locked(audio(3, 2000, 100))}, 1, {}, 5000, true,
       C{1, 1000, 800}, {{1, 1000, 800}, {2, 1900, 100}, {3, 2000, 100}}},
      {"an edit-locked clip is not trimmed", {testing::edit_locked(audio(1, 0, 100))}, 1, {}, 50, false,
       std::nullopt, {{1, 0, 100}}},
      {"a time-locked clip is", {testing::time_locked(audio(1, 0, 100))}, 1, {}, 50, false, C{1, 0, 50},
       {{1, 0, 50}}},
      {"an unknown clip", {audio(1, 0, 100)}, 9, {}, 50, false, std::nullopt, {{1, 0, 100}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Playlist1 p(c.before);
    const model::Session before = p.s;
    auto r = trim_clip(p.s, c.clip, c.start, c.end, c.shuffle);
    ASSERT_EQ(r.has_value(), c.result.has_value());
    if (r) {
      EXPECT_EQ((C{r->id, r->start, r->length}), *c.result);
    } else {
      EXPECT_EQ(p.s, before);
    }
    EXPECT_EQ(layout(p.s, p.track), c.after);
  }
}

// The new start 400 lies past the sync point at 300, which therefore falls back to 0. The envelope
// gets a first point at the cut: 400 of 1000 samples on the way to -20 is -8, and the last point
// moves from 1000 to 600.
TEST(TrimClip, StartTrimAcrossTheSyncPointAndEnvelope) {
  model::Clip c = audio(1, 0, 1000, 0);
  c.sync_point = 300;
  c.gain_env = {{0, 0.0f}, {1000, -20.0f}};
  Playlist1 p({c});
  auto r = trim_clip(p.s, 1, 400, std::nullopt, false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->start, 400);
  EXPECT_EQ(r->sync_point, 0);
  EXPECT_EQ(std::get<model::content::Audio>(r->content).offset, 400);
  const std::vector<model::GainPoint> env = {{0, -8.0f}, {600, -20.0f}};
  EXPECT_EQ(r->gain_env, env);

  auto end = trim_clip(p.s, 1, std::nullopt, 500, false);  // sync point 0 stays, length 100
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->length, 100);
}

// The end moves from 1000 to 800, so what follows the old end shifts by -200: clip 2 goes to 800
// and the point at 1050 to 850. The point at 500 is inside the clip and stays.
TEST(TrimClip, ShuffleMovesAutomationAfterTheOldEnd) {
  Playlist1 p({audio(1, 0, 1000), audio(2, 1000, 100)});
  testing::volume_lane(p.s, p.track).points = {{500, -1}, {1050, -2}};
  ASSERT_TRUE(trim_clip(p.s, 1, std::nullopt, 800, true));
  EXPECT_EQ(layout(p.s, p.track), (std::vector<C>{{1, 0, 800}, {2, 800, 100}}));
  EXPECT_EQ(testing::point_times(p.s.track_by_id(p.track)->automation[0]), (std::vector<std::int64_t>{500, 850}));
}

TEST(NextClipStartIn, SmallestLaterStartOrTheBound) {
  // Two clips share start 0, and an equal start does not count as later, so the answer for the
  // first is 50. The bound wins if it comes sooner, as 20 does, or if no later clip exists.
  const std::vector<model::Clip> clips = {audio(1, 0, 10), audio(2, 0, 10), audio(3, 50, 10), audio(4, 80, 10)};
  EXPECT_EQ(next_clip_start_in(clips, clips[0], 1000), 50);
  EXPECT_EQ(next_clip_start_in(clips, clips[0], 20), 20);
  EXPECT_EQ(next_clip_start_in(clips, clips[3], 1000), 1000);
}

}  // namespace
}  // namespace dravelin::edit
