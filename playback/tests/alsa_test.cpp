// The ALSA layer over PCMs of a private ~/.asoundrc: `type file` PCMs over
// `null` whose output and input are FIFOs that the tests read and write.
// alsa-lib reads the configuration once, so HOME is set before any test runs.

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

#include "common/log.hpp"
#include "common/realtime.hpp"
#include "audio_io/wav.hpp"
#include "playback/devices.hpp"
#include "playback/player.hpp"
#include "playback/recorder.hpp"
#include "playback/samples.hpp"

using namespace dravelin;
using namespace dravelin::playback;

namespace alsa_test {

std::filesystem::path g_home;

class AlsaHome : public ::testing::Environment {
 public:
  void SetUp() override {
    if (const char* given = getenv("DRAVELIN_ALSA_TEST_HOME")) {  // the recording program of the crash test
      g_home = given;
      setenv("HOME", given, 1);
      return;
    }
    char tmpl[] = "/tmp/dravelin-alsa-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    g_home = tmpl;
    ASSERT_EQ(mkfifo((g_home / "out.fifo").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((g_home / "in.fifo").c_str(), 0600), 0);
    std::ofstream rc(g_home / ".asoundrc");
    rc << "pcm.fifo_out { type file slave.pcm null file \"" << (g_home / "out.fifo").string() << "\" format raw }\n"
       << "pcm.fifo_in { type file slave.pcm null file \"/dev/null\" infile \"" << (g_home / "in.fifo").string()
       << "\" format raw }\n"
       << "pcm.broken { type file slave.pcm null }\n"
       // Never ready while nobody holds the other end of their FIFOs, which
       // only the tests of them make: alsa-lib opens those in blocking mode.
       << "pcm.never_in { type file slave.pcm null file \"/dev/null\" infile \"" << (g_home / "never_in.fifo").string()
       << "\" format raw }\n"
       << "pcm.never_out { type file slave.pcm null file \"" << (g_home / "never_out.fifo").string()
       << "\" format raw }\n";
    rc.close();
    setenv("HOME", g_home.c_str(), 1);
    // Writing into a FIFO whose reader is gone must give an error, not end the program.
    std::signal(SIGPIPE, SIG_IGN);
  }
  void TearDown() override {
    if (getenv("DRAVELIN_ALSA_TEST_HOME")) return;
    std::error_code ec;
    std::filesystem::remove_all(g_home, ec);
  }
};

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new AlsaHome);

// Holds both ends of a FIFO, so that alsa-lib's opens of it do not wait.
struct FifoKeeper {
  int fd;
  explicit FifoKeeper(const char* name) : fd(open((g_home / name).c_str(), O_RDWR)) {}
  ~FifoKeeper() { close(fd); }
};

std::vector<std::string> g_records;
void capture_alsa_record(log::Level, std::string_view target, std::string_view message) {
  g_records.push_back(std::string(target) + ": " + std::string(message));
}

std::shared_ptr<Device> named(DeviceLayer& layer, const std::string& name) {
  for (auto& d : layer.devices())
    if (d->name() == name) return d;
  return nullptr;
}

bool read_all(int fd, void* data, std::size_t bytes) {
  auto* p = static_cast<char*>(data);
  while (bytes > 0) {
    ssize_t n = read(fd, p, bytes);
    if (n <= 0) return false;
    p += n;
    bytes -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace alsa_test

using namespace alsa_test;

TEST(Alsa, ListsTheHintedPcmsAndLeavesOutThoseThatDoNotOpen) {
  FifoKeeper out("out.fifo"), in("in.fifo");
  g_records.clear();
  log::set_sink(capture_alsa_record);
  auto layer = alsa_layer();
  const auto lists = devices::device_infos(*layer);
  log::set_sink(nullptr);
  ASSERT_EQ(lists.size(), 1u);
  EXPECT_EQ(lists[0].name, "ALSA");
  std::set<std::string> outputs, inputs;
  for (const auto& d : lists[0].outputs) outputs.insert(d.name);
  for (const auto& d : lists[0].inputs) inputs.insert(d.name);
  EXPECT_TRUE(outputs.contains("null") && outputs.contains("fifo_out") && outputs.contains("fifo_in"));
  EXPECT_TRUE(inputs.contains("null") && inputs.contains("fifo_in"));
  // A file PCM without its file does not open: left out, and alsa-lib's
  // complaint went to the log instead of stderr.
  EXPECT_FALSE(outputs.contains("broken"));
  EXPECT_FALSE(inputs.contains("broken"));
  EXPECT_TRUE(std::any_of(g_records.begin(), g_records.end(),
                          [](const std::string& r) { return r.starts_with("dravelin_playback::devices: alsa-lib "); }));
  // `null` takes any rate and far more channels than are listed.
  for (const auto& d : lists[0].outputs)
    if (d.name == "null") {
      EXPECT_EQ(d.max_channels, 64);
      EXPECT_EQ(d.sample_rates, (std::vector<std::uint32_t>(kStandardRates.begin(), kStandardRates.end())));
      EXPECT_TRUE(d.buffer_min && d.buffer_max && *d.buffer_min <= *d.buffer_max);
    }
  // `default` is the default only where it opens.
  const bool has_default = layer->default_device(Direction::Output) != nullptr;
  for (const auto& d : lists[0].outputs) EXPECT_EQ(d.is_default, has_default && d.name == "default") << d.name;

  // The listing oracle, where alsa-utils is installed: every PCM it names
  // that we list, and every one we list is among its names.
  FILE* p = popen("aplay -L 2>/dev/null", "r");
  std::set<std::string> oracle;
  if (p) {
    char line[1024];
    while (fgets(line, sizeof line, p))
      if (line[0] != ' ' && line[0] != '\n') oracle.insert(std::string(line, strcspn(line, "\n")));
    pclose(p);
  }
  if (oracle.empty()) GTEST_SKIP() << "aplay -L gives no listing here";
  for (const auto& name : outputs) EXPECT_TRUE(oracle.contains(name)) << name;
}

TEST(Alsa, AnAlsaLibMessageOnAnAudioThreadKeepsItsText) {
  (void)alsa_layer();  // alsa-lib's messages go to the log from here on
  g_records.clear();
  log::set_sink(capture_alsa_record);
  {
    const realtime::Scope mark(true);
    snd_pcm_t* pcm = nullptr;
    EXPECT_LT(snd_pcm_open(&pcm, "broken", SND_PCM_STREAM_PLAYBACK, SND_PCM_NONBLOCK), 0);
    EXPECT_TRUE(g_records.empty()) << "nothing is written out on the audio thread";
  }
  log::log(log::Level::Info, "test", "drained");
  log::set_sink(nullptr);
  ASSERT_FALSE(g_records.empty());
  const std::string& kept = g_records.front();
  EXPECT_TRUE(kept.starts_with("dravelin_playback::devices: alsa-lib ")) << kept;
  EXPECT_NE(kept.find("file is not defined"), std::string::npos) << kept;
  EXPECT_NE(kept.find("(on a real-time thread at "), std::string::npos) << kept;
  EXPECT_EQ(g_records.back(), "test: drained");
}

TEST(Alsa, SupportedConfigsOfNullGiveOneConfigurationPerFormatAndChannelCount) {
  auto layer = alsa_layer();
  auto null_pcm = named(*layer, "null");
  ASSERT_NE(null_pcm, nullptr);
  auto configs = null_pcm->supported_configs(Direction::Output);
  ASSERT_TRUE(configs) << configs.error().text();
  std::set<std::pair<SampleFormat, std::uint16_t>> seen;
  for (const auto& c : *configs) {
    EXPECT_TRUE(seen.insert({c.format, c.channels}).second);
    EXPECT_GE(c.channels, 1);
    EXPECT_LE(c.channels, 64);
  }
  for (auto f : {SampleFormat::F32, SampleFormat::I32, SampleFormat::I16})
    for (std::uint16_t ch : {1, 2, 64}) EXPECT_TRUE(seen.contains({f, ch})) << format_name(f) << " " << ch;
  auto choice = devices::choose_input_config(*null_pcm->supported_configs(Direction::Input), 44100);
  ASSERT_TRUE(choice);
  EXPECT_EQ(choice->format, SampleFormat::F32);
  EXPECT_EQ(choice->channels, 64);
}

TEST(Alsa, OutputStreamDeliversTheCallbacksFramesIntoTheFifo) {
  // Our read end first, so that alsa-lib's open of the FIFO finds a reader.
  const int rfd = open((g_home / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  fcntl(rfd, F_SETFL, fcntl(rfd, F_GETFL) & ~O_NONBLOCK);
  auto layer = alsa_layer();
  auto dev = named(*layer, "fifo_out");
  ASSERT_NE(dev, nullptr);
  std::int32_t next = 0;  // touched only by the stream thread
  std::mutex m;
  std::condition_variable cv;
  std::vector<DeviceError> errors;
  auto stream = dev->build_stream(
      Direction::Output, StreamConfig{2, 48000, 1024u}, SampleFormat::I16,
      [&](SampleBuffer b) {
        float chunk[256];
        for (std::size_t at = 0; at < b.samples; at += 256) {
          const std::size_t n = std::min<std::size_t>(256, b.samples - at);
          for (std::size_t i = 0; i < n; ++i) chunk[i] = static_cast<float>((next++ % 20000) - 10000) / 32768.0f;
          write_samples(b, at, chunk, n);
        }
      },
      [&](const DeviceError& e) {
        std::lock_guard lock(m);
        errors.push_back(e);
        cv.notify_all();
      });
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE((*stream)->start());
  std::vector<std::int16_t> got(48000 * 2);
  ASSERT_TRUE(read_all(rfd, got.data(), got.size() * sizeof(std::int16_t)));
  for (std::size_t i = 0; i < got.size(); ++i)
    ASSERT_EQ(got[i], static_cast<std::int16_t>(static_cast<int>(i % 20000) - 10000)) << i;
  // A closed FIFO ends the stream with the back end's error, not device loss.
  close(rfd);
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return !errors.empty(); });
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].kind, DeviceError::Kind::BackendSpecific) << errors[0].text();
  }
  stream->reset();
}

