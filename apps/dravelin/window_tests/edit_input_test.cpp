// Pointer editing in the Edit window under the virtual display, on a saved
// demo session: a clip dragged with the Grabber in Slip mode, a pencil
// stroke on a volume lane, and both kept by a save.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "desktop_program.hpp"

namespace edit_input_test {

using namespace window_test_support;

// The row of a track in the Edit window's layout: [left, top, right, bottom].
json row_of(const json& layout, std::uint64_t track) {
  for (const json& row : layout["rows"])
    if (row[0] == track) return row[1];
  return nullptr;
}

TEST(DesktopEditInput, GrabberDragAndPencilStrokeAreSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  const fs::path session = config.path / "demo.dravel";
  ASSERT_TRUE(save_demo_session(session));
  const json doc = read_json(session);
  // The first audio clip of the first track that has one, and another track
  // for the pencil.
  std::uint64_t clip_track = 0, clip = 0, pencil_track = 0;
  std::int64_t start = 0;
  for (const json& t : doc["tracks"]) {
    const json& clips = t["playlists"][t["active_playlist"].get<std::size_t>()]["clips"];
    if (t["kind"] != "Audio" || clips.empty()) continue;
    if (clip == 0) {
      clip_track = t["id"];
      clip = clips[0]["id"];
      start = clips[0]["start"];
    } else if (pencil_track == 0) {
      pencil_track = t["id"];
    }
  }
  ASSERT_NE(clip, 0u);
  ASSERT_NE(pencil_track, 0u);

  Program program(config.path, {session.string()});
  ASSERT_TRUE(program.running());
  ASSERT_EQ(execute(program, "edit.tool", {{"tool", "grabber"}})["ok"], true);
  ASSERT_EQ(execute(program, "edit.mode", {{"mode", "slip"}})["ok"], true);
  ASSERT_EQ(execute(program, "track.view", {{"tracks", {pencil_track}}, {"view", "volume"}})["ok"], true);
  const json zoom = program.call("session.inspect")["result"]["zoom"];
  const double spp = zoom["samples_per_px"];
  // The clip's start 50 points into the canvas.
  const std::int64_t scroll = start - std::llround(50 * spp);
  ASSERT_EQ(execute(program, "view.scroll", {{"to", scroll}})["ok"], true);
  const json layout = poll(program, "ui.inspect", [&](const json& r) {
    return !row_of(r["edit_layout"], clip_track).is_null() && !row_of(r["edit_layout"], pencil_track).is_null();
  })["edit_layout"];
  const float left = layout["timeline"][0];
  const json row = row_of(layout, clip_track);
  ASSERT_FALSE(row.is_null()) << layout;
  const float y = (row[1].get<float>() + row[3].get<float>()) / 2;

  // The Grabber moves the clip by the pointer's travel.
  const float x = left + 70;
  ASSERT_EQ(program.call("ui.drag", {{"x", x}, {"y", y}, {"to_x", x + 100}, {"to_y", y}})["ok"], true);
  const std::int64_t moved = start + std::llround(100 * spp);
  const auto clip_start = [&](const json& r) -> std::int64_t {
    for (const json& t : r["tracks"])
      for (const json& c : t["clips"])
        if (c["id"] == clip) return c["start"];
    return -1;
  };
  json inspected = poll(program, "session.inspect", [&](const json& r) { return clip_start(r) != start; });
  EXPECT_NEAR(double(clip_start(inspected)), double(moved), 1.0) << inspected["tracks"].dump().substr(0, 400);

  // A pencil stroke across the volume lane writes points.
  ASSERT_EQ(execute(program, "edit.tool", {{"tool", "pencil"}})["ok"], true);
  const json lane = row_of(program.call("ui.inspect")["result"]["edit_layout"], pencil_track);
  ASSERT_FALSE(lane.is_null());
  const float top = lane[1];
  ASSERT_EQ(
      program.call("ui.drag",
                   {{"x", left + 100}, {"y", top + 20}, {"to_x", left + 400}, {"to_y", top + 60}, {"steps", 30}})["ok"],
      true);
  poll(program, "session.inspect", [](const json&) { return false; });  // let the frames run
  ASSERT_EQ(execute(program, "session.save", json::object())["ok"], true);

  const json saved = read_json(session);
  const json moved_track = track_by_id(saved, clip_track);
  ASSERT_TRUE(moved_track.is_object());
  bool found = false;
  for (const json& c : moved_track["playlists"][moved_track["active_playlist"].get<std::size_t>()]["clips"])
    if (c["id"] == clip) {
      found = true;
      EXPECT_NEAR(c["start"].get<double>(), double(moved), 1.0);
    }
  EXPECT_TRUE(found);
  const json pencilled = track_by_id(saved, pencil_track);
  ASSERT_TRUE(pencilled.is_object());
  std::size_t points = 0;
  for (const json& a : pencilled["automation"])
    if (a["param"] == "Volume") points = a["points"].size();
  EXPECT_GT(points, 10u) << pencilled["automation"].dump();
}

}  // namespace edit_input_test
