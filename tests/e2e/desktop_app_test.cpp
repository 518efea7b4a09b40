// The desktop program driven by `dravelin-cli app` and `mcp --connect`
// under the virtual display: saved work, ui.json, the autosave of unsaved
// work at a scripted quit, a screenshot image, a restart that opens the
// saved file, the side panels under the pointer and the audio device
// command.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>
#include <utility>
#include <string_view>

#include "cli_harness.hpp"
#include "desktop_process.hpp"
#include "line_client.hpp"
#include "model/state_text.hpp"
#include "scoped_env.hpp"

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

// The lines of a test plug-in's call log that begin with `what`.
int logged_lines(const fs::path& log, std::string_view what) {
  std::ifstream in(log);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.starts_with(what) ? 1 : 0;
  return n;
}

// Plays on until a test plug-in's call log holds a line that begins with
// `what`; false when the program stops answering. On a loaded machine the
// null output may go two seconds without asking for audio: the program then
// stops playback and says so, and the output is opened and played again, as
// a user does, so that blocks go on.
bool played_until_logged(Desktop& desktop, const fs::path& log, std::string_view what, const std::string& output) {
  while (logged_lines(log, what) == 0) {
    const json shown = desktop.app("ui.inspect");
    if (!shown.is_object()) return false;
    if (shown.value("playing", true)) continue;
    (void)desktop.app("ui.audio_device", json{{"output", output}}.dump());
    (void)desktop.app("transport.play");
  }
  return true;
}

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

// A home whose ALSA configuration names one null output, with the test
// plug-ins on the CLAP path, their calls logged to calls.log and their init
// held while the file gate exists.
struct GatedGainHome {
  explicit GatedGainHome(std::string_view pcm)
      : config(dir.path / "config"),
        gate(dir.path / "gate"),
        calls(dir.path / "calls.log"),
        home("HOME", dir.path.string()),
        path("CLAP_PATH", DRAVELIN_CLAP_FIXTURES),
        gated("DRAVELIN_CLAP_FIXTURE_GATE", gate.string()),
        logged("DRAVELIN_CLAP_FIXTURE_LOG", calls.string()) {
    fs::create_directories(config);
    std::ofstream(dir.path / ".asoundrc") << "pcm." << pcm << " { type null }\n";
  }
  TempDir dir;
  fs::path config, gate, calls;
  test_support::ScopedEnv home, path, gated, logged;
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
    // A parameter key the command does not know comes back as a warning,
    // which the client writes once on standard error.
    const e2e::Outcome typo = e2e::cli({"app", "--port", desktop.port, "track.new", R"({"nmae":"Typo"})"});
    EXPECT_EQ(typo.status, 0) << typo.err;
    EXPECT_EQ(typo.err, "dravelin-cli: warning: `nmae` is not a parameter of `track.new`; it was ignored\n");

    // An agent's screenshot comes back as an image.
    e2e::RunOptions in;
    in.input = R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
               "\n"
               R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"name":"screenshot","arguments":{}}})"
               "\n"
               R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"name":"execute","arguments":)"
               R"({"command":"engine.plugins"}}})"
               "\n";
    const e2e::Outcome mcp = e2e::cli({"mcp", "--connect", desktop.port}, in);
    EXPECT_EQ(mcp.status, 0) << mcp.err;
    const std::vector<std::string> lines = mcp.out_lines();
    ASSERT_EQ(lines.size(), 3u) << mcp.out;
    const json shot = json::parse(lines[1]);
    EXPECT_EQ(shot["result"]["content"][0]["type"], "image") << lines[1].substr(0, 300);

    // The built-in listing keeps its descriptors' key order on the wire, in
    // what `app` prints and in an agent's tool result.
    const auto first_keys = [](const nlohmann::ordered_json& list) {
      std::vector<std::string> keys;
      if (!list.is_array() || list.empty()) return keys;
      for (auto it = list[0].begin(); it != list[0].end(); ++it) keys.push_back(it.key());
      return keys;
    };
    const std::vector<std::string> descriptor = {"id", "name", "category", "instrument", "params"};
    test_support::LineClient wire(std::uint16_t(std::stoi(desktop.port)));
    std::string reply;
    ASSERT_TRUE(wire.round_trip(R"({"id":1,"method":"engine.execute","params":{"command":"engine.plugins"}})", reply));
    EXPECT_EQ(first_keys(nlohmann::ordered_json::parse(reply).at("result")), descriptor) << reply.substr(0, 300);
    const e2e::Outcome listed = e2e::cli({"app", "--port", desktop.port, "engine.plugins"});
    EXPECT_EQ(first_keys(nlohmann::ordered_json::parse(listed.out, nullptr, false)), descriptor)
        << listed.out.substr(0, 300);
    const json listing = json::parse(lines[2]);
    EXPECT_EQ(first_keys(nlohmann::ordered_json::parse(listing["result"]["content"][0]["text"].get<std::string>())),
              descriptor)
        << lines[2].substr(0, 300);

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

