/*
 * Tests the compressed-audio decoder at three levels. Scripted packets go through a fake source
 * into the packet loop, which pins down sample conversion, error handling, channel layout, limits
 * and trimming without a real codec. Fixture files, whole, altered, cut and damaged, then go
 * through decoding and probing, whose results must agree with each other and with the expected
 * tones. The last tests load the FFmpeg libraries, once with the default names and then with names
 * that must fail. Log messages are checked through a sink that writes to a shared list.
 */
#include "audio_io/component.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "component_core.hpp"
#include "decoder_test_util.hpp"
#include "ffmpeg_api.hpp"

namespace dravelin::audio_io::component {
namespace {

using namespace dravelin::audio_io::testing;
using detail::BlockView;
using detail::ComponentError;
using detail::ErrorKind;
using detail::SampleKind;
using Kind = AudioIoError::Kind;

// ------------------------------------------------------ log capture ----

std::vector<std::pair<log::Level, std::string>> g_logged;
// The message is copied into a string because a view need not outlive the call. The middle
// argument is ignored, so the tests match on level and text alone.
void capture(log::Level level, std::string_view, std::string_view message) {
  g_logged.emplace_back(level, std::string(message));
}
// Sends log messages to the shared list for the lifetime of the object. The list is cleared on
// construction and the sink reset on destruction, so two of these must not be alive at once: the
// second would empty the first one's list, and the end of either would stop the capture for both.
struct CaptureLog {
  CaptureLog() {
    g_logged.clear();
    log::set_sink(capture);
  }
  ~CaptureLog() { log::set_sink(nullptr); }
  // The whole text must match, not a part of it, so a change of wording in the log message fails
  // the test.
  bool has(log::Level level, const std::string& message) const {
    for (const auto& [l, m] : g_logged)
      if (l == level && m == message) return true;
    return false;
  }
};

// ------------------------------------------- the packet loop, faked ----

// A decoded block owning its sample bytes.
struct Block {
  int channels = 0;
  std::size_t frames = 0;
  // Tells how the bytes in the planes are to be read; nothing checks that it agrees with the type
  // they were built from.
  SampleKind kind = SampleKind::F32;
  bool planar = true;
  // Planar audio has one entry for each channel, interleaved audio has a single entry holding all
  // of them, and a block built only for its shape has none.
  std::vector<std::vector<std::uint8_t>> planes;
  // The table of plane addresses that a view points to. It is mutable because a const block
  // rebuilds it on each call.
  mutable std::vector<const std::uint8_t*> ptrs;

  // The view borrows from the block: it holds good only while the block lives, and a further call
  // rebuilds the table behind it. Building the table here rather than at construction keeps the
  // addresses right after a block has been copied or moved. Without planes the pointer is null,
  // which suits the paths that look at the shape alone.
  BlockView view() const {
    ptrs.clear();
    for (const auto& p : planes) ptrs.push_back(p.data());
    return {channels, frames, kind, planar, ptrs.empty() ? nullptr : ptrs.data()};
  }
};

// Copies the samples' memory as it stands, in the machine's own byte order. The copy is skipped
// for an empty vector, whose data pointer may be null.
template <class T>
std::vector<std::uint8_t> raw(const std::vector<T>& v) {
  std::vector<std::uint8_t> b(v.size() * sizeof(T));
  if (!v.empty()) std::memcpy(b.data(), v.data(), b.size());
  return b;
}
// The frame count is taken from the first channel, so all channels passed in must have the same
// length.
template <class T>
Block planar(SampleKind kind, const std::vector<std::vector<T>>& chans) {
  Block b{int(chans.size()), chans.empty() ? 0 : chans[0].size(), kind, true, {}, {}};
  for (const auto& c : chans) b.planes.push_back(raw(c));
  return b;
}
// The frame count is the number of samples divided by the channels: four samples in two channels
// give two frames. The channel count must not be zero.
template <class T>
Block interleaved(SampleKind kind, int channels, const std::vector<T>& samples) {
  return Block{channels, samples.size() / std::size_t(channels), kind, false, {raw(samples)}, {}};
}
Block f32(const std::vector<std::vector<float>>& chans) { return planar(SampleKind::F32, chans); }
// A block of the given shape without samples, for the limits (never converted).
Block shape(int channels, std::size_t frames) { return Block{channels, frames, SampleKind::F32, true, {}, {}}; }

// One step of a script for the fake source. A demux error makes fetching the packet fail;
// otherwise the packet belongs to the given track, and decoding it delivers the blocks first and
// then fails if a decode error is set.
struct Event {
  std::optional<ComponentError> demux_error;
  int track = 0;
  std::vector<Block> blocks;
  std::optional<ComponentError> decode_error;
};
Event packet(std::vector<Block> blocks, int track = 0) {
  return Event{std::nullopt, track, std::move(blocks), std::nullopt};
}
// A packet that is read without trouble but yields no audio and a decode error, the kind of
// failure the loop is expected to skip.
Event corrupt(const std::string& text = "bad frame") {
  return Event{std::nullopt, 0, {}, ComponentError{ErrorKind::Decode, text}};
}
// Like a corrupt packet, but with a free choice of error kind, since the loop treats the kinds
// differently.
Event decoder_fails(ErrorKind kind, const std::string& text) {
  return Event{std::nullopt, 0, {}, ComponentError{kind, text}};
}
// Fails in the container, before there is any packet to decode.
Event demux_fails(ErrorKind kind, const std::string& text) {
  return Event{ComponentError{kind, text}, 0, {}, std::nullopt};
}

// Plays a script back through the interface the packet loop reads from. The loop must fetch a
// packet successfully before decoding, since decoding works on the event fetched last. Held blocks
// stand for audio that a decoder gives out only when it is drained.
class FakeSource final : public detail::PacketSource {
 public:
  explicit FakeSource(std::vector<Event> events, std::vector<Block> held = {})
      : events_(std::move(events)), held_(std::move(held)) {}

