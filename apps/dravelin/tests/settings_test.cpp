// The settings directory over environment tables, and loading and writing
// the settings file in a temporary folder.

#include "dravelin_desktop/settings.hpp"

#include "common/log.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace settings_test {

namespace fs = std::filesystem;
using dravelin::desktop::Environment;
using dravelin::ui::UiState;

// The returned lookup owns its table, so a temporary map can be passed in. A name missing from the
// table gives nullopt, while a name set to "" gives an empty string. The directory and
// DRAVELIN_NO_PREFS cases depend on that difference.
Environment env_of(std::map<std::string, std::string> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    // The map compares plain std::string keys, so the view is copied into a string for the search.
    auto it = vars.find(std::string(name));
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

// The sink is installed as the address of a plain function, which can carry no state, so the
// captured lines live in this static. It lasts for the whole process, which is why SetUp has to
// clear it.
std::vector<std::string>& logged() {
  static std::vector<std::string> lines;
  return lines;
}

// Level, target and text are joined with bars so that one string comparison checks all three. A
// level other than Warn becomes "other", so an expectation starting with "warn|" fails for it.
void capture(dravelin::log::Level level, std::string_view target, std::string_view message) {
  logged().push_back(fmt::format("{}|{}|{}", level == dravelin::log::Level::Warn ? "warn" : "other", target, message));
}

// Binary mode keeps the bytes unchanged for exact comparisons. A file that cannot be opened gives
// an empty string, the same result as an empty file.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// An existing file is truncated first. The temporary stream closes at the end of the statement, so
// the bytes are in the file before the next line reads it.
void put(const fs::path& path, std::string_view bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// whole list. Comparing the whole list also exposes a leftover temporary file.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A fresh folder per test, and the log captured.
class SettingsFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep test processes that run at the same time out of each
    // other's folders.
    dir_ = fs::temp_directory_path() / fmt::format("settings_test_{}_{}", ::getpid(),
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A run that ended early may have left a folder of the same name, and its files would upset
    // the checks on directory contents.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    logged().clear();
    dravelin::log::set_sink(&capture);
  }
  void TearDown() override {
    dravelin::log::set_sink(nullptr);
    fs::remove_all(dir_);
  }
  // Only the path is formed here. Each test decides what stands there: nothing, a file, a
  // directory or a pipe.
  fs::path file() const { return dir_ / "ui.json"; }

  fs::path dir_;
};

// The real services, with one step made to fail and the clock and process
// id fixed.
struct FailingSystem : dravelin::desktop::SettingsSystem {
  // None passes each call on to the real service. Write and WriteNothing are separate because one
  // fails with an errno value and the other with the special result kWriteTookNothing, which has
  // its own error text.
  enum class Step { None, CreateDirectories, CreateNew, Write, WriteNothing, Sync, Rename, MoveAside, Clock };
  // Read on each call, so a test can change it between two saves with the same object.
  Step fail = Step::None;
  // Paths are recorded before the failure check, so a refused creation is listed as well.
  std::vector<fs::path> created;

  int create_directories(const fs::path& folder) override {
    return fail == Step::CreateDirectories ? EACCES : SettingsSystem::create_directories(folder);
  }
  // With CreateNew chosen, the refusal comes before the real service runs, so no file appears on
  // disk.
  std::expected<int, int> create_new(const fs::path& path) override {
    created.push_back(path);
    if (fail == Step::CreateNew) return std::unexpected(EEXIST);
    return SettingsSystem::create_new(path);
  }
  // Half of the bytes really reach the file before ENOSPC is returned. The caller is thus left
  // with a partial temporary file, which the failed-write test expects to be gone afterwards.
  int write_all(int fd, std::string_view bytes) override {
    if (fail == Step::Write) {
      (void)SettingsSystem::write_all(fd, bytes.substr(0, bytes.size() / 2));
      return ENOSPC;
    }
    if (fail == Step::WriteNothing) return kWriteTookNothing;
    return SettingsSystem::write_all(fd, bytes);
  }
  int sync(int fd) override { return fail == Step::Sync ? EIO : SettingsSystem::sync(fd); }
  // The refused rename leaves the finished temporary file under its own name, so the caller still
  // has to remove it.
  int rename(const fs::path& from, const fs::path& to) override {
    return fail == Step::Rename ? EXDEV : SettingsSystem::rename(from, to);
  }
  // Kept apart from rename, so a test can block moving the old file aside without blocking the
  // final replacement of the settings file.
  int rename_new(const fs::path& from, const fs::path& to) override {
    return fail == Step::MoveAside ? EACCES : SettingsSystem::rename_new(from, to);
  }
  // A fixed id makes the temporary file's name predictable, as in
  // "ui.json.4242.1765000000123456789000.tmp".
  std::uint64_t process_id() override { return 4242; }
  // An empty result stands for a clock that gives no usable time. The save then fails with "second
  // time provided was later than self".
  std::optional<unsigned __int128> now_ns() override {
    if (fail == Step::Clock) return std::nullopt;
    // The cast comes before the multiplication, so the product is formed in 128 bits. It is about
    // 1.8e21, while 64 bits end near 1.8e19, and a 64-bit product would wrap. File names built
    // from it must show all 22 digits.
    return (unsigned __int128)(1765000000123456789ull) * 1000u;  // beyond 64 bits
  }
};

// A docked tree `levels` deep: a chain of splits, each with an empty tab
// group first, down to the document view.
std::string deep_docking(std::size_t levels) {
  std::string text;
  // Counting starts at 1 because the closing tab group is a level itself: levels = 1 gives the tab
  // group alone, and levels = 3 gives two splits around it.
  for (std::size_t i = 1; i < levels; ++i)
    text += R"({"Split": {"axis": "Horizontal", "size": {"Ratio": 0.5}, "first": {"Tabs": {"panels": [], "active": 0}},
               "second": )";
  text += R"({"Tabs": {"panels": ["canvas"], "active": 0}})";
  // Each split opened two objects, the outer one with the "Split" key and its body, so two braces
  // close it.
  for (std::size_t i = 1; i < levels; ++i) text += "}}";
  return R"({"layout": {"root": )" + text + R"(, "floating": []}, "hidden": []})";
}

