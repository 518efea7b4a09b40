/*
 * Runs the File commands by id through an engine and compares the returned JSON, the error text
 * and the engine's state afterwards with literal expectations. The table test pins the command
 * rows by position, and most of the other tests prepare a session or engine state, execute a
 * command and then read back the session, path, undo stack, journal or warnings. State set up
 * beforehand, such as a path or an unsaved edit, is there so that a refusal or a harmless command
 * can be told from one that replaced the session. Where a command writes a session file, a second
 * engine opens it, so saving and loading are checked together.
 */
#include "cmd/file.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>

#include "../../io/tests/io_test_support.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/registry.hpp"

namespace dravelin::cmd {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// One expected catalogue row. An empty `menu` stands for a command without a menu path and a
// nullopt `shortcut` for one without a key. The two are independent: `file.export_clips` has a
// shortcut but no menu path.
struct Row {
  std::string_view id;
  std::string_view label;
  std::vector<std::string_view> menu;
  std::optional<std::string_view> shortcut;
  bool journaled;
  bool undoable;
};

TEST(FileTable, LeadsTheCatalogueInItsOrder) {
  const std::vector<std::string_view> F = {"File"}, I = {"File", "Import"}, X = {"File", "Export"},
                                      S = {"File", "Send To..."}, none = {};
  // The order of the rows is part of the expectation. Row i is compared with entry i of the
  // catalogue, so a command inserted, moved or removed among these needs the same change here.
  const Row rows[] = {
      {"session.new", "New...", F, "Cmd+N", true, false},
      {"session.open", "Open Session...", F, "Cmd+O", true, false},
      {"session.close", "Close Session", F, "Cmd+Shift+W", true, false},
      {"session.save", "Save Session", F, "Cmd+S", true, false},
      {"session.save_as", "Save Session As...", F, "Cmd+Shift+S", true, false},
      {"session.save_copy", "Save Session Copy In...", F, std::nullopt, true, false},
      {"session.save_template", "Save As Template...", F, std::nullopt, true, false},
      {"session.revert", "Revert Session to Saved...", F, std::nullopt, true, false},
      {"file.import_audio", "Audio...", I, "Cmd+Shift+I", true, true},
      {"file.import_midi", "MIDI...", I, "Cmd+Alt+I", true, true},
      {"file.import_video", "Video...", I, "Cmd+Ctrl+I", true, true},
      {"file.bounce_mix", "Bounce Mix...", F, "Cmd+Alt+B", true, false},
      {"file.bounce_stems", "Bounce Stems...", none, std::nullopt, true, false},
      {"file.export_midi", "MIDI...", X, std::nullopt, true, false},
      {"file.export_session_text", "Session Info as Text...", X, std::nullopt, true, false},
      {"file.export_clips", "Export Clips as Files...", none, "Cmd+Shift+K", true, false},
      {"file.export_selected_tracks_as_session", "Selected Tracks as New Session...", X, std::nullopt, true, false},
      {"file.export_sibelius", "Sibelius...", X, std::nullopt, true, false},
      {"file.send_to_sibelius", "Sibelius", S, std::nullopt, true, false},
      {"file.print_score", "Print Score...", F, "Cmd+P", true, false},
      {"file.score_setup", "Score Setup...", F, std::nullopt, true, true},
      {"file.export_clip_groups", "Export Clip Groups...", none, std::nullopt, true, false},
      {"file.import_clip_groups", "Clip Groups...", I, std::nullopt, true, true},
      {"file.get_info", "Get Info...", F, std::nullopt, false, false},
      {"app.quit", "Quit", none, "Cmd+Q", true, false},
  };
  const auto& catalogue = engine::command_specs();
  // The catalogue may go on after these rows, hence GE, while file_specs() must hold exactly as
  // many entries as there are rows. Both are ASSERTs because the loop indexes both containers by
  // row number and would read past a shorter one.
  ASSERT_GE(catalogue.size(), std::size(rows));
  const auto specs = file_specs();
  ASSERT_EQ(specs.size(), std::size(rows));
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& want = rows[i];
    const engine::CommandSpec& got = catalogue[i];
    EXPECT_EQ(got.id, want.id) << i;
    EXPECT_EQ(got.label, want.label) << want.id;
    EXPECT_EQ(got.menu, want.menu) << want.id;
    EXPECT_EQ(got.shortcut, want.shortcut) << want.id;
    EXPECT_EQ(got.journaled, want.journaled) << want.id;
    EXPECT_EQ(got.undoable, want.undoable) << want.id;
    EXPECT_FALSE(got.view) << want.id;
    EXPECT_TRUE(got.run) << want.id;
    // file_specs() is compared by its parameter text alone; the other columns are read from the
    // catalogue entry at the same index.
    EXPECT_EQ(specs[i].params, got.params) << want.id;
  }
  // The parameter text is spelled out for three rows, found by position: 0 is `session.new`, 10 is
  // `file.import_video` and 20 is `file.score_setup`. Moving a row shifts these indices too.
  EXPECT_EQ(catalogue[0].params, "{name?: 'Untitled', sample_rate?: 48000, bit_depth?: 24, template?: blank|demo}");
  EXPECT_EQ(catalogue[10].params,
            "{path, at?} — adds a Video track clip for the movie's picture (H.264, ProRes, Motion JPEG) and imports "
            "its audio onto a new track");
  EXPECT_EQ(catalogue[20].params,
            "{title?, composer?, bars_per_system?: 1..16, show_track_names?: bool} — returns the current setup");
}

