/*
 * Drives the recorder from the device callback through its ring and take writer to WAV files, with
 * a fake input and a clock the test steps by hand. RecordRig holds the temporary folder, device,
 * clock and recorder; a test opens the input, starts takes, pumps frames as the device would and
 * lets the writer make single passes. The usual order is start, park, pump, pass, finish: parking
 * first makes sure the writer stands still before frames go in. Takes are judged by reading the
 * files back, so header and samples are both checked. Two tests take the input tap and the ring's
 * length on their own.
 */
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <csignal>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <stdexcept>

#include "audio_io/wav.hpp"
#include "common/log.hpp"
#include "playback/fake_devices.hpp"
#include "playback/recorder.hpp"

using namespace dravelin;
using namespace dravelin::playback;

namespace recorder_test {

namespace fs = std::filesystem;

// The take writer's clock, paced by the test: every pause of the writer waits
// until the test grants it, and time moves only when the test says so.
class StepClock : public RecordClock {
 public:
  Instant now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }
  // The requested length is ignored. The pause is counted before the throw, so a pass() waiting
  // for the writer's next pause returns even when that pause ends in the exception.
  void sleep(std::chrono::nanoseconds) override {
    std::unique_lock lock(mutex_);
    ++entered_;
    cv_.notify_all();
    if (throw_next_) {
      throw_next_ = false;
      throw std::runtime_error("the clock broke");
    }
    cv_.wait(lock, [&] { return free_ || granted_ >= entered_; });
  }
  // Waits until the writer pauses, then lets it run exactly one more pass.
  void pass() {
    // Both waits use the same condition on either side of the grant. With entered_ 1 and granted_
    // 0 the writer is parked; granted_ becomes 1, which frees it, and the second wait holds until
    // entered_ is 2. On return the pass is therefore complete and its effects can be checked
    // without a race.
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_ >= granted_ + 1; });
    ++granted_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return entered_ >= granted_ + 1; });
  }
  // Waits until the writer pauses after its first pass.
  void park() {
    std::unique_lock lock(mutex_);
    cv_.wait(lock, [&] { return entered_ >= granted_ + 1; });
  }
  void advance(std::chrono::milliseconds d) {
    std::lock_guard lock(mutex_);
    now_ += d;
  }
  // Cannot be undone: from here on no pause waits, so passes can no longer be stepped one by one.
  void run_free() {
    std::lock_guard lock(mutex_);
    free_ = true;
    cv_.notify_all();
  }
  // The writer's next pause ends in an unrecoverable error.
  void break_next_pause() {
    std::lock_guard lock(mutex_);
    throw_next_ = true;
  }

 private:
  // Guards the fields below, which the test's thread and the take writer's thread both use.
  std::mutex mutex_;
  std::condition_variable cv_;
  Instant now_{};
  // Pauses begun and pauses allowed to end. The writer is parked while entered_ is one ahead of
  // granted_.
  std::uint64_t entered_ = 0;
  std::uint64_t granted_ = 0;
  bool free_ = false;
  bool throw_next_ = false;
};

// Warnings only, emptied whenever a rig is made, so a test sees just those since its latest rig.
std::vector<std::string> g_logged;
void capture_logged(log::Level level, std::string_view, std::string_view message) {
  if (level == log::Level::Warn) g_logged.push_back(std::string(message));
}

