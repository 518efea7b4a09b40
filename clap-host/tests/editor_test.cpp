/*
 * Drives the gain fixture's editor through the host and compares the calls the plug-in logged with
 * the ones expected. Each test makes a Gain, which sets the environment, rescans and creates the
 * plug-in; control then makes the fixture act as if its user or its own code had asked for
 * something. The host acts on such requests when take_param_changes is called, so that call serves
 * as the service step.
 */
#include "clap_host/clap_host.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "clap_test_support.hpp"

namespace editor_test {

namespace fs = std::filesystem;
namespace dsp = dravelin::dsp;
using clap_test_support::CallLog;
using clap_test_support::EnvVar;
using clap_test_support::TempDir;

constexpr const char* kGainId = "clap:dravelin.test.gain";

// The gain fixture found through the catalogue, with the editor switches of
// `mode`.
struct Gain {
  // Member order matters: the folder must exist before HOME is set to it, and in destruction the
  // editor and the plug-in go before the variables are restored.
  TempDir home;
  EnvVar home_var{"HOME", home.path().string()};
  EnvVar path_var{"CLAP_PATH", clap_test_support::kFixtures.string()};
  EnvVar mode_var;
  dsp::ProcessorPtr plugin;
  std::unique_ptr<dsp::EditorHandle> editor;

  // The mode is set before the plug-in is created. An unfound plug-in leaves both pointers null,
  // which the tests assert on.
  explicit Gain(const std::string& mode = "") : mode_var(clap_test_support::kModeVar, mode) {
    dravelin::clap_host::rescan();
    plugin = dravelin::clap_host::create(kGainId);
    if (plugin) editor = plugin->editor_handle();
  }
  void control(const char* command) const { clap_test_support::control(clap_test_support::kGainFile, command); }
  void process() {
    std::vector<std::vector<float>> audio(2, std::vector<float>(16, 0.0f));
    plugin->process(audio, 16);
  }
};

// The first opening creates, scales, titles and shows the window; a second one on an open editor
// only shows it again.
TEST(ClapEditor, OpenShowsOnceCreated) {
  // Declared before the Gain, since only plug-ins created during its scope write to the log.
  CallLog calls;
  Gain g;
  ASSERT_TRUE(g.plugin && g.editor);
  EXPECT_FALSE(g.editor->is_open());
  ASSERT_TRUE(g.editor->open_editor());
  EXPECT_EQ(calls.with("gui"), (std::vector<std::string>{"gui is_api_supported x11 1", "gui create x11 1",
                                                         "gui set_scale 1", "gui title Test Gain", "gui show"}));
  EXPECT_TRUE(g.editor->is_open());
  calls.clear();
  ASSERT_TRUE(g.plugin->open_editor());
  EXPECT_EQ(calls.with("gui"), std::vector<std::string>{"gui show"});
  g.plugin->close_editor();
  EXPECT_FALSE(g.editor->is_open());
  g.editor->close_editor();  // nothing open: harmless
  EXPECT_EQ(calls.with("gui"), (std::vector<std::string>{"gui show", "gui destroy"}));
}

// A missing X11 window type stops the opening before anything is created, while a failed show must
// destroy the editor already created.
TEST(ClapEditor, RefusalsAndTheirTexts) {
  struct Row {
    std::string mode;
    std::string error;
    std::vector<std::string> gui_calls;
  };
  const std::vector<Row> rows = {
      {"no_x11",
       "this plugin offers only an embedded editor, which Dravelin hosts on Windows only",
       {"gui is_api_supported x11 1"}},
      {"show_fails",
       "the plugin could not show its editor",
       {"gui is_api_supported x11 1", "gui create x11 1", "gui set_scale 1", "gui title Test Gain", "gui show",
        "gui destroy"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.mode);
    CallLog calls;
    Gain g(row.mode);
    ASSERT_TRUE(g.editor);
    auto opened = g.editor->open_editor();
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), row.error);
    EXPECT_FALSE(g.editor->is_open());
    EXPECT_EQ(calls.with("gui"), row.gui_calls);
  }
  // Without the extension there is no handle at all, and the processor answers for itself.
  Gain none("no_gui");
  ASSERT_TRUE(none.plugin);
  EXPECT_EQ(none.editor, nullptr);
  EXPECT_EQ(none.plugin->open_editor().error(), "this plugin has no editor");
  none.plugin->close_editor();
}

TEST(ClapEditor, ServiceActsOnThePluginsRequests) {
  CallLog calls;
  Gain g;
  ASSERT_TRUE(g.editor->open_editor());
  calls.clear();
  // Hiding does not destroy: is_open turns false, and the later show needs no new create.
  g.control("request_hide");
  EXPECT_TRUE(g.editor->take_param_changes().empty());
  EXPECT_FALSE(g.editor->is_open());
  g.control("request_show");
  g.control("callback");
  g.editor->take_param_changes();
  EXPECT_TRUE(g.editor->is_open());
  // The callback runs before the show, although the show was asked for first.
  EXPECT_EQ(calls.lines(), (std::vector<std::string>{"gui hide", "on_main_thread", "gui show"}));
  // The close button: the host destroys the editor at the next service.
  calls.clear();
  g.control("closed");
  EXPECT_TRUE(g.editor->is_open());
  g.editor->take_param_changes();
  EXPECT_FALSE(g.editor->is_open());
  EXPECT_EQ(calls.lines(), std::vector<std::string>{"gui destroy"});
}

TEST(ClapEditor, ParameterChangesFromTheEditor) {
  Gain g;
  ASSERT_TRUE(g.editor);
  g.control("report 1 -3");
  g.control("report 3 1.6");
  g.control("report 99 1");  // unknown to the descriptor
  g.control("report 1 50");  // clamped to the range
  g.control("report 2 0.7");
  g.process();
  // Each parameter appears once, at the place of its first report and with its last value: "1"
  // goes from -3 to 50, clamped to 12. The values 1.6 and 0.7 arrive as 2 and 1.
  const auto changes = g.editor->take_param_changes();
  EXPECT_EQ(changes, (std::vector<dsp::ParamChange>{{"1", 12.0f}, {"3", 2.0f}, {"2", 1.0f}}));
  // The meter the gain writes at every block is no edit.
  g.process();
  EXPECT_TRUE(g.editor->take_param_changes().empty());
}

TEST(ClapEditor, HandlesOutliveTheProcessorHarmlessly) {
  CallLog calls;
  Gain g;
  ASSERT_TRUE(g.editor->open_editor());
  auto state = g.plugin->state_handle();
  ASSERT_TRUE(state);
  g.control("report 1 -6");
  g.process();
  // The user-interface thread uses the handles while another thread holds
  // the processor.
  std::thread ui([&] {
    EXPECT_TRUE(g.editor->is_open());
    EXPECT_EQ(g.editor->take_param_changes(), (std::vector<dsp::ParamChange>{{"1", -6.0f}}));
    EXPECT_TRUE(state->save_state().has_value());
  });
  ui.join();
  // This change is still waiting when the processor goes, and must be dropped rather than
  // delivered.
  g.control("report 1 -9");
  g.process();
  calls.clear();
  g.plugin.reset();
  // The editor has to be destroyed first, before the rest of the plug-in is torn down.
  EXPECT_EQ(calls.lines().front(), "gui destroy");
  EXPECT_FALSE(g.editor->is_open());
  EXPECT_TRUE(g.editor->take_param_changes().empty());
  EXPECT_EQ(g.editor->open_editor().error(), "this plugin has no editor");
  EXPECT_EQ(state->save_state(), std::nullopt);
}

}  // namespace editor_test
