/*
 * Tests the AIFF and AIFF-C reader, header writer and encoder against files built byte by byte in
 * memory. Small helpers assemble the FORM container and its COMM and SSND chunks, so a case can
 * break one field and leave the rest well formed. The read tests check the parsed header or the
 * exact error, the header tests check offsets and 32-bit size limits, and the encode tests check
 * output bytes and decode them again. The last test feeds cut and altered files to the reader and
 * decoder to check that the reported data range stays within the input.
 */
#include "audio_io/aiff.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "audio_io/audio_io.hpp"
#include "audio_test_support.hpp"

namespace dravelin::audio_io {
namespace {

using test::Builder;
using test::ByteList;
using test::get_be32;
using test::text_at;

// The FORM size counts the 4-byte type and the chunks, but not the 8 bytes of id and size in front
// of them.
ByteList form(std::string_view type, const ByteList& chunks) {
  return Builder{}.id("FORM").be(4 + chunks.size(), 4).id(type).raw(chunks).b;
}

// Builds an 80-bit extended float from raw parts, which allows values rate_to_extended cannot
// produce from an unsigned integer, such as negative or fractional rates. The top bit of sign_exp
// is the sign, the other 15 bits are the exponent biased by 16383, and the mantissa carries its
// leading 1 explicitly.
ByteList extended(std::uint16_t sign_exp, std::uint64_t mantissa) {
  return Builder{}.be(sign_exp, 2).be(mantissa, 8).b;
}
ByteList ext_rate(std::uint32_t rate) {
  const auto e = aiff::rate_to_extended(rate);
  return ByteList(e.begin(), e.end());
}

// The body is 2 + 4 + 2 + 10 = 18 bytes without a compression type and 24 with one. Channels and
// bits are signed so that negative counts can be written, and the casts keep their two's
// complement bits.
ByteList comm(std::int16_t channels, std::uint32_t frames, std::int16_t bits, const ByteList& rate,
              std::string_view compression = {}) {
  Builder b;
  b.be(std::uint16_t(channels), 2).be(frames, 4).be(std::uint16_t(bits), 2).raw(rate);
  if (!compression.empty()) b.id(compression).raw({0, 0});  // empty counted name, padded
  return b.b;
}

// The body starts with the offset and a zero block size, 4 bytes each. The offset is then backed
// by that many zero bytes, so data really begins where the field says.
ByteList ssnd(const ByteList& data, std::uint32_t offset = 0) {
  return Builder{}.be(offset, 4).be(0, 4).zeros(offset).raw(data).b;
}

PcmHeader read_aiff_header(const ByteList& file) {
  auto r = aiff::read(file);
  // The message is evaluated only when the check fails, so error() is not called on a result that
  // holds a value.
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  if (!r || !std::holds_alternative<PcmHeader>(*r)) {
    // A fatal assertion cannot be used in a function that returns a value, so the failure is
    // recorded and an empty header returned, which lets the calling test carry on.
    ADD_FAILURE() << "no header";
    return {};
  }
  return std::get<PcmHeader>(*r);
}

// For 44100 the exponent is 0x400E - 0x3FFF = 15, and the mantissa starts with 0xAC44, which is
// 44100 itself because its top bit is already set. The rate 1 needs its single bit moved to the
// top, giving 0x80. Zero has no leading 1 and is all zero bytes.
TEST(AiffRate, ExtendedFloatBytes) {
  const std::pair<std::uint32_t, ByteList> cases[] = {
      {44100, {0x40, 0x0E, 0xAC, 0x44, 0, 0, 0, 0, 0, 0}},
      {48000, {0x40, 0x0E, 0xBB, 0x80, 0, 0, 0, 0, 0, 0}},
      {0, ByteList(10, 0)},
      {1, {0x3F, 0xFF, 0x80, 0, 0, 0, 0, 0, 0, 0}},
      {0xFFFFFFFF, {0x40, 0x1E, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}},
  };
  for (const auto& [rate, bytes] : cases) {
    EXPECT_EQ(ext_rate(rate), bytes) << rate;
    // Exact comparison works because a double holds any 32-bit integer without rounding.
    EXPECT_EQ(aiff::extended_to_double(aiff::rate_to_extended(rate)), double(rate));
  }
}

// An empty file, a cut id, a cut form type, another form type and another container must all give
// the same error, so a truncated start is not reported differently from a foreign file.
TEST(AiffRead, RefusesWhatIsNotAnAiffForm) {
  const ByteList cases[] = {{},
                            Builder{}.id("FOR").b,
                            Builder{}.id("FORM").be(4, 4).id("AIF").b,
                            Builder{}.id("FORM").be(4, 4).id("8SVX").b,
                            Builder{}.id("RIFF").be(4, 4).id("AIFF").b};
  for (const auto& c : cases) {
    auto r = aiff::read(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AudioIoError::malformed("not an AIFF/AIFF-C file"));
  }
}

TEST(AiffRead, CodingsAndLayouts) {
  // 24 bytes divide evenly by the sample widths 1, 2, 3, 4 and 8, so one block serves all the
  // cases, and each frame count matches it exactly.
  const ByteList data(24, 0);
  struct Case {
    const char* name;
    ByteList file;
    SampleFormat format;
    PcmLayout layout;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"AIFF 16-bit", form("AIFF", Builder{}.chunk_be("COMM", comm(2, 6, 16, ext_rate(44100))).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Int16, {.big_endian = true, .bytes = 2}},
      {"AIFF 8-bit is signed", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 24, 8, ext_rate(8000))).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Int8, {.big_endian = true, .bytes = 1}},
      {"AIFF 20-bit takes 3 bytes",
       form("AIFF", Builder{}.chunk_be("COMM", comm(1, 8, 20, ext_rate(8000))).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Int24, {.big_endian = true, .bytes = 3}},
      {"AIFC NONE", form("AIFC", Builder{}.chunk_be("COMM", comm(1, 6, 32, ext_rate(8000), "NONE")).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Int32, {.big_endian = true, .bytes = 4}},
      {"AIFC twos", form("AIFC", Builder{}.chunk_be("COMM", comm(1, 12, 16, ext_rate(8000), "twos")).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Int16, {.big_endian = true, .bytes = 2}},
      {"AIFC sowt is little-endian",
       form("AIFC", Builder{}.chunk_be("COMM", comm(1, 12, 16, ext_rate(8000), "sowt")).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Int16, {.big_endian = false, .bytes = 2}},
      {"AIFC fl32", form("AIFC", Builder{}.chunk_be("COMM", comm(1, 6, 0, ext_rate(8000), "fl32")).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Float32, {.is_float = true, .big_endian = true, .bytes = 4}},
      {"AIFC FL32", form("AIFC", Builder{}.chunk_be("COMM", comm(1, 6, 16, ext_rate(8000), "FL32")).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Float32, {.is_float = true, .big_endian = true, .bytes = 4}},
      {"AIFC fl64", form("AIFC", Builder{}.chunk_be("COMM", comm(1, 3, 0, ext_rate(8000), "fl64")).chunk_be("SSND", ssnd(data)).b),
       SampleFormat::Float64, {.is_float = true, .big_endian = true, .bytes = 8}},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmHeader h = read_aiff_header(c.file);
    EXPECT_EQ(h.info.format, FileFormat::Aiff);
    EXPECT_EQ(h.info.sample_format, c.format);
    EXPECT_EQ(h.layout, c.layout);
    EXPECT_FALSE(h.info.bwf.has_value());
  }
}

TEST(AiffRead, DeclinesUnknownCompression) {
  const ByteList file =
      form("AIFC",
           Builder{}.chunk_be("COMM", comm(1, 6, 16, ext_rate(8000), "ulaw")).chunk_be("SSND", ssnd(ByteList(6, 0))).b);
  auto r = aiff::read(file);
  // An unknown compression is a successful result holding Declined, not an error, so callers have
  // to check which alternative they got.
  ASSERT_TRUE(r.has_value());
  EXPECT_TRUE(std::holds_alternative<Declined>(*r));
}

// 22050.5 tells the rounding modes apart: half away from zero gives 22051, while half to even
// would give 22050. The last case is the highest rate accepted, as 10000001 is refused in
// ErrorsForBrokenHeaders.
TEST(AiffRead, RatesAreRoundedHalfAwayFromZero) {
  const std::pair<double, std::uint32_t> cases[] = {
      {44100.4, 44100}, {22050.5, 22051}, {1.0, 1}, {10000000.0, 10000000}};
  for (auto [rate, expected] : cases) {
    int e = 0;
    const double m = std::frexp(rate, &e);  // rate = m * 2^e, m in [0.5, 1)
    // Scaling m by 2^64 puts its leading 1 in the top bit, as the format needs. The mantissa then
    // stands for 2m, so the exponent is one lower than the bias suggests: 16382 + e. For 1.0, m is
    // 0.5 and e is 1, giving 16383. A double has 53 significant bits, so nothing is lost.
    const auto mantissa = std::uint64_t(std::ldexp(m, 64));
    const ByteList file =
        form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, extended(std::uint16_t(16382 + e), mantissa))).b);
    EXPECT_EQ(read_aiff_header(file).info.sample_rate, expected) << rate;
  }
}

// Offsets are sums of the 12-byte FORM header, the 26-byte COMM chunk and 16 bytes of SSND header,
// offset and block size. The frame count is the smaller of what COMM declares and what the data
// holds: 22 bytes of 16-bit stereo make 22 / 4 = 5 whole frames, though data_len stays 22.
TEST(AiffRead, DataLengthFramesAndOffset) {
  struct Case {
    const char* name;
    ByteList file;
    std::uint64_t data_offset;
    std::uint64_t data_len;
    std::uint64_t frames;
  };
  const ByteList c16 = Builder{}.chunk_be("COMM", comm(2, 100, 16, ext_rate(8000))).b;  // 26 bytes
  const std::vector<Case> cases = {
      {"COMM frames beyond the data are cut to whole frames present",
       form("AIFF", Builder{}.raw(c16).chunk_be("SSND", ssnd(ByteList(22, 0))).b), 12 + 26 + 16, 22, 5},
      {"fewer COMM frames win",
       form("AIFF",
            Builder{}.chunk_be("COMM", comm(2, 2, 16, ext_rate(8000))).chunk_be("SSND", ssnd(ByteList(40, 0))).b),
       12 + 26 + 16, 40, 2},
      {"an SSND offset moves the start and shortens the data",
       form("AIFF", Builder{}.raw(c16).chunk_be("SSND", ssnd(ByteList(16, 0), 4)).b), 12 + 26 + 16 + 4, 16, 4},
      {"an SSND offset beyond the body leaves no data",
       form("AIFF", Builder{}.raw(c16).chunk_be("SSND", Builder{}.be(1000, 4).be(0, 4).zeros(8).b).b),
       12 + 26 + 16 + 1000, 0, 0},
      {"no SSND reads as 0 frames", form("AIFF", c16), 12 + 26, 0, 0},
      {"an SSND longer than the file is read with the bytes present",
       form("AIFF", Builder{}.raw(c16).id("SSND").be(1000, 4).be(0, 8).zeros(12).b), 12 + 26 + 16, 12, 3},
      {"only the first SSND counts",
       form("AIFF", Builder{}.raw(c16).chunk_be("SSND", ssnd(ByteList(4, 0))).chunk_be("SSND", ssnd(ByteList(8, 0))).b),
       12 + 26 + 16, 4, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmHeader h = read_aiff_header(c.file);
    // The start is capped at the file size. With an SSND offset of 1000 the file has only 12 + 26
    // + 8 + 16 = 62 bytes, so 62 is expected.
    EXPECT_EQ(h.data_offset, std::min<std::uint64_t>(c.data_offset, c.file.size()));
    EXPECT_EQ(h.data_len, c.data_len);
    EXPECT_EQ(h.info.frames, c.frames);
  }
}

// Most cases declare 0 frames and have no SSND, which is valid by itself, so the error can only
// come from the field under test. An exponent of 16382 with only the top mantissa bit set is 0.5,
// and 0x8000 | 16398 with 0xAC44 on top is -44100. The huge rate is 2^70, printed with its
// shortest round-trip digits and then zeros.
TEST(AiffRead, ErrorsForBrokenHeaders) {
  struct Case {
    const char* name;
    ByteList file;
    AudioIoError error;
  };
  const std::vector<Case> cases = {
      {"COMM under 18 bytes", form("AIFF", Builder{}.chunk_be("COMM", ByteList(17, 0)).b),
       AudioIoError::malformed("COMM chunk too short")},
      {"AIFC COMM under 22 bytes", form("AIFC", Builder{}.chunk_be("COMM", comm(1, 0, 16, ext_rate(8000))).b),
       AudioIoError::malformed("COMM chunk too short")},
      {"COMM cut by the end of the file", form("AIFF", Builder{}.id("COMM").be(18, 4).zeros(10).b),
       AudioIoError::malformed("COMM chunk too short")},
      {"rate exponent 0x7FFF", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, extended(0x7FFF, 1ull << 63))).b),
       AudioIoError::malformed("invalid sample rate")},
      {"no COMM", form("AIFF", Builder{}.chunk_be("SSND", ssnd({})).b),
       AudioIoError::malformed("AIFF has no COMM chunk")},
      {"zero channels", form("AIFF", Builder{}.chunk_be("COMM", comm(0, 0, 16, ext_rate(8000))).b),
       AudioIoError::malformed("AIFF declares zero or negative channels")},
      {"negative channels", form("AIFF", Builder{}.chunk_be("COMM", comm(-2, 0, 16, ext_rate(8000))).b),
       AudioIoError::malformed("AIFF declares zero or negative channels")},
      {"rate 0", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, ext_rate(0))).b),
       AudioIoError::malformed("AIFF sample rate 0 out of range")},
      {"rate 0.5", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, extended(16382, 1ull << 63))).b),
       AudioIoError::malformed("AIFF sample rate 0.5 out of range")},
      {"negative rate",
       form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, extended(0x8000 | 16398, 0xAC44ull << 48))).b),
       AudioIoError::malformed("AIFF sample rate -44100 out of range")},
      {"rate above 10 MHz", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, ext_rate(10000001))).b),
       AudioIoError::malformed("AIFF sample rate 10000001 out of range")},
      {"huge rate prints without exponent",
       form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 16, extended(16383 + 70, 1ull << 63))).b),
       AudioIoError::malformed("AIFF sample rate 1180591620717411300000 out of range")},
      {"sample size 0", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 0, ext_rate(8000))).b),
       AudioIoError::unsupported("AIFF sample size 0")},
      {"sample size 33", form("AIFF", Builder{}.chunk_be("COMM", comm(1, 0, 33, ext_rate(8000))).b),
       AudioIoError::unsupported("AIFF sample size 33")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = aiff::read(c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The integer header is 12 + 26 + 16 = 54 bytes, and the FORM size leaves out the first 8, giving
// 46. Three 16-bit stereo frames add 12 bytes to both the FORM and SSND sizes.
TEST(AiffHeader, LayoutAndSizes) {
  auto h0 = aiff::write_header(2, 44100, BitDepth::Int16, 0);
  ASSERT_TRUE(h0.has_value());
  ASSERT_EQ(h0->size(), 54u);
  EXPECT_EQ(text_at(*h0, 0, 4), "FORM");
  EXPECT_EQ(get_be32(*h0, 4), 46u);
  EXPECT_EQ(text_at(*h0, 8, 4), "AIFF");
  EXPECT_EQ(text_at(*h0, 12, 4), "COMM");
  EXPECT_EQ(get_be32(*h0, 16), 18u);
  EXPECT_EQ(ByteList(h0->begin() + 20, h0->begin() + 28), (ByteList{0, 2, 0, 0, 0, 0, 0, 16}));
  EXPECT_EQ(ByteList(h0->begin() + 28, h0->begin() + 38), ext_rate(44100));
  EXPECT_EQ(text_at(*h0, 38, 4), "SSND");
  // An SSND chunk without samples still has a size of 8, for its offset and block size fields.
  EXPECT_EQ(get_be32(*h0, 42), 8u);
  EXPECT_EQ(ByteList(h0->begin() + 46, h0->end()), ByteList(8, 0));

  auto h3 = aiff::write_header(2, 44100, BitDepth::Int16, 3);
  ASSERT_TRUE(h3.has_value());
  EXPECT_EQ(get_be32(*h3, 4), 58u);
  EXPECT_EQ(get_be32(*h3, 22), 3u);
  EXPECT_EQ(get_be32(*h3, 42), 20u);

  // The float header is an AIFC form with a 12-byte FVER chunk ahead of COMM. The COMM body grows
  // to 18 + 4 + 1 + 12 + 1 = 36 bytes: the compression id, a length byte, the 12-character name
  // and a pad byte that makes the counted string even. SSND then begins at 68 and samples at 84.
  auto f = aiff::write_header(1, 48000, BitDepth::Float32, 0);
  ASSERT_TRUE(f.has_value());
  ASSERT_EQ(f->size(), 84u);
  EXPECT_EQ(text_at(*f, 8, 4), "AIFC");
  EXPECT_EQ(text_at(*f, 12, 4), "FVER");
  EXPECT_EQ(get_be32(*f, 16), 4u);
  EXPECT_EQ(get_be32(*f, 20), 0xA2805140u);
  EXPECT_EQ(text_at(*f, 24, 4), "COMM");
  EXPECT_EQ(get_be32(*f, 28), 36u);
  EXPECT_EQ(text_at(*f, 50, 4), "fl32");
  EXPECT_EQ((*f)[54], 12);
  EXPECT_EQ(text_at(*f, 55, 12), "32-bit float");
  EXPECT_EQ((*f)[67], 0);
  EXPECT_EQ(text_at(*f, 68, 4), "SSND");
}

// The channel field is a signed 16-bit number, and the frame count and sizes are unsigned 32-bit.
// Data of 0xFFFFFFF8 bytes fails since the 8 extra SSND bytes bring it to 2^32. For mono 16-bit,
// 46 + 2 * 2147483624 is 0xFFFFFFFE and fits, while one more frame reaches 2^32. In the float case
// the SSND size still fits at 0xFFFFFFFC, so only the FORM size is over the limit.
TEST(AiffHeader, Limits) {
  struct Case {
    const char* name;
    std::uint64_t channels;
    BitDepth depth;
    std::uint64_t frames;
    std::optional<AudioIoError> error;
  };
  const std::vector<Case> cases = {
      {"32,767 channels", 32767, BitDepth::Int16, 0, std::nullopt},
      {"32,768 channels", 32768, BitDepth::Int16, 0, AudioIoError::encode("too many channels for AIFF")},
      {"2^32 frames", 1, BitDepth::Int16, 1ull << 32, AudioIoError::too_large("too many frames for AIFF")},
      {"data of 0xFFFFFFF8 bytes", 2, BitDepth::Int16, 0x3FFFFFFE, AudioIoError::too_large("AIFF data exceeds 4 GiB")},
      {"the largest form size", 1, BitDepth::Int16, 2147483624, std::nullopt},
      {"one frame more", 1, BitDepth::Int16, 2147483625, AudioIoError::too_large("AIFF file exceeds 4 GiB")},
      {"form size of 2^32", 1, BitDepth::Float32, 0x3FFFFFFD, AudioIoError::too_large("AIFF file exceeds 4 GiB")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = aiff::write_header(c.channels, 48000, c.depth, c.frames);
    if (!c.error) {
      EXPECT_TRUE(r.has_value()) << r.error().to_string();
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
  }
}

// Three 24-bit samples make 9 bytes, so one zero byte follows. The FORM size includes that byte
// and the SSND size does not. The sample 1.0 has no 24-bit code and is clipped to 0x7FFFFF.
TEST(AiffEncode, OddDataIsPaddedAndCountedInTheFormSize) {
  const AudioBuffer in{{{0.5f, -0.5f, 1.0f}}, 48000};
  auto bytes = aiff::encode(in, BitDepth::Int24, false);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 54u + 9 + 1);
  EXPECT_EQ(get_be32(*bytes, 4), bytes->size() - 8);
  EXPECT_EQ(get_be32(*bytes, 42), 9u + 8);
  EXPECT_EQ(ByteList(bytes->begin() + 54, bytes->end()),
            (ByteList{0x40, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0x00}));
}

// 1.5 is stored as 0x3FC00000 without clipping, and NaN is written as zero. Dither is requested
// here, yet the bytes are exact, so it must not touch float output.
TEST(AiffEncode, FloatIsBigEndianAifcAndKeepsOverrange) {
  const AudioBuffer in{{{1.5f, std::numeric_limits<float>::quiet_NaN()}}, 48000};
  auto bytes = aiff::encode(in, BitDepth::Float32, true);
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), 84u + 8);
  EXPECT_EQ(text_at(*bytes, 8, 4), "AIFC");
  EXPECT_EQ(ByteList(bytes->begin() + 84, bytes->end()), (ByteList{0x3F, 0xC0, 0, 0, 0, 0, 0, 0}));
}

TEST(AiffEncode, RoundTripsEveryDepth) {
  // The tolerance is half a quantisation step, the most that rounding may add without dither.
  // Float32 must come back bit for bit in value, hence 0.
  const std::pair<BitDepth, float> depths[] = {
      {BitDepth::Int16, 0.5f / 32768}, {BitDepth::Int24, 0.5f / 8388608}, {BitDepth::Float32, 0.0f}};
  for (auto [depth, tol] : depths) {
    for (std::size_t channels : {1u, 2u, 5u}) {
      SCOPED_TRACE(::testing::Message() << int(depth) << " " << channels);
      // 5001 is odd, so 24-bit data with 1 or 5 channels has an odd byte count and also exercises
      // the pad byte.
      AudioBuffer in{std::vector<std::vector<float>>(channels, std::vector<float>(5001)), 22050};
      // Each channel gets its own frequency, so swapped or wrongly interleaved channels would show
      // up. The peak of 0.8 stays clear of clipping, which would exceed the tolerance.
      for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < 5001; ++i) in.channels[c][i] = float(0.8 * std::sin(double(i * (c + 1)) * 0.002));
      auto bytes = aiff::encode(in, depth, false);
      ASSERT_TRUE(bytes.has_value());
      auto out = decode(*bytes, "aiff");
      ASSERT_TRUE(out.has_value()) << out.error().to_string();
      EXPECT_EQ(out->info.format, FileFormat::Aiff);
      EXPECT_EQ(out->info.sample_rate, 22050u);
      EXPECT_EQ(out->info.frames, 5001u);
      ASSERT_EQ(out->buffer.num_channels(), channels);
      for (std::size_t c = 0; c < channels; ++c)
        for (std::size_t i = 0; i < 5001; ++i) ASSERT_NEAR(out->buffer.channels[c][i], in.channels[c][i], tol);
      // probe must report the same info as a full decode of the same bytes.
      auto info = probe(*bytes);
      ASSERT_TRUE(info.has_value());
      EXPECT_EQ(*info, out->info);
    }
  }
}

