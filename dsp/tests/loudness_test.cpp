// The loudness and true-peak meter: the EBU test signals (generated here),
// the channel weights of each layout, the gates, bad input, and a cross
// check against ffmpeg's ebur128 filter when ffmpeg is installed.

#include "dsp/loudness.hpp"

#include "dsp/blocks.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <map>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace dravelin::dsp {
namespace {

using model::ChannelFormat;
using test_values::kRate;
constexpr float kOff = -std::numeric_limits<float>::infinity();
using test_values::kNaN;
using Buffers = std::vector<std::vector<float>>;

// A stretch of 1 kHz sine at a peak level per channel (kOff: silent).
struct Segment {
  double seconds;
  std::vector<float> dbfs;
};

// Feeds the segments to the meter in 100 ms pushes, the sine's phase running
// on across segments; calls `after_push` after each push.
template <class F>
void feed(LoudnessMeter& meter, const std::vector<Segment>& segments, F after_push, double hz = 1000.0) {
  const std::size_t chunk = 4800;
  std::size_t n = 0;
  for (const Segment& seg : segments) {
    auto left = std::size_t(std::llround(seg.seconds * kRate));
    while (left > 0) {
      const std::size_t frames = std::min(chunk, left);
      std::vector<double> wave(frames);
      for (std::size_t i = 0; i < frames; ++i) wave[i] = std::sin(2.0 * std::numbers::pi * hz * double(n + i) / kRate);
      Buffers block(seg.dbfs.size(), std::vector<float>(frames));
      for (std::size_t c = 0; c < seg.dbfs.size(); ++c) {
        const double a = std::pow(10.0, double(seg.dbfs[c]) / 20.0);
        for (std::size_t i = 0; i < frames; ++i) block[c][i] = float(a * wave[i]);
      }
      meter.push(block, frames);
      n += frames;
      after_push(n);
      left -= frames;
    }
  }
}

float integrated_of(const ChannelFormat& layout, const std::vector<Segment>& segments, double hz = 1000.0) {
  LoudnessMeter meter(layout.channels(), kRate, layout);
  feed(
      meter, segments, [](std::size_t) {}, hz);
  return meter.integrated();
}

float to_db(float linear) { return 20.0f * std::log10(linear); }

TEST(LoudnessMeter, EbuLoudnessTestSignals) {
  struct Case {
    const char* name;
    ChannelFormat layout;
    std::vector<Segment> segments;
    float expected;
  };
  const float s = -28, c = -24, sur = -30;
  const Case cases[] = {
      {"1: -23 dBFS", ChannelFormat::Stereo, {{20, {-23, -23}}}, -23},
      {"2: -33 dBFS", ChannelFormat::Stereo, {{20, {-33, -33}}}, -33},
      {"3: relative gate", ChannelFormat::Stereo, {{10, {-36, -36}}, {60, {-23, -23}}, {10, {-36, -36}}}, -23},
      {"4: both gates",
       ChannelFormat::Stereo,
       {{10, {-72, -72}}, {10, {-36, -36}}, {60, {-23, -23}}, {10, {-36, -36}}, {10, {-72, -72}}},
       -23},
      {"5: level steps", ChannelFormat::Stereo, {{20, {-26, -26}}, {20.1, {-20, -20}}, {20, {-26, -26}}}, -23},
      {"6: 5.1", ChannelFormat::Surround51, {{20, {s, s, c, kOff, sur, sur}}}, -23},
      // The same programme in the other layouts that carry those speakers.
      {"6 as 5.0", ChannelFormat::Surround50, {{20, {s, s, c, sur, sur}}}, -23},
      {"6 as 6.0, Cs silent", ChannelFormat::Surround60, {{20, {s, s, c, sur, sur, kOff}}}, -23},
      {"6 as 5.1.2, heights silent", ChannelFormat::Atmos512, {{20, {s, s, c, kOff, sur, sur, kOff, kOff}}}, -23},
      // 7.1 (L R C LFE Lrs Rrs Lss Rss): the side pair weighs like 5.1's
      // surrounds, the rear pair 1, and a loud LFE counts for nothing.
      {"7.1", ChannelFormat::Surround71, {{20, {s, s, c, 0, kOff, kOff, sur, sur}}}, -23},
      {"7.1 rear pair", ChannelFormat::Surround71, {{20, {s, s, c, 0, -28.5f, -28.5f, kOff, kOff}}}, -23},
  };
  for (const Case& k : cases) EXPECT_NEAR(integrated_of(k.layout, k.segments), k.expected, 0.1) << k.name;
}

TEST(LoudnessMeter, EbuShortTermTestSignals) {
  // Case 9: 1.34 s at -20 dBFS and 1.66 s at -30 dBFS, five times: every 3 s
  // window holds the same energy, so the short-term loudness stays at -23.
  std::vector<Segment> bursts;
  for (int i = 0; i < 5; ++i) {
    bursts.push_back({1.34, {-20, -20}});
    bursts.push_back({1.66, {-30, -30}});
  }
  LoudnessMeter meter(2, kRate, ChannelFormat::Stereo);
  int readings = 0;
  feed(meter, bursts, [&](std::size_t n) {
    const double elapsed = double(n) / kRate;
    const float st = meter.short_term();
    if (elapsed < 3.0) {
      EXPECT_EQ(st, kSilenceDb) << "before 3 s, at " << elapsed;
    } else {
      EXPECT_NEAR(st, -23.0f, 0.1f) << "at " << elapsed;
      ++readings;
    }
  });
  EXPECT_GE(readings, 120);

  // Case 1's steady tone reads -23 short-term as well as integrated.
  LoudnessMeter steady(2, kRate, ChannelFormat::Stereo);
  feed(steady, {{20, {-23, -23}}}, [](std::size_t) {});
  EXPECT_NEAR(steady.short_term(), -23.0f, 0.1f);
}

// A sine at a fraction of the rate and a phase, scaled to a true peak, with
// a 10 ms raised-cosine fade-in (an abrupt start rings in any interpolator).
std::vector<float> tone(double cycles_per_sample, double phase_deg, double peak_dbtp, std::size_t n) {
  std::vector<float> x(n);
  const double a = std::pow(10.0, peak_dbtp / 20.0);
  const std::size_t fade = 480;
  for (std::size_t i = 0; i < n; ++i) {
    const double g = i < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * double(i) / double(fade)) : 1.0;
    x[i] =
        float(g * a *
              std::sin(2.0 * std::numbers::pi * cycles_per_sample * double(i) + phase_deg * std::numbers::pi / 180.0));
  }
  return x;
}