  std::expected<int, ComponentError> next_packet() override {
    // A script that has run out reports the end of the stream each time it is asked, so the tests
    // need no closing event.
    if (at_ == events_.size()) return std::unexpected(ComponentError{ErrorKind::EndOfFile, "end of stream"});
    // The pointer stays valid because the list of events does not change after construction. The
    // position moves on even when the event is an error, so a repeated call gets the next event.
    current_ = &events_[at_++];
    if (current_->demux_error) return std::unexpected(*current_->demux_error);
    return current_->track;
  }
  std::expected<void, ComponentError> decode_packet(const detail::BlockSink& sink) override {
    ++decoded_packets;
    for (const auto& b : current_->blocks)
      if (!sink(b.view())) return {};
    if (current_->decode_error) return std::unexpected(*current_->decode_error);
    return {};
  }
  void drain(const detail::BlockSink& sink) override {
    for (const auto& b : held_)
      if (!sink(b.view())) return;
  }

  // Counts the decode calls, including failed ones, so a test can show that a packet was passed
  // over without being decoded.
  int decoded_packets = 0;

 private:
  std::vector<Event> events_;
  std::vector<Block> held_;
  std::size_t at_ = 0;
  const Event* current_ = nullptr;
};

// Describes the track the loop is to decode. Its id of 0 matches the default track of an event, so
// scripted packets belong to it unless they say otherwise.
detail::Track track(std::uint16_t channels = 1) {
  detail::Track t;
  t.id = 0;
  t.info.format = FileFormat::Mp3;
  t.info.sample_format = SampleFormat::Compressed;
  t.info.sample_rate = 44100;
  t.info.channels = channels;
  return t;
}

// Runs a script through the loop with a fresh source. By default the track declares one channel,
// samples are kept, and nothing is held back for draining.
Result<Decoded> run(std::vector<Event> events, detail::Track t = track(), bool count_only = false,
                    std::vector<Block> held = {}) {
  FakeSource source(std::move(events), std::move(held));
  return detail::run_packet_loop(source, t, count_only);
}

// The error of a result, or nothing when it succeeded.
template <class T>
std::optional<AudioIoError> error_of(const Result<T>& r) {
  if (r) return std::nullopt;
  return r.error();
}

// A fatal assertion leaves only this helper, and the calling test goes on. The return is needed
// because reading the error of a successful result would be invalid.
void expect_error(const Result<Decoded>& r, Kind kind, const std::string& message) {
  ASSERT_FALSE(r.has_value()) << "decoded " << r->info.frames << " frames";
  EXPECT_EQ(r.error().kind, kind);
  EXPECT_EQ(r.error().message, message);
}

// Integers are scaled by their full negative range, so the lowest value becomes exactly -1: 16384
// / 32768 is 0.5, and the unsigned byte 0xFF is (255 - 128) / 128. Samples that are not finite
// become silence, and so does the double 1e300, which is finite but too large for a float.
TEST(PacketLoop, ConvertsEverySampleKindAndLayout) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* name;
    Block block;
    std::vector<std::vector<float>> want;
  };
  const std::vector<Case> cases = {
      {"u8", planar<std::uint8_t>(SampleKind::U8, {{0x80, 0x00, 0xFF}}), {{0.0f, -1.0f, 127.0f / 128}}},
      {"s16", planar<std::int16_t>(SampleKind::S16, {{0, -32768, 16384}}), {{0.0f, -1.0f, 0.5f}}},
      {"s32",
       planar<std::int32_t>(SampleKind::S32, {{std::numeric_limits<std::int32_t>::min(), 1 << 30}}),
       {{-1.0f, 0.5f}}},
      {"s64",
       planar<std::int64_t>(SampleKind::S64, {{std::numeric_limits<std::int64_t>::min(), std::int64_t(1) << 62}}),
       {{-1.0f, 0.5f}}},
      {"f32 with NaN and infinity", f32({{0.25f, kNaN, kInf, -kInf}}), {{0.25f, 0.0f, 0.0f, 0.0f}}},
      {"f64 with NaN and overflow",
       planar<double>(SampleKind::F64, {{0.5, std::nan(""), 1e300}}),
       {{0.5f, 0.0f, 0.0f}}},
      {"planar stereo", f32({{0.1f, 0.2f}, {-0.1f, -0.2f}}), {{0.1f, 0.2f}, {-0.1f, -0.2f}}},
      {"interleaved s16 stereo",
       interleaved<std::int16_t>(SampleKind::S16, 2, {16384, -16384, 8192, -8192}),
       {{0.5f, 0.25f}, {-0.5f, -0.25f}}},
      {"interleaved f32 three channels",
       interleaved<float>(SampleKind::F32, 3, {1, 2, 3, 4, 5, 6}),
       {{1, 4}, {2, 5}, {3, 6}}},
  };
  for (const auto& c : cases) {
    // Each block is run alone on a track that declares one channel. The stereo and three-channel
    // rows therefore also show that the decoded block, not the declaration, sets the channel
    // count.
    const auto r = run({packet({c.block})});
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->buffer.channels, c.want) << c.name;
    EXPECT_EQ(r->info.channels, c.want.size()) << c.name;
    EXPECT_EQ(r->info.frames, c.want[0].size()) << c.name;
  }
}

// Format, sample format and rate are copied from the track, while the frame count comes from the
// audio and the broadcast information is dropped.
TEST(PacketLoop, ResultCarriesTheTrackDescription) {
  auto t = track(2);
  t.info.format = FileFormat::Flac;
  t.info.sample_format = SampleFormat::Int24;
  t.info.sample_rate = 96000;
  t.info.frames = 777;  // declared; the result counts what was decoded
  t.info.bwf = BwfInfo{};
  const auto r = run({packet({f32({{1, 2, 3}, {4, 5, 6}})})}, t);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->info.format, FileFormat::Flac);
  EXPECT_EQ(r->info.sample_format, SampleFormat::Int24);
  EXPECT_EQ(r->info.sample_rate, 96000u);
  EXPECT_EQ(r->buffer.sample_rate, 96000u);
  EXPECT_EQ(r->info.frames, 3u);
  EXPECT_FALSE(r->info.bwf);
}

