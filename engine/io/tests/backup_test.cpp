/*
 * Checks how numbers are read out of backup names and how write_backup stores a copy of a saved
 * file in a Backups folder beside it. The name test works on strings alone. The others fill a
 * temporary folder, call write_backup once or many times, and then compare the names and contents
 * found there. Numbers come from the files present, so the starting contents of the folder decide
 * what each test expects.
 */
#include "io/backup.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "file_access/file_access.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

using testing::slurp;
using testing::spit;
using testing::listing;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(BackupNumbers, ReadFromNames) {
  const std::string prefix = "Song backup ";
  const std::string suffix = ".dravel";
  // Leading zeros and one plus sign are accepted, while a minus sign, a second space or a missing
  // digit gives no number. 4294967295 is the largest 32-bit value; one more must give nullopt
  // instead of wrapping to 0.
  const struct {
    std::string name;
    std::optional<std::uint32_t> n;
  } cases[] = {
      {"Song backup 1.dravel", 1},
      {"Song backup 007.dravel", 7},
      {"Song backup +3.dravel", 3},
      {"Song backup 4294967295.dravel", 4294967295u},
      {"Song backup 4294967296.dravel", std::nullopt},
      {"Song backup x.dravel", std::nullopt},
      {"Song backup -3.dravel", std::nullopt},
      {"Song backup  3.dravel", std::nullopt},
      {"Song backup +.dravel", std::nullopt},
      {"Song backup .dravel", std::nullopt},
      {"song backup 3.dravel", std::nullopt},
      {"Song backup 3.txt", std::nullopt},
      {"Song backup.dravel", std::nullopt},  // prefix and suffix would overlap
      {"Song backup \xff.dravel", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(numbered_name_index(prefix, suffix, fs::path("/x") / c.name), c.n) << c.name;
  // The name that does not match is dropped from the result and leaves no placeholder for it.
  const std::vector<fs::path> list = {"Song backup 2.dravel", "other", "Song backup 9.dravel"};
  EXPECT_EQ(backups::collect_numbers(list, prefix, suffix), (std::vector<std::uint32_t>{2, 9}));
}

TEST(Backups, KeepTheTenNewestAndNumberFromTheHighest) {
  TempDir dir;
  const fs::path song = dir / "Song.dravel";
  // Each round writes its own text, so a backup's contents tell which round made it. Rounds 11 and
  // 12 exceed the ten kept and push out numbers 1 and 2.
  for (int i = 1; i <= 12; ++i) {
    spit(song, "version " + std::to_string(i));
    write_backup(song);
  }
  std::set<std::string> expected;
  for (int i = 3; i <= 12; ++i) expected.insert("Song backup " + std::to_string(i) + ".dravel");
  EXPECT_EQ(listing(dir / "Backups"), expected);
  EXPECT_EQ(slurp(dir / "Backups" / "Song backup 12.dravel"), "version 12");

  // A gap changes nothing: the next number is one above the highest present.
  fs::remove(dir / "Backups" / "Song backup 12.dravel");
  fs::remove(dir / "Backups" / "Song backup 7.dravel");
  // With 12 and 7 gone, 11 is the highest left, so the new backup is 12 and the hole at 7 stays
  // open.
  write_backup(song);
  EXPECT_TRUE(fs::exists(dir / "Backups" / "Song backup 12.dravel"));
  EXPECT_FALSE(fs::exists(dir / "Backups" / "Song backup 7.dravel"));
}

TEST(Backups, OtherFilesOfTheFolderAreLeftAlone) {
  TempDir dir;
  fs::create_directory(dir / "Backups");
  for (const char* name : {"Song backup x.dravel", "song backup 1.dravel", "Song backup 1.txt", "Song backup 1.json"})
    spit(dir / "Backups" / name, "keep");
  spit(dir / "Song.dravel", "d");
  spit(dir / "Song.json", "j");
  // Twelve rounds leave .dravel numbers 3 to 12. The .json file is saved in the first two rounds
  // only, so its count stays far below the limit.
  for (int i = 0; i < 12; ++i) {
    write_backup(dir / "Song.dravel");
    if (i < 2) write_backup(dir / "Song.json");
  }
  const auto names = listing(dir / "Backups");
  for (const char* name : {"Song backup x.dravel", "song backup 1.dravel", "Song backup 1.txt"})
    EXPECT_TRUE(names.contains(name)) << name;
  // The .json file's backups are numbered on their own: its old "1" was
  // there already, so it made 2 and 3.
  EXPECT_TRUE(names.contains("Song backup 1.json"));
  EXPECT_TRUE(names.contains("Song backup 3.json"));
  EXPECT_TRUE(names.contains("Song backup 12.dravel"));
  EXPECT_FALSE(names.contains("Song backup 2.dravel"));
}

TEST(Backups, TheCounterNeverOverflowsOrOverwrites) {
  TempDir dir;
  fs::create_directory(dir / "Backups");
  // One above 4294967295 does not fit in 32 bits, which forces the existing backups to be
  // renumbered first.
  spit(dir / "Backups" / "Song backup 4294967290.dravel", "older");
  spit(dir / "Backups" / "Song backup 4294967295.dravel", "newest");
  spit(dir / "Song.dravel", "current");
  write_backup(dir / "Song.dravel");
  // The existing backups move down to 1 and 2 in their order; the new one
  // follows them, and nothing was written over.
  EXPECT_EQ(listing(dir / "Backups"),
            (std::set<std::string>{"Song backup 1.dravel", "Song backup 2.dravel", "Song backup 3.dravel"}));
  // The names alone would look the same if two files had been swapped, so the contents prove the
  // order.
  EXPECT_EQ(slurp(dir / "Backups" / "Song backup 1.dravel"), "older");
  EXPECT_EQ(slurp(dir / "Backups" / "Song backup 2.dravel"), "newest");
  EXPECT_EQ(slurp(dir / "Backups" / "Song backup 3.dravel"), "current");
}

TEST(Backups, NoExtensionNoBackupAndARefusedFolderIsNoFailure) {
  TempDir dir, elsewhere;
  spit(dir / "Song", "x");
  write_backup(dir / "Song");
  EXPECT_FALSE(fs::exists(dir / "Backups"));

  spit(dir / "Song.dravel", "x");
  auto r = file_access::AutomationRoots::create(dir.path().string(), elsewhere.path().string());
  ASSERT_TRUE(r);
  // The folder is refused under these roots. The call must still come back normally, and Backups
  // must not appear.
  file_access::with_roots(*r, [&] { write_backup(dir / "Song.dravel"); });
  EXPECT_FALSE(fs::exists(dir / "Backups"));
}

}  // namespace
}  // namespace dravelin::io
