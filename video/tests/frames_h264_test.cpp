// Frames and thumbnails of H.264 movies made by ffmpeg: the sequential
// decoder reads each sample once when played forward and restarts at the
// sync sample before a jump, thumbnails show the sync picture of their group,
// and the pictures equal ffmpeg's own decode converted to RGBA.

#include "picture_samples.hpp"
#include "video/convert/color.hpp"
#include "video/frames/h264_frames.hpp"
#include "video/isobmff/demux.hpp"
#include "video/movie.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <string_view>

namespace dravelin::video {
namespace frames_h264_test {

namespace samples = picture_samples;

constexpr const char* kIntraMovie = "h264-intra.mp4";
constexpr const char* kBaselineMovie = "h264-baseline.mp4";
constexpr const char* kMainMovie = "h264-main.mp4";
constexpr const char* kOpenGopMovie = "h264-opengop.mp4";
constexpr const char* kLongMovie = "h264-long.mp4";  // 10 groups of 12
// Groups of 8 with three B-frames, whose leading pictures refer to the group
// before.
constexpr const char* kOpenGop8Movie = "h264-opengop8.mp4";
// Intra refresh over 30 frames, 120 frames: the sync samples after the first
// are P pictures with a recovery point.
constexpr const char* kRefreshMovie = "h264-refresh.mp4";
// One sync sample, 120 frames.
constexpr const char* kOneSyncMovie = "h264-one-sync.mp4";
// Intra refresh 96x64, a sync sample every 10 frames or so, 120 frames: the
// refresh of each sync sample completes only after the next sync sample.
constexpr const char* kLongRefreshMovie = "h264-long-refresh.mp4";
// x264's open groups (three B-frames) of 63 frames, 1,000 frames: the later
// sync pictures are I pictures that are no IDR pictures, with frame numbers
// far from 0 and POC lsbs near their wrap (62, 60, ... of 64).
constexpr const char* kLongOpenGopMovie = "h264-opengop-long.mp4";
// Intra refresh over 30 frames, 300 frames.
constexpr const char* kRefresh300Movie = "h264-refresh-300.mp4";
// Intra refresh 192x16 over 6 frames, 100 frames: a refresh needs every
// frame of its period to go round, and x264 cuts one short (sync sample 7),
// beginning the next before it reached the right edge.
constexpr const char* kCutRefreshMovie = "h264-refresh-cut.mp4";

constexpr std::uint32_t kWidth = 64, kHeight = 48, kFrames = 36;

std::vector<std::string> x264(std::vector<std::string> extra) {
  std::vector<std::string> a = {"-c:v", "libx264", "-pix_fmt", "yuv420p"};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// Groups of 12 frames; each movie also gets ffmpeg's raw decode.
bool made() {
  static const bool ok = samples::make_movies(
      {"testsrc2=s=64x48:r=25:d=1.44", "testsrc2=s=64x48:r=25:d=4.8", "testsrc2=s=64x48:r=25:d=2",
       "testsrc2=s=96x64:r=25:d=4.8", "testsrc2=s=64x48:r=25:d=40", "testsrc2=s=64x48:r=25:d=12",
       "testsrc2=s=192x16:r=25:d=4"},
      {
          {"h264-main.mp4", 0,
           x264({"-profile:v", "main", "-bf", "2", "-x264-params", "keyint=12:min-keyint=12:scenecut=0"})},
          {"h264-baseline.mp4", 0,
           x264({"-profile:v", "baseline", "-x264-params", "keyint=12:min-keyint=12:scenecut=0"})},
          {"h264-opengop.mp4", 0,
           x264({"-bf", "2", "-x264-params", "keyint=12:min-keyint=12:scenecut=0:open-gop=1:cabac=0"})},
          {"h264-intra.mp4", 0, x264({"-profile:v", "baseline", "-x264-params", "keyint=1"})},
          {"h264-long.mp4", 1,
           x264({"-profile:v", "main", "-bf", "2", "-x264-params", "keyint=12:min-keyint=12:scenecut=0"})},
          {"h264-opengop8.mp4", 2, x264({"-bf", "3", "-x264-params", "open-gop=1:keyint=8"})},
          {"h264-refresh.mp4", 1, x264({"-x264-params", "intra-refresh=1:keyint=30"})},
          {"h264-one-sync.mp4", 1, x264({"-bf", "2", "-x264-params", "keyint=infinite:scenecut=0"})},
          {"h264-long-refresh.mp4", 3, x264({"-x264-params", "intra-refresh=1:keyint=10"})},
          {"h264-opengop-long.mp4", 4, x264({"-bf", "3", "-x264-params", "open-gop=1:keyint=31"})},
          {"h264-refresh-300.mp4", 5, x264({"-x264-params", "intra-refresh=1:keyint=30"})},
          {"h264-refresh-cut.mp4", 6, x264({"-x264-params", "intra-refresh=1:keyint=6:threads=1"})},
      },
      std::vector<std::string>(12, "yuv420p"));
  return ok;
}

#define FRAMES_H264_NEED_MOVIES()                                      \
  do {                                                                 \
    if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed"; \
    ASSERT_TRUE(made()) << "ffmpeg could not make the movies";         \
  } while (0)

// A file source that counts its reads: once the movie is open, one read is
// one sample.
class CountingSource final : public ByteSource {
 public:
  explicit CountingSource(std::shared_ptr<FileSource> inner) : inner_(std::move(inner)) {}
  std::expected<std::uint64_t, IoError> len() const override { return inner_->len(); }
  std::expected<void, IoError> read_exact_at(std::span<std::uint8_t> buffer, std::uint64_t offset) const override {
    ++reads_;
    return inner_->read_exact_at(buffer, offset);
  }
  bool is_empty() const override { return inner_->is_empty(); }
  std::uint64_t take_reads() const { return std::exchange(reads_, 0); }

 private:
  std::shared_ptr<FileSource> inner_;
  mutable std::uint64_t reads_ = 0;
};

struct Opened {
  Movie movie;
  std::shared_ptr<const CountingSource> source;
};

Opened open_bytes(const samples::Bytes& bytes, const std::string& name) {
  const auto path = samples::folder() / name;
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto file = FileSource::open(path);
  EXPECT_TRUE(file);
  auto source = std::make_shared<const CountingSource>(*file);
  auto movie = Movie::open(source);
  EXPECT_TRUE(movie) << movie.error().display();
  source->take_reads();
  return {std::move(*movie), source};
}

Opened open_movie(const std::string& name) {
  return open_bytes(samples::read_file(samples::folder() / name), name + ".copy");
}

// ffmpeg's frame n converted as the movie converts its own pictures.
std::vector<std::uint8_t> expected_rgba(const samples::Bytes& raw, std::uint32_t n, std::uint32_t width = kWidth,
                                        std::uint32_t height = kHeight) {
  const std::size_t luma = std::size_t(width) * height, chroma = luma / 4, frame = luma + 2 * chroma;
  EXPECT_GE(raw.size(), frame * (n + 1));
  if (raw.size() < frame * (n + 1)) return {};
  const std::span<const std::uint8_t> all(raw);
  const auto base = all.subspan(frame * n, frame);
  return convert::ycbcr_to_rgba(width, height, base.subspan(0, luma), width, base.subspan(luma, chroma),
                                base.subspan(luma + chroma, chroma), width / 2, 2, 2,
                                convert::ColorMatrix::choose(2, height, false));
}

// The first pixel where two RGBA pictures differ, as "x,y", or "".
std::string first_difference(const std::vector<std::uint8_t>& got, const std::vector<std::uint8_t>& want,
                             std::uint32_t width = kWidth) {
  if (got.size() != want.size()) return "size " + std::to_string(got.size()) + " vs " + std::to_string(want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) return std::to_string(i / 4 % width) + "," + std::to_string(i / 4 / width);
  }
  return "";
}

// Forward play reads every sample once, also while every sample reports an
// error: the pictures released by a failed sample still leave the decoder,
// so the first frame needs only the samples up to its release. Asking again
// for a recent frame reads nothing, nor for a frame passed and no longer
// cached.
TEST(FramesH264, ForwardPlayReadsEachSampleOnce) {
  FRAMES_H264_NEED_MOVIES();
  for (const char* name : {"h264-main.mp4", "h264-baseline.mp4"}) {
    SCOPED_TRACE(name);
    auto [movie, source] = open_movie(name);
    ASSERT_EQ(movie.frame_count, kFrames);
    ASSERT_EQ(movie.video_track().sync_samples, (std::vector<std::uint32_t>{0, 12, 24}));
    ASSERT_TRUE(movie.frame(0));
    EXPECT_LE(source->take_reads(), 4u);
    std::uint64_t reads = 0;
    for (std::uint64_t n = 1; n < 10; ++n) {
      const auto p = movie.frame(n);
      ASSERT_TRUE(p) << p.error().display();
      EXPECT_EQ((*p)->frame, n);
      EXPECT_EQ((*p)->width, kWidth);
      EXPECT_EQ((*p)->height, kHeight);
      EXPECT_EQ((*p)->rgba.size(), std::size_t(kWidth) * kHeight * 4);
      reads += source->take_reads();
    }
    ASSERT_TRUE(movie.frame(0));
    EXPECT_EQ(source->take_reads(), 0u);
    for (std::uint64_t n = 10; n < kFrames; ++n) {
      const auto p = movie.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      reads += source->take_reads();
    }
    EXPECT_LE(reads, kFrames);
    // A frame passed and no longer cached comes from the pictures the
    // decoder has gone past: nothing is read again.
    const auto again = movie.frame(3);
    ASSERT_TRUE(again) << again.error().display();
    EXPECT_EQ(source->take_reads(), 0u);
  }
}

// A jump into a later group starts at that group's sync sample instead of
// decoding through, and so does a step back into a passed frame.
TEST(FramesH264, JumpsRestartAtTheSyncSampleBefore) {
  FRAMES_H264_NEED_MOVIES();
  auto [movie, source] = open_movie("h264-main.mp4");
  ASSERT_TRUE(movie.frame(1));
  source->take_reads();
  const auto far = movie.frame(30);
  ASSERT_TRUE(far) << far.error().display();
  const std::uint64_t from_sync = movie.sample_of_frame()[30] - 24 + 1;
  EXPECT_LE(source->take_reads(), from_sync + 3);
  const auto back = movie.frame(25);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_LE(source->take_reads(), movie.sample_of_frame()[25] - 24 + 4);
}

// Every frame of each movie equals ffmpeg's whatever the path to it: played
// forward, jumped to in a fresh movie, and stepped back to from the end.
// Among them the leading pictures of open groups, which refer to the group
// before, and the frames of an intra refresh, whose later sync samples are P
// pictures that are whole only once the refresh has gone round, within the
// group, by the next sync sample, or for a refresh cut short by the one
// after it. The sync samples of the refreshes have frame numbers 0 and 1
// among others, which a decoder entering there counts as no gap.
TEST(FramesH264, EveryFrameByAnyPathEqualsFfmpegs) {
  FRAMES_H264_NEED_MOVIES();
  for (const char* name : {kIntraMovie, kBaselineMovie, kMainMovie, kOpenGopMovie, kOpenGop8Movie, kRefreshMovie,
                           kLongRefreshMovie, kCutRefreshMovie}) {
    SCOPED_TRACE(name);
    const samples::Bytes raw = samples::raw_of(name);
    auto [movie, source] = open_movie(name);
    const auto frames = std::uint32_t(movie.frame_count);
    const std::uint32_t w = movie.width, h = movie.height;
    ASSERT_GE(frames, kFrames);
    ASSERT_GE(movie.video_track().sync_samples.size(), 2u);
    for (std::uint32_t n = 0; n < frames; ++n) {
      const auto p = movie.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      ASSERT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n, w, h), w), "") << "frame " << n;
    }
    for (std::uint32_t n = 0; n < frames; ++n) {
      auto [fresh, fresh_source] = open_movie(name);
      const auto p = fresh.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      EXPECT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n, w, h), w), "") << "frame " << n << " reached fresh";
    }
    auto [back, back_source] = open_movie(name);
    for (std::uint32_t n = frames; n-- > 0;) {
      const auto p = back.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      EXPECT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n, w, h), w), "") << "frame " << n << " stepping back";
    }
  }
}

