// The streaming bounce writers: AIFF/AIFF-C and FLAC headers as written,
// their final sizes, exact samples through a decode, the capacity checks
// and the refusals.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "audio_io/bounce_writer.hpp"
#include "audio_io/flac.hpp"

namespace dravelin::audio_io {
namespace bounce_writer_test {

using Bytes = std::vector<std::uint8_t>;

// Reads four bytes as one big-endian number without a bounds check, so the caller must know that
// at + 3 lies inside the buffer.
std::uint32_t be32(const Bytes& b, std::size_t at) {
  return std::uint32_t(b[at]) << 24 | std::uint32_t(b[at + 1]) << 16 | std::uint32_t(b[at + 2]) << 8 | b[at + 3];
}
std::string id(const Bytes& b, std::size_t at, std::size_t n = 4) {
  return std::string(reinterpret_cast<const char*>(b.data() + at), n);
}

// Runs a writer over the channels in blocks of `block` frames; the bytes.
Bytes stream(FileFormat format, BitDepth depth, bool dither, const std::vector<std::vector<float>>& channels,
             std::uint32_t rate = 48000, std::size_t block = 1000) {
  EncodeOptions o;
  o.format = format;
  o.bit_depth = depth;
  o.dither = dither;
  auto w = bounce::open_writer(OutputSink::memory(), o, channels.size(), rate, std::nullopt);
  // The function returns a value, so the fatal ASSERT macros cannot be used here; a failed open is
  // recorded as a test failure and yields no bytes.
  EXPECT_TRUE(w) << (w ? "" : w.error().message);
  if (!w) return {};
  const std::size_t frames = channels.empty() ? 0 : channels[0].size();
  std::vector<std::vector<float>> part(channels.size());
  // The last block may be short: 10,000 frames in blocks of 777 are twelve full writes (9,324
  // frames) and one of 676.
  for (std::size_t at = 0; at < frames; at += block) {
    const std::size_t n = std::min(block, frames - at);
    for (std::size_t c = 0; c < channels.size(); ++c)
      part[c].assign(channels[c].begin() + std::ptrdiff_t(at), channels[c].begin() + std::ptrdiff_t(at + n));
    auto r = w->write_frames(part, n);
    EXPECT_TRUE(r) << (r ? "" : r.error().message);
  }
  // Finishing uses up the writer and hands back its sink, from which the bytes are taken, so no
  // frames can be written after this point.
  auto sink = std::move(*w).finish();
  EXPECT_TRUE(sink);
  return sink ? sink->take_bytes() : Bytes{};
}

std::vector<std::vector<float>> ramp(std::size_t channels, std::size_t frames) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  // The values run from -1000/1024 to 999/1024, so nothing clips. The conversion to int comes
  // before the subtraction because an unsigned result could not go negative. Channel 0 starts at
  // -1000/1024 and channel 1 at (1001 - 1000)/1024, which keeps the channels distinct and would
  // expose a swap.
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i) out[c][i] = float(int((i * 37 + c * 1001) % 2000) - 1000) / 1024.0f;
  return out;
}

// The FLAC frames of a stream: (frame number, samples per channel) read
// from each frame header, found by walking from one sync code to the next
// whose header CRC-8 checks.
std::vector<std::pair<std::uint64_t, std::uint32_t>> flac_frames(const Bytes& b) {
  std::vector<std::pair<std::uint64_t, std::uint32_t>> out;
  // Frames begin at byte 42 when STREAMINFO is the only metadata block: 4 bytes of marker, 4 of
  // block header and 34 of body.
  for (std::size_t at = 42; at + 8 < b.size(); ++at) {
    // The mask drops the lowest bit, which tells fixed from variable block size. The high nibble 7
    // means the block size is stored as 16 bits at the end of the header, the one form this walker
    // reads.
    if (b[at] != 0xFF || (b[at + 1] & 0xFE) != 0xF8 || (b[at + 2] >> 4) != 7) continue;
    std::size_t p = at + 4;
    std::uint64_t number = b[p];  // frame numbers below 128 take one byte here
    if (number >= 0x80) continue;
    ++p;
    // The header stores the block size minus one, so 4,096 samples appear as 0x0FFF and 1,808 as
    // 0x070F.
    const std::uint32_t size = (std::uint32_t(b[p]) << 8 | b[p + 1]) + 1;
    p += 2;
    const std::uint32_t rate_code = b[at + 2] & 0x0F;
    // Rate code 12 adds one byte to the header, and codes 13 and 14 add two. Without these steps
    // the CRC would be looked for in the wrong place.
    if (rate_code == 12) p += 1;
    if (rate_code == 13 || rate_code == 14) p += 2;
    // The CRC covers the header from the sync code up to the byte before the CRC itself.
    // Compressed audio can contain the sync pattern by chance, and this check throws out nearly
    // all such matches.
    if (flac::crc8(std::span(b.data() + at, p - at)) != b[p]) continue;
    out.push_back({number, size});
  }
  return out;
}

