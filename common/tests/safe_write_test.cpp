// Temporary files that nothing planted beside the target can redirect, and
// their removal when the program is interrupted.

#include <gtest/gtest.h>

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "common/atomic_file.hpp"
#include "common/interrupt_cleanup.hpp"

namespace dravelin {
namespace {

namespace fs = std::filesystem;

class SafeWrite : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "dravelin-safe-XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir = tmpl;
    old_umask = ::umask(022);
  }
  void TearDown() override {
    ::umask(old_umask);
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  static std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  static void spit(const fs::path& p, const std::string& bytes) { std::ofstream(p, std::ios::binary) << bytes; }
  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
    return out;
  }

  fs::path dir;
  mode_t old_umask = 0;
};

// Links planted at every name the temporary file used to get (the target's
// name with this process's id and a counter) lead to a victim elsewhere: it
// stays as it was, and the target becomes a regular file of its own.
TEST_F(SafeWrite, PlantedLinksAtTheTemporaryNamesAreNeverFollowed) {
  fs::create_directory(dir / "elsewhere");
  const fs::path victim = dir / "elsewhere" / "victim";
  spit(victim, "precious");
  const fs::path target = dir / "out.txt";
  for (int n = 0; n < 16; ++n) fs::create_symlink(victim, dir / fmt::format(".out.txt.tmp-{}-{}", ::getpid(), n));
  for (const char* text : {"first", "second"}) {
    ASSERT_TRUE(write_file_atomic(target, text));
    EXPECT_EQ(slurp(target), text);
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(target)));
  }
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(names().size(), 16u + 2u);  // the links, "elsewhere" and the target
}

// A link that appears at exactly the chosen name just before the open (a
// race lost) is not opened: another name is taken.
TEST_F(SafeWrite, ANameTakenAtTheLastMomentIsPassedOver) {
  const fs::path victim = dir / "victim";
  spit(victim, "precious");
  int calls = 0;
  auto racing_open = [&](const fs::path& path, int flags, unsigned mode) -> std::expected<int, int> {
    if (calls++ == 0) fs::create_symlink(victim, path);
    const int fd = ::open(path.c_str(), flags, mode);
    if (fd < 0) return std::unexpected(errno);
    return fd;
  };
  auto tmp = TemporaryFile::create(dir, "hint", racing_open);
  ASSERT_TRUE(tmp) << std::strerror(tmp.error());
  EXPECT_EQ(calls, 2);
  EXPECT_TRUE(tmp->path().filename().string().starts_with("hint-"));
  ASSERT_EQ(write_all(tmp->fd(), "new"), 0);
  ASSERT_EQ(tmp->close(), 0);
  ASSERT_EQ(tmp->replace(dir / "target"), 0);
  EXPECT_EQ(slurp(victim), "precious");
  EXPECT_EQ(slurp(dir / "target"), "new");
}

TEST_F(SafeWrite, TheReplacedFileKeepsItsModeAndNewFilesFollowTheUmask) {
  const fs::path kept = dir / "kept.md";
  spit(kept, "old");
  fs::permissions(kept, fs::perms(0640));
  ASSERT_TRUE(write_file_atomic(kept, "new"));
  EXPECT_EQ(mode_of(kept), 0640u);
  ASSERT_TRUE(write_file_atomic(dir / "fresh.md", "new"));
  EXPECT_EQ(mode_of(dir / "fresh.md"), 0644u);
}

// Every name the file system takes can be written, the longest included;
// a path that names a folder is refused and leaves nothing behind.
TEST_F(SafeWrite, LongNamesWorkAndFoldersAreRefused) {
  for (std::size_t length : {246u, 255u}) {
    const fs::path target = dir / std::string(length, 'n');
    ASSERT_TRUE(write_file_atomic(target, "x")) << length;
    EXPECT_EQ(slurp(target), "x");
  }
  // Cut on a character boundary: a name of 2-byte letters.
  std::string letters;
  for (int i = 0; i < 127; ++i) letters += "\xC3\xA9";
  ASSERT_TRUE(write_file_atomic(dir / letters, "y"));
  fs::create_directory(dir / "sub");
  const std::size_t before = names().size();
  auto r = write_file_atomic(dir.string() + "/sub/", "z");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Is a directory");
  EXPECT_EQ(names().size(), before);
  EXPECT_TRUE(fs::is_empty(dir / "sub"));
}