struct RecordRig {
  explicit RecordRig(DeviceConfig input_default, std::vector<SupportedConfig> configs = {}) {
    // The process id keeps test processes running side by side apart, the counter keeps rigs
    // within one process apart. The folder is cleared first in case an earlier process with the
    // same id left one behind.
    dir = fs::temp_directory_path() / ("recorder_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    device = std::make_shared<FakeDevice>("Fake In");
    device->configs[Direction::Input] = std::move(configs);
    device->defaults[Direction::Input] = input_default;
    layer.list.push_back(device);
    layer.defaults[Direction::Input] = device;
    clock = std::make_shared<StepClock>();
    g_logged.clear();
    log::set_sink(capture_logged);
  }
  ~RecordRig() {
    // The order matters: a writer still held in a pause can leave it only once the clock runs
    // free, so that comes before the recorder goes. The folder is removed last, when nothing
    // writes into it any more.
    if (clock) clock->run_free();
    recorder.reset();
    log::set_sink(nullptr);
    fs::remove_all(dir);
  }
  // The rig keeps the recorder, so the returned reference holds until the rig is destroyed or
  // open() is called again.
  Recorder& open(AudioConfig config = {}) {
    auto r = Recorder::open_input(config, layer, clock);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
    recorder = std::move(*r);
    return *recorder;
  }
  FakeStream& stream() { return *device->streams.at(0); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Frees the clock before stopping, since a writer held in a pause could not go on to drain the
  // ring and end. Frames pumped after the last pass() are still expected in the take.
  RecordingOutcome finish() {
    clock->run_free();
    return recorder->stop();
  }

  static inline int counter = 0;
  fs::path dir;
  std::shared_ptr<FakeDevice> device;
  FakeDeviceLayer layer;
  std::shared_ptr<StepClock> clock;
  std::unique_ptr<Recorder> recorder;
};

// The samples' raw bytes in the machine's own order, which is the form the fake stream is fed in.
template <class T>
std::vector<std::byte> take_bytes(const std::vector<T>& v) {
  std::vector<std::byte> out(v.size() * sizeof(T));
  std::memcpy(out.data(), v.data(), out.size());
  return out;
}

// A file that cannot be opened gives an empty vector, which then fails in parse_take().
std::vector<std::uint8_t> read_take_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

struct Take {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  std::uint64_t frames = 0;
  std::vector<float> samples;  // interleaved, the frames the header declares
};

// Parses a take as a reader of the file would.
Take parse_take(const std::vector<std::uint8_t>& bytes) {
  auto read = audio_io::wav::read(bytes);
  if (!read) throw std::runtime_error(read.error().to_string());
  const auto& h = std::get<audio_io::PcmHeader>(*read);
  Take t{h.info.channels, h.info.sample_rate, h.info.frames, {}};
  t.samples.resize(t.frames * t.channels);
  std::memcpy(t.samples.data(), bytes.data() + h.data_offset, t.samples.size() * 4);
  return t;
}

constexpr DeviceConfig kStereo16{2, 48000, std::nullopt, SampleFormat::I16};
// At 1000 Hz mono a frame is one sample and lasts one millisecond, so frames, ring samples and
// milliseconds can be compared directly in the tests.
constexpr DeviceConfig kMono1k{1, 1000, std::nullopt, SampleFormat::F32};

// Every sample differs from its neighbours, so a dropped, repeated or shifted frame shows up in a
// plain comparison.
std::vector<float> take_ramp(std::size_t n, float base) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = base + float(i) * 1e-4f;
  return v;
}

}  // namespace recorder_test

using namespace recorder_test;

