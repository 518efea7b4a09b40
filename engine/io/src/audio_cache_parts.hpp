#pragma once
// What the files of the decoded-audio cache share: the folder's rule (made
// and opened in audio_cache_folder.cpp), the names in it, and the log.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace dravelin::io::detail::cache_parts {

inline constexpr std::string_view kEntrySuffix = ".audio";
inline constexpr std::string_view kLockSuffix = ".lock";
inline constexpr std::size_t kHashDigits = 16;
inline constexpr std::string_view kCacheLogTarget = "dravelin_engine::audio_cache";

// The cache folder open (a descriptor to close), made when `make` and
// missing; -1 when it, or a folder on its way, breaks the folder rule (see
// audio_cache_folder.cpp).
int open_cache_folder(const std::filesystem::path& folder, bool make);

// Whether a name is one of this cache's entries: sixteen hexadecimal digits
// and the suffix.
bool is_entry_name(std::string_view name);

// Whether an open file begins as this cache's entries begin.
bool written_by_cache(int fd);

std::int64_t nanoseconds(const struct timespec& t);

// Notes that `bytes`, mapped from the entry at `path` and kept alive by
// `mapping`, are served, for `audio_read_failed` (audio_cache_reads.cpp).
void note_mapped_entry(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                       const std::shared_ptr<const void>& mapping);

}  // namespace dravelin::io::detail::cache_parts