// A jump into the middle of each later group of a long open-GOP movie, in a
// fresh movie, and from there every frame to the next group forward and
// back to the group's sync picture: each equals ffmpeg's.
TEST(FramesH264, JumpsIntoLongOpenGroupsGiveFfmpegsPictures) {
  FRAMES_H264_NEED_MOVIES();
  const samples::Bytes raw = samples::raw_of(kLongOpenGopMovie);
  auto [plain, plain_source] = open_movie(kLongOpenGopMovie);
  ASSERT_EQ(plain.frame_count, 1000u);
  const auto& syncs = plain.video_track().sync_samples;
  ASSERT_GE(syncs.size(), 3u);
  for (std::size_t g = 1; g < syncs.size(); ++g) {
    const std::uint32_t first = std::uint32_t(plain.frame_of_sample()[syncs[g]]);
    const std::uint32_t end = g + 1 < syncs.size() ? std::uint32_t(plain.frame_of_sample()[syncs[g + 1]]) : 1000u;
    const std::uint32_t jump = first + (end - first) / 2;
    SCOPED_TRACE(fmt::format("group at frame {}, jump to {}", first, jump));
    auto [movie, source] = open_movie(kLongOpenGopMovie);
    for (std::uint32_t n = jump; n < end; ++n) {
      const auto p = movie.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      ASSERT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n)), "") << "frame " << n;
    }
    for (std::uint32_t n = jump; n-- > first;) {
      const auto p = movie.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      ASSERT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n)), "") << "frame " << n << " stepping back";
    }
  }
}

