// Options, session setup, view and setup pages by `run` on the demo
// session: an option, frame rate and bit depth, grid, counter, ruler, zoom
// and a view option, a new bus and output, click and MIDI input settings;
// all read back from the saved file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <tuple>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Drives the command line program through its `run` command and checks the results by parsing the
// session files it saves. Each test gets its scratch folder from the fixture and keeps its files
// there. The first test sends a batch of settings in one run and reads them back. The second saves
// a session, edits its JSON by hand, then runs the program again on the edited file, so its steps
// depend on their order.
class SetupRun : public TempDirTest {};

// Keeps the list's order, so a caller can use back() for the newest entry. An element without a
// name throws, and an empty list gives an empty vector, on which back() is not allowed.
std::vector<std::string> names_in(const json& list) {
  std::vector<std::string> out;
  for (const json& x : list) out.push_back(x.at("name").get<std::string>());
  return out;
}

TEST_F(SetupRun, OptionsViewAndSetupPagesAreSavedWithTheSession) {
  const std::string save = (dir / "S.dravel").string();
  const Outcome r = cli({"run",    "--demo",
                         "--cmd",  R"(options.loop_record={"value":true})",
                         "--cmd",  R"(setup.session={"frame_rate":"25","bit_depth":16})",
                         "--cmd",  R"(view.grid={"value":"1/8t"})",
                         "--cmd",  R"(view.main_counter={"format":"timecode"})",
                         "--cmd",  R"(view.ruler={"ruler":"key","visible":true})",
                         "--cmd",  "view.zoom_in",
                         "--cmd",  R"(view.clip_name={"value":false})",
                         "--cmd",  R"(setup.io={"action":"create_bus","name":"Verb Bus","format":"stereo"})",
                         "--cmd",  R"(setup.io={"action":"create_output","name":"Cue 3-4","first_channel":2})",
                         "--cmd",  R"(setup.click_countoff={"volume_db":-12,"countoff":true,"countoff_bars":2})",
                         "--cmd",  R"(setup.midi_input_filter={"filter":["sysex","realtime"]})",
                         "--save", save});
  // Stops here on failure, since the saved file parsed below may then not exist.
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find(R"(view.grid: {"grid":"1/8 note triplet"})"), std::string::npos) << r.out;
  const json s = json::parse(read_text(save));

  EXPECT_EQ(s.at("frame_rate"), "Fps25");
  EXPECT_EQ(s.at("bit_depth"), "Int16");
  const json& edit = s.at("edit");
  EXPECT_EQ(edit.at("loop_record"), true);
  // Compares the whole object, so `1/8t` must give an eighth with triplet true, dotted false and
  // no further keys.
  EXPECT_EQ(edit.at("grid"), json::parse(R"({"Note":{"value":"Eighth","dotted":false,"triplet":true}})"));
  EXPECT_EQ(edit.at("main_counter"), "Timecode");
  const std::vector<std::string> rulers = edit.at("rulers");
  EXPECT_EQ(rulers.back(), "key");
  // Zooming in narrows the view from the default 1024 samples per pixel.
  EXPECT_LT(edit.at("zoom").at("samples_per_px").get<double>(), 1024.0);
  EXPECT_EQ(edit.at("countoff"), true);
  EXPECT_EQ(edit.at("countoff_bars"), 2);
  // The command sends the integer -12; JSON numbers compare by value, so a stored -12.0 matches.
  EXPECT_EQ(edit.at("values").at("click.volume_db"), -12.0);
  const std::vector<std::string> flags = edit.at("flags");
  // Searches for each flag, so the order in which the filters are stored does not matter.
  for (const char* on : {"midi.filter.realtime", "midi.filter.sysex"})
    EXPECT_NE(std::find(flags.begin(), flags.end(), on), flags.end()) << on;
  // A view option that is switched off shows as a missing flag, not as a false value.
  EXPECT_EQ(std::find(flags.begin(), flags.end(), "view.clip.name"), flags.end());

  EXPECT_EQ(names_in(s.at("busses")).back(), "Verb Bus");
  const json& cue = s.at("outputs").back();
  EXPECT_EQ(cue.at("name"), "Cue 3-4");
  EXPECT_EQ(cue.at("first_channel"), 2);
}

