// Options, session setup, view and setup pages by `run` on the demo
// session: an option, frame rate and bit depth, grid, counter, ruler, zoom
// and a view option, a new bus and output, click and MIDI input settings;
// all read back from the saved file.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

using nlohmann::json;

class SetupRun : public TempDirTest {};

std::vector<std::string> names_in(const json& list) {
  std::vector<std::string> out;
  for (const json& x : list) out.push_back(x.at("name").get<std::string>());
  return out;
}

TEST_F(SetupRun, OptionsViewAndSetupPagesAreSavedWithTheSession) {
  const std::string save = (dir / "S.dravel").string();
  const Outcome r = cli({"run", "--demo",
                         "--cmd", R"(options.loop_record={"value":true})",
                         "--cmd", R"(setup.session={"frame_rate":"25","bit_depth":16})",
                         "--cmd", R"(view.grid={"value":"1/8t"})",
                         "--cmd", R"(view.main_counter={"format":"timecode"})",
                         "--cmd", R"(view.ruler={"ruler":"key","visible":true})",
                         "--cmd", "view.zoom_in",
                         "--cmd", R"(view.clip_name={"value":false})",
                         "--cmd", R"(setup.io={"action":"create_bus","name":"Verb Bus","format":"stereo"})",
                         "--cmd", R"(setup.io={"action":"create_output","name":"Cue 3-4","first_channel":2})",
                         "--cmd", R"(setup.click_countoff={"volume_db":-12,"countoff":true,"countoff_bars":2})",
                         "--cmd", R"(setup.midi_input_filter={"filter":["sysex","realtime"]})",
                         "--save", save});
  ASSERT_EQ(r.status, 0) << r.err << r.out;
  EXPECT_NE(r.out.find(R"(view.grid: {"grid":"1/8 note triplet"})"), std::string::npos) << r.out;
  const json s = json::parse(read_text(save));

  EXPECT_EQ(s.at("frame_rate"), "Fps25");
  EXPECT_EQ(s.at("bit_depth"), "Int16");
  const json& edit = s.at("edit");
  EXPECT_EQ(edit.at("loop_record"), true);
  EXPECT_EQ(edit.at("grid"), json::parse(R"({"Note":{"value":"Eighth","dotted":false,"triplet":true}})"));
  EXPECT_EQ(edit.at("main_counter"), "Timecode");
  const std::vector<std::string> rulers = edit.at("rulers");
  EXPECT_EQ(rulers.back(), "key");
  // Zooming in narrows the view from the default 1024 samples per pixel.
  EXPECT_LT(edit.at("zoom").at("samples_per_px").get<double>(), 1024.0);
  EXPECT_EQ(edit.at("countoff"), true);
  EXPECT_EQ(edit.at("countoff_bars"), 2);
  EXPECT_EQ(edit.at("values").at("click.volume_db"), -12.0);
  const std::vector<std::string> flags = edit.at("flags");
  for (const char* on : {"midi.filter.realtime", "midi.filter.sysex"})
    EXPECT_NE(std::find(flags.begin(), flags.end(), on), flags.end()) << on;
  EXPECT_EQ(std::find(flags.begin(), flags.end(), "view.clip.name"), flags.end());

  EXPECT_EQ(names_in(s.at("busses")).back(), "Verb Bus");
  const json& cue = s.at("outputs").back();
  EXPECT_EQ(cue.at("name"), "Cue 3-4");
  EXPECT_EQ(cue.at("first_channel"), 2);
}

}  // namespace
}  // namespace e2e