// Blocks are converted eight samples at a time: runs longer than that,
// with a remainder, keep every sample in its place and still silence what
// is not finite.
TEST(PacketLoop, ConvertsRunsPastEightSamples) {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
  struct Case {
    const char* name;
    Block block;
    std::vector<std::vector<float>> want;
  };
  // The lengths are 11, 10 and 9 samples per channel, so each run fills one group of eight and
  // leaves 3, 2 or 1 over. The value 1.5 must come through unchanged, which shows that finite
  // samples are not clipped. In the interleaved row the lowest integer sits in the ninth frame, so
  // the remainder is checked for its scaling too.
  const std::vector<Case> cases = {
      {"f32, non-finite inside the first eight and after",
       f32({{0.25f, kNaN, 0.5f, kInf, -kInf, -0.5f, 1.5f, 0.125f, kNaN, 0.75f, -1.0f}}),
       {{0.25f, 0.0f, 0.5f, 0.0f, 0.0f, -0.5f, 1.5f, 0.125f, 0.0f, 0.75f, -1.0f}}},
      {"s32",
       planar<std::int32_t>(SampleKind::S32, {{kMin, 1 << 30, -(1 << 29), 1 << 28, 0, 1 << 27, -(1 << 30), 1 << 26,
                                               1 << 29, -(1 << 28)}}),
       {{-1.0f, 0.5f, -0.25f, 0.125f, 0.0f, 0.0625f, -0.5f, 0.03125f, 0.25f, -0.125f}}},
      {"interleaved s32 stereo",
       interleaved<std::int32_t>(
           SampleKind::S32, 2,
           {1 << 30, -(1 << 30), 1 << 29, -(1 << 29), 1 << 28, -(1 << 28), 1 << 27, -(1 << 27), 1 << 26, -(1 << 26),
            1 << 25, -(1 << 25), 1 << 24, -(1 << 24), 1 << 23, -(1 << 23), kMin, 0}),
       {{0.5f, 0.25f, 0.125f, 0.0625f, 0.03125f, 0.015625f, 0.0078125f, 0.00390625f, -1.0f},
        {-0.5f, -0.25f, -0.125f, -0.0625f, -0.03125f, -0.015625f, -0.0078125f, -0.00390625f, 0.0f}}},
  };
  for (const auto& c : cases) {
    const auto r = run({packet({c.block})});
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error().message;
    EXPECT_EQ(r->buffer.channels, c.want) << c.name;
  }
}

TEST(PacketLoop, CorruptPacketsBeforeAudio) {
  CaptureLog log;
  // A thousand undecodable packets are still tolerated before the first audio; one more ends the
  // run.
  std::vector<Event> events(1000, corrupt());
  events.push_back(packet({f32({{0.5f}})}));
  const auto ok = run(events);
  ASSERT_TRUE(ok.has_value()) << ok.error().message;
  EXPECT_EQ(ok->info.frames, 1u);
  EXPECT_TRUE(log.has(log::Level::Debug, "skipping corrupt packet: bad frame"));

  std::vector<Event> too_many(1000, corrupt());
  // The 1,001st failure carries its own text, which shows that the error quotes the last packet
  // rather than the first. The good packet behind it must not be reached.
  too_many.push_back(corrupt("last one"));
  too_many.push_back(packet({f32({{0.5f}})}));
  expect_error(run(too_many), Kind::Malformed, "no decodable packets: last one");
}

// The limit applies only until some audio has been decoded. Here 3,000 failures, three times that
// limit, lie between two good packets, and both samples survive with nothing inserted for the gap.
TEST(PacketLoop, CorruptPacketsAfterAudioAreSkippedWithoutLimit) {
  std::vector<Event> events = {packet({f32({{0.5f}})})};
  events.insert(events.end(), 3000, corrupt());
  events.push_back(packet({f32({{0.25f}})}));
  const auto r = run(events);
  ASSERT_TRUE(r.has_value()) << r.error().message;
  EXPECT_EQ(r->buffer.channels[0], (std::vector<float>{0.5f, 0.25f}));
}

// What a container error does depends on what came before it. After audio, a decode error ends the
// stream with a warning and keeps the samples; with nothing decoded yet, it becomes the result's
// own error.
TEST(PacketLoop, ContainerErrors) {
  {
    CaptureLog log;
    const auto r =
        run({packet({f32({{0.5f, 0.5f}})}), demux_fails(ErrorKind::Decode, "broken box"), packet({f32({{0.1f}})})});
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ(r->info.frames, 2u) << "stops at the error, keeping what was decoded";
    EXPECT_TRUE(log.has(log::Level::Warn, "stopping decode after demux error: broken box"));
  }
  // Without earlier audio the kinds are translated: decode errors become malformed, unsupported
  // stays unsupported, and a limit becomes too large. The text is passed on unchanged.
  expect_error(run({demux_fails(ErrorKind::Decode, "broken box")}), Kind::Malformed, "broken box");
  expect_error(run({demux_fails(ErrorKind::Unsupported, "odd codec")}), Kind::Unsupported, "odd codec");
  expect_error(run({demux_fails(ErrorKind::Limit, "too many tracks")}), Kind::TooLarge, "too many tracks");
  // Both kinds are an ordinary end of the stream, so the packet scripted after them is not read.
  for (const ErrorKind end : {ErrorKind::EndOfFile, ErrorKind::ResetRequired}) {
    const auto r = run({packet({f32({{0.5f}})}), demux_fails(end, "stop"), packet({f32({{0.1f}})})});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->info.frames, 1u);
  }
}

TEST(PacketLoop, DecoderErrors) {
  const auto io = run({packet({f32({{0.5f}})}), decoder_fails(ErrorKind::Io, "read failed"), packet({f32({{0.1f}})})});
  ASSERT_TRUE(io.has_value());
  EXPECT_EQ(io->info.frames, 1u) << "an I/O error of the decoder ends the stream";
  // Unlike a corrupt packet, an unsupported feature fails the whole decode even though a sample
  // was already decoded.
  expect_error(run({packet({f32({{0.5f}})}), decoder_fails(ErrorKind::Unsupported, "no such profile")}),
               Kind::Unsupported, "no such profile");
  expect_error(run({decoder_fails(ErrorKind::Limit, "frame too big")}), Kind::TooLarge, "frame too big");
  expect_error(run({decoder_fails(ErrorKind::Seek, "seek failed")}), Kind::Malformed, "seek failed");
}

