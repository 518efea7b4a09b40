#pragma once
// The decoded-audio cache: the decoded, converted channels of a source file
// and their peak pyramids, written once to a file in the user's cache folder
// and mapped read-only on every later open, so that opening a session costs
// what its sources' headers cost, not what their hours of audio cost, and
// the samples are memory the system can page out and back in.
//
// An entry belongs to one source file at one target rate and records the
// file's canonical path, size, modification and status-change times, device
// and inode; it is used only while all of them still hold. A missing,
// damaged, stale or unwritable entry is never an error: the caller decodes
// in memory as it would without a cache.
//
// The folder is private to the user (0700, entries 0600) and used only
// when it is the user's own, a real folder, and writable by nobody else.
// An entry is written only while the file system keeps a reserve free for
// the user's own work afterwards.
//
// Entries are not flushed while they are written (that would cost a first
// open the time of writing every sample to the disk): a background thread
// flushes each one once it has its name, then marks it flushed, and removes
// it when the flush fails. Until then an entry serves only the boot it was
// written in, whose memory holds every page that did not reach the disk.
// A program that ends before its entries are flushed (a command-line run
// ends with its work) leaves them to the next process that uses them,
// whose background thread flushes them in the same way.
// A save writing its audio pauses those flushes (`FlushPause`): the disk
// then writes what the user saves first.
#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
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
  // The file itself: a file replaced by another of the same size with its
  // time put back (`cp -p`, an archive, a tagger that keeps dates) is
  // another inode or has a new status-change time.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t ctime_ns = 0;  // status-change time, nanoseconds since the epoch

  bool operator==(const AudioCacheKey&) const = default;
};

// The identity of one run of the system since it was started; all zeros
// when unknown.
using BootId = std::array<std::uint8_t, 16>;
// This boot's, from the kernel.
BootId this_boot();

// What the file system must keep free after an entry is written: the
// larger of `bytes` and `percent` of its size.
struct FreeSpaceRule {
  std::uint64_t bytes = std::uint64_t(2) << 30;
  std::uint32_t percent = 5;
};

class AudioCache {
 public:
  class Writer;
  class EntryLock;
  // Flushes an entry's open file: 0 or the error number (a seam for tests).
  using Flush = std::function<int(int fd)>;

  // The bound on the entries' total size when none is given: 16 GiB.
  static constexpr std::uint64_t kDefaultLimit = std::uint64_t(16) << 30;

  // A cache whose entries live in `folder` (made when the first entry is
  // written) and together take at most `limit` bytes, for the processes of
  // the boot `boot`, written only while `keep_free` holds afterwards.
  explicit AudioCache(std::filesystem::path folder, std::uint64_t limit = kDefaultLimit, BootId boot = this_boot(),
                      FreeSpaceRule keep_free = {});

  const std::filesystem::path& folder() const noexcept { return folder_; }
  std::uint64_t limit() const noexcept { return limit_; }
  // How the background thread flushes this cache's entries (fsync unless set).
  void set_flush(Flush flush) { flush_ = std::move(flush); }

  // The file of the key's entry: a hash of the path and the rate (never a
  // name that could lead out of the folder).
  std::filesystem::path entry_path(const AudioCacheKey& key) const;

  // The entry's audio, mapped read-only; null when there is none, or it was
  // written for another file, version or rate, or it is not whole. A hit
  // counts as a use for `trim`. One that another writer left unflushed is
  // flushed first, and served only when that succeeds (it is removed
  // otherwise): pages the system failed to write back are never served.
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
  // The file is read with plain reads from `fd` (never mapped: a file cut
  // short while it is read is then a failed read, not a fault).
  model::SharedAudio store_pcm(const AudioCacheKey& key, int fd, std::string_view extension,
                               const std::function<bool()>& unchanged) const;

  // An unnamed file in the folder (gone once closed) for the decoded
  // samples of a file whose length is known only once it is decoded, on
  // their way into an entry; -1 when the folder cannot be used or its file
  // system is already short of the reserve. Its writer asks `keeps_reserve`
  // before each write.
  int scratch_file() const;

  // Whether the file system of the file or folder open on `fd` still keeps
  // the reserve free once `more` bytes are written to it.
  bool keeps_reserve(int fd, std::uint64_t more) const;

  // Holds the key's entry for this process while it makes it: a second
  // process (or thread) asking for the same entry waits until the first
  // lets go, then finds the entry made. It waits `lock_wait` at the most:
  // past it (the holder stopped, or slow) the refusal is `Busy`, said in
  // the log, and the caller decodes without the cache this time. `Unusable`
  // when the folder cannot be used, and the caller goes on without the lock.
  enum class LockRefusal { Unusable, Busy };
  [[nodiscard]] std::expected<EntryLock, LockRefusal> lock(const AudioCacheKey& key) const;
  static constexpr std::chrono::milliseconds kDefaultLockWait{1500};
  void set_lock_wait(std::chrono::milliseconds wait) { lock_wait_ = wait; }

  // Waits until the background thread has flushed (or removed) every entry
  // written so far (not while a `FlushPause` is held).
  static void wait_for_flushes();

  // While one is held (by a save writing its audio), the background thread
  // begins no flush and no further run of one.
  class FlushPause {
   public:
    FlushPause();
    ~FlushPause();
    FlushPause(const FlushPause&) = delete;
    FlushPause& operator=(const FlushPause&) = delete;
    // Whether a flush is waiting for the pauses to end.
    static bool holding_a_flush();
  };

