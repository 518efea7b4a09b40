/*
 * Runs the session commands (save, save as, save copy, save template, open, revert) against real
 * folders and checks both the files and the engine's state. Most tests save the session built by
 * `song`, open the result in a second engine and compare the two, so writer and reader are tested
 * together. A save writes audio that has no file yet, backs up the old session file, writes a
 * temporary file and renames it into place. The crash test relies on that order and makes each
 * step fail in turn. Refused or failed commands must leave the engine holding the very same
 * session object, which is why pointers are compared and not only contents.
 */
#include "io/session_file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <set>

#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "io/atomic.hpp"
#include "io/import.hpp"
#include "io/wav_file.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

using nlohmann::json;
using testing::refusal;
using testing::run;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::tone;
namespace fs = std::filesystem;

// A session with two audio tracks whose clips play two sources held only in
// memory, a marker and a bus.
model::Session song() {
  model::Session s;
  s.name = "Draft";
  const auto kick = *add_audio_source(s, "Kick", tone(1, 48000, 4800, 60.0), std::nullopt, model::FileFormat::Wav);
  const auto pad = *add_audio_source(s, "Pad", tone(2, 48000, 9600, 220.0), std::nullopt, model::FileFormat::Wav);
  const auto t1 = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Drums");
  const auto t2 = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, "Keys");
  s.track_by_id_mut(t1)->active()->clips.push_back(
      engine::clip::new_clip(*s.take_id(), "Kick", 0, 4800, model::content::Audio{kick, 0}));
  // The clip covers all 9600 frames of its source but starts at 1000, so position and offset
  // cannot be mixed up unnoticed.
  s.track_by_id_mut(t2)->active()->clips.push_back(
      engine::clip::new_clip(*s.take_id(), "Pad", 1000, 9600, model::content::Audio{pad, 0}));
  s.track_by_id_mut(t2)->mixer.volume_db = -6.0f;
  (void)s.add_marker("Verse", model::MarkerKind{}, 48000, 48000);
  (void)s.ensure_bus("Verb", model::ChannelFormat::Kind::Stereo);
  return s;
}

std::set<std::string> files_in(const fs::path& folder) {
  std::set<std::string> out;
  // A folder that does not exist counts as empty; the iterator would throw on it, and several
  // tests ask about a `Backups` folder that may not have been made.
  if (!fs::exists(folder)) return out;
  for (const auto& e : fs::directory_iterator(folder)) out.insert(e.path().filename().string());
  return out;
}

// Equal in everything stored and in the content of every source's audio.
void expect_same_session(const model::Session& a, const model::Session& b) {
  // The audio map holds shared pointers, and two engines that each decoded a file have different
  // ones. It is dropped from the copies here, and the buffers are compared by their samples below.
  // The session folder depends on where a session was opened, so it is dropped too.
  model::Session x = a, y = b;
  x.source_audio.clear();
  y.source_audio.clear();
  x.session_folder.reset();
  y.session_folder.reset();
  EXPECT_EQ(x, y);
  // With equal sizes, finding each id of `a` in `b` is enough to show that both hold the same ids.
  ASSERT_EQ(a.source_audio.size(), b.source_audio.size());
  for (const auto& [id, audio] : a.source_audio) {
    ASSERT_TRUE(b.source_audio.contains(id)) << id;
    EXPECT_EQ(*audio, *b.source_audio.at(id)) << id;
  }
}

