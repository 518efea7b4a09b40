// The program's entry: usage, help, version, unknown subcommands, the
// subcommands that are not in this build, and a standard output that goes
// away.

#include <gtest/gtest.h>

#include <filesystem>

#include "cli_harness.hpp"
#include "control_stand_in.hpp"

namespace e2e {
namespace {

// Runs the built command-line program as a child process through cli() and checks what a caller
// sees: exit status, standard output and standard error, mostly as exact text. The `mcp` tests
// feed a whole conversation on standard input and read the responses line by line, while the `app`
// and `mcp --connect` tests put a scripted server or a dead port in place of the desktop program.
// A scripted server holds its replies in order and records the request lines, so requests() is
// compared after the program has run. The last test takes standard output away instead of reading
// it.
constexpr const char* kUsage =
    "usage: dravelin-cli <info|convert|run|script|commands|describe|app|mcp|parity|plugins> \u2026  (see --help)\n";

TEST(Entry, WithoutArgumentsPrintsTheUsageLineOnStandardError) {
  const Outcome r = cli({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);
}

TEST(Entry, HelpSpellingsPrintTheSameBlock) {
  const Outcome first = cli({"--help"});
  ASSERT_EQ(first.status, 0);
  EXPECT_EQ(first.err, "");
  const std::vector<std::string> lines = first.out_lines();
  // ASSERT, not EXPECT: front() and back() below are undefined on an empty vector.
  ASSERT_EQ(lines.size(), 15u) << first.out;
  EXPECT_EQ(lines.front(), "dravelin-cli info FILE                       audio file or .dravel summary");
  EXPECT_EQ(lines.back(), "dravelin-cli plugins                          list built-in plugins");
  EXPECT_NE(first.out.find("--automation-read-root DIR"), std::string::npos);
  EXPECT_NE(first.out.find("--automation-write-root DIR"), std::string::npos);
  // A Markdown code fence in the help text would show up on the terminal as it stands.
  EXPECT_EQ(first.out.find("```"), std::string::npos);
  // The last spelling puts a subcommand and a bad option after --help: once --help comes first,
  // the rest is not parsed, so the output stays the same.
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"-h"}, {"help"}, {"--help", "info", "--bogus"}}) {
    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 0) << args.front();
    EXPECT_EQ(r.out, first.out) << args.front();
  }
}

// Each subcommand answers --help (or -h, anywhere among its arguments)
// with its own lines of the help block and nothing runs.
TEST(Entry, SubcommandHelpPrintsItsUsage) {
  // `first_line` is compared as a prefix, so a row may stop early. The space that ends some of
  // them keeps a longer subcommand name from matching.
  const struct {
    std::vector<std::string> args;
    std::string first_line;
    std::string note;  // a word of its notes, or empty
  } cases[] = {
      {{"info", "--help"}, "dravelin-cli info FILE", "a .dravel session"},
      {{"convert", "a.wav", "-h"}, "dravelin-cli convert IN OUT", "--bit-depth"},
      {{"run", "--demo", "--help", "--bounce", "x.wav"}, "dravelin-cli run ", "in seconds"},
      {{"script", "-h"}, "dravelin-cli script FILE", "[--start T --end T] [--inspect] [--keep-going]"},
      {{"commands", "--help"}, "dravelin-cli commands [FILTER]", ""},
      {{"describe", "--help"}, "dravelin-cli describe ID", ""},
      {{"app", "--help"}, "dravelin-cli app ", "else $DRAVELIN_CONTROL_PORT, else 7979"},
      {{"mcp", "--help"}, "dravelin-cli mcp ", "in-process server"},
      {{"parity", "--help"}, "dravelin-cli parity ", ""},
      {{"plugins", "--help"}, "dravelin-cli plugins ", ""},
  };
  for (const auto& c : cases) {
    const Outcome r = cli(c.args);
    EXPECT_EQ(r.status, 0) << c.args[0] << r.err;
    EXPECT_EQ(r.err, "") << c.args[0];
    EXPECT_TRUE(r.out.starts_with(c.first_line)) << r.out;
    // The search starts at position 1 to step over the name that opens the output. A second hit
    // would mean that lines of another subcommand were printed too, so the notes must not name the
    // program either.
    EXPECT_EQ(r.out.find("dravelin-cli", 1), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(c.note), std::string::npos) << r.out;
  }
  // The `run` row names x.wav as its bounce target; a file here would mean that --help did not
  // stop the run.
  EXPECT_FALSE(std::filesystem::exists("x.wav"));
}

TEST(Entry, VersionSpellingsPrintTwoLines) {
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"--version"}, {"-V"}, {"version"}, {"version", "extra", "--help"}}) {
    const Outcome r = cli(args);
    EXPECT_EQ(r.status, 0) << args.front();
    const std::vector<std::string> lines = r.out_lines();
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "Vavaruz Audio 0.7.1");
    // Just the scheme is pinned, so the address can change without touching this test.
    EXPECT_TRUE(lines[1].starts_with("https://")) << lines[1];
    EXPECT_EQ(r.err, "");
  }
}