TEST(LoudnessMeter, EbuTruePeakTestSignals) {
  // Cases 15 to 19: tones at rate / 4, / 6 and / 8 whose peaks fall between
  // samples; a 4x meter must read within +0.2 / -0.4 dB of the true peak.
  struct Case {
    const char* name;
    double cycles;
    double phase;
    double dbtp;
  };
  const Case cases[] = {
      {"15: fs/4, 0 deg", 0.25, 0, -6},           {"16: fs/4, 45 deg", 0.25, 45, -6},
      {"17: fs/6, 60 deg", 1.0 / 6, 60, -6},      {"18: fs/8, 67.5 deg", 0.125, 67.5, -6},
      {"19: fs/4, 45 deg, +3 dBTP", 0.25, 45, 3},
  };
  for (const Case& k : cases) {
    LoudnessMeter meter(1, kRate, ChannelFormat::Mono);
    const Buffers x = {tone(k.cycles, k.phase, k.dbtp, 48000)};
    meter.push(x, 48000);
    const float tp = to_db(meter.true_peak());
    EXPECT_LE(tp, k.dbtp + 0.2) << k.name;
    EXPECT_GE(tp, k.dbtp - 0.4) << k.name;
  }
}

TEST(LoudnessMeter, LevelsOfASine) {
  const std::vector<Segment> one = {{5, {0, kOff}}}, both = {{5, {0, 0}}};
  EXPECT_NEAR(integrated_of(ChannelFormat::Stereo, one, 997), -3.0, 0.1);
  EXPECT_NEAR(integrated_of(ChannelFormat::Stereo, both, 997), 0.0, 0.1);
  // Far above full scale: past +20 LUFS every block lands in the last bin of
  // the histogram, whose mean still passes the relative gate.
  for (const float db : {19.0f, 25.0f, 30.0f, 45.0f, 80.0f})
    EXPECT_NEAR(integrated_of(ChannelFormat::Stereo, {{5, {db, db}}}, 997), db, 0.1) << db;
  // A quiet stretch beside a very loud one is still gated out.
  EXPECT_NEAR(integrated_of(ChannelFormat::Stereo, {{5, {40, 40}}, {5, {-10, -10}}}, 997), 40.0, 0.2);
}