// Channel numbers in the length message count from 1, so index 1 is reported as channel 2.
TEST(AiffEncode, RefusesBadLayoutsAndUnequalChannels) {
  const std::pair<AudioBuffer, std::string> cases[] = {
      {{{}, 48000}, "audio encode failed: buffer has no channels"},
      {{{{0.0f}}, 0}, "audio encode failed: sample rate is 0"},
      {{{std::vector<float>(10), std::vector<float>(12)}, 8000},
       "audio encode failed: channels differ in length: channel 2 has 12 samples, channel 1 has 10"},
  };
  for (const auto& [buffer, error] : cases) {
    auto r = aiff::encode(buffer, BitDepth::Int16, false);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(), error);
  }
}

TEST(AiffRead, HostileBytesNeverReadOutOfBounds) {
  AudioBuffer in{{std::vector<float>(30, 0.3f), std::vector<float>(30, -0.3f)}, 44100};
  auto good = aiff::encode(in, BitDepth::Int16, false);
  ASSERT_TRUE(good.has_value());
  // Tries each prefix from empty to the full file. Once a cut file yields a header, its data range
  // must end within the prefix, and decode must accept it and return as many frames as the header
  // promised.
  for (std::size_t n = 0; n <= good->size(); ++n) {
    const ByteList prefix(good->begin(), good->begin() + std::ptrdiff_t(n));
    auto r = aiff::read(prefix);
    if (r && std::holds_alternative<PcmHeader>(*r)) {
      const auto& h = std::get<PcmHeader>(*r);
      EXPECT_LE(h.data_offset + h.data_len, n);
      auto d = decode(prefix);
      ASSERT_TRUE(d.has_value());
      EXPECT_EQ(d->info.frames, h.info.frames);
    }
  }
  // The fixed seed gives the same mutations on each run, so a failure can be reproduced.
  std::mt19937 rng(99);
  for (int i = 0; i < 3000; ++i) {
    ByteList m = *good;
    // Overwrites 1 to 4 bytes at random places. The first 12 are left alone, because damage to the
    // FORM id or type would mostly end in an early refusal and not reach the chunk parsing.
    for (int k = 0, flips = 1 + int(rng() % 4); k < flips; ++k) m[12 + rng() % (m.size() - 12)] = std::uint8_t(rng());
    auto r = aiff::read(m);
    // Errors and declined files are acceptable outcomes for altered input; only a returned header
    // has promises to check.
    if (!r || !std::holds_alternative<PcmHeader>(*r)) continue;
    const auto& h = std::get<PcmHeader>(*r);
    EXPECT_LE(h.data_offset + h.data_len, m.size());
    auto d = decode(m);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(d->info.frames, h.info.frames);
  }
}

}  // namespace
}  // namespace dravelin::audio_io
