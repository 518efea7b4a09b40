// The Workspace browser's listing: which entries, in which order, how shown.

#include "ui/state/workspace_listing.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace state_workspace_listing_test {

namespace fs = std::filesystem;
using dravelin::ui::WorkspaceEntry;

// Turns the entries into their shown texts in the order given, so one comparison covers the order,
// the kind of entry and the way a name is displayed.
std::vector<std::string> labels(const std::vector<WorkspaceEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(dravelin::ui::workspace_label(e));
  return out;
}

}  // namespace state_workspace_listing_test

using namespace state_workspace_listing_test;

// A set folder wins over the home folder, and the current folder is the last resort. A home path
// that is not valid UTF-8 counts as absent; the byte ff cannot occur in UTF-8.
TEST(WorkspaceListing, ChoosesTheFolder) {
  using dravelin::ui::workspace_folder;
  EXPECT_EQ(workspace_folder("/music", std::string("/home/u")), fs::path("/music"));
  EXPECT_EQ(workspace_folder("", std::string("/home/u")), fs::path("/home/u"));
  EXPECT_EQ(workspace_folder("", std::nullopt), fs::path("."));
  EXPECT_EQ(workspace_folder("", std::string("/home/\xff")), fs::path("."));
}

TEST(WorkspaceListing, ListedFileNames) {
  struct Case {
    const char* name;
    bool listed;
  };
  // The last extension decides, in either letter case: "x.tar.wav" is listed and "a.wav.bak" is
  // not. A leading dot does not start an extension, so ".wav" is refused.
  const Case cases[] = {
      {"a.wav", true}, {"b.WAV", true},  {"c.Aiff", true},   {"d.aif", true},      {"e.flac", true},
      {"f.mp3", true}, {"g.ogg", true},  {"h.m4a", true},    {"i.m4b", true},      {"j.caf", true},
      {"k.mid", true}, {"l.MIDI", true}, {"m.dravel", true}, {"x.tar.wav", true},  {"a.txt", false},
      {"wav", false},  {".wav", false},  {"a.", false},      {"a.wav.bak", false}, {"a.wave", false},
  };
  for (const auto& c : cases) EXPECT_EQ(dravelin::ui::listed_file_name(c.name), c.listed) << c.name;
}

TEST(WorkspaceListing, OrdersFoldersFirstByLowerCaseNames) {
  // clang-format off
  std::vector<WorkspaceEntry> entries = {
      {"b.wav", false},   {"Zeta", true},       {"A.wav", false},  {"alpha", true}, {"a.wav", false},
      {"\xc3\x89t\xc3\xa9.flac", false},        {"ab.wav", false}, {"a", true},
      {"\xcf\x83\xce\xb1\xcf\x83 1.mid", false}, {"\xce\xa3\xce\x91\xce\xa3 1.mid", false},
      {"\xcf\x83\xce\xb1\xcf\x82 1.mid", false}, {"e.flac", false},
  };
  // clang-format on
  dravelin::ui::order_workspace_entries(entries);
  // Of the sigma names, the one ending in cf 83 stands first in the input and last here, because
  // the other two lower to a final cf 82. Those two keep their input order, which needs a stable
  // sort.
  const std::vector<std::string> expected = {
      "\U0001F4C1 a",
      "\U0001F4C1 alpha",
      "\U0001F4C1 Zeta",
      // Equal lower-case names keep their order; a leading part comes first.
      "\U0001F50A A.wav",
      "\U0001F50A a.wav",
      "\U0001F50A ab.wav",
      "\U0001F50A b.wav",
      "\U0001F50A e.flac",
      // "ÉTÉ" lowers to bytes above every ASCII letter; a final capital sigma
      // lowers to the final small sigma, so both spellings compare equal.
      "\U0001F50A \xc3\x89t\xc3\xa9.flac",
      "\U0001F50A \xce\xa3\xce\x91\xce\xa3 1.mid",
      "\U0001F50A \xcf\x83\xce\xb1\xcf\x82 1.mid",
      "\U0001F50A \xcf\x83\xce\xb1\xcf\x83 1.mid",
  };
  EXPECT_EQ(labels(entries), expected);

  // 2005 files and one folder make 2006 entries. The folder is added last and must survive, so the
  // sorting has to come before the cut. It takes one of 2000 places, and the files f10000 to
  // f11998 take the other 1999.
  std::vector<WorkspaceEntry> many;
  for (int i = 0; i < 2005; ++i) many.push_back({"f" + std::to_string(10000 + i) + ".wav", false});
  many.push_back({"last", true});
  dravelin::ui::order_workspace_entries(many);
  ASSERT_EQ(many.size(), dravelin::ui::kMaxWorkspaceEntries);
  EXPECT_EQ(many.front().name, "last");
  EXPECT_EQ(many.back().name, "f11998.wav");
}