TEST(PacketLoop, ChannelLayoutIsFixedByTheFirstBlockWithChannels) {
  // The block without channels neither fixes the layout nor adds its five frames. The mono block
  // after it does fix it, so the second channel of the next packet, the 9.0, is dropped.
  const auto mono_first = run({packet({shape(0, 5), f32({{0.1f}})}), packet({f32({{0.2f}, {9.0f}})})});
  ASSERT_TRUE(mono_first.has_value());
  EXPECT_EQ(mono_first->buffer.channels, (std::vector<std::vector<float>>{{0.1f, 0.2f}}));

  // A narrower block reaches every channel: the missing ones get silence,
  // so the channels stay equal in length and in step.
  const auto stereo_first =
      run({packet({f32({{0.1f}, {0.3f}})}), packet({f32({{0.2f, 0.4f}})}), packet({f32({{0.5f}, {0.6f}})})});
  ASSERT_TRUE(stereo_first.has_value());
  EXPECT_EQ(stereo_first->buffer.channels,
            (std::vector<std::vector<float>>{{0.1f, 0.2f, 0.4f, 0.5f}, {0.3f, 0.0f, 0.0f, 0.6f}}));
  EXPECT_EQ(stereo_first->info.channels, 2u);
  EXPECT_EQ(stereo_first->info.frames, 4u);
}

// The wanted packet lies between two from other tracks. The counter shows that those were not even
// decoded, so their audio was not merely thrown away afterwards.
TEST(PacketLoop, OtherTracksAreSkipped) {
  FakeSource source({packet({f32({{9.0f}})}, 3), packet({f32({{0.5f}})}, 0), packet({f32({{9.0f}})}, 1)});
  const auto r = detail::run_packet_loop(source, track(), false);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->buffer.channels[0], std::vector<float>{0.5f});
  EXPECT_EQ(source.decoded_packets, 1);
}

// A stream without audio is an error only if the channel count is unknown as well. When the track
// declares its channels, the result is a valid buffer with that many empty channels.
TEST(PacketLoop, StreamsWithoutAudio) {
  expect_error(run({}, track(0)), Kind::Malformed, "stream contains no audio");
  expect_error(run({packet({shape(0, 10)})}, track(0)), Kind::Malformed, "stream contains no audio");
  const auto declared = run({}, track(2));
  ASSERT_TRUE(declared.has_value());
  EXPECT_EQ(declared->buffer.channels.size(), 2u);
  EXPECT_EQ(declared->info.channels, 2u);
  EXPECT_EQ(declared->info.frames, 0u);
}

TEST(PacketLoop, DecodedLengthLimit) {
  // 2^29 stereo frames are exactly the limit; one more frame is over it.
  const auto at_limit = run({packet({shape(2, std::size_t(1) << 29)})}, track(), true);
  ASSERT_TRUE(at_limit.has_value()) << at_limit.error().message;
  EXPECT_EQ(at_limit->info.frames, std::uint64_t(1) << 29);
  expect_error(run({packet({shape(2, std::size_t(1) << 29)}), packet({shape(2, 1)})}, track(), true), Kind::TooLarge,
               "decoded audio exceeds the 4 GiB limit");
  // Checked before a block is converted.
  expect_error(run({packet({shape(2, (std::size_t(1) << 29) + 1)})}, track(), false), Kind::TooLarge,
               "decoded audio exceeds the 4 GiB limit");
  // A narrower block still fills every output channel, so it counts them all.
  expect_error(run({packet({shape(2, std::size_t(1) << 29)}), packet({shape(1, 1)})}, track(), true), Kind::TooLarge,
               "decoded audio exceeds the 4 GiB limit");
}

// The frames of both packets add up to 3 + 1 = 4. The buffer still has one entry for each channel,
// so its shape matches the description although it holds no samples.
TEST(PacketLoop, CountOnlyKeepsNoSamples) {
  const auto r = run({packet({f32({{1, 2, 3}, {4, 5, 6}})}), packet({f32({{7}, {8}})})}, track(), true);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->info.frames, 4u);
  EXPECT_EQ(r->info.channels, 2u);
  ASSERT_EQ(r->buffer.channels.size(), 2u);
  EXPECT_TRUE(r->buffer.channels[0].empty());
}

TEST(PacketLoop, HeldBlocksAndTrimming) {
  auto t = track();
  // The held block is delivered when the packets have run out and must be appended after them.
  const auto drained = run({packet({f32({{1, 2}})})}, t, false, {f32({{3, 4}})});
  ASSERT_TRUE(drained.has_value());
  EXPECT_EQ(drained->buffer.channels[0], (std::vector<float>{1, 2, 3, 4}));

  t.trim_to = 3;  // the container's length cuts the encoder padding
  for (const bool count_only : {false, true}) {
    // Five frames are on offer, two in each packet and one held back, and the limit of three falls
    // inside the second packet. A block therefore has to be cut in the middle, and counting must
    // stop at the same frame as decoding.
    const auto trimmed = run({packet({f32({{1, 2}})}), packet({f32({{3, 4}})})}, t, count_only, {f32({{5}})});
    ASSERT_TRUE(trimmed.has_value());
    EXPECT_EQ(trimmed->info.frames, 3u);
    if (!count_only) {
      EXPECT_EQ(trimmed->buffer.channels[0], (std::vector<float>{1, 2, 3}));
    }
  }
}

// ------------------------------------------------------- real files ----

// Amplitude and phase of the component of x at `freq`, over the middle of
// the signal (the edges of lossy codecs ring).
std::pair<double, double> tone_of(const std::vector<float>& x, double freq, double rate) {
  // An eighth is left off at each end: of 11,025 samples, those from 1,378 up to 9,647 are used.
  const std::size_t from = x.size() / 8, to = x.size() - x.size() / 8;
  double s = 0, c = 0;
  for (std::size_t n = from; n < to; ++n) {
    // The angle uses the sample's index in the whole signal, not in the window, so the phase
    // refers to the start of the file.
    const double w = 2 * std::numbers::pi * freq * double(n) / rate;
    s += x[n] * std::sin(w);
    c += x[n] * std::cos(w);
  }
  const double count = double(to - from);
  // For a tone A sin(w + p) the two sums come to about count * A / 2 times cos p and sin p.
  // Doubling their length and dividing by the count gives A, and the angle between them gives p.
  return {2 * std::hypot(s, c) / count, std::atan2(c, s)};
}

