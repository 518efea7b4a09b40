// A session built from nothing by track and mixer commands, saved by the
// program and read back from the file it wrote.

#include <nlohmann/json.hpp>

#include "cli_harness.hpp"

namespace e2e {
namespace {

// Runs the program twice in one temporary folder: first `run` with track and mixer commands,
// ending in a saved session, then `info` on that session. Between the two runs the test parses the
// saved JSON, looks up tracks by name with find_track and compares kinds, mixer values and the
// group. The second run opens the file the first one wrote, so the order matters.
class Tracks : public TempDirTest {};

// Returns the first track with this name, or null. The pointer leads into `session`, which
// therefore has to outlive it.
const nlohmann::json* find_track(const nlohmann::json& session, const std::string& name) {
  for (const auto& t : session.at("tracks"))
    if (t.at("name") == name) return &t;
  return nullptr;
}

TEST_F(Tracks, BuiltByCommandsSavedAndReadBack) {
  RunOptions here;
  // Both the relative save path and the later `info` path resolve against this folder.
  here.cwd = dir;
  const Outcome r =
      cli({"run", "--cmd", R"(track.new={"name":"Drums","format":"stereo"})", "--cmd",
           R"(track.new={"name":"Bass","format":"mono"})", "--cmd", R"(track.new={"kind":"aux","name":"Verb"})",
           "--cmd", R"(track.new={"kind":"midi","name":"Keys"})", "--cmd", R"(mix.volume={"tracks":["Drums"],"db":-3})",
           "--cmd", R"(mix.volume={"tracks":["Bass"],"db":-10})", "--cmd", R"(mix.pan={"tracks":["Bass"],"pan":-0.5})",
           "--cmd", R"(mix.mute={"tracks":["Verb"],"value":true})", "--cmd",
           R"(track.group={"name":"Rhythm","tracks":["Drums","Bass"]})",
           // A linked change: both members move once, by the same amount.
           "--cmd", R"(mix.volume={"tracks":["Drums"],"delta_db":-2})", "--save", "built/Built.dravel"},
          here);
  ASSERT_EQ(r.status, 0) << r.err << r.out;

  const auto saved = nlohmann::json::parse(read_text(dir / "built" / "Built.dravel"));
  const auto* drums = find_track(saved, "Drums");
  const auto* bass = find_track(saved, "Bass");
  const auto* verb = find_track(saved, "Verb");
  const auto* keys = find_track(saved, "Keys");
  // A missing track ends the test here, before a null pointer would be followed below.
  ASSERT_TRUE(drums && bass && verb && keys) << saved.dump(1);
  EXPECT_EQ(drums->at("format"), "Stereo");
  EXPECT_EQ(bass->at("format"), "Mono");
  EXPECT_EQ(verb->at("kind"), "Aux");
  EXPECT_EQ(keys->at("kind"), "Midi");
  // Drums was set to -3 and moved by -2. Bass is not named in that last change, but the group
  // takes it from -10 to -12.
  EXPECT_DOUBLE_EQ(drums->at("mixer").at("volume_db").get<double>(), -5.0);
  EXPECT_DOUBLE_EQ(bass->at("mixer").at("volume_db").get<double>(), -12.0);
  EXPECT_DOUBLE_EQ(bass->at("mixer").at("pan").at(0).get<double>(), -0.5);
  EXPECT_EQ(verb->at("mixer").at("mute"), true);
  EXPECT_EQ(drums->at("mixer").at("mute"), false);

  ASSERT_EQ(saved.at("groups").size(), 1u);
  const auto& group = saved.at("groups").at(0);
  EXPECT_EQ(group.at("name"), "Rhythm");
  // The group stores track ids, in the order in which the command listed the names.
  EXPECT_EQ(group.at("members"), (nlohmann::json{drums->at("id"), bass->at("id")}));

  // The program reads its own file again.
  const Outcome info = cli({"info", "built/Built.dravel"}, here);
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_NE(info.out.find("TRACK NAME:\tKeys"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace e2e
