#pragma once
// The decoded-audio cache: the decoded, converted channels of a source file
// and their peak pyramids, written once to a file in the user's cache folder
// and mapped read-only on every later open, so that opening a session costs
// what its sources' headers cost, not what their hours of audio cost, and
// the samples are memory the system can page out and back in.
//
// An entry belongs to one source file at one target rate and records the
// file's canonical path, size and modification time; it is used only while
// all four still hold. A missing, damaged, stale or unwritable entry is never
// an error: the caller decodes in memory as it would without a cache.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "model/audio_buffer.hpp"

namespace dravelin::io {

// What an entry stands for.
struct AudioCacheKey {
  std::string path;           // canonical path of the source file
  std::uint64_t size = 0;     // its size in bytes
  std::int64_t mtime_ns = 0;  // its modification time, nanoseconds since the epoch
  std::uint32_t rate = 0;     // the rate the channels were converted to

  bool operator==(const AudioCacheKey&) const = default;
};

class AudioCache {
 public:
  // The bound on the entries' total size when none is given: 16 GiB.
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t(16) << 30;

  // A cache whose entries live in `folder` (made when the first entry is
  // written) and together take at most `limit` bytes.
  explicit AudioCache(std::filesystem::path folder, std::uint64_t limit = kDefaultLimit);

  const std::filesystem::path& folder() const noexcept { return folder_; }
  std::uint64_t limit() const noexcept { return limit_; }

  // The file of the key's entry: a hash of the path and the rate (never a
  // name that could lead out of the folder).
  std::filesystem::path entry_path(const AudioCacheKey& key) const;

  // The entry's audio, mapped read-only; null when there is none, or it was
  // written for another file, version or rate, or it is not whole. A hit
  // counts as a use for `trim`.
  model::SharedAudio find(const AudioCacheKey& key) const;

  // Writes the audio as the key's entry (over an entry that no longer fits)
  // and gives it back as mapped from the new file; null when it cannot be
  // written, and the caller goes on with the audio it has.
  model::SharedAudio store(const AudioCacheKey& key, const model::DecodedAudio& audio) const;

  // Removes the entries used longest ago until the rest fit the limit.
  void trim() const;

 private:
  std::filesystem::path folder_;
  std::uint64_t limit_;
};

// The key of the file at `gated` (a path the read gate handed back) named by
// `canonical`: nothing when it cannot be opened or is not a regular file.
std::optional<AudioCacheKey> audio_cache_key(const std::filesystem::path& gated, std::string canonical,
                                             std::uint32_t rate);

// The cache folder the environment names: `DRAVELIN_CACHE_DIR` (an empty
// value: no cache), else "nvaudio" in `XDG_CACHE_HOME` when that is an
// absolute path, else ".cache/nvaudio" in `HOME`; the decoded audio goes in
// its "audio" folder. Nothing without any of them.
using CacheEnvironment = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::filesystem::path> audio_cache_folder(const CacheEnvironment& env);
std::optional<std::filesystem::path> audio_cache_folder_from_environment();

// The cache that the loading of session sources uses in this process: none
// until a program sets one (the programs take the environment's folder; the
// libraries and their tests use no cache unless they set one).
void use_audio_cache(std::shared_ptr<const AudioCache> cache);
std::shared_ptr<const AudioCache> audio_cache();
// Uses the cache in the folder the environment names, if any.
void use_environment_audio_cache();

}  // namespace dravelin::io
