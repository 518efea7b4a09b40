#include "io/audio_cache.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <span>
#include <system_error>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "audio_io/pcm.hpp"
#include "common/atomic_file.hpp"
#include "common/mapped_file.hpp"
#include "common/siphash.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;

namespace {

// An entry file: a fixed header, the source's canonical path, a table of
// where each channel's samples and each level of its pyramid lie, and those
// arrays, each starting on a 64-byte boundary. Numbers are stored as the
// machine holds them; the byte-order mark tells another machine's file.
//
//   0  magic "DRVAUDIO"          8  format version (u32)   12  byte-order mark (u32)
//  16  size of the entry (u64)  24  source size (u64)      32  source mtime, ns (i64)
//  40  rate (u32)               44  channels (u32)         48  path length (u64)
//  56  the boot an unflushed entry was written in (16 bytes; zeros once flushed)
//  72  path, then up to an 8-byte boundary the table: per channel its samples'
//      offset and count, the pyramid's length and its number of levels; then
//      per channel per level the level's offset and entry count.
constexpr char kMagic[8] = {'D', 'R', 'V', 'A', 'U', 'D', 'I', 'O'};
constexpr std::uint32_t kFormatVersion = 2;
constexpr std::uint32_t kByteOrderMark = 0x01020304;
constexpr std::size_t kBootAt = 56;
constexpr std::size_t kHeaderBytes = 72;
constexpr std::uint64_t kAlign = 64;
constexpr std::uint32_t kMaxChannels = 4096;
constexpr std::uint64_t kMaxLevels = 64;
constexpr std::string_view kEntrySuffix = ".audio";
constexpr std::string_view kTemporarySuffix = ".tmp";
constexpr std::string_view kCacheAudioFolder = "audio";
constexpr std::string_view kCacheProductFolder = "nvaudio";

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

// The mapped entry as decoded audio, or null when it is not the key's or
// not whole. The arrays keep the mapping alive.
model::SharedAudio read_entry(std::shared_ptr<const MappedFile> mapping, const AudioCacheKey& key,
                              const BootId& boot) {
  const EntryReader r(mapping->bytes());
  char magic[8];
  std::uint32_t version = 0, mark = 0, rate = 0, channels = 0;
  std::uint64_t total = 0, source_size = 0, path_length = 0;
  std::int64_t mtime = 0;
  if (!r.at(0, magic) || std::memcmp(magic, kMagic, sizeof magic) != 0) return nullptr;
  if (!r.at(8, version) || version != kFormatVersion || !r.at(12, mark) || mark != kByteOrderMark) return nullptr;
  if (!r.at(16, total) || total != r.size()) return nullptr;
  if (!r.at(24, source_size) || source_size != key.size || !r.at(32, mtime) || mtime != key.mtime_ns) return nullptr;
  if (!r.at(40, rate) || rate != key.rate || !r.at(44, channels) || channels > kMaxChannels) return nullptr;
  if (!r.at(48, path_length) || path_length != key.path.size() || !r.fits(kHeaderBytes, path_length, 1, 1))
    return nullptr;
  if (std::memcmp(r.data() + kHeaderBytes, key.path.data(), key.path.size()) != 0) return nullptr;
  // An unflushed entry of another boot may have lost pages in a crash.
  BootId written_in{};
  if (!r.at(kBootAt, written_in) || (written_in != BootId{} && written_in != boot)) return nullptr;

  auto audio = std::make_shared<model::DecodedAudio>();
  audio->sample_rate = rate;
  audio->channels.reserve(channels);
  audio->peaks.reserve(channels);
  std::uint64_t table = align_up(kHeaderBytes + path_length, 8);
  std::uint64_t levels_at = table + std::uint64_t(channels) * 32;
  for (std::uint32_t c = 0; c < channels; ++c) {
    std::uint64_t offset = 0, count = 0, len = 0, levels = 0;
    const std::uint64_t row = table + std::uint64_t(c) * 32;
    if (!r.at(row, offset) || !r.at(row + 8, count) || !r.at(row + 16, len) || !r.at(row + 24, levels)) return nullptr;
    if (!r.fits(offset, count, sizeof(float), alignof(float))) return nullptr;
    // The pyramid was built from the channel, level by level: any other
    // shape would send its queries past the arrays.
    const std::vector<std::uint64_t> expected = level_sizes(count);
    if (len != count || levels != expected.size() || levels > kMaxLevels) return nullptr;
    audio->channels.emplace_back(
        std::span<const float>(reinterpret_cast<const float*>(r.data() + offset), std::size_t(count)), mapping);
    model::Peaks peaks;
    peaks.len = len;
    peaks.levels.reserve(std::size_t(levels));
    for (std::uint64_t k = 0; k < levels; ++k, levels_at += 16) {
      std::uint64_t at = 0, entries = 0;
      if (!r.at(levels_at, at) || !r.at(levels_at + 8, entries) || entries != expected[k]) return nullptr;
      if (!r.fits(at, entries, sizeof(model::PeakEntry), alignof(model::PeakEntry))) return nullptr;
      peaks.levels.emplace_back(
          std::span<const model::PeakEntry>(reinterpret_cast<const model::PeakEntry*>(r.data() + at),
                                            std::size_t(entries)),
          mapping);
    }
    audio->peaks.push_back(std::move(peaks));
  }
  return audio;
}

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
  std::uint64_t pos = l.table + lengths.size() * 32 + level_count * 16;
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

// The header and the table of an entry.
std::string entry_head(const AudioCacheKey& key, const EntryLayout& l, std::span<const std::uint64_t> lengths,
                       const BootId& unflushed_in) {
  std::uint64_t level_count = 0;
  for (const auto& ch : l.channels) level_count += ch.levels.size();
  std::string head(std::size_t(l.table + lengths.size() * 32 + level_count * 16), '\0');
  std::memcpy(head.data(), kMagic, sizeof kMagic);
  put_number(head, 8, kFormatVersion);
  put_number(head, 12, kByteOrderMark);
  put_number(head, 16, l.size);
  put_number(head, 24, key.size);
  put_number(head, 32, key.mtime_ns);
  put_number(head, 40, key.rate);
  put_number(head, 44, std::uint32_t(lengths.size()));
  put_number(head, 48, std::uint64_t(key.path.size()));
  put_number(head, kBootAt, unflushed_in);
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
  return head;
}

// Makes the folder (only its last part private to the user) when missing.
bool make_folder(const fs::path& folder) {
  std::error_code ec;
  if (fs::is_directory(folder, ec)) return true;
  if (folder.has_parent_path()) fs::create_directories(folder.parent_path(), ec);
  return ::mkdir(folder.c_str(), 0700) == 0 || errno == EEXIST;
}

// An entry or a temporary file of one: the names this cache makes.
bool is_cache_file(std::string_view name) {
  if (name.starts_with('.')) return name.find(std::string(kEntrySuffix) + std::string(kTemporarySuffix)) != name.npos;
  return name.ends_with(kEntrySuffix);
}

std::mutex& process_cache_lock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const AudioCache>& process_cache() {
  static std::shared_ptr<const AudioCache> cache;
  return cache;
}

}  // namespace

