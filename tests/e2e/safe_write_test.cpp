// `convert` and `parity --write` replace their output safely: links planted
// beside the output do not redirect the write, the output keeps the mode of
// the file it replaces, and every legal file name can be written.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include <fmt/format.h>

#include "cli_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class SafeWrite : public TempDirTest {
 protected:
  fs::path make_wav() {
    const fs::path path = dir / "in.wav";
    write_text(path, constant_wav(8000, 1, 800, 0.25f));
    return path;
  }

  // Links to the victim at the names the output's temporary file used to
  // get: the output's name, the id of the process about to start (the next
  // few hundred, as other programs start too) and the first counter value.
  void plant_links(const fs::path& output, const fs::path& victim) {
    long last = 0;
    std::ifstream("/proc/sys/kernel/ns_last_pid") >> last;
    for (long pid = last + 1; pid <= last + 400; ++pid)
      fs::create_symlink(victim, output.parent_path() / fmt::format(".{}.tmp-{}-0", output.filename().string(), pid));
  }

  static unsigned mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  // Nothing in the output's folder but the output and the planted links.
  static void expect_no_leftovers(const fs::path& output) {
    for (const auto& e : fs::directory_iterator(output.parent_path()))
      EXPECT_TRUE(e.path() == output || e.is_symlink()) << e.path();
  }
};

TEST_F(SafeWrite, PlantedLinksDoNotRedirectTheOutput) {
  const fs::path input = make_wav();
  fs::create_directories(dir / "elsewhere");
  const fs::path victim = dir / "elsewhere" / "victim";
  write_text(victim, "precious");

  // clang-format off
  const struct {
    const char* name;
    std::function<std::vector<std::string>(const fs::path& out)> args;
  } cases[] = {
      {"convert", [&](const fs::path& out) { return std::vector<std::string>{"convert", input.string(), out.string()}; }},
      {"parity", [](const fs::path& out) { return std::vector<std::string>{"parity", "--write", out.string()}; }},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    const fs::path out = folder / (std::string(c.name) == "convert" ? "out.wav" : "parity.md");
    write_text(out, "old output");
    fs::permissions(out, fs::perms(0640));
    plant_links(out, victim);
    const Outcome r = run_program(DRAVELIN_CLI, c.args(out));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_text(victim), "precious");
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out)));
    EXPECT_NE(read_text(out), "old output");
    EXPECT_EQ(mode_of(out), 0640u);
    expect_no_leftovers(out);
  }
}

TEST_F(SafeWrite, TheLongestFileNamesCanBeWritten) {
  const fs::path input = make_wav();
  for (const std::size_t length : {246u, 255u}) {
    SCOPED_TRACE(length);
    const fs::path wav = dir / (std::string(length - 4, 'w') + ".wav");
    Outcome r = cli({"convert", input.string(), wav.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(wav), 44u);
    const fs::path md = dir / (std::string(length - 3, 'p') + ".md");
    r = cli({"parity", "--write", md.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(md), 0u);
  }
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  EXPECT_EQ(names.size(), 5u);  // the input and the four outputs
}

// A save killed while it writes its audio leaves the hidden copy it was
// writing; the next save into the folder, whatever it writes, removes it.
TEST_F(SafeWrite, TheNextSaveRemovesWhatAKilledSaveLeft) {
  const fs::path input = dir / "long.wav";
  write_text(input, constant_wav(48000, 2, 48000 * 300, 0.25f));
  // The temporary files in the session's folder and its "Audio Files".
  auto temporaries = [&] {
    std::vector<fs::path> found;
    std::error_code ec;
    for (const fs::path& folder : {dir, dir / "Audio Files"})
      for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().find(".tmp-") != std::string::npos) found.push_back(it->path());
    return found;
  };
  std::vector<fs::path> left;
  for (int attempt = 0; attempt < 5 && left.empty(); ++attempt) {
    const pid_t pid = start_cli({"run", "--cmd", "file.import_audio={\"path\":\"" + input.string() + "\"}", "--save",
                                 (dir / "S.dravel").string()});
    ASSERT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (temporaries().empty() && std::chrono::steady_clock::now() < deadline && running(pid)) {
      const struct timespec pause { 0, 200000 };
      ::nanosleep(&pause, nullptr);
    }
    if (running(pid)) ::kill(pid, SIGKILL);
    const int status = wait_for(pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) left = temporaries();
  }
  ASSERT_FALSE(left.empty()) << "no save was caught writing";

  const fs::path other = make_wav();
  const Outcome next = cli({"run", "--cmd", "file.import_audio={\"path\":\"" + other.string() + "\"}", "--save",
                            (dir / "T.dravel").string()});
  ASSERT_EQ(next.status, 0) << next.err;
  for (const fs::path& p : left) EXPECT_FALSE(fs::exists(p)) << p;
  EXPECT_TRUE(temporaries().empty());
}

}  // namespace
}  // namespace e2e
