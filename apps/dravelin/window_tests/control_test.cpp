// The program under the virtual display, driven over its control channel:
// inspection, synthetic keys, screenshots with pixel probes, and the quit.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "desktop_program.hpp"

namespace control_test {

using namespace window_test_support;

TEST(DesktopWindow, DrivenOverTheControlChannel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());

  const json inspected = program.call("ui.inspect");
  ASSERT_EQ(inspected["ok"], true) << inspected;

  // The window system knows the program by its application id, shows the
  // session's name in the title, and has the brand mark as its icon.
  (void)program.call("ui.screenshot");  // a few frames drawn
  const std::string identity = window_properties(program, "WM_CLASS _NET_WM_NAME WM_NAME");
  EXPECT_NE(identity.find(R"(WM_CLASS(STRING) = "com.vavaruz.nvaudio")"), std::string::npos) << identity;
  EXPECT_NE(identity.find("_NET_WM_NAME(UTF8_STRING) = \"Untitled \u2014 Vavaruz Audio\""), std::string::npos)
      << identity;
  // The older name is Latin-1 text, the dash written as one.
  EXPECT_NE(identity.find(R"(WM_NAME(STRING) = "Untitled - Vavaruz Audio")"), std::string::npos) << identity;
  // A scale set over the channel stays after the frames that follow.
  for (const double scale : {1.5, 1.0}) {
    ASSERT_EQ(program.call("ui.set", {{"ui_scale", scale}})["ok"], true);
    (void)program.call("ui.screenshot");
    EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["ui_scale"], scale);
  }
  // The icon's first two numbers are its width and height.
  const std::string icon = window_properties(program, "-f _NET_WM_ICON 32c '=$0,$1' _NET_WM_ICON");
  EXPECT_NE(icon.find("_NET_WM_ICON(CARDINAL)=256,256"), std::string::npos) << icon;
  EXPECT_EQ(inspected["result"]["ui"].size(), 54u);
  EXPECT_EQ(inspected["result"]["playing"], false);
  const json size = inspected["result"]["window_size"];

  const json shot = program.call("ui.screenshot");
  ASSERT_EQ(shot["ok"], true) << shot;
  const Png png = decode(shot["result"]);
  ASSERT_FALSE(png.px.empty());
  EXPECT_EQ(png.w, shot["result"]["width"]);
  EXPECT_EQ(png.h, shot["result"]["height"]);
  EXPECT_EQ(double(png.w), size[0].get<double>());
  EXPECT_EQ(double(png.h), size[1].get<double>());
  // The menu bar and the toolbar strip below it.
  EXPECT_TRUE(near(png.at(10, 10), 22, 22, 23)) << int(png.at(10, 10)[0]);
  EXPECT_TRUE(near(png.at(10, 44), 30, 30, 31)) << int(png.at(10, 44)[0]);

  // GRID: the lower right button of the edit-mode box, the toolbar's first
  // (x 12, y 34, 52 high, two buttons across).
  EXPECT_EQ(program.call("session.inspect")["result"]["edit_mode"], "Slip");
  ASSERT_EQ(program.call("ui.click", {{"x", 124}, {"y", 70}})["ok"], true);
  std::string mode;
  for (int i = 0; i < 200 && mode != "Grid"; ++i) mode = program.call("session.inspect")["result"]["edit_mode"];
  EXPECT_EQ(mode, "Grid");

  // Space starts the transport; the key reaches the window in a later frame.
  ASSERT_EQ(program.call("ui.key", {{"key", "Space"}})["ok"], true);
  bool playing = false;
  for (int i = 0; i < 200 && !playing; ++i) playing = program.call("ui.inspect")["result"]["playing"] == true;
  EXPECT_TRUE(playing);

  // A menu entry chosen over the channel: the Transport window flag.
  const json invoked = program.call("ui.menu.invoke", {{"path", "Window > Transport"}});
  ASSERT_EQ(invoked["ok"], true) << invoked;
  EXPECT_EQ(invoked["result"]["invoked"], "window.transport");
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_transport"], true);
  // Insert Time... opens the Time Operations window and leaves the session
  // as it was until its "Apply".
  const json before_insert = program.call("session.inspect")["result"];
  const json time_ops = program.call("ui.menu.invoke", {{"path", "Event > Time Operations > Insert Time..."}});
  ASSERT_EQ(time_ops["ok"], true) << time_ops;
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_time_ops"], true);
  const json after_insert = program.call("session.inspect")["result"];
  EXPECT_EQ(after_insert["tracks"], before_insert["tracks"]);
  EXPECT_EQ(after_insert["markers"], before_insert["markers"]);
  EXPECT_EQ(after_insert["dirty"], before_insert["dirty"]);
  EXPECT_EQ(after_insert["undo"], before_insert["undo"]);

  // The light theme shows in the next screenshot.
  ASSERT_EQ(program.call("engine.execute", {{"command", "ui.theme"}, {"params", {{"mode", "light"}}}})["ok"], true);
  const json light_shot = program.call("ui.screenshot");
  ASSERT_EQ(light_shot["ok"], true) << light_shot;
  const Png light = decode(light_shot["result"]);
  ASSERT_FALSE(light.px.empty());
  EXPECT_GT(light.at(10, 10)[0], 150) << int(light.at(10, 10)[0]);
  EXPECT_GT(light.at(10, 44)[0], 150) << int(light.at(10, 44)[0]);

  // A session saved under another name renames the window.
  ASSERT_EQ(execute(program, "session.save_as", {{"path", (config.path / "Song.dravel").string()}})["ok"], true);
  std::string renamed;
  for (int i = 0; i < 20 && renamed.find("Song \u2014 Vavaruz Audio") == std::string::npos; ++i) {
    (void)program.call("ui.screenshot");
    renamed = window_properties(program, "_NET_WM_NAME");
  }
  EXPECT_NE(renamed.find("\"Song \u2014 Vavaruz Audio\""), std::string::npos) << renamed;

  // The quit is answered before the window closes; the exit writes ui.json.
  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
  EXPECT_TRUE(fs::exists(config.path / "ui.json"));
}

