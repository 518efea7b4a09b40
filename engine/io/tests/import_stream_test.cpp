// Imports that go a block at a time from the file into the decoded-audio
// cache give the audio of the whole-file import, for every kind of file
// and with the rate converted; the saves of that audio write what the
// whole-buffer encoder writes.

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <sstream>

#include "audio_io/audio_io.hpp"
#include "engine/engine.hpp"
#include "flac_pieces.hpp"
#include "io/atomic.hpp"
#include "io/audio_cache.hpp"
#include "io/files.hpp"
#include "io/import.hpp"
#include "io/session_file.hpp"
#include "io_test_support.hpp"
#include "model/session.hpp"
#include "tool_run.hpp"

namespace dravelin::io {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// The decoded-audio cache in a folder of its own for the test's life.
class StreamedImport : public ::testing::Test {
 public:
  void SetUp() override {
    use_audio_cache(
        std::make_shared<const AudioCache>(dir / "cache", AudioCache::kDefaultLimit, this_boot(), FreeSpaceRule{0, 0}));
  }
  void TearDown() override {
    use_audio_cache(nullptr);
    AudioCache::wait_for_flushes();
  }

  // The audio the whole-file import gives: the file decoded in memory and
  // converted to the session's rate.
  static model::SharedAudio whole_file_audio(const fs::path& file, std::string_view extension, std::uint32_t rate) {
    auto bytes = read_input_file(file);
    EXPECT_TRUE(bytes);
    if (!bytes) return nullptr;
    auto decoded = audio_io::decode(*bytes, extension);
    EXPECT_TRUE(decoded) << decoded.error().to_string();
    if (!decoded) return nullptr;
    auto converted = resample_buffer(std::move(decoded->buffer), rate, kImportSampleLimit);
    EXPECT_TRUE(converted);
    return converted ? model::share_audio(std::move(*converted)) : nullptr;
  }

  std::size_t entries() const {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir / "cache", ec)) n += e.path().extension() == ".audio";
    return n;
  }

  testing::TempDir dir;
};

// The resident kilobytes of this process's mapping that holds `at` (from
// /proc/self/smaps); -1 when there is none.
long resident_kib_around(const void* at) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool ours = false;
  const auto addr = reinterpret_cast<std::uintptr_t>(at);
  while (std::getline(in, line)) {
    std::uintptr_t begin = 0, end = 0;
    char dash = 0;
    if (std::istringstream head(line); (head >> std::hex >> begin >> dash >> end) && dash == '-') {
      ours = begin <= addr && addr < end;
      continue;
    }
    if (ours && line.starts_with("Rss:")) return std::stol(line.substr(4));
  }
  return -1;
}

// Files ffmpeg makes: MP3 and AAC at 44.1 kHz (converted on import), FLAC
// at 48 kHz, a 24-bit WAV at 44.1 kHz; each a few seconds of two tones.
struct Encoded {
  std::string name;
  std::vector<std::string> codec;
};

