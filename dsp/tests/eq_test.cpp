// The equalisers: their section builders, the response curve, and the
// processor's smoothing, switching and filtering.

#include "dsp/catalog.hpp"
#include "dsp/eq.hpp"
#include "dsp/factory.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace dravelin::dsp {
namespace {

using test_values::kNaN;
using Buffers = std::vector<std::vector<float>>;

// The values come out in the order of the builtin's parameter list, so an eq7 index constant picks
// the same parameter here as it does in the section builders.
std::vector<float> defaults_of(Builtin which) {
  std::vector<float> v;
  for (const auto& p : builtin_info(which).params) v.push_back(p.default_value);
  return v;
}

// Overwrites the defaults by index and does not clamp, so a test can hand the builder a raw value.
// An index must lie inside the parameter list, because it is used unchecked. If an index is given
// twice, the later value stays.
std::vector<float> seven(std::initializer_list<std::pair<std::size_t, float>> changes) {
  auto v = defaults_of(Builtin::Eq7Band);
  for (auto [i, x] : changes) v[i] = x;
  return v;
}

BiquadCoeffs id() { return BiquadCoeffs::identity(); }

TEST(EqSections, SevenBandDefaultsArePassThrough) {
  for (const auto& s : eq_seven_band_sections(defaults_of(Builtin::Eq7Band), 48000)) EXPECT_TRUE(s.is_identity());
  // Pass filters need their switch; bands need a gain above 0.0001 dB.
  const auto s = eq_seven_band_sections(seven({{eq7::kHpfFreq, 500}, {eq7::kMidGain, 0.00005f}}), 48000);
  for (const auto& x : s) EXPECT_TRUE(x.is_identity());
}

// A slope is rounded to the nearest choice: 0.4 builds the same filter as 0, 1.4 the same as 1 and
// 2.6 the same as 3. A slope of 7 and a NaN both come out as choice 1.
TEST(EqSections, PassFilterSlopes) {
  const float f = 200, r = 48000;
  using K = FilterKind;
  // The two stages expected for one slope; id() stands for a stage the slope does not need, which
  // must pass its input through.
  struct Case {
    float slope;
    BiquadCoeffs first, second;
  };
  // The Q values of a cascade multiply to 0.7071, which keeps the corner at -3 dB. For slope 3
  // that is 0.5412 * 1.3066 = 0.7071. For slope 2 the first-order stage gives 0.7071 and the
  // second stage, with Q 1, gives 1.
  const Case hp[] = {
      {0, design_biquad(K::FirstOrderHighPass, f, 1, 0, r), id()},
      {0.4f, design_biquad(K::FirstOrderHighPass, f, 1, 0, r), id()},
      {1, design_biquad(K::HighPass, f, 0.70710677f, 0, r), id()},
      {1.4f, design_biquad(K::HighPass, f, 0.70710677f, 0, r), id()},
      {2, design_biquad(K::FirstOrderHighPass, f, 1, 0, r), design_biquad(K::HighPass, f, 1.0f, 0, r)},
      {2.6f, design_biquad(K::HighPass, f, 0.5411961f, 0, r), design_biquad(K::HighPass, f, 1.306563f, 0, r)},
      {3, design_biquad(K::HighPass, f, 0.5411961f, 0, r), design_biquad(K::HighPass, f, 1.306563f, 0, r)},
      {7, design_biquad(K::HighPass, f, 0.70710677f, 0, r), id()},
      {kNaN, design_biquad(K::HighPass, f, 0.70710677f, 0, r), id()},
  };
  for (const auto& c : hp) {
    // Names the slope in a failure message, since the loop gives the same expectation lines for
    // each row.
    SCOPED_TRACE(c.slope);
    const auto got = eq_pass_filter(c.slope, true, f, r);
    EXPECT_EQ(got[0], c.first);
    EXPECT_EQ(got[1], c.second);
  }
  // With the flag false the same slope choices build low passes, with the same pair of Q values in
  // the same order.
  const auto lp = eq_pass_filter(3, false, 5000, r);
  EXPECT_EQ(lp[0], design_biquad(K::LowPass, 5000, 0.5411961f, 0, r));
  EXPECT_EQ(lp[1], design_biquad(K::LowPass, 5000, 1.306563f, 0, r));
  EXPECT_EQ(eq_pass_filter(0, false, 5000, r)[0], design_biquad(K::FirstOrderLowPass, 5000, 1, 0, r));

  // The 24 dB/oct cascade is a fourth-order Butterworth: -3 dB at the corner,
  // -24 dB an octave below... in the limit; here check the corner.
  EXPECT_NEAR(cascade_response_db(eq_pass_filter(3, true, 1000, r), 1000, 0, r), -3.01f, 0.02f);
  // A single stage has the same corner level: a second-order section with Q 0.7071 and a
  // first-order section both have magnitude 0.7071 there, and 20 * log10(0.7071) = -3.01.
  EXPECT_NEAR(cascade_response_db(eq_pass_filter(1, true, 1000, r), 1000, 0, r), -3.01f, 0.02f);
  EXPECT_NEAR(cascade_response_db(eq_pass_filter(0, true, 1000, r), 1000, 0, r), -3.01f, 0.02f);
}

// Fixes which slot holds which filter: 0 and 1 high pass, 2 low shelf, 3 to 5 the peaks, 6 high
// shelf, 7 and 8 low pass. Other tests read sections()[4] as the mid band, so they depend on this
// order. The input and output gains are set to 9 and -9 to show that they leave the sections
// alone.
TEST(EqSections, SevenBandSlots) {
  const float r = 44100;
  using K = FilterKind;
  // clang-format off
  const auto v = seven({{eq7::kHpfOn, 1},         {eq7::kHpfSlope, 2},         {eq7::kHpfFreq, 60},
                        {eq7::kLowShelfGain, 3},  {eq7::kLowShelfQ, 0.9f},     {eq7::kLowMidGain, -2},
                        {eq7::kLowMidFreq, 300},  {eq7::kMidGain, 4},          {eq7::kMidQ, 2},
                        {eq7::kHighMidGain, -5},  {eq7::kHighShelfGain, 6},    {eq7::kLpfOn, 1},
                        {eq7::kLpfSlope, 0},      {eq7::kLpfFreq, 15000},      {eq7::kInputGain, 9},
                        {eq7::kOutputGain, -9}});
  // clang-format on
  const auto s = eq_seven_band_sections(v, r);
  EXPECT_EQ(s[0], design_biquad(K::FirstOrderHighPass, 60, 1, 0, r));
  EXPECT_EQ(s[1], design_biquad(K::HighPass, 60, 1.0f, 0, r));
  // Frequencies and Q values that the settings above leave out, such as 100 Hz here and 8000 Hz
  // with Q 0.707 for the high shelf, are the parameter defaults.
  EXPECT_EQ(s[2], design_biquad(K::LowShelf, 100, 0.9f, 3, r));
  EXPECT_EQ(s[3], design_biquad(K::Peak, 300, 1, -2, r));
  EXPECT_EQ(s[4], design_biquad(K::Peak, 1000, 2, 4, r));
  EXPECT_EQ(s[5], design_biquad(K::Peak, 4000, 1, -5, r));
  EXPECT_EQ(s[6], design_biquad(K::HighShelf, 8000, 0.707f, 6, r));
  EXPECT_EQ(s[7], design_biquad(K::FirstOrderLowPass, 15000, 1, 0, r));
  // Slope 0 needs one low-pass stage, so the second low-pass slot stays an identity.
  EXPECT_EQ(s[8], id());
  const auto list = eq_seven_band_section_list(v, r);
  // Must stop the test on a mismatch, because the loop below indexes nine elements.
  ASSERT_EQ(list.size(), 9u);
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(list[i], s[i]);
}

// The gain threshold applies to the peak: at 0 or 0.00009 dB it becomes an identity, while low
// pass and notch are designed even at gain 0. Types are rounded, so 3.6 gives the low pass of type
// 4. Types 7, -1 and NaN are treated as type 0, the peak, which is why -1 with gain 0 expects an
// identity.
TEST(EqSections, OneBandTypes) {
  const float r = 48000, f = 2000, g = 5, q = 1.5f;
  using K = FilterKind;
  // One type and gain setting with the section it must produce; frequency and Q are the same for
  // all rows.
  struct Case {
    float type, gain;
    BiquadCoeffs want;
  };
  // clang-format off
  const Case cases[] = {
      {0, g, design_biquad(K::Peak, f, q, g, r)},        {0, 0, id()},
      {0, 0.00009f, id()},                               {1, g, design_biquad(K::LowShelf, f, q, g, r)},
      {2, g, design_biquad(K::HighShelf, f, q, g, r)},   {3, g, design_biquad(K::HighPass, f, q, g, r)},
      {4, 0, design_biquad(K::LowPass, f, q, 0, r)},     {5, 0, design_biquad(K::Notch, f, q, 0, r)},
      {6, g, design_biquad(K::BandPass, f, q, g, r)},    {0.4f, g, design_biquad(K::Peak, f, q, g, r)},
      {3.6f, g, design_biquad(K::LowPass, f, q, g, r)},  {7, g, design_biquad(K::Peak, f, q, g, r)},
      {-1, 0, id()},                                     {kNaN, g, design_biquad(K::Peak, f, q, g, r)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "type " << c.type << " gain " << c.gain);
    // The order is that of the one-band parameter list: type, frequency, gain, Q, output gain. The
    // builder reads by position, so swapping two entries would silently design another filter.
    const std::vector<float> v = {c.type, f, c.gain, q, 0};
    EXPECT_EQ(eq_one_band_section(v, r), c.want);
    EXPECT_EQ(eq_one_band_section_list(v, r), std::vector<BiquadCoeffs>{c.want});
  }
}

// Besides ordinary audio frequencies the list holds 0, exactly half of 48000, values above half
// the rate, a negative one and a NaN, so each curve is also read at its edges.
const float kFreqs[] = {0, 10, 20, 100, 250, 1000, 4000, 8000, 16000, 20000, 24000, 30000, -10, kNaN};

// With identity sections the curve is the sum of the gains in dB: 3 + -5 = -2. It must hold at the
// odd frequencies too, including the negative one and the NaN.
TEST(EqResponse, FlatEqualiserGivesItsGains) {
  const ParamSetting settings[] = {{"input_gain", 3}, {"output_gain", -5}};
  for (float v : eq_response("eq_7band", 48000, settings, kFreqs)) EXPECT_FLOAT_EQ(v, -2.0f);
  const ParamSetting one[] = {{"type", 0}, {"gain", 0}, {"output_gain", 4}};
  for (float v : eq_response("eq_1band", 48000, one, kFreqs)) EXPECT_FLOAT_EQ(v, 4.0f);
  // An unknown equaliser yields an empty curve rather than a flat one, so a caller can tell the
  // two apart by the size.
  EXPECT_TRUE(eq_response("eq_9band", 48000, settings, kFreqs).empty());
}

TEST(EqResponse, FollowsTheSections) {
  // Out-of-range values are clamped and unknown identifiers ignored before
  // the sections are built.
  const ParamSetting settings[] = {{"mid_gain", 100}, {"mid_q", 2},       {"hpf_on", 0.7f},
                                   {"hpf_freq", 150}, {"bogus", 7},       {"lpf_on", 1},
                                   {"lpf_slope", 3},  {"output_gain", 2}, {"input_gain", kNaN}};
  const auto got = eq_response("eq_7band", 44100, settings, kFreqs);
  // The same settings after cleaning, written by hand: mid_gain 100 is limited to 24, hpf_on 0.7
  // becomes 1, the unknown name is dropped and the NaN input gain counts as 0 dB. That leaves the
  // 2 dB of output gain as the total passed to cascade_response_db.
  const auto v = seven({{eq7::kMidGain, 24},
                        {eq7::kMidQ, 2},
                        {eq7::kHpfOn, 1},
                        {eq7::kHpfFreq, 150},
                        {eq7::kLpfOn, 1},
                        {eq7::kLpfSlope, 3},
                        {eq7::kOutputGain, 2}});
  const auto sections = eq_seven_band_sections(v, 44100);
  ASSERT_EQ(got.size(), std::size(kFreqs));
  // Exact comparison also shows that the NaN frequency gives a number, since a NaN result would
  // not equal itself.
  for (std::size_t i = 0; i < got.size(); ++i)
    EXPECT_EQ(got[i], cascade_response_db(sections, kFreqs[i], 2.0f, 44100)) << kFreqs[i];
  // The generic form with explicit builder and gain indices agrees.
  const auto generic = eq_response(builtin_info(Builtin::Eq7Band).params, &eq_seven_band_section_list, eq7::kInputGain,
                                   eq7::kOutputGain, 44100, settings, kFreqs);
  EXPECT_EQ(generic, got);
  // An index outside the list counts as 0.
  const auto outside = eq_response(builtin_info(Builtin::Eq7Band).params, &eq_seven_band_section_list, 99,
                                   eq7::kOutputGain, 44100, settings, kFreqs);
  // Index 99 replaces the input gain, which is 0 dB in these settings anyway, so the curve must
  // stay the same.
  EXPECT_EQ(outside, got);
}

TEST(EqResponse, Shapes) {
  // Low pass at 1 kHz with gain 0 still low-passes.
  const ParamSetting lp[] = {{"type", 4}, {"freq", 1000}, {"gain", 0}, {"q", 0.7071f}};
  // The checks below go by position: 3 and 4 are half the rate and the full rate, 5 and 6 are a
  // negative frequency and 0 Hz.
  const float freqs[] = {50, 1000, 10000, 24000, 48000, -1, 0};
  const auto r = eq_response("eq_1band", 48000, lp, freqs);
  EXPECT_NEAR(r[0], 0.0f, 0.01f);
  EXPECT_NEAR(r[1], -3.01f, 0.02f);
  // 10 kHz is a decade above the corner, where a second-order low pass has fallen by about 40 dB;
  // -35 leaves some room.
  EXPECT_LT(r[2], -35.0f);
  EXPECT_EQ(r[4], r[3]);  // above half the rate reads as half the rate
  EXPECT_EQ(r[5], r[6]);  // negative reads as 0 Hz
  // A peak shows its gain at its centre.
  const ParamSetting peak[] = {{"type", 0}, {"freq", 2500}, {"gain", -7.5f}, {"q", 3}};
  const float centre[] = {2500};
  EXPECT_NEAR(eq_response("eq_1band", 48000, peak, centre)[0], -7.5f, 0.01f);
  // Deep stop bands are floored at -300 dB per section.
  const ParamSetting steep[] = {{"lpf_on", 1}, {"lpf_freq", 1000}, {"lpf_slope", 3}};
  const float nyquist[] = {24000};
  const float deep = eq_response("eq_7band", 48000, steep, nyquist)[0];
  // Two low-pass sections are active, so the floor is 2 * -300 = -600 dB. The identity sections
  // add 0 dB and do not lower it.
  EXPECT_GE(deep, -600.0f);
  EXPECT_LT(deep, -150.0f);
}

// --- the processor ----------------------------------------------------------

Buffers noise(std::size_t channels, std::size_t frames, unsigned seed = 1) {
  // The seed fixes the samples, so two calls with equal arguments return equal buffers. Channels
  // are filled one after another from one generator and therefore differ from each other.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> u(-0.5f, 0.5f);
  Buffers b(channels, std::vector<float>(frames));
  for (auto& c : b)
    for (auto& x : c) x = u(rng);
  return b;
}

// Feeds a long buffer through the processor in blocks and writes the result back in place. 1000
// frames at the default block size become 256, 256, 256 and 232. The length is taken from channel
// 0, so the other channels must be at least as long, and block must be above 0 or the loop would
// not advance. Filter memories and glides carry over from block to block and from one call to the
// next.
void run(EqProcessor& eq, Buffers& b, std::size_t block = 256) {
  const std::size_t n = b.empty() ? 0 : b[0].size();
  std::vector<std::vector<float>> chunk(b.size());
  for (std::size_t pos = 0; pos < n; pos += block) {
    const std::size_t len = std::min(block, n - pos);
    // assign also sets the chunk's length, so the last, shorter block reaches process without
    // stale samples behind it.
    for (std::size_t c = 0; c < b.size(); ++c) chunk[c].assign(b[c].begin() + pos, b[c].begin() + pos + len);
    eq.process(chunk, len);
    for (std::size_t c = 0; c < b.size(); ++c) std::copy(chunk[c].begin(), chunk[c].end(), b[c].begin() + pos);
  }
}

TEST(EqProcessor, CreatedByIdentifier) {
  struct Case {
    const char* id;
    std::size_t params;
  };
  for (const Case& c : {Case{"eq_1band", 5}, Case{"eq_7band", 23}}) {
    SCOPED_TRACE(c.id);
    auto p = create(c.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->info().id, c.id);
    // Compares addresses: the processor refers to the catalogue's own entry and holds no copy of
    // it.
    EXPECT_EQ(&p->info(), find_plugin(c.id));
    ASSERT_EQ(p->info().params.size(), c.params);
    for (const auto& info : p->info().params) EXPECT_EQ(p->param(info.id), info.default_value) << info.id;
    EXPECT_EQ(p->latency(), 0u);
    EXPECT_EQ(p->tail(), 0u);
    EXPECT_EQ(p->gain_reduction(), 0.0f);
    EXPECT_EQ(p->open_editor().error(), "no editor");
  }
  // Identifiers match exactly, so different case, surrounding spaces, a shortened name and the
  // empty string all give a null pointer.
  for (const char* bad : {"EQ_7band", "eq_7band ", " eq_7band", "eq_7Band", "eq7", ""})
    EXPECT_EQ(create(bad), nullptr) << bad;
}

// The result of set_param tells whether the identifier is known, not whether the value was in
// range. 30 is accepted and stored as 24, a NaN is accepted and stored as 0, and a stepped
// parameter is rounded, 1.6 to 2. Names are case-sensitive and belong to one variant: "gain"
// exists in the one-band form but not in the seven-band form.
TEST(EqProcessor, Parameters) {
  EqProcessor eq = EqProcessor::seven_band();
  EXPECT_TRUE(eq.set_param("mid_gain", 30));
  EXPECT_EQ(eq.param("mid_gain"), 24.0f);
  EXPECT_TRUE(eq.set_param("mid_gain", kNaN));
  EXPECT_EQ(eq.param("mid_gain"), 0.0f);
  EXPECT_TRUE(eq.set_param("hpf_slope", 1.6f));
  EXPECT_EQ(eq.param("hpf_slope"), 2.0f);
  EXPECT_FALSE(eq.set_param("Mid_gain", 3));
  EXPECT_FALSE(eq.set_param("gain", 3));
  EXPECT_EQ(eq.param("gain"), std::nullopt);
  EqProcessor one = EqProcessor::one_band();
  EXPECT_TRUE(one.set_param("gain", 3));
  EXPECT_EQ(one.param("gain"), 3.0f);
  EXPECT_FALSE(one.set_param("mid_gain", 3));
}

// The settings would clearly change the noise if they were applied, so equal buffers show that
// process leaves the audio alone until prepare has run.
TEST(EqProcessor, NothingBeforePrepare) {
  EqProcessor eq = EqProcessor::seven_band();
  eq.set_param("mid_gain", 12);
  eq.set_param("output_gain", -6);
  Buffers b = noise(2, 300);
  const Buffers before = b;
  eq.process(b, 300);
  EXPECT_EQ(b, before);
}

TEST(EqProcessor, DefaultsPassTheSignalUnchanged) {
  // The list holds copies, so an EqProcessor has to be copyable for this loop to compile.
  for (EqProcessor eq : {EqProcessor::seven_band(), EqProcessor::one_band()}) {
    eq.prepare(256, 2, 48000);
    Buffers b = noise(2, 1000);
    const Buffers before = b;
    run(eq, b);
    // Compares without tolerance: at default settings neither the sections nor the unity gain may
    // introduce any rounding.
    EXPECT_EQ(b, before);
  }
}

TEST(EqProcessor, ChannelsAndLengths) {
  EqProcessor eq = EqProcessor::seven_band();
  // -6.0206 dB is a factor of 0.5. It is set before prepare, so the gain starts at its target and
  // the very first sample is already halved.
  eq.set_param("output_gain", -6.0206f);
  eq.prepare(128, 1, 48000);
  Buffers b = noise(2, 100);
  const Buffers before = b;
  // Asks for 128 frames from buffers that hold 100; processing has to stop at the buffer's end.
  eq.process(b, 128);
  EXPECT_EQ(b[1], before[1]);  // beyond the prepared count
  for (std::size_t i = 0; i < 100; ++i) EXPECT_NEAR(b[0][i], before[0][i] * 0.5f, 1e-6f);

  eq.prepare(128, 70, 48000);
  // 70 channels are requested and 64 prepared, so index 63 is the last one filtered and 64 to 69
  // keep their input.
  EXPECT_EQ(eq.prepared_channels(), 64u);
  Buffers many = noise(70, 16);
  const Buffers many_before = many;
  eq.process(many, 16);
  EXPECT_NE(many[63], many_before[63]);
  EXPECT_EQ(many[64], many_before[64]);
  EXPECT_EQ(many[69], many_before[69]);

  // Lengths 100 and 80 with 128 frames: 80 frames of both.
  eq.prepare(128, 2, 48000);
  Buffers uneven = {std::vector<float>(100, 1.0f), std::vector<float>(80, 1.0f)};
  eq.process(uneven, 128);
  EXPECT_NEAR(uneven[0][79], 0.5f, 1e-6f);
  EXPECT_NEAR(uneven[1][79], 0.5f, 1e-6f);
  // The longer channel stops at the common length as well: its frames 80 to 99 keep the value 1.
  EXPECT_EQ(uneven[0][80], 1.0f);
  EXPECT_EQ(uneven[0][99], 1.0f);
}

// Unusable rates, here 0, 500, NaN and infinity, are replaced by 48000. A finite rate that is too
// high is limited instead, 3000000 to 1536000.
TEST(EqProcessor, RateIsSanitised) {
  for (float rate : {0.0f, 500.0f, kNaN, std::numeric_limits<float>::infinity()}) {
    EqProcessor eq = EqProcessor::seven_band();
    eq.prepare(64, 1, rate);
    EXPECT_EQ(eq.sample_rate(), 48000.0f) << rate;
  }
  EqProcessor eq = EqProcessor::seven_band();
  eq.prepare(64, 1, 3e6f);
  EXPECT_EQ(eq.sample_rate(), 1536000.0f);
}

// Steady-state sine amplitude through a settled equaliser matches the
// response curve at that frequency.
TEST(EqProcessor, OutputMatchesResponse) {
  struct Case {
    const char* id;
    std::vector<ParamSetting> settings;
  };
  // clang-format off
  const Case cases[] = {
      {"eq_7band", {{"mid_gain", 9}, {"mid_freq", 1200}, {"mid_q", 1.5f}}},
      {"eq_7band", {{"hpf_on", 1}, {"hpf_freq", 300}, {"hpf_slope", 3}, {"high_shelf_gain", -8}, {"output_gain", 2}}},
      {"eq_7band", {{"low_shelf_gain", 6}, {"low_mid_gain", -4}, {"high_mid_gain", 5}, {"lpf_on", 1},
                    {"lpf_freq", 6000}, {"lpf_slope", 2}, {"input_gain", -3}}},
      {"eq_1band", {{"type", 5}, {"freq", 2000}, {"q", 2}}},
      {"eq_1band", {{"type", 2}, {"freq", 3000}, {"gain", -10}, {"output_gain", 1.5f}}},
  };
  // clang-format on
  const float rate = 48000;
  const float freqs[] = {100, 440, 1200, 2000, 5000, 11000};
  for (const auto& c : cases) {
    // The response curve is the reference here, so this test ties the calculated curve and the
    // audio path together: a change to one without the other fails.
    const auto want = eq_response(c.id, rate, c.settings, freqs);
    for (std::size_t k = 0; k < std::size(freqs); ++k) {
      SCOPED_TRACE(::testing::Message() << c.id << " case at " << freqs[k]);
      auto p = create(c.id);
      // The identifiers in the table all create equalisers, which is what makes the downcast
      // valid. p keeps ownership, so eq must not outlive it.
      auto& eq = static_cast<EqProcessor&>(*p);
      for (const auto& [pid, v] : c.settings) eq.set_param(pid, v);
      // Preparing after the settings starts the processor at its targets, so no glide disturbs the
      // measurement.
      eq.prepare(256, 1, rate);
      const std::size_t n = 24000;
      Buffers b(1, std::vector<float>(n));
      for (std::size_t i = 0; i < n; ++i)
        b[0][i] = std::sin(2 * std::numbers::pi_v<double> * freqs[k] * double(i) / rate);
      run(eq, b);
      float peak = 0;
      // The first half, 12000 samples or a quarter of a second, is skipped to let the filters'
      // start-up ringing die away.
      for (std::size_t i = n / 2; i < n; ++i) peak = std::max(peak, std::fabs(b[0][i]));
      // The lower limit keeps the logarithm finite if the output is all zeros; it would then read
      // -240 dB.
      const float db = 20 * std::log10(std::max(peak, 1e-12f));
      // Far down a slope or in a notch a peak reading in dB is too sensitive for a tight
      // tolerance, so below -40 dB the test just asks for an output that is also low.
      if (want[k] > -40) {
        EXPECT_NEAR(db, want[k], 0.05f);
      } else {
        EXPECT_LT(db, -38.0f);
      }
    }
  }
}

TEST(EqProcessor, ContinuousChangesGlide) {
  const float rate = 48000;
  EqProcessor eq = EqProcessor::seven_band();
  eq.prepare(512, 1, rate);
  // Decay per sample of a 20 ms exponential glide. At 48 kHz that is 960 samples, so c =
  // exp(-1/960).
  const float c = std::exp(-1.0f / (rate * 0.02f));
  eq.set_param("mid_gain", 12);
  // set_param alone redesigns nothing for a continuous parameter.
  EXPECT_TRUE(eq.sections()[4].is_identity());

  Buffers b(1, std::vector<float>(32, 0.0f));
  b[0][0] = 1.0f;
  eq.process(b, 32);
  // After n samples the distance to the target has shrunk by c to the power n. With 32 samples, 12
  // - 12 * 0.9672 gives about 0.39 dB.
  float g = 12 + (0 - 12) * powi(c, 32);
  EXPECT_EQ(eq.sections()[4], design_biquad(FilterKind::Peak, 1000, 1, g, rate));
  // The sub-block was filtered with the section designed for its end.
  FilterSection ref;
  ref.set(design_biquad(FilterKind::Peak, 1000, 1, g, rate));
  // The input is a single 1 followed by zeros, so the output is the section's impulse response.
  // ref starts with empty memories, as the prepared equaliser does.
  for (std::size_t i = 0; i < 32; ++i) EXPECT_FLOAT_EQ(b[0][i], ref.run(i == 0 ? 1.0f : 0.0f)) << i;

  // A 100-sample block: sub-blocks of 32, 32, 32 and 4.
  Buffers b2(1, std::vector<float>(100, 0.0f));
  eq.process(b2, 100);
  // Repeats the four steps one by one, continuing from the 0.39 dB above. After 132 samples in all
  // the gain is about 1.54 dB.
  g = 12 + (g - 12) * powi(c, 32);
  g = 12 + (g - 12) * powi(c, 32);
  g = 12 + (g - 12) * powi(c, 32);
  g = 12 + (g - 12) * powi(c, 4);
  const BiquadCoeffs want = design_biquad(FilterKind::Peak, 1000, 1, g, rate);
  EXPECT_NEAR(eq.sections()[4].b0, want.b0, 1e-6f);
  EXPECT_NEAR(eq.sections()[4].a1, want.a1, 1e-6f);

  // About 20 ms later it has covered 63 %; long after, it sits exactly on 12.
  Buffers rest(1, std::vector<float>(48000, 0.0f));
  run(eq, rest);
  // One second is 50 time constants. The exact comparison asks the glide to land on 12 itself and
  // not merely close to it.
  EXPECT_EQ(eq.sections()[4], design_biquad(FilterKind::Peak, 1000, 1, 12, rate));
}

TEST(EqProcessor, SwitchesTakeEffectAtOnce) {
  EqProcessor eq = EqProcessor::seven_band();
  eq.prepare(256, 1, 48000);
  eq.set_param("hpf_freq", 500);  // continuous: waits for processing
  eq.set_param("hpf_on", 1);      // toggle: rebuilds now, from the current values
  // 80 Hz is the frequency the glide still stands at; 500 is so far just its target, because no
  // audio has been processed since.
  EXPECT_EQ(eq.sections()[0], design_biquad(FilterKind::HighPass, 80, 0.70710677f, 0, 48000));
  eq.set_param("hpf_slope", 3);
  EXPECT_EQ(eq.sections()[1], design_biquad(FilterKind::HighPass, 80, 1.306563f, 0, 48000));
  eq.set_param("hpf_on", 0);
  EXPECT_TRUE(eq.sections()[0].is_identity());

  EqProcessor one = EqProcessor::one_band();
  one.prepare(256, 1, 48000);
  EXPECT_TRUE(one.sections()[0].is_identity());  // Peak at 0 dB
  one.set_param("type", 4);                      // Low Pass: redesigned though the gain is 0
  // The switch of type has to rebuild the section by itself here, as neither frequency, gain nor Q
  // changes.
  EXPECT_EQ(one.sections()[0], design_biquad(FilterKind::LowPass, 1000, 1, 0, 48000));
}

// Input and output gain act as one factor that moves with every sample, whereas the sections are
// redesigned once per sub-block of 32.
TEST(EqProcessor, OutputGainRampsPerSample) {
  const float rate = 48000;
  EqProcessor eq = EqProcessor::seven_band();
  eq.prepare(256, 1, rate);
  eq.set_param("output_gain", -24);
  eq.set_param("input_gain", -24);  // the lowest settings: -48 dB, still finite
  const float c = std::exp(-1.0f / (rate * 0.02f));
  // -24 and -24 dB add up to -48 dB, a factor of about 0.00398.
  const float target = db_to_gain(-48.0f);
  EXPECT_NEAR(target, std::pow(10.0f, -48.0f / 20.0f), 1e-9f);
  Buffers b(1, std::vector<float>(64, 1.0f));
  eq.process(b, 64);
  float g = 1.0f;
  for (std::size_t i = 0; i < 64; ++i) {
    // The step comes before the comparison because the first output sample has already moved: from
    // 1 to about 0.99896.
    g = target + (g - target) * c;
    EXPECT_FLOAT_EQ(b[0][i], g) << i;
  }
  Buffers rest(1, std::vector<float>(48000, 1.0f));
  run(eq, rest);
  // As with the sections, the ramp must end exactly on its target.
  EXPECT_EQ(rest[0].back(), target);
  EXPECT_GT(target, 0.0f);
}

TEST(EqProcessor, NonFiniteInputGivesSilenceAndRecovers) {
  // One section: after the NaN the filter starts again from empty memories.
  auto make = [] {
    EqProcessor eq = EqProcessor::one_band();
    eq.set_param("type", 4);
    eq.set_param("freq", 800);
    eq.prepare(256, 1, 48000);
    return eq;
  };
  EqProcessor eq = make();
  Buffers b = noise(1, 200, 7);
  b[0][100] = kNaN;
  // process works in place, so the input is kept here to feed the comparison equaliser later.
  const Buffers input = b;
  eq.process(b, 200);
  EXPECT_EQ(b[0][100], 0.0f);
  EqProcessor fresh = make();
  // Starts at sample 101, the one after the NaN. If the NaN had left anything in the memories, the
  // two outputs would differ from there on.
  Buffers tail = {std::vector<float>(input[0].begin() + 101, input[0].end())};
  fresh.process(tail, tail[0].size());
  for (std::size_t i = 0; i < tail[0].size(); ++i) EXPECT_FLOAT_EQ(b[0][101 + i], tail[0][i]) << i;

  // Flat equaliser: the skipped pass-through sections still give 0.
  EqProcessor flat = EqProcessor::seven_band();
  flat.prepare(256, 1, 48000);
  // The finite neighbours must come through unchanged, which shows that only the bad samples are
  // replaced.
  Buffers f = {{1.0f, kNaN, std::numeric_limits<float>::infinity(), 0.5f}};
  flat.process(f, 4);
  EXPECT_EQ(f[0], (std::vector<float>{1.0f, 0.0f, 0.0f, 0.5f}));

  // Several sections: the output stays finite.
  EqProcessor full = EqProcessor::seven_band();
  for (auto [pid, v] : {ParamSetting{"hpf_on", 1}, ParamSetting{"mid_gain", 6}, ParamSetting{"lpf_on", 1}})
    full.set_param(pid, v);
  full.prepare(256, 1, 48000);
  Buffers g = noise(1, 300, 3);
  // Two bad samples in a row, so the second arrives while the filters have just dealt with the
  // first.
  g[0][10] = kNaN;
  g[0][11] = -std::numeric_limits<float>::infinity();
  full.process(g, 300);
  for (float x : g[0]) ASSERT_TRUE(std::isfinite(x));
}

// Each channel is filtered on its own: three channels together give what
// three single-channel equalisers give, also while a switched-off section
// still holds memories in some channels and not in others.
TEST(EqProcessor, ChannelsAreIndependent) {
  // The settings go in before prepare, so the three-channel and the single-channel equalisers
  // start in the same state without a glide.
  auto make = [](std::size_t channels) {
    EqProcessor eq = EqProcessor::seven_band();
    eq.set_param("hpf_on", 1);
    eq.set_param("hpf_slope", 3);
    eq.set_param("mid_gain", 5);
    eq.prepare(256, channels, 48000);
    return eq;
  };
  Buffers all = noise(3, 700, 9);
  // The silence lasts past frame 200, where the high pass is switched off. At that moment channel
  // 1 has empty memories in those sections, while channels 0 and 2 still hold some.
  std::fill(all[1].begin(), all[1].begin() + 300, 0.0f);  // silent at first: empty memories
  // The NaNs lie in different channels at different times, so clearing one channel's memories must
  // not disturb the others.
  all[2][400] = kNaN;
  all[1][450] = kNaN;
  EqProcessor together = make(3);
  std::vector<EqProcessor> alone = {make(1), make(1), make(1)};
  // Copied before processing, because all is overwritten with the joint result block by block.
  Buffers each = all;
  for (std::size_t pos = 0; pos < 700; pos += 100) {
    // Both sides are switched at the same block boundary; a different position would make the
    // outputs differ for a reason that has nothing to do with the channels.
    if (pos == 200) {
      together.set_param("hpf_on", 0);
      for (auto& e : alone) e.set_param("hpf_on", 0);
    }
    Buffers block(3);
    for (std::size_t c = 0; c < 3; ++c) block[c].assign(all[c].begin() + pos, all[c].begin() + pos + 100);
    together.process(block, 100);
    for (std::size_t c = 0; c < 3; ++c) {
      std::copy(block[c].begin(), block[c].end(), all[c].begin() + pos);
      Buffers one = {std::vector<float>(each[c].begin() + pos, each[c].begin() + pos + 100)};
      alone[c].process(one, 100);
      std::copy(one[0].begin(), one[0].end(), each[c].begin() + pos);
    }
  }
  // Exact equality, so filtering channels together may not even change the rounding.
  EXPECT_EQ(all, each);
}

// reset drops what the noise left in the filters but keeps the parameters: the result has to equal
// that of a new equaliser given the same two settings.
TEST(EqProcessor, ResetClearsMemories) {
  EqProcessor eq = EqProcessor::seven_band();
  eq.set_param("mid_gain", 9);
  eq.set_param("lpf_on", 1);
  eq.prepare(256, 2, 48000);
  Buffers junk = noise(2, 500);
  run(eq, junk);
  eq.reset();
  Buffers impulse(2, std::vector<float>(300, 0.0f));
  impulse[0][0] = impulse[1][0] = 1.0f;
  // Copied before run overwrites impulse, so both equalisers get the same input.
  Buffers again = impulse;
  run(eq, impulse);

  EqProcessor fresh = EqProcessor::seven_band();
  fresh.set_param("mid_gain", 9);
  fresh.set_param("lpf_on", 1);
  fresh.prepare(256, 2, 48000);
  run(fresh, again);
  EXPECT_EQ(impulse, again);
}

// Whatever the number of channels and the block length, each channel runs
// through the active sections one after another, each sample as
// FilterSection::run gives it, then the gain: from one to all nine sections,
// on noise with a NaN and an infinity in it. The stretches where a
// parameter glides or the gain ramps come out the same whether one, two or
// four channels are filtered together.
TEST(EqProcessor, CascadeRunsTheSectionsInTurnOnEveryChannel) {
  // Used cumulatively: a run with count settings applies the first count entries. Five bands come
  // first, then the pass filters, whose slope entries bring in a second stage, until all nine
  // slots are active.
  const std::vector<ParamSetting> added = {
      {"mid_gain", 6}, {"high_shelf_gain", -3}, {"low_shelf_gain", 2}, {"low_mid_gain", 4}, {"high_mid_gain", -5},
      {"lpf_on", 1},   {"lpf_slope", 3},        {"hpf_on", 1},         {"hpf_slope", 3},
  };
  // Compares bit patterns instead of float values, so 0.0 and -0.0 count as different.
  const auto bits = [](const Buffers& b) {
    std::vector<std::uint32_t> out;
    for (const auto& ch : b)
      for (float x : ch) out.push_back(std::bit_cast<std::uint32_t>(x));
    return out;
  };
  Buffers input = noise(4, 3000, 21);
  // The NaN is in channel 0, so it is present at each channel count; the infinity joins from two
  // channels on.
  input[0][1500] = kNaN;
  input[1][2000] = std::numeric_limits<float>::infinity();
  // Four lanes to a vector and, where the processor has them, eight.
  for (const bool eight : {false, true})
    for (std::size_t count = 1; count <= added.size(); ++count) {
      for (const std::size_t channels : {1, 2, 3, 4}) {
        // The lane width matters to one and two channels only.
        if (!eight && channels > 2) continue;
        // 3000 is not a multiple of 29 or 1024, so those runs end in short blocks of 13 and 952
        // frames.
        for (const std::size_t block : {1, 29, 1024}) {
          SCOPED_TRACE(::testing::Message() << count << " settings, " << channels << " channels, blocks of " << block
                                            << (eight ? ", eight lanes" : ", four lanes"));
          // Set through a free function and not per equaliser, so it is chosen before the
          // equaliser of this run is built.
          eq_allow_eight_lanes(eight);
          EqProcessor eq = EqProcessor::seven_band();
          // All parameters are set before prepare, so nothing glides and the sections stay
          // constant through the run.
          for (std::size_t i = 0; i < count; ++i) eq.set_param(added[i].first, added[i].second);
          eq.set_param("output_gain", -2);
          eq.prepare(1024, channels, 48000);
          Buffers out(input.begin(), input.begin() + std::ptrdiff_t(channels));
          for (std::size_t pos = 0; pos < 3000; pos += block) {
            const std::size_t n = std::min(block, 3000 - pos);
            Buffers part(channels);
            for (std::size_t c = 0; c < channels; ++c)
              part[c].assign(out[c].begin() + std::ptrdiff_t(pos), out[c].begin() + std::ptrdiff_t(pos + n));
            eq.process(part, n);
            for (std::size_t c = 0; c < channels; ++c)
              std::copy(part[c].begin(), part[c].end(), out[c].begin() + std::ptrdiff_t(pos));
          }
          const float gain = db_to_gain(-2.0f);
          Buffers want(input.begin(), input.begin() + std::ptrdiff_t(channels));
          for (auto& ch : want) {
            // The reference is plain scalar filtering with new, empty sections for each channel.
            // Reading the coefficients after processing is sound because they did not change
            // during the run.
            std::array<FilterSection, 9> sections;
            for (std::size_t s = 0; s < 9; ++s) sections[s].set(eq.sections()[s]);
            for (float& x : ch) {
              // With slot 0 inactive, a NaN or infinity is zeroed before the first active section.
              // With slot 0 active the raw sample goes into its run.
              if (sections[0].c.is_identity()) x = finite_or_zero(x);
              for (auto& section : sections)
                if (!section.c.is_identity()) x = section.run(x);
              x *= gain;
            }
          }
          EXPECT_EQ(bits(out), bits(want));
        }
      }
    }
  eq_allow_eight_lanes(true);
  // Gliding: the same samples in every channel count.
  Buffers together;
  // Four channels must come first, since that result is stored as the reference for the runs with
  // two and one.
  for (const std::size_t channels : {4, 2, 1}) {
    SCOPED_TRACE(::testing::Message() << channels << " channels");
    EqProcessor eq = EqProcessor::seven_band();
    for (const auto& [id, v] :
         {ParamSetting{"hpf_on", 1}, ParamSetting{"low_shelf_gain", 3}, ParamSetting{"mid_gain", -4}})
      eq.set_param(id, v);
    eq.prepare(1024, channels, 48000);
    Buffers got;
    for (std::size_t first = 0; first < 4; first += channels) {
      // Each group of channels starts from a copy of the same prepared state; reusing one
      // equaliser would carry memories and glides into the next group.
      EqProcessor e = eq;
      Buffers out(input.begin() + std::ptrdiff_t(first), input.begin() + std::ptrdiff_t(first + channels));
      for (std::size_t pos = 0; pos < 3000; pos += 500) {
        // Changing the settings after prepare starts the glides. Blocks of 500 frames are not a
        // multiple of 32, so sub-blocks of 20 occur as well.
        if (pos == 1000) {
          e.set_param("mid_gain", 5);
          e.set_param("output_gain", 6);
        }
        Buffers part(channels);
        for (std::size_t c = 0; c < channels; ++c)
          part[c].assign(out[c].begin() + std::ptrdiff_t(pos), out[c].begin() + std::ptrdiff_t(pos + 500));
        e.process(part, 500);
        for (std::size_t c = 0; c < channels; ++c)
          std::copy(part[c].begin(), part[c].end(), out[c].begin() + std::ptrdiff_t(pos));
      }
      // Groups are appended in channel order, so got lines up with the four-channel result: with
      // two channels, 0 and 1 first, then 2 and 3.
      got.insert(got.end(), out.begin(), out.end());
    }
    if (channels == 4) together = got;
    EXPECT_EQ(bits(got), bits(together));
  }
}

}  // namespace
}  // namespace dravelin::dsp
