// Gap closing, clip boundaries, grid correction, track maps and the two
// moves (overwrite and shuffle), with the automation that follows them.

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "cmd/edit_moves.hpp"
#include "cmd/placement.hpp"
#include "edit_fixtures.hpp"

namespace dravelin::edit {
namespace {

using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::layout;
using testing::midi;

// In the gap entries below, kMax as the last value means no locked clip ends the stretch that
// closes up. Where a lock does, its start stands there instead.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Takes an absolute end, unlike audio(), whose third argument is a length: span(2, 100, 200) and
// audio(2, 100, 100) cover the same samples.
ClipSpan span(std::uint64_t id, std::int64_t start, std::int64_t end, bool locked = false) {
  return ClipSpan{id, start, end, locked};
}

// The lifted clips leave, and each gap pulls the later clips left until a locked clip stops it.
// The six values of an entry read, in the first case, as clip 2, its start 100, the gap's start
// 100, its length 100, the shift -100 and the limit. When clip 1 reaches to 150, only 150 to 200
// of clip 2 was its own, so the gap is 50 long and clip 3 moves from 200 to 150.
TEST(CloseGaps, LaterClipsCloseUpToTheLock) {
  struct Case {
    const char* name;
    std::vector<ClipSpan> spans;
    // Listing a clip here is only a request: a locked one stays in place and makes no gap entry.
    LiftedSet lifted;
    // Order matters in the comparison: entries run from the last gap to the first, so clip 2 comes
    // before clip 1. Each holds only its own shift, and clip 3 moves by their sum, from 200 to 0.
    // The shift is 0 in the cases where no clip lies between the gap and the lock.
    std::vector<GapEntry> gaps;
    // The spans that remain, at their places after the gaps have closed.
    std::vector<ClipSpan> staying;
  };
  // clang-format off
  const Case cases[] = {
      {"one lifted clip between two", {span(1, 0, 100), span(2, 100, 200), span(3, 200, 300)}, {2},
       {{2, 100, 100, 100, -100, kMax}}, {span(1, 0, 100), span(3, 100, 200)}},
      {"the part overlapping an earlier clip is no gap", {span(1, 0, 150), span(2, 100, 200), span(3, 200, 300)},
       {2}, {{2, 100, 150, 50, -50, kMax}}, {span(1, 0, 150), span(3, 150, 250)}},
      {"a lifted clip before a locked clip closes nothing",
       {span(2, 0, 100), span(3, 100, 200, true), span(4, 200, 300)}, {2}, {{2, 0, 0, 100, 0, 100}},
       {span(3, 100, 200, true), span(4, 200, 300)}},
      {"two lifted clips add up", {span(1, 0, 100), span(2, 100, 200), span(3, 200, 300)}, {1, 2},
       {{2, 100, 100, 100, -100, kMax}, {1, 0, 0, 100, -100, kMax}}, {span(3, 0, 100)}},
      {"a lifted locked clip stays", {span(1, 0, 100, true), span(2, 100, 200)}, {1}, {},
       {span(1, 0, 100, true), span(2, 100, 200)}},
      {"clips after the lock do not move", {span(1, 0, 100), span(5, 150, 160, true), span(6, 300, 400)}, {1},
       {{1, 0, 0, 100, 0, 150}}, {span(5, 150, 160, true), span(6, 300, 400)}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ClosedGaps r = close_gaps(c.spans, c.lifted);
    EXPECT_EQ(r.gaps, c.gaps);
    EXPECT_EQ(r.staying, c.staying);
  }
}

// Boundaries are the places where a shuffle move may land, so nearest_boundary chooses among what
// clip_boundaries returns.
TEST(ClipBoundaries, SkipsBoundariesInsideCoveredAreas) {
  model::Session s = base_session();
  const std::uint64_t overlapping = add_track(s, {audio(1, 0, 100), audio(2, 50, 100)});
  // Clip 2 starts at 50 inside clip 1, and clip 1 ends at 100 inside clip 2, so only the outer
  // edges 0 and 150 remain.
  EXPECT_EQ(clip_boundaries(s, overlapping, {}), (std::vector<std::int64_t>{0, 150}));

  const std::uint64_t row = add_track(s, {audio(1, 0, 100), audio(2, 100, 100), audio(3, 200, 100)});
  const std::uint64_t lifted[] = {1};
  // The gap of a lifted clip is closed before the boundaries are read: without clip 1, clips 2 and
  // 3 sit at 0 to 100 and 100 to 200, so 300 is no longer a boundary.
  EXPECT_EQ(clip_boundaries(s, row, lifted), (std::vector<std::int64_t>{0, 100, 200}));

  const std::uint64_t pair = add_track(s, {audio(1, 100, 100), audio(2, 200, 100)});
  EXPECT_EQ(nearest_boundary(s, pair, 150, {}), 100);  // tie goes to the lower
  EXPECT_EQ(nearest_boundary(s, pair, 160, {}), 200);
  // Beyond the last clip the answer is its end, not the position asked for.
  EXPECT_EQ(nearest_boundary(s, pair, 1000, {}), 300);
  const std::uint64_t empty = add_track(s, {});
  // With no boundary to choose from, the answer is 0, for an empty track as well as for an id that
  // no track has.
  EXPECT_EQ(nearest_boundary(s, empty, 500, {}), 0);
  EXPECT_EQ(nearest_boundary(s, 999, 500, {}), 0);
}

// The boundaries are found in one sweep; they must be those of the rule:
// every start and end of a staying clip, less those lying strictly inside
// the reach of the clips that start before them.
TEST(ClipBoundaries, MatchTheRuleOnRandomPlaylists) {
  // The fixed seed repeats the same playlists on every run of a build, so a round number from a
  // failure trace can be reproduced.
  std::mt19937 rng(11);
  auto pick = [&](int n) { return std::int64_t(rng() % std::uint32_t(n)); };
  for (int round = 0; round < 1000; ++round) {
    SCOPED_TRACE(round);
    std::vector<model::Clip> clips;
    // The count is drawn once, in the loop's initializer, and may be 0, so empty playlists are
    // covered too. Starts lie on a coarse grid of 50, which makes equal starts and overlaps
    // frequent, and the added 1 keeps each length above zero.
    for (int i = 0, n = int(pick(10)); i < n; ++i)
      clips.push_back(audio(std::uint64_t(i + 1), pick(12) * 50, 1 + pick(6) * 50));
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, clips);
    // The clips were drawn in random order of start, so the playlist is sorted before either side
    // reads it.
    s.track_by_id_mut(t)->playlists[0].sort_clips();
    const auto& sorted = s.track_by_id(t)->playlists[0].clips;
    std::vector<std::int64_t> expected;
    for (const model::Clip& c : sorted)
      for (std::int64_t b : {c.start, clip_end(c)}) {
        // The furthest end among the clips that start strictly before b. For the end of a clip
        // this includes the clip itself, whose end equals b and so does not exclude it.
        std::int64_t reach = std::numeric_limits<std::int64_t>::min();
        bool before = false;
        for (const model::Clip& o : sorted)
          if (o.start < b) {
            before = true;
            reach = std::max(reach, clip_end(o));
          }
        // Strict comparison: where one clip ends at 100 and the next starts at 100, 100 stays a
        // boundary. The earliest start has no clip before it and is always kept.
        if (!before || !(b < reach)) expected.push_back(b);
      }
    std::ranges::sort(expected);
    // Touching clips give the same position twice, as an end and as a start, and it must be listed
    // once. unique only drops neighbouring duplicates, hence the sort before it.
    expected.erase(std::unique(expected.begin(), expected.end()), expected.end());
    EXPECT_EQ(clip_boundaries(s, t, {}), expected);
  }
}

// The result is the whole corrected offset, not an amount to add to it. With lines every 480,
// start 1000 plus 100 gives 1100, whose nearest line is 960, so the clip must move by -40.
TEST(SnapMoveDelta, LandsOnTheGrid) {
  struct Case {
    const char* name;
    // The sync point is counted from the clip's start: at 100 in a clip starting at 1000 it lies
    // at 1100, and bringing that to 960 takes -140. At 500 in a clip 500 long it lies at the end
    // and is ignored; if it counted, the fifth value would give -60 instead of -40.
    std::int64_t start, length, sync;
    std::int64_t offset;
    // Relative mode rounds the offset rather than the landing place: 500 becomes 480, and a start
    // at 1000 goes to 1480, as far off the grid as before.
    bool relative;
    std::int64_t corrected;
  };
  const Case cases[] = {
      {"the start lands on the nearest line", 1000, 500, 0, 100, false, -40},
      {"relative moves by whole steps", 1000, 500, 0, 500, true, 480},
      {"the sync point leads", 1000, 500, 100, 0, false, -140},
      {"a sync point beyond the clip is ignored", 1000, 500, 500, 100, false, -40},
      {"halfway goes to the earlier line", 960, 500, 0, 240, false, 0},
  };
  model::Session s = base_session();
  s.edit.grid = model::GridValue{model::grid::Samples{480}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Clip clip = audio(1, c.start, c.length);
    clip.sync_point = c.sync;
    EXPECT_EQ(snap_move_delta(s, clip, c.offset, c.relative), c.corrected);
  }
}

// The pair from and to sets a distance that each track holding a listed clip must also travel. If
// one of them can't, the whole move is refused: going from 1 to 3, a holder at 2 would need index
// 4, and the last is 3.
TEST(MoveAllowed, MapsEveryHoldingTrackOrRefuses) {
  using model::TrackKind;
  struct Case {
    const char* name;
    std::vector<TrackKind> kinds;
    std::vector<std::size_t> hidden;
    std::vector<std::size_t> holders;  // tracks holding a listed clip
    std::size_t from, to;
    // No value means the move is refused. Indices stand in for track ids, which are known only
    // once the session is built.
    std::optional<std::vector<std::pair<std::size_t, std::size_t>>> map;  // by track index
  };
  const auto A = TrackKind::Audio;
  // clang-format off
  const Case cases[] = {
      {"one track down two", {A, A, A, A}, {}, {1}, 1, 3, std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}}},
      {"a second clip would leave the list", {A, A, A, A}, {}, {1, 2}, 1, 3, std::nullopt},
      {"hidden tracks are skipped", {A, A, A, A}, {2}, {1}, 1, 3,
       std::vector<std::pair<std::size_t, std::size_t>>{{1, 3}}},
      {"a clip on a hidden track counts hidden tracks", {A, A, A, A}, {1}, {1}, 1, 2,
       std::vector<std::pair<std::size_t, std::size_t>>{{1, 2}}},
      {"audio onto MIDI is refused", {A, TrackKind::Midi}, {}, {0}, 0, 1, std::nullopt},
      {"MIDI onto an instrument track is allowed", {TrackKind::Midi, TrackKind::Instrument}, {}, {0}, 0, 1,
       std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}}},
      {"aux tracks hold no clips", {TrackKind::Aux, TrackKind::Aux}, {}, {0}, 0, 1, std::nullopt},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    std::vector<std::uint64_t> ids;
    std::vector<std::uint64_t> clips;
    for (std::size_t i = 0; i < c.kinds.size(); ++i) {
      std::vector<model::Clip> held;
      if (std::ranges::find(c.holders, i) != c.holders.end()) {
        // The held clip is audio on every kind of track, so the outcomes for MIDI, instrument and
        // aux tracks rest on the kinds of the tracks, not on the clip.
        held.push_back(audio(10 + i, 0, 100));
        clips.push_back(10 + i);
      }
      ids.push_back(add_track(s, held, c.kinds[i], "T" + std::to_string(i)));
    }
    for (std::size_t i : c.hidden) s.track_by_id_mut(ids[i])->hidden = true;
    auto map = move_allowed(s, clips, ids[c.from], ids[c.to]);
    // This has to stop the test on a mismatch, since c.map is dereferenced below after checking
    // only map.
    ASSERT_EQ(map.has_value(), c.map.has_value());
    if (!map) continue;
    TrackMap expected;
    for (auto [f, t] : *c.map) expected.emplace_back(ids[f], ids[t]);
    EXPECT_EQ(*map, expected);
  }
}