// The offsets add up as 12 bytes of FORM header, 26 of COMM, 16 up to the first sample and 9 of
// samples, which is 63, plus one pad byte. FORM counts 64 - 8 = 56, pad included, while SSND
// counts 8 + 9 = 17 without it.
TEST(AiffWriter, OddDataGetsAPadByteAndTheFinalSizes) {
  const Bytes b = stream(FileFormat::Aiff, BitDepth::Int24, false, {{0.5f, -0.5f, 0.25f}});
  ASSERT_EQ(b.size(), 64u);
  EXPECT_EQ(id(b, 0), "FORM");
  EXPECT_EQ(be32(b, 4), 56u);
  EXPECT_EQ(id(b, 8), "AIFF");
  EXPECT_EQ(be32(b, 22), 3u);  // sample frames
  EXPECT_EQ(id(b, 38), "SSND");
  EXPECT_EQ(be32(b, 42), 17u);
  EXPECT_EQ(b[54], 0x40);  // 0.5 as 24-bit big-endian: 0x400000
  EXPECT_EQ(b[63], 0);
  // The rate is an 80-bit extended float: exponent 0x400E is 16383 + 15, and the mantissa's top 16
  // bits, 0xBB80, are 48000.
  const Bytes rate(b.begin() + 28, b.begin() + 38);
  EXPECT_EQ(rate, (Bytes{0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}));
}

// COMM grows to 36 bytes: the 18 plain ones, 4 for the compression type, and a counted name of 1 +
// 12 bytes padded to 14. SSND therefore starts at 32 + 36 = 68 and the samples at 84.
TEST(AiffWriter, FloatIsAiffCWithBigEndianFloats) {
  const Bytes b = stream(FileFormat::Aiff, BitDepth::Float32, false, {{0.75f, -2.0f}});
  EXPECT_EQ(id(b, 8), "AIFC");
  EXPECT_EQ(id(b, 12), "FVER");
  EXPECT_EQ(be32(b, 20), 0xA2805140u);
  EXPECT_EQ(id(b, 24), "COMM");
  EXPECT_EQ(be32(b, 28), 36u);
  EXPECT_EQ(id(b, 50), "fl32");
  EXPECT_EQ(b[54], 12);
  EXPECT_EQ(id(b, 55, 12), "32-bit float");
  EXPECT_EQ(id(b, 68), "SSND");
  EXPECT_EQ(be32(b, 72), 16u);
  float v = 0;
  const std::uint32_t bits = be32(b, 84);
  std::memcpy(&v, &bits, 4);
  EXPECT_EQ(v, 0.75f);
  ASSERT_EQ(b.size(), 92u);
}

// Every format streamed in odd blocks decodes to exactly the quantised input.
TEST(BounceWriter, StreamsDecodeToTheExactSamples) {
  const auto input = ramp(2, 10000);
  const struct {
    FileFormat format;
    BitDepth depth;
  } cases[] = {{FileFormat::Wav, BitDepth::Int16},   {FileFormat::Wav, BitDepth::Int24},
               {FileFormat::Wav, BitDepth::Float32}, {FileFormat::Aiff, BitDepth::Int16},
               {FileFormat::Aiff, BitDepth::Int24},  {FileFormat::Aiff, BitDepth::Float32},
               {FileFormat::Flac, BitDepth::Int16},  {FileFormat::Flac, BitDepth::Int24}};
  for (const auto& c : cases) {
    const Bytes b = stream(c.format, c.depth, false, input, 48000, 777);
    auto decoded = decode(b, "");
    ASSERT_TRUE(decoded) << decoded.error().to_string();
    EXPECT_EQ(decoded->info.format, c.format);
    ASSERT_EQ(decoded->buffer.channels.size(), 2u);
    ASSERT_EQ(decoded->buffer.frames(), 10000u);
    // The ramp's steps of 1/1024 are exact at every depth.
    EXPECT_EQ(decoded->buffer.channels, input) << int(c.format) << " " << int(c.depth);
  }
}

