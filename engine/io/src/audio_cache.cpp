#include "io/audio_cache.hpp"

#include <fcntl.h>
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
//  56  path, then up to an 8-byte boundary the table: per channel its samples'
//      offset and count, the pyramid's length and its number of levels; then
//      per channel per level the level's offset and entry count.
constexpr char kMagic[8] = {'D', 'R', 'V', 'A', 'U', 'D', 'I', 'O'};
constexpr std::uint32_t kFormatVersion = 1;
constexpr std::uint32_t kByteOrderMark = 0x01020304;
constexpr std::size_t kHeaderBytes = 56;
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

// The numbers of entries a pyramid over `len` samples has on each level.
std::vector<std::uint64_t> level_sizes(std::uint64_t len) {
  std::vector<std::uint64_t> sizes;
  if (len == 0) return sizes;
  std::uint64_t n = (len + model::Peaks::kBlock - 1) / model::Peaks::kBlock;
  sizes.push_back(n);
  while (n > 1) {
    n = (n + model::Peaks::kFanout - 1) / model::Peaks::kFanout;
    sizes.push_back(n);
  }
  return sizes;
}

// The mapped entry as decoded audio, or null when it is not the key's or
// not whole. The arrays keep the mapping alive.
model::SharedAudio read_entry(std::shared_ptr<const MappedFile> mapping, const AudioCacheKey& key) {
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

// One array of an entry and where it goes.
struct EntrySection {
  const void* data;
  std::uint64_t bytes;
  std::uint64_t offset = 0;
};

// Writes the sections at their offsets, zeros between them.
int write_sections(int fd, const std::vector<EntrySection>& sections, std::uint64_t start) {
  static constexpr char kZeros[kAlign] = {};
  std::uint64_t pos = start;
  for (const EntrySection& s : sections) {
    if (s.offset > pos) {
      if (const int err = write_all(fd, std::string_view(kZeros, std::size_t(s.offset - pos))); err != 0) return err;
      pos = s.offset;
    }
    if (const int err = write_all(fd, std::string_view(static_cast<const char*>(s.data), std::size_t(s.bytes)));
        err != 0)
      return err;
    pos += s.bytes;
  }
  return 0;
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

AudioCache::AudioCache(fs::path folder, std::uint64_t limit) : folder_(std::move(folder)), limit_(limit) {}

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
  auto audio = read_entry(std::make_shared<const MappedFile>(std::move(*mapped)), key);
  // The entry's time is its last use, which `trim` goes by.
  if (audio) (void)::futimens(fd, nullptr);
  return audio;
}

model::SharedAudio AudioCache::store(const AudioCacheKey& key, const model::DecodedAudio& audio) const {
  if (audio.channels.size() > kMaxChannels || audio.peaks.size() != audio.channels.size()) return nullptr;
  std::uint64_t level_count = 0;
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    if (audio.peaks[c].len != audio.channels[c].size()) return nullptr;
    level_count += audio.peaks[c].levels.size();
  }
  const std::uint64_t table = align_up(kHeaderBytes + key.path.size(), 8);
  const std::uint64_t head_size = table + audio.channels.size() * 32 + level_count * 16;

  // Where every array goes.
  std::vector<EntrySection> sections;
  std::uint64_t pos = head_size;
  auto place = [&](const void* data, std::uint64_t bytes) {
    pos = align_up(pos, kAlign);
    sections.push_back(EntrySection{data, bytes, pos});
    pos += bytes;
    return sections.back().offset;
  };
  std::string head(std::size_t(head_size), '\0');
  std::memcpy(head.data(), kMagic, sizeof kMagic);
  put_number(head, 8, kFormatVersion);
  put_number(head, 12, kByteOrderMark);
  put_number(head, 24, key.size);
  put_number(head, 32, key.mtime_ns);
  put_number(head, 40, key.rate);
  put_number(head, 44, std::uint32_t(audio.channels.size()));
  put_number(head, 48, std::uint64_t(key.path.size()));
  std::memcpy(head.data() + kHeaderBytes, key.path.data(), key.path.size());
  std::uint64_t levels_at = table + audio.channels.size() * 32;
  for (std::size_t c = 0; c < audio.channels.size(); ++c) {
    const model::SharedArray<float>& samples = audio.channels[c];
    const model::Peaks& peaks = audio.peaks[c];
    const std::uint64_t row = table + c * 32;
    put_number(head, std::size_t(row), place(samples.data(), samples.size() * sizeof(float)));
    put_number(head, std::size_t(row + 8), std::uint64_t(samples.size()));
    put_number(head, std::size_t(row + 16), peaks.len);
    put_number(head, std::size_t(row + 24), std::uint64_t(peaks.levels.size()));
    for (const auto& level : peaks.levels) {
      put_number(head, std::size_t(levels_at), place(level.data(), level.size() * sizeof(model::PeakEntry)));
      put_number(head, std::size_t(levels_at + 8), std::uint64_t(level.size()));
      levels_at += 16;
    }
  }
  put_number(head, 16, pos);

  if (!make_folder(folder_)) return nullptr;
  const fs::path file = entry_path(key);
  auto tmp = TemporaryFile::create(folder_, "." + file.filename().native() + std::string(kTemporarySuffix));
  if (!tmp) return nullptr;
  int err = write_all(tmp->fd(), head);
  if (err == 0) err = write_sections(tmp->fd(), sections, head_size);
  // Flushed before it takes the entry's name: after a crash an entry is
  // whole or absent, never a file of the right size with holes in it.
  if (err == 0) err = tmp->sync();
  if (const int closed = tmp->close(); err == 0) err = closed;
  if (err == 0) err = tmp->replace(file);
  if (err != 0) return nullptr;  // the temporary file goes with `tmp`
  return find(key);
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