TEST(SessionSave, SavedAndReopenedIsTheSameSession) {
  TempDir dir;
  engine::Engine e(song());
  const json saved = run(e, "session.save", json{{"path", (dir / "My Song").string()}});
  // The reply repeats the path as it was given, without an extension, while the engine remembers
  // the real file with `.dravel` added.
  EXPECT_EQ(saved, (json{{"audio_files_written", 2}, {"path", (dir / "My Song").string()}}));
  EXPECT_EQ(e.path, (dir / "My Song.dravel").string());
  EXPECT_FALSE(e.is_dirty());
  // The session takes its name from the file, so `Draft` is gone after the first save.
  EXPECT_EQ(e.session().name, "My Song");
  // There is no `Backups` folder yet, because the first save had no older file to keep.
  EXPECT_EQ(files_in(dir.path()), (std::set<std::string>{"My Song.dravel", "Audio Files"}));
  EXPECT_EQ(files_in(dir / "Audio Files"), (std::set<std::string>{"Kick.wav", "Pad.wav"}));
  for (const model::Source& s : e.session().sources) {
    EXPECT_FALSE(s.unsaved);
    // Paths are stored relative to the session's folder, so the whole folder can be moved or
    // copied and still open, as the crash test below depends on.
    EXPECT_EQ(s.path, "Audio Files/" + s.name + ".wav");
  }

  engine::Engine other;
  const json opened = run(other, "session.open", json{{"path", (dir / "My Song.dravel").string()}});
  EXPECT_EQ(opened, (json{{"missing", json::array()}, {"name", "My Song"}, {"tracks", 2}}));
  expect_same_session(other.session(), e.session());
  EXPECT_EQ(other.session().session_folder->path, dir.path());
  EXPECT_EQ(other.path, (dir / "My Song.dravel").string());
  EXPECT_FALSE(other.is_dirty());

  // Saving again unchanged writes nothing and makes no backup.
  EXPECT_EQ(run(other, "session.save", json::object())["audio_files_written"], 0);
  EXPECT_FALSE(fs::exists(dir / "Backups"));

  // A change: the old file goes to the backups, the new audio beside the rest.
  ASSERT_TRUE(
      add_audio_source(other.session_mut(), "Kick", tone(1, 48000, 100, 90.0), std::nullopt, model::FileFormat::Wav));
  // Only the new audio is written. It has the same source name as the first kick but other
  // content, so it becomes `Kick_01.wav` and the existing file stays.
  EXPECT_EQ(run(other, "session.save", json::object())["audio_files_written"], 1);
  EXPECT_EQ(files_in(dir / "Backups"), (std::set<std::string>{"My Song backup 1.dravel"}));
  EXPECT_EQ(files_in(dir / "Audio Files"), (std::set<std::string>{"Kick.wav", "Kick_01.wav", "Pad.wav"}));
  engine::Engine third;
  run(third, "session.open", json{{"path", (dir / "My Song.dravel").string()}});
  expect_same_session(third.session(), other.session());
  engine::Engine backup;
  run(backup, "session.open", json{{"path", (dir / "Backups" / "My Song backup 1.dravel").string()}});
  // The backup holds the state before the change: two sources, without the third one added above.
  EXPECT_EQ(backup.session().sources.size(), 2u);
}

TEST(SessionSave, ExistingAudioIsReusedOnlyWhenIdentical) {
  TempDir dir;
  model::Session s;
  const auto same = tone(1, 48000, 256, 100.0);
  ASSERT_TRUE(add_audio_source(s, "Kick", same, std::nullopt, model::FileFormat::Wav));
  ASSERT_TRUE(add_audio_source(s, "Snare", tone(1, 48000, 256, 300.0), std::nullopt, model::FileFormat::Wav));
  fs::create_directory(dir / "Audio Files");
  testing::write_wav(dir / "Audio Files" / "Kick.wav", same);                         // the very bytes
  testing::write_wav(dir / "Audio Files" / "Snare.wav", tone(1, 48000, 256, 999.0));  // other content
  engine::Engine e(s);
  // `Kick.wav` matches byte for byte and is taken as it is. `Snare.wav` holds something else, so
  // it is left alone and the one file written gets the next free name, `Snare_01.wav`.
  EXPECT_EQ(run(e, "session.save", json{{"path", (dir / "s.dravel").string()}})["audio_files_written"], 1);
  EXPECT_EQ(e.session().sources[0].path, "Audio Files/Kick.wav");
  EXPECT_EQ(e.session().sources[1].path, "Audio Files/Snare_01.wav");
}

