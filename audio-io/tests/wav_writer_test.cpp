/*
 * Drives the WAV writer and the output sink beneath it through complete takes, then checks the
 * bytes left in memory or on disk. The usual path is a sink moved into a writer, planar float
 * frames written in one or more calls, and finish(), which completes the header and hands the sink
 * back. File-backed output needs a further commit() before it appears under its target name. Many
 * cases read their result back with decode(), so header fields and samples are checked together.
 * The later cases work on the sink alone: changing its length, replacing an existing target, and
 * cleaning up after failed or abandoned writes.
 */
#include "audio_io/wav_writer.hpp"

#include <gtest/gtest.h>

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

// Builds a repeatable sawtooth whose channels are 0.1 apart, so swapped channels or shifted frames
// show up in comparisons. Values stay from -0.5 up to, but not including, 0.5, well inside full
// scale. With start 0.7, frame 300 of channel 1 gives 1.1, which wraps to 0.1 and comes out near
// -0.4.
std::vector<std::vector<float>> ramp(std::size_t channels, std::size_t frames, float start) {
  std::vector<std::vector<float>> out(channels, std::vector<float>(frames));
  for (std::size_t c = 0; c < channels; ++c)
    for (std::size_t i = 0; i < frames; ++i)
      out[c][i] = std::fmod(start + float(i) * 0.001f + float(c) * 0.1f, 1.0f) - 0.5f;
  return out;
}

// The sink is moved in, so a test can reach its bytes again only through the result of finish().
// The sample rate is fixed at 48000 and both optional arguments stay unset.
WavWriter make(OutputSink sink, std::size_t channels, BitDepth depth, bool dither = false, bool rf64 = false) {
  auto w = WavWriter::create(std::move(sink), channels, 48000, depth, dither, std::nullopt, std::nullopt, rf64);
  EXPECT_TRUE(w.has_value()) << w.error().to_string();
  return std::move(*w);
}

// The writer must remember where the sink stood when it was created. Rewriting the sizes at
// absolute offset 0 would damage the 100 prefix bytes and leave the real header with its
// provisional sizes.
TEST(WavWriter, HeaderAtTheSinkPositionIsRewrittenThere) {
  OutputSink sink = OutputSink::memory();
  const ByteList prefix(100, 0xAB);
  ASSERT_TRUE(sink.write_all(prefix));
  WavWriter w = make(std::move(sink), 2, BitDepth::Int16);
  ASSERT_TRUE(w.write_frames(ramp(2, 10, 0.0f), 10));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  // Finishing goes back to rewrite the header, yet the position must end up behind the data: 100
  // prefix bytes, an 80-byte header, and 10 frames of 2 channels at 2 bytes.
  EXPECT_EQ(done->position(), 100u + 80 + 40);
  const ByteList bytes = done->bytes();
  ASSERT_EQ(bytes.size(), 220u);
  EXPECT_EQ(ByteList(bytes.begin(), bytes.begin() + 100), prefix);
  // Dropping the prefix makes the offsets below count from the start of the WAV data. The RIFF
  // size is then 80 + 40 - 8 = 112, since it leaves out its own field and the tag before it.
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
  // Three mono frames of 3 bytes make 9 data bytes, and RIFF chunks are aligned to even lengths.
  // The data size at offset 100 stays 9, while the RIFF size covers the pad too: 114 - 8 = 106.
  ASSERT_EQ(b.size(), 104u + 9 + 1);
  EXPECT_EQ(get_le32(b, 100), 9u);
  EXPECT_EQ(b.back(), 0);
  EXPECT_EQ(get_le32(b, 4), b.size() - 8);
}

TEST(WavWriter, MissingInputChannelsAreSilenceAndExtraOnesIgnored) {
  WavWriter w = make(OutputSink::memory(), 3, BitDepth::Int16);
  // The frame count comes from the second argument and the channel count from the writer. One
  // supplied channel out of three therefore still yields full frames, with zeros in the other two.
  ASSERT_TRUE(w.write_frames(std::vector<std::vector<float>>{{0.5f, 0.5f}}, 2));
  ASSERT_TRUE(w.write_frames(std::vector<std::vector<float>>{{0.25f}, {0.25f}, {0.25f}, {1.0f}}, 1));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  auto d = decode(done->bytes());
  ASSERT_TRUE(d.has_value());
  // Exact comparison works because dither is off and 0.5 and 0.25 survive the 16-bit round trip
  // unchanged. The 1.0 of the fourth input channel must appear nowhere.
  EXPECT_EQ(d->buffer.channels,
            (std::vector<std::vector<float>>{{0.5f, 0.5f, 0.25f}, {0.0f, 0.0f, 0.25f}, {0.0f, 0.0f, 0.25f}}));
}