// One fixture and what decoding it must give. The hint is what the caller passes in and the format
// is what must come out, and the two differ for some containers.
struct FileCase {
  const char* file;
  FileFormat hint;
  FileFormat format;
  SampleFormat sample_format;
  std::uint32_t rate;
  std::uint16_t channels;
  // Counted after the decode, so it includes any padding or priming that the container does not
  // declare.
  std::uint64_t frames;
  double amplitude;  // of each channel's tone: 440 Hz, and 660 Hz on the right
  double tolerance;  // relative, for the amplitude
  bool aligned;      // starts at phase 0: encoder delay removed
};

// clang-format off
const FileCase kFiles[] = {
    {"tone_22k_mono.mp3", FileFormat::Mp3, FileFormat::Mp3, SampleFormat::Compressed, 22050, 1, 11025, 0.125, 0.15, true},
    {"tone_22k_stereo.ogg", FileFormat::Ogg, FileFormat::Ogg, SampleFormat::Compressed, 22050, 2, 11025, 0.125, 0.15, true},
    {"tone_48k_mono.opus", FileFormat::Ogg, FileFormat::Ogg, SampleFormat::Compressed, 48000, 1, 14400, 0.125, 0.15, true},
    {"tone_8k_stereo.flac", FileFormat::Flac, FileFormat::Flac, SampleFormat::Int16, 8000, 2, 1600, 0.5, 0.01, true},
    {"tone_8k_mono_24bit.flac", FileFormat::Flac, FileFormat::Flac, SampleFormat::Int24, 8000, 1, 800, 0.5, 0.01, true},
    {"tone_22k_mono_aac.m4a", FileFormat::Aac, FileFormat::Aac, SampleFormat::Compressed, 22050, 1, 11025, 0.125, 0.15, true},
    // A raw AAC stream declares no encoder delay: its priming frame stays.
    {"tone_22k_mono.aac", FileFormat::Aac, FileFormat::Aac, SampleFormat::Compressed, 22050, 1, 12288, 0.125, 0.15, false},
    {"tone_8k_stereo_alac.m4a", FileFormat::Alac, FileFormat::Alac, SampleFormat::Int16, 8000, 2, 1600, 0.125, 0.01, true},
    {"tone_8k_mono_alac.caf", FileFormat::Caf, FileFormat::Caf, SampleFormat::Int16, 8000, 1, 1600, 0.125, 0.01, true},
    {"tone_16k_mono_ima4.caf", FileFormat::Caf, FileFormat::Caf, SampleFormat::Compressed, 16000, 1, 4800, 0.125, 0.05, true},
    // ADPCM decodes whole blocks: a little past the 4000 and 2000 frames encoded.
    {"tone_8k_mono_msadpcm.wav", FileFormat::Wav, FileFormat::Wav, SampleFormat::Compressed, 8000, 1, 4072, 0.125, 0.05, true},
    {"tone_8k_stereo_imaadpcm.wav", FileFormat::Wav, FileFormat::Wav, SampleFormat::Compressed, 8000, 2, 2034, 0.125, 0.05, true},
    {"tone_8k_mono_mulaw.wav", FileFormat::Wav, FileFormat::Wav, SampleFormat::Compressed, 8000, 1, 2000, 0.125, 0.02, true},
    // Matroska: the codec decides the format. No length is declared for its Vorbis padding.
    {"tone_22k_mono_vorbis.mka", FileFormat::Other, FileFormat::Ogg, SampleFormat::Compressed, 22050, 1, 6656, 0.125, 0.15, true},
    {"tone_48k_mono_opus.mka", FileFormat::Other, FileFormat::Other, SampleFormat::Compressed, 48000, 1, 14400, 0.125, 0.15, true},
};
// clang-format on

TEST(DecoderComponent, DecodesEachFormat) {
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    ASSERT_FALSE(bytes.empty());
    const auto d = decode_guarded(bytes, c.hint);
    ASSERT_TRUE(d.has_value()) << d.error().to_string();
    EXPECT_EQ(d->info.format, c.format);
    EXPECT_EQ(d->info.sample_format, c.sample_format);
    EXPECT_EQ(d->info.sample_rate, c.rate);
    EXPECT_EQ(d->info.channels, c.channels);
    EXPECT_EQ(d->info.frames, c.frames);
    EXPECT_FALSE(d->info.bwf);
    EXPECT_EQ(d->buffer.sample_rate, c.rate);
    ASSERT_EQ(d->buffer.channels.size(), c.channels);
    EXPECT_EQ(d->buffer.frames(), c.frames);
    for (std::size_t ch = 0; ch < c.channels; ++ch) {
      // The left or only channel carries 440 Hz and the right one 660 Hz, so swapped channels
      // would show up as a missing tone.
      const auto [amplitude, phase] = tone_of(d->buffer.channels[ch], ch == 0 ? 440 : 660, c.rate);
      EXPECT_NEAR(amplitude, c.amplitude, c.amplitude * c.tolerance) << "channel " << ch;
      if (c.aligned) {
        // At 440 Hz and 22,050 Hz one sample is about 0.125 radians, so being a single sample out
        // of step already fails there. At 48,000 Hz the same bound allows a little over one
        // sample.
        EXPECT_NEAR(phase, 0.0, 0.1) << "channel " << ch;
      }
    }
  }
}

// The probe's whole description must equal that of a counting decode, so its frame count has to be
// the number a decoder really delivers for each of these files.
TEST(DecoderComponent, ProbeAgreesWithDecode) {
  for (const auto& c : kFiles) {
    SCOPED_TRACE(c.file);
    const Bytes bytes = read_fixture(c.file);
    const auto p = probe_guarded(bytes, c.hint);
    ASSERT_TRUE(p.has_value()) << p.error().to_string();
    const auto counted = decode(bytes, c.hint, true);
    ASSERT_TRUE(counted.has_value()) << counted.error().to_string();
    EXPECT_EQ(*p, counted->info);
    EXPECT_EQ(p->frames, c.frames);
    EXPECT_EQ(p->channels, c.channels);
    EXPECT_EQ(p->format, c.format);
    EXPECT_EQ(p->sample_format, c.sample_format);
  }
}