TEST(SessionSave, SharedBuffersMakeOneFileAndSharedPathsTwo) {
  TempDir dir;
  model::Session s;
  const auto a = *add_audio_source(s, "Loop", tone(1, 48000, 64), std::nullopt, model::FileFormat::Wav);
  const auto b = *add_audio_source(s, "Loop copy", tone(1, 48000, 64), std::nullopt, model::FileFormat::Wav);
  s.source_audio[b] = s.source_audio[a];  // one buffer, two sources
  const auto c =
      *add_audio_source(s, "Same path", tone(1, 48000, 64, 10.0), std::string("take.wav"), model::FileFormat::Wav);
  const auto d =
      *add_audio_source(s, "Same path", tone(1, 48000, 64, 20.0), std::string("take.wav"), model::FileFormat::Wav);
  engine::Engine e(s);
  // Four sources make three files: the first two share a buffer and so a file, while the last two
  // have different audio and need one each, although both carry the path `take.wav`. The file
  // names follow the sources' names and not that path.
  EXPECT_EQ(run(e, "session.save", json{{"path", (dir / "s.dravel").string()}})["audio_files_written"], 3);
  const auto& src = e.session().sources;
  EXPECT_EQ(src[0].path, "Audio Files/Loop.wav");
  EXPECT_EQ(src[1].path, "Audio Files/Loop.wav");
  EXPECT_EQ(src[2].path, "Audio Files/Same path.wav");
  EXPECT_EQ(src[3].path, "Audio Files/Same path_01.wav");
  (void)c;
  (void)d;
}

TEST(SessionSave, SaveAsIntoAnotherFolderTakesTheAudioAlong) {
  TempDir first, second;
  engine::Engine e(song());
  run(e, "session.save", json{{"path", (first / "a.dravel").string()}});
  // A source whose file is gone keeps pointing at its old place.
  model::Session& s = e.session_mut();
  model::Source ghost;
  ghost.id = *s.take_id();
  ghost.name = "ghost";
  // This path is relative to the first folder and would mean another file once the session lives
  // in the second.
  ghost.path = "Audio Files/ghost.wav";
  s.sources.push_back(ghost);
  const json r = run(e, "session.save_as", json{{"path", (second / "b").string()}});
  // Both files are written again although the sources were already saved, because the second
  // folder has no copy of them.
  EXPECT_EQ(r["audio_files_written"], 2);
  EXPECT_EQ(files_in(second / "Audio Files"), (std::set<std::string>{"Kick.wav", "Pad.wav"}));
  // With no audio in memory to write out, the source can only be kept by turning its path into one
  // that still leads to the first folder.
  EXPECT_EQ(e.session().sources.back().path, (first / "Audio Files" / "ghost.wav").string());
  EXPECT_EQ(e.path, (second / "b.dravel").string());
  EXPECT_EQ(e.session().name, "b");
  EXPECT_EQ(e.session().session_folder->path, second.path());
}

TEST(SessionSave, SaveCopyLeavesTheEngineAsItWas) {
  TempDir dir;
  engine::Engine e(song());
  e.session_mut().name = "Changed";
  // Holding the pointer lets the test show that the session was not even replaced by an equal one.
  const auto before = e.session_ptr();
  const json r = run(e, "session.save_copy", json{{"path", (dir / "copy").string()}});
  EXPECT_EQ(r, (json{{"audio_files_written", 2}, {"path", (dir / "copy").string()}}));
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_FALSE(e.path);
  EXPECT_TRUE(e.is_dirty());
  // The sources still count as unsaved, since the engine's own session has no folder with their
  // audio; the files written belong to the copy.
  EXPECT_TRUE(e.session().sources[0].unsaved);
  engine::Engine copy;
  run(copy, "session.open", json{{"path", (dir / "copy.dravel").string()}});
  EXPECT_FALSE(copy.session().sources[0].unsaved);
  // The copy is named after its file, while the engine keeps the name `Changed`.
  EXPECT_EQ(copy.session().name, "copy");
  EXPECT_EQ(copy.session().source_audio.size(), 2u);
}

