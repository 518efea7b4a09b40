// Filter design against the analog prototypes it comes from (through the
// bilinear transform with prewarping, whose magnitudes have closed forms),
// against SciPy when it is available, and the sanitising of every input.

#include "dsp/biquad.hpp"
#include "scipy_check.hpp"
#include "test_values.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <limits>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace dravelin::dsp {
namespace {

constexpr double kPi = std::numbers::pi;
using test_values::kInf;
using test_values::kNaN;

// |H(e^jw)| of the section, evaluated directly in complex arithmetic.
double magnitude(const BiquadCoeffs& c, double f, double rate) {
  // This is z^-1 on the unit circle. At half the rate the angle is -pi and the value -1; at f = 0
  // it is 1. The denominator's leading coefficient is taken as 1, so the section has to be
  // normalised.
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / rate);
  const std::complex<double> z2 = z1 * z1;
  return std::abs((double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2) /
                  (1.0 + double(c.a1) * z1 + double(c.a2) * z2));
}

// A magnitude of 0 gives minus infinity, so a caller that may meet a zero has to apply a floor.
double to_db(double m) { return 20 * std::log10(m); }

// The relative error in |H| that rounding the coefficients to single
// precision can cause at f: each coefficient may be off by half a unit in the
// last place, which weighs most where the numerator or denominator is small.
double float_rounding_error(const BiquadCoeffs& c, double f, double rate) {
  const std::complex<double> z1 = std::polar(1.0, -2 * kPi * f / rate);
  const std::complex<double> z2 = z1 * z1;
  const double num = std::abs(double(c.b0) + double(c.b1) * z1 + double(c.b2) * z2);
  const double den = std::abs(1.0 + double(c.a1) * z1 + double(c.a2) * z2);
  // 2^-24 is the largest relative error of rounding to a 24-bit float significand, so multiplying
  // it by a coefficient's size bounds that coefficient's error.
  const double ulp = std::ldexp(1.0, -24);
  const double nerr = ulp * (std::fabs(c.b0) + std::fabs(c.b1) + std::fabs(c.b2));
  const double derr = ulp * (std::fabs(c.a1) + std::fabs(c.a2));
  // Numerator and denominator errors add up as relative errors, doubled for margin. The tiny
  // floors prevent a division by zero where a notch cancels exactly.
  return 2 * (nerr / std::max(num, 1e-300) + derr / std::max(den, 1e-300));
}

// The magnitude of the analog prototype of each kind at the prewarped
// normalised frequency W = tan(w/2) / tan(w0/2).
double analytic(FilterKind kind, double f, double f0, double q, double gain_db, double rate) {
  // W is 1 at f = f0 whatever the rate, which is why the design frequency is hit exactly despite
  // the bilinear warping.
  const double W = std::tan(kPi * f / rate) / std::tan(kPi * f0 / rate);
  const double W2 = W * W;
  // The square root of the linear gain. For 12 dB, A is 1.995, and the peak formula gives A * A =
  // 3.98 at W = 1, which is 12 dB again.
  const double A = std::pow(10.0, gain_db / 40.0);
  // Shared by the plain second-order kinds. At W = 1 it equals 1 / q, so the low pass has
  // magnitude q there and the band pass exactly 1.
  const double den = std::sqrt((1 - W2) * (1 - W2) + (W / q) * (W / q));
  switch (kind) {
    case FilterKind::LowPass: return 1 / den;
    case FilterKind::HighPass: return W2 / den;
    case FilterKind::BandPass: return (W / q) / den;
    case FilterKind::Notch: return std::fabs(1 - W2) / den;
    case FilterKind::AllPass: return 1.0;
    case FilterKind::Peak:
      return std::sqrt(((1 - W2) * (1 - W2) + (W * A / q) * (W * A / q)) /
                       ((1 - W2) * (1 - W2) + (W / (A * q)) * (W / (A * q))));
    case FilterKind::LowShelf:
      // At W = 0 this gives A * A, the full shelf gain, and for large W it tends to 1.
      return A * std::sqrt(((A - W2) * (A - W2) + A * W2 / (q * q)) / ((1 - A * W2) * (1 - A * W2) + A * W2 / (q * q)));
    case FilterKind::HighShelf:
      // The low shelf with the two quotient terms swapped, so it is 1 at W = 0 and tends to A * A
      // at high frequencies.
      return A * std::sqrt(((1 - A * W2) * (1 - A * W2) + A * W2 / (q * q)) / ((A - W2) * (A - W2) + A * W2 / (q * q)));
    case FilterKind::FirstOrderLowPass: return 1 / std::sqrt(1 + W2);
    case FilterKind::FirstOrderHighPass: return W / std::sqrt(1 + W2);
  }
  // Reached only by a value outside the enumeration, since each case above returns.
  return 0.0;
}

