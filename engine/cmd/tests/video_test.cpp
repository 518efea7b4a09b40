// The Video track commands: the table, the online switch, moving the video
// clips to a start and the movie list with its file test.

#include "cmd/video.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "../../io/tests/io_test_support.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "file_access/file_access.hpp"

namespace dravelin::cmd {
namespace {
namespace video_test {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using engine::Engine;
using io::testing::spit;
using io::testing::TempDir;
using model::TrackKind;
using nlohmann::json;
namespace fs = std::filesystem;

// Checks the video commands by running them on an engine and comparing replies, clip positions,
// journal and undo stack. Most tests start from the Movies session, build an engine from it and
// keep the original for comparison. This helper turns an audio clip into a movie clip that refers
// to a source id. Moving the video measures from the earliest such clip, and the movie list counts
// them per source. The list tests also write files into temporary folders, because the reply says
// whether a movie's file is found.
model::Clip movie_clip(std::uint64_t id, std::int64_t start, std::int64_t length, std::uint64_t source) {
  model::Clip c = audio(id, start, length);
  c.content = model::content::Video{source, 0};
  return c;
}

// Gives a success a text of its own, so a refusal test that unexpectedly succeeds fails with a
// readable difference instead of reading an error that is not there.
std::string error_of(const engine::CommandResult& r) { return r ? std::string("(ok)") : r.error().display(); }

// An audio track "Dialog" first, then the Video track "Picture" holding two
// movie clips and an audio clip, and a second Video track "Alt" (one clip).
struct Movies {
  model::Session session = base_session();
  std::uint64_t dialog = 0, picture = 0, alt = 0;
  Movies() {
    // An audio track comes first, so defaulting to the first Video track is not the same as taking
    // the first track.
    dialog = add_track(session, {audio(10, 0, 100)}, TrackKind::Audio, "Dialog");
    // The audio clip at 1000 lies before the first movie clip at 5000. A distance wrongly measured
    // from the earliest clip of any kind would be 4000 too large.
    picture = add_track(session, {audio(20, 1000, 100), movie_clip(21, 5000, 200, 7), movie_clip(22, 9000, 200, 8)},
                        TrackKind::Video, "Picture");
    // Uses source 7 as well, so that movie is counted across two tracks.
    alt = add_track(session, {movie_clip(30, 100, 50, 7)}, TrackKind::Video, "Alt");
  }
};

TEST(VideoTable, RowsInOrderWithTheirFlags) {
  struct Row {
    const char* id;
    const char* label;
    std::vector<std::string_view> menu;
    bool journaled, undoable;
  };
  const Row expected[] = {
      {"video.online", "Video Track Online", {"Options"}, true, false},
      {"video.offset", "Set Video Start", {}, true, true},
      {"video.list", "Movies", {}, false, false},
  };
  const auto rows = video_specs();
  ASSERT_EQ(rows.size(), std::size(expected));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(rows[i].id, expected[i].id);
    EXPECT_EQ(rows[i].label, expected[i].label);
    EXPECT_EQ(rows[i].menu, expected[i].menu);
    EXPECT_FALSE(rows[i].shortcut);
    EXPECT_EQ(rows[i].journaled, expected[i].journaled);
    EXPECT_EQ(rows[i].undoable, expected[i].undoable);
    EXPECT_FALSE(rows[i].view);
    // An engine without a session of its own: the rows stay enabled even with no Video track, and
    // `video.offset` reports that problem when it runs.
    Engine e;
    EXPECT_TRUE(rows[i].info(e).enabled);
  }
  EXPECT_EQ(rows[1].params,
            "{track?: video track (default: the first), at: position} — moves the track's video clips so the "
            "picture starts at `at` (e.g. '01:00:00:00')");
}

TEST(VideoOnline, SetsAndTogglesTheOfflineFlag) {
  Engine e;
  // Taken before the first step. The last step leaves the video online, so the flags must then
  // match exactly, with no leftover entry.
  const auto flags = e.session().edit.flags;
  struct Step {
    json params;
    bool online;
  };
  // The order matters, since a step without a boolean flips whatever the one before it left
  // behind.
  const Step steps[] = {
      {json::object(), false},       // toggles off
      {json::object(), true},        // and back on
      {{{"value", "true"}}, false},  // a text toggles
      {{{"value", 1}}, true},        // so does a number
      {{{"value", false}}, false},   // a boolean sets
      {{{"value", false}}, false},   // ... and stays
      {{{"value", true}}, true},
  };
  for (const Step& s : steps) {
    auto r = e.execute("video.online", s.params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, (json{{"value", s.online}})) << s.params.dump();
    // The session stores the opposite of the reply: the flag is present while offline and absent
    // while online.
    EXPECT_EQ(e.session().edit.flags.contains("video.offline"), !s.online);
  }
  EXPECT_EQ(e.session().edit.flags, flags);
  EXPECT_TRUE(e.undo_stack().empty());
  // The step that sets false a second time changes nothing but is still journaled.
  EXPECT_EQ(e.journal.size(), std::size(steps));
  EXPECT_EQ(e.journal.back(), (engine::JournalEntry{"video.online", {{"value", true}}}));
}

TEST(VideoOffset, MovesEveryClipOfThePlaylistByTheVideoDistance) {
  struct Case {
    const char* what;
    json params;
    json result;
    // Example: the earliest movie clip starts at 5000, so moving it to 48000 shifts the playlist
    // by 43000 and the audio clip goes from 1000 to 44000. Moving to 2000 shifts by -3000; the
    // audio clip would land at -2000 and stops at 0, so its distance to the movie shrinks.
    std::vector<C> picture;
  };
  Movies m;
  const Case cases[] = {
      {"earliest movie clip to 48000, the audio clip along",
       {{"at", 48000}},
       {{"moved_by", 43000}, {"start", 48000}, {"track", m.picture}},
       {{20, 44000, 100}, {21, 48000, 200}, {22, 52000, 200}}},
      {"an earlier clip stops at 0",
       {{"at", 2000}, {"track", "Picture"}},
       {{"moved_by", -3000}, {"start", 2000}, {"track", m.picture}},
       {{20, 0, 100}, {21, 2000, 200}, {22, 6000, 200}}},
      {"a negative start counts as 0",
       {{"at", -500}, {"track", m.picture}},
       {{"moved_by", -5000}, {"start", 0}, {"track", m.picture}},
       {{20, 0, 100}, {21, 0, 200}, {22, 4000, 200}}},
      {"a time text",
       {{"at", "samples:6000"}},
       {{"moved_by", 1000}, {"start", 6000}, {"track", m.picture}},
       {{20, 2000, 100}, {21, 6000, 200}, {22, 10000, 200}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each case, because the expected distances count from the unmoved clips.
    Engine e(m.session);
    const auto generation = e.generation();
    auto r = e.execute("video.offset", c.params);
    ASSERT_TRUE(r) << error_of(r);
    EXPECT_EQ(*r, c.result);
    EXPECT_EQ(layout(e.session(), m.picture), c.picture);
    // The second Video track must stay put even though one of its clips uses the same source.
    EXPECT_EQ(layout(e.session(), m.alt), layout(m.session, m.alt));
    EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Set Video Start"});
    // Keeps the parameters as given, such as the text `samples:6000`, not the computed start.
    EXPECT_EQ(e.journal, (std::vector<engine::JournalEntry>{{"video.offset", c.params}}));
    EXPECT_GT(e.generation(), generation);
    ASSERT_TRUE(e.undo());
    // Undo has to bring back the old positions, not shift by the opposite distance: the audio clip
    // that stopped at 0 would then return to 3000 instead of 1000.
    EXPECT_EQ(e.session(), m.session);
  }
}

TEST(VideoOffset, AMoveByNothingLeavesNoUndoStep) {
  Movies m;
  Engine e(m.session);
  const auto generation = e.generation();
  // Alt's only clip already starts at 100, so the distance is 0.
  auto r = e.execute("video.offset", {{"at", 100}, {"track", "Alt"}});
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (json{{"moved_by", 0}, {"start", 100}, {"track", m.alt}}));
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.generation(), generation);
  // The session must still be the very object that counts as saved, so a move by nothing does not
  // make the document look changed.
  EXPECT_EQ(e.session_ptr(), e.saved());
  EXPECT_EQ(e.journal.size(), 1u);
}

TEST(VideoOffset, Refusals) {
  Movies m;
  model::Session no_video = base_session();
  add_track(no_video, {audio(10, 0, 100)});
  model::Session empty_video = base_session();
  // The track is of the Video kind but holds just an audio clip, which gives no picture start to
  // measure from.
  add_track(empty_video, {audio(10, 0, 100)}, TrackKind::Video, "Empty");  // no movie clip
  model::Session no_playlist = m.session;
  // Index 5 refers to no playlist. Picture is the first Video track, so the case reaches it
  // without naming a track.
  no_playlist.track_by_id_mut(m.picture)->active_playlist = 5;
  struct Case {
    const model::Session* session;
    json params;
    std::string message;
  };
  const Case cases[] = {
      {&m.session, json::object(), "`at` required"},
      {&m.session, {{"track", "Picture"}}, "`at` required"},
      {&m.session, {{"at", "nonsense"}}, "cannot parse position `nonsense`"},
      {&m.session, {{"at", 0}, {"track", "Nobody"}}, "no track named `Nobody`"},
      {&m.session, {{"at", 0}, {"track", 999}}, "no track with id 999"},
      {&m.session, {{"at", 0}, {"track", "Dialog"}}, "`Dialog` is not a Video track"},
      {&no_video, {{"at", 0}}, "the session has no Video track"},
      {&empty_video, {{"at", 0}}, "the Video track has no clips"},
      {&no_playlist, {{"at", 0}}, "the track has no playlist"},
  };
  for (const Case& c : cases) {
    Engine e(*c.session);
    const auto generation = e.generation();
    auto r = e.execute("video.offset", c.params);
    EXPECT_EQ(error_of(r), "bad parameters for `video.offset`: " + c.message) << c.params.dump();
    EXPECT_EQ(e.session(), *c.session);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    // A refused move is not journaled, unlike the successful move by nothing above.
    EXPECT_TRUE(e.journal.empty());
  }
}

TEST(VideoList, NoMovies) {
  Engine e;
  auto r = e.execute("video.list", json::object());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(*r, (json{{"online", true}, {"videos", json::array()}}));
  ASSERT_TRUE(e.execute("video.online", {{"value", false}}));
  // The list still works while the video is offline and reports the switch.
  EXPECT_EQ(e.execute("video.list", json::object())->at("online"), false);
}

TEST(VideoList, ReportsEachMovieAndWhetherItsFileIsFound) {
  TempDir root;
  // Lies outside `root`, so its file exists but falls beyond the read root used further down.
  TempDir elsewhere;
  spit(root / "present.mov", "movie");
  spit(elsewhere / "outside.mov", "movie");
  // A folder with a movie's name: the path exists, yet it must not count as a found file.
  fs::create_directory(root / "folder.mov");

  Movies m;
  const auto movie = [](std::uint64_t id, const fs::path& path) {
    model::VideoSource v;
    v.id = id;
    v.name = path.filename().string();
    v.path = path.string();
    v.width = 1920;
    v.height = 1080;
    v.frame_rate = 25.0;
    v.duration = 12.5;
    v.codec = "h264";
    return v;
  };
  m.session.videos = {movie(7, root / "present.mov"), movie(8, root / "missing.mov"), movie(9, root / "folder.mov"),
                      movie(10, elsewhere / "outside.mov")};
  // JSON has no NaN or infinity, so these two values must come back as null.
  m.session.videos[1].frame_rate = std::numeric_limits<double>::quiet_NaN();
  m.session.videos[1].duration = std::numeric_limits<double>::infinity();
  // A movie clip on an inactive playlist is not counted.
  auto& alt = *m.session.track_by_id_mut(m.alt);
  // Uses source 8. If inactive playlists were counted, that movie would show 2 clips instead of 1.
  alt.playlists.push_back(model::Playlist{"spare", {movie_clip(40, 0, 10, 8)}});

  Engine e(m.session);
  auto r = e.execute("video.list", json::object());
  ASSERT_TRUE(r) << error_of(r);
  // Refers into `r`, which therefore has to stay alive until the last comparison.
  const json& v = r->at("videos");
  ASSERT_EQ(v.size(), 4u);
  // The 2 clips are one on Picture and one on Alt, the two that use source 7.
  EXPECT_EQ(v[0], (json{{"clips", 2},
                        {"codec", "h264"},
                        {"duration", 12.5},
                        {"file_found", true},
                        {"frame_rate", 25.0},
                        {"height", 1080},
                        {"id", 7},
                        {"name", "present.mov"},
                        {"path", (root / "present.mov").string()},
                        {"width", 1920}}));
  EXPECT_EQ(v[1].at("clips"), 1);
  EXPECT_TRUE(v[1].at("frame_rate").is_null());
  EXPECT_TRUE(v[1].at("duration").is_null());
  struct Found {
    const char* what;
    std::size_t index;
    bool unconfined, confined;
  };
  const Found found[] = {
      {"present", 0, true, true},
      {"missing", 1, false, false},
      {"a folder", 2, false, false},
      {"outside the read root", 3, true, false},
  };
  auto roots = file_access::AutomationRoots::create(root.path().string(), std::nullopt);
  ASSERT_TRUE(roots);
  // The same command runs again with reading limited to `root`, on the same engine, so differences
  // in the reply come from the limit alone.
  auto confined = file_access::with_roots(*roots, [&] { return e.execute("video.list", json::object()); });
  ASSERT_TRUE(confined) << error_of(confined);
  for (const Found& f : found) {
    EXPECT_EQ(v[f.index].at("file_found"), f.unconfined) << f.what;
    // A movie outside the read root is reported as not found; the list itself still succeeds.
    EXPECT_EQ(confined->at("videos")[f.index].at("file_found"), f.confined) << f.what << " (confined)";
  }
  EXPECT_TRUE(e.undo_stack().empty());
  // Listing is not journaled, even after running twice.
  EXPECT_TRUE(e.journal.empty());
  EXPECT_EQ(e.session_ptr(), e.saved());
}

TEST(VideoList, RelativePathsAreFoundBesideTheSessionDocument) {
  TempDir folder;
  fs::create_directory(folder / "movies");
  spit(folder / "movies" / "beside.mov", "movie");
  Movies m;
  model::VideoSource beside;
  beside.id = 7;
  // A relative path, so finding the file depends on which folder it is resolved against.
  beside.path = "movies/beside.mov";
  model::VideoSource gone = beside;
  gone.id = 8;
  gone.path = "movies/gone.mov";
  m.session.videos = {beside, gone};
  Engine e(m.session);
  // The document itself is not written here; its path alone supplies the folder where relative
  // movie paths are looked up.
  e.path = (folder / "Film.dravel").string();
  auto r = e.execute("video.list", json::object());
  ASSERT_TRUE(r) << error_of(r);
  EXPECT_EQ(r->at("videos")[0].at("file_found"), true);
  // The reply repeats the stored relative path, not the full path used for the lookup.
  EXPECT_EQ(r->at("videos")[0].at("path"), "movies/beside.mov");
  EXPECT_EQ(r->at("videos")[1].at("file_found"), false);
}

}  // namespace video_test
}  // namespace
}  // namespace dravelin::cmd