// The Mix window strip of `track` once drawn, or null.
json mix_strip_of(Desktop& desktop, std::uint64_t track) {
  for (int i = 0; i < 200; ++i) {
    const json strips = desktop.app("ui.inspect")["mix_layout"]["strips"];
    for (const json& s : strips)
      if (s["track"] == track) return s;
  }
  return nullptr;
}

// The track's session view.
json track_view(Desktop& desktop, std::uint64_t track) {
  const json tracks = desktop.app("session.inspect")["tracks"];
  for (const json& t : tracks)
    if (t["id"] == track) return t;
  return json();
}

// Waits until `done` holds for the track (the input goes in one event a frame).
template <class Done>
bool wait_for_track(Desktop& desktop, std::uint64_t track, const Done& done) {
  for (int i = 0; i < 300; ++i)
    if (done(track_view(desktop, track))) return true;
  return false;
}

// The Mix window driven by the pointer: a new bus, a fader drag, a mute
// click and the output menu's search; the saved session keeps all three and
// ui.json the Mix window in front.
TEST(DesktopApp, MixStripGesturesAreSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  const fs::path song = dir.path / "mix.dravel";
  std::uint64_t bus = 0;
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    desktop.app("track.new");
    const std::uint64_t track = desktop.app("session.inspect")["tracks"][0]["id"];
    const json made = desktop.app("mix.new_bus", json{{"name", "Verb"}}.dump());
    const json busses = desktop.app("session.inspect")["busses"];
    for (const json& b : busses)
      if (b["name"] == "Verb") bus = b["id"];
    ASSERT_NE(bus, 0u) << made << busses;
    desktop.app("window.mix");
    const json strip = mix_strip_of(desktop, track);
    ASSERT_TRUE(strip.is_object());
    const float x0 = strip["rect"][0], y0 = strip["rect"][1], y1 = strip["rect"][3];
    const auto wait_for = [&](const auto& done) { return wait_for_track(desktop, track, done); };

    // The default views: inserts and sends (105 each) and I/O (86) above
    // the badge (22), the pan knobs (54) and the button rows; the fader
    // from there to 64 above the bottom.
    const float io_top = y0 + 4 + 105 + 105;
    const float fixed = io_top + 86;
    const float fader_top = fixed + 22 + 54 + 48, fader_bottom = y1 - 64;
    const float fx = x0 + 4 + 0.6f * 90 / 2, fy = (fader_top + fader_bottom) / 2;
    desktop.app("ui.drag", json{{"x", fx}, {"y", fy}, {"to_x", fx}, {"to_y", fy + 80}, {"steps", 8}}.dump());
    float last = 0;
    int still = 0;
    EXPECT_TRUE(wait_for([&](const json& t) {
      const float now = t["volume_db"];
      still = now < 0 && now == last ? still + 1 : 0;
      last = now;
      return still >= 4;
    }));
    desktop.app("ui.click", json{{"x", x0 + 4 + 90 * 0.75f}, {"y", fixed + 22 + 54 + 22 + 9}}.dump());
    EXPECT_TRUE(wait_for([](const json& t) { return t["mute"] == true; }));
    desktop.app("ui.click", json{{"x", x0 + 49}, {"y", io_top + 33 + 8}}.dump());
    for (int i = 0; i < 20; ++i) desktop.app("ui.inspect");
    desktop.app("ui.text", json{{"text", "verb"}}.dump());
    for (int i = 0; i < 20; ++i) desktop.app("ui.inspect");
    desktop.app("ui.key", json{{"key", "Enter"}}.dump());
    EXPECT_TRUE(wait_for([&](const json& t) { return t["output"] == json{{"Bus", bus}}; }));

    desktop.app("session.save", json{{"path", song.string()}}.dump());
    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  std::ifstream ui_file(config / "ui.json");
  const json ui = json::parse(ui_file, nullptr, false);
  EXPECT_EQ(ui["window"], "Mix");

  Desktop again(config, {song.string()});
  ASSERT_FALSE(again.port.empty());
  const json t = again.app("session.inspect")["tracks"][0];
  EXPECT_LT(t["volume_db"].get<float>(), 0.0f) << t.dump().substr(0, 300);
  EXPECT_EQ(t["mute"], true);
  EXPECT_EQ(t["output"], (json{{"Bus", bus}}));
  again.app("app.quit");
  EXPECT_EQ(again.wait(), 0);
}