TEST(SessionSave, TemplateKeepsTheStructureWithoutMedia) {
  TempDir dir;
  engine::Engine e(song());
  const json r = run(e, "session.save_template", json{{"path", (dir / "tpl").string()}});
  // The reply has no count of audio files, because a template writes none.
  EXPECT_EQ(r, (json{{"path", (dir / "tpl.dravel").string()}}));
  EXPECT_FALSE(fs::exists(dir / "Audio Files"));
  EXPECT_FALSE(fs::exists(dir / "tpl.dravel.tmp"));
  engine::Engine t;
  run(t, "session.open", json{{"path", (dir / "tpl.dravel").string()}});
  ASSERT_EQ(t.session().tracks.size(), 2u);
  EXPECT_EQ(t.session().tracks[1]->name, "Keys");
  EXPECT_EQ(t.session().tracks[1]->mixer.volume_db, -6.0f);
  // The clips go together with the sources they play; a clip left behind would refer to a source
  // that is no longer there.
  EXPECT_TRUE(t.session().tracks[1]->playlists[0].clips.empty());
  EXPECT_TRUE(t.session().sources.empty());
  EXPECT_EQ(t.session().markers.size(), 1u);
  EXPECT_EQ(t.session().name, "Draft");  // a template keeps its name
  EXPECT_FALSE(e.path);

  const std::string missing = (dir / "no" / "tpl.dravel").string();
  // A template is written only into a folder that exists, and the system's error is passed on with
  // the path in front.
  EXPECT_EQ(refusal(e, "session.save_template", json{{"path", missing}}), missing + ": No such file or directory");
  run(e, "session.save", json{{"path", (dir / "no" / "s").string()}});  // a save makes its folder
  EXPECT_TRUE(fs::exists(dir / "no" / "s.dravel"));
}

TEST(SessionSave, OtherFilesAreReplacedOnlyWhenAsked) {
  TempDir dir;
  spit(dir / "other.dravel", "someone else's");
  engine::Engine e(song());
  const std::string other = (dir / "other.dravel").string();
  // The `{}` is filled in later with the command's id. The path becomes part of the format string
  // here, so it must not contain braces.
  const std::string refused =
      "bad parameters for `{}`: " + other + " already exists: pass `replace: true` to replace it";
  // `fmt::runtime` is needed because the string is put together at run time, and fmt checks plain
  // format strings during compilation.
  auto text = [&](std::string_view id) { return fmt::format(fmt::runtime(refused), id); };
  EXPECT_EQ(refusal(e, "session.save", json{{"path", other}}), text("session.save"));
  // Only the boolean `true` counts as consent; the text "true" and the number 1 are treated as if
  // `replace` had not been passed.
  EXPECT_EQ(refusal(e, "session.save", json{{"path", other}, {"replace", "true"}}), text("session.save"));
  EXPECT_EQ(refusal(e, "session.save", json{{"path", other}, {"replace", 1}}), text("session.save"));
  EXPECT_EQ(refusal(e, "session.save_copy", json{{"path", other}}), text("session.save_copy"));
  EXPECT_EQ(slurp(dir / "other.dravel"), "someone else's");
  run(e, "session.save", json{{"path", other}, {"replace", true}});
  EXPECT_NE(slurp(dir / "other.dravel"), "someone else's");

  // Its own file needs no `replace`, also through another form of the path
  // or a link; a template over it does.
  e.session_mut().name = "x";
  run(e, "session.save", json{{"path", (dir / "." / "other.dravel").string()}});
  // Saving a copy over the engine's own file is allowed as well, because it holds the same
  // session. The template in the next step would strip its media and has to ask.
  run(e, "session.save_copy", json{{"path", other}});
  EXPECT_EQ(refusal(e, "session.save_template", json{{"path", other}}), text("session.save_template"));
  fs::create_symlink(dir / "other.dravel", dir / "link.dravel");
  run(e, "session.save", json{{"path", (dir / "link.dravel").string()}});
  // A new session over any existing file needs it.
  engine::Engine fresh(song());
  EXPECT_EQ(refusal(fresh, "session.save_as", json{{"path", other}}), text("session.save_as"));
}

