// The decoded-audio cache from outside: real dravelin-cli processes open a
// session through a cache folder while the test changes the source under
// them or runs several of them at once.

#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Whether a cache folder holds an entry being written.
bool entry_in_progress(const fs::path& folder) {
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".audio.tmp-") != std::string::npos) return true;
  return false;
}

// A session whose one source is a minute and a half of stereo audio, and
// the cache folder its runs use.
class CachedRuns : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    session = dir / "S.dravel";
    cache = dir / "cache";
    const fs::path tone = dir / "tone.wav";
    write_text(tone, constant_wav(48000, 2, 48000 * 90, 0.25f));
    const Outcome made =
        cli({"run", "--cmd", "file.import_audio={\"path\":\"" + tone.string() + "\"}", "--save", session.string()});
    ASSERT_EQ(made.status, 0) << made.err;
    // The save keeps the audio in the session's folder (32-bit float).
    for (const auto& e : fs::directory_iterator(dir / "Audio Files")) source = e.path();
    ASSERT_FALSE(source.empty());
    if (const char* v = std::getenv("DRAVELIN_CACHE_DIR")) kept = v;
    ::setenv("DRAVELIN_CACHE_DIR", cache.c_str(), 1);
  }
  void TearDown() override {
    if (kept) {
      ::setenv("DRAVELIN_CACHE_DIR", kept->c_str(), 1);
    } else {
      ::unsetenv("DRAVELIN_CACHE_DIR");
    }
    TempDirTest::TearDown();
  }

  fs::path session;
  fs::path cache;
  fs::path source;
  std::optional<std::string> kept;
};

// A source cut short while its entry is made is read as it now is: the
// program goes on, never ends with a bus error.
TEST_F(CachedRuns, ASourceCutShortWhileItsEntryIsMadeIsNoCrash) {
  const fs::path pristine = dir / "pristine.wav";
  fs::copy_file(source, pristine);
  const auto cut_to = fs::file_size(source) / 4;
  bool cut_during_a_write = false;
  for (int attempt = 0; attempt < 5 && !cut_during_a_write; ++attempt) {
    fs::remove_all(cache);
    fs::copy_file(pristine, source, fs::copy_options::overwrite_existing);
    const pid_t pid = start_cli({"info", session.string()});
    ASSERT_GT(pid, 0);
    // The moment its entry is being written, the file is cut to a quarter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!entry_in_progress(cache / "audio") && std::chrono::steady_clock::now() < deadline && running(pid)) {
      const struct timespec pause { 0, 200000 };
      ::nanosleep(&pause, nullptr);
    }
    if (entry_in_progress(cache / "audio")) {
      ASSERT_EQ(::truncate(source.c_str(), off_t(cut_to)), 0);
      cut_during_a_write = true;
    }
    const int status = wait_for(pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  EXPECT_TRUE(cut_during_a_write) << "no run was caught writing its entry";
}

// An audio file cut short while `convert` reads it is a failed read: the
// program says so and writes nothing, never a bus error nor an output
// whose missing part is silence.
class CutInputs : public TempDirTest {};

TEST_F(CutInputs, AnInputCutShortWhileConvertReadsItIsNoCrash) {
  // A minute of 16-bit stereo noise: its FLAC output is written as the
  // input is read.
  const std::uint32_t frames = 48000 * 60;
  std::string wav = "RIFF";
  auto le = [&](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) wav.push_back(char((v >> (8 * i)) & 0xFF));
  };
  le(36 + frames * 4, 4);
  wav += "WAVEfmt ";
  le(16, 4), le(1, 2), le(2, 2), le(48000, 4), le(48000 * 4, 4), le(4, 2), le(16, 2);
  wav += "data";
  le(frames * 4, 4);
  std::uint32_t noise = 12345;
  for (std::uint32_t i = 0; i < frames * 2; ++i) {
    noise = noise * 1664525u + 1013904223u;
    le((noise >> 16) & 0x3FFF, 2);
  }
  const fs::path input = dir / "noise.wav";
  const fs::path pristine = dir / "pristine.wav";
  write_text(pristine, wav);
  const auto cut_to = wav.size() / 4;
  auto output_begun = [&] {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(".out.flac.tmp") && fs::file_size(it->path(), ec) > 0) return true;
    return false;
  };
  bool cut_while_read = false;
  for (int attempt = 0; attempt < 5 && !cut_while_read; ++attempt) {
    fs::copy_file(pristine, input, fs::copy_options::overwrite_existing);
    const pid_t pid = start_cli({"convert", input.string(), (dir / "out.flac").string()});
    ASSERT_GT(pid, 0);
    // Once the output is being written, the input is cut to a quarter.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!output_begun() && std::chrono::steady_clock::now() < deadline && running(pid)) {
      const struct timespec pause { 0, 200000 };
      ::nanosleep(&pause, nullptr);
    }
    if (running(pid) && output_begun()) {
      ASSERT_EQ(::truncate(input.c_str(), off_t(cut_to)), 0);
      cut_while_read = true;
    }
    const int status = wait_for(pid);
    EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
    if (cut_while_read) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_FALSE(fs::exists(dir / "out.flac"));
    }
    fs::remove(dir / "out.flac");
  }
  EXPECT_TRUE(cut_while_read) << "no run was caught reading its input";
}