// The side panels under the pointer: a click on the first row of the undo
// history steps back to it, "+ Marker" in the memory locations adds one,
// and the saved session keeps what is left.
TEST(DesktopApp, HistoryAndMemoryPanelsByThePointer) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  const fs::path song = dir.path / "panels.dravel";
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    for (int i = 0; i < 3; ++i) desktop.app("track.new");
    desktop.app("window.undo_history", R"({"value":true})");
    desktop.app("window.memory_locations", R"({"value":true})");
    const auto session = [&] { return desktop.app("session.inspect"); };
    const auto wait_for = [&](const auto& done) {
      for (int i = 0; i < 300; ++i)
        if (done(session())) return true;
      return false;
    };
    // The default floating places: memory at [160, 120, 480, 280], history
    // at [680, 120, 260, 300]; each body starts below its 26-point tab bar.
    for (int i = 0; i < 20; ++i) desktop.app("ui.inspect");
    desktop.app("ui.click", json{{"x", 700}, {"y", 120 + 26 + 8}}.dump());
    EXPECT_TRUE(wait_for([](const json& s) { return s["tracks"].size() == 1; }));
    desktop.app("ui.click", json{{"x", 160 + 24}, {"y", 120 + 26 + 10}}.dump());
    EXPECT_TRUE(wait_for([](const json& s) { return s["markers"].size() == 1; }));

    desktop.app("session.save", json{{"path", song.string()}}.dump());
    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  std::ifstream file(song);
  const json saved = json::parse(file, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["tracks"].size(), 1u);
  EXPECT_EQ(saved["markers"].size(), 1u);
}

// `ui.audio_device` over a private ALSA configuration whose PCM is backed
// by `null` (no sound card needed): the named output opens with the buffer
// size asked for, and ui.json keeps the settings.
TEST(DesktopApp, AudioDeviceCommandOpensTheNamedOutput) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  std::ofstream(dir.path / ".asoundrc") << "pcm.panels_null { type null }\n";
  // HOME names the folder for the program started below, and comes back after.
  struct HomeFor {
    std::optional<std::string> old;
    explicit HomeFor(const fs::path& home) {
      if (const char* h = std::getenv("HOME")) old = h;
      ::setenv("HOME", home.c_str(), 1);
    }
    ~HomeFor() { old ? ::setenv("HOME", old->c_str(), 1) : ::unsetenv("HOME"); }
  } home(dir.path);
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    const json answer = desktop.app("ui.audio_device", R"({"output":"panels_null","buffer_size":256})");
    EXPECT_EQ(answer["config"]["output"], "panels_null") << answer;
    EXPECT_EQ(answer["device"]["name"], "panels_null") << answer;
    EXPECT_EQ(answer["device"]["buffer_size"], 256) << answer;
    EXPECT_EQ(answer["device"]["silent"], false) << answer;
    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  std::ifstream file(config / "ui.json");
  const json saved = json::parse(file, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  EXPECT_EQ(saved["audio"]["output"], "panels_null");
  EXPECT_EQ(saved["audio"]["buffer_size"], 256);
}

