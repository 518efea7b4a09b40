// The option readers of the command-line program: argument lookup, --cmd
// values, positions, script lines, file extensions, rates and bit depths,
// and the root options.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>

#include "automation/automation_args.hpp"
#include "automation/cli.hpp"
#include "automation/file_tools.hpp"
#include "automation/session_runs.hpp"

namespace dravelin::automation {
namespace {

using nlohmann::json;

// Arguments are compared from the front and the one after the first match is returned, so `--port
// 1 --port 2` gives "1". A name in last place has nothing after it and yields nullopt, not an
// empty string.
TEST(ArgValue, FirstOccurrenceAnywhereAndNothingAtTheEnd) {
  const std::vector<std::string> twice = {"--port", "1", "--port", "2"};
  EXPECT_EQ(arg_value(twice, "--port"), "1");
  const std::vector<std::string> last = {"x", "--port"};
  EXPECT_EQ(arg_value(last, "--port"), std::nullopt);
  const std::vector<std::string> after = {"in.wav", "out.wav", "--rate", "48000"};
  EXPECT_EQ(arg_value(after, "--rate"), "48000");
  // Whole arguments only, case-sensitive.
  const std::vector<std::string> near = {"--rate=1", "x", "--Rate", "2", "--rat", "3"};
  // An argument is not split at '=', and neither a shorter name such as --rat nor another letter
  // case matches, so both readers agree that --rate is absent.
  EXPECT_EQ(arg_value(near, "--rate"), std::nullopt);
  EXPECT_FALSE(has_arg(near, "--rate"));
  EXPECT_TRUE(has_arg(near, "--Rate"));
}

// The text is cut at its first '=': in `track.new={"name":"a=b"}` the identifier ends after
// track.new and the second '=' stays inside the JSON string. Without an '=' the parameters become
// {}. An empty identifier, as in `=null`, is accepted at this level.
TEST(CmdSpec, IdentifierAndParameters) {
  struct Case {
    std::string spec;
    std::string id;
    json params;
  };
  const Case cases[] = {
      {"track.new", "track.new", json::object()},
      {"x=1", "x", 1},
      {R"(track.new={"name":"a=b"})", "track.new", {{"name", "a=b"}}},
      {"a.b=[1, 2]", "a.b", json::array({1, 2})},
      {"=null", "", nullptr},
  };
  for (const Case& c : cases) {
    // Both outputs are filled through references, so each case starts with fresh ones; a value
    // left by the case before could otherwise pass for a result.
    std::string id;
    json params;
    ASSERT_TRUE(parse_cmd_spec(c.spec, id, params).has_value()) << c.spec;
    EXPECT_EQ(id, c.id);
    EXPECT_EQ(params, c.params) << c.spec;
  }
  // A value cut short is an error naming the identifier, never an empty object.
  for (const char* bad : {"x={", "x=", "x={\"a\":1} 2", "x=tru"}) {
    std::string id;
    json params;
    auto r = parse_cmd_spec(bad, id, params);
    ASSERT_FALSE(r.has_value()) << bad;
    // Only the prefix is compared, as the rest is the JSON parser's wording. `x={"a":1} 2` is in
    // the list because text after a complete value is refused too.
    EXPECT_TRUE(r.error().starts_with("x: bad JSON: ")) << r.error();
  }
}

// The whole text must read as a decimal number: +.5e1 is 0.5 times 10, so 5 seconds, while `1e`, `
// 1` and `0x10` come back unchanged as strings. The spellings of infinity and NaN count as
// numbers, but JSON cannot express them, so their seconds are null.
TEST(TimeArg, NumbersBecomeSecondsAndOtherTextStays) {
  // clang-format off
  const std::pair<std::string, json> cases[] = {
      {"12.5", {{"seconds", 12.5}}},      {"-3", {{"seconds", -3.0}}},
      {"+.5e1", {{"seconds", 5.0}}},      {"1.", {{"seconds", 1.0}}},
      {"inf", {{"seconds", nullptr}}},    {"-Infinity", {{"seconds", nullptr}}},
      {"NaN", {{"seconds", nullptr}}},    {"1:00", "1:00"},
      {"bars_beats:5|1|000", "bars_beats:5|1|000"},
      {"", ""},                           {".", "."},
      {"1e", "1e"},                       {" 1", " 1"},
      {"0x10", "0x10"},                   {"infinit", "infinit"},
  };
  // clang-format on
  for (const auto& [text, want] : cases) EXPECT_EQ(time_arg(text), want) << text;
}

// White space around the line is dropped, then the first white space inside it ends the
// identifier. The rest is returned as unparsed text, so a trailing \r goes but the blank in "x y"
// stays. An identifier alone gets "{}".
TEST(ScriptLine, SplitsAtTheFirstWhiteSpace) {
  struct Case {
    std::string line;
    // Empty for a line without a command: a blank one, or one whose first character after white
    // space is #.
    std::optional<std::pair<std::string, std::string>> want;
  };
  const Case cases[] = {
      {"track.new", std::pair<std::string, std::string>{"track.new", "{}"}},
      {"  track.new  {\"name\": \"x y\"}  \r", std::pair<std::string, std::string>{"track.new", "{\"name\": \"x y\"}"}},
      {"a\t1", std::pair<std::string, std::string>{"a", "1"}},
      // U+3000 (ideographic space) is white space too.
      {"a\xe3\x80\x80[]", std::pair<std::string, std::string>{"a", "[]"}},
      {"", std::nullopt},
      {"   \t ", std::nullopt},
      {"# comment", std::nullopt},
      {"   #x y", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto got = split_script_line(c.line);
    // This has to be an ASSERT: past the `continue` below, the agreement checked here is what
    // makes it valid to dereference c.want.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.line;
    if (!got) continue;
    EXPECT_EQ(got->id, c.want->first);
    EXPECT_EQ(got->params, c.want->second);
  }
}

// A trailing slash or `/.` does not count as a component, so `song.wav/` gives wav and `a.b/.`
// gives b. A dot that starts the name begins no extension, while `a.` has an empty one, which
// differs from none. Letter case is kept, and the path with a byte that is not valid UTF-8 has no
// extension.
TEST(FileExtension, TextAfterTheLastDotOfTheLastComponent) {
  // clang-format off
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"a.wav", "wav"},       {"dir.x/a.tar.FLAC", "FLAC"}, {"noext", std::nullopt},
      {"dir.d/noext", std::nullopt}, {".hidden", std::nullopt}, {"a.", ""},
      {"x/..", std::nullopt}, {"..", std::nullopt},         {"song.wav/", "wav"},
      {"a.b/.", "b"},         {"bad\xff.wav", std::nullopt}, {"", std::nullopt},
  };
  // clang-format on
  for (const auto& [path, want] : cases) EXPECT_EQ(file_extension(path), want) << path;
}

TEST(ConvertOptions, RatesAndBitDepths) {
  // An absent option succeeds with no rate, whereas an empty value is refused below.
  EXPECT_EQ(parse_rate(std::nullopt).value(), std::nullopt);
  EXPECT_EQ(parse_rate("48000").value(), 48000u);
  EXPECT_EQ(parse_rate("+48000").value(), 48000u);
  // 4294967295 is 2^32 - 1, the largest 32-bit unsigned value. The next number is in the refused
  // list, so overflow is an error and does not wrap to 0.
  EXPECT_EQ(parse_rate("4294967295").value(), 4294967295u);
  // Only digits after at most one plus sign are accepted, and the number must not be zero. The
  // message quotes the input unchanged, blanks included.
  for (const char* bad : {"0", "+0", "44.1k", "-1", "", "+", "4294967296", " 48000", "48000 ", "++1"})
    EXPECT_EQ(parse_rate(std::string(bad)).error(), fmt::format("--rate: expected a sample rate in Hz, got `{}`", bad));

  using audio_io::BitDepth;
  // An absent option means the same as "24". Both 32 and 32f select float samples, and the refused
  // 32F shows that letter case matters.
  EXPECT_EQ(parse_bit_depth(std::nullopt).value(), BitDepth::Int24);
  EXPECT_EQ(parse_bit_depth("24").value(), BitDepth::Int24);
  EXPECT_EQ(parse_bit_depth("16").value(), BitDepth::Int16);
  EXPECT_EQ(parse_bit_depth("32").value(), BitDepth::Float32);
  EXPECT_EQ(parse_bit_depth("32f").value(), BitDepth::Float32);
  for (const char* bad : {"8", "32F", "", "24 "})
    EXPECT_EQ(parse_bit_depth(std::string(bad)).error(),
              fmt::format("--bit-depth: expected 16, 24 or 32f, got `{}`", bad));
}

// A table of a subcommand that takes a value option, two switches and one
// positional argument.
constexpr ValueOption kValues[] = {{"--save", "a session file"}, {"--start", "a time"}};
constexpr std::string_view kSwitches[] = {"--demo", "--inspect"};
// The 1 is the number of positional arguments allowed. The last field says whether the root
// options are recognised: it is false here, so --automation-write-root is refused as unknown,
// while the table in parse_root_options sets it to true.
constexpr OptionTable kTable{kValues, kSwitches, 1, false};

// A value option consumes the argument after it: in `--start -1.5 -2` the first number is the
// value and the second the positional argument. `--start --save x` fails at --start, because
// --save belongs to the table. A lone `-` is an ordinary argument, but `-demo` is an unknown
// option.
TEST(ParseArgs, EveryArgumentIsKnownOrRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;                     // empty: accepted
    std::vector<std::string> positionals;  // when accepted
  };
  const Case cases[] = {
      {{}, "", {}},
      {{"job.txt", "--demo", "--save", "S.dravel", "--demo"}, "", {"job.txt"}},
      // Values are taken whatever they look like, except another option of
      // the table; numbers with a minus sign are no options.
      {{"--start", "-1.5", "-2"}, "", {"-2"}},
      {{"--save", "-"}, "", {}},
      {{"-"}, "", {"-"}},
      {{"--sav", "S.dravel"}, "unknown run option `--sav`", {}},
      {{"--save=S.dravel"}, "unknown run option `--save=S.dravel`", {}},
      {{"-demo"}, "unknown run option `-demo`", {}},
      {{"--automation_write_root", "d"}, "unknown run option `--automation_write_root`", {}},
      {{"-automation-write-root", "d"}, "unknown run option `-automation-write-root`", {}},
      {{"--automation-write-root", "d"}, "unknown run option `--automation-write-root`", {}},
      {{"a", "b"}, "unexpected run argument `b`", {}},
      {{"--save"}, "--save needs a session file", {}},
      {{"--save", "--inspect"}, "--save needs a session file", {}},
      {{"--start", "--save", "x"}, "--start needs a time", {}},
  };
  for (const Case& c : cases) {
    // "run" goes into the messages about unknown options and surplus arguments; the noun in
    // "--save needs a session file" comes from the table.
    auto parsed = parse_args(c.args, kTable, "run");
    // Calling front() on an empty vector is undefined, and the first case has no arguments.
    SCOPED_TRACE(c.args.empty() ? "none" : c.args.front());
    if (c.error.empty()) {
      ASSERT_TRUE(parsed.has_value()) << parsed.error();
      EXPECT_EQ(std::vector<std::string>(parsed->positionals.begin(), parsed->positionals.end()), c.positionals);
    } else {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error(), c.error);
    }
  }
}