TEST(WorkspaceListing, ListsAFolderWithoutFollowingLinks) {
  // The process id keeps test runs at the same time apart; the removal clears what an interrupted
  // run with the same id left behind.
  const fs::path dir = fs::temp_directory_path() / ("workspace_listing_test_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir / "Takes");
  fs::create_directories(dir / ".cache");
  for (const char* name : {"mix.WAV", "notes.txt", ".hidden.wav", "song.dravel", "\xff\xfe.ogg", "noext"})
    std::ofstream(dir / name) << "x";
  // Two kinds of link: the one to a folder must not appear at all, while the one to a file is
  // listed under its own name like a plain file.
  fs::create_directory_symlink(dir / "Takes", dir / "link to takes");
  fs::create_symlink(dir / "mix.WAV", dir / "link.wav");

  // Dot names and other extensions are left out. The bytes ff and fe are not UTF-8, and each is
  // shown as one replacement character.
  EXPECT_EQ(labels(dravelin::ui::list_workspace(dir)),
            (std::vector<std::string>{"\U0001F4C1 Takes", "\U0001F50A link.wav", "\U0001F50A mix.WAV",
                                      "\U0001F50A song.dravel", "\U0001F50A \xef\xbf\xbd\xef\xbf\xbd.ogg"}));
  EXPECT_TRUE(dravelin::ui::list_workspace(dir / "missing").empty());

  // One reader read again and again, as the window does every frame: each
  // read shows the folder as it is now, whatever the read before found.
  dravelin::ui::WorkspaceReader reader;
  const auto read = [&](const fs::path& folder) { return labels(reader.read(folder)); };
  const std::vector<std::string> before = read(dir);
  EXPECT_EQ(before, labels(dravelin::ui::list_workspace(dir)));
  EXPECT_EQ(read(dir), before);
  // The new name differs by letter case alone, so the row keeps its place among the others but
  // must show the new spelling.
  fs::rename(dir / "mix.WAV", dir / "Mix.wav");
  std::ofstream(dir / "a.mid") << "x";
  EXPECT_EQ(read(dir), (std::vector<std::string>{"\U0001F4C1 Takes", "\U0001F50A a.mid", "\U0001F50A link.wav",
                                                 "\U0001F50A Mix.wav", "\U0001F50A song.dravel",
                                                 "\U0001F50A \xef\xbf\xbd\xef\xbf\xbd.ogg"}));
  // A folder that cannot be read must not show the list of the one read before.
  EXPECT_TRUE(read(dir / "missing").empty());
  EXPECT_EQ(read(dir / "Takes"), std::vector<std::string>{});
  // Removed and made again under the same path: a reader that went by the path alone would still
  // show it as empty. The plain remove works because the folder has nothing in it yet.
  fs::remove(dir / "Takes");
  fs::create_directories(dir / "Takes" / "inner");
  EXPECT_EQ(read(dir / "Takes"), std::vector<std::string>{"\U0001F4C1 inner"});
  fs::remove_all(dir);
}
