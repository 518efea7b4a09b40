// The command line, the files it names, and the frame's failure guard.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <stdlib.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "dravelin_desktop/startup.hpp"
#include "common/log.hpp"
#include "ui/lib/app.hpp"

namespace startup_args_test {

namespace startup = dravelin::desktop::startup;

// The whole text must be a decimal number from 0 to 65535. One leading plus and leading zeros are
// accepted, so "000080" is 80. A minus sign, a lone sign or trailing letters give no port, and a
// number too long for 32 bits is refused, not wrapped.
TEST(StartupPort, Texts) {
  // clang-format off
  const std::vector<std::pair<std::string, std::optional<std::uint16_t>>> cases = {
      {"7979", 7979}, {"+80", 80},   {"0", 0},           {"65535", 65535}, {"65536", std::nullopt},
      {"", std::nullopt}, {"+", std::nullopt}, {"-", std::nullopt}, {"-1", std::nullopt}, {"80a", std::nullopt},
      {"000080", 80}, {"99999999999", std::nullopt},
  };
  // clang-format on
  for (const auto& [text, port] : cases) EXPECT_EQ(startup::parse_port(text), port) << text;
}

TEST(StartupCommandLine, FlagsPortAndFiles) {
  struct Case {
    std::vector<std::string> args;
    // The value of DRAVELIN_CONTROL_PORT, or nothing when it is not set.
    std::optional<std::string_view> env;
    std::optional<std::uint16_t> port;
    std::vector<std::string> files;
    // Has a default, so rows that do not ask for the version can leave it out.
    bool version = false;
  };
  // The first --control counts, and the environment steps in only when the command line gives no
  // valid port. The argument after --control is always taken as its value, so "x" or "65536" does
  // not end up among the files. Unknown options are dropped, and the files after them are still
  // kept.
  const std::vector<Case> cases = {
      {{"--control", "7979", "--control", "8000"}, std::nullopt, 7979, {}},
      {{"--control", "x"}, "7000", 7000, {}},
      {{"--control", "65536"}, std::nullopt, std::nullopt, {}},
      {{"--control", "+80"}, std::nullopt, 80, {}},
      {{"--control", "7979", "a.wav"}, std::nullopt, 7979, {"a.wav"}},
      {{"--foo", "a.wav", "-x", "-v"}, std::nullopt, std::nullopt, {"a.wav"}},
      {{"file.dravel", "--version"}, std::nullopt, std::nullopt, {"file.dravel"}, true},
      {{"-V", "--demo"}, std::nullopt, std::nullopt, {}, true},
  };
  for (const Case& c : cases) {
    const startup::CommandLine line = startup::parse_command_line(c.args, c.env);
    EXPECT_EQ(line.control_port, c.port) << c.args[0];
    EXPECT_EQ(line.files, c.files) << c.args[0];
    EXPECT_EQ(line.version, c.version) << c.args[0];
  }
  EXPECT_TRUE(startup::parse_command_line(std::vector<std::string>{"--no-audio", "--sample"}, std::nullopt).no_audio);
  // "--sample" sets the same flag as "--demo" is expected to set.
  EXPECT_TRUE(startup::parse_command_line(std::vector<std::string>{"--sample"}, std::nullopt).demo);
}

// What the run leaves out is said, one line each; what it uses is not.
TEST(StartupCommandLine, IgnoredArgumentsWarn) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string_view> env;
    std::vector<std::string> warnings;
  };
  // In the first row the environment holds "abc", but the command line already gave a port, so the
  // bad value goes unmentioned. In the "--control --demo" row the option is used up as the port's
  // text and appears in the warning as such. The warning about the environment comes last, after
  // those for the arguments.
  const std::vector<Case> cases = {
      {{"--demo", "--no-audio", "--control", "0", "a.wav"}, "abc", {}},
      {{"-v", "a.wav"}, std::nullopt, {"dravelin: ignoring unknown option `-v` (see --help)"}},
      {{"--no-audoi"}, std::nullopt, {"dravelin: ignoring unknown option `--no-audoi` (see --help)"}},
      {{"--control"}, std::nullopt, {"dravelin: ignoring `--control`: no port follows it"}},
      {{"--control", "abc"}, std::nullopt, {"dravelin: ignoring `--control abc`: not a port (0 to 65535)"}},
      {{"--control", "--demo"}, std::nullopt, {"dravelin: ignoring `--control --demo`: not a port (0 to 65535)"}},
      {{"--control", "7979", "--control", "8000"},
       std::nullopt,
       {"dravelin: ignoring the second `--control 8000`: the first one counts"}},
      {{"--control", "x", "--frob"},
       "70000",
       {"dravelin: ignoring `--control x`: not a port (0 to 65535)",
        "dravelin: ignoring unknown option `--frob` (see --help)",
        "dravelin: ignoring DRAVELIN_CONTROL_PORT `70000`: not a port (0 to 65535)"}},
  };
  // The whole list is compared, so both the order of the warnings and an extra one matter.
  for (const Case& c : cases) EXPECT_EQ(startup::parse_command_line(c.args, c.env).warnings, c.warnings) << c.args[0];
}

