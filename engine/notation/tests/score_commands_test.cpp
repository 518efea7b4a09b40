/*
 * Runs the score commands through an Engine and checks what they return, what they write and what
 * they leave alone. Many export tests compare the whole listing of a scratch folder, so a stray
 * file fails them too. An export without a path parameter writes beside the session, so e.path has
 * to be set first unless the refusal is what is tested. The setup test covers how settings are
 * merged, limited, stored and undone. The last two tests hand exported files to outside tools, and
 * skip, or fail when CI is set, where a tool is not installed.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/params.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "notation/score.hpp"
#include "score_fixtures.hpp"
#include "tool_run.hpp"

namespace score_commands_test {

using namespace dravelin;
using nlohmann::json;
using score_fixtures::file_text;
using score_fixtures::names_in;
using score_fixtures::note16;
using score_fixtures::put_file;
using score_fixtures::ScratchDir;
using score_fixtures::TmpdirOverride;
namespace fs = std::filesystem;

// The second note ends at sixteenth 24, so the score has two measures, the count the first export
// test expects.
engine::Engine song_engine() {
  return engine::Engine(score_fixtures::song_with({note16(60, 0, 4), note16(64, 4, 20)}));
}

TEST(ScoreExport, WithoutPathTheTitleNamesAFileBesideTheSession) {
  ScratchDir dir;
  engine::Engine e = song_engine();
  e.path = (dir / "song.dravel").string();
  const auto before = e.session_ptr();
  const auto parts = notation::build_parts(e.session(), std::nullopt);
  const auto settings = notation::score_settings(e.session());

  auto svg = e.execute("file.print_score", json::object());
  ASSERT_TRUE(svg) << svg.error().display();
  EXPECT_EQ(*svg, (json{{"measures", 2}, {"parts", 1}, {"path", (dir / "Song.svg").string()}}));
  EXPECT_EQ(file_text(dir / "Song.svg"), notation::write_svg(parts, settings));

  // Both commands write the same file name, so the second replaces the first one's file and the
  // folder ends with two files, not three.
  for (const char* id : {"file.send_to_sibelius", "file.export_sibelius"}) {
    auto xml = e.execute(id, json::object());
    ASSERT_TRUE(xml) << id << ": " << xml.error().display();
    EXPECT_EQ(xml->at("path"), (dir / "Song.musicxml").string()) << id;
    EXPECT_EQ(file_text(dir / "Song.musicxml"), notation::write_musicxml(parts, settings)) << id;
  }
  // Journaled, but the session is the same object: nothing to save or undo.
  EXPECT_EQ(e.journal.size(), 3u);
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"Song.musicxml", "Song.svg"}));

  // The title becomes a file name the usual way.
  ASSERT_TRUE(e.execute("file.score_setup", json{{"title", "A/B: c"}}));
  auto named = e.execute("file.print_score", json::object());
  ASSERT_TRUE(named);
  // The slash and the colon turn into underscores while the space stays.
  EXPECT_EQ(named->at("path"), (dir / "A_B_ c.svg").string());
}

// A session never saved has no folder: the export asks for a path and
// writes nothing, in the system's temporary folder least of all.
TEST(ScoreExport, WithoutPathOrSessionFolderIsRefused) {
  ScratchDir dir;
  // Points the temporary folder at the scratch folder, so a file dropped there would show up in
  // names_in below. Declared after dir, it is destroyed before the folder is.
  TmpdirOverride tmp(dir.path());
  engine::Engine e = song_engine();
  for (const char* id : {"file.print_score", "file.send_to_sibelius", "file.export_sibelius"}) {
    auto r = e.execute(id, json::object());
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().display(),
              fmt::format("`{}` is not available: the session has no folder yet: save it first, or give a path", id));
  }
  EXPECT_TRUE(e.journal.empty());
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(ScoreExport, ALinkPlantedBesideTheSessionIsReplacedNotFollowed) {
  ScratchDir dir;
  put_file(dir / "victim.txt", "keep me");
  fs::create_symlink(dir / "victim.txt", dir / "Song.svg");
  fs::create_symlink(dir / "made-by-link.txt", dir / "Song.musicxml");  // leads nowhere yet
  engine::Engine e = song_engine();
  e.path = (dir / "song.dravel").string();

  ASSERT_TRUE(e.execute("file.print_score", json::object()));
  ASSERT_TRUE(e.execute("file.send_to_sibelius", json::object()));
  // Replacing the name itself leaves the target as it was; writing through the links would have
  // changed victim.txt and created made-by-link.txt.
  EXPECT_EQ(file_text(dir / "victim.txt"), "keep me");
  EXPECT_FALSE(fs::exists(dir / "made-by-link.txt"));
  for (const char* name : {"Song.svg", "Song.musicxml"}) {
    // symlink_status looks at the name without following it, so a link that survived would not
    // pass, even one that leads to a regular file.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(dir / name))) << name;
    EXPECT_TRUE(file_text(dir / name).starts_with("<")) << name;
  }
}

TEST(ScoreExport, AFailedWriteLeavesTheOldFileWhole) {
  ScratchDir dir;
  put_file(dir / "old.musicxml", "the old score");
  put_file(dir / "old.svg", "the old page");
  engine::Engine e = song_engine();
  // Fails just the step that writes the temporary file, with the disk-full error; 0 lets the other
  // steps go ahead. The hook lasts until the end of the test, so both exports meet it.
  io::fault::ScopedHook full(
      [](io::fault::Step step, const fs::path&) { return step == io::fault::Step::TempWrite ? ENOSPC : 0; });
  for (const auto& [id, name] :
       {std::pair{"file.export_sibelius", "old.musicxml"}, std::pair{"file.print_score", "old.svg"}}) {
    auto r = e.execute(id, json{{"path", (dir / name).string()}});
    ASSERT_FALSE(r) << id;
    EXPECT_EQ(r.error().display(), (dir / name).string() + ": No space left on device");
    EXPECT_TRUE(e.journal.empty());
  }
  EXPECT_EQ(file_text(dir / "old.musicxml"), "the old score");
  EXPECT_EQ(file_text(dir / "old.svg"), "the old page");
  // The listing also shows that the failed write left no temporary file behind.
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"old.musicxml", "old.svg"}));
}

TEST(ScoreExport, EveryPathPassesTheWriteGate) {
  ScratchDir dir;
  fs::create_directory(dir / "inside");
  put_file(dir / "outside.txt", "outside");
  fs::create_symlink(dir / "outside.txt", dir / "inside" / "link.svg");
  auto roots = file_access::AutomationRoots::create(std::nullopt, (dir / "inside").string());
  ASSERT_TRUE(roots) << roots.error();
  engine::Engine e = song_engine();
  const auto run = [&](const char* id, json params) {
    return file_access::with_roots(*roots, [&] { return e.execute(id, params); });
  };

  const std::string root = (dir / "inside").string();
  // The first three name a place outside the root directly, by climbing out with .., and through a
  // link that lies inside. The fourth gives no path and so depends on e.path, which is set before
  // the loop runs.
  const struct {
    const char* id;
    json params;
  } refused[] = {
      {"file.print_score", json{{"path", (dir / "out.svg").string()}}},
      {"file.export_sibelius", json{{"path", (dir / "inside" / ".." / "out.musicxml").string()}}},
      {"file.print_score", json{{"path", (dir / "inside" / "link.svg").string()}}},
      {"file.send_to_sibelius", json::object()},  // the session's folder is outside the root
  };
  e.path = (dir / "song.dravel").string();
  for (const auto& c : refused) {
    auto r = run(c.id, c.params);
    ASSERT_FALSE(r) << c.id << " " << c.params.dump();
    EXPECT_TRUE(r.error().display().starts_with("automation path rejected: outside the write root " + root))
        << r.error().display();
  }
  EXPECT_EQ(names_in(dir.path()), (std::vector<std::string>{"inside", "outside.txt"}));
  EXPECT_EQ(file_text(dir / "outside.txt"), "outside");

  auto inside = run("file.print_score", json{{"path", (dir / "inside" / "ok.svg").string()}});
  ASSERT_TRUE(inside) << inside.error().display();
  EXPECT_TRUE(fs::is_regular_file(dir / "inside" / "ok.svg"));
  // The same command that was refused above succeeds once the session's own folder lies inside the
  // root.
  e.path = (dir / "inside" / "song.dravel").string();
  ASSERT_TRUE(run("file.send_to_sibelius", json::object()));
  EXPECT_TRUE(fs::is_regular_file(dir / "inside" / "Song.musicxml"));
}

TEST(ScoreExport, TrackChoiceAndRefusals) {
  ScratchDir dir;
  model::Session s = score_fixtures::song_with({note16(60, 0, 4)});
  const auto audio = score_fixtures::add_track_with(s, model::TrackKind::Audio, "Voice");
  score_fixtures::add_track_with(s, model::TrackKind::Instrument, "Strings");
  engine::Engine e(s);
  e.path = (dir / "song.dravel").string();
  const std::string none = "bad parameters for `file.print_score`: no MIDI or instrument tracks to notate";
  // Takes the expected text from the shared track lookup itself, so these cases check that the
  // command passes the error on, not how it is worded. The params must be ones the lookup refuses,
  // as error() is read without a check.
  const auto tracks_error = [&](const json& params) {
    return engine::params::tracks(e, "file.print_score", params).error().display();
  };
  // An audio track is found but cannot be notated, whether given by id or by name, and an empty
  // list counts as choosing nothing rather than everything; all three end in the same message.
  const struct {
    json params;
    std::string error;
  } refused[] = {
      {json{{"tracks", json::array({audio})}}, none},
      {json{{"track", "Voice"}}, none},
      {json{{"tracks", json::array()}}, none},
      {json{{"track", "Nope"}}, tracks_error(json{{"track", "Nope"}})},
      {json{{"tracks", 7}}, tracks_error(json{{"tracks", 7}})},
      {json{{"tracks", json::array({"Piano", 999})}}, tracks_error(json{{"tracks", json::array({"Piano", 999})}})},
  };
  for (const auto& c : refused) {
    auto r = e.execute("file.print_score", c.params);
    ASSERT_FALSE(r) << c.params.dump();
    EXPECT_EQ(r.error().display(), c.error) << c.params.dump();
  }
  EXPECT_TRUE(names_in(dir.path()).empty());

  // Without a choice, the MIDI and instrument tracks are taken: two of the three here, with the
  // audio track left out. A name matches without regard to case, as strings finds Strings.
  const struct {
    json params;
    int parts;
  } chosen[] = {
      {json::object(), 2}, {json{{"track", "strings"}}, 1}, {json{{"tracks", json::array({"Piano", "Strings"})}}, 2}};
  for (const auto& c : chosen) {
    auto r = e.execute("file.export_sibelius", c.params);
    ASSERT_TRUE(r) << c.params.dump() << ": " << r.error().display();
    EXPECT_EQ(r->at("parts"), c.parts) << c.params.dump();
  }

  // This engine has neither tracks nor a path, and the complaint is about the tracks: that check
  // comes before the one for the folder.
  engine::Engine empty;
  auto r = empty.execute("file.print_score", json::object());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), none);
}

TEST(ScoreSetup, MergesStoresAndReturns) {
  const std::string long_title(300, 't');
  // Each case pairs the JSON returned with what the session keeps, because the two may differ: a
  // title of 300 characters is returned whole but stored as 200, and a newline is returned but not
  // stored. Bars are held between 1 and 16 and cut to a whole number, so 40 gives 16 and 2.7 gives
  // 2. Values of the wrong type, an unknown key and params that are not an object leave the
  // defaults in place.
  const struct {
    json params;
    json result;
    std::string stored_title;
    double stored_bars;
  } cases[] = {
      {json::object(), json{{"bars_per_system", 4}, {"composer", ""}, {"show_track_names", true}, {"title", "Tune"}},
       "Tune", 4},
      {json{{"bars_per_system", 0}},
       json{{"bars_per_system", 1}, {"composer", ""}, {"show_track_names", true}, {"title", "Tune"}}, "Tune", 1},
      {json{{"bars_per_system", 40}},
       json{{"bars_per_system", 16}, {"composer", ""}, {"show_track_names", true}, {"title", "Tune"}}, "Tune", 16},
      {json{{"bars_per_system", 2.7}, {"composer", "Me"}, {"show_track_names", false}},
       json{{"bars_per_system", 2}, {"composer", "Me"}, {"show_track_names", false}, {"title", "Tune"}}, "Tune", 2},
      {json{{"title", long_title}},
       json{{"bars_per_system", 4}, {"composer", ""}, {"show_track_names", true}, {"title", long_title}},
       std::string(200, 't'), 4},
      {json{{"title", "two\nlines"}},
       json{{"bars_per_system", 4}, {"composer", ""}, {"show_track_names", true}, {"title", "two\nlines"}}, "twolines",
       4},
      {json{{"title", 5}, {"composer", nullptr}, {"bars_per_system", "3"}, {"show_track_names", 0}, {"other", 1}},
       json{{"bars_per_system", 4}, {"composer", ""}, {"show_track_names", true}, {"title", "Tune"}}, "Tune", 4},
      {json::array({1}), json{{"bars_per_system", 4}, {"composer", ""}, {"show_track_names", true}, {"title", "Tune"}},
       "Tune", 4},
  };
  for (const auto& c : cases) {
    model::Session s;
    s.name = "Tune";
    engine::Engine e(s);
    auto r = e.execute("file.score_setup", c.params);
    ASSERT_TRUE(r) << c.params.dump() << ": " << r.error().display();
    EXPECT_EQ(*r, c.result) << c.params.dump();
    const auto& edit = e.session().edit;
    // Text settings live in the set of flags as name=value strings, the bar count in the map of
    // values. Names are shown unless score.hide_names is present, so its absence is the default.
    EXPECT_TRUE(edit.flags.contains("score.title=" + c.stored_title)) << c.params.dump();
    EXPECT_TRUE(edit.flags.contains(c.result["composer"].get<std::string>().insert(0, "score.composer=")));
    EXPECT_EQ(edit.flags.contains("score.hide_names"), !c.result["show_track_names"].get<bool>());
    EXPECT_EQ(edit.values.at("score.bars_per_system"), c.stored_bars) << c.params.dump();
    // The stored settings read back as stored.
    EXPECT_EQ(notation::score_settings(e.session()).title, c.stored_title);
    // Even a call without any parameters stores the settings and makes one undo step.
    EXPECT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.journal.size(), 1u);
  }

  // A later call merges into what is stored, and undo brings the old back.
  model::Session s;
  s.name = "Tune";
  engine::Engine e(s);
  ASSERT_TRUE(e.execute("file.score_setup", json{{"title", "First"}, {"composer", "A"}}));
  auto r = e.execute("file.score_setup", json{{"bars_per_system", 8}});
  ASSERT_TRUE(r);
  EXPECT_EQ(*r, (json{{"bars_per_system", 8}, {"composer", "A"}, {"show_track_names", true}, {"title", "First"}}));
  EXPECT_EQ(e.undo_stack().back().label, "Score Setup...");
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(notation::score_settings(e.session()), (notation::ScoreSettings{"First", "A", 4, true}));
  // The second undo takes away everything stored, and the title falls back to the session's name.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(notation::score_settings(e.session()), (notation::ScoreSettings{"Tune", "", 4, true}));
}

// Names no XML document may hold as they are: markup characters, controls
// and ill-formed UTF-8.
engine::Engine hostile_engine() {
  model::Session s =
      score_fixtures::song_with({note16(60, 0, 4), note16(64, 0, 4), note16(67, 0, 6), note16(73, 6, 1),
                                 note16(84, 7, 3), note16(36, 10, 12), note16(90, 24, 2), note16(61, 26, 2)},
                                "A & B <x> \"q\"");
  score_fixtures::add_track_with(s, model::TrackKind::Instrument, std::string("ctl\x01\x02\x1b\x7f end"),
                                 {score_fixtures::midi_clip(0, 6000 * 64, {note16(40, 3, 9), note16(43, 3, 1)})});
  // Put straight into the flags, since file.score_setup would filter the text first: it drops a
  // newline, as the setup test shows.
  s.edit.flags.insert("score.title=T <&> \x07\x0b title");
  // The literal is split because a hex escape takes in every hex digit that follows, and the C of
  // Comp is one.
  s.edit.flags.insert(
      "score.composer=\x1f"
      "Comp & Co\xef\xbf\xbe");
  return engine::Engine(s);
}

// The program, or nothing after a skip (a failure under CI).
#define SCORE_TOOL_OR_SKIP(var, name)                                        \
  const auto var = dravelin::tool_run::find_tool(name);                      \
  if (!var) {                                                                \
    if (std::getenv("CI") != nullptr) FAIL() << name << " is not installed"; \
    GTEST_SKIP() << name << " is not installed (scripts/setup installs it)"; \
  }

// Sessions whose scores stretch what a score can hold: notes below C0 and
// at the top of the MIDI range, bars off the sixteenth grid, and a note
// held past the last bar a score holds.
struct StretchedScore {
  const char* what;
  model::Session session;
  std::vector<std::string> warnings;  // of the MusicXML export
};

std::vector<StretchedScore> stretched_scores() {
  std::vector<StretchedScore> out;
  // Notes 0, 11 and 5 lie below 12 and make up the three in the warning; 12 itself and 127 are in
  // range. Raised by an octave, 0 meets the 12 and 5 meets the 17 that start at the same time.
  out.push_back({"notes below C0 and at the top",
                 score_fixtures::song_with({note16(0, 0, 4), note16(12, 0, 4), note16(11, 4, 4), note16(127, 8, 4),
                                            note16(5, 12, 2), note16(17, 14, 2)}),
                 {"`Piano`: 3 note(s) outside the octaves MusicXML can write (0 to 9, MIDI notes 12 to 131) are "
                  "written an octave or more nearer"}});
  const char* const off_grid =
      "do not begin and end on sixteenth notes: the score writes them as measures of whole sixteenths";
  // A bar of 3/32 lasts one and a half sixteenths, so bar 1 already ends off the grid. The six
  // bars in the warning make 9 sixteenths, enough for notes that end at 7.
  model::Session thirty_seconds = score_fixtures::song_with({note16(60, 0, 4), note16(62, 4, 3)});
  thirty_seconds.tempo.meters = {{0, 3, 32}};
  out.push_back({"3/32", thirty_seconds, {fmt::format("bars 1 to 6 (3/32 at first) {}", off_grid)}});
  // Four bars of 1/64 make one sixteenth, so the 20 in the warning are exactly the 5 sixteenths
  // the notes fill.
  model::Session sixty_fourths = score_fixtures::song_with({note16(60, 0, 2), note16(64, 2, 2), note16(67, 4, 1)});
  sixty_fourths.tempo.meters = {{0, 1, 64}};
  out.push_back({"1/64", sixty_fourths, {fmt::format("bars 1 to 20 (1/64 at first) {}", off_grid)}});
  model::Session inside = score_fixtures::song_with({note16(60, 14, 6)});
  inside.tempo.meters = {{0, 4, 4}, {3960, 3, 4}};
  out.push_back({"a meter change inside a bar", inside, {fmt::format("bars 2 to 3 (4/4 at first) {}", off_grid)}});
  model::Session far;
  far.name = "Far";
  // The note starts in the middle of measure 2000, at 16 * 1999 + 8, and lasts 16, so its last 8
  // sixteenths lie beyond the limit. The clip is 2100 measures long and so does not cut the note
  // itself.
  score_fixtures::add_track_with(
      far, model::TrackKind::Midi, "Far",
      {score_fixtures::midi_clip(0, std::int64_t(6000) * 16 * 2100, {note16(60, 16 * 1999 + 8, 16)})});
  out.push_back({"held past the last bar",
                 far,
                 {"`Far`: 1 note(s) reach past measure 2000, the last a score holds: what lies beyond it is not "
                  "notated"}});
  return out;
}

// Each measure of a written document: the sixteenths its notes fill (chord
// members counted once) and the sixteenths its meter asks for.
std::vector<std::pair<int, int>> measure_fill(const std::string& doc) {
  std::vector<std::pair<int, int>> out;
  // Kept from one measure to the next, since the writer states a meter only where it changes.
  int beats = 4, beat_type = 4;
  const auto number_in = [&](std::size_t at, std::string_view open) {
    const std::size_t from = doc.find(open, at) + open.size();
    return std::stoi(doc.substr(from, doc.find('<', from) - from));
  };
  for (std::size_t at = doc.find("<measure "); at != std::string::npos; at = doc.find("<measure ", at + 1)) {
    const std::size_t end = doc.find("</measure>", at);
    // The search runs on to the end of the document, so a hit counts only if it lies before this
    // measure's end tag; npos is larger than a found end and fails the same test.
    if (const std::size_t time = doc.find("<time>", at); time < end) {
      beats = number_in(time, "<beats>");
      beat_type = number_in(time, "<beat-type>");
    }
    int filled = 0;
    // A chord mark follows directly on the 6 characters of the note tag. Such a note sounds with
    // the one before it and adds no time.
    for (std::size_t n = doc.find("<note>", at); n < end; n = doc.find("<note>", n + 1))
      if (doc.compare(n + 6, 8, "<chord/>") != 0) filled += number_in(n, "<duration>");
    out.emplace_back(filled, beats * 16 / beat_type);
  }
  return out;
}

std::size_t occurrences(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(ScoreFilesCheck, EveryMusicXmlExportValidatesAgainstTheSchema) {
  SCORE_TOOL_OR_SKIP(xmllint, "xmllint");
  ScratchDir dir;
  std::vector<std::string> files;
  // An ASSERT in a lambda leaves the lambda, not the test. An export that fails one is therefore
  // missing from files, and the others still go on to xmllint.
  const auto check = [&](engine::Engine e, const std::string& name, const std::vector<std::string>& warnings) {
    const std::string path = (dir / name).string();
    auto r = e.execute("file.export_sibelius", json{{"path", path}});
    ASSERT_TRUE(r) << name << ": " << r.error().display();
    EXPECT_EQ(r->value("warnings", std::vector<std::string>{}), warnings) << name;
    const std::string doc = file_text(path);
    // Every measure holds what its meter says, and every tie ends on a note.
    for (const auto& [filled, meter] : measure_fill(doc)) ASSERT_EQ(filled, meter) << name;
    EXPECT_EQ(occurrences(doc, "<tie type=\"start\"/>"), occurrences(doc, "<tie type=\"stop\"/>")) << name;
    files.push_back(path);
  };
  check(song_engine(), "song.musicxml", {});
  check(hostile_engine(), "hostile.musicxml", {});
  std::size_t i = 0;
  for (StretchedScore& c : stretched_scores())
    check(engine::Engine(std::move(c.session)), fmt::format("stretched{}.musicxml", i++), c.warnings);

  // One run over all of them; it names each file that fails, and why.
  std::vector<std::string> args = {"--noout", "--nonet", "--schema", DRAVELIN_MUSICXML_SCHEMA};
  args.insert(args.end(), files.begin(), files.end());
  // Errors are captured along with the output because xmllint writes its verdicts to the error
  // stream; --noout keeps the documents themselves out of the text.
  auto out = tool_run::run_tool(*xmllint, args, tool_run::Capture::OutputAndErrors);
  ASSERT_TRUE(out.has_value()) << "xmllint refused an export";
  // A passing file is reported as "validates" and a failing one as "fails to validate", which this
  // search does not match.
  EXPECT_EQ(occurrences(*out, " validates"), files.size()) << *out;

  // The page of the same scores is still a well-formed document.
  const std::string svg = (dir / "page.svg").string();
  ASSERT_TRUE(hostile_engine().execute("file.print_score", json{{"path", svg}}));
  auto page = tool_run::run_tool(*xmllint, {"--noout", "--nonet", svg}, tool_run::Capture::OutputAndErrors);
  ASSERT_TRUE(page.has_value()) << file_text(svg);
  EXPECT_EQ(*page, "");
}

TEST(ScoreFilesCheck, RsvgConvertDrawsThePage) {
  SCORE_TOOL_OR_SKIP(rsvg, "rsvg-convert");
  ScratchDir dir;
  engine::Engine e = hostile_engine();
  ASSERT_TRUE(e.execute("file.print_score", json{{"path", (dir / "page.svg").string()}}));
  // The same page with nothing on it but its white ground.
  const std::string page = file_text(dir / "page.svg");
  // What comes before the first text element is the opening tag, which holds the size, and the
  // white ground; closing the document there gives an empty page of the same size.
  put_file(dir / "blank.svg", page.substr(0, page.find("<text")) + "</svg>\n");
  for (const char* name : {"page", "blank"}) {
    ASSERT_TRUE(tool_run::run_quiet(
        *rsvg, {"-o", (dir / (std::string(name) + ".png")).string(), (dir / (std::string(name) + ".svg")).string()}))
        << name;
  }
  const std::string png = file_text(dir / "page.png");
  // The signature that opens a PNG file, so the comparison below is not made on an empty or
  // foreign output.
  ASSERT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n"));
  EXPECT_NE(png, file_text(dir / "blank.png"));  // the same size, so only drawing makes them differ
}

#undef SCORE_TOOL_OR_SKIP

}  // namespace score_commands_test
