#include "io/audio_cache.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <span>
#include <system_error>
#include <thread>
#include <vector>

#include "common/atomic_file.hpp"
#include "common/mapped_file.hpp"
#include "common/siphash.hpp"
#include "audio_cache_parts.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;
using namespace detail::cache_parts;

namespace {

// An entry file: a fixed header, the source's canonical path, a table of
// where each channel's samples and each level of its pyramid lie, and those
// arrays, each starting on a 64-byte boundary. Numbers are stored as the
// machine holds them; the byte-order mark tells another machine's file.
//
//   0  magic "DRVAUDIO"          8  format version (u32)   12  byte-order mark (u32)
//  16  size of the entry (u64)  24  source size (u64)      32  source mtime, ns (i64)
//  40  rate (u32)               44  channels (u32)         48  path length (u64)
//  56  the boot the entry was written in (16 bytes)
//  72  source device (u64)      80  source inode (u64)     88  source ctime, ns (i64)
//  96  state (u32): 0 written, 1 flushed to disk           100 zeros (u32)
// 104  checksum (u64) of the header and the table, with the state and the
//      checksum taken as zeros
// 112  path, then up to an 8-byte boundary the table: per channel its samples'
//      offset and count, the pyramid's length and its number of levels; then
//      per channel per level the level's offset and entry count.
constexpr char kEntryMagic[8] = {'D', 'R', 'V', 'A', 'U', 'D', 'I', 'O'};
constexpr std::uint32_t kFormatVersion = 3;
constexpr std::uint32_t kByteOrderMark = 0x01020304;
constexpr std::size_t kBootAt = 56;
constexpr std::size_t kChecksumAt = 104;
constexpr std::size_t kHeaderBytes = 112;
constexpr std::uint64_t kAlign = 64;
constexpr std::uint64_t kMaxLevels = 64;
constexpr std::uint64_t kMaxPathLength = 1 << 16;
constexpr std::string_view kTemporarySuffix = ".tmp";

static_assert(sizeof(model::PeakEntry) == 12 && alignof(model::PeakEntry) == 4);

std::uint64_t align_up(std::uint64_t n, std::uint64_t a) { return (n + a - 1) / a * a; }

template <class T>
void put_number(std::string& out, std::size_t at, T value) {
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Reads numbers from a mapped entry, failing (not reading) past its end.
class EntryReader {
 public:
  explicit EntryReader(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  template <class T>
  bool at(std::uint64_t offset, T& value) const {
    if (offset > bytes_.size() || bytes_.size() - offset < sizeof value) return false;
    std::memcpy(&value, bytes_.data() + offset, sizeof value);
    return true;
  }
  // Whether `count` elements of `size` bytes fit at `offset`, aligned to `align`.
  bool fits(std::uint64_t offset, std::uint64_t count, std::uint64_t size, std::uint64_t align) const {
    if (offset % align != 0 || offset > bytes_.size()) return false;
    return count <= (bytes_.size() - offset) / size;
  }
  const std::uint8_t* data() const { return bytes_.data(); }
  std::size_t size() const { return bytes_.size(); }

 private:
  std::span<const std::uint8_t> bytes_;
};

std::vector<std::uint64_t> level_sizes(std::uint64_t len) { return model::PeaksBuilder::level_sizes(len); }

// Where the arrays of an entry over channels of these lengths lie: per
// channel its samples, then its pyramid's levels, each on a 64-byte
// boundary after the header and the table.
struct EntryLayout {
  struct Channel {
    std::uint64_t offset = 0;
    std::vector<std::uint64_t> levels;  // offsets
    std::vector<std::uint64_t> level_sizes;
  };
  std::vector<Channel> channels;
  std::uint64_t table = 0;
  std::uint64_t head = 0;  // the header and the table
  std::uint64_t size = 0;
};

EntryLayout layout_of(std::size_t path_length, std::span<const std::uint64_t> lengths) {
  EntryLayout l;
  l.table = align_up(kHeaderBytes + path_length, 8);
  std::uint64_t level_count = 0;
  l.channels.resize(lengths.size());
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    l.channels[c].level_sizes = level_sizes(lengths[c]);
    level_count += l.channels[c].level_sizes.size();
  }
  l.head = l.table + lengths.size() * 32 + level_count * 16;
  std::uint64_t pos = l.head;
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    EntryLayout::Channel& ch = l.channels[c];
    ch.offset = pos = align_up(pos, kAlign);
    pos += lengths[c] * sizeof(float);
    for (const std::uint64_t entries : ch.level_sizes) {
      ch.levels.push_back(pos = align_up(pos, kAlign));
      pos += entries * sizeof(model::PeakEntry);
    }
  }
  l.size = pos;
  return l;
}

// The checksum of an entry's header and table, the state and the checksum
// taken as zeros (the state changes once the entry is flushed).
std::uint64_t head_checksum(std::span<const std::uint8_t> head) {
  common::SipHasher h;
  h.bytes(head.data(), kEntryStateAt);
  const std::uint8_t zeros[kHeaderBytes - kEntryStateAt] = {};
  h.bytes(zeros, sizeof zeros);
  h.bytes(head.data() + kHeaderBytes, head.size() - kHeaderBytes);
  return h.finish();
}

}  // namespace

