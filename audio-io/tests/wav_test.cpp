/*
 * Tests the WAV reader, header writer and encoder against files built byte by byte in memory. The
 * reader tests wrap chunks in a RIFF, RF64 or BW64 form, pass them to wav::read and check the
 * resulting PcmHeader, the Declined value or the exact error. The header tests read fields back at
 * fixed offsets, so they pin the byte layout as well as the values. The encoder tests mostly close
 * the loop by passing encoded bytes to decode and comparing samples and metadata. The tests are
 * independent of one another except for the log sink and g_log, which one test installs, clears
 * and removes itself.
 */
#include "audio_io/wav.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "audio_test_support.hpp"
#include "common/log.hpp"

namespace dravelin::audio_io {
namespace {

using test::Builder;
using test::ByteList;
using test::fmt_body;
using test::fmt_ext_body;
using test::get_le16;
using test::get_le32;
using test::get_le64;
using test::text_at;

// A WAV file from its form id and chunks (the RIFF size is not read).
ByteList wave(std::string_view form, const ByteList& chunks) {
  // The size counts the four bytes of "WAVE" plus the chunks. The chunks therefore start at offset
  // 12, the base from which the expected data offsets below are added up.
  return Builder{}.id(form).le(4 + chunks.size(), 4).id("WAVE").raw(chunks).b;
}

ByteList samples16(std::initializer_list<std::int16_t> v) {
  Builder b;
  // The cast keeps the two's complement bits, so -100 becomes 0xFF9C and is stored as 9C FF.
  for (auto s : v) b.le(std::uint16_t(s), 2);
  return b.b;
}

// Reads a file that is expected to give a PCM header. It uses EXPECT with an early return because
// ASSERT cannot be used in a function that returns a value; on failure the caller gets a default
// header, and its own checks then fail as well.
PcmHeader read_wav_header(const ByteList& file) {
  auto r = wav::read(file);
  // The streamed text is evaluated only when the check fails, so error() is not called on a result
  // that holds a value.
  EXPECT_TRUE(r.has_value()) << r.error().to_string();
  if (!r) return {};
  EXPECT_TRUE(std::holds_alternative<PcmHeader>(*r));
  if (!std::holds_alternative<PcmHeader>(*r)) return {};
  return std::get<PcmHeader>(*r);
}

// Builds the 28-byte ds64 body: RIFF size, data length and frame count in 64 bits each, then a
// 32-bit table count of zero. The tests pass 0 for values that should not influence the result.
ByteList ds64_body(std::uint64_t riff, std::uint64_t data, std::uint64_t frames) {
  return Builder{}.le(riff, 8).le(data, 8).le(frames, 8).le(0, 4).b;
}

TEST(WavRead, RefusesWhatIsNotAWaveForm) {
  // The cases cover an empty file, inputs cut off inside the 12-byte form header (the "WAV" one is
  // 11 bytes long), foreign forms, and a lower-case id, which shows that the match is
  // case-sensitive.
  const ByteList cases[] = {
      {},
      Builder{}.id("RIF").b,
      Builder{}.id("RIFF").le(4, 4).id("WAV").b,
      Builder{}.id("RIFF").le(4, 4).id("AVI ").b,
      Builder{}.id("FORM").le(4, 4).id("AIFF").b,
      Builder{}.id("riff").le(4, 4).id("WAVE").b,
  };
  for (const auto& c : cases) {
    auto r = wav::read(c);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AudioIoError::malformed("not a RIFF/RF64 WAVE file"));
  }
}

// The LIST body has 5 bytes but takes up 6. If the walk missed the pad byte, it would look for the
// next chunk id one byte too early and lose both fmt and data.
TEST(WavRead, WalksChunksWithPadBytesAndKeepsTheFirstDataChunk) {
  const ByteList data = samples16({100, -100, 200, -200});
  const ByteList file = wave("RIFF", Builder{}
                                         .chunk_le("LIST", ByteList(5, 'x'))  // odd: pad byte follows
                                         .chunk_le("fmt ", fmt_body(1, 2, 44100, 16))
                                         .chunk_le("data", data)
                                         .chunk_le("data", samples16({1, 2}))
                                         .b);
  const PcmHeader h = read_wav_header(file);
  EXPECT_EQ(h.info.format, FileFormat::Wav);
  EXPECT_EQ(h.info.sample_format, SampleFormat::Int16);
  EXPECT_EQ(h.info.sample_rate, 44100u);
  EXPECT_EQ(h.info.channels, 2);
  // 8 data bytes divided by 4 bytes per stereo 16-bit frame give 2 frames. The second data chunk
  // would have given 1.
  EXPECT_EQ(h.info.frames, 2u);
  EXPECT_FALSE(h.info.bwf.has_value());
  EXPECT_EQ(h.layout, (PcmLayout{.is_float = false, .big_endian = false, .is_unsigned = false, .bytes = 2}));
  // The terms are the form header, LIST (8 + 5 + 1 pad), fmt (8 + 16) and the header of the data
  // chunk itself, so samples begin at offset 58.
  EXPECT_EQ(h.data_offset, 12u + 14 + 24 + 8);
  EXPECT_EQ(h.data_len, 8u);
}

// The length comes from the 32-bit size field, or from ds64 when an RF64 or BW64 file holds the
// 0xFFFFFFFF placeholder. A zero length means "until the end of the file", and a length past the
// end is cut to the bytes present. A ds64 counts only if it stands before the data chunk.
TEST(WavRead, DataLengthFromSizeFieldsDs64AndFileEnd) {
  const ByteList fmt = Builder{}.chunk_le("fmt ", fmt_body(1, 1, 8000, 16)).b;
  const ByteList audio = samples16({1, 2, 3, 4, 5, 6});  // 12 bytes
  struct Case {
    const char* name;
    ByteList file;
    std::uint64_t data_len;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"RIFF size 0 runs to the end (a writer that never finished)",
       wave("RIFF", Builder{}.raw(fmt).id("data").le(0, 4).raw(audio).b), 12},
      {"RIFF size beyond the file is cut to the bytes present",
       wave("RIFF", Builder{}.raw(fmt).id("data").le(1000, 4).raw(audio).b), 12},
      {"RIFF 0xFFFFFFFF is only a large size", wave("RIFF", Builder{}.raw(fmt).id("data").le(0xFFFFFFFF, 4).raw(audio).b),
       12},
      {"RF64 placeholder without ds64 runs to the end",
       wave("RF64", Builder{}.raw(fmt).id("data").le(0xFFFFFFFF, 4).raw(audio).b), 12},
      {"RF64 placeholder takes the ds64 data length",
       wave("RF64", Builder{}.chunk_le("ds64", ds64_body(0, 6, 3)).raw(fmt).id("data").le(0xFFFFFFFF, 4).raw(audio).b),
       6},
      {"ds64 data length beyond the file is cut",
       wave("RF64",
            Builder{}.chunk_le("ds64", ds64_body(0, 1 << 20, 0)).raw(fmt).id("data").le(0xFFFFFFFF, 4).raw(audio).b),
       12},
      {"ds64 data length 0 (never finished) runs to the end",
       wave("RF64", Builder{}.chunk_le("ds64", ds64_body(80, 0, 0)).raw(fmt).id("data").le(0xFFFFFFFF, 4).raw(audio).b),
       12},
      {"BW64 is read as RF64",
       wave("BW64", Builder{}.chunk_le("ds64", ds64_body(0, 4, 2)).raw(fmt).id("data").le(0xFFFFFFFF, 4).raw(audio).b),
       4},
      {"a short ds64 is forgotten",
       wave("RF64", Builder{}.chunk_le("ds64", ds64_body(0, 4, 2)).chunk_le("ds64", ByteList(15, 0)).raw(fmt)
                        .id("data").le(0xFFFFFFFF, 4).raw(audio).b),
       12},
      {"a ds64 after the data chunk changes nothing",
       wave("RF64", Builder{}.raw(fmt).chunk_le("data", audio).chunk_le("ds64", ds64_body(0, 2, 1)).b), 12},
      {"RF64 data with a real size uses it", wave("RF64", Builder{}.raw(fmt).chunk_le("data", ByteList(4, 0)).b), 4},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmHeader h = read_wav_header(c.file);
    EXPECT_EQ(h.data_len, c.data_len);
    // Frames follow from the final data length at 2 bytes per mono frame, not from the frame count
    // in ds64. The case whose ds64 says 0 frames still gives 12 / 2 = 6.
    EXPECT_EQ(h.info.frames, c.data_len / 2);
  }
}

