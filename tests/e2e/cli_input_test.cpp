// Inputs that would not fit in memory, inputs that never end, outputs that
// cannot be written and saves onto files that are no sessions: each ends the
// program with one line and status 1, never with an abort, and touches
// nothing it should not.

#include <gtest/gtest.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "cli_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// The program under a limit of its address space, so that an attempt to
// hold a huge input fails at once instead of exhausting the machine. The
// arguments are passed to the shell as "$@".
Outcome cli_limited(const std::string& pipe_from, const std::vector<std::string>& args) {
  constexpr const char* kLimitKiB = "600000";
  std::string script = std::string("ulimit -v ") + kLimitKiB + "; ";
  script += pipe_from.empty() ? "exec \"$0\" \"$@\"" : pipe_from + " | \"$0\" \"$@\"";
  std::vector<std::string> sh_args = {"-c", script, DRAVELIN_CLI};
  sh_args.insert(sh_args.end(), args.begin(), args.end());
  return run_program("sh", sh_args);
}

// A file of `size` bytes that occupies no space on disk.
void make_sparse(const fs::path& path, std::uint64_t size) {
  write_text(path, "RIFF");
  fs::resize_file(path, size);
}

class Inputs : public TempDirTest {
 protected:
  std::string wav_bytes() { return constant_wav(48000, 2, 480, 0.5f); }
};

TEST_F(Inputs, EndlessAndHugeInputsAreRefusedWithOneLine) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "an address-space limit leaves no room for the sanitizer's shadow memory";
#endif
  const std::string d = dir.string();
  make_sparse(dir / "huge.wav", (std::uint64_t{8} << 30) + (std::uint64_t{64} << 20) + 1);
  make_sparse(dir / "huge.txt", (std::uint64_t{256} << 20) + 1);
  struct Case {
    std::string pipe_from;  // a command whose output is the standard input
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"", {"info", "/dev/zero"}, "dravelin-cli: /dev/zero: not a regular file\n"},
      {"", {"convert", "/dev/zero", d + "/out.wav"}, "dravelin-cli: /dev/zero: not a regular file\n"},
      {"", {"script", "/dev/zero"}, "dravelin-cli: /dev/zero: not a regular file\n"},
      {"",
       {"info", d + "/huge.wav"},
       "dravelin-cli: " + d + "/huge.wav: file too large: 8657043457 bytes (the limit is 8657043456 bytes)\n"},
      {"",
       {"script", d + "/huge.txt"},
       "dravelin-cli: " + d + "/huge.txt: file too large: 268435457 bytes (the limit is 268435456 bytes)\n"},
      // A pipe that never ends is read until memory runs out, and that is
      // reported like any other failure.
      {"yes", {"info", "/dev/stdin"}, "dravelin-cli: /dev/stdin: out of memory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.args.back());
    const Outcome r = cli_limited(c.pipe_from, c.args);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_FALSE(fs::exists(dir / "out.wav"));
}

TEST_F(Inputs, APipeIsReadToItsEnd) {
  const Outcome r = run_program("sh", {"-c", "cat \"$1\" | \"$0\" info /dev/stdin", DRAVELIN_CLI, [&] {
                                         write_text(dir / "a.wav", wav_bytes());
                                         return (dir / "a.wav").string();
                                       }()});
  ASSERT_EQ(r.status, 0) << r.err;
  const nlohmann::json info = nlohmann::json::parse(r.out);
  EXPECT_EQ(info.at("frames"), 480);
  EXPECT_EQ(info.at("channels"), 2);
}

TEST_F(Inputs, ConvertChecksItsOutputBeforeDecoding) {
  // The input is no audio: a refusal of the output shows that the output
  // was checked first.
  write_text(dir / "noise.wav", std::string(4096, '\x5a'));
  fs::create_directory(dir / "folder.wav");
  const std::string d = dir.string();
  const std::pair<std::string, std::string> cases[] = {
      {d + "/missing/out.wav", "No such file or directory"},
      {d + "/folder.wav", "Is a directory"},
      {d + "/noise.wav/out.wav", "Not a directory"},
  };
  for (const auto& [output, reason] : cases) {
    const Outcome r = cli({"convert", d + "/noise.wav", output});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "dravelin-cli: audio write failed: " + output + ": " + reason + "\n");
  }
  EXPECT_TRUE(fs::is_empty(dir / "folder.wav"));
}

TEST_F(Inputs, ScriptsMayBeginWithAByteOrderMark) {
  const fs::path job = dir / "job.txt";
  write_text(job, "\xEF\xBB\xBFtrack.new {\"name\": \"Bass\"}\n# done\n");
  const Outcome r = cli({"script", job.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\n");
}

TEST_F(Inputs, SaveReplacesOnlySessionDocuments) {
  const std::string take = wav_bytes();
  write_text(dir / "take.wav", take);
  write_text(dir / "notes", "remember the bass\n");
  Outcome r = cli({"run", "--cmd", "track.new", "--save", (dir / "take.wav").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\n");
  EXPECT_EQ(r.err,
            "dravelin-cli: " + (dir / "take.wav").string() + ": not a session document; refusing to replace it\n");
  EXPECT_EQ(read_text(dir / "take.wav"), take);

  r = cli({"run", "--save", (dir / "notes").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(read_text(dir / "notes"), "remember the bass\n");

  // The result names the file written: the session extension is added to a
  // name without one, also when a folder of that name exists.
  fs::create_directory(dir / "Song");
  r = cli({"run", "--cmd", "track.new", "--save", (dir / "Song").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("path"), (dir / "Song.dravel").string());
  ASSERT_TRUE(fs::is_regular_file(dir / "Song.dravel"));

  // A session saved under a name without the extension may be saved again.
  r = cli({"run", "--save", (dir / "Plain.dravel").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  fs::rename(dir / "Plain.dravel", dir / "Plain");
  r = cli({"run", "--cmd", "track.new", "--save", (dir / "Plain").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(nlohmann::json::parse(r.out_lines().at(1)).at("path"), (dir / "Plain").string());
}

}  // namespace
}  // namespace e2e
