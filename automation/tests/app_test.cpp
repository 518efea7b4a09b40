// Forwarding one request from the command line to a running desktop
// program: the mapping of METHOD, the port, and the whole subcommand
// against a stand-in listener.

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>

#include "automation/app.hpp"
#include "automation/subcommands.hpp"
#include "control_stand_in.hpp"

namespace dravelin::automation {
namespace app_test {

using nlohmann::json;
namespace si = control_stand_in;

TEST(AppRequest, CommandsAreWrappedControlMethodsAreNot) {
  const json mode = {{"mode", "light"}};
  struct Case {
    std::string method;
    json params;
    std::string sent;
    json sent_params;
  };
  // The prefix does not decide the wrapping: engine.history and ui.theme are wrapped, while
  // engine.commands and ui.screenshot pass through unchanged. The row with 3 shows that params
  // need not be an object to be carried.
  const Case cases[] = {
      {"engine.history", json::object(), "engine.execute", {{"command", "engine.history"}, {"params", json::object()}}},
      {"ui.theme", mode, "engine.execute", {{"command", "ui.theme"}, {"params", mode}}},
      {"session.new", json::object(), "engine.execute", {{"command", "session.new"}, {"params", json::object()}}},
      {"track.new", json(3), "engine.execute", {{"command", "track.new"}, {"params", 3}}},
      {"window.mixer", json::object(), "engine.execute", {{"command", "window.mixer"}, {"params", json::object()}}},
      {"session.inspect", mode, "session.inspect", mode},
      {"engine.commands", json::object(), "engine.commands", json::object()},
      {"engine.parity", json::object(), "engine.parity", json::object()},
      {"ui.screenshot", json::object(), "ui.screenshot", json::object()},
      {"ui.menu.invoke", mode, "ui.menu.invoke", mode},
      {"app.quit", json::object(), "app.quit", json::object()},
      {"command", mode, "command", mode},
      {"ping", mode, "ping", mode},
  };
  for (const Case& c : cases) {
    const auto [sent, params] = app_request(c.method, c.params);
    EXPECT_EQ(sent, c.sent) << c.method;
    EXPECT_EQ(params, c.sent_params) << c.method;
  }
}

TEST(AppPort, OptionThenVariableThenDefault) {
  // The first of two options wins, so the answer is 9001, and it also beats the variable's 5.
  const std::vector<std::string> twice = {"--port", "9001", "x.y", "--port", "9002"};
  EXPECT_EQ(app_port(twice, "5"), "9001");
  const std::vector<std::string> none = {"x.y"};
  EXPECT_EQ(app_port(none, "5"), "5");
  // A variable that is set but empty is returned as it is. The default 7979 answers for a null
  // pointer and for the byte \xff, which is not valid UTF-8.
  EXPECT_EQ(app_port(none, ""), "");
  EXPECT_EQ(app_port(none, "\xff"), "7979");
  EXPECT_EQ(app_port(none, nullptr), "7979");
}

struct AppRun {
  int status;
  std::string out;
  std::string err;
};

AppRun run_app(std::vector<std::string> args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  const Console console(out, err);
  // app runs inside this initializer, so both files hold their full output before the loop below
  // reads them.
  AppRun run{app(args, console), {}, {}};
  // Rewinding is needed because the same FILE was just written and stands at its end. The pairs
  // hold pointers into run, so the text lands in the returned value.
  for (auto [file, text] : {std::pair{out, &run.out}, std::pair{err, &run.err}}) {
    std::rewind(file);
    char chunk[4096];
    // Appending n bytes rather than a C string keeps a short last chunk exact and any NUL bytes in
    // the output.
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file)) > 0;) text->append(chunk, n);
    std::fclose(file);
  }
  return run;
}

TEST(App, ForwardsAndPrintsTheResult) {
  si::StandIn server({si::reply(R"({"id":1,"ok":true,"result":{"tracks":[1]}})")});
  const AppRun r = run_app({"track.new", R"({"count":2})", "--port", server.port_text()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "{\n  \"tracks\": [\n    1\n  ]\n}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(server.requests(),
            (std::vector<std::string>{
                R"({"id":1,"method":"engine.execute","params":{"command":"track.new","params":{"count":2}}})"}));
}

// A plug-in listing prints its entries' keys in the entry's order, however
// the reply gave them; other objects print sorted.
TEST(App, ListingsPrintTheirEntriesKeyOrder) {
  // Here `path` comes first, in the ordered copy below it comes last, and sorting would put
  // `category` first. The three orders differ, so the output shows which one was used.
  const std::string entry =
      R"({"path":"/x.clap","id":"clap:x","plugin_id":"x","name":"X","vendor":"","version":"","description":"",)"
      R"("features":[],"category":"Other","is_instrument":false})";
  const auto ordered = nlohmann::ordered_json::parse(
      R"([{"id":"clap:x","plugin_id":"x","name":"X","vendor":"","version":"","description":"","features":[],)"
      R"("category":"Other","is_instrument":false,"path":"/x.clap"}])");
  const std::string reply = R"({"id":1,"ok":true,"result":[)" + entry + "]}";
  // The listing is recognised both by its own name and inside engine.execute. The same reply to
  // engine.history prints sorted, so the request decides, not the shape of the reply.
  struct Case {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"engine.clap_plugins"}, ordered.dump(2) + "\n"},
      {{"engine.execute", R"({"command":"engine.clap_plugins"})"}, ordered.dump(2) + "\n"},
      {{"engine.history"}, json::parse("[" + entry + "]").dump(2) + "\n"},
  };
  for (Case& c : cases) {
    si::StandIn server({si::reply(reply)});
    c.args.insert(c.args.end(), {"--port", server.port_text()});
    const AppRun r = run_app(c.args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, c.out) << c.args[0];
  }
}

TEST(App, Failures) {
  si::DeadPort dead;
  si::StandIn server({si::reply(R"({"error":"no session","id":1,"ok":false})")});
  struct Case {
    std::vector<std::string> args;
    std::string err;
    // Requests this row adds to the shared server; 0 where the run fails before reaching it.
    std::size_t sent;
  };
  const Case cases[] = {
      {{"--port", server.port_text(), "session.inspect"}, "dravelin-cli: no session\n", 1},
      {{"--port", server.port_text(), "track.new", "{oops"}, "", 0},
      {{"--port", server.port_text(), "track.new", "{\"name\":\"\xff\"}"}, "", 0},
      {{"--port", server.port_text()}, "dravelin-cli: app [--port P] METHOD [JSON]\n", 0},
      {{"--port", dead.port_text(), "session.inspect"},
       "dravelin-cli: cannot reach Dravelin at 127.0.0.1:" + dead.port_text() + ": Connection refused\n",
       0},
      {{"--port", "localhost:1", "session.inspect"}, "dravelin-cli: localhost:1: invalid socket address syntax\n", 0},
  };
  // The server's list grows over the whole table, so the difference is what one run sent: 1 - 0
  // for the first row, then 1 - 1 = 0.
  std::size_t before = 0;
  for (const Case& c : cases) {
    const AppRun r = run_app(c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, "") << c.args.back();
    // An empty `err` marks the bad JSON rows, where the parser's own wording after the prefix is
    // left open.
    if (c.err.empty()) {
      EXPECT_TRUE(r.err.starts_with("dravelin-cli: track.new: bad JSON: ")) << r.err;
    } else {
      EXPECT_EQ(r.err, c.err);
    }
    const std::size_t now = server.requests().size();
    EXPECT_EQ(now - before, c.sent) << c.args.back();
    before = now;
  }
}

}  // namespace app_test
}  // namespace dravelin::automation