// The movie's bytes with its supplemental messages (the recovery points of
// an intra refresh among them) turned into filler units; the sync samples
// stay as they were.
samples::Bytes without_messages(const char* name) {
  samples::Bytes bytes = samples::read_file(samples::folder() / name);
  auto [movie, source] = open_movie(name);
  for (const auto& record : movie.video_track().samples) {
    const std::span<std::uint8_t> sample(bytes.data() + record.offset, record.size);
    for (std::size_t at = 0; at + 4 < sample.size();) {
      const std::size_t size = std::size_t(sample[at]) << 24 | std::size_t(sample[at + 1]) << 16 |
                               std::size_t(sample[at + 2]) << 8 | sample[at + 3];
      if (size > 0 && at + 4 < sample.size() && (sample[at + 4] & 0x1F) == 6) sample[at + 4] = 12;
      at += 4 + size;
    }
  }
  return bytes;
}

// The refreshes of an intra-refresh movie that are cut short, by index in
// its sync samples: decoded by a decoder of their own from their sync
// sample, a frame of the next group is not ffmpeg's.
std::vector<std::size_t> refreshes_cut_short(const Movie& movie, const samples::Bytes& raw) {
  std::vector<std::size_t> cut;
  const auto& syncs = movie.video_track().sync_samples;
  const std::uint32_t w = movie.width, h = movie.height;
  for (std::size_t g = 1; g + 1 < syncs.size(); ++g) {
    auto decoder = H264Decoder::from_avcc(movie.codec_state().avcc);
    EXPECT_TRUE(decoder);
    if (!decoder) return cut;
    std::vector<DecodedFrame> frames;
    const std::uint64_t end = g + 2 < syncs.size() ? syncs[g + 2] : movie.frame_count;
    for (std::uint64_t s = syncs[g]; s < end; ++s) {
      const auto sample = movie.read_sample(s);
      EXPECT_TRUE(sample);
      if (!sample) return cut;
      auto decoded = decoder->decode(*sample, movie.frame_of_sample()[s]);
      for (DecodedFrame& f : decoded ? std::move(*decoded) : decoder->take_output()) frames.push_back(std::move(f));
    }
    for (DecodedFrame& f : decoder->flush()) frames.push_back(std::move(f));
    const std::uint64_t next = movie.frame_of_sample()[syncs[g + 1]];
    const std::uint64_t after = g + 2 < syncs.size() ? movie.frame_of_sample()[syncs[g + 2]] : movie.frame_count;
    if (std::ranges::any_of(frames, [&](const DecodedFrame& f) {
          const auto picture = h264_frames::to_picture(f);
          return next <= f.tag && f.tag < after &&
                 (!picture || picture->rgba != expected_rgba(raw, std::uint32_t(f.tag), w, h));
        }))
      cut.push_back(g);
  }
  return cut;
}

