/*
 * Checks how signals are routed between channel layouts through a gain matrix whose rows are
 * source channels and whose columns are destination channels. pan_matrix picks the gains from the
 * two formats, the two channel counts and the pan settings. encode_direction adds one source's
 * ambisonic gains to a matrix, and mix_matrix applies a matrix to a range of frames. The remaining
 * tests cover folding finished audio to stereo, the channel counts of outputs and busses, and the
 * speaker direction tables on which the expected angles rest. Expected gains are written out by
 * hand, recomputed from angles, or taken from the dsp::pan functions.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "dsp/pan.hpp"
#include "mix/pan.hpp"
#include "model/session.hpp"

namespace dravelin::mix {
namespace {
namespace pan_test {

using model::ChannelFormat;
using model::Speaker;

// 1 / sqrt(2), about -3 dB. Folding a centre or surround speaker into a stereo side uses this
// gain.
constexpr float kG = 0.70710677f;

// One expected non-zero gain: row is the source channel and col the destination channel.
struct Entry {
  std::size_t row, col;
  float gain;
};

// Every entry of the matrix is the listed gain or 0.
void expect_matrix(const GainMatrix& m, std::initializer_list<Entry> entries, float tolerance = 1e-5f) {
  // Relies on a fresh GainMatrix holding only zeros. An empty entry list therefore demands a
  // silent matrix, and a stray gain outside the list fails as surely as a wrong one.
  GainMatrix want;
  for (const Entry& e : entries) want(e.row, e.col) = e.gain;
  for (std::size_t r = 0; r < kMatrixSize; ++r)
    for (std::size_t c = 0; c < kMatrixSize; ++c)
      EXPECT_NEAR(m(r, c), want(r, c), tolerance) << "(" << r << ", " << c << ")";
}

// pan0 places the first source channel and pan1 the second, from -1 (left) to 1 (right). A mono
// source reads only pan0, so its cases leave pan1 at 1.
PanInput pans(float p0, float p1 = 1.0f, std::uint8_t law = 0) {
  PanInput in;
  in.pan0 = p0;
  in.pan1 = p1;
  in.law = law;
  return in;
}

TEST(PanMatrix, StereoAndMonoDestinations) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const ChannelFormat stereo = ChannelFormat::Stereo;
  const ChannelFormat mono = ChannelFormat::Mono;
  // The channel counts s and d are given apart from the formats because the two may disagree. Four
  // channels labelled stereo still route: those past the second have no speaker of their own and
  // go to both sides at kG.
  struct Case {
    const char* name;
    ChannelFormat source;
    std::size_t s;
    ChannelFormat destination;
    std::size_t d;
    PanInput pan;
    // The braces inside the initialiser of cases keep the list's array alive as long as cases
    // itself. A list assigned to this member afterwards would point at an array that is already
    // gone.
    std::initializer_list<Entry> entries;
  };
  // clang-format off
  const Case cases[] = {
      {"mono centre law 0", mono, 1, stereo, 2, pans(0, 1, 0), {{0, 0, 0.70795f}, {0, 1, 0.70795f}}},
      {"mono centre law 1", mono, 1, stereo, 2, pans(0, 1, 1), {{0, 0, 0.59566f}, {0, 1, 0.59566f}}},
      {"mono centre law 2", mono, 1, stereo, 2, pans(0, 1, 2), {{0, 0, 0.50119f}, {0, 1, 0.50119f}}},
      {"mono centre law 3", mono, 1, stereo, 2, pans(0, 1, 3), {{0, 0, 1}, {0, 1, 1}}},
      {"mono not-a-number pan is centre", mono, 1, stereo, 2, pans(nan, 1, 3), {{0, 0, 1}, {0, 1, 1}}},
      {"mono left law 0", mono, 1, stereo, 2, pans(-1, 1, 0), {{0, 0, 1}}},
      {"mono left law 1", mono, 1, stereo, 2, pans(-1, 1, 1), {{0, 0, 1}}},
      {"mono left law 2", mono, 1, stereo, 2, pans(-1, 1, 2), {{0, 0, 1}}},
      {"mono beyond left law 3", mono, 1, stereo, 2, pans(-5, 1, 3), {{0, 0, 1}}},
      {"mono half right law 3", mono, 1, stereo, 2, pans(0.5f, 1, 3), {{0, 0, 0.5f}, {0, 1, 1}}},
      {"stereo default pans", stereo, 2, stereo, 2, pans(-1, 1), {{0, 0, 1}, {1, 1, 1}}},
      {"stereo both centred", stereo, 2, stereo, 2, pans(0, 0), {{0, 0, 1}, {0, 1, 1}, {1, 0, 1}, {1, 1, 1}}},
      {"stereo into mono", stereo, 2, mono, 1, pans(-1, 1), {{0, 0, 0.5f}, {1, 0, 0.5f}}},
      {"mono into mono", mono, 1, mono, 1, pans(0, 1, 3), {{0, 0, 1}}},
      {"5.1 into stereo", ChannelFormat::Surround51, 6, stereo, 2, pans(-1, 1),
       {{0, 0, 1}, {1, 1, 1}, {2, 0, kG}, {2, 1, kG}, {4, 0, kG}, {5, 1, kG}}},
      {"6.0 into stereo (Cs)", ChannelFormat::Surround60, 6, stereo, 2, pans(-1, 1),
       {{0, 0, 1}, {1, 1, 1}, {2, 0, kG}, {2, 1, kG}, {3, 0, kG}, {4, 1, kG}, {5, 0, 0.5f}, {5, 1, 0.5f}}},
      {"four channels on a stereo layout", stereo, 4, stereo, 2, pans(-1, 1),
       {{0, 0, 1}, {1, 1, 1}, {2, 0, kG}, {2, 1, kG}, {3, 0, kG}, {3, 1, kG}}},
      {"first-order ambisonics into stereo", ChannelFormat::ambisonics(1), 4, stereo, 2, pans(-1, 1),
       {{0, 0, 0.5f}, {0, 1, 0.5f}, {1, 0, 0.75f}, {1, 1, -0.75f}, {3, 0, 1.299038f}, {3, 1, 1.299038f}}},
      {"no source channels", stereo, 0, stereo, 2, pans(-1, 1), {}},
      {"no destination channels", stereo, 2, stereo, 0, pans(-1, 1), {}},
  };
  // clang-format on
  for (const auto& c : cases) {
    // Names the failing table row; expect_matrix reports only the matrix position.
    SCOPED_TRACE(c.name);
    expect_matrix(pan_matrix(c.source, c.s, c.destination, c.d, c.pan), c.entries);
  }
}

// Here channels pass straight through, k to k, instead of being panned: equal layouts, ambisonics
// on both sides, or a layout whose channel count does not match the count passed in.
TEST(PanMatrix, IdentityCases) {
  struct Case {
    const char* name;
    ChannelFormat source;
    std::size_t s;
    ChannelFormat destination;
    std::size_t d;
    // Length of the diagonal of ones, which in each row below is the smallest of s, d and 16. For
    // example 9 into 16 gives 9, 16 into 4 gives 4, and 20 into 20 stops at 16.
    std::size_t n;
  };
  const Case cases[] = {
      {"same 7.1.4", ChannelFormat::Atmos714, 12, ChannelFormat::Atmos714, 12, 12},
      {"ambisonics of different order", ChannelFormat::ambisonics(2), 9, ChannelFormat::ambisonics(3), 16, 9},
      {"ambisonics down in order", ChannelFormat::ambisonics(3), 16, ChannelFormat::ambisonics(1), 4, 4},
      {"layout not matching its count", ChannelFormat::Surround51, 6, ChannelFormat::Quad, 3, 3},
      {"source not matching its layout", ChannelFormat::Stereo, 5, ChannelFormat::Surround51, 6, 5},
      {"channels beyond 16 are not routed", ChannelFormat::Atmos916, 20, ChannelFormat::Atmos916, 20, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Compared exactly, since a passed-through channel must have a gain of precisely 1 and no leak
    // into its neighbours.
    EXPECT_EQ(pan_matrix(c.source, c.s, c.destination, c.d, PanInput{}), identity_matrix(c.n));
  }
}

// Each speaker is azimuth, elevation and an LFE flag, with negative azimuths to the left. The
// order has to match the columns of a 5.1 matrix (L, R, C, LFE, Ls, Rs), because the tests compare
// gains index by index.
dsp::pan::Layout layout_51() {
  static const std::array<dsp::pan::Speaker, 6> kLayout = {
      {{-30, 0, false}, {30, 0, false}, {0, 0, false}, {0, 0, true}, {-110, 0, false}, {110, 0, false}}};
  return kLayout;
}

// The front channels and the LFE exist in both layouts and must stay untouched. Only rows 4 to 7
// have no exact counterpart, so azimuths[i] belongs to row 4 + i.
TEST(PanMatrix, SevenOneIntoFiveOne) {
  const GainMatrix m = pan_matrix(ChannelFormat::Surround71, 8, ChannelFormat::Surround51, 6, PanInput{});
  // L, R, C, LFE one to one.
  for (std::size_t r = 0; r < 4; ++r)
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(m(r, c), r == c ? 1.0f : 0.0f) << r << "," << c;
  // Lrs, Rrs, Lss, Rss are panned to their directions over the 5.1 speakers.
  const float azimuths[] = {-150, 150, -90, 90};
  for (std::size_t i = 0; i < 4; ++i) {
    // The gain functions fill a 16-wide array whatever the layout; only the first six entries mean
    // anything for 5.1.
    std::array<float, 16> want{};
    dsp::pan::surround_gains_divergent(layout_51(), want, azimuths[i], 0.0f);
    float energy = 0.0f;
    for (std::size_t c = 0; c < 6; ++c) {
      EXPECT_FLOAT_EQ(m(4 + i, c), want[c]) << i << "," << c;
      energy += m(4 + i, c) * m(4 + i, c);
    }
    // Without this the comparison above would also pass if both sides were silent.
    EXPECT_GT(energy, 0.5f);
    EXPECT_EQ(m(4 + i, 3), 0.0f);  // nothing into the LFE
  }
}

TEST(PanMatrix, AmbisonicsIntoQuadDecodes) {
  const GainMatrix m = pan_matrix(ChannelFormat::ambisonics(1), 4, ChannelFormat::Quad, 4, PanInput{});
  const float azimuths[] = {-30, 30, -110, 110};
  for (std::size_t k = 0; k < 4; ++k) {
    const double a = azimuths[k] * std::numbers::pi / 180;
    EXPECT_NEAR(m(0, k), 0.25f, 1e-6f);
    EXPECT_NEAR(m(1, k), -0.75 * std::sin(a), 1e-6);
    EXPECT_NEAR(m(2, k), 0.0f, 1e-6f);
    EXPECT_NEAR(m(3, k), 0.75 * std::cos(a), 1e-6);
  }
}

TEST(PanMatrix, IntoAmbisonics) {
  const ChannelFormat foa = ChannelFormat::ambisonics(1);
  const double d30 = std::numbers::pi / 6;
  // Mono at pan p sits at p * 30 degrees.
  expect_matrix(pan_matrix(ChannelFormat::Mono, 1, foa, 4, pans(1)),
                {{0, 0, 1}, {0, 1, float(-std::sin(d30))}, {0, 3, float(std::cos(d30))}});
  // Default pans put the two channels hard left and hard right, so at -30 and 30 degrees. Channel
  // 1 of ambisonics points left, hence the positive gain for the left source and the negative one
  // for the right.
  expect_matrix(pan_matrix(ChannelFormat::Stereo, 2, foa, 4, PanInput{}), {{0, 0, 1},
                                                                           {0, 1, float(std::sin(d30))},
                                                                           {0, 3, float(std::cos(d30))},
                                                                           {1, 0, 1},
                                                                           {1, 1, float(-std::sin(d30))},
                                                                           {1, 3, float(std::cos(d30))}});
  // A panner in the front-right corner: 45 degrees, lifted by z, spread by divergence.
  PanInput in;
  // Equal first and second values give 45 degrees. The third, 1/3, is expected as an elevation of
  // 30 degrees, a third of 90. The fourth, 0.5, halves the directional gains but leaves the
  // omnidirectional one at 1, so channel 2 is sin(30) * 0.5 = 0.25.
  in.surround = model::SurroundPan{0.5f, 0.5f, 1.0f / 3.0f, 0.5f, 100.0f, -144.0f};
  const double a = std::numbers::pi / 4, e = std::numbers::pi / 6;
  expect_matrix(pan_matrix(ChannelFormat::Mono, 1, foa, 4, in), {{0, 0, 1},
                                                                 {0, 1, float(-std::sin(a) * std::cos(e) * 0.5)},
                                                                 {0, 2, float(std::sin(e) * 0.5)},
                                                                 {0, 3, float(std::cos(a) * std::cos(e) * 0.5)}});
  // 5.1 into ambisonics: each speaker but the LFE at its direction.
  const GainMatrix m = pan_matrix(ChannelFormat::Surround51, 6, foa, 4, PanInput{});
  // The left surround at -110 degrees gives +0.94: still positive, as it lies on the left.
  EXPECT_NEAR(m(4, 1), -std::sin(-110 * std::numbers::pi / 180), 1e-6);
  // The LFE has no direction and is left out of the sound field entirely, its omnidirectional part
  // included.
  for (std::size_t c = 0; c < 4; ++c) EXPECT_EQ(m(3, c), 0.0f);
  EXPECT_EQ(m(2, 0), 1.0f);
  EXPECT_EQ(m(2, 3), 1.0f);
}

// A surround panner replaces the plain pans. The two channels of a stereo source are set one unit
// either side of the panner's position, and each must match a single source panned there by
// dsp::pan.
TEST(PanMatrix, SurroundPannerOntoSpeakers) {
  PanInput in;
  in.surround = model::SurroundPan{0.0f, 1.0f, 0.0f, 0.0f, 100.0f, 0.0f};
  const GainMatrix m = pan_matrix(ChannelFormat::Stereo, 2, ChannelFormat::Surround51, 6, in);
  const float offsets[] = {-1.0f, 1.0f};
  for (std::size_t r = 0; r < 2; ++r) {
    std::array<float, 16> want{};
    dsp::pan::surround_pan(layout_51(), {offsets[r], 1.0f, 0.0f, 0.0f, 1.0f}, want);
    // A level of 0 dB is a gain of 1, halved because both channels feed the same LFE.
    want[3] += 0.5f;  // 0 dB to the LFE, shared by the two channels
    for (std::size_t c = 0; c < 6; ++c) EXPECT_FLOAT_EQ(m(r, c), want[c]) << r << "," << c;
  }
  in.surround->lfe_db = -144.0f;
  // -144 dB has to mean off. Converted as an ordinary level it would leave about 3e-8 here, which
  // the exact comparison would catch.
  EXPECT_EQ(pan_matrix(ChannelFormat::Stereo, 2, ChannelFormat::Surround51, 6, in)(0, 3), 0.0f);
}

// Without a surround panner, plain pans reach only the left and right front speakers of a surround
// layout. A centred mono source plays from both of them and not from the centre speaker.
TEST(PanMatrix, PlainPansOntoSpeakers) {
  expect_matrix(pan_matrix(ChannelFormat::Mono, 1, ChannelFormat::Surround51, 6, pans(0, 1, 3)),
                {{0, 0, 1}, {0, 1, 1}});
  // The pans are crossed on purpose: the first channel leans right (left 1 - 0.5, right 1) and the
  // second sits hard left, so swapped pans would show.
  expect_matrix(pan_matrix(ChannelFormat::Stereo, 2, ChannelFormat::Surround51, 6, pans(0.5f, -1)),
                {{0, 0, 0.5f}, {0, 1, 1}, {1, 0, 1}});
}

// The omnidirectional gain is always 1 in these cases, and the directional ones shrink by 1 -
// spread.
TEST(EncodeDirection, Components) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::size_t row, d;
    float azimuth, elevation, spread;
    std::initializer_list<Entry> entries;
  };
  // A spread of 7 is held at 1, so nothing directional remains. Angles and spread that are not
  // numbers count as 0, which gives a plain front source. With nine channels only the first four
  // are filled, with one channel only the first, and row 16 is ignored because the matrix ends at
  // 15.
  const Case cases[] = {
      {"front", 0, 4, 0, 0, 0, {{0, 0, 1}, {0, 3, 1}}},
      {"right", 1, 4, 90, 0, 0, {{1, 0, 1}, {1, 1, -1}}},
      {"above", 0, 4, 0, 90, 0, {{0, 0, 1}, {0, 2, 1}}},
      {"full spread", 0, 4, 90, 0, 1, {{0, 0, 1}}},
      {"spread above 1", 0, 4, 90, 0, 7, {{0, 0, 1}}},
      {"half spread", 0, 4, 0, 0, 0.5f, {{0, 0, 1}, {0, 3, 0.5f}}},
      {"not-a-number angles and spread", 0, 4, nan, nan, nan, {{0, 0, 1}, {0, 3, 1}}},
      {"one destination channel", 0, 1, 0, 0, 0, {{0, 0, 1}}},
      {"higher order leaves the rest", 0, 9, 0, 0, 0, {{0, 0, 1}, {0, 3, 1}}},
      {"row past the matrix", 16, 4, 0, 0, 0, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    GainMatrix m;
    encode_direction(c.row, c.d, m, c.azimuth, c.elevation, c.spread);
    expect_matrix(m, c.entries);
  }
  GainMatrix twice;
  encode_direction(0, 4, twice, 0, 0, 0);
  encode_direction(0, 4, twice, 0, 0, 0);
  EXPECT_EQ(twice(0, 0), 2.0f);  // adds, never overwrites
}

// Sources of 5 and 3 frames go into outputs of 6, 4 and 6 frames over the range 1 to 6. Each
// channel stops at its own end, so the range may be longer than some of the buffers.
TEST(MixMatrix, AddsTheRangeThroughTheMatrix) {
  GainMatrix m;
  m(0, 0) = 1.0f;
  m(1, 0) = 0.5f;
  m(1, 1) = 2.0f;
  const Channels sources = {{1, 2, 3, 4, 5}, {10, 20, 30}};
  // The outputs start at 100 to show that mixing adds. Frame 1 of the first output is 100 + 2 * 2
  // * 1 + 20 * 2 * 0.5 = 124; at frame 3 the second source has ended and only 4 * 2 is added.
  Channels out = {std::vector<float>(6, 100.0f), std::vector<float>(4, 100.0f), std::vector<float>(6, 100.0f)};
  mix_matrix(sources, 1, 6, out, 2.0f, m);
  EXPECT_EQ(out[0], (std::vector<float>{100, 124, 136, 108, 110, 100}));
  EXPECT_EQ(out[1], (std::vector<float>{100, 180, 220, 100}));
  EXPECT_EQ(out[2], std::vector<float>(6, 100.0f));  // column without entries

  Channels untouched = out;
  // An empty range and a reversed one must both do nothing. The bounds are unsigned, so 2 - 4
  // taken as a length would wrap to a huge number.
  mix_matrix(sources, 3, 3, out, 2.0f, m);
  mix_matrix(sources, 4, 2, out, 2.0f, m);
  EXPECT_EQ(out, untouched);

  // An entry that is not a number is carried into the output instead of being taken for an empty
  // one, so a bad gain stays visible.
  m(0, 2) = std::numeric_limits<float>::quiet_NaN();
  mix_matrix(sources, 0, 1, out, 1.0f, m);
  EXPECT_TRUE(std::isnan(out[2][0]));
}

// Over ranges that start and end anywhere within a run of four frames, one
// and two sources sum exactly as a sample-by-sample loop does.
TEST(MixMatrix, EveryRangeSumsAsSampleBySample) {
  // 23 frames are five runs of four and three left over, so both whole runs and a tail occur.
  Channels sources(2, std::vector<float>(23));
  for (std::size_t j = 0; j < 23; ++j) {
    sources[0][j] = 0.1f * float(j) + 0.013f;
    sources[1][j] = 1.0f / float(j + 3);
  }
  GainMatrix m;
  m(0, 0) = 0.7071f;
  m(0, 1) = 0.33f;
  m(1, 1) = 1.7f;
  const float gain = 0.891f;
  // Starts 0 to 3 cover each offset within a run of four and start 4 begins the next run. With end
  // equal to start the range is empty.
  for (std::size_t start = 0; start < 5; ++start)
    for (std::size_t end = start; end <= 23; ++end) {
      Channels out(2, std::vector<float>(23, 0.25f));
      mix_matrix(sources, start, end, out, gain, m);
      for (std::size_t j = 0; j < 23; ++j) {
        float left = 0.25f, right = 0.25f;
        if (j >= start && j < end) {
          // The order of operations matters because float sums depend on it: each sample is scaled
          // by the gain first, then by the matrix entry, and where two sources meet their products
          // are summed before the output is added.
          left += (sources[0][j] * gain) * m(0, 0);
          right += (sources[0][j] * gain) * m(0, 1) + (sources[1][j] * gain) * m(1, 1);
        }
        ASSERT_EQ(out[0][j], left) << start << ".." << end << " at " << j;
        ASSERT_EQ(out[1][j], right) << start << ".." << end << " at " << j;
      }
    }
}

// The channels have different lengths, and one that has ended counts as silence. The value 8 in
// the LFE must not appear on either side.
TEST(FoldToStereo, Layouts) {
  const Channels six = {{1, 1}, {2}, {4, 4, 4}, {8}, {16}, {32}};
  const Channels five_one = fold_to_stereo(six, ChannelFormat::Surround51);
  ASSERT_EQ(five_one.size(), 2u);
  EXPECT_FLOAT_EQ(five_one[0][0], 1 + kG * 4 + kG * 16);
  EXPECT_FLOAT_EQ(five_one[1][0], 2 + kG * 4 + kG * 32);
  EXPECT_FLOAT_EQ(five_one[0][1], 1 + kG * 4);
  EXPECT_FLOAT_EQ(five_one[1][2], kG * 4);  // as long as the longest channel

  const Channels four = {{1, 3}, {5, 5}, {7, 7}, {9, 9}};
  // With four channels the fold does not decode as pan_matrix does: it puts the first channel on
  // both sides at kG and drops the others. A layout that does not fit the channel count takes the
  // same path.
  const Channels foa = fold_to_stereo(four, ChannelFormat::ambisonics(1));
  EXPECT_EQ(foa, (Channels{{kG, 3 * kG}, {kG, 3 * kG}}));
  EXPECT_EQ(fold_to_stereo(four, ChannelFormat::Surround51), foa);  // layout of another count

  // Two channels come back as they are, uneven lengths and all, whatever layout is named. No
  // channels give no channels, not a silent pair.
  const Channels two = {{1, 2}, {3}};
  EXPECT_EQ(fold_to_stereo(two, ChannelFormat::Surround51), two);
  EXPECT_TRUE(fold_to_stereo(Channels{}, ChannelFormat::Stereo).empty());
}

// The main output accepts 2 to 16 channels. Mono is raised to 2, while seventh-order ambisonics
// with 64 channels falls back to 2 and is not cut to 16. Having no output at all also means 2.
TEST(OutputChannels, MainAndBusses) {
  model::Session session;
  EXPECT_EQ(output_channels(session, std::nullopt), 2u);
  struct Case {
    ChannelFormat format;
    std::size_t main;
  };
  for (const Case c :
       {Case{ChannelFormat::Atmos916, 16}, Case{ChannelFormat::ambisonics(7), 2},
        Case{ChannelFormat::ambisonics(3), 16}, Case{ChannelFormat::Mono, 2}, Case{ChannelFormat::Surround51, 6}}) {
    session.outputs.front().format = c.format;
    EXPECT_EQ(output_channels(session, std::nullopt), c.main) << c.format.label();
  }
  session.outputs.clear();
  EXPECT_EQ(output_channels(session, std::nullopt), 2u);

  // Busses keep their true count, so 64 and 1 are both valid here. An id that names no bus gives
  // 0.
  session.busses = {
      {4, "a", ChannelFormat::ambisonics(3)}, {5, "b", ChannelFormat::ambisonics(7)}, {6, "c", ChannelFormat::Mono}};
  EXPECT_EQ(output_channels(session, 4), 16u);
  EXPECT_EQ(output_channels(session, 5), 64u);
  EXPECT_EQ(output_channels(session, 6), 1u);
  EXPECT_EQ(output_channels(session, 7), 0u);
}

// Left speakers have negative azimuths and right ones positive, with the rear centre at +180. Top
// speakers are raised by 45 degrees and ear-level ones by 0.
TEST(SpeakerDirections, Table) {
  EXPECT_EQ(speaker_azimuth(Speaker::L), -30.0f);
  EXPECT_EQ(speaker_azimuth(Speaker::Cs), 180.0f);
  EXPECT_EQ(speaker_azimuth(Speaker::Rrs), 150.0f);
  EXPECT_EQ(speaker_azimuth(Speaker::Ltr), -135.0f);
  EXPECT_EQ(speaker_elevation(Speaker::Rtm), 45.0f);
  EXPECT_EQ(speaker_elevation(Speaker::Rss), 0.0f);
}

}  // namespace pan_test
}  // namespace
}  // namespace dravelin::mix
