// A plain mix of many tracks (no inserts, unity faders, stereo tracks into
// a stereo main mix) is the sum of its sources: checked against sox's mixer,
// a per-sample reference mixer, and between pool and serial renders.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "mix/offline.hpp"
#include "mix/pool.hpp"
#include "model/session.hpp"
#include "tool_run.hpp"

namespace dravelin::mix {
namespace {
namespace mix_sum_test {

constexpr std::size_t kTracks = 64;
constexpr std::uint32_t kRate = 48000;

using tool_run::find_tool;
using tool_run::run_tool;

// 64 stereo sources of different lengths, each a clip at 0 on its own track.
struct Mix {
  model::Session session;
  std::vector<model::SharedAudio> sources;
  std::size_t length = 0;

  Mix() {
    session.sample_rate = kRate;
    // The fixed seed gives the same samples in every run, so a failure can be repeated.
    std::mt19937 random(21);
    // 64 tracks of at most 0.005 add up to 0.32 at most, well inside full scale, so clipping
    // cannot blur the comparison.
    std::uniform_real_distribution<float> sample(-0.005f, 0.005f);
    for (std::size_t t = 0; t < kTracks; ++t) {
      // The lengths run from 9000 to 9000 + 97 * 63 = 15111 frames, so tracks end one after
      // another in the middle of blocks.
      const std::size_t frames = 9000 + 97 * t;
      length = std::max(length, frames);
      model::AudioBuffer audio;
      audio.sample_rate = kRate;
      audio.channels.assign(2, std::vector<float>(frames));
      for (auto& ch : audio.channels)
        for (float& s : ch) s = sample(random);
      auto shared = model::share_audio(std::move(audio));
      // The session and the reference mixer share the same buffers, so both read identical
      // samples.
      sources.push_back(shared);
      const std::uint64_t id = t + 1;
      session.source_audio[id] = shared;
      auto track = model::Track::create(100 + t, "T", model::TrackKind::Audio, model::ChannelFormat::Kind::Stereo, {});
      model::Clip clip;
      clip.id = 1000 + t;
      clip.start = 0;
      clip.length = std::int64_t(frames);
      clip.content = model::content::Audio{id, 0};
      track.playlists[0].clips.push_back(clip);
      session.tracks.emplace_back(std::move(track));
    }
  }

  Channels render(std::size_t workers) const {
    // The count is set for the whole process, so it goes back to 0 once the render is done.
    set_worker_count(workers);
    OfflineRender render(session, OfflineRender::Kind::Main, 0, 0, std::int64_t(length), 1024);
    Channels out(render.channel_count());
    // 15111 frames are 14 blocks of 1024 and one of 775, so only the first block->frames samples
    // of a block are copied.
    while (auto block = render.next(session))
      for (std::size_t c = 0; c < out.size(); ++c)
        out[c].insert(out[c].end(), block->channels[c].begin(),
                      block->channels[c].begin() + std::ptrdiff_t(block->frames));
    set_worker_count(0);
    return out;
  }

  // The sum, sample by sample, in double precision.
  Channels reference() const {
    Channels out(2, std::vector<float>(length, 0.0f));
    for (std::size_t c = 0; c < 2; ++c)
      for (std::size_t i = 0; i < length; ++i) {
        // Summing in double and rounding once at the end keeps the rounding error of 64 float
        // additions out of the reference.
        double sum = 0.0;
        for (const auto& s : sources)
          if (i < s->channels[c].size()) sum += s->channels[c][i];
        out[c][i] = float(sum);
      }
    return out;
  }
};

const Mix& mix() {
  // Built at first use and then shared by the tests, which get it const and so cannot change it
  // for each other.
  static const Mix m;
  return m;
}

void expect_close(const Channels& got, const Channels& want, float tolerance) {
  // A failed assertion here returns from this helper only; the calling test goes on.
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t c = 0; c < got.size(); ++c) {
    ASSERT_EQ(got[c].size(), want[c].size()) << c;
    // Only the largest difference of a channel is reported, not one failure for each sample.
    float worst = 0.0f;
    std::size_t at = 0;
    for (std::size_t i = 0; i < got[c].size(); ++i)
      if (const float d = std::fabs(got[c][i] - want[c][i]); d > worst) worst = d, at = i;
    EXPECT_LE(worst, tolerance) << "channel " << c << " frame " << at;
  }
}

TEST(MixSum, PoolAndSerialRendersAreIdenticalAndEqualTheReference) {
  const Channels serial = mix().render(1);
  const Channels pool = mix().render(4);
  // The renders must match bit for bit; only the reference, which rounds differently, gets a
  // tolerance.
  EXPECT_EQ(serial, pool);
  expect_close(serial, mix().reference(), 1e-6f);
}

TEST(MixSum, EqualsSoxMix) {
  const auto sox = find_tool("sox");
  if (!sox) GTEST_SKIP() << "sox is not installed: the mix is not compared with sox -m";
  // The process id keeps test runs at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() / ("mix_sum_test." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> args = {"-m"};
  for (std::size_t t = 0; t < kTracks; ++t) {
    const auto& src = *mix().sources[t];
    std::vector<float> interleaved(src.frames() * 2);
    for (std::size_t i = 0; i < src.frames(); ++i) {
      interleaved[2 * i] = src.channels[0][i];
      interleaved[2 * i + 1] = src.channels[1][i];
    }
    const auto raw = dir / ("t" + std::to_string(t) + ".f32");
    const auto wav = dir / ("t" + std::to_string(t) + ".wav");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before sox reads it.
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(interleaved.data()), std::streamsize(interleaved.size() * 4));
    // Raw samples have no header, so sox must be told their type, rate and channels.
    ASSERT_TRUE(run_tool(
        *sox, {"-t", "f32", "-r", "48000", "-c", "2", raw.string(), "-e", "floating-point", "-b", "32", wav.string()}));
    // By default sox -m scales each of n inputs by 1/n, here 1/64; an explicit volume of 1 makes
    // it a plain sum.
    args.insert(args.end(), {"-v", "1", wav.string()});
  }
  args.insert(args.end(), {"-t", "f32", "-"});
  const auto out = run_tool(*sox, args);
  // Removed before the result is checked, so a failed mix leaves no files behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE(out.has_value());
  // A frame is two floats of four bytes, left then right.
  const std::size_t frames = out->size() / 8;
  Channels from_sox(2, std::vector<float>(frames));
  for (std::size_t i = 0; i < frames; ++i) {
    std::memcpy(&from_sox[0][i], out->data() + 8 * i, 4);
    std::memcpy(&from_sox[1][i], out->data() + 8 * i + 4, 4);
  }
  expect_close(mix().render(0), from_sox, 1e-6f);
}

}  // namespace mix_sum_test
}  // namespace
}  // namespace dravelin::mix