// One set of arguments for design_biquad(), in its parameter order. The gain is in dB.
struct Design {
  FilterKind kind;
  float f0, q, gain, rate;
};

// Two designs for each of the ten kinds, varying frequency, Q and rate. The first-order kinds
// ignore Q and gain, so theirs are mere placeholders of 1 and 0. The SciPy test relies on this
// order to match its result rows.
const Design kDesigns[] = {
    {FilterKind::LowPass, 1000, 0.7071f, 0, 48000},      {FilterKind::LowPass, 5000, 4.0f, 0, 44100},
    {FilterKind::HighPass, 80, 0.7071f, 0, 48000},       {FilterKind::HighPass, 2000, 0.5f, 0, 96000},
    {FilterKind::BandPass, 1000, 2.0f, 0, 48000},        {FilterKind::BandPass, 300, 0.3f, 0, 44100},
    {FilterKind::Notch, 1000, 5.0f, 0, 48000},           {FilterKind::Notch, 60, 1.0f, 0, 48000},
    {FilterKind::Peak, 1000, 1.0f, 12, 48000},           {FilterKind::Peak, 4000, 3.0f, -9, 44100},
    {FilterKind::LowShelf, 100, 0.707f, 6, 48000},       {FilterKind::LowShelf, 300, 1.5f, -12, 96000},
    {FilterKind::HighShelf, 8000, 0.707f, -6, 48000},    {FilterKind::HighShelf, 3000, 0.4f, 15, 44100},
    {FilterKind::AllPass, 1000, 0.7071f, 0, 48000},      {FilterKind::AllPass, 10000, 3.0f, 0, 48000},
    {FilterKind::FirstOrderLowPass, 1000, 1, 0, 48000},  {FilterKind::FirstOrderLowPass, 200, 1, 0, 44100},
    {FilterKind::FirstOrderHighPass, 1000, 1, 0, 48000}, {FilterKind::FirstOrderHighPass, 30, 1, 0, 96000},
};

// All of these lie below 22050 Hz, half the lowest rate in kDesigns, so each design can be probed
// at every frequency.
const double kProbeFreqs[] = {20, 50, 100, 300, 700, 1000, 1500, 3000, 6000, 10000, 15000, 20000};

TEST(Biquad, MagnitudeMatchesPrototype) {
  for (const Design& d : kDesigns) {
    const BiquadCoeffs c = design_biquad(d.kind, d.f0, d.q, d.gain, d.rate);
    for (double f : kProbeFreqs) {
      SCOPED_TRACE(::testing::Message() << "kind " << int(d.kind) << " f0 " << d.f0 << " at " << f);
      const double want = analytic(d.kind, f, d.f0, d.q, d.gain, d.rate);
      const double got = magnitude(c, f, d.rate);
      // The allowed error grows where rounded coefficients matter most, such as low f0 or near a
      // zero, instead of using one loose tolerance everywhere.
      const double rel = 1e-6 + float_rounding_error(c, f, d.rate);
      // The floor of 1e-3 keeps the tolerance above zero where the expected magnitude vanishes, as
      // for the 1000 Hz notch probed at 1000 Hz.
      EXPECT_NEAR(got, want, rel * std::max(want, 1e-3)) << "rounding bound " << rel;
    }
  }
}