TEST_F(StreamedImport, GivesTheAudioOfTheWholeFileImport) {
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is needed to make the test files";
  const std::vector<Encoded> kinds = {
      {"tone.mp3", {"-ar", "44100", "-c:a", "libmp3lame", "-b:a", "192k"}},
      {"tone.m4a", {"-ar", "44100", "-c:a", "aac"}},
      {"tone.flac", {"-ar", "48000", "-sample_fmt", "s32", "-c:a", "flac"}},
      {"tone24.wav", {"-ar", "44100", "-c:a", "pcm_s24le"}},
      {"tone.ogg", {"-ar", "48000", "-c:a", "libvorbis"}},
  };
  for (const Encoded& kind : kinds) {
    SCOPED_TRACE(kind.name);
    // clang-format off
    std::vector<std::string> args = {"-v", "error", "-y", "-f", "lavfi", "-i",
                                     "sine=frequency=300:duration=2.5:sample_rate=48000", "-f", "lavfi", "-i",
                                     "sine=frequency=700:duration=2.5:sample_rate=48000", "-filter_complex",
                                     "[0:a][1:a]amerge=inputs=2[a]", "-map", "[a]"};
    // clang-format on
    args.insert(args.end(), kind.codec.begin(), kind.codec.end());
    const fs::path file = dir / kind.name;
    args.push_back(file.string());
    if (!tool_run::run_tool(*ffmpeg, args)) {
      ADD_FAILURE() << "ffmpeg could not make " << kind.name;
      continue;
    }
    const std::size_t before = entries();
    engine::Engine e;
    const json r = testing::run(e, "file.import_audio", json{{"path", file.string()}});
    ASSERT_EQ(e.session().sources.size(), 1u);
    const model::SharedAudio got = e.session().source_audio.at(e.session().sources[0].id);
    const model::SharedAudio want = whole_file_audio(file, fs::path(kind.name).extension().string().substr(1), 48000);
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->num_channels(), 2u);
    EXPECT_EQ(got->frames(), want->frames());
    EXPECT_TRUE(*got == *want) << "samples or pyramids differ";
    EXPECT_EQ(r["imported"][0]["frames"], want->frames());
    // It went through the cache, not through memory.
    EXPECT_EQ(entries(), before + 1);

    // Without a cache, the same audio decoded in memory.
    const auto disk = audio_cache();
    use_audio_cache(nullptr);
    engine::Engine in_memory;
    testing::run(in_memory, "file.import_audio", json{{"path", file.string()}});
    use_audio_cache(disk);
    ASSERT_EQ(in_memory.session().sources.size(), 1u);
    EXPECT_TRUE(*in_memory.session().source_audio.at(in_memory.session().sources[0].id) == *want);
  }
}

// A FLAC file of `seconds` of two tones beside noise (so that its frames
// are not tiny) made by ffmpeg, 24-bit at `rate`; false when ffmpeg failed.
bool make_noisy_flac(const fs::path& ffmpeg, const fs::path& file, int seconds, int rate) {
  const std::string sound = fmt::format(
      "aevalsrc=exprs='0.4*sin(2*PI*220*t)+0.05*(2*random(0)-1)|0.4*sin(2*PI*331*t)+0.05*(2*random(1)-1)'"
      ":s={}:d={}",
      rate, seconds);
  return tool_run::run_quiet(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", sound, "-c:a", "flac", "-sample_fmt",
                                      "s32", "-bits_per_raw_sample", "24", file.string()});
}

std::optional<detail::flac_pieces::Stream> flac_stream_of(const fs::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  auto stream = detail::flac_pieces::read_stream(fd, fs::file_size(file));
  ::close(fd);
  return stream;
}

TEST(FlacPieces, FindsEveryFrameOfAFileAndNothingElse) {
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is needed to make the test file";
  testing::TempDir dir;
  const fs::path file = dir / "noise.flac";
  ASSERT_TRUE(make_noisy_flac(*ffmpeg, file, 12, 48000));
  const auto stream = flac_stream_of(file);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream->channels, 2u);
  EXPECT_EQ(stream->bits, 24u);
  EXPECT_EQ(stream->rate, 48000u);
  EXPECT_EQ(stream->frames, 12u * 48000u);
  const std::string bytes = testing::slurp(file);
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // Every position looked at: the frames found follow each other from the
  // first sample to the last, one block apart, and nothing in the frames'
  // data passes for a header.
  std::vector<std::uint64_t> firsts;
  std::size_t at = stream->audio_at;
  while (const auto found = detail::flac_pieces::find_frame(all, at, *stream)) {
    if (firsts.empty()) {
      EXPECT_EQ(found->at, stream->audio_at);
    }
    firsts.push_back(found->first_sample);
    at = found->at + 1;
  }
  const std::uint64_t blocks = (stream->frames + stream->max_block - 1) / stream->max_block;
  ASSERT_EQ(firsts.size(), blocks);
  for (std::size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(firsts[k], k * stream->max_block);
  // A header cut by the end of the bytes is not one.
  EXPECT_FALSE(detail::flac_pieces::frame_at(all.subspan(stream->audio_at, 5), *stream));
}

