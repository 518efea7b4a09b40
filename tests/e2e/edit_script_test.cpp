// An edit session by script: selection, copy and paste, duplicate, separate
// and heal, a fade, a nudge and a Shuffle cut on the demo session, saved and
// read back from the file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <tuple>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;

class EditScript : public TempDirTest {};

// (id, start, length) of the clips on the track's active playlist.
using Placed = std::vector<std::tuple<std::uint64_t, std::int64_t, std::int64_t>>;

Placed placed(const json& session, const std::string& name) {
  for (const json& t : session.at("tracks")) {
    if (t.at("name") != name) continue;
    Placed out;
    const json& list = t.at("playlists").at(t.at("active_playlist").get<std::size_t>());
    for (const json& c : list.at("clips"))
      out.emplace_back(c.at("id").get<std::uint64_t>(), c.at("start").get<std::int64_t>(),
                       c.at("length").get<std::int64_t>());
    return out;
  }
  ADD_FAILURE() << "no track " << name;
  return {};
}

const json* find_clip(const json& session, std::uint64_t id) {
  for (const json& t : session.at("tracks"))
    for (const json& list : t.at("playlists"))
      for (const json& c : list.at("clips"))
        if (c.at("id") == id) return &c;
  return nullptr;
}

TEST_F(EditScript, EditsOfTheDemoAreSavedWithTheSession) {
  write_text(dir / "job.txt",
             "edit.select {\"tracks\":[\"Bass\"],\"start\":443077,\"end\":664615}\n"
             "edit.copy {}\n"
             "edit.paste {\"at\":2682432}\n"
             "edit.duplicate {}\n"
             "edit.separate {\"tracks\":[\"Kick\"],\"at\":600000}\n"
             "edit.heal {\"tracks\":[\"Kick\"],\"start\":599999,\"end\":600001}\n"
             "edit.fades_create {\"clip\":18,\"side\":\"in\",\"length\":4800}\n"
             "edit.select {\"clips\":[18]}\n"
             "edit.nudge {\"direction\":1}\n"
             "edit.mode {\"mode\":\"shuffle\"}\n"
             "edit.cut {\"tracks\":[\"Snare\"],\"start\":443077,\"end\":1329231}\n");
  const std::string save = (dir / "S.dravel").string();
  const Outcome r = cli({"script", (dir / "job.txt").string(), "--demo", "--save", save});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 12u) << r.out;
  EXPECT_EQ(lines[2], R"(edit.paste: {"pasted":1})");
  EXPECT_EQ(lines[4], R"(edit.separate: {"separated":1})");
  EXPECT_EQ(lines[5], R"(edit.heal: {"healed":1})");
  EXPECT_EQ(lines[8], R"(edit.nudge: {"by":48000,"moved":1})");

  const json s = json::parse(read_text(dir / "S.dravel"));
  // The paste lands at the end of Bass, the duplicate right after it; the
  // clips already there keep their ids and places.
  EXPECT_EQ(placed(s, "Bass"), (Placed{{13, 443077, 443077},
                                       {21, 886154, 886154},
                                       {22, 1772308, 910124},
                                       {33, 2682432, 221538},
                                       {34, 2903970, 221538}}));
  // Separated and healed back into clip 4; clip 18 nudged by a second over
  // the start of the last clip, which keeps its end.
  const Placed kick = placed(s, "Kick");
  ASSERT_EQ(kick.size(), 3u);
  EXPECT_EQ(kick[0], (std::tuple<std::uint64_t, std::int64_t, std::int64_t>{4, 443077, 886154}));
  EXPECT_EQ(kick[1], (std::tuple<std::uint64_t, std::int64_t, std::int64_t>{18, 1377231, 886154}));
  EXPECT_EQ(std::get<1>(kick[2]), 1377231 + 886154);
  EXPECT_EQ(std::get<1>(kick[2]) + std::get<2>(kick[2]), 2215385 + 467047);
  const json* faded = find_clip(s, 18);
  ASSERT_NE(faded, nullptr);
  EXPECT_EQ(faded->at("fade_in").at("len"), 4800);
  // The Shuffle cut removes clip 7 and closes the gap.
  EXPECT_EQ(placed(s, "Snare"), (Placed{{17, 443077, 886154}, {19, 1329231, 467047}}));

  const json& edit = s.at("edit");
  EXPECT_EQ(edit.at("edit_mode"), "Shuffle");
  EXPECT_EQ(edit.at("selection"), json::parse(R"({"start":443077,"end":443077})"));
  EXPECT_EQ(edit.at("selected_clips"), json::array({18}));
}

}  // namespace
}  // namespace e2e
