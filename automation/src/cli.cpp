/*
 * Runs one command line from its first word to an exit status. `cli_main` passes the arguments to
 * `guarded_dispatch`, which calls `dispatch` and turns an escaping exception into a failure
 * message; `dispatch` answers version and help requests itself and otherwise finds the subcommand
 * in a table. A `FileInProgress` on the stack leaves its path in `g_failed_path` while an
 * exception unwinds, and the guard reads it for the message. `parse_args` checks options without
 * storing their values, which `arg_value` and `has_arg` then look up. The plug-in hosts are shut
 * down last.
 */
#include "automation/cli.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <new>

#include "automation/subcommands.hpp"
#include "common/version.hpp"
#include "engine/engine.hpp"
#include "vst3_host/vst3_host.hpp"

namespace dravelin::automation {

namespace {

constexpr std::string_view kUsage =
    "usage: dravelin-cli <info|convert|run|script|commands|describe|app|mcp|parity|plugins> \u2026  (see --help)";

// `subcommand_help` cuts this text by its layout: an entry starts in the first column with
// "dravelin-cli NAME", and the lines that continue it must begin with a space, or they drop out of
// that subcommand's help.
constexpr std::string_view kHelp =
    R"(dravelin-cli info FILE                       audio file or .dravel summary
dravelin-cli convert IN OUT [--bit-depth 16|24|32f] [--rate HZ] [--normalize] [--quiet]
dravelin-cli run [--in S.dravel | --demo] [--cmd ID[=JSON]]… [--bounce OUT] [--start T --end T] [--save S.dravel] [--inspect] [--quiet]
dravelin-cli script FILE [--in S | --demo] [--save S] [--bounce OUT] [--start T --end T] [--inspect] [--keep-going] [--quiet]   (one `ID JSON` per line)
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

// What a subcommand's --help adds to its lines of the help text.
struct SubcommandNotes {
  std::string_view name;
  std::string_view notes;
};

constexpr std::string_view kTimeNotes =
    R"(  --start T, --end T  the bounce's range, in seconds (1.5) or as a time in one of
                      the session's counter formats; positions inside a command's
                      JSON are samples
  --quiet             no progress line while the bounce runs (one is shown when
                      standard error is a terminal))";

// Names must match those in `kSubcommands` exactly; a subcommand without an entry here shows its
// help lines alone.
constexpr SubcommandNotes kSubcommandNotes[] = {
    {"info", "  FILE                an audio file (summary as JSON) or a .dravel session (report as text)"},
    {"convert",
     "  OUT                 a file; its extension picks the format (wav, aif, aiff, flac; none: wav)\n"
     "  --bit-depth         16, 24 (the default) or 32f\n"
     "  --rate HZ           resample to HZ\n"
     "  --normalize         scale the peak to full scale\n"
     "  --quiet             no progress line (one is shown when standard error is a terminal)"},
    {"app",
     "  --port P            the app's control port: P, else $DRAVELIN_CONTROL_PORT, else 7979\n"
     "                      (the port `dravelin --control PORT` listens on)"},
    {"run", kTimeNotes},
    {"script", kTimeNotes},
};

// The subcommand's lines of the help text (its own line and the lines that
// continue it), then its notes.
std::string subcommand_help(std::string_view name) {
  std::string out;
  // The trailing space makes the name match as a whole word, so a name that merely begins another
  // one does not pick up its entry.
  const std::string own = fmt::format("dravelin-cli {} ", name);
  bool in_entry = false;
  for (std::string_view rest = kHelp; !rest.empty();) {
    const std::size_t nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    // Only a line starting in the first column changes the state; an indented line keeps it, which
    // is how the five lines under `mcp` stay with their entry. The second comparison drops the
    // space from `own`, for a line that ends right after the name.
    if (!line.starts_with(' ')) in_entry = line.starts_with(own) || line == own.substr(0, own.size() - 1);
    if (!in_entry) continue;
    if (!out.empty()) out += '\n';
    out += line;
  }
  for (const SubcommandNotes& n : kSubcommandNotes)
    if (n.name == name) out += fmt::format("\n\n{}", n.notes);
  return out;
}

// Whether the subcommand's arguments ask for its usage.
bool asks_for_help(Args rest) {
  return std::any_of(rest.begin(), rest.end(), [](const std::string& a) { return a == "--help" || a == "-h"; });
}

using Subcommand = int (*)(Args, const Console&);

struct Entry {
  std::string_view name;
  Subcommand run;
};

constexpr Entry kSubcommands[] = {
    {"info", &info},         {"convert", &convert}, {"run", &run}, {"script", &script}, {"commands", &commands},
    {"describe", &describe}, {"app", &app},         {"mcp", &mcp}, {"parity", &parity}, {"plugins", &plugins},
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
  for (const Entry& e : kSubcommands) {
    if (e.name != first) continue;
    // Tested before the subcommand runs, so a help request wins over whatever else the arguments
    // hold, and none of them is checked or acted on.
    if (asks_for_help(rest)) {
      console.outln(subcommand_help(e.name));
      return kSuccess;
    }
    return e.run(rest, console);
  }
  return console.fail(fmt::format("unknown subcommand `{}`", first));
}

// The innermost file in progress when an exception left it; a view into the
// program's arguments, so that recording it allocates nothing.
std::string_view g_failed_path;

// Whether `arg` is an option that the table takes by itself or with a value
// (the root options also in their "=" form).
bool known_option(std::string_view arg, const OptionTable& table) {
  for (const ValueOption& v : table.values)
    if (v.flag == arg) return true;
  for (std::string_view s : table.switches)
    if (s == arg) return true;
  if (table.roots) {
    // Cuts `--automation-read-root=/tmp` down to the flag; without an "=" the whole argument is
    // compared.
    const std::string_view flag = arg.substr(0, arg.find('='));
    if (flag == kReadRootFlag || flag == kWriteRootFlag) return true;
  }
  return false;
}

// Runs the subcommand; what it lets escape becomes one line and status 1.
int guarded_dispatch(std::string_view first, Args rest, const Console& console) noexcept {
  // Clears what an earlier run may have recorded, so that its path is not put before this run's
  // message.
  g_failed_path = {};
  auto report = [&](std::string_view what) {
    return g_failed_path.empty() ? console.fail(what) : console.fail(g_failed_path, what);
  };
  try {
    // By the time a handler below runs, the stack of the subcommand has unwound and the
    // destructors of its `FileInProgress` objects have recorded the path.
    return dispatch(first, rest, console);
  } catch (const std::bad_alloc&) {
    // Must stand before the `std::exception` handler, its base class, which would otherwise take
    // it.
    return report("out of memory");
  } catch (const std::exception& e) {
    return report(e.what());
  } catch (...) {
    return report("internal error");
  }
}

// Ends what services started for plug-ins, after every subcommand: the VST3
// host exits the modules no instance uses and refuses later loads. CLAP
// modules stay loaded until the process ends.
void shutdown_plugin_hosts() noexcept {
  // The function is noexcept, so an exception leaving it would end the process and lose the exit
  // status already decided.
  try {
    vst3_host::shutdown();
  } catch (...) {
    // Nothing is left to report to at exit.
  }
}

}  // namespace

