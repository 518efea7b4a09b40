// The Workspace window: the parent folder rule, what a folder lists and in
// which order, and what a double-click on each kind of entry does.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "temp_dir.hpp"
#include "tool_windows_body_rig.hpp"
#include "ui/state/workspace_listing.hpp"
#include "ui/tool_windows/workspace.hpp"

namespace tool_windows_workspace_test {

namespace dv = dravelin;
namespace fs = std::filesystem;
namespace windows = dravelin::ui::windows;
using nlohmann::json;
using tool_windows_body_rig::BodyRig;
using uitk::Vec2;

// Checks the Workspace window against a real temporary folder, from the path rule up to the
// commands. `WorkspaceFolder` fills the folder with names chosen for their case, extension and
// encoding, and `WorkspaceRig` points the window at it with the open and import commands stubbed.
// Tests read the rows back from the drawn text and double-click them, then compare the recorded
// commands or the new `workspace_dir`. The last test skips the window and asks `workspace_entry`
// about each directory entry directly.
TEST(WorkspaceWindow, ParentFolder) {
  // The rule works on the text of the path and does not look at the disk: "/music/.." gives
  // "/music", not the parent of the root. A trailing slash is ignored. A single relative name has
  // the empty path as its parent, while the root and the empty path have none.
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/music/takes", "/music"}, {"/music", "/"}, {"/", std::nullopt}, {"", std::nullopt},
      {"music/takes/", "music"},  {"music", ""},   {".", ""},           {"..", ""},
      {"/music/..", "/music"},    {"a/./", "a"},
  };
  for (const auto& [folder, parent] : cases) EXPECT_EQ(windows::workspace_parent(folder), parent) << folder;
}

// The files hold one byte, so just their names matter. The names need a file system that tells
// "Song.WAV" from "song.wav" and accepts a byte that is not UTF-8; on another one the expected
// counts would not hold.
struct WorkspaceFolder : test_support::TempDir {
  WorkspaceFolder() : test_support::TempDir("tool-windows-workspace") {
    fs::create_directories(path / "Zeta");
    fs::create_directories(path / ".git");
    // clang-format off
    for (const char* name : {"alpha.wav", "Beta.wav", "Song.WAV", "song.wav", "\xc3\x89" "b.wav", "\xc3\xa9" "a.wav",
                             "Take.MID", "X.DRAVEL", ".hidden.wav", "notes.txt", "\xff.wav"})
      std::ofstream(path / name) << "x";
    // clang-format on
  }
};

struct WorkspaceRig : BodyRig {
  WorkspaceFolder dir;
  WorkspaceRig() : BodyRig(windows::workspace) {
    area = {{0, 0}, {460, 420}};
    // The files are not real audio, MIDI or sessions, so these commands answer with success
    // without opening them.
    for (const char* id : {"session.open", "file.import_midi", "file.import_audio"})
      stubs[id] = [](dv::engine::Engine&, const json&) -> dv::engine::CommandResult { return json::object(); };
    r.app.ui.workspace_dir = dir.path.string();
  }
  // Reads the list as the user sees it: texts that begin with the folder or the file icon, ordered
  // by their height on screen and then stripped of the icon.
  std::vector<std::string> listed() {
    std::vector<std::pair<float, std::string>> rows;
    const uitk::FullOutput shown = frame();
    for (const auto& [clip, shape] : uitk::testing::flatten(shown.shapes))
      if (const auto* t = std::get_if<uitk::TextShape>(&shape->v)) {
        const std::string& text = t->galley->job.text;
        if (text.starts_with("\U0001F4C1 ") || text.starts_with("\U0001F50A ")) rows.push_back({t->pos.y, text});
      }
    // Sorted by y, so the result does not depend on the order in which the rows were painted.
    std::sort(rows.begin(), rows.end());
    std::vector<std::string> out;
    // Cuts at the first space, the one after the icon, so a name that contains spaces stays whole.
    for (auto& [y, text] : rows) out.push_back(text.substr(text.find(' ') + 1));
    return out;
  }
  void double_click_entry(std::string_view label) {
    const std::optional<Vec2> at = text_at(label);
    // A failed ASSERT leaves just this helper; the calling test goes on and fails again at its own
    // checks.
    ASSERT_TRUE(at) << label;
    double_click(*at);
  }
};

