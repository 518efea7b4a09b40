// Arguments a subcommand does not take are refused before it does anything:
// misspelt options, options without their values, and positional arguments
// beyond the ones it reads.

#include <gtest/gtest.h>

#include <algorithm>

#include "cli_harness.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;

// Runs the program with argument lists that are wrong in one place and checks that it answers with
// a single error line and leaves the folder as it was. The fixture fills a temporary folder with
// small inputs, and its listing of that folder is compared before and after each refusal. A second
// test takes the accepted side: options and positional arguments may be mixed, and a value may
// begin with a minus sign.
class Arguments : public TempDirTest {
 protected:
  // The base set-up comes first because the inputs are written into its folder. The WAV files hold
  // 4800 frames at 48000 Hz, which is the 0.10 s that a later test expects in the output of
  // `convert`.
  void SetUp() override {
    TempDirTest::SetUp();
    const std::string wav = constant_wav(48000, 2, 4800, 0.25f);
    write_text(dir / "a.wav", wav);
    write_text(dir / "b.wav", wav);
    write_text(dir / "job.txt", "track.new\n");
    fs::create_directory(dir / "roots");
  }

  // Sorted because directory iteration has no fixed order, and two listings of the same folder
  // could otherwise differ. It goes into subfolders, so a file written under `roots` shows up too.
  // Only paths are compared, not contents.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::recursive_directory_iterator(dir)) names.push_back(e.path().string());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(Arguments, RefusedBeforeAnythingRuns) {
  const std::string d = dir.string();
  const std::string a = d + "/a.wav";
  const std::string out = d + "/out.wav";
  const std::string save = d + "/S.dravel";
  const std::string job = d + "/job.txt";
  const std::string roots = d + "/roots";
  // The error is given without the program's name and the line end, which the loop adds. The
  // arguments start with the subcommand, which the trace message relies on.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  };
  // Many rows are complete, workable commands apart from the one bad argument, often placed last,
  // so a program that acted before reading them all would leave a file behind. An option followed
  // by another option, as in `--bit-depth --normalize`, counts as lacking its value.
  // `--rate=44100` is one unknown name, since the value has to be a separate argument, and a
  // single dash also marks an option.
  const Case cases[] = {
      {{"info", a, d + "/b.wav"}, "unexpected info argument `" + d + "/b.wav`"},
      {{"info", "--verbose", a}, "unknown info option `--verbose`"},
      {{"info", a, "--automation-read-root", roots}, "unknown info option `--automation-read-root`"},
      {{"convert", a, out, "--normalise"}, "unknown convert option `--normalise`"},
      {{"convert", a, out, "--rate=44100"}, "unknown convert option `--rate=44100`"},
      {{"convert", a, out, "--rate"}, "--rate needs a sample rate in Hz"},
      {{"convert", a, out, "--bit-depth", "--normalize"}, "--bit-depth needs 16, 24 or 32f"},
      {{"convert", a, out, d + "/b.wav"}, "unexpected convert argument `" + d + "/b.wav`"},
      {{"run", "--demo", "--cmd", "track.new", "--sav", save}, "unknown run option `--sav`"},
      {{"run", "--demo", "--cmd", "track.new", "--save"}, "--save needs a session file"},
      {{"run", "--cmd", "track.new", "--cmd"}, "--cmd needs a command (ID or ID=JSON)"},
      {{"run", "--cmd", "track.new", "--save", save, "leftover"}, "unexpected run argument `leftover`"},
      {{"run", "--cmd", "track.new", "--save", save, "--automation_write_root", roots},
       "unknown run option `--automation_write_root`"},
      {{"run", "--cmd", "track.new", "--save", save, "-automation-write-root", roots},
       "unknown run option `-automation-write-root`"},
      {{"script", job, "--cmd", "track.new", "--save", save}, "unknown script option `--cmd`"},
      {{"script", job, job, "--save", save}, "unexpected script argument `" + job + "`"},
      {{"script", job, "--keep-going", "--save", save, "--bounce"}, "--bounce needs an output file"},
      {{"commands", "track", "clip"}, "unexpected commands argument `clip`"},
      {{"commands", "--all"}, "unknown commands option `--all`"},
      {{"describe", "track.new", "--json"}, "unknown describe option `--json`"},
      {{"describe", "track.new", "clip.split"}, "unexpected describe argument `clip.split`"},
      {{"app", "--prot", "1", "session.inspect"}, "unknown app option `--prot`"},
      {{"app", "session.inspect", "{}", "extra"}, "unexpected app argument `extra`"},
      {{"app", "session.inspect", "--port"}, "--port needs a port"},
      {{"mcp", "--automation_write_root", roots}, "unknown mcp option `--automation_write_root`"},
      {{"mcp", "-automation-write-root", roots}, "unknown mcp option `-automation-write-root`"},
      {{"mcp", "--demo", "--connect"}, "--connect needs a port or host:port"},
      {{"mcp", "--automation-write-root", roots, "stray"}, "unexpected mcp argument `stray`"},
      {{"parity", "--write", d + "/p.md", "--force"}, "unknown parity option `--force`"},
      {{"parity", d + "/p.md"}, "unexpected parity argument `" + d + "/p.md`"},
      {{"parity", "--write"}, "--write needs a file"},
      {{"plugins", "--instruments"}, "unknown plugins option `--instruments`"},
      {{"plugins", "eq"}, "unexpected plugins argument `eq`"},
  };
  // Taken once, before the first run, so a file left by one row also fails the rows after it.
  const std::vector<std::string> before = listing();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.front() + " " + c.err);
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    // The whole of standard error is compared, so a second message or a usage text after the first
    // line would fail.
    EXPECT_EQ(r.err, "dravelin-cli: " + c.err + "\n");
    // Nothing was written: no session, no converted file, no report.
    EXPECT_EQ(listing(), before);
  }
}

TEST_F(Arguments, OptionsAndPositionalsInAnyOrder) {
  const std::string a = (dir / "a.wav").string();
  const std::string out = (dir / "out.flac").string();
  // Here an option comes before the input and another between input and output. Positional
  // arguments keep their own order: the first is read, the second written.
  Outcome r = cli({"convert", "--bit-depth", "16", a, "--normalize", out});
  ASSERT_EQ(r.status, 0) << r.err;
  // 4800 frames / 48000 Hz = 0.10 s; with no `--rate` the output keeps the rate of the input.
  EXPECT_EQ(r.out, "wrote " + out + " (2 ch, 48000 Hz, 0.10 s)\n");

  // A value with a minus sign is the option's value, not an option.
  r = cli({"convert", a, out, "--rate", "-1"});
  // The complaint is about the value, which shows that `-1` reached the check of the rate instead
  // of being refused as an unknown option.
  EXPECT_EQ(r.err, "dravelin-cli: --rate: expected a sample rate in Hz, got `-1`\n");

  // The single positional argument that `commands` takes is its filter. The space after the
  // identifier below makes sure that the first line is this command and not one whose longer name
  // begins the same way.
  r = cli({"commands", "track.new"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("track.new ")) << r.out;
}

}  // namespace
}  // namespace e2e
