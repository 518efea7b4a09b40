// Closing the main window the way a window manager asks for it: a
// WM_DELETE_WINDOW message from another X11 client. With unsaved changes the
// program stays and asks; "Don't Save" and "Save" each end it as they say.
// The saved session also carries a plug-in state set over the control
// channel into the running program, byte for byte.

#include <signal.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "desktop_program.hpp"
#include "scoped_env.hpp"

namespace close_window_test {

using namespace window_test_support;

// A window's 32-bit property as a number, when it has one.
std::optional<long> cardinal_property(Display* display, Window window, Atom property) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<long> value;
  if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 32 && items == 1)
    value = *reinterpret_cast<long*>(data);
  if (data) XFree(data);
  return value;
}

std::string utf8_property(Display* display, Window window, Atom property, Atom utf8) {
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string text;
  if (XGetWindowProperty(display, window, property, 0, 1024, False, utf8, &type, &format, &items, &after, &data) ==
          Success &&
      data && format == 8)
    text.assign(reinterpret_cast<const char*>(data), items);
  if (data) XFree(data);
  return text;
}

// Asks the main window of the process `pid` to close, as a window manager
// does when its close button is pressed; false when no such window shows.
bool send_delete_window(int pid) {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return false;
  const Atom net_pid = XInternAtom(display, "_NET_WM_PID", False);
  const Atom net_name = XInternAtom(display, "_NET_WM_NAME", False);
  const Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
  const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
  const Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
  bool sent = false;
  // Top-level windows, and their children where a window manager reparents.
  std::vector<Window> todo{DefaultRootWindow(display)};
  for (int level = 0; level < 3 && !sent; ++level) {
    std::vector<Window> next;
    for (Window parent : todo) {
      Window root = 0, up = 0, *children = nullptr;
      unsigned int n = 0;
      if (!XQueryTree(display, parent, &root, &up, &children, &n)) continue;
      for (unsigned int i = 0; i < n && !sent; ++i) {
        const Window w = children[i];
        next.push_back(w);
        if (cardinal_property(display, w, net_pid) != pid) continue;
        if (!utf8_property(display, w, net_name, utf8).ends_with("Vavaruz Audio")) continue;
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = protocols;
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(delete_window);
        e.xclient.data.l[1] = CurrentTime;
        sent = XSendEvent(display, w, False, NoEventMask, &e) != 0;
      }
      if (children) XFree(children);
    }
    todo = std::move(next);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return sent;
}

// The user-interface inspection once `done` holds, or the last answer (null
// once the program has gone).
template <class Done>
json inspect_when(Program& program, Done done) {
  json r;
  for (int i = 0; i < 600; ++i) {
    r = program.call("ui.inspect")["result"];
    if (r.is_null() || done(r)) break;
  }
  return r;
}

// Sends the close and waits for the Unsaved Changes prompt; the program is
// still there to answer.
void close_and_expect_prompt(Program& program) {
  ASSERT_TRUE(send_delete_window(program.pid())) << "no main window of the program";
  const json asked = inspect_when(program, [](const json& r) { return r["dialog"] == "save_changes"; });
  ASSERT_TRUE(asked.is_object()) << "the program ended on the close without asking";
  ASSERT_EQ(asked["dialog"], "save_changes");
  // It holds: the next frames keep the program and its prompt.
  for (int i = 0; i < 5; ++i) ASSERT_EQ(program.call("ui.inspect")["result"]["dialog"], "save_changes");
}

std::string base64_encode(const std::string& bytes) {
  static const char* chars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    for (int k = 18; k >= 0; k -= 6) out += chars[(v >> k) & 63];
  }
  if (i + 1 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16;
    out += {chars[(v >> 18) & 63], chars[(v >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {chars[(v >> 18) & 63], chars[(v >> 12) & 63], chars[(v >> 6) & 63], '='};
  }
  return out;
}

// The DPF gain's saved state ("DRV3", the length of the text that follows,
// then the parameters as NUL-ended texts) with its gain value replaced;
// empty when the state does not read so.
std::string gain_state_at(std::string state, const std::string& value) {
  const std::string key = std::string("gain") + '\0';
  const auto at = state.find(key);
  if (!state.starts_with("DRV3") || state.size() < 8 || at == std::string::npos) return {};
  const auto end = state.find('\0', at + key.size());
  if (end == std::string::npos) return {};
  const std::size_t old_size = end - (at + key.size());
  state.replace(at + key.size(), old_size, value);
  std::uint32_t length = 0;
  for (int k = 0; k < 4; ++k) length |= std::uint32_t((unsigned char)state[4 + k]) << (8 * k);
  length = std::uint32_t(length + value.size() - old_size);
  for (int k = 0; k < 4; ++k) state[4 + k] = char((length >> (8 * k)) & 0xFF);
  return state;
}

json execute_ok(Program& program, const std::string& command, json params = json::object()) {
  const json r = execute(program, command, std::move(params));
  EXPECT_EQ(r["ok"], true) << command << ": " << r;
  return r["result"];
}

TEST(DesktopClose, TheWindowCloseAsksAndDontSaveQuits) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  Program program(dir.path / "config");
  ASSERT_TRUE(program.running());
  execute_ok(program, "track.new", {{"name", "Vocals"}});
  close_and_expect_prompt(program);
  // Don't Save, then Cancel and Save: three back from the end; Space
  // presses the focused button.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(program.call("ui.key", {{"key", "Tab"}, {"shift", true}})["ok"], true);
  ASSERT_EQ(program.call("ui.key", {{"key", "Space"}})["ok"], true);
  EXPECT_EQ(program.wait(), 0);
}

TEST(DesktopClose, SaveOnTheCloseKeepsEditsAndAPluginStateSetByCommand) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  TempDir dir;
  fs::create_directories(dir.path / "home");
  // Only the DPF test plug-ins: a private HOME and these folders.
  const test_support::ScopedEnv home("HOME", (dir.path / "home").string());
  const test_support::ScopedEnv clap("CLAP_PATH", DRAVELIN_DPF_CLAP_DIR);
  const test_support::ScopedEnv vst3("VST3_PATH", DRAVELIN_DPF_VST3_DIR);
  const fs::path session = dir.path / "song" / "Song.dravel";
  ASSERT_TRUE(save_demo_session(session));
  // With audio (a silent clock where there is no device): the plug-in runs
  // live in the program.
  Program program(dir.path / "config", {session.string()}, true);
  ASSERT_TRUE(program.running());
  const json track = program.call("session.inspect")["result"]["tracks"][0]["id"];
  ASSERT_TRUE(track.is_number()) << "the demo session has no track";
  const json plugins = execute_ok(program, "engine.vst3_plugins");
  std::string gain;
  for (const json& p : plugins)
    if (p["name"] == "DPF Gain") gain = p["id"];
  ASSERT_FALSE(gain.empty()) << plugins;
  execute_ok(program, "mix.insert", {{"track", track}, {"slot", 0}, {"plugin", gain}});
  // The live instance is made on a thread of its own after the change; its
  // own state is what a save stores once it is there.
  const auto stored_state = [&] {
    const json doc = read_json(session);
    const json t = track_by_id(doc, track.get<std::uint64_t>());
    // Until the live instance is there, a save stores the insert without a
    // state (a const json's [] on a missing key is undefined).
    const json::json_pointer state("/mixer/inserts/0/state");
    return t.is_object() && t.contains(state) ? t.at(state) : json();
  };
  json own;
  for (int i = 0; i < 300 && !own.is_string(); ++i) {
    execute_ok(program, "session.save");
    own = stored_state();
  }
  ASSERT_TRUE(own.is_string()) << "no state stored for the live plug-in";
  const std::string set_by_command = gain_state_at(base64_decode(own.get<std::string>()), "-6");
  ASSERT_FALSE(set_by_command.empty()) << "the gain's state has no gain value";

  // Another state set by command: it reaches the live instance, so the next
  // save stores exactly it instead of the instance's own.
  execute_ok(program, "mix.insert_state", {{"track", track}, {"slot", 0}, {"state", base64_encode(set_by_command)}});
  for (int i = 0; i < 5; ++i) program.call("ui.inspect");
  execute_ok(program, "track.new", {{"name", "Kept"}});
  close_and_expect_prompt(program);
  // Enter is the prompt's primary button, "Save".
  ASSERT_EQ(program.call("ui.key", {{"key", "Enter"}})["ok"], true);
  EXPECT_EQ(program.wait(), 0);

  const json doc = read_json(session);
  ASSERT_TRUE(doc.is_object());
  bool kept = false;
  for (const json& t : doc["tracks"]) kept |= t["name"] == "Kept";
  EXPECT_TRUE(kept) << "the edit before the close was not saved";
  const json saved = stored_state();
  ASSERT_TRUE(saved.is_string());
  EXPECT_EQ(base64_decode(saved.get<std::string>()), set_by_command);
}

// A termination signal is the system or a terminal ending the program, not
// the user at the window: it ends without asking, and the exit keeps the
// unsaved work as an autosave. A hang-up (the terminal closed, the ssh
// session dropped) and Ctrl+\ (quit) are one too; a bounce running then
// leaves its file written or none, and no temporary file.
TEST(DesktopClose, ATerminationSignalEndsWithoutAskingAndAutosaves) {
  if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display (scripts/test runs these under xvfb-run)";
  for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(sig);
    TempDir dir;
    Program program(dir.path / "config");
    ASSERT_TRUE(program.running());
    execute_ok(program, "track.new", {{"name", "Vocals"}});
    // Ten minutes of bouncing: running when the signal comes, on all but a
    // very fast machine.
    const fs::path mix = dir.path / "mix.wav";
    execute_ok(program, "file.bounce_mix", {{"path", mix.string()}, {"start", 0}, {"end", {{"seconds", 600}}}});
    ASSERT_EQ(::kill(program.pid(), sig), 0);
    const json last = inspect_when(program, [](const json& r) { return r["dialog"] == "save_changes"; });
    ASSERT_TRUE(last.is_null()) << "the program asked instead of ending: " << last;
    EXPECT_EQ(program.wait(), 0);
    bool autosaved = false;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(dir.path / "config" / "Autosave", ec), end; !ec && it != end;
         it.increment(ec))
      autosaved |= it->is_regular_file();
    EXPECT_TRUE(autosaved) << "the unsaved work was not autosaved";
    for (const auto& entry : fs::directory_iterator(dir.path))
      EXPECT_FALSE(entry.path().filename().string().starts_with("mix.wav.part")) << entry.path();
  }
}

}  // namespace close_window_test
