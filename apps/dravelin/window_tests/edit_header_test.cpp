// The Edit window's track headers under the virtual display with a saved
// demo session: a Medium track's edge dragged to Large and undone in one
// step, the name clicks that select a range, the saved height, and the
// settings written on quitting.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop_program.hpp"

namespace edit_header_test {

using namespace window_test_support;

// Lets frames run until queued input is surely taken (one event a frame,
// and each request is answered in a frame of its own).
void header_let_frames_run(Program& program, int frames) {
  for (int i = 0; i < frames; ++i) program.call("ui.inspect");
}

TEST(DesktopEditHeaders, HeightDragUndoSelectionAndSave) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  const fs::path session = config.path / "demo.dravel";
  ASSERT_TRUE(save_demo_session(session));

  Program program(config.path, {session.string()});
  ASSERT_TRUE(program.running());
  const auto rows = [&] {
    return poll(program, "ui.inspect",
                [](const json& r) { return !r["edit_layout"]["rows"].empty(); })["edit_layout"]["rows"];
  };
  json layout = rows();
  ASSERT_GE(layout.size(), 3u);
  const std::uint64_t first = layout[0][0], second = layout[1][0], third = layout[2][0];
  const auto height_is = [&](const std::string& want) {
    return poll(program, "session.inspect", [&](const json& r) { return track_by_id(r, first)["height"] == want; });
  };
  ASSERT_EQ(track_by_id(program.call("session.inspect")["result"], first)["height"], "medium");

  // The bottom edge of a Medium header dragged 30 points down: Large, and
  // one undo step takes it back.
  const float left = layout[0][1][0], bottom = layout[0][1][3];
  const json drag{{"x", left + 60}, {"y", bottom - 2}, {"to_x", left + 60}, {"to_y", bottom + 28}, {"steps", 10}};
  ASSERT_EQ(program.call("ui.drag", drag)["ok"], true);
  EXPECT_EQ(track_by_id(height_is("large"), first)["height"], "large");
  header_let_frames_run(program, 30);  // the rest of the drag and its release
  ASSERT_EQ(execute(program, "edit.undo")["ok"], true);
  EXPECT_EQ(track_by_id(height_is("medium"), first)["height"], "medium");
  ASSERT_EQ(program.call("ui.drag", drag)["ok"], true);
  EXPECT_EQ(track_by_id(height_is("large"), first)["height"], "large");

  // A click on one name, a Shift-click on another: the range between.
  layout = poll(program, "ui.inspect", [&](const json& r) {
    const json& row = r["edit_layout"]["rows"][0][1];
    return row[3].get<float>() - row[1].get<float>() == 132;
  })["edit_layout"]["rows"];
  const auto name_of = [&](std::size_t i) {
    return json{{"x", layout[i][1][0].get<float>() + 30}, {"y", layout[i][1][1].get<float>() + 9}};
  };
  ASSERT_EQ(program.call("ui.click", name_of(0))["ok"], true);
  json shift_click = name_of(2);
  shift_click["shift"] = true;
  ASSERT_EQ(program.call("ui.click", shift_click)["ok"], true);
  const json wanted = {first, second, third};
  const json selection = poll(program, "session.inspect",
                              [&](const json& r) { return r["selection"]["tracks"] == wanted; })["selection"]["tracks"];
  EXPECT_EQ(selection, wanted);

  ASSERT_EQ(execute(program, "session.save")["ok"], true);
  EXPECT_EQ(read_json(session)["tracks"][0]["height"], "Large");

  // Quitting writes the settings anew.
  fs::remove(config.path / "ui.json");
  ASSERT_EQ(execute(program, "app.quit")["ok"], true);
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(read_json(config.path / "ui.json").is_object());
}

}  // namespace edit_header_test