TEST(LoudnessMeter, SilenceAndShortInputReadSilence) {
  LoudnessMeter silent(2, kRate, ChannelFormat::Stereo);
  const Buffers zeros(2, std::vector<float>(48000 * 3, 0.0f));
  silent.push(zeros, zeros[0].size());
  EXPECT_EQ(silent.integrated(), kSilenceDb);
  EXPECT_EQ(silent.short_term(), kSilenceDb);
  EXPECT_EQ(silent.true_peak(), 0.0f);

  // 399 ms of a loud tone: three blocks close, no gating block.
  LoudnessMeter brief(2, kRate, ChannelFormat::Stereo);
  feed(brief, {{0.399, {0, 0}}}, [](std::size_t) {});
  EXPECT_EQ(brief.integrated(), kSilenceDb);
  feed(brief, {{0.001, {0, 0}}}, [](std::size_t) {});
  EXPECT_GT(brief.integrated(), -5.0f);
}

TEST(LoudnessMeter, QuietSignalsFallBelowTheAbsoluteGate) {
  EXPECT_EQ(integrated_of(ChannelFormat::Stereo, {{5, {-80, -80}}}), kSilenceDb);
  EXPECT_NEAR(integrated_of(ChannelFormat::Stereo, {{5, {-60, -60}}}), -60.0f, 0.1f);
}

TEST(LoudnessMeter, ChannelWeightsFollowTheLayout) {
  struct Case {
    ChannelFormat layout;
    std::vector<float> weights;
  };
  const float s = 1.41f;
  const Case cases[] = {
      {ChannelFormat::Stereo, {1, 1}},
      {ChannelFormat::Surround51, {1, 1, 1, 0, s, s}},
      {ChannelFormat::Surround60, {1, 1, 1, s, s, 1}},  // L R C Ls Rs Cs: no LFE
      {ChannelFormat::Surround61, {1, 1, 1, 0, s, s, 1}},
      {ChannelFormat::Surround71, {1, 1, 1, 0, 1, 1, s, s}},  // rear pair at 150 degrees
      {ChannelFormat::Sdds71, {1, 1, 1, 0, s, s, 1, 1}},
      {ChannelFormat::Atmos714, {1, 1, 1, 0, 1, 1, s, s, 1, 1, 1, 1}},
      {ChannelFormat::Atmos916, {1, 1, 1, 0, 1, 1, s, s, s, s, 1, 1, 1, 1, 1, 1}},
      {ChannelFormat::ambisonics(1), {1, 1, 1, 1}},
  };
  for (const Case& k : cases) {
    LoudnessMeter meter(k.layout.channels(), kRate, k.layout);
    ASSERT_EQ(meter.channels(), k.weights.size()) << k.layout.label();
    for (std::size_t c = 0; c < k.weights.size(); ++c)
      EXPECT_EQ(meter.weight(c), k.weights[c]) << k.layout.label() << " " << c;
  }
  // More channels than the layout names: the extra ones weigh 1.
  LoudnessMeter wide(4, kRate, ChannelFormat::Stereo);
  EXPECT_EQ(wide.weight(3), 1.0f);
}