TEST(WavWriter, SplitWritesContinueTheDitherOfOneEncode) {
  const auto in = ramp(2, 6000, 0.3f);
  WavWriter w = make(OutputSink::memory(), 2, BitDepth::Int16, true);
  // These spans are views into the input, which has to stay alive through both writes. Each list
  // holds one half of both channels, split at frame 3000.
  std::vector<std::span<const float>> a = {std::span(in[0]).first(3000), std::span(in[1]).first(3000)};
  std::vector<std::span<const float>> b = {std::span(in[0]).subspan(3000), std::span(in[1]).subspan(3000)};
  ASSERT_TRUE(w.write_frames(std::span<const std::span<const float>>(a), 3000));
  ASSERT_TRUE(w.write_frames(std::span<const std::span<const float>>(b), 3000));
  EXPECT_EQ(w.frames_written(), 6000u);
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  // Byte equality needs repeatable dither whose state carries over between calls. A generator
  // restarted at frame 3000 would change the second half even though each half alone would look
  // plausible.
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
  // In RF64 the real sizes are 64-bit fields of the ds64 chunk: the RIFF size at 20, the data size
  // at 28 and the frame count at 36. Here the data is 100 frames × 2 channels × 4 bytes = 800.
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
    // The writer is a temporary here, so finish() can consume it without the std::move that a
    // named writer gets elsewhere.
    auto done = make(OutputSink::memory(), 2, depth).finish();
    ASSERT_TRUE(done.has_value());
    auto d = decode(done->bytes());
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->info.frames, 0u);
    EXPECT_EQ(d->info.channels, 2);
  }
}

// The only entry of a folder.
std::filesystem::path only_entry(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> entries;
  for (const auto& e : std::filesystem::directory_iterator(dir)) entries.push_back(e.path());
  // A wrong count is recorded without stopping the test, so the empty case still needs the
  // fallback below: front() on an empty vector is undefined.
  EXPECT_EQ(entries.size(), 1u);
  return entries.empty() ? std::filesystem::path() : entries.front();
}

// An unfinished take keeps every frame that reached the file: the
// provisional sizes make the data run to the end of the file, in the RIFF
// and the RF64 form. The write goes to a temporary file beside the target;
// dropped without finishing, the writer leaves neither it nor the target.
TEST(WavWriter, UnfinishedTakesReadBackWithTheirFrames) {
  test::TempDir dir;
  for (bool rf64 : {false, true}) {
    for (BitDepth depth : {BitDepth::Int24, BitDepth::Float32}) {
      SCOPED_TRACE(::testing::Message() << "rf64 " << rf64 << " depth " << int(depth));
      const auto path = dir.path() / "take.wav";
      // More than the sink's buffer, so that a part has reached the file.
      const auto in = ramp(2, 300000, 0.1f);
      {
        auto sink = OutputSink::create_file(path);
        ASSERT_TRUE(sink.has_value());
        WavWriter w = make(std::move(*sink), 2, depth, false, rf64);
        ASSERT_TRUE(w.write_frames(in, 100000));
        ASSERT_TRUE(
            w.write_frames(std::vector<std::vector<float>>{std::vector<float>(in[0].begin() + 100000, in[0].end()),
                                                           std::vector<float>(in[1].begin() + 100000, in[1].end())},
                           200000));
        // The file is read while the writer is still open, so its header has not been through
        // finish(). The data's tail may still sit in the sink's buffer, which is why the checks
        // ask for some frames and not for all 300000.
        const ByteList on_disk = test::read_file(only_entry(dir.path()));
        EXPECT_FALSE(std::filesystem::exists(path));
        auto h = wav::read(on_disk);
        ASSERT_TRUE(h.has_value()) << h.error().to_string();
        ASSERT_TRUE(std::holds_alternative<PcmHeader>(*h));
        const auto& header = std::get<PcmHeader>(*h);
        const std::uint64_t frame_bytes = 2 * (depth == BitDepth::Int24 ? 3 : 4);
        auto d = decode(on_disk);
        ASSERT_TRUE(d.has_value()) << d.error().to_string();
        EXPECT_GT(d->info.frames, 0u);
        // Equality also shows that the file ends on a whole frame: a partial one would leave bytes
        // after the last decoded frame.
        EXPECT_EQ(header.data_offset + d->info.frames * frame_bytes, on_disk.size());  // every frame written
        // Float samples must come back bit for bit. 24-bit samples may be off by one quantisation
        // step, 1/2^23.
        const float tol = depth == BitDepth::Float32 ? 0.0f : 1.0f / 8388608;
        for (std::size_t c = 0; c < 2; ++c)
          for (std::size_t i = 0; i < d->info.frames; ++i) ASSERT_NEAR(d->buffer.channels[c][i], in[c][i], tol);
      }  // dropped without finishing
      // The inner scope has destroyed the writer by now. An empty folder is also what lets
      // only_entry() find a single file in the next round.
      EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
    }
  }
}