// Whether the process holds the file open.
bool holds_open(pid_t pid, const fs::path& file) {
  std::error_code ec;
  for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/fd", ec), end; !ec && it != end; it.increment(ec))
    if (fs::read_symlink(it->path(), ec) == file) return true;
  return false;
}

// A movie cut short while `file.import_video` reads it, once it is open (as
// it is probed) and while its sound goes into the cache: the import is
// refused because the file changed, never ended by a bus error.
TEST_F(CutInputs, AMovieCutShortWhileItIsImportedIsNoCrash) {
  if (!have_tool("ffmpeg")) GTEST_SKIP() << "ffmpeg is needed to make the test movie";
  // A minute of small pictures and stereo AAC; its index lies at the end.
  const fs::path pristine = dir / "pristine.mp4";
  // clang-format off
  ASSERT_EQ(run_program("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i", "testsrc=size=64x48:rate=5", "-f",
                                   "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-ac", "2", "-t", "60",
                                   "-pix_fmt", "yuv420p", "-c:v", "libx264", "-c:a", "aac", pristine.string()})
                .status,
            0);
  // clang-format on
  const fs::path movie = dir / "movie.mp4";
  const fs::path cache = dir / "cache";
  const auto cut_to = fs::file_size(pristine) / 4;
  struct Moment {
    const char* name;
    std::function<bool(pid_t)> reached;
  };
  const Moment moments[] = {
      {"once it is open", [&](pid_t pid) { return holds_open(pid, fs::canonical(movie)); }},
      {"while its sound goes into the cache", [&](pid_t) { return entry_in_progress(cache / "audio"); }},
  };
  std::optional<std::string> kept;
  if (const char* v = std::getenv("DRAVELIN_CACHE_DIR")) kept = v;
  ::setenv("DRAVELIN_CACHE_DIR", cache.c_str(), 1);
  for (const Moment& m : moments) {
    SCOPED_TRACE(m.name);
    bool refused = false;
    for (int attempt = 0; attempt < 5 && !refused; ++attempt) {
      fs::remove_all(cache);
      fs::copy_file(pristine, movie, fs::copy_options::overwrite_existing);
      const fs::path err = dir / "err.txt";
      const pid_t pid = start_cli({"run", "--cmd", "file.import_video={\"path\":\"" + movie.string() + "\"}"}, err);
      ASSERT_GT(pid, 0);
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
      while (!m.reached(pid) && std::chrono::steady_clock::now() < deadline && running(pid)) {
        const struct timespec pause { 0, 200000 };
        ::nanosleep(&pause, nullptr);
      }
      const bool cut = running(pid) && m.reached(pid);
      if (cut) {
        ASSERT_EQ(::truncate(movie.c_str(), off_t(cut_to)), 0);
      }
      const int status = wait_for(pid);
      EXPECT_FALSE(WIFSIGNALED(status)) << "ended by signal " << WTERMSIG(status);
      // A run that had read everything before the cut imports the movie. One
      // that finds the cut while it reads says the file changed; one still
      // opening the movie when it was cut finds no index in what is left, as
      // in any movie cut short.
      if (cut && WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        EXPECT_EQ(WEXITSTATUS(status), 1);
        const std::string said = read_text(err);
        EXPECT_TRUE(said.find(movie.string() + ": the file changed while it was read") != std::string::npos ||
                    said.find("not a readable movie: no moov box found") != std::string::npos)
            << said;
        refused = true;
      }
    }
    EXPECT_TRUE(refused) << "no run was caught reading the movie";
  }
  if (kept) {
    ::setenv("DRAVELIN_CACHE_DIR", kept->c_str(), 1);
  } else {
    ::unsetenv("DRAVELIN_CACHE_DIR");
  }
}

