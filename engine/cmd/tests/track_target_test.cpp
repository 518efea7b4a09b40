// Object/bed routing and the target and recent playlists of tracks.

#include "cmd/track_target.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "edit_run.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using edit::testing::expect_undo_restores;
using edit::testing::run;

// Track A with three playlists and B with one; A selected.
struct Playlists {
  model::Session session;
  std::uint64_t a = 0, b = 0;
  // A track comes with one playlist, at index 0. The two added here are indexes 1 and 2 of A,
  // while B has index 0 only.
  Playlists() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    b = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
    model::Track& t = *session.track_by_id_mut(a);
    t.playlists.push_back(model::Playlist{"A.01", {}});
    t.playlists.push_back(model::Playlist{"A.02", {}});
    session.edit.selected_tracks = {a};
  }
  // The commands keep a target as a number in `edit.values` under this key. The tests read and
  // write it directly, so the spelling has to match theirs.
  std::string target_key(std::uint64_t id) const { return "playlist.target." + std::to_string(id); }
  std::string recent_key(std::uint64_t id) const { return "playlist.recent." + std::to_string(id); }
};

// The track must exist, as the lookup result is used without a test for null.
std::size_t active(const Engine& e, std::uint64_t id) { return e.session().track_by_id(id)->active_playlist; }

// Only a JSON boolean sets both tracks alike. A missing value, a text or a number toggles each
// track by its own state, so A goes off and B goes on.
TEST(TrackObject, SetsOrTogglesEachTarget) {
  struct Case {
    std::string what;
    json object;  // null: absent
    bool a, b;    // after; A is routed as an object before, B is not
  };
  const Case cases[] = {
      {"toggle swaps both", nullptr, false, true}, {"a string toggles", "true", false, true},
      {"a number toggles", 1, false, true},        {"true sets both", true, true, true},
      {"false clears both", false, false, false},
  };
  for (const Case& c : cases) {
    Playlists p;
    p.session.edit.flags.insert("object." + std::to_string(p.a));
    // Appending a zero makes the key of a different track: for identifier 1 it is "object.10". It
    // has to survive, so flags must be matched by the whole key and not by its beginning.
    p.session.edit.flags.insert("object." + std::to_string(p.a) + "0");  // another id
    Engine e(p.session);
    json params = {{"tracks", {p.a, p.b}}};
    // A null in the table means that the parameter is left out, not that null is sent.
    if (!c.object.is_null()) params["object"] = c.object;
    EXPECT_EQ(run(e, "track.object", params),
              (json{{"tracks", {{{"track", p.a}, {"object", c.a}}, {{"track", p.b}, {"object", c.b}}}}}))
        << c.what;
    const auto& flags = e.session().edit.flags;
    EXPECT_EQ(flags.contains("object." + std::to_string(p.a)), c.a) << c.what;
    EXPECT_EQ(flags.contains("object." + std::to_string(p.b)), c.b) << c.what;
    EXPECT_TRUE(flags.contains("object." + std::to_string(p.a) + "0")) << c.what;
    expect_undo_restores(e, p.session, c.what);
  }
}

// An index counts only when it is a whole number of zero or more. -1, 1.5 and the text "2" are
// passed over without an error, and the active playlist is designated instead.
TEST(TargetPlaylist, DesignateTakesIndexOrActive) {
  struct Case {
    std::string what;
    json index;  // null: absent
    double stored;
  };
  const Case cases[] = {
      {"the active playlist", nullptr, 1}, {"a given index", 2, 2},       {"index 0", 0u, 0}, {"-1 is ignored", -1, 1},
      {"1.5 is ignored", 1.5, 1},          {"a text is ignored", "2", 1},
  };
  for (const Case& c : cases) {
    Playlists p;
    // The active playlist is 1 and not 0, so falling back to it can be told apart from an index of
    // 0.
    p.session.track_by_id_mut(p.a)->active_playlist = 1;
    Engine e(p.session);
    json params = {{"track", p.a}};
    if (!c.index.is_null()) params["index"] = c.index;
    EXPECT_EQ(run(e, "track.designate_target_playlist", params),
              (json{{"tracks", {{{"track", p.a}, {"target", std::size_t(c.stored)}}}}}))
        << c.what;
    EXPECT_EQ(e.session().edit.values.at(p.target_key(p.a)), c.stored) << c.what;
    // Designating only records the target; the track keeps playing the playlist it had.
    EXPECT_EQ(active(e, p.a), 1u) << c.what;
    expect_undo_restores(e, p.session, c.what);
  }
}

// The results count the tracks that really switched, so a track without a stored target, or one
// already on it, adds nothing.
TEST(TargetPlaylist, ShowAndToggleSwitchBackAndForth) {
  Playlists p;
  Engine e(p.session);
  EXPECT_EQ(run(e, "track.show_target_playlist", {{"tracks", {p.a, p.b}}}), (json{{"shown", 0}}));  // no target
  EXPECT_EQ(run(e, "track.toggle_recent_playlist", {{"track", p.a}}), (json{{"toggled", 0}}));      // no recent
  run(e, "track.designate_target_playlist", {{"track", p.a}, {"index", 2}});
  run(e, "track.designate_target_playlist", {{"track", p.b}});  // its active playlist
  // A goes from 0 to 2 and remembers 0 as its recent playlist. B's target is the playlist it is
  // on, so it neither counts nor gets a recent entry.
  EXPECT_EQ(run(e, "track.show_target_playlist", {{"tracks", {p.a, p.b}}}), (json{{"shown", 1}}));
  EXPECT_EQ(active(e, p.a), 2u);
  EXPECT_EQ(e.session().edit.values.at(p.recent_key(p.a)), 0);
  EXPECT_FALSE(e.session().edit.values.contains(p.recent_key(p.b)));  // already on its target
  EXPECT_EQ(run(e, "track.show_target_playlist", {{"track", p.a}}), (json{{"shown", 0}}));
  // Each toggle swaps the active and the recent playlist. A starts at active 2 with recent 0, then
  // has 0 with 2, 2 with 0, and 0 with 2 again.
  const std::size_t expected[] = {0, 2, 0};
  for (std::size_t want : expected) {
    EXPECT_EQ(run(e, "track.toggle_recent_playlist", {{"tracks", {p.a, p.b}}}), (json{{"toggled", 1}}));
    EXPECT_EQ(active(e, p.a), want);
    EXPECT_EQ(e.session().edit.values.at(p.recent_key(p.a)), want == 0 ? 2 : 0);
  }
  // Two designations, one show and three toggles make six. The three calls that reported 0 left no
  // step.
  EXPECT_EQ(e.undo_stack().size(), 6u);  // one step per call that switched or designated something
  while (e.undo()) {
  }
  EXPECT_EQ(e.session(), p.session);
}

