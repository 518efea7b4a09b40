// Where the decoded-audio cache lives and how large it may grow, as the
// environment says, and the cache the process uses.

#include <charconv>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <system_error>

#include "audio_cache_parts.hpp"
#include "common/log.hpp"
#include "io/audio_cache.hpp"

namespace dravelin::io {

namespace fs = std::filesystem;
using namespace detail::cache_parts;

namespace {

constexpr std::string_view kCacheAudioFolder = "audio";
constexpr std::string_view kCacheProductFolder = "nvaudio";
constexpr std::string_view kLimitVariable = "DRAVELIN_CACHE_LIMIT";

std::mutex& process_cache_lock() {
  static std::mutex m;
  return m;
}

std::shared_ptr<const AudioCache>& process_cache() {
  static std::shared_ptr<const AudioCache> cache;
  return cache;
}

std::optional<std::string> environment_value(std::string_view name) {
  const char* v = std::getenv(std::string(name).c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// The bound a text gives: a number of bytes, or of KiB, MiB, GiB or TiB
// with one of the suffixes K, M, G, T; nothing for any other text.
std::optional<std::uint64_t> read_limit(std::string_view text) {
  std::uint64_t n = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, ec] = std::from_chars(first, last, n);
  if (ec != std::errc() || end == first) return std::nullopt;
  int shift = 0;
  if (end != last) {
    if (last - end != 1) return std::nullopt;
    switch (*end) {
      // clang-format off
      case 'K': case 'k': shift = 10; break;
      case 'M': case 'm': shift = 20; break;
      case 'G': case 'g': shift = 30; break;
      case 'T': case 't': shift = 40; break;
      // clang-format on
      default: return std::nullopt;
    }
  }
  if (shift > 0 && n > (std::numeric_limits<std::uint64_t>::max() >> shift)) return std::nullopt;
  return n << shift;
}

}  // namespace

std::optional<fs::path> audio_cache_folder(const CacheEnvironment& env) {
  if (auto own = env("DRAVELIN_CACHE_DIR")) {
    if (own->empty()) return std::nullopt;
    return fs::path(*own) / kCacheAudioFolder;
  }
  // Only absolute folders count: a relative one is ignored, as if unset.
  if (auto xdg = env("XDG_CACHE_HOME"); xdg && xdg->starts_with('/'))
    return fs::path(*xdg) / kCacheProductFolder / kCacheAudioFolder;
  if (auto home = env("HOME"); home && home->starts_with('/'))
    return fs::path(*home) / ".cache" / kCacheProductFolder / kCacheAudioFolder;
  return std::nullopt;
}

std::uint64_t audio_cache_limit(const CacheEnvironment& env) {
  const std::optional<std::string> text = env(kLimitVariable);
  if (!text || text->empty()) return AudioCache::kDefaultLimit;
  if (const auto limit = read_limit(*text)) return *limit;
  log::log(log::Level::Warn, kCacheLogTarget,
           "{}=\"{}\" is not a size (bytes, or a number with K, M, G or T, e.g. 4G); the cache holds at most {} GiB",
           kLimitVariable, *text, AudioCache::kDefaultLimit >> 30);
  return AudioCache::kDefaultLimit;
}

std::optional<fs::path> audio_cache_folder_from_environment() { return audio_cache_folder(environment_value); }

void use_audio_cache(std::shared_ptr<const AudioCache> cache) {
  std::lock_guard lock(process_cache_lock());
  process_cache() = std::move(cache);
}

std::shared_ptr<const AudioCache> audio_cache() {
  std::lock_guard lock(process_cache_lock());
  return process_cache();
}

void use_environment_audio_cache(std::chrono::milliseconds lock_wait) {
  const auto folder = audio_cache_folder_from_environment();
  if (!folder) return;
  // A bound of 0 turns the cache off.
  const std::uint64_t limit = audio_cache_limit(environment_value);
  if (limit == 0) return;
  auto cache = std::make_shared<AudioCache>(*folder, limit);
  cache->set_lock_wait(lock_wait);
  use_audio_cache(std::move(cache));
}

}  // namespace dravelin::io
