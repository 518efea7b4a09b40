/*
 * Checks the clip model in three parts: fade curves with their curvature, the gain a clip has at
 * an offset, and the edits that trim or repair a clip. Most tests walk a table whose rows change a
 * fresh clip through a lambda and state the expected result, with SCOPED_TRACE naming the failing
 * row. Gain tests read through gain_at, envelope_db_at and clip_gains, while trim and sanitize
 * tests apply the same kind of lambda to a second clip and compare the two. PrintTo stays outside
 * the anonymous namespace because GoogleTest finds it by argument-dependent lookup in the
 * namespace of Clip.
 */
#include "model/clip.hpp"
#include "model/clip_gains.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "common/arith.hpp"
#include "test_limits.hpp"

namespace dravelin::model {

// Readable failure output for whole-clip comparisons.
void PrintTo(const Clip& c, std::ostream* os) {
  *os << "{id " << c.id << ", name \"" << c.name << "\", start " << c.start << ", length " << c.length << ", content #"
      << c.content.index() << ", gain_db " << c.gain_db << ", env " << c.gain_env.size() << " points, fade_in "
      << c.fade_in.len << "/" << c.fade_in.curvature << ", fade_out " << c.fade_out.len << "/" << c.fade_out.curvature
      << ", sync " << c.sync_point << ", stretch " << c.stretch << "}";
}

namespace {

using test_limits::kInff;
using test_limits::kNaNf;
// The bound the repair tests expect for positions in both directions and for lengths. The 64-bit
// operand matters: shifting a plain 32-bit int by 40 would be undefined.
constexpr std::int64_t k2p40 = std::int64_t{1} << 40;

// Leaving out the curvature gives 0, which fade_warp returns unchanged, so such a fade follows its
// plain shape.
Fade fade(std::int64_t len, FadeShape shape, float curvature = 0.0f) { return Fade{len, shape, curvature}; }

// Base clip for the gain, trim and repair tests. Fades, envelope and gain keep their defaults, so
// it starts at unity gain and a row sees only what its own lambda adds. Rows that expect moved
// content repeat the source number 3 set here.
Clip audio_clip(std::int64_t start, std::int64_t length, std::int64_t offset = 0) {
  Clip c;
  c.id = 7;
  c.name = "Take 1";
  c.start = start;
  c.length = length;
  c.content = content::Audio{3, offset};
  return c;
}

// ---------------------------------------------------------------------------
// Fade shapes

TEST(FadeShape, CurvesAtChosenPoints) {
  // The inner points can be worked out by hand. EqualPower at 1/3 is the sine of 30 degrees, 0.5.
  // SCurve at 0.25 is (1 - cos 45 degrees) / 2 = 0.1464. Exponential at 0.25 is 0.25 cubed =
  // 0.015625, and Logarithmic is its mirror image, 1 - 0.75 cubed = 0.578125.
  struct Case {
    FadeShape shape;
    float x;
    float expected;
  };
  // clang-format off
  const Case cases[] = {
      {FadeShape::Linear, 0.0f, 0.0f},          {FadeShape::Linear, 0.25f, 0.25f},
      {FadeShape::Linear, 1.0f, 1.0f},          {FadeShape::EqualPower, 0.0f, 0.0f},
      {FadeShape::EqualPower, 1.0f / 3.0f, 0.5f}, {FadeShape::EqualPower, 1.0f, 1.0f},
      {FadeShape::SCurve, 0.0f, 0.0f},          {FadeShape::SCurve, 0.25f, 0.14644661f},
      {FadeShape::SCurve, 1.0f, 1.0f},          {FadeShape::Exponential, 0.0f, 0.0f},
      {FadeShape::Exponential, 0.25f, 0.015625f}, {FadeShape::Exponential, 1.0f, 1.0f},
      {FadeShape::Logarithmic, 0.0f, 0.0f},     {FadeShape::Logarithmic, 0.25f, 0.578125f},
      {FadeShape::Logarithmic, 1.0f, 1.0f},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << fade_shape_name(c.shape) << " x=" << c.x);
    EXPECT_NEAR(fade_curve(c.shape, c.x), c.expected, 1e-6f);
  }
}

// Ties together four things that must change as one when a shape is added or moved: the order of
// kFadeShapes, the display names, the midpoint table and the curves.
TEST(FadeShape, NamesAndMidpointTable) {
  struct Case {
    FadeShape shape;
    std::string_view name;
    float midpoint;
  };
  // Rows must stand in the order of kFadeShapes, because the loop pairs the two by index.
  const Case cases[] = {
      {FadeShape::Linear, "Linear", 0.5f},
      {FadeShape::EqualPower, "Equal Power", 0.70710677f},
      {FadeShape::SCurve, "S-Curve", 0.5f},
      {FadeShape::Exponential, "Exponential", 0.125f},
      {FadeShape::Logarithmic, "Logarithmic", 0.875f},
  };
  // Has to be fatal: the loop below indexes kFadeShapes by the row count and would read past its
  // end if the table here were longer.
  ASSERT_EQ(std::size(cases), kFadeShapes.size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(kFadeShapes[i], c.shape);  // declaration order
    EXPECT_EQ(fade_shape_name(c.shape), c.name);
    // Compared exactly, since the midpoint is expected to be the same float constant; the curve is
    // computed, so it gets a few units of rounding below.
    EXPECT_EQ(fade_midpoint(c.shape), c.midpoint);
    // The table agrees with the curve itself.
    EXPECT_FLOAT_EQ(fade_curve(c.shape, 0.5f), c.midpoint);
  }
}

// Parsing is expected to ignore case and the separators space, '-' and '_', but nothing else. What
// remains must be a whole name, so "log" and "linear2" fail, and text made only of separators
// fails like empty text.
TEST(FadeShape, Parse) {
  struct Case {
    std::string_view text;
    std::optional<FadeShape> expected;
  };
  const Case cases[] = {
      {"Linear", FadeShape::Linear},
      {"linear", FadeShape::Linear},
      {" LINEAR ", FadeShape::Linear},
      {"Equal Power", FadeShape::EqualPower},
      {"equal_power", FadeShape::EqualPower},
      {"EQUALPOWER", FadeShape::EqualPower},
      {"equal-power", FadeShape::EqualPower},
      {"S-Curve", FadeShape::SCurve},
      {"s-curve", FadeShape::SCurve},
      {"S Curve", FadeShape::SCurve},
      {"s_curve", FadeShape::SCurve},
      {"Exponential", FadeShape::Exponential},
      {"logarithmic", FadeShape::Logarithmic},
      {"ramp", std::nullopt},
      {"", std::nullopt},
      {"-_ ", std::nullopt},
      {"Equal\tPower", std::nullopt},  // only space, '-' and '_' are ignored
      {"linear2", std::nullopt},
      {"log", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(parse_fade_shape(c.text), c.expected);
  }
  // Every display name must parse back to its own shape, so text written with fade_shape_name can
  // be read again.
  for (FadeShape s : kFadeShapes) EXPECT_EQ(parse_fade_shape(fade_shape_name(s)), s);
}

TEST(FadeShape, CurvatureWarp) {
  struct Case {
    float g;
    float k;
    float expected;
  };
  // The values follow L * g / (1 + (L - 1) * g) with L = 16 to the power k. For k = 0.5, L is 4
  // and g = 0.5 gives 2 / 2.5 = 0.8. A finite k outside -1..1 is held at the nearer end, whereas
  // NaN and either infinity count as 0 and leave g alone. A g outside 0..1 comes back unchanged.
  const Case cases[] = {
      {0.5f, 1.0f, 0.94117647f},                              // 16 * 0.5 / 8.5
      {0.5f, -1.0f, 0.05882353f},                             // 1/17
      {0.5f, 0.5f, 0.8f},                                     // L = 4
      {0.5f, 0.0f, 0.5f},         {0.5f, 3.0f, 0.94117647f},  // held within -1..1
      {0.5f, -7.0f, 0.05882353f}, {0.5f, kNaNf, 0.5f},       {0.5f, kInff, 0.5f},
      {0.5f, -kInff, 0.5f},       {0.0f, 1.0f, 0.0f},  // the ends stay put
      {1.0f, 1.0f, 1.0f},         {-0.25f, 1.0f, -0.25f},    {1.5f, -1.0f, 1.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "g=" << c.g << " k=" << c.k);
    EXPECT_FLOAT_EQ(fade_warp(c.g, c.k), c.expected);
  }
}

// Samples value_at, which combines shape and curvature, at 101 points per fade. The curve may be
// flat between neighbours but must not fall or exceed 1, even at the extreme curvatures.
TEST(FadeShape, WarpedCurvesStayMonotonicWithinTheUnitRange) {
  for (FadeShape s : kFadeShapes) {
    for (float k : {-1.0f, -0.4f, 0.0f, 0.6f, 1.0f}) {
      const Fade f = fade(100, s, k);
      float prev = f.value_at(0.0f);
      // The start must be exactly 0, not merely near it, so that a fade-in begins in true silence.
      EXPECT_EQ(prev, 0.0f);
      for (int i = 1; i <= 100; ++i) {
        float v = f.value_at(float(i) / 100.0f);
        EXPECT_GE(v, prev) << fade_shape_name(s) << " k=" << k << " i=" << i;
        EXPECT_LE(v, 1.0f);
        prev = v;
      }
      // After the loop prev holds the value at x = 1, which must reach full level whatever the
      // curvature.
      EXPECT_FLOAT_EQ(prev, 1.0f);
    }
  }
}

// Solves the warp backwards for the curvature that moves the shape's midpoint m to w: L = w * (1 -
// m) / (m * (1 - w)), then the base-16 logarithm of L. Exponential has m = 0.125, so w = 0.5 gives
// L = 0.4375 / 0.0625 = 7 and a curvature of 0.7018.
TEST(Fade, CurvatureForMidpoint) {
  struct Case {
    FadeShape shape;
    // Curvature the fade already has. It matters only when the wanted midpoint is not finite;
    // Linear with 0.3 and a wanted 0.5 still yields 0.
    float present;
    // Midpoint asked for. Values at or beyond 0 and 1 have no finite solution, so the result is
    // expected to stop at -1 or 1.
    float wanted;
    float expected;
  };
  const Case cases[] = {
      {FadeShape::Linear, 0.0f, 0.9f, 0.79248125f},
      {FadeShape::Exponential, 0.0f, 0.5f, 0.70183873f},
      {FadeShape::Linear, 0.3f, 0.5f, 0.0f},
      {FadeShape::EqualPower, 0.0f, 0.70710677f, 0.0f},
      {FadeShape::Logarithmic, 0.0f, 0.5f, -0.70183873f},
      {FadeShape::Linear, 0.0f, 1.0f, 1.0f},  // 0.999 wants more than the range allows
      {FadeShape::Linear, 0.0f, 0.0f, -1.0f},
      {FadeShape::Linear, 0.0f, -5.0f, -1.0f},
      {FadeShape::EqualPower, 0.3f, kNaNf, 0.3f},  // non-finite: keep the present midpoint
      {FadeShape::Logarithmic, -0.5f, kInff, -0.5f},
      {FadeShape::Linear, 0.0f, -kInff, 0.0f},
      {FadeShape::SCurve, 5.0f, kNaNf, 1.0f},  // the present midpoint of an out-of-range curvature
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << fade_shape_name(c.shape) << " k=" << c.present << " w=" << c.wanted);
    EXPECT_NEAR(fade(100, c.shape, c.present).curvature_for_midpoint(c.wanted), c.expected, 1e-5f);
  }
}

TEST(Fade, CurvatureForMidpointHitsTheWantedMidpoint) {
  for (FadeShape s : kFadeShapes) {
    for (float w : {0.02f, 0.2f, 0.35f, 0.5f, 0.65f, 0.8f, 0.97f}) {
      SCOPED_TRACE(testing::Message() << fade_shape_name(s) << " w=" << w);
      // Starts from a non-zero curvature on purpose: the answer must depend on the shape and w,
      // not on the curvature being replaced.
      Fade f = fade(100, s, 0.4f);
      // The reach differs by shape. Exponential at curvature 1 has a midpoint of 16 * 0.125 / (1 +
      // 15 * 0.125) = 0.696, so asking for 0.8 ends in the first branch below, while Logarithmic
      // can meet it.
      f.curvature = f.curvature_for_midpoint(w);
      // Within reach the midpoint lands on w; beyond it the curvature stops
      // at the extreme that comes closest.
      if (f.curvature >= 1.0f)
        EXPECT_LE(f.value_at(0.5f), w);
      else if (f.curvature <= -1.0f)
        EXPECT_GE(f.value_at(0.5f), w);
      else
        EXPECT_NEAR(f.value_at(0.5f), w, 1e-5f);
    }
  }
}

// ---------------------------------------------------------------------------
// Clip gain

static_assert(noexcept(std::declval<const Clip&>().gain_at(0, Fade{}, Fade{})));

// Expects the gain as the product of the level, the fade-in and the fade-out. The level is clip
// gain plus envelope in dB, silent at -144 dB or below and held at +48 dB, which is 10 to the
// power 2.4 = 251.19. A NaN level, including +inf plus -inf, must give silence rather than reach
// the output.
TEST(ClipGain, GainAt) {
  struct Case {
    const char* name;
    std::function<void(Clip&)> setup;
    // Samples from the clip's start, not a timeline position. Rows go outside 0..length
    // deliberately: before the clip a fade-in gives 0 and a fade-out gives 1, and from the end
    // onwards a fade-out gives 0.
    std::int64_t offset;
    float expected;
  };
  // Lambdas capture this by reference, so it has to outlive the loop that calls them. Halfway, at
  // offset 500, it stands at -6 dB, a factor of 0.5012.
  const std::vector<GainPoint> env = {{0, 0.0f}, {1000, -12.0f}};
  // clang-format off
  const Case cases[] = {
      {"unity", [](Clip&) {}, 10, 1.0f},
      {"-6 dB", [](Clip& c) { c.gain_db = -6.0f; }, 10, 0.50118723f},
      {"-144 dB is silence", [](Clip& c) { c.gain_db = -144.0f; }, 10, 0.0f},
      {"below -144 dB", [](Clip& c) { c.gain_db = -300.0f; }, 10, 0.0f},
      {"just above -144 dB", [](Clip& c) { c.gain_db = -143.0f; }, 10, 7.0794578e-8f},
      {"NaN gain", [](Clip& c) { c.gain_db = kNaNf; }, 10, 0.0f},
      {"+60 dB held at +48", [](Clip& c) { c.gain_db = 60.0f; }, 10, 251.18864f},
      {"+inf held at +48", [](Clip& c) { c.gain_db = kInff; }, 10, 251.18864f},
      {"+inf plus -inf envelope", [](Clip& c) { c.gain_db = kInff; c.gain_env = {{0, -kInff}}; }, 10, 0.0f},
      {"linear fade-in start", [](Clip& c) { c.fade_in = fade(100, FadeShape::Linear); }, 0, 0.0f},
      {"linear fade-in middle", [](Clip& c) { c.fade_in = fade(100, FadeShape::Linear); }, 50, 0.5f},
      {"linear fade-in end", [](Clip& c) { c.fade_in = fade(100, FadeShape::Linear); }, 100, 1.0f},
      {"fade-in before the clip", [](Clip& c) { c.fade_in = fade(100, FadeShape::Linear); }, -20, 0.0f},
      {"equal-power fade-in middle", [](Clip& c) { c.fade_in = fade(100, FadeShape::EqualPower); }, 50,
       0.70710677f},
      {"curved linear fade-in", [](Clip& c) { c.fade_in = fade(100, FadeShape::Linear, 1.0f); }, 50,
       0.94117647f},
      {"exponential fade-in", [](Clip& c) { c.fade_in = fade(100, FadeShape::Exponential); }, 50, 0.125f},
      {"fade-out not yet", [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, 899, 1.0f},
      {"fade-out start", [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, 900, 1.0f},
      {"fade-out middle", [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, 950, 0.5f},
      {"fade-out last sample", [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, 999, 0.01f},
      {"fade-out clip end", [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, 1000, 0.0f},
      {"fade-out beyond the end", [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, 1500, 0.0f},
      {"logarithmic fade-out", [](Clip& c) { c.fade_out = fade(100, FadeShape::Logarithmic); }, 950, 0.875f},
      {"overlapping fades multiply",
       [](Clip& c) {
         // At offset 500 the fade-in has covered 500 of 800 samples and the fade-out has 1000 -
         // 500 = 500 of 800 left, so each gives 0.625. Overlapping fades multiply; neither is
         // shortened to make room.
         c.fade_in = fade(800, FadeShape::Linear);
         c.fade_out = fade(800, FadeShape::Linear);
       },
       500, 0.625f * 0.625f},
      {"fades with gain",
       [](Clip& c) {
         c.gain_db = -6.0f;
         c.fade_in = fade(100, FadeShape::Linear);
       },
       50, 0.50118723f * 0.5f},
      {"envelope middle", [&](Clip& c) { c.gain_env = env; }, 500, 0.50118723f},
      {"envelope before the first point", [&](Clip& c) { c.gain_env = env; }, -50, 1.0f},
      {"envelope after the last point", [&](Clip& c) { c.gain_env = env; }, 2000, 0.25118864f},
      {"envelope plus clip gain",
       [&](Clip& c) {
         // Levels add in dB before the conversion: -6 from the envelope at offset 500 and -6 from
         // the clip make -12 dB, a factor of 0.2512.
         c.gain_env = env;
         c.gain_db = -6.0f;
       },
       500, 0.25118864f},
      {"single envelope point", [](Clip& c) { c.gain_env = {{600, -6.0f}}; }, 0, 0.50118723f},
      {"envelope far beyond its points",
       [](Clip& c) { c.gain_env = {{-k2p40, 0.0f}, {k2p40, -12.0f}}; }, std::numeric_limits<std::int64_t>::max(),
       0.25118864f},
      {"fade-out at the most negative offset",
       [](Clip& c) { c.fade_out = fade(100, FadeShape::Linear); }, std::numeric_limits<std::int64_t>::min(),
       1.0f},
      {"fade-out at the largest offset",
       [](Clip& c) {
         // At the largest offset the fade-in is long complete and the fade-out long over, so the
         // product must be 0. Together with the row for the most negative offset this covers
         // distances that do not fit in 64 bits, such as 1000 minus the smallest value.
         c.fade_in = fade(100, FadeShape::Linear);
         c.fade_out = fade(100, FadeShape::Linear);
       },
       std::numeric_limits<std::int64_t>::max(), 0.0f},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The start of 5000 has no influence on the expected gains, which shows that gain_at works
    // purely in clip offsets.
    Clip clip = audio_clip(5000, 1000);
    c.setup(clip);
    const float g = clip.gain_at(c.offset);
    // Silence has to be exactly 0. Other rows use a relative tolerance, because an absolute one of
    // 1e-5 would accept 0 for the -143 dB row, whose gain is about 7e-8.
    EXPECT_NEAR(g, c.expected, c.expected == 0.0f ? 0.0f : std::abs(c.expected) * 1e-5f);
  }
}

// Fades passed as arguments are used instead of the stored ones, not on top of them. At offset 50
// a 200-sample fade-in gives 50 / 200 = 0.25, where combining it with the clip's own 0.5 would
// give 0.125.
TEST(ClipGain, PassedFadesReplaceTheClipsOwn) {
  Clip clip = audio_clip(0, 1000);
  clip.fade_in = fade(100, FadeShape::Linear);
  clip.fade_out = fade(100, FadeShape::Linear);
  EXPECT_FLOAT_EQ(clip.gain_at(50, Fade{}, Fade{}), 1.0f);
  EXPECT_FLOAT_EQ(clip.gain_at(50, fade(200, FadeShape::Linear), Fade{}), 0.25f);
  EXPECT_FLOAT_EQ(clip.gain_at(900, Fade{}, fade(200, FadeShape::Linear)), 0.5f);
}

TEST(ClipGain, EnvelopeValue) {
  struct Case {
    const char* name;
    std::vector<GainPoint> env;
    std::int64_t offset;
    // Empty means there is no envelope at all, which is distinct from an envelope standing at 0
    // dB.
    std::optional<float> expected;
  };
  // Two points at one offset form a step. Before it the line runs to the first of the pair, so
  // offset 50 gives -1.5; after it the line leaves from the second, so 150 lies halfway from -6 to
  // -9 and gives -7.5. The row with unsorted points only demands a sensible interpolated value,
  // 200 / 1000 of the way to -12.
  const Case cases[] = {
      {"no points", {}, 0, std::nullopt},
      {"at the first point", {{100, -3.0f}, {200, -9.0f}}, 100, -3.0f},
      {"at an inner point", {{0, 0.0f}, {100, -3.0f}, {200, -9.0f}}, 100, -3.0f},
      {"between points", {{0, 0.0f}, {100, -3.0f}, {200, -9.0f}}, 150, -6.0f},
      {"at the last point", {{0, 0.0f}, {200, -9.0f}}, 200, -9.0f},
      {"two points at one offset: the first one at or after wins", {{0, 0.0f}, {100, -3.0f}, {100, -6.0f}}, 50, -1.5f},
      {"a step after a doubled point", {{0, 0.0f}, {100, -3.0f}, {100, -6.0f}, {200, -9.0f}}, 150, -7.5f},
      {"an envelope out of order gives a value of its points", {{0, 0.0f}, {1000, -12.0f}, {500, -6.0f}}, 200, -2.4f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Clip clip = audio_clip(0, 1000);
    clip.gain_env = c.env;
    auto v = clip.envelope_db_at(c.offset);
    // Fatal on a mismatch, so both optionals are known to agree before either is dereferenced.
    ASSERT_EQ(v.has_value(), c.expected.has_value());
    if (v) {
      EXPECT_NEAR(*v, *c.expected, 1e-5f);
    }
  }
}

// The gain under an envelope is its level (the clip gain plus the envelope,
// a straight line in dB between points), rounded once to float: steep and
// slow slopes, a step, levels crossing the -144 dB floor and the +48 dB
// ceiling. Asked for in runs of any length from any offset, the gains are
// gain_at's bit for bit, fades included.
TEST(ClipGain, EnvelopeGainsAreTheLevelRoundedOnceInRunsOfAnyLength) {
  Clip clip = audio_clip(0, 20000);
  clip.gain_db = -30.0f;
  // With the clip gain of -30 the level passes both limits. It drops from -10 to -150 dB within
  // one sample at 5001, climbs back above -144 near offset 6201, and peaks at 60 dB at 12000,
  // where the +48 ceiling applies.
  clip.gain_env = {{100, -40.0f},  {5000, 20.0f},  {5001, -120.0f}, {9000, -100.0f},
                   {12000, 90.0f}, {15000, 25.0f}, {19000, -9.0f}};
  const auto& env = clip.gain_env;
  // Independent reference in double precision. It starts from the flat value outside the points,
  // then the one segment containing a overrides it. Segments exclude their left end and include
  // their right, so offset 5001 belongs to the one-sample drop and yields -120.
  const auto exact = [&](std::int64_t a) {
    double db = a <= env.front().offset ? env.front().db : env.back().db;
    for (std::size_t i = 1; i < env.size(); ++i)
      if (env[i - 1].offset < a && a <= env[i].offset)
        db = env[i - 1].db + (double(env[i].db) - env[i - 1].db) * double(a - env[i - 1].offset) /
                                 double(env[i].offset - env[i - 1].offset);
    // The sum is formed in double. Rounding it to float before the power would cost more error
    // than the check below permits.
    const double level = clip.gain_db + db;
    return level <= -144.0 ? 0.0 : std::pow(10.0, std::min(level, 48.0) / 20.0);
  };
  for (std::int64_t a = 0; a < 20000; ++a) {
    const double want = exact(a);
    // One correct rounding to float is off by at most about 6e-8 of the value, so 1e-7 leaves no
    // room for a second noticeable rounding. Where the reference is 0 the tolerance is 0 too, and
    // silence must be exact.
    ASSERT_LE(std::abs(double(clip.gain_at(a)) - want), want * 1e-7) << a;
  }
  // Fades are added only after the level check, as the reference above knows nothing of them. The
  // runs below compare with gain_at instead, which does.
  clip.fade_in = fade(300, FadeShape::SCurve);
  clip.fade_out = fade(400, FadeShape::EqualPower, 0.3f);
  // Starts are picked around the awkward places: either side of the first point, just before the
  // drop, on its silent far side, inside the stretch held at the ceiling, and within the fade-out.
  // The 5000-sample run from 19700 also goes on past the clip's end at 20000.
  for (const std::int64_t from : {0, 1, 99, 101, 4999, 5001, 11950, 19700}) {
    for (const std::size_t length : {1u, 7u, 64u, 300u, 5000u}) {
      std::vector<float> run(length);
      // Fills the whole run in one call. The comparison with gain_at is exact, so any shortcut
      // taken across a run must not accumulate rounding from sample to sample.
      clip_gains(clip, from, run);
      for (std::size_t j = 0; j < length; ++j)
        ASSERT_EQ(run[j], clip.gain_at(from + std::int64_t(j))) << from << " + " << j;
    }
  }
}

// ---------------------------------------------------------------------------
// Trims

struct TrimCase {
  const char* name;
  std::function<void(Clip&)> setup;
  // Position on the timeline, not an offset into the clip. The base clip spans 1000 to 2000 unless
  // the setup changes it.
  std::int64_t position;
  std::function<void(Clip&)> expected;  // applied to the set-up clip
};

// Takes the trim as a member pointer so that both directions share the same base clip and
// comparisons.
void run_trims(const std::vector<TrimCase>& cases, void (Clip::*trim)(std::int64_t)) {
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.name);
    Clip clip = audio_clip(1000, 1000);
    c.setup(clip);
    // Copied after the setup and before the trim, so a row lists only the fields the trim changes;
    // whatever it leaves out is checked to have stayed the same.
    Clip want = clip;
    c.expected(want);
    (clip.*trim)(c.position);
    EXPECT_EQ(clip.start, want.start);
    EXPECT_EQ(clip.length, want.length);
    EXPECT_EQ(clip.sync_point, want.sync_point);
    EXPECT_EQ(clip.fade_in, want.fade_in);
    EXPECT_EQ(clip.fade_out, want.fade_out);
    EXPECT_EQ(clip.content, want.content);
    // Fatal, because the loop below indexes both envelopes with one counter.
    ASSERT_EQ(clip.gain_env.size(), want.gain_env.size());
    for (std::size_t i = 0; i < clip.gain_env.size(); ++i) {
      EXPECT_EQ(clip.gain_env[i].offset, want.gain_env[i].offset) << i;
      // Offsets must match exactly, but a level may be freshly interpolated at the cut and so gets
      // a small tolerance.
      EXPECT_NEAR(clip.gain_env[i].db, want.gain_env[i].db, 1e-5f) << i;
    }
    EXPECT_EQ(clip.name, want.name);
    EXPECT_EQ(clip.gain_db, want.gain_db);
  }
}

// Moving the end changes the length and whatever must fit inside it: each fade is held to the new
// length and a sync point outside it becomes 0. Start, content and envelope stay, even envelope
// points that now lie past the end.
TEST(ClipTrim, TrimEndTo) {
  // Used with a start of -2^40, where the true length would be 2^40 more than 64 bits can hold, so
  // the length has to stop at the maximum.
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  const std::vector<TrimCase> cases = {
      {"shorter", [](Clip&) {}, 1500, [](Clip& c) { c.length = 500; }},
      {"longer", [](Clip&) {}, 3000, [](Clip& c) { c.length = 2000; }},
      {"unchanged", [](Clip&) {}, 2000, [](Clip&) {}},
      {"at the start keeps one sample", [](Clip&) {}, 1000, [](Clip& c) { c.length = 1; }},
      {"before the start keeps one sample",
       [](Clip& c) {
         c.fade_in = fade(300, FadeShape::Linear);
         c.fade_out = fade(400, FadeShape::SCurve, 0.5f);
         c.sync_point = 10;
       },
       -5000,
       [](Clip& c) {
         // A clip never shrinks below one sample, however far the end is pulled back. The fades
         // then fit into that single sample, and the sync point at 10 lies outside it.
         c.length = 1;
         c.fade_in.len = 1;
         c.fade_out.len = 1;
         c.sync_point = 0;
       }},
      {"fades held within the new length",
       [](Clip& c) {
         c.fade_in = fade(800, FadeShape::Linear);
         c.fade_out = fade(200, FadeShape::Linear);
       },
       1500,
       [](Clip& c) {
         c.length = 500;
         // Each fade is limited on its own. The 200-sample fade-out stays although the two now add
         // up to 700 in a clip of 500.
         c.fade_in.len = 500;
       }},
      {"sync point inside stays", [](Clip& c) { c.sync_point = 499; }, 1500, [](Clip& c) { c.length = 500; }},
      {"sync point at the new end is dropped", [](Clip& c) { c.sync_point = 500; }, 1500,
       [](Clip& c) {
         c.length = 500;
         // Valid sync offsets run from 1 to length - 1, with 0 meaning none. An offset of 500 in a
         // clip of 500 is just outside, while 499 in the row above survives.
         c.sync_point = 0;
       }},
      {"negative sync point is dropped", [](Clip& c) { c.sync_point = -3; }, 3000,
       [](Clip& c) {
         c.length = 2000;
         c.sync_point = 0;
       }},
      {"envelope and content untouched",
       [](Clip& c) {
         c.gain_env = {{0, 0.0f}, {1000, -12.0f}};
       },
       1200, [](Clip& c) { c.length = 200; }},
      {"far end saturates", [](Clip& c) { c.start = -k2p40; }, kMax, [](Clip& c) { c.length = kMax; }},
  };
  run_trims(cases, &Clip::trim_end_to);
}

// Moving the start keeps the end in place and holds the remaining material where it was on the
// timeline. Everything measured from the start, namely the media offset, the sync point and the
// envelope, therefore shifts by the distance moved.
TEST(ClipTrim, TrimStartTo) {
  const std::vector<GainPoint> env = {{0, 0.0f}, {1000, -12.0f}};
  // clang-format off
  const std::vector<TrimCase> cases = {
      {"later moves the audio offset", [](Clip&) {}, 1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
         c.content = content::Audio{3, 100};
       }},
      {"earlier moves the audio offset back", [](Clip& c) { c.content = content::Audio{3, 200}; }, 500,
       [](Clip& c) {
         c.start = 500;
         c.length = 1500;
         // The offset becomes 200 + (500 - 1000) = -300. A negative offset is kept rather than
         // held at 0, since holding it would slide the audio along the timeline.
         c.content = content::Audio{3, -300};
       }},
      {"beyond the end keeps one sample",
       [](Clip& c) {
         c.fade_in = fade(300, FadeShape::Linear);
         c.fade_out = fade(300, FadeShape::Linear);
       },
       9000,
       [](Clip& c) {
         // The start stops one sample before the end at 2000. The audio offset follows the
         // distance really moved, 999, not the 8000 asked for.
         c.start = 1999;
         c.length = 1;
         c.content = content::Audio{3, 999};
         c.fade_in.len = 1;
         c.fade_out.len = 1;
       }},
      {"video offset follows", [](Clip& c) { c.content = content::Video{4, 10}; }, 1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
         c.content = content::Video{4, 110};
       }},
      {"midi content stays",
       [](Clip& c) {
         // One note and one controller event, expected to come through a start trim with unchanged
         // positions, unlike the offsets of audio and video.
         Sequence s;
         s.notes.push_back(Note{60, 100, 64, 0, 0, 480});
         s.ctrls.push_back(CtrlEvent{10, 0, ctrl::Cc{7}, 90});
         c.content = content::Midi{s};
       },
       1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
       }},
      {"sync point before the new start is dropped", [](Clip& c) { c.sync_point = 50; }, 1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
         c.content = content::Audio{3, 100};
         // 50 - 100 would be -50, ahead of the new start, so the sync point is cleared.
         c.sync_point = 0;
       }},
      {"sync point keeps its timeline place", [](Clip& c) { c.sync_point = 300; }, 1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
         c.content = content::Audio{3, 100};
         c.sync_point = 200;
       }},
      {"sync point moves later when the start moves earlier", [](Clip& c) { c.sync_point = 50; }, 900,
       [](Clip& c) {
         c.start = 900;
         c.length = 1100;
         c.content = content::Audio{3, -100};
         c.sync_point = 150;
       }},
      {"no sync point stays none", [](Clip&) {}, 900,
       [](Clip& c) {
         // A sync offset of 0 means there is none. Shifting it like a real one would invent a sync
         // point at 100.
         c.start = 900;
         c.length = 1100;
         c.content = content::Audio{3, -100};
       }},
      {"fades held within the new length",
       [](Clip& c) {
         c.fade_in = fade(700, FadeShape::Linear);
         c.fade_out = fade(900, FadeShape::EqualPower);
       },
       1400,
       [](Clip& c) {
         c.start = 1400;
         c.length = 600;
         c.content = content::Audio{3, 400};
         c.fade_in.len = 600;
         c.fade_out.len = 600;
       }},
      {"envelope cut between points", [&](Clip& c) { c.gain_env = env; }, 1500,
       [](Clip& c) {
         c.start = 1500;
         c.length = 500;
         c.content = content::Audio{3, 500};
         // Cutting 500 samples in falls between the points, so a new point at 0 takes the
         // interpolated -6 dB and the old end point moves from 1000 to 500. Without the new point
         // the level would be a flat -12.
         c.gain_env = {{0, -6.0f}, {500, -12.0f}};
       }},
      {"envelope cut at a point", [&](Clip& c) {
         c.length = 2000;
         c.gain_env = env;
       },
       2000,
       [](Clip& c) {
         c.start = 2000;
         c.length = 1000;
         c.content = content::Audio{3, 1000};
         // The cut lands on the last point, which itself becomes the point at 0; no second one is
         // added beside it.
         c.gain_env = {{0, -12.0f}};
       }},
      {"envelope cut after its last point", [&](Clip& c) {
         c.length = 3000;
         c.gain_env = env;
       },
       3000,
       [](Clip& c) {
         c.start = 3000;
         c.length = 1000;
         c.content = content::Audio{3, 2000};
         // The points lie before the cut, yet the last level still applies there, so one point at
         // 0 keeps it. Dropping them all would bring the clip back to 0 dB.
         c.gain_env = {{0, -12.0f}};
       }},
      {"envelope moves later when the start moves earlier", [&](Clip& c) { c.gain_env = env; }, 900,
       [](Clip& c) {
         c.start = 900;
         c.length = 1100;
         c.content = content::Audio{3, -100};
         // No point is added at the new start, because the level of the first point already holds
         // before it.
         c.gain_env = {{100, 0.0f}, {1100, -12.0f}};
       }},
      {"envelope point after the cut is only shifted", [](Clip& c) { c.gain_env = {{300, -3.0f}}; }, 1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
         c.content = content::Audio{3, 100};
         c.gain_env = {{200, -3.0f}};
       }},
      {"lone envelope point before the cut", [](Clip& c) { c.gain_env = {{50, -3.0f}}; }, 1100,
       [](Clip& c) {
         c.start = 1100;
         c.length = 900;
         c.content = content::Audio{3, 100};
         // A single point sets the level for the whole clip, so it moves to 0 instead of vanishing
         // with the part cut off.
         c.gain_env = {{0, -3.0f}};
       }},
  };
  // clang-format on
  run_trims(cases, &Clip::trim_start_to);
}