TEST(WavRead, DataOfSizeZeroEndsTheChunkWalk) {
  // The unfinished take's samples happen to spell a float fmt chunk: they
  // stay audio, and the format is the one before the data.
  const ByteList audio = Builder{}.chunk_le("fmt ", fmt_body(3, 1, 96000, 32)).raw(samples16({7, 8})).b;
  // The data size is 0, so everything after the data header is taken as samples. A walk that went
  // on at the next byte would find the embedded fmt chunk and report float at 96000 Hz instead.
  const ByteList file =
      wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 1, 8000, 16)).id("data").le(0, 4).raw(audio).b);
  const PcmHeader h = read_wav_header(file);
  EXPECT_EQ(h.info.sample_format, SampleFormat::Int16);
  EXPECT_EQ(h.info.sample_rate, 8000u);
  EXPECT_EQ(h.data_offset, 12u + 24 + 8);
  // The embedded chunk is 8 + 16 bytes and the two samples add 4, so 28 bytes of audio give 14
  // mono 16-bit frames.
  EXPECT_EQ(h.data_len, audio.size());
  EXPECT_EQ(h.info.frames, audio.size() / 2);

  // Without a fmt chunk before it, one in the samples does not count.
  const auto r = wav::read(wave("RIFF", Builder{}.id("data").le(0, 4).raw(audio).b));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::malformed("WAV has no fmt chunk"));
}

// A data chunk with a real size does not end the walk, and the later fmt replaces the earlier one.
// Frames must therefore be computed after the walk: 12 bytes are 3 frames of 32-bit float, whereas
// the first fmt would have made them 6.
TEST(WavRead, FmtAfterDataIsHonoured) {
  const ByteList file = wave("RIFF", Builder{}
                                         .chunk_le("fmt ", fmt_body(1, 1, 8000, 16))
                                         .chunk_le("data", ByteList(12, 0))
                                         .chunk_le("fmt ", fmt_body(3, 1, 96000, 32))
                                         .b);
  const PcmHeader h = read_wav_header(file);
  EXPECT_EQ(h.info.sample_format, SampleFormat::Float32);
  EXPECT_EQ(h.info.sample_rate, 96000u);
  EXPECT_EQ(h.info.frames, 3u);
}