// Sets a list, a float and a theme, so a round trip through the file covers several kinds of value
// at once.
UiState changed_state() {
  UiState s = UiState::make_default();
  s.recent_sessions = {"/music/a.dravel"};
  // 0.85 has no exact binary form. The write test expects the text 0.85 in the file, not the
  // longer digits that the float shows when widened to a double.
  s.track_tint = 0.85f;
  s.theme = dravelin::ui::ThemeMode::Light;
  return s;
}

}  // namespace settings_test

using namespace settings_test;
using dravelin::desktop::load_ui_state;
using dravelin::desktop::settings_dir;
using dravelin::desktop::write_ui_state;

// DRAVELIN_CONFIG_DIR is asked first and used as it stands, even when relative. Set but empty, it
// means no directory at all, with no fall back to the others. XDG_CONFIG_HOME comes next and is
// skipped when empty. HOME is last, and an empty HOME still counts, giving the relative
// ".config/nvaudio".
TEST(SettingsDir, ChosenByTheEnvironment) {
  struct Case {
    std::map<std::string, std::string> env;
    std::optional<std::string> dir;
  };
  const Case cases[] = {
      {{{"DRAVELIN_CONFIG_DIR", ""}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, std::nullopt},
      {{{"DRAVELIN_CONFIG_DIR", "/own/dir"}, {"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/own/dir"},
      {{{"DRAVELIN_CONFIG_DIR", "rel"}}, "rel"},
      {{{"XDG_CONFIG_HOME", "/x"}, {"HOME", "/h"}}, "/x/nvaudio"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h"}}, "/h/.config/nvaudio"},
      {{{"HOME", "/h"}}, "/h/.config/nvaudio"},
      {{{"HOME", ""}}, ".config/nvaudio"},
      {{{"XDG_CONFIG_HOME", ""}}, std::nullopt},
      {{}, std::nullopt},
      {{{"HOME", "/h\xff\xfe"}}, "/h\xff\xfe/.config/nvaudio"},  // byte for byte
  };
  for (const auto& c : cases) {
    auto dir = settings_dir(env_of(c.env));
    if (!c.dir) {
      // The message is built only when the check fails, which is when dir holds a value, so the
      // dereference is valid.
      EXPECT_FALSE(dir.has_value()) << *dir;
    } else {
      // A fatal check, because the next line dereferences dir.
      ASSERT_TRUE(dir.has_value()) << *c.dir;
      EXPECT_EQ(dir->string(), *c.dir);
    }
  }
}

TEST_F(SettingsFolder, LoadsUnderTheSizeLimit) {
  // The result has two layers: the outer one holds a value or an error text, the inner one a state
  // or nothing. A missing file is a success with nothing inside, so callers must test both layers.
  EXPECT_EQ(load_ui_state(file(), true).value(), std::nullopt);  // no file, no message

  std::string doc = R"({"show_about": true})";
  // JSON allows blanks after the document, so padding brings the file to exactly the limit without
  // changing its meaning. Only the size decides the outcome.
  doc.resize(dravelin::desktop::kSettingsLimit, ' ');
  put(file(), doc);
  auto at_limit = load_ui_state(file(), true);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error();
  EXPECT_TRUE((*at_limit)->show_about);

  // One byte more is refused, which makes the limit itself the largest size accepted.
  doc.push_back(' ');
  put(file(), doc);
  EXPECT_EQ(load_ui_state(file(), true).error(), "Settings file exceeds the 4 MiB limit");
  // The loader hands its error back to the caller and logs nothing for it.
  EXPECT_TRUE(logged().empty());
}

TEST_F(SettingsFolder, RefusesFilesThatDoNotRestore) {
  // Only the start of the message is compared, because some texts go on with a position the table
  // leaves out.
  struct Case {
    std::string bytes;
    std::string error_start;
  };
  // Columns count from 1. In "{} {}" the first object takes columns 1 and 2 and the blank column
  // 3, so the stray brace is reported at column 4. An empty file stops at column 0, before any
  // character.
  const Case cases[] = {
      {"", "Settings could not be restored: EOF while parsing a value at line 1 column 0"},
      {"garbage", "Settings could not be restored: expected value at line 1 column 1"},
      {"{} {}", "Settings could not be restored: trailing characters at line 1 column 4"},
      {R"({"show_transport": 1})", "Settings could not be restored: invalid type: integer `1`, expected a boolean"},
      // A hostile nesting is refused by the parse, not read recursively.
      {R"({"configurations": [["A", )" + std::string(300, '[') + std::string(300, ']') + "]]}",
       "Settings could not be restored: recursion limit exceeded at line 1 column "},
  };
  for (const auto& c : cases) {
    put(file(), c.bytes);
    auto r = load_ui_state(file(), true);
    // The nested case is over 600 characters long, so the message shows just the first 40.
    ASSERT_FALSE(r.has_value()) << c.bytes.substr(0, 40);
    EXPECT_EQ(r.error().substr(0, c.error_start.size()), c.error_start) << r.error();
  }

  fs::remove(file());
  // A directory has the expected name but cannot be read as a file, so this reaches the read error
  // and not the parse error.
  fs::create_directory(file());
  EXPECT_EQ(load_ui_state(file(), true).error(), "Settings could not be read: Is a directory (os error 21)");

  // A pipe in the file's place does not hold up the start.
  fs::remove(file());
  // No process has the pipe open for writing. A plain blocking open for reading would wait here
  // for a writer, so the load must not open it that way. The expected result is the one for an
  // empty file.
  ASSERT_EQ(::mkfifo(file().c_str(), 0600), 0);
  EXPECT_EQ(load_ui_state(file(), true).error(),
            "Settings could not be restored: EOF while parsing a value at line 1 column 0");
}

TEST_F(SettingsFolder, WritesThroughATemporaryFileAndReadsBack) {
  // Neither "a" nor "b" exists yet, so the save has to create both folders before its temporary
  // file.
  const fs::path nested = dir_ / "a" / "b" / "ui.json";
  FailingSystem sys;
  const UiState state = changed_state();
  ASSERT_TRUE(write_ui_state(nested, state, sys).has_value());
  ASSERT_EQ(sys.created.size(), 1u);
  // The temporary name is the target's name followed by the process id, the clock value and
  // ".tmp". It sits in the target's own folder, so the final rename stays on one file system.
  EXPECT_EQ(sys.created[0], dir_ / "a" / "b" / "ui.json.4242.1765000000123456789000.tmp");
  EXPECT_EQ(slurp(nested), state.to_text());
  // The text is indented by two blanks, one member to a line, and the float is written in its
  // short form.
  EXPECT_NE(slurp(nested).find("\n  \"track_tint\": 0.85,\n"), std::string::npos);
  // Just one name is left, so the temporary file was renamed and not copied.
  EXPECT_EQ(names_in(nested.parent_path()), std::vector<std::string>{"ui.json"});
  EXPECT_EQ(load_ui_state(nested, false).value(), state);

  // The real services: a second save replaces the first.
  UiState second = state;
  second.show_about = true;
  // Without a third argument the save uses the real services, so this round covers the real clock
  // and process id as well.
  ASSERT_TRUE(write_ui_state(nested, second).has_value());
  EXPECT_EQ(load_ui_state(nested, false).value(), second);
  EXPECT_EQ(names_in(nested.parent_path()), std::vector<std::string>{"ui.json"});
  EXPECT_TRUE(logged().empty());
}

TEST_F(SettingsFolder, AFailedWriteKeepsTheOldFileAndLeavesNoTemporary) {
  using Step = FailingSystem::Step;
  struct Case {
    Step step;
    std::string error;
  };
  // Failures from creating the file up to the rename carry the "Settings could not be saved"
  // prefix. A failed folder creation and a failed clock come back with their bare text, so the
  // table spells out each message in full.
  const Case cases[] = {
      {Step::CreateNew, "Settings could not be saved: File exists (os error 17)"},
      {Step::Write, "Settings could not be saved: No space left on device (os error 28)"},
      {Step::WriteNothing, "Settings could not be saved: failed to write whole buffer"},
      {Step::Sync, "Settings could not be saved: Input/output error (os error 5)"},
      {Step::Rename, "Settings could not be saved: Invalid cross-device link (os error 18)"},
      {Step::CreateDirectories, "Permission denied (os error 13)"},
      {Step::Clock, "second time provided was later than self"},
  };
  const UiState old_state = UiState::make_default();
  for (const auto& c : cases) {
    // Each round starts from a file that restores. A broken one would be moved aside first and
    // would change both the file names and the step that fails.
    ASSERT_TRUE(write_ui_state(file(), old_state).has_value());
    const std::string old_text = slurp(file());
    FailingSystem sys;
    sys.fail = c.step;
    auto r = write_ui_state(file(), changed_state(), sys);
    ASSERT_FALSE(r.has_value()) << c.error;
    EXPECT_EQ(r.error(), c.error);
    // The old text must survive even when the failure comes at the last step, the rename, because
    // the target is not touched before it.
    EXPECT_EQ(slurp(file()), old_text) << c.error;
    // This also covers the half-written temporary file that the Write step leaves behind.
    EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ui.json"}) << c.error;
  }
}

TEST_F(SettingsFolder, RefusesAStateThatWouldNotReadBack) {
  ASSERT_TRUE(write_ui_state(file(), UiState::make_default()).has_value());
  const std::string old_text = slurp(file());

  UiState infinite = UiState::make_default();
  // JSON has no way to write infinity, so the save must refuse it and name the member.
  infinite.track_tint = std::numeric_limits<float>::infinity();
  EXPECT_EQ(write_ui_state(file(), infinite).error(), "Settings hold a number that is not finite: `track_tint`");

  UiState large = UiState::make_default();
  // The status text alone is as long as the limit, so the quotes and the other members push the
  // document over it.
  large.status = std::string(dravelin::desktop::kSettingsLimit, 'x');
  EXPECT_EQ(write_ui_state(file(), large).error(), "Settings exceed the 4 MiB limit");

  UiState deep = UiState::make_default();
  // The brackets alone use up kMaxDocumentDepth levels. The document object and the configuration
  // list around them add more, so the whole goes over the limit.
  std::string nested(dravelin::ui::kMaxDocumentDepth, '[');
  nested.append(dravelin::ui::kMaxDocumentDepth, ']');
  deep.configurations = {{"A", dravelin::ui::StoredValue(nlohmann::json::parse(nested))}};
  EXPECT_EQ(write_ui_state(file(), deep).error(), "Settings nest deeper than the 256-level limit");

  // All three refusals leave the earlier file as it was, and the next check shows that no
  // temporary file stayed behind.
  EXPECT_EQ(slurp(file()), old_text);
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ui.json"});
}

TEST_F(SettingsFolder, MovesAnOldFileThatDoesNotRestoreAside) {
  const std::string broken = R"({"show_transport": 1})";
  put(file(), broken);
  FailingSystem sys;
  const UiState state = changed_state();
  // The save reads the old file first. Finding that it does not restore, it moves the file aside
  // and goes on, so the result is still a success.
  ASSERT_TRUE(write_ui_state(file(), state, sys).has_value());
  // The name is the settings file's name, ".unreadable-" and the clock value, which the fixed
  // clock makes predictable.
  const std::string aside = "ui.json.unreadable-1765000000123456789000";
  EXPECT_EQ(names_in(dir_), (std::vector<std::string>{"ui.json", aside}));
  EXPECT_EQ(slurp(dir_ / aside), broken);
  EXPECT_EQ(load_ui_state(file(), false).value(), state);
  // The save succeeded, so this warning is how the move becomes known. It gives the reason and
  // both paths.
  ASSERT_EQ(logged().size(), 1u);
  EXPECT_EQ(logged()[0], fmt::format("warn|VavaruzAudio|Settings could not be restored: invalid type: integer `1`, "
                                     "expected a boolean; {} was moved to {}",
                                     file().string(), (dir_ / aside).string()));

  // A name already taken is never replaced; the next free one is used.
  put(file(), "not json");
  // The fixed clock gives the same number again, so the next move is certain to meet this name.
  // The new content shows whether the file was replaced.
  put(dir_ / aside, "kept");
  ASSERT_TRUE(write_ui_state(file(), state, sys).has_value());
  EXPECT_EQ(slurp(dir_ / aside), "kept");
  // The number is counted up by one until a name is free, here from ...789000 to ...789001.
  EXPECT_EQ(slurp(dir_ / "ui.json.unreadable-1765000000123456789001"), "not json");

  // When it cannot be moved, nothing is written.
  put(file(), broken);
  // The same object now fails only the move. The old file would be lost if the save went on, so
  // the whole save has to stop.
  sys.fail = FailingSystem::Step::MoveAside;
  auto r = write_ui_state(file(), state, sys);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), fmt::format("Settings could not be restored: invalid type: integer `1`, expected a boolean; "
                                   "{} could not be moved aside: Permission denied (os error 13)",
                                   file().string()));
  EXPECT_EQ(slurp(file()), broken);
}

TEST_F(SettingsFolder, SalvagesBrokenDockLayoutsAtStartUpOnly) {
  // The panel name is unknown, so this layout already fails while it is being read. The member
  // beside it, show_about, shows whether the rest survives.
  const std::string unknown_panel =
      R"({"show_about": true, "docking": {"layout": {"root": {"Tabs": {"panels": ["piano"], "active": 0}},
                                                     "floating": []}}})";
  put(file(), unknown_panel);
  // The second argument asks for salvage: a bad layout is replaced by the default one and the rest
  // is kept. With false, the same file is an error.
  auto salvaged = load_ui_state(file(), true);
  ASSERT_TRUE(salvaged.has_value()) << salvaged.error();
  EXPECT_TRUE((*salvaged)->show_about);
  EXPECT_EQ((*salvaged)->docking, docking::default_workspace());
  EXPECT_EQ(load_ui_state(file(), false).error(),
            "Settings could not be restored: unknown variant `piano`, expected one of `canvas`, `tracks`, `clips`, "
            "`midi`, `memory`, `history`");

  // A layout that reads but breaks its window's rules: dropped at start-up,
  // refused with the rule's own text otherwise.
  UiState mixed = UiState::make_default();
  // The main window's default layout is well formed, but it holds panels that the mix window may
  // not show. It therefore reads without trouble and fails only at the rule check.
  mixed.mix_docking = docking::default_workspace();
  nlohmann::json doc = nlohmann::json::parse(UiState::make_default().to_text());
  doc["mix_docking"] = mixed.mix_docking.to_value();
  doc["narrow_mix"] = true;
  put(file(), doc.dump());
  auto kept = load_ui_state(file(), true);
  ASSERT_TRUE(kept.has_value()) << kept.error();
  EXPECT_TRUE((*kept)->narrow_mix);
  EXPECT_EQ((*kept)->mix_docking, docking::default_mix_workspace());
  EXPECT_EQ(load_ui_state(file(), false).error(), "Clips and MIDI panels belong to the Edit window");
  EXPECT_TRUE(logged().empty());

  // Such a state is never written.
  const std::string before = slurp(file());
  EXPECT_EQ(write_ui_state(file(), mixed).error(), "Clips and MIDI panels belong to the Edit window");
  UiState no_view = UiState::make_default();
  // Without a root the layout has no document view, which the rules demand of the main window.
  no_view.docking.layout.root.reset();
  EXPECT_EQ(write_ui_state(file(), no_view).error(),
            "The panel layout must contain its document view and bounded hidden panels");
  EXPECT_EQ(slurp(file()), before);

  // The first save after a salvaged start keeps the old file aside instead
  // of leaving it in place for ever.
  FailingSystem sys;
  // The first star opens the expected and the second the optional inside it, giving the salvaged
  // state itself.
  ASSERT_TRUE(write_ui_state(file(), **kept, sys).has_value());
  // The save judges the old file by the strict rules, so a file that start-up could salvage is
  // still moved aside with its dropped layout intact.
  EXPECT_EQ(slurp(dir_ / "ui.json.unreadable-1765000000123456789000"), before);
  EXPECT_EQ(load_ui_state(file(), false).value(), **kept);
  // The salvaging load logged nothing, so the single line comes from the move.
  EXPECT_EQ(logged().size(), 1u);
}

