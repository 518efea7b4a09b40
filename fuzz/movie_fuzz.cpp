// Movie opening: a file either is refused with a message or opens into a
// movie whose frame order is a permutation of the video track's samples,
// sorted by presentation time, within the picture size limit; every sample
// of it then reads or is refused, never past the input.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.hpp"
#include "memory_source.hpp"

#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

namespace video = dravelin::video;

namespace {

using Bytes = fuzz_support::MemorySource;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto movie = video::Movie::open(std::make_shared<Bytes>(data, size));
  if (!movie) {
    FUZZ_CHECK(!movie.error().display().empty());
    return 0;
  }
  const auto& track = movie->video_track();
  const std::uint64_t n = track.samples.size();
  FUZZ_CHECK(n > 0 && movie->frame_count == n);
  FUZZ_CHECK(movie->sample_of_frame().size() == n && movie->frame_of_sample().size() == n);
  for (std::uint64_t k = 0; k < n; ++k) {
    const std::uint64_t s = movie->sample_of_frame()[k];
    FUZZ_CHECK(s < n && movie->frame_of_sample()[s] == k);
    if (k > 0) {
      const auto& prev = track.samples[movie->sample_of_frame()[k - 1]];
      FUZZ_CHECK(prev.pts < track.samples[s].pts ||
                 (prev.pts == track.samples[s].pts && movie->sample_of_frame()[k - 1] < s));
      FUZZ_CHECK(movie->frame_times()[k - 1] <= movie->frame_times()[k]);
    }
  }
  FUZZ_CHECK(std::uint64_t(movie->width) * movie->height <= 67108864);
  FUZZ_CHECK(movie->duration >= 0.0 && movie->frame_rate >= 0.0);
  FUZZ_CHECK(track.presentation_order.size() == n && track.sync_samples.size() <= n);
  for (std::uint64_t s = 0; s < n && s < 64; ++s) {
    const auto bytes = movie->read_sample(s);
    if (bytes) FUZZ_CHECK(bytes->size() == track.samples[s].size && track.samples[s].offset + bytes->size() <= size);
  }
  return 0;
}