// Input arrives 1,024 frames at a time, so the writer has to gather four writes for each FLAC
// block. The 8,192 case ends on a block boundary and must not produce an empty last frame.
TEST(FlacWriter, BlocksOf4096AndTheTotal) {
  const struct {
    std::size_t frames;
    std::vector<std::pair<std::uint64_t, std::uint32_t>> expected;
  } cases[] = {{10000, {{0, 4096}, {1, 4096}, {2, 1808}}}, {8192, {{0, 4096}, {1, 4096}}}};
  for (const auto& c : cases) {
    const Bytes b = stream(FileFormat::Flac, BitDepth::Int24, true, ramp(2, c.frames), 44100, 1024);
    EXPECT_EQ(flac_frames(b), c.expected) << c.frames;
    // STREAMINFO: total samples in the low 36 bits of bytes 21..25.
    const std::uint64_t total = (std::uint64_t(b[21] & 0x0F) << 32) | be32(b, 22);
    EXPECT_EQ(total, c.frames);
    // The high bit marks the last metadata block and type 0 is STREAMINFO, so the first frame
    // starts at byte 42 and the byte checked below is its fourth.
    EXPECT_EQ(b[4], 0x80);
    // Stereo 24-bit: channel assignment 1, sample size code 6.
    EXPECT_EQ(b[45], 0x1C);
  }
}

// The ramp is exact at 16 bits, so only dither can make the two outputs differ. The first check
// needs the noise to repeat from run to run; the second proves that it was added at all.
TEST(BounceWriter, DitheredBouncesOfTheSameAudioAreIdentical) {
  const auto input = ramp(3, 5000);
  for (const FileFormat f : {FileFormat::Wav, FileFormat::Aiff, FileFormat::Flac}) {
    const Bytes a = stream(f, BitDepth::Int16, true, input);
    const Bytes b = stream(f, BitDepth::Int16, true, input);
    EXPECT_EQ(a, b);
    EXPECT_NE(a, stream(f, BitDepth::Int16, false, input));
  }
}

TEST(BounceWriter, RefusalsAndCapacity) {
  auto open = [](FileFormat f, BitDepth d, std::size_t channels, std::uint32_t rate) {
    EncodeOptions o;
    o.format = f;
    o.bit_depth = d;
    return bounce::open_writer(OutputSink::memory(), o, channels, rate, std::nullopt);
  };
  // Each row breaks one rule at the time of opening, before any frame is written. The limits come
  // from field widths: 655,350 is 65,535 units of 10 Hz, and 32,768 is one more than a signed
  // 16-bit channel count can hold.
  const struct {
    FileFormat format;
    BitDepth depth;
    std::size_t channels;
    std::uint32_t rate;
    std::string message;
  } refused[] = {
      {FileFormat::Flac, BitDepth::Float32, 2, 48000, "FLAC cannot store 32-bit float samples"},
      {FileFormat::Flac, BitDepth::Int16, 9, 48000, "FLAC supports at most 8 channels, got 9"},
      {FileFormat::Flac, BitDepth::Int16, 2, 700000, "FLAC sample rate 700000 exceeds 655350 Hz"},
      {FileFormat::Aiff, BitDepth::Int16, 0, 48000, "buffer has no channels"},
      {FileFormat::Aiff, BitDepth::Int16, 32768, 48000, "too many channels for AIFF"},
      {FileFormat::Wav, BitDepth::Int16, 2, 0, "sample rate is 0"},
      {FileFormat::Ogg, BitDepth::Int16, 2, 48000, "encoding Ogg is not supported"},
  };
  for (const auto& c : refused) {
    auto w = open(c.format, c.depth, c.channels, c.rate);
    ASSERT_FALSE(w) << c.message;
    EXPECT_EQ(w.error().message, c.message);
  }
  // The FLAC total has 36 bits, so 2^36 - 1 is the last count that fits. In the stereo AIFF row
  // the frame count fits its 32-bit field, but 0x40000000 frames of 4 bytes make exactly 4 GiB of
  // data, one byte past what a 32-bit size can express.
  const struct {
    FileFormat format;
    std::size_t channels;
    std::uint64_t fits;
    std::uint64_t too_many;
    std::string message;
  } room[] = {
      {FileFormat::Flac, 2, (std::uint64_t{1} << 36) - 1, std::uint64_t{1} << 36, "too many frames for FLAC"},
      {FileFormat::Aiff, 1, 1000000, std::uint64_t{1} << 32, "too many frames for AIFF"},
      {FileFormat::Aiff, 2, 1000000, 0x40000000, "AIFF data exceeds 4 GiB"},
  };
  for (const auto& c : room) {
    auto w = open(c.format, BitDepth::Int16, c.channels, 48000);
    ASSERT_TRUE(w);
    EXPECT_TRUE(w->ensure_room(c.fits)) << c.message;
    auto r = w->ensure_room(c.too_many);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().message, c.message);
  }
}

}  // namespace bounce_writer_test
}  // namespace dravelin::audio_io
