// Motion JPEG samples made by ffmpeg's encoder.

#include "picture_samples.hpp"
#include "video/frames/mjpeg.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>

namespace dravelin::video::mjpeg {
namespace mjpeg_decode_test {

namespace samples = picture_samples;

// Hex RRGGBB values, one flat frame each. FlatColours relies on image i of the dump showing entry
// i, so the order here is also the frame order in the encoded movie.
const char* const kColours[] = {"FF0000", "00FF00", "0000FF", "808080", "FFFFFF", "000000", "C86432"};

// The JPEG images of a packet dump: each runs from its start-of-image marker
// through the entropy-coded data to its end-of-image marker.
std::vector<samples::Bytes> split_images(const samples::Bytes& packets) {
  // Stops at the first bytes that are not a start-of-image marker, so the result may be shorter
  // than expected. The tests compare the count before they index.
  std::vector<samples::Bytes> images;
  std::size_t at = 0;
  while (at + 4 <= packets.size() && packets[at] == 0xFF && packets[at + 1] == 0xD8) {
    std::size_t p = at + 2;
    // Header segments are skipped by their big-endian length, which counts its own two bytes but
    // not the marker: FF C4 00 1F spans 2 + 31 = 33 bytes. Searching for FF D9 from the start
    // instead could match bytes inside a table.
    while (p + 4 <= packets.size() && packets[p] == 0xFF && packets[p + 1] != 0xDA)
      p += 2 + (std::size_t(packets[p + 2]) << 8 | packets[p + 3]);
    // Inside the scan FF is followed by 00 (stuffing) or a restart marker.
    while (p + 1 < packets.size() && !(packets[p] == 0xFF && packets[p + 1] == 0xD9)) ++p;
    // No end marker was found, so the cut-off image is dropped.
    if (p + 1 >= packets.size()) break;
    images.emplace_back(packets.begin() + long(at), packets.begin() + long(p + 2));
    at = p + 2;
  }
  return images;
}

// The flat colours, then one frame of a test pattern, as Motion JPEG samples
// (standard Huffman tables when asked for).
const std::vector<samples::Bytes>& sample_images(bool default_huffman) {
  // Function statics are initialised in order and once. The movies must exist before the two
  // packet dumps below are taken from them by name.
  static const auto made = [] {
    std::string graph;
    std::string inputs;
    int n = 0;
    for (const char* c : kColours) {
      // At 25 frames a second, 0.04 s is exactly one frame. The first colour becomes
      // color=c=0xFF0000:s=48x32:r=25:d=0.04[c0]; and its label is collected for the concat
      // filter.
      graph += fmt::format("color=c=0x{}:s=48x32:r=25:d=0.04[c{}];", c, n);
      inputs += fmt::format("[c{}]", n++);
    }
    // After the loop n is 7, so the pattern is labelled c7 and concat joins n + 1 = 8 inputs.
    // setpts then spaces the joined frames evenly at 25 a second.
    graph +=
        fmt::format("testsrc2=s=48x32:r=25:d=0.04[c{}];{}[c{}]concat=n={},setpts=N/25/TB[out0]", n, inputs, n, n + 1);
    const std::vector<std::string> encode = {"-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj422p", "-f", "mov"};
    std::vector<std::string> plain_huffman = encode;
    // Inserted before the last two arguments, which keeps the pair -f mov together at the end.
    plain_huffman.insert(plain_huffman.end() - 2, {"-huffman", "default"});
    return samples::make_movies({graph}, {{"mjpeg-q2.mov", 0, encode}, {"mjpeg-huffman.mov", 0, plain_huffman}});
  }();
  static const auto optimal = split_images(samples::packets_of("mjpeg-q2.mov"));
  static const auto standard = split_images(samples::packets_of("mjpeg-huffman.mov"));
  (void)made;
  return default_huffman ? standard : optimal;
}

// The bytes without their DHT (Huffman table) segments.
samples::Bytes without_huffman_tables(const samples::Bytes& jpeg) {
  // Keeps the start-of-image marker, which has no length field. The input must hold at least these
  // two bytes, and its segment lengths must stay inside it.
  samples::Bytes out(jpeg.begin(), jpeg.begin() + 2);
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t length = std::size_t(jpeg[at + 2]) << 8 | jpeg[at + 3];
    if (marker != 0xC4) out.insert(out.end(), jpeg.begin() + long(at), jpeg.begin() + long(at + 2 + length));
    at += 2 + length;
    // The scan header itself has been copied by now. What follows has no segment lengths, so the
    // walk must end here and the rest is copied as it stands.
    if (marker == 0xDA) break;  // the entropy-coded data follow
  }
  out.insert(out.end(), jpeg.begin() + long(at), jpeg.end());
  return out;
}

TEST(MotionJpeg, FlatColours) {
  if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& images = sample_images(false);
  // Seven colours plus the test pattern, checked before images are indexed.
  ASSERT_EQ(images.size(), std::size(kColours) + 1);
  for (std::size_t i = 0; i < std::size(kColours); ++i) {
    const char* colour = kColours[i];
    SCOPED_TRACE(colour);
    const auto image = decode(images[i]);
    ASSERT_TRUE(image) << image.error().message;
    ASSERT_EQ(image->width, 48u);
    ASSERT_EQ(image->height, 32u);
    ASSERT_EQ(image->rgba.size(), 48u * 32 * 4);
    const long value = std::strtol(colour, nullptr, 16);
    // C86432 becomes 200, 100, 50, with 255 for the opaque alpha that the decoder has to fill in.
    const int want[4] = {int(value >> 16 & 255), int(value >> 8 & 255), int(value & 255), 255};
    int worst = 0;
    for (std::size_t i = 0; i < image->rgba.size(); ++i)
      worst = std::max(worst, std::abs(image->rgba[i] - want[i % 4]));
    // JPEG is lossy and stores YCbCr, so rounding may move a channel by a step or two. The largest
    // error over all pixels is what counts.
    EXPECT_LE(worst, 2);
  }
}

TEST(MotionJpeg, SampleWithoutHuffmanTablesUsesTheStandardOnes) {
  if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& images = sample_images(true);
  ASSERT_EQ(images.size(), std::size(kColours) + 1);
  // The pattern has varied detail, so it uses far more Huffman codes than a flat colour would.
  const auto& sample = images.back();  // the test pattern
  const auto bare = without_huffman_tables(sample);
  // Proves that at least one table was really removed, without which the comparison below would
  // show nothing.
  ASSERT_LT(bare.size(), sample.size());
  const auto with = decode(sample);
  const auto without = decode(bare);
  ASSERT_TRUE(with) << with.error().message;
  ASSERT_TRUE(without) << without.error().message;
  // Equal pixels are possible because this sample was encoded with the standard tables. One with
  // optimised tables would decode differently without them.
  EXPECT_EQ(without->rgba, with->rgba);
}

TEST(MotionJpeg, DamagedSamplesAreRefused) {
  if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& images = sample_images(false);
  ASSERT_EQ(images.size(), std::size(kColours) + 1);
  const auto& sample = images.back();
  // Leaves more than 200 bytes after the cut below, so the truncated copy still holds data.
  ASSERT_GT(sample.size(), 400u);
  const samples::Bytes truncated(sample.begin(), sample.begin() + long(sample.size() - 200));
  samples::Bytes not_jpeg = sample;
  not_jpeg[0] = 0;
  samples::Bytes bad_table = sample;
  for (std::size_t i = 2; i + 1 < bad_table.size(); ++i)
    if (bad_table[i] == 0xFF && bad_table[i + 1] == 0xDB) {  // quantisation table length
      // Sets the high byte of the segment length, which then claims at least 65280 bytes.
      bad_table[i + 2] = 0xFF;
      break;
    }
  const samples::Bytes* damaged[] = {&truncated, &not_jpeg, &bad_table};
  for (const samples::Bytes* bytes : damaged) {
    const auto r = decode(*bytes);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, JpegError::Kind::Failed);
    EXPECT_FALSE(r.error().message.empty());
  }
  // Empty input is refused too. Only the refusal is checked here, not its kind.
  EXPECT_FALSE(decode({}));
}