TEST(Recorder, SixteenBitInputComesBackScaledInTwoTakes) {
  RecordRig rig(kStereo16);
  Recorder& r = rig.open();
  EXPECT_EQ(r.name(), "Fake In");
  EXPECT_EQ(r.channels(), 2u);
  EXPECT_EQ(r.sample_rate(), 48000u);
  // The first list names the input channels of the take, then come the track id and the path.
  // Channel 5 does not exist on this two-channel input, and the folder "a" is not there yet, so
  // start() has to make it.
  ASSERT_TRUE(r.start({TakeRequest{{0}, 7, rig.path("a/left.wav")}, TakeRequest{{1, 5}, 9, rig.path("right.wav")}}));
  ASSERT_EQ(r.writer_list().size(), 2u);
  rig.clock->park();
  const std::vector<std::int16_t> fed{-32768, 32767, 1, -1, 16384, -16384, 0, 12345};
  rig.stream().pump(2, take_bytes(std::vector<std::int16_t>(fed.begin(), fed.begin() + 4)));
  rig.clock->pass();
  // No pass follows this second block, so its two frames reach the files only through the drain at
  // the stop.
  rig.stream().pump(2, take_bytes(std::vector<std::int16_t>(fed.begin() + 4, fed.end())));
  const RecordingOutcome out = rig.finish();
  EXPECT_EQ(out.error, std::nullopt);
  ASSERT_EQ(out.takes,
            (std::vector<std::pair<TrackId, std::string>>{{7, rig.path("a/left.wav")}, {9, rig.path("right.wav")}}));
  const Take left = parse_take(read_take_file(rig.path("a/left.wav")));
  const Take right = parse_take(read_take_file(rig.path("right.wav")));
  EXPECT_EQ(left.rate, 48000u);
  ASSERT_EQ(left.frames, 4u);
  ASSERT_EQ(right.channels, 2);
  ASSERT_EQ(right.frames, 4u);
  for (std::size_t f = 0; f < 4; ++f) {
    // Even positions in the fed data are input channel 0, odd ones channel 1. Dividing by 32768
    // maps -32768 to exactly -1 and 16384 to 0.5, while 32767 stays just below 1.
    EXPECT_EQ(left.samples[f], float(fed[2 * f]) / 32768.0f) << f;
    EXPECT_EQ(right.samples[2 * f], float(fed[2 * f + 1]) / 32768.0f) << f;
    EXPECT_EQ(right.samples[2 * f + 1], 0.0f) << "a channel beyond the input records silence";
  }
  EXPECT_EQ(left.samples[0], -1.0f);
  EXPECT_TRUE(r.writer_list().empty());
}

TEST(Recorder, NonFiniteInputBecomesZeroInTakeAndPeaksButNotInTheTap) {
  RecordRig rig(kMono1k);
  Recorder& r = rig.open();
  ASSERT_TRUE(r.start({TakeRequest{{0}, 1, rig.path("t.wav")}}));
  auto peaks = r.writer_list().at(0).second;
  rig.clock->park();
  const float inf = std::numeric_limits<float>::infinity();
  rig.stream().pump(3, take_bytes(std::vector<float>{0.5f, std::nanf(""), -inf}));
  rig.clock->pass();
  {
    // The writer's thread fills the peaks, hence the lock. The mono take has one list with one
    // (lowest, highest) pair so far: 0.5, 0 and 0 give (0, 0.5).
    std::lock_guard lock(peaks->mutex);
    ASSERT_EQ(peaks->columns.size(), 1u);
    ASSERT_EQ(peaks->columns[0].size(), 1u);
    EXPECT_EQ(peaks->columns[0][0], (std::pair{0.0f, 0.5f}));
  }
  float buf[3];
  float* bufs[] = {buf};
  // Input and output both run at 1000 Hz, so output frame 1 falls on input frame 1, the NaN.
  r.input_tap()->read_block(bufs, 1, 3, 2, 1000);
  EXPECT_TRUE(std::isnan(buf[1])) << "the monitor path gets the input as it came";
  const auto out = rig.finish();
  ASSERT_EQ(out.takes.size(), 1u);
  EXPECT_EQ(parse_take(read_take_file(rig.path("t.wav"))).samples, (std::vector<float>{0.5f, 0.0f, 0.0f}));
}