TEST_F(SettingsFolder, NumbersBeyondTheirRangeTakeTheirDefaultsAndTheFileGoesAside) {
  // Each of the 32-bit members with a number too large for it: the rest of
  // the document still loads at start-up, and the first save moves the old
  // file aside and writes a state that reads back.
  struct Case {
    const char* member;
    const char* value;
    const char* shown;
  };
  // A float ends near 3.4e38, so 1e39 fits a double but not the member. For window_size the whole
  // member is an array, while the message shows just the number at fault, hence the separate third
  // column.
  const Case cases[] = {
      {"ui_scale", "1e39", "1e39"}, {"track_tint", "-1e300", "-1e300"}, {"window_size", "[1e300, 1000]", "1e300"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.member);
    // The clock is fixed, so a file set aside in the previous round would hold the expected name
    // and push this one to ...789001.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Doubled braces are format escapes for single ones. The first row gives {"show_about": true,
    // "ui_scale": 1e39}.
    const std::string text = fmt::format(R"({{"show_about": true, "{}": {}}})", c.member, c.value);
    put(file(), text);
    auto started = load_ui_state(file(), true);
    ASSERT_TRUE(started.has_value()) << started.error();
    UiState expected = UiState::make_default();
    expected.show_about = true;
    EXPECT_EQ(**started, expected);
    // The state that start-up hands out must itself be fit to save, or the first save would be
    // refused.
    EXPECT_TRUE(dravelin::ui::check_storable(**started).has_value());
    EXPECT_EQ(
        load_ui_state(file(), false).error(),
        fmt::format("Settings could not be restored: invalid value: floating point `{}`, expected a number in range",
                    c.shown));

    FailingSystem sys;
    ASSERT_TRUE(write_ui_state(file(), **started, sys).has_value());
    EXPECT_EQ(slurp(dir_ / "ui.json.unreadable-1765000000123456789000"), text);
    EXPECT_EQ(load_ui_state(file(), false).value(), expected);
    logged().clear();
  }
}

