#include "automation/automation_args.hpp"

#include <fmt/format.h>

namespace dravelin::automation {

std::expected<bool, std::string> AutomationArgs::consume(const std::string& arg, const std::string*& next,
                                                         const std::string* end) {
  const std::size_t eq = arg.find('=');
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
    value = *next++;
    if (value.empty()) return std::unexpected(fmt::format("{} needs a non-empty folder", flag));
    if (value.front() == '-')
      return std::unexpected(
          fmt::format("{} needs a folder; use {}=<dir> for a folder starting with '-'", flag, flag));
  }
  (is_read ? read_root_ : write_root_) = std::move(value);
  given = true;
  return true;
}

std::expected<file_access::SharedRoots, std::string> AutomationArgs::open() const {
  return file_access::AutomationRoots::create(read_root_, write_root_);
}

std::expected<file_access::SharedRoots, std::string> parse_root_options(std::span<const std::string> args,
                                                                        std::string_view subcommand) {
  AutomationArgs roots;
  const std::string* it = args.data();
  const std::string* end = args.data() + args.size();
  while (it != end) {
    const std::string& arg = *it++;
    auto used = roots.consume(arg, it, end);
    if (!used) return std::unexpected(used.error());
    if (*used) continue;
    if (arg.starts_with("--automation-"))
      return std::unexpected(fmt::format("unknown {} option `{}`", subcommand, arg));
  }
  return roots.open();
}

std::string show(const std::optional<std::filesystem::path>& root) {
  return root ? root->string() : std::string("none");
}

std::string confinement_notice(const file_access::AutomationRoots& roots) {
  return fmt::format("files confined: read root {}, write root {}", show(roots.read_root()),
                     show(roots.write_root()));
}

}  // namespace dravelin::automation
