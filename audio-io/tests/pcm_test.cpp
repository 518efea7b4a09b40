/*
 * Checks the conversion between raw PCM bytes and per-channel float samples in both directions,
 * mostly through tables of inputs and exact expected results. On the decode side, interleaved
 * bytes plus a layout become one float vector per channel. On the encode side, dither_states
 * builds one generator per output channel, quantize draws on it to turn a float into an integer,
 * and write_dithered interleaves the results into an OutputSink. That generator state is changed
 * by use, so a test that expects fixed numbers has to start from fresh states and consume samples
 * in order. The small byte helpers at the top build inputs and expected output independently of
 * the code under test.
 */
#include "audio_io/pcm.hpp"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>

#include "audio_test_support.hpp"
#include "common/arith.hpp"

namespace dravelin::audio_io {
namespace {

using test::ByteList;
using test::kInf;
using test::kNaN;

// Each cast to std::uint8_t keeps just the low 8 bits of the shifted pattern, so the result is
// little-endian whatever the host's byte order. For example, 1.5f is 0x3FC00000 and gives 00 00 C0
// 3F.
ByteList f32_le(float v) {
  const auto u = std::bit_cast<std::uint32_t>(v);
  return {std::uint8_t(u), std::uint8_t(u >> 8), std::uint8_t(u >> 16), std::uint8_t(u >> 24)};
}
ByteList f64_le(double v) {
  const auto u = std::bit_cast<std::uint64_t>(v);
  ByteList out;
  for (int i = 0; i < 8; ++i) out.push_back(std::uint8_t(u >> (8 * i)));
  return out;
}
// Takes its argument by value, so the caller's list stays untouched. It turns the little-endian
// helpers' output into big-endian for a single value; a list of several values must be reversed
// value by value, or their order would flip too.
ByteList reversed(ByteList b) { return ByteList(b.rbegin(), b.rend()); }

// The expected samples are planar: the outer vector has one entry per channel, the inner one an
// entry per frame. A limit of 100 is above the frame count of the cases that use it, so it cuts
// nothing there.
struct DecodeCase {
  const char* name;
  ByteList data;
  PcmLayout layout;
  std::uint16_t channels;
  std::uint64_t limit;
  std::vector<std::vector<float>> expected;
};

// Integer samples are divided by 2^(bits-1). For 24-bit LE, FF FF 7F is 0x7FFFFF = 8388607, giving
// 8388607/8388608, while 00 00 80 is the most negative value and gives exactly -1. Unsigned 8-bit
// is centred on 0x80 first, so 0xFF becomes 127/128. In the trailing-bytes case a frame is 4
// bytes, so 10 bytes hold two frames and the last two bytes are dropped. Empty stereo data still
// yields two channels, both empty.
TEST(DecodeInterleaved, ConvertsEveryLayout) {
  const PcmLayout u8{.is_float = false, .big_endian = false, .is_unsigned = true, .bytes = 1};
  // Fields left out keep PcmLayout's defaults, which the expected values below show to be signed,
  // little-endian integers. Changing those defaults would change what these cases test.
  const PcmLayout s16le{.bytes = 2};
  const PcmLayout s16be{.big_endian = true, .bytes = 2};
  const PcmLayout s24le{.bytes = 3};
  const PcmLayout s24be{.big_endian = true, .bytes = 3};
  const PcmLayout s32le{.bytes = 4};
  const PcmLayout f32le{.is_float = true, .bytes = 4};
  const PcmLayout f32be{.is_float = true, .big_endian = true, .bytes = 4};
  const PcmLayout f64le{.is_float = true, .bytes = 8};
  // This width and the 5-byte integer below have no conversion, yet decoding succeeds and yields
  // silence instead of an error. The test bytes 00 3C would be 1.0 as a half-precision float, so a
  // result of 0 shows they are not interpreted.
  const PcmLayout f16{.is_float = true, .bytes = 2};
  const PcmLayout s40{.bytes = 5};
  auto cat = [](std::initializer_list<ByteList> parts) {
    ByteList out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // clang-format off
  const std::vector<DecodeCase> cases = {
      {"unsigned 8-bit", {0x80, 0x00, 0xFF}, u8, 1, 100, {{0.0f, -1.0f, 127.0f / 128.0f}}},
      {"16-bit LE", {0x00, 0x80, 0xFF, 0x7F, 0x01, 0x00}, s16le, 1, 100,
       {{-1.0f, 32767.0f / 32768.0f, 1.0f / 32768.0f}}},
      {"16-bit BE", {0x80, 0x00, 0x00, 0x01}, s16be, 1, 100, {{-1.0f, 1.0f / 32768.0f}}},
      {"24-bit LE", {0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0xFF, 0xFF, 0xFF}, s24le, 1, 100,
       {{8388607.0f / 8388608.0f, -1.0f, -1.0f / 8388608.0f}}},
      {"24-bit LE stereo, the last sample ending the data", {0x00, 0x00, 0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x20,
       0xFF, 0xFF, 0xFF}, s24le, 2, 100, {{0.5f, 0.25f}, {-0.5f, -1.0f / 8388608.0f}}},
      {"24-bit BE", {0x80, 0x00, 0x00, 0x00, 0x00, 0x01}, s24be, 1, 100, {{-1.0f, 1.0f / 8388608.0f}}},
      {"32-bit LE", {0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x40}, s32le, 1, 100, {{-1.0f, 0.5f}}},
      {"float LE keeps values beyond full scale; non-finite become 0",
       cat({f32_le(1.5f), f32_le(kNaN), f32_le(kInf), f32_le(-kInf), f32_le(-0.25f)}), f32le, 1, 100,
       {{1.5f, 0.0f, 0.0f, 0.0f, -0.25f}}},
      {"float BE", cat({reversed(f32_le(0.75f)), reversed(f32_le(kNaN))}), f32be, 1, 100, {{0.75f, 0.0f}}},
      {"double LE rounds to single", cat({f64_le(0.5), f64_le(1.0 / 3.0), f64_le(std::nan(""))}), f64le, 1, 100,
       {{0.5f, float(1.0 / 3.0), 0.0f}}},
      {"float of another width is 0", {0x00, 0x3C}, f16, 1, 100, {{0.0f}}},
      {"integers wider than 4 bytes are 0", {1, 2, 3, 4, 5}, s40, 1, 100, {{0.0f}}},
      {"stereo interleaving; trailing bytes ignored",
       {0x00, 0x40, 0x00, 0xC0, 0x00, 0x20, 0x00, 0xE0, 0x11, 0x22}, s16le, 2, 100,
       {{0.5f, 0.25f}, {-0.5f, -0.25f}}},
      {"frame limit", {0x00, 0x40, 0x00, 0x20, 0x00, 0x10}, s16le, 1, 2, {{0.5f, 0.25f}}},
      {"empty data", {}, s16le, 2, 100, {{}, {}}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = pcm::decode_interleaved(c.data, c.layout, c.channels, c.limit);
    ASSERT_TRUE(r.has_value()) << r.error().to_string();
    // Compares floats exactly, which works because the expected values are computed to the same
    // single-precision result. A NaN that slipped through would fail here, since NaN is unequal to
    // everything.
    EXPECT_EQ(*r, c.expected);
  }
}

TEST(DecodeInterleaved, RefusesZeroSizedFrames) {
  // The data is not empty, so the refusal can come only from the frame size.
  const ByteList data(16, 0);
  // Zero channels or zero bytes per sample each make a frame 0 bytes long, which leaves no way to
  // derive a frame count from the data length.
  for (auto [channels, bytes] : {std::pair<std::uint16_t, std::uint16_t>{0, 2}, {2, 0}}) {
    auto r = pcm::decode_interleaved(data, PcmLayout{.bytes = bytes}, channels, 100);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AudioIoError::malformed("zero-sized sample frame"));
  }
}

TEST(DecodeInterleaved, RefusesMoreThanTheDecodeLimitBeforeAllocating) {
  // 2^30 + 1 one-byte samples in untouched zero pages: the check must come
  // before any sample is read or any channel allocated.
  const std::size_t n = std::size_t(kDecodeLimit) + 1;
  // An anonymous read-only mapping gives a span of over 1 GiB without committing memory for it up
  // front; a ByteList of that size would have to be filled.
  void* p = ::mmap(nullptr, n, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  const std::span<const std::uint8_t> data(static_cast<const std::uint8_t*>(p), n);
  // With kU64Max as the caller's limit, no frames are trimmed, so the built-in decode limit is
  // what refuses the input. The mapping is released before the assertions because a failing ASSERT
  // returns from the test at once.
  auto r = pcm::decode_interleaved(data, PcmLayout{.is_unsigned = true, .bytes = 1}, 1, kU64Max);
  ::munmap(p, n);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AudioIoError::Kind::TooLarge);
  EXPECT_EQ(r.error().to_string(), "audio too large: 1073741825 samples exceeds the 1073741824-sample decode limit");
}

// Rows with two faults fix which error wins: 0 channels at rate 0 reports the channels, and so
// does 65536 channels at rate 0. 65535 channels, the largest count that fits 16 bits, is still
// accepted.
TEST(CheckLayout, RefusesUnwritableLayoutsInOrder) {
  struct Case {
    std::size_t channels;
    std::uint32_t rate;
    const char* error;  // nullptr: accepted
  };
  // clang-format off
  const Case cases[] = {
      {0, 0, "buffer has no channels"}, {0, 48000, "buffer has no channels"},
      {65536, 0, "too many channels"},  {1, 0, "sample rate is 0"},
      {65535, 1, nullptr},              {1, 48000, nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    auto r = pcm::check_layout(c.channels, c.rate);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << c.channels;
      continue;
    }
    ASSERT_FALSE(r.has_value()) << c.channels;
    EXPECT_EQ(r.error(), AudioIoError::encode(c.error));
  }
}

TEST(CommonFrames, RefusesChannelsOfUnequalLength) {
  AudioBuffer b{{std::vector<float>(100), std::vector<float>(80)}, 48000};
  auto r = pcm::common_frames(b);
  ASSERT_FALSE(r.has_value());
  // Channels are numbered from 1 in the message, so index 1 appears as channel 2.
  EXPECT_EQ(r.error().to_string(),
            "audio encode failed: channels differ in length: channel 2 has 80 samples, channel 1 has 100");
  b.channels[1].resize(100);
  EXPECT_EQ(pcm::common_frames(b), 100u);
  // A buffer without channels counts as 0 frames here and is not an error; refusing it is left to
  // check_layout.
  EXPECT_EQ(pcm::common_frames(AudioBuffer{}), 0u);
}

// Pins the seeds, because changing them would change every dithered output. Channel 0 starts from
// the XOR of the two constants below. Channel 1's value equals the first constant doubled modulo
// 2^64, 0xA36A9465A325DA06, XORed with the second. Widths outside 2 to 32 are pulled to the nearer
// end, as 1 and 40 show.
TEST(DitherStates, FixedSeedsPerChannelAndClampedWidth) {
  const auto s = pcm::dither_states(16, true, 3);
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(s[0].state, 0xD1B54A32D192ED03ULL ^ 0x9E3779B97F4A7C15ULL);
  EXPECT_EQ(s[0].state, 0x4F82338BAED89116ULL);
  EXPECT_EQ(s[1].state, 0x3D5DEDDCDC6FA613ULL);
  for (const auto& d : s) {
    EXPECT_EQ(d.bits, 16u);
    EXPECT_TRUE(d.dither);
  }
  EXPECT_EQ(pcm::dither_states(1, false, 1)[0].bits, 2u);
  EXPECT_EQ(pcm::dither_states(40, false, 1)[0].bits, 32u);
  EXPECT_FALSE(pcm::dither_states(24, false, 1)[0].dither);
  EXPECT_TRUE(pcm::dither_states(24, false, 0).empty());
}

// Each call to next() advances the state, so these three expectations depend on their order.
TEST(DitherStates, GeneratorDrawsMatchTheFixedSequence) {
  auto s = pcm::dither_states(16, true, 1)[0];
  EXPECT_DOUBLE_EQ(s.next(), 0.18159622976583312);
  EXPECT_DOUBLE_EQ(s.next(), 0.23349241455661218);
  EXPECT_DOUBLE_EQ(s.next(), 0.9879424355008606);
}

// The sample is scaled by 2^(bits-1), rounded, then clamped. At 16 bits, 1.0 scales to 32768 and
// clamps to 32767. 0x1p-16f scales to 0.5 and gives 1, its negative gives -1, so halves round away
// from zero; 0x1p-17f scales to 0.25 and gives 0. NaN becomes 0, but infinities clamp to full
// scale, unlike in float output, where they become 0.
TEST(Quantize, ScalesRoundsAndClampsWithoutDither) {
  struct Case {
    std::uint32_t bits;
    float sample;
    std::int32_t expected;
  };
  const Case cases[] = {
      {16, 1.0f, 32767},     {16, -1.0f, -32768},  {16, 0.5f, 16384},      {16, 1.5f, 32767},
      {16, -7.0f, -32768},   {16, 0x1p-16f, 1},    {16, -0x1p-16f, -1},    {16, 0x1p-17f, 0},
      {16, kNaN, 0},         {16, kInf, 32767},    {16, -kInf, -32768},    {24, 1.0f, 8388607},
      {24, -1.0f, -8388608}, {24, 0.25f, 2097152}, {32, 1.0f, 2147483647}, {32, -1.0f, -2147483647 - 1},
      {2, 1.0f, 1},          {2, -1.0f, -2},
  };
  for (const auto& c : cases) {
    pcm::DitherState st = pcm::dither_states(c.bits, false, 1)[0];
    EXPECT_EQ(pcm::quantize(st, c.sample), c.expected) << c.bits << " bits, sample " << c.sample;
  }
}

TEST(Quantize, DitherFollowsTheFixedSequencePerChannel) {
  // 0.25 at 16 bits is 8192 plus triangular noise from each channel's own generator.
  const std::vector<std::vector<std::int32_t>> expected = {
      {8192, 8192, 8192, 8191, 8192, 8192, 8192, 8192, 8192, 8193, 8191, 8191},
      {8192, 8192, 8192, 8193, 8193, 8193, 8192, 8193, 8192, 8192, 8192, 8192},
  };
  auto states = pcm::dither_states(16, true, 2);
  // Each channel's 12 draws run to the end before the next channel starts. The results still match
  // because the generators are separate, so interleaving the channels would give the same numbers.
  for (std::size_t c = 0; c < 2; ++c) {
    std::vector<std::int32_t> got;
    for (int i = 0; i < 12; ++i) got.push_back(pcm::quantize(states[c], 0.25f));
    EXPECT_EQ(got, expected[c]) << "channel " << c;
  }
}

// The seed is fixed, so this statistical check gives the same result on each run and cannot fail
// by chance. The 0.01 tolerance allows 2000 of the 200000 samples to deviate from the expected
// share.
TEST(Quantize, DitheredSilenceStaysWithinOneStepAndAveragesZero) {
  auto st = pcm::dither_states(16, true, 1)[0];
  std::map<std::int32_t, int> histogram;
  long long sum = 0;
  constexpr int kN = 200000;
  for (int i = 0; i < kN; ++i) {
    const auto v = pcm::quantize(st, 0.0f);
    ++histogram[v];
    sum += v;
  }
  for (const auto& [v, count] : histogram) EXPECT_TRUE(v >= -1 && v <= 1) << v;
  // Triangular noise of +-1 LSB rounds to 0 three times in four.
  EXPECT_NEAR(double(histogram[0]) / kN, 0.75, 0.01);
  EXPECT_NEAR(double(sum) / kN, 0.0, 0.01);
}

// The states are taken by reference so that the caller sees them advanced afterwards. The frame
// count is passed apart from the channel vectors, which lets a test ask for more frames than a
// channel holds. EXPECT is used because ASSERT cannot return from a function that yields a value.
ByteList write_to_memory(const std::vector<std::vector<float>>& channels, std::uint64_t frames,
                         std::vector<pcm::DitherState>& states, std::uint32_t bits, bool is_float, bool big_endian) {
  OutputSink sink = OutputSink::memory();
  std::vector<std::uint8_t> scratch;
  auto r = pcm::write_dithered(sink, scratch, channels, frames, states, bits, is_float, big_endian);
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  return sink.take_bytes();
}

// Dither is off, so the bytes follow from the scaling alone. At 24 bits, -0x1p-23f is -1, or FF FF
// FF in two's complement, and 0x1p-23f is 1, stored as 01 00 00 in little-endian.
TEST(WriteDithered, IntegerByteOrderAndWidths) {
  struct Case {
    const char* name;
    std::uint32_t bits;
    bool big_endian;
    std::vector<float> samples;
    ByteList expected;
  };
  const Case cases[] = {
      {"24-bit LE", 24, false, {-0x1p-23f, 0x1p-23f}, {0xFF, 0xFF, 0xFF, 0x01, 0x00, 0x00}},
      {"24-bit BE", 24, true, {0x1p-23f, -1.0f}, {0x00, 0x00, 0x01, 0x80, 0x00, 0x00}},
      {"16-bit LE", 16, false, {1.0f, -1.0f}, {0xFF, 0x7F, 0x00, 0x80}},
      {"16-bit BE", 16, true, {1.0f, 0.5f}, {0x7F, 0xFF, 0x40, 0x00}},
      {"32-bit LE", 32, false, {-1.0f}, {0x00, 0x00, 0x00, 0x80}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto states = pcm::dither_states(c.bits, false, 1);
    EXPECT_EQ(write_to_memory({c.samples}, c.samples.size(), states, c.bits, false, c.big_endian), c.expected);
  }
}

// Float output is neither clamped nor dithered: the same bytes are wanted with the dither flag on
// and off. Comparing bytes also requires that -inf becomes positive zero, since -0.0f would have
// its sign bit set.
TEST(WriteDithered, FloatOutputKeepsOverrangeValuesAndZeroesNonFinite) {
  const std::vector<float> in = {1.5f, -3.0f, kNaN, kInf, -kInf, 0.25f};
  const std::vector<float> expected = {1.5f, -3.0f, 0.0f, 0.0f, 0.0f, 0.25f};
  for (bool big_endian : {false, true}) {
    ByteList want;
    for (float v : expected) {
      auto b = f32_le(v);
      if (big_endian) b = reversed(b);
      want.insert(want.end(), b.begin(), b.end());
    }
    for (bool dither : {false, true}) {
      auto states = pcm::dither_states(32, dither, 1);
      EXPECT_EQ(write_to_memory({in}, in.size(), states, 32, true, big_endian), want)
          << "big endian " << big_endian << ", dither " << dither;
    }
  }
}

// The number of states, not of channel vectors, sets the output channel count. Three states with
// two vectors give three samples per frame: 0.5, 0.25 and 0 as 00 40, 00 20, 00 00, then 0.5 and
// two silent samples. With no states, nothing is written.
TEST(WriteDithered, MissingOrShortChannelsAreSilenceAndExtraOnesIgnored) {
  auto states = pcm::dither_states(16, false, 3);
  // Channel 1 is shorter than the frame count; channel 2 is missing.
  const auto bytes = write_to_memory({{0.5f, 0.5f}, {0.25f}}, 2, states, 16, false, false);
  EXPECT_EQ(bytes, (ByteList{0x00, 0x40, 0x00, 0x20, 0x00, 0x00, 0x00, 0x40, 0x00, 0x00, 0x00, 0x00}));
  auto one = pcm::dither_states(16, false, 1);
  EXPECT_EQ(write_to_memory({{0.5f}, {0.25f}, {1.0f}}, 1, one, 16, false, false), (ByteList{0x00, 0x40}));
  std::vector<pcm::DitherState> none;
  EXPECT_TRUE(write_to_memory({{0.5f}}, 1, none, 16, false, false).empty());
}

// Lets callers stream in pieces: 3000 then 7000 frames must give the same bytes as 10000 at once.
// This holds only if the same states are passed on, since fresh ones would restart the noise at
// frame 3000. The two channels carry different signals, so swapped channels would show.
TEST(WriteDithered, SplitCallsContinueTheDitherAndMatchOneCall) {
  std::vector<std::vector<float>> in(2, std::vector<float>(10000));
  for (std::size_t i = 0; i < 10000; ++i) {
    in[0][i] = float(std::sin(double(i) * 0.01) * 0.7);
    in[1][i] = float(std::cos(double(i) * 0.013) * 0.3);
  }
  auto whole_states = pcm::dither_states(24, true, 2);
  const auto whole = write_to_memory(in, 10000, whole_states, 24, false, false);
  ASSERT_EQ(whole.size(), 10000u * 2 * 3);

  auto states = pcm::dither_states(24, true, 2);
  OutputSink sink = OutputSink::memory();
  std::vector<std::uint8_t> scratch;
  std::vector<std::span<const float>> first = {std::span(in[0]).first(3000), std::span(in[1]).first(3000)};
  std::vector<std::span<const float>> second = {std::span(in[0]).subspan(3000), std::span(in[1]).subspan(3000)};
  ASSERT_TRUE(pcm::write_dithered(sink, scratch, std::span<const std::span<const float>>(first), 3000, states, 24,
                                  false, false));
  ASSERT_TRUE(pcm::write_dithered(sink, scratch, std::span<const std::span<const float>>(second), 7000, states, 24,
                                  false, false));
  EXPECT_EQ(sink.bytes(), whole);
  // Equal end states show that both ways used up the same number of draws, so a later write would
  // also continue identically.
  EXPECT_EQ(states, whole_states);
  // The scratch list never holds more than one chunk of frames.
  EXPECT_LE(scratch.capacity(), pcm::kChunkFrames * 2 * 3 * 2);
}

TEST(WriteDithered, ReportsSinkErrors) {
  test::TempDir dir;
  auto sink = OutputSink::create_file(dir.path() / "out.raw");
  ASSERT_TRUE(sink.has_value());
  // The write amounts to 400000 frames * 2 channels * 2 bytes = 1600000 bytes, far above this
  // 65536-byte limit.
  test::FileSizeLimit limit(64 << 10);
  // More than the file buffer holds, so the failing system write happens here.
  std::vector<std::vector<float>> in(2, std::vector<float>(400000, 0.1f));
  auto states = pcm::dither_states(16, false, 2);
  std::vector<std::uint8_t> scratch;
  auto r = pcm::write_dithered(*sink, scratch, in, 400000, states, 16, false, false);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind, AudioIoError::Kind::Io);
  // The system text is taken from the error code instead of being spelled out, because its wording
  // depends on the platform.
  EXPECT_EQ(r.error().to_string(), "audio write failed: " + std::make_error_code(std::errc::file_too_large).message());
}

}  // namespace
}  // namespace dravelin::audio_io
