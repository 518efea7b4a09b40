// The H.264 decoder on any bytes. An input that starts like an MP4 or
// QuickTime file is opened as a movie and asked for its first frames and a
// thumbnail; anything else is an Annex B stream, cut into samples at the
// access unit boundaries and decoded sample by sample, then flushed, twice.
// Every call returns pictures or an error with a message; released pictures
// have planes of their announced size inside the pixel limit, carry the tag
// of a sample that was fed, stay bounded in number, and come out the same on
// the second run (nothing depends on uninitialised memory or earlier inputs).
//
// Streams and movies whose parameter sets declare pictures above 64 x 64
// (the seeds' size) are skipped, and a stream is cut to 12 samples and its
// decoding stopped once 8 pictures came out: larger pictures and longer
// runs are the same code, only slower, and would keep the target to a few
// inputs a second.
//
// The seeds in corpus/h264/ are 64x48 streams (one 24x16) made with
//   ffmpeg -f lavfi -i testsrc2=s=64x48:d=0.24 -c:v libx264 -profile:v <profile> \
//          -x264-params <options> -f h264 <seed>.h264
// (profile and options in each seed's name; the SEI units dropped) and an MP4
// of one such stream.

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_check.hpp"
#include "memory_source.hpp"

#include "video/bitstream/bit_reader.hpp"
#include "video/h264/decoder.hpp"
#include "video/h264/params.hpp"
#include "video/movie.hpp"

namespace video = dravelin::video;
namespace h264 = dravelin::video::h264;