TEST(StartupCommandLine, HelpIsNoFile) {
  // Both spellings follow a file name, which checks that the file is still collected and that the
  // help option is neither a file nor an unknown option.
  for (const std::string help : {"--help", "-h"}) {
    const startup::CommandLine line =
        startup::parse_command_line(std::vector<std::string>{"a.wav", help}, std::nullopt);
    EXPECT_TRUE(line.help) << help;
    EXPECT_EQ(line.files, std::vector<std::string>{"a.wav"}) << help;
    EXPECT_TRUE(line.warnings.empty()) << help;
  }
  // The first value is shown as the folder in use, and the empty second one is shown as "here:
  // none". Both forms are among the words searched for below.
  const std::string text = startup::help_text(std::string("/home/u/.config/nvaudio"), std::nullopt);
  for (const std::string_view word :
       {"--control PORT", "--no-audio", "--demo", "--version", "DRAVELIN_CONTROL_PORT", "DRAVELIN_LOG",
        "DRAVELIN_CACHE_DIR", "DRAVELIN_CACHE_LIMIT", "DRAVELIN_CONFIG_DIR", "DRAVELIN_NO_PREFS", "CLAP_PATH",
        "VST3_PATH", "~/.cache/nvaudio/audio", "here: /home/u/.config/nvaudio", "here: none"})
    EXPECT_NE(text.find(word), std::string::npos) << word;
}

// The extension decides, without regard to case. Names with an unknown extension, or with none,
// such as "ab", go to audio import, so it is left to that command to refuse them.
TEST(StartupOpen, ByExtension) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"A.DRAVEL", "session.open"},       {"song.MIDI", "file.import_midi"},  {"x.smf", "file.import_midi"},
      {"take.flac", "file.import_audio"}, {"notes.txt", "file.import_audio"}, {"ab", "file.import_audio"},
  };
  for (const auto& [path, id] : cases) EXPECT_EQ(startup::open_command_for(path, 480).id, id) << path;
  // The parameters are text, so both sides are parsed before the comparison, and the order of keys
  // and the blanks do not matter.
  EXPECT_EQ(nlohmann::json::parse(startup::open_command_for("take.flac", 480).params),
            nlohmann::json::parse(R"({"at":480,"path":"take.flac"})"));
  // A session replaces what is open and has no position on a timeline, so its parameters leave out
  // "at".
  EXPECT_EQ(nlohmann::json::parse(startup::open_command_for("A.DRAVEL", 0).params),
            nlohmann::json::parse(R"({"path":"A.DRAVEL"})"));
}

// The sink is a plain function without state of its own, so its messages are collected in a global
// that the test clears before use.
std::vector<std::string> g_open_log;
void keep_open_log(dravelin::log::Level, std::string_view, std::string_view message) {
  g_open_log.emplace_back(message);
}