using test::FileSizeLimit;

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
    // The write needs 4,000,000 bytes, well over the limit of 2,098,153. After the 80-byte header
    // that limit is not a multiple of the 4-byte frame, so cutting back only to a frame boundary
    // would not be enough; the whole failed call has to go.
    auto r = w.write_frames(ramp(2, 1000000, 0.5f), 1000000);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().kind, AudioIoError::Kind::Io);
    EXPECT_EQ(r.error().to_string(),
              "audio write failed: " + std::make_error_code(std::errc::file_too_large).message());
    // The count still shows only the first write, although part of the second reached the file.
    // The next write has to continue at frame 1000.
    EXPECT_EQ(w.frames_written(), 1000u);
  }

  const auto second = ramp(2, 500, 0.7f);
  ASSERT_TRUE(w.write_frames(second, 500));
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value()) << done.error().to_string();
  ASSERT_TRUE(done->commit());

  const ByteList bytes = test::read_file(path);
  // Any leftover from the failed write would make the file longer than 80 + 6000 bytes. The loops
  // below then check that the second ramp follows the first directly.
  EXPECT_EQ(bytes.size(), 80u + 1500 * 4);
  auto d = decode(bytes);
  ASSERT_TRUE(d.has_value());
  ASSERT_EQ(d->info.frames, 1500u);
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t i = 0; i < 1000; ++i) ASSERT_NEAR(d->buffer.channels[c][i], first[c][i], 1.0f / 32768) << i;
    for (std::size_t i = 0; i < 500; ++i) ASSERT_NEAR(d->buffer.channels[c][1000 + i], second[c][i], 1.0f / 32768) << i;
  }
}

// A successful write_frames() may only mean that the bytes were buffered. finish() has to pass on
// errors that first appear when they are sent to the file.
TEST(WavWriter, SinkFailuresAtFinishAreReported) {
  test::TempDir dir;
  auto sink = OutputSink::create_file(dir.path() / "out.wav");
  ASSERT_TRUE(sink.has_value());
  WavWriter w = make(std::move(*sink), 2, BitDepth::Int16);
  ASSERT_TRUE(w.write_frames(ramp(2, 100, 0.0f), 100));  // still in the sink's buffer
  FileSizeLimit limit(64);                               // less than the header
  auto done = std::move(w).finish();
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().to_string(),
            "audio write failed: " + std::make_error_code(std::errc::file_too_large).message());
}

TEST(WavWriter, LayoutAndHeaderErrors) {
  struct Case {
    const char* name;
    std::size_t channels;
    std::uint32_t rate;
    BitDepth depth;
    AudioIoError error;
  };
  // The rows probe limits of the format's 16-bit fields as well as zero values. 65536 is one more
  // than a 16-bit channel count can hold, and 21846 channels × 3 bytes give a frame of 65538
  // bytes, past the 65535 its size field allows; 21845 channels would just fit.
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
  // 2^62 frames × 8 channels × 2 bytes is 2^66, which does not fit in 64 bits. Missing channels
  // count as silence, so the huge request needs no input buffers, but it must be refused before
  // any silence is written.
  auto r = w.write_frames(std::vector<std::vector<float>>{}, 1ull << 62);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::too_large("data size overflow"));
  EXPECT_EQ(w.frames_written(), 0u);
  auto done = std::move(w).finish();
  ASSERT_TRUE(done.has_value());
  // The refusal leaves the writer usable: finishing gives a header alone, 104 bytes for this
  // layout against 80 for 16-bit stereo.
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
  // Cutting to 4 also moves the position from 10 to 4, so the 'x' lands directly after 'd'.
  // Extending from 5 to 7 then adds two zero bytes.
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
  // The flush after these four bytes puts "abcd" in the file and leaves the next six in the
  // buffer. The two cuts below therefore fall on either side of the boundary: 6 trims only
  // buffered bytes, while 3 must drop the buffer and shorten the file as well.
  ASSERT_TRUE(file->write_all(ByteList(abc.begin(), abc.begin() + 4)));
  ASSERT_TRUE(file->flush());
  ASSERT_TRUE(file->write_all(ByteList(abc.begin() + 4, abc.end())));  // still buffered
  ASSERT_TRUE(file->set_length(6));                                    // keeps the buffered "ef", drops the rest
  EXPECT_EQ(file->position(), 6u);
  ASSERT_TRUE(file->write_all(ByteList{'x', 'y'}));
  ASSERT_TRUE(file->set_length(3));  // below what reached the file
  ASSERT_TRUE(file->write_all(ByteList{'!'}));
  ASSERT_TRUE(file->commit());
  EXPECT_EQ(test::read_file(path), (ByteList{'a', 'b', 'c', '!'}));
  // A committed sink takes nothing more.
  EXPECT_EQ(file->write_all(ByteList{'?'}).error(), std::errc::bad_file_descriptor);
  EXPECT_EQ(file->commit().error(), std::errc::bad_file_descriptor);
}