TEST(Recorder, ACopyReadMidTakeParsesAtMostOneSecondBehind) {
  RecordRig rig(kMono1k);
  Recorder& r = rig.open();
  ASSERT_TRUE(r.start({TakeRequest{{0}, 1, rig.path("t.wav")}}));
  rig.clock->park();
  const auto fed = take_ramp(2400, 0.1f);
  rig.clock->advance(std::chrono::milliseconds(1000));
  rig.stream().pump(1500, take_bytes(std::vector<float>(fed.begin(), fed.begin() + 1500)));
  rig.clock->pass();  // drains and, a second on, refreshes the header
  // Ten milliseconds short of a second since the last refresh. The file then holds 2400 frames
  // while its header still says 1500, so a reader is 900 frames, or 0.9 s, behind.
  rig.clock->advance(std::chrono::milliseconds(990));
  rig.stream().pump(900, take_bytes(std::vector<float>(fed.begin() + 1500, fed.end())));
  rig.clock->pass();  // drains, no refresh yet
  const Take copy = parse_take(read_take_file(rig.path("t.wav")));
  EXPECT_EQ(copy.frames, 1500u);
  EXPECT_LE(fed.size() - copy.frames, r.sample_rate()) << "at most a second behind";
  EXPECT_EQ(copy.samples, std::vector<float>(fed.begin(), fed.begin() + 1500));
  rig.finish();
  EXPECT_EQ(parse_take(read_take_file(rig.path("t.wav"))).samples, fed);
}

TEST(Recorder, AStarvedWriterGivesZerosAndReportsTheLoss) {
  RecordRig rig(kMono1k);  // ring of 4096 samples
  Recorder& r = rig.open();
  ASSERT_TRUE(r.start({TakeRequest{{0}, 1, rig.path("t.wav")}}));
  rig.clock->park();
  const auto first = take_ramp(5000, 0.2f);
  // Time moves before the pump so that the 5000 frames fit the time passed. They then count as
  // lost to a full ring, not as an input running too fast.
  rig.clock->advance(std::chrono::seconds(5));  // the device hands over five seconds at once
  rig.stream().pump(5000, take_bytes(first));
  // The ring takes 4096 of the 5000 samples; the other 904 are lost, which at 1000 Hz mono is 904
  // ms.
  EXPECT_EQ(r.lost_ms(), 904u);
  rig.clock->pass();
  const auto second = take_ramp(1000, -0.3f);
  rig.clock->advance(std::chrono::seconds(1));
  rig.stream().pump(1000, take_bytes(second));
  const auto out = rig.finish();
  EXPECT_EQ(out.error, "904 ms of input lost: the disk was too slow");
  ASSERT_EQ(out.takes.size(), 1u);
  const Take take = parse_take(read_take_file(rig.path("t.wav")));
  ASSERT_EQ(take.frames, 6000u) << "the take keeps the recorded length";
  // The lost stretch must stand as zeros in its own place, frames 4096 to 4999, so that the second
  // block still begins at frame 5000 and stays in time.
  std::vector<float> want(first.begin(), first.begin() + 4096);
  want.resize(5000, 0.0f);
  want.insert(want.end(), second.begin(), second.end());
  EXPECT_EQ(take.samples, want);
  EXPECT_EQ(r.lost_ms(), 0u) << "stop resets the loss";
}

TEST(Recorder, AnInputFasterThanItsRateGivesATakeAsLongAsTheTimeThatPassed) {
  // Ten times its rate, a block every 100 ms of the record clock: with the
  // take writer keeping up, and with one that falls behind the ring.
  struct Case {
    int steps;
    bool writer_keeps_up;
  };
  // In the first case the ring is emptied after each block. In the second nothing is drained for
  // 50 blocks, so the 4096-sample ring is full during the fifth.
  for (const Case c : {Case{20, true}, Case{50, false}}) {
    RecordRig rig(kMono1k);  // ring of 4096 samples
    Recorder& r = rig.open();
    ASSERT_TRUE(r.start({TakeRequest{{0}, 1, rig.path("t.wav")}}));
    rig.clock->park();
    const auto block = take_ramp(1000, 0.1f);
    auto step = [&] {
      rig.clock->advance(std::chrono::milliseconds(100));
      rig.stream().pump(1000, take_bytes(block));
    };
    for (int i = 0; i < c.steps; ++i) {
      step();
      if (c.writer_keeps_up) rig.clock->pass();
    }
    EXPECT_EQ(r.status(),
              (RecorderEvent{RecorderEvent::Kind::Input, "the input device delivers more audio than its rate"}));
    EXPECT_LE(r.lost_ms(), std::uint64_t(c.steps) * 100) << "no more input is owed than the time that passed";
    rig.clock->pass();
    step();  // owed zeros are written once the ring has room
    // The extra step counts too: 21 steps make 2100 ms, so the take may have 2100 to 2602 frames
    // (2100 + 2 + 500), although 21000 were fed.
    const std::uint64_t elapsed_ms = std::uint64_t(c.steps + 1) * 100;
    const RecordingOutcome out = rig.finish();
    EXPECT_EQ(out.error, "the input device delivers more audio than its rate");
    ASSERT_EQ(out.takes.size(), 1u);
    const Take take = parse_take(read_take_file(rig.path("t.wav")));
    EXPECT_GE(take.frames, elapsed_ms) << c.steps;
    EXPECT_LE(take.frames, elapsed_ms + elapsed_ms / 1000 + 500) << "a second of audio per second, and a little slack";
    EXPECT_EQ(r.status(), std::nullopt) << "stop resets the count";
  }
}