// The same mu-law file takes whatever format the caller names, even AIFF, because the hint is a
// label and does not choose the reader. With the hint Other, the codec decides where it can: FLAC
// is recognised, while mu-law stays Other.
TEST(DecoderComponent, TheHintSetsTheFormatUnlessOther) {
  const Bytes mulaw = read_fixture("tone_8k_mono_mulaw.wav");
  struct Case {
    FileFormat hint;
    FileFormat want;
  };
  for (const auto& [hint, want] : {Case{FileFormat::Wav, FileFormat::Wav}, Case{FileFormat::Other, FileFormat::Other},
                                   Case{FileFormat::Aiff, FileFormat::Aiff}}) {
    const auto d = decode_guarded(mulaw, hint);
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(d->info.format, want);
    EXPECT_EQ(d->info.sample_format, SampleFormat::Compressed);
  }
  const auto flac = decode_guarded(read_fixture("tone_8k_stereo.flac"), FileFormat::Other);
  ASSERT_TRUE(flac.has_value());
  EXPECT_EQ(flac->info.format, FileFormat::Flac);
}

// Tags of several sizes, two in a row, and tags with a footer are put before files that decode on
// their own. The frame counts must equal those of the untagged files, so no tag byte may be taken
// for audio and no audio lost with the tag.
TEST(DecoderComponent, Id3TagsAreSkipped) {
  const Bytes mp3 = read_fixture("tone_22k_mono.mp3");
  const Bytes flac = read_fixture("tone_8k_stereo.flac");
  struct Case {
    const char* name;
    Bytes file;
    FileFormat hint;
    std::uint64_t frames;
  };
  const std::vector<Case> cases = {
      {"2,000-byte tag before MP3", cat({id3_tag(2000), mp3}), FileFormat::Mp3, 11025},
      {"two tags before MP3", cat({id3_tag(300), id3_tag(50), mp3}), FileFormat::Mp3, 11025},
      {"tag before FLAC", cat({id3_tag(2000), flac}), FileFormat::Flac, 1600},
      {"tag with a footer before FLAC", cat({id3_tag_with_footer(2000), flac}), FileFormat::Flac, 1600},
      {"tag with a footer before MP3", cat({id3_tag_with_footer(500), mp3}), FileFormat::Mp3, 11025},
  };
  for (const auto& c : cases) {
    const auto d = decode_guarded(c.file, c.hint);
    ASSERT_TRUE(d.has_value()) << c.name << ": " << d.error().to_string();
    EXPECT_EQ(d->info.frames, c.frames) << c.name;
  }
  Bytes past_end = cat({id3_tag(2000), mp3});
  // Bytes 6 to 9 of the tag header hold its size, seven bits in each byte, so four times 0x7F is
  // 2^28 - 1. Skipping that far passes the end of the data, which must give an error and not a
  // search for audio inside the tag.
  set_be(past_end, 6, 0x7F7F7F7F, 4);  // the tag claims 256 MiB
  const auto r = decode_guarded(past_end, FileFormat::Mp3);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::malformed("unexpected end of file"));
}

// Returns a copy of the file that declares another total. The total must be below 2^36, since it
// is merged in without a mask and a larger one would spill into the sample format bits.
Bytes with_streaminfo_total(Bytes flac, std::uint64_t total) {
  // STREAMINFO follows "fLaC" and its block header; the total sample count
  // is the low 36 bits of the 8 bytes at offset 10 of the block.
  const std::size_t at = 8 + 10;
  std::uint64_t v = 0;
  // Gathers the eight bytes into one big-endian number. The checked access throws if the file is
  // too short to hold the field.
  for (int i = 0; i < 8; ++i) v = (v << 8) | flac.at(at + std::size_t(i));
  // The upper 28 bits hold the sample rate, channel count and sample size, and they are kept so
  // that only the length changes.
  v = (v & ~((std::uint64_t(1) << 36) - 1)) | total;
  set_be(flac, at, v, 8);
  return flac;
}

TEST(DecoderComponent, DeclaredLengthOverTheLimit) {
  // 600,000,000 stereo frames are 1,200,000,000 samples, more than the 2^30 that fit in 4 GiB of
  // floats. The file itself still holds only 1,600 frames, so the refusal has to come from the
  // declaration.
  const Bytes file = with_streaminfo_total(read_fixture("tone_8k_stereo.flac"), 600000000);
  const auto r = decode_guarded(file, FileFormat::Flac);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), AudioIoError::too_large("1200000000 samples exceeds the decode limit"));
  // Counting is not refused: it stops at the audio actually there.
  const auto counted = decode(file, FileFormat::Flac, true);
  ASSERT_TRUE(counted.has_value()) << counted.error().to_string();
  EXPECT_EQ(counted->info.frames, 1600u);
  // The probe reports the declaration without decoding.
  const auto probed = probe_guarded(file, FileFormat::Flac);
  ASSERT_TRUE(probed.has_value());
  EXPECT_EQ(probed->frames, 600000000u);
}

