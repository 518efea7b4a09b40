#pragma once
// The options that confine the files an automated run may touch:
// `--automation-read-root DIR` and `--automation-write-root DIR` (also in
// the form `--automation-read-root=DIR`). Every option is checked before any
// work starts, so a misspelt or malformed root never leaves a run
// unconfined.

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "file_access/file_access.hpp"

namespace dravelin::automation {

inline constexpr std::string_view kReadRootFlag = "--automation-read-root";
inline constexpr std::string_view kWriteRootFlag = "--automation-write-root";

class AutomationArgs {
 public:
  AutomationArgs(std::optional<std::string> read_root = std::nullopt,
                 std::optional<std::string> write_root = std::nullopt)
      : read_root_(std::move(read_root)), write_root_(std::move(write_root)) {}

  // Offers one argument; `next` and `end` delimit the arguments after it.
  // True when it was a root option (its value, when it stands in the next
  // argument, is used up by advancing `next`); false when it is something
  // else; an error text for a root option given twice or without a usable
  // folder.
  [[nodiscard]] std::expected<bool, std::string> consume(const std::string& arg, const std::string*& next,
                                                         const std::string* end);

  const std::optional<std::string>& read_root() const noexcept { return read_root_; }
  const std::optional<std::string>& write_root() const noexcept { return write_root_; }

  // The roots the options name, opened as folders; null when neither was given.
  [[nodiscard]] std::expected<file_access::SharedRoots, std::string> open() const;

 private:
  std::optional<std::string> read_root_;
  std::optional<std::string> write_root_;
  bool read_given_ = false;
  bool write_given_ = false;
};

// What `mcp` was asked for: a running app to forward to (a port, or host and
// port joined by ":"), the demo session, and the roots.
struct McpArgs {
  std::optional<std::string> connect;
  bool demo = false;
  file_access::SharedRoots roots;
};

// The arguments of `mcp`, every one checked before the server starts: the
// refusals of `parse_args` (an unknown or misspelt option among them), roots
// that cannot be opened, and roots together with --connect.
[[nodiscard]] std::expected<McpArgs, std::string> parse_mcp_args(std::span<const std::string> args);

// A root folder for display, or "none".
std::string show(const std::optional<std::filesystem::path>& root);

// The line that reports confinement on standard error (without the program
// prefix): "files confined: read root {}, write root {}".
std::string confinement_notice(const file_access::AutomationRoots& roots);

}  // namespace dravelin::automation
