// Forwarding to a running desktop program, and the MCP server on standard
// input and output, in process or forwarding to a running desktop program.

#include <fmt/format.h>

#include <ext/stdio_sync_filebuf.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <ostream>
#include <streambuf>

#include "automation/app.hpp"
#include "automation/headless.hpp"
#include "automation/mcp_server.hpp"
#include "automation/automation_args.hpp"
#include "automation/cli_log.hpp"
#include "automation/remote.hpp"
#include "automation/subcommands.hpp"
#include "common/text.hpp"
#include "demo/demo.hpp"
#include "engine/registry.hpp"
#include "file_access/file_access.hpp"
#include "json_text.hpp"
#include "model/json.hpp"

namespace dravelin::automation {

namespace {

constexpr ValueOption kAppValues[] = {{"--port", "a port"}};
constexpr OptionTable kAppOptions{kAppValues, {}, 2, false};

// These names are sent as they stand; other dotted names are taken for engine commands. The size
// is spelled out, so it must match the list: a larger one would add empty names that match an
// empty method.
constexpr std::array<std::string_view, 19> kControlMethods = {
    "engine.execute",   "command",    "engine.commands", "engine.parity",  "session.inspect",
    "document.inspect", "ui.inspect", "ui.menu.list",    "ui.menu.invoke", "ui.set",
    "ui.move",          "ui.click",   "ui.drag",         "ui.scroll",      "ui.zoom",
    "ui.key",           "ui.text",    "ui.screenshot",   "app.quit"};

}  // namespace

bool is_control_method(std::string_view method) noexcept {
  return std::find(kControlMethods.begin(), kControlMethods.end(), method) != kControlMethods.end();
}

// Wraps engine commands so they can be called by their id alone: `track.new` with `{}` becomes
// `engine.execute` with `{"command": "track.new", "params": {}}`. `ui.click` is in the table and
// `ping` has no dot, so both go through unchanged.
std::pair<std::string, nlohmann::json> app_request(std::string_view method, nlohmann::json params) {
  if (is_control_method(method) || method.find('.') == std::string_view::npos)
    return {std::string(method), std::move(params)};
  nlohmann::json wrapped = nlohmann::json::object();
  wrapped["command"] = method;
  wrapped["params"] = std::move(params);
  return {"engine.execute", std::move(wrapped)};
}

// `--port` wins over the environment, and the environment over the default. A null `env`, or one
// that is not UTF-8, is passed over.
std::string app_port(Args args, const char* env) {
  if (auto port = arg_value(args, "--port")) return *port;
  if (env && is_valid_utf8(env)) return env;
  return std::string(kDefaultControlPort);
}

int app(Args args, const Console& console) {
  auto parsed = parse_args(args, kAppOptions, "app");
  if (!parsed) return console.fail(parsed.error());
  if (parsed->positionals.empty()) return console.fail("app [--port P] METHOD [JSON]");
  const std::string_view method = parsed->positionals[0];
  nlohmann::json params = nlohmann::json::object();
  if (parsed->positionals.size() > 1) {
    // The request line must be valid JSON, and JSON text is UTF-8.
    if (!is_valid_utf8(parsed->positionals[1])) return console.fail(fmt::format("{}: bad JSON: invalid UTF-8", method));
    auto read = model::json::parse(parsed->positionals[1]);
    if (!read) return console.fail(fmt::format("{}: bad JSON: {}", method, read.error().text()));
    params = std::move(*read);
  }
  const std::string port = app_port(args, std::getenv(std::string(kControlPortVariable).c_str()));
  Remote remote(port);
  auto [name, sent] = app_request(method, std::move(params));
  // The command the answer comes from, whose result keeps its key orders.
  std::string command = name;
  // Read before `sent` is moved into the call. For `session.save`, whether wrapped by
  // `app_request` or written out by the user as `engine.execute`, the key orders looked up are
  // those of `session.save`.
  if (name == "engine.execute" && sent.is_object() && sent.contains("command") && sent["command"].is_string())
    command = sent["command"].get<std::string>();
  auto result = remote.call(name, std::move(sent));
  // Printed before the result is checked, so a failed call shows its warnings too.
  for (const std::string& w : remote.warnings()) console.errln(cli_log_line(log::Level::Warn, w));
  if (!result) return console.fail(result.error());
  console.outln(mcp::json_text::dump(*result, 2, engine::result_key_orders(command)));
  return kSuccess;
}

// Serves until the input ends or an error stops it; the two branches differ only in the back end
// that `Server` wraps. The demo and the roots are looked at only without a connection.
int mcp(Args args, const Console& console) {
  auto parsed = parse_mcp_args(args);
  if (!parsed) return console.fail(parsed.error());
  mcp::reuse_freed_memory();
  std::expected<void, std::string> served;
  // The replies go to the result stream, which no plug-in writes to.
  __gnu_cxx::stdio_sync_filebuf<char> results(console.out());
  std::ostream out(&results);
  if (parsed->connect) {
    mcp::Server<Remote> server{Remote(*parsed->connect)};
    served = server.serve(std::cin, out);
  } else {
    // The engine is built before any confinement: the demo is the
    // operator's choice, not the agent's.
    Headless backend(parsed->demo ? demo::demo_engine() : engine::Engine());
    if (parsed->roots) {
      file_access::confine_process(parsed->roots);
      console.errln(fmt::format("{}: {}", kProgramName, confinement_notice(*parsed->roots)));
      // Done before the back end moves into the server, so the first request already runs inside
      // the roots that `Headless::call` enters around each dispatch.
      backend.with_automation_roots(parsed->roots);
    }
    mcp::Server<Headless> server{std::move(backend)};
    served = server.serve(std::cin, out);
  }
  if (!served) return console.fail(served.error());
  return kSuccess;
}

}  // namespace dravelin::automation