TEST(MotionJpeg, OversizedHeadersAreRefusedBeforeDecoding) {
  if (!samples::ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  const auto& images = sample_images(false);
  ASSERT_FALSE(images.empty());
  const auto& sample = images[0];
  // Patches a copy of a good sample, so only the header's size changes while the scan still
  // belongs to a 48x32 picture.
  auto with_size = [&](std::uint16_t w, std::uint16_t h) {
    samples::Bytes b = sample;
    for (std::size_t i = 2; i + 9 < b.size(); ++i)
      if (b[i] == 0xFF && b[i + 1] == 0xC0) {  // baseline frame header
        // Length and precision come first in the frame header, then height before width, both
        // big-endian: a width of 8193 is written as 20 01.
        b[i + 5] = std::uint8_t(h >> 8), b[i + 6] = std::uint8_t(h);
        b[i + 7] = std::uint8_t(w >> 8), b[i + 8] = std::uint8_t(w);
        break;
      }
    return b;
  };
  // 65000 x 65000 is 4,225,000,000 pixels. At four bytes each the total no longer fits 32 bits.
  const auto huge = decode(with_size(65000, 65000));
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().kind, JpegError::Kind::TooLarge);
  EXPECT_EQ(huge.error().message, "picture too large");
  // 8193 x 8192 is one column past the limit.
  const auto over = decode(with_size(8193, 8192));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, JpegError::Kind::TooLarge);
}

}  // namespace mjpeg_decode_test
}  // namespace dravelin::video::mjpeg
