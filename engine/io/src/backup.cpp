/*
 * Keeps numbered copies of a file's earlier content in a backup folder beside it. `write_backup`
 * reads the target through the file access check and hands its bytes to `detail::write_backup_of`,
 * which callers holding the old content can use directly. That lists the numbers already in the
 * folder, takes the next one, writes the copy under a temporary name, renames it into place, and
 * only then deletes the copies that have grown too old. No error reaches the caller: a failure
 * becomes a logged warning, so it cannot stop the save it accompanies.
 */
#include "io/backup.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <system_error>

#include "backup_bytes.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "file_access/file_access.hpp"
#include "io/atomic.hpp"
#include "io/files.hpp"
#include "io/names.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace {

constexpr std::string_view kLogTarget = "dravelin_engine::io";
constexpr std::string_view kNoBackup = "no backup of {}: {}";
// With kSuffix this makes the names: the third backup of "Song.json" is "Song backup 3.json". The
// same two strings find the backups again later, so a change here leaves existing ones uncounted
// and never pruned.
constexpr std::string_view kPrefix = "{} backup ";
constexpr std::string_view kSuffix = ".{}";
constexpr std::string_view kNumbersExhausted = "the backup numbers are used up and the backups could not be renumbered";

// Returns nothing, so that the callers, which are void too, can log and leave with a single
// `return warn(...)`.
void warn(const std::filesystem::path& target, std::string_view why) {
  log::log(log::Level::Warn, kLogTarget, fmt::runtime(kNoBackup), path_text(target), why);
}

std::filesystem::path backup_path(const std::filesystem::path& folder, std::string_view prefix, std::uint32_t n,
                                  std::string_view suffix) {
  return folder / fmt::format("{}{}{}", prefix, n, suffix);
}

// The backups that exist, as numbers, and their folder's listing.
std::vector<std::uint32_t> listed_numbers(const std::filesystem::path& folder, std::string_view prefix,
                                          std::string_view suffix) {
  std::vector<std::filesystem::path> listing;
  std::error_code ec;
  // A folder that is missing or cannot be opened gives an empty listing, hence no numbers; an
  // error midway ends the listing with what was found so far.
  std::filesystem::directory_iterator it(folder, ec), end;
  for (; !ec && it != end; it.increment(ec)) listing.push_back(it->path());
  return backups::collect_numbers(listing, prefix, suffix);
}

// When the newest backup carries the largest number, no next number exists:
// the newest ones are moved down to 1, 2, ... (0, 1, ... when a backup 0 is
// kept), keeping their order and never over another file, the rest removed,
// and the next free number returned. Each one moves to a number no larger
// than its own, and the ones below it have moved already, so a backup that
// already carries its new number simply stays.
std::optional<std::uint32_t> renumber(const std::filesystem::path& folder, std::string_view prefix,
                                      std::string_view suffix, std::vector<std::uint32_t> numbers) {
  std::sort(numbers.begin(), numbers.end());
  // "7" and "07" both read as 7, and a second rename from the same number would find its file gone
  // and fail the whole renumbering.
  numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
  // One fewer than the limit, to leave a place for the backup about to be written. With a limit of
  // 3 and the numbers 5, 7 and 4294967295, 5 is deleted, 7 becomes 1, 4294967295 becomes 2, and 3
  // is returned.
  const std::size_t keep = std::min<std::size_t>(numbers.size(), kBackupsKept - 1);
  const std::size_t first_kept = numbers.size() - keep;
  for (std::size_t i = 0; i < first_kept; ++i) ::unlink(backup_path(folder, prefix, numbers[i], suffix).c_str());
  // Starting at 1 when a backup 0 is kept would move it upwards, perhaps onto a backup 1 that has
  // not moved yet.
  std::uint32_t next = keep > 0 && numbers[first_kept] == 0 ? 0 : 1;
  for (std::size_t i = first_kept; i < numbers.size(); ++i, ++next) {
    if (numbers[i] == next) continue;
    const auto from = backup_path(folder, prefix, numbers[i], suffix);
    const auto to = backup_path(folder, prefix, next, suffix);
    // A failure stops at once; the files moved before it keep their new numbers, still in order.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0) return std::nullopt;
  }
  return next;
}

}  // namespace