AudioCache::AudioCache(fs::path folder, std::uint64_t limit, BootId boot)
    : folder_(std::move(folder)), limit_(limit), boot_(boot) {}

fs::path AudioCache::entry_path(const AudioCacheKey& key) const {
  common::SipHasher h;
  h.text(key.path);
  h.u64(key.rate);
  return folder_ / fmt::format("{:016x}{}", h.finish(), kEntrySuffix);
}

model::SharedAudio AudioCache::find(const AudioCacheKey& key) const {
  const fs::path file = entry_path(key);
  // A link planted in the folder is never followed.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return nullptr;
  posix::Fd owned(fd);
  auto mapped = MappedFile::map(fd, std::numeric_limits<std::uint64_t>::max());
  if (!mapped) return nullptr;
  auto audio = read_entry(std::make_shared<const MappedFile>(std::move(*mapped)), key, boot_);
  // The entry's time is its last use, which `trim` goes by.
  if (audio) (void)::futimens(fd, nullptr);
  return audio;
}

std::optional<AudioCache::Writer> AudioCache::begin(const AudioCacheKey& key,
                                                    std::span<const std::uint64_t> lengths) const {
  if (lengths.size() > kMaxChannels) return std::nullopt;
  const EntryLayout layout = layout_of(key.path.size(), lengths);
  const bool flush = boot_ == BootId{};
  const std::string head = entry_head(key, layout, lengths, boot_);

  if (!make_folder(folder_)) return std::nullopt;
  const fs::path file = entry_path(key);
  auto tmp = TemporaryFile::create(folder_, "." + file.filename().native() + std::string(kTemporarySuffix));
  if (!tmp) return std::nullopt;
  // The whole size at once: the arrays are written in any order, and the
  // gaps between them read as zeros.
  if (::ftruncate(tmp->fd(), off_t(layout.size)) != 0) return std::nullopt;
  Writer w(*this, key, std::move(*tmp));
  w.flush_ = flush;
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
    if (!write_at(c.level_offsets[k] + c.level_written[k] * sizeof(model::PeakEntry), ready.data(),
                  ready.size_bytes()))
      return false;
    c.level_written[k] += ready.size();
    c.peaks.clear(k);
  }
  return true;
}