// Visibility depends on the enclosing folders as well as on the track: closing the folder hides
// the member without touching its own hidden flag.
TEST(MoveAllowed, ClosedFoldersHideTheirMembers) {
  model::Session s = base_session();
  const std::uint64_t folder = add_track(s, {}, model::TrackKind::Folder, "F");
  const std::uint64_t member = add_track(s, {}, model::TrackKind::Audio, "M");
  s.track_by_id_mut(member)->folder = folder;
  EXPECT_TRUE(is_visible_track(s, *s.track_by_id(member)));
  s.track_by_id_mut(folder)->folder_open = false;
  EXPECT_FALSE(is_visible_track(s, *s.track_by_id(member)));
  // A folder loop ends after 64 levels instead of hanging.
  s.track_by_id_mut(folder)->folder = member;
  // With both folders open, no closed one can end the walk early, so only the level limit stops
  // it, and the track then counts as visible.
  s.track_by_id_mut(folder)->folder_open = true;
  s.track_by_id_mut(member)->folder_open = true;
  EXPECT_TRUE(is_visible_track(s, *s.track_by_id(member)));
}

// Clip 1 would land at -4000 and is held at 0, where clip 3 lands as well. Both stay, because
// moved clips don't cut each other. Clip 4 loses its first 100 samples, and what remains carries
// the new id 100.
TEST(RelocateClips, OverwriteMoves) {
  model::Session s = base_session();
  const std::uint64_t a =
      add_track(s, {audio(1, 1000, 100), testing::edit_locked(audio(2, 3000, 100)), audio(3, 5000, 100)});
  const std::uint64_t b = add_track(s, {audio(4, 0, 10000)});
  // Fixing the next id makes the ids of pieces cut from existing clips predictable in the expected
  // layouts.
  s.next_id = 100;
  const std::uint64_t listed[] = {1, 2, 3};
  auto n = relocate_clips(s, listed, -5000, {{a, b}});
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(*n, 2u);  // the locked clip stays and is not counted
  EXPECT_EQ(layout(s, a), (std::vector<C>{{2, 3000, 100}}));
  EXPECT_EQ(layout(s, b), (std::vector<C>{{1, 0, 100}, {3, 0, 100}, {100, 100, 9900}}));
}