// A command can be refused in two ways, and the parameters decide which. `file.bounce_stems` with
// no parameters reports that the session has no tracks, but with `start` given it gets past that
// check and reports the missing `dir`. For the track export a `path` does not lift the
// availability check, while a `tracks` array does, even an empty one, which then fails as a list
// without tracks.
TEST(FileTable, AvailabilityAndItsOverride) {
  engine::Engine e;
  const struct {
    std::string_view id;
    json params;
    std::string expected;
  } cases[] = {
      {"session.revert", json::object(), "`session.revert` is not available: the session has not been saved"},
      {"file.bounce_stems", json::object(), "`file.bounce_stems` is not available: the session has no tracks"},
      {"file.bounce_stems", json{{"start", 0}}, "bad parameters for `file.bounce_stems`: `dir` required"},
      {"file.export_selected_tracks_as_session", json{{"path", "/nonexistent/x"}},
       "`file.export_selected_tracks_as_session` is not available: nothing is selected"},
      {"file.export_selected_tracks_as_session", json{{"path", "/nonexistent/x"}, {"tracks", json::array()}},
       "bad parameters for `file.export_selected_tracks_as_session`: no tracks: pass `track`/`tracks` or select "
       "tracks"},
  };
  // One engine serves all cases. That works because each of them is expected to be refused, so
  // none should leave anything behind for the next.
  for (const auto& c : cases) {
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r) << c.id;
    EXPECT_EQ(r.error().display(), c.expected) << c.id << " " << c.params.dump();
  }
  // The check returns the reason as text, or nullopt when the command may run. Setting `path` is
  // enough to satisfy it; the test writes no file of that name.
  EXPECT_EQ(check::has_been_saved(e), "the session has not been saved");
  e.path = "somewhere.dravel";
  EXPECT_EQ(check::has_been_saved(e), std::nullopt);
}

TEST(FileTable, QuitChangesNothing) {
  model::Session s;
  (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "A");
  engine::Engine e(s);
  // An unsaved edit and one undo entry give the command something to lose, so that the checks
  // after it mean something.
  e.session_mut().name = "dirty";
  e.push_undo("edit", std::make_shared<const model::Session>(s));
  // Kept for a comparison by pointer. Putting an equal copy of the session in place would fail the
  // check as well.
  const auto before = e.session_ptr();
  auto r = e.execute("app.quit", json::object());
  ASSERT_TRUE(r);
  // The command answers with a flag and leaves the engine usable, as the further command executed
  // on it below shows.
  EXPECT_EQ(*r, (json{{"quit", true}}));
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(e.undo_stack().size(), 1u);
  EXPECT_TRUE(e.is_dirty());
  ASSERT_EQ(e.journal.size(), 1u);  // journaled, unlike Get Info
  (void)e.execute("file.get_info", json::object());
  EXPECT_EQ(e.journal.size(), 1u);
}

