// Entries written straight from the samples of a WAV or AIFF file that
// are already at the entry's rate, a block at a time: the file's audio is
// never whole in memory.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <vector>

#include "audio_cache_parts.hpp"
#include "audio_io/audio_io.hpp"
#include "audio_io/pcm.hpp"
#include "io/audio_cache.hpp"
#include "posix_file.hpp"

namespace dravelin::io {

using namespace detail::cache_parts;

namespace {

// The header of the WAV or AIFF file open on `fd` of `size` bytes. The
// header readers see a view of the file's whole length in which only its
// first bytes are read (the rest reads as zeros, and takes no memory), so
// that they judge the data chunk against the file's real end.
std::optional<audio_io::PcmHeader> pcm_header_of(int fd, std::uint64_t size, std::string_view extension) {
  constexpr std::uint64_t kHeadBytes = std::uint64_t(1) << 20;
  if (size == 0 || size > std::numeric_limits<std::size_t>::max() / 2) return std::nullopt;
  void* view =
      ::mmap(nullptr, std::size_t(size), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (view == MAP_FAILED) return std::nullopt;
  auto* bytes = static_cast<std::uint8_t*>(view);
  std::optional<audio_io::PcmHeader> h;
  if (posix::read_exactly_at(fd, std::span(bytes, std::size_t(std::min(size, kHeadBytes))), 0)) {
    h = audio_io::pcm_header(std::span<const std::uint8_t>(bytes, std::size_t(size)), extension);
    // A header that lies past what was read is left to the decode.
    if (h && h->data_offset > kHeadBytes) h.reset();
  }
  ::munmap(view, std::size_t(size));
  return h;
}

}  // namespace

model::SharedAudio AudioCache::store_pcm(const AudioCacheKey& key, int fd, std::string_view extension,
                                         const std::function<bool()>& unchanged) const {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
  const auto size = std::uint64_t(st.st_size);
  const std::optional<audio_io::PcmHeader> h = pcm_header_of(fd, size, extension);
  if (!h || h->info.sample_rate != key.rate || h->info.channels == 0 || h->info.channels > kMaxEntryChannels)
    return nullptr;
  const std::size_t channels = h->info.channels;
  const std::uint64_t frame_bytes = std::uint64_t(channels) * h->layout.bytes;
  if (frame_bytes == 0) return nullptr;
  // The data chunk cut at the end of the file, as `pcm_data` cuts it.
  const std::uint64_t data_at = std::min(h->data_offset, size);
  const std::uint64_t data_bytes = std::min(h->data_len, size - data_at);
  const std::uint64_t frames = std::min<std::uint64_t>(data_bytes / frame_bytes, h->info.frames);
  // What a decode refuses is left to the decode, which says why.
  if (frames > audio_io::kDecodeLimit / channels) return nullptr;

  const std::vector<std::uint64_t> lengths(channels, frames);
  auto w = begin(key, lengths);
  if (!w) return nullptr;
  // The file is read once, front to back, and the system need not keep it.
  (void)::posix_fadvise(fd, off_t(data_at), off_t(data_bytes), POSIX_FADV_SEQUENTIAL);

  // Blocks of about 256 KiB of samples: the bytes stay in the processor's
  // cache while each channel is taken from them in turn.
  constexpr std::size_t kBlockSamples = std::size_t(1) << 16;
  const std::size_t block = std::max<std::size_t>(kBlockSamples / channels, 1);
  std::vector<std::uint8_t> raw(std::size_t(block * frame_bytes));
  std::vector<float> scratch(block * channels);
  std::vector<float*> arrays(channels);
  for (std::size_t c = 0; c < channels; ++c) arrays[c] = scratch.data() + c * block;
  for (std::uint64_t f = 0; f < frames; f += block) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(block, frames - f));
    const std::size_t bytes = std::size_t(n * frame_bytes);
    // A file cut short meanwhile ends the entry; the caller decodes what
    // the file holds now.
    if (!posix::read_exactly_at(fd, std::span(raw.data(), bytes), data_at + f * frame_bytes)) return nullptr;
    audio_io::pcm::convert_frames(std::span<const std::uint8_t>(raw.data(), bytes), h->layout, arrays, n);
    for (std::size_t c = 0; c < channels; ++c)
      if (!w->append(c, std::span<const float>(arrays[c], n))) return nullptr;
  }
  if (unchanged && !unchanged()) return nullptr;
  return w->finish();
}

}  // namespace dravelin::io