// Two widths are kept apart here. The layout's byte count comes from the container and decides how
// far to step through the data, while the sample format comes from the valid bits: 24 valid bits
// in a 32-bit container give Int24 with 4 bytes. Plain PCM widths round up to whole bytes, so 12
// bits take 2.
TEST(WavRead, SampleFormatsAndLayouts) {
  struct Case {
    const char* name;
    ByteList fmt;
    SampleFormat format;
    PcmLayout layout;
  };
  const std::vector<Case> cases = {
      {"8-bit PCM is unsigned", fmt_body(1, 1, 8000, 8), SampleFormat::Int8, {.is_unsigned = true, .bytes = 1}},
      {"16-bit PCM", fmt_body(1, 1, 8000, 16), SampleFormat::Int16, {.bytes = 2}},
      {"12-bit PCM takes 2 bytes", fmt_body(1, 1, 8000, 12), SampleFormat::Int16, {.bytes = 2}},
      {"24-bit PCM", fmt_body(1, 1, 8000, 24), SampleFormat::Int24, {.bytes = 3}},
      {"32-bit PCM", fmt_body(1, 1, 8000, 32), SampleFormat::Int32, {.bytes = 4}},
      {"32-bit float", fmt_body(3, 1, 8000, 32), SampleFormat::Float32, {.is_float = true, .bytes = 4}},
      {"64-bit float", fmt_body(3, 1, 8000, 64), SampleFormat::Float64, {.is_float = true, .bytes = 8}},
      {"extensible 24 valid bits in 32-bit containers",
       fmt_ext_body(1, 1, 8000, 32, 24),
       SampleFormat::Int24,
       {.bytes = 4}},
      {"extensible valid bits 0 use the container width",
       fmt_ext_body(1, 1, 8000, 32, 0),
       SampleFormat::Int32,
       {.bytes = 4}},
      {"extensible valid bits above the container are lowered",
       fmt_ext_body(1, 1, 8000, 16, 24),
       SampleFormat::Int16,
       {.bytes = 2}},
      {"extensible float", fmt_ext_body(3, 1, 8000, 32, 32), SampleFormat::Float32, {.is_float = true, .bytes = 4}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PcmHeader h =
        read_wav_header(wave("RIFF", Builder{}.chunk_le("fmt ", c.fmt).chunk_le("data", ByteList(8, 0)).b));
    EXPECT_EQ(h.info.sample_format, c.format);
    EXPECT_EQ(h.layout, c.layout);
  }
}

// A coding this reader does not handle is a successful result of type Declined, not an error, and
// it carries any bext data found on the way.
TEST(WavRead, DeclinesOtherCodingsWithTheBextFound) {
  // 346 bytes is the shortest bext body that is accepted; BextFields shows that 345 bytes give no
  // metadata.
  ByteList bext(346, 0);
  bext[0] = 'A';
  const ByteList adpcm = wave("RIFF", Builder{}
                                          .chunk_le("bext", bext)
                                          .chunk_le("fmt ", fmt_ext_body(2, 1, 8000, 4, 4))
                                          .chunk_le("data", ByteList(8, 0))
                                          .b);
  auto r = wav::read(adpcm);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<Declined>(*r));
  ASSERT_TRUE(std::get<Declined>(*r).bwf.has_value());
  EXPECT_EQ(std::get<Declined>(*r).bwf->description, "A");

  // This file has no data chunk, yet the result is Declined and not the "no data chunk" error, so
  // the coding is judged before missing data is reported.
  const ByteList mp3 = wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(0x55, 2, 44100, 0)).b);
  r = wav::read(mp3);
  ASSERT_TRUE(r.has_value());
  ASSERT_TRUE(std::holds_alternative<Declined>(*r));
  EXPECT_FALSE(std::get<Declined>(*r).bwf.has_value());
}

// Errors are compared whole, kind and text. Malformed is for broken structure, while unsupported
// is for a PCM or float tag whose bit width cannot be read.
TEST(WavRead, ErrorsForBrokenHeaders) {
  const ByteList data = Builder{}.chunk_le("data", ByteList(4, 0)).b;
  ByteList fmt14 = fmt_body(1, 1, 8000, 16);
  // 14 bytes just pass the length check but end before the bits field, which then counts as 0. One
  // byte less gives "fmt chunk too short" instead.
  fmt14.resize(14);
  struct Case {
    const char* name;
    ByteList file;
    AudioIoError error;
  };
  // The short extensible body is 16 + 2 + 2 + 4 = 24 bytes, so it ends before the two-byte format
  // code that an extensible fmt needs up to byte 26. In the last case the 16 fmt bytes are
  // present, but the claimed size runs past the file; unlike data, such a fmt chunk is not cut to
  // fit but ignored.
  const std::vector<Case> cases = {
      {"fmt under 14 bytes", wave("RIFF", Builder{}.chunk_le("fmt ", ByteList(13, 0)).raw(data).b),
       AudioIoError::malformed("fmt chunk too short")},
      {"extensible fmt under 26 bytes",
       wave("RIFF", Builder{}
                        .chunk_le("fmt ", Builder{}.raw(fmt_body(0xFFFE, 1, 8000, 16)).le(22, 2).le(16, 2).le(0, 4).b)
                        .raw(data)
                        .b),
       AudioIoError::malformed("WAVE_FORMAT_EXTENSIBLE fmt chunk too short")},
      {"no fmt", wave("RIFF", data), AudioIoError::malformed("WAV has no fmt chunk")},
      {"zero channels", wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 0, 8000, 16)).raw(data).b),
       AudioIoError::malformed("WAV declares zero channels")},
      {"zero rate", wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 1, 0, 16)).raw(data).b),
       AudioIoError::malformed("WAV declares a zero sample rate")},
      {"PCM of 40 bits", wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 1, 8000, 40)).raw(data).b),
       AudioIoError::unsupported("WAV format 1 with 40 bits per sample")},
      {"PCM without a bits field", wave("RIFF", Builder{}.chunk_le("fmt ", fmt14).raw(data).b),
       AudioIoError::unsupported("WAV format 1 with 0 bits per sample")},
      {"float of 24 bits", wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(3, 1, 8000, 24)).raw(data).b),
       AudioIoError::unsupported("WAV format 3 with 24 bits per sample")},
      {"no data", wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 1, 8000, 16)).b),
       AudioIoError::malformed("WAV has no data chunk")},
      {"a fmt chunk claiming more than the file is never read",
       wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 1, 8000, 16), 0xFFFFFFF0).b),
       AudioIoError::malformed("WAV has no fmt chunk")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wav::read(c.file);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.error);
  }
}

