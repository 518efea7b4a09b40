// The subcommands that reach a running desktop program or serve an agent
// over MCP. They are not part of this build yet and say so, after their
// arguments were checked like those of every other subcommand.

#include "automation/automation_args.hpp"
#include "automation/subcommands.hpp"

namespace dravelin::automation {

namespace {

constexpr ValueOption kAppValues[] = {{"--port", "a port"}};
constexpr OptionTable kAppOptions{kAppValues, {}, 2, false};

}  // namespace

int app(Args args, const Console& console) {
  auto parsed = parse_args(args, kAppOptions, "app");
  if (!parsed) return console.fail(parsed.error());
  if (parsed->positionals.empty()) return console.fail("app [--port P] METHOD [JSON]");
  return console.fail("app: not available yet in this build (forwarding to a running dravelin comes later)");
}

int mcp(Args args, const Console& console) {
  auto parsed = parse_mcp_args(args);
  if (!parsed) return console.fail(parsed.error());
  return console.fail("mcp: not available yet in this build (the MCP server comes later)");
}

}  // namespace dravelin::automation
