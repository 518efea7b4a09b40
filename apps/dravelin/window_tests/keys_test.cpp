// Keys after clicks, as a user presses them on the saved demo session: a
// clicked button does not take Enter or Space, the open prompt owns Enter,
// and Space runs the transport; `transport.play` starts where `from` says;
// a file chooser that waits for its user holds up nothing.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>

#include "desktop_program.hpp"

namespace keys_window_test {

using namespace window_test_support;

json track_named(Program& program, const std::string& name) {
  const json tracks = program.call("session.inspect")["result"]["tracks"];
  for (const json& t : tracks)
    if (t["name"] == name) return t;
  return nullptr;
}

// The centre of the widget labelled `label` inside `within` (or anywhere),
// once a frame has drawn it.
std::optional<std::pair<float, float>> widget_centre(Program& program, const std::string& label,
                                                     const json& within = nullptr) {
  for (int i = 0; i < 300; ++i) {
    const json widgets = program.call("ui.inspect", {{"widgets", true}})["result"]["widgets"];
    for (const json& w : widgets) {
      if (w["label"] != label) continue;
      const float x = (w["rect"][0].get<float>() + w["rect"][2].get<float>()) / 2;
      const float y = (w["rect"][1].get<float>() + w["rect"][3].get<float>()) / 2;
      if (within.is_array() && (x < within[0] || x > within[2] || y < within[1] || y > within[3])) continue;
      return std::pair{x, y};
    }
  }
  return std::nullopt;
}

// The rectangle of the track's Mix window strip once it is drawn.
json strip_rect(Program& program, const json& track) {
  for (int i = 0; i < 300; ++i) {
    const json strips = program.call("ui.inspect")["result"]["mix_layout"]["strips"];
    for (const json& s : strips)
      if (s["track"] == track) return s["rect"];
  }
  return nullptr;
}

bool click(Program& program, std::pair<float, float> at) {
  return program.call("ui.click", {{"x", at.first}, {"y", at.second}})["ok"] == true;
}

template <class Done>
json track_when(Program& program, const std::string& name, Done done) {
  json t;
  for (int i = 0; i < 300; ++i) {
    t = track_named(program, name);
    if (done(t)) break;
  }
  return t;
}

struct Demo {
  TempDir dir;
  fs::path session = dir.path / "demo" / "Demo.dravel";
  std::optional<Program> program;
  Demo() {
    if (!save_demo_session(session)) return;
    program.emplace(dir.path / "config", std::vector<std::string>{session.string()});
    if (!program->running()) program.reset();
  }
  // The button `label` of the track's strip in the Mix window.
  std::optional<std::pair<float, float>> strip_button(const std::string& track, const std::string& label) {
    if (program->call("ui.set", {{"window", "Mix"}, {"mix_views", json::array()}})["ok"] != true) return std::nullopt;
    const json t = track_named(*program, track);
    const json rect = strip_rect(*program, t["id"]);
    if (!rect.is_array()) return std::nullopt;
    return widget_centre(*program, label, rect);
  }
  // Clicks that button and waits for the track's `flag` to turn on.
  bool press_strip_button(const std::string& track, const std::string& label, const std::string& flag) {
    const auto at = strip_button(track, label);
    if (!at || !click(*program, *at)) return false;
    return track_when(*program, track, [&](const json& t) { return t[flag] == true; })[flag] == true;
  }
};

// Mute clicked, then Close Session and Enter on "Unsaved Changes": the file
// is saved with the mute on (Enter is the prompt's Save, not a second press
// of the button behind it).
TEST(DesktopKeys, EnterOnThePromptAfterAClickSavesWhatWasClicked) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  Demo demo;
  ASSERT_TRUE(demo.program);
  Program& program = *demo.program;
  ASSERT_TRUE(demo.press_strip_button("Kick", "Mute", "mute"));