// Several processes opening one session at once make its entry once: the
// others wait for it and use it.
TEST_F(CachedRuns, ParallelOpensWriteEachEntryOnce) {
  fs::create_directories(cache / "audio");
  fs::permissions(cache / "audio", fs::perms::owner_all);
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, (cache / "audio").c_str(), IN_CREATE), 0);

  std::vector<pid_t> runs;
  for (int i = 0; i < 4; ++i) runs.push_back(start_cli({"info", session.string()}));
  for (const pid_t pid : runs) {
    ASSERT_GT(pid, 0);
    const int status = wait_for(pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  int entries_begun = 0;
  alignas(inotify_event) char buf[16384];
  for (ssize_t n; (n = ::read(watch, buf, sizeof buf)) > 0;) {
    for (char* p = buf; p < buf + n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(p);
      if (e->len > 0 && std::string(e->name).find(".audio.tmp-") != std::string::npos) ++entries_begun;
      p += sizeof(inotify_event) + e->len;
    }
  }
  ::close(watch);
  EXPECT_EQ(entries_begun, 1);
  const Outcome again = cli({"info", session.string()});
  EXPECT_EQ(again.status, 0) << again.err;
}

// A bound the program cannot read is named on standard error, and the
// default holds; 0 turns the cache off, so no entry is written.
using CacheSettings = TempDirTest;
TEST_F(CacheSettings, ABoundThatDoesNotReadIsNamedAndZeroTurnsTheCacheOff) {
  const fs::path tone = dir / "tone.wav";
  write_text(tone, constant_wav(48000, 2, 4800, 0.25f));
  const fs::path cache = dir / "cache";
  std::optional<std::string> kept_dir, kept_limit;
  if (const char* v = std::getenv("DRAVELIN_CACHE_DIR")) kept_dir = v;
  if (const char* v = std::getenv("DRAVELIN_CACHE_LIMIT")) kept_limit = v;
  ::setenv("DRAVELIN_CACHE_DIR", cache.c_str(), 1);
  const std::vector<std::string> open = {"run", "--cmd", "file.import_audio={\"path\":\"" + tone.string() + "\"}"};
  ::setenv("DRAVELIN_CACHE_LIMIT", "4GB", 1);
  const Outcome named = cli(open);
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_NE(named.err.find("DRAVELIN_CACHE_LIMIT=\"4GB\" is not a size"), std::string::npos) << named.err;
  EXPECT_TRUE(fs::exists(cache / "audio")) << "the default bound holds";
  fs::remove_all(cache);
  ::setenv("DRAVELIN_CACHE_LIMIT", "0", 1);
  const Outcome off = cli(open);
  EXPECT_EQ(off.status, 0) << off.err;
  EXPECT_EQ(off.err, "");
  EXPECT_FALSE(fs::exists(cache)) << "no cache";
  for (const auto& [name, kept] :
       {std::pair{"DRAVELIN_CACHE_DIR", kept_dir}, std::pair{"DRAVELIN_CACHE_LIMIT", kept_limit}}) {
    if (kept) {
      ::setenv(name, kept->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
}

}  // namespace
}  // namespace e2e
