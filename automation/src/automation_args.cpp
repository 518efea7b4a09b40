/*
 * Turns the `mcp` subcommand's arguments into checked settings and gathers the two root folders
 * that confine file access. `parse_mcp_args` has the shared parser walk the arguments; the parser
 * offers them to `consume`, which stores a root and moves the parser's cursor past a separate
 * value. `open` then makes shared roots of the stored folders, so it comes after the walk. Roots
 * and `--connect` exclude each other.
 */
#include "automation/automation_args.hpp"

#include <fmt/format.h>

#include <charconv>

#include "automation/cli.hpp"

namespace dravelin::automation {

std::expected<bool, std::string> AutomationArgs::consume(const std::string& arg, const std::string*& next,
                                                         const std::string* end) {
  const std::size_t eq = arg.find('=');
  // Without an "=" `eq` is npos, and the substring is the whole argument.
  const std::string_view flag = std::string_view(arg).substr(0, eq);
  const bool is_read = flag == kReadRootFlag;
  if (!is_read && flag != kWriteRootFlag) return false;
  bool& given = is_read ? read_given_ : write_given_;
  if (given) return std::unexpected(fmt::format("{} given twice", flag));

  std::string value;
  if (eq != std::string::npos) {
    value = arg.substr(eq + 1);
    if (value.empty()) return std::unexpected(fmt::format("{} needs a non-empty folder", flag));
  } else {
    if (next == end) return std::unexpected(fmt::format("{} needs a folder", flag));
    // Moves the caller's own cursor, so the parser does not meet the folder again as a positional
    // argument.
    value = *next++;
    if (value.empty()) return std::unexpected(fmt::format("{} needs a non-empty folder", flag));
    // In this form `--automation-read-root --demo` would take the switch for a folder; the "="
    // form is unambiguous and skips this test.
    if (value.front() == '-')
      return std::unexpected(fmt::format("{} needs a folder; use {}=<dir> for a folder starting with '-'", flag, flag));
  }
  (is_read ? read_root_ : write_root_) = std::move(value);
  given = true;
  return true;
}

std::expected<file_access::SharedRoots, std::string> AutomationArgs::open() const {
  return file_access::AutomationRoots::create(read_root_, write_root_);
}

namespace {

constexpr ValueOption kMcpValues[] = {{"--connect", "a port or host:port"}};
constexpr std::string_view kMcpSwitches[] = {"--demo"};
constexpr OptionTable kMcpOptions{kMcpValues, kMcpSwitches, 0, true};

constexpr std::string_view kRootsWithConnect =
    "--automation-read-root and --automation-write-root confine the in-process server; a running app is not "
    "confined by them, so drop --connect (or use --connect without the roots)";

// Whether the text is a port (decimal, at most 65535) or a host, a colon and
// a port.
bool is_port_or_address(std::string_view text) {
  // The last colon separates, so `[::1]:7979` gives the port `7979`.
  const std::size_t colon = text.rfind(':');
  const std::string_view port = colon == std::string_view::npos ? text : text.substr(colon + 1);
  if (colon == 0) return false;
  unsigned value = 0;
  // The number must fill the whole text: `80x` stops early, `-1` does not parse as unsigned, and
  // `70000` parses but is out of range.
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  return !port.empty() && ec == std::errc{} && end == port.data() + port.size() && value <= 65535;
}

}  // namespace

std::expected<McpArgs, std::string> parse_mcp_args(std::span<const std::string> args) {
  auto parsed = parse_args(args, kMcpOptions, "mcp");
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  McpArgs out;
  // The parser has already refused a `--connect` without a value, so none here means the option is
  // absent.
  out.connect = arg_value(args, "--connect");
  if (out.connect && !is_port_or_address(*out.connect))
    return std::unexpected(fmt::format("--connect needs a port or host:port, got `{}`", *out.connect));
  out.demo = has_arg(args, "--demo");
  auto roots = parsed->roots.open();
  if (!roots) return std::unexpected(std::move(roots.error()));
  out.roots = std::move(*roots);
  if (out.roots && out.connect) return std::unexpected(std::string(kRootsWithConnect));
  return out;
}

std::string show(const std::optional<std::filesystem::path>& root) {
  return root ? root->string() : std::string("none");
}

std::string confinement_notice(const file_access::AutomationRoots& roots) {
  return fmt::format("files confined: read root {}, write root {}", show(roots.read_root()), show(roots.write_root()));
}

}  // namespace dravelin::automation