namespace detail {

// The mapped entry as decoded audio, or null when it is not the key's, not
// whole, not laid out as the writer lays it out, or not to be trusted in
// this boot. The arrays keep the mapping alive.
model::SharedAudio read_audio_cache_entry(std::span<const std::uint8_t> bytes, const std::shared_ptr<const void>& owner,
                                          const AudioCacheKey& key, const BootId& boot) {
  const EntryReader r(bytes);
  char magic[8];
  std::uint32_t version = 0, mark = 0, rate = 0, channels = 0, state = 0;
  std::uint64_t total = 0, source_size = 0, path_length = 0, device = 0, inode = 0, checksum = 0;
  std::int64_t mtime = 0, ctime = 0;
  if (!r.at(0, magic) || std::memcmp(magic, kEntryMagic, sizeof magic) != 0) return nullptr;
  if (!r.at(8, version) || version != kFormatVersion || !r.at(12, mark) || mark != kByteOrderMark) return nullptr;
  if (!r.at(16, total) || total != r.size()) return nullptr;
  if (!r.at(24, source_size) || source_size != key.size || !r.at(32, mtime) || mtime != key.mtime_ns) return nullptr;
  if (!r.at(72, device) || device != key.device || !r.at(80, inode) || inode != key.inode) return nullptr;
  if (!r.at(88, ctime) || ctime != key.ctime_ns) return nullptr;
  if (!r.at(40, rate) || rate != key.rate || !r.at(44, channels) || channels > kMaxEntryChannels) return nullptr;
  if (!r.at(48, path_length) || path_length != key.path.size() || !r.fits(kHeaderBytes, path_length, 1, 1))
    return nullptr;
  if (std::memcmp(r.data() + kHeaderBytes, key.path.data(), key.path.size()) != 0) return nullptr;
  // An entry not yet flushed may have lost pages in a crash: it serves only
  // the boot it was written in, which must be known.
  BootId written_in{};
  if (!r.at(kBootAt, written_in) || !r.at(kEntryStateAt, state)) return nullptr;
  if (state != kEntryFlushed && (state != kEntryWritten || written_in == BootId{} || written_in != boot))
    return nullptr;

  // The channels' lengths give the whole layout: every offset must be the
  // one the writer put there, and the checksum must hold.
  const std::uint64_t table = align_up(kHeaderBytes + path_length, 8);
  std::vector<std::uint64_t> lengths(channels);
  for (std::uint32_t c = 0; c < channels; ++c)
    if (!r.at(table + std::uint64_t(c) * 32 + 8, lengths[c]) || lengths[c] > r.size() / sizeof(float)) return nullptr;
  const EntryLayout layout = layout_of(std::size_t(path_length), lengths);
  if (layout.size != r.size() || layout.head > r.size()) return nullptr;
  if (!r.at(kChecksumAt, checksum) || checksum != head_checksum(bytes.first(std::size_t(layout.head)))) return nullptr;

  auto audio = std::make_shared<model::DecodedAudio>();
  audio->sample_rate = rate;
  audio->channels.reserve(channels);
  audio->peaks.reserve(channels);
  std::uint64_t levels_at = table + std::uint64_t(channels) * 32;
  for (std::uint32_t c = 0; c < channels; ++c) {
    const EntryLayout::Channel& want = layout.channels[c];
    std::uint64_t offset = 0, len = 0, levels = 0;
    const std::uint64_t row = table + std::uint64_t(c) * 32;
    if (!r.at(row, offset) || !r.at(row + 16, len) || !r.at(row + 24, levels)) return nullptr;
    const std::uint64_t count = lengths[c];
    if (offset != want.offset || len != count || levels != want.levels.size() || levels > kMaxLevels) return nullptr;
    if (!r.fits(offset, count, sizeof(float), alignof(float))) return nullptr;
    audio->channels.emplace_back(
        std::span<const float>(reinterpret_cast<const float*>(r.data() + offset), std::size_t(count)), owner);
    model::Peaks peaks;
    peaks.len = len;
    peaks.levels.reserve(std::size_t(levels));
    for (std::uint64_t k = 0; k < levels; ++k, levels_at += 16) {
      std::uint64_t at = 0, entries = 0;
      if (!r.at(levels_at, at) || !r.at(levels_at + 8, entries)) return nullptr;
      if (at != want.levels[k] || entries != want.level_sizes[k]) return nullptr;
      if (!r.fits(at, entries, sizeof(model::PeakEntry), alignof(model::PeakEntry))) return nullptr;
      peaks.levels.emplace_back(std::span<const model::PeakEntry>(
                                    reinterpret_cast<const model::PeakEntry*>(r.data() + at), std::size_t(entries)),
                                owner);
    }
    audio->peaks.push_back(std::move(peaks));
  }
  return audio;
}

bool seal_audio_cache_entry(std::span<std::uint8_t> bytes) {
  const EntryReader r(bytes);
  std::uint32_t channels = 0;
  std::uint64_t path_length = 0;
  if (!r.at(44, channels) || channels > kMaxEntryChannels || !r.at(48, path_length) || path_length > kMaxPathLength)
    return false;
  const std::uint64_t table = align_up(kHeaderBytes + path_length, 8);
  std::vector<std::uint64_t> lengths(channels);
  for (std::uint32_t c = 0; c < channels; ++c)
    if (!r.at(table + std::uint64_t(c) * 32 + 8, lengths[c]) || lengths[c] > bytes.size()) return false;
  const EntryLayout layout = layout_of(std::size_t(path_length), lengths);
  if (layout.head > bytes.size()) return false;
  const std::uint64_t sum = head_checksum(bytes.first(std::size_t(layout.head)));
  std::memcpy(bytes.data() + kChecksumAt, &sum, sizeof sum);
  return true;
}

}  // namespace detail