TEST(Recorder, AWriterEndedByAnErrorStillHandsBackItsTakes) {
  RecordRig rig(kMono1k);
  Recorder& r = rig.open();
  // The second take lists input channel 0 twice, which makes it stereo with the same audio on both
  // sides.
  ASSERT_TRUE(r.start({TakeRequest{{0}, 3, rig.path("a.wav")}, TakeRequest{{0, 0}, 4, rig.path("b.wav")}}));
  rig.clock->park();
  const auto fed = take_ramp(300, 0.05f);
  rig.stream().pump(300, take_bytes(fed));
  rig.clock->break_next_pause();
  rig.clock->pass();  // writes the frames, then dies before any header refresh
  // Called directly, not through finish(), as the writer is gone and no pause needs releasing. The
  // clock never moved, so the frame counts found below can only have reached the headers after the
  // writer failed.
  const auto out = r.stop();
  EXPECT_EQ(out.error, "the take writer failed: the clock broke");
  ASSERT_EQ(out.takes, (std::vector<std::pair<TrackId, std::string>>{{3, rig.path("a.wav")}, {4, rig.path("b.wav")}}));
  const Take a = parse_take(read_take_file(rig.path("a.wav")));
  EXPECT_EQ(a.samples, fed);
  const Take b = parse_take(read_take_file(rig.path("b.wav")));
  ASSERT_EQ(b.frames, 300u);
  // Sample 599 is the right side of the last frame, 299 * 2 + 1.
  EXPECT_EQ(b.samples[599], fed[299]);
}

TEST(Recorder, StoppingBeforeAnyFrameLeavesNoTakeAndNoFile) {
  RecordRig rig(kStereo16);
  Recorder& r = rig.open();
  ASSERT_TRUE(r.start({TakeRequest{{0, 1}, 1, rig.path("t.wav")}}));
  // A callback that brings no frames must not count as recorded audio.
  rig.stream().pump(0);
  const auto out = rig.finish();
  EXPECT_TRUE(out.takes.empty());
  EXPECT_EQ(out.error, std::nullopt);
  EXPECT_FALSE(fs::exists(rig.path("t.wav")));
}

TEST(Recorder, StartRefusals) {
  RecordRig rig(kMono1k);
  Recorder& r = rig.open();
  {
    std::ofstream(rig.path("taken.wav")) << "x";
    // An existing file is refused, not overwritten. One bad path fails the whole start, even
    // though the first take's file has already been created.
    const auto e = r.start({TakeRequest{{0}, 1, rig.path("first.wav")}, TakeRequest{{0}, 2, rig.path("taken.wav")}});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), rig.path("taken.wav") + ": File exists");
    const Take first = parse_take(read_take_file(rig.path("first.wav")));
    EXPECT_EQ(first.frames, 0u) << "the earlier take stays as a header";
    EXPECT_TRUE(r.writer_list().empty());
  }
  {
    const auto e = r.start({TakeRequest{{}, 1, rig.path("none.wav")}});
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error(), rig.path("none.wav") + ": a WAV needs channels and a sample rate");
  }
  // This succeeds on the same recorder, so the two refused starts above left it idle and not half
  // recording.
  ASSERT_TRUE(r.start({TakeRequest{{0}, 1, rig.path("ok.wav")}}));
  const auto again = r.start({TakeRequest{{0}, 1, rig.path("again.wav")}});
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "already recording");
  EXPECT_FALSE(fs::exists(rig.path("again.wav")));
  rig.clock->park();
  rig.stream().pump(2, take_bytes(std::vector<float>{0.25f, 0.5f}));
  const auto out = rig.finish();
  EXPECT_EQ(out.takes.size(), 1u) << "the first recording ran on";
}