// The root options of a table that takes them, opened as folders.
std::expected<file_access::SharedRoots, std::string> parse_root_options(const std::vector<std::string>& args) {
  // The array is static because the constexpr table refers to it, and a constant expression cannot
  // hold the address of an automatic variable.
  static constexpr ValueOption values[] = {{"--cmd", "a command"}, {"--save", "a session file"}};
  constexpr OptionTable table{values, {}, 1, true};
  auto parsed = parse_args(args, table, "run");
  if (!parsed) return std::unexpected(parsed.error());
  // Folders are opened only after the whole command line has parsed, so a wrong option is reported
  // ahead of a folder that cannot be opened.
  return parsed->roots.open();
}

// Gives each test a folder of its own. `-dash` is a folder whose name looks like an option, and
// file.txt is a path that exists but is no folder.
class RootOptions : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (std::filesystem::temp_directory_path() / "dravelin-roots-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so it needs a writable buffer, and tmpl holds the real
    // name only after this call.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    // Symbolic links are resolved here because the tests compare dir with the paths that opened
    // roots report.
    dir = std::filesystem::canonical(tmpl);
    std::filesystem::create_directory(dir / "-dash");
    std::ofstream(dir / "file.txt") << "x";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;
};

TEST_F(RootOptions, BothFormsAndTheirRefusals) {
  const std::string d = dir.string();
  struct Case {
    std::vector<std::string> args;
    std::string error;  // empty: accepted
  };
  // Giving one root twice is refused even in two forms with the same folder, but the read and
  // write roots may share one. A relative folder starting with '-' needs the '=' form.
  const Case cases[] = {
      {{"--automation-read-root", d}, ""},
      {{"--automation-read-root=" + d, "--automation-write-root", d}, ""},
      {{"--automation-write-root=" + d + "/-dash"}, ""},
      {{"--automation-read-root=" + d, "--automation-read-root", d}, "--automation-read-root given twice"},
      {{"--automation-write-root="}, "--automation-write-root needs a non-empty folder"},
      {{"--automation-write-root", ""}, "--automation-write-root needs a non-empty folder"},
      {{"x", "--automation-read-root"}, "--automation-read-root needs a folder"},
      {{"--automation-read-root", "-dash"},
       "--automation-read-root needs a folder; use --automation-read-root=<dir> for a folder starting with '-'"},
      {{"--automation-read-rootx", d}, "unknown run option `--automation-read-rootx`"},
      {{"--automation_read_root", d}, "unknown run option `--automation_read_root`"},
      {{"-automation-read-root", d}, "unknown run option `-automation-read-root`"},
      {{"--cmd", "--automation-read-root", d}, "--cmd needs a command"},
      {{"--automation-write-root", d + "/file.txt"},
       "cannot open the automation write root `" + d + "/file.txt`: Not a directory"},
  };
  for (const Case& c : cases) {
    auto roots = parse_root_options(c.args);
    if (c.error.empty()) {
      ASSERT_TRUE(roots.has_value()) << roots.error();
      ASSERT_NE(*roots, nullptr);
    } else {
      ASSERT_FALSE(roots.has_value()) << c.args.front();
      EXPECT_EQ(roots.error(), c.error);
    }
  }
  auto none = parse_root_options({"--cmd", "x", "--save", "y"});
  ASSERT_TRUE(none.has_value());
  // Without root options the call succeeds with a null pointer, so success alone does not permit
  // dereferencing.
  EXPECT_EQ(*none, nullptr);

  auto only_read = parse_root_options({"--automation-read-root", d + "/-dash/.."});
  ASSERT_TRUE(only_read.has_value());
  // `/-dash/..` is reported as d, so the root is named by its resolved path. The first * unwraps
  // the expected, the second the pointer.
  EXPECT_EQ(confinement_notice(**only_read), "files confined: read root " + d + ", write root none");
}