// A jump in a fresh movie reads the samples from the sync sample of the
// group before the frame's: a leading picture of an open group refers to
// it, and an intra refresh has gone round from there, with or without
// recovery points. Past a refresh cut short it reads from the sync sample
// two groups before, and the group a decoder went through to find the
// refresh cut short. Each time: the samples up to the frame's, the reorder
// depth and the sync samples looked at, for a frame and for a thumbnail.
// The pictures are ffmpeg's.
TEST(FramesH264, AJumpReadsAFewGroupsInEveryKindOfMovie) {
  FRAMES_H264_NEED_MOVIES();
  struct Kind {
    const char* what;
    const char* name;
    std::uint32_t step;
    bool strip_messages = false;
  };
  const Kind kinds[] = {
      {"closed groups", kLongMovie, 11},
      {"open groups", kLongOpenGopMovie, 11},
      {"intra refresh", kRefresh300Movie, 11},
      {"intra refresh without recovery points", kRefresh300Movie, 11, true},
      {"intra refresh cut short, without recovery points", kCutRefreshMovie, 1, true},
  };
  for (const Kind& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const samples::Bytes raw = samples::raw_of(kind.name);
    const samples::Bytes bytes =
        kind.strip_messages ? without_messages(kind.name) : samples::read_file(samples::folder() / kind.name);
    auto [plain, plain_source] = open_bytes(bytes, "h264-jumps.mp4");
    const std::uint32_t w = plain.width, h = plain.height;
    const auto& syncs = plain.video_track().sync_samples;
    ASSERT_GE(syncs.size(), 6u);
    const std::vector<std::size_t> cut = refreshes_cut_short(plain, raw);
    if (std::string_view(kind.name) == kCutRefreshMovie) {
      ASSERT_EQ(cut, std::vector<std::size_t>{7}) << "the movie has no refresh cut short";
    }
    // The samples a request for frame n may read: its group is that of the
    // last sync picture shown at or before it.
    const auto bound = [&](std::uint64_t n) {
      std::size_t group = 0;
      while (group + 1 < syncs.size() && plain.frame_of_sample()[syncs[group + 1]] <= n) ++group;
      const std::uint64_t s = plain.sample_of_frame()[n];
      if (group >= 2 && std::ranges::find(cut, group - 1) != cut.end())
        return s - syncs[group - 2] + 1 + (syncs[group] - syncs[group - 1]) + 16 + 2;
      return s - syncs[group >= 1 ? group - 1 : 0] + 1 + 16 + 2;
    };
    const auto frames = std::uint32_t(plain.frame_count);
    for (std::uint32_t n = 0; n < frames; n += kind.step) {
      auto [movie, source] = open_bytes(bytes, "h264-jumps.mp4");
      const auto p = movie.frame(n);
      ASSERT_TRUE(p) << n << ": " << p.error().display();
      EXPECT_LE(source->take_reads(), bound(n)) << "frame " << n;
      ASSERT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n, w, h), w), "") << "frame " << n;
      const auto thumb = movie.thumbnail_at(h, movie.frame_times()[n]);
      ASSERT_TRUE(thumb) << n << ": " << thumb.error().display();
      EXPECT_LE(source->take_reads(), bound((*thumb)->frame)) << "thumbnail of frame " << n;
      EXPECT_EQ(first_difference((*thumb)->rgba, expected_rgba(raw, std::uint32_t((*thumb)->frame), w, h), w), "")
          << "thumbnail of frame " << n;
    }
  }
}

