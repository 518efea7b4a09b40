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
//
// Entries are not flushed to disk when they are written (that would cost a
// first open the time of writing every sample to the disk). Until the system
// writes them back, only the system's memory holds their pages, which every
// process of the same boot reads alike but a crash of the system may lose:
// an entry records the boot it was written in and serves no other boot. On a
// system without a boot identity entries are flushed as they are written.

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/atomic_file.hpp"
#include "model/audio_buffer.hpp"
#include "model/peaks_builder.hpp"

namespace dravelin::io {

// What an entry stands for.
struct AudioCacheKey {
  std::string path;           // canonical path of the source file
  std::uint64_t size = 0;     // its size in bytes
  std::int64_t mtime_ns = 0;  // its modification time, nanoseconds since the epoch
  std::uint32_t rate = 0;     // the rate the channels were converted to

  bool operator==(const AudioCacheKey&) const = default;
};

// The identity of one run of the system since it was started; all zeros
// when unknown.
using BootId = std::array<std::uint8_t, 16>;
// This boot's, from the kernel.
BootId this_boot();

class AudioCache {
 public:
  class Writer;

  // The bound on the entries' total size when none is given: 16 GiB.
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t(16) << 30;

  // A cache whose entries live in `folder` (made when the first entry is
  // written) and together take at most `limit` bytes, for the processes of
  // the boot `boot`.
  explicit AudioCache(std::filesystem::path folder, std::uint64_t limit = kDefaultLimit, BootId boot = this_boot());

  const std::filesystem::path& folder() const noexcept { return folder_; }
  std::uint64_t limit() const noexcept { return limit_; }

  // The file of the key's entry: a hash of the path and the rate (never a
  // name that could lead out of the folder).
  std::filesystem::path entry_path(const AudioCacheKey& key) const;

  // The entry's audio, mapped read-only; null when there is none, or it was
  // written for another file, version or rate, or it is not whole. A hit
  // counts as a use for `trim`.
  model::SharedAudio find(const AudioCacheKey& key) const;

  // Writes the audio's channels as the key's entry (over an entry that no
  // longer fits), their pyramids built on the way, and gives it back as
  // mapped from the new file; null when it cannot be written, and the caller
  // goes on with the audio it has.
  model::SharedAudio store(const AudioCacheKey& key, const model::DecodedAudio& audio) const;
  model::SharedAudio store(const AudioCacheKey& key, const model::AudioBuffer& audio) const;

  // The key's entry written straight from the bytes of a WAV or AIFF file
  // whose integer or float samples are at the key's rate, as `decode` would
  // give them, a block of frames at a time: the file's audio is never whole
  // in memory. Null when the file is not such a file, or holds more than a
  // decode takes, or the entry cannot be written: the caller then decodes
  // in memory. `unchanged` is asked, before the entry takes its name,
  // whether the file is still the one the key describes.
  model::SharedAudio store_pcm(const AudioCacheKey& key, std::span<const std::uint8_t> file,
                               std::string_view extension, const std::function<bool()>& unchanged) const;

  // An entry for channels of the given lengths, written a run of samples at
  // a time; nothing when it cannot be begun.
  std::optional<Writer> begin(const AudioCacheKey& key, std::span<const std::uint64_t> lengths) const;

  // Removes the entries used longest ago until the rest fit the limit.
  void trim() const;

 private:
  model::SharedAudio store_channels(const AudioCacheKey& key, std::span<const std::span<const float>> channels) const;

  std::filesystem::path folder_;
  std::uint64_t limit_;
  BootId boot_;
};

class AudioCache::Writer {
 public:
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // The channel's next samples; false, and the entry abandoned, when they
  // cannot be written or run past the channel's length.
  bool append(std::size_t channel, std::span<const float> samples);

  // Once every channel is whole: writes the pyramids, gives the entry its
  // name and hands it back mapped. Null when anything failed; no file is
  // left behind then.
  model::SharedAudio finish();

 private:
  friend class AudioCache;
  struct Channel {
    std::uint64_t offset = 0;  // of the samples
    std::uint64_t length = 0;
    std::uint64_t written = 0;
    std::vector<std::uint64_t> level_offsets;
    std::vector<std::uint64_t> level_written;
    model::PeaksBuilder peaks{0};
  };
  Writer(const AudioCache& cache, AudioCacheKey key, TemporaryFile file) noexcept
      : cache_(&cache), key_(std::move(key)), file_(std::move(file)) {}
  bool write_levels(Channel& c, std::size_t at_least);
  bool write_at(std::uint64_t offset, const void* data, std::size_t bytes);

  const AudioCache* cache_;
  AudioCacheKey key_;
  TemporaryFile file_;
  std::vector<Channel> channels_;
  bool flush_ = false;  // entries of a cache without a boot identity are flushed when written
  bool failed_ = false;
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
