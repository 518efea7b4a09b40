// Per-clip property commands run through the engine: lock toggles, stacking
// order (and how the edit core copes with a reordered playlist), rating,
// groups and colour, and their refusals.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "cmd/clip_basic.hpp"
#include "cmd/edit_joins.hpp"
#include "cmd/placement.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace testing = ::dravelin::cmd::testing;
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using engine::Engine;
using nlohmann::json;
using testing::ok;

// One audio track (id 50) holding clips 1 (0+100), 2 (200+100), 3 (400+100).
struct Three {
  // Must stay declared before `track`, whose initializer adds the track to this session.
  model::Session s = base_session();
  std::uint64_t track = add_track(s, {audio(1, 0, 100), audio(2, 200, 100), audio(3, 400, 100)});
};

// A missing clip records a failure and yields an empty clip, so the caller's next check fails too
// instead of dereferencing null. The result refers into the engine's session, so fetch it again
// after each command.
const model::Clip& clip_of(const Engine& e, std::uint64_t id) {
  const model::Clip* c = e.session().find_clip(id);
  EXPECT_NE(c, nullptr) << id;
  static const model::Clip none;
  return c != nullptr ? *c : none;
}

// ---------------------------------------------------------------------------
// Locks

TEST(ClipLocks, ToggleOverMixedStatesAndMissingIds) {
  struct Case {
    bool lock1, lock2;
    json params;
    bool value;  // the state reported and written
    // Counts the ids as listed, existing or not: `{1, 999, 2}` reports 3.
    std::size_t clips;
  };
  // Without a boolean `value` the new state is true unless all listed clips are locked already. A
  // missing id counts as unlocked, so it turns the result to true even when clips 1 and 2 are both
  // locked. An empty list has nothing unlocked in it and reports false.
  const Case cases[] = {
      {false, false, {{"clips", {1, 2}}}, true, 2},
      {true, false, {{"clips", {1, 2}}}, true, 2},  // one locked: both lock
      {true, true, {{"clips", {1, 2}}}, false, 2},  // all locked: both unlock
      {true, true, {{"clips", {1, 2}}, {"value", true}}, true, 2},
      {false, false, {{"clips", {1, 2}}, {"value", false}}, false, 2},
      {true, true, {{"clips", {1, 2}}, {"value", "yes"}}, false, 2},  // not a boolean: toggles
      {true, true, {{"clips", {1, 999, 2}}}, true, 3},                // a missing id locks
      {true, true, {{"clips", json::array()}}, false, 0},
  };
  // The pointer to member lets one table check both commands, which must behave alike on their own
  // flag.
  struct Flag {
    std::string_view command;
    bool model::Clip::*field;
  };
  for (const Flag f :
       {Flag{"clip.edit_lock", &model::Clip::edit_locked}, Flag{"clip.time_lock", &model::Clip::time_locked}}) {
    for (const Case& c : cases) {
      Three t;
      model::Playlist& p = t.s.track_by_id_mut(t.track)->playlists[0];
      p.clips[0].*f.field = c.lock1;
      p.clips[1].*f.field = c.lock2;
      Engine e(t.s);
      const json r = ok(e, f.command, c.params);
      SCOPED_TRACE(std::string(f.command) + " " + c.params.dump());
      EXPECT_EQ(r, (json{{"value", c.value}, {"clips", c.clips}}));
      // With an empty list a value is reported but nothing is written, so both clips keep the
      // state they started with.
      const bool listed_empty = c.params["clips"].empty();
      EXPECT_EQ(clip_of(e, 1).*f.field, listed_empty ? c.lock1 : c.value);
      EXPECT_EQ(clip_of(e, 2).*f.field, listed_empty ? c.lock2 : c.value);
      EXPECT_FALSE(clip_of(e, 3).*f.field);
    }
  }
}

// Clip 1 starts locked and clip 2 does not, so the first run locks both; the second finds both
// locked and unlocks them. Each run adds its own undo entry, and `time_locked` stays out of it.
TEST(ClipLocks, RunTwiceLocksThenUnlocksAndLeavesTheOtherFlag) {
  Three t;
  t.s.track_by_id_mut(t.track)->playlists[0].clips[0].edit_locked = true;
  Engine e(t.s);
  EXPECT_EQ(ok(e, "clip.edit_lock", {{"clips", {1, 2}}})["value"], true);
  EXPECT_EQ(ok(e, "clip.edit_lock", {{"clips", {1, 2}}})["value"], false);
  EXPECT_FALSE(clip_of(e, 1).edit_locked);
  EXPECT_FALSE(clip_of(e, 1).time_locked);
  EXPECT_EQ(e.undo_stack().size(), 2u);
}

