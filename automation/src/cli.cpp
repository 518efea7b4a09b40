#include "automation/cli.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "automation/subcommands.hpp"
#include "engine/engine.hpp"

namespace dravelin::automation {

namespace {

constexpr std::string_view kUsage =
    "usage: dravelin-cli <info|convert|run|script|commands|describe|app|mcp|parity|plugins> \u2026  (see --help)";

constexpr std::string_view kHelp =
    R"(dravelin-cli info FILE                       audio file or .dravel summary
dravelin-cli convert IN OUT [--bit-depth 16|24|32f] [--rate HZ] [--normalize]
dravelin-cli run [--in S.dravel | --demo] [--cmd ID[=JSON]]… [--bounce OUT] [--start T --end T] [--save S.dravel] [--inspect]
dravelin-cli script FILE [--in S | --demo] [--save S] [--bounce OUT]   (one `ID JSON` per line)
dravelin-cli commands [FILTER]               list commands
dravelin-cli describe ID                     one command's details
dravelin-cli app [--port P] METHOD [JSON]     call a running app's control channel
dravelin-cli mcp [--connect PORT] [--demo] [--automation-read-root DIR] [--automation-write-root DIR]
                                                MCP server on stdio. The two roots confine every file the
                                                agent's commands read (open, import, presets) and write
                                                (save, bounce, export) to those folders, links followed;
                                                a root left out grants none of its access. They run the
                                                in-process server, so they conflict with --connect.
dravelin-cli parity [--write PATH]            parity report (markdown)
dravelin-cli plugins                          list built-in plugins)";

constexpr std::string_view kProductPage = "https://vavaruz.audio";

using Subcommand = int (*)(Args, const Console&);

struct Entry {
  std::string_view name;
  Subcommand run;
};

constexpr Entry kSubcommands[] = {
    {"info", &info},         {"convert", &convert},   {"run", &run},
    {"script", &script},     {"commands", &commands}, {"describe", &describe},
    {"app", &app},           {"mcp", &mcp},           {"parity", &parity},
    {"plugins", &plugins},
};

int dispatch(std::string_view first, Args rest, const Console& console) {
  if (first == "--version" || first == "-V" || first == "version") {
    console.outln(version_text());
    return kSuccess;
  }
  if (first == "--help" || first == "-h" || first == "help") {
    console.outln(help_text());
    return kSuccess;
  }
  for (const Entry& e : kSubcommands)
    if (e.name == first) return e.run(rest, console);
  return console.fail(fmt::format("unknown subcommand `{}`", first));
}

// Ends what services started for plug-ins. No plug-in host is built into the
// program yet, so nothing is left to end; the step stays here, after every
// subcommand, where the hosts will be shut down.
void shutdown_plugin_hosts() noexcept {}

}  // namespace

std::optional<std::string> arg_value(Args args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

bool has_arg(Args args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

std::string_view usage_line() noexcept { return kUsage; }

std::string_view help_text() noexcept { return kHelp; }

std::string version_text() {
  return fmt::format("Vavaruz Audio {}\n{}", engine::product_version(), kProductPage);
}

int cli_main(Args args, const Console& console) {
  if (args.empty()) {
    console.errln(kUsage);
    return kFailure;
  }
  const int status = dispatch(args.front(), args.subspan(1), console);
  shutdown_plugin_hosts();
  return status;
}

}  // namespace dravelin::automation