TEST(Biquad, ResponseEvaluatesTheSection) {
  for (const Design& d : kDesigns) {
    const BiquadCoeffs c = design_biquad(d.kind, d.f0, d.q, d.gain, d.rate);
    std::vector<float> freqs(std::begin(kProbeFreqs), std::end(kProbeFreqs));
    const std::vector<float> db = biquad_response_db(freqs, std::span(&c, 1), 1.5f, d.rate);
    ASSERT_EQ(db.size(), freqs.size());
    for (std::size_t i = 0; i < freqs.size(); ++i) {
      // The floor of -300 dB applies to the section alone and the 1.5 dB gain is added afterwards,
      // so a complete zero is expected at -298.5.
      const double want = std::max(to_db(magnitude(c, freqs[i], d.rate)), -300.0) + 1.5;
      EXPECT_NEAR(db[i], want, 1e-3 + 1e-5 * std::fabs(want)) << "kind " << int(d.kind) << " at " << freqs[i];
    }
  }
}

// Magnitudes of sections in series multiply, so their dB values add, with the overall gain on top.
// An empty cascade returns just that gain.
TEST(Biquad, CascadeSumsSections) {
  const BiquadCoeffs a = design_biquad(FilterKind::Peak, 1000, 1, 6, 48000);
  const BiquadCoeffs b = design_biquad(FilterKind::HighPass, 100, 0.7071f, 0, 48000);
  const BiquadCoeffs both[] = {a, b};
  for (float f : {50.0f, 500.0f, 1000.0f, 5000.0f}) {
    const float sum = section_response_db(a, f, 48000) + section_response_db(b, f, 48000);
    EXPECT_FLOAT_EQ(cascade_response_db(both, f, -2.0f, 48000), -2.0f + sum);
  }
  EXPECT_EQ(cascade_response_db({}, 1000, 3.5f, 48000), 3.5f);
}

TEST(Biquad, KindProperties) {
  const float rate = 48000;
  // Within what single-precision coefficients allow (worst at low f0).
  auto near_one = [&](const BiquadCoeffs& c, double f) {
    // Takes its tolerance from the coefficients at hand, so that a 50 Hz design isn't held to the
    // accuracy of a 1000 Hz one.
    EXPECT_NEAR(magnitude(c, f, rate), 1.0, 1e-6 + float_rounding_error(c, f, rate)) << "at " << f;
  };
  for (float f0 : {50.0f, 1000.0f, 12000.0f}) {
    SCOPED_TRACE(f0);
    const BiquadCoeffs notch = design_biquad(FilterKind::Notch, f0, 2, 0, rate);
    // Rounded coefficients move the zero slightly off f0, so the test asks for a deep notch rather
    // than an exact 0.
    EXPECT_LT(magnitude(notch, f0, rate), 1e-2);
    near_one(notch, 0);
    const BiquadCoeffs ap = design_biquad(FilterKind::AllPass, f0, 0.9f, 0, rate);
    for (double f : kProbeFreqs) near_one(ap, f);
    near_one(design_biquad(FilterKind::LowPass, f0, 0.7f, 0, rate), 0);
    // Each pass kind is checked where its gain is 1: the low pass at 0 Hz, the high pass at half
    // the rate and the band pass at its centre.
    near_one(design_biquad(FilterKind::HighPass, f0, 0.7f, 0, rate), rate / 2);
    near_one(design_biquad(FilterKind::BandPass, f0, 3, 0, rate), f0);
  }
  // -3.0103 dB is 20 * log10(1 / sqrt(2)), the first-order magnitude at W = 1.
  EXPECT_NEAR(to_db(magnitude(design_biquad(FilterKind::FirstOrderLowPass, 1000, 1, 0, 48000), 1000, 48000)), -3.0103,
              0.005);
  EXPECT_NEAR(to_db(magnitude(design_biquad(FilterKind::FirstOrderHighPass, 1000, 1, 0, 48000), 1000, 48000)), -3.0103,
              0.005);
  // Q and gain do not matter to the first-order kinds.
  EXPECT_EQ(design_biquad(FilterKind::FirstOrderLowPass, 1000, 0.1f, 20, 48000),
            design_biquad(FilterKind::FirstOrderLowPass, 1000, 9.0f, -20, 48000));
  // Every code above 9 is a first-order high pass.
  EXPECT_EQ(design_biquad(FilterKind(10), 500, 1, 0, 48000),
            design_biquad(FilterKind::FirstOrderHighPass, 500, 1, 0, 48000));
  EXPECT_EQ(design_biquad(FilterKind(255), 500, 1, 0, 48000),
            design_biquad(FilterKind::FirstOrderHighPass, 500, 1, 0, 48000));
  // The static member must give the same coefficients as the free function.
  EXPECT_EQ(Biquad::design(FilterKind::Peak, 700, 2, 3, 44100), design_biquad(FilterKind::Peak, 700, 2, 3, 44100));
}