// A link planted at the target is replaced, not written through: its victim
// keeps its bytes and the output is a regular file, with the permission bits
// of the file it replaced. Until the commit the target is untouched.
TEST(OutputSink, AFileIsWrittenBesideTheTargetAndRenamedOverIt) {
  test::TempDir dir;
  const auto victim = dir.path() / "victim";
  test::write_file(victim, ByteList{'v'});
  const auto linked = dir.path() / "linked.wav";
  std::filesystem::create_symlink(victim, linked);
  const auto kept = dir.path() / "kept.wav";
  test::write_file(kept, ByteList{'o', 'l', 'd'});
  std::filesystem::permissions(kept, std::filesystem::perms(0640));

  for (const auto& target : {linked, kept}) {
    SCOPED_TRACE(target.string());
    auto sink = OutputSink::create_file(target);
    ASSERT_TRUE(sink.has_value());
    ASSERT_TRUE(sink->write_all(ByteList{'n', 'e', 'w'}));
    ASSERT_TRUE(sink->flush());
    // After the flush the new bytes are in the temporary file, so the target must still read as
    // before: "v" through the link, or "old".
    EXPECT_NE(test::read_file(target), (ByteList{'n', 'e', 'w'}));
    ASSERT_TRUE(sink->commit());
    // symlink_status() looks at the entry itself. status() would follow a surviving link and
    // report the victim's regular file, hiding the mistake.
    EXPECT_EQ(std::filesystem::symlink_status(target).type(), std::filesystem::file_type::regular);
    EXPECT_EQ(test::read_file(target), (ByteList{'n', 'e', 'w'}));
  }
  EXPECT_EQ(test::read_file(victim), ByteList{'v'});
  EXPECT_EQ(std::filesystem::status(kept).permissions(), std::filesystem::perms(0640));
  // The three entries are the victim and the two targets.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 3);  // no temporary file left
}

// A write that fails, or is abandoned before the commit, leaves the old file
// under the target's name as it was and no temporary file beside it.
TEST(OutputSink, AFailedOrAbandonedWriteLeavesTheOldFile) {
  const ByteList old = {'o', 'l', 'd'};
  const ByteList big(3u << 20, 'x');  // more than the sink buffers
  for (const bool fail : {true, false}) {
    SCOPED_TRACE(fail ? "failed" : "abandoned");
    test::TempDir dir;
    const auto path = dir.path() / "take.wav";
    test::write_file(path, old);
    {
      auto sink = OutputSink::create_file(path);
      ASSERT_TRUE(sink.has_value());
      if (fail) {
        FileSizeLimit limit(1u << 20);
        // The 3 MiB write exceeds both the buffer and the 1 MiB limit, so the error must come from
        // write_all() itself and not wait for the commit.
        EXPECT_EQ(sink->write_all(big).error(), std::errc::file_too_large);
        limit.lift();
        EXPECT_EQ(test::read_file(path), old);
      } else {
        ASSERT_TRUE(sink->write_all(big));
      }
    }
    // The sink has been destroyed at this point without a commit, which must remove its temporary
    // file and leave the target alone. The count of 1 below is the old file.
    EXPECT_EQ(test::read_file(path), old);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  }

  // A commit that cannot rename (the target is a folder) keeps nothing either.
  test::TempDir dir;
  std::filesystem::create_directory(dir.path() / "folder");
  // Creating the sink succeeds even though the target is a folder, because only the rename in
  // commit() meets the conflict.
  auto sink = OutputSink::create_file(dir.path() / "folder");
  ASSERT_TRUE(sink.has_value());
  ASSERT_TRUE(sink->write_all(old));
  EXPECT_FALSE(sink->commit().has_value());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path() / "folder"));
  // The sink is still alive here, so the failed commit itself must have removed the temporary
  // file. The one remaining entry is the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

}  // namespace
}  // namespace dravelin::audio_io