// A file that does not open is logged by its path, and the path is not
// said twice in the line (the refusal names it already).
TEST(StartupOpen, RefusalNamesThePathOnce) {
  dravelin::ui::App app = dravelin::ui::App::make(dravelin::engine::Engine{}, nullptr);
  // The folder in this path is not created here, so opening the file has to fail, and the long
  // path is easy to tell apart in the log.
  const std::string path = (std::filesystem::temp_directory_path() / "startup-open-none" / "take.wav").string();
  g_open_log.clear();
  dravelin::log::set_sink(&keep_open_log);
  startup::open_by_extension(app, path);
  // Taken out straight after the call, so only lines logged while opening are looked at.
  dravelin::log::set_sink(nullptr);
  // One line of the log names the file, and names it once.
  std::vector<std::string> by_path;
  for (const std::string& line : g_open_log)
    if (line.find(path) != std::string::npos) by_path.push_back(line);
  // A fatal check, because the next line reads the first element. On failure it prints all the
  // captured lines.
  ASSERT_EQ(by_path.size(), 1u) << ::testing::PrintToString(g_open_log);
  // The second search starts one character after the first match, so it finds nothing unless the
  // path is there twice.
  EXPECT_EQ(by_path[0].find(path, by_path[0].find(path) + 1), std::string::npos) << by_path[0];
}

}  // namespace startup_args_test

namespace startup_args_test {

TEST(StartupGuard, OneNoticePerSessionChange) {
  dravelin::ui::App app = dravelin::ui::App::make(dravelin::engine::Engine{}, nullptr);
  const auto fail = [] { throw std::runtime_error("broken widget"); };
  bool ran = false;
  // A call that does not throw runs once and leaves the status line alone.
  startup::guarded_call(app, "drawing", [&] { ran = true; });
  EXPECT_TRUE(ran);
  EXPECT_EQ(app.ui.status, "");

  // The exception must end inside guarded_call. If it escaped, the test would stop here.
  startup::guarded_call(app, "drawing", fail);
  EXPECT_EQ(app.ui.status, startup::kRestartNotice);
  // The same failure again, nothing changed: no second notice.
  app.set_status("working");
  // The status set just before must survive, so a widget that fails on each frame cannot keep
  // overwriting it.
  startup::guarded_call(app, "drawing", fail);
  EXPECT_EQ(app.ui.status, "working");

  // Unsaved work without an autosave folder cannot be saved.
  ASSERT_TRUE(app.run_command("track.new", nlohmann::json::object()));
  // The new track changed the session since the last notice, so the same exception is announced
  // again.
  startup::guarded_call(app, "frame update", fail);
  EXPECT_EQ(app.ui.status, startup::kRestartNotice);

  // With an autosave folder the unsaved work is written at once.
  std::string pattern = (std::filesystem::temp_directory_path() / "startup-guard-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so pattern holds the real folder name from
  // here on. It needs a writable buffer, hence data() on a string that is not const.
  ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
  app.autosave_folder = std::filesystem::path(pattern);
  ASSERT_TRUE(app.run_command("track.new", nlohmann::json::object()));
  // The second new track counts as a further change. With a folder to write to, the notice now
  // says that the work was saved, and the folder must no longer be empty.
  startup::guarded_call(app, "frame update", fail);
  EXPECT_EQ(app.ui.status, startup::kSavedNotice);
  EXPECT_FALSE(std::filesystem::is_empty(pattern));
  std::filesystem::remove_all(pattern);
}

// The variables only name a display; whether it answers is found out by
// opening it (e2e DesktopStart.DeadDisplayEndsAtOnce).
TEST(StartupDisplay, NamedByTheVariables) {
  using V = std::optional<std::string_view>;
  struct Case {
    V display, wayland, driver;
    bool named;
  };
  // One variable that is set and not empty is enough, whichever of the three it is. An empty value
  // counts as unset, so three empty ones name no display, while an empty display beside the driver
  // "x11" does.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, false}, {"", "", "", false},
      {":0", std::nullopt, std::nullopt, true},          {std::nullopt, "wayland-0", std::nullopt, true},
      {std::nullopt, std::nullopt, "offscreen", true},   {"", std::nullopt, "x11", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(startup::display_named(c.display, c.wayland, c.driver), c.named)
        << c.display.value_or("-") << " " << c.wayland.value_or("-") << " " << c.driver.value_or("-");
}

}  // namespace startup_args_test