TEST(DesktopApp, APluginSlowToStartLeavesTheWindowAndTheChannelAnswering) {
  // The test gain's init waits while a gate file stands, from before the
  // process has made any instance of it. While it does, the first insert is
  // answered (from the catalogue's listing: no instance is made and dropped
  // to read it), frames are drawn and requests answered, and the status line
  // says the plug-in is starting; requests that set its parameters, or
  // store a state without its values, are refused at once, since none is
  // known yet. Once the gate goes the instance is made, the word goes, its
  // parameters can be set and the state stored.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  GatedGainHome home("slow_null");
  const fs::path& config = home.config;
  const fs::path& gate = home.gate;
  const fs::path& calls = home.calls;
  const auto called = [&](std::string_view what) { return logged_lines(calls, what) > 0; };

  Desktop desktop(config);
  ASSERT_FALSE(desktop.port.empty());
  ASSERT_EQ(desktop.app("ui.audio_device", R"({"output":"slow_null"})")["device"]["name"], "slow_null");
  desktop.app("track.new", R"({"name":"Gtr"})");
  desktop.app("transport.play");
  std::ofstream(gate) << "closed";
  const json placed = desktop.app("mix.insert", R"({"track":"Gtr","slot":0,"plugin":"clap:dravelin.test.gain"})");
  ASSERT_TRUE(placed.is_object()) << placed;
  EXPECT_EQ(placed.value("plugin", ""), "clap:dravelin.test.gain") << placed;
  EXPECT_TRUE(fs::exists(gate));
  EXPECT_FALSE(called("destroy")) << "an instance was made and dropped to answer the insert";
  const auto frames = [&] { return desktop.app("ui.inspect").value("frames", 0); };
  const int frames_before = frames();
  std::string status;
  for (int i = 0; i < 400 && !status.starts_with("Starting plug-in"); ++i) {
    EXPECT_GT(desktop.app("ui.screenshot").value("width", 0), 0);
    status = desktop.app("ui.inspect")["ui"]["status"].get<std::string>();
  }
  EXPECT_GT(frames(), frames_before);
  EXPECT_EQ(status, "Starting plug-in Test Gain on \u201cGtr\u201d\u2026");
  EXPECT_TRUE(called("init"));
  EXPECT_FALSE(called("activate")) << "made while the gate stood";
  EXPECT_EQ(desktop.app("session.inspect")["tracks"].size(), 1u);

  // Setting its parameters needs them, which only a started instance tells:
  // asked while its init still waits, each such request is answered at once
  // with a refusal that says so, and changes nothing.
  const std::string gain = "clap:dravelin.test.gain";
  const json set_one = {{"track", "Gtr"}, {"slot", 0}, {"param", "1"}, {"value", -6}};
  const json set_many = {{"track", "Gtr"}, {"slot", 0}, {"params", {{"1", -6}}}};
  const json place_set = {{"track", "Gtr"}, {"slot", 1}, {"plugin", gain}, {"params", {{"1", -12}}}};
  const auto run = [&](const std::string& command, const json& params) {
    return e2e::cli({"app", "--port", desktop.port, command, params.dump()});
  };
  const json undo_before = desktop.app("session.inspect")["undo"];
  const std::string starting =
      "plugin `" + gain + "` is still starting and its parameters are not known yet: try again once it has started";
  for (const auto& [command, params] : {std::pair{"mix.insert_param", set_one},
                                        std::pair{"mix.insert_params", set_many}, std::pair{"mix.insert", place_set}}) {
    const e2e::Outcome refused = run(command, params);
    EXPECT_NE(refused.status, 0) << command << ": " << refused.out;
    EXPECT_NE(refused.err.find(starting), std::string::npos) << command << ": " << refused.err;
  }
  // A state stored without its values needs them read from an instance
  // loaded with it: while that request waits for its answer frames are drawn
  // and other requests answered, and it is refused the same way.
  std::vector<std::uint8_t> state = {'D', 'F', 'X', '1'};
  const double state_values[] = {-9.0, 0.0, 0.0};
  state.insert(state.end(), reinterpret_cast<const std::uint8_t*>(state_values),
               reinterpret_cast<const std::uint8_t*>(state_values) + sizeof state_values);
  const json store = {{"track", "Gtr"}, {"slot", 0}, {"state", dravelin::model::base64_encode(state)}};
  test_support::LineClient pending(std::uint16_t(std::stoi(desktop.port)));
  ASSERT_TRUE(pending.send(
      json{{"id", 1}, {"method", "engine.execute"}, {"params", {{"command", "mix.insert_state"}, {"params", store}}}}
          .dump() +
      "\n"));
  const int frames_pending = frames();
  EXPECT_GT(desktop.app("ui.screenshot").value("width", 0), 0);
  EXPECT_GT(frames(), frames_pending);
  std::string reply;
  ASSERT_TRUE(pending.read_line(reply));
  EXPECT_EQ(json::parse(reply, nullptr, false).value("ok", true), false) << reply;
  EXPECT_NE(reply.find(starting), std::string::npos) << reply;
  const e2e::Outcome again = run("mix.insert_state", store);
  EXPECT_NE(again.status, 0) << again.out;
  EXPECT_NE(again.err.find(starting), std::string::npos) << again.err;

  EXPECT_TRUE(fs::exists(gate));
  EXPECT_FALSE(called("activate")) << "answered only once the plug-in had started";
  EXPECT_EQ(logged_lines(calls, "state load"), 0) << "the state was loaded while the gate stood";
  const std::string full = R"({"detail":"full"})";
  const json unchanged = desktop.app("session.inspect", full);
  EXPECT_EQ(unchanged["undo"], undo_before);
  ASSERT_EQ(unchanged["tracks"][0]["inserts"].size(), 1u) << unchanged["tracks"][0];
  EXPECT_EQ(unchanged["tracks"][0]["inserts"][0]["params"], json::object()) << unchanged["tracks"][0]["inserts"][0];
  EXPECT_GT(frames(), frames_before);

  fs::remove(gate);
  for (int i = 0; i < 400 && !called("activate"); ++i) (void)desktop.app("ui.screenshot");
  EXPECT_TRUE(called("activate"));
  for (int i = 0; i < 400 && !status.empty(); ++i)
    status = desktop.app("ui.inspect")["ui"]["status"].get<std::string>();
  EXPECT_EQ(status, "");
  // Started, it is described: the same requests are carried out.
  e2e::Outcome set = run("mix.insert_param", set_one);
  for (int i = 0; i < 400 && set.status != 0; ++i) set = run("mix.insert_param", set_one);
  EXPECT_EQ(set.status, 0) << set.err;
  EXPECT_EQ(json::parse(set.out, nullptr, false), json({{"value", -6.0}})) << set.out;
  EXPECT_EQ(desktop.app("mix.insert_params", set_many.dump()), json({{"set", 1}}));
  const json placed_set = desktop.app("mix.insert", place_set.dump());
  EXPECT_EQ(placed_set.value("slot", -1), 1) << placed_set;
  const json inserts = desktop.app("session.inspect", full)["tracks"][0]["inserts"];
  ASSERT_EQ(inserts.size(), 2u) << inserts;
  EXPECT_EQ(inserts[0]["params"], json({{"1", -6.0}})) << inserts[0];
  EXPECT_EQ(inserts[1]["params"].value("1", 0.0), -12.0) << inserts[1];
  // And the state is stored with the values the instance loaded with it
  // reported; the live instance is then given it too.
  e2e::Outcome stored = run("mix.insert_state", store);
  for (int i = 0; i < 400 && stored.status != 0; ++i) stored = run("mix.insert_state", store);
  EXPECT_EQ(stored.status, 0) << stored.err;
  EXPECT_EQ(json::parse(stored.out, nullptr, false), json({{"bytes", state.size()}})) << stored.out;
  const json with_state = desktop.app("session.inspect", full)["tracks"][0]["inserts"][0];
  EXPECT_EQ(with_state["params"], json({{"1", -9.0}, {"2", 0.0}, {"3", 0.0}})) << with_state;
  const std::string loaded = "state load " + std::to_string(state.size());
  for (int i = 0; i < 400 && logged_lines(calls, loaded) < 2; ++i) (void)desktop.app("ui.inspect");
  EXPECT_EQ(logged_lines(calls, loaded), 2) << "read once on a thread of its own, then given to the live instance";

  desktop.app("transport.stop");
  EXPECT_EQ(desktop.app("app.quit"), json::object());
  EXPECT_EQ(desktop.wait(), 0);
}