// The ALAC search includes the atom's size bytes because the name alone may occur elsewhere in the
// file. Its literal is split so that the "a" is not read as part of the hex escape, and the length
// is given because the text starts with zero bytes. In the CAF case 12 bytes of chunk header are
// followed by 20 bytes of rate, format, flags and bytes per packet.
TEST(DecoderComponent, PacketLengthGuard) {
  // Where each file declares its longest packet: the frame length of the
  // ALAC configuration atom (size 36, "alac", version, frame length), and
  // the frames per packet of a CAF description.
  // clang-format off
  const auto alac_config = [](const Bytes& b) { return find_tag(b, std::string_view("\0\0\0\x24" "alac", 8)) + 12; };
  // clang-format on
  const auto caf_desc = [](const Bytes& b) { return find_tag(b, "desc") + 12 + 20; };
  struct Case {
    const char* file;
    FileFormat hint;
    std::function<std::size_t(const Bytes&)> field;
  };
  const Case cases[] = {
      {"tone_8k_stereo_alac.m4a", FileFormat::Alac, alac_config},
      {"tone_8k_mono_alac.caf", FileFormat::Caf, alac_config},
      {"tone_16k_mono_ima4.caf", FileFormat::Caf, caf_desc},
  };
  for (const auto& c : cases) {
    Bytes bytes = read_fixture(c.file);
    const std::size_t at = c.field(bytes);
    ASSERT_LT(at, bytes.size()) << c.file;
    // The first value, 2^20, must still decode although the file's packets are shorter. The second
    // is written over it in the same copy, so the two runs differ in this field alone.
    set_be(bytes, at, 1048576, 4);
    EXPECT_TRUE(decode_guarded(bytes, c.hint).has_value()) << c.file << ": 1,048,576 frames is allowed";
    set_be(bytes, at, 2000000, 4);
    const auto r = decode_guarded(bytes, c.hint);
    ASSERT_FALSE(r.has_value()) << c.file;
    EXPECT_EQ(r.error(), AudioIoError::malformed("the file declares packets far longer than any codec uses")) << c.file;
  }
}

// The pre-checks run on what the component is about to read.
TEST(DecoderComponent, PrechecksRunBeforeTheContainerIsRead) {
  struct Case {
    const char* name;
    Bytes file;
    FileFormat hint;
    std::string error;
  };
  std::vector<Case> cases;
  {
    Bytes m4a = read_fixture("tone_22k_mono_aac.m4a");
    // The entry count follows the four-character name and four bytes of version and flags. At four
    // bytes an entry, this count would need 1 GiB.
    set_be(m4a, find_tag(m4a, "stco") + 8, 0x10000000, 4);
    cases.push_back({"MP4 sample table", m4a, FileFormat::Aac, "MP4 sample table is larger than the file"});
  }
  {
    Bytes caf = read_fixture("tone_8k_mono_alac.caf");
    // A CAF chunk's size is a 64-bit field directly after its name; 2^40 is far beyond the length
    // of the file.
    set_be(caf, find_tag(caf, "kuki") + 4, std::uint64_t(1) << 40, 8);
    cases.push_back({"CAF magic cookie", caf, FileFormat::Caf, "CAF magic cookie is larger than the file"});
  }
  {
    Bytes wav = read_fixture("tone_8k_mono_msadpcm.wav");
    Bytes list = text("LIST");
    // The list's own size is right: 4 for INFO, 4 for INAM, 4 for the size field, 5 for the title
    // and 1 for the final zero make 18. Only the entry inside claims a million bytes.
    put_le(list, 18, 4), put(list, "INFO"), put(list, "INAM"), put_le(list, 1000000, 4), put(list, "title"),
        list.push_back(0);
    wav.insert(wav.begin() + std::ptrdiff_t(find_tag(wav, "data")), list.begin(), list.end());
    // The outer RIFF size is brought up to date after the insertion, so the INFO entry stays the
    // one wrong length in the file.
    set_le(wav, 4, wav.size() - 8, 4);
    cases.push_back({"WAV INFO entry", wav, FileFormat::Wav, "a WAV INFO entry is larger than the file"});
  }
  {
    // A FLAC picture whose MIME length runs past its block, after an ID3 tag.
    Bytes flac = read_fixture("tone_8k_stereo.flac");
    flac[4] &= 0x7F;  // STREAMINFO is no longer the last block
    // The first byte marks the last metadata block, of type 6 for a picture, with a body of 12
    // bytes: the picture type, the MIME length and four letters. The length claims 1,000 bytes
    // where four remain.
    Bytes picture = {0x86, 0, 0, 12};
    put_be(picture, 3, 4), put_be(picture, 1000, 4), put(picture, "imag");
    // The insertion point is right behind the marker, the block header and the 34 bytes of
    // STREAMINFO, which is why the last-block flag had to be cleared there first.
    flac.insert(flac.begin() + 8 + 34, picture.begin(), picture.end());
    cases.push_back({"FLAC picture after a tag", cat({id3_tag(100), flac}), FileFormat::Flac,
                     "a FLAC metadata field is larger than its block"});
    cases.push_back({"FLAC picture after a tag with a footer", cat({id3_tag_with_footer(100), flac}), FileFormat::Flac,
                     "a FLAC metadata field is larger than its block"});
  }
  for (const auto& c : cases) {
    for (const bool probing : {false, true}) {
      // Both entry points must refuse the file with the same error, since a probe opens the
      // container as well.
      const auto err = probing ? error_of(probe_guarded(c.file, c.hint)) : error_of(decode_guarded(c.file, c.hint));
      EXPECT_EQ(err, AudioIoError::malformed(c.error)) << c.name << (probing ? " (probe)" : "");
    }
  }
}

TEST(DecoderComponent, UnreadableInputs) {
  struct Case {
    const char* name;
    Bytes file;
    AudioIoError error;
  };
  // Builds a well-formed WAV file by hand, with a 16-byte format chunk and 8 bytes of data, so the
  // RIFF size is 36 + 8. Only the format tag 0x1234 is unknown, so the container opens but its
  // track cannot be decoded.
  Bytes unknown_codec = text("RIFF");
  put_le(unknown_codec, 36 + 8, 4), put(unknown_codec, "WAVEfmt "), put_le(unknown_codec, 16, 4);
  put_le(unknown_codec, 0x1234, 2), put_le(unknown_codec, 1, 2), put_le(unknown_codec, 8000, 4);
  put_le(unknown_codec, 8000, 4), put_le(unknown_codec, 1, 2), put_le(unknown_codec, 8, 2);
  put(unknown_codec, "data"), put_le(unknown_codec, 8, 4), put(unknown_codec, filler(8));
  const std::vector<Case> cases = {
      {"empty", {}, AudioIoError::malformed("unexpected end of file")},
      {"a bare tag header", text("ID3\x03"), AudioIoError::malformed("unexpected end of file")},
      {"text", text(std::string(2000, 'a')), AudioIoError::unsupported("unrecognised container format")},
      {"a container whose only track has no codec", unknown_codec,
       AudioIoError::unsupported("no decodable audio track")},
  };
  // These inputs fail before any audio is reached, so decoding and probing must give the same
  // error in both kind and text.
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(decode_guarded(c.file, FileFormat::Other)), c.error) << c.name;
    EXPECT_EQ(error_of(probe_guarded(c.file, FileFormat::Other)), c.error) << c.name;
  }
}

