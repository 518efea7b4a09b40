#pragma once
// What the files of the decoded-audio cache share: the folder's rule (made
// and opened in audio_cache_folder.cpp), the names in it, and the log.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

namespace dravelin::io::detail::cache_parts {

// The entry's state field (see audio_cache.cpp for the whole layout).
inline constexpr std::size_t kEntryStateAt = 96;
inline constexpr std::uint32_t kEntryWritten = 0;
inline constexpr std::uint32_t kEntryFlushed = 1;
inline constexpr std::uint32_t kMaxEntryChannels = 4096;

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

// An entry for the flusher (audio_cache_flush.cpp): its path, the file it
// was when found, and how to flush it.
struct FlushJob {
  std::filesystem::path path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::function<int(int fd)> flush;  // fsync when empty
};
// Flushes the entry on the background thread, then marks it flushed, or
// removes it when the flush fails.
void flush_in_background(FlushJob job);
// The same at once, here (whatever a `FlushPause` holds); whether it is
// flushed now.
bool flush_entry_now(const FlushJob& job);

// Notes that `bytes`, mapped from the entry at `path` and kept alive by
// `mapping`, are served, for `audio_read_failed` (audio_cache_reads.cpp).
void note_mapped_entry(std::span<const std::uint8_t> bytes, const std::filesystem::path& path,
                       const std::shared_ptr<const void>& mapping);

}  // namespace dravelin::io::detail::cache_parts