// Subcommands match by exact spelling. The list tries near misses: another case (`Info`, `RUN`,
// `Help`), a shortened name (`plugin`), dashes before a valid name (`--info`) and `-v`, where `-V`
// would be the version.
TEST(Entry, FirstArgumentsOutsideTheTableAreUnknownSubcommands) {
  for (const char* first : {"Info", "RUN", "--info", "", "plugin", "-v", "Help"}) {
    const Outcome r = cli({first, "x"});
    EXPECT_EQ(r.status, 1) << first;
    EXPECT_EQ(r.out, "") << first;
    EXPECT_EQ(r.err, std::string("dravelin-cli: unknown subcommand `") + first + "`\n");
  }
}

// `mcp` serves on standard input and output: one response line per
// request, nothing else on standard output, status 0 when the input ends.
TEST(Entry, McpServesTheProtocolOnStandardStreams) {
  RunOptions in;
  in.input =
      R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2024-11-05"}})"
      "\n\n"
      R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
      "\n"
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"name":"execute","arguments":{"command":"track.new","params":{"name":"Agent"}}}})"
      "\n"
      R"({"id":3,"jsonrpc":"2.0","method":"no/such"})"
      "\n";
  const Outcome r = cli({"mcp", "--demo"}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> lines = r.out_lines();
  // Four messages and a blank line go in and three lines come out: the blank line is skipped, and
  // the notification has no id, so it gets no response.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const nlohmann::json init = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(init.at("id"), 1);
  EXPECT_EQ(init.at("result").at("protocolVersion"), "2024-11-05");
  EXPECT_NE(init.at("result").at("instructions").get<std::string>().find("Backend: headless engine, session `"),
            std::string::npos);
  const nlohmann::json made = nlohmann::json::parse(lines[1]);
  EXPECT_EQ(made.at("id"), 2);
  // value() with a default accepts a result that leaves `isError` out as well as one that sets it
  // to false.
  EXPECT_FALSE(made.at("result").value("isError", false)) << lines[1];
  // -32601 is JSON-RPC's "method not found". It comes back as a response, and the program still
  // ends with status 0.
  EXPECT_EQ(nlohmann::json::parse(lines[2]).at("error").at("code"), -32601);

  // Options are checked before anything is served.
  const Outcome bad = cli({"mcp", "--read-root", "/tmp"}, in);
  // The same valid input is supplied again, so the empty standard output shows that no request was
  // answered before the option was refused.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.out, "");
  EXPECT_EQ(bad.err, "dravelin-cli: unknown mcp option `--read-root`\n");
}

// `mcp --connect` with nothing listening still serves: every tool answers
// with the connection failure, a resource read with -32002.
TEST(Entry, McpConnectWithNothingListening) {
  dravelin::control_stand_in::DeadPort dead;
  RunOptions in;
  in.input = R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"name":"inspect_session","arguments":{}}})"
             "\n"
             R"({"id":2,"jsonrpc":"2.0","method":"resources/read","params":{"uri":"dravelin://session"}})"
             "\n";
  const Outcome r = cli({"mcp", "--connect", dead.port_text()}, in);
  // The lost connection is reported inside the responses, not as a failure of the program itself.
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 2u) << r.out;
  // The two failures differ in shape: a tool's failure is a normal `result` with `isError` set,
  // while a resource read fails with a JSON-RPC `error` object.
  const nlohmann::json tool = nlohmann::json::parse(lines[0]).at("result");
  EXPECT_EQ(tool.at("isError"), true);
  EXPECT_EQ(tool.at("content").at(0).at("text"),
            "cannot reach Dravelin at 127.0.0.1:" + dead.port_text() + ": Connection refused");
  EXPECT_EQ(nlohmann::json::parse(lines[1]).at("error").at("code"), -32002);
}

