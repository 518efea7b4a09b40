/*
 * Designs second-order filter sections and measures their response in decibels. The design path
 * cleans its inputs, forms the coefficients in double precision and narrows them to float with a0
 * scaled to 1. The measuring path evaluates such sections on the unit circle; the curve function
 * asks the cascade function for one frequency at a time, and that one sums the sections. Both
 * paths pass the rate through sanitize_rate, so a filter and its curve agree on it.
 */
#include "dsp/biquad.hpp"

#include "dsp/blocks.hpp"

#include <cmath>
#include <numbers>

namespace dravelin::dsp {

namespace {

struct Raw {
  double b0, b1, b2, a0, a1, a2;
};

// Divides by a0 so that the feedback side starts at an implied 1. The check follows the narrowing,
// so it also catches a double too large for float; one bad value replaces the whole set.
BiquadCoeffs normalise(const Raw& r) noexcept {
  const BiquadCoeffs c{float(r.b0 / r.a0), float(r.b1 / r.a0), float(r.b2 / r.a0), float(r.a1 / r.a0),
                       float(r.a2 / r.a0)};
  const bool finite =
      std::isfinite(c.b0) && std::isfinite(c.b1) && std::isfinite(c.b2) && std::isfinite(c.a1) && std::isfinite(c.a2);
  return finite ? c : BiquadCoeffs::identity();
}

}  // namespace

BiquadCoeffs design_biquad(FilterKind kind, float freq, float q, float gain_db, float sample_rate) noexcept {
  const double rate = sanitize_rate(sample_rate);
  double f = std::isfinite(freq) ? double(freq) : 1000.0;
  // Stopping at 0.49 of the rate keeps w below pi, so sin(w) stays above zero and tan(w / 2)
  // finite. At 48000 Hz a request for 30000 Hz becomes 23520 Hz.
  f = std::clamp(f, 1.0, 0.49 * rate);
  const double qq = std::isfinite(q) ? std::clamp(double(q), 0.025, 100.0) : 1.0 / std::numbers::sqrt2;
  const double g = std::isfinite(gain_db) ? std::clamp(double(gain_db), -48.0, 48.0) : 0.0;

  const double w = 2.0 * std::numbers::pi * f / rate;
  const double c = std::cos(w);
  const double alpha = std::sin(w) / (2.0 * qq);
  // A is the square root of the linear gain because the peak filter applies it in both numerator
  // and denominator. At +12 dB A is about 1.995 and the centre gain A * A about 3.98.
  const double A = std::pow(10.0, g / 40.0);
  const double sa = 2.0 * std::sqrt(A) * alpha;

  switch (kind) {
    case FilterKind::LowPass: return normalise({(1 - c) / 2, 1 - c, (1 - c) / 2, 1 + alpha, -2 * c, 1 - alpha});
    case FilterKind::HighPass: return normalise({(1 + c) / 2, -(1 + c), (1 + c) / 2, 1 + alpha, -2 * c, 1 - alpha});
    case FilterKind::BandPass: return normalise({alpha, 0, -alpha, 1 + alpha, -2 * c, 1 - alpha});
    case FilterKind::Notch: return normalise({1, -2 * c, 1, 1 + alpha, -2 * c, 1 - alpha});
    case FilterKind::Peak:
      return normalise({1 + alpha * A, -2 * c, 1 - alpha * A, 1 + alpha / A, -2 * c, 1 - alpha / A});
    case FilterKind::LowShelf:
      return normalise({A * ((A + 1) - (A - 1) * c + sa), 2 * A * ((A - 1) - (A + 1) * c),
                        A * ((A + 1) - (A - 1) * c - sa), (A + 1) + (A - 1) * c + sa, -2 * ((A - 1) + (A + 1) * c),
                        (A + 1) + (A - 1) * c - sa});
    case FilterKind::HighShelf:
      return normalise({A * ((A + 1) + (A - 1) * c + sa), -2 * A * ((A - 1) + (A + 1) * c),
                        A * ((A + 1) + (A - 1) * c - sa), (A + 1) - (A - 1) * c + sa, 2 * ((A - 1) - (A + 1) * c),
                        (A + 1) - (A - 1) * c - sa});
    case FilterKind::AllPass: return normalise({1 - alpha, -2 * c, 1 + alpha, 1 + alpha, -2 * c, 1 - alpha});
    case FilterKind::FirstOrderLowPass:
    default: {
      // Bilinear transform with prewarping; every code above 9 is a
      // first-order high pass.
      const double C = std::tan(w / 2);
      const double D = 1.0 / (C + 1.0);
      const float a1 = float((C - 1.0) * D);
      // D has already divided out a0, so the first-order sets skip normalise.
      if (kind == FilterKind::FirstOrderLowPass) return {float(C * D), float(C * D), 0.0f, a1, 0.0f};
      return {float(D), float(-D), 0.0f, a1, 0.0f};
    }
  }
}

BiquadCoeffs BiquadCoeffs::design(FilterKind kind, float freq, float q, float gain_db, float sample_rate) noexcept {
  return design_biquad(kind, freq, q, gain_db, sample_rate);
}

namespace {
// Unlike the design, a measurement may reach 0 Hz and half the rate exactly; a non-finite
// frequency is measured at 0 Hz.
double omega_for(float freq, double rate) noexcept {
  if (!std::isfinite(freq)) return 0.0;
  const double f = std::min(std::max(double(freq), 0.0), rate / 2.0);
  return 2.0 * std::numbers::pi * f / rate;
}

// Both imaginary parts drop their minus sign, which squaring makes irrelevant. The floors keep the
// division and logarithm defined: a perfect null has n = 0, is raised to 1e-30 and reads -300 dB.
float section_db_at(const BiquadCoeffs& s, double w) noexcept {
  const double c1 = std::cos(w), s1 = std::sin(w), c2 = std::cos(2 * w), s2 = std::sin(2 * w);
  const double nr = s.b0 + s.b1 * c1 + s.b2 * c2;
  const double ni = s.b1 * s1 + s.b2 * s2;
  const double dr = 1.0 + s.a1 * c1 + s.a2 * c2;
  const double di = s.a1 * s1 + s.a2 * s2;
  const double n = nr * nr + ni * ni;
  const double d = std::max(dr * dr + di * di, 1e-30);
  return float(std::max(10.0 * std::log10(std::max(n / d, 1e-30)), -300.0));
}
}  // namespace

float section_response_db(const BiquadCoeffs& section, float freq, float sample_rate) noexcept {
  const double rate = sanitize_rate(sample_rate);
  return section_db_at(section, omega_for(freq, rate));
}

// Magnitudes in series multiply, so their decibels add: sections at -3 and +1 dB with a base_db of
// 2 give 0. An empty cascade gives base_db.
float cascade_response_db(std::span<const BiquadCoeffs> sections, float freq, float base_db,
                          float sample_rate) noexcept {
  const double rate = sanitize_rate(sample_rate);
  const double w = omega_for(freq, rate);
  float sum = 0.0f;
  for (const auto& s : sections) sum += section_db_at(s, w);
  return base_db + sum;
}

std::vector<float> biquad_response_db(std::span<const float> freqs, std::span<const BiquadCoeffs> sections,
                                      float base_db, float sample_rate) {
  std::vector<float> out;
  out.reserve(freqs.size());
  for (float f : freqs) out.push_back(cascade_response_db(sections, f, base_db, sample_rate));
  return out;
}

}  // namespace dravelin::dsp