TEST_F(SettingsFolder, ADamagedWindowConfigurationIsLeftOutAtStartUpAndSaidSo) {
  // A saved configuration whose state holds a number beyond its member's
  // range: refused by a strict read, left out at start-up with a word on
  // the status line, and the first save puts the old file aside.
  nlohmann::json snapshot = nlohmann::json::parse(UiState::make_default().to_text());
  // The JSON value holds a double, so 1e39 survives the dump and fails only when it is read into
  // the 32-bit member.
  snapshot["ui_scale"] = 1e39;
  nlohmann::json good = nlohmann::json::parse(UiState::make_default().to_text());
  good["show_score"] = true;
  nlohmann::json doc = nlohmann::json::object();
  doc["show_about"] = true;
  // Each configuration is a pair of name and value. The bare number 5 is no window state, yet it
  // has to be kept, as only a state with a damaged member is left out.
  doc["configurations"] =
      nlohmann::json::array({nlohmann::json::array({"Huge", snapshot}), nlohmann::json::array({"Kept", good}),
                             nlohmann::json::array({"Any value", 5})});
  put(file(), doc.dump());
  EXPECT_EQ(load_ui_state(file(), false).error(),
            "Settings could not be restored: window configuration \u201cHuge\u201d: invalid value: floating point "
            "`1e39`, expected a number in range");

  const Environment own = env_of({{"DRAVELIN_CONFIG_DIR", dir_.string()}});
  const UiState started = dravelin::desktop::startup_ui_state(own);
  EXPECT_TRUE(started.show_about);
  // The damaged entry came first. The other two move up and keep their order, so the checks below
  // use indexes 0 and 1.
  ASSERT_EQ(started.configurations.size(), 2u);
  EXPECT_EQ(started.configurations[0].first, "Kept");
  EXPECT_EQ(started.configurations[1].first, "Any value");
  EXPECT_EQ(started.status,
            "A damaged window configuration was left out: \u201cHuge\u201d: invalid value: floating point `1e39`, "
            "expected a number in range");
  EXPECT_EQ(logged().size(), 1u);

  FailingSystem sys;
  ASSERT_TRUE(write_ui_state(file(), started, sys).has_value());
  EXPECT_TRUE(fs::exists(dir_ / "ui.json.unreadable-1765000000123456789000"));
  // The kept configurations must pass the strict read too, including the one that holds a bare
  // number.
  EXPECT_EQ(load_ui_state(file(), false).value()->configurations, started.configurations);
  logged().clear();
}