// Any result, as long as it is consistent: cut or damaged files must never
// crash, hang or report more audio than they hold.
Result<Decoded> expect_sane(const Bytes& file, FileFormat hint, const std::string& what) {
  // The result is returned so that a caller which knows the intact file can check more, such as an
  // upper bound on the frames.
  auto d = decode_guarded(file, hint);
  if (d) {
    EXPECT_EQ(d->info.frames, d->buffer.frames()) << what;
    EXPECT_EQ(d->info.channels, d->buffer.channels.size()) << what;
    EXPECT_GT(d->info.channels, 0u) << what;
  } else {
    // Damaged input in memory may be malformed, unsupported or too large, but reading it involves
    // no encoding and no file access, so those two kinds would be misleading.
    EXPECT_NE(d.error().kind, Kind::Encode) << what;
    EXPECT_NE(d.error().kind, Kind::Io) << what;
  }
  (void)probe_guarded(file, hint);
  return d;
}

TEST(DecoderComponent, TruncatedFiles) {
  for (const auto& c : kFiles) {
    const Bytes bytes = read_fixture(c.file);
    // The step is at least one, or a very small file would keep the loop from advancing.
    const std::size_t step = std::max<std::size_t>(1, bytes.size() / 60);
    // The first 64 lengths are tried one by one because headers are the most sensitive to a cut.
    // After that, about sixty cuts cover the rest: a 6,000-byte file is cut at 64, 164, 264 and so
    // on.
    for (std::size_t cut = 0; cut < bytes.size(); cut += (cut < 64 ? 1 : step)) {
      const Bytes part(bytes.begin(), bytes.begin() + std::ptrdiff_t(cut));
      const std::string what = std::string(c.file) + " cut at " + std::to_string(cut);
      if (const auto d = expect_sane(part, c.hint, what)) {
        // A cut file may decode to less audio than the whole one, but must not invent any.
        EXPECT_LE(d->info.frames, c.frames) << what;
      }
    }
  }
}

TEST(DecoderComponent, DamagedFiles) {
  // The fixed seed gives the same damage on every run with the same standard library, so a failing
  // mutant can be found again by its number.
  std::mt19937 rng(20240501);
  for (const auto& c : kFiles) {
    const Bytes bytes = read_fixture(c.file);
    // Both ends of the distribution are included, so the upper bound is the last valid index, and
    // the file must not be empty.
    std::uniform_int_distribution<std::size_t> pos(0, bytes.size() - 1);
    std::uniform_int_distribution<int> value(0, 255), count(1, 12);
    for (int i = 0; i < 40; ++i) {
      Bytes damaged = bytes;
      // Between 1 and 12 bytes are overwritten. Positions can repeat and a new value can equal the
      // old one, so a mutant may even be unchanged; the checks allow a successful decode for that
      // reason too.
      for (int k = count(rng); k > 0; --k) damaged[pos(rng)] = std::uint8_t(value(rng));
      expect_sane(damaged, c.hint, std::string(c.file) + " mutant " + std::to_string(i));
    }
  }
  std::uniform_int_distribution<int> value(0, 255);
  for (int i = 0; i < 40; ++i) {
    // The sizes go from 64 to 8,192 bytes, doubling each time, and each size comes up five times
    // in the 40 rounds.
    Bytes noise(std::size_t(64) << (i % 8));
    for (auto& b : noise) b = std::uint8_t(value(rng));
    expect_sane(noise, FileFormat::Other, "noise " + std::to_string(i));
  }
}

// ------------------------------------------ loading the libraries ----

TEST(DecoderLibraries, TheCompiledAgainstVersionsLoad) {
  const auto libs = ffmpeg::default_libraries();
  // Searching backwards from position 0 can match only at the very start, so this tests for a
  // prefix and leaves the version number open.
  EXPECT_EQ(std::string(libs.avformat).rfind("libavformat.so.", 0), 0u) << libs.avformat;
  const auto& api = ffmpeg::api();
  ASSERT_TRUE(api.has_value()) << api.error().message;
  EXPECT_NE(api->avformat_open_input, nullptr);
  EXPECT_NE(api->av_read_frame, nullptr);
  // Equal addresses show that repeated calls share one loaded table of functions.
  EXPECT_EQ(&ffmpeg::api(), &api);  // loaded once
}

// Loads from given names instead of the defaults, so the failures leave the shared table used by
// the other tests alone. One row names a library that does not exist; the other puts the C library
// in place of the first, which opens but has no logging function of that name.
TEST(DecoderLibraries, AFailedLoadIsAnError) {
  const auto libs = ffmpeg::default_libraries();
  struct Case {
    ffmpeg::Libraries libraries;
    std::string reason;  // a part of the loader's text
  };
  const Case cases[] = {
      {{libs.avutil, "libdravelin-no-such-library.so.1", libs.avformat}, "libdravelin-no-such-library.so.1"},
      // A library that opens but lacks the functions.
      {{"libc.so.6", libs.avcodec, libs.avformat}, "av_log_set_level"},
  };
  for (const auto& c : cases) {
    const auto r = ffmpeg::load(c.libraries);
    ASSERT_FALSE(r.has_value()) << c.reason;
    EXPECT_EQ(r.error().kind, Kind::Unsupported);
    EXPECT_EQ(r.error().message.rfind("the audio decoder component could not be loaded: ", 0), 0u) << r.error().message;
    // The loader's own wording varies between systems, so only the name that explains the failure
    // is looked for in it.
    EXPECT_NE(r.error().message.find(c.reason), std::string::npos) << r.error().message;
  }
}

}  // namespace
}  // namespace dravelin::audio_io::component