TEST(DesktopApp, OpeningASessionWithAPluginSlowToStartLeavesTheWindowAndTheChannelAnswering) {
  // A saved session holds the test gain; the desktop plays, then opens it
  // over the control channel while the gain's init waits on a gate file.
  // The open is answered, frames are drawn and requests answered while the
  // init waits, and the status line says the plug-in is starting; once the
  // gate goes the instance is made and the word goes.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  GatedGainHome home("opening_null");
  const fs::path& config = home.config;
  const fs::path& gate = home.gate;
  const fs::path song = home.dir.path / "slow.dravel";
  const auto lines = [&](std::string_view what) { return logged_lines(home.calls, what); };
  // Made before the gate stands.
  const e2e::Outcome made =
      e2e::cli({"run", "--cmd", R"(track.new={"name":"Gtr"})", "--cmd",
                R"(mix.insert={"track":"Gtr","slot":0,"plugin":"clap:dravelin.test.gain"})", "--save", song.string()});
  ASSERT_EQ(made.status, 0) << made.err;

  Desktop desktop(config);
  ASSERT_FALSE(desktop.port.empty());
  ASSERT_EQ(desktop.app("ui.audio_device", R"({"output":"opening_null"})")["device"]["name"], "opening_null");
  desktop.app("transport.play");
  std::ofstream(gate) << "closed";
  const int inits = lines("init"), activations = lines("activate");
  const json opened = desktop.app("session.open", json{{"path", song.string()}}.dump());
  EXPECT_TRUE(opened.is_object()) << opened;
  EXPECT_TRUE(fs::exists(gate));
  const auto frames = [&] { return desktop.app("ui.inspect").value("frames", 0); };
  const int frames_before = frames();
  const std::string starting = "Starting plug-in Test Gain on \u201cGtr\u201d\u2026";
  std::string status;
  for (int i = 0; i < 400 && status != starting; ++i) {
    EXPECT_GT(desktop.app("ui.screenshot").value("width", 0), 0);
    status = desktop.app("ui.inspect")["ui"]["status"].get<std::string>();
  }
  EXPECT_EQ(status, starting);
  EXPECT_GT(frames(), frames_before);
  EXPECT_GT(lines("init"), inits) << "the start is under way";
  EXPECT_EQ(lines("activate"), activations) << "made while the gate stood";
  const json track = desktop.app("session.inspect")["tracks"][0];
  EXPECT_EQ(track.value("name", ""), "Gtr") << track;
  ASSERT_EQ(track["inserts"].size(), 1u) << track;
  EXPECT_EQ(track["inserts"][0]["plugin"], "clap:dravelin.test.gain");
  EXPECT_TRUE(fs::exists(gate));

  fs::remove(gate);
  for (int i = 0; i < 400 && lines("activate") == activations; ++i) (void)desktop.app("ui.screenshot");
  EXPECT_GT(lines("activate"), activations);
  for (int i = 0; i < 400 && status == starting; ++i)
    status = desktop.app("ui.inspect")["ui"]["status"].get<std::string>();
  EXPECT_NE(status, starting);
  desktop.app("transport.stop");
  EXPECT_EQ(desktop.app("app.quit"), json::object());
  EXPECT_EQ(desktop.wait(), 0);
}