// The sink receives no context argument, so captured lines have to go to a variable outside the
// function. Levels other than Debug are dropped and cannot disturb the count in the test.
std::vector<std::string> g_log;
void capture_log(log::Level level, std::string_view target, std::string_view message) {
  if (level == log::Level::Debug) g_log.push_back(std::string(target) + ": " + std::string(message));
}

TEST(WavRead, RepairsAWrongBlockAlignWithADebugRecord) {
  g_log.clear();
  log::set_sink(capture_log);
  const ByteList file =
      wave("RIFF", Builder{}.chunk_le("fmt ", fmt_body(1, 2, 8000, 16, 7)).chunk_le("data", ByteList(9, 0)).b);
  const PcmHeader h = read_wav_header(file);
  // The sink is removed before the checks that can leave the test early, so it does not stay
  // installed for later tests.
  log::set_sink(nullptr);
  EXPECT_EQ(h.info.frames, 2u);
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0], "dravelin_audio_io::wav: WAV block_align 7 disagrees with computed 4; using computed");
}

// The limit bounds the work on files made of a huge number of tiny chunks. It counts chunk headers
// of any kind, including the empty ones used here.
TEST(WavRead, ChunkWalkStopsAfterOneHundredThousandHeaders) {
  auto file_with = [](std::size_t junk) {
    Builder b;
    // An empty junk chunk is 8 bytes long and does not stop the walk, unlike an empty data chunk.
    for (std::size_t i = 0; i < junk; ++i) b.id("junk").le(0, 4);
    b.chunk_le("fmt ", fmt_body(1, 1, 8000, 16)).chunk_le("data", ByteList(2, 0));
    return wave("RIFF", b.b);
  };
  // fmt and data are headers 99,999 and 100,000.
  EXPECT_EQ(read_wav_header(file_with(99998)).info.frames, 1u);
  // One more junk chunk makes fmt header 100,000 and data header 100,001. The error names the data
  // chunk and not fmt, so the last permitted header was still read.
  auto r = wav::read(file_with(99999));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::malformed("WAV has no data chunk"));
}

TEST(WavRead, BextFields) {
  auto file_with_bext = [](const ByteList& body) {
    return wave(
        "RIFF",
        Builder{}.chunk_le("bext", body).chunk_le("fmt ", fmt_body(1, 1, 8000, 16)).chunk_le("data", ByteList(2, 0)).b);
  };
  ByteList body(346, 0);
  // Copies text without a terminator into a zero-filled body. A shorter text ends at the zeros
  // that follow it, while one that fills its field, like the date at 320 to 329, ends only at the
  // field's width.
  auto put = [&](std::size_t off, std::string_view s) { std::copy(s.begin(), s.end(), body.begin() + off); };
  put(0, "  Take 1 \t ");          // leading space kept, trailing removed
  put(256, std::string(32, 'o'));  // full width, no terminator
  put(288,
      "ref\xff"
      "x");  // invalid UTF-8 replaced
  put(320, "2026-01-02");
  put(330, "10:11:12");
  // Writes 0x11, 0x22 up to 0x88 at offsets 338 to 345. Eight different bytes make a wrong byte
  // order or a lost upper half visible in the expected 0x8877665544332211.
  for (int i = 0; i < 8; ++i) body[338 + i] = std::uint8_t(0x11 * (i + 1));
  const PcmHeader h = read_wav_header(file_with_bext(body));
  ASSERT_TRUE(h.info.bwf.has_value());
  EXPECT_EQ(h.info.bwf->description, "  Take 1");
  EXPECT_EQ(h.info.bwf->originator, std::string(32, 'o'));
  EXPECT_EQ(h.info.bwf->originator_reference, "ref\xEF\xBF\xBDx");
  EXPECT_EQ(h.info.bwf->origination_date, "2026-01-02");
  EXPECT_EQ(h.info.bwf->origination_time, "10:11:12");
  EXPECT_EQ(h.info.bwf->time_reference, 0x8877665544332211ULL);

  // One byte too few for the 64-bit time reference drops all the bext metadata, but the file
  // itself is still read.
  EXPECT_FALSE(read_wav_header(file_with_bext(ByteList(345, 'a'))).info.bwf.has_value());
  // A later short bext clears what an earlier one gave.
  const ByteList twice = wave("RIFF", Builder{}
                                          .chunk_le("bext", body)
                                          .chunk_le("bext", ByteList(10, 0))
                                          .chunk_le("fmt ", fmt_body(1, 1, 8000, 16))
                                          .chunk_le("data", ByteList(2, 0))
                                          .b);
  EXPECT_FALSE(read_wav_header(twice).info.bwf.has_value());
}