  const json asked = program.call("ui.menu.invoke", {{"path", "File > Close Session"}});
  ASSERT_EQ(asked["result"]["dialog"], "save_changes") << asked;
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
  json closed;
  for (int i = 0; i < 300; ++i) {
    closed = program.call("ui.inspect")["result"];
    if (closed["dialog"].is_null() && track_named(program, "Kick").is_null()) break;
  }
  ASSERT_TRUE(closed["dialog"].is_null());
  const json saved = read_json(demo.session);
  bool found = false;
  for (const json& t : saved["tracks"])
    if (t["name"] == "Kick") {
      found = true;
      EXPECT_EQ(t["mixer"]["mute"], true) << "Enter pressed the clicked button again";
    }
  EXPECT_TRUE(found);
}

// Solo clicked, then Space twice: play and stop, the solo left as clicked.
TEST(DesktopKeys, SpaceAfterAClickedSoloRunsTheTransportOnly) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  Demo demo;
  ASSERT_TRUE(demo.program);
  Program& program = *demo.program;
  ASSERT_TRUE(demo.press_strip_button("Kick", "Solo", "solo"));
  for (const bool playing : {true, false}) {
    ASSERT_EQ(program.call("ui.key", {{"key", "Space"}})["ok"], true);
    const json r = poll(program, "ui.inspect", [&](const json& r) { return r["playing"] == playing; });
    EXPECT_EQ(r["playing"], playing);
    EXPECT_EQ(track_named(program, "Kick")["solo"], true) << "Space pressed the clicked solo";
  }
}

// Normalize ticked with the mouse, then Enter: the bounce is normalised.
TEST(DesktopKeys, EnterInTheBounceDialogKeepsTheClickedTick) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  Demo demo;
  ASSERT_TRUE(demo.program);
  Program& program = *demo.program;
  ASSERT_EQ(execute(program, "edit.select", {{"start", 0}, {"end", {{"seconds", 1}}}})["ok"], true);
  const json opened = program.call("ui.menu.invoke", {{"path", "File > Bounce Mix..."}});
  ASSERT_EQ(opened["result"]["dialog"], "bounce") << opened;
  const auto tick = widget_centre(program, "Normalize to -0.1 dBFS");
  ASSERT_TRUE(tick);
  ASSERT_TRUE(click(program, *tick));
  bool ticked = false;
  for (int i = 0; i < 300 && !ticked; ++i) {
    const json widgets = program.call("ui.inspect", {{"widgets", true}})["result"]["widgets"];
    for (const json& w : widgets) ticked |= w["label"] == "Normalize to -0.1 dBFS" && w.value("selected", false);
  }
  ASSERT_TRUE(ticked);
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
  std::string status;
  for (int i = 0; i < 3000 && !status.starts_with("Bounced "); ++i) {
    const json r = program.call("ui.inspect")["result"];
    status = r["status"].is_string() ? r["status"].get<std::string>() : "";
  }
  EXPECT_NE(status.find("(peak -0.1 dBFS"), std::string::npos) << status;
}

// `transport.play` with `from` starts there, not at the insertion point.
TEST(DesktopKeys, PlayFromStartsWhereItSays) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  Demo demo;
  ASSERT_TRUE(demo.program);
  Program& program = *demo.program;
  const std::int64_t insertion = 443072;
  for (const json& from : {json(0), json(96000), json("0:02.000")}) {
    SCOPED_TRACE(from.dump());
    const std::int64_t want = from.is_string() ? 96000 : from.get<std::int64_t>();
    ASSERT_EQ(execute(program, "transport.play", {{"from", from}})["ok"], true);
    const json r = poll(program, "ui.inspect", [](const json& r) { return r["playing"] == true; });
    ASSERT_EQ(r["playing"], true);
    const std::int64_t at = r["position"].get<std::int64_t>();
    EXPECT_GE(at, want);
    EXPECT_LT(at, insertion) << "started at the insertion point";
    ASSERT_EQ(execute(program, "transport.stop")["ok"], true);
    poll(program, "ui.inspect", [](const json& r) { return r["playing"] == false; });
  }
}