// Clips 1 and 2 land at 1100 and 1150 and keep their overlap of 50. Clip 3 is cut around them
// both: its head ends at 1100, and its tail runs from 1250 to 1500 under a new id.
TEST(RelocateClips, LiftedClipsDoNotCutEachOther) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 100), audio(2, 50, 100), audio(3, 1000, 500)});
  s.next_id = 100;
  const std::uint64_t listed[] = {1, 2};
  ASSERT_EQ(*relocate_clips(s, listed, 1100, {}), 2u);
  EXPECT_EQ(layout(s, t), (std::vector<C>{{3, 1000, 100}, {1, 1100, 100}, {2, 1150, 100}, {102, 1250, 250}}));
}

// The overwrite move against its plain statement: lift every moving clip,
// clear each one's new span, then append them all and sort.
TEST(RelocateClips, MatchesLiftClearThenAppend) {
  std::mt19937 rng(13);
  auto pick = [&](int n) { return std::int64_t(rng() % std::uint32_t(n)); };
  for (int round = 0; round < 500; ++round) {
    SCOPED_TRACE(round);
    model::Session s = base_session();
    std::uint64_t id = 1;
    std::vector<std::uint64_t> tracks;
    for (int t = 0; t < 2; ++t) {
      std::vector<model::Clip> clips;
      for (int i = 0, n = int(pick(7)); i < n; ++i) {
        model::Clip c = audio(id++, pick(16) * 50, 1 + pick(6) * 50);
        // About one clip in six is locked, and locked clips can still be listed below, so the rule
        // that they stay put is exercised along with the moves.
        c.edit_locked = pick(6) == 0;
        clips.push_back(c);
      }
      tracks.push_back(add_track(s, clips));
      s.track_by_id_mut(tracks.back())->playlists[0].sort_clips();
    }
    // At most 12 clips are made, with ids from 1, so new ids from 100 can't collide with them.
    s.next_id = 100;
    std::vector<std::uint64_t> listed;
    for (std::uint64_t c = 1; c < id; ++c)
      if (pick(3) == 0) listed.push_back(c);
    const std::int64_t offset = pick(20) * 50 - 500;
    // An empty map leaves each clip on its own track; the other one swaps the two tracks, so each
    // is both a source and a destination.
    const TrackMap map = pick(2) == 0 ? TrackMap{} : TrackMap{{tracks[0], tracks[1]}, {tracks[1], tracks[0]}};

    model::Session want = s;
    std::vector<std::pair<model::Clip, std::uint64_t>> lifted;
    for (std::uint64_t t : tracks) {
      auto& list = want.track_by_id_mut(t)->playlists[0].clips;
      // The predicate also records each clip it removes, already shifted and given its
      // destination. Lifting from both tracks before anything is cleared keeps a moving clip from
      // being cut at its old place.
      std::erase_if(list, [&](const model::Clip& c) {
        if (is_locked(c) || std::ranges::find(listed, c.id) == listed.end()) return false;
        model::Clip moved = c;
        moved.start = std::max<std::int64_t>(0, moved.start + offset);
        lifted.emplace_back(moved, map_track(map, t));
        return true;
      });
    }
    // Every span is cleared before the first clip is put back. Clearing and adding clip by clip
    // would let a later clip cut one that had just landed.
    for (const auto& [c, dest] : lifted) ASSERT_TRUE(clear_range(want, dest, c.start, clip_end(c), false));
    for (const auto& [c, dest] : lifted) {
      want.track_by_id_mut(dest)->playlists[0].clips.push_back(c);
      want.track_by_id_mut(dest)->playlists[0].sort_clips();
    }

    auto n = relocate_clips(s, listed, offset, map);
    ASSERT_TRUE(n.has_value());
    EXPECT_EQ(*n, lifted.size());
    for (std::uint64_t t : tracks) EXPECT_EQ(layout(s, t), layout(want, t));
    // The layouts compare ids, starts and lengths; comparing whole sessions also catches a
    // difference in anything else.
    EXPECT_EQ(s, want);
  }
}

