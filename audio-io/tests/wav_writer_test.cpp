#include "audio_io/wav_writer.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <cmath>

#include "audio_io/audio_io.hpp"
#include "audio_io/wav.hpp"
#include "audio_test_support.hpp"

namespace dravelin::audio_io {
namespace {

using test::ByteList;
using test::get_le32;
using test::get_le64;
using test::text_at;

std::vector<std::vector<float>> ramp(std::size_t channels, std::size_t frames, float start) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      out[c][i] = std::fmod(start + float(i) * 0.001f + float(c) * 0.1f, 1.0f) - 0.5f;
  return out;
}

WavWriter make(OutputSink sink, std::size_t channels, BitDepth depth, bool dither = false, bool rf64 = false) {
  auto w = WavWriter::create(std::move(sink), channels, 48000, depth, dither, std::nullopt, std::nullopt, rf64);
  EXPECT_TRUE(w.has_value()) << w.error().to_string();
  return std::move(*w);
}

TEST(WavWriter, HeaderAtTheSinkPositionIsRewrittenThere) {
  OutputSink sink = OutputSink::memory();
  const ByteList prefix(100, 0xAB);
  ASSERT_TRUE(sink.write_all(prefix));
  WavWriter w = make(std::move(sink), 2, BitDepth::Int16);
  ASSERT_TRUE(w.write_frames(ramp(2, 10, 0.0f), 10));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->position(), 100u + 80 + 40);
  const ByteList bytes = done->bytes();
  ASSERT_EQ(bytes.size(), 220u);
  EXPECT_EQ(ByteList(bytes.begin(), bytes.begin() + 100), prefix);
  const ByteList file(bytes.begin() + 100, bytes.end());
  EXPECT_EQ(text_at(file, 0, 4), "RIFF");
  EXPECT_EQ(get_le32(file, 4), 112u);
  EXPECT_EQ(get_le32(file, 76), 40u);
  auto d = decode(file);
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->info.frames, 10u);
}

TEST(WavWriter, OddDataGetsAPadByteCountedInTheRiffSize) {
  WavWriter w = make(OutputSink::memory(), 1, BitDepth::Int24);
  ASSERT_TRUE(w.write_frames(ramp(1, 3, 0.2f), 3));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  const ByteList& b = done->bytes();
  ASSERT_EQ(b.size(), 104u + 9 + 1);
  EXPECT_EQ(get_le32(b, 100), 9u);
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(get_le32(b, 4), b.size() - 8);
}

TEST(WavWriter, MissingInputChannelsAreSilenceAndExtraOnesIgnored) {
  WavWriter w = make(OutputSink::memory(), 3, BitDepth::Int16);
  ASSERT_TRUE(w.write_frames(std::vector<std::vector<float>>{{0.5f, 0.5f}}, 2));
  ASSERT_TRUE(w.write_frames(std::vector<std::vector<float>>{{0.25f}, {0.25f}, {0.25f}, {1.0f}}, 1));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  auto d = decode(done->bytes());
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->buffer.channels, (std::vector<std::vector<float>>{{0.5f, 0.5f, 0.25f}, {0.0f, 0.0f, 0.25f}, {0.0f, 0.0f, 0.25f}}));
}

TEST(WavWriter, SplitWritesContinueTheDitherOfOneEncode) {
  const auto in = ramp(2, 6000, 0.3f);
  WavWriter w = make(OutputSink::memory(), 2, BitDepth::Int16, true);
  std::vector<std::span<const float>> a = {std::span(in[0]).first(3000), std::span(in[1]).first(3000)};
  std::vector<std::span<const float>> b = {std::span(in[0]).subspan(3000), std::span(in[1]).subspan(3000)};
  ASSERT_TRUE(w.write_frames(std::span<const std::span<const float>>(a), 3000));
  ASSERT_TRUE(w.write_frames(std::span<const std::span<const float>>(b), 3000));
  EXPECT_EQ(w.frames_written(), 6000u);
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  auto whole = wav::encode(AudioBuffer{in, 48000}, BitDepth::Int16, true);
  ASSERT_TRUE(whole.has_value());
  EXPECT_EQ(done->bytes(), *whole);
}

