// Movie opening: a file either is refused with a message or opens into a
// movie whose frame order is a permutation of the video track's samples,
// sorted by presentation time, within the picture size limit; every sample
// of it then reads or is refused, never past the input.

#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.hpp"

#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

namespace video = dravelin::video;

namespace {

class Bytes final : public video::ByteSource {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data, data + size) {}
  std::expected<std::uint64_t, video::IoError> len() const override { return data_.size(); }
  std::expected<void, video::IoError> read_exact_at(std::span<std::uint8_t> buffer,
                                                    std::uint64_t offset) const override {
    if (offset > data_.size() || buffer.size() > data_.size() - offset)
      return std::unexpected(video::IoError{video::IoError::Kind::UnexpectedEof, "read past end"});
    if (!buffer.empty()) std::memcpy(buffer.data(), data_.data() + offset, buffer.size());
    return {};
  }
  bool is_empty() const override { return data_.empty(); }

 private:
  std::vector<std::uint8_t> data_;
};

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
      FUZZ_CHECK(prev.pts < track.samples[s].pts || (prev.pts == track.samples[s].pts && movie->sample_of_frame()[k - 1] < s));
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