TEST_F(SafeWrite, FailuresLeaveNoTemporaryFile) {
  spit(dir / "t", "old");
  auto r = write_file_atomic(dir / "none" / "t", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No such file or directory");
  {
    auto tmp = TemporaryFile::create(dir, ".t.tmp");
    ASSERT_TRUE(tmp);
    EXPECT_TRUE(fs::is_regular_file(tmp->path()));
  }  // dropped without being moved into place
  EXPECT_EQ(names(), (std::set<std::string>{"t"}));
  EXPECT_EQ(slurp(dir / "t"), "old");
}

// A child registers temporary files, moves one into place and is then
// interrupted (Ctrl+C, a termination request, a hang-up, Ctrl+\ (quit)), or
// crashes: the pending one is gone, the installed one stays, the child ended
// by the signal itself, and a crash says which signal it was in one line.
TEST_F(SafeWrite, AnInterruptOrACrashRemovesTheTemporaryFilesInProgress) {
  struct Case {
    int sig;
    const char* line;  // on stderr; none for an interrupt
  };
  const Case cases[] = {{SIGINT, ""},
                        {SIGTERM, ""},
                        {SIGHUP, ""},
                        {SIGQUIT, ""},
                        {SIGSEGV, ": fatal signal SIGSEGV\n"},
                        {SIGBUS, ": fatal signal SIGBUS\n"},
                        {SIGFPE, ": fatal signal SIGFPE\n"},
                        {SIGABRT, ": fatal signal SIGABRT\n"},
                        {SIGILL, ": fatal signal SIGILL\n"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.sig);
    int report[2], err[2];
    ASSERT_EQ(::pipe(report), 0);
    ASSERT_EQ(::pipe(err), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(report[0]);
      ::close(err[0]);
      ::dup2(err[1], STDERR_FILENO);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(c.sig, SIG_DFL);
      interrupt_cleanup::install_handlers();
      auto placed = TemporaryFile::create(dir, ".placed.tmp");
      if (!placed || placed->close() != 0 || placed->replace(dir / "placed") != 0) ::_exit(2);
      auto pending = TemporaryFile::create(dir, ".pending.tmp");
      if (!pending || write_all(pending->fd(), "half") != 0) ::_exit(3);
      const std::string& path = pending->path().native();
      if (::write(report[1], path.data(), path.size()) != ssize_t(path.size())) ::_exit(4);
      ::close(report[1]);
      ::raise(c.sig);
      ::_exit(5);
    }
    ::close(report[1]);
    ::close(err[1]);
    std::string pending, said;
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) pending.append(buf, std::size_t(n));
    ::close(report[0]);
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), c.sig);
    ASSERT_FALSE(pending.empty());
    EXPECT_FALSE(fs::exists(pending)) << pending;
    EXPECT_EQ(names(), (std::set<std::string>{"placed"}));
    if (*c.line == '\0') {
      EXPECT_EQ(said, "");
    } else {
      EXPECT_EQ(said, program_invocation_short_name + std::string(c.line));
    }
    fs::remove(dir / "placed");
  }
}

// Deeper and deeper until the stack runs out (the depth only keeps the
// compiler from calling the recursion endless).
std::size_t overflow_stack(std::size_t depth) {
  volatile char frame[4096];
  frame[0] = char(depth);
  if (depth == ~std::size_t{0}) return 0;
  return overflow_stack(depth + 1) + std::size_t(frame[0]);
}

