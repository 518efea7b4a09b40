// The decoded-audio cache's entry reader: any bytes either are refused or
// give channels and pyramids that lie wholly inside the bytes, shaped as
// their lengths call for. The key and boot are taken from the bytes
// themselves, and an odd first byte gives the tables a fitting checksum,
// so that the reader's checks past the header are reached too.

#include <cstring>
#include <vector>

#include "fuzz_check.hpp"

#include "io/audio_cache.hpp"
#include "model/peaks_builder.hpp"

namespace {

template <class T>
T number_at(const std::vector<std::uint8_t>& b, std::size_t at) {
  T v{};
  if (at + sizeof v <= b.size()) std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dravelin;
  if (size == 0) return 0;
  const bool seal = (data[0] & 1) != 0;
  std::vector<std::uint8_t> bytes(data + 1, data + size);
  if (seal) (void)io::detail::seal_audio_cache_entry(bytes);

  io::AudioCacheKey key;
  key.size = number_at<std::uint64_t>(bytes, 24);
  key.mtime_ns = number_at<std::int64_t>(bytes, 32);
  key.rate = number_at<std::uint32_t>(bytes, 40);
  key.device = number_at<std::uint64_t>(bytes, 72);
  key.inode = number_at<std::uint64_t>(bytes, 80);
  key.ctime_ns = number_at<std::int64_t>(bytes, 88);
  const auto path_length = number_at<std::uint64_t>(bytes, 48);
  if (path_length <= bytes.size() && 112 <= bytes.size() - path_length)
    key.path.assign(reinterpret_cast<const char*>(bytes.data() + 112), std::size_t(path_length));
  const auto boot = number_at<io::BootId>(bytes, 56);

  const model::SharedAudio audio = io::detail::read_audio_cache_entry(bytes, nullptr, key, boot);
  if (!audio) return 0;
  FUZZ_CHECK(audio->sample_rate == key.rate);
  FUZZ_CHECK(audio->peaks.size() == audio->channels.size());
  const std::uint8_t* begin = bytes.data();
  const std::uint8_t* end = begin + bytes.size();
  double sum = 0;
  for (std::size_t c = 0; c < audio->channels.size(); ++c) {
    const auto& ch = audio->channels[c];
    const auto* first = reinterpret_cast<const std::uint8_t*>(ch.data());
    FUZZ_CHECK(ch.empty() || (first >= begin && first + ch.size() * sizeof(float) <= end));
    for (const float s : ch) sum += double(s);
    const model::Peaks& p = audio->peaks[c];
    FUZZ_CHECK(p.len == ch.size());
    const std::vector<std::uint64_t> sizes = model::PeaksBuilder::level_sizes(ch.size());
    FUZZ_CHECK(p.levels.size() == sizes.size());
    for (std::size_t k = 0; k < p.levels.size(); ++k) {
      FUZZ_CHECK(p.levels[k].size() == sizes[k]);
      for (const model::PeakEntry& e : p.levels[k]) sum += double(e.high);
    }
  }
  (void)sum;
  return 0;
}
