// The player on the fake device layer: transport, resampling across block
// boundaries, loops and stop points, the silent fallbacks and the health
// check.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <new>
#include <filesystem>
#include <thread>

#include "common/realtime.hpp"
#include "mix/mix_block.hpp"
#include "playback/fake_devices.hpp"
#include "mix/click.hpp"
#include "playback/player.hpp"
#include "playback/recorder.hpp"
#include "playback/samples.hpp"

namespace player_test {

// Allocations and frees made on this thread while `counting` is set.
thread_local bool counting = false;
// Each thread has its own copies, so what a stream or clock thread allocates is not counted in a
// test that watches its own thread.
thread_local std::size_t allocations = 0;
thread_local std::size_t frees = 0;

}  // namespace player_test

// Replaces the global operator for the whole test program. A size of zero asks malloc for one
// byte, because malloc(0) may return null and that would be taken here for memory running out.
void* operator new(std::size_t size) {
  if (player_test::counting) ++player_test::allocations;
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
// Must release with free, since the replaced operator new hands out malloc memory. A null pointer
// is not counted, as nothing is released.
void operator delete(void* p) noexcept {
  if (p && player_test::counting) ++player_test::frees;
  std::free(p);
}
// The compiler may pick this sized form where it knows the type's size, so it counts as the plain
// form does; otherwise those frees would be missed.
void operator delete(void* p, std::size_t) noexcept {
  if (p && player_test::counting) ++player_test::frees;
  std::free(p);
}

namespace player_test {

using namespace dravelin;
using namespace dravelin::playback;

// A session at `rate` with one stereo audio track playing a ramp of
// j * 1e-4 from position 0.
inline SharedSession ramp_session(std::uint32_t rate, std::size_t frames = 10000) {
  model::Session s = new_session("ramp", rate);
  // The metronome would add to the ramp, and the tests compare the output with exact ramp values.
  s.edit.click = false;
  const std::uint64_t id = *s.take_id();
  model::AudioBuffer buf;
  buf.sample_rate = rate;
  buf.channels.assign(2, std::vector<float>(frames, 0.0f));
  // A sample's value tells its position: frame 5000 reads 0.5. With the default 10000 frames the
  // ramp ends at 0.9999, just below full scale. Both channels carry the same ramp.
  for (std::size_t c = 0; c < 2; ++c)
    for (std::size_t j = 0; j < frames; ++j) buf.channels[c][j] = float(j) * 1e-4f;
  s.source_audio[id] = model::share_audio(std::move(buf));
  model::Source src;
  src.id = id;
  src.name = "ramp";
  src.channels = 2;
  src.frames = frames;
  src.sample_rate = rate;
  s.sources.push_back(src);
  const std::uint64_t track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
  model::Clip c;
  c.id = *s.take_id();
  c.name = "clip";
  c.start = 0;
  c.length = std::int64_t(frames);
  c.content = model::content::Audio{id, 0};
  // Without zero-length fades the first and last samples could be scaled and no longer match the
  // ramp.
  c.fade_in.len = 0;
  c.fade_out.len = 0;
  auto& t = *s.track_by_id_mut(track);
  auto& pl = t.playlists.at(t.active_playlist);
  pl.clips.push_back(c);
  pl.sort_clips();
  // From here on the session is an immutable snapshot, which a test and the player can hold at the
  // same time. A test that needs a variant copies it and shares the copy.
  return std::make_shared<const model::Session>(std::move(s));
}

// The session's left main channel rendered offline in 512-frame blocks.
inline std::vector<float> offline_left(const model::Session& s, std::size_t frames) {
  // One state serves all the blocks, which are rendered in order from 0, so whatever the mix
  // carries from block to block carries on here too.
  mix::MixRenderState state(512, float(s.sample_rate));
  state.click_allowed = true;
  state.use_live_instances = true;
  state.sync(s);
  std::vector<std::vector<float>> out(2, std::vector<float>(512, 0.0f));
  std::vector<float> left;
  // Whole blocks only, so the result can be longer than asked for: 6000 frames take 12 blocks and
  // give 6144 samples.
  for (std::size_t pos = 0; pos < frames; pos += 512) {
    mix::render_mix_block(state, s, std::int64_t(pos), 512, out);
    left.insert(left.end(), out[0].begin(), out[0].end());
  }
  return left;
}

// A fake output device, listed and set as the default of a fake layer. The device is shared, so a
// test can still reach the streams that the player builds on it, and refuse or lose them.
struct Rig {
  // The default format is F32 because pump() reads the bytes as floats. With another format, pump
  // the stream directly and convert the bytes in the test.
  explicit Rig(std::uint16_t channels = 2, SampleFormat format = SampleFormat::F32) {
    device = std::make_shared<FakeDevice>("fake out");
    device->configs[Direction::Output] =
        std::vector<SupportedConfig>{SupportedConfig{channels, 8000, 192000, std::nullopt, format}};
    device->defaults[Direction::Output] = DeviceConfig{channels, 48000, std::nullopt, format};
    layer.list = {device};
    layer.defaults[Direction::Output] = device;
  }
  // The stream built last. Valid only once Player::start has built one, since back() on an empty
  // list is undefined.
  FakeStream& stream() { return *device->streams.back(); }
  // One callback of `frames` frames, as floats.
  std::vector<float> pump(std::size_t frames) {
    // The callback runs on the calling thread, so when this returns the buffer is rendered and the
    // playback status can be checked without waiting.
    const std::vector<std::byte> bytes = stream().pump(frames);
    realtime::set_marked(false);  // the callback marked this test thread
    std::vector<float> out(bytes.size() / sizeof(float));
    std::memcpy(out.data(), bytes.data(), out.size() * sizeof(float));
    return out;
  }
  std::shared_ptr<FakeDevice> device;
  FakeDeviceLayer layer;
};

// A session whose left channel is a ramp starting at 0.25, so that its
// first frame is told apart from the silence before it.
inline SharedSession offset_ramp_session(std::uint32_t rate, std::size_t frames) {
  // Copies the session out of the const snapshot; the ramp's length and rate stay, so its source
  // record and clip still fit the new audio.
  model::Session s = *ramp_session(rate, frames);
  model::AudioBuffer buf = s.source_audio.begin()->second->to_buffer();
  for (auto& channel : buf.channels)
    for (std::size_t j = 0; j < channel.size(); ++j) channel[j] = 0.25f + float(j) * 1e-5f;
  // The session has a single source, so the first entry of the map is the one to replace.
  s.source_audio.begin()->second = model::share_audio(std::move(buf));
  return std::make_shared<const model::Session>(std::move(s));
}

// Fills the whole range or returns false. A read on a FIFO may give fewer bytes than asked, hence
// the loop. End of file, when no writer is left, and errors both end it, with the range possibly
// filled in part.
inline bool read_fully(int fd, void* data, std::size_t bytes) {
  auto* p = static_cast<char*>(data);
  while (bytes > 0) {
    const ssize_t n = read(fd, p, bytes);
    if (n <= 0) return false;
    p += n;
    bytes -= std::size_t(n);
  }
  return true;
}

// Sets the rate alone and leaves the other fields at their defaults; tests set a buffer size or
// device name on the result.
inline AudioConfig at_rate(std::uint32_t rate) {
  AudioConfig config;
  config.sample_rate = rate;
  return config;
}

// The ALSA layer's FIFO PCMs: the output FIFO read here, the input FIFO
// held open (looking the devices up opens every PCM, which waits for the
// other end). Close the output before the player goes: its stream thread
// may be writing.
struct Fifos {
  // Without a HOME or an output FIFO both descriptors stay at -1, ready() is false and the tests
  // skip themselves.
  Fifos() {
    const char* home = std::getenv("HOME");
    if (!home) return;
    dir = home;
    if (!std::filesystem::exists(dir / "out.fifo")) return;
    // A plain read-only open of a FIFO waits for a writer, and the writer comes only later, with
    // the player. The non-blocking open returns at once.
    out = open((dir / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    // Back to blocking, so that later reads wait for samples instead of failing when the FIFO is
    // empty for a moment.
    if (out >= 0) fcntl(out, F_SETFL, fcntl(out, F_GETFL) & ~O_NONBLOCK);
    in = open((dir / "in.fifo").c_str(), O_RDWR);
  }
  ~Fifos() {
    close_output();
    if (in >= 0) close(in);
  }
  bool ready() const { return out >= 0 && in >= 0; }
  // May be called early and again from the destructor: the descriptor is set to -1, so it is
  // closed just once.
  void close_output() {
    if (out >= 0) close(out);
    out = -1;
  }
  // Stereo frames of the output from its first one that is not silent.
  std::vector<float> sound(std::size_t frames) {
    float frame[2] = {0.0f, 0.0f};
    std::size_t skipped = 0;
    // The limit is 20 seconds of audio at 48000, or 960000 frames, so a player that never sounds
    // fails the test instead of hanging it. A frame counts as silent only when both channels are
    // zero.
    while (frame[0] == 0.0f && frame[1] == 0.0f && skipped < 48000 * 20) {
      if (!read_fully(out, frame, sizeof frame)) return {};
      ++skipped;
    }
    // The frame that ended the silence is already read, so it goes in first and the rest is read
    // behind it. This needs `frames` to be at least 1. A failed read gives an empty vector, which
    // callers check by its size.
    std::vector<float> got(2 * frames);
    got[0] = frame[0];
    got[1] = frame[1];
    if (!read_fully(out, got.data() + 2, (got.size() - 2) * sizeof(float))) return {};
    return got;
  }
  std::filesystem::path dir;
  int out = -1;
  // Opened for reading and writing, which on Linux does not wait for another end; a test can also
  // write input through it.
  int in = -1;
};

inline AudioConfig fifo_output(std::uint32_t rate) {
  AudioConfig config = at_rate(rate);
  config.output = "fifo_out";
  config.buffer_size = 1024;
  return config;
}

}  // namespace player_test

using namespace player_test;

// Checks the player against linear interpolation of the offline render. The expected position runs
// on through all 12 buffers, so a fraction lost or a sample skipped at a buffer or block edge
// shows as an error from there on.
TEST(PlayerResample, FramesInterpolateAcrossBlockBoundaries) {
  struct Case {
    std::uint32_t session_rate, device_rate, speed;
    double step;
  };
  // The step is session rate / device rate * speed / 1000, in session frames per device frame:
  // 44100 / 48000 is 0.91875, and speed 2000 doubles it to 1.8375.
  const Case cases[] = {{44100, 48000, 1000, 0.91875},
                        {44100, 48000, 2000, 1.8375},
                        {48000, 48000, 1500, 1.5},
                        {48000, 48000, 1000, 1.0}};
  for (const Case& c : cases) {
    Rig rig;
    SharedSession session = ramp_session(c.session_rate);
    Player player = Player::start(rig.layer, session, at_rate(c.device_rate));
    ASSERT_EQ(player.sample_rate(), c.device_rate);
    player.playback_status().speed.store(c.speed);
    player.play(0, std::nullopt, false, 0, 0);
    // Enough for the fastest case: 12 * 256 = 3072 device frames at 1.8375 end near session frame
    // 5645, and each needs the sample after it too.
    const std::vector<float> reference = offline_left(*session, 9216);
    double pos = 0.0;
    std::size_t worst_frame = 0;
    float worst = 0.0f;
    for (int buffer = 0; buffer < 12; ++buffer) {
      const std::vector<float> out = rig.pump(256);
      // At step 0.91875, device frame 557 falls at 511.74, between sample 511 of one 512-frame
      // block and sample 512 of the next. Such frames are the ones that need a sample kept from
      // the block before.
      for (std::size_t k = 0; k < 256; ++k, pos += c.step) {
        const std::size_t i = std::size_t(pos);
        const float t = float(pos - double(i));
        const float want = reference[i] + (reference[i + 1] - reference[i]) * t;
        const float err = std::fabs(out[2 * k] - want);
        // Only the largest error is kept, so a failure names one device frame instead of printing
        // thousands.
        if (err > worst) {
          worst = err;
          worst_frame = std::size_t(buffer) * 256 + k;
        }
      }
    }
    EXPECT_LT(worst, 1e-5f) << "step " << c.step << " worst at device frame " << worst_frame;
    // The position counts session frames, not device frames: at step 0.91875 about 2822 after 3072
    // device frames. It is held only to within 512 frames here.
    EXPECT_NEAR(double(player.playback_status().position.load()), 12 * 256 * c.step, 512.0) << c.step;
  }
}

TEST(PlayerTransport, LoopsOf64SamplesAreNotArmedAndOf65Are) {
  // The two lengths lie on either side of the shortest loop that the player arms.
  for (std::int64_t length : {64, 65}) {
    Rig rig;
    Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
    player.play(1000, std::nullopt, true, 1000, 1000 + length);
    const std::vector<float> out = rig.pump(300);
    const std::int64_t pos = player.playback_status().position.load();
    if (length == 64) {
      // Not armed, so playback runs through the loop end at 1064 and on to 1000 + 300.
      EXPECT_EQ(pos, 1300);
      EXPECT_NEAR(out[2 * 100], 1100 * 1e-4f, 1e-5f);
    } else {
      EXPECT_GE(pos, 1000);
      EXPECT_LE(pos, 1065);
      // An armed loop repeats exactly: device frame 65 plays session frame 1000 again, as frame 0
      // did. Rates and speed give a step of 1, so the values can be compared without a tolerance.
      for (std::size_t k = 0; k + 65 < 300; ++k) ASSERT_EQ(out[2 * (k + 65)], out[2 * k]) << k;
    }
  }
}

TEST(PlayerTransport, StopPointAtOrBeforeStartGivesSilenceAndStops) {
  // One stop point equal to the start, one before it.
  for (std::int64_t stop : {100, 40}) {
    Rig rig;
    Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
    player.play(100, stop, false, 0, 0);
    // play() publishes the playing flag and the position at once, before any callback has run. It
    // is the render of the next buffer that meets the stop point and clears the flag.
    EXPECT_TRUE(player.playback_status().playing.load());
    EXPECT_EQ(player.playback_status().position.load(), 100);
    const std::vector<float> out = rig.pump(128);
    for (float v : out) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(player.playback_status().playing.load());
    // The position stays at the start; it does not jump back to a stop point of 40.
    EXPECT_EQ(player.playback_status().position.load(), 100);
    EXPECT_EQ(player.is_stalled(), std::nullopt);
  }
}

// The stop point is exclusive: frame 199 still sounds and frame 200 is silent, though the ramp
// would read 0.02 there. The rest of the buffer must be zeroed, and the position rests on 200, not
// on the buffer's end at 256.
TEST(PlayerTransport, StopPointEndsPlaybackMidBuffer) {
  Rig rig;
  Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
  player.play(0, 200, false, 0, 0);
  const std::vector<float> out = rig.pump(256);
  EXPECT_NEAR(out[2 * 199], 199e-4f, 1e-6f);
  for (std::size_t k = 200; k < 256; ++k) ASSERT_EQ(out[2 * k], 0.0f) << k;
  EXPECT_FALSE(player.playback_status().playing.load());
  EXPECT_EQ(player.playback_status().position.load(), 200);
}

TEST(PlayerTransport, PlayLocateStopAndMeters) {
  Rig rig;
  Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
  EXPECT_EQ(player.device_name(), "fake out");
  EXPECT_FALSE(player.silent());
  EXPECT_EQ(player.channels(), 2);
  // Nothing plays: silence, empty meters.
  for (float v : rig.pump(64)) ASSERT_EQ(v, 0.0f);
  EXPECT_TRUE(player.status().track_meters.empty());

  player.play(0, std::nullopt, false, 0, 0);
  rig.pump(100);
  EXPECT_EQ(player.playback_status().position.load(), 100);
  MeterSnapshot snapshot = player.status();
  EXPECT_EQ(snapshot.track_meters.size(), 1u);
  EXPECT_GT(snapshot.main_meter.left, 0.0f);

  // Locating while playing publishes the new position right away, and the next buffer starts there
  // without a new play(): frame 5000 of the ramp is 0.5.
  player.locate(5000);
  EXPECT_EQ(player.playback_status().position.load(), 5000);
  const std::vector<float> out = rig.pump(100);
  EXPECT_NEAR(out[0], 0.5f, 1e-6f);
  EXPECT_EQ(player.playback_status().position.load(), 5100);
  EXPECT_TRUE(player.playback_status().playing.load());

  player.stop();
  EXPECT_FALSE(player.playback_status().playing.load());
  for (float v : rig.pump(64)) ASSERT_EQ(v, 0.0f);
  // Stopping keeps the position, and buffers pumped while stopped do not move it.
  EXPECT_EQ(player.playback_status().position.load(), 5100);
  // The snapshot still holds the meters from playing, so this shows that status_into clears old
  // entries instead of leaving them behind.
  player.status_into(snapshot);
  EXPECT_TRUE(snapshot.track_meters.empty());
  EXPECT_TRUE(snapshot.main_meter.peaks.empty());
}

// Plays a stereo mix on an eight-channel device with 16-bit samples.
TEST(PlayerOutput, ChannelsBeyondTheMainMixStaySilentAndIntegersConvert) {
  Rig rig(8, SampleFormat::I16);
  Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
  ASSERT_EQ(player.channels(), 8);
  player.play(5000, std::nullopt, false, 0, 0);
  // Pumps the stream directly, as Rig::pump would read the integers as floats. The thread's
  // real-time mark must then be cleared here by hand.
  const std::vector<std::byte> bytes = rig.stream().pump(16);
  realtime::set_marked(false);
  std::vector<std::int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), bytes.size());
  for (std::size_t k = 0; k < 16; ++k) {
    // Scaled by 32768 and cut towards zero: frame 5000 gives 0.5 * 32768 = 16384, frame 5001 gives
    // 16387.28 and so 16387.
    EXPECT_EQ(out[8 * k], std::int16_t(float(5000 + k) * 1e-4f * 32768.0f)) << k;
    for (std::size_t c = 2; c < 8; ++c) ASSERT_EQ(out[8 * k + c], 0);
  }
}

TEST(PlayerFoldDown, GainsPerFormat) {
  auto gains_of = [](model::ChannelFormat format) {
    // A default session has an output already; only its format matters to the gains.
    model::Session s;
    s.outputs.front().format = format;
    return fold_down_gains(s);
  };
  constexpr float r = 0.70710677f;
  const FoldDownGains g51 = gains_of(model::ChannelFormat::Surround51);
  // Each pair is one mix channel's gain into left and right. Channel 2 goes to both sides at r,
  // about 0.707, channel 3 is dropped, and channels 4 and 5 go to one side each at r.
  const std::array<std::array<float, 2>, 6> want51{{{1, 0}, {0, 1}, {r, r}, {0, 0}, {r, 0}, {0, r}}};
  for (std::size_t j = 0; j < 6; ++j) EXPECT_EQ(g51[j], want51[j]) << j;
  // Entries past the format's width are zero, so a channel the format does not have adds nothing.
  for (std::size_t j = 6; j < 16; ++j) EXPECT_EQ(g51[j], (std::array<float, 2>{0, 0})) << j;
  EXPECT_EQ(gains_of(model::ChannelFormat::Mono)[1], (std::array<float, 2>{0, 1}));
  // The fourth channel is split between both sides at 0.5, which is r * r.
  EXPECT_EQ(gains_of(model::ChannelFormat::Lcrs)[3], (std::array<float, 2>{0.5f, 0.5f}));
  const FoldDownGains ambi = gains_of(model::ChannelFormat::ambisonics(1));
  // At first order, channel 0 goes to both sides alike and the second channel is left out.
  EXPECT_EQ(ambi[0], (std::array<float, 2>{r, r}));
  EXPECT_EQ(ambi[1], (std::array<float, 2>{0, 0}));
  // Order 7 has 64 channels and is not folded as order 1 is: its second channel goes straight to
  // the right.
  EXPECT_EQ(gains_of(model::ChannelFormat::ambisonics(7))[1], (std::array<float, 2>{0, 1}));
  model::Session none;
  // With no outputs there is no format to read, and the first channel still goes straight to the
  // left.
  none.outputs.clear();
  EXPECT_EQ(fold_down_gains(none)[0], (std::array<float, 2>{1, 0}));
}

TEST(PlayerFallback, NoDeviceRunsOnTheSilentClock) {
  FakeDeviceLayer empty;
  // With no device to set a rate and none asked for, the silent clock runs at the session's own
  // rate.
  Player player = Player::start(empty, ramp_session(44100), AudioConfig{});
  EXPECT_TRUE(player.silent());
  EXPECT_EQ(player.device_name(), "No audio device (silent)");
  EXPECT_EQ(player.sample_rate(), 44100u);
  EXPECT_EQ(player.channels(), 0);
  EXPECT_EQ(player.buffer_size(), std::nullopt);
  player.play(0, std::nullopt, false, 0, 0);
  // The clock ticks every 10 ms; wait for it to render, bounded.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The clock runs in real time on another thread, so the test polls the position, for 20 seconds
  // at most.
  while (player.playback_status().position.load() == 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::yield();
  EXPECT_GT(player.playback_status().position.load(), 0);
  EXPECT_GT(player.heartbeat().count.load(), 0u);
  // Ten seconds ahead is well past the two-second limit for a stall, and the silent player still
  // reports no fault.
  EXPECT_EQ(player.is_stalled_at(std::chrono::steady_clock::now() + std::chrono::seconds(10)), std::nullopt);
}

TEST(PlayerFallback, StreamsThatCannotBeBuiltFallBackToAnUntitledClock) {
  struct Case {
    std::optional<std::uint32_t> buffer;
    std::size_t attempts;
  };
  // A size of 256 is tried first and then the device's default, which makes two attempts. Sizes 8
  // and 10000 are dropped before anything is built, so only the default is tried.
  for (const Case& c : {Case{256, 2}, Case{8, 1}, Case{10000, 1}}) {
    Rig rig;
    const DeviceError refusal{DeviceError::Kind::BackendSpecific, "busy"};
    // Two refusals, enough to fail both attempts of the longest case.
    rig.device->build_refusals = {refusal, refusal};
    AudioConfig config = at_rate(48000);
    config.buffer_size = c.buffer;
    Player player = Player::start(rig.layer, ramp_session(48000), config);
    EXPECT_TRUE(player.silent());
    EXPECT_EQ(player.sample_rate(), 48000u);
    ASSERT_EQ(rig.device->built.size(), c.attempts);
    // The first attempt carries the fixed size only where there are two attempts; in the other
    // cases it already asks for the default.
    EXPECT_EQ(rig.device->built.front().buffer_frames, c.attempts == 2 ? c.buffer : std::nullopt);
  }
  // One refusal: the fixed buffer fails, the device default opens.
  Rig rig;
  rig.device->build_refusals = {DeviceError{DeviceError::Kind::BackendSpecific, "busy"}};
  AudioConfig config = at_rate(48000);
  config.buffer_size = 256;
  Player player = Player::start(rig.layer, ramp_session(48000), config);
  EXPECT_FALSE(player.silent());
  // The player reports the buffer size it opened with, not the one it was asked for: after the
  // fallback no fixed size is known.
  EXPECT_EQ(player.buffer_size(), std::nullopt);
}

TEST(PlayerHealth, DeviceLossAndRenderFailureAreReportedOnce) {
  {
    Rig rig;
    Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
    rig.stream().lose();
    realtime::set_marked(false);
    EXPECT_EQ(player.is_stalled(), AudioFault::DeviceLost);
    // is_stalled() tells each fault once, so a caller that polls it does not repeat the message,
    // while output_fault() goes on naming what is in the way.
    EXPECT_EQ(player.is_stalled(), std::nullopt);
    EXPECT_EQ(player.output_fault(), AudioFault::DeviceLost);
  }
  {
    Rig rig;
    Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
    rig.stream().lose();
    realtime::set_marked(false);
    // Both faults are set now. The render failure wins, and the device loss is not told afterwards
    // either, as the second query shows.
    player.heartbeat().crashed.store(true);
    player.play(0, std::nullopt, false, 0, 0);
    // With the failure flag set, the callback writes silence and clears the playing flag that
    // play() had just set.
    for (float v : rig.pump(64)) ASSERT_EQ(v, 0.0f);
    EXPECT_FALSE(player.playback_status().playing.load());
    EXPECT_EQ(player.is_stalled(), AudioFault::RenderFailed);
    EXPECT_EQ(player.is_stalled(), std::nullopt);
  }
}

// Times are handed in rather than waited for, so two seconds of stall cost the test nothing.
TEST(PlayerHealth, StalledAfterTwoSecondsWithoutCallbacks) {
  Rig rig;
  Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
  const auto t0 = std::chrono::steady_clock::now();
  using std::chrono::milliseconds;
  // Stopped: the watch keeps restarting.
  EXPECT_EQ(player.is_stalled_at(t0), std::nullopt);
  // Five seconds without a callback are no stall while the transport is stopped.
  EXPECT_EQ(player.is_stalled_at(t0 + milliseconds(5000)), std::nullopt);
  player.play(0, std::nullopt, false, 0, 0);
  // One callback raises the count, so the query at t1 starts a new watch from there.
  rig.pump(64);
  const auto t1 = t0 + milliseconds(6000);
  EXPECT_EQ(player.is_stalled_at(t1), std::nullopt);  // the count moved
  EXPECT_EQ(player.is_stalled_at(t1 + milliseconds(1999)), std::nullopt);
  // A time earlier than the last is no fault, and it does not keep the query at t1 + 2000 ms from
  // finding one.
  EXPECT_EQ(player.is_stalled_at(t1 - milliseconds(5000)), std::nullopt);  // clock went back
  EXPECT_EQ(player.output_fault(), std::nullopt);
  // The limit is inclusive: 1999 ms after the last sign of life is still fine, 2000 ms is a stall.
  EXPECT_EQ(player.is_stalled_at(t1 + milliseconds(2000)), AudioFault::Stalled);
  EXPECT_EQ(player.is_stalled_at(t1 + milliseconds(9000)), std::nullopt);
  EXPECT_EQ(player.output_fault(), AudioFault::Stalled) << "told once, and still in the way of playing";
  rig.pump(64);
  EXPECT_EQ(player.output_fault(), std::nullopt) << "the device asks for audio again";
}

TEST(PlayerHealth, CallbacksThatKeepComingAreNoStall) {
  Rig rig;
  Player player = Player::start(rig.layer, ramp_session(48000), at_rate(48000));
  player.play(0, std::nullopt, false, 0, 0);
  const auto t0 = std::chrono::steady_clock::now();
  // The queries lie 3 seconds apart, longer than the stall limit, but a callback before each one
  // moves the count.
  for (int i = 0; i < 5; ++i) {
    rig.pump(64);
    EXPECT_EQ(player.is_stalled_at(t0 + std::chrono::seconds(3 * i)), std::nullopt) << i;
  }
}

TEST(PlayerAlsa, PlaysIntoTheOutputFifoWhatTheOfflineBounceGives) {
  const char* home = std::getenv("HOME");
  ASSERT_NE(home, nullptr);
  const std::filesystem::path fifo = std::filesystem::path(home) / "out.fifo";
  if (!std::filesystem::exists(fifo)) GTEST_SKIP() << "no output FIFO set up";
  // Our read end first, so that alsa-lib's open of the FIFO finds a reader.
  const int rfd = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(rfd, 0);
  // Blocking again, so that read_fully waits for the stream's samples instead of failing on an
  // empty FIFO.
  fcntl(rfd, F_SETFL, fcntl(rfd, F_GETFL) & ~O_NONBLOCK);
  // The input FIFO held open too: looking the devices up opens every PCM.
  const int keep_in = open((std::filesystem::path(home) / "in.fifo").c_str(), O_RDWR);
  constexpr std::size_t kFrames = 6000;
  // 4096 frames longer than what is compared, so the clip does not end within the checked range.
  SharedSession session = offset_ramp_session(48000, kFrames + 4096);
  AudioConfig config = at_rate(48000);
  config.output = "fifo_out";
  config.buffer_size = 1024;
  {
    Player player = Player::start(*alsa_layer(), session, config);
    ASSERT_FALSE(player.silent());
    ASSERT_EQ(player.sample_rate(), 48000u);
    ASSERT_EQ(player.channels(), 2);
    EXPECT_EQ(player.buffer_size(), 1024u);
    player.play(0, std::nullopt, false, 0, 0);
    // The player may already be writing while this renders; the FIFO keeps those samples until
    // they are read below.
    const std::vector<float> reference = offline_left(*session, kFrames);
    // Silence until the renderer took the command, then the session.
    float frame[2] = {0.0f, 0.0f};
    std::size_t skipped = 0;
    // The left channel alone is enough here, because the ramp starts at 0.25 and is not zero
    // anywhere.
    while (frame[0] == 0.0f && skipped < 48000 * 20) {
      ASSERT_TRUE(read_fully(rfd, frame, sizeof frame));
      ++skipped;
    }
    std::vector<float> got(2 * kFrames);
    got[0] = frame[0];
    got[1] = frame[1];
    ASSERT_TRUE(read_fully(rfd, got.data() + 2, (got.size() - 2) * sizeof(float)));
    // Compared exactly: with session and device at the same rate there is no interpolation to
    // round.
    for (std::size_t k = 0; k < kFrames; ++k) ASSERT_EQ(got[2 * k], reference[k]) << k;
    // Closing the FIFO first lets the stream thread end when the player goes.
    close(rfd);
  }
  if (keep_in >= 0) close(keep_in);
}

TEST(PlayerSessions, ReplacedSnapshotsComeBackToBeReleasedOffTheAudioThread) {
  Rig rig;
  SharedSession first = ramp_session(48000);
  // Follows the first snapshot without keeping it alive. The test's own reference is moved into
  // the player, so expiry means that the player and its renderer have both let go.
  std::weak_ptr<const model::Session> watch = first;
  Player player = Player::start(rig.layer, std::move(first), at_rate(48000));
  rig.pump(16);
  ASSERT_FALSE(watch.expired());
  // A new snapshot at another rate (a new render state) and width.
  model::Session wide = *ramp_session(44100);
  wide.outputs.front().format = model::ChannelFormat::Surround51;
  player.sync_plugins(std::make_shared<const model::Session>(std::move(wide)));
  // The renderer takes up the new session in this callback and must give the old one back without
  // dropping the last reference itself.
  rig.pump(16);
  // The renderer handed the old snapshot back instead of releasing it.
  EXPECT_FALSE(watch.expired());
  // Sending the next snapshot also collects what the renderer returned, so the first session is
  // released here, on the calling thread.
  player.sync_plugins(ramp_session(48000));
  EXPECT_TRUE(watch.expired());
  player.play(0, std::nullopt, false, 0, 0);
  const std::vector<float> out = rig.pump(64);
  // Playback still works after two changes of rate and one of width: frame 10 of the ramp is
  // 0.001.
  EXPECT_NEAR(out[2 * 10], 10e-4f, 1e-6f);
}

TEST(PlayerOutput, SurroundMixFoldsDownOntoAStereoDevice) {
  model::Session s = new_session("surround", 48000);
  s.edit.click = false;
  s.outputs.front().format = model::ChannelFormat::Surround51;
  // Each channel holds its own constant level, so a swapped or missing channel changes the sums.
  // Channel 3 is by far the loudest, to make any leak of it plain.
  const float level[6] = {0.1f, 0.2f, 0.3f, 0.9f, 0.05f, 0.07f};
  const std::uint64_t id = *s.take_id();
  model::AudioBuffer buf;
  buf.sample_rate = 48000;
  for (float v : level) buf.channels.push_back(std::vector<float>(4096, v));
  s.source_audio[id] = model::share_audio(std::move(buf));
  model::Source src;
  src.id = id;
  src.name = "six";
  src.channels = 6;
  src.frames = 4096;
  src.sample_rate = 48000;
  s.sources.push_back(src);
  const std::uint64_t track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Surround51);
  model::Clip c;
  c.id = *s.take_id();
  c.name = "clip";
  c.length = 4096;
  c.content = model::content::Audio{id, 0};
  c.fade_in.len = 0;
  c.fade_out.len = 0;
  auto& t = *s.track_by_id_mut(track);
  t.playlists.at(t.active_playlist).clips.push_back(c);
  SharedSession session = std::make_shared<const model::Session>(std::move(s));

  // The expected values come from the mix renderer at its full width of six channels, folded down
  // by hand below. Gains applied within the mix are thus part of the reference too.
  mix::MixRenderState state(512, 48000.0f);
  state.click_allowed = true;
  state.use_live_instances = true;
  state.sync(*session);
  std::vector<std::vector<float>> main(6, std::vector<float>(512, 0.0f));
  mix::render_mix_block(state, *session, 0, 512, main);
  const float r = 0.70710677f;
  // If the mix passes the levels unchanged, the left is 0.1 + 0.707 * 0.3 + 0.707 * 0.05, about
  // 0.347, and the right about 0.462, both clear of the clamp.
  const float left = std::clamp(main[0][100] + r * main[2][100] + r * main[4][100], -1.0f, 1.0f);
  const float right = std::clamp(main[1][100] + r * main[2][100] + r * main[5][100], -1.0f, 1.0f);
  ASSERT_GT(main[3][100], 0.0f);  // the LFE carries signal that the fold-down drops

  Rig rig;
  Player player = Player::start(rig.layer, session, at_rate(48000));
  ASSERT_EQ(player.channels(), 2);
  player.play(0, std::nullopt, false, 0, 0);
  const std::vector<float> out = rig.pump(256);
  EXPECT_NEAR(out[2 * 100], left, 1e-6f);
  EXPECT_NEAR(out[2 * 100 + 1], right, 1e-6f);
}

// The renderer's own work per device buffer: commands, blocks, resampling,
// meters. (Tracks without clips: the clip pass belongs to the mix renderer.)
TEST(PlayerRender, SteadyStateBlocksAllocateNothing) {
  struct Case {
    std::uint32_t device_rate;
    bool monitor;  // a monitored track playing an input tap
  };
  for (const auto [device_rate, monitor] : {Case{48000, false}, Case{44100, false}, Case{48000, true}}) {
    auto [sender, receiver] = make_channel<AudioCommand, false>(64);
    auto [isender, ireceiver] = make_channel<InstanceList, false>(16);
    auto status = std::make_shared<PlaybackStatus>();
    model::Session bare = new_session("bare", 48000);
    bare.edit.click = false;
    std::uint64_t first = 0;
    // After the loop `first` holds the id of the last track added, and that track is the one
    // monitored.
    for (int i = 0; i < 3; ++i) first = *bare.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
    if (monitor) bare.track_by_id_mut(first)->mixer.input_monitor = true;
    SharedSession session = std::make_shared<const model::Session>(std::move(bare));
    // The renderer is driven directly, with no player or device, so all of its work is done on
    // this thread, where the counters see it.
    AudioRender render(std::move(receiver), std::move(isender), status, session, double(device_rate));
    AudioCommand set = command::SetSession{{}, session};
    sender.send(set);
    auto tap = std::make_shared<InputTap>(2, 48000);
    const std::vector<float> input(2 * 480, 0.25f);
    if (monitor) {
      AudioCommand give = command::SetInputTap{tap};
      sender.send(give);
    }
    // The loop is longer than the run: 208 buffers of 480 frames cover about 129800 session frames
    // at 48000 and about 141300 at 44100, with the speed of 1300. So the position does not wrap
    // and can be checked against 100000.
    AudioCommand play = command::Play{std::nullopt, true, 0, 150000, 0};
    sender.send(play);
    // A speed other than 1000 makes the renderer resample even where both rates are 48000.
    status->speed.store(1300);
    std::vector<float> out(2 * 480);
    // The first buffers take in the queued commands and make what is allocated once; only the
    // buffers after them must do without.
    for (int i = 0; i < 8; ++i) render.render(out.data(), out.size(), 2);
    counting = true;
    allocations = 0;
    for (int i = 0; i < 200; ++i) {
      // As many frames go in as each buffer plays, so the tap does not run dry. The push is
      // counted as well.
      if (monitor) tap->push(input.data(), input.size());
      render.render(out.data(), out.size(), 2);
    }
    // Cleared before the checks, which may allocate themselves.
    counting = false;
    if (monitor) {
      EXPECT_NEAR(out[0], 0.25f, 1e-6f);
    }
    EXPECT_EQ(allocations, 0u) << device_rate << (monitor ? " monitoring" : "");
    EXPECT_GT(status->position.load(), 100000);
    EXPECT_EQ(status->track_meters.size(), 3u);
  }
}

// A tap change arrives with its buffers made by the sender; the renderer
// hands the old tap and buffers back instead of freeing them.
TEST(PlayerRender, ChangingTheInputTapNeitherAllocatesNorFreesOnTheAudioSide) {
  auto [sender, receiver] = make_channel<AudioCommand, false>(64);
  auto [isender, ireceiver] = make_channel<InstanceList, false>(16);
  auto [rsender, rreceiver] = make_channel<Retired, true>(kRetireCapacity);
  auto status = std::make_shared<PlaybackStatus>();
  model::Session bare = new_session("taps", 48000);
  bare.edit.click = false;
  const std::uint64_t track = *bare.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
  bare.track_by_id_mut(track)->mixer.input_monitor = true;
  SharedSession session = std::make_shared<const model::Session>(std::move(bare));
  AudioRender render(std::move(receiver), std::move(isender), status, session, 48000.0);
  AudioCommand set = command::SetSession{{}, session};
  sender.send(set);
  // The sender moves into the command and on to the renderer, which then has a way to hand things
  // back. It has to arrive before the first tap is replaced.
  AudioCommand retire = command::SetRetireSender{std::move(rsender)};
  sender.send(retire);

  // A first tap while the meters appear (those allocate once).
  std::vector<float> out(2 * 480);
  auto first = std::make_shared<InputTap>(2, 48000);
  AudioCommand give_first = command::SetInputTap{first};
  sender.send(give_first);
  for (int i = 0; i < 8; ++i) render.render(out.data(), out.size(), 2);
  // From here the renderer holds the first tap alone, and the test only watches whether it is
  // alive.
  std::weak_ptr<InputTap> previous = first;
  first.reset();

  struct Step {
    std::uint64_t channels;
    float level;
  };
  // Fewer and more channels than the stereo output, so each step needs input buffers of another
  // number. The levels are exact in binary.
  const Step steps[] = {{2, 0.25f}, {1, 0.5f}, {4, -0.125f}};
  for (const Step& step : steps) {
    auto tap = std::make_shared<InputTap>(step.channels, 48000);
    const std::vector<float> input(step.channels * 480, step.level);
    AudioCommand give = command::SetInputTap{tap};
    // Sent before counting starts: making the new tap's buffers is the sender's work and may
    // allocate.
    sender.send(give);
    std::weak_ptr<InputTap> current = tap;
    tap.reset();  // the renderer holds the only reference
    counting = true;
    allocations = frees = 0;
    for (int i = 0; i < 4; ++i) {
      // Locking borrows a reference for the push without allocating, and dropping it frees nothing
      // while the renderer holds the tap.
      current.lock()->push(input.data(), input.size());
      render.render(out.data(), out.size(), 2);
    }
    counting = false;
    EXPECT_EQ(allocations, 0u) << step.channels;
    EXPECT_EQ(frees, 0u) << step.channels;
    EXPECT_NEAR(out[0], step.level, 1e-6f) << step.channels;
    // The replaced tap is alive until the interface side takes it back.
    EXPECT_FALSE(current.expired());
    ASSERT_FALSE(previous.expired());
    Retired back;
    bool found = false;
    // Several retired items may be waiting, so all are taken and one of them must hold the old
    // tap, together with a pointer for each of its buffers.
    while (rreceiver.try_receive(back)) {
      found |= back.tap == previous.lock() && back.input_pointers.size() == back.input_buffers.size() &&
               !back.input_buffers.empty();
      // Lets go of the tap held by `back`; otherwise the old one would still be alive at the check
      // below.
      back = Retired{};
    }
    EXPECT_TRUE(found) << step.channels;
    EXPECT_TRUE(previous.expired()) << step.channels;
    previous = current;
  }
}

TEST(PlayerMonitor, AMonitoredTrackPlaysTheInputWhileTheTransportRests) {
  model::Session s = new_session("monitor", 48000);
  s.edit.click = false;
  const std::uint64_t track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
  s.track_by_id_mut(track)->mixer.input_monitor = true;
  Rig rig;
  Player player = Player::start(rig.layer, std::make_shared<const model::Session>(std::move(s)), at_rate(48000));
  auto tap = std::make_shared<InputTap>(2, 48000);
  std::vector<float> input(2 * 1000);
  // The two channels have different slopes and signs, so a swap of left and right would show.
  for (std::size_t k = 0; k < 1000; ++k) {
    input[2 * k] = 0.001f * float(k);
    input[2 * k + 1] = -0.0005f * float(k);
  }
  tap->push(input.data(), input.size());
  // Without the tap nothing sounds.
  for (float v : rig.pump(64)) ASSERT_EQ(v, 0.0f);
  player.set_input_tap(tap);
  // The input pushed before the player knew the tap is not lost: playing starts at the first frame
  // pushed, 256 of the 1000.
  const std::vector<float> out = rig.pump(256);
  for (std::size_t k = 0; k < 256; ++k) {
    ASSERT_NEAR(out[2 * k], input[2 * k], 1e-6f) << k;
    ASSERT_NEAR(out[2 * k + 1], input[2 * k + 1], 1e-6f) << k;
  }
  // Monitoring sounds without the transport: the position stays at 0 and nothing is marked as
  // playing.
  EXPECT_EQ(player.playback_status().position.load(), 0);
  EXPECT_FALSE(player.playback_status().playing.load());
}

TEST(PlayerAlsa, ASessionAtAnotherRateIsInterpolatedToTheDevice) {
  Fifos fifos;
  if (!fifos.ready()) GTEST_SKIP() << "no FIFOs set up";
  constexpr std::size_t kFrames = 6000;
  const double step = 44100.0 / 48000.0;
  SharedSession session = offset_ramp_session(44100, kFrames + 4096);
  std::vector<float> got;
  {
    Player player = Player::start(*alsa_layer(), session, fifo_output(48000));
    ASSERT_FALSE(player.silent());
    ASSERT_EQ(player.sample_rate(), 48000u);
    player.play(0, std::nullopt, false, 0, 0);
    // The ramp starts at 0.25, so the first frame that is not silent is session frame 0 and the
    // comparison below needs no further alignment.
    got = fifos.sound(kFrames);
    fifos.close_output();
  }
  // An empty result means that a read failed; stopping here keeps the loop from indexing it.
  ASSERT_EQ(got.size(), 2 * kFrames);
  const std::vector<float> reference = offline_left(*session, kFrames);
  double pos = 0.0;
  for (std::size_t k = 0; k < kFrames; ++k, pos += step) {
    // Device frame k lies at k * 0.91875 in the session: the last, 5999, falls at 5511.58 and
    // blends samples 5511 and 5512.
    const std::size_t i = std::size_t(pos);
    const float t = float(pos - double(i));
    ASSERT_NEAR(got[2 * k], reference[i] + (reference[i + 1] - reference[i]) * t, 1e-5f) << k;
  }
}

TEST(PlayerAlsa, TheClickAddsWhatTheMetronomeRenders) {
  Fifos fifos;
  if (!fifos.ready()) GTEST_SKIP() << "no FIFOs set up";
  // Twelve whole blocks of 512, so each click block lines up with a full stretch of what was read.
  constexpr std::size_t kFrames = 6144;
  SharedSession plain = offset_ramp_session(48000, kFrames + 4096);
  model::Session clicking = *plain;
  clicking.edit.click = true;
  SharedSession session = std::make_shared<const model::Session>(std::move(clicking));
  std::vector<float> got;
  {
    Player player = Player::start(*alsa_layer(), session, fifo_output(48000));
    ASSERT_FALSE(player.silent());
    player.play(0, std::nullopt, false, 0, 0);
    got = fifos.sound(kFrames);
    fifos.close_output();
  }
  ASSERT_EQ(got.size(), 2 * kFrames);
  // Rendered from the session without the click, so that what is left after subtracting it is the
  // metronome alone.
  const std::vector<float> reference = offline_left(*plain, kFrames);
  std::vector<std::vector<float>> click(2, std::vector<float>(512, 0.0f));
  float loudest = 0.0f;
  for (std::size_t pos = 0; pos < kFrames; pos += 512) {
    // Cleared for each block so that it holds this block's click and nothing of the one before.
    for (auto& channel : click) std::fill(channel.begin(), channel.end(), 0.0f);
    mix::render_click(*session, std::int64_t(pos), 512, click);
    for (std::size_t k = 0; k < 512; ++k) {
      loudest = std::max(loudest, std::fabs(click[0][k]));
      ASSERT_NEAR(got[2 * (pos + k)] - reference[pos + k], click[0][k], 1e-6f) << pos + k;
    }
  }
  // Keeps the comparison from passing on an empty click: the metronome must have sounded within
  // these frames.
  EXPECT_GT(loudest, 0.05f);
}

TEST(PlayerAlsa, AMonitoredTrackPlaysTheInputFifo) {
  Fifos fifos;
  if (!fifos.ready()) GTEST_SKIP() << "no FIFOs set up";
  auto layer = alsa_layer();
  auto recorder = Recorder::open_input(AudioConfig{.input = "fifo_in", .buffer_size = 1024}, *layer);
  ASSERT_TRUE(recorder) << recorder.error();
  ASSERT_EQ((*recorder)->channels(), 2u);
  std::optional<DeviceConfig> input;
  // The input's sample format is looked up so that the bytes written to the FIFO are what the
  // recorder expects to read.
  for (auto& device : layer->devices())
    if (device->name() == "fifo_in") input = device->default_config(Direction::Input).value();
  ASSERT_TRUE(input);

  model::Session s = new_session("monitor", 48000);
  s.edit.click = false;
  const std::uint64_t track = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo);
  s.track_by_id_mut(track)->mixer.input_monitor = true;
  // Values every sample format carries exactly, each frame its own: the
  // frames to hear, then spare tails. A chunk of input that meets the audio
  // thread reading the tap is not monitored (the input side never waits), so
  // when the sound stops short of the last frame, the next tail is fed.
  constexpr std::size_t kFed = 4096;
  constexpr std::size_t kTail = 1024;
  constexpr std::size_t kTails = 4;
  std::vector<float> fed(2 * (kFed + kTails * kTail));
  // Starting at 1000 keeps every frame away from zero, so a fed frame cannot be taken for silence.
  // The values rise from frame to frame up to 9191 / 32768, about 0.28, so each one names its
  // frame.
  for (std::size_t f = 0; f < fed.size() / 2; ++f) {
    fed[2 * f] = float(1000 + f) / 32768.0f;
    fed[2 * f + 1] = -float(1000 + f) / 32768.0f;
  }
  std::vector<float> heard;
  {
    Player player = Player::start(*layer, std::make_shared<const model::Session>(std::move(s)), fifo_output(48000));
    ASSERT_FALSE(player.silent());
    player.set_input_tap((*recorder)->input_tap());
    std::vector<std::byte> raw(fed.size() * sample_bytes(input->format));
    write_samples(SampleBuffer{input->format, raw.data(), fed.size()}, 0, fed.data(), fed.size());
    // The bytes of one stereo frame in the device's format, used to cut the tails at frame
    // borders.
    const std::size_t frame_bytes = raw.size() / (fed.size() / 2);
    ASSERT_EQ(write(fifos.in, raw.data(), kFed * frame_bytes), ssize_t(kFed * frame_bytes));
    std::size_t tails_fed = 0;
    // The sounding frames until one at or past the last that the tap can
    // give of the first block (it needs the frame after), bounded.
    std::vector<float> got = fifos.sound(1);
    ASSERT_FALSE(got.empty());
    heard.assign(got.begin(), got.begin() + 2);
    float frame[2];
    std::size_t silent_run = 0;
    // Frame 4094 of the input reads 5094 / 32768, about 0.155; hearing that or more ends the loop.
    // Otherwise it ends after 480000 frames, 10 seconds.
    for (std::size_t n = 0; n < 48000 * 10 && heard[heard.size() - 2] < fed[2 * (kFed - 2)]; ++n) {
      ASSERT_TRUE(read_fully(fifos.out, frame, sizeof frame));
      if (frame[0] != 0.0f || frame[1] != 0.0f) {
        heard.insert(heard.end(), frame, frame + 2);
        // 24000 silent frames in a row are half a second, taken as a sign that the sound stopped
        // short. The next tail is then written and the count starts over, four times at most.
        silent_run = 0;
      } else if (++silent_run == 24000 && tails_fed < kTails) {
        const std::size_t at = (kFed + tails_fed * kTail) * frame_bytes;
        ASSERT_EQ(write(fifos.in, raw.data() + at, kTail * frame_bytes), ssize_t(kTail * frame_bytes));
        ++tails_fed;
        silent_run = 0;
      }
    }
    EXPECT_EQ(player.playback_status().position.load(), 0);
    fifos.close_output();
  }
  // Closed before the recorder goes, so that a read waiting on the FIFO can end. Setting it to -1
  // keeps the destructor from closing it again.
  close(fifos.in);
  fifos.in = -1;
  recorder->reset();
  // Every frame heard is one fed, in order and whole.
  std::size_t next = 0;
  // `next` only moves forward, so a frame heard twice or out of order is not found and fails.
  // Frames that were skipped are allowed.
  for (std::size_t h = 0; h < heard.size(); h += 2) {
    while (next < fed.size() / 2 && fed[2 * next] != heard[h]) ++next;
    ASSERT_LT(next, fed.size() / 2) << "frame " << h / 2 << " was never fed: " << heard[h];
    // The right channel must belong to the same frame as the left, or a frame was torn apart.
    ASSERT_EQ(heard[h + 1], fed[2 * next + 1]) << h / 2;
  }
  // How many chunks meet the audio thread's read, and so go unmonitored,
  // depends on the load of the machine: only the order, the wholeness and
  // the last frame are the program's to keep.
  EXPECT_GE(heard[heard.size() - 2], fed[2 * (kFed - 2)]);
}
