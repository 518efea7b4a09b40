// Playlists of tracks: names of new playlists, duplicates with new clip ids,
// selection that fails as a whole, deleting the unused ones, promoting a
// range from an alternate playlist, and every refusal.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/track_playlist.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::cmd {
namespace {

using edit::testing::audio;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::run;
using edit::testing::bad;
using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;

// Tracks Bass and Vox (audio, mono), Bass selected; clip ids are set by the
// tests, the id counter stands above them.
struct PlaylistTracks {
  // Engines are built from this session, and the tests then compare the engine's session with it
  // as the state before the command. Changes to it belong before the Engine is built.
  model::Session s;
  std::uint64_t bass = 0, vox = 0;
  PlaylistTracks() {
    bass = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Bass");
    vox = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Vox");
    // Clip ids written by hand, such as 7, 8 and 9, stay below 100, so they cannot clash with ids
    // a command takes. The first clip a command creates is therefore 100, and the expected layouts
    // rely on that.
    s.next_id = 100;
    // With Bass selected, a command given neither `track` nor `tracks` acts on Bass.
    s.edit.selected_tracks = {bass};
  }
  // The pointer is dereferenced at once, so `id` must belong to a track of this session.
  model::Track& track(std::uint64_t id) { return *s.track_by_id_mut(id); }
  // Playlists named P0, P1, ... (the first keeps its name), `active` active.
  void playlists(std::uint64_t id, std::size_t count, std::size_t active = 0) {
    // The list is grown, not cut: a count at or below the present size adds nothing. The name uses
    // the size before the push, so a track with one playlist and a count of 3 gets P1 and then P2.
    model::Track& t = track(id);
    while (t.playlists.size() < count) t.playlists.push_back({"P" + std::to_string(t.playlists.size()), {}});
    // Set even when nothing was added, so leaving out `active` puts the track back on playlist 0.
    t.active_playlist = active;
  }
};

// Names in list order, so one comparison covers both the order and the number of playlists.
std::vector<std::string> names(const model::Track& t) {
  std::vector<std::string> out;
  for (const auto& p : t.playlists) out.push_back(p.name);
  return out;
}

TEST(PlaylistNew, NamesNumberTheNewPlaylistAndMakeItActive) {
  struct Case {
    std::size_t before;
    json params;
    std::string name;
  };
  // The default name is the track's name and the count after adding, padded to two digits: 3
  // playlists before give .04, 9 give .10 and 99 give .100. A string is taken as it stands, spaces
  // included, while the number 7 is no string and falls back to the default.
  const Case cases[] = {
      {1, json::object(), "Bass.02"},
      {3, json::object(), "Bass.04"},
      {9, json::object(), "Bass.10"},
      {99, json::object(), "Bass.100"},
      {1, {{"name", "  Take 1 "}}, "  Take 1 "},
      {2, {{"name", "P1"}}, "P1"},  // not made unique
      {1, {{"name", 7}}, "Bass.02"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump() + " after " + std::to_string(c.before));
    PlaylistTracks f;
    f.playlists(f.bass, c.before);
    // The active playlist holds a clip, so the emptiness check below shows that nothing is carried
    // over into the new one.
    f.track(f.bass).playlists[0].clips = {audio(1, 0, 100)};
    Engine e(f.s);
    // The parentheses around the json value keep the commas inside its braces from being read as
    // separators of macro arguments.
    EXPECT_EQ(run(e, "track.playlist_new", c.params), (json{{"tracks", {f.bass}}}));
    const model::Track& t = *e.session().track_by_id(f.bass);
    ASSERT_EQ(t.playlists.size(), c.before + 1);
    EXPECT_EQ(t.playlists.back().name, c.name);
    EXPECT_TRUE(t.playlists.back().clips.empty());
    // The new playlist is appended, so its index equals the count before the command.
    EXPECT_EQ(t.active_playlist, c.before);
    EXPECT_EQ(e.undo_stack().back().label, "New Playlist");
  }
}

TEST(PlaylistNew, EveryTargetGetsTheSameNameAndRepeatsAreServedOnce) {
  PlaylistTracks f;
  Engine e(f.s);
  // Bass is named twice, first by name and last by id. It gets one playlist and appears once in
  // the result, at the place where it was first named.
  EXPECT_EQ(run(e, "track.playlist_new", {{"tracks", {"Bass", f.vox, f.bass}}, {"name", "Take"}}),
            (json{{"tracks", {f.bass, f.vox}}}));
  EXPECT_EQ(names(*e.session().track_by_id(f.bass)), (std::vector<std::string>{"Bass", "Take"}));
  EXPECT_EQ(names(*e.session().track_by_id(f.vox)), (std::vector<std::string>{"Vox", "Take"}));
  // One undo takes the playlist off both tracks, so the command is a single step however many
  // targets it has.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), f.s);
}

TEST(PlaylistDuplicate, CopiesTheActiveClipsUnderNewIdsInClipOrder) {
  PlaylistTracks f;
  // Playlist 1 is active rather than 0, so a copy that took the first playlist would come out
  // empty and fail.
  f.playlists(f.bass, 2, 1);
  model::Clip second = audio(8, 500, 200, 40);
  // Gain and fade are changed from what audio() gives, so the whole-clip comparison below notices
  // if either is lost.
  second.gain_db = -3;
  second.fade_in.len = 20;
  // The old ids run 9, 8 on purpose for the order check: new ids follow the place in the list, so
  // 9 becomes 100 and 8 becomes 101.
  f.track(f.bass).playlists[1].clips = {audio(9, 0, 300), second};
  Engine e(f.s);
  run(e, "track.playlist_duplicate", {{"track", f.bass}});
  const model::Track& t = *e.session().track_by_id(f.bass);
  ASSERT_EQ(t.playlists.size(), 3u);
  EXPECT_EQ(t.active_playlist, 2u);
  // The name comes from the track and the new count of 3, not from the copied playlist, which is
  // called P1.
  EXPECT_EQ(t.playlists[2].name, "Bass.03");
  EXPECT_EQ(t.playlists[1], f.track(f.bass).playlists[1]);
  ASSERT_EQ(layout(t.playlists[2].clips), (std::vector<C>{{100, 0, 300}, {101, 500, 200}}));
  // Putting the old id back into the copy lets one comparison show that everything else in the
  // clip was kept.
  model::Clip copy = t.playlists[2].clips[1];
  copy.id = 8;
  EXPECT_EQ(copy, second);
  // Two clips were copied, so the counter moves from 100 to 102.
  EXPECT_EQ(e.session().next_id, 102u);
}

TEST(PlaylistDuplicate, AnActiveIndexOutsideTheListGivesAnEmptyPlaylist) {
  PlaylistTracks f;
  f.track(f.bass).playlists[0].clips = {audio(9, 0, 300)};
  // The track has one playlist, so index 5 points at nothing. The command still succeeds, but has
  // no clips to copy, and the active index becomes valid again.
  f.track(f.bass).active_playlist = 5;
  Engine e(f.s);
  run(e, "track.playlist_duplicate", json::object());
  const model::Track& t = *e.session().track_by_id(f.bass);
  ASSERT_EQ(t.playlists.size(), 2u);
  EXPECT_TRUE(t.playlists[1].clips.empty());
  EXPECT_EQ(t.active_playlist, 1u);
}

// A non-negative integer index wins over a name given beside it. The values -1, 1.0 and "1" do not
// count as an index, so there the name decides.
TEST(PlaylistSelect, IndexBeforeNameAndExactNames) {
  struct Case {
    json params;
    std::size_t active;
  };
  // Bass holds P0 "Bass", P1, P2 "Bass.02"; P0 active.
  const Case cases[] = {
      {{{"index", 1}, {"name", "Bass"}}, 1},
      {{{"index", 2u}}, 2},
      {{{"index", 1.0}, {"name", "Bass.02"}}, 2},  // a float is no index
      {{{"index", -1}, {"name", "P1"}}, 1},
      {{{"index", "1"}, {"name", "Bass.02"}}, 2},
      {{{"name", "P1"}}, 1},
      {{{"index", 0}}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    PlaylistTracks f;
    f.playlists(f.bass, 3);
    // P2 gets a name that begins with the first playlist's name, "Bass", so a lookup by prefix
    // would stop at the wrong one.
    f.track(f.bass).playlists[2].name = "Bass.02";
    Engine e(f.s);
    EXPECT_EQ(run(e, "track.playlist_select", c.params), json::object());
    EXPECT_EQ(e.session().track_by_id(f.bass)->active_playlist, c.active);
    if (c.active == 0) {
      EXPECT_TRUE(e.undo_stack().empty());  // the active one already: no step
    } else {
      ASSERT_FALSE(e.undo_stack().empty());
      EXPECT_EQ(e.undo_stack().back().label, "Select Playlist");
    }
  }
}

TEST(PlaylistSelect, AFailingTrackUndoesTheTracksBeforeIt) {
  PlaylistTracks f;
  // Bass gets a second playlist and Vox keeps one. Index 1 thus exists on Bass, which is handled
  // first, and is missing on Vox.
  f.playlists(f.bass, 2);
  Engine e(f.s);
  auto r = e.execute("track.playlist_select", {{"tracks", {f.bass, f.vox}}, {"index", 1}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "bad parameters for `track.playlist_select`: no such playlist");
  EXPECT_EQ(e.session().track_by_id(f.bass)->active_playlist, 0u);
  // Comparing whole sessions also catches a leftover change outside the active index checked
  // above.
  EXPECT_EQ(e.session(), f.s);
  EXPECT_TRUE(e.undo_stack().empty());
}

TEST(PlaylistDeleteUnused, KeepsOnlyTheActivePlaylist) {
  PlaylistTracks f;
  // With four playlists and P2 active, the ones to go lie on both sides of it: P0, P1 and P3.
  f.playlists(f.bass, 4, 2);
  f.track(f.bass).playlists[2].clips = {audio(7, 10, 20)};
  f.playlists(f.vox, 1);
  Engine e(f.s);
  // `deleted` is the sum over the targets: 3 from Bass and 0 from Vox, which has just its active
  // playlist.
  EXPECT_EQ(run(e, "track.playlist_delete_unused", {{"tracks", {f.bass, f.vox}}}), (json{{"deleted", 3}}));
  const model::Track& bass = *e.session().track_by_id(f.bass);
  ASSERT_EQ(bass.playlists.size(), 1u);
  EXPECT_EQ(bass.playlists[0], f.track(f.bass).playlists[2]);
  // The kept playlist moves from index 2 to 0, so the active index has to move with it or it would
  // point past the end.
  EXPECT_EQ(bass.active_playlist, 0u);
  EXPECT_EQ(*e.session().track_by_id(f.vox), f.track(f.vox));

  // With nothing to delete the command still succeeds and answers 0.
  EXPECT_EQ(run(e, "track.playlist_delete_unused", {{"track", f.vox}}), (json{{"deleted", 0}}));
  EXPECT_EQ(e.undo_stack().back().label, "Delete Unused Playlists");
}

// Bass: the active playlist 0 holds #7 over [500, 6000); the alternate 1
// holds #9 over [0, 3000) playing the source from 200.
struct Promote : PlaylistTracks {
  // The base constructor has already run here, so Bass exists and is selected, and the id counter
  // stands at 100.
  Promote() {
    playlists(bass, 2);
    track(bass).playlists[0].clips = {audio(7, 500, 5500)};
    track(bass).playlists[1].clips = {audio(9, 0, 3000, 200)};
  }
};

TEST(PlaylistPromote, CopiesTheRangeOfTheAlternateOverTheActivePlaylist) {
  struct Case {
    json range;
    std::vector<C> active;
    // Where the copy starts in the source: the clip's own offset of 200 plus the distance from the
    // clip's start to the start of the range, as in 200 + 1000 = 1200.
    std::int64_t promoted_offset;
  };
  // In the first row [1000, 5000) meets #9 in [1000, 3000). #7 keeps its id for the 500 samples
  // before that, and its tail [3000, 6000) becomes clip 102. Swapped bounds give the same result.
  // In the last row [100, 500) ends exactly where #7 begins, so #7 stays whole and the offset is
  // 200 + 100 = 300.
  const Case cases[] = {
      // The part of #9 inside the range overwrites #7 there; #7 stays
      // before and after it.
      {{{"start", 1000}, {"end", 5000}}, {{7, 500, 500}, {100, 1000, 2000}, {102, 3000, 3000}}, 1200},
      {{{"start", 5000}, {"end", 1000}}, {{7, 500, 500}, {100, 1000, 2000}, {102, 3000, 3000}}, 1200},
      {{{"start", 100}, {"length", 400}}, {{100, 100, 400}, {7, 500, 5500}}, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range.dump());
    Promote f;
    Engine e(f.s);
    json params = c.range;
    params["track"] = "Bass";
    params["playlist"] = 1;
    // The result lists the promoted clip alone; the tail split off #7 is new too but is not
    // reported.
    EXPECT_EQ(run(e, "track.playlist_promote", params), (json{{"clips", {100}}}));
    const model::Track& t = *e.session().track_by_id(f.bass);
    EXPECT_EQ(layout(t.playlists[0].clips), c.active);
    const model::Clip* promoted = e.session().find_clip(100);
    ASSERT_NE(promoted, nullptr);
    EXPECT_EQ(std::get<model::content::Audio>(promoted->content).offset, c.promoted_offset);
    // The alternate playlist is unchanged, so promoting copies its material instead of moving it.
    EXPECT_EQ(t.playlists[1], f.track(f.bass).playlists[1]);
    EXPECT_EQ(t.active_playlist, 0u);
    EXPECT_EQ(e.undo_stack().back().label, "Promote to Main Playlist");
  }
}

TEST(PlaylistPromote, TheEditSelectionIsTheRangeWithoutStartAndEmptyPartsStay) {
  Promote f;
  // #9 ends at 3000, so it has nothing inside [4000, 5000). The command succeeds with an empty
  // list, and #7 is not cut although it covers that range.
  f.s.edit.selection = {4000, 5000};
  Engine e(f.s);
  EXPECT_EQ(run(e, "track.playlist_promote", {{"track", f.bass}, {"playlist", 1}}), (json{{"clips", json::array()}}));
  EXPECT_EQ(e.session().track_by_id(f.bass)->playlists, f.track(f.bass).playlists);
}

// Each refusal: the message, and session and undo stack as they were (one
// earlier step on the stack).
struct Refusal {
  std::string id;
  json params;
  std::string message;  // the whole text shown
  // Changes the row's own copy of the session before the engine is built; an empty function means
  // no change.
  std::function<void(model::Session&)> setup = nullptr;
};

void expect_refusals(const std::vector<Refusal>& cases, const model::Session& start) {
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.id + " " + c.params.dump());
    // A fresh copy for each row keeps one row's setup from reaching the next.
    model::Session s = start;
    if (c.setup) c.setup(s);
    Engine e(s);
    // With a step already on the stack, a refusal that removed a step would show in the size just
    // as one that added a step.
    e.push_undo("Earlier", std::make_shared<const model::Session>(model::Session{}));
    // Taken after push_undo, so whatever that call does to the session is not blamed on the
    // command.
    const model::Session ready = e.session();
    const std::size_t steps = e.undo_stack().size();
    auto r = e.execute(c.id, c.params);
    // A fatal assertion returns from this helper, so the remaining rows are not run. It also needs
    // the helper to return void.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), steps);
  }
}

TEST(PlaylistRefusals, MessagesLeaveSessionAndUndoAlone) {
  Promote f;
  // A selected clip makes the command available while no track is selected, so it gets as far as
  // looking for targets. The last row clears the tracks without selecting a clip and is stopped
  // earlier, with "nothing is selected".
  const auto no_selection = [](model::Session& s) {
    s.edit.selected_tracks.clear();
    s.edit.selected_clips = {7};
  };
  const auto empty_selection = [](model::Session& s) { s.edit.selection = {300, 300}; };
  // A valid integer index that is out of range, such as 2, is refused even with a fitting name
  // beside it; the name is not tried. Names are case-sensitive, so "bass" does not find "Bass".
  // For promote, the unknown track 999 is reported although the row gives no range either.
  const std::vector<Refusal> cases = {
      {"track.playlist_new", {{"tracks", {999}}}, bad("track.playlist_new", "unknown track 999")},
      {"track.playlist_duplicate", {{"tracks", {f.bass, "Nope"}}}, bad("track.playlist_new", "unknown track \"Nope\"")},
      {"track.playlist_duplicate", json::object(),
       bad("track.playlist_new",
           "no tracks: pass `track`/`tracks` or "
           "select tracks"),
       no_selection},
      {"track.playlist_new",
       {{"tracks", "Bass"}},
       bad("track.playlist_new", "`tracks` must be an array of track ids or names")},
      {"track.playlist_select", {{"index", -1}}, bad("track.playlist_select", "no such playlist")},
      {"track.playlist_select", {{"index", 2}, {"name", "Bass"}}, bad("track.playlist_select", "no such playlist")},
      {"track.playlist_select", {{"name", "bass"}}, bad("track.playlist_select", "no such playlist")},
      {"track.playlist_select", {{"name", 1}}, bad("track.playlist_select", "no such playlist")},
      {"track.playlist_select",
       {{"track", "Nope"}, {"index", 0}},
       bad("track.playlist_select", "no track named `Nope`")},
      {"track.playlist_delete_unused",
       {{"track", true}},
       bad("track.playlist_delete_unused", "`track` must be a track id or name")},
      {"track.playlist_promote",
       {{"playlist", 1}, {"start", 0}, {"end", 10}},
       bad("track.playlist_promote", "`track` required")},
      {"track.playlist_promote",
       {{"track", 999}, {"playlist", 1}},
       bad("track.playlist_promote", "no track with id 999")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"start", 0}, {"end", 10}},
       bad("track.playlist_promote", "`playlist` index required")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", -1}, {"start", 0}, {"end", 10}},
       bad("track.playlist_promote", "`playlist` index required")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", 1.0}, {"start", 0}, {"end", 10}},
       bad("track.playlist_promote", "`playlist` index required")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", 1}, {"start", true}},
       bad("track.playlist_promote", "`start` must be samples, {seconds}, or a time string")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", 1}, {"start", 10}, {"end", 10}},
       bad("track.playlist_promote", "give `start` and `end`")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", 1}},
       bad("track.playlist_promote", "give `start` and `end`"),
       empty_selection},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", 2}, {"start", 0}, {"end", 10}},
       bad("track.playlist_promote", "no such playlist")},
      {"track.playlist_promote",
       {{"track", f.bass}, {"playlist", 0}, {"start", 0}, {"end", 10}},
       bad("track.playlist_promote", "that playlist is already active")},
      {"track.playlist_new", json::object(), "`track.playlist_new` is not available: nothing is selected",
       [](model::Session& s) { s.edit.selected_tracks.clear(); }},
  };
  expect_refusals(cases, f.s);
}

}  // namespace
}  // namespace dravelin::cmd
