// Session files, their audio and their backups written so that nothing
// planted beside them redirects a write and no interrupted or failed write
// leaves a partial file under a name that counts.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <limits>
#include <set>

#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "io/atomic.hpp"
#include "io/backup.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "io_test_support.hpp"

namespace dravelin::io {
namespace {

using nlohmann::json;
using testing::listing;
using testing::refusal;
using testing::run;
using testing::slurp;
using testing::spit;
using testing::TempDir;
using testing::tone;
namespace fs = std::filesystem;

model::Session two_takes() {
  model::Session s;
  (void)add_audio_source(s, "Kick", tone(1, 48000, 4800, 60.0), std::nullopt, model::FileFormat::Wav);
  (void)add_audio_source(s, "Pad", tone(2, 48000, 9600, 220.0), std::nullopt, model::FileFormat::Wav);
  (void)s.add_track(model::TrackKind::Audio, model::ChannelFormat::Kind::Mono, "Drums");
  return s;
}

unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// A link planted at the temporary name a save used to write through leads
// to a file elsewhere: that file stays as it was, and the session file is a
// regular file with the mode the replaced one had.
TEST(SafeSessionWrite, APlantedLinkCannotRedirectTheSave) {
  TempDir dir, elsewhere;
  const fs::path victim = elsewhere / "victim";
  spit(victim, "precious");
  const fs::path file = dir / "s.dravel";
  engine::Engine e(two_takes());
  run(e, "session.save", json{{"path", file.string()}});
  fs::permissions(file, fs::perms(0640));
  fs::create_symlink(victim, dir / "s.dravel.tmp");

  e.session_mut().tracks[0].mut().name = "Renamed";
  run(e, "session.save", json::object());
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(mode_of(file), 0640u);
  engine::Engine reader;
  run(reader, "session.open", json{{"path", file.string()}});
  EXPECT_EQ(reader.session().tracks[0]->name, "Renamed");
  // Nothing else was left: the link, the session, its audio and its backup.
  EXPECT_EQ(listing(dir.path()), (std::set<std::string>{"Audio Files", "Backups", "s.dravel", "s.dravel.tmp"}));
  EXPECT_EQ(listing(dir / "Backups"), (std::set<std::string>{"s backup 1.dravel"}));
  EXPECT_EQ(listing(dir / "Audio Files"), (std::set<std::string>{"Kick.wav", "Pad.wav"}));
}

// While an audio file of a save is being written, nothing is under its
// name yet: an interrupt at that moment leaves no truncated file the session
// would take for its audio.
TEST(SafeSessionWrite, AudioFilesAppearUnderTheirNamesOnlyWhenComplete) {
  TempDir dir;
  engine::Engine e(two_takes());
  std::vector<std::string> pending;
  fault::ScopedHook hook([&](fault::Step step, const fs::path& path) {
    if (step == fault::Step::AudioSync) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << path;
      for (const std::string& name : listing(dir / "Audio Files"))
        if (name.starts_with(".")) pending.push_back(name);
    }
    return 0;
  });
  run(e, "session.save", json{{"path", (dir / "s").string()}});
  ASSERT_EQ(pending.size(), 2u);
  EXPECT_TRUE(pending[0].starts_with(".Kick.wav.tmp-")) << pending[0];
  EXPECT_EQ(listing(dir / "Audio Files"), (std::set<std::string>{"Kick.wav", "Pad.wav"}));
  engine::Engine reader;
  run(reader, "session.open", json{{"path", (dir / "s.dravel").string()}});
  EXPECT_EQ(reader.session().source_audio.size(), 2u);
}

// A save that was killed left a hidden copy of its audio; the next save into
// the folder removes it, whatever file it was meant for, while what a live
// writer or anyone else keeps there stays.
TEST(SafeSessionWrite, TheNextSaveRemovesTheTemporariesOfKilledSaves) {
  TempDir dir;
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(gone, &status, 0), gone);
  fs::create_directories(dir / "Audio Files");
  const std::string left[] = {fmt::format("Audio Files/.h30.wav.tmp-{}-8HGL2b", gone),
                              fmt::format("Audio Files/.mix.wav.part-{}-Qx31aa", gone),
                              fmt::format("s.dravel.tmp-{}-zz9ZZ9", gone)};
  const std::string kept[] = {fmt::format("Audio Files/.live.wav.tmp-{}-8HGL2b", ::getpid()),
                              fmt::format("Audio Files/.notes.txt-{}-8HGL2b", gone), "Audio Files/.h30.wav.tmp",
                              "Audio Files/h30.wav"};
  for (const std::string& name : left) spit(dir / name, "audio of a killed save");
  for (const std::string& name : kept) spit(dir / name, "kept");

  engine::Engine e(two_takes());
  run(e, "session.save", json{{"path", (dir / "s").string()}});
  for (const std::string& name : left) EXPECT_FALSE(fs::exists(dir / name)) << name;
  for (const std::string& name : kept) EXPECT_EQ(slurp(dir / name), "kept") << name;
}

TEST(SafeSessionWrite, APathNamingAFolderIsRefused) {
  TempDir dir;
  engine::Engine e(two_takes());
  const std::string out = (dir / "out").string() + "/";
  EXPECT_EQ(session_file_path(out), fs::path(out));
  for (const char* id : {"session.save_as", "session.save_copy"})
    EXPECT_EQ(refusal(e, id, json{{"path", out}}), out + ": the path names a folder, not a session file") << id;
  EXPECT_EQ(refusal(e, "session.save_template", json{{"path", out}}), out + ": Is a directory");
  EXPECT_TRUE(listing(dir.path()).empty());
  EXPECT_FALSE(e.path);
}