// `mcp --connect` forwards every tool to the control channel: the request
// lines it sends, the results it relays, a screenshot as an image item.
TEST(Entry, McpConnectForwardsToTheControlChannel) {
  namespace si = dravelin::control_stand_in;
  // The replies are used in the order of the requests. The third cannot be an echo, because the
  // screenshot tool needs `png_base64` in the result to build its image item.
  si::StandIn server({si::echo(), si::echo(), si::reply(R"({"id":3,"ok":true,"result":{"png_base64":"iVBORw0K"}})")});
  RunOptions in;
  in.input =
      R"({"id":1,"jsonrpc":"2.0","method":"tools/call","params":{"name":"execute","arguments":{"command":"track.new","params":{"name":"X"}}}})"
      "\n"
      R"({"id":2,"jsonrpc":"2.0","method":"tools/call","params":{"name":"inspect_session","arguments":{"detail":"full"}}})"
      "\n"
      R"({"id":3,"jsonrpc":"2.0","method":"tools/call","params":{"name":"screenshot","arguments":{}}})"
      "\n";
  const Outcome r = cli({"mcp", "--connect", server.port_text()}, in);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The tool names are translated on the way: `execute` becomes engine.execute, `inspect_session`
  // becomes session.inspect and `screenshot` becomes ui.screenshot, with the arguments passed on
  // as `params`.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{
                R"({"id":1,"method":"engine.execute","params":{"command":"track.new","params":{"name":"X"}}})",
                R"({"id":2,"method":"session.inspect","params":{"detail":"full"}})",
                R"({"id":3,"method":"ui.screenshot","params":{}})"}));
  const std::vector<std::string> lines = r.out_lines();
  ASSERT_EQ(lines.size(), 3u) << r.out;
  const nlohmann::json made = nlohmann::json::parse(lines[0]).at("result");
  EXPECT_EQ(made.at("isError"), false);
  EXPECT_EQ(nlohmann::json::parse(made.at("content").at(0).at("text").get<std::string>()).at("method"),
            "engine.execute");
  const nlohmann::json shot = nlohmann::json::parse(lines[2]).at("result").at("content").at(0);
  EXPECT_EQ(shot.at("type"), "image");
  EXPECT_EQ(shot.at("data"), "iVBORw0K");
  EXPECT_EQ(shot.at("mimeType"), "image/png");
}

// `app` against a stand-in for the desktop program's control channel.
TEST(Entry, AppForwardsToTheControlChannel) {
  namespace si = dravelin::control_stand_in;
  si::StandIn server({si::reply(R"({"id":1,"ok":true,"result":{"name":"Audio 1"}})"),
                      si::reply(R"({"error":"`ui.click` needs a window","id":2,"ok":false})")});
  const Outcome ok = cli({"app", "--port", server.port_text(), "track.new", R"({"name":"Audio 1"})"});
  EXPECT_EQ(ok.status, 0) << ok.err;
  // The result alone is printed, indented by two spaces, without the `id` and `ok` around it.
  EXPECT_EQ(ok.out, "{\n  \"name\": \"Audio 1\"\n}\n");
  EXPECT_EQ(ok.err, "");
  // --port comes after the method here and before it in the first call; both places are accepted.
  const Outcome refused = cli({"app", "ui.click", "--port", server.port_text()});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "dravelin-cli: `ui.click` needs a window\n");
  // `track.new` is an engine command and is wrapped in engine.execute, while `ui.click` goes out
  // under its own name with empty `params` as no JSON was given. Both requests have id 1 because
  // the two runs are separate processes.
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{
                R"({"id":1,"method":"engine.execute","params":{"command":"track.new","params":{"name":"Audio 1"}}})",
                R"({"id":1,"method":"ui.click","params":{}})"}));

  si::DeadPort dead;
  const Outcome unreachable = cli({"app", "--port", dead.port_text(), "session.inspect"});
  EXPECT_EQ(unreachable.status, 1);
  EXPECT_EQ(unreachable.out, "");
  EXPECT_EQ(unreachable.err,
            "dravelin-cli: cannot reach Dravelin at 127.0.0.1:" + dead.port_text() + ": Connection refused\n");
  // Without a method `app` names what it needs.
  const Outcome r = cli({"app", "--port", "1"});
  // The usage line, rather than a connection failure, shows that the missing method is noticed
  // before port 1 is tried.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "dravelin-cli: app [--port P] METHOD [JSON]\n");
}

// A reader that went away must neither kill the program with SIGPIPE nor
// change its status; a closed standard output likewise.
TEST(Entry, LostStandardOutputEndsQuietly) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // `status` is what the command must return although its output is lost: `info` without a file
  // still fails with 1, the other rows still succeed.
  const Case cases[] = {{{"--version"}, 0},
                        {{"--help"}, 0},
                        {{"plugins"}, 0},
                        {{"commands"}, 0},
                        {{"parity"}, 0},
                        {{"info"}, 1},
                        {{"run", "--demo", "--inspect"}, 0}};
  for (const Case& c : cases) {
    // Two different failures: with the reader gone a write meets a broken pipe (SIGPIPE or EPIPE),
    // with the descriptor closed it fails as a bad descriptor.
    for (bool closed : {false, true}) {
      RunOptions options;
      options.reader_gone = !closed;
      options.stdout_closed = closed;
      const Outcome r = cli(c.args, options);
      EXPECT_EQ(r.signal, 0) << c.args.front() << (closed ? " (closed)" : " (reader gone)");
      EXPECT_EQ(r.status, c.status) << c.args.front() << (closed ? " (closed)" : " (reader gone)");
    }
  }
}

}  // namespace
}  // namespace e2e