// Every prefix and many byte mutations of a real file: the reader and the
// decoder answer without reading outside the bytes (run under the sanitizers).
TEST(WavRead, HostileBytesNeverReadOutOfBounds) {
  // Two channels of 40 frames at 24 bits make 240 data bytes, and the bext chunk adds its own
  // fields, so the cuts and mutations below also reach metadata parsing.
  AudioBuffer buf{{std::vector<float>(40, 0.25f), std::vector<float>(40, -0.25f)}, 48000};
  BwfInfo bwf{.description = "d", .time_reference = 7};
  auto enc = wav::encode(buf, BitDepth::Int24, false, bwf);
  ASSERT_TRUE(enc.has_value());
  const ByteList& good = *enc;
  for (std::size_t n = 0; n <= good.size(); ++n) {
    // The prefix is a separate copy and not a view into the whole file, so a read past byte n
    // leaves its allocation and a sanitizer can report it.
    const ByteList prefix(good.begin(), good.begin() + std::ptrdiff_t(n));
    auto r = wav::read(prefix);
    if (r && std::holds_alternative<PcmHeader>(*r)) {
      const auto& h = std::get<PcmHeader>(*r);
      // A header may be accepted from a truncated file, but the range it describes must end within
      // the bytes that are there.
      EXPECT_LE(h.data_offset + h.data_len, n);
    }
    auto d = decode(prefix, "wav");
    if (d) {
      // Decoding a prefix may fail or give fewer frames, but not more than the 40 that were
      // encoded.
      EXPECT_LE(d->info.frames, 40u);
    }
  }
  // The fixed seed produces the same mutations on each run, so a failure can be repeated.
  std::mt19937 rng(1234);
  for (int i = 0; i < 3000; ++i) {
    ByteList m = good;
    const int flips = 1 + int(rng() % 4);
    // Bytes from offset 12 on are changed, which keeps the form header valid and sends the damage
    // into the chunks. A replacement may equal the old byte, and two may hit the same place.
    for (int k = 0; k < flips; ++k) m[12 + rng() % (m.size() - 12)] = std::uint8_t(rng());
    auto r = wav::read(m);
    if (!r || !std::holds_alternative<PcmHeader>(*r)) continue;
    const auto& h = std::get<PcmHeader>(*r);
    EXPECT_LE(h.data_offset + h.data_len, m.size());
    // Once the reader accepts the header, decode has to succeed and agree with it on frames and
    // channels. A mismatch would mean that the two interpret the same bytes differently.
    auto d = decode(m);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(d->info.frames, h.info.frames);
    EXPECT_EQ(d->buffer.num_channels(), h.info.channels);
  }
}

// One header layout to expect: length is the whole header up to the first sample, and tag is the
// format code in the fmt chunk.
struct HeaderCase {
  const char* name;
  wav::HeaderParams params;
  std::size_t length;
  std::uint16_t tag;
  std::uint32_t mask;  // extensible form only
};

// The plain form is used for one or two 16-bit channels with no mask or the default one; other
// cases take the extensible form. Lengths add up from the form header (12), JUNK (36), fmt (24
// plain, 48 extensible), fact for float (12), bext if present (610) and the data header (8).
// Stereo float is 12 + 36 + 48 + 12 + 8 = 116.
TEST(WavHeader, FormAndLengthFollowTheFormat) {
  const BwfInfo bwf{.description = "x"};
  // clang-format off
  const std::vector<HeaderCase> cases = {
      {"stereo 16-bit", {.channels = 2, .sample_rate = 48000, .bits = 16}, 80, 1, 0},
      {"stereo 16-bit with the default mask", {.channels = 2, .sample_rate = 48000, .bits = 16, .channel_mask = 0x3},
       80, 1, 0},
      {"stereo 16-bit with another mask", {.channels = 2, .sample_rate = 48000, .bits = 16, .channel_mask = 0x1}, 104,
       0xFFFE, 0x1},
      {"mono 16-bit", {.channels = 1, .sample_rate = 8000, .bits = 16}, 80, 1, 0},
      {"mono 24-bit", {.channels = 1, .sample_rate = 48000, .bits = 24}, 104, 0xFFFE, 0x4},
      {"three channels of 16 bits", {.channels = 3, .sample_rate = 48000, .bits = 16}, 104, 0xFFFE, 0x7},
      {"stereo float", {.channels = 2, .sample_rate = 48000, .bits = 32, .is_float = true}, 116, 0xFFFE, 0x3},
      {"10 channels", {.channels = 10, .sample_rate = 48000, .bits = 24}, 104, 0xFFFE, 0x3FF},
      {"20 channels", {.channels = 20, .sample_rate = 48000, .bits = 24}, 104, 0xFFFE, 0},
      {"mono 16-bit with bext", {.channels = 1, .sample_rate = 8000, .bits = 16, .bwf = bwf}, 690, 1, 0},
      {"float with bext", {.channels = 2, .sample_rate = 8000, .bits = 32, .is_float = true, .bwf = bwf}, 726, 0xFFFE,
       0x3},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint64_t frames : {0ull, 1000ull}) {
      auto p = c.params;
      p.frames = frames;
      auto h = wav::write_header(p);
      ASSERT_TRUE(h.has_value()) << h.error().to_string();
      ASSERT_EQ(h->size(), c.length);
      // The fmt chunk follows the form header and JUNK, 12 + 36 = 48 bytes, and a bext chunk moves
      // it by its 8-byte header and 602-byte body.
      const std::size_t fmt = p.bwf ? 48 + 610 : 48;
      EXPECT_EQ(text_at(*h, fmt, 4), "fmt ");
      EXPECT_EQ(get_le16(*h, fmt + 8), c.tag);
      EXPECT_EQ(get_le16(*h, fmt + 10), p.channels);
      EXPECT_EQ(get_le32(*h, fmt + 12), p.sample_rate);
      const std::uint32_t align = std::uint32_t(p.channels * p.bits / 8);
      EXPECT_EQ(get_le32(*h, fmt + 16), p.sample_rate * align);
      EXPECT_EQ(get_le16(*h, fmt + 20), align);
      EXPECT_EQ(get_le16(*h, fmt + 22), p.bits);
      if (c.tag == 0xFFFE) {
        EXPECT_EQ(get_le32(*h, fmt + 4), 40u);
        EXPECT_EQ(get_le16(*h, fmt + 24), 22);
        EXPECT_EQ(get_le16(*h, fmt + 26), p.bits);
        EXPECT_EQ(get_le32(*h, fmt + 28), c.mask);
        // The first four bytes of the subformat hold the real format, 3 for float and 1 for
        // integer. The twelve bytes after them are the same for both.
        EXPECT_EQ(get_le32(*h, fmt + 32), p.is_float ? 3u : 1u);
        EXPECT_EQ(ByteList(h->begin() + std::ptrdiff_t(fmt + 36), h->begin() + std::ptrdiff_t(fmt + 48)),
                  (ByteList{0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}));
      }
      EXPECT_EQ(text_at(*h, 0, 4), "RIFF");
      EXPECT_EQ(text_at(*h, 12, 4), "JUNK");
      // JUNK has the 28-byte size of a ds64 body, so it holds the room that ds64 takes in an RF64
      // header.
      EXPECT_EQ(get_le32(*h, 16), 28u);
      const std::uint32_t data_len = std::uint32_t(frames * align);
      EXPECT_EQ(text_at(*h, h->size() - 8, 4), "data");
      EXPECT_EQ(get_le32(*h, h->size() - 4), data_len);
      // The size leaves out the 8 bytes of the id and the size field itself: 1000 frames of plain
      // stereo 16-bit give 72 + 4000 = 4072. With 0 or 1000 frames the data length is even, so no
      // pad byte enters the sum.
      EXPECT_EQ(get_le32(*h, 4), h->size() - 8 + data_len);
      if (p.is_float) {
        // The 12-byte fact chunk stands directly before the 8-byte data header, so it starts 20
        // bytes from the end and its frame count 12 from the end.
        EXPECT_EQ(text_at(*h, h->size() - 20, 4), "fact");
        EXPECT_EQ(get_le32(*h, h->size() - 12), frames);
      }
    }
  }
}