TEST(Recorder, OpenRefusals) {
  {
    // A layer without devices has no default input.
    FakeDeviceLayer empty;
    const auto r = Recorder::open_input(AudioConfig{}, empty);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no audio input device");
  }
  struct Case {
    std::expected<DeviceConfig, DeviceError> fallback;
    std::string error;
  };
  const Case cases[] = {
      {DeviceConfig{2, 48000, std::nullopt, SampleFormat::U8}, "unsupported input sample format U8"},
      {DeviceConfig{2, 48000, std::nullopt, SampleFormat::F64}, "unsupported input sample format F64"},
      {std::unexpected(DeviceError{DeviceError::Kind::DeviceNotAvailable, {}}),
       "The requested device is no longer available. For example, it has been unplugged."},
      {std::unexpected(DeviceError{DeviceError::Kind::BackendSpecific, "boom"}),
       "A backend-specific error has occurred: boom"},
  };
  for (const Case& c : cases) {
    RecordRig rig(kMono1k);
    // The rig's device lists no configurations, so opening depends on its default one, and an
    // error from that query is passed on as text.
    rig.device->defaults[Direction::Input] = c.fallback;
    const auto r = Recorder::open_input(AudioConfig{}, rig.layer, rig.clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  {
    RecordRig rig(kMono1k);
    // One refusal for the fixed buffer of 256 and one for the retry with the device's own. The
    // error returned is the second one, from the retry.
    rig.device->build_refusals = {DeviceError{DeviceError::Kind::StreamConfigNotSupported, {}},
                                  DeviceError{DeviceError::Kind::InvalidArgument, {}}};
    const auto r = Recorder::open_input(AudioConfig{.buffer_size = 256}, rig.layer, rig.clock);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "The requested device does not support this capability (invalid argument)");
  }
}

TEST(Recorder, OpenChoosesRateAndBuffer) {
  const std::vector<SupportedConfig> configs{{4, 8000, 96000, BufferRange{64, 1024}, SampleFormat::I32}};
  {  // the wanted rate exactly, the buffer within the range
    RecordRig rig(kMono1k, configs);
    Recorder& r = rig.open(AudioConfig{.sample_rate = 44100, .buffer_size = 128});
    EXPECT_EQ(r.channels(), 4u);
    EXPECT_EQ(r.sample_rate(), 44100u);
    EXPECT_EQ(rig.stream().format, SampleFormat::I32);
    // 44100 lies within 8000 to 96000 and 128 within 64 to 1024, so both are taken as asked, with
    // the channels and format of that configuration and not of the default.
    EXPECT_EQ(rig.device->built, (std::vector<StreamConfig>{{4, 44100, 128}}));
  }
  {  // no configuration holds the rate: the default; a buffer outside the unknown range: the device decides
    RecordRig rig(kMono1k, configs);
    Recorder& r = rig.open(AudioConfig{.sample_rate = 200000, .buffer_size = 8});
    EXPECT_EQ(r.sample_rate(), 1000u);
    EXPECT_EQ(rig.device->built, (std::vector<StreamConfig>{{1, 1000, std::nullopt}}));
  }
  {  // a refused fixed buffer is retried with the device's own
    RecordRig rig(kMono1k);
    rig.device->build_refusals = {DeviceError{DeviceError::Kind::StreamConfigNotSupported, {}}};
    rig.open(AudioConfig{.buffer_size = 512});
    // The list of built streams includes the refused attempt, which shows the order: the wanted
    // buffer first, then none.
    EXPECT_EQ(rig.device->built, (std::vector<StreamConfig>{{1, 1000, 512}, {1, 1000, std::nullopt}}));
    ASSERT_EQ(g_logged.size(), 1u);
    EXPECT_EQ(g_logged[0],
              "cannot open the input with buffer 512: The requested stream configuration is not supported by the "
              "device.; using the device default");
    // The stream runs from opening on, before any take is started.
    EXPECT_TRUE(rig.stream().started());
  }
}

TEST(Recorder, StatusReportsDiskInputAndStalls) {
  {  // an idle input that stops calling back is not reported; a recording one is, after two seconds
    RecordRig rig(kMono1k);
    Recorder& r = rig.open();
    rig.clock->advance(std::chrono::seconds(5));
    EXPECT_EQ(r.status(), std::nullopt);
    ASSERT_TRUE(r.start({TakeRequest{{0}, 1, rig.path("t.wav")}}));
    // Five seconds have passed without a callback, yet nothing is reported: the wait is counted
    // from the start of the recording.
    EXPECT_EQ(r.status(), std::nullopt);
    rig.clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(r.status(), std::nullopt);
    rig.stream().pump(1);
    EXPECT_EQ(r.status(), std::nullopt);
    rig.clock->advance(std::chrono::milliseconds(1999));
    EXPECT_EQ(r.status(), std::nullopt) << "a callback restarts the wait";
    // Brings the silence since the last callback to exactly 2000 ms, the first value that is
    // reported.
    rig.clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(r.status(), (RecorderEvent{RecorderEvent::Kind::Input, "\u201cFake In\u201d stopped sending audio"}));
    rig.stream().lose();
    log::log(log::Level::Warn, "test", "after the loss");  // writes out the callback's record
    // The last entry is the test's own message, so the callback's error is the one before it.
    ASSERT_GE(g_logged.size(), 2u);
    EXPECT_TRUE(g_logged[g_logged.size() - 2].starts_with(
        "input stream error: The requested device is no longer available. For example, it has been unplugged."))
        << g_logged[g_logged.size() - 2];
    // Asked twice because a disconnection stays reported, and it takes the place of the stall
    // message although the input is still silent.
    for (int i = 0; i < 2; ++i)
      EXPECT_EQ(r.status(), (RecorderEvent{RecorderEvent::Kind::Input, "\u201cFake In\u201d was disconnected"}));
    rig.finish();
  }
}

TEST(InputTap, ResamplesAcrossBlocksAndWaitsForTwoFrames) {
  InputTap tap(1, 44100);
  EXPECT_EQ(tap.max_fill(), 22050u);
  // Filled with nines so that silence has to be written by the tap and cannot be left over.
  float buf[4] = {9, 9, 9, 9};
  float* bufs[] = {buf};
  const float one = 1.0f;
  tap.push(&one, 1);
  tap.read_block(bufs, 1, 4, 4, 48000);
  EXPECT_EQ(std::vector<float>(buf, buf + 4), std::vector<float>(4, 0.0f)) << "one frame gives silence";
  const std::vector<float> more{2, 3, 4};
  tap.push(more.data(), more.size());
  tap.read_block(bufs, 1, 4, 4, 48000);
  // Output frames read the input at positions 0, 0.91875, 1.8375 and 2.75625. The queue holds 1,
  // 2, 3, 4, the first frame having survived the silent read, so each value is its position plus
  // 1. The next position, 3.675, lies past the last pair.
  const double step = 44100.0 / 48000.0;
  EXPECT_EQ(step, 0.91875);
  EXPECT_FLOAT_EQ(buf[0], 1.0f);
  EXPECT_FLOAT_EQ(buf[1], 1.0f + float(step));
  EXPECT_FLOAT_EQ(buf[2], 1.0f + float(2 * step));
  EXPECT_FLOAT_EQ(buf[3], 1.0f + float(3 * step));
  tap.read_block(bufs, 1, 4, 4, 48000);
  EXPECT_EQ(std::vector<float>(buf, buf + 4), std::vector<float>(4, 0.0f))
      << "past the last pair the block stays silent";
  // Equal rates: one input frame per output frame; the queue keeps half a second.
  InputTap same(2, 4);
  // Counted in samples over all channels: half a second at 4 Hz is 2 frames, or 4 samples in
  // stereo. Of the four frames pushed the newest two stay, 3/30 and 4/40. The read gives 3/30, and
  // the last frame has no successor to pair with, so silence follows.
  EXPECT_EQ(same.max_fill(), 4u);
  const std::vector<float> frames{1, 10, 2, 20, 3, 30, 4, 40};
  same.push(frames.data(), frames.size());
  EXPECT_EQ(same.queued(), 4u);
  float l[2], r[2];
  float* lr[] = {l, r};
  same.read_block(lr, 2, 2, 2, 4);
  EXPECT_EQ(l[0], 3.0f);
  EXPECT_EQ(r[0], 30.0f);
  EXPECT_EQ(l[1], 0.0f);
}

TEST(RecordShared, RingHoldsAboutFourSecondsAsAPowerOfTwo) {
  // Four seconds of samples over all channels, rounded up: 2 * 48000 * 4 = 384000 gives 524288,
  // and 4000 gives 4096. Zero input still gives 2. The last case would need 49152000 samples but
  // gets 33554432, about 2.7 seconds.
  EXPECT_EQ(RecordShared::ring_length(2, 48000), 524288u);
  EXPECT_EQ(RecordShared::ring_length(1, 1000), 4096u);
  EXPECT_EQ(RecordShared::ring_length(0, 0), 2u);
  EXPECT_EQ(RecordShared::ring_length(64, 192000), 33554432u);
}

TEST(Recorder, ADiskErrorOfTheTakeWriterReachesStatusOnceAndEndsTheTake) {
  RecordRig rig(kMono1k);
  Recorder& r = rig.open();
  const std::string path = rig.path("full.wav");
  ASSERT_TRUE(r.start({TakeRequest{{0}, 3, path}}));
  rig.clock->park();
  const auto fed = take_ramp(10, 0.1f);
  rig.stream().pump(10, take_bytes(fed));
  rig.clock->pass();
  EXPECT_EQ(r.status(), std::nullopt);
  // The disk fills up: files of this process may grow by two more bytes.
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit full = old;
  // Only the soft limit is lowered, so it can be raised again without special rights. Ten more
  // frames need 40 bytes, so the write breaks off inside the first sample.
  full.rlim_cur = rlim_t(fs::file_size(path) + 2);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &full), 0);
  rig.stream().pump(10, take_bytes(take_ramp(10, 0.5f)));
  rig.clock->pass();
  // The limit holds for the whole process, so it is lifted before any check that could end the
  // test early.
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);
  const std::optional<RecorderEvent> event = r.status();
  ASSERT_TRUE(event);
  EXPECT_EQ(event->kind, RecorderEvent::Kind::Disk);
  EXPECT_EQ(event->text, path + ": " + std::strerror(EFBIG));
  EXPECT_EQ(r.status(), std::nullopt) << "reported once";
  // The take gets no further audio and keeps what it had.
  rig.stream().pump(10, take_bytes(take_ramp(10, 0.7f)));
  const RecordingOutcome out = rig.finish();
  // Reading the event through status() does not use it up for the outcome, which still carries the
  // same text.
  EXPECT_EQ(out.error, event->text);
  ASSERT_EQ(out.takes.size(), 1u);
  const Take take = parse_take(read_take_file(path));
  // The bytes of the broken write are not counted: the header declares just the ten whole frames
  // of the first block.
  ASSERT_EQ(take.frames, 10u);
  for (std::size_t f = 0; f < 10; ++f) EXPECT_EQ(take.samples[f], fed[f]) << f;
}
