// Clip commands and automation by `run` on the demo session: a clip group,
// a loop, clip gain, a new clip name, written and thinned automation, and
// a clip stretched on an elastic track; all read back from the saved file
// and its audio folder.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;

class ClipRun : public TempDirTest {};

const json& clip_of(const json& session, std::uint64_t id) {
  for (const json& t : session.at("tracks"))
    for (const json& list : t.at("playlists"))
      for (const json& c : list.at("clips"))
        if (c.at("id") == id) return c;
  ADD_FAILURE() << "no clip " << id;
  static const json none = json::object();
  return none;
}

const json& track_named(const json& session, const std::string& name) {
  for (const json& t : session.at("tracks"))
    if (t.at("name") == name) return t;
  ADD_FAILURE() << "no track " << name;
  static const json none = json::object();
  return none;
}

TEST_F(ClipRun, ClipEditsAndAutomationAreSavedWithTheSession) {
  const std::string save = (dir / "S.dravel").string();
  const Outcome r =
      cli({"run",    "--demo",
           "--cmd",  R"(clip.group={"clips":[4,18]})",
           "--cmd",  R"(clip.loop={"clips":[20],"count":3})",
           "--cmd",  R"(clip.gain={"clips":[13],"db":-4.5})",
           "--cmd",  R"(clip.rename={"clip":21,"name":"Bass Middle"})",
           "--cmd",  R"(automation.write_range={"track":"Hats","param":"volume","start":0,"end":96000,"value":-6})",
           "--cmd",  R"(automation.set_point={"track":"Hats","param":"volume","at":48000,"value":-6})",
           "--cmd",  R"(automation.thin={"tracks":["Hats"]})",
           "--cmd",  R"(track.elastic={"tracks":["Snare"],"algorithm":"polyphonic"})",
           "--cmd",  R"(clip.elastic_properties={"clips":[19],"ratio":2})",
           "--save", save});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find(R"(automation.thin: {"removed":1})"), std::string::npos) << r.out;
  const json s = json::parse(read_text(save));

  // One group id shared by the two clips; the loop copies follow clip 20
  // under its loop id.
  ASSERT_TRUE(clip_of(s, 4).at("group").is_number());
  EXPECT_EQ(clip_of(s, 4).at("group"), clip_of(s, 18).at("group"));
  const json& looped = clip_of(s, 20);
  ASSERT_TRUE(looped.at("loop_id").is_number());
  std::vector<std::int64_t> starts;
  for (const json& c : track_named(s, "Kick").at("playlists")[0].at("clips"))
    if (c.at("loop_id") == looped.at("loop_id")) starts.push_back(c.at("start").get<std::int64_t>());
  EXPECT_EQ(starts, (std::vector<std::int64_t>{2215385, 2682432, 3149479}));

  EXPECT_EQ(clip_of(s, 13).at("gain_db"), -4.5);
  EXPECT_EQ(clip_of(s, 21).at("name"), "Bass Middle");

  // The point at 48000 lay on the plateau and is thinned away.
  const json& lanes = track_named(s, "Hats").at("automation");
  ASSERT_EQ(lanes.size(), 1u);
  EXPECT_EQ(lanes[0].at("param"), "Volume");
  std::vector<std::int64_t> at;
  for (const json& p : lanes[0].at("points")) at.push_back(p.at("at").get<std::int64_t>());
  EXPECT_EQ(at, (std::vector<std::int64_t>{0, 96000, 96001}));
  EXPECT_EQ(lanes[0].at("points")[0].at("value"), -6.0);

  // The stretched clip plays a new source of exactly twice its length,
  // written into the session's audio folder.
  const json& stretched = clip_of(s, 19);
  EXPECT_EQ(stretched.at("length"), 2 * 467047);
  const std::uint64_t source = stretched.at("content").at("Audio").at("source").get<std::uint64_t>();
  const json* entry = nullptr;
  for (const json& x : s.at("sources"))
    if (x.at("id") == source) entry = &x;
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->at("name"), "Snare-TCE");
  EXPECT_EQ(entry->at("path"), "Audio Files/Snare-TCE.wav");
  EXPECT_EQ(entry->at("frames"), 2 * 467047);
  const Outcome info = cli({"info", (dir / "Audio Files" / "Snare-TCE.wav").string()});
  ASSERT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(json::parse(info.out).at("frames"), 2 * 467047);
}

}  // namespace
}  // namespace e2e