bool AudioCache::Writer::append(std::size_t channel, std::span<const float> samples) {
  // A few pages of pyramid entries at a time.
  constexpr std::size_t kLevelRun = 1024;
  if (failed_ || channel >= channels_.size()) {
    failed_ = true;
    return false;
  }
  Channel& c = channels_[channel];
  failed_ = samples.size() > c.length - c.written ||
            !write_at(c.offset + c.written * sizeof(float), samples.data(), samples.size_bytes());
  if (!failed_) {
    c.written += samples.size();
    c.peaks.add(samples);
    failed_ = !write_levels(c, kLevelRun);
  }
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
  int err = 0;
  // A cache without a boot identity cannot tell an entry that a crash
  // emptied: its entries are flushed before they take their names, so that
  // an entry is whole or absent.
  if (flush_) err = file_.sync();
  if (const int closed = file_.close(); err == 0) err = closed;
  if (err == 0) err = file_.replace(cache_->entry_path(key_));
  if (err != 0) return nullptr;  // the temporary file goes with `file_`
  return cache_->find(key_);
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

model::SharedAudio AudioCache::store_pcm(const AudioCacheKey& key, std::span<const std::uint8_t> file,
                                         std::string_view extension, const std::function<bool()>& unchanged) const {
  const std::optional<audio_io::PcmHeader> h = audio_io::pcm_header(file, extension);
  if (!h || h->info.sample_rate != key.rate || h->info.channels == 0 || h->info.channels > kMaxChannels)
    return nullptr;
  const std::span<const std::uint8_t> data = audio_io::pcm_data(file, *h);
  const std::size_t channels = h->info.channels;
  const std::uint64_t frame_bytes = std::uint64_t(channels) * h->layout.bytes;
  if (frame_bytes == 0) return nullptr;
  const std::uint64_t frames = std::min<std::uint64_t>(data.size() / frame_bytes, h->info.frames);
  // What a decode refuses is left to the decode, which says why.
  if (frames > audio_io::kDecodeLimit / channels) return nullptr;

  const std::vector<std::uint64_t> lengths(channels, frames);
  auto w = begin(key, lengths);
  if (!w) return nullptr;
  // The file is read once, front to back; the pages behind are let go, so
  // that the mapping does not hold the file's audio either.
  auto* base = const_cast<std::uint8_t*>(file.data());
  (void)::madvise(base, file.size(), MADV_SEQUENTIAL);
  std::uint64_t released = 0;

  // Blocks of about 256 KiB of samples: the bytes stay in the processor's
  // cache while each channel is taken from them in turn.
  constexpr std::size_t kBlockSamples = std::size_t(1) << 16;
  const std::size_t block = std::max<std::size_t>(kBlockSamples / channels, 1);
  std::vector<float> scratch(block * channels);
  std::vector<float*> arrays(channels);
  for (std::size_t c = 0; c < channels; ++c) arrays[c] = scratch.data() + c * block;
  const std::uint64_t data_at = std::uint64_t(data.data() - file.data());
  for (std::uint64_t f = 0; f < frames; f += block) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(block, frames - f));
    audio_io::pcm::convert_frames(data.subspan(std::size_t(f * frame_bytes), std::size_t(n * frame_bytes)),
                                  h->layout, arrays, n);
    for (std::size_t c = 0; c < channels; ++c)
      if (!w->append(c, std::span<const float>(arrays[c], n))) return nullptr;
    // Let go in large steps: each release of mapped pages costs every
    // processor running this process a flush of its address cache.
    constexpr std::uint64_t kReleaseStep = std::uint64_t(32) << 20;
    const std::uint64_t done = (data_at + (f + n) * frame_bytes) / kReleaseStep * kReleaseStep;
    if (done > released) {
      (void)::madvise(base + released, std::size_t(done - released), MADV_DONTNEED);
      released = done;
    }
  }
  if (unchanged && !unchanged()) return nullptr;
  return w->finish();
}

void AudioCache::trim() const {
  struct Found {
    fs::path path;
    std::uint64_t size;
    std::int64_t used;
  };
  std::vector<Found> files;
  std::uint64_t total = 0;
  std::error_code ec;
  for (fs::directory_iterator it(folder_, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    if (!is_cache_file(p.filename().native())) continue;
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    const auto size = std::uint64_t(st.st_size);
    files.push_back(Found{p, size, std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    total += size;
  }
  if (total <= limit_) return;
  std::sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.used < b.used; });
  // A removed entry that a session still maps stays readable until it is
  // unmapped.
  for (const Found& f : files) {
    if (total <= limit_) break;
    if (::unlink(f.path.c_str()) == 0) total -= f.size;
  }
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
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return AudioCacheKey{std::move(canonical), std::uint64_t(st.st_size),
                       std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec, rate};
}

std::optional<fs::path> audio_cache_folder(const CacheEnvironment& env) {
  if (auto own = env("DRAVELIN_CACHE_DIR")) {
    if (own->empty()) return std::nullopt;
    return fs::path(*own) / kCacheAudioFolder;
  }
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg) / kCacheProductFolder / kCacheAudioFolder;
  if (auto home = env("HOME"); home && !home->empty()) return fs::path(*home) / ".cache" / kCacheProductFolder / kCacheAudioFolder;
  return std::nullopt;
}

std::optional<fs::path> audio_cache_folder_from_environment() {
  return audio_cache_folder([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

void use_audio_cache(std::shared_ptr<const AudioCache> cache) {
  std::lock_guard lock(process_cache_lock());
  process_cache() = std::move(cache);
}

std::shared_ptr<const AudioCache> audio_cache() {
  std::lock_guard lock(process_cache_lock());
  return process_cache();
}

void use_environment_audio_cache() {
  if (auto folder = audio_cache_folder_from_environment()) use_audio_cache(std::make_shared<const AudioCache>(*folder));
}

}  // namespace dravelin::io