TEST(DesktopApp, SavingWhileAPluginIsSlowToStartStoresTheLiveStateAtOnce) {
  // The test gain is live with a parameter set, then its init is gated: the
  // save stores the live instance's state and the values it reports beside
  // it without making another instance, so it answers while the gate stands
  // and the saved file's parameters are the ones its state holds.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  GatedGainHome home("gated_null");
  const fs::path& config = home.config;
  const fs::path& gate = home.gate;
  const fs::path song = home.dir.path / "gated.dravel";
  const auto lines = [&](std::string_view what) { return logged_lines(home.calls, what); };

  Desktop desktop(config);
  ASSERT_FALSE(desktop.port.empty());
  ASSERT_EQ(desktop.app("ui.audio_device", R"({"output":"gated_null"})")["device"]["name"], "gated_null");
  desktop.app("track.new", R"({"name":"Gtr"})");
  desktop.app("transport.play");
  desktop.app("mix.insert", R"({"track":"Gtr","slot":0,"plugin":"clap:dravelin.test.gain"})");
  ASSERT_TRUE(played_until_logged(desktop, home.calls, "activate", "gated_null"));
  const std::vector<std::string> set = {"app", "--port", desktop.port, "mix.insert_param",
                                        R"({"track":"Gtr","slot":0,"param":"1","value":-6})"};
  e2e::Outcome r = e2e::cli(set);
  for (int i = 0; i < 400 && r.status != 0; ++i) r = e2e::cli(set);
  ASSERT_EQ(r.status, 0) << r.err;
  // The live instance has the value once a block has carried it.
  ASSERT_TRUE(played_until_logged(desktop, home.calls, "event param 1 -6", "gated_null"));

  std::ofstream(gate) << "closed";
  const int inits = lines("init");
  EXPECT_TRUE(desktop.app("session.save", json{{"path", song.string()}}.dump()).is_object());
  EXPECT_TRUE(fs::exists(gate));
  EXPECT_EQ(lines("init"), inits) << "the save made an instance to read the state's parameters";
  fs::remove(gate);

  std::ifstream in(song);
  const json session = json::parse(in, nullptr, false);
  ASSERT_TRUE(session.is_object());
  const json& insert = session["tracks"][0]["mixer"]["inserts"][0];
  ASSERT_TRUE(insert.is_object()) << session.dump().substr(0, 600);
  EXPECT_EQ(insert["params"], json({{"1", -6.0}, {"2", 0.0}, {"3", 0.0}})) << insert;
  // Its state: "DFX1" and the gain's three values as doubles.
  const auto bytes = dravelin::model::base64_decode(insert.value("state", ""));
  ASSERT_TRUE(bytes.has_value()) << insert;
  const double values[] = {-6.0, 0.0, 0.0};
  std::vector<std::uint8_t> want = {'D', 'F', 'X', '1'};
  const auto* raw = reinterpret_cast<const std::uint8_t*>(values);
  want.insert(want.end(), raw, raw + sizeof values);
  EXPECT_EQ(*bytes, want);

  desktop.app("transport.stop");
  EXPECT_EQ(desktop.app("app.quit"), json::object());
  EXPECT_EQ(desktop.wait(), 0);
}