// States the purpose of the envelope rewriting: at a given timeline position the gain is the same
// before and after a start trim.
TEST(ClipTrim, TrimStartKeepsTheGainOnTheTimeline) {
  Clip base = audio_clip(1000, 4000);
  base.gain_db = -2.0f;
  base.gain_env = {{0, 0.0f}, {700, -10.0f}, {1500, 3.0f}, {2600, -20.0f}, {3600, -1.0f}};
  // Covers cuts between points, cuts exactly on a point (1700 and 2500 are offsets 700 and 1500),
  // cuts past the last point, and starts moved earlier. For those, base is read at negative
  // offsets, where its first level holds.
  for (std::int64_t p : {1001, 1350, 1700, 2500, 3599, 4000, 4650, 700, -200}) {
    Clip c = base;
    c.trim_start_to(p);
    ASSERT_EQ(c.start + c.length, base.start + base.length);
    for (std::int64_t t = c.start; t < c.start + c.length; t += 37) {
      // Each clip is read with its own offset for the same timeline position t, so any mismatch
      // comes from the shifted envelope.
      EXPECT_NEAR(c.gain_at(t - c.start), base.gain_at(t - base.start), 1e-4f) << "p=" << p << " t=" << t;
    }
  }
}

TEST(ClipTrim, ExtremePositionsSaturateWithoutOverflow) {
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Start, length and media offset all sit at 2^40, so moving the start to the smallest value
  // makes both the distance and the new length exceed 64 bits.
  Clip c = audio_clip(k2p40, k2p40, k2p40);
  c.gain_env = {{k2p40, -3.0f}};
  c.trim_start_to(kMin);
  EXPECT_EQ(c.start, kMin);
  // Only a positive length is demanded here. The sum that overflows must not wrap round to a
  // negative one.
  EXPECT_GE(c.length, 1);
  Clip d = audio_clip(-k2p40, 10);
  d.trim_end_to(kMax);
  EXPECT_EQ(d.length, kMax);
  // Runs on the clip already stretched to the maximum length, going from one extreme straight to
  // the other.
  d.trim_end_to(kMin);
  EXPECT_EQ(d.length, 1);
}