TEST(SessionSave, ParameterRefusals) {
  engine::Engine e(song());
  // A `path` of the wrong type is treated as absent, so 5 and no path at all give the same
  // message. Reverting an unsaved session is reported as not available when no parameters come
  // with it, and as bad parameters when there are some.
  const struct {
    std::string id;
    json params;
    std::string expected;
  } cases[] = {
      {"session.save", json::object(), "bad parameters for `session.save`: no path yet: pass `path` (Save As)"},
      {"session.save", json{{"path", 5}}, "bad parameters for `session.save`: no path yet: pass `path` (Save As)"},
      {"session.save_as", json::object(), "bad parameters for `session.save_as`: `path` required"},
      {"session.save_copy", json::object(), "bad parameters for `session.save_copy`: `path` required"},
      {"session.save_template", json::array(), "bad parameters for `session.save_template`: `path` required"},
      {"session.open", json{{"path", nullptr}}, "bad parameters for `session.open`: `path` required"},
      {"session.revert", json::object(), "`session.revert` is not available: the session has not been saved"},
      {"session.revert", json{{"track", 1}}, "bad parameters for `session.revert`: the session has not been saved"},
  };
  for (const auto& c : cases) EXPECT_EQ(refusal(e, c.id, c.params), c.expected) << c.id << " " << c.params.dump();
}

TEST(SessionOpen, RefusalsLeaveTheEngineUntouched) {
  TempDir dir;
  spit(dir / "newer.dravel", R"({"format_version": 2})");
  spit(dir / "junk.dravel", "{ not json");
  spit(dir / "unversioned.dravel", R"({"name": "x"})");
  spit(dir / "negative.dravel", R"({"format_version": -1})");
  spit(dir / "bad.dravel", "\xff\xfe");
  fs::create_directory(dir / "folder.dravel");
  engine::Engine e(song());
  // The path is set by hand and names no real file; it only has to be still there after each
  // refusal.
  e.path = "kept";
  e.session_mut().name = "edited";
  // The refused import must not add an undo step: the stack is expected to hold just the one
  // pushed on the next line.
  ASSERT_TRUE(e.execute("file.import_audio", json{{"path", "/nonexistent"}}).has_value() == false);
  e.push_undo("edit", std::make_shared<const model::Session>(song()));
  const auto before = e.session_ptr();
  const std::string d = dir.path().string();
  // A version that is negative is handled like one that is missing, not like an old one. Only the
  // start of each message is compared, since the JSON parser's own text may follow.
  const struct {
    std::string path;
    std::string expected_start;
  } cases[] = {
      {d + "/newer.dravel", "session file version 2 is newer than this Dravelin supports"},
      {d + "/junk.dravel", "not a Dravelin session: "},
      {d + "/unversioned.dravel", "missing format_version"},
      {d + "/negative.dravel", "missing format_version"},
      {d + "/bad.dravel", "not a Dravelin session: invalid utf-8 sequence"},
      {d + "/folder.dravel", d + "/folder.dravel: not a regular file"},
      {d + "/none.dravel", d + "/none.dravel: No such file or directory"},
  };
  for (const auto& c : cases) {
    const std::string text = refusal(e, "session.open", json{{"path", c.path}});
    EXPECT_TRUE(text.starts_with(c.expected_start)) << text;
    // The old session must stay in place until the new file has been read completely, so a refusal
    // finds the same object here.
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.path, "kept");
    EXPECT_EQ(e.undo_stack().size(), 1u);
  }
}