// Thumbnails along the time line of an intra refresh without recovery
// points come from one decoder that goes on forward: each sample is read
// about once, not two groups again for each thumbnail. The frames' decoder
// reads nothing more for its next frame.
TEST(FramesH264, ThumbnailsAlongAnIntraRefreshReadEachSampleOnce) {
  FRAMES_H264_NEED_MOVIES();
  const samples::Bytes raw = samples::raw_of(kRefresh300Movie);
  auto [movie, source] = open_bytes(without_messages(kRefresh300Movie), "h264-refresh-thumbnails.mp4");
  const auto& syncs = movie.video_track().sync_samples;
  ASSERT_GE(syncs.size(), 6u);
  ASSERT_TRUE(movie.frame(0));
  ASSERT_TRUE(movie.frame(1));
  source->take_reads();
  for (const std::uint32_t k : syncs) {
    const std::uint64_t sync_frame = movie.frame_of_sample()[k];
    const auto thumb = movie.thumbnail_at(kHeight, movie.frame_times()[sync_frame]);
    ASSERT_TRUE(thumb) << thumb.error().display();
    EXPECT_EQ((*thumb)->frame, sync_frame);
    EXPECT_EQ(first_difference((*thumb)->rgba, expected_rgba(raw, std::uint32_t(sync_frame))), "")
        << "sync sample " << k;
  }
  // Each sample, the sync samples looked at as starts (three for each) and
  // the reorder depth.
  EXPECT_LE(source->take_reads(), movie.frame_count + 3 * syncs.size() + 16);
  ASSERT_TRUE(movie.frame(2));
  EXPECT_LE(source->take_reads(), 1u);
}

// Entering an open group by standing at its sync sample.
TEST(FramesH264, OpenGroupEnteredAtItsSyncSampleKeepsReferences) {
  FRAMES_H264_NEED_MOVIES();
  // Frames 0 to 7 leave the decoder standing at the second group's sync
  // sample (sample 10, the I picture of frame 12). Frame 10, a leading
  // picture of that group, refers to frame 9: the decoder goes on, keeping
  // the references, instead of starting afresh at the sync sample.
  const samples::Bytes raw = samples::raw_of(kOpenGopMovie);
  auto [movie, source] = open_movie(kOpenGopMovie);
  ASSERT_EQ(movie.video_track().sync_samples, (std::vector<std::uint32_t>{0, 10, 22}));
  for (std::uint32_t n = 0; n < 8; ++n) ASSERT_TRUE(movie.frame(n));
  ASSERT_EQ(source->take_reads(), 10u);
  const auto p = movie.frame(10);
  ASSERT_TRUE(p) << p.error().display();
  EXPECT_EQ(first_difference((*p)->rgba, expected_rgba(raw, 10)), "");
}

// Thumbnails anywhere in a group show its sync picture, decoded by a decoder
// of their own: the sequential decoder reads nothing more for its next frame.
TEST(FramesH264, ThumbnailsShowTheSyncPictureOfTheGroup) {
  FRAMES_H264_NEED_MOVIES();
  const samples::Bytes raw = samples::raw_of(kBaselineMovie);
  auto [movie, source] = open_movie(kBaselineMovie);
  ASSERT_TRUE(movie.frame(0));
  ASSERT_TRUE(movie.frame(1));
  const std::uint64_t sync_frame = movie.frame_of_sample()[12];
  for (const double t : {12 / 25.0, 15 / 25.0, 23.5 / 25.0}) {
    const auto thumb = movie.thumbnail_at(48, t);
    ASSERT_TRUE(thumb) << thumb.error().display();
    EXPECT_EQ((*thumb)->frame, sync_frame);
    EXPECT_EQ(first_difference((*thumb)->rgba, expected_rgba(raw, std::uint32_t(sync_frame))), "");
  }
  source->take_reads();
  ASSERT_TRUE(movie.frame(2));
  EXPECT_LE(source->take_reads(), 1u);
}

// The thumbnail of every group is its sync picture as played. The later sync
// pictures of an intra refresh are P pictures, whole only after the frames
// before them: a sequential decoder of the thumbnail's own decodes them, and
// the frames' decoder reads nothing more for its next frame.
TEST(FramesH264, ThumbnailsShowWholePictures) {
  FRAMES_H264_NEED_MOVIES();
  for (const char* name : {kRefreshMovie, kLongRefreshMovie, kOpenGop8Movie}) {
    SCOPED_TRACE(name);
    const samples::Bytes raw = samples::raw_of(name);
    auto [movie, source] = open_movie(name);
    const std::uint32_t w = movie.width, h = movie.height;
    ASSERT_TRUE(movie.frame(0));
    ASSERT_TRUE(movie.frame(1));
    for (const std::uint32_t k : movie.video_track().sync_samples) {
      const std::uint64_t sync_frame = movie.frame_of_sample()[k];
      const auto thumb = movie.thumbnail_at(h, movie.frame_times()[sync_frame]);
      ASSERT_TRUE(thumb) << thumb.error().display();
      EXPECT_EQ((*thumb)->frame, sync_frame);
      EXPECT_EQ(first_difference((*thumb)->rgba, expected_rgba(raw, std::uint32_t(sync_frame), w, h), w), "")
          << "sync sample " << k;
    }
    source->take_reads();
    ASSERT_TRUE(movie.frame(2));
    EXPECT_LE(source->take_reads(), 1u);
  }
}