TEST(Alsa, InputStreamReadsWhatIsWrittenIntoTheFifo) {
  // Both ends: alsa-lib's open finds a writer, and our writes never wait for a reader.
  const int wfd = open((g_home / "in.fifo").c_str(), O_RDWR);
  ASSERT_GE(wfd, 0);
  auto layer = alsa_layer();
  auto dev = named(*layer, "fifo_in");
  ASSERT_NE(dev, nullptr);
  constexpr std::size_t kSamples = 4096 * 2;
  std::mutex m;
  std::condition_variable cv;
  std::vector<float> got;
  auto stream = dev->build_stream(
      Direction::Input, StreamConfig{2, 48000, 1024u}, SampleFormat::I16,
      [&](SampleBuffer b) {
        std::vector<float> f(b.samples);
        read_samples(b, 0, f.data(), b.samples);
        std::lock_guard lock(m);
        got.insert(got.end(), f.begin(), f.end());
        cv.notify_all();
      },
      [](const DeviceError&) {});
  ASSERT_TRUE(stream) << stream.error().text();
  ASSERT_TRUE((*stream)->start());
  std::vector<std::int16_t> fed(kSamples);
  for (std::size_t i = 0; i < kSamples; ++i) fed[i] = static_cast<std::int16_t>(static_cast<int>(i % 60000) - 30000);
  fed[5] = -32768;
  ASSERT_EQ(write(wfd, fed.data(), fed.size() * 2), static_cast<ssize_t>(fed.size() * 2));
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return got.size() >= kSamples; });
    for (std::size_t i = 0; i < kSamples; ++i) ASSERT_EQ(got[i], static_cast<float>(fed[i]) / 32768.0f) << i;
    EXPECT_EQ(got[5], -1.0f);
  }
  // Past the end of its input the capture gives silence, not stale samples.
  close(wfd);
  {
    std::unique_lock lock(m);
    const std::size_t from = got.size();
    cv.wait(lock, [&] { return got.size() >= from + 4096; });
    for (std::size_t i = from; i < got.size(); ++i) ASSERT_EQ(got[i], 0.0f) << i;
  }
  stream->reset();
}