TEST(LoudnessMeter, SixChannelLayoutsMeasureByTheirSpeakers) {
  // The fourth channel is the LFE of 5.1 but the left surround of 6.0; the
  // sixth is a surround of 5.1 but the (front-weighted) centre surround of 6.0.
  auto on_channel = [](const ChannelFormat& layout, std::size_t channel) {
    std::vector<float> levels(layout.channels(), kOff);
    levels[channel] = -20;
    return integrated_of(layout, {{5, levels}});
  };
  const float front51 = on_channel(ChannelFormat::Surround51, 0);
  EXPECT_EQ(on_channel(ChannelFormat::Surround51, 3), kSilenceDb);
  EXPECT_NEAR(on_channel(ChannelFormat::Surround51, 4) - front51, 1.49, 0.02);
  EXPECT_NEAR(on_channel(ChannelFormat::Surround60, 3) - front51, 1.49, 0.02);
  EXPECT_NEAR(on_channel(ChannelFormat::Surround60, 5) - front51, 0.0, 0.02);
  EXPECT_EQ(on_channel(ChannelFormat::Surround71, 3), kSilenceDb);
  EXPECT_EQ(on_channel(ChannelFormat::Atmos714, 3), kSilenceDb);
}

TEST(LoudnessMeter, RatesAndChannelCountsAreSanitised) {
  struct Case {
    float rate;
    float kept;
  };
  const Case cases[] = {
      {500, 48000},    {0, 48000},    {kNaN, 48000}, {-44100, 48000}, {std::numeric_limits<float>::infinity(), 48000},
      {2e6f, 1536000}, {44100, 44100}};
  for (const Case& k : cases) {
    const LoudnessMeter m(2, k.rate, ChannelFormat::Stereo);
    EXPECT_EQ(m.sample_rate(), k.kept) << k.rate;
  }
  EXPECT_EQ(LoudnessMeter(2, 44100, ChannelFormat::Stereo).block_length(), 4410u);
  EXPECT_EQ(LoudnessMeter(2, 1000, ChannelFormat::Stereo).block_length(), 100u);
  EXPECT_EQ(LoudnessMeter(0, kRate, ChannelFormat::Mono).channels(), 1u);
  EXPECT_EQ(LoudnessMeter(100, kRate, ChannelFormat::ambisonics(7)).channels(), 64u);

  // The K-weighting follows the rate: a 1 kHz tone measures the same at
  // 44.1 kHz as at 48 kHz.
  auto tone_at = [](float rate) {
    LoudnessMeter m(1, rate, ChannelFormat::Mono);
    Buffers x(1, std::vector<float>(std::size_t(rate) * 3));
    for (std::size_t i = 0; i < x[0].size(); ++i)
      x[0][i] = float(0.1 * std::sin(2 * std::numbers::pi * 1000 * double(i) / rate));
    m.push(x, x[0].size());
    return m.integrated();
  };
  EXPECT_NEAR(tone_at(44100), tone_at(48000), 0.02);
  EXPECT_NEAR(tone_at(96000), tone_at(48000), 0.02);
}

TEST(LoudnessMeter, NonFiniteSamplesCountAsSilence) {
  std::vector<float> clean = tone(1000.0 / 48000, 0, -10, 96000);
  std::vector<float> dirty = clean;
  for (std::size_t i : {100u, 5000u, 5001u, 70000u}) {
    clean[i] = 0.0f;
    dirty[i] = i == 5000 ? std::numeric_limits<float>::infinity() : kNaN;
  }
  LoudnessMeter a(1, kRate, ChannelFormat::Mono), b(1, kRate, ChannelFormat::Mono);
  a.push(Buffers{clean}, clean.size());
  b.push(Buffers{dirty}, dirty.size());
  EXPECT_EQ(a.integrated(), b.integrated());
  EXPECT_EQ(a.true_peak(), b.true_peak());
  EXPECT_TRUE(std::isfinite(b.integrated()));
}