namespace {

// The header and the table of an entry.
std::string entry_head(const AudioCacheKey& key, const EntryLayout& l, std::span<const std::uint64_t> lengths,
                       const BootId& boot, std::uint32_t state) {
  std::string head(std::size_t(l.head), '\0');
  std::memcpy(head.data(), kEntryMagic, sizeof kEntryMagic);
  put_number(head, 8, kFormatVersion);
  put_number(head, 12, kByteOrderMark);
  put_number(head, 16, l.size);
  put_number(head, 24, key.size);
  put_number(head, 32, key.mtime_ns);
  put_number(head, 40, key.rate);
  put_number(head, 44, std::uint32_t(lengths.size()));
  put_number(head, 48, std::uint64_t(key.path.size()));
  put_number(head, kBootAt, boot);
  put_number(head, 72, key.device);
  put_number(head, 80, key.inode);
  put_number(head, 88, key.ctime_ns);
  put_number(head, kEntryStateAt, state);
  std::memcpy(head.data() + kHeaderBytes, key.path.data(), key.path.size());
  std::uint64_t levels_at = l.table + lengths.size() * 32;
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    const EntryLayout::Channel& ch = l.channels[c];
    const std::uint64_t row = l.table + c * 32;
    put_number(head, std::size_t(row), ch.offset);
    put_number(head, std::size_t(row + 8), lengths[c]);
    put_number(head, std::size_t(row + 16), lengths[c]);
    put_number(head, std::size_t(row + 24), std::uint64_t(ch.levels.size()));
    for (std::size_t k = 0; k < ch.levels.size(); ++k, levels_at += 16) {
      put_number(head, std::size_t(levels_at), ch.levels[k]);
      put_number(head, std::size_t(levels_at + 8), ch.level_sizes[k]);
    }
  }
  put_number(head, kChecksumAt,
             head_checksum(std::span(reinterpret_cast<const std::uint8_t*>(head.data()), head.size())));
  return head;
}

}  // namespace