// ---------------------------------------------------------------------------
// Repair after loading

TEST(ClipSanitize, RepairsEachField) {
  struct Case {
    const char* name;
    std::function<void(Clip&)> damage;
    // Applied to a copy of the intact clip, so a row names only the fields the repair should
    // alter.
    std::function<void(Clip&)> repaired;  // applied to the undamaged clip
  };
  // 600 bytes in all. The expected cut at 512 bytes leaves exactly 256 whole two-byte characters.
  const std::string long_name = [] {
    std::string s;
    for (int i = 0; i < 300; ++i) s += "\xc3\xa9";  // é, two bytes each
    return s;
  }();
  // clang-format off
  const Case cases[] = {
      {"nothing to repair", [](Clip&) {}, [](Clip&) {}},
      {"start beyond 2^40", [](Clip& c) { c.start = std::int64_t{1} << 50; }, [](Clip& c) { c.start = k2p40; }},
      {"start below -2^40", [](Clip& c) { c.start = std::numeric_limits<std::int64_t>::min(); },
       [](Clip& c) { c.start = -k2p40; }},
      {"length 0", [](Clip& c) { c.length = 0; },
       [](Clip& c) {
         c.length = 1;
         // A length of 0 becomes 1, and the intact clip's fades of 480 and 960 samples then have
         // to shrink with it.
         c.fade_in.len = 1;
         c.fade_out.len = 1;
       }},
      {"length beyond 2^40", [](Clip& c) { c.length = std::int64_t{1} << 45; }, [](Clip& c) { c.length = k2p40; }},
      {"sync point beyond 2^40", [](Clip& c) { c.sync_point = std::int64_t{1} << 60; },
       [](Clip& c) { c.sync_point = k2p40; }},
      {"envelope offsets", [](Clip& c) { c.gain_env = {{-(std::int64_t{1} << 41), -3.0f}, {std::int64_t{1} << 42, 2.0f}}; },
       [](Clip& c) { c.gain_env = {{-k2p40, -3.0f}, {k2p40, 2.0f}}; }},
      {"non-finite envelope levels",
       [](Clip& c) { c.gain_env = {{0, kNaNf}, {10, -kInff}, {20, kInff}, {30, -200.0f}}; },
       [](Clip& c) { c.gain_env = {{0, 0.0f}, {10, 0.0f}, {20, 0.0f}, {30, -200.0f}}; }},
      {"audio offset", [](Clip& c) { c.content = content::Audio{3, -(std::int64_t{1} << 50)}; },
       [](Clip& c) { c.content = content::Audio{3, -k2p40}; }},
      {"video offset", [](Clip& c) { c.content = content::Video{9, std::int64_t{1} << 44}; },
       [](Clip& c) { c.content = content::Video{9, k2p40}; }},
      {"midi note and event positions",
       [](Clip& c) {
         // Bad lengths of 0 and -20 both become 1. The note at -5 keeps its position, since
         // negative positions within 2^40 are legal.
         Sequence s;
         s.notes.push_back(Note{60, 100, 64, 0, std::int64_t{1} << 41, 0});
         s.notes.push_back(Note{62, 90, 64, 1, -5, -20});
         s.ctrls.push_back(CtrlEvent{-(std::int64_t{1} << 50), 0, ctrl::PitchBend{}, -8192});
         c.content = content::Midi{s};
       },
       [](Clip& c) {
         Sequence s;
         s.notes.push_back(Note{60, 100, 64, 0, k2p40, 1});
         s.notes.push_back(Note{62, 90, 64, 1, -5, 1});
         s.ctrls.push_back(CtrlEvent{-k2p40, 0, ctrl::PitchBend{}, -8192});
         c.content = content::Midi{s};
       }},
      {"negative fade-in", [](Clip& c) { c.fade_in.len = -5; }, [](Clip& c) { c.fade_in.len = 0; }},
      {"fade-out longer than the clip", [](Clip& c) { c.fade_out.len = 500000; },
       [](Clip& c) { c.fade_out.len = c.length; }},
      {"curvature above 1", [](Clip& c) { c.fade_in.curvature = 3.0f; }, [](Clip& c) { c.fade_in.curvature = 1.0f; }},
      {"curvature below -1", [](Clip& c) { c.fade_out.curvature = -2.5f; },
       [](Clip& c) { c.fade_out.curvature = -1.0f; }},
      {"curvature not a number", [](Clip& c) { c.fade_in.curvature = kNaNf; },
       [](Clip& c) { c.fade_in.curvature = 0.0f; }},
      {"curvature infinite", [](Clip& c) {
         c.fade_in.curvature = kInff;
         c.fade_out.curvature = -kInff;
       },
       [](Clip& c) {
         // Infinities are treated like NaN and reset to 0, whereas finite curvatures such as 3 or
         // -2.5 are held at the nearer end of -1..1.
         c.fade_in.curvature = 0.0f;
         c.fade_out.curvature = 0.0f;
       }},
      {"long name cut at a character", [&](Clip& c) { c.name = long_name; },
       [&](Clip& c) { c.name = long_name.substr(0, 512); }},
      {"infinite gain", [](Clip& c) { c.gain_db = kInff; }, [](Clip& c) { c.gain_db = 0.0f; }},
      {"gain not a number", [](Clip& c) { c.gain_db = kNaNf; }, [](Clip& c) { c.gain_db = 0.0f; }},
      {"very low gain is kept", [](Clip& c) { c.gain_db = -500.0f; }, [](Clip& c) { c.gain_db = -500.0f; }},
      {"stretch 0", [](Clip& c) { c.stretch = 0.0; }, [](Clip& c) { c.stretch = 1.0; }},
      {"negative stretch", [](Clip& c) { c.stretch = -2.0; }, [](Clip& c) { c.stretch = 1.0; }},
      {"stretch not a number", [](Clip& c) { c.stretch = std::nan(""); }, [](Clip& c) { c.stretch = 1.0; }},
      {"infinite stretch", [](Clip& c) { c.stretch = HUGE_VAL; }, [](Clip& c) { c.stretch = 1.0; }},
      {"small stretch is kept", [](Clip& c) { c.stretch = 1e-9; }, [](Clip& c) { c.stretch = 1e-9; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fills as many fields as possible with valid values other than the defaults, so a repair that
    // wrongly resets one shows up in the whole-clip comparison.
    Clip good = audio_clip(48000, 96000, 1200);
    good.gain_db = -3.0f;
    good.fade_in = fade(480, FadeShape::SCurve, 0.25f);
    good.fade_out = fade(960, FadeShape::Linear, -0.5f);
    good.sync_point = 2400;
    good.color = Rgb{10, 20, 30};
    good.rating = 4;
    good.group = 12;
    good.loop_id = 13;
    good.stretch = 1.25;

    Clip damaged = good;
    c.damage(damaged);
    Clip want = good;
    c.repaired(want);
    damaged.sanitize();
    // Compares complete clips, so a row also fails if the repair touches a field that was not
    // damaged.
    EXPECT_EQ(damaged, want);
  }
}

// The order of the repair matters. Against the damaged length of -10 a fade would have an upper
// limit below 0; once the length is 1, the fade of 50 becomes 1 and the one of -50 becomes 0.
TEST(ClipSanitize, ClampsTheLengthBeforeTheFades) {
  Clip c = audio_clip(0, -10);
  c.fade_in.len = 50;
  c.fade_out.len = -50;
  c.sanitize();
  EXPECT_EQ(c.length, 1);
  EXPECT_EQ(c.fade_in.len, 1);
  EXPECT_EQ(c.fade_out.len, 0);
}

// A new clip has one sample, not zero, which matches the minimum that trims and repair enforce.
TEST(Clip, NewClipDefaults) {
  const Clip c;
  EXPECT_EQ(c.length, 1);
  EXPECT_TRUE(std::holds_alternative<content::Audio>(c.content));
  EXPECT_EQ(c.fade_in, (Fade{0, FadeShape::EqualPower, 0.0f}));
  EXPECT_EQ(c.fade_out, c.fade_in);
  EXPECT_EQ(c.stretch, 1.0);
  EXPECT_FALSE(c.color || c.group || c.loop_id);
  // Zero-length fades must count as absent. Treating the default fade-in as a real one would
  // silence offset 0.
  EXPECT_FLOAT_EQ(c.gain_at(0), 1.0f);
  // The repair leaves a new clip as it is.
  Clip d = c;
  // Defaults that the repair would change would make a saved and reloaded new clip differ from the
  // original.
  d.sanitize();
  EXPECT_EQ(d, c);
}

}  // namespace
}  // namespace dravelin::model
