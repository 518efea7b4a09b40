// Track groups: creation, lookup by id, name or letter, deletion and the
// active switch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/group.hpp"
#include "engine/engine.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;

// A session with two audio tracks and a master, along with their ids. The engine is built from
// `session` and the ids hold in it too, so tests use `a` and `b` in parameters and compare the
// engine's session with this one to see what changed.
struct Tracks {
  model::Session session;
  std::uint64_t a = 0, b = 0, c = 0;
  Tracks() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    b = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
    c = *session.add_track(TrackKind::Master, ChannelFormat::Stereo, "M");
  }
};

// Executes `track.group` and returns the id of the new group, or 0 after recording a failure. It
// uses EXPECT because a gtest ASSERT returns without a value and so does not compile in a function
// that has a result.
std::uint64_t make_group(Engine& e, json params) {
  auto r = e.execute("track.group", params);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().display());
  return r ? (*r)["group"].get<std::uint64_t>() : 0;
}

TEST(TrackGroup, NewGroupFields) {
  Tracks t;
  // Selected in reverse of the track list, so that the check on `members` can tell the two orders
  // apart.
  t.session.edit.selected_tracks = {t.b, t.a};
  Engine e(t.session);
  // Read before the command runs: the new group takes the session's next id, and the counter then
  // moves on by one.
  const std::uint64_t next = e.session().next_id;
  const std::uint64_t id = make_group(e, json::object());
  EXPECT_EQ(id, next);
  ASSERT_EQ(e.session().groups.size(), 1u);
  const model::Group& g = e.session().groups[0];
  EXPECT_EQ(g.name, "Group 1");
  EXPECT_EQ(g.letter, U'a');
  // Selected tracks in track-list order.
  EXPECT_EQ(g.members, (std::vector<std::uint64_t>{t.a, t.b}));
  EXPECT_TRUE(g.edit);
  EXPECT_TRUE(g.mix);
  EXPECT_TRUE(g.active);
  EXPECT_EQ(g.color, model::TRACK_PALETTE[2]);  // two tracks that are not masters
  EXPECT_EQ(g.attributes, (std::vector<std::string>{"volume", "mute", "solo", "record"}));
  EXPECT_EQ(e.session().next_id, next + 1);
  EXPECT_EQ(e.undo_stack().back().label, "Group...");
}

TEST(TrackGroup, ParametersOfTheGroup) {
  struct Case {
    json params;
    std::string name;
    // Indices are used because the ids do not exist until the loop builds a Tracks: 0 stands for A
    // and 1 for B. The `track` and `tracks` parameters are written the same way.
    std::vector<std::uint64_t> members;  // indices into {a, b}
    bool edit, mix;
  };
  // Tracks passed as parameters keep the order given, so {1, 0, 1} yields B and then A, unlike
  // selected tracks, which follow the track list. A name is taken as it is, empty or with spaces
  // around it. Values of the wrong type fall back to the defaults: the name 7 gives `Group 1`, and
  // `edit` as "no" or `mix` as 0 leaves the switch on.
  const Case cases[] = {
      {{{"tracks", {1, 0, 1}}}, "Group 1", {1, 0}, true, true},  // a track named twice is one member
      {{{"tracks", {0}}, {"name", ""}}, "", {0}, true, true},
      {{{"track", 1}, {"name", " Drums "}}, " Drums ", {1}, true, true},
      {{{"tracks", {0}}, {"name", 7}}, "Group 1", {0}, true, true},
      {{{"tracks", {0}}, {"edit", false}, {"mix", false}}, "Group 1", {0}, false, false},
      {{{"tracks", {0}}, {"edit", "no"}, {"mix", 0}}, "Group 1", {0}, true, true},
  };
  for (const Case& c : cases) {
    Tracks t;
    const std::uint64_t ids[] = {t.a, t.b};
    json p = c.params;
    // Puts the real ids in place of the indices, so {1, 0, 1} becomes B, A, B. The contains() test
    // matters because operator[] on a json object that can be changed inserts a null for a missing
    // key, which would alter the parameters under test.
    if (p.contains("tracks"))
      for (auto& v : p["tracks"]) v = ids[v.get<std::size_t>()];
    if (p.contains("track")) p["track"] = ids[p["track"].get<std::size_t>()];
    Engine e(t.session);
    make_group(e, p);
    ASSERT_EQ(e.session().groups.size(), 1u) << p.dump();
    const model::Group& g = e.session().groups[0];
    std::vector<std::uint64_t> members;
    for (std::uint64_t i : c.members) members.push_back(ids[i]);
    EXPECT_EQ(g.name, c.name) << p.dump();
    EXPECT_EQ(g.members, members) << p.dump();
    EXPECT_EQ(g.edit, c.edit) << p.dump();
    EXPECT_EQ(g.mix, c.mix) << p.dump();
  }
}

TEST(TrackGroup, LettersAndDefaultNames) {
  Tracks t;
  Engine e(t.session);
  const json p = {{"tracks", {t.a}}};
  const auto g1 = make_group(e, p);
  make_group(e, p);
  make_group(e, p);
  ASSERT_EQ(e.session().groups.size(), 3u);
  EXPECT_EQ(e.session().groups[1].letter, U'b');
  EXPECT_EQ(e.session().groups[2].name, "Group 3");
  // Removes the second group by its letter and leaves a and c, so b is the first free letter for
  // the next group.
  ASSERT_TRUE(e.execute("track.ungroup", {{"group", "b"}}));
  make_group(e, p);
  const model::Group& reused = e.session().groups.back();
  EXPECT_EQ(reused.letter, U'b');
  // Two groups are left before this one is made, which gives number 3. The group with letter c
  // already has that name, so default names can repeat while the freed letter is used again.
  EXPECT_EQ(reused.name, "Group 3");  // counts the groups that exist
  // The 26th group and every later one get z.
  for (int i = 3; i < 28; ++i) make_group(e, p);
  ASSERT_EQ(e.session().groups.size(), 28u);
  // The letters a, c and b are taken by the first three groups, so index 3 gets d and index 24
  // gets y.
  EXPECT_EQ(e.session().groups[24].letter, U'y');
  EXPECT_EQ(e.session().groups[25].letter, U'z');
  EXPECT_EQ(e.session().groups[27].letter, U'z');
  EXPECT_EQ(e.session().groups[0].id, g1);
}