TEST_F(RootOptions, McpRefusesBeforeServing) {
  const std::string d = dir.string();
  // --connect takes a separate argument and, unlike the root options, has no '=' form. 70000 is
  // above the highest port, 65535; `host:` lacks the port and `:7979` the host.
  const std::pair<std::vector<std::string>, std::string> refused[] = {
      {{"--automation_write_root", d}, "unknown mcp option `--automation_write_root`"},
      {{"-automation-write-root", d}, "unknown mcp option `-automation-write-root`"},
      {{"--automation-write-rot=" + d}, "unknown mcp option `--automation-write-rot=" + d + "`"},
      {{"--demo", "extra"}, "unexpected mcp argument `extra`"},
      {{"--read-root", d}, "unknown mcp option `--read-root`"},
      {{"--connect=7979"}, "unknown mcp option `--connect=7979`"},
      {{"--connect"}, "--connect needs a port or host:port"},
      {{"--connect", "--demo"}, "--connect needs a port or host:port"},
      {{"--connect", "abc"}, "--connect needs a port or host:port, got `abc`"},
      {{"--connect", "host:"}, "--connect needs a port or host:port, got `host:`"},
      {{"--connect", "70000"}, "--connect needs a port or host:port, got `70000`"},
      {{"--connect", ":7979"}, "--connect needs a port or host:port, got `:7979`"},
      {{"--connect", "7979", "--automation-read-root", d},
       "--automation-read-root and --automation-write-root confine the in-process server; a running app is not "
       "confined by them, so drop --connect (or use --connect without the roots)"},
  };
  for (const auto& [args, error] : refused) {
    auto parsed = parse_mcp_args(args);
    ASSERT_FALSE(parsed.has_value()) << args.front();
    EXPECT_EQ(parsed.error(), error);
  }
  auto served = parse_mcp_args(std::vector<std::string>{"--demo", "--automation-write-root=" + d});
  ASSERT_TRUE(served.has_value()) << served.error();
  EXPECT_TRUE(served->demo);
  EXPECT_FALSE(served->connect);
  ASSERT_NE(served->roots, nullptr);
  EXPECT_EQ(served->roots->write_root(), dir);
  // The first --connect wins, so the later 2 has no effect. The host is not required to be numeric
  // here, and roots stay null when requests go to a running app.
  auto forwarded = parse_mcp_args(std::vector<std::string>{"--connect", "host:1", "--connect", "2"});
  ASSERT_TRUE(forwarded.has_value()) << forwarded.error();
  EXPECT_EQ(forwarded->connect, "host:1");
  EXPECT_EQ(forwarded->roots, nullptr);
}

}  // namespace
}  // namespace dravelin::automation