// A sample whose length field runs past its end: the frames before it come
// out; the frame it held reports the decoder's text.
TEST(FramesH264, CorruptSampleTextReachesItsFrame) {
  FRAMES_H264_NEED_MOVIES();
  samples::Bytes bytes = samples::read_file(samples::folder() / kIntraMovie);
  auto [plain, plain_source] = open_movie(kIntraMovie);
  const auto& record = plain.video_track().samples.at(20);
  for (std::size_t i = 0; i < 4; ++i) bytes.at(record.offset + i) = 0xFF;
  auto [movie, source] = open_bytes(bytes, "h264-corrupt.mp4");
  const std::uint64_t broken = movie.frame_of_sample()[20];
  for (std::uint64_t n = 0; n < broken; ++n) {
    const auto p = movie.frame(n);
    EXPECT_TRUE(p) << n << ": " << p.error().display();
  }
  const auto p = movie.frame(broken);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "could not decode the picture: bitstream error: unexpected end of bitstream");
}

// The length-prefixed NAL units of a sample: (offset in the sample, size).
std::vector<std::pair<std::size_t, std::size_t>> units_of_sample(std::span<const std::uint8_t> sample) {
  std::vector<std::pair<std::size_t, std::size_t>> units;
  for (std::size_t at = 0; at + 4 <= sample.size();) {
    const std::size_t size = std::size_t(sample[at]) << 24 | std::size_t(sample[at + 1]) << 16 |
                             std::size_t(sample[at + 2]) << 8 | sample[at + 3];
    units.emplace_back(at + 4, size);
    at += 4 + size;
  }
  return units;
}

// The movie's bytes with the second half of each slice of sample s zeroed:
// the slices fail part way, CAVLC refusing the long run of zero bits.
samples::Bytes with_broken_slices(const char* name, std::uint64_t s) {
  samples::Bytes bytes = samples::read_file(samples::folder() / name);
  auto [movie, source] = open_movie(name);
  const auto& record = movie.video_track().samples.at(s);
  const std::span<std::uint8_t> sample(bytes.data() + record.offset, record.size);
  for (const auto& [at, size] : units_of_sample(sample)) {
    const unsigned type = sample[at] & 0x1F;
    if (type == 1 || type == 5) std::fill(sample.begin() + at + size / 2, sample.begin() + at + size, 0);
  }
  return bytes;
}

// The movie's bytes with sample s damaged: one unit of zeros, from which no
// picture comes, or every byte 0xFF, a length past the end.
samples::Bytes with_damaged_sample(const char* name, std::uint64_t s, bool one_unit) {
  samples::Bytes bytes = samples::read_file(samples::folder() / name);
  auto [movie, source] = open_movie(name);
  const auto& record = movie.video_track().samples.at(s);
  const auto sample = bytes.begin() + std::ptrdiff_t(record.offset);
  std::fill_n(sample, record.size, one_unit ? 0x00 : 0xFF);
  if (one_unit) {
    const std::uint32_t size = record.size - 4;
    for (int i = 0; i < 4; ++i) sample[i] = std::uint8_t(size >> (24 - 8 * i));
  }
  return bytes;
}

// A frame that cannot come out stops the decoder within the next group and
// the reorder depth (instead of decoding to the end of the movie), and its
// failure is answered at once when asked again; the frames around it still
// come out.
TEST(FramesH264, AFrameThatCannotComeOutCostsAGroupOnce) {
  FRAMES_H264_NEED_MOVIES();
  auto [plain, plain_source] = open_movie(kLongMovie);
  ASSERT_EQ(plain.frame_count, 120u);
  ASSERT_EQ(plain.video_track().sync_samples.size(), 10u);
  const std::uint64_t damaged = 30;  // inside the group of samples 24 to 35
  const std::uint64_t frame = plain.frame_of_sample()[damaged];
  struct Case {
    const char* what;
    bool one_unit;
    std::string error;
  };
  const Case cases[] = {
      {"one unit of zeros", true, fmt::format("could not decode the picture: frame {} was not produced", frame)},
      {"length past the end", false, "could not decode the picture: bitstream error: unexpected end of bitstream"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto [movie, source] = open_bytes(with_damaged_sample(kLongMovie, damaged, c.one_unit), "h264-damaged.mp4");
    const auto p = movie.frame(frame);
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().display(), c.error);
    // From sync sample 24 to the next one (36) and 16 more.
    EXPECT_LE(source->take_reads(), 12u + 16u);
    const auto again = movie.frame(frame);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().display(), c.error);
    EXPECT_EQ(source->take_reads(), 0u);
    for (const std::uint64_t n : {frame - 1, frame + 1, std::uint64_t(40)}) {
      const auto near = movie.frame(n);
      EXPECT_TRUE(near) << n << ": " << near.error().display();
    }
  }
}