TEST(SessionOpen, MissingMediaIsReportedNotFatal) {
  TempDir dir;
  testing::write_wav(dir / "shared.wav", tone(1, 48000, 10));
  model::Session s;
  // Two sources share one file. They are the first to take ids in a new session and get 1 and 2,
  // which the lookups below use.
  for (int i = 0; i < 2; ++i) {
    model::Source src;
    src.id = *s.take_id();
    src.name = "shared";
    src.path = "shared.wav";
    s.sources.push_back(src);
  }
  model::Source gone;
  gone.id = *s.take_id();
  gone.name = "gone";
  gone.path = "Audio Files/gone.wav";
  s.sources.push_back(gone);
  // The second copy gets an id of its own in the next step, as two sources must not share one.
  // Both name the same missing file, which is then reported once for each source.
  s.sources.push_back(gone);
  s.sources.back().id = *s.take_id();
  model::VideoSource moved, lost;
  moved.id = *s.take_id();
  // Nothing exists at this old place, but a file of the same name is put into `Video Files` beside
  // the session, where opening has to find it.
  moved.path = "/old/place/clip.mov";
  lost.id = *s.take_id();
  lost.path = "lost.mov";
  s.videos = {moved, lost};
  fs::create_directory(dir / "Video Files");
  // The content is no real movie: finding the clip needs only a file of that name, with no
  // decoding.
  spit(dir / "Video Files" / "clip.mov", "movie");
  spit(dir / "s.dravel", *s.to_json());

  engine::Engine e;
  const json r = run(e, "session.open", json{{"path", (dir / "s.dravel").string()}});
  const std::string gone_path = (dir / "Audio Files" / "gone.wav").string();
  // The audio comes first and then the videos, marked as such. The clip found in the other folder
  // is not listed.
  EXPECT_EQ(r["missing"], json::array({gone_path, gone_path, (dir / "lost.mov").string() + " (video)"}));
  const auto& audio = e.session().source_audio;
  ASSERT_EQ(audio.size(), 2u);
  EXPECT_EQ(audio.at(1), audio.at(2));  // one decode for both
  EXPECT_EQ(e.session().videos[0].path, (dir / "Video Files" / "clip.mov").string());
  // A video that cannot be found keeps its stored path, so it can still be resolved if the file
  // turns up later.
  EXPECT_EQ(e.session().videos[1].path, "lost.mov");
  ASSERT_EQ(e.notices().size(), 3u);
  EXPECT_EQ(e.notices()[0], "missing media: " + gone_path);

  // Opened by a bare file name: an empty folder, media relative to the
  // working folder, the path as given.
  engine::Engine bare;
  testing::in_folder(dir.path(), [&] {
    const json b = run(bare, "session.open", json{{"path", "s.dravel"}});
    EXPECT_EQ(b["missing"][0], "Audio Files/gone.wav");
  });
  EXPECT_EQ(bare.path, "s.dravel");
  EXPECT_EQ(bare.session().session_folder->path, fs::path());
  // The shared file is found through the working folder, so its two sources have audio again.
  EXPECT_EQ(bare.session().source_audio.size(), 2u);
}

TEST(SessionRevert, ReloadsTheSavedFile) {
  TempDir dir;
  engine::Engine e(song());
  run(e, "session.save", json{{"path", (dir / "r.dravel").string()}});
  // The pointer keeps the state at the time of the save. Editing through `session_mut` works on a
  // copy while others hold the session, so the comparison at the end is against the saved state
  // and not the edited one.
  const auto saved = e.session_ptr();
  e.session_mut().name = "edited";
  e.push_undo("edit", saved);
  EXPECT_TRUE(e.is_dirty());
  EXPECT_EQ(run(e, "session.revert", json::object()), json::object());
  EXPECT_FALSE(e.is_dirty());
  // The undo history goes as well, since its steps belong to the session that was thrown away.
  EXPECT_TRUE(e.undo_stack().empty());
  expect_same_session(e.session(), *saved);
}