// ---------------------------------------------------------------------------
// Stacking order

TEST(ClipOrder, ListedClipsGoFirstOrLastWithoutSorting) {
  // The order of the clips in the playlist is the stacking order: the back is the front of the
  // vector. The commands move entries and leave the clips' positions alone.
  struct Case {
    std::string_view command;
    json clips;
    std::vector<std::uint64_t> order;
  };
  // Clips that are not listed keep their order among themselves as well. The missing id 999 is
  // skipped, and a list holding nothing else leaves the order at 1, 2, 3.
  const Case cases[] = {
      {"clip.send_to_back", {2}, {2, 1, 3}},
      {"clip.send_to_back", {3, 1}, {1, 3, 2}},  // listed clips keep their playlist order
      {"clip.bring_to_front", {1}, {2, 3, 1}},
      {"clip.bring_to_front", {2, 999}, {1, 3, 2}},
      {"clip.send_to_back", {999}, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    Three t;
    Engine e(t.s);
    EXPECT_EQ(ok(e, c.command, {{"clips", c.clips}}), json::object());
    std::vector<std::uint64_t> order;
    for (const model::Clip& clip : edit::active_playlist(e.session(), t.track)->clips) order.push_back(clip.id);
    EXPECT_EQ(order, c.order) << c.command << " " << c.clips.dump();
  }
}

// The edit core searches playlists by start; after a reorder it must still
// find every clip, as if the playlist had stayed in order.
TEST(ClipOrder, EditCoreWorksOnAReorderedPlaylistAsOnTheSortedOne) {
  using Op = void (*)(model::Session&, std::uint64_t);
  // The operations return void because `ASSERT_TRUE` needs that. A failed assertion leaves just
  // the lambda, and the comparisons afterwards still run.
  struct Case {
    std::string_view name;
    Op op;
  };
  // Many of these act at 50, inside clip 1. After the reorder the starts run 200, 400, 0, so a
  // search that trusted the order would miss that clip. The others act around clips 2 and 3.
  const Case cases[] = {
      {"split_at", [](model::Session& s, std::uint64_t t) { ASSERT_TRUE(edit::split_at(s, t, 50)); }},
      {"clear_range", [](model::Session& s, std::uint64_t t) { ASSERT_TRUE(edit::clear_range(s, t, 50, 250, false)); }},
      {"clear_range shuffle",
       [](model::Session& s, std::uint64_t t) { ASSERT_TRUE(edit::clear_range(s, t, 50, 250, true)); }},
      {"place_clip", [](model::Session& s, std::uint64_t t) { ASSERT_TRUE(edit::place_clip(s, t, audio(9, 50, 20))); }},
      {"place_clip empty",
       [](model::Session& s, std::uint64_t t) { ASSERT_TRUE(edit::place_clip(s, t, audio(9, 450, 0))); }},
      {"make_room", [](model::Session& s, std::uint64_t t) { ASSERT_TRUE(edit::make_room(s, t, 50, 30)); }},
      {"shift_clips_from", [](model::Session& s, std::uint64_t t) { edit::shift_clips_from(s, t, 150, 20); }},
      {"trim_starts_to", [](model::Session& s, std::uint64_t t) { edit::trim_starts_to(s, t, 50); }},
      {"trim_ends_to", [](model::Session& s, std::uint64_t t) { edit::trim_ends_to(s, t, 50); }},
      {"trim_to_range", [](model::Session& s, std::uint64_t t) { edit::trim_to_range(s, t, 50, 450); }},
      {"trim_clip", [](model::Session& s, std::uint64_t) { edit::trim_clip(s, 2, std::nullopt, 450, false); }},
      {"fade_range",
       [](model::Session& s, std::uint64_t t) { edit::fade_range(s, t, 0, 50, model::FadeShape::Linear); }},
  };
  for (const Case& c : cases) {
    // The same operation runs on an untouched session and on a reordered one; the sorted result is
    // the reference.
    Three sorted;
    c.op(sorted.s, sorted.track);
    Three moved;
    Engine e(moved.s);
    ok(e, "clip.bring_to_front", {{"clips", {1}}});  // 2, 3, 1
    // A copy, so that the edit operation can change it directly without going through a command.
    model::Session s = e.session();
    c.op(s, moved.track);
    EXPECT_EQ(layout(s, moved.track), layout(sorted.s, sorted.track)) << c.name;
    // Compares the clips in full and in sequence, so the operation must also have put the playlist
    // back in order of start.
    EXPECT_TRUE(edit::active_playlist(s, moved.track)->clips == edit::active_playlist(sorted.s, sorted.track)->clips)
        << c.name;
  }
  // The read-only operations see the clips in order too.
  Three t;
  Engine e(t.s);
  ok(e, "clip.bring_to_front", {{"clips", {1}}});
  // Positions in the copy count from the range start at 50: clip 1 gives its last 50 samples at 0,
  // and clip 2, starting at 200, gives its first 50 at 150.
  EXPECT_EQ(layout(edit::copy_range(e.session(), t.track, 50, 250)), (std::vector<C>{{1, 0, 50}, {2, 150, 50}}));
  t.s.track_by_id_mut(t.track)->playlists[0].clips[1].edit_locked = true;  // clip 2
  Engine locked(t.s);
  ok(locked, "clip.bring_to_front", {{"clips", {1}}});
  // Clip 1 ends at 100 and locked clip 2 starts at 200, so what lies after 50 can move by 100
  // before it meets the lock.
  EXPECT_EQ(edit::room_before_lock(locked.session(), t.track, 50), 100);
}

TEST(ClipOrder, StackingOrderLastsUntilTheNextEdit) {
  Three t;
  Engine e(t.s);
  ok(e, "clip.send_to_back", {{"clips", {3}}});
  ok(e, "clip.rating", {{"clips", {3}}, {"rating", 2}});  // not an edit of positions
  EXPECT_EQ(layout(e.session(), t.track), (std::vector<C>{{3, 400, 100}, {1, 0, 100}, {2, 200, 100}}));
  // Placing a file over clip 1 cuts it, and the playlist is in order again.
  e.session_mut().sources[0].frames = 20;
  // The source is 20 frames long and lands at 40, inside clip 1 (0 to 100). That leaves 0 to 40
  // under the old id and 60 to 100 under a new one, which is `placed + 2` and not the id right
  // after `placed`.
  const std::uint64_t placed = ok(e, "clip.place_source", {{"source", 1}, {"track", t.track}, {"at", 40}})["clip"];
  EXPECT_EQ(layout(e.session(), t.track),
            (std::vector<C>{{1, 0, 40}, {placed, 40, 20}, {placed + 2, 60, 40}, {2, 200, 100}, {3, 400, 100}}));
}

// ---------------------------------------------------------------------------
// Rating and colour

TEST(ClipRating, RoundedAndClampedToZeroToFive) {
  struct Case {
    json rating;  // null: absent
    std::uint8_t stored;
  };
  // Halves round away from zero, so 2.5 becomes 3. Large finite numbers clamp to 5, including ones
  // far beyond the range of the stored byte, but infinity is treated like a missing rating and
  // gives 0. Text and arrays also give 0, even when they hold a 3.
  const Case cases[] = {
      {7, 5},
      {-2, 0},
      {2.5, 3},
      {-2.5, 0},
      {4, 4},
      {4.4, 4},
      {nullptr, 0},
      {"3", 0},
      {json::array({3}), 0},
      {std::numeric_limits<std::uint64_t>::max(), 5},
      {1e300, 5},
      {std::numeric_limits<double>::infinity(), 0},
  };
  for (const Case& c : cases) {
    Three t;
    // Starts at 1, so that an expected 0 proves the rating was written and not merely left at its
    // default.
    t.s.track_by_id_mut(t.track)->playlists[0].clips[0].rating = 1;
    Engine e(t.s);
    json params = {{"clips", {1, 2, 999}}};
    // A null in the table means the key is left out, not that null is passed.
    if (!c.rating.is_null()) params["rating"] = c.rating;
    EXPECT_EQ(ok(e, "clip.rating", params), (json{{"rating", c.stored}})) << params.dump();
    EXPECT_EQ(clip_of(e, 1).rating, c.stored) << params.dump();
    EXPECT_EQ(clip_of(e, 2).rating, c.stored) << params.dump();
    EXPECT_EQ(clip_of(e, 3).rating, 0);
  }
}

TEST(ClipColor, BytesCappedAndRemovedWithoutAnArray) {
  struct Case {
    json params;
    std::optional<model::Rgb> stored;
  };
  // Channels past the end of a short array become 0, so `{300, 20}` gives 255, 20, 0, and entries
  // after the third are ignored. Negative, fractional and text entries also become 0. An empty
  // array is still an array and stores black, whereas anything else removes the colour.
  const Case cases[] = {
      {{{"color", {300, 20}}}, model::Rgb{255, 20, 0}},
      {{{"color", json::array()}}, model::Rgb{0, 0, 0}},
      {{{"color", {1, 2, 3, 4}}}, model::Rgb{1, 2, 3}},
      {{{"color", {-1, 2.5, "9"}}}, model::Rgb{0, 0, 0}},
      {{{"color", nullptr}}, std::nullopt},
      {{{"color", "red"}}, std::nullopt},
      {json::object(), std::nullopt},
  };
  for (const Case& c : cases) {
    Three t;
    // Clip 1 starts with a colour, so its removal can be seen; clip 2 has none and is not listed.
    t.s.track_by_id_mut(t.track)->playlists[0].clips[0].color = model::Rgb{9, 9, 9};
    Engine e(t.s);
    json params = c.params;
    params["clips"] = {1, 999};
    EXPECT_EQ(ok(e, "clip.color", params), json::object());
    EXPECT_EQ(clip_of(e, 1).color, c.stored) << params.dump();
    EXPECT_EQ(clip_of(e, 2).color, std::nullopt);
  }
}

// ---------------------------------------------------------------------------
// Groups

TEST(ClipGroups, GroupTakesANewIdAndMovesClipsOutOfTheirGroup) {
  // Clips 1 and 3 share group 7. Grouping 1 with 2 takes clip 1 out of it and leaves clip 3 there
  // alone.
  Three t;
  t.s.track_by_id_mut(t.track)->playlists[0].clips[0].group = 7;
  t.s.track_by_id_mut(t.track)->playlists[0].clips[2].group = 7;
  Engine e(t.s);
  // Read before the command, because the group takes this id and moves the counter on by one.
  const std::uint64_t next = e.session().next_id;
  EXPECT_EQ(ok(e, "clip.group", {{"clips", {1, 2, 999}}}), (json{{"group", next}}));
  EXPECT_EQ(e.session().next_id, next + 1);
  EXPECT_EQ(clip_of(e, 1).group, next);
  EXPECT_EQ(clip_of(e, 2).group, next);
  EXPECT_EQ(clip_of(e, 3).group, 7u);
  // Ids that do not exist still take a group id.
  EXPECT_EQ(ok(e, "clip.group", {{"clips", {998, 999}}}), (json{{"group", next + 1}}));
  EXPECT_EQ(e.session().next_id, next + 2);

  // Ungrouping clip 2 leaves clip 1 as the sole member of the group; a group is not dissolved when
  // it shrinks to one.
  ok(e, "clip.ungroup", {{"clips", {2, 999}}});
  EXPECT_EQ(clip_of(e, 1).group, next);
  EXPECT_EQ(clip_of(e, 2).group, std::nullopt);
}

// Clip 4 sits on a second playlist that is not the active one, so a command walking just active
// playlists would leave its group 8 behind.
TEST(ClipGroups, UngroupAllReachesInactivePlaylists) {
  Three t;
  model::Track& tr = *t.s.track_by_id_mut(t.track);
  tr.playlists[0].clips[0].group = 7;
  model::Playlist other;
  other.name = "alt";
  other.clips = {audio(4, 0, 10)};
  other.clips[0].group = 8;
  tr.playlists.push_back(other);
  Engine e(t.s);
  EXPECT_EQ(ok(e, "clip.ungroup_all", json::object()), json::object());
  for (const model::Playlist& p : e.session().track_by_id(t.track)->playlists)
    for (const model::Clip& c : p.clips) EXPECT_EQ(c.group, std::nullopt) << c.id;
}

// ---------------------------------------------------------------------------
// Refusals

TEST(ClipBasicRefusals, LeaveSessionAndUndoAlone) {
  // The rule counts listed ids, not clips that exist: a single id is refused, while the two
  // missing ids 998 and 999 are accepted in the group test above. The singular `clip` does not
  // make up a list of two either.
  Three t;
  const testing::Refusal cases[] = {
      {"clip.group", {{"clips", {1}}}, "bad parameters for `clip.group`: select two or more clips"},
      {"clip.group", {{"clip", 1}}, "bad parameters for `clip.group`: select two or more clips"},
      {"clip.group", {{"clips", {999}}}, "bad parameters for `clip.group`: select two or more clips"},
  };
  testing::expect_refusals(t.s, cases);
}

}  // namespace
}  // namespace dravelin::clip