TEST(DesktopApp, APluginThatFailsToStartIsNamedOnTheStatusLine) {
  // A saved session holds a plug-in whose init fails: opened in the desktop
  // and played, the window goes on, the status line names the plug-in and
  // its track, and the session keeps the insert. Inserted on another track
  // it is placed too, and its start told on the status line and in the log.
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config", song = dir.path / "failing.dravel";
  fs::create_directories(config);
  test_support::ScopedEnv home("HOME", dir.path.string());
  test_support::ScopedEnv path("CLAP_PATH", std::string(DRAVELIN_CLAP_FIXTURES) + ":" + DRAVELIN_CLAP_ODD_FIXTURES);
  // The session is made with the test gain, which starts, then named the
  // plug-in that does not.
  const e2e::Outcome made =
      e2e::cli({"run", "--cmd", R"(track.new={"name":"Gtr"})", "--cmd",
                R"(mix.insert={"track":"Gtr","slot":0,"plugin":"clap:dravelin.test.gain"})", "--save", song.string()});
  ASSERT_EQ(made.status, 0) << made.err;
  std::string text;
  {
    std::ifstream in(song);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  const std::string gain = "clap:dravelin.test.gain";
  const std::size_t at = text.find(gain);
  ASSERT_NE(at, std::string::npos);
  text.replace(at, gain.size(), "clap:dravelin.test.init-fails");
  std::ofstream(song) << text;

  std::ofstream(dir.path / ".asoundrc") << "pcm.failing_null { type null }\n";
  Desktop desktop(config, {song.string()});
  ASSERT_FALSE(desktop.port.empty());
  ASSERT_EQ(desktop.app("ui.audio_device", R"({"output":"failing_null"})")["device"]["name"], "failing_null");
  desktop.app("transport.play");
  const std::string failed = "Plug-in Init Fails on \u201cGtr\u201d could not be started (see the log)";
  std::string status;
  for (int i = 0; i < 400 && status != failed; ++i)
    status = desktop.app("ui.inspect")["ui"]["status"].get<std::string>();
  EXPECT_EQ(status, failed);
  const json track = desktop.app("session.inspect")["tracks"][0];
  ASSERT_EQ(track["inserts"].size(), 1u) << track;
  EXPECT_EQ(track["inserts"][0]["plugin"], "clap:dravelin.test.init-fails");
  EXPECT_EQ(desktop.app("ui.inspect")["playing"], true);

  // Inserted afresh on another track, it is placed, not refused as unknown,
  // and its start is told the same way, on the status line and in the log.
  desktop.app("track.new", R"({"name":"Bass"})");
  const json placed =
      desktop.app("mix.insert", R"({"track":"Bass","slot":1,"plugin":"clap:dravelin.test.init-fails"})");
  ASSERT_TRUE(placed.is_object()) << placed;
  EXPECT_EQ(placed.value("slot", -1), 1) << placed;
  const std::string bass = "Plug-in Init Fails on \u201cBass\u201d could not be started (see the log)";
  for (int i = 0; i < 400 && status != bass; ++i) status = desktop.app("ui.inspect")["ui"]["status"].get<std::string>();
  EXPECT_EQ(status, bass);
  desktop.app("transport.stop");
  EXPECT_EQ(desktop.app("app.quit"), json::object());
  EXPECT_EQ(desktop.wait(), 0);
  std::string logged;
  for (const auto& file : fs::directory_iterator(config / "logs")) {
    std::ifstream in(file.path());
    logged.append(std::istreambuf_iterator<char>(in), {});
  }
  const std::string told = "plugin clap:dravelin.test.init-fails for track " + placed.value("track", json()).dump() +
                           " slot 1 could not be created";
  EXPECT_NE(logged.find(told), std::string::npos) << logged.substr(logged.size() > 2000 ? logged.size() - 2000 : 0);
}

}  // namespace desktop_app_test

namespace desktop_app_slots_test {

using desktop_app_test::Desktop;
using desktop_app_test::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

// An insert picked by typing in insert A's menu and a send level dragged on
// send A's value part: the saved session keeps both.
TEST(DesktopApp, InsertAndSendGesturesAreSaved) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  const fs::path song = dir.path / "slots.dravel";
  float dragged = 0;
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    desktop.app("track.new");
    const std::uint64_t track = desktop.app("session.inspect")["tracks"][0]["id"];
    desktop.app("window.mix");
    const json strip = desktop_app_test::mix_strip_of(desktop, track);
    ASSERT_TRUE(strip.is_object());
    const float x0 = strip["rect"][0], y0 = strip["rect"][1];
    const auto mixer = [&] { return desktop_app_test::track_view(desktop, track); };
    const auto wait_for = [&](const auto& done) { return desktop_app_test::wait_for_track(desktop, track, done); };

    // The default views: the inserts panel first, then the sends (105
    // each); a slot row is 15 high, 15 below its panel's top.
    desktop.app("ui.click", json{{"x", x0 + 49}, {"y", y0 + 4 + 22}, {"button", "secondary"}}.dump());
    for (int i = 0; i < 20; ++i) desktop.app("ui.inspect");
    desktop.app("ui.text", json{{"text", "comp"}}.dump());
    for (int i = 0; i < 20; ++i) desktop.app("ui.inspect");
    desktop.app("ui.key", json{{"key", "Enter"}}.dump());
    EXPECT_TRUE(
        wait_for([](const json& t) { return !t["inserts"].empty() && t["inserts"][0]["plugin"] == "compressor"; }));