TEST(WavHeader, DefaultChannelMasks) {
  // A non-zero mask has one bit set for each channel. Counts such as 9, 11, 13 and 18 simply take
  // the lowest bits, while 4, 5, 7, 8 and 12 have layouts of their own (4 is 0x33, not 0xF). Zero
  // channels and the tested counts above 18 give 0, which assigns no speakers.
  const std::pair<std::uint64_t, std::uint32_t> cases[] = {
      {1, 0x4},   {2, 0x3},    {3, 0x7},      {4, 0x33},    {5, 0x37},     {6, 0x3F}, {7, 0x13F}, {8, 0x63F},
      {9, 0x1FF}, {11, 0x7FF}, {12, 0x2D63F}, {13, 0x1FFF}, {18, 0x3FFFF}, {19, 0},   {64, 0},    {0, 0},
  };
  for (auto [channels, mask] : cases) EXPECT_EQ(wav::default_channel_mask(channels), mask) << channels;
}

TEST(WavHeader, SwitchesToRf64WhenTheRiffSizeReaches4GiB) {
  // 16-bit stereo: RIFF size 72 + 4 * frames.
  auto riff = wav::write_header({.channels = 2, .sample_rate = 48000, .bits = 16, .frames = 1073741805});
  ASSERT_TRUE(riff.has_value());
  EXPECT_EQ(text_at(*riff, 0, 4), "RIFF");
  // 72 + 4 * 1073741805 = 4294967292, the largest multiple of 4 that fits in 32 bits. One more
  // frame makes it exactly 2^32 and forces the switch.
  EXPECT_EQ(get_le32(*riff, 4), 4294967292u);

  auto rf = wav::write_header({.channels = 2, .sample_rate = 48000, .bits = 16, .frames = 1073741806});
  ASSERT_TRUE(rf.has_value());
  // The ds64 chunk takes the place of JUNK, so the samples start at the same offset in both forms.
  ASSERT_EQ(rf->size(), riff->size());
  EXPECT_EQ(text_at(*rf, 0, 4), "RF64");
  EXPECT_EQ(get_le32(*rf, 4), 0xFFFFFFFFu);
  EXPECT_EQ(text_at(*rf, 12, 4), "ds64");
  EXPECT_EQ(get_le32(*rf, 16), 28u);
  EXPECT_EQ(get_le64(*rf, 20), 4294967296ull);
  EXPECT_EQ(get_le64(*rf, 28), 4294967224ull);
  EXPECT_EQ(get_le64(*rf, 36), 1073741806ull);
  EXPECT_EQ(get_le32(*rf, 44), 0u);
  // The data length, 4294967224, would still fit in 32 bits, but the field holds the placeholder
  // all the same and the real value stands in ds64.
  EXPECT_EQ(get_le32(*rf, rf->size() - 4), 0xFFFFFFFFu);

  // Forced RF64 for a small file; the float fact saturates.
  auto forced = wav::write_header(
      {.channels = 1, .sample_rate = 8000, .bits = 32, .is_float = true, .frames = 5000000000ull, .force_rf64 = true});
  ASSERT_TRUE(forced.has_value());
  EXPECT_EQ(text_at(*forced, 0, 4), "RF64");
  EXPECT_EQ(get_le64(*forced, 28), 20000000000ull);
  // The fact count has only 32 bits and cannot hold 5,000,000,000, so it stays at its maximum
  // instead of wrapping. The data length in ds64 is exact: 5,000,000,000 frames of 4 bytes.
  EXPECT_EQ(get_le32(*forced, forced->size() - 12), 0xFFFFFFFFu);
}

TEST(WavHeader, SizeLimits) {
  struct Case {
    const char* name;
    wav::HeaderParams params;
    // An empty value means that the header must be accepted.
    std::optional<AudioIoError> error;
  };
  // A frame's byte size goes into a 16-bit field: 32768 channels of 2 bytes are 65536 and are
  // refused, while 21845 of 3 bytes are 65535 and just fit. In the last case 16 bytes * 2^62
  // frames is 2^66, beyond 64 bits.
  const std::vector<Case> cases = {
      {"block size overflow", {.channels = 1ull << 63, .bits = 32}, AudioIoError::too_large("block size overflow")},
      {"65,536-byte frames", {.channels = 32768, .bits = 16}, AudioIoError::encode("too many channels for WAV")},
      {"65,535-byte frames", {.channels = 21845, .bits = 24}, std::nullopt},
      {"data size overflow",
       {.channels = 8, .bits = 16, .frames = 1ull << 62},
       AudioIoError::too_large("data size overflow")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = wav::write_header(c.params);
    if (!c.error) {
      EXPECT_TRUE(r.has_value());
      continue;
    }
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), *c.error);
  }
}