// Folders come first, then files without regard to case, accented letters included, so the small
// "éa" precedes the capital "Éb". The invalid byte is shown as the replacement character and comes
// last.
TEST(WorkspaceWindow, ListsTheFolderInOrder) {
  WorkspaceRig rig;
  std::vector<std::string> listed = rig.listed();
  // Thirteen entries are created; the two hidden ones and the text file are left out. The count
  // must hold before rows 3 and 4 are indexed.
  ASSERT_EQ(listed.size(), 10u);
  // The two spellings of one lower-case name keep the order the disk gives.
  if (listed[3] > listed[4]) std::swap(listed[3], listed[4]);
  // clang-format off
  EXPECT_EQ(listed, (std::vector<std::string>{"Zeta", "alpha.wav", "Beta.wav", "Song.WAV", "song.wav", "Take.MID",
                                                    "X.DRAVEL", "\xc3\xa9" "a.wav", "\xc3\x89" "b.wav",
                                                    "\xef\xbf\xbd.wav"}));
  // clang-format on
  EXPECT_TRUE(rig.shows(rig.dir.path.string()));
  EXPECT_TRUE(rig.shows("Double-click to import audio/MIDI at the insertion point or open a session."));

  // A missing folder gives an empty list, and the button to the parent still leads out of it.
  rig.r.app.ui.workspace_dir = (rig.dir.path / "missing").string();
  EXPECT_TRUE(rig.listed().empty());
  ASSERT_TRUE(rig.click_text("\u2B06"));
  EXPECT_EQ(rig.r.app.ui.workspace_dir, rig.dir.path.string()) << "the parent of a missing folder";
}

TEST(WorkspaceWindow, DoubleClicks) {
  WorkspaceRig rig;
  // The start of the selection is the insertion point: 4800 reappears as `at` in the audio import,
  // while the MIDI import sends the path alone.
  rig.session().edit.selection = {4800, 9600};
  const std::string folder = rig.dir.path.string();

  // Upper-case extensions must choose the same command as lower-case ones.
  rig.double_click_entry("\U0001F50A Take.MID");
  rig.double_click_entry("\U0001F50A X.DRAVEL");
  rig.double_click_entry("\U0001F50A song.wav");
  ASSERT_EQ(rig.r.calls.size(), 3u);
  EXPECT_EQ(rig.r.calls[0].id, "file.import_midi");
  EXPECT_EQ(rig.r.calls[0].params, (json{{"path", folder + "/Take.MID"}}));
  // Nothing asks about unsaved work yet, so the session opens at once.
  EXPECT_EQ(rig.r.calls[1].id, "session.open");
  EXPECT_EQ(rig.r.calls[1].params, (json{{"path", folder + "/X.DRAVEL"}}));
  EXPECT_EQ(rig.r.calls[2].id, "file.import_audio");
  EXPECT_EQ(rig.r.calls[2].params, (json{{"path", folder + "/song.wav"}, {"at", 4800}}));

  // The row is found by its displayed name with the replacement character. That text is not the
  // real file name, so no path can be sent and the status line says why.
  rig.double_click_entry("\U0001F50A \xef\xbf\xbd.wav");
  EXPECT_EQ(rig.r.calls.size(), 3u) << "a name that is not UTF-8 reaches no command";
  EXPECT_EQ(rig.r.app.ui.status, "the file name is not valid UTF-8");

  rig.click_text("\U0001F50A alpha.wav");
  EXPECT_EQ(rig.r.calls.size(), 3u) << "a single click does nothing";

  // A folder changes `workspace_dir` inside the window and sends no command.
  rig.double_click_entry("\U0001F4C1 Zeta");
  EXPECT_EQ(rig.r.app.ui.workspace_dir, folder + "/Zeta");
  EXPECT_TRUE(rig.listed().empty());
  ASSERT_TRUE(rig.click_text("\u2B06"));
  EXPECT_EQ(rig.r.app.ui.workspace_dir, folder);
}

TEST(WorkspaceWindow, EntriesFromTheDisk) {
  WorkspaceFolder dir;
  fs::create_directory_symlink(dir.path / "Zeta", dir.path / "zlink");
  // The extension decides for links: this one also points to a folder, yet it is listed as a file
  // because its name ends in ".wav".
  fs::create_directory_symlink(dir.path / "Zeta", dir.path / "zlink.wav");
  // Keyed by the raw bytes of the file name, so the invalid name can be looked up exactly. Entries
  // for which `workspace_entry` returns nothing are absent.
  std::map<std::string, dv::ui::WorkspaceEntry> seen;
  for (const fs::directory_entry& e : fs::directory_iterator(dir.path))
    if (auto entry = dv::ui::workspace_entry(e)) seen[e.path().filename().string()] = *entry;
  EXPECT_FALSE(seen.contains(".git"));
  EXPECT_FALSE(seen.contains(".hidden.wav"));
  EXPECT_FALSE(seen.contains("notes.txt"));
  EXPECT_FALSE(seen.contains("zlink")) << "a link to a folder is a file without a listed extension";
  // Checked before the lookup with `[]`, which would otherwise insert a default entry and test
  // that instead.
  ASSERT_TRUE(seen.contains("zlink.wav"));
  EXPECT_FALSE(seen["zlink.wav"].folder);
  EXPECT_TRUE(seen["Zeta"].folder);
  ASSERT_TRUE(seen.contains("\xff.wav"));
  EXPECT_FALSE(seen["\xff.wav"].valid_utf8);
  EXPECT_TRUE(seen["song.wav"].valid_utf8);
}

}  // namespace tool_windows_workspace_test
