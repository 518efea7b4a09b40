// Regroup and unloop run through the engine: the group a regroup chooses,
// the loop chains an unloop finds in either mode, and their refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <limits>
#include <optional>
#include <vector>

#include "cmd/clip_more.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace {

using engine::Engine;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::clip_at;
using edit::testing::layout;
using edit::testing::run;

// Runs clip.regroup and clip.unloop on clips whose group, loop id, position and offset are chosen
// by each test. Regroup gives the listed clips the group that occurs most often among them, and
// draws a new id from the session's `next_id` only if none of them has a group. Unloop starts from
// any clip of a loop, follows the neighbours that abut it with the same content, and then either
// removes those after the first or, in flatten mode, keeps them all without group and loop id. The
// tests read the active playlist back to compare positions and groups.
model::Clip grouped(model::Clip c, std::optional<std::uint64_t> group, std::optional<std::uint64_t> loop = {}) {
  c.group = group;
  c.loop_id = loop;
  return c;
}

// One entry per clip in playlist order, with an empty one for a clip without a group, so a whole
// track can be compared at once.
std::vector<std::optional<std::uint64_t>> groups_of(const model::Session& s, std::uint64_t track) {
  std::vector<std::optional<std::uint64_t>> out;
  for (const model::Clip& c : edit::active_playlist(s, track)->clips) out.push_back(c.group);
  return out;
}

TEST(ClipRegroup, ChoosesTheMostFrequentGroup) {
  using G = std::optional<std::uint64_t>;
  // Clips without a group do not vote: in the row with a single 5 between two ungrouped clips, 5
  // is still chosen.
  struct Case {
    const char* what;
    std::vector<G> groups;  // of clips 10, 11, ... on one track, all listed
    std::uint64_t next_id;
    std::uint64_t group;  // expected
    // Unchanged when an existing group is taken, and one past the new id when one is drawn. At the
    // highest possible value it stays there instead of wrapping round to 0.
    std::uint64_t next_id_after;
  };
  // clang-format off
  const Case cases[] = {
      {"3, 3, 7, 7: the higher wins a tie", {3, 3, 7, 7}, 100, 7, 100},
      {"3, 3, 7", {3, 3, 7}, 100, 3, 100},
      {"ungrouped clips join the group", {G{}, 5, G{}}, 100, 5, 100},
      {"no group: a new id", {G{}, G{}}, 100, 100, 101},
      {"next id 0 counts as 1", {G{}, G{}}, 0, 1, 2},
      {"the counter saturates", {G{}, G{}}, std::numeric_limits<std::uint64_t>::max(),
       std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max()},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = base_session();
    std::vector<model::Clip> clips;
    json ids = json::array();
    for (std::size_t i = 0; i < c.groups.size(); ++i) {
      clips.push_back(grouped(audio(10 + i, std::int64_t(i) * 100, 100), c.groups[i]));
      ids.push_back(10 + i);
    }
    ids.push_back(999);  // names no clip: skipped
    const std::uint64_t track = add_track(s, clips);
    // Set after add_track, which draws an id for the track, so that the command finds exactly this
    // value.
    s.next_id = c.next_id;
    Engine e(s);
    // The count covers the clips found, without the 999, whereas clip.effects_set also counts ids
    // that name no clip.
    EXPECT_EQ(run(e, "clip.regroup", {{"clips", ids}}), (json{{"clips", c.groups.size()}, {"group", c.group}}));
    EXPECT_EQ(groups_of(e.session(), track), std::vector<G>(c.groups.size(), c.group));
    EXPECT_EQ(e.session().next_id, c.next_id_after);
  }
}

