// The dialogs as a user meets them, driven over the control channel: the
// Bounce Mix dialog writing a file that outside tools read back (and
// refusing a folder), Save As writing a session the command-line program
// reads, typed at once, and the Unsaved Changes prompt on Ctrl+Q.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_program.hpp"
#include "tool_run.hpp"

namespace dialogs_window_test {

using namespace window_test_support;
namespace tool_run = dravelin::tool_run;

// Keyboard focus onto the widget `n` places from the end of the frame's
// focus order: the open dialog is drawn last, so Shift+Tab walks back
// through its widgets, its primary button first.
void focus_from_end(Program& program, int n) {
  for (int i = 0; i < n; ++i) ASSERT_EQ(program.call("ui.key", {{"key", "Tab"}, {"shift", true}})["ok"], true);
}

// Replaces the focused text field's text with `text` and presses Enter.
void type_and_enter(Program& program, const std::string& text) {
  ASSERT_EQ(program.call("ui.key", {{"key", "A"}, {"command", true}})["ok"], true);
  ASSERT_EQ(program.call("ui.text", {{"text", text}})["ok"], true);
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
}

// The user-interface inspection once `done` holds for it, or the last one.
template <class Done>
json inspect_until(Program& program, Done done, int limit = 3000) {
  json r;
  for (int i = 0; i < limit; ++i) {
    r = program.call("ui.inspect")["result"];
    if (r.is_null() || done(r)) break;
  }
  return r;
}

std::string status_of(const json& inspected) {
  return inspected.is_object() && inspected["status"].is_string() ? inspected["status"].get<std::string>() : "";
}

// ffmpeg's integrated loudness of a file at full precision: the last value
// that its loudness filter reports as frame metadata.
std::optional<double> ffmpeg_integrated_lufs(const fs::path& ffmpeg, const fs::path& file) {
  const auto log = tool_run::run_tool(ffmpeg,
                                      {"-nostats", "-hide_banner", "-i", file.string(), "-af",
                                       "ebur128=metadata=1,ametadata=mode=print:key=lavfi.r128.I", "-f", "null", "-"},
                                      tool_run::Capture::OutputAndErrors);
  if (!log) return std::nullopt;
  const std::string key = "lavfi.r128.I=";
  const auto at = log->rfind(key);
  if (at == std::string::npos) return std::nullopt;
  return std::strtod(log->c_str() + at + key.size(), nullptr);
}

TEST(DesktopDialogs, BounceMixWritesTheFileOutsideToolsRead) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  const auto ffprobe = tool_run::find_tool("ffprobe");
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffprobe || !ffmpeg) GTEST_SKIP() << "ffprobe and ffmpeg are needed";
  TempDir dir;
  const fs::path session = dir.path / "demo" / "Demo.dravel";
  ASSERT_TRUE(save_demo_session(session));
  // Two seconds of the demo: the bounce takes the edit selection.
  Program program(dir.path / "config", {session.string()});
  ASSERT_TRUE(program.running());
  ASSERT_EQ(execute(program, "edit.select", {{"start", 0}, {"end", {{"seconds", 2}}}})["ok"], true);

  const json opened = program.call("ui.menu.invoke", {{"path", "File > Bounce Mix..."}});
  ASSERT_EQ(opened["ok"], true) << opened;
  ASSERT_EQ(opened["result"]["dialog"], "bounce");
  // The path field has the keyboard from the opening.
  const fs::path out = dir.path / "out" / "Mix.wav";
  fs::create_directories(out.parent_path());
  // A folder names no file: refused as dravelin-cli refuses it, nothing
  // written, and the dialog stays for the path.
  const std::string folder = out.parent_path().string() + "/";
  type_and_enter(program, folder);
  const json refused = inspect_until(program, [&](const json& r) { return status_of(r).starts_with(folder); });
  EXPECT_EQ(status_of(refused), folder + ": Is a directory");
  EXPECT_EQ(refused["dialog"], "bounce");
  EXPECT_TRUE(fs::is_empty(out.parent_path()));
  // Enter left the field: back to it from the end, over Bounce, Cancel,
  // Normalize, Bit Depth, Format and Browse….
  focus_from_end(program, 7);
  type_and_enter(program, out.string());

  const json done = inspect_until(program, [](const json& r) { return status_of(r).starts_with("Bounced "); });
  const std::string status = status_of(done);
  ASSERT_TRUE(status.starts_with("Bounced Mix.wav (peak ")) << status;
  EXPECT_EQ(done["dialog"], nullptr);

  const auto probed = tool_run::run_tool(
      *ffprobe, {"-v", "error", "-show_entries", "format=format_name:stream=codec_name,bits_per_sample,sample_rate",
                 "-of", "json", out.string()});
  ASSERT_TRUE(probed) << "ffprobe could not read " << out;
  const json info = json::parse(*probed, nullptr, false);
  ASSERT_TRUE(info.is_object()) << *probed;
  EXPECT_EQ(info["format"]["format_name"], "wav");
  ASSERT_EQ(info["streams"].size(), 1u) << *probed;
  EXPECT_EQ(info["streams"][0]["codec_name"], "pcm_s24le");
  EXPECT_EQ(info["streams"][0]["bits_per_sample"], 24);
  for (const auto& e : fs::directory_iterator(out.parent_path()))
    EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();

  // The status line's loudness, shown with one decimal, against ffmpeg's
  // own meter: within 0.1 LU beyond that rounding.
  const auto lufs_at = status.find(" dBFS, ");
  ASSERT_NE(lufs_at, std::string::npos) << status;
  const double shown = std::strtod(status.c_str() + lufs_at + 7, nullptr);
  const auto reference = ffmpeg_integrated_lufs(*ffmpeg, out);
  ASSERT_TRUE(reference) << "ffmpeg measured nothing";
  EXPECT_NEAR(shown, *reference, 0.1 + 0.05) << status;
}