std::optional<std::uint32_t> numbered_name_index(std::string_view prefix, std::string_view suffix,
                                                 const std::filesystem::path& entry) {
  const std::string name_text = entry.filename().native();
  const std::string_view name = name_text;
  if (!is_valid_utf8(name)) return std::nullopt;
  // Keeps the prefix and the suffix from sharing characters, and the length computed below from
  // wrapping under zero.
  if (name.size() < prefix.size() + suffix.size()) return std::nullopt;
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return std::nullopt;
  std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // `from_chars` takes no plus sign, so a single one is dropped here.
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number above 4294967295 is out of range and makes the name no backup at all, rather than one
  // with a wrapped number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

std::vector<std::uint32_t> backups::collect_numbers(std::span<const std::filesystem::path> listing,
                                                    std::string_view prefix, std::string_view suffix) {
  std::vector<std::uint32_t> out;
  for (const auto& entry : listing)
    if (auto n = numbered_name_index(prefix, suffix, entry)) out.push_back(*n);
  return out;
}

void detail::write_backup_of(const std::filesystem::path& target, std::span<const std::uint8_t> old_content) {
  const std::string name = target.filename().native();
  if (name.empty() || name == "." || name == "..") return;
  // The last dot splits the name: "Song.v2.json" has the stem "Song.v2" and the extension "json".
  // A name whose only dot comes first, such as ".json", counts as having no extension.
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return;  // no extension: no backups
  const std::string_view stem = std::string_view(name).substr(0, dot);
  const std::string_view ext = std::string_view(name).substr(dot + 1);
  if (!is_valid_utf8(stem) || !is_valid_utf8(ext)) return;

  const std::filesystem::path folder = target.parent_path() / kBackupFolder;
  auto gated = file_access::check_write(folder);
  if (!gated) return warn(target, gated.error());

  const std::string prefix = fmt::format(fmt::runtime(kPrefix), stem);
  const std::string suffix = fmt::format(fmt::runtime(kSuffix), ext);
  std::vector<std::uint32_t> numbers = listed_numbers(*gated, prefix, suffix);
  const std::uint32_t highest = numbers.empty() ? 0 : *std::max_element(numbers.begin(), numbers.end());
  // Wraps to 0 when the highest number is the largest there is; the branch below then replaces it.
  std::uint32_t n = highest + 1;
  if (highest == std::numeric_limits<std::uint32_t>::max()) {
    auto next = renumber(*gated, prefix, suffix, numbers);
    if (!next) return warn(target, kNumbersExhausted);
    n = *next;
    // Listed afresh, since the pruning at the end must go by the numbers the files carry now.
    numbers = listed_numbers(*gated, prefix, suffix);
  }

  std::error_code ec;
  std::filesystem::create_directories(*gated, ec);
  if (ec) return warn(target, ec.message());
  // Written under a temporary name and renamed into place when complete, so
  // a failed write leaves no truncated backup that would count as one.
  const std::filesystem::path file = backup_path(*gated, prefix, n, suffix);
  auto temporary = new_temporary_file(*gated / ("." + file.filename().native() + ".tmp"));
  if (!temporary) return warn(target, system_error_text(temporary.error()));
  int err = fault::injected(fault::Step::Backup, file);
  if (err == 0) {
    if (auto w = posix::write_all(temporary->fd(), old_content); !w) err = w.error();
  }
  if (err == 0) err = temporary->sync();
  // The close runs even after a failure, but its own error counts only when nothing failed
  // earlier, so the warning names the first cause.
  if (const int closed = temporary->close(); err == 0) err = closed;
  if (err == 0) err = temporary->replace(file);
  if (err != 0) return warn(target, system_error_text(err));

  // Reached only once the new backup is in place, so a failed one costs no old one. With a limit
  // of 3 and n = 12, numbers up to 9 go and 10 to 12 stay. The sum is 64 bits wide so that a large
  // b cannot wrap and look old.
  for (std::uint32_t b : numbers)
    if (std::uint64_t(b) + kBackupsKept <= n) ::unlink(backup_path(*gated, prefix, b, suffix).c_str());
}

void write_backup(const std::filesystem::path& target) {
  auto readable = file_access::check_read(target);
  if (!readable) return warn(target, readable.error());
  auto fd = posix::open_gated(*readable, O_RDONLY);
  if (!fd) return warn(target, system_error_text(fd.error()));
  auto bytes = posix::read_all(fd->get());
  if (!bytes) return warn(target, system_error_text(bytes.error()));
  detail::write_backup_of(target, *bytes);
}

}  // namespace dravelin::io