TEST_F(SettingsFolder, TheDeepestValidLayoutReadsBackAndDeeperOnesAreRefused) {
  // As deep as the dock rules allow, also inside a saved configuration.
  const std::string deepest = deep_docking(docking::kMaxTreeDepth);
  // The same layout stands at the top and inside a configuration, where the surrounding lists and
  // objects nest it deeper still.
  put(file(), R"({"docking": )" + deepest + R"(, "configurations": [["A", {"docking": )" + deepest + "}]]}");
  auto loaded = load_ui_state(file(), false);
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  const UiState state = **loaded;
  // Had the layout been dropped, the state would hold the default one and the comparisons below
  // would pass without proving anything.
  ASSERT_NE(state.docking, docking::default_workspace());
  // With the old file gone, the save creates the file anew from the state alone.
  fs::remove(file());
  ASSERT_TRUE(write_ui_state(file(), state).has_value());
  EXPECT_EQ(load_ui_state(file(), false).value(), state);
  EXPECT_EQ(load_ui_state(file(), true).value(), state);

  // One level more reads as JSON, but breaks the rules: dropped at start-up.
  put(file(), R"({"docking": )" + deep_docking(docking::kMaxTreeDepth + 1) + R"(, "show_score": true})");
  EXPECT_EQ(load_ui_state(file(), false).error(), "docking layout exceeds its size or depth limit");
  auto salvaged = load_ui_state(file(), true);
  ASSERT_TRUE(salvaged.has_value()) << salvaged.error();
  EXPECT_TRUE((*salvaged)->show_score);
  EXPECT_EQ((*salvaged)->docking, docking::default_workspace());

  // A hostile depth is refused by the parse before anything reads it.
  put(file(), R"({"docking": )" + deep_docking(200) + "}");
  // Each split nests two objects, so 199 splits come to 398 levels. Each split also adds a line
  // break, so the line number may run on after the digit 1, and the comparison stops there, at 66
  // characters.
  EXPECT_EQ(load_ui_state(file(), true).error().substr(0, 66),
            "Settings could not be restored: recursion limit exceeded at line 1");
}