TEST(WavWriter, ForcedRf64StartsWithAZeroDs64AndEndsWithTheRealSizes) {
  WavWriter w = make(OutputSink::memory(), 2, BitDepth::Float32, false, true);
  ASSERT_TRUE(w.write_frames(ramp(2, 100, 0.0f), 100));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  const ByteList& b = done->bytes();
  EXPECT_EQ(text_at(b, 0, 4), "RF64");
  EXPECT_EQ(get_le64(b, 20), b.size() - 8);
  EXPECT_EQ(get_le64(b, 28), 800u);
  EXPECT_EQ(get_le64(b, 36), 100u);

  WavWriter fresh = make(OutputSink::memory(), 2, BitDepth::Float32, false, true);
  auto empty = std::move(fresh).finish();
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(get_le64(empty->bytes(), 28), 0u);
}

TEST(WavWriter, FinishingWithoutFramesLeavesAValidEmptyFile) {
  for (BitDepth depth : {BitDepth::Int16, BitDepth::Int24, BitDepth::Float32}) {
    auto done = make(OutputSink::memory(), 2, depth).finish();
    ASSERT_TRUE(done.has_value());
    auto d = decode(done->bytes());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->info.frames, 0u);
    EXPECT_EQ(d->info.channels, 2);
  }
}

// An unfinished take keeps every written frame: the provisional sizes make
// the data run to the end of the file, in the RIFF and the RF64 form.
TEST(WavWriter, UnfinishedTakesReadBackWithTheirFrames) {
  test::TempDir dir;
  for (bool rf64 : {false, true}) {
    for (BitDepth depth : {BitDepth::Int24, BitDepth::Float32}) {
      SCOPED_TRACE(::testing::Message() << "rf64 " << rf64 << " depth " << int(depth));
      const auto path = dir.path() / "take.wav";
      const auto in = ramp(2, 7777, 0.1f);
      {
        auto sink = OutputSink::create_file(path);
        ASSERT_TRUE(sink.has_value());
        WavWriter w = make(std::move(*sink), 2, depth, false, rf64);
        ASSERT_TRUE(w.write_frames(in, 5000));
        ASSERT_TRUE(w.write_frames(std::vector<std::vector<float>>{std::vector<float>(in[0].begin() + 5000, in[0].end()),
                                                                   std::vector<float>(in[1].begin() + 5000, in[1].end())},
                                   2777));
      }  // dropped without finishing
      auto d = decode(test::read_file(path));
      ASSERT_TRUE(d.has_value()) << d.error().to_string();
      EXPECT_EQ(d->info.frames, 7777u);
      const float tol = depth == BitDepth::Float32 ? 0.0f : 1.0f / 8388608;
      for (std::size_t c = 0; c < 2; ++c)
        for (std::size_t i = 0; i < 7777; ++i) ASSERT_NEAR(d->buffer.channels[c][i], in[c][i], tol);
    }
  }
}

// Restores the file-size limit and the SIGXFSZ disposition on scope exit.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    old_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit r = old_;
    r.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &r);
  }
  ~FileSizeLimit() { lift(); }
  void lift() {
    if (lifted_) return;
    ::setrlimit(RLIMIT_FSIZE, &old_);
    std::signal(SIGXFSZ, old_handler_);
    lifted_ = true;
  }

 private:
  rlimit old_{};
  void (*old_handler_)(int) = SIG_DFL;
  bool lifted_ = false;
};

TEST(WavWriter, AFailedWriteIsReportedAndTakenBackBeforeTheNextOne) {
  test::TempDir dir;
  const auto path = dir.path() / "bounce.wav";
  auto sink = OutputSink::create_file(path);
  ASSERT_TRUE(sink.has_value());
  WavWriter w = make(std::move(*sink), 2, BitDepth::Int16);
  const auto first = ramp(2, 1000, 0.0f);
  ASSERT_TRUE(w.write_frames(first, 1000));

  {
    // Room for a little over 2 MiB: the large write below fails part-way,
    // after some of its chunks reached the file.
    FileSizeLimit limit((2u << 20) + 1001);
    auto r = w.write_frames(ramp(2, 1000000, 0.5f), 1000000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AudioIoError::Kind::Io);
    EXPECT_EQ(r.error().to_string(), "audio write failed: " + std::make_error_code(std::errc::file_too_large).message());
    EXPECT_EQ(w.frames_written(), 1000u);
  }

  const auto second = ramp(2, 500, 0.7f);
  ASSERT_TRUE(w.write_frames(second, 500));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value()) << done.error().to_string();

  const ByteList bytes = test::read_file(path);
  EXPECT_EQ(bytes.size(), 80u + 1500 * 4);
  auto d = decode(bytes);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->info.frames, 1500u);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_NEAR(d->buffer.channels[c][i], first[c][i], 1.0f / 32768) << i;
    for (std::size_t i = 0; i < 500; ++i) ASSERT_NEAR(d->buffer.channels[c][1000 + i], second[c][i], 1.0f / 32768) << i;
  }
}