// Browse… with a stand-in chooser that waits until the test lets it answer:
// meanwhile the window draws and the control channel answers; the answer
// then fills the path field, and the bounce goes to the chosen file.
TEST(DesktopKeys, BrowseLeavesTheWindowAnswering) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir bin;
  const fs::path asked = bin.path / "asked", answer = bin.path / "answer";
  {
    std::ofstream script(bin.path / "zenity");
    // Gives up after two minutes or so, so that a window it holds up comes back.
    script << "#!/bin/sh\n: > '" << asked.string() << "'\ni=0\n"
           << "while [ ! -e '" << answer.string() << "' ] && [ $i -lt 2400 ]; do sleep 0.05; i=$((i+1)); done\n"
           << "[ -e '" << answer.string() << "' ] || exit 1\ncat '" << answer.string() << "'\n";
  }
  fs::permissions(bin.path / "zenity", fs::perms::owner_all);
  const char* path = std::getenv("PATH");
  const ScopedEnv on_path("PATH", bin.path.string() + ":" + (path ? path : "/usr/bin:/bin"));
  const ScopedEnv no_portal("DBUS_SESSION_BUS_ADDRESS", "");
  Demo demo;
  ASSERT_TRUE(demo.program);
  Program& program = *demo.program;
  ASSERT_EQ(execute(program, "edit.select", {{"start", 0}, {"end", {{"seconds", 1}}}})["ok"], true);
  ASSERT_EQ(program.call("ui.menu.invoke", {{"path", "File > Bounce Mix..."}})["result"]["dialog"], "bounce");
  const auto browse = widget_centre(program, "Browse\u2026");
  ASSERT_TRUE(browse);
  ASSERT_TRUE(click(program, *browse));
  for (int i = 0; i < 3000 && !fs::exists(asked); ++i) program.call("ui.inspect");
  ASSERT_TRUE(fs::exists(asked)) << "the chooser was not started";
  // The chooser is open and waits: the window goes on.
  const json before = program.call("ui.inspect")["result"];
  ASSERT_TRUE(before.is_object()) << "the control channel did not answer while the chooser was open";
  ASSERT_EQ(program.call("ui.key", {{"key", "A"}})["ok"], true);
  const json after = poll(program, "ui.inspect", [&](const json& r) {
    return r.is_object() && r["input_queued"] == 0 && r["frames"].get<double>() > before["frames"].get<double>();
  });
  ASSERT_TRUE(after.is_object());
  EXPECT_GT(after["frames"].get<double>(), before["frames"].get<double>()) << "no frame while the chooser was open";
  EXPECT_FALSE(fs::exists(answer)) << "the chooser gave up before the window was asked";
  EXPECT_EQ(after["dialog"], "bounce");

  const fs::path chosen = demo.dir.path / "Chosen.flac";
  { std::ofstream(bin.path / "answer.part") << chosen.string() << "\n"; }
  fs::rename(bin.path / "answer.part", answer);
  bool filled = false;
  for (int i = 0; i < 3000 && !filled; ++i) {
    const json widgets = program.call("ui.inspect", {{"widgets", true}})["result"]["widgets"];
    for (const json& w : widgets) filled |= w.contains("text") && w["text"] == chosen.string();
  }
  ASSERT_TRUE(filled) << "the chosen path never reached the field";
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
  std::string status;
  for (int i = 0; i < 3000 && !status.starts_with("Bounced "); ++i) {
    const json r = program.call("ui.inspect")["result"];
    status = r["status"].is_string() ? r["status"].get<std::string>() : "";
  }
  EXPECT_TRUE(status.starts_with("Bounced Chosen.flac")) << status;
  EXPECT_TRUE(fs::exists(chosen));
}

}  // namespace keys_window_test