// With a single sync sample there is no next group to stop at: a frame that
// cannot come out costs the samples up to it and the reorder depth once
// later pictures have come out, not the rest of the movie. The frames after
// it still come out.
TEST(FramesH264, AFrameThatCannotComeOutStopsAfterLaterPictures) {
  FRAMES_H264_NEED_MOVIES();
  auto [plain, plain_source] = open_movie(kOneSyncMovie);
  ASSERT_EQ(plain.frame_count, 120u);
  ASSERT_EQ(plain.video_track().sync_samples, (std::vector<std::uint32_t>{0}));
  const std::uint64_t damaged = 40;
  const std::uint64_t frame = plain.frame_of_sample()[damaged];
  auto [movie, source] = open_bytes(with_damaged_sample(kOneSyncMovie, damaged, true), "h264-one-sync-damaged.mp4");
  const auto p = movie.frame(frame);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), fmt::format("could not decode the picture: frame {} was not produced", frame));
  // The samples up to the damaged one, those the decoder holds back before a
  // later picture leaves it, and 16 more.
  EXPECT_LE(source->take_reads(), damaged + 1 + 8 + 16);
  for (std::uint64_t n = frame + 1; n < frame + 8; ++n) {
    const auto later = movie.frame(n);
    EXPECT_TRUE(later) << n << ": " << later.error().display();
  }
}

// A single-sync movie whose second half is zeros, as a download cut short
// leaves it: the first frame asked for there decodes the movie once; every
// other frame of that run is then answered at once as failed, scrubbing
// back and forth, and the frames before it still come out.
TEST(FramesH264, ARunThatGivesNoPictureIsAnsweredAtOnce) {
  FRAMES_H264_NEED_MOVIES();
  samples::Bytes bytes = samples::read_file(samples::folder() / kOneSyncMovie);
  auto [plain, plain_source] = open_movie(kOneSyncMovie);
  ASSERT_EQ(plain.video_track().sync_samples, (std::vector<std::uint32_t>{0}));
  const std::uint64_t count = plain.frame_count, cut = count / 2;
  for (std::uint64_t s = cut; s < count; ++s) {
    const auto& record = plain.video_track().samples.at(s);
    std::fill_n(bytes.begin() + std::ptrdiff_t(record.offset), record.size, 0);
  }
  auto [movie, source] = open_bytes(bytes, "h264-one-sync-cut.mp4");
  const auto not_shown = [&](std::uint64_t s) {
    const std::uint64_t n = movie.frame_of_sample()[s];
    const auto p = movie.frame(n);
    ASSERT_FALSE(p) << "sample " << s;
    // The decoder's text of the zeros (a length past the end).
    EXPECT_EQ(p.error().display(), "could not decode the picture: bitstream error: unexpected end of bitstream");
  };
  not_shown(cut + cut / 2);
  EXPECT_LE(source->take_reads(), count);
  for (const std::uint64_t s : {cut + cut / 2 - 1, count - 1, cut, cut + 7, cut + 6, cut + 5, cut + 1}) {
    SCOPED_TRACE(s);
    not_shown(s);
    EXPECT_EQ(source->take_reads(), 0u);
  }
  for (const std::uint64_t n : {std::uint64_t(0), cut / 2, cut - 8}) {
    const auto p = movie.frame(n);
    EXPECT_TRUE(p) << n << ": " << p.error().display();
  }
}

// The pictures decoded ahead of a frame that does not come out are bounded
// in bytes as well as in count (an 8K picture is 50 MB), the highest let go
// first; the frames after it still come out, and the same as with room for
// all of them. The decoder stops before the bound would let pictures go, so
// the frames after it are not decoded a second time from the start (the
// whole movie before them, with a single sync sample).
TEST(FramesH264, PicturesHeldAheadAreBoundedInBytes) {
  FRAMES_H264_NEED_MOVIES();
  constexpr std::size_t kPictureBytes = std::size_t(kWidth) * kHeight * 3 / 2;
  for (const char* name : {kLongMovie, kOneSyncMovie}) {
    SCOPED_TRACE(name);
    auto [plain, plain_source] = open_movie(name);
    const std::uint64_t damaged = 30;
    const std::uint64_t frame = plain.frame_of_sample()[damaged];
    const samples::Bytes bytes = with_damaged_sample(name, damaged, true);
    auto [roomy, roomy_source] = open_bytes(bytes, "h264-damaged-roomy.mp4");
    auto [tight, tight_source] = open_bytes(bytes, "h264-damaged-tight.mp4");
    h264_frames::set_held_picture_bytes(tight, {3 * kPictureBytes, 3 * kPictureBytes});
    ASSERT_FALSE(roomy.frame(frame));
    ASSERT_FALSE(tight.frame(frame));
    EXPECT_GT(h264_frames::bytes_held_ahead(roomy), 3 * kPictureBytes) << "the damage holds few pictures ahead";
    EXPECT_LE(h264_frames::bytes_held_ahead(tight), 3 * kPictureBytes);
    EXPECT_GE(h264_frames::bytes_held_ahead(tight), kPictureBytes);
    tight_source->take_reads();
    constexpr std::uint64_t kAfter = 12;
    for (std::uint64_t n = frame + 1; n <= frame + kAfter; ++n) {
      const auto want = roomy.frame(n);
      const auto got = tight.frame(n);
      ASSERT_TRUE(want) << n << ": " << want.error().display();
      ASSERT_TRUE(got) << n << ": " << got.error().display();
      EXPECT_EQ((*got)->rgba, (*want)->rgba) << "frame " << n;
    }
    // At most one sample per frame, and the few the decoder holds back.
    EXPECT_LE(tight_source->take_reads(), kAfter + 4);
  }
}