TEST(ClipRegroup, CountsClipsOnEveryTrack) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {grouped(audio(10, 0, 100), 4)});
  const std::uint64_t b = add_track(s, {grouped(audio(20, 0, 100), 6), grouped(audio(21, 100, 100), 6)});
  // Group 6 occurs twice on the second track and group 4 once on the first, so the votes have to
  // be added up across tracks, and clip 10 changes its group.
  s.edit.selected_clips = {10, 20, 21};
  Engine e(s);
  EXPECT_EQ(run(e, "clip.regroup"), (json{{"clips", 3}, {"group", 6}}));
  EXPECT_EQ(groups_of(e.session(), a), (std::vector<std::optional<std::uint64_t>>{6}));
  EXPECT_EQ(groups_of(e.session(), b), (std::vector<std::optional<std::uint64_t>>{6, 6}));
}

// Clips 10, 11, 12 abutting at 1000, 1100, 1200 on the same material (a
// loop of 10 with two copies), then 13 at 1300 with other material and 14
// on another track; all grouped, looped, selected.
model::Session looped(std::uint64_t* track = nullptr) {
  model::Session s = base_session();
  // Clip 13 abuts clip 12 and has the same length and group, but its offset is 0 instead of 40 and
  // it has no loop id. It therefore tests where the chain ends.
  const std::uint64_t t =
      add_track(s, {grouped(audio(10, 1000, 100, 40), 8, 9), grouped(audio(11, 1100, 100, 40), 8, 9),
                    grouped(audio(12, 1200, 100, 40), 8, 9), grouped(audio(13, 1300, 100, 0), 8)});
  add_track(s, {audio(14, 0, 100)});
  if (track != nullptr) *track = t;
  // Deliberately out of playlist order, so the tests can see that the selection keeps its order
  // when clips are removed.
  s.edit.selected_clips = {14, 12, 10, 11, 13};
  return s;
}

TEST(ClipUnloop, RemoveKeepsTheFirstFromAnyClipOfTheLoop) {
  // Starting from 10, 11 and 12 in turn shows that the chain is followed both backwards and
  // forwards.
  for (std::uint64_t given : {10, 11, 12}) {
    SCOPED_TRACE(given);
    std::uint64_t track = 0;
    Engine e(looped(&track));
    // No mode is given, so this also checks that removing is the default.
    EXPECT_EQ(run(e, "clip.unloop", {{"clips", {given}}}), (json{{"copies", 2}, {"removed", true}}));
    EXPECT_EQ(layout(e.session(), track), (std::vector<C>{{10, 1000, 100}, {13, 1300, 100}}));
    // The removed clips 11 and 12 leave the selection, and the others keep their order.
    EXPECT_EQ(e.session().edit.selected_clips, (std::vector<std::uint64_t>{14, 10, 13}));
    EXPECT_EQ(clip_at(e.session(), track, 0).loop_id, 9u);  // the original is left as it was
  }
}

TEST(ClipUnloop, FlattenKeepsTheCopiesAsOrdinaryClips) {
  std::uint64_t track = 0;
  Engine e(looped(&track));
  EXPECT_EQ(run(e, "clip.unloop", {{"clips", {11}}, {"mode", "flatten"}}), (json{{"copies", 2}, {"removed", false}}));
  // `looped` builds the same session each time, so the track id from the first call is also valid
  // in this new one.
  EXPECT_EQ(layout(e.session(), track), layout(looped(), track));
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(clip_at(e.session(), track, i).group, std::nullopt) << i;
    EXPECT_EQ(clip_at(e.session(), track, i).loop_id, std::nullopt) << i;
  }
  // Clip 13 was in the same group 8 as the loop but keeps it: flattening goes by the chain, not by
  // the group.
  EXPECT_EQ(clip_at(e.session(), track, 3).group, 8u);  // not part of the loop
  EXPECT_EQ(e.session().edit.selected_clips, looped().edit.selected_clips);
}