// A session with a Video track holding clips of two movies, one of them
// present beside the document; run confined to its folder (reads) and an
// output folder (writes).
TEST_F(SetupRun, MoviesAreListedAndTheVideoStartMovesTheClips) {
  const fs::path base = dir / "film";
  const fs::path out = dir / "out";
  fs::create_directories(base / "movies");
  fs::create_directories(out);
  const std::string doc = (base / "Film.dravel").string();
  const Outcome made = cli({"run", "--demo", "--cmd", R"(track.new={"kind":"video","name":"Picture"})", "--save", doc});
  ASSERT_EQ(made.status, 0) << made.err;
  json s = json::parse(read_text(doc));
  // Movie paths are relative to the document's folder, so `movies/main.mov` means the file written
  // below under `film`. No `gone.mov` is ever created.
  s["videos"] = json::parse(R"([
    {"id":900,"name":"Main","path":"movies/main.mov","width":1920,"height":1080,"frame_rate":25.0,"duration":10.0,"codec":"h264"},
    {"id":901,"name":"Alt","path":"movies/gone.mov","width":1280,"height":720,"frame_rate":24.0,"duration":5.0,"codec":"h264"}])");
  // Both pointers refer into `s`, so its tracks array must not grow until the clips have been
  // added.
  json* picture = nullptr;
  const json* any_clip = nullptr;
  for (json& t : s["tracks"]) {
    if (t["name"] == "Picture") picture = &t;
    for (const json& p : t["playlists"])
      if (!p["clips"].empty() && any_clip == nullptr) any_clip = &p["clips"][0];
  }
  ASSERT_NE(picture, nullptr);
  ASSERT_NE(any_clip, nullptr);
  // Copying an existing clip supplies the fields not set here. With length 240000, the clips cover
  // 0 to 240000 and 480000 to 720000, so they do not overlap.
  for (const auto& [id, source, start] : {std::tuple{1000, 900, 0}, std::tuple{1001, 901, 480000}}) {
    json c = *any_clip;
    c["id"] = id;
    c["name"] = "movie";
    c["start"] = start;
    c["length"] = 240000;
    c["content"] = json{{"Video", {{"source", source}, {"offset", 0}}}};
    (*picture)["playlists"][0]["clips"].push_back(c);
  }
  // Stays above the ids written by hand: 900, 901, 1000 and 1001.
  s["next_id"] = 2000;
  write_text(doc, s.dump());
  write_text((base / "movies" / "main.mov").string(), "not really a movie");

  const std::string save = (out / "Moved.dravel").string();
  // The input lies under the read root and the save path under the write root.
  const Outcome r = cli({"run", "--in", doc, "--automation-read-root", base.string(), "--automation-write-root",
                         out.string(), "--cmd", "video.list", "--cmd", R"(video.offset={"at":48000})", "--save", save});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  // The prefix `video.list: ` is 12 characters long, so substr(12) leaves just the JSON. Without
  // such a line `listed` stays null and at() throws, failing the test.
  json listed;
  for (const std::string& line : r.out_lines())
    if (line.starts_with("video.list: ")) listed = json::parse(line.substr(12));
  ASSERT_EQ(listed.at("videos").size(), 2u) << r.out;
  EXPECT_EQ(listed.at("videos")[0].at("name"), "Main");
  EXPECT_EQ(listed.at("videos")[0].at("file_found"), true);
  EXPECT_EQ(listed.at("videos")[0].at("clips"), 1);
  EXPECT_EQ(listed.at("videos")[1].at("file_found"), false);
  EXPECT_NE(r.out.find(R"("moved_by":48000)"), std::string::npos) << r.out;

  const json moved = json::parse(read_text(save));
  std::vector<std::int64_t> starts;
  for (const json& t : moved.at("tracks"))
    if (t.at("name") == "Picture")
      for (const json& c : t.at("playlists")[0].at("clips")) starts.push_back(c.at("start").get<std::int64_t>());
  // Both clips move by the same 48000: 0 becomes 48000 and 480000 becomes 528000, in their
  // original order.
  EXPECT_EQ(starts, (std::vector<std::int64_t>{48000, 528000}));
}

}  // namespace
}  // namespace e2e
