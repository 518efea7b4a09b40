#pragma once
// Session backups: before a save replaces a session file whose content
// changes, the old file is copied into "Backups" beside it as
// "<stem> backup <n>.<ext>", and only the ten newest backups of that file
// are kept. A backup never fails a save; its problems are only logged.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dravelin::io {

inline constexpr std::uint32_t kBackupsKept = 10;

// Copies the session file into its Backups folder under the next number and
// prunes the older ones. Never fails; failures are logged as warnings
// ("no backup of {}: {}").
void write_backup(const std::filesystem::path& session_file);

// The number n when the entry's file name is `prefix`, an unsigned 32-bit
// decimal (optional "+", leading zeros allowed) and `suffix`; else nothing.
std::optional<std::uint32_t> numbered_name_index(std::string_view prefix, std::string_view suffix,
                                                 const std::filesystem::path& entry);

namespace backups {
// The numbers of the matching entries, in listing order.
std::vector<std::uint32_t> collect_numbers(std::span<const std::filesystem::path> listing, std::string_view prefix,
                                           std::string_view suffix);
}  // namespace backups

}  // namespace dravelin::io