// A zero channel count or sample rate is refused as an encode error. Otherwise the result has the
// 116-byte extensible float layout, with its data length in the last four bytes, at offset 112.
TEST(WavHeader, FloatHeader) {
  for (auto [channels, rate] : {std::pair<std::uint64_t, std::uint32_t>{0, 48000}, {2, 0}}) {
    auto r = wav::float_header(channels, rate, 0);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), AudioIoError::encode("a WAV needs channels and a sample rate"));
  }
  auto h = wav::float_header(2, 48000, 0);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->size(), 116u);
  EXPECT_EQ(text_at(*h, 0, 4), "RIFF");
  EXPECT_EQ(get_le32(*h, 112), 0u);
  EXPECT_EQ(get_le16(*h, 48 + 8), 0xFFFE);
  EXPECT_EQ(get_le32(*h, 48 + 32), 3u);
}

TEST(WavHeader, BextLayout) {
  // The description and originator reference are longer than their fields of 256 and 32 bytes, to
  // show that they are cut to the width and left without a terminator.
  const BwfInfo bwf{.description = std::string(300, 'd'),
                    .originator = "orig",
                    .originator_reference = std::string(40, 'r'),
                    .origination_date = "2026-12-15",
                    .origination_time = "19:36:58",
                    .time_reference = 0x0102030405060708ULL};
  const ByteList body = wav::bext_body(bwf);
  ASSERT_EQ(body.size(), 602u);
  EXPECT_EQ(text_at(body, 0, 256), std::string(256, 'd'));
  // The explicit length 5 keeps the zero in the expected string, so this also checks that the
  // short text is followed by a zero byte.
  EXPECT_EQ(text_at(body, 256, 5), std::string("orig\0", 5));
  EXPECT_EQ(text_at(body, 288, 32), std::string(32, 'r'));
  EXPECT_EQ(text_at(body, 320, 10), "2026-12-15");
  EXPECT_EQ(text_at(body, 330, 8), "19:36:58");
  EXPECT_EQ(get_le64(body, 338), 0x0102030405060708ULL);
  // The version follows the time reference, which ends at 346. The 254 zero bytes after it
  // complete the body: 348 + 254 = 602.
  EXPECT_EQ(get_le16(body, 346), 1);
  EXPECT_EQ(ByteList(body.begin() + 348, body.end()), ByteList(254, 0));

  const ByteList shorter = wav::bext_body(BwfInfo{.description = std::string(255, 'd')});
  EXPECT_EQ(shorter[254], 'd');
  EXPECT_EQ(shorter[255], 0);

  // Written and read back through a header.
  auto h = wav::write_header({.channels = 1, .sample_rate = 8000, .bits = 16, .bwf = bwf});
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(text_at(*h, 48, 4), "bext");
  EXPECT_EQ(get_le32(*h, 52), 602u);
  const PcmHeader back = read_wav_header(*h);
  ASSERT_TRUE(back.info.bwf.has_value());
  // What comes back is the text as it was cut on writing, so the expected value is shortened to
  // the field widths before comparing.
  BwfInfo want = bwf;
  want.description.resize(256);
  want.originator_reference.resize(32);
  EXPECT_EQ(*back.info.bwf, want);
}

TEST(WavChunks, AppendPadsOddBodies) {
  ByteList out;
  wav::append_chunk(out, "abcd", ByteList{1, 2, 3});
  // The size field says 3 although 4 body bytes are written: the pad byte keeps the next chunk on
  // an even offset but is not counted. An empty body needs no pad, which leaves the bare 8-byte
  // header.
  EXPECT_EQ(out, (ByteList{'a', 'b', 'c', 'd', 3, 0, 0, 0, 1, 2, 3, 0}));
  out.clear();
  wav::append_chunk(out, "abcd", ByteList{});
  EXPECT_EQ(out.size(), 8u);
}

TEST(WavChunks, FixedTextFields) {
  // Text ends at the first zero or at the field's width, then trailing white space is removed,
  // Unicode spaces included, and leading space is kept. An incomplete UTF-8 sequence becomes
  // U+FFFD without swallowing the "x" after it.
  const std::pair<ByteList, std::string> cases[] = {
      {{'a', 'b', 0, 'c'}, "ab"},
      {{'a', 'b', 'c', 'd'}, "abcd"},
      {{' ', 'a', ' ', '\n', 0}, " a"},
      {{0xC3, 0xA9, 0xE2, 0x80, 0x83, 0}, "\xC3\xA9"},  // U+2003 is white space
      {{0xC3, 'x'}, "\xEF\xBF\xBDx"},
      {{' ', ' '}, ""},
      {{}, ""},
  };
  for (const auto& [field, text] : cases) EXPECT_EQ(wav::read_fixed_text(field), text);
}

// Sine waves with a peak of 0.9 stay inside full scale, so clamping does not affect the
// comparison. Channels differ in frequency and phase, which makes swapped or wrongly interleaved
// channels show up as sample errors.
std::vector<std::vector<float>> test_signal(std::size_t channels, std::size_t frames) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      out[c][i] = float(0.9 * std::sin(double(i) * (0.01 + 0.003 * double(c)) + double(c)));
  return out;
}

