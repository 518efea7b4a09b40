// Long jobs of dravelin-cli as a user at a terminal meets them: a bounce
// ended by a hang-up or Ctrl+\ leaves no temporary file and says what became
// of its output, and on a terminal (a real one, made by `script`) a bounce
// and a conversion show one progress line that updates in place, which
// --quiet and a standard error that is no terminal leave out.

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "cli_harness.hpp"

namespace e2e {
namespace long_job_test {

namespace fs = std::filesystem;

// The files of the folder whose names begin with `stem`.
std::vector<std::string> files_starting(const fs::path& folder, const std::string& stem) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().starts_with(stem)) names.push_back(it->path().filename().string());
  return names;
}

// A single-quoted word for the shell that `script` runs.
std::string shell_word(const std::string& word) {
  std::string out = "'";
  for (const char c : word) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

using LongJob = TempDirTest;

TEST_F(LongJob, AHangUpOrAQuitEndsABounceAndSaysWhatBecameOfItsOutput) {
  const rlimit no_core{0, 0};
  ASSERT_EQ(::setrlimit(RLIMIT_CORE, &no_core), 0);  // Ctrl+\ makes no core file of the child's
  struct Case {
    int sig;
    bool older;  // an older file is where the bounce writes
  };
  for (const Case c : {Case{SIGHUP, false}, Case{SIGQUIT, true}}) {
    SCOPED_TRACE(c.sig);
    const fs::path out = dir / "hour.wav";
    fs::remove(out);
    if (c.older) write_text(out, "the older bounce");
    const fs::path err = dir / "err.txt";
    // An hour of an empty session: far longer than the wait for its file.
    const pid_t pid = start_cli({"run", "--cmd", "track.new", "--bounce", out.string(), "--end", "3600"}, err);
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (files_starting(dir, "hour.wav.part").empty() && running(pid) &&
           std::chrono::steady_clock::now() < deadline) {
      const struct timespec pause { 0, 1000000 };
      ::nanosleep(&pause, nullptr);
    }
    ASSERT_EQ(::kill(pid, c.sig), 0);
    const int status = wait_for(pid);
    const std::string said = read_text(err);
    fs::remove(err);
    // A bounce that was over first wrote its file; one started with the
    // signal ignored (under nohup) runs to its end too.
    if (WIFEXITED(status)) {
      EXPECT_EQ(WEXITSTATUS(status), 0) << said;
      continue;
    }
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), c.sig);
    EXPECT_EQ(files_starting(dir, "hour"), c.older ? std::vector<std::string>{"hour.wav"} : std::vector<std::string>{});
    if (c.older) {
      EXPECT_EQ(read_text(out), "the older bounce");
      EXPECT_EQ(said, "dravelin-cli: interrupted: `" + out.string() + "` was left as it was\n");
    } else {
      EXPECT_EQ(said, "dravelin-cli: interrupted: no file was written\n");
    }
  }
}

TEST_F(LongJob, ATerminalShowsOneProgressLineThatQuietLeavesOut) {
  if (!have_tool("script")) GTEST_SKIP() << "util-linux's script is needed for a terminal";
  const fs::path in = dir / "in.wav";
  write_text(in, constant_wav(48000, 2, 48000, 0.25f));
  const std::string cli_path = DRAVELIN_CLI;
  struct Case {
    std::vector<std::string> args;
    std::string result;  // the start of the result line after the progress
  };
  const Case cases[] = {
      {{"convert", in.string(), (dir / "out.flac").string()}, "wrote "},
      {{"run", "--cmd", "track.new", "--bounce", (dir / "b.wav").string(), "--end", "5"}, "{\"bytes\":"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front());
    for (const bool quiet : {false, true}) {
      std::string command = shell_word(cli_path);
      for (const std::string& a : c.args) command += " " + shell_word(a);
      if (quiet) command += " --quiet";
      const Outcome r = run_program("script", {"-qec", command, "/dev/null"});
      ASSERT_EQ(r.status, 0) << r.out << r.err;
      if (quiet) {
        EXPECT_EQ(r.out.find('%'), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("\x1b[K"), std::string::npos) << r.out;
      } else {
        // Updated in place ("\r" and the rest of the line wiped), never
        // line by line, and wiped before the result is printed.
        EXPECT_NE(r.out.find("%  0:0"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\x1b[K"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("\r\x1b[K" + c.result), std::string::npos) << r.out;
      }
      EXPECT_NE(r.out.find(c.result), std::string::npos) << r.out;
    }
    // Standard error that is no terminal shows nothing of it.
    const Outcome piped = cli(c.args);
    EXPECT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.err, "");
  }
}

}  // namespace long_job_test
}  // namespace e2e
