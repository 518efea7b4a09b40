// Frames and thumbnails of ProRes and Motion JPEG movies made by ffmpeg.

#include "picture_samples.hpp"
#include "video/movie.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

namespace dravelin::video {
namespace frames_access_test {

namespace samples = picture_samples;

const std::vector<std::string>& graphs() {
  static const std::vector<std::string> g = {
      "color=c=0xC86432:s=64x48:r=25:d=0.12",
      "testsrc2=s=32x32:r=25:d=0.56",
      "color=c=0x3060C0:s=640x480:r=25:d=0.04",
      "color=c=0x3060C0:s=720x576:r=25:d=0.04",
      "color=c=0xC86432:s=64x48:r=25:d=0.04[v];testsrc=s=64x48:r=25:d=0.04,format=gray[a];[v][a]alphamerge[out0]",
      "color=c=0x808080:s=4096x2160:r=25:d=0.36",
  };
  return g;
}

std::vector<std::string> prores(const char* profile, std::vector<std::string> extra = {}) {
  std::vector<std::string> a = {"-c:v", "prores_ks", "-profile:v", profile};
  a.insert(a.end(), extra.begin(), extra.end());
  return a;
}

// The movies, made once.
bool made() {
  // The static keeps a failure as well as a success: ffmpeg is not tried again, and each later
  // test that needs the movies fails its assertion.
  static const bool ok =
      samples::make_movies(graphs(), {
                                         {"access-prores.mov", 0, prores("3")},
                                         {"access-mjpeg.mov", 0, {"-c:v", "mjpeg", "-q:v", "2", "-f", "mov"}},
                                         {"access-many.mov", 1, prores("0")},
                                         {"access-640.mov", 2, prores("0")},
                                         {"access-720.mov", 3, prores("0", {"-vf", "setsar=16/15"})},
                                         {"access-alpha.mov", 4, prores("4", {"-pix_fmt", "yuva444p10le"})},
                                         {"access-png.mov", 0, {"-c:v", "png", "-f", "mov"}},
                                         {"access-4k.mov", 5, {"-c:v", "mjpeg", "-q:v", "31", "-f", "mov"}},
                                     });
  return ok;
}

Movie open_bytes(const samples::Bytes& bytes, const std::string& name) {
  const auto path = samples::folder() / name;
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before it is opened for reading.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  auto source = FileSource::open(path);
  EXPECT_TRUE(source);
  auto movie = Movie::open(*source);
  EXPECT_TRUE(movie) << movie.error().display();
  return std::move(*movie);
}

Movie open_movie(const std::string& name) {
  // The copy gets a name of its own so that the generated movie is not overwritten.
  return open_bytes(samples::read_file(samples::folder() / name), name + ".copy");
}

// Returns the size of b when nothing matches, which callers catch by comparing the result with the
// size. The cast to an unsigned byte lets values above 0x7F, such as the 0xFF of a JPEG marker,
// match where char is signed.
std::size_t find(const samples::Bytes& b, std::string_view what) {
  const auto it = std::search(b.begin(), b.end(), what.begin(), what.end(),
                              [](std::uint8_t x, char y) { return x == std::uint8_t(y); });
  return std::size_t(it - b.begin());
}

// The largest error over all channels, with alpha compared to 255, so a transparent pixel counts
// as a difference too. An empty picture yields 0, which is why the tests also check the size of
// rgba.
int worst_difference(const Picture& p, int r, int g, int b) {
  int worst = 0;
  for (std::size_t i = 0; i < p.rgba.size(); i += 4)
    worst = std::max({worst, std::abs(p.rgba[i] - r), std::abs(p.rgba[i + 1] - g), std::abs(p.rgba[i + 2] - b),
                      std::abs(p.rgba[i + 3] - 255)});
  return worst;
}

// A macro and not a function, because GTEST_SKIP and ASSERT_TRUE return from the function they
// stand in, and that must be the test itself.
#define FRAMES_ACCESS_NEED_MOVIES()                                    \
  do {                                                                 \
    if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed"; \
    ASSERT_TRUE(made()) << "ffmpeg could not make the movies";         \
  } while (0)

TEST(FrameAccess, FrameAtATime) {
  FRAMES_ACCESS_NEED_MOVIES();
  const Movie movie = open_movie("access-prores.mov");
  ASSERT_EQ(movie.frame_count, 3u);
  ASSERT_NEAR(movie.duration, 0.12, 1e-9);
  struct Case {
    double t;
    std::optional<std::uint64_t> frame;
  };
  // Frames start at 0, 0.04 and 0.08 s. A time just short of a start counts as that frame:
  // 0.0399999999 gives 1 and 5e-8 s before 0.08 gives 2, while 0.039 is a full millisecond early
  // and stays in frame 0. The end, 0.12, is exclusive.
  const Case cases[] = {{-0.0, 0},
                        {0.0399999999, 1},
                        {0.039, 0},
                        {0.08 - 5e-8, 2},
                        {0.11, 2},
                        {0.12, std::nullopt},
                        {-0.001, std::nullopt},
                        {std::numeric_limits<double>::quiet_NaN(), std::nullopt},
                        {std::numeric_limits<double>::infinity(), std::nullopt}};
  for (const auto& c : cases) {
    const auto r = movie.frame_index_at(c.t);
    if (c.frame) {
      ASSERT_TRUE(r) << c.t;
      EXPECT_EQ(*r, *c.frame) << c.t;
    } else {
      ASSERT_FALSE(r) << c.t;
      EXPECT_EQ(r.error().display(), "no picture at that time");
    }
  }
}

TEST(FrameAccess, IntraFramesAreRgba) {
  FRAMES_ACCESS_NEED_MOVIES();
  struct Case {
    const char* name;
    int r, g, b;
  };
  // The colour is the 0xC86432 of the graphs: 0xC8 = 200, 0x64 = 100, 0x32 = 50. The lossy codecs
  // and the colour conversion are why the check below allows a difference of 3.
  const Case cases[] = {{"access-prores.mov", 200, 100, 50},
                        {"access-mjpeg.mov", 200, 100, 50},
                        {"access-alpha.mov", 200, 100, 50}};  // alpha is dropped: opaque
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Movie movie = open_movie(c.name);
    ASSERT_TRUE(movie.decodable);
    const auto picture = movie.frame(0);
    ASSERT_TRUE(picture) << picture.error().display();
    EXPECT_EQ((*picture)->width, 64u);
    EXPECT_EQ((*picture)->height, 48u);
    EXPECT_EQ((*picture)->frame, 0u);
    ASSERT_EQ((*picture)->rgba.size(), 64u * 48 * 4);
    EXPECT_LE(worst_difference(**picture, c.r, c.g, c.b), 3);
    // Frame numbers are zero-based, so the count itself is the first number out of range.
    EXPECT_EQ(movie.frame(movie.frame_count).error().display(), "no picture at that time");
  }
  Movie three = open_movie("access-mjpeg.mov");
  const auto last = three.frame(2);
  ASSERT_TRUE(last);
  EXPECT_EQ((*last)->frame, 2u);
  EXPECT_NEAR((*last)->time, 0.08, 1e-9);
}

TEST(FrameAccess, TheFrameCacheKeepsTwelvePictures) {
  FRAMES_ACCESS_NEED_MOVIES();
  Movie movie = open_movie("access-many.mov");
  ASSERT_EQ(movie.frame_count, 14u);
  // Holding this picture keeps its memory in use, so a picture decoded later cannot have the same
  // address. The comparisons below rely on that: they test identity, and only the rgba comparison
  // tests content.
  const auto first = *movie.frame(0);
  EXPECT_EQ(*movie.frame(0), first);                                    // a hit
  for (std::uint64_t n = 1; n <= 12; ++n) ASSERT_TRUE(movie.frame(n));  // 13 distinct frames
  const auto again = *movie.frame(0);
  EXPECT_NE(again, first);  // it left the cache and was decoded again
  EXPECT_EQ(again->rgba, first->rgba);

  // A hit refreshes the entry: the next frame pushes out the oldest other one.
  Movie other = open_movie("access-many.mov");
  // Frames 0 to 11 fill the twelve places. The hit on 0 leaves 1 as the oldest, so frame 12 pushes
  // out 1, where a cache going by order of insertion would drop 0.
  const auto zero = *other.frame(0);
  const auto one = *other.frame(1);
  for (std::uint64_t n = 2; n <= 11; ++n) ASSERT_TRUE(other.frame(n));
  EXPECT_EQ(*other.frame(0), zero);
  ASSERT_TRUE(other.frame(12));
  EXPECT_EQ(*other.frame(0), zero);
  EXPECT_NE(*other.frame(1), one);
}

// Nine 4096 x 2160 pictures (35 MB each) do not all fit the cache's bytes:
// the oldest ones leave it though fewer than twelve are held.
TEST(FrameAccess, TheFrameCacheIsBoundedByBytes) {
  FRAMES_ACCESS_NEED_MOVIES();
  Movie movie = open_movie("access-4k.mov");
  ASSERT_EQ(movie.frame_count, 9u);
  // Keeps every picture alive, so that a frame decoded again is sure to differ in address from its
  // first picture.
  std::vector<SharedPicture> pictures;
  for (std::uint64_t n = 0; n < 9; ++n) {
    const auto p = movie.frame(n);
    ASSERT_TRUE(p) << p.error().display();
    pictures.push_back(*p);
  }
  // Each picture takes 4096 x 2160 x 4 = 35,389,440 bytes. Finding frame 3 means at least the six
  // pictures 3 to 8 fit, about 212 MB; missing frame 1 means that the eight from 1 to 8, about 283
  // MB, do not. The hits come first because decoding frame 1 again changes what is held.
  EXPECT_EQ(*movie.frame(8), pictures[8]);
  EXPECT_EQ(*movie.frame(3), pictures[3]);
  EXPECT_NE(*movie.frame(1), pictures[1]);  // it left the cache and was decoded again
}

TEST(FrameAccess, ThumbnailSizes) {
  FRAMES_ACCESS_NEED_MOVIES();
  Movie vga = open_movie("access-640.mov");
  struct Case {
    std::uint32_t asked;
    std::uint32_t w, h;
  };
  // The number asked for is a height, and the width follows from 640 x 480. Asking for 2 is raised
  // to a height of 4, where 4 x 640 / 480 = 5.33 rounds to 5; asking for 2000 is capped at the
  // picture's own height.
  const Case cases[] = {{90, 120, 90}, {2, 5, 4}, {4, 5, 4}, {2000, 640, 480}, {480, 640, 480}};
  for (const auto& c : cases) {
    const auto t = vga.thumbnail_at(c.asked, 0.0);
    ASSERT_TRUE(t) << t.error().display();
    EXPECT_EQ((*t)->width, c.w) << c.asked;
    EXPECT_EQ((*t)->height, c.h) << c.asked;
    EXPECT_EQ((*t)->rgba.size(), std::size_t(c.w) * c.h * 4);
    EXPECT_LE(worst_difference(**t, 0x30, 0x60, 0xC0), 3);
  }
  // Both times fall in frame 0, so the second request returns the very same picture.
  EXPECT_EQ(*vga.thumbnail_at(90, 0.01), *vga.thumbnail_at(90, 0.0));      // one cache entry
  EXPECT_EQ((*vga.thumbnail_at(2000, 0.0))->rgba, (*vga.frame(0))->rgba);  // the picture's own pixels

  Movie pal = open_movie("access-720.mov");
  ASSERT_NEAR(pal.pixel_aspect, 16.0 / 15.0, 1e-9);
  const auto t = pal.thumbnail_at(90, 0.0);
  ASSERT_TRUE(t);
  // The width follows the stored pixels and leaves the pixel aspect out: 90 x 720 / 576 = 112.5,
  // rounded up to 113. Applying 16/15 would give 120.
  EXPECT_EQ((*t)->width, 113u);
  EXPECT_EQ((*t)->height, 90u);
  EXPECT_FALSE(pal.thumbnail_at(90, 1.0));
}

// A movie with a codec that cannot be decoded still opens; the refusal comes with each picture
// asked for, and is the same error for frames and thumbnails.
TEST(FrameAccess, UnsupportedCodec) {
  FRAMES_ACCESS_NEED_MOVIES();
  Movie movie = open_movie("access-png.mov");
  ASSERT_FALSE(movie.decodable);
  const auto frame = movie.frame(0);
  ASSERT_FALSE(frame);
  EXPECT_EQ(frame.error().kind, VideoError::Kind::Unsupported);
  EXPECT_EQ(frame.error(), movie.thumbnail_at(90, 0.0).error());
}

// A ProRes sample whose header claims 65535 x 65535 pixels is refused from
// its header, before the decoder sizes any plane (about 34 GB).
TEST(FrameAccess, DecodeErrors) {
  FRAMES_ACCESS_NEED_MOVIES();
  const auto prores_file = samples::read_file(samples::folder() / "access-prores.mov");
  // A ProRes frame begins with a 4-byte size before "icpf". If the mark is absent, find returns
  // the file size and the assertion below fails.
  const std::size_t frame = find(prores_file, "icpf") - 4;
  ASSERT_LT(frame + 64, prores_file.size());

  auto huge = prores_file;
  // The frame header starts at byte 8, and its width and height are the two 16-bit fields at bytes
  // 16 and 18 of the frame.
  huge[frame + 16] = huge[frame + 17] = huge[frame + 18] = huge[frame + 19] = 0xFF;
  Movie big = open_bytes(huge, "huge.mov");
  EXPECT_EQ(big.frame(0).error().display(), "could not decode the picture: picture too large");
  EXPECT_EQ(big.thumbnail_at(90, 0.0).error().display(), "could not decode the picture: picture too large");
  EXPECT_TRUE(big.frame(1));  // the other frames are untouched

  auto corrupt = prores_file;
  // The header's first two bytes are its own length, big-endian, so adding them to its start leads
  // to the first picture header.
  const std::size_t picture = frame + 8 + (std::size_t(corrupt[frame + 8]) << 8 | corrupt[frame + 9]);
  const std::size_t slices = std::size_t(corrupt[picture + 5]) << 8 | corrupt[picture + 6];
  // The top five bits of the first byte give the picture header's length. A table of two bytes per
  // slice follows it, and slice 0 comes right after that table.
  corrupt[picture + (corrupt[picture] >> 3) + 2 * slices] = 0;  // slice 0's header size
  Movie damaged = open_bytes(corrupt, "corrupt.mov");
  EXPECT_EQ(damaged.frame(0).error().display(), "could not decode the picture: corrupt slice 0 in picture 0");

  auto jpeg = samples::read_file(samples::folder() / "access-mjpeg.mov");
  // The first match is the start of frame 0's JPEG data; clearing the two marker bytes leaves the
  // sample's size and place unchanged.
  const std::size_t soi = find(jpeg, "\xFF\xD8\xFF");
  ASSERT_LT(soi, jpeg.size());
  jpeg[soi] = jpeg[soi + 1] = 0;
  Movie not_jpeg = open_bytes(jpeg, "not-jpeg.mov");
  const auto r = not_jpeg.frame(0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, VideoError::Kind::Decode);
  EXPECT_NE(r.error().text.find("JPEG"), std::string::npos) << r.error().text;
}

#undef FRAMES_ACCESS_NEED_MOVIES

}  // namespace frames_access_test
}  // namespace dravelin::video