// A crash on the main thread or on a thread started later, a stack overflow
// included, says which plug-in was running where one was, also in the log
// file, and removes the files in progress.
TEST_F(SafeWrite, ACrashOnAnyThreadNamesThePluginAndRemovesTheFiles) {
  struct Case {
    bool on_thread;
    bool overflow;
    const char* plugin;
    const char* line;
  };
  const Case cases[] = {
      {false, false, "clap:org.example.crash", ": fatal signal SIGSEGV in the plug-in clap:org.example.crash\n"},
      {true, false, "vst3:Boom", ": fatal signal SIGSEGV in the plug-in vst3:Boom\n"},
      {true, true, nullptr, ": fatal signal SIGSEGV\n"},
      {true, true, "clap:org.example.deep", ": fatal signal SIGSEGV in the plug-in clap:org.example.deep\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.on_thread ? "thread " : "main ") + (c.overflow ? "overflow " : "fault ") +
                 (c.plugin ? c.plugin : "-"));
    int err[2];
    ASSERT_EQ(::pipe(err), 0);
    const fs::path log = dir / "fatal.log";
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(err[0]);
      ::dup2(err[1], STDERR_FILENO);
      const rlimit no_core{0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      ::signal(SIGSEGV, SIG_DFL);
      interrupt_cleanup::install_handlers();
      const int log_fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
      interrupt_cleanup::set_fatal_log(log_fd);
      ::close(log_fd);
      auto pending = TemporaryFile::create(dir, ".pending.tmp");
      if (!pending) ::_exit(3);
      const auto crash = [&c] {
        std::optional<interrupt_cleanup::PluginCall> in_plugin;
        if (c.plugin) in_plugin.emplace(c.plugin);
        if (c.overflow) (void)overflow_stack(0);
        ::raise(SIGSEGV);
      };
      if (c.on_thread) {
        std::thread(crash).join();
      } else {
        crash();
      }
      ::_exit(5);
    }
    ::close(err[1]);
    std::string said;
    char buf[4096];
    for (ssize_t n; (n = ::read(err[0], buf, sizeof buf)) > 0;) said.append(buf, std::size_t(n));
    ::close(err[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    const std::string line = program_invocation_short_name + std::string(c.line);
    EXPECT_EQ(said, line);
    EXPECT_EQ(slurp(log), line);
    EXPECT_EQ(names(), (std::set<std::string>{"fatal.log"}));
    fs::remove(log);
  }
}

// A temporary made in an open folder is 0600 from the moment it exists,
// whatever the umask, and stays in that folder while its path is swapped
// for a link to another: it is made, moved into place and removed there.
TEST_F(SafeWrite, ATemporaryInAnOpenFolderIsPrivateAndStaysInIt) {
  ::umask(0);
  const fs::path real = dir / "real", swapped = dir / "moved", elsewhere = dir / "elsewhere";
  fs::create_directories(real);
  fs::create_directories(elsewhere);
  const int fd = ::open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  fs::rename(real, swapped);
  fs::create_symlink(elsewhere, real);
  for (const bool keep : {true, false}) {
    auto tmp = TemporaryFile::create_at(fd, real, ".entry.tmp");
    ASSERT_TRUE(tmp);
    EXPECT_EQ(mode_of(swapped / tmp->path().filename()), 0600u);
    EXPECT_TRUE(fs::is_empty(elsewhere));
    if (keep) {
      ASSERT_EQ(tmp->close(), 0);
      ASSERT_EQ(tmp->replace(real / "entry"), 0);
      EXPECT_TRUE(fs::exists(swapped / "entry"));
    }
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(swapped), fs::directory_iterator()), 1) << "only the entry";
  EXPECT_TRUE(fs::is_empty(elsewhere));
  ::close(fd);
}

// Temporary files of writers that were killed outright are removed by the
// next write into their folder, of any target; a live writer's file stays.
TEST_F(SafeWrite, TheNextWriteRemovesWhatAKilledWriterLeft) {
  // A child makes a temporary file, reports its name, then waits to be killed.
  const auto writer = [&](const char* hint, std::string& name) -> pid_t {
    int report[2];
    if (::pipe(report) != 0) return -1;
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::close(report[0]);
      auto tmp = TemporaryFile::create(dir, hint);
      if (!tmp) ::_exit(2);
      const std::string& path = tmp->path().native();
      if (::write(report[1], path.data(), path.size()) != ssize_t(path.size())) ::_exit(3);
      ::close(report[1]);
      for (;;) ::pause();
    }
    ::close(report[1]);
    char buf[4096];
    for (ssize_t n; (n = ::read(report[0], buf, sizeof buf)) > 0;) name.append(buf, std::size_t(n));
    ::close(report[0]);
    return pid;
  };
  const auto kill_and_reap = [](pid_t pid) {
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
  };
  std::string dead_same, dead_other, live_same;
  const pid_t a = writer(".mix.wav.part", dead_same);
  const pid_t b = writer(".other.wav.part", dead_other);
  const pid_t c = writer(".mix.wav.part", live_same);
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  ASSERT_GT(c, 0);
  kill_and_reap(a);
  kill_and_reap(b);
  ASSERT_TRUE(fs::exists(dead_same) && fs::exists(dead_other) && fs::exists(live_same));
  // A file of the same hint named for a process that is gone, yet still
  // locked: a descriptor of it lives on somewhere, so it stays too.
  auto held = TemporaryFile::create(dir, ".mix.wav.part");
  ASSERT_TRUE(held);
  const fs::path renamed = dir / fmt::format(".mix.wav.part-{}-Abc123", a);
  fs::rename(held->path(), renamed);

  auto next = TemporaryFile::create(dir, ".mix.wav.part");
  ASSERT_TRUE(next);
  EXPECT_FALSE(fs::exists(dead_same)) << dead_same;
  EXPECT_FALSE(fs::exists(dead_other)) << dead_other;
  EXPECT_TRUE(fs::exists(live_same)) << live_same;
  EXPECT_TRUE(fs::exists(renamed));
  EXPECT_TRUE(fs::exists(next->path()));
  kill_and_reap(c);
  fs::remove(renamed);
}

TEST_F(SafeWrite, TheRegistryForgetsRemovedSlotsAndIsBounded) {
  spit(dir / "kept", "k");
  const int slot = interrupt_cleanup::add(dir / "kept");
  ASSERT_GE(slot, 0);
  interrupt_cleanup::remove(slot);
  interrupt_cleanup::remove_registered_files();
  EXPECT_TRUE(fs::exists(dir / "kept"));

  EXPECT_EQ(interrupt_cleanup::add(dir / std::string(5000, 'x')), -1);
  std::vector<int> slots;
  for (int i = 0; i < interrupt_cleanup::kSlots; ++i) slots.push_back(interrupt_cleanup::add(dir / std::to_string(i)));
  EXPECT_EQ(interrupt_cleanup::add(dir / "one too many"), -1);
  for (int s : slots) {
    EXPECT_GE(s, 0);
    interrupt_cleanup::remove(s);
  }
}

}  // namespace
}  // namespace dravelin