// The rate is rounded to the nearest whole number before it is judged: 44100.4 gives 44100 and
// 44100.5 gives 44101. Numbers outside the 32-bit range are clamped first, so -5 is reported as 0
// and 1e12 as 4294967295. A rate given as a string is ignored in favour of the default 48000. The
// bit depth is taken as a number or a string, and an unknown value such as 8 or null falls back to
// 24 bits.
TEST(SessionNew, RateNameBitDepthAndTemplate) {
  using B = model::BitDepthSetting;
  const struct {
    json params;
    // The part of the message after the common `bad parameters` prefix. When it is set, the loop
    // stops before it reads `rate` and `depth`, so the values in those rows carry no meaning.
    std::optional<std::string> error;
    std::uint32_t rate;
    B depth;
  } cases[] = {
      {json::object(), std::nullopt, 48000, B::Int24},
      {json{{"sample_rate", 44100.4}}, std::nullopt, 44100, B::Int24},
      {json{{"sample_rate", 44100.5}}, std::nullopt, 44101, B::Int24},
      {json{{"sample_rate", "96000"}}, std::nullopt, 48000, B::Int24},
      {json{{"sample_rate", 768000}}, std::nullopt, 768000, B::Int24},
      {json{{"sample_rate", 8000}}, std::nullopt, 8000, B::Int24},
      {json{{"sample_rate", 7999}}, "invalid sample rate 7999", 0, B::Int24},
      {json{{"sample_rate", -5}}, "invalid sample rate 0", 0, B::Int24},
      {json{{"sample_rate", 1e12}}, "invalid sample rate 4294967295", 0, B::Int24},
      {json{{"sample_rate", 18446744073709551615u}}, "invalid sample rate 4294967295", 0, B::Int24},
      {json{{"bit_depth", 16}}, std::nullopt, 48000, B::Int16},
      {json{{"bit_depth", "16"}}, std::nullopt, 48000, B::Int16},
      {json{{"bit_depth", 32}}, std::nullopt, 48000, B::Float32},
      {json{{"bit_depth", "32f"}}, std::nullopt, 48000, B::Float32},
      {json{{"bit_depth", 8}}, std::nullopt, 48000, B::Int24},
      {json{{"bit_depth", nullptr}}, std::nullopt, 48000, B::Int24},
  };
  for (const auto& c : cases) {
    engine::Engine e;
    // A path set beforehand tells the two outcomes apart: a new session clears it, a refusal must
    // leave it alone.
    e.path = "old.dravel";
    auto r = e.execute("session.new", c.params);
    if (c.error) {
      ASSERT_FALSE(r) << c.params.dump();
      EXPECT_EQ(r.error().display(), "bad parameters for `session.new`: " + *c.error);
      EXPECT_EQ(e.path, "old.dravel");
      continue;
    }
    ASSERT_TRUE(r) << c.params.dump() << " " << r.error().display();
    EXPECT_EQ(*r, (json{{"name", "Untitled"}, {"sample_rate", c.rate}}));
    EXPECT_EQ(e.session().bit_depth, c.depth) << c.params.dump();
    // Pre-roll and post-roll last two seconds at the session's own rate, so the rounded rate 44101
    // gives 88202 samples. The expectation fails if they stay at the value for 48000 when another
    // rate is asked for.
    EXPECT_EQ(e.session().edit.pre_roll, std::int64_t(c.rate) * 2);
    EXPECT_EQ(e.session().edit.post_roll, std::int64_t(c.rate) * 2);
    EXPECT_FALSE(e.path);
    EXPECT_FALSE(e.is_dirty());
  }
  engine::Engine named;
  auto r = named.execute("session.new", json{{"name", ""}, {"template", "blank"}});
  ASSERT_TRUE(r);
  // An empty name is kept as given. `Untitled` stands in when the parameter is left out, as in the
  // cases above.
  EXPECT_EQ(named.session().name, "");
  // The demo template checks the rate although it keeps its own.
  auto low = named.execute("session.new", json{{"template", "demo"}, {"sample_rate", 1000}});
  ASSERT_FALSE(low);
  EXPECT_EQ(low.error().display(), "bad parameters for `session.new`: invalid sample rate 1000");
  // A valid rate other than the demo's is refused too, never silently ignored.
  auto other = named.execute("session.new", json{{"template", "demo"}, {"sample_rate", 44100}});
  ASSERT_FALSE(other);
  // Just the refused rate is looked for, so the rest of the message can be reworded without
  // breaking the test.
  EXPECT_NE(other.error().display().find("44100"), std::string::npos) << other.error().display();
  EXPECT_EQ(named.session().name, "");  // the session in place stays
  auto same = named.execute("session.new", json{{"template", "demo"}, {"sample_rate", 48000}, {"name", "D"}});
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(named.session().name, "D");
  EXPECT_FALSE(named.session().tracks.empty());
  // Leaving out `sample_rate` is accepted with the demo template, as is naming the demo's own
  // 48000 above.
  auto plain = named.execute("session.new", json{{"template", "demo"}});
  ASSERT_TRUE(plain) << plain.error().display();
}