// Both kinds of move must report the fault in the map before editing anything. The cases share one
// session, so a partial edit would show up at the check that ends each pass.
TEST(Moves, ABadTrackMapChangesNothing) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 100)});
  const std::uint64_t b = add_track(s, {audio(2, 0, 100)});
  s.track_by_id_mut(b)->active_playlist = 5;
  const model::Session before = s;
  const std::uint64_t listed[] = {1};
  struct Case {
    TrackMap map;
    std::string error;
  };
  const Case cases[] = {{{{a, 999}}, "no track with id 999"}, {{{a, b}}, "track `T 1` has no active playlist"}};
  for (const Case& c : cases) {
    auto overwrite = relocate_clips(s, listed, 10, c.map);
    ASSERT_FALSE(overwrite.has_value());
    EXPECT_EQ(overwrite.error(), c.error);
    auto shuffle = move_clips(s, listed, 10, c.map);
    ASSERT_FALSE(shuffle.has_value());
    EXPECT_EQ(shuffle.error(), c.error);
    EXPECT_EQ(s, before);
  }
}

// A shuffle move closes the gap, picks the boundary nearest to the wanted start, then makes room
// there. In the first case clips 2 and 3 close up to 0 and 100, the wanted 150 is midway between
// 100 and 200, and clip 1 goes in at 100, pushing clip 3 to 200.
TEST(MoveClips, ShuffleMovesLandOnBoundaries) {
  struct Case {
    const char* name;
    std::vector<model::Clip> before;
    std::vector<std::uint64_t> listed;
    // Only the first clip of a group seeks a boundary. Clip 1 wants 500 but the row ends at 350
    // after closing, so it lands there, and clip 2 follows 150 later, at 500.
    std::int64_t offset;
    std::string error;
    // For the failing case this repeats the starting layout, as the closed gap must not remain
    // after a refusal.
    std::vector<C> after;
  };
  // clang-format off
  const Case cases[] = {
      {"a tie lands on the lower boundary", {audio(1, 0, 100), audio(2, 100, 100), audio(3, 200, 100)}, {1}, 150,
       "", {{2, 0, 100}, {1, 100, 100}, {3, 200, 100}}},
      {"a group keeps its spacing", {audio(1, 0, 100), audio(2, 150, 50), audio(3, 300, 100), audio(4, 400, 100)},
       {1, 2}, 500, "", {{3, 150, 100}, {4, 250, 100}, {1, 350, 100}, {2, 500, 50}}},
      {"the later clips stop at a lock",
       {audio(1, 0, 100), audio(2, 100, 100), testing::edit_locked(audio(3, 300, 100)), audio(4, 400, 100)}, {1},
       1000, "", {{2, 0, 100}, {3, 300, 100}, {4, 400, 100}, {1, 500, 100}}},
      {"landing inside a crossfade fails", {audio(1, 0, 100), audio(2, 200, 100), audio(3, 200, 200)}, {1}, 200,
       "can't make room inside a crossfade", {{1, 0, 100}, {2, 200, 100}, {3, 200, 200}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, c.before);
    s.next_id = 100;
    const model::Session before = s;
    auto n = move_clips(s, c.listed, c.offset, {});
    if (c.error.empty()) {
      ASSERT_TRUE(n.has_value()) << n.error();
      EXPECT_EQ(*n, c.listed.size());
    } else {
      ASSERT_FALSE(n.has_value());
      EXPECT_EQ(n.error(), c.error);
      EXPECT_EQ(s, before);
    }
    EXPECT_EQ(layout(s, t), c.after);
  }
}

// The offset is 0, so only the track changes: clip 2 lands on the boundary at 100 of B and pushes
// clip 5 to 200. Its point keeps the position 120, while the one at 250 follows clip 3 to 150.
TEST(MoveClips, AutomationTravelsWithTheClipAndFollowsTheGap) {
  model::Session s = base_session();
  const std::uint64_t a =
      add_track(s, {audio(1, 0, 100), audio(2, 100, 100), audio(3, 200, 100)}, model::TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {audio(4, 0, 100), audio(5, 100, 100)}, model::TrackKind::Audio, "B");
  testing::volume_lane(s, a).points = {{10, -1}, {120, -2}, {250, -3}};
  s.next_id = 100;
  const std::uint64_t listed[] = {2};
  ASSERT_EQ(*move_clips(s, listed, 0, {{a, b}}), 1u);
  EXPECT_EQ(layout(s, a), (std::vector<C>{{1, 0, 100}, {3, 100, 100}}));
  EXPECT_EQ(layout(s, b), (std::vector<C>{{4, 0, 100}, {2, 100, 100}, {5, 200, 100}}));
  // The point under the lifted clip went with it (and made the lane on B);
  // the point after the closed gap moved left with clip 3.
  const std::vector<model::AutomationPoint> left = {{10, -1}, {150, -3}};
  EXPECT_EQ(s.track_by_id(a)->automation[0].points, left);
  const model::AutomationLane* moved = s.track_by_id(b)->lane(model::AutoParam(model::auto_param::Volume{}));
  ASSERT_NE(moved, nullptr);
  EXPECT_TRUE(moved->enabled);
  EXPECT_EQ(moved->points, (std::vector<model::AutomationPoint>{{120, -2}}));
}

TEST(MoveClips, WithoutFollowingAutomationStays) {
  model::Session s = base_session();
  s.edit.automation_follows_edit = false;
  const std::uint64_t a = add_track(s, {audio(1, 0, 100), audio(2, 100, 100), audio(3, 200, 100)});
  testing::volume_lane(s, a).points = {{120, -2}, {250, -3}};
  // The lanes are copied before the move, which does shift clips: clip 3 closes up to 100 and clip
  // 2 lands after it at 200, with the points staying where they were.
  const auto lanes = s.track_by_id(a)->automation;
  const std::uint64_t listed[] = {2};
  ASSERT_EQ(*move_clips(s, listed, 200, {}), 1u);
  EXPECT_EQ(s.track_by_id(a)->automation, lanes);
}

// The starts are those before the move, as no offset is given. Clip 3 is locked and ignored,
// otherwise the first entry would read 0 instead of 500. With the swapped map each start is listed
// under the track its clips go to.
TEST(EarliestMovedStarts, PerDestinationInOrderOfAppearance) {
  using Starts = std::vector<std::pair<std::uint64_t, std::int64_t>>;
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {testing::edit_locked(audio(3, 0, 10)), audio(1, 500, 10), audio(2, 900, 10)});
  const std::uint64_t b = add_track(s, {audio(4, 300, 10)});
  const std::uint64_t listed[] = {1, 2, 3, 4};
  EXPECT_EQ(earliest_moved_starts(s, listed, {{a, b}, {b, a}}), (Starts{{b, 500}, {a, 300}}));
  EXPECT_EQ(earliest_moved_starts(s, listed, {}), (Starts{{a, 500}, {b, 300}}));
}

// Clip 1 needs 100 samples at 100 on B, but the lock at 150 leaves only 50. The refusal concerns
// B, yet the clips and volume points of A must be unchanged too.
TEST(MoveClips, NoRoomOnTheDestinationChangesNothing) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 100), audio(2, 100, 100)});
  const std::uint64_t b = add_track(s, {audio(4, 0, 100), testing::edit_locked(audio(5, 150, 100))});
  testing::volume_lane(s, a).points = {{50, -1}, {150, -2}};
  const model::Session before = s;
  const std::uint64_t listed[] = {1};
  auto n = move_clips(s, listed, 100, {{a, b}});
  ASSERT_FALSE(n.has_value());
  EXPECT_EQ(n.error(), "not enough room before a locked clip");
  EXPECT_EQ(s, before);
}

}  // namespace
}  // namespace dravelin::edit
