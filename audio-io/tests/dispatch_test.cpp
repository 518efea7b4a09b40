/*
 * Checks how audio bytes are matched to a format and then encoded, decoded or probed. Most inputs
 * are assembled in memory, so a size field can claim something other than what follows it. Decode
 * and probe usually get the same bytes and must agree on the description or on the error. Where a
 * WAV is declined by its reader, the results are compared with those of the component called
 * directly. The last tests pass files to and from ffprobe and sox through a temporary directory.
 * Tests that need an external tool skip when it is not installed, so a green run without the tools
 * covers less.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <sstream>

#include "audio_io/aiff.hpp"
#include "audio_io/audio_io.hpp"
#include "audio_io/component.hpp"
#include "audio_io/wav.hpp"
#include "audio_test_support.hpp"

namespace dravelin::audio_io {
namespace {

using test::Builder;
using test::ByteList;

// Builds an ID3v2.4 tag followed by `after`. The size field holds 7 bits per byte: 200 is stored
// as 0, 0, 1, 72, since 128 + 72 = 200. It counts the body alone, so with a footer 10 more bytes
// lie before `after`, zeros here because only their length matters.
ByteList id3(std::uint32_t body_size, bool footer, const ByteList& after) {
  Builder b;
  b.id("ID3").raw({4, 0, std::uint8_t(footer ? 0x10 : 0)});
  b.raw({std::uint8_t((body_size >> 21) & 0x7F), std::uint8_t((body_size >> 14) & 0x7F),
         std::uint8_t((body_size >> 7) & 0x7F), std::uint8_t(body_size & 0x7F)});
  b.zeros(body_size + (footer ? 10 : 0)).raw(after);
  return b.b;
}

// A 24-byte ftyp box followed directly by an stsd box, without the moov hierarchy that normally
// encloses it. The sample entry's type starts 16 bytes after the start of the stsd box's type: 4
// for "stsd", 8 zeros and 4 for the entry size. The type starts there and is what separates alac
// from mp4a.
ByteList mp4(std::string_view entry) {
  // clang-format off
  return Builder{}.be(24, 4).id("ftyp").id("M4A ").zeros(12).be(40, 4).id("stsd").zeros(8).be(24, 4).id(entry).zeros(8).b;
  // clang-format on
}

// Pins the order of evidence: a recognised signature wins over the extension, and the extension
// decides only when the bytes do not. An EBML header counts as recognised, so it gives Other even
// when the name says wav, while RIFF with an unknown form type falls back to the name.
TEST(SniffFormat, ContentFirstThenExtension) {
  // Exactly 12 bytes, the shortest input taken as WAVE; a case below drops the last letter and
  // must no longer match.
  const ByteList wave = Builder{}.id("RIFF").le(4, 4).id("WAVE").b;
  struct Case {
    const char* name;
    ByteList bytes;
    std::string_view ext;
    FileFormat expected;
  };
  // In the ID3 cases the sniffer has to look behind the tag. With a 3-byte body and a footer the
  // WAVE header starts at 10 + 3 + 10 = 23. Only one tag is skipped, so FLAC behind two tags is
  // still Mp3, as is a tag that claims 2^28 - 1 bytes in a tiny file. In the cut MP4 the stsd type
  // starts at 8, so the entry type would start at 24, but the file ends at 22.
  const std::vector<Case> cases = {
      {"RIFF WAVE", wave, "", FileFormat::Wav},
      {"RF64 WAVE", Builder{}.id("RF64").le(0xFFFFFFFF, 4).id("WAVE").b, "", FileFormat::Wav},
      {"BW64 WAVE", Builder{}.id("BW64").le(0xFFFFFFFF, 4).id("WAVE").b, "", FileFormat::Wav},
      {"RIFF AVI by its extension", Builder{}.id("RIFF").le(4, 4).id("AVI ").b, "avi", FileFormat::Other},
      {"RIFF AVI named .wav", Builder{}.id("RIFF").le(4, 4).id("AVI ").b, "wav", FileFormat::Wav},
      {"11 bytes of RIFF WAVE are not enough", Builder{}.id("RIFF").le(4, 4).id("WAV").b, "", FileFormat::Other},
      {"FORM AIFF", Builder{}.id("FORM").be(4, 4).id("AIFF").b, "", FileFormat::Aiff},
      {"FORM AIFC", Builder{}.id("FORM").be(4, 4).id("AIFC").b, "wav", FileFormat::Aiff},
      {"FORM 8SVX", Builder{}.id("FORM").be(4, 4).id("8SVX").b, "", FileFormat::Other},
      {"EBML beats the extension", {0x1A, 0x45, 0xDF, 0xA3, 0, 0, 0, 0}, "wav", FileFormat::Other},
      {"Ogg", Builder{}.id("OggS").zeros(20).b, "", FileFormat::Ogg},
      {"CAF", Builder{}.id("caff").zeros(4).b, "", FileFormat::Caf},
      {"FLAC", Builder{}.id("fLaC").b, "mp3", FileFormat::Flac},
      {"MP4 with alac", mp4("alac"), "", FileFormat::Alac},
      {"MP4 with mp4a", mp4("mp4a"), "", FileFormat::Aac},
      {"MP4 without stsd", Builder{}.be(16, 4).id("ftyp").id("isom").zeros(4).b, "", FileFormat::Aac},
      {"MP4 cut before the sample entry", Builder{}.be(16, 4).id("ftyp").id("stsd").zeros(8).id("al").b, "",
       FileFormat::Aac},
      {"ID3 then FLAC", id3(20, false, Builder{}.id("fLaC").zeros(4).b), "", FileFormat::Flac},
      {"ID3 with a footer then WAVE", id3(3, true, wave), "", FileFormat::Wav},
      {"ID3 then another ID3", id3(5, false, id3(0, false, Builder{}.id("fLaC").b)), "", FileFormat::Mp3},
      {"ID3 then nothing known", id3(5, false, ByteList(8, 0x11)), "ogg", FileFormat::Mp3},
      {"ID3 running past the end", id3(5, false, {}), "", FileFormat::Mp3},
      {"ID3 size beyond the file", Builder{}.id("ID3").raw({4, 0, 0, 0x7F, 0x7F, 0x7F, 0x7F}).zeros(4).b, "",
       FileFormat::Mp3},
      {"9 bytes of ID3 are not a tag", Builder{}.id("ID3").zeros(6).b, "flac", FileFormat::Flac},
      {"MPEG frame sync named .WAV", {0xFF, 0xFB, 0x90, 0x00}, "WAV", FileFormat::Mp3},
      {"ADTS", {0xFF, 0xF1, 0x50, 0x80}, "", FileFormat::Aac},
      {"FF E0 is unknown", {0xFF, 0xE0, 0x00, 0x00}, "wav", FileFormat::Wav},
      {"FF E0 without extension", {0xFF, 0xE0, 0x00, 0x00}, "", FileFormat::Other},
      {"short input by extension", {0xFF, 0xFB, 0x90}, "flac", FileFormat::Flac},
      {"empty input without extension", {}, "", FileFormat::Other},
  };
  // The case name goes into the failure message, because the loop would otherwise not tell which
  // input failed.
  for (const auto& c : cases) EXPECT_EQ(sniff_format(c.bytes, c.ext), c.expected) << c.name;
}

// With no bytes to examine, the extension alone decides. Leading dots, even several, and letter
// case do not matter, but the rest must match in full: "wavx", "xwav" and "w av" are all Other.
TEST(SniffFormat, ExtensionTable) {
  const std::pair<std::string_view, FileFormat> cases[] = {
      {"wav", FileFormat::Wav},   {"bwf", FileFormat::Wav},    {"wave", FileFormat::Wav},   {"rf64", FileFormat::Wav},
      {"..WAV", FileFormat::Wav}, {".Bwf", FileFormat::Wav},   {"aif", FileFormat::Aiff},   {"aiff", FileFormat::Aiff},
      {"AIFC", FileFormat::Aiff}, {"flac", FileFormat::Flac},  {"mp3", FileFormat::Mp3},    {"mp2", FileFormat::Mp3},
      {"mp1", FileFormat::Mp3},   {"ogg", FileFormat::Ogg},    {"oga", FileFormat::Ogg},    {"aac", FileFormat::Aac},
      {"m4a", FileFormat::Aac},   {"m4b", FileFormat::Aac},    {"mp4", FileFormat::Aac},    {"adts", FileFormat::Aac},
      {"caf", FileFormat::Caf},   {"wavx", FileFormat::Other}, {"xwav", FileFormat::Other}, {"", FileFormat::Other},
      {".", FileFormat::Other},   {"opus", FileFormat::Other}, {"w av", FileFormat::Other},
  };
  for (auto [ext, format] : cases) EXPECT_EQ(sniff_format({}, ext), format) << ext;
}

// Writable extensions are a smaller set than the readable ones: aifc, rf64 and mp3 are recognised
// when sniffing but give nullopt here. Leading dots and case are ignored as before, while a
// trailing space is not trimmed.
TEST(EncodeFormatFor, AcceptsOnlyWritableExtensions) {
  const std::pair<std::string_view, std::optional<FileFormat>> cases[] = {
      {".WAV", FileFormat::Wav},  {"wave", FileFormat::Wav},  {"BWF", FileFormat::Wav},     {"aif", FileFormat::Aiff},
      {"AIFF", FileFormat::Aiff}, {"Flac", FileFormat::Flac}, {"..flac", FileFormat::Flac}, {"aifc", std::nullopt},
      {"rf64", std::nullopt},     {"mp3", std::nullopt},      {"", std::nullopt},           {"wav ", std::nullopt},
  };
  for (auto [ext, format] : cases) EXPECT_EQ(encode_format_for(ext), format) << ext;
  // The list names one spelling for WAV, although wave and bwf are accepted above. A change to the
  // accepted formats has to keep this text in step.
  EXPECT_EQ(ENCODE_EXTENSIONS, "wav, aif, aiff, flac");
}

TEST(Encode, RefusesOtherFormatsAndBadBuffersInEveryFormat) {
  // A valid buffer, so the format is the only possible reason for the refusals in the first loop.
  const AudioBuffer good{{{0.0f, 0.1f}}, 48000};
  for (FileFormat f :
       {FileFormat::Mp3, FileFormat::Ogg, FileFormat::Aac, FileFormat::Alac, FileFormat::Caf, FileFormat::Other}) {
    auto r = encode(good, {.format = f});
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().to_string(),
              "unsupported audio: encoding " + std::string(model::name(f)) + " is not supported");
  }
  // Each buffer breaks one rule. 65536 channels is one more than a 16-bit channel count can hold,
  // and the channels are left empty to keep the buffer small. The length error numbers channels
  // from 1, so index 1 is reported as channel 2.
  const std::pair<AudioBuffer, std::string> bad[] = {
      {{{}, 48000}, "audio encode failed: buffer has no channels"},
      {{{{0.0f}}, 0}, "audio encode failed: sample rate is 0"},
      {{std::vector<std::vector<float>>(65536, std::vector<float>{}), 48000}, "audio encode failed: too many channels"},
      {{{std::vector<float>(100), std::vector<float>(80)}, 48000},
       "audio encode failed: channels differ in length: channel 2 has 80 samples, channel 1 has 100"},
  };
  // Every writer must give the same text for the same bad buffer, so callers see no difference
  // between formats.
  for (FileFormat f : {FileFormat::Wav, FileFormat::Aiff, FileFormat::Flac}) {
    for (const auto& [buffer, error] : bad) {
      auto r = encode(buffer, {.format = f, .bit_depth = BitDepth::Int16});
      ASSERT_FALSE(r.has_value()) << model::name(f);
      EXPECT_EQ(r.error().to_string(), error) << model::name(f);
    }
  }
}

TEST(Encode, WavCarriesTheBextAndAiffIgnoresIt) {
  // Fields not named here keep their defaults, and the comparison after probing covers the whole
  // struct, so the writer must not fill in values of its own.
  const BwfInfo bwf{.description = "mix", .time_reference = 12345};
  const AudioBuffer in{{{0.1f, 0.2f, 0.3f}, {0.0f, -0.1f, -0.2f}}, 44100};
  auto w = encode(in, {.format = FileFormat::Wav, .bit_depth = BitDepth::Int16, .bwf = bwf});
  ASSERT_TRUE(w.has_value());
  auto info = probe(*w);
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->bwf, bwf);
  EXPECT_EQ(info->frames, 3u);

  auto a = encode(in, {.format = FileFormat::Aiff, .bit_depth = BitDepth::Int16, .bwf = bwf});
  auto plain = encode(in, {.format = FileFormat::Aiff, .bit_depth = BitDepth::Int16});
  // Both results must hold a value before they are dereferenced below; the files are then compared
  // byte for byte, so passing a bext to AIFF may not change even a size field.
  ASSERT_TRUE(a && plain);
  EXPECT_EQ(*a, *plain);
}

// A data chunk that claims more than the file holds is read up to the last whole frame. Two 16-bit
// channels make 4 bytes a frame, so 10 bytes give 2 frames and the last 2 bytes are dropped. The
// RIFF size of 0 must not stop the reader either.
TEST(Decode, ReadsTruncatedAndUnfinishedWavData) {
  const ByteList fmt = Builder{}.chunk_le("fmt ", test::fmt_body(1, 2, 8000, 16)).b;
  // Claims 400 bytes, holds 10: two whole frames.
  // clang-format off
  const ByteList cut = Builder{}.id("RIFF").le(0, 4).id("WAVE").raw(fmt).id("data").le(400, 4)
                           .raw({0, 0x40, 0, 0xC0, 0, 0x20, 0, 0xE0, 1, 2}).b;
  // clang-format on
  auto d = decode(cut);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->info.frames, 2u);
  // Samples are little-endian and scaled by 32768: 00 40 is 16384, or 0.5, and 00 C0 is -16384, or
  // -0.5. They alternate left and right, so the first channel gets the first and third values.
  EXPECT_EQ(d->buffer.channels, (std::vector<std::vector<float>>{{0.5f, 0.25f}, {-0.5f, -0.25f}}));
  EXPECT_EQ(d->buffer.sample_rate, 8000u);
  auto p = probe(cut);
  ASSERT_TRUE(p.has_value());
  // Probe has to apply the same truncation as decode, or a caller would size things by frames that
  // decode never delivers.
  EXPECT_EQ(*p, d->info);
  // The content decides, whatever the extension says.
  auto named = decode(cut, "mp3");
  ASSERT_TRUE(named.has_value());
  EXPECT_EQ(named->info, d->info);
}

TEST(Decode, ProbeDescribesWithoutDecodingTheDataLimit) {
  // 2^30 + 1 samples claimed by a ds64 chunk but not present: probing
  // reports what the data holds, decoding decodes what is there.
  const ByteList fmt = Builder{}.chunk_le("fmt ", test::fmt_body(1, 1, 8000, 8)).b;
  // The fields are the RIFF size, the data size, the sample count and an empty table. The data
  // chunk's own 32-bit size is 0xFFFFFFFF, which in RF64 refers the reader to the 64-bit one here.
  const ByteList ds64 = Builder{}.le(0, 8).le((1ull << 30) + 1, 8).le(0, 8).le(0, 4).b;
  // clang-format off
  const ByteList file = Builder{}.id("RF64").le(0xFFFFFFFF, 4).id("WAVE").chunk_le("ds64", ds64).raw(fmt)
                            .id("data").le(0xFFFFFFFF, 4).raw({0x80, 0xFF}).b;
  // clang-format on
  auto p = probe(file);
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->frames, 2u);
  // WAV stores 8-bit samples unsigned, yet the format is reported as Int8.
  EXPECT_EQ(p->sample_format, SampleFormat::Int8);
  auto d = decode(file);
  ASSERT_TRUE(d.has_value());
  // The midpoint of unsigned 8-bit is 128, so 0x80 becomes 0 and 0xFF becomes (255 - 128) / 128.
  EXPECT_EQ(d->buffer.channels[0], (std::vector<float>{0.0f, 127.0f / 128.0f}));
}

TEST(Decode, ReaderErrorsPassThrough) {
  const ByteList no_fmt = Builder{}.id("RIFF").le(12, 4).id("WAVE").chunk_le("data", ByteList(4, 0)).b;
  auto d = decode(no_fmt);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().to_string(), "malformed audio: WAV has no fmt chunk");
  auto p = probe(no_fmt);
  ASSERT_FALSE(p.has_value());
  // The same error must come from both calls, not merely some error from each.
  EXPECT_EQ(p.error(), d.error());

  // A FORM of size 4 holds its type and nothing else, so the header is recognised and the failure
  // comes from the missing chunk.
  const ByteList no_comm = Builder{}.id("FORM").be(4, 4).id("AIFF").b;
  d = decode(no_comm);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(d.error().to_string(), "malformed audio: AIFF has no COMM chunk");
}

TEST(Decode, DeclinedWavGoesToTheComponentAndKeepsTheBext) {
  // 602 bytes is the fixed part of a bext chunk. The description starts at 0 and is ended by the
  // zeros after it; the time reference starts at 338, after 256 + 32 + 32 + 10 + 8 bytes of text
  // fields, so 0x40 there means sample 64.
  ByteList bext(602, 0);
  std::memcpy(bext.data(), "field recording", 15);
  bext[338] = 0x40;
  // 8-bit mu-law, which the WAV reader declines.
  const ByteList file = Builder{}
                            .id("RIFF")
                            .le(0, 4)
                            .id("WAVE")
                            .chunk_le("bext", bext)
                            .chunk_le("fmt ", Builder{}.le(7, 2).le(1, 2).le(8000, 4).le(8000, 4).le(1, 2).le(8, 2).b)
                            .chunk_le("data", ByteList(800, 0xFF))
                            .b;
  // The WAV reader declines the coding but still hands over the bext it parsed, which is the
  // reference for both calls below.
  const auto wav_bwf = std::get<Declined>(*wav::read(file)).bwf;
  ASSERT_TRUE(wav_bwf.has_value());
  // Called directly to learn what the component does with this file in the current environment.
  // The test accepts success or failure, as long as decode has the same outcome.
  auto direct = component::decode_guarded(file, FileFormat::Wav);
  auto d = decode(file);
  ASSERT_EQ(d.has_value(), direct.has_value());
  if (!d) {
    EXPECT_EQ(d.error(), direct.error());
  } else {
    // The bext comes from the WAV reader even though the samples come from the component.
    EXPECT_EQ(d->info.bwf, wav_bwf);
    EXPECT_EQ(d->buffer, direct->buffer);
  }
  auto p = probe(file);
  auto direct_probe = component::probe_guarded(file, FileFormat::Wav);
  ASSERT_EQ(p.has_value(), direct_probe.has_value());
  if (p) {
    EXPECT_EQ(p->bwf, wav_bwf);
  }
}

// Root mean square of the samples [from, from + n) of a channel.
double rms(const std::vector<float>& ch, std::size_t from, std::size_t n) {
  double sum = 0;
  // Summing in double keeps precision over many floats, and at() throws if the window runs past
  // the channel. The caller must pass n above 0, since it is the divisor.
  for (std::size_t i = from; i < from + n; ++i) sum += double(ch.at(i)) * ch.at(i);
  return std::sqrt(sum / double(n));
}

// Sign changes per second of a channel over [from, from + n).
double crossings_per_second(const std::vector<float>& ch, std::size_t from, std::size_t n, double rate) {
  int count = 0;
  // Zero counts as positive, so touching zero from above is no change. A sine of f Hz gives about
  // 2f changes a second; n samples hold only n - 1 pairs, which makes the result low by at most a
  // fraction 1/n.
  for (std::size_t i = from + 1; i < from + n; ++i) count += (ch.at(i - 1) < 0) != (ch.at(i) < 0);
  return count * rate / double(n);
}

TEST(Decode, ANarrowerStretchIsRemixedToTheStreamsChannels) {
  const auto mp3 = test::stereo_mono_stereo_mp3();
  if (!mp3) GTEST_SKIP() << "ffmpeg is not installed";
  const auto d = decode(*mp3, "mp3");
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  ASSERT_EQ(d->buffer.channels.size(), 2u);
  const auto& left = d->buffer.channels[0];
  const auto& right = d->buffer.channels[1];
  EXPECT_EQ(left.size(), right.size());
  EXPECT_EQ(d->info.frames, left.size());
  // Makes each third at least 6000 samples long. A 1000-sample window at its middle then stays
  // 2500 samples clear of either end, away from the channel switches and the encoder's delay.
  ASSERT_GT(left.size(), 3u * 6000);
  // The middle of each third: both channels carry a tone throughout (the
  // tones are at 1/8 of full scale); where the stream is mono, the one
  // channel goes to both sides alike, at the same pitch as the left.
  const std::size_t third = left.size() / 3;
  const std::size_t n = 1000;
  for (const std::size_t at : {third / 2, third + third / 2, 2 * third + third / 2}) {
    SCOPED_TRACE(at);
    const std::size_t from = at - n / 2;
    // A sine at 1/8 of full scale has an RMS of about 0.088, so 0.04 leaves room for coding loss
    // but still fails on silence.
    EXPECT_GT(rms(left, from, n), 0.04);
    EXPECT_GT(rms(right, from, n), 0.04);
    if (at > third && at < 2 * third) {
      // Exact equality, because one mono channel copied to both sides cannot differ even by
      // rounding.
      for (std::size_t i = from; i < from + n; ++i) ASSERT_EQ(left[i], right[i]) << i;
    } else {
      // The right tone is the higher one in the stereo parts, which shows that the channels are
      // neither merged nor swapped. The rate appears on both sides and cancels out, so only the
      // ratio of the counts matters.
      EXPECT_GT(crossings_per_second(right, from, n, 22050), 1.3 * crossings_per_second(left, from, n, 22050));
    }
  }
  const auto p = probe(*mp3, "mp3");
  ASSERT_TRUE(p.has_value());
  EXPECT_EQ(p->channels, 2u);
  // Probe must report the length after remixing, equal to what decode delivers.
  EXPECT_EQ(p->frames, left.size());
}

TEST(Decode, AStreamWhoseRateChangesPlaysAtItsSpeedThroughout) {
  const auto mp3 = test::two_rate_mp3();
  if (!mp3) GTEST_SKIP() << "ffmpeg is not installed";
  const auto d = decode(*mp3, "mp3");
  ASSERT_TRUE(d.has_value()) << d.error().to_string();
  // The track's rate, whichever of the two the container reports; the other
  // stretch is converted to it.
  const std::uint32_t rate = d->buffer.sample_rate;
  // Either rate is accepted, so every limit below is derived from `rate` rather than from a fixed
  // number of samples.
  EXPECT_TRUE(rate == 44100 || rate == 22050) << rate;
  EXPECT_EQ(d->info.sample_rate, rate);
  const auto& ch = d->buffer.channels.at(0);
  // A second of tone, with each stream's encoder delay and padding.
  EXPECT_GT(ch.size(), rate);
  // At 44100 the limit is 52920 samples. A stretch left at the wrong rate would double or halve
  // its length, which these two bounds help to catch.
  EXPECT_LT(ch.size(), rate * 12 / 10);
  // The tone keeps its pitch in both halves: 882 sign changes a second.
  const std::size_t n = rate / 10;
  // Positions in seconds, one in each half. The windows cover 0.2 to 0.3 and 0.75 to 0.85, so
  // neither touches the change of rate at the middle.
  for (const double at : {0.25, 0.8}) {
    SCOPED_TRACE(at);
    const auto from = std::size_t(at * rate) - n / 2;
    // Checked first because crossings_per_second throws when the window passes the end.
    ASSERT_LE(from + n, ch.size());
    // A tenth of a second holds about 88 changes, so one more or less moves the result by 10 and
    // the tolerance allows three. Playback at half or double speed would give 441 or 1764, far
    // outside it.
    EXPECT_NEAR(crossings_per_second(ch, from, n, rate), 882, 30);
  }
}

TEST(Decode, EmptyDataOfSeveralChannels) {
  // The data chunk or SSND is missing or empty and last in the file: the
  // channels are there, without a sample.
  const AudioBuffer none{std::vector<std::vector<float>>(2), 44100};
  const ByteList wav = *encode(none, {.format = FileFormat::Wav, .bit_depth = BitDepth::Int16});
  ByteList aiff =
      *encode(AudioBuffer{{{0.5f}, {0.5f}}, 44100}, {.format = FileFormat::Aiff, .bit_depth = BitDepth::Int16});
  const auto ssnd = std::search(aiff.begin(), aiff.end(), std::begin("SSND"), std::end("SSND") - 1);
  ASSERT_NE(ssnd, aiff.end());
  aiff.erase(ssnd, aiff.end());  // COMM and no SSND
  // The FORM size is big-endian at bytes 4 to 7 and excludes the 8 bytes of id and size. It has to
  // be rewritten after the erase so that the missing SSND is the only oddity: a file of 38 bytes
  // gets 00 00 00 1E, which is 30.
  for (int i = 0; i < 4; ++i) aiff[4 + std::size_t(i)] = std::uint8_t((aiff.size() - 8) >> (24 - 8 * i));
  for (const auto& [name, file] : {std::pair{"WAV", wav}, std::pair{"AIFF", aiff}}) {
    SCOPED_TRACE(name);
    const auto d = decode(file);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    // Two empty channels, not an empty list: the channel count must survive even without samples.
    EXPECT_EQ(d->buffer.channels, (std::vector<std::vector<float>>{{}, {}}));
    EXPECT_EQ(d->info.channels, 2u);
    EXPECT_EQ(d->info.frames, 0u);
  }
}

// Declined codings go to the decoder, which reads every chunk and allocates
// what their lengths claim: these files of under 1 KiB are refused before it
// reads them.
TEST(Decode, HostileChunksOfDeclinedWavsAreRefusedFirst) {
  // A mu-law fmt body of 18 bytes whose last field is the extension size. No extension bytes
  // follow, so 0xFFFF claims data beyond the chunk while 0 is consistent.
  const auto mulaw_fmt = [](std::uint16_t extension_size) {
    return Builder{}.le(7, 2).le(1, 2).le(8000, 4).le(8000, 4).le(1, 2).le(8, 2).le(extension_size, 2).b;
  };
  // The sizes agree with each other: 4 + 8 + 0x7FFFFFE0 is 0x7FFFFFEC, which fits the LIST's
  // 0x7FFFFFF0. Only a comparison with the real file length shows that they are impossible.
  const ByteList huge_list = Builder{}.id("LIST").le(0x7FFFFFF0, 4).id("INFO").id("INAM").le(0x7FFFFFE0, 4).id("ab").b;
  const ByteList huge_bext = Builder{}.id("bext").le(0x7FFFFFFF, 4).zeros(602).b;
  const auto wave = [](const ByteList& chunks) {
    // The RIFF size is computed from the real bytes, so the outer header is correct and only the
    // inner chunks make false claims.
    return Builder{}.id("RIFF").le(4 + chunks.size(), 4).id("WAVE").raw(chunks).b;
  };
  const struct {
    const char* name;
    ByteList file;
    const char* error;
  } cases[] = {
      {"extension size past the fmt chunk, then a LIST claiming 2 GiB",
       wave(Builder{}.chunk_le("fmt ", mulaw_fmt(0xFFFF)).raw(huge_list).b),
       "a WAV INFO entry is larger than the file"},
      {"a 2-byte data chunk, then the LIST",
       wave(Builder{}.chunk_le("fmt ", mulaw_fmt(0)).chunk_le("data", {0x7F, 0xFF}).raw(huge_list).b),
       "a WAV INFO entry is larger than the file"},
      {"a bext chunk claiming 2 GiB", wave(Builder{}.chunk_le("fmt ", mulaw_fmt(0)).raw(huge_bext).b),
       "a WAV bext chunk is larger than the file"},
      {"an RF64 file with the LIST after its data",
       Builder{}
           .id("RF64")
           .le(0xFFFFFFFF, 4)
           .id("WAVE")
           .chunk_le("ds64", Builder{}.le(0, 8).le(2, 8).le(2, 8).le(0, 4).b)
           .chunk_le("fmt ", mulaw_fmt(0))
           .id("data")
           .le(0xFFFFFFFF, 4)
           .raw({0x7F, 0xFF})
           .raw(huge_list)
           .b,
       "a WAV INFO entry is larger than the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A precondition: the reader must decline these files rather than fail on them, otherwise the
    // errors below would not show that the check before the decoder works.
    ASSERT_TRUE(std::holds_alternative<Declined>(*wav::read(c.file)));
    const auto d = decode(c.file);
    ASSERT_FALSE(d.has_value());
    EXPECT_EQ(d.error(), AudioIoError::malformed(c.error));
    // Probing also goes through the decoder for declined codings, so it needs the same refusal.
    const auto p = probe(c.file);
    ASSERT_FALSE(p.has_value());
    EXPECT_EQ(p.error(), AudioIoError::malformed(c.error));
  }
}

// ---- Our output read by independent tools, when they are installed. ----

std::map<std::string, std::string> key_values(const std::string& text) {
  std::map<std::string, std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Splits at the first '=', so a value may contain more of them, and lines without one are
    // dropped. "channels=2" becomes the key "channels" with the value "2".
    const auto eq = line.find('=');
    if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return out;
}

std::string trimmed(std::optional<std::string> s) {
  // A failed run turns into text that matches no expected value, so the comparison fails with a
  // readable message instead of dereferencing an empty optional.
  if (!s) return "<failed>";
  while (!s->empty() && (s->back() == '\n' || s->back() == ' ')) s->pop_back();
  return *s;
}

// One file to write and what each tool should report about it. A null sox_encoding leaves the case
// out of the sox test.
struct ToolCase {
  const char* name;
  FileFormat format;
  BitDepth depth;
  std::size_t channels;
  std::uint32_t rate;
  std::size_t frames;
  const char* codec;         // ffprobe's codec name
  const char* sox_encoding;  // sox's encoding name
  // Requests the RF64 header for a file far too small to need it, so that the layout can be tested
  // without gigabytes of samples.
  bool force_rf64 = false;
};

// The frame counts are uneven on purpose of coverage: wav24 has 7001 * 3 = 21003 data bytes, an
// odd number, so RIFF requires a pad byte that must not be counted as audio.
const ToolCase kToolCases[] = {
    {"wav16", FileFormat::Wav, BitDepth::Int16, 2, 44100, 12345, "pcm_s16le", "Signed Integer PCM"},
    {"wav24", FileFormat::Wav, BitDepth::Int24, 1, 48000, 7001, "pcm_s24le", "Signed Integer PCM"},
    {"wavf32", FileFormat::Wav, BitDepth::Float32, 2, 96000, 5000, "pcm_f32le", "Floating Point PCM"},
    {"wav6ch", FileFormat::Wav, BitDepth::Int24, 6, 48000, 4800, "pcm_s24le", "Signed Integer PCM"},
    {"rf64", FileFormat::Wav, BitDepth::Int16, 2, 48000, 3000, "pcm_s16le", nullptr, true},
    {"aiff16", FileFormat::Aiff, BitDepth::Int16, 2, 22050, 9999, "pcm_s16be", "Signed Integer PCM"},
    {"aiff24", FileFormat::Aiff, BitDepth::Int24, 3, 44100, 4410, "pcm_s24be", "Signed Integer PCM"},
    {"aifcf32", FileFormat::Aiff, BitDepth::Float32, 1, 48000, 2400, "pcm_f32be", "Floating Point PCM"},
};

// Each channel has its own frequency, (ch + 1) times that of the first, so swapped or shifted
// channels show up in a sample comparison. The peak of 0.7 stays clear of clipping.
AudioBuffer tool_signal(const ToolCase& c) {
  AudioBuffer b{std::vector<std::vector<float>>(c.channels, std::vector<float>(c.frames)), c.rate};
  for (std::size_t ch = 0; ch < c.channels; ++ch)
    for (std::size_t i = 0; i < c.frames; ++i)
      b.channels[ch][i] = float(0.7 * std::sin(double(i) * 0.02 * double(ch + 1)));
  return b;
}

// The RF64 case calls the WAV writer directly, since the last argument forces that header; the
// others go through the general encode.
ByteList encode_case(const ToolCase& c, const AudioBuffer& in) {
  auto bytes = c.force_rf64 ? wav::encode(in, c.depth, false, std::nullopt, std::nullopt, true)
                            : encode(in, {.format = c.format, .bit_depth = c.depth});
  // An EXPECT rather than an ASSERT, because a fatal assertion cannot be used in a function that
  // returns a value. On failure the empty list is written to disk and the tool's checks fail in
  // turn.
  EXPECT_TRUE(bytes.has_value()) << bytes.error().to_string();
  return bytes ? *bytes : ByteList{};
}

TEST(ExternalReaders, FfprobeReadsOurFiles) {
  const auto ffprobe = test::find_tool("ffprobe");
  if (!ffprobe) GTEST_SKIP() << "ffprobe is not installed";
  test::TempDir dir;
  for (const auto& c : kToolCases) {
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / (std::string(c.name) + (c.format == FileFormat::Wav ? ".wav" : ".aiff"));
    test::write_file(path, encode_case(c, tool_signal(c)));
    auto out = test::run_tool(*ffprobe, {"-v", "error", "-select_streams", "a:0", "-show_entries",
                                         "stream=codec_name,sample_rate,channels,duration_ts", "-of",
                                         "default=noprint_wrappers=1", path.string()});
    ASSERT_TRUE(out.has_value());
    // The output is one key=value line per field, without section wrappers. Looking up an absent
    // field yields an empty string, which fails the comparison.
    auto kv = key_values(*out);
    EXPECT_EQ(kv["codec_name"], c.codec);
    EXPECT_EQ(kv["sample_rate"], std::to_string(c.rate));
    EXPECT_EQ(kv["channels"], std::to_string(c.channels));
    // For PCM the stream's time base is one sample period, so the duration in ticks equals the
    // frame count.
    EXPECT_EQ(kv["duration_ts"], std::to_string(c.frames));
  }
}

TEST(ExternalReaders, SoxReadsOurFilesAndTheirSamples) {
  const auto sox = test::find_tool("sox");
  if (!sox) GTEST_SKIP() << "sox is not installed";
  test::TempDir dir;
  for (const auto& c : kToolCases) {
    if (!c.sox_encoding) continue;
    SCOPED_TRACE(c.name);
    const auto path = dir.path() / (std::string(c.name) + (c.format == FileFormat::Wav ? ".wav" : ".aiff"));
    const AudioBuffer in = tool_signal(c);
    test::write_file(path, encode_case(c, in));
    EXPECT_EQ(trimmed(test::run_tool(*sox, {"--i", "-r", path.string()})), std::to_string(c.rate));
    EXPECT_EQ(trimmed(test::run_tool(*sox, {"--i", "-c", path.string()})), std::to_string(c.channels));
    EXPECT_EQ(trimmed(test::run_tool(*sox, {"--i", "-s", path.string()})), std::to_string(c.frames));
    EXPECT_EQ(trimmed(test::run_tool(*sox, {"--i", "-b", path.string()})), std::to_string(bit_depth_bits(c.depth)));
    EXPECT_EQ(trimmed(test::run_tool(*sox, {"--i", "-e", path.string()})), c.sox_encoding);
    // The samples as sox decodes them, interleaved 32-bit floats.
    auto raw = test::run_tool(*sox, {path.string(), "-t", "f32", "-"});
    ASSERT_TRUE(raw.has_value());
    // Must hold before the loop, which copies from computed offsets without a bounds check of its
    // own.
    ASSERT_EQ(raw->size(), c.frames * c.channels * 4);
    // sox converts through its own 32-bit integer samples, so floats come back within ~2^-25.
    const float tol = c.depth == BitDepth::Int16 ? 1.0f / 32768 : c.depth == BitDepth::Int24 ? 1.0f / 8388608 : 1e-6f;
    for (std::size_t i = 0; i < c.frames; ++i)
      for (std::size_t ch = 0; ch < c.channels; ++ch) {
        float v;
        // Copied rather than cast, since the output is a plain byte buffer. Sample ch of frame i
        // starts at (i * channels + ch) * 4: the second channel of frame 2 in stereo is at byte
        // 20.
        std::memcpy(&v, raw->data() + (i * c.channels + ch) * 4, 4);
        ASSERT_NEAR(v, in.channels[ch][i], tol) << i << ":" << ch;
      }
  }
}

// Files that sox writes, read by our decoder and compared with sox's own
// decode of them.
TEST(ExternalReaders, WeReadFilesSoxWrites) {
  const auto sox = test::find_tool("sox");
  if (!sox) GTEST_SKIP() << "sox is not installed";
  test::TempDir dir;
  struct Case {
    const char* file;
    std::vector<std::string> format_args;
    SampleFormat format;
  };
  // Covers the sample formats in both byte orders. The unsigned 8-bit WAV and the signed 8-bit
  // AIFF must both be reported as Int8.
  const Case cases[] = {
      {"u8.wav", {"-b", "8", "-e", "unsigned-integer"}, SampleFormat::Int8},
      {"s16.wav", {"-b", "16"}, SampleFormat::Int16},
      {"s24.wav", {"-b", "24"}, SampleFormat::Int24},
      {"s32.wav", {"-b", "32"}, SampleFormat::Int32},
      {"f32.wav", {"-b", "32", "-e", "floating-point"}, SampleFormat::Float32},
      {"f64.wav", {"-b", "64", "-e", "floating-point"}, SampleFormat::Float64},
      {"s16.aiff", {"-b", "16"}, SampleFormat::Int16},
      {"s24.aiff", {"-b", "24"}, SampleFormat::Int24},
      {"s8.aiff", {"-b", "8"}, SampleFormat::Int8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto path = dir.path() / c.file;
    std::vector<std::string> args = {"-n", "-r", "32000", "-c", "2"};
    args.insert(args.end(), c.format_args.begin(), c.format_args.end());
    for (const char* a : {"synth", "0.05", "sine", "440", "sine", "660", "vol", "0.8"}) args.emplace_back(a);
    // The output path has to stand after the format options, which apply to it, and before
    // "synth", which starts the effects. The first five arguments are fixed, so with the four
    // options of u8.wav the path goes in at index 9.
    args.insert(args.begin() + 5 + std::ptrdiff_t(c.format_args.size()), path.string());
    ASSERT_TRUE(test::run_tool(*sox, args).has_value());
    const ByteList bytes = test::read_file(path);
    auto d = decode(bytes);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(d->info.sample_format, c.format);
    EXPECT_EQ(d->info.sample_rate, 32000u);
    EXPECT_EQ(d->info.channels, 2);
    // 0.05 seconds at 32000 Hz is 1600 frames.
    EXPECT_EQ(d->info.frames, 1600u);
    auto raw = test::run_tool(*sox, {path.string(), "-t", "f32", "-"});
    ASSERT_TRUE(raw.has_value());
    ASSERT_EQ(raw->size(), 1600u * 2 * 4);
    for (std::size_t i = 0; i < 1600; ++i)
      for (std::size_t ch = 0; ch < 2; ++ch) {
        float v;
        std::memcpy(&v, raw->data() + (i * 2 + ch) * 4, 4);
        // The reference is sox's decode of the same file, not the ideal sine, so rounding or
        // dither from writing the file is on both sides and the tolerance can stay tight even for
        // 8 bits.
        ASSERT_NEAR(d->buffer.channels[ch][i], v, 1e-6f) << i << ":" << ch;
      }
  }
}

}  // namespace
}  // namespace dravelin::audio_io
