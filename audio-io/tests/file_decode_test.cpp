// A file decoded by plain reads, with only its structure read in ahead,
// gives what the decode of its bytes gives: the same description, samples
// and refusals, whole, cut short or damaged, and for structure that lies
// beyond the first bytes of a long file.

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "audio_io/audio_io.hpp"
#include "audio_test_support.hpp"
#include "decoder_test_util.hpp"

namespace dravelin::audio_io {
namespace {

struct Outcome {
  std::string error;
  AudioInfo info;
  std::vector<std::vector<float>> channels;
  bool operator==(const Outcome&) const = default;
};

BlockConsumer collect(Outcome& o) {
  return [&o](std::span<const std::vector<float>> block, std::size_t frames, std::uint64_t) {
    if (o.channels.size() < block.size()) o.channels.resize(block.size());
    for (std::size_t c = 0; c < block.size(); ++c)
      o.channels[c].insert(o.channels[c].end(), block[c].begin(), block[c].begin() + std::ptrdiff_t(frames));
    return true;
  };
}

Outcome of_bytes(const std::vector<std::uint8_t>& bytes, std::string_view ext) {
  Outcome o;
  auto info = decode_blocks(bytes, ext, collect(o));
  if (info)
    o.info = *info;
  else
    o.error = info.error().to_string();
  return o;
}

Outcome of_file(const std::vector<std::uint8_t>& bytes, std::string_view ext) {
  const int fd = ::memfd_create("decode", MFD_CLOEXEC);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  Outcome o;
  auto info = decode_file_blocks(fd, ext, collect(o));
  ::close(fd);
  if (info)
    o.info = *info;
  else
    o.error = info.error().to_string();
  return o;
}

// A 16-bit stereo WAV of `frames` frames with a bext chunk and a LIST
// chunk after its data.
std::vector<std::uint8_t> wav_with_trailing_chunks(std::size_t frames) {
  test::ByteList data(frames * 4);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = std::uint8_t(i * 7 + i / 4096);
  test::ByteList bext(602, 0);
  bext[0] = 'T';
  bext[338] = 0x40;  // the time reference's low bytes
  bext[339] = 0x1F;
  test::ByteList list = test::Builder{}.id("INFO").id("INAM").le(6, 4).id("tone").raw({0, 0}).b;
  const test::ByteList body = test::Builder{}
                                  .id("WAVE")
                                  .chunk_le("fmt ", test::fmt_body(1, 2, 48000, 16))
                                  .chunk_le("data", data)
                                  .chunk_le("bext", bext)
                                  .chunk_le("LIST", list)
                                  .b;
  return test::Builder{}.id("RIFF").le(body.size(), 4).raw(body).b;
}

TEST(FileDecode, GivesWhatTheBytesGiveWholeCutShortOrDamaged) {
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> files;
  for (const auto& e : std::filesystem::directory_iterator(std::string(DRAVELIN_TEST_DATA) + "/decoder")) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".sh")) continue;
    files.emplace_back(name, testing::read_fixture(name));
  }
  // Longer than what is read ahead: the chunks after the data are found by
  // walking the file.
  files.emplace_back("long.wav", wav_with_trailing_chunks(600000));
  ASSERT_GT(files.size(), 10u);
  for (const auto& [name, bytes] : files) {
    const std::string ext = std::filesystem::path(name).extension().string().substr(1);
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> variants = {{"whole", bytes}};
    for (std::size_t part : {3u, 2u})
      variants.emplace_back("cut", std::vector(bytes.begin(), bytes.end() - bytes.size() / part));
    for (std::size_t at = 4; at < std::min<std::size_t>(bytes.size(), 80); at += 11) {
      auto damaged = bytes;
      damaged[at] ^= 0xA5;
      variants.emplace_back("damaged at " + std::to_string(at), std::move(damaged));
    }
    for (const auto& [what, variant] : variants) {
      SCOPED_TRACE(name + ", " + what);
      const Outcome want = of_bytes(variant, ext);
      const Outcome got = of_file(variant, ext);
      EXPECT_EQ(got.error, want.error);
      EXPECT_EQ(got.info, want.info);
      EXPECT_TRUE(got.channels == want.channels);
    }
  }
  const Outcome with_bext = of_file(wav_with_trailing_chunks(600000), "wav");
  ASSERT_TRUE(with_bext.info.bwf.has_value());
  EXPECT_EQ(with_bext.info.bwf->time_reference, 0x1F40u);
}

// The length told before the first block is the length decoded, or none:
// for every fixture, and for an MP3 file by its encoder's gapless header
// (none without it).
TEST(FileDecode, DeclaresTheLengthItDecodesOrNone) {
  auto declared_and_decoded = [](const std::vector<std::uint8_t>& bytes, std::string_view ext) {
    const int fd = ::memfd_create("decode", MFD_CLOEXEC);
    EXPECT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    std::uint64_t declared = ~std::uint64_t(0);
    Outcome o;
    auto info = decode_file_blocks(fd, ext, collect(o), [&](const AudioInfo& i) { declared = i.frames; });
    ::close(fd);
    EXPECT_TRUE(info) << info.error().to_string();
    return std::pair{declared, info ? info->frames : 0};
  };
  for (const auto& e : std::filesystem::directory_iterator(std::string(DRAVELIN_TEST_DATA) + "/decoder")) {
    const std::string name = e.path().filename().string();
    if (name.ends_with(".sh")) continue;
    SCOPED_TRACE(name);
    const auto [declared, decoded] =
        declared_and_decoded(testing::read_fixture(name), e.path().extension().string().substr(1));
    if (declared != 0) {
      EXPECT_EQ(declared, decoded);
    }
  }
  std::vector<std::uint8_t> mp3 = testing::read_fixture("tone_22k_mono.mp3");
  const auto [declared, decoded] = declared_and_decoded(mp3, "mp3");
  EXPECT_EQ(declared, decoded);
  EXPECT_EQ(decoded, 11025u);
  // Without the gapless header's tag, nothing is declared.
  const std::string_view tag = "Info";
  const auto at = std::search(mp3.begin(), mp3.end(), tag.begin(), tag.end());
  ASSERT_NE(at, mp3.end());
  std::copy_n("Nope", 4, at);
  EXPECT_EQ(declared_and_decoded(mp3, "mp3").first, 0u);
}

}  // namespace
}  // namespace dravelin::audio_io