AudioCache::AudioCache(fs::path folder, std::uint64_t limit, BootId boot, FreeSpaceRule keep_free)
    : folder_(std::move(folder)), limit_(limit), boot_(boot), keep_free_(keep_free) {}

fs::path AudioCache::entry_path(const AudioCacheKey& key) const {
  common::SipHasher h;
  h.text(key.path);
  h.u64(key.rate);
  return folder_ / fmt::format("{:016x}{}", h.finish(), kEntrySuffix);
}

model::SharedAudio AudioCache::find(const AudioCacheKey& key) const { return find_entry(key, false); }

model::SharedAudio AudioCache::find_entry(const AudioCacheKey& key, bool just_written) const {
  const int dir = open_cache_folder(folder_, false);
  if (dir < 0) return nullptr;
  posix::Fd owned_dir(dir);
  const fs::path entry = entry_path(key);
  // A link planted in the folder is never followed.
  const int fd = ::openat(dir, entry.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  posix::Fd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return nullptr;
  auto mapped = MappedFile::map(fd, std::numeric_limits<std::uint64_t>::max());
  if (!mapped) return nullptr;
  auto mapping = std::make_shared<const MappedFile>(std::move(*mapped));
  auto audio = detail::read_audio_cache_entry(mapping->bytes(), mapping, key, boot_);
  if (!audio) return nullptr;
  // Not flushed yet. Written just now here, its pages are this process's
  // own: the background thread flushes it, and marks it or removes it.
  // Otherwise its writer is still at it, or ended first (a command-line run
  // ends as soon as its work is done), and the system may have lost pages
  // of it on their way to the disk: it serves only once flushed here, and
  // goes when the flush fails.
  std::uint32_t state = kEntryFlushed;
  std::memcpy(&state, mapping->bytes().data() + kEntryStateAt, sizeof state);
  if (state != kEntryFlushed) {
    FlushJob job{entry, std::uint64_t(st.st_dev), std::uint64_t(st.st_ino), flush_};
    if (just_written) {
      flush_in_background(std::move(job));
    } else if (!flush_entry_now(job)) {
      return nullptr;
    }
  }
  // The entry's time is its last use, which `trim` goes by.
  (void)::futimens(fd, nullptr);
  note_mapped_entry(mapping->bytes(), entry, mapping);
  return audio;
}

bool AudioCache::keeps_reserve(int fd, std::uint64_t more) const {
  struct statvfs fs_stat {};
  if (::fstatvfs(fd, &fs_stat) != 0) return false;
  const unsigned __int128 unit = fs_stat.f_frsize != 0 ? fs_stat.f_frsize : fs_stat.f_bsize;
  const unsigned __int128 available = unit * fs_stat.f_bavail;
  const unsigned __int128 reserve =
      std::max<unsigned __int128>(keep_free_.bytes, unit * fs_stat.f_blocks * keep_free_.percent / 100);
  return available >= reserve + more;
}

std::optional<AudioCache::Writer> AudioCache::begin(const AudioCacheKey& key,
                                                    std::span<const std::uint64_t> lengths) const {
  if (lengths.size() > kMaxEntryChannels || key.path.size() > kMaxPathLength) return std::nullopt;
  const EntryLayout layout = layout_of(key.path.size(), lengths);
  // Without a boot identity an entry is flushed before it takes its name,
  // and so is whole or absent.
  const bool flush_now = boot_ == BootId{};
  const std::string head = entry_head(key, layout, lengths, boot_, flush_now ? kEntryFlushed : kEntryWritten);

  const int dir = open_cache_folder(folder_, true);
  if (dir < 0) return std::nullopt;
  posix::Fd owned_dir(dir);
  // The user's own work comes first: the file system keeps its reserve.
  if (!keeps_reserve(dir, layout.size)) return std::nullopt;

  const fs::path file = entry_path(key);
  // Made in the folder just checked, 0600 from the start.
  auto tmp = TemporaryFile::create_at(dir, folder_, "." + file.filename().native() + std::string(kTemporarySuffix));
  if (!tmp) return std::nullopt;
  // The whole size at once: the arrays are written in any order, and the
  // gaps between them read as zeros.
  if (::ftruncate(tmp->fd(), off_t(layout.size)) != 0) return std::nullopt;
  Writer w(*this, key, std::move(*tmp));
  w.flush_now_ = flush_now;
  if (!w.write_at(0, head.data(), head.size())) return std::nullopt;
  w.channels_.resize(lengths.size());
  for (std::size_t c = 0; c < lengths.size(); ++c) {
    Writer::Channel& ch = w.channels_[c];
    ch.offset = layout.channels[c].offset;
    ch.length = lengths[c];
    ch.level_offsets = layout.channels[c].levels;
    ch.level_written.assign(ch.level_offsets.size(), 0);
    ch.peaks = model::PeaksBuilder(lengths[c]);
  }
  return w;
}

bool AudioCache::Writer::write_at(std::uint64_t offset, const void* data, std::size_t bytes) {
  const auto* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(file_.fd(), p, bytes, off_t(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n, bytes -= std::size_t(n), offset += std::uint64_t(n);
  }
  return true;
}

// Writes out the entries of each level once `at_least` of them are ready.
bool AudioCache::Writer::write_levels(Channel& c, std::size_t at_least) {
  for (std::size_t k = 0; k < c.level_offsets.size(); ++k) {
    const std::span<const model::PeakEntry> ready = c.peaks.completed(k);
    if (ready.empty() || ready.size() < at_least) continue;
    if (!write_at(c.level_offsets[k] + c.level_written[k] * sizeof(model::PeakEntry), ready.data(), ready.size_bytes()))
      return false;
    c.level_written[k] += ready.size();
    c.peaks.clear(k);
  }
  return true;
}

bool AudioCache::Writer::append_to(Channel& c, std::span<const float> samples) {
  // A few pages of pyramid entries at a time.
  constexpr std::size_t kLevelRun = 1024;
  if (samples.size() > c.length - c.written ||
      !write_at(c.offset + c.written * sizeof(float), samples.data(), samples.size_bytes()))
    return false;
  c.written += samples.size();
  c.peaks.add(samples);
  return write_levels(c, kLevelRun);
}

bool AudioCache::Writer::append(std::size_t channel, std::span<const float> samples) {
  if (failed_ || channel >= channels_.size()) {
    failed_ = true;
    return false;
  }
  failed_ = !append_to(channels_[channel], samples);
  return !failed_;
}

bool AudioCache::Writer::append_all(std::span<const std::span<const float>> runs) {
  if (failed_ || runs.size() != channels_.size()) {
    failed_ = true;
    return false;
  }
  // Runs long enough are taken a channel per thread: each channel has its
  // own place in the file and its own pyramid.
  constexpr std::size_t kParallelRun = std::size_t(1) << 14;
  std::vector<char> ok(runs.size(), 0);
  auto one = [&](std::size_t c) { ok[c] = append_to(channels_[c], runs[c]) ? 1 : 0; };
  if (runs.size() > 1 && runs[0].size() >= kParallelRun) {
    std::vector<std::thread> others;
    others.reserve(runs.size() - 1);
    for (std::size_t c = 1; c < runs.size(); ++c) others.emplace_back(one, c);
    one(0);
    for (std::thread& t : others) t.join();
  } else {
    for (std::size_t c = 0; c < runs.size(); ++c) one(c);
  }
  failed_ = std::find(ok.begin(), ok.end(), 0) != ok.end();
  // The pages are left to the background flush once the entry has its
  // name (held back while a save writes its audio): a save that follows an
  // import gets the disk for its own file, and the entry needs no disk
  // before that file is safe.
  return !failed_;
}

model::SharedAudio AudioCache::Writer::finish() {
  if (failed_) return nullptr;
  for (Channel& c : channels_) {
    if (c.written != c.length) return nullptr;
    c.peaks.finish();
    if (!write_levels(c, 0)) return nullptr;
    for (std::size_t k = 0; k < c.level_offsets.size(); ++k)
      if (c.level_written[k] != level_sizes(c.length)[k]) return nullptr;
  }
  int err = flush_now_ ? file_.sync() : 0;
  if (const int closed = file_.close(); err == 0) err = closed;
  const fs::path target = cache_->entry_path(key_);
  if (err == 0) err = file_.replace(target);
  if (err != 0) return nullptr;  // the temporary file goes with `file_`
  // Found not yet flushed, the entry goes to the background thread.
  return cache_->find_entry(key_, true);
}

model::SharedAudio AudioCache::store_channels(const AudioCacheKey& key,
                                              std::span<const std::span<const float>> channels) const {
  std::vector<std::uint64_t> lengths;
  for (const auto& c : channels) lengths.push_back(c.size());
  auto w = begin(key, lengths);
  if (!w) return nullptr;
  for (std::size_t c = 0; c < channels.size(); ++c)
    if (!w->append(c, channels[c])) return nullptr;
  return w->finish();
}

model::SharedAudio AudioCache::store(const AudioCacheKey& key, const model::DecodedAudio& audio) const {
  std::vector<std::span<const float>> channels(audio.channels.begin(), audio.channels.end());
  return store_channels(key, channels);
}

model::SharedAudio AudioCache::store(const AudioCacheKey& key, const model::AudioBuffer& audio) const {
  std::vector<std::span<const float>> channels(audio.channels.begin(), audio.channels.end());
  return store_channels(key, channels);
}

int AudioCache::scratch_file() const {
  const int dir = open_cache_folder(folder_, true);
  if (dir < 0) return -1;
  posix::Fd owned_dir(dir);
  if (!keeps_reserve(dir, 0)) return -1;
  return ::openat(dir, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
}

BootId this_boot() {
  static const BootId boot = [] {
    BootId id{};
    // A text of 32 hexadecimal digits and four dashes.
    const int fd = ::open("/proc/sys/kernel/random/boot_id", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return id;
    char text[64] = {};
    const ssize_t n = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    std::size_t digits = 0;
    for (ssize_t i = 0; i < n && digits < 32; ++i) {
      const char ch = text[i];
      int v = -1;
      if (ch >= '0' && ch <= '9') v = ch - '0';
      if (ch >= 'a' && ch <= 'f') v = ch - 'a' + 10;
      if (v < 0) continue;
      id[digits / 2] = std::uint8_t(id[digits / 2] << 4 | v);
      ++digits;
    }
    return digits == 32 ? id : BootId{};
  }();
  return boot;
}

std::optional<AudioCacheKey> audio_cache_key(const fs::path& gated, std::string canonical, std::uint32_t rate) {
  auto fd = posix::open_gated(gated, O_RDONLY | O_NONBLOCK);
  if (!fd) return std::nullopt;
  return audio_cache_key_of(fd->get(), std::move(canonical), rate);
}

std::optional<AudioCacheKey> audio_cache_key_of(int fd, std::string canonical, std::uint32_t rate) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return AudioCacheKey{std::move(canonical),     std::uint64_t(st.st_size), nanoseconds(st.st_mtim), rate,
                       std::uint64_t(st.st_dev), std::uint64_t(st.st_ino),  nanoseconds(st.st_ctim)};
}

namespace detail::cache_parts {

bool written_by_cache(int fd) {
  char magic[sizeof kEntryMagic];
  return ::pread(fd, magic, sizeof magic, 0) == ssize_t(sizeof magic) &&
         std::memcmp(magic, kEntryMagic, sizeof magic) == 0;
}

std::int64_t nanoseconds(const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; }

}  // namespace detail::cache_parts

}  // namespace dravelin::io