  // An entry for channels of the given lengths, written a run of samples at
  // a time; nothing when it cannot be begun.
  std::optional<Writer> begin(const AudioCacheKey& key, std::span<const std::uint64_t> lengths) const;

  // Removes the entries used longest ago until the rest fit the limit.
  // Only files this cache wrote count: other files in the folder stay.
  void trim() const;

 private:
  // `find`; an entry `just_written` by this process is served unflushed,
  // and flushed by the background thread.
  model::SharedAudio find_entry(const AudioCacheKey& key, bool just_written) const;
  model::SharedAudio store_channels(const AudioCacheKey& key, std::span<const std::span<const float>> channels) const;

  std::filesystem::path folder_;
  std::uint64_t limit_;
  BootId boot_;
  FreeSpaceRule keep_free_;
  Flush flush_;
  std::chrono::milliseconds lock_wait_ = kDefaultLockWait;
};

class AudioCache::EntryLock {
 public:
  EntryLock(EntryLock&& other) noexcept;
  EntryLock& operator=(EntryLock&&) = delete;
  ~EntryLock();

 private:
  friend class AudioCache;
  EntryLock(std::filesystem::path path, int fd, int dir) noexcept : path_(std::move(path)), fd_(fd), dir_(dir) {}
  std::filesystem::path path_;
  int fd_ = -1;
  int dir_ = -1;  // the cache folder it lies in
};

class AudioCache::Writer {
 public:
  Writer(Writer&&) noexcept = default;
  Writer& operator=(Writer&&) noexcept = default;

  // The channel's next samples; false, and the entry abandoned, when they
  // cannot be written or run past the channel's length.
  bool append(std::size_t channel, std::span<const float> samples);
  // The next samples of every channel (one run per channel, in order),
  // the channels side by side on the worker threads when the runs are long.
  bool append_all(std::span<const std::span<const float>> runs);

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
  bool append_to(Channel& c, std::span<const float> samples);
  bool write_at(std::uint64_t offset, const void* data, std::size_t bytes);

  const AudioCache* cache_;
  AudioCacheKey key_;
  TemporaryFile file_;
  std::vector<Channel> channels_;
  bool flush_now_ = false;  // entries of a cache without a boot identity are flushed before they take their names
  bool failed_ = false;
};

namespace detail {
// The entry held in `bytes` (kept alive by `owner`) as decoded audio whose
// arrays point into the bytes; null when it is not the key's entry, not
// whole or not laid out as this cache lays entries out, fails its checksum,
// or is not to be trusted in the boot `boot`.
model::SharedAudio read_audio_cache_entry(std::span<const std::uint8_t> bytes, const std::shared_ptr<const void>& owner,
                                          const AudioCacheKey& key, const BootId& boot);
// Writes the checksum that the entry's header and table call for (for
// tests and fuzzing that change an entry's tables); false when its header
// does not describe a table that fits.
bool seal_audio_cache_entry(std::span<std::uint8_t> bytes);
}  // namespace detail

// The key of the file at `gated` (a path the read gate handed back) named by
// `canonical`: nothing when it cannot be opened or is not a regular file.
std::optional<AudioCacheKey> audio_cache_key(const std::filesystem::path& gated, std::string canonical,
                                             std::uint32_t rate);
// The key of the file open on `fd`; nothing when it is not a regular file.
std::optional<AudioCacheKey> audio_cache_key_of(int fd, std::string canonical, std::uint32_t rate);

// The cache folder the environment names: `DRAVELIN_CACHE_DIR` (an empty
// value: no cache), else "nvaudio" in `XDG_CACHE_HOME` when that is an
// absolute path, else ".cache/nvaudio" in `HOME` when that is an absolute
// path (a relative one is ignored, never resolved against the working
// folder); the decoded audio goes in its "audio" folder. Nothing without any
// of them.
using CacheEnvironment = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::filesystem::path> audio_cache_folder(const CacheEnvironment& env);
std::optional<std::filesystem::path> audio_cache_folder_from_environment();

// The bound on the cache's size that `DRAVELIN_CACHE_LIMIT` sets: a number
// of bytes, or of KiB, MiB, GiB or TiB with the suffix K, M, G or T;
// `kDefaultLimit` when unset or not such a number.
std::uint64_t audio_cache_limit(const CacheEnvironment& env);

// Whether a read of the audio's samples or pyramids, mapped from a cache
// entry, met a page the entry could not give (the system lost it on its way
// to the disk, or the file was cut short): those read as zeros, which a
// command must never take for the audio. The entry is removed, so that the
// next open decodes the file anew.
bool audio_read_failed(const model::DecodedAudio& audio);
// "{}: its decoded audio could not be read back from the cache (a read
// error); open the session again to decode it anew", with the source's name.
inline constexpr std::string_view kAudioReadFailed =
    "{}: its decoded audio could not be read back from the cache (a read error); open the session again to decode "
    "it anew";

// The cache that the loading of session sources uses in this process: none
// until a program sets one (the programs take the environment's folder; the
// libraries and their tests use no cache unless they set one).
void use_audio_cache(std::shared_ptr<const AudioCache> cache);
std::shared_ptr<const AudioCache> audio_cache();
// Uses the cache in the folder the environment names, if any, whose locks
// are waited for `lock_wait` at the most (the desktop, whose window and
// control channel never wait on another process, passes 0: a lock another
// holds sends the file to a decode without the cache at once).
void use_environment_audio_cache(std::chrono::milliseconds lock_wait = AudioCache::kDefaultLockWait);

}  // namespace dravelin::io