    desktop.app("mix.send", json{{"track", track}, {"bus", "Bus 1"}}.dump());
    ASSERT_TRUE(wait_for([](const json& t) { return t["sends"].size() == 1; }));
    const float before = mixer()["sends"][0]["level_db"];
    // The value part: the row's last 11 points.
    const float vx = x0 + 4 + 90 - 2 - 5.5f, vy = y0 + 4 + 105 + 22;
    desktop.app("ui.drag", json{{"x", vx}, {"y", vy}, {"to_x", vx}, {"to_y", vy - 30}, {"steps", 6}}.dump());
    int still = 0;
    EXPECT_TRUE(wait_for([&](const json& t) {
      const float now = t["sends"][0]["level_db"];
      still = now != before && now == dragged ? still + 1 : 0;
      dragged = now;
      return still >= 4;
    }));
    EXPECT_GT(dragged, before);  // a new send starts at -inf
    desktop.app("session.save", json{{"path", song.string()}}.dump());
    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  Desktop again(config, {song.string()});
  ASSERT_FALSE(again.port.empty());
  const json t = again.app("session.inspect")["tracks"][0];
  ASSERT_FALSE(t["inserts"].empty()) << t.dump().substr(0, 300);
  EXPECT_EQ(t["inserts"][0]["plugin"], "compressor");
  ASSERT_EQ(t["sends"].size(), 1u);
  EXPECT_EQ(t["sends"][0]["level_db"].get<float>(), dragged);
  again.app("app.quit");
  EXPECT_EQ(again.wait(), 0);
}

}  // namespace desktop_app_slots_test

namespace desktop_app_tool_windows_test {

using desktop_app_test::Desktop;
using desktop_app_test::TempDir;
using json = nlohmann::json;
namespace fs = std::filesystem;

// The Automation window by the pointer and the window configurations by
// their commands: the unticked "send mute" switch travels in the saved
// session's edit flags; two configurations, taken with the window open and
// then closed, reach ui.json side by side, neither holding the list again.
TEST(DesktopApp, AutomationSwitchAndWindowConfigurations) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  const fs::path config = dir.path / "config";
  fs::create_directories(config);
  const fs::path song = dir.path / "automation.dravel";
  {
    Desktop desktop(config);
    ASSERT_FALSE(desktop.port.empty());
    desktop.app("window.automation", R"({"value":true})");
    for (int i = 0; i < 20; ++i) desktop.app("ui.inspect");
    // The window opens at the toolkit's default place (60, 60). Below its
    // title bar, the heading, the two wrapped rows of mode buttons, the
    // separator and "Enabled parameters", the switches stand one a row 21
    // points apart (18 high, 3 between), the first centred at y 200:
    // "send mute", the sixth, at 305; its label starts 28 points in.
    const float send_mute_y = 200 + 5 * 21;
    desktop.app("ui.click", json{{"x", 60 + 6 + 34}, {"y", send_mute_y}}.dump());
    bool dirty = false;
    for (int i = 0; i < 300 && !dirty; ++i) dirty = desktop.app("session.inspect")["dirty"] == true;
    EXPECT_TRUE(dirty) << "the click changed nothing";
    desktop.app("session.save", json{{"path", song.string()}}.dump());

    desktop.app("window.config_new");
    desktop.app("window.config_new");
    desktop.app("ui.set", R"({"show_automation":false})");
    desktop.app("window.config_update");
    EXPECT_EQ(desktop.app("app.quit"), json::object());
    EXPECT_EQ(desktop.wait(), 0);
  }
  std::ifstream session_file(song);
  const json saved = json::parse(session_file, nullptr, false);
  ASSERT_TRUE(saved.is_object());
  const json flags = saved["edit"]["flags"];
  EXPECT_NE(std::find(flags.begin(), flags.end(), "automation.enable.send_mute.off"), flags.end()) << flags;
  for (const char* other : {"automation.enable.send_pan.off", "automation.enable.plugin.off"})
    EXPECT_EQ(std::find(flags.begin(), flags.end(), other), flags.end()) << other;

  std::ifstream ui_file(config / "ui.json");
  const json ui = json::parse(ui_file, nullptr, false);
  ASSERT_TRUE(ui.is_object());
  const json configurations = ui["configurations"];
  ASSERT_EQ(configurations.size(), 2u) << configurations.dump().substr(0, 300);
  EXPECT_EQ(configurations[0][1]["show_automation"], true);
  EXPECT_EQ(configurations[1][1]["show_automation"], false);
  for (const json& entry : configurations) {
    const json& nested = entry[1]["configurations"];
    EXPECT_TRUE(nested.is_null() || nested.empty()) << entry[0];
  }
}

}  // namespace desktop_app_tool_windows_test