TEST(TrackGroup, Refusals) {
  Tracks t;
  // The session has no clip 9, but a selection that is not empty is enough for the command to
  // count as available. The missing tracks are then reported as a parameter error. With nothing
  // selected at all, as at the end of this test, the availability message comes instead.
  t.session.edit.selected_clips = {9};  // clips but no tracks selected
  struct Case {
    json params;
    std::string message;
  };
  const Case cases[] = {
      {json::object(), "bad parameters for `track.group`: no tracks: pass `track`/`tracks` or select tracks"},
      {{{"tracks", {t.a, "Z"}}}, "bad parameters for `track.group`: unknown track \"Z\""},
  };
  for (const Case& c : cases) {
    Engine e(t.session);
    auto r = e.execute("track.group", c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    // One unknown track refuses the whole call: A is valid in the second case, yet no group is
    // made of it.
    EXPECT_EQ(e.session(), t.session);
  }
  // Without targets and without any selection the row is not available.
  Tracks bare;
  Engine e(bare.session);
  auto r = e.execute("track.group", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`track.group` is not available: nothing is selected");
}

TEST(TrackGroupRef, FindsByIdNameOrLetter) {
  // The name of the first group is the letter of the second, so looking up "b" shows which wins:
  // the name does, giving 10. No group is named "c", so that falls through to the letter and gives
  // 12.
  model::Session s;
  s.groups.push_back({.id = 10, .name = "b", .letter = U'a'});
  s.groups.push_back({.id = 11, .name = "Drums", .letter = U'b'});
  s.groups.push_back({.id = 12, .name = "Keys", .letter = U'c'});
  struct Case {
    json group;
    std::optional<std::uint64_t> found;
  };
  // Names and letters are compared with case, so "drums" and "C" find nothing. An id must be a
  // JSON integer: 11.0 is refused although it equals 11, and so are null, an array holding the id,
  // and the empty string.
  const Case cases[] = {
      {11, 11}, {json(12u), 12}, {"Drums", 11}, {"c", 12},  {"b", 10},    {"drums", {}},           {"C", {}},
      {13, {}}, {-11, {}},       {11.0, {}},    {11.5, {}}, {json(), {}}, {json::array({11}), {}}, {"", {}},
  };
  for (const Case& c : cases) {
    const json p = {{"group", c.group}};
    auto r = track::group_ref(s, p, "track.ungroup");
    if (c.found) {
      ASSERT_TRUE(r.has_value()) << p.dump();
      EXPECT_EQ(*r, *c.found);
    } else {
      ASSERT_FALSE(r.has_value()) << p.dump();
      EXPECT_EQ(r.error().display(), "bad parameters for `track.ungroup`: unknown `group`");
    }
  }
  // A missing `group` gives the same message as one that matches nothing. The command id passed in
  // becomes part of the text, so one lookup can answer for several commands.
  auto absent = track::group_ref(s, json::object(), "track.group_toggle");
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().display(), "bad parameters for `track.group_toggle`: unknown `group`");
}

TEST(TrackUngroup, RemovesEveryGroupWithTheIdAndKeepsTracks) {
  Tracks t;
  t.session.groups.push_back({.id = 20, .name = "One", .letter = U'a', .members = {t.a}});
  t.session.groups.push_back({.id = 21, .name = "Two", .letter = U'b', .members = {t.a, t.b}});
  // Shares id 20 with the first group but not its name, letter or members. Ungrouping 20 must take
  // both, and a single undo must bring both back in their old places.
  t.session.groups.push_back({.id = 20, .name = "Copy", .letter = U'c', .members = {t.b}});
  Engine e(t.session);
  auto r = e.execute("track.ungroup", {{"group", 20}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, json::object());
  ASSERT_EQ(e.session().groups.size(), 1u);
  EXPECT_EQ(e.session().groups[0].name, "Two");
  EXPECT_EQ(e.session().tracks, t.session.tracks);
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), t.session);
  auto missing = e.execute("track.ungroup", {{"group", "Nine"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().display(), "bad parameters for `track.ungroup`: unknown `group`");
}

TEST(TrackGroupToggle, SwitchesActiveBackAndForth) {
  Tracks t;
  t.session.groups.push_back({.id = 30, .name = "G", .letter = U'a', .members = {t.a}, .active = true});
  Engine e(t.session);
  auto off = e.execute("track.group_toggle", {{"group", "G"}});
  ASSERT_TRUE(off.has_value());
  EXPECT_EQ(*off, (json{{"active", false}}));
  EXPECT_FALSE(e.session().groups[0].active);
  auto on = e.execute("track.group_toggle", {{"group", 30}});
  ASSERT_TRUE(on.has_value());
  EXPECT_EQ(*on, (json{{"active", true}}));
  // Two toggles restore an equal session, but each one is an undo step of its own: the first undo
  // goes back to inactive and the second to active.
  EXPECT_EQ(e.session(), t.session);
  ASSERT_TRUE(e.undo());
  EXPECT_FALSE(e.session().groups[0].active);
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), t.session);
}

}  // namespace
}  // namespace dravelin::cmd
