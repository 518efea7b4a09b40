// Debian's DPF-made CLAP editors (zam-plugins' ZamComp and ZamEQ2) on a real
// X server: the host's timers drive them, so they open as windows of their
// own, draw, take a drag of the pointer (the change arrives as one gesture)
// and close again, twenty times over without leaving threads or windows
// behind. Run by the window tests on a display of their own.

#include <dirent.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "clap_host/clap_host.hpp"
#include "clap_test_support.hpp"
#include "tool_run.hpp"

namespace editor_window_test {

namespace fs = std::filesystem;
namespace dsp = dravelin::dsp;
using clap_test_support::EnvVar;
using clap_test_support::TempDir;

// What an X tool printed on standard output ("" when it is missing or failed).
std::string output_of(std::string_view tool, std::vector<std::string> args) {
  const auto program = dravelin::tool_run::find_tool(tool);
  if (!program) return {};
  return dravelin::tool_run::run_tool(*program, std::move(args)).value_or("");
}

// The mapped top-level windows of this process's X connection named `name`
// (their identifiers).
std::vector<std::string> windows_named(const std::string& name) {
  std::vector<std::string> ids;
  std::istringstream tree(output_of("xwininfo", {"-root", "-tree"}));
  for (std::string line; std::getline(tree, line);) {
    const std::size_t at = line.find_first_not_of(' ');
    if (at == std::string::npos || line.compare(at, 2, "0x") != 0) continue;
    if (line.find("\"" + name + "\"") == std::string::npos) continue;
    const std::string id = line.substr(at, line.find(' ', at) - at);
    if (output_of("xwininfo", {"-id", id}).find("Map State: IsViewable") != std::string::npos) ids.push_back(id);
  }
  return ids;
}

// Runs xdotool with these arguments; true when it ran and succeeded. A move
// given --sync returns once the X server has moved the pointer, so every
// press or release sent before it has reached the window under the pointer.
bool xdotool(std::vector<std::string> args) {
  const auto program = dravelin::tool_run::find_tool("xdotool");
  return program && dravelin::tool_run::run_quiet(*program, std::move(args));
}

bool pointer_to(const std::string& window, int x, int y) {
  return xdotool({"mousemove", "--sync", "--window", window, std::to_string(x), std::to_string(y)});
}

std::size_t thread_count() {
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/task")) n += e.is_directory() ? 1 : 0;
  return n;
}

// One frame of the user-interface thread and one block of the audio thread.
std::vector<dsp::ParamChange> frame(dsp::Processor& plugin, dsp::EditorHandle& editor) {
  std::vector<std::vector<float>> audio(2, std::vector<float>(256, 0.0f));
  plugin.process(audio, 256);
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return editor.take_param_changes();
}

TEST(ClapEditorWindow, ZamEditorsOpenDrawTakeADragAndClose) {
  if (!std::getenv("DRAVELIN_CLAP_EDITOR_TEST") || !std::getenv("DISPLAY"))
    GTEST_SKIP() << "runs with the window tests, on a display of its own";
  struct Plugin {
    std::string name, id;
    int knob_x, knob_y;  // a knob in the editor (ZamComp's Threshold, ZamEQ2's low band gain)
  };
  const std::vector<Plugin> plugins = {{"ZamComp", "clap:com.zamaudio.ZamComp", 212, 68},
                                       {"ZamEQ2", "clap:com.zamaudio.ZamEQ2", 112, 73}};
  TempDir home;
  fs::create_directories(home / "clap");
  for (const Plugin& p : plugins) {
    const std::string& name = p.name;
    const fs::path real = fs::path("/usr/lib/clap") / (name + ".clap");
    if (!fs::exists(real)) GTEST_SKIP() << "Debian's zam-plugins is not installed (" << real << ")";
    fs::create_symlink(real, home / "clap" / (name + ".clap"));
  }
  const EnvVar home_var("HOME", home.path().string());
  const EnvVar path_var("CLAP_PATH", (home / "clap").string());
  (void)dravelin::clap_host::rescan();

  for (const auto& [name, id, x, y] : plugins) {
    SCOPED_TRACE(name);
    dsp::ProcessorPtr plugin = dravelin::clap_host::create(id);
    ASSERT_NE(plugin, nullptr);
    plugin->prepare(256, 2, 48000.0f);
    std::unique_ptr<dsp::EditorHandle> editor = plugin->editor_handle();
    ASSERT_NE(editor, nullptr);

    const auto opened = editor->open_editor();
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_TRUE(editor->is_open());
    // The frames go on until the X server maps the window and shows it
    // drawn (more than a few colours), however slowly a loaded machine gets
    // there.
    std::vector<std::string> shown;
    while (shown.empty()) {
      (void)frame(*plugin, *editor);
      shown = windows_named(name);
    }
    ASSERT_EQ(shown.size(), 1u) << "more than one editor window";
    const std::string win = shown.front();
    const auto colours = [&] {
      return std::atoi(output_of("import", {"-window", win, "-format", "%k", "info:"}).c_str());
    };
    while (colours() <= 16)
      for (int j = 0; j < 10; ++j) (void)frame(*plugin, *editor);

    // A drag downwards on a knob turns it; the editor reports the change from
    // the plug-in's next blocks, inside one gesture. The pointer is held down
    // until the gesture has begun, then moved and let go, and the frames go
    // on until the editor has ended the gesture.
    ASSERT_TRUE(pointer_to(win, x, y));
    ASSERT_TRUE(xdotool({"mousedown", "1"}));
    ASSERT_TRUE(pointer_to(win, x, y + 3));
    std::vector<dsp::ParamChange> changes;
    const auto take = [&] {
      for (auto& c : frame(*plugin, *editor)) changes.push_back(std::move(c));
    };
    while (!editor->in_gesture()) take();
    for (int step = 2; step <= 10; ++step) {
      ASSERT_TRUE(pointer_to(win, x, y + 3 * step));
      for (int i = 0; i < 3; ++i) take();
    }
    ASSERT_TRUE(xdotool({"mouseup", "1"}));
    ASSERT_TRUE(pointer_to(win, x + 40, y + 40));
    while (editor->in_gesture()) take();
    EXPECT_FALSE(changes.empty()) << "the drag changed nothing";

    editor->close_editor();
    EXPECT_FALSE(editor->is_open());
    while (!windows_named(name).empty()) (void)frame(*plugin, *editor);
  }

  // Twenty more openings and closings leave no window and no thread behind.
  dsp::ProcessorPtr plugin = dravelin::clap_host::create(plugins.front().id);
  ASSERT_NE(plugin, nullptr);
  std::unique_ptr<dsp::EditorHandle> editor = plugin->editor_handle();
  ASSERT_NE(editor, nullptr);
  const auto resident_kib = [] {
    long pages = 0, resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
      if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
      std::fclose(f);
    }
    return resident * (::sysconf(_SC_PAGESIZE) / 1024);
  };
  const auto cycle = [&] {
    ASSERT_TRUE(editor->open_editor());
    (void)frame(*plugin, *editor);
    editor->close_editor();
    (void)frame(*plugin, *editor);
  };
  cycle();  // the first opening loads what every later one shares
  const std::size_t threads = thread_count();
  const long memory = resident_kib();
  for (int round = 0; round < 20; ++round) cycle();
  // The last window goes once the X server has taken the plug-in's request.
  while (!windows_named(plugins.front().name).empty()) (void)frame(*plugin, *editor);
  EXPECT_LE(thread_count(), threads);
  EXPECT_LT(resident_kib() - memory, 8 * 1024) << "twenty editors kept their memory";
}

}  // namespace editor_window_test
