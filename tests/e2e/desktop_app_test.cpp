// The desktop program driven by `dravelin-cli app` and `mcp --connect`
// under the virtual display: saved work, ui.json, the autosave of unsaved
// work at a scripted quit, a screenshot image, and a restart that opens the
// saved file.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_harness.hpp"
#include "desktop_process.hpp"

namespace desktop_app_test {

using json = nlohmann::json;
namespace fs = std::filesystem;

// The program with a control port (the system's choice), a private settings
// folder and no audio.
class Desktop {
  test_support::DesktopProcess process_;  // before `port`, which it sets

 public:
  Desktop(const fs::path& config, std::vector<std::string> files = {})
      : process_(DRAVELIN_DESKTOP, config, files), port(process_.port()) {}
  int wait() { return process_.wait(); }
  // `dravelin-cli app --port P METHOD [JSON]`: its result.
  json app(const std::string& method, const std::string& params = "") {
    std::vector<std::string> args = {"app", "--port", port, method};
    if (!params.empty()) args.push_back(params);
    const e2e::Outcome r = e2e::cli(args);
    EXPECT_EQ(r.status, 0) << method << ": " << r.err;
    return json::parse(r.out, nullptr, false);
  }

  std::string port;
};

struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "desktop-app-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path = pattern;
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

TEST(DesktopApp, ScriptedSessionQuitAndRestart) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  const fs::path song = dir.path / "song.dravel";
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    desktop.app("track.new");
    desktop.app("session.save", json{{"path", song.string()}}.dump());
    desktop.app("track.new");

    // An agent's screenshot comes back as an image.
    e2e::RunOptions in;
    in.input = R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
               "\n"
               R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"name":"screenshot","arguments":{}}})"
               "\n";
    const e2e::Outcome mcp = e2e::cli({"mcp", "--connect", desktop.port}, in);
    EXPECT_EQ(mcp.status, 0) << mcp.err;
    const std::vector<std::string> lines = mcp.out_lines();
    ASSERT_EQ(lines.size(), 2u) << mcp.out;
    const json shot = json::parse(lines[1]);
    EXPECT_EQ(shot["result"]["content"][0]["type"], "image") << lines[1].substr(0, 300);

    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  EXPECT_TRUE(fs::exists(config / "ui.json"));
  // The second track was never saved: its autosave stays.
  ASSERT_TRUE(fs::exists(config / "Autosave"));
  EXPECT_FALSE(fs::is_empty(config / "Autosave"));

  // A restart naming the file opens it: the saved one track.
  Desktop again(config, {song.string()});
  ASSERT_FALSE(again.port.empty());
  const json session = again.app("session.inspect");
  EXPECT_EQ(session["tracks"].size(), 1u) << session.dump().substr(0, 400);
  again.app("app.quit");
  EXPECT_EQ(again.wait(), 0);
}

TEST(DesktopApp, ClosedPanelIsSavedWithItsPlace) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    const json answer = desktop.app("ui.dock", R"({"operation":"close","panel":"tracks"})");
    EXPECT_TRUE(answer.contains("docking")) << answer.dump().substr(0, 300);
    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  std::FILE* file = std::fopen((config / "ui.json").c_str(), "rb");
  ASSERT_NE(file, nullptr);
  std::string text;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) text.append(buffer, n);
  std::fclose(file);
  const json saved = json::parse(text, nullptr, false);
  ASSERT_TRUE(saved.is_object()) << text.substr(0, 300);
  EXPECT_EQ(saved["show_tracks_list"], false);
  // Its place: the left side of the document view's split, at the width it
  // had there.
  json place;
  for (const json& entry : saved["docking"]["hidden"])
    if (entry[0] == "tracks") place = entry[1];
  ASSERT_TRUE(place.is_object()) << saved["docking"];
  EXPECT_EQ(place["anchor"], "canvas");
  EXPECT_EQ(place["placement"], (json{{"Split", "Left"}}));
  EXPECT_EQ(place["size"], (json{{"FixedFirst", 168.0}}));
}

}  // namespace desktop_app_test