// A session opened by a relative path and saved into another folder: a
// source whose audio is not in memory keeps pointing at its old file, by a
// path the new session resolves from its own folder.
TEST(SafeSessionWrite, SaveAsFromARelativeOpenKeepsMediaPathsResolvable) {
  TempDir dir;
  fs::create_directories(dir / "a");
  {
    engine::Engine first(two_takes());
    model::Source ghost;
    ghost.id = *first.session_mut().take_id();
    ghost.name = "ghost";
    ghost.path = "ghost.wav";
    first.session_mut().sources.push_back(ghost);
    run(first, "session.save", json{{"path", (dir / "a" / "song.dravel").string()}});
  }
  testing::in_folder(dir.path(), [] {
    const struct {
      std::string target;
      std::string stored;
    } cases[] = {{"b/new.dravel", "../a/ghost.wav"},
                 {"a/sub/deeper/x.dravel", "../../ghost.wav"},
                 {"top.dravel", "a/ghost.wav"}};
    for (const auto& c : cases) {
      engine::Engine e;
      run(e, "session.open", json{{"path", "a/song.dravel"}});
      run(e, "session.save_as", json{{"path", c.target}});
      EXPECT_EQ(e.session().sources.back().path, c.stored) << c.target;
      const fs::path folder = fs::path(c.target).parent_path();
      EXPECT_EQ(fs::weakly_canonical(folder / c.stored), fs::weakly_canonical("a/ghost.wav")) << c.target;
    }
  });
}

// ---- Backups ------------------------------------------------------------

constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();

std::string backup_name(std::uint32_t n) { return "Song backup " + std::to_string(n) + ".dravel"; }

// At the end of the counter the newest backups move down without ever
// colliding with the low numbers already there, and the new one follows them.
TEST(SafeBackups, RenumberingAtTheCounterEndWithLowNumbersPresent) {
  const struct {
    std::vector<std::uint32_t> present;
    std::vector<std::uint32_t> after;  // the old ones, in order, then the new one
  } cases[] = {
      {{1, 2, kLast}, {1, 2, 3, 4}},
      {{0, 1, kLast}, {0, 1, 2, 3}},
      {{1, 2, 3, 4, 5, 6, 7, 8, kLast}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {{2, 5, kLast - 1, kLast}, {1, 2, 3, 4, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "case of " << c.present.size());
    TempDir dir;
    fs::create_directory(dir / "Backups");
    for (std::uint32_t n : c.present) spit(dir / "Backups" / backup_name(n), "v" + std::to_string(n));
    spit(dir / "Song.dravel", "current");
    write_backup(dir / "Song.dravel");
    std::set<std::string> want;
    for (std::uint32_t n : c.after) want.insert(backup_name(n));
    ASSERT_EQ(listing(dir / "Backups"), want);
    for (std::size_t i = 0; i < c.present.size(); ++i)
      EXPECT_EQ(slurp(dir / "Backups" / backup_name(c.after[i])), "v" + std::to_string(c.present[i]));
    EXPECT_EQ(slurp(dir / "Backups" / backup_name(c.after.back())), "current");
  }
}

// A backup whose write fails leaves nothing behind and removes no good
// backup; the next one is made as if the failure had not happened.
TEST(SafeBackups, AFailedBackupWriteIsRemovedAndPushesNothingOut) {
  enum class Failure { Injected, FileSizeLimit };
  for (const Failure how : {Failure::Injected, Failure::FileSizeLimit}) {
    SCOPED_TRACE(int(how));
    TempDir dir;
    fs::create_directory(dir / "Backups");
    std::set<std::string> ten;
    for (std::uint32_t n = 1; n <= 10; ++n) {
      spit(dir / "Backups" / backup_name(n), "v" + std::to_string(n));
      ten.insert(backup_name(n));
    }
    spit(dir / "Song.dravel", std::string(4096, 'c'));
    if (how == Failure::Injected) {
      fault::ScopedHook hook(
          [](fault::Step step, const fs::path&) { return step == fault::Step::Backup ? ENOSPC : 0; });
      write_backup(dir / "Song.dravel");
    } else {
      // The write stops part way: the file system takes only 100 bytes.
      rlimit old{};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
      const auto previous = ::signal(SIGXFSZ, SIG_IGN);
      rlimit small = old;
      small.rlim_cur = 100;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      write_backup(dir / "Song.dravel");
      ::setrlimit(RLIMIT_FSIZE, &old);
      ::signal(SIGXFSZ, previous);
    }
    EXPECT_EQ(listing(dir / "Backups"), ten);
    for (std::uint32_t n = 1; n <= 10; ++n) EXPECT_EQ(slurp(dir / "Backups" / backup_name(n)), "v" + std::to_string(n));

    write_backup(dir / "Song.dravel");
    std::set<std::string> after = ten;
    after.erase(backup_name(1));
    after.insert(backup_name(11));
    EXPECT_EQ(listing(dir / "Backups"), after);
    EXPECT_EQ(fs::file_size(dir / "Backups" / backup_name(11)), 4096u);
  }
}

}  // namespace
}  // namespace dravelin::io
