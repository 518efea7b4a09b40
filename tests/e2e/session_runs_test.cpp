// `run` and `script`: commands in order, their results and refusals, the
// save at the end, and the roots that confine what the commands touch.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cli_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

class Run : public TempDirTest {};

TEST_F(Run, CommandsRunInOrderAndPrintTheirResults) {
  Outcome r = cli({"run"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");

  r = cli({"run", "--cmd", "track.new", "--cmd", R"(track.new={"name":"Bass"})", "--cmd"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0], R"(track.new: {"tracks":[1]})");
  EXPECT_EQ(lines[1], R"(track.new: {"tracks":[2]})");
  EXPECT_EQ(r.err, "");
}

TEST_F(Run, AFailedCommandStopsTheRun) {
  const std::string out = (dir / "s.dravel").string();
  struct Case {
    std::vector<std::string> args;
    std::string out;
    std::string err_start;
  };
  const Case cases[] = {
      {{"run", "--cmd", "no.such", "--cmd", "track.new", "--save", out},
       "",
       "dravelin-cli: no.such: unknown command `no.such`\n"},
      {{"run", "--cmd", "track.new", "--cmd", "x={\"a\":", "--cmd", "track.new", "--save", out},
       "track.new: {\"tracks\":[1]}\n",
       "dravelin-cli: x: bad JSON: "},
      {{"run", "--cmd", "track.new", "--cmd", R"(track.new={"kind":"nonsense"})", "--save", out},
       "track.new: {\"tracks\":[1]}\n",
       "dravelin-cli: track.new: bad parameters for `track.new`: "},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, c.out);
    EXPECT_TRUE(r.err.starts_with(c.err_start)) << r.err;
    EXPECT_FALSE(fs::exists(out));
  }
}

class Script : public TempDirTest {
 protected:
  std::string script(const std::string& text) {
    const fs::path p = dir / "job.txt";
    write_text(p, text);
    return p.string();
  }
};

TEST_F(Script, LinesSkipCommentsAndCountForMessages) {
  const std::string path = script(
      "# two tracks, then a command that does not exist\n"
      "\n"
      "   \t\r\n"
      "  track.new\r\n"
      "track.new   {\"name\": \"Lead Vox\"}\n"
      "  # indented comment\n"
      "no.such {}\n"
      "track.new {\"count\": 2}\n");
  Outcome r = cli({"script", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\ntrack.new: {\"tracks\":[2]}\n");
  EXPECT_EQ(r.err, path + ":7: no.such: unknown command `no.such`\n");

  r = cli({"script", path, "--keep-going"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\ntrack.new: {\"tracks\":[2]}\ntrack.new: {\"tracks\":[3,4]}\n");
  EXPECT_EQ(r.err, path + ":7: no.such: unknown command `no.such`\n");
}

TEST_F(Script, Refusals) {
  const std::string bad_json = script("track.new\ntrack.new {\"name\": \n track.new\n");
  for (bool keep_going : {false, true}) {
    std::vector<std::string> args = {"script", bad_json};
    if (keep_going) args.push_back("--keep-going");
    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "track.new: {\"tracks\":[1]}\n");
    EXPECT_TRUE(r.err.starts_with("dravelin-cli: " + bad_json + ":2: bad JSON: ")) << r.err;
  }

  const fs::path latin1 = dir / "latin1.txt";
  write_text(latin1, "track.new {\"name\": \"caf\xe9\"}\n");
  const std::string d = dir.string();
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"script"}, "dravelin-cli: script FILE\n"},
      {{"script", d + "/none.txt"}, "dravelin-cli: " + d + "/none.txt: No such file or directory\n"},
      {{"script", latin1.string()}, "dravelin-cli: " + latin1.string() + ": stream did not contain valid UTF-8\n"},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
}

TEST_F(Run, RootOptionsAreCheckedBeforeAnythingRuns) {
  const std::string d = dir.string();
  write_text(dir / "file.txt", "x");
  const std::string job = (dir / "job.txt").string();
  write_text(job, "track.new\n");
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {{"run", "--cmd", "track.new", "--automation-read-root", d + "/missing"},
       "cannot open the automation read root `" + d + "/missing`: No such file or directory"},
      {{"run", "--cmd", "track.new", "--automation-write-root=" + d + "/file.txt"},
       "cannot open the automation write root `" + d + "/file.txt`: Not a directory"},
      {{"run", "--cmd", "track.new", "--automation-write-root"}, "--automation-write-root needs a folder"},
      {{"run", "--cmd", "track.new", "--automation-writeroot", d}, "unknown run option `--automation-writeroot`"},
      {{"script", job, "--automation-read-root", d, "--automation-read-root", d},
       "--automation-read-root given twice"},
  };
  for (const Case& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "dravelin-cli: " + c.err + "\n");
  }
}

}  // namespace
}  // namespace e2e