TEST_F(SettingsFolder, StartUpAndSaveFollowTheEnvironment) {
  const Environment own = env_of({{"DRAVELIN_CONFIG_DIR", dir_.string()}});
  using dravelin::desktop::save_ui_state;
  using dravelin::desktop::startup_ui_state;

  // No file: defaults without a warning; the save creates it.
  EXPECT_EQ(startup_ui_state(own), UiState::make_default());
  // This call returns nothing, so its effect shows only in the file and in the log.
  save_ui_state(changed_state(), own);
  EXPECT_EQ(startup_ui_state(own), changed_state());
  EXPECT_TRUE(logged().empty());

  // The status line of the earlier run is kept in the file but not shown
  // again at the start of the next.
  UiState with_status = changed_state();
  with_status.status = "Recovered \u201cSong\u201d. Save it to keep the changes.";
  save_ui_state(with_status, own);
  // The strict load still returns the status. Only the start-up path clears it.
  EXPECT_EQ(load_ui_state(file(), false).value()->status, with_status.status);
  EXPECT_EQ(startup_ui_state(own), changed_state());
  // Saves a state without that status again, so the later comparisons start from a known file.
  save_ui_state(changed_state(), own);

  // Turned off, even by an empty value: defaults and nothing written.
  const Environment off = env_of({{"DRAVELIN_CONFIG_DIR", dir_.string()}, {"DRAVELIN_NO_PREFS", ""}});
  // The directory is valid here, so the defaults can only come from DRAVELIN_NO_PREFS being
  // present.
  EXPECT_EQ(startup_ui_state(off), UiState::make_default());
  UiState other = changed_state();
  other.show_score = true;
  save_ui_state(other, off);
  // HOME points into the test folder. Had the empty DRAVELIN_CONFIG_DIR fallen through to it, a
  // ".config" entry would turn up in the listing below.
  save_ui_state(other, env_of({{"DRAVELIN_CONFIG_DIR", ""}, {"HOME", dir_.string()}}));
  EXPECT_EQ(startup_ui_state(own), changed_state());
  EXPECT_EQ(names_in(dir_), std::vector<std::string>{"ui.json"});

  // A file that does not restore: one warning with the text, and defaults.
  put(file(), "[1]");
  EXPECT_EQ(startup_ui_state(own), UiState::make_default());
  // The whole list is compared, so a second line would fail the check as well.
  EXPECT_EQ(logged(),
            std::vector<std::string>{"warn|VavaruzAudio|Settings could not be restored: invalid type: integer `1`, "
                                     "expected a sequence"});

  // A failed save logs its text.
  logged().clear();
  UiState infinite = UiState::make_default();
  infinite.ui_scale = INFINITY;
  // The file still holds "[1]", yet the log shows only the bad number and no move. A refused state
  // leaves the old file where it is.
  save_ui_state(infinite, own);
  EXPECT_EQ(logged(),
            std::vector<std::string>{"warn|VavaruzAudio|Settings hold a number that is not finite: `ui_scale`"});
}

