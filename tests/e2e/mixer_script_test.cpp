// Tracks and mixer by script on the demo session: a duplicate renamed, two
// tracks moved into a folder, a compressor inserted, a send to a new bus, a
// track preset saved and the main output made 5.1; then a second run loads
// the preset onto another track of the saved session.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;

class MixerScript : public TempDirTest {};

const json& mixer_track(const json& session, const std::string& name) {
  for (const json& t : session.at("tracks"))
    if (t.at("name") == name) return t;
  ADD_FAILURE() << "no track " << name;
  static const json none;
  return none;
}

std::uint64_t bus_named(const json& session, const std::string& name) {
  for (const json& b : session.at("busses"))
    if (b.at("name") == name) return b.at("id").get<std::uint64_t>();
  ADD_FAILURE() << "no bus " << name;
  return 0;
}

TEST_F(MixerScript, TracksAndStripsAreSavedAndThePresetLoadsBack) {
  const std::string preset = (dir / "bass.preset").string();
  write_text(dir / "one.txt",
             "track.duplicate {\"tracks\":[\"Bass\"]}\n"
             "track.rename {\"track\":\"Bass.dup\",\"name\":\"Bass Twin\"}\n"
             "track.move_to_new_folder {\"tracks\":[\"Kick\",\"Snare\"],\"name\":\"Drums\"}\n"
             "mix.insert {\"track\":\"Bass\",\"plugin\":\"compressor\",\"params\":{\"threshold\":-30}}\n"
             "mix.new_bus {\"name\":\"Echo\"}\n"
             "mix.send {\"track\":\"Bass\",\"bus\":\"Echo\",\"level_db\":-6}\n"
             "track.save_preset {\"track\":\"Bass\",\"path\":" +
                 json(preset).dump() +
                 "}\n"
                 "setup.main_format {\"format\":\"5.1\"}\n");
  const std::string first = (dir / "one.dravel").string();
  const Outcome r = cli({"script", (dir / "one.txt").string(), "--demo", "--save", first});
  ASSERT_EQ(r.status, 0) << r.err << r.out;

  // The preset as the format has it: sorted keys at every level, two-space
  // indentation, no line break after the closing brace.
  const std::string text = read_text(preset);
  ASSERT_GT(text.size(), 12u);
  EXPECT_EQ(text.substr(0, 13), "{\n  \"color\": ");
  EXPECT_EQ(text.back(), '}');
  const json doc = json::parse(text);
  EXPECT_EQ(doc.dump(2), text);  // the library writes objects in byte order, as the file must
  if (have_tool("python3")) {
    const Outcome py =
        run_program("python3", {"-c",
                                "import json,sys; t=open(sys.argv[1]).read(); "
                                "sys.exit(0 if json.dumps(json.loads(t), indent=2, sort_keys=True) == t else 1)",
                                preset});
    EXPECT_EQ(py.status, 0) << py.err;
  }
  EXPECT_EQ(doc.at("format"), "dravelin-track-preset");
  EXPECT_EQ(doc.at("mixer").size(), 16u);
  const json& inserts = doc.at("mixer").at("inserts");
  ASSERT_EQ(inserts.size(), 10u);
  bool compressor = false;
  for (const json& slot : inserts)
    if (slot.is_object() && slot.at("plugin") == "compressor") compressor = slot.at("params").at("threshold") == -30.0;
  EXPECT_TRUE(compressor);

  const json one = json::parse(read_text(first));
  ASSERT_EQ(one.at("outputs").size(), 1u);
  EXPECT_EQ(one.at("outputs")[0].at("name"), "Out 1-6");
  EXPECT_EQ(one.at("outputs")[0].at("format"), "Surround51");
  bool master = false;
  for (const json& t : one.at("tracks"))
    if (t.at("kind") == "Master") {
      master = true;
      EXPECT_EQ(t.at("format"), "Surround51");
      EXPECT_TRUE(t.at("mixer").at("pan").empty());
    }
  EXPECT_TRUE(master);
  EXPECT_EQ(mixer_track(one, "Bass Twin").at("kind"), "Audio");
  const json& folder = mixer_track(one, "Drums");
  const std::uint64_t drums_bus = bus_named(one, "Drums Bus");
  EXPECT_EQ(folder.at("mixer").at("input"), (json{{"Bus", drums_bus}}));
  for (const char* member : {"Kick", "Snare"}) {
    EXPECT_EQ(mixer_track(one, member).at("folder"), folder.at("id")) << member;
    EXPECT_EQ(mixer_track(one, member).at("mixer").at("output"), (json{{"Bus", drums_bus}})) << member;
  }
  const std::uint64_t echo = bus_named(one, "Echo");
  bool send = false;
  for (const json& s : mixer_track(one, "Bass").at("mixer").at("sends"))
    if (s.is_object() && s.at("target") == json{{"Bus", echo}}) send = s.at("level_db") == -6.0;
  EXPECT_TRUE(send);

  // The second run loads the preset onto a folder member: its strip becomes
  // the preset's, its routing, VCA and record enable stay its own.
  write_text(dir / "two.txt", "track.load_preset {\"tracks\":[\"Snare\"],\"path\":" + json(preset).dump() + "}\n");
  const std::string second = (dir / "two.dravel").string();
  const Outcome r2 = cli({"script", (dir / "two.txt").string(), "--in", first, "--save", second});
  ASSERT_EQ(r2.status, 0) << r2.err << r2.out;
  const json two = json::parse(read_text(second));
  json expected = doc.at("mixer");
  const json& before = mixer_track(one, "Snare").at("mixer");
  for (const char* own : {"vca", "input", "output", "record_arm"}) expected[own] = before.at(own);
  EXPECT_EQ(mixer_track(two, "Snare").at("mixer"), expected);
}

}  // namespace
}  // namespace e2e