// A sync picture with broken slices is still the thumbnail of its group,
// as it is the frame: the error counts only when no picture comes out.
TEST(FramesH264, ThumbnailOfASyncPictureWithBrokenSlices) {
  FRAMES_H264_NEED_MOVIES();
  auto [movie, source] = open_bytes(with_broken_slices(kBaselineMovie, 12), "h264-broken-sync.mp4");
  auto decoder = H264Decoder::from_avcc(movie.codec_state().avcc);
  ASSERT_TRUE(decoder);
  const auto sample = movie.read_sample(12);
  ASSERT_TRUE(sample);
  ASSERT_FALSE(decoder->decode(*sample, 0)) << "the damage is not seen";

  const std::uint64_t sync_frame = movie.frame_of_sample()[12];
  const auto thumb = movie.thumbnail_at(48, 15 / 25.0);
  ASSERT_TRUE(thumb) << thumb.error().display();
  const auto frame = movie.frame(sync_frame);
  ASSERT_TRUE(frame) << frame.error().display();
  EXPECT_EQ((*thumb)->frame, sync_frame);
  EXPECT_EQ((*thumb)->rgba, (*frame)->rgba);
}

// The error of a picture finished by `flush` is not reported by the next
// sample of the same decoder.
TEST(FramesH264, FlushDropsTheErrorOfThePictureItFinishes) {
  FRAMES_H264_NEED_MOVIES();
  auto [movie, source] = open_bytes(with_broken_slices(kBaselineMovie, 0), "h264-broken-first.mp4");
  auto decoder = H264Decoder::from_avcc(movie.codec_state().avcc);
  ASSERT_TRUE(decoder);
  const auto first = movie.read_sample(0);
  ASSERT_TRUE(first);
  // The units one by one leave the broken picture open for `flush`.
  for (const auto& [at, size] : units_of_sample(*first))
    ASSERT_TRUE(decoder->decode_nal(std::span(*first).subspan(at, size), 0));
  EXPECT_EQ(decoder->flush().size(), 1u);
  const auto second = movie.read_sample(1);
  ASSERT_TRUE(second);
  const auto decoded = decoder->decode(*second, 1);
  EXPECT_TRUE(decoded) << decoded.error().display();
}

// A sample record that claims more than 256 MiB is refused before it is
// read, also when the frames are decoded in sequence. (The last sample, so
// that no later sample is displaced past the end of the file.)
TEST(FramesH264, SequentialReadsRefuseOversizedSamples) {
  FRAMES_H264_NEED_MOVIES();
  samples::Bytes bytes = samples::read_file(samples::folder() / kIntraMovie);
  auto [plain, plain_source] = open_movie(kIntraMovie);
  constexpr std::string_view kStsz = "stsz";
  const std::size_t stsz =
      std::size_t(std::search(bytes.begin(), bytes.end(), kStsz.begin(), kStsz.end()) - bytes.begin());
  ASSERT_LT(stsz, bytes.size());
  // After the type: version and flags, the common size (0), the count, then
  // one entry per sample.
  const std::uint64_t last = kFrames - 1;
  const std::size_t entry = stsz + 4 + 4 + 4 + 4 + 4 * last;
  ASSERT_EQ(std::size_t(bytes.at(entry + 2)) << 8 | bytes.at(entry + 3), plain.video_track().samples.at(last).size);
  const std::uint8_t huge[] = {0x20, 0x00, 0x00, 0x00};
  std::copy(std::begin(huge), std::end(huge), bytes.begin() + std::ptrdiff_t(entry));
  auto [movie, source] = open_bytes(bytes, "h264-huge-sample.mp4");
  ASSERT_EQ(movie.video_track().samples.at(last).size, 0x20000000u);
  const auto p = movie.frame(movie.frame_of_sample()[last]);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().display(), "could not decode the picture: sample larger than 256 MiB");
}

// Steps back inside the group the decoder has gone through are answered
// from the pictures it passed: no sample is read again.
TEST(FramesH264, StepsBackInsideAGroupReadNothing) {
  FRAMES_H264_NEED_MOVIES();
  const samples::Bytes raw = samples::raw_of(kLongMovie);
  auto [movie, source] = open_movie(kLongMovie);
  ASSERT_TRUE(movie.frame(34));
  source->take_reads();
  for (std::uint32_t n = 33; n >= 24; --n) {
    const auto p = movie.frame(n);
    ASSERT_TRUE(p) << n << ": " << p.error().display();
    EXPECT_EQ(first_difference((*p)->rgba, expected_rgba(raw, n)), "") << "frame " << n;
    EXPECT_EQ(source->take_reads(), 0u) << "frame " << n;
  }
}

// Decoded pictures above the pixel limit of a movie picture are refused.
TEST(FramesH264, OversizedPictureIsRefused) {
  DecodedFrame f;
  f.width = 8193;
  f.height = 8192;
  const auto p = h264_frames::to_picture(f);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), VideoError::decode("picture too large"));
}

}  // namespace frames_h264_test
}  // namespace dravelin::video
