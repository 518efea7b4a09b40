#pragma once
// The command-line program `dravelin-cli`: its dispatch on the first
// argument, the help and version texts, and the option checks and lookup
// every subcommand uses. `main` only prepares the standard streams, collects
// the arguments and calls `cli_main`.

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "automation/automation_args.hpp"
#include "automation/console.hpp"

namespace dravelin::automation {

// The arguments of a subcommand: the process arguments after its name.
using Args = std::span<const std::string>;

// The argument after the first one equal to `flag` (whole, case-sensitive);
// nothing when no argument equals it or that first match is the last one.
std::optional<std::string> arg_value(Args args, std::string_view flag);
// Whether some argument equals `flag`.
bool has_arg(Args args, std::string_view flag);

// An option that takes the argument after it; `needs` completes the refusal
// "{flag} needs {needs}" when that argument is missing.
struct ValueOption {
  std::string_view flag;
  std::string_view needs;
};

// Everything a subcommand takes: options with a value, options standing
// alone, how many positional arguments, and whether the root options are
// among them.
struct OptionTable {
  std::span<const ValueOption> values;
  std::span<const std::string_view> switches;
  std::size_t max_positionals = 0;
  bool roots = false;
};

// A subcommand's arguments once checked against its table.
struct ParsedArgs {
  std::vector<std::string_view> positionals;  // views into the arguments, in order
  AutomationArgs roots;                       // the root options given
};

// Whether an argument is written as an option: it begins with "--", or with
// "-" and a letter ("-1", "-.5" and "-" are not options).
bool looks_like_option(std::string_view arg) noexcept;

// Checks every argument before anything runs. Refused: an option that the
// table does not name, "unknown {subcommand} option `{}`"; an option with a
// value that is the last argument or is followed by one of the subcommand's
// own options, "{flag} needs {needs}"; a positional argument beyond the
// table's count, "unexpected {subcommand} argument `{}`"; and the refusals of
// the root options (`AutomationArgs::consume`). Options may be given more
// than once; `arg_value` and `has_arg` then read the checked arguments.
[[nodiscard]] std::expected<ParsedArgs, std::string> parse_args(Args args, const OptionTable& table,
                                                                std::string_view subcommand);

// Names the file a subcommand works on for as long as it lives. Should an
// exception escape the subcommand (memory running out while a file is read),
// `cli_main` reports it as "dravelin-cli: {path}: {what}" with the innermost
// such path. The path must outlive the subcommand (an argument of the
// program does).
class FileInProgress {
 public:
  explicit FileInProgress(std::string_view path) noexcept;
  ~FileInProgress();
  FileInProgress(const FileInProgress&) = delete;
  FileInProgress& operator=(const FileInProgress&) = delete;

 private:
  std::string_view path_;
  int exceptions_;
};

// The one-line reminder printed when the program runs without arguments.
std::string_view usage_line() noexcept;
// The usage block printed by --help (no newline after its last line).
std::string_view help_text() noexcept;
// The two version lines (no newline after the second).
std::string version_text();

// Runs the program over its arguments (without the program's own name) and
// gives the exit status. Whatever a subcommand lets escape (an exception) is
// reported as one line, "dravelin-cli: {path}: {what}" when a file was in
// progress (`FileInProgress`) or "dravelin-cli: {what}", and gives status 1;
// running out of memory reads "out of memory".
int cli_main(Args args, const Console& console = Console());

}  // namespace dravelin::automation