// `ui.dock` through the command path, as a client names it.
json dock(Program& program, const std::string& id, json params) { return execute(program, id, std::move(params)); }

bool hides(const json& workspace, const std::string& panel) {
  for (const json& entry : workspace["hidden"])
    if (entry[0] == panel) return true;
  return false;
}

TEST(DesktopWindow, DockCommandsOverTheControlChannel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  Program program(config.path);
  ASSERT_TRUE(program.running());

  struct Step {
    json params;
    std::string error;  // empty: succeeds
  };
  const Step steps[] = {
      {{{"operation", "close"}, {"panel", "tracks"}}, ""},
      {{{"operation", "open"}, {"panel", "tracks"}}, ""},
      {{{"operation", "activate"}, {"panel", "canvas"}}, ""},
      {{{"operation", "float"}, {"panel", "tracks"}, {"rect", {40, 60, 220, 300}}}, ""},
      {{{"operation", "moveFloating"}, {"panel", "tracks"}, {"rect", {50, 70, 220, 300}}}, ""},
      {{{"operation", "move"}, {"panel", "tracks"}, {"target", "canvas"}, {"zone", "left"}}, ""},
      {{{"operation", "move"}, {"panel", "clips"}, {"target", "tracks"}, {"before", nullptr}}, ""},
      {{{"operation", "resizeSplit"}, {"path", json::array()}, {"size", {{"FixedSecond", 300}}}}, ""},
      {{{"operation", "setStackOpen"}, {"panel", "tracks"}, {"open", false}},
       "source panel is not present in the docking layout"},
      {{{"operation", "resizeStack"}, {"panel", "tracks"}, {"height", nullptr}},
       "source panel is not present in the docking layout"},
      {{{"operation", "move"}, {"panel", "tracks"}, {"target", "canvas"}, {"zone", "left"}, {"before", "clips"}},
       "before only applies to a center move"},
      {{{"operation", "close"}, {"panel", "mixer"}}, "Unknown panel: mixer"},
  };
  for (const Step& step : steps) {
    const json reply = dock(program, "ui.dock", step.params);
    if (step.error.empty()) {
      EXPECT_EQ(reply["ok"], true) << step.params << " " << reply;
      EXPECT_EQ(reply["result"]["docking"], program.call("ui.inspect")["result"]["ui"]["docking"]);
    } else {
      EXPECT_EQ(reply["error"], step.error) << step.params;
    }
  }
  // A closed panel's flag follows, and the reset keeps a flag that is off.
  json reply = dock(program, "ui.dock", {{"operation", "close"}, {"panel", "clips"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_clip_list"], false);
  reply = dock(program, "ui.dock.reset", json::object());
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_TRUE(hides(reply["result"]["docking"], "clips"));
  EXPECT_TRUE(hides(reply["result"]["docking"], "history"));
  // The Window menu's entry runs the same reset.
  ASSERT_EQ(dock(program, "ui.dock", {{"operation", "float"}, {"panel", "tracks"}, {"rect", {40, 60, 220, 300}}})["ok"],
            true);
  reply = program.call("ui.menu.invoke", {{"path", "Window > Reset Panel Layout"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["result"]["invoked"], "ui.dock.reset");
  const json reset_layout = program.call("ui.inspect")["result"]["ui"]["docking"];
  EXPECT_TRUE(hides(reset_layout, "clips"));
  EXPECT_EQ(reset_layout["layout"]["floating"], json::array()) << "tracks is docked again; the floating panels are off";

  // A toggle reaches the layout in the next frame the dock area draws.
  const auto history_hidden_after_frames = [&program](bool hidden) {
    json ui_now;
    for (int i = 0; i < 200; ++i) {
      ui_now = program.call("ui.inspect")["result"]["ui"];
      if (hides(ui_now["docking"], "history") == hidden) break;
    }
    return hides(ui_now["docking"], "history") && ui_now["show_undo_history"] == false;
  };
  ASSERT_EQ(dock(program, "window.undo_history", json::object())["result"], (json{{"value", true}}));
  EXPECT_FALSE(history_hidden_after_frames(false));
  ASSERT_EQ(dock(program, "window.undo_history", json::object())["result"], (json{{"value", false}}));
  EXPECT_TRUE(history_hidden_after_frames(true));

  // The history toggle reaches the layout at the next dock change (the dock
  // area applies it at the end of its frame once it draws).
  ASSERT_EQ(dock(program, "window.undo_history", json::object())["result"], (json{{"value", true}}));
  reply = dock(program, "ui.dock", {{"operation", "activate"}, {"panel", "canvas"}});
  EXPECT_FALSE(hides(reply["result"]["docking"], "history"));
  ASSERT_EQ(dock(program, "window.undo_history", json::object())["result"], (json{{"value", false}}));
  reply = dock(program, "ui.dock", {{"operation", "activate"}, {"panel", "canvas"}});
  EXPECT_TRUE(hides(reply["result"]["docking"], "history"));
  EXPECT_EQ(program.call("ui.inspect")["result"]["ui"]["show_undo_history"], false);

  // The Mix window's refusals.
  ASSERT_EQ(dock(program, "window.mix", json::object())["ok"], true);
  EXPECT_EQ(dock(program, "ui.dock", {{"operation", "move"}, {"panel", "clips"}, {"target", "tracks"}})["error"],
            "Clips and MIDI panels belong to the Edit window");
  EXPECT_EQ(dock(program, "ui.dock.reset", {{"panel", "midi"}})["error"],
            "Clips and MIDI panels belong to the Edit window");
  reply = dock(program, "ui.dock", {{"operation", "close"}, {"panel", "tracks"}});
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["result"]["docking"], program.call("ui.inspect")["result"]["ui"]["mix_docking"]);
  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
}

TEST(DesktopWindow, UiSetOverTheControlChannel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  json kept;
  {
    Program program(config.path);
    ASSERT_TRUE(program.running());
    // Once the dock area has drawn, the layout follows the panel flags (the
    // MIDI editor's place is kept among the hidden panels).
    json before;
    for (int i = 0; i < 200 && (before.is_null() || before["docking"]["hidden"].empty()); ++i)
      before = program.call("ui.inspect")["result"]["ui"];
    struct Refusal {
      json params;
      std::string error;
    };
    const Refusal refusals[] = {
        {{{"track_tint", 1e39}}, "bad ui state: invalid value: floating point `1e39`, expected a number in range"},
        {{{"window_size", {1e39, 700}}, {"window_maximized", true}},
         "bad ui state: invalid value: floating point `1e39`, expected a number in range"},
        {{{"workspace_dir", std::string(4194304, 'w')}},
         "bad ui state: the settings document would pass its size limit of 4194304 bytes"},
        {{{"mix_docking", before["docking"]}}, "Clips and MIDI panels belong to the Edit window"},
    };
    for (const Refusal& r : refusals) {
      const json reply = program.call("ui.set", r.params);
      EXPECT_EQ(reply["error"], r.error);
    }
    // The window's own members follow the window system (it may zoom the
    // window to its monitor meanwhile); the rest stays as it was.
    json after = program.call("ui.inspect")["result"]["ui"];
    json unchanged = before;
    for (const char* live : {"window_maximized", "window_size", "ui_scale"}) {
      after.erase(live);
      unchanged.erase(live);
    }
    EXPECT_EQ(after, unchanged) << "a refused state changes nothing";

    json reply = program.call("ui.set", {{"show_about", 1}});
    EXPECT_TRUE(reply["error"].get<std::string>().starts_with("bad ui state: ")) << reply;
    reply = program.call("ui.set", {{"track_tint", 0.85},
                                    {"show_about", true},
                                    {"window", "Mix"},
                                    {"recent_sessions", {"/tmp/a.dravel"}},
                                    {"edit_views", json::array()}});
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["result"]["ui"]["track_tint"], 0.8500000238418579);
    ASSERT_EQ(dock(program, "ui.dock", {{"operation", "close"}, {"panel", "tracks"}})["ok"], true);
    kept = program.call("ui.inspect")["result"]["ui"];
    EXPECT_EQ(kept["window"], "Mix");
    EXPECT_EQ(program.call("app.quit")["result"], json::object());
    EXPECT_EQ(program.wait(), 0);
  }
  // A restart reads the same state back, but for the members that follow
  // the live window.
  Program again(config.path);
  ASSERT_TRUE(again.running());
  json restored = again.call("ui.inspect")["result"]["ui"];
  for (const char* live : {"window_maximized", "window_size", "ui_scale"}) {
    restored.erase(live);
    kept.erase(live);
  }
  EXPECT_EQ(restored, kept);
  EXPECT_EQ(again.call("app.quit")["result"], json::object());
  EXPECT_EQ(again.wait(), 0);
}

}  // namespace control_test

namespace control_test {

// The Bounce Mix dialog opened from the menu and confirmed with Enter; the
// quit shortcut held back by the Unsaved Changes prompt.
TEST(DesktopWindow, DialogsOverTheControlChannel) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir config;
  TempDir work;
  Program program(config.path);
  ASSERT_TRUE(program.running());
  // A saved session: the bounce proposes its own folder.
  const json saved = program.call(
      "engine.execute", {{"command", "session.save_as"}, {"params", {{"path", (work.path / "s.dravel").string()}}}});
  ASSERT_EQ(saved["ok"], true) << saved;

  const json invoked = program.call("ui.menu.invoke", {{"path", "File > Bounce Mix..."}});
  ASSERT_EQ(invoked["ok"], true) << invoked;
  EXPECT_EQ(invoked["result"]["dialog"], "bounce");
  EXPECT_EQ(program.call("ui.inspect")["result"]["dialog"], "bounce");
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
  const json done = poll(program, "ui.inspect", [](const json& r) {
    return r["status"].is_string() && r["status"].get<std::string>().starts_with("Bounced ");
  });
  EXPECT_TRUE(done["status"].get<std::string>().starts_with("Bounced ")) << done["status"];
  EXPECT_EQ(done["dialog"], nullptr);
  bool written = false;
  for (const auto& e : fs::directory_iterator(work.path))
    written |= e.path().filename().string().ends_with(" Bounce.wav");
  EXPECT_TRUE(written);

  // Unsaved changes: the quit shortcut opens the prompt instead of quitting.
  ASSERT_EQ(program.call("engine.execute", {{"command", "track.new"}, {"params", json::object()}})["ok"], true);
  ASSERT_EQ(program.call("ui.key", {{"key", "Q"}, {"cmd", true}})["ok"], true);
  const json prompt = poll(program, "ui.inspect", [](const json& r) { return r["dialog"] == "save_changes"; });
  EXPECT_EQ(prompt["dialog"], "save_changes");
  ASSERT_EQ(program.call("ui.key", {{"key", "Escape"}})["ok"], true);
  const json closed = poll(program, "ui.inspect", [](const json& r) { return r["dialog"].is_null(); });
  EXPECT_EQ(closed["dialog"], nullptr);
  EXPECT_TRUE(program.running());

  EXPECT_EQ(program.call("app.quit")["result"], json::object());
  EXPECT_EQ(program.wait(), 0);
}

}  // namespace control_test
