// Stereo pan laws and surround panning.

#include "dsp/pan.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numeric>
#include <vector>

namespace dravelin::dsp::pan {
namespace {

// Checks the gains that spread a signal over two speakers or a surround layout. For surround, a
// position on a square is warped to an azimuth, energy is shared between the speakers around that
// direction, and gains are its square roots; most checks therefore compare sums of squared gains
// with 1. Layouts list azimuth, elevation and an LFE flag, with negative azimuths on the left, and
// gains follow the layout's order. NaN inputs are expected to fall back to a defined position.
const float kNaN = std::numeric_limits<float>::quiet_NaN();

// Laws 0 to 2 put the centre at -3, -4.5 and -6 dB; law 3 keeps the near side at 1 and lowers the
// far side linearly, so pan 0.5 gives 0.5 and 1. An unknown law acts as law 0, a NaN pan as
// centre, and pans beyond the ends as the ends. At the centre cos(pi/4) is -3.0103 dB, so raising
// it to C / -3.0103 gives exactly C dB.
TEST(StereoPan, Laws) {
  struct Case {
    std::uint8_t law;
    float pan, left, right;
  };
  const float m3 = std::pow(10.0f, -3.0f / 20), m45 = std::pow(10.0f, -4.5f / 20), m6 = std::pow(10.0f, -6.0f / 20);
  // clang-format off
  const Case cases[] = {
      {0, 0, m3, m3},       {1, 0, m45, m45},     {2, 0, m6, m6},      {3, 0, 1, 1},
      {0, -1, 1, 0},        {1, -1, 1, 0},        {2, -1, 1, 0},       {3, -1, 1, 0},
      {0, 1, 0, 1},         {1, 1, 0, 1},         {2, 1, 0, 1},        {3, 1, 0, 1},
      {0, kNaN, m3, m3},    {3, kNaN, 1, 1},      {0, -5, 1, 0},       {2, 7, 0, 1},
      {3, 0.5f, 0.5f, 1},   {3, -0.25f, 1, 0.75f}, {9, 0, m3, m3},
      // Equal power between: cos/sin of (p + 1) pi/4 raised to C / -3.0103.
      {0, 0.5f, std::pow(std::cos(1.5f * 0.7853982f), 3.0f / 3.0103f), std::pow(std::sin(1.5f * 0.7853982f), 3.0f / 3.0103f)},
      {2, -0.5f, std::pow(std::cos(0.5f * 0.7853982f), 6.0f / 3.0103f), std::pow(std::sin(0.5f * 0.7853982f), 6.0f / 3.0103f)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "law " << int(c.law) << " pan " << c.pan);
    const auto [l, r] = stereo_gains(c.law, c.pan);
    EXPECT_NEAR(l, c.left, 2e-4f);
    EXPECT_NEAR(r, c.right, 2e-4f);
  }
  // The printed centre values.
  EXPECT_NEAR(stereo_gains(0, 0).first, 0.708f, 0.0005f);
  EXPECT_NEAR(stereo_gains(1, 0).first, 0.596f, 0.0005f);
  EXPECT_NEAR(stereo_gains(2, 0).first, 0.501f, 0.0005f);
  // The far side is exactly silent.
  EXPECT_EQ(stereo_gains(0, 1).first, 0.0f);
  // Exact equality matters at the ends: a float cosine of pi/2 comes out as a tiny non-zero value,
  // so a tolerance would accept a faint leak on the far side.
  EXPECT_EQ(stereo_gains(0, -1).second, 0.0f);
}

// 5.1 in channel order L R C LFE Ls Rs.
const Speaker k51[] = {{-30, 0, false}, {30, 0, false}, {0, 0, false}, {0, 0, true}, {-110, 0, false}, {110, 0, false}};
// Quad at the corners.
const Speaker kQuad[] = {{-45, 0, false}, {45, 0, false}, {-135, 0, false}, {135, 0, false}};
// 7.1.4: L R C LFE Ls Rs Lrs Rrs and four height speakers.
const Speaker k714[] = {{-30, 0, false},  {30, 0, false},  {0, 0, false},     {0, 0, true},
                        {-90, 0, false},  {90, 0, false},  {-150, 0, false},  {150, 0, false},
                        {-45, 45, false}, {45, 45, false}, {-135, 45, false}, {135, 45, false}};

// The square's angles 0, 90 and 180 stay put, while its corners at 45 and 135 move to the layout's
// ear-level corner speakers, 30 and 110 for 5.1. For (1, 0.5) the square's angle is 63.43, which
// is 18.43 / 45 of the way from 30 to 90, giving about 54.6. A NaN x counts as 0 and a NaN y as 1,
// the origin gives 0, and an empty layout leaves the angle unwarped.
TEST(SurroundPan, WarpAzimuth) {
  struct Case {
    Layout layout;
    float x, y, azimuth;
  };
  // clang-format off
  const Case cases[] = {
      {k51, 1, 1, 30},     {k51, 1, -1, 110},    {k51, -1, 1, -30},   {k51, -1, -1, -110},
      {k51, 0, 1, 0},      {k51, 1, 0, 90},      {k51, 0, -1, 180},   {k51, kNaN, 1, 0},
      {k51, 1, kNaN, 30},  {k51, 5, 5, 30},      {k51, 0, 0, 0},      {k51, 1e-10f, -1e-10f, 0},
      {kQuad, 1, 1, 45},   {kQuad, 1, -1, 135},  {kQuad, -0.5f, 1, float(std::atan2(-0.5, 1.0) * 180 / 3.14159265358979)},
      {{}, 1, 1, 45},      {{}, -1, -1, -135},   {k714, 1, -1, 150},  {k714, 1, 1, 30},
      // Between the front corner and the side: linear in the square's angle.
      {k51, 1, 0.5f, 30 + 60 * (float(std::atan2(1.0, 0.5) * 180 / 3.14159265358979) - 45) / 45},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.x << ", " << c.y);
    EXPECT_NEAR(warp_azimuth(c.layout, c.x, c.y), c.azimuth, 1e-3f);
    // Despite its name, this overload returns an azimuth, which must equal the warp exactly.
    EXPECT_EQ(surround_gains(c.layout, c.x, c.y), warp_azimuth(c.layout, c.x, c.y));
  }
}

float energy(std::span<const float> gains) {
  float e = 0;
  for (float g : gains) e += g * g;
  return e;
}

TEST(SurroundPan, FrontEdgeAndCentreMove) {
  std::array<float, 6> g{};
  // The position is given as x, y, z, divergence and centre share. With a centre share of 1 the
  // front middle belongs to C alone.
  surround_pan(k51, {0, 1, 0, 0, 1}, g);
  EXPECT_EQ(g, (std::array<float, 6>{0, 0, 1, 0, 0, 0}));
  surround_pan(k51, {0, 1, 0, 0, 0}, g);
  EXPECT_NEAR(g[0], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(g[1], std::sqrt(0.5f), 1e-6f);
  EXPECT_EQ(g[2], 0.0f);
  surround_pan(k51, {0, 1, 0, 0, 0.5f}, g);
  // Half of the energy stays in C, a gain of sqrt(0.5). The other half is split evenly, leaving L
  // and R 0.25 each, a gain of 0.5.
  EXPECT_NEAR(g[2], std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(g[0], 0.5f, 1e-6f);
  // The front-right corner lands on the right speaker.
  surround_pan(k51, {1, 1, 0, 0, 1}, g);
  EXPECT_NEAR(g[1], 1.0f, 1e-6f);
  // Halfway between C and R (15 degrees, from the square's 22.5): equal power.
  surround_pan(k51, {float(std::tan(22.5 * 3.14159265358979 / 180)), 1, 0, 0, 1}, g);
  EXPECT_NEAR(g[1], std::sqrt(0.5f), 1e-3f);
  EXPECT_NEAR(g[2], std::sqrt(0.5f), 1e-3f);
}

TEST(SurroundPan, EnergyIsKeptEverywhere) {
  const float steps[] = {-1, -0.6f, -0.2f, 0, 0.3f, 0.7f, 1};
  // The explicit Layout conversions give the list one element type, since the three arrays differ
  // in size.
  for (Layout layout : {Layout(k51), Layout(kQuad), Layout(k714)}) {
    for (float x : steps)
      for (float y : steps)
        for (float z : {0.0f, 0.5f, 1.0f})
          for (float d : {0.0f, 0.4f, 1.0f})
            for (float c : {1.0f, 0.0f}) {
              std::array<float, 16> g{};
              // The buffer is longer than the largest layout, so the entries past the layout can
              // be checked to stay zero.
              surround_pan(layout, {x, y, z, d, c}, g);
              ASSERT_NEAR(energy(g), 1.0f, 1e-4f) << x << " " << y << " " << z << " " << d << " " << c;
              for (std::size_t i = layout.size(); i < g.size(); ++i) ASSERT_EQ(g[i], 0.0f);
              for (std::size_t i = 0; i < layout.size(); ++i) {
                if (layout[i].lfe) {
                  ASSERT_EQ(g[i], 0.0f);
                }
              }
            }
  }
}

TEST(SurroundPan, CentreOfThePannerSpreadsAllRound) {
  std::array<float, 4> g{};
  surround_pan(kQuad, {0, 0, 0, 0, 1}, g);
  // Four equal gains of 0.5 keep the total energy at 4 x 0.25 = 1.
  for (float x : g) EXPECT_NEAR(x, 0.5f, 1e-3f);
  // Full divergence at the edge spreads too.
  surround_pan(kQuad, {0, 1, 0, 1, 1}, g);
  for (float x : g) EXPECT_NEAR(x, 0.5f, 1e-3f);
}

TEST(SurroundPan, Height) {
  std::array<float, 12> g{};
  surround_pan(k714, {0.3f, 0.8f, 1, 0, 1}, g);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(g[i], 0.0f) << i;
  EXPECT_NEAR(energy(g), 1.0f, 1e-5f);
  surround_pan(k714, {0.3f, 0.8f, 0.5f, 0, 1}, g);
  float upper = 0;
  // z divides energy and not gain, so halfway up the four height speakers together hold 0.5.
  for (std::size_t i = 8; i < 12; ++i) upper += g[i] * g[i];
  EXPECT_NEAR(upper, 0.5f, 1e-5f);
  // No upper speakers: z changes nothing.
  std::array<float, 6> flat{}, lifted{};
  surround_pan(k51, {0.3f, -0.4f, 0, 0.2f, 1}, flat);
  surround_pan(k51, {0.3f, -0.4f, 1, 0.2f, 1}, lifted);
  EXPECT_EQ(flat, lifted);
  // An all-upper layout takes the ear-level share too.
  const Speaker tops[] = {{-45, 45, false}, {45, 45, false}};
  std::array<float, 2> t{};
  surround_pan(tops, {0, 1, 0, 0, 1}, t);
  EXPECT_NEAR(energy(t), 1.0f, 1e-5f);
}

TEST(SurroundPan, CountAndEmptyLayouts) {
  // The non-zero starting values show that unused gains are really written as zero and not just
  // left alone.
  std::array<float, 3> few{9, 9, 9};
  surround_pan({}, {0, 1, 0, 0, 1}, few);
  EXPECT_EQ(few, (std::array<float, 3>{0, 0, 0}));
  surround_pan(k51, {0, 1, 0, 0, 1}, few);  // only the first three gains
  EXPECT_EQ(few, (std::array<float, 3>{0, 0, 1}));
  const Speaker only_lfe[] = {{0, 0, true}};
  std::array<float, 1> one{5};
  surround_pan(only_lfe, {0, 1, 0, 0, 1}, one);
  EXPECT_EQ(one[0], 0.0f);
}

// The height and LFE speakers both sit at azimuth 0, yet an ear-level request for that direction
// must skip them and share between L and R. Azimuths wrap, so 390 acts as 30. At 180 the pair is
// joined the long way round, over a 300 degree gap, and the middle again gives halves.
TEST(SurroundPan, PairEnergy) {
  const Speaker pair[] = {{-30, 0, false}, {30, 0, false}, {0, 50, false}, {0, 0, true}};
  struct Case {
    float azimuth;
    float left, right;
  };
  const Case cases[] = {{0, 0.5f, 0.5f}, {30, 0, 1}, {-30, 1, 0}, {390, 0, 1}, {180, 0.5f, 0.5f}, {kNaN, 0.5f, 0.5f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.azimuth);
    std::array<float, 16> e{};
    EXPECT_TRUE(pair_energy(pair, false, e, c.azimuth, 1.0f));
    EXPECT_NEAR(e[0], c.left, 1e-5f);
    EXPECT_NEAR(e[1], c.right, 1e-5f);
    EXPECT_EQ(e[2], 0.0f);
    EXPECT_EQ(e[3], 0.0f);
  }
  std::array<float, 16> e{};
  EXPECT_TRUE(pair_energy(pair, true, e, -120, 0.25f));  // one upper speaker takes everything
  EXPECT_EQ(e[2], 0.25f);
  const Speaker ear_only[] = {{-30, 0, false}};
  // False reports that no speaker exists at the requested level, which lets a caller send that
  // energy elsewhere.
  EXPECT_FALSE(pair_energy(ear_only, true, e, 0, 1.0f));
}

TEST(SurroundPan, PointGains) {
  std::array<float, 6> ear{}, high{};
  point_gains(k51, ear, 70, 0);
  point_gains(k51, high, 70, 45);
  // With no upper speakers, elevation 45 loses half of the energy instead of folding it down to
  // ear level. This differs from surround_pan, where z changes nothing on such a layout.
  for (std::size_t i = 0; i < 6; ++i) EXPECT_NEAR(high[i], ear[i] * std::sqrt(0.5f), 1e-6f);
  EXPECT_NEAR(energy(ear), 1.0f, 1e-5f);
  std::array<float, 12> g{};
  point_gains(k714, g, 45, 45);
  EXPECT_NEAR(g[9], 1.0f, 1e-6f);
  // The buffer is reused on purpose or not, but index 9 holds 1 from the call before, and the
  // comparison below needs that old gain to be gone.
  point_gains(k714, g, 90, kNaN);  // a non-finite elevation counts as ear level
  EXPECT_NEAR(g[5], 1.0f, 1e-6f);
  std::array<float, 12> same{};
  surround_gains_divergent(k714, same, 90, 0);
  EXPECT_EQ(same, g);
}

TEST(SurroundPan, DisplayIsTheInverseOfTheWarp) {
  struct Case {
    Layout layout;
    float azimuth, x, y;
  };
  // Azimuths map back to the edge of the square: 110 is the rear corner of 5.1 and returns (1,
  // -1). 390 wraps to 30, and NaN gives the front middle.
  const Case cases[] = {{k51, 0, 0, 1},   {k51, 30, 1, 1},   {k51, -30, -1, 1}, {k51, 110, 1, -1},
                        {k51, 90, 1, 0},  {k51, 180, 0, -1}, {kQuad, 45, 1, 1}, {kQuad, -135, -1, -1},
                        {k51, 390, 1, 1}, {k51, kNaN, 0, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.azimuth);
    const auto [x, y] = surround_display(c.layout, c.azimuth);
    EXPECT_NEAR(x, c.x, 1e-4f);
    EXPECT_NEAR(y, c.y, 1e-4f);
  }
  for (Layout layout : {Layout(k51), Layout(k714)})
    for (float a = -179; a <= 180; a += 7.5f) {
      const auto [x, y] = surround_display(layout, a);
      EXPECT_NEAR(std::max(std::fabs(x), std::fabs(y)), 1.0f, 1e-5f);
      EXPECT_NEAR(warp_azimuth(layout, x, y), a, 1e-3f) << a;
    }
}

}  // namespace
}  // namespace dravelin::dsp::pan