TEST(WavWriter, SinkFailuresAtFinishAreReported) {
  auto sink = OutputSink::create_file("/dev/full");
  ASSERT_TRUE(sink.has_value());
  WavWriter w = make(std::move(*sink), 2, BitDepth::Int16);
  ASSERT_TRUE(w.write_frames(ramp(2, 100, 0.0f), 100));  // still in the sink's buffer
  auto done = std::move(w).finish();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().to_string(),
            "audio write failed: " + std::make_error_code(std::errc::no_space_on_device).message());
}

TEST(WavWriter, LayoutAndHeaderErrors) {
  struct Case {
    const char* name;
    std::size_t channels;
    std::uint32_t rate;
    BitDepth depth;
    AudioIoError error;
  };
  const Case cases[] = {
      {"no channels", 0, 48000, BitDepth::Int16, AudioIoError::encode("buffer has no channels")},
      {"65,536 channels", 65536, 48000, BitDepth::Int16, AudioIoError::encode("too many channels")},
      {"rate 0", 2, 0, BitDepth::Int16, AudioIoError::encode("sample rate is 0")},
      {"frames of 65,536 bytes", 21846, 48000, BitDepth::Int24, AudioIoError::encode("too many channels for WAV")},
  };
  for (const auto& c : cases) {
    auto w = WavWriter::create(OutputSink::memory(), c.channels, c.rate, c.depth, false);
    ASSERT_FALSE(w.has_value()) << c.name;
    EXPECT_EQ(w.error(), c.error) << c.name;
  }

  // A write whose total could not be described by a header writes nothing.
  WavWriter w = make(OutputSink::memory(), 8, BitDepth::Int16);
  auto r = w.write_frames(std::vector<std::vector<float>>{}, 1ull << 62);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::too_large("data size overflow"));
  EXPECT_EQ(w.frames_written(), 0u);
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  EXPECT_EQ(done->bytes().size(), 104u);
}

}  // namespace
}  // namespace dravelin::audio_io

namespace dravelin::audio_io {
namespace {

// The sink operations the writer relies on to take back a failed write.
TEST(OutputSink, SetLengthCutsOrExtendsAndMovesThePosition) {
  const ByteList abc = {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h', 'i', 'j'};
  OutputSink mem = OutputSink::memory();
  ASSERT_TRUE(mem.write_all(abc));
  ASSERT_TRUE(mem.set_length(4));
  EXPECT_EQ(mem.position(), 4u);
  ASSERT_TRUE(mem.write_all(ByteList{'x'}));
  ASSERT_TRUE(mem.set_length(7));
  EXPECT_EQ(mem.bytes(), (ByteList{'a', 'b', 'c', 'd', 'x', 0, 0}));
  // Writing past the end fills the gap with zero bytes.
  ASSERT_TRUE(mem.seek(9));
  ASSERT_TRUE(mem.write_all(ByteList{'z'}));
  EXPECT_EQ(mem.bytes(), (ByteList{'a', 'b', 'c', 'd', 'x', 0, 0, 0, 0, 'z'}));
  // A position that cannot be reached fails instead of wrapping around.
  ASSERT_TRUE(mem.seek(~std::uint64_t{0} >> 1 | 1));
  EXPECT_FALSE(mem.write_all(ByteList{'!'}).has_value());

  test::TempDir dir;
  const auto path = dir.path() / "sink.bin";
  auto file = OutputSink::create_file(path);
  ASSERT_TRUE(file.has_value());
  ASSERT_TRUE(file->write_all(ByteList(abc.begin(), abc.begin() + 4)));
  ASSERT_TRUE(file->flush());
  ASSERT_TRUE(file->write_all(ByteList(abc.begin() + 4, abc.end())));  // still buffered
  ASSERT_TRUE(file->set_length(6));  // keeps the buffered "ef", drops the rest
  EXPECT_EQ(file->position(), 6u);
  ASSERT_TRUE(file->write_all(ByteList{'x', 'y'}));
  ASSERT_TRUE(file->set_length(3));  // below what reached the file
  ASSERT_TRUE(file->write_all(ByteList{'!'}));
  ASSERT_TRUE(file->flush());
  EXPECT_EQ(test::read_file(path), (ByteList{'a', 'b', 'c', '!'}));
}

}  // namespace
}  // namespace dravelin::audio_io