namespace alsa_test {

// The take writer's pauses, each followed by a notice to the waiting test.
class NoticeClock : public RecordClock {
 public:
  Instant now() override { return std::chrono::steady_clock::now(); }
  void sleep(std::chrono::nanoseconds d) override {
    std::this_thread::sleep_for(d);
    std::lock_guard lock(mutex);
    ++passes;
    cv.notify_all();
  }
  std::mutex mutex;
  std::condition_variable cv;
  std::uint64_t passes = 0;
};

}  // namespace alsa_test

TEST(AlsaRecord, TheInputFifoIsRecordedIntoTakes) {
  int wfd = open((g_home / "in.fifo").c_str(), O_RDWR);
  ASSERT_GE(wfd, 0);
  auto layer = alsa_layer();
  auto clock = std::make_shared<NoticeClock>();
  auto opened = Recorder::open_input(AudioConfig{.input = "fifo_in", .buffer_size = 1024}, *layer, clock);
  // Our end of the FIFO closes before the recorder goes, also when a check
  // below fails: its input thread reads the FIFO until it ends.
  struct CloseFd {
    int& fd;
    ~CloseFd() {
      if (fd >= 0) close(fd);
    }
  } close_wfd{wfd};
  ASSERT_TRUE(opened) << opened.error();
  Recorder& r = **opened;
  EXPECT_EQ(r.name(), "fifo_in");
  EXPECT_EQ(r.sample_rate(), 48000u);
  // The device default: its first format, two channels, periods far below the FIFO's capacity.
  const auto choice = named(*layer, "fifo_in")->default_config(Direction::Input);
  ASSERT_TRUE(choice);
  ASSERT_EQ(r.channels(), 2u);
  const std::filesystem::path dir = g_home / "takes";
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(
      r.start({TakeRequest{{0, 1}, 1, (dir / "a.wav").string()}, TakeRequest{{1}, 2, (dir / "b.wav").string()}}));
  constexpr std::size_t kFrames = 4096;
  const std::size_t ch = r.channels();
  std::vector<float> fed(kFrames * ch);
  for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = static_cast<float>(int(i % 1000) - 500) / 1024.0f;
  fed[3] = -1.0f;
  std::vector<std::byte> raw(fed.size() * sample_bytes(choice->format));
  write_samples(SampleBuffer{choice->format, raw.data(), fed.size()}, 0, fed.data(), fed.size());
  ASSERT_EQ(write(wfd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
  const auto header = audio_io::wav::float_header(1, 48000, 0)->size();
  {
    std::unique_lock lock(clock->mutex);
    clock->cv.wait(lock, [&] {
      std::error_code ec;
      return std::filesystem::file_size(dir / "b.wav", ec) >= header + kFrames * 4 && !ec;
    });
  }
  const auto out = r.stop();
  close(wfd);
  wfd = -1;
  EXPECT_EQ(out.error, std::nullopt);
  ASSERT_EQ(out.takes.size(), 2u);
  std::ifstream in(dir / "a.wav", std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto read = audio_io::wav::read(bytes);
  ASSERT_TRUE(read);
  const auto& h = std::get<audio_io::PcmHeader>(*read);
  ASSERT_GE(h.info.frames, kFrames);
  for (std::size_t f = 0; f < kFrames; ++f)
    for (std::size_t c = 0; c < 2; ++c) {
      float v;
      std::memcpy(&v, bytes.data() + h.data_offset + (f * 2 + c) * 4, 4);
      ASSERT_EQ(v, fed[f * ch + c]) << f << " " << c;
    }
  opened->reset();
}

TEST(AlsaRecord, AnInputFifoWhoseWriterLeftGivesATakeOfTheTimeThatPassed) {
  int wfd = open((g_home / "in.fifo").c_str(), O_RDWR);
  ASSERT_GE(wfd, 0);
  auto layer = alsa_layer();
  auto clock = std::make_shared<NoticeClock>();
  auto opened = Recorder::open_input(AudioConfig{.input = "fifo_in"}, *layer, clock);
  // Past the end of the FIFO's input the null device behind the file PCM
  // delivers as fast as it is read.
  close(wfd);
  ASSERT_TRUE(opened) << opened.error();
  Recorder& r = **opened;
  const std::filesystem::path take = g_home / "fast" / "take.wav";
  std::filesystem::remove_all(take.parent_path());
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(r.start({TakeRequest{{0, 1}, 1, take.string()}}));
  std::optional<RecorderEvent> event;
  {
    std::unique_lock lock(clock->mutex);
    clock->cv.wait_for(lock, std::chrono::seconds(30), [&] { return (event = r.status()).has_value(); });
  }
  const auto out = r.stop();
  const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
  ASSERT_TRUE(event);
  EXPECT_EQ(*event, (RecorderEvent{RecorderEvent::Kind::Input, "the input device delivers more audio than its rate"}));
  EXPECT_EQ(out.error, "the input device delivers more audio than its rate");
  ASSERT_EQ(out.takes.size(), 1u);
  std::ifstream in(take, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto read = audio_io::wav::read(bytes);
  ASSERT_TRUE(read);
  const auto& info = std::get<audio_io::PcmHeader>(*read).info;
  EXPECT_LE(double(info.frames), elapsed * r.sample_rate() * 1.001 + r.sample_rate() / 2) << elapsed << " s";
  opened->reset();
}

TEST(AlsaRecord, NoInputDeviceWithoutADefault) {
  auto layer = alsa_layer();
  if (layer->default_device(Direction::Input)) GTEST_SKIP() << "this machine has a default input";
  const auto r = Recorder::open_input(AudioConfig{.input = "no such pcm"}, *layer);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no audio input device");
}

// The recording program of the crash test, run as a child of it: records
// until it is killed, and tells the test once the take holds everything fed.
TEST(AlsaRecord, RecordingProgram) {
  const char* take = getenv("DRAVELIN_RECORDING_TAKE");
  const char* fd = getenv("DRAVELIN_RECORDING_NOTICE");
  if (!take || !fd) GTEST_SKIP() << "run by the crash test";
  const int notice = atoi(fd);
  constexpr std::size_t kFrames = 6000;
  const auto header = audio_io::wav::float_header(2, 48000, 0)->size();
  auto clock = std::make_shared<NoticeClock>();
  auto r = Recorder::open_input(AudioConfig{.input = "fifo_in", .buffer_size = 1024}, *alsa_layer(), clock);
  ASSERT_TRUE(r && (*r)->channels() == 2 && (*r)->start({TakeRequest{{0, 1}, 1, take}}));
  const char ready = 'r';
  (void)!write(notice, &ready, 1);  // input that arrives before the recording starts only reaches the monitor
  {
    std::unique_lock lock(clock->mutex);
    clock->cv.wait(lock, [&] {
      std::error_code ec;
      return std::filesystem::file_size(take, ec) >= header + kFrames * 8 && !ec;
    });
  }
  const char ok = 'k';
  (void)!write(notice, &ok, 1);
  for (;;) pause();
}

TEST(AlsaRecord, AKilledRecordingLeavesATakeWhoseFramesAreWhatWasFed) {
  if (getenv("DRAVELIN_RECORDING_TAKE")) GTEST_SKIP();
  const int wfd = open((g_home / "in.fifo").c_str(), O_RDWR);
  ASSERT_GE(wfd, 0);
  int notice[2];
  ASSERT_EQ(pipe(notice), 0);
  const std::filesystem::path take = g_home / "crash" / "take.wav";
  constexpr std::size_t kFrames = 6000;
  // A fresh program, not a fork of this one: its threads start clean.
  std::vector<std::string> env_text;
  for (char** e = environ; *e; ++e) env_text.emplace_back(*e);
  env_text.push_back("DRAVELIN_ALSA_TEST_HOME=" + g_home.string());
  env_text.push_back("DRAVELIN_RECORDING_TAKE=" + take.string());
  env_text.push_back("DRAVELIN_RECORDING_NOTICE=" + std::to_string(notice[1]));
  std::vector<char*> env;
  for (auto& t : env_text) env.push_back(t.data());
  env.push_back(nullptr);
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(notice[0]);
    execle(self.c_str(), self.c_str(), "--gtest_filter=AlsaRecord.RecordingProgram", static_cast<char*>(nullptr),
           env.data());
    _exit(127);
  }
  close(notice[1]);
  auto fmt_of = named(*alsa_layer(), "fifo_in")->default_config(Direction::Input);
  ASSERT_TRUE(fmt_of);
  std::vector<float> fed(kFrames * 2);
  for (std::size_t i = 0; i < fed.size(); ++i) fed[i] = static_cast<float>(int(i % 777) - 388) / 512.0f;
  std::vector<std::byte> raw(fed.size() * sample_bytes(fmt_of->format));
  write_samples(SampleBuffer{fmt_of->format, raw.data(), fed.size()}, 0, fed.data(), fed.size());
  auto told_by_child = [&](char want) {
    char got = 0;
    pollfd p{notice[0], POLLIN, 0};
    return poll(&p, 1, 60000) == 1 && read(notice[0], &got, 1) == 1 && got == want;
  };
  bool told = told_by_child('r');
  if (told) {
    EXPECT_EQ(write(wfd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    told = told_by_child('k');
  }
  kill(child, SIGKILL);
  int status = 0;
  waitpid(child, &status, 0);
  close(notice[0]);
  close(wfd);
  ASSERT_TRUE(told) << "the recording program failed";
  EXPECT_TRUE(WIFSIGNALED(status));
  const std::uint64_t frames = record::repair_take_header(take.string(), 2, 48000);
  ASSERT_GE(frames, kFrames);
  std::ifstream in(take, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
  auto read_back = audio_io::wav::read(bytes);
  ASSERT_TRUE(read_back);
  const auto& h = std::get<audio_io::PcmHeader>(*read_back);
  EXPECT_EQ(h.info.frames, frames);
  for (std::size_t i = 0; i < fed.size(); ++i) {
    float v;
    std::memcpy(&v, bytes.data() + h.data_offset + i * 4, 4);
    ASSERT_EQ(v, fed[i]) << i;
  }
}

TEST(Alsa, StreamsWithoutAFixedBufferRunAtASanePeriod) {
  for (const Direction d : {Direction::Output, Direction::Input}) {
    SCOPED_TRACE(d == Direction::Output ? "output" : "input");
    const bool out = d == Direction::Output;
    int fd =
        out ? open((g_home / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK) : open((g_home / "in.fifo").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    if (out) fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    auto dev = named(*alsa_layer(), out ? "fifo_out" : "fifo_in");
    ASSERT_NE(dev, nullptr);
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::size_t> frames;
    auto stream = dev->build_stream(
        d, StreamConfig{2, 48000, std::nullopt}, SampleFormat::I16,
        [&](SampleBuffer b) {
          if (out) std::memset(b.data, 0, b.samples * 2);
          std::lock_guard lock(m);
          frames.push_back(b.samples / 2);
          cv.notify_all();
        },
        [](const DeviceError&) {});
    ASSERT_TRUE(stream) << stream.error().text();
    ASSERT_TRUE((*stream)->start());
    if (!out) {
      const std::vector<std::int16_t> fed(2 * 8192, 7);
      ASSERT_EQ(write(fd, fed.data(), fed.size() * 2), static_cast<ssize_t>(fed.size() * 2));
    }
    {
      std::unique_lock lock(m);
      cv.wait(lock, [&] { return !frames.empty(); });
      EXPECT_GE(frames[0], 256u);
      EXPECT_LE(frames[0], 2048u);
    }
    close(fd);
    stream->reset();
  }
}

// Devices that never answer: every caller gets its answer within the bound,
// an error naming the device; the call left behind finishes once the device
// answers, and the device is usable again afterwards.
TEST(AlsaNeverReady, ACaptureWhoseOpenNeverReturnsFailsTheRecorderNamingIt) {
  const auto fifo = g_home / "never_in.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto layer = alsa_layer();
  ASSERT_NE(named(*layer, "never_in"), nullptr);
  g_records.clear();
  log::set_sink(capture_alsa_record);
  // A device whose configurations cannot be read does not offer input: the
  // default device stands in, where there is one.
  const auto r = Recorder::open_input(AudioConfig{.input = "never_in", .sample_rate = 48000}, *layer);
  log::set_sink(nullptr);
  if (r) {
    EXPECT_NE((*r)->name(), "never_in");
  }
  EXPECT_TRUE(std::find(g_records.begin(), g_records.end(),
                        "dravelin_playback::devices: audio device `never_in` did not respond within 2 s") !=
              g_records.end());
  // The open left behind still waits for a writer; later calls fail at once.
  const auto again = named(*layer, "never_in")->default_config(Direction::Input);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(),
            "A backend-specific error has occurred: audio device `never_in` did not respond within 2 s");
  // A writer lets the open waiting on the FIFO go on (its reader is counted
  // already); once it is done, the device opens like any other.
  const int wfd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(wfd, 0);
  std::expected<DeviceConfig, DeviceError> config = std::unexpected(DeviceError{});
  for (int i = 0; i < 1000000 && !config; ++i) {
    config = named(*layer, "never_in")->default_config(Direction::Input);
    if (!config) std::this_thread::yield();
  }
  close(wfd);
  EXPECT_TRUE(config) << config.error().text();
}

TEST(AlsaNeverReady, AnOutputWhoseOpenNeverReturnsLeavesTheSilentClock) {
  const auto fifo = g_home / "never_out.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  auto layer = alsa_layer();
  ASSERT_NE(named(*layer, "never_out"), nullptr);
  auto session = std::make_shared<const model::Session>(new_session("Untitled", 48000));
  {
    Player player = Player::start(*layer, session, AudioConfig{.output = "never_out"});
    EXPECT_TRUE(player.silent());
  }
  const int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  std::expected<DeviceConfig, DeviceError> config = std::unexpected(DeviceError{});
  for (int i = 0; i < 1000000 && !config; ++i) {
    config = named(*layer, "never_out")->default_config(Direction::Output);
    if (!config) std::this_thread::yield();
  }
  close(rfd);
  EXPECT_TRUE(config) << config.error().text();
}
