// The subcommands that reach a running desktop program or serve an agent
// over MCP. They are not part of this build yet and say so.

#include "automation/subcommands.hpp"

namespace dravelin::automation {

int app(Args, const Console& console) {
  return console.fail("app: not available yet in this build (forwarding to a running dravelin comes later)");
}

int mcp(Args, const Console& console) {
  return console.fail("mcp: not available yet in this build (the MCP server comes later)");
}

}  // namespace dravelin::automation