TEST(Biquad, InputsAreSanitised) {
  // The bad input in given must produce the same coefficients as the valid input in same_as.
  struct Case {
    const char* what;
    Design given, same_as;
  };
  // Finite values out of range go to the nearest limit: 30000 Hz becomes 0.49 * 48000 = 23520, Q
  // is held to 0.025 to 100, and gain to 48 dB either way. Non-finite ones get a default instead,
  // so an infinite frequency becomes 1000 Hz rather than the upper limit. Rates that are too low
  // also fall back to 48000, while a huge one is capped at 1536000.
  const Case cases[] = {
      {"freq above 0.49 rate", {FilterKind::LowPass, 30000, 1, 0, 48000}, {FilterKind::LowPass, 23520, 1, 0, 48000}},
      {"freq 0", {FilterKind::HighPass, 0, 1, 0, 48000}, {FilterKind::HighPass, 1, 1, 0, 48000}},
      {"negative freq", {FilterKind::HighPass, -50, 1, 0, 48000}, {FilterKind::HighPass, 1, 1, 0, 48000}},
      {"NaN freq", {FilterKind::Peak, kNaN, 1, 6, 48000}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"infinite freq", {FilterKind::Peak, kInf, 1, 6, 48000}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"rate 500", {FilterKind::Peak, 1000, 1, 6, 500}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"rate 0", {FilterKind::Peak, 1000, 1, 6, 0}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"negative rate", {FilterKind::Peak, 1000, 1, 6, -48000}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"NaN rate", {FilterKind::Peak, 1000, 1, 6, kNaN}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"infinite rate", {FilterKind::Peak, 1000, 1, 6, kInf}, {FilterKind::Peak, 1000, 1, 6, 48000}},
      {"huge rate", {FilterKind::Peak, 1000, 1, 6, 1e7f}, {FilterKind::Peak, 1000, 1, 6, 1536000}},
      {"Q 0", {FilterKind::BandPass, 1000, 0, 0, 48000}, {FilterKind::BandPass, 1000, 0.025f, 0, 48000}},
      {"Q 1000", {FilterKind::BandPass, 1000, 1000, 0, 48000}, {FilterKind::BandPass, 1000, 100, 0, 48000}},
      {"NaN Q", {FilterKind::LowPass, 1000, kNaN, 0, 48000}, {FilterKind::LowPass, 1000, 0.70710678f, 0, 48000}},
      {"gain +60", {FilterKind::LowShelf, 200, 1, 60, 48000}, {FilterKind::LowShelf, 200, 1, 48, 48000}},
      {"gain -60", {FilterKind::HighShelf, 200, 1, -60, 48000}, {FilterKind::HighShelf, 200, 1, -48, 48000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto& g = c.given;
    const auto& s = c.same_as;
    // Exact equality is right here, because both calls should compute from identical values once
    // the input is corrected.
    EXPECT_EQ(design_biquad(g.kind, g.f0, g.q, g.gain, g.rate), design_biquad(s.kind, s.f0, s.q, s.gain, s.rate));
  }
  // A NaN gain makes the gain kinds flat: b0 = 1, b1 = a1, b2 = a2.
  for (FilterKind k : {FilterKind::Peak, FilterKind::LowShelf, FilterKind::HighShelf}) {
    SCOPED_TRACE(int(k));
    // A NaN gain counts as 0 dB, so A is 1 and numerator and denominator coincide.
    const BiquadCoeffs c = design_biquad(k, 1000, 1, kNaN, 48000);
    EXPECT_NEAR(c.b0, 1.0f, 1e-6f);
    EXPECT_NEAR(c.b1, c.a1, 1e-6f);
    EXPECT_NEAR(c.b2, c.a2, 1e-6f);
  }
  // Every combination yields finite coefficients.
  for (float f : {kNaN, -1.0f, 0.0f, 1.0f, 1e9f})
    for (float q : {kNaN, 0.0f, 1e9f})
      for (float g : {kNaN, -kInf, 0.0f, kInf})
        for (float r : {kNaN, 0.0f, 1000.0f, 1e9f})
          for (int k = 0; k <= 10; ++k) {
            // The loops give 2640 combinations, with k = 10 as a code beyond the named kinds.
            // ASSERT stops at the first failure, which avoids a flood of messages.
            const BiquadCoeffs c = design_biquad(FilterKind(k), f, q, g, r);
            ASSERT_TRUE(std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) &&
                        std::isfinite(c.a2));
          }
}

TEST(Biquad, ResponseEdges) {
  const BiquadCoeffs pass = BiquadCoeffs::identity();
  // Includes half the rate, a frequency above it, a negative one and NaN. A pass-through section
  // is flat, so each must read just the -4 dB gain.
  const float freqs[] = {0, 20, 1000, 24000, 30000, -5, kNaN};
  for (float v : biquad_response_db(freqs, std::span(&pass, 1), -4.0f, 48000)) EXPECT_FLOAT_EQ(v, -4.0f);

  const BiquadCoeffs lp = design_biquad(FilterKind::LowPass, 1000, 0.7f, 0, 48000);
  // Frequencies are held between 0 and half the rate, NaN reads as 0 Hz, and a NaN rate is taken
  // as 48000. The low pass differs across frequencies, so a wrong substitute would show.
  EXPECT_EQ(section_response_db(lp, 30000, 48000), section_response_db(lp, 24000, 48000));
  EXPECT_EQ(section_response_db(lp, -100, 48000), section_response_db(lp, 0, 48000));
  EXPECT_EQ(section_response_db(lp, kNaN, 48000), section_response_db(lp, 0, 48000));
  EXPECT_EQ(section_response_db(lp, 1000, kNaN), section_response_db(lp, 1000, 48000));

  // A section that cancels completely at some frequency reads -300 dB there.
  const BiquadCoeffs zero{0, 0, 0, 0, 0};
  EXPECT_EQ(section_response_db(zero, 1000, 48000), -300.0f);
  const BiquadCoeffs notch = design_biquad(FilterKind::Notch, 12000, 1, 0, 48000);
  // Rounding may leave a tiny remainder instead of an exact zero, so only the floor is certain.
  EXPECT_GE(section_response_db(notch, 12000, 48000), -300.0f);
}

// The same designs through SciPy: the analog prototype prewarped to f0 and
// mapped with scipy.signal.bilinear, and scipy.signal.freqz of our sections.
const char* kScipyScript = R"PY(
import sys, math
import numpy as np
from scipy import signal

def prototype(kind, f0, q, gain, fs):
    W = 2 * fs * math.tan(math.pi * f0 / fs)
    A = 10 ** (gain / 40)
    sa = math.sqrt(A)
    if kind == 0: return [W*W], [1, W/q, W*W]
    if kind == 1: return [1, 0, 0], [1, W/q, W*W]
    if kind == 2: return [0, W/q, 0], [1, W/q, W*W]
    if kind == 3: return [1, 0, W*W], [1, W/q, W*W]
    if kind == 4: return [1, W*A/q, W*W], [1, W/(A*q), W*W]
    if kind == 5: return [A, A*sa*W/q, A*A*W*W], [A, sa*W/q, W*W]
    if kind == 6: return [A*A, A*sa*W/q, A*W*W], [1, sa*W/q, A*W*W]
    if kind == 7: return [1, -W/q, W*W], [1, W/q, W*W]
    if kind == 8: return [W], [1, W]
    return [1, 0], [1, W]

out = []
for line in open(sys.argv[1]):
    v = line.split()
    if not v: continue
    if v[0] == 'design':
        kind, f0, q, gain, fs = int(v[1]), float(v[2]), float(v[3]), float(v[4]), float(v[5])
        b, a = prototype(kind, f0, q, gain, fs)
        bz, az = signal.bilinear(b, a, fs)
        bz = np.concatenate([bz / az[0], np.zeros(3)])[:3]
        az = np.concatenate([az / az[0], np.zeros(3)])[:3]
        out.append(' '.join('%.12g' % x for x in [bz[0], bz[1], bz[2], az[1], az[2]]))
    else:
        c = [float(x) for x in v[1:6]]
        fs = float(v[6])
        freqs = [float(x) for x in v[7:]]
        w, h = signal.freqz([c[0], c[1], c[2]], [1, c[3], c[4]], worN=freqs, fs=fs)
        out.append(' '.join('%.12g' % (20 * math.log10(max(abs(x), 1e-300))) for x in h))
open(sys.argv[2], 'w').write('\n'.join(out) + '\n')
)PY";