TEST(SessionSave, TargetPathRules) {
  TempDir dir;
  spit(dir / "song", "an existing file without extension");
  // The extension is added only where there is a file name without one. `.hidden` counts as such a
  // name, `song` exists already and keeps its name, and `/` and `..` have no name that could be
  // extended.
  const struct {
    fs::path in;
    fs::path out;
  } cases[] = {
      {dir / "take", dir / "take.dravel"},
      {dir / ".hidden", dir / ".hidden.dravel"},
      {dir / "song.json", dir / "song.json"},
      {dir / "song", dir / "song"},
      {"/", "/"},
      {dir / "..", dir / ".."},
  };
  for (const auto& c : cases) EXPECT_EQ(session_file_path(c.in), c.out) << c.in;
  EXPECT_EQ(temporary_path("a/song.dravel"), fs::path("a/song.dravel.tmp"));
  // The old extension is replaced and not added to, so `song.json` and `song.dravel` in one folder
  // share a temporary name.
  EXPECT_EQ(temporary_path("a/song.json"), fs::path("a/song.dravel.tmp"));
  EXPECT_EQ(temporary_path("song"), fs::path("song.dravel.tmp"));
  EXPECT_TRUE(same_path(dir.path(), dir / "."));
  // Neither path exists, so this has to be decided from the spelling alone.
  EXPECT_TRUE(same_path("a//b", "a/b"));
  EXPECT_FALSE(same_path(dir / "x", dir / "y"));
}

// The crash test: a save whose file-system steps fail one at a time. Every
// failure leaves the previous session file byte for byte and loadable, and
// no temporary file; a failed backup alone does not stop the save.
// A source's file is encoded a run at a time while the run before is
// written: the bytes are still exactly the whole-buffer encoder's, and a
// write that fails (a full disk) is reported with its error.
TEST(SessionSave, LongAudioIsWrittenAsTheWholeBufferEncoderWritesIt) {
  TempDir dir;
  // Over four runs and a part of one, with samples that are no number or
  // infinite (written as silence) among the first frames, in the middle and
  // in the last frames of an odd length.
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  // Places one unusual sample in the buffer, by channel and frame.
  struct Bad {
    std::size_t channel, frame;
    float value;
  };
  const struct {
    std::size_t channels, frames;
    std::vector<Bad> bad;
  } cases[] = {
      {3, 360000, {{1, 200000, kNaN}}},
      {2, 360003, {{0, 1, kInf}, {1, 2, -kInf}, {1, 200000, kNaN}, {0, 360002, kNaN}, {1, 360001, kInf}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.channels);
    model::AudioBuffer b = tone(c.channels, 48000, c.frames, 97.0);
    for (const Bad& x : c.bad) b.channels[x.channel][x.frame] = x.value;
    const fs::path file = dir / "long.wav";
    // Both rows write to the same file, and the second is shorter: 2 * 360003 samples after 3 *
    // 360000. Without `O_TRUNC` the end of the first would remain and spoil the comparison.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const auto written = write_float_wav(fd, *model::share_audio(b));
    ::close(fd);
    ASSERT_TRUE(written) << written.error().error << " " << written.error().text;
    // The reference is made from the same buffer, unusual samples included, so both encoders have
    // to turn them into the same bytes.
    const std::vector<std::uint8_t> expected = testing::wav_bytes(b);
    // Comparing inside `EXPECT_TRUE` keeps a mismatch from printing megabytes of audio.
    EXPECT_TRUE(slurp(file) == std::string(expected.begin(), expected.end()));
  }

  const model::SharedAudio audio = model::share_audio(tone(3, 48000, 360000, 97.0));

  // On Linux this device accepts being opened but answers writes with `ENOSPC`, which stands in
  // for a full disk.
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  const auto refused = write_float_wav(full, *audio);
  ::close(full);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().error, ENOSPC);
  // The error number says it all here, so the text stays empty.
  EXPECT_EQ(refused.error().text, "");
}