// Finite samples so large that the weighting filters overflow are no
// measurement (NaN, reported as null), never silence; a square a little
// above full scale is measured, 20 dB per decade above a full-scale one.
TEST(LoudnessMeter, LevelsThatOverflowTheFiltersAreNoMeasurement) {
  const auto square = [](float level) {
    LoudnessMeter m(2, kRate, ChannelFormat::Stereo);
    std::vector<float> x(48000);
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i / 24) % 2 == 0 ? level : -level;
    m.push(Buffers{x, x}, x.size());
    return m;
  };
  const float full = square(1.0f).integrated();
  ASSERT_TRUE(std::isfinite(full));
  EXPECT_NEAR(square(10.0f).integrated(), full + 20.0f, 0.01f);
  for (const float level : {3e38f, std::numeric_limits<float>::max()})
    EXPECT_TRUE(std::isnan(square(level).integrated())) << level;
  // One overflowing sample in a quiet tone spoils the whole measurement.
  LoudnessMeter spoilt(1, kRate, ChannelFormat::Mono);
  std::vector<float> t = tone(1000.0 / 48000, 0, -20, 96000);
  t[50000] = 3e38f;
  spoilt.push(Buffers{t}, t.size());
  EXPECT_TRUE(std::isnan(spoilt.integrated()));
}

TEST(LoudnessMeter, PushTakesTheChannelsAndFramesItHas) {
  // Fewer channels than the meter: only those are fed.
  LoudnessMeter partial(2, kRate, ChannelFormat::Stereo);
  const Buffers left = {tone(1000.0 / 48000, 0, 0, 48000 * 2)};
  partial.push(left, left[0].size());
  EXPECT_NEAR(partial.integrated(), -3.0, 0.1);

  // Channels of different lengths: the shortest decides; the frame count caps.
  LoudnessMeter uneven(2, kRate, ChannelFormat::Stereo), even(2, kRate, ChannelFormat::Stereo);
  Buffers x = {tone(0.02, 0, -6, 30000), tone(0.02, 0, -6, 20000)};
  uneven.push(x, 25000);
  x[0].resize(20000);
  even.push(x, 20000);
  const Buffers rest = {tone(0.02, 0, -6, 28000), tone(0.02, 0, -6, 28000)};
  uneven.push(rest, 28000);
  even.push(rest, 28000);
  EXPECT_EQ(uneven.integrated(), even.integrated());

  // Pushing in small pieces equals pushing at once.
  LoudnessMeter whole(1, kRate, ChannelFormat::Mono), pieces(1, kRate, ChannelFormat::Mono);
  const std::vector<float> sig = tone(0.013, 10, -12, 100000);
  whole.push(Buffers{sig}, sig.size());
  for (std::size_t at = 0; at < sig.size(); at += 777) {
    const std::vector<float> piece(sig.begin() + std::ptrdiff_t(at),
                                   sig.begin() + std::ptrdiff_t(std::min(sig.size(), at + 777)));
    const std::span<const float> view(piece);
    pieces.push(std::span<const std::span<const float>>(&view, 1), piece.size());
  }
  EXPECT_EQ(whole.integrated(), pieces.integrated());
  EXPECT_EQ(whole.true_peak(), pieces.true_peak());
}

TEST(LoudnessMeter, TruePeakIsAtLeastTheSamplePeak) {
  LoudnessMeter click(1, kRate, ChannelFormat::Mono);
  std::vector<float> x(1000, 0.0f);
  x[500] = 1.0f;
  click.push(Buffers{x}, x.size());
  EXPECT_GE(click.true_peak(), 1.0f);

  // A high tone whose samples all miss its peaks by 45 degrees.
  LoudnessMeter high(1, kRate, ChannelFormat::Mono);
  const std::vector<float> y = tone(0.25, 45, -1, 4800);
  float sample_peak = 0;
  for (float v : y) sample_peak = std::max(sample_peak, std::fabs(v));
  high.push(Buffers{y}, y.size());
  EXPECT_GT(high.true_peak(), sample_peak * 1.3f);
}

// --- Cross check against ffmpeg's ebur128 filter -------------------------

bool have_ffmpeg() {
  static const bool found = std::system("command -v ffmpeg >/dev/null 2>&1") == 0;
  return found;
}