// Closing with unsaved edits neither refuses nor leaves traces: the session becomes equal to a
// default-constructed one, and the path, the undo entries and the dirty mark go with it.
TEST(SessionClose, InstallsTheDefaultSession) {
  model::Session s;
  s.name = "Busy";
  (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "A");
  engine::Engine e(s);
  e.path = "busy.dravel";
  e.session_mut().name = "Busier";
  e.push_undo("edit", std::make_shared<const model::Session>(s));
  auto r = e.execute("session.close", json::object());
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, json::object());
  EXPECT_EQ(e.session(), model::Session{});
  EXPECT_FALSE(e.path);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_FALSE(e.is_dirty());
}

// Opening a session whose plug-ins are gone names each such slot among the
// command's warnings; the built-ins and the empty slots pass, and the
// missing media list stays as it was.
TEST(SessionOpen, WarnsOfEveryPluginNoHostProvides) {
  io::testing::TempDir dir;
  model::Session s;
  const auto keys = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Keys");
  const auto synth = *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Kind::Stereo, "Synth");
  // Index 2 is left empty on purpose. The warnings name a slot by letter, counted from a, so index
  // 1 is reported as `insert b` and index 3 as `insert d`; the empty slot still takes up its
  // letter.
  auto& inserts = s.track_by_id_mut(keys)->mixer.inserts;
  inserts[0] = model::Insert{.plugin = "gain"};
  inserts[1] = model::Insert{.plugin = "clap:org.example.gone"};
  inserts[3] = model::Insert{.plugin = "no such effect"};
  s.track_by_id_mut(synth)->instrument = model::Insert{.plugin = "vst3:0123456789ABCDEF0123456789ABCDEF"};
  engine::Engine writer(s);
  const std::string path = (dir / "gone.dravel").string();
  ASSERT_TRUE(writer.execute("session.save", json{{"path", path}}));
  // Saving does not warn about the same missing plug-ins. The warnings come when the file is
  // opened.
  EXPECT_TRUE(writer.warnings().empty());

  engine::Engine reader;
  const auto opened = reader.execute("session.open", json{{"path", path}});
  ASSERT_TRUE(opened) << opened.error().display();
  EXPECT_EQ((*opened)["missing"], json::array());
  std::vector<std::string> texts;
  for (const engine::CommandWarning& w : reader.warnings()) texts.push_back(w.text);
  const std::string tail = " is not installed and is left out of playback and bounces";
  // The order counts: tracks in track-list order, and inserts by index within a track. `gain` at
  // index 0 gives no entry.
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "insert b of track `Keys`: `clap:org.example.gone`" + tail,
                       "insert d of track `Keys`: `no such effect`" + tail,
                       "instrument of track `Synth`: `vst3:0123456789ABCDEF0123456789ABCDEF`" + tail,
                   }));
}

