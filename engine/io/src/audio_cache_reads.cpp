// Reads of mapped entries that failed. A page of an entry that the system
// could not give (lost on its way to the disk, or the file cut short) reads
// as zeros; the commands that read audio ask here afterwards, fail rather
// than take the zeros for the audio, and the entry goes.

#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "audio_cache_parts.hpp"
#include "common/mapped_file.hpp"
#include "io/audio_cache.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;

namespace {

struct MappedEntry {
  std::uintptr_t begin = 0, end = 0;
  fs::path path;
  std::weak_ptr<const void> mapping;
};

std::mutex& mapped_entries_lock() {
  static std::mutex m;
  return m;
}

std::vector<MappedEntry>& mapped_entries() {
  static std::vector<MappedEntry> entries;
  return entries;
}

}  // namespace

namespace detail::cache_parts {

void note_mapped_entry(std::span<const std::uint8_t> bytes, const fs::path& path,
                       const std::shared_ptr<const void>& mapping) {
  std::lock_guard lock(mapped_entries_lock());
  auto& entries = mapped_entries();
  std::erase_if(entries, [](const MappedEntry& e) { return e.mapping.expired(); });
  const auto begin = reinterpret_cast<std::uintptr_t>(bytes.data());
  entries.push_back(MappedEntry{begin, begin + bytes.size(), path, mapping});
}

}  // namespace detail::cache_parts

bool audio_read_failed(const model::DecodedAudio& audio) {
  const void* failed = nullptr;
  for (const auto& channel : audio.channels)
    if (!channel.empty() && mapped_read_failed(channel.data())) failed = channel.data();
  for (const model::Peaks& peaks : audio.peaks)
    for (const auto& level : peaks.levels)
      if (!level.empty() && mapped_read_failed(level.data())) failed = level.data();
  if (failed == nullptr) return false;
  const auto at = reinterpret_cast<std::uintptr_t>(failed);
  std::lock_guard lock(mapped_entries_lock());
  for (const MappedEntry& e : mapped_entries())
    if (at >= e.begin && at < e.end && !e.mapping.expired()) (void)::unlink(e.path.c_str());
  return true;
}

}  // namespace dravelin::io
