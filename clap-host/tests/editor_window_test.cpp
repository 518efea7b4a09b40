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
    std::vector<std::string> shown;
    for (int i = 0; i < 500 && shown.empty(); ++i) {
      (void)frame(*plugin, *editor);
      shown = windows_named(name);
    }
    ASSERT_EQ(shown.size(), 1u) << "no editor window on the X server";
    // Drawn, as the X server shows it: more than a few colours.
    int colours = 0;
    for (int i = 0; i < 300 && colours <= 16; ++i) {
      (void)frame(*plugin, *editor);
      if (i % 10 == 9)
        colours = std::atoi(output_of("import", {"-window", shown.front(), "-format", "%k", "info:"}).c_str());
    }
    EXPECT_GT(colours, 16) << "the editor drew nothing";

    // A drag downwards on a knob turns it; the editor reports the change from
    // the plug-in's next blocks, inside one gesture.
    const std::string win = shown.front();
    ASSERT_EQ(std::system(("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y) +
                           " mousedown 1")
                              .c_str()),
              0);
    std::vector<dsp::ParamChange> changes;
    bool held = false;
    for (int step = 1; step <= 10; ++step) {
      (void)std::system(
          ("xdotool mousemove --window " + win + " " + std::to_string(x) + " " + std::to_string(y + 3 * step)).c_str());
      for (int i = 0; i < 3; ++i) {
        for (auto& c : frame(*plugin, *editor)) changes.push_back(std::move(c));
        held = held || editor->in_gesture();
      }
    }
    ASSERT_EQ(std::system("xdotool mouseup 1"), 0);
    for (int i = 0; i < 100 && editor->in_gesture(); ++i)
      for (auto& c : frame(*plugin, *editor)) changes.push_back(std::move(c));
    EXPECT_FALSE(changes.empty()) << "the drag changed nothing";
    EXPECT_TRUE(held) << "no gesture while the button was held";
    EXPECT_FALSE(editor->in_gesture());

    editor->close_editor();
    EXPECT_FALSE(editor->is_open());
    for (int i = 0; i < 50 && !windows_named(name).empty(); ++i) (void)frame(*plugin, *editor);
    EXPECT_TRUE(windows_named(name).empty()) << "the editor window stayed";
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
  EXPECT_TRUE(windows_named(plugins.front().name).empty());
  EXPECT_LE(thread_count(), threads);
  EXPECT_LT(resident_kib() - memory, 8 * 1024) << "twenty editors kept their memory";
}

}  // namespace editor_window_test