TEST(SessionSave, AnInterruptedSaveLeavesThePreviousFileIntact) {
  TempDir pristine;
  engine::Engine first(song());
  run(first, "session.save", json{{"path", (pristine / "crash.dravel").string()}});
  const std::string previous = slurp(pristine / "crash.dravel");

  // The changed session is built anew from `song`, so its audio has the same bytes as the files
  // already saved and only the new take needs writing. The renamed track shows afterwards which
  // version of the file was read.
  auto changed = [] {
    model::Session s = song();
    s.name = "later";
    s.tracks[0].mut().name = "Renamed";
    (void)add_audio_source(s, "New take", tone(1, 48000, 512, 330.0), std::nullopt, model::FileFormat::Wav);
    return s;
  };
  // Each run starts from a copy of the saved folder.
  auto fresh_copy = [&](const TempDir& into) {
    fs::copy(pristine.path(), into.path(), fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    return into / "crash.dravel";
  };

  // The steps of a complete save of the changed session.
  std::vector<fault::Step> steps;
  {
    TempDir probe;
    engine::Engine e(changed());
    // Setting the path by hand makes the copied file the engine's own, so a plain save may replace
    // it without `replace`.
    e.path = fresh_copy(probe).string();
    // Returning 0 lets a step go ahead, so this hook only records. It ends with the block, before
    // the loop below installs one of its own.
    fault::ScopedHook hook([&](fault::Step s, const fs::path&) {
      steps.push_back(s);
      return 0;
    });
    run(e, "session.save", json::object());
  }
  // The new take's file (write, sync; the others are found identical on
  // disk), the backup, the temporary file (write, sync) and the rename.
  ASSERT_EQ(steps.size(), 6u);

  for (std::size_t failing = 0; failing < steps.size(); ++failing) {
    SCOPED_TRACE(::testing::Message() << "failing step " << failing);
    TempDir dir;
    const fs::path file = fresh_copy(dir);
    engine::Engine e(changed());
    e.path = file.string();
    const auto before = e.session_ptr();
    std::size_t seen = 0;
    // The counter goes up with each step and matches once: with `failing` at 2 the answers are 0,
    // 0, `EIO` and then 0 again, so exactly one step fails.
    fault::ScopedHook hook([&](fault::Step, const fs::path&) { return seen++ == failing ? EIO : 0; });
    auto r = e.execute("session.save", json::object());
    // No temporary file of any name is left in any of the folders.
    for (const fs::path& folder : {dir.path(), dir / "Audio Files", dir / "Backups"})
      for (const std::string& name : files_in(folder)) EXPECT_EQ(name.find(".tmp"), std::string::npos) << name;
    engine::Engine reader;
    // The file must open after a failure at each step, whether it is the old version or the new
    // one.
    ASSERT_TRUE(reader.execute("session.open", json{{"path", file.string()}}));
    // The backup is the one step that may fail without stopping the save, so here the new content
    // is expected and the `Backups` folder stays empty.
    if (steps[failing] == fault::Step::Backup) {
      EXPECT_TRUE(r) << r.error().display();
      EXPECT_EQ(reader.session().tracks[0]->name, "Renamed");
      EXPECT_TRUE(files_in(dir / "Backups").empty());
      continue;
    }
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("Input/output error"), std::string::npos) << r.error().display();
    EXPECT_EQ(slurp(file), previous);
    // The engine keeps its unsaved session, so the user can save again.
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(reader.session().tracks[0]->name, "Drums");
    // No half-written audio file is left behind.
    EXPECT_EQ(fs::exists(dir / "Audio Files" / "New take.wav"), failing > 1);
  }
}

}  // namespace
}  // namespace dravelin::io
