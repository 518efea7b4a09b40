/*
 * Runs the room and plate reverbs through their public calls: parameters are set, prepare fixes
 * the rate and channel count, and run_blocks replaces a planar signal with the processed one.
 * Decay is judged from impulse responses, which measured_t60 filters and turns into a time, while
 * mix, width and reset are judged by comparing processed noise or constants. Parameters are set
 * before prepare where a test needs them in force from the first sample, and afterwards where the
 * change itself is under test.
 */
#include "dsp/reverb.hpp"

#include "dsp_inst_test_support.hpp"

#include <gtest/gtest.h>

#include <random>

namespace dravelin::dsp {
namespace {

using testing::make_planar;
using testing::Planar;
using testing::run_blocks;

std::unique_ptr<Reverb> make(bool plate) { return plate ? Reverb::make_plate() : Reverb::make_room(); }

// The fixed seed repeats the same noise on each run. One generator fills the channels in turn, so
// they carry different samples and a stereo input has a side signal as well as a mid one.
Planar planar_noise(std::size_t channels, std::size_t frames, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> d(-0.5f, 0.5f);
  Planar p = make_planar(channels, frames);
  for (auto& c : p)
    for (auto& v : c) v = d(rng);
  return p;
}

// Reverberation time from the energy decay curve of an impulse response
// taken through a fourth-order filter: the backward-integrated energy, the
// time it takes to fall from -5 to -35 dB, extrapolated to 60 dB. The
// set decay time holds at low frequencies; higher up the damping and the
// interpolated reads of the lines shorten it.
double measured_t60(Planar ir, double rate, FilterKind band = FilterKind::LowPass, float band_hz = 1000.0f) {
  // The response is the function's own copy, so filtering it in place leaves the caller's intact
  // for a second measurement. The two sections share one design but keep separate state, which
  // starts afresh for each channel.
  for (auto& c : ir) {
    FilterSection a, b;
    a.set(design_biquad(band, band_hz, 0.70710677f, 0.0f, float(rate)));
    b.set(a.c);
    for (auto& v : c) v = b.run(a.run(v));
  }
  const std::size_t n = ir[0].size();
  // The extra last entry stays zero, so the backward sum can read edc[i + 1] at the final sample.
  std::vector<double> edc(n + 1, 0.0);
  for (std::size_t i = n; i-- > 0;) {
    double e = 0.0;
    for (const auto& c : ir) e += double(c[i]) * c[i];
    edc[i] = edc[i + 1] + e;
  }
  const double total = edc[0];
  std::size_t i5 = 0, i35 = 0;
  // The curve starts at 0 dB and never rises, so the first crossing of each level is the one
  // wanted. A silent response gives 0 / 0, a NaN that fails both comparisons and leaves both
  // indices at 0.
  for (std::size_t i = 0; i < n; ++i) {
    const double level = 10.0 * std::log10(edc[i] / total);
    if (i5 == 0 && level <= -5.0) i5 = i;
    if (level <= -35.0) {
      i35 = i;
      break;
    }
  }
  // Index 0 can mean not found because the level there is 0 dB.
  if (i5 == 0 || i35 == 0) return 0.0;
  // The 30 dB span is doubled to reach 60 dB. An ideal 1 s decay at 48 kHz crosses -5 dB at sample
  // 4000 and -35 dB at 28000, giving 2 x 24000 / 48000 = 1 s.
  return 2.0 * double(i35 - i5) / rate;
}

struct DecayCase {
  bool plate;
  float decay_s;
};

class ReverbDecay : public ::testing::TestWithParam<DecayCase> {};

TEST_P(ReverbDecay, ImpulseDecaysInTheSetTime) {
  const auto [plate, decay] = GetParam();
  auto r = make(plate);
  // Fully wet, because a dry impulse would add its energy at the first sample and pull the start
  // of the decay curve up.
  r->set_param("mix", 100.0f);
  r->set_param("pre_delay", 0.0f);
  r->set_param("decay", decay);
  r->set_param("damping", 20000.0f);
  r->prepare(256, 2, 48000.0f);

  // An ideal decay falls 90 dB in 1.5 times its set time, so the -35 dB point lies well inside the
  // response and the cut-off tail holds little energy. A decay of 0.5 s gives about 50400 frames.
  Planar ir = make_planar(2, std::size_t(48000.0 * (1.5 * decay + 0.3)));
  ir[0][0] = 1.0f;
  ir[1][0] = 1.0f;
  run_blocks(*r, ir, 256);

  const double t60 = measured_t60(ir, 48000.0);
  EXPECT_NEAR(t60, decay, 0.06 * decay) << (plate ? "plate" : "room") << " decay " << decay;
}

INSTANTIATE_TEST_SUITE_P(Designs, ReverbDecay,
                         ::testing::Values(DecayCase{false, 0.5f}, DecayCase{false, 1.2f}, DecayCase{false, 3.0f},
                                           DecayCase{true, 0.8f}, DecayCase{true, 2.5f}));

TEST(Reverb, LongerDecayRingsLonger) {
  // The decay control must move the measured time, not just sit near a default.
  double previous = 0.0;
  // The starting value of 0 makes the first pass demand a nonzero time. After that the set decay
  // grows 2.5 and then 2 times, so the factor of 1.5 leaves room for measuring error.
  for (float decay : {0.4f, 1.0f, 2.0f}) {
    auto r = Reverb::make_room();
    r->set_param("mix", 100.0f);
    r->set_param("decay", decay);
    r->prepare(256, 2, 48000.0f);
    Planar ir = make_planar(2, std::size_t(48000.0 * (1.5 * decay + 0.3)));
    ir[0][0] = 1.0f;
    run_blocks(*r, ir, 512);
    const double t60 = measured_t60(ir, 48000.0);
    EXPECT_GT(t60, previous * 1.5) << decay;
    previous = t60;
  }
}

TEST(Reverb, DampingShortensTheHighFrequencyDecay) {
  const auto high_t60 = [](float damping) {
    auto r = Reverb::make_room();
    r->set_param("mix", 100.0f);
    r->set_param("decay", 2.0f);
    r->set_param("damping", damping);
    r->prepare(256, 2, 48000.0f);
    Planar ir = make_planar(2, 48000 * 3);
    ir[0][0] = 1.0f;
    run_blocks(*r, ir, 256);
    // Both times come from the same response: the part above 5 kHz first, then the default band
    // below 1 kHz.
    return std::pair{measured_t60(ir, 48000.0, FilterKind::HighPass, 5000.0f), measured_t60(ir, 48000.0)};
  };
  const auto [bright_high, bright_low] = high_t60(20000.0f);
  const auto [dark_high, dark_low] = high_t60(1500.0f);
  // The dark setting must be short against the bright one and against its own low end. The last
  // check rules out damping that merely shortens the whole decay.
  EXPECT_LT(dark_high, 0.5 * bright_high);
  EXPECT_LT(dark_high, 0.5 * dark_low);
  EXPECT_GT(dark_low, 0.7 * bright_low) << "the low end keeps its decay";
}

TEST(Reverb, DiffuserLengthsAt48k) {
  struct Case {
    bool plate;
    std::array<std::size_t, 8> lengths;
  };
  const Case cases[] = {
      {false, {226, 172, 611, 446, 242, 184, 654, 478}},
      {true, {150, 204, 380, 541, 160, 219, 407, 580}},
  };
  for (const auto& c : cases) {
    auto r = make(c.plate);
    EXPECT_EQ(r->diffuser_length(0), 0u) << "nothing is allocated before prepare";
    r->prepare(512, 2, 48000.0f);
    for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(r->diffuser_length(i), c.lengths[i]) << c.plate << " diffuser " << i;
  }
}

TEST(Reverb, InfoAndTail) {
  auto room = Reverb::make_room();
  auto plate = Reverb::make_plate();
  EXPECT_EQ(room->info().id, "room_reverb");
  EXPECT_EQ(plate->info().id, "plate_reverb");
  room->prepare(256, 2, 48000.0f);
  plate->prepare(256, 2, 48000.0f);
  // (pre-delay + 1.3 decay + 0.1 s) x rate at the defaults.
  EXPECT_EQ(plate->tail(), 161760u);
  // 80160 samples are 1.67 s, which leaves 1.57 s for the pre-delay and 1.3 decays; the plate's
  // 161760 are 3.37 s and leave 3.27 s.
  EXPECT_EQ(room->tail(), 80160u);
  plate->set_param("pre_delay", 250.0f);
  plate->set_param("decay", 20.0f);
  // The tail follows set_param at once, with no new prepare or block. Adding 0.5 rounds the
  // product, 1264800, before the cast truncates it.
  EXPECT_EQ(plate->tail(), std::size_t((0.25 + 26.0 + 0.1) * 48000.0 + 0.5));
}

TEST(Reverb, MixZeroPassesTheInputUnchanged) {
  auto r = Reverb::make_plate();
  r->set_param("mix", 0.0f);
  r->prepare(256, 2, 48000.0f);
  const Planar in = planar_noise(2, 4096, 1);
  Planar out = in;
  run_blocks(*r, out, 256);
  // Exact equality also shows that the dry path adds no delay and that the mix does not glide up
  // from another value after prepare.
  EXPECT_EQ(out, in);
}

TEST(Reverb, MixRampsWithoutJump) {
  auto r = Reverb::make_room();
  r->set_param("mix", 0.0f);
  r->prepare(256, 1, 48000.0f);
  Planar sig = make_planar(1, 48000, 0.5f);
  run_blocks(*r, sig, 256);
  r->set_param("mix", 100.0f);
  Planar step = make_planar(1, 48000, 0.5f);
  // 30 ms is 1440 samples, so one step moves the mix by about 1/1440 and takes the dry part from
  // 0.5 to roughly 0.4997.
  run_blocks(*r, step, 256);
  // The dry share falls with a 30 ms time constant: after one sample the
  // output is still almost all dry.
  EXPECT_NEAR(step[0][0], 0.5f, 0.01f);
}

TEST(Reverb, WidthZeroGivesTheSameWetSignalOnBothSides) {
  auto r = Reverb::make_room();
  r->set_param("mix", 100.0f);
  r->set_param("width", 0.0f);
  r->prepare(256, 2, 48000.0f);
  Planar sig = planar_noise(2, 8192, 2);
  run_blocks(*r, sig, 256);
  EXPECT_EQ(sig[0], sig[1]);
  // Two silent channels would also be equal, so the level is checked too.
  EXPECT_GT(testing::rms(sig[0]), 0.01);
}

TEST(Reverb, WidthWidensTheStereoImage) {
  const auto side_ratio = [](float width) {
    auto r = Reverb::make_room();
    r->set_param("mix", 100.0f);
    r->set_param("width", width);
    r->prepare(256, 2, 48000.0f);
    Planar sig = planar_noise(2, 24000, 3);
    run_blocks(*r, sig, 256);
    std::vector<float> side(sig[0].size());
    for (std::size_t i = 0; i < side.size(); ++i) side[i] = sig[0][i] - sig[1][i];
    // Dividing by the left channel's level keeps a plain change in loudness from passing as a
    // wider image.
    return testing::rms(side) / testing::rms(sig[0]);
  };
  EXPECT_LT(side_ratio(30.0f), side_ratio(100.0f));
}

TEST(Reverb, MonoUsesTheMidSignal) {
  // One channel: the output is the mid signal, which is what a stereo
  // reverb at width 0 gives for the same input on both channels.
  auto mono = Reverb::make_plate();
  auto stereo = Reverb::make_plate();
  for (auto* r : {mono.get(), stereo.get()}) {
    r->set_param("mix", 60.0f);
    r->set_param("width", 0.0f);
  }
  mono->prepare(256, 1, 48000.0f);
  stereo->prepare(256, 2, 48000.0f);
  Planar m = planar_noise(1, 6000, 4);
  // The copy must be taken before the mono run overwrites m. With equal channels the mid signal is
  // the input itself, which is why the results can match exactly.
  Planar s = {m[0], m[0]};
  run_blocks(*mono, m, 300);
  run_blocks(*stereo, s, 300);
  EXPECT_EQ(m[0], s[0]);
}

TEST(Reverb, ResetThenSilenceGivesExactSilence) {
  auto r = Reverb::make_room();
  r->prepare(256, 2, 48000.0f);
  Planar sig = planar_noise(2, 8192, 5);
  run_blocks(*r, sig, 256);
  // The noise leaves the delay lines full. The next input is silent, so a nonzero sample after
  // this call could come only from state that reset kept.
  r->reset();
  Planar quiet = make_planar(2, 8192);
  run_blocks(*r, quiet, 256);
  for (const auto& c : quiet)
    for (float v : c) ASSERT_EQ(v, 0.0f);
}

TEST(Reverb, DecayGainsStayBelowUnity) {
  auto r = Reverb::make_plate();
  r->set_param("decay", 20.0f);
  r->set_param("size", 100.0f);
  r->prepare(256, 2, 48000.0f);
  // A gain of 1 or more would stop the feedback from dying away. To lose 60 dB in the set time a
  // line needs 10^(-3 x length / (decay x rate)): 4800 samples at 20 s give about 0.966, but at
  // 0.1 s only 0.001.
  for (std::size_t k = 0; k < 8; ++k) {
    EXPECT_GT(r->decay_gain(k), 0.9f);
    EXPECT_LE(r->decay_gain(k), 0.9999f);
  }
  r->set_param("decay", 0.1f);
  for (std::size_t k = 1; k < 8; ++k) EXPECT_LT(r->decay_gain(k), r->decay_gain(k - 1)) << "longer lines lose more";
}

TEST(Reverb, PreDelayHoldsBackTheWetSignal) {
  const auto onset = [](float pre_delay_ms) {
    auto r = Reverb::make_room();
    r->set_param("mix", 100.0f);
    r->set_param("pre_delay", pre_delay_ms);
    r->prepare(256, 2, 48000.0f);
    Planar ir = make_planar(2, 24000);
    ir[0][0] = 1.0f;
    run_blocks(*r, ir, 256);
    // The first sample above the threshold on either side counts as the onset; a silent response
    // returns its full length. Subtracting the onset at zero pre-delay removes the reverb's own
    // first arrival.
    for (std::size_t i = 0; i < ir[0].size(); ++i)
      if (std::fabs(ir[0][i]) > 1e-6f || std::fabs(ir[1][i]) > 1e-6f) return i;
    return ir[0].size();
  };
  const std::size_t base = onset(0.0f);
  // 100 ms later, give or take the one-sample offset of the fractional read.
  EXPECT_NEAR(double(onset(100.0f)), double(base + 4800), 2.0);
}

TEST(Reverb, NonFiniteInputIsReadAsSilence) {
  auto r = Reverb::make_room();
  r->prepare(256, 2, 48000.0f);
  Planar sig = make_planar(2, 2048);
  // The two bad samples sit on different channels and frames, so each kind arrives alone. Without
  // the replacement, a NaN that entered the feedback would keep circulating.
  sig[0][10] = std::numeric_limits<float>::quiet_NaN();
  sig[1][20] = std::numeric_limits<float>::infinity();
  run_blocks(*r, sig, 256);
  for (const auto& c : sig)
    for (float v : c) ASSERT_EQ(v, 0.0f);
}

TEST(Reverb, SizeChangeKeepsTheOutputFinite) {
  auto r = Reverb::make_plate();
  r->set_param("mix", 100.0f);
  r->prepare(128, 2, 48000.0f);
  Planar sig = planar_noise(2, 48000, 6);
  for (std::size_t start = 0; start < 48000; start += 128) {
    // Each block raises the size by 3.125, from 0 to 96.875 over 32 blocks, and then drops it back
    // to 0, so both small steps and a large jump are covered. 48000 is exactly 375 blocks, which
    // keeps the slices in range.
    r->set_param("size", float(start % 4096) / 40.96f);
    Planar block = {
        std::vector<float>(sig[0].begin() + std::ptrdiff_t(start), sig[0].begin() + std::ptrdiff_t(start + 128)),
        std::vector<float>(sig[1].begin() + std::ptrdiff_t(start), sig[1].begin() + std::ptrdiff_t(start + 128))};
    r->process(block, 128);
    for (const auto& c : block)
      for (float v : c) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f);
  }
}

}  // namespace
}  // namespace dravelin::dsp