// Integrated loudness, short-term loudness and true peak (linear) as the
// filter reports them at the end of the signal; nothing when ffmpeg fails.
struct Reading {
  double integrated, short_term, true_peak;
};
std::optional<Reading> ffmpeg_reading(const Buffers& x, const char* layout) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("dravelin_loudness_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream raw(dir / "signal.f32", std::ios::binary);
    for (std::size_t i = 0; i < x[0].size(); ++i)
      for (const auto& ch : x) raw.write(reinterpret_cast<const char*>(&ch[i]), sizeof(float));
  }
  const std::string cmd = "cd '" + dir.string() + "' && ffmpeg -hide_banner -nostats -loglevel error -y -f f32le " +
                          "-sample_rate 48000 -ch_layout " + layout +
                          " -i signal.f32 -af 'ebur128=metadata=1:peak=true,ametadata=mode=print:file=meta.txt' " +
                          "-f null - >/dev/null 2>&1";
  const int rc = std::system(cmd.c_str());
  std::map<std::string, double> last;
  std::ifstream meta(dir / "meta.txt");
  for (std::string line; std::getline(meta, line);)
    if (const auto eq = line.find('='); eq != std::string::npos && line.starts_with("lavfi.r128."))
      last[line.substr(11, eq - 11)] = std::atof(line.c_str() + eq + 1);
  fs::remove_all(dir);
  if (rc != 0 || !last.contains("I") || !last.contains("S") || !last.contains("true_peak")) return std::nullopt;
  return Reading{last["I"], last["S"], last["true_peak"]};
}

// A programme with gated and ungated passages: noise, a sweep, near-silence
// and a chord, each channel at its own level.
Buffers programme(std::size_t channels, std::uint32_t seed) {
  const std::size_t n = 48000 * 24;
  Buffers x(channels, std::vector<float>(n));
  std::uint32_t state = seed;
  auto noise = [&] {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return float(state >> 8) / 8388608.0f - 1.0f;
  };
  for (std::size_t c = 0; c < channels; ++c) {
    const double gain = std::pow(10.0, -double(c % 4) * 2.5 / 20.0);
    float lp = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const double t = double(i) / 48000.0;
      double v;
      if (t < 6) {
        lp = 0.7f * lp + 0.3f * noise();
        v = 0.25 * lp;
      } else if (t < 12) {
        v = 0.1 * std::sin(2 * std::numbers::pi * (50 * (t - 6) + 600 * (t - 6) * (t - 6)));
      } else if (t < 16) {
        v = 0.0005 * noise();
      } else {
        v = 0.2 * (std::sin(2 * std::numbers::pi * 220 * t) + 0.5 * std::sin(2 * std::numbers::pi * 3300 * t) +
                   0.3 * std::sin(2 * std::numbers::pi * 9000 * t + double(c)));
      }
      x[c][i] = float(gain * v);
    }
  }
  return x;
}

TEST(LoudnessMeter, AgreesWithFfmpeg) {
  if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
  struct Case {
    ChannelFormat layout;
    const char* ffmpeg_layout;
  };
  const Case cases[] = {
      {ChannelFormat::Mono, "mono"}, {ChannelFormat::Stereo, "stereo"}, {ChannelFormat::Surround51, "5.1"}};
  for (const Case& k : cases) {
    Buffers x = programme(k.layout.channels(), 7);
    if (k.layout == ChannelFormat::Surround51)
      for (float& v : x[3]) v *= 4.0f;  // a hot LFE, which neither meter counts
    const auto ref = ffmpeg_reading(x, k.ffmpeg_layout);
    ASSERT_TRUE(ref) << "ffmpeg failed on " << k.ffmpeg_layout;
    LoudnessMeter meter(x.size(), kRate, k.layout);
    for (std::size_t at = 0; at < x[0].size(); at += 1024) {
      std::vector<std::span<const float>> views;
      for (const auto& ch : x) views.emplace_back(ch.data() + at, std::min<std::size_t>(1024, ch.size() - at));
      meter.push(views, views[0].size());
    }
    EXPECT_NEAR(meter.integrated(), ref->integrated, 0.1) << k.ffmpeg_layout;
    EXPECT_NEAR(meter.short_term(), ref->short_term, 0.1) << k.ffmpeg_layout;
    EXPECT_NEAR(to_db(meter.true_peak()), 20 * std::log10(ref->true_peak), 0.2) << k.ffmpeg_layout;
  }
}

}  // namespace
}  // namespace dravelin::dsp