// Gives the argument after the first occurrence of the flag, whatever it looks like; a later
// repetition is ignored. None when the flag is absent or comes last. It does not check that the
// next argument is a value: `parse_args` has to have done so.
std::optional<std::string> arg_value(Args args, std::string_view flag) {
  const auto it = std::find(args.begin(), args.end(), flag);
  if (it == args.end() || std::next(it) == args.end()) return std::nullopt;
  return *std::next(it);
}

bool has_arg(Args args, std::string_view flag) { return std::find(args.begin(), args.end(), flag) != args.end(); }

// A lone "-" and texts such as "-5" or "-.5" are not options, so `parse_args` can take them as
// positional arguments.
bool looks_like_option(std::string_view arg) noexcept {
  if (arg.size() < 2 || arg.front() != '-') return false;
  const char c = arg[1];
  return c == '-' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::expected<ParsedArgs, std::string> parse_args(Args args, const OptionTable& table, std::string_view subcommand) {
  ParsedArgs parsed;
  // Plain pointers, because `consume` takes the cursor by reference and advances it when a root's
  // folder is a separate argument.
  const std::string* it = args.data();
  const std::string* const end = args.data() + args.size();
  while (it != end) {
    const std::string& arg = *it++;
    if (table.roots) {
      auto used = parsed.roots.consume(arg, it, end);
      if (!used) return std::unexpected(used.error());
      if (*used) continue;
    }
    if (const auto v =
            std::find_if(table.values.begin(), table.values.end(), [&](const ValueOption& o) { return o.flag == arg; });
        v != table.values.end()) {
      // Only an option of this table is refused as a value: with `--connect` and `--demo` both
      // known, `--connect --demo` is an error. Other texts with a leading dash pass, so a value
      // may begin with one.
      if (it == end || known_option(*it, table)) return std::unexpected(fmt::format("{} needs {}", v->flag, v->needs));
      // Steps over the value, so that it is counted neither as an option nor as a positional
      // argument.
      ++it;
      continue;
    }
    if (std::find(table.switches.begin(), table.switches.end(), arg) != table.switches.end()) continue;
    // Comes after the lookups, so whatever still looks like an option is one the table does not
    // have.
    if (looks_like_option(arg)) return std::unexpected(fmt::format("unknown {} option `{}`", subcommand, arg));
    // Checked before storing: with a maximum of 0, as `mcp` has, the first positional argument is
    // already refused.
    if (parsed.positionals.size() == table.max_positionals)
      return std::unexpected(fmt::format("unexpected {} argument `{}`", subcommand, arg));
    parsed.positionals.emplace_back(arg);
  }
  return parsed;
}

// Keeps a view, so the path's text must outlive the handler that prints it. The count of
// exceptions in flight is taken here because the destructor needs the difference: from 0 at the
// start, a throw makes it 1 and the path is recorded, while an object created during another
// unwinding starts at 1 and stays silent if it ends normally.
FileInProgress::FileInProgress(std::string_view path) noexcept : path_(path), exceptions_(std::uncaught_exceptions()) {
  // A failure recorded before was handled where it happened.
  g_failed_path = {};
}

FileInProgress::~FileInProgress() {
  // Unwinding from an exception that began while this file was in progress:
  // the innermost file is the first to be left, and the one reported.
  if (std::uncaught_exceptions() > exceptions_ && g_failed_path.empty()) g_failed_path = path_;
}

std::string_view usage_line() noexcept { return kUsage; }

std::string_view help_text() noexcept { return kHelp; }

std::string version_text() { return fmt::format("Vavaruz Audio {}\n{}", engine::product_version(), kProductPage); }

int cli_main(Args args, const Console& console) {
  if (args.empty()) {
    console.errln(kUsage);
    return kFailure;
  }
  // The status is held while the hosts shut down, so the shutdown cannot change it; the guard lets
  // no exception out, so failed runs get here too.
  const int status = guarded_dispatch(args.front(), args.subspan(1), console);
  shutdown_plugin_hosts();
  return status;
}

}  // namespace dravelin::automation