TEST(WavEncode, RoundTripsEveryDepthAndChannelCount) {
  struct Depth {
    BitDepth depth;
    SampleFormat format;
    float tolerance;
  };
  // The integer tolerance is half a quantisation step, the most that rounding to the nearest value
  // can lose. Dither is off below because its added noise would break that bound. Float has to
  // return exactly.
  const Depth depths[] = {{BitDepth::Int16, SampleFormat::Int16, 0.5f / 32768},
                          {BitDepth::Int24, SampleFormat::Int24, 0.5f / 8388608},
                          {BitDepth::Float32, SampleFormat::Float32, 0.0f}};
  for (const auto& d : depths) {
    for (std::size_t channels : {1u, 2u, 3u, 6u}) {
      // Zero frames check that an empty buffer survives the trip. In mono 24-bit, 1 and 4097
      // frames give an odd number of data bytes, so a pad byte follows that must not be counted as
      // audio.
      for (std::size_t frames : {0u, 1u, 4097u}) {
        SCOPED_TRACE(::testing::Message() << int(d.depth) << " " << channels << "ch " << frames);
        const AudioBuffer in{test_signal(channels, frames), 44100};
        auto bytes = wav::encode(in, d.depth, false);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
        auto out = decode(*bytes);
        ASSERT_TRUE(out.has_value()) << out.error().to_string();
        EXPECT_EQ(out->info.format, FileFormat::Wav);
        EXPECT_EQ(out->info.sample_format, d.format);
        EXPECT_EQ(out->info.sample_rate, 44100u);
        EXPECT_EQ(out->info.channels, channels);
        EXPECT_EQ(out->info.frames, frames);
        // ASSERT is used for the channel count and lengths because the loops below index by them.
        ASSERT_EQ(out->buffer.num_channels(), channels);
        for (std::size_t c = 0; c < channels; ++c) {
          ASSERT_EQ(out->buffer.channels[c].size(), frames);
          for (std::size_t i = 0; i < frames; ++i)
            ASSERT_NEAR(out->buffer.channels[c][i], in.channels[c][i], d.tolerance) << c << ":" << i;
        }
      }
    }
  }
}

TEST(WavEncode, FloatKeepsSamplesBeyondFullScale) {
  const AudioBuffer in{{{1.5f, -2.0f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}},
                       48000};
  // Dither is requested but leaves the float samples unchanged: 1.5 and -2.0 come back exactly.
  // NaN and infinity come back as 0 after the encode and decode.
  auto bytes = wav::encode(in, BitDepth::Float32, true);
  ASSERT_TRUE(bytes.has_value());
  auto out = decode(*bytes);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->buffer.channels[0], (std::vector<float>{1.5f, -2.0f, 0.0f, 0.0f}));
}

TEST(WavEncode, IntegerSamplesAreClampedAndPaddedToEvenLength) {
  const AudioBuffer in{{{1.5f, -1.0f, 0.5f}}, 48000};
  auto bytes = wav::encode(in, BitDepth::Int24, false);
  ASSERT_TRUE(bytes.has_value());
  // The extensible header takes 104 bytes, three samples take 9 and the pad byte 1. The data size
  // stays at 9, while the RIFF size of 106 includes the pad.
  ASSERT_EQ(bytes->size(), 104u + 9 + 1);
  EXPECT_EQ(get_le32(*bytes, 100), 9u);
  EXPECT_EQ(get_le32(*bytes, 4), bytes->size() - 8);
  // 1.5 is clamped to the largest value, 0x7FFFFF, -1.0 is the smallest, 0x800000, and 0.5 *
  // 8388608 is 0x400000. They are stored low byte first, and the final zero is the pad.
  EXPECT_EQ(ByteList(bytes->begin() + 104, bytes->end()),
            (ByteList{0xFF, 0xFF, 0x7F, 0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0x00}));
}

TEST(WavEncode, RefusesBadLayoutsAndUnequalChannels) {
  struct Case {
    const char* name;
    AudioBuffer buffer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"no channels", {{}, 48000}, "audio encode failed: buffer has no channels"},
      {"rate 0", {{{0.0f}}, 0}, "audio encode failed: sample rate is 0"},
      {"unequal channels",
       {{std::vector<float>(100), std::vector<float>(80)}, 48000},
       "audio encode failed: channels differ in length: channel 2 has 80 samples, channel 1 has 100"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // An integer and the float depth are both tried, as the buffer check must give the same
    // message whatever the output format. Channels in the message are counted from 1.
    for (BitDepth depth : {BitDepth::Int16, BitDepth::Float32}) {
      auto r = wav::encode(c.buffer, depth, false);
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().to_string(), c.error);
    }
  }
}

// Two encodes with the same input must give the same bytes, so the dither noise may not depend on
// the time or on earlier calls. The comparison with the plain encode proves that dither was
// applied at all.
TEST(WavEncode, DitheredEncodesAreReproducible) {
  const AudioBuffer in{test_signal(2, 10000), 48000};
  auto a = wav::encode(in, BitDepth::Int16, true);
  auto b = wav::encode(in, BitDepth::Int16, true);
  auto plain = wav::encode(in, BitDepth::Int16, false);
  ASSERT_TRUE(a && b && plain);
  EXPECT_EQ(*a, *b);
  EXPECT_NE(*a, *plain);
}

TEST(WavEncode, BextMaskAndForcedRf64ReadBack) {
  const BwfInfo bwf{.description = "Scene 4", .originator = "dravelin", .time_reference = 48000 * 3600ull};
  const AudioBuffer in{test_signal(2, 500), 48000};
  // The last two arguments are the channel mask and the switch that forces RF64, which is needed
  // here because 500 frames are far below the 4 GiB limit.
  auto bytes = wav::encode(in, BitDepth::Int24, false, bwf, 0x3, true);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(text_at(*bytes, 0, 4), "RF64");
  // Offset 28 is the data length in ds64: 500 frames of two 3-byte samples, 3000 bytes.
  EXPECT_EQ(get_le64(*bytes, 28), 500u * 6);
  auto out = decode(*bytes);
  ASSERT_TRUE(out.has_value());
  EXPECT_EQ(out->info.frames, 500u);
  ASSERT_TRUE(out->info.bwf.has_value());
  EXPECT_EQ(*out->info.bwf, bwf);
}

}  // namespace
}  // namespace dravelin::audio_io