TEST(TargetPlaylist, StoredIndexesAreReadLeniently) {
  struct Case {
    std::string what;
    double stored;
    std::optional<std::size_t> shown;  // the active playlist after, when switched
  };
  // Converting infinity or 1e300 to an integer type is undefined in C++, so such a value has to be
  // ruled out while it is still a double.
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {"2", 2, 2},
      {"2.9 is cut to 2", 2.9, 2},
      {"-0 counts as 0", -0.0, std::nullopt},  // 0 is the active playlist: not counted
      {"-1", -1, std::nullopt},
      {"an index past the playlists", 3, std::nullopt},
      {"infinity", inf, std::nullopt},
      {"huge", 1e300, std::nullopt},
  };
  for (const Case& c : cases) {
    // Target and recent indexes follow the same reading rules, so each value is tried under both
    // keys.
    for (bool recent : {false, true}) {
      Playlists p;
      p.session.edit.values[recent ? p.recent_key(p.a) : p.target_key(p.a)] = c.stored;
      Engine e(p.session);
      const json r = run(e, recent ? "track.toggle_recent_playlist" : "track.show_target_playlist", {{"track", p.a}});
      EXPECT_EQ(r, (json{{recent ? "toggled" : "shown", c.shown ? 1 : 0}})) << c.what << recent;
      // Without a switch the track stays on playlist 0, where it started.
      EXPECT_EQ(active(e, p.a), c.shown.value_or(0)) << c.what << recent;
      if (c.shown) {
        // Both commands store the playlist just left, so even a recent value of 2.9 is replaced by
        // 0.
        EXPECT_EQ(e.session().edit.values.at(p.recent_key(p.a)), 0) << c.what << recent;
      }
    }
  }
  // A track that lost the playlist its target named.
  Playlists p;
  p.session.edit.values[p.target_key(p.a)] = 2;
  // Two playlists remain, with indexes 0 and 1, so the stored 2 now points past the end and is
  // ignored.
  p.session.track_by_id_mut(p.a)->playlists.pop_back();
  Engine e(p.session);
  EXPECT_EQ(run(e, "track.show_target_playlist", {{"track", p.a}}), (json{{"shown", 0}}));
}

TEST(TrackTarget, RefusalsChangeNothing) {
  Playlists p;
  p.session.edit.values[p.target_key(p.b)] = 0;
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  struct Case {
    std::string_view command;
    json params;
    std::string message;
  };
  // A whole index out of range is refused, unlike the malformed ones that are passed over. Index 2
  // exists on A but not on B, and this refuses the call for both. An empty `tracks` array is an
  // error too and does not fall back to the selection.
  const Case cases[] = {
      {"track.object", {{"tracks", json::array()}}, "bad parameters for `track.object`: " + no_tracks},
      {"track.designate_target_playlist",
       {{"tracks", json::array()}},
       "bad parameters for `track.designate_target_playlist`: " + no_tracks},
      {"track.designate_target_playlist",
       {{"track", p.a}, {"index", 5}},
       "bad parameters for `track.designate_target_playlist`: no such playlist"},
      {"track.designate_target_playlist",
       {{"tracks", {p.a, p.b}}, {"index", 2}},
       "bad parameters for `track.designate_target_playlist`: no such playlist"},
      {"track.show_target_playlist",
       {{"tracks", json::array()}},
       "bad parameters for `track.show_target_playlist`: " + no_tracks},
      {"track.show_target_playlist",
       {{"track", 999}},
       "bad parameters for `track.show_target_playlist`: no track with id 999"},
      {"track.toggle_recent_playlist",
       {{"tracks", json::array()}},
       "bad parameters for `track.toggle_recent_playlist`: " + no_tracks},
  };
  for (const Case& c : cases) {
    // Every row gets a new engine from the same session, so an empty undo stack speaks for that
    // row alone.
    Engine e(p.session);
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), p.session) << c.message;
    EXPECT_TRUE(e.undo_stack().empty()) << c.message;
  }
  // In the rows above A was selected, so the commands were available and the parameters were
  // judged. Without a selection they are refused before that, with a message of a different form.
  p.session.edit.selected_tracks.clear();
  for (std::string_view command : {"track.object", "track.designate_target_playlist", "track.show_target_playlist",
                                   "track.toggle_recent_playlist"}) {
    Engine e(p.session);
    auto r = e.execute(command, json::object());
    ASSERT_FALSE(r.has_value()) << command;
    EXPECT_EQ(r.error().display(), "`" + std::string(command) + "` is not available: nothing is selected");
    EXPECT_EQ(e.session(), p.session);
  }
}

}  // namespace
}  // namespace dravelin::cmd