TEST(Biquad, AgreesWithScipy) {
  const auto python = testing::python_with_scipy();
  // Skipped, not failed, so the suite still passes on machines without SciPy.
  if (!python) GTEST_SKIP() << "python3 with scipy not available";

  std::ostringstream in;
  // Nine significant digits are enough to restore any float exactly, so ten pass the coefficients
  // on without loss.
  in.precision(10);
  for (const Design& d : kDesigns)
    in << "design " << int(d.kind) << ' ' << d.f0 << ' ' << d.q << ' ' << d.gain << ' ' << d.rate << '\n';
  // A second pass over the same designs, after all the design lines. The script answers line by
  // line, so row i holds the coefficients of design i and row n + i its response.
  for (const Design& d : kDesigns) {
    const BiquadCoeffs c = design_biquad(d.kind, d.f0, d.q, d.gain, d.rate);
    in << "freqz " << c.b0 << ' ' << c.b1 << ' ' << c.b2 << ' ' << c.a1 << ' ' << c.a2 << ' ' << d.rate;
    for (double f : kProbeFreqs) in << ' ' << f;
    in << '\n';
  }
  const auto rows = testing::run_python(*python, kScipyScript, in.str());
  ASSERT_TRUE(rows.has_value()) << "the SciPy script failed";
  const std::size_t n = std::size(kDesigns);
  ASSERT_EQ(rows->size(), 2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    const Design& d = kDesigns[i];
    SCOPED_TRACE(::testing::Message() << "kind " << int(d.kind) << " f0 " << d.f0);
    const BiquadCoeffs c = design_biquad(d.kind, d.f0, d.q, d.gain, d.rate);
    const auto& want = (*rows)[i];
    ASSERT_EQ(want.size(), 5u);
    // In the order the script prints them. It pads first-order results with zeros, so b2 and a2
    // are expected to be about 0 for those kinds.
    const float got[] = {c.b0, c.b1, c.b2, c.a1, c.a2};
    // An absolute tolerance of 2e-6 for values up to 1 and a relative one above, since float error
    // grows with size.
    for (int k = 0; k < 5; ++k) EXPECT_NEAR(got[k], want[k], 2e-6 * std::max(1.0, std::fabs(want[k])));

    const auto& db = (*rows)[n + i];
    ASSERT_EQ(db.size(), std::size(kProbeFreqs));
    for (std::size_t k = 0; k < db.size(); ++k) {
      // In dB where the level is well above the rounding noise of
      // evaluating a deep zero, as a magnitude below that.
      const float ours = section_response_db(c, float(kProbeFreqs[k]), d.rate);
      // Near a zero, dB exaggerates tiny differences: magnitudes of 1e-7 and 2e-7 lie 6 dB apart
      // but differ by only 1e-7, well within the bound used for the low levels.
      if (db[k] > -60) {
        EXPECT_NEAR(ours, db[k], 1e-3) << "at " << kProbeFreqs[k];
      } else {
        EXPECT_NEAR(std::pow(10.0, ours / 20), std::pow(10.0, db[k] / 20), 1e-6) << "at " << kProbeFreqs[k];
      }
    }
  }
}

}  // namespace
}  // namespace dravelin::dsp
