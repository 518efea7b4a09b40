#pragma once
// The command-line program `dravelin-cli`: its dispatch on the first
// argument, the help and version texts, and the option lookup every
// subcommand uses. `main` only prepares the standard streams, collects the
// arguments and calls `cli_main`.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "automation/console.hpp"

namespace dravelin::automation {

// The arguments of a subcommand: the process arguments after its name.
using Args = std::span<const std::string>;

// The argument after the first one equal to `flag` (whole, case-sensitive);
// nothing when no argument equals it or that first match is the last one.
std::optional<std::string> arg_value(Args args, std::string_view flag);
// Whether some argument equals `flag`.
bool has_arg(Args args, std::string_view flag);

// The one-line reminder printed when the program runs without arguments.
std::string_view usage_line() noexcept;
// The usage block printed by --help (no newline after its last line).
std::string_view help_text() noexcept;
// The two version lines (no newline after the second).
std::string version_text();

// Runs the program over its arguments (without the program's own name) and
// gives the exit status.
int cli_main(Args args, const Console& console = Console());

}  // namespace dravelin::automation