namespace {

constexpr std::size_t kMaxSamples = 12;
constexpr std::uint64_t kMaxFuzzPixels = 64 * 64;
constexpr std::size_t kMaxPictures = 8;
constexpr std::uint64_t kPixelLimit = 67108864;

using Bytes = fuzz_support::MemorySource;

bool sps_small(video::nal::Unit unit) {
  if (unit.empty() || (unit[0] & 0x1F) != 7) return true;
  const auto sps = h264::Sps::parse(video::nal::extract_rbsp(unit.subspan(1)));
  return !sps || std::uint64_t(sps->pic_width_in_mbs) * sps->pic_height_in_map_units * 256 <= kMaxFuzzPixels;
}

// Every parameter set of an avcC record declares small pictures.
bool avcc_small(std::span<const std::uint8_t> avcc) {
  if (avcc.size() < 6) return true;
  std::size_t pos = 6;
  for (std::uint32_t left = avcc[5] & 0x1F; left > 0 && pos + 2 <= avcc.size(); --left) {
    const std::size_t n = std::size_t(avcc[pos]) << 8 | avcc[pos + 1];
    pos += 2;
    if (n > avcc.size() - pos) break;
    if (!sps_small(avcc.subspan(pos, n))) return false;
    pos += n;
  }
  return true;
}

void fuzz_movie(const std::uint8_t* data, std::size_t size) {
  auto movie = video::Movie::open(std::make_shared<Bytes>(data, size));
  if (!movie) return;
  const std::uint64_t pixels = std::uint64_t(movie->width) * movie->height;
  if (pixels > kMaxFuzzPixels || !avcc_small(movie->codec_state().avcc)) return;
  const std::uint64_t n = std::min<std::uint64_t>(movie->frame_count, 6);
  // Forward, then one step back (a restart at the sync sample).
  for (std::uint64_t k : {std::uint64_t(0), std::uint64_t(1), std::uint64_t(2), n / 2, n + 1000}) {
    if (n == 0) break;
    const auto picture = movie->frame(std::min(k, movie->frame_count - 1));
    if (!picture) {
      FUZZ_CHECK(!picture.error().display().empty());
      continue;
    }
    const auto& p = **picture;
    FUZZ_CHECK(std::uint64_t(p.width) * p.height <= kPixelLimit);
    FUZZ_CHECK(p.rgba.size() == std::size_t(p.width) * p.height * 4);
  }
  const auto thumb = movie->thumbnail_at(24, 0.0);
  if (thumb) {
    FUZZ_CHECK((*thumb)->rgba.size() == std::size_t((*thumb)->width) * (*thumb)->height * 4);
  } else {
    FUZZ_CHECK(!thumb.error().display().empty());
  }
}

// Access units of an Annex B stream: a new one begins at a parameter set,
// SEI or delimiter after a slice, or at a slice starting at macroblock 0
// after a slice.
std::vector<std::vector<std::uint8_t>> samples_of(std::span<const std::uint8_t> stream) {
  std::vector<std::vector<std::uint8_t>> samples;
  std::vector<std::uint8_t> current;
  bool had_slice = false;
  for (const auto unit : video::nal::split_annexb(stream)) {
    if (unit.empty()) continue;
    const unsigned type = unit[0] & 0x1F;
    const bool slice = type == 1 || type == 5;
    const bool first_mb_zero = slice && unit.size() > 1 && (unit[1] & 0x80) != 0;
    if (had_slice && ((!slice && (type == 6 || type == 7 || type == 8 || type == 9)) || first_mb_zero)) {
      samples.push_back(std::move(current));
      current.clear();
      had_slice = false;
      if (samples.size() == kMaxSamples) return samples;
    }
    current.insert(current.end(), {0, 0, 0, 1});
    current.insert(current.end(), unit.begin(), unit.end());
    had_slice = had_slice || slice;
  }
  if (!current.empty()) samples.push_back(std::move(current));
  return samples;
}

bool pictures_small(std::span<const std::uint8_t> stream) {
  return std::ranges::all_of(video::nal::split_annexb(stream), sps_small);
}

struct Released {
  std::uint64_t tag;
  std::int32_t poc;
  std::uint32_t width, height;
  std::vector<std::uint8_t> y, cb, cr;
  bool operator==(const Released&) const = default;
};

void check_frame(const video::DecodedFrame& f, std::size_t samples_fed) {
  FUZZ_CHECK(f.width > 0 && f.height > 0);
  FUZZ_CHECK(std::uint64_t(f.width) * f.height <= kPixelLimit);
  FUZZ_CHECK(f.luma_stride >= f.width && f.chroma_stride >= f.chroma_width);
  FUZZ_CHECK(f.chroma_width > 0 && f.chroma_width <= f.width && f.chroma_height > 0 && f.chroma_height <= f.height);
  FUZZ_CHECK(f.y.size() >= f.luma_stride * (f.height - 1) + f.width);
  FUZZ_CHECK(f.cb.size() >= f.chroma_stride * (f.chroma_height - 1) + f.chroma_width);
  FUZZ_CHECK(f.cr.size() == f.cb.size());
  FUZZ_CHECK(f.tag < samples_fed);
}

std::vector<Released> decode_all(const std::vector<std::vector<std::uint8_t>>& samples) {
  video::H264Decoder decoder;
  std::vector<Released> out;
  std::size_t fed = 0;
  const auto keep = [&](std::vector<video::DecodedFrame> frames) {
    for (auto& f : frames) {
      check_frame(f, fed);
      out.push_back({f.tag, f.poc, f.width, f.height, std::move(f.y), std::move(f.cb), std::move(f.cr)});
    }
  };
  for (const auto& sample : samples) {
    if (out.size() >= kMaxPictures) return out;
    ++fed;
    auto frames = decoder.decode(sample, fed - 1);
    if (frames) {
      keep(std::move(*frames));
    } else {
      FUZZ_CHECK(!frames.error().display().empty());
      keep(decoder.take_output());
    }
    // A picture per slice at most, and the 16 a sample may begin.
    FUZZ_CHECK(out.size() <= fed * h264::kMaxPicturesPerSample);
  }
  keep(decoder.flush());
  FUZZ_CHECK(out.size() <= (fed + 1) * h264::kMaxPicturesPerSample);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 8 && (std::memcmp(data + 4, "ftyp", 4) == 0 || std::memcmp(data + 4, "moov", 4) == 0 ||
                    std::memcmp(data + 4, "mdat", 4) == 0)) {
    fuzz_movie(data, size);
    return 0;
  }
  const std::span<const std::uint8_t> stream(data, size);
  if (!pictures_small(stream)) return 0;
  const auto samples = samples_of(stream);
  const auto first = decode_all(samples);
  const auto second = decode_all(samples);
  FUZZ_CHECK(first == second);
  return 0;
}