TEST(ExportSelectedTracks, WritesTheTracksAndTheMasterAsANewSession) {
  io::testing::TempDir dir;
  model::Session s;
  const auto a = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Keep");
  (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Drop");
  (void)s.add_track(model::TrackKind::Master, model::ChannelFormat::Kind::Stereo, "Master");
  // Just `Keep` is selected. The master is not, yet it is expected in the exported file, while
  // `Drop` must be absent from it.
  s.edit.selected_tracks = {a};
  engine::Engine e(s);
  // Makes the open session differ from what was loaded, so that the checks below can show that an
  // export does not count as a save: the engine stays dirty and gets no path.
  e.session_mut().name = "Open one";
  const auto before = e.session_ptr();
  // Given without an extension. The reply repeats the path as it was passed, the file on disk gets
  // `.dravel` added, and the session inside is named `part` after the file.
  const std::string path = (dir / "part").string();
  auto r = e.execute("file.export_selected_tracks_as_session", json{{"path", path}});
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_EQ(*r, (json{{"path", path}}));
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_FALSE(e.path);
  EXPECT_TRUE(e.is_dirty());

  engine::Engine reader;
  ASSERT_TRUE(reader.execute("session.open", json{{"path", path + ".dravel"}}));
  ASSERT_EQ(reader.session().tracks.size(), 2u);
  EXPECT_EQ(reader.session().tracks[0]->name, "Keep");
  EXPECT_EQ(reader.session().tracks[1]->kind, model::TrackKind::Master);
  EXPECT_EQ(reader.session().name, "part");

  // An existing file, even one just written, needs `replace`.
  auto again = e.execute("file.export_selected_tracks_as_session", json{{"path", path}, {"tracks", {"Drop"}}});
  ASSERT_FALSE(again);
  // The clash is found on the completed file name, so the message shows `part.dravel` although
  // `path` was passed without the extension.
  EXPECT_EQ(again.error().display(), "bad parameters for `file.export_selected_tracks_as_session`: " + path +
                                         ".dravel already exists: pass `replace: true` to replace it");
  ASSERT_TRUE(e.execute("file.export_selected_tracks_as_session",
                        json{{"path", path}, {"tracks", {"Drop"}}, {"replace", true}}));
  // Replacing leaves a numbered backup in a `Backups` folder beside the file.
  EXPECT_TRUE(fs::exists(dir / "Backups" / "part backup 1.dravel"));
}

#if __has_include("inspect/text_report.hpp")
TEST(ExportSessionText, ReturnsAndWritesTheReport) {
  io::testing::TempDir dir;
  engine::Engine e;
  auto plain = e.execute("file.export_session_text", json::object());
  ASSERT_TRUE(plain);
  // The reference for the calls below. Two runs over the same unchanged session must give
  // identical text, so anything that varies from run to run, such as the current time, would break
  // this test if it entered the report.
  const std::string text = (*plain)["text"];
  auto written = e.execute("file.export_session_text", json{{"path", (dir / "r.txt").string()}});
  ASSERT_TRUE(written);
  EXPECT_EQ((*written)["text"], text);
  EXPECT_EQ(io::testing::slurp(dir / "r.txt"), text);
  // The folder `no` is never created. The command does not make it, and the error is the path
  // followed by the system's text, without the `bad parameters` prefix.
  auto missing = e.execute("file.export_session_text", json{{"path", (dir / "no" / "r.txt").string()}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), (dir / "no" / "r.txt").string() + ": No such file or directory");
}
#endif

}  // namespace
}  // namespace dravelin::cmd