// A long FLAC file is decoded in pieces on several threads; whatever its
// bytes, the import gives what the whole file decoded at once gives.
TEST_F(StreamedImport, ALongFlacGivesTheAudioOfTheWholeFileDecode) {
  const auto ffmpeg = tool_run::find_tool("ffmpeg");
  if (!ffmpeg) GTEST_SKIP() << "ffmpeg is needed to make the test files";
  const fs::path made48 = dir / "made48.flac", made44 = dir / "made44.flac";
  ASSERT_TRUE(make_noisy_flac(*ffmpeg, made48, 36, 48000));
  ASSERT_TRUE(make_noisy_flac(*ffmpeg, made44, 36, 44100));
  ASSERT_GT(fs::file_size(made48), 5 * detail::flac_pieces::kPieceBytes);
  const auto stream = flac_stream_of(made48);
  ASSERT_TRUE(stream);
  const std::string original = testing::slurp(made48);
  const std::span<const std::uint8_t> all(reinterpret_cast<const std::uint8_t*>(original.data()), original.size());

  // The file with its STREAMINFO declaring `frames` samples.
  auto declaring = [](std::string b, std::uint64_t frames) {
    std::uint8_t* i = reinterpret_cast<std::uint8_t*>(b.data()) + 8;
    i[13] = std::uint8_t((i[13] & 0xF0) | ((frames >> 32) & 0x0F));
    for (int k = 0; k < 4; ++k) i[14 + k] = std::uint8_t(frames >> (24 - 8 * k));
    return b;
  };
  struct Case {
    std::string name;
    std::function<std::string(std::string)> change;
  };
  const std::vector<Case> cases = {
      {"as made", [](std::string b) { return b; }},
      {"a frame damaged in the middle",
       [](std::string b) {
         std::fill_n(b.begin() + std::ptrdiff_t(b.size() / 2), 64, '\x55');
         return b;
       }},
      // Where a piece is to end, the header of the next frame copied into
      // the frame before it: a header by every field and its CRC, but no
      // frame's start.
      {"a frame header planted inside a frame",
       [&](std::string b) {
         const std::size_t planted = stream->audio_at + detail::flac_pieces::kPieceBytes + 700;
         const auto next = detail::flac_pieces::find_frame(all, planted + 16, *stream);
         EXPECT_TRUE(next);
         if (next) std::copy_n(original.begin() + std::ptrdiff_t(next->at), 16, b.begin() + std::ptrdiff_t(planted));
         return b;
       }},
      {"cut short", [](std::string b) { return b.substr(0, b.size() * 4 / 5); }},
      // The frames the header declares, against those the file holds: the
      // last piece runs to the end of the file whatever it says.
      {"declares 40 frames fewer",
       [&](std::string b) { return declaring(b, stream->frames - 40 * stream->max_block); }},
      {"declares more than it holds",
       [&](std::string b) { return declaring(b, stream->frames + 40 * stream->max_block); }},
      // One frame after the first MiB twice in a row: every piece after it
      // would be a block out of step.
      {"a frame repeated",
       [&](std::string b) {
         const auto frame = detail::flac_pieces::find_frame(all, stream->audio_at + (std::size_t(1) << 20), *stream);
         const auto after = frame ? detail::flac_pieces::find_frame(all, frame->at + 1, *stream) : std::nullopt;
         EXPECT_TRUE(frame && after);
         if (!frame || !after) return b;
         return b.insert(after->at, b.substr(frame->at, after->at - frame->at));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir / (c.name + ".flac");
    testing::spit(file, c.change(original));
    engine::Engine e;
    testing::run(e, "file.import_audio", json{{"path", file.string()}});
    ASSERT_EQ(e.session().sources.size(), 1u);
    const model::SharedAudio got = e.session().source_audio.at(e.session().sources[0].id);
    const model::SharedAudio want = whole_file_audio(file, "flac", 48000);
    ASSERT_TRUE(got && want);
    EXPECT_EQ(got->frames(), want->frames());
    EXPECT_TRUE(*got == *want) << "samples or pyramids differ";
  }
  // Converted to the session's rate as it is decoded.
  engine::Engine e;
  testing::run(e, "file.import_audio", json{{"path", made44.string()}});
  ASSERT_EQ(e.session().sources.size(), 1u);
  const model::SharedAudio want = whole_file_audio(made44, "flac", 48000);
  ASSERT_TRUE(want);
  EXPECT_TRUE(*e.session().source_audio.at(e.session().sources[0].id) == *want);
}

TEST_F(StreamedImport, KeepsWhatTheFileDeclaresAndRefusesAsTheWholeFileImportDoes) {
  // A broadcast wave at 44.1 kHz: its time reference moves to the session's rate.
  audio_io::BwfInfo bwf;
  bwf.time_reference = 441000;
  const auto tone = testing::tone(2, 44100, 30000, 300.0);
  testing::write_wav(dir / "bwf.wav", tone, bwf);
  engine::Engine e;
  testing::run(e, "file.import_audio", json{{"path", (dir / "bwf.wav").string()}});
  ASSERT_EQ(e.session().sources.size(), 1u);
  EXPECT_EQ(e.session().sources[0].time_reference, 480000u);
  EXPECT_EQ(*e.session().source_audio.at(e.session().sources[0].id), *whole_file_audio(dir / "bwf.wav", "wav", 48000));

  testing::write_wav(dir / "empty.wav", testing::tone(2, 48000, 0));
  EXPECT_EQ(testing::refusal(e, "file.import_audio", json{{"path", (dir / "empty.wav").string()}}),
            "empty.wav: no audio");
  testing::spit(dir / "junk.mp3", std::string(4000, 'x'));
  const std::string junk = testing::refusal(e, "file.import_audio", json{{"path", (dir / "junk.mp3").string()}});
  engine::Engine whole;
  use_audio_cache(nullptr);
  EXPECT_EQ(junk, testing::refusal(whole, "file.import_audio", json{{"path", (dir / "junk.mp3").string()}}));
}

TEST_F(StreamedImport, AFileCutShortWhileItIsReadIsRefused) {
  testing::write_wav(dir / "long.wav", testing::tone(2, 48000, 96000));
  const std::string path = (dir / "long.wav").string();
  fault::ScopedHook cut([&](fault::Step step, const fs::path& p) {
    if (step == fault::Step::Read && p == path) {
      EXPECT_EQ(::truncate(p.c_str(), 4096), 0);
    }
    return 0;
  });
  engine::Engine e;
  const auto before = e.session_ptr();
  EXPECT_EQ(testing::refusal(e, "file.import_audio", json{{"path", path}}),
            "long.wav: the file changed while it was read");
  EXPECT_EQ(e.session_ptr(), before);
}

TEST_F(StreamedImport, SavesWriteTheEncodersBytesFromTheMappedAudio) {
  const auto tone = testing::tone(2, 44100, 441000, 300.0);
  testing::write_wav(dir / "in.wav", tone);
  engine::Engine e;
  testing::run(e, "file.import_audio", json{{"path", (dir / "in.wav").string()}});
  const model::SharedAudio audio = e.session().source_audio.at(e.session().sources[0].id);
  testing::run(e, "session.save", json{{"path", (dir / "song.dravel").string()}});
  // The save read the entry's pages and let them go behind it: they are not
  // the process's to keep (the audio reads the same below).
  const long channel_kib = long(audio->frames() * sizeof(float) / 1024);
  const long resident = resident_kib_around(audio->channels[0].data());
  EXPECT_GE(resident, 0);
  EXPECT_LT(resident, channel_kib / 4);
  audio_io::EncodeOptions options;
  options.bit_depth = audio_io::BitDepth::Float32;
  const auto want = audio_io::encode(audio->to_buffer(), options);
  ASSERT_TRUE(want);
  const std::string saved = testing::slurp(dir / e.session().sources[0].path);
  EXPECT_EQ(saved, std::string(want->begin(), want->end()));

  // Saved into another folder where a file of the same name holds the same
  // audio, that file is used; one holding other audio is left alone.
  fs::create_directories(dir / "other" / "Audio Files");
  testing::spit(dir / "other" / "Audio Files" / "in.wav", saved);
  auto copy = write_session(e.session(), (dir / "other" / "song.dravel").string());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->audio_files_written, 0u);
  EXPECT_EQ(copy->session.sources[0].path, "Audio Files/in.wav");
  std::string changed = saved;
  changed.back() ^= 1;
  fs::create_directories(dir / "third" / "Audio Files");
  testing::spit(dir / "third" / "Audio Files" / "in.wav", changed);
  copy = write_session(e.session(), (dir / "third" / "song.dravel").string());
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->audio_files_written, 1u);
  EXPECT_NE(copy->session.sources[0].path, "Audio Files/in.wav");
  EXPECT_EQ(testing::slurp(dir / "third" / copy->session.sources[0].path), saved);
}

}  // namespace
}  // namespace dravelin::io