TEST(DesktopDialogs, SaveAsWritesASessionTheCommandLineReads) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  Program program(dir.path / "config");
  ASSERT_TRUE(program.running());
  ASSERT_EQ(execute(program, "track.new", {{"name", "Vocals"}})["ok"], true);

  const json opened = program.call("ui.menu.invoke", {{"path", "File > Save Session As..."}});
  ASSERT_EQ(opened["ok"], true) << opened;
  ASSERT_EQ(opened["result"]["dialog"], "path");
  // The path field has the keyboard from the opening, its proposed path
  // selected: what is typed replaces it. Typed without its extension, the
  // session file gets it.
  const fs::path typed = dir.path / "Saved" / "Song";
  ASSERT_EQ(program.call("ui.text", {{"text", typed.string()}})["ok"], true);
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
  const fs::path file = dir.path / "Saved" / "Song.dravel";
  const json saved = inspect_until(program, [&](const json& r) { return r["dialog"].is_null() && fs::exists(file); });
  ASSERT_TRUE(fs::exists(file)) << status_of(saved);

  const auto printed = tool_run::run_tool(DRAVELIN_CLI, {"info", file.string()});
  ASSERT_TRUE(printed) << "dravelin-cli info failed on " << file;
  EXPECT_NE(printed->find("Vocals"), std::string::npos) << *printed;
  EXPECT_NE(printed->find("Song"), std::string::npos) << *printed;
}

TEST(DesktopDialogs, CtrlQWithChangesAsksAndDontSaveQuits) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  Program program(dir.path / "config");
  ASSERT_TRUE(program.running());
  ASSERT_EQ(execute(program, "track.new", {{"name", "Vocals"}})["ok"], true);

  // Ctrl on this platform is the command modifier that the shortcuts read.
  ASSERT_EQ(program.call("ui.key", {{"key", "Q"}, {"cmd", true}})["ok"], true);
  const json asked = inspect_until(
      program, [](const json& r) { return r["dialog"] == "save_changes"; }, 300);
  ASSERT_EQ(asked["dialog"], "save_changes");
  // Don't Save, then Cancel and Save: three back from the end; Space
  // presses the focused button.
  focus_from_end(program, 3);
  ASSERT_EQ(program.call("ui.key", {{"key", "Space"}})["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace dialogs_window_test
