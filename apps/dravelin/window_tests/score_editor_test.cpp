// The Score Editor window under the virtual display: opened by its window
// command over a selected MIDI clip of the saved demo session, its paper
// shows in the screenshot, and the same command closes it again.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "desktop_program.hpp"

namespace score_editor_window_test {

using namespace window_test_support;

// The first clip holding MIDI in the session document.
std::optional<std::uint64_t> first_midi_clip(const json& doc) {
  for (const json& track : doc["tracks"])
    for (const json& playlist : track.value("playlists", json::array()))
      for (const json& clip : playlist.value("clips", json::array()))
        if (clip.contains("content") && clip["content"].contains("Midi")) return clip["id"].get<std::uint64_t>();
  return std::nullopt;
}

// The pixels of the score paper's colour, and the rectangle they cover.
struct Paper {
  long count = 0;
  int left = 1 << 30, top = 1 << 30, right = -1, bottom = -1;
};

Paper paper_in(const Png& png) {
  Paper p;
  for (int y = 0; y < png.h; ++y)
    for (int x = 0; x < png.w; ++x)
      if (near(png.at(x, y), 246, 243, 236)) {
        ++p.count;
        p.left = std::min(p.left, x), p.right = std::max(p.right, x);
        p.top = std::min(p.top, y), p.bottom = std::max(p.bottom, y);
      }
  return p;
}

Paper shot_paper(Program& program) {
  const json shot = program.call("ui.screenshot");
  if (shot["ok"] != true) return {};
  return paper_in(decode(shot["result"]));
}

TEST(DesktopScoreEditor, OpensOverTheSelectedMidiClipWithItsPaper) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  const fs::path session = config.path / "demo.dravel";
  ASSERT_TRUE(save_demo_session(session));
  const std::optional<std::uint64_t> clip = first_midi_clip(read_json(session));
  ASSERT_TRUE(clip) << "the demo session has a MIDI clip";

  Program program(config.path, {session.string()});
  ASSERT_TRUE(program.running());
  ASSERT_EQ(execute(program, "edit.select", {{"clips", json::array({*clip})}})["ok"], true);
  EXPECT_LT(shot_paper(program).count, 1000) << "no paper before the window opens";

  ASSERT_EQ(execute(program, "window.score")["ok"], true);
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_score"], true);
  Paper open;
  for (int i = 0; i < 100 && open.count < 100000; ++i) open = shot_paper(program);
  // A canvas 230 points high across the 900-point window, mostly bare paper
  // between the staff lines and notes.
  EXPECT_GT(open.count, 100000);
  EXPECT_NEAR(open.bottom - open.top + 1, 230, 3);
  EXPECT_GT(open.right - open.left, 800);

  ASSERT_EQ(execute(program, "window.score")["ok"], true);
  Paper closed = open;
  for (int i = 0; i < 100 && closed.count >= 1000; ++i) closed = shot_paper(program);
  EXPECT_LT(closed.count, 1000);
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_score"], false);
}

}  // namespace score_editor_window_test