TEST(SettingsWindow, OpensAndRecordsTheMainWindow) {
  struct Opening {
    std::array<float, 2> stored;
    std::array<float, 2> opened;
  };
  // A side below 960 by 600, or one that is not finite, discards the whole stored size for 1600 by
  // 1000: 1200 by 599 fails on its height alone. A side above 16384 is cut on its own, so 20000 by
  // 12000 opens as 16384 by 12000.
  const Opening openings[] = {
      {{1600, 1000}, {1600, 1000}},    {{960, 600}, {960, 600}},         {{800, 700}, {1600, 1000}},
      {{1200, 599}, {1600, 1000}},     {{20000, 12000}, {16384, 12000}}, {{NAN, 800}, {1600, 1000}},
      {{INFINITY, 800}, {1600, 1000}},
  };
  for (const auto& o : openings) {
    UiState s = UiState::make_default();
    s.window_size = o.stored;
    s.window_maximized = true;
    s.ui_scale = 1.25f;
    auto w = dravelin::desktop::window_opening(s);
    EXPECT_EQ(w.inner_size, o.opened) << o.stored[0] << " x " << o.stored[1];
    EXPECT_EQ(w.min_inner_size, (std::array<float, 2>{960, 600}));
    EXPECT_TRUE(w.maximized);
    EXPECT_EQ(w.ui_scale, 1.25f);
  }

  UiState s = UiState::make_default();
  dravelin::desktop::record_frame(s, {std::nullopt, std::array<float, 2>{1000.5f, 700.25f}, 1.0f, 0.75f});
  // Sizes are rounded to whole numbers: 1000.5 goes up to 1001 and 700.25 down to 700.
  EXPECT_EQ(s.window_size, (std::array<float, 2>{1001, 700}));
  // An unknown maximised state is recorded as not maximised, and the size is still taken over.
  EXPECT_FALSE(s.window_maximized);
  EXPECT_EQ(s.ui_scale, 0.75f);
  dravelin::desktop::record_frame(s, {false, std::array<float, 2>{800, 500}, 1.5f, 1.0f});
  // The size is multiplied by the third value: 800 by 500 at 1.5 gives 1200 by 750.
  EXPECT_EQ(s.window_size, (std::array<float, 2>{1200, 750}));
  // A maximised window leaves the size as it was.
  dravelin::desktop::record_frame(s, {true, std::array<float, 2>{3000, 2000}, 1.0f, 1.0f});
  EXPECT_EQ(s.window_size, (std::array<float, 2>{1200, 750}));
  EXPECT_TRUE(s.window_maximized);
}