TEST(ClipUnloop, ChainsFollowContentAndLoopIds) {
  // `copies` is the sum over all loops found, so two loops of two clips each give 2. In the row
  // with a gap, clip 2 ends at 100 and clip 3 starts at 101: one sample is enough to end the
  // chain.
  struct Case {
    const char* what;
    std::vector<model::Clip> clips;
    std::uint64_t copies;
    std::vector<C> after;  // remove mode
  };
  const Case cases[] = {
      {"same source and offset, no loop id",
       {audio(1, 0, 50, 7), audio(2, 50, 50, 7), audio(3, 100, 50, 7)},
       2,
       {{1, 0, 50}}},
      {"a gap ends the loop",
       {audio(1, 0, 50, 7), audio(2, 50, 50, 7), audio(3, 101, 50, 7)},
       1,
       {{1, 0, 50}, {3, 101, 50}}},
      {"another length ends the loop",
       {audio(1, 0, 50, 7), audio(2, 50, 50, 7), audio(3, 100, 60, 7)},
       1,
       {{1, 0, 50}, {3, 100, 60}}},
      {"one loop id over other offsets",
       {grouped(audio(1, 0, 50, 0), {}, 5), grouped(audio(2, 50, 50, 50), {}, 5)},
       1,
       {{1, 0, 50}}},
      {"two loops side by side",
       {audio(1, 0, 50, 7), audio(2, 50, 50, 7), audio(3, 100, 50, 300), audio(4, 150, 50, 300)},
       2,
       {{1, 0, 50}, {3, 100, 50}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = base_session();
    const std::uint64_t track = add_track(s, c.clips);
    Engine e(s);
    json ids = json::array();
    // Every clip is listed, so each loop is reached from several of its clips and must still be
    // handled once: the three clips of the first row give 2 copies.
    for (const model::Clip& clip : c.clips) ids.push_back(clip.id);
    EXPECT_EQ(run(e, "clip.unloop", {{"clips", ids}, {"mode", "remove"}}),
              (json{{"copies", c.copies}, {"removed", true}}));
    EXPECT_EQ(layout(e.session(), track), c.after);
  }
}

TEST(ClipUnloop, UndoRestoresTheLoop) {
  const model::Session start = looped();
  Engine e(start);
  // Given the last copy, the command removes clips 11 and 12; the undo has to bring back both the
  // clips and the selection.
  run(e, "clip.unloop", {{"clips", {12}}});
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), start);
}

// Five clips are selected here, so the rows with an empty list also show that it does not fall
// back to the selection. The mode must match in case, and clips 13 and 14 belong to no loop even
// when listed together.
TEST(ClipMoreRefusals, LeaveSessionAndUndoAlone) {
  // clang-format off
  const cmd::testing::Refusal cases[] = {
      {"clip.regroup", {{"clips", {10}}}, "bad parameters for `clip.regroup`: select two or more clips"},
      {"clip.regroup", {{"clips", json::array()}}, "bad parameters for `clip.regroup`: select two or more clips"},
      {"clip.unloop", {{"clips", {10}}, {"mode", "Remove"}}, "bad parameters for `clip.unloop`: unknown mode `Remove`"},
      {"clip.unloop", {{"clips", {13}}}, "bad parameters for `clip.unloop`: the selection is not a looped clip"},
      {"clip.unloop", {{"clips", {13, 14, 999}}, {"mode", "flatten"}},
       "bad parameters for `clip.unloop`: the selection is not a looped clip"},
      {"clip.unloop", {{"clips", json::array()}}, "bad parameters for `clip.unloop`: the selection is not a looped clip"},
  };
  // clang-format on
  cmd::testing::expect_refusals(looped(), cases);
}

TEST(ClipMoreRefusals, NothingSelected) {
  model::Session s = looped();
  // With neither a selection nor any parameters, the commands have nothing to act on.
  s.edit.selected_clips.clear();
  for (const char* id : {"clip.regroup", "clip.unloop", "clip.effects_set", "clip.effects_bypass"}) {
    Engine e(s);
    auto r = e.execute(id, json::object());
    ASSERT_FALSE(r.has_value()) << id;
    // This is a different refusal from bad parameters and comes first: clip.effects_set lacks its
    // required `params` here, yet reports the empty selection.
    EXPECT_EQ(r.error().display(), std::string("`") + id + "` is not available: nothing is selected");
  }
}

}  // namespace
}  // namespace dravelin::clip
