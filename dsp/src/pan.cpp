/*
 * Turns a pan value or a surround position into speaker gains, keeping no state between calls. A
 * surround position is warped to an azimuth, spread over one or more point sources, and each
 * point's energy is split between the neighbouring speakers of a layer. The energies of all points
 * are summed first and the square root that makes them gains comes last, so total power does not
 * depend on the spread. The display function runs the same warp backwards by search.
 */
#include "dsp/pan.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace dravelin::dsp::pan {

namespace {

constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kDeg = 180.0f / kPi;
constexpr float kRad = kPi / 180.0f;

// Caps the layout so that speaker indices fit the fixed energy arrays; speakers beyond the cap are
// ignored.
Layout considered(Layout layout) noexcept { return layout.first(std::min(layout.size(), kMaxSpeakers)); }

bool ear_level(const Speaker& s) noexcept { return !s.lfe && std::fabs(s.elevation) < 1.0f; }
bool in_layer(const Speaker& s, bool upper) noexcept { return !s.lfe && (s.elevation > 1.0f) == upper; }

// Wraps to (-180, 180]; non-finite angles count as 0.
float wrap180(float a) noexcept {
  if (!std::isfinite(a)) return 0.0f;
  float w = std::fmod(a, 360.0f);
  if (w > 180.0f) w -= 360.0f;
  if (w <= -180.0f) w += 360.0f;
  return w;
}

// Into [0, 360).
float mod360(float a) noexcept {
  float r = std::fmod(a, 360.0f);
  if (r < 0.0f) r += 360.0f;
  // Adding 360 to a tiny negative remainder can round to exactly 360, which belongs at 0.
  if (r >= 360.0f) r -= 360.0f;
  return r;
}

float clamp_or(float v, float lo, float hi, float fallback) noexcept {
  return std::isfinite(v) ? std::clamp(v, lo, hi) : fallback;
}

void energies_to_gains(const std::array<float, kMaxSpeakers>& energies, std::size_t speakers,
                       std::span<float> gains) noexcept {
  std::fill(gains.begin(), gains.end(), 0.0f);
  const std::size_t n = std::min({gains.size(), speakers, kMaxSpeakers});
  for (std::size_t i = 0; i < n; ++i) gains[i] = std::sqrt(std::max(energies[i], 0.0f));
}

}  // namespace

std::pair<float, float> stereo_gains(std::uint8_t law, float pan) noexcept {
  const float p = std::isnan(pan) ? 0.0f : std::clamp(pan, -1.0f, 1.0f);
  if (law == 3) return {std::min(1.0f - p, 1.0f), std::min(1.0f + p, 1.0f)};
  const float centre_db = law == 1 ? -4.5f : (law == 2 ? -6.0f : -3.0f);
  // The cosine at the centre is -3.0103 dB, and raising it to k multiplies its decibels by k: for
  // -6 dB, k is about 1.99 and 0.7071 becomes about 0.501.
  const float k = centre_db / -3.0103f;
  const float theta = (p + 1.0f) * kPi / 4.0f;
  // In float, the cosine of a quarter turn can come out slightly negative, and pow would then give
  // NaN.
  const float left = p <= -1.0f ? 1.0f : std::pow(std::max(std::cos(theta), 0.0f), k);
  const float right = p >= 1.0f ? 1.0f : std::pow(std::max(std::sin(theta), 0.0f), k);
  return {left, right};
}

// Maps the angle within the square to speaker angles in four straight pieces: 45 goes to F, 90
// stays, 135 goes to R and 180 stays. With speakers at 30 and 110, the corner x = 1, y = -1 lies
// at 135 and yields 110.
float warp_azimuth(Layout layout, float x, float y) noexcept {
  x = clamp_or(x, -1.0f, 1.0f, 0.0f);
  y = clamp_or(y, -1.0f, 1.0f, 1.0f);
  if (std::fabs(x) < 1e-9f && std::fabs(y) < 1e-9f) return 0.0f;

  float rear = 0.0f;
  bool have_rear = false;
  bool front30 = false;
  for (const Speaker& s : considered(layout)) {
    if (!ear_level(s)) continue;
    const float a = std::fabs(s.azimuth);
    // Leaves out side speakers at 90 and a rear centre at 180, so R lies strictly between them and
    // the map keeps rising.
    if (a > 90.5f && a < 179.5f) {
      rear = have_rear ? std::max(rear, a) : a;
      have_rear = true;
    }
    if (std::fabs(a - 30.0f) < 0.5f) front30 = true;
  }
  const float R = have_rear ? rear : 135.0f;
  const float F = front30 ? 30.0f : 45.0f;

  const float theta = std::atan2(x, y) * kDeg;
  const float a = std::fabs(theta);
  float m;
  if (a <= 45.0f)
    m = F * a / 45.0f;
  else if (a <= 90.0f)
    m = F + (90.0f - F) * (a - 45.0f) / 45.0f;
  else if (a <= 135.0f)
    m = 90.0f + (R - 90.0f) * (a - 90.0f) / 45.0f;
  else
    m = R + (180.0f - R) * (a - 135.0f) / 45.0f;
  return std::copysign(m, theta);
}

// Adds to the energies already present. Returns false, with nothing changed, when the layer has no
// speakers, so a caller can try the other layer.
bool pair_energy(Layout layout, bool upper, std::span<float, kMaxSpeakers> energies, float azimuth,
                 float amount) noexcept {
  const Layout speakers = considered(layout);
  std::size_t count = 0;
  std::size_t only = 0;
  for (std::size_t i = 0; i < speakers.size(); ++i)
    if (in_layer(speakers[i], upper)) {
      if (count == 0) only = i;
      ++count;
    }
  if (count == 0) return false;
  if (count == 1) {
    energies[only] += amount;
    return true;
  }

  const float source = wrap180(azimuth);
  std::size_t a_index = 0, b_index = 0;
  float best_plus = 0.0f, best_minus = 0.0f;
  bool first = true;
  for (std::size_t i = 0; i < speakers.size(); ++i) {
    if (!in_layer(speakers[i], upper)) continue;
    const float speaker = wrap180(speakers[i].azimuth);
    const float plus = mod360(speaker - source);
    const float minus = mod360(source - speaker);
    if (first || plus < best_plus) {
      best_plus = plus;
      a_index = i;
    }
    if (first || minus < best_minus) {
      best_minus = minus;
      b_index = i;
    }
    first = false;
  }
  if (a_index == b_index || best_plus < 1e-4f) {
    energies[a_index] += amount;
    return true;
  }
  // For a source at 15 between speakers at -30 and 30, best_minus is 45, best_plus is 15 and t is
  // 0.75, so the speaker at 30 gets about 0.854 of the energy. The squared sine and cosine sum to
  // 1, so none is lost.
  const float t = std::clamp(best_minus / std::max(best_plus + best_minus, 1e-6f), 0.0f, 1.0f);
  const float phi = t * kPi / 2.0f;
  const float c = std::cos(phi), s = std::sin(phi);
  energies[b_index] += amount * c * c;
  energies[a_index] += amount * s * s;
  return true;
}

void point_gains(Layout layout, std::span<float> gains, float azimuth, float elevation) noexcept {
  std::array<float, kMaxSpeakers> e{};
  if (std::isfinite(elevation) && elevation > 1.0f) {
    // Without an upper layer the source drops to the lower one at half energy, a gain factor of
    // about 0.707.
    if (!pair_energy(layout, true, e, azimuth, 1.0f)) pair_energy(layout, false, e, azimuth, 0.5f);
  } else {
    pair_energy(layout, false, e, azimuth, 1.0f);
  }
  energies_to_gains(e, considered(layout).size(), gains);
}

void surround_pan(Layout layout, const Position& position, std::span<float> gains) noexcept {
  std::fill(gains.begin(), gains.end(), 0.0f);
  const Layout speakers = considered(layout);
  if (speakers.empty()) return;

  const float az = warp_azimuth(speakers, position.x, position.y);
  const float x = std::isfinite(position.x) ? position.x : 0.0f;
  const float y = std::isfinite(position.y) ? position.y : 1.0f;
  const float r = std::min(std::max(std::fabs(x), std::fabs(y)), 1.0f);
  const float d = clamp_or(position.divergence, 0.0f, 1.0f, 0.0f);
  const float spread = 1.0f - r * (1.0f - d);

  // At the edge with no divergence the spread is 0 and one point remains; at the centre the spread
  // is 1, giving 25 points around the full circle.
  const int n = int(std::round(24.0f * spread)) + 1;
  const float half = 180.0f * spread;

  bool has_upper = false;
  for (const Speaker& s : speakers) has_upper = has_upper || in_layer(s, true);
  const float phi = has_upper ? clamp_or(position.z, 0.0f, 1.0f, 0.0f) * kPi / 2.0f : 0.0f;
  const float cos2 = std::cos(phi) * std::cos(phi);
  const float sin2 = std::sin(phi) * std::sin(phi);

  std::array<float, kMaxSpeakers> e{};
  for (int i = 0; i < n; ++i) {
    const float a = n == 1 ? az : az - half + (float(i) + 0.5f) * 2.0f * half / float(n);
    if (cos2 > 1e-9f) {
      if (!pair_energy(speakers, false, e, a, cos2 / float(n))) pair_energy(speakers, true, e, a, cos2 / float(n));
    }
    if (sin2 > 1e-9f) pair_energy(speakers, true, e, a, sin2 / float(n));
  }

  const float c = clamp_or(position.center, 0.0f, 1.0f, 1.0f);
  if (c < 1.0f) {
    auto find = [&](auto&& match) -> std::ptrdiff_t {
      for (std::size_t i = 0; i < speakers.size(); ++i)
        if (ear_level(speakers[i]) && match(speakers[i].azimuth)) return std::ptrdiff_t(i);
      return -1;
    };
    const auto centre = find([](float a) { return std::fabs(a) < 0.5f; });
    const auto left = find([](float a) { return std::fabs(a + 30.0f) < 0.5f; });
    const auto right = find([](float a) { return std::fabs(a - 30.0f) < 0.5f; });
    if (centre >= 0 && left >= 0 && right >= 0) {
      // Energy is moved rather than gain: with c at 0.25 and 0.8 in the centre, 0.6 leaves it and
      // each side receives 0.3.
      const float moved = (1.0f - c) * e[centre];
      e[centre] -= moved;
      e[left] += moved / 2.0f;
      e[right] += moved / 2.0f;
    }
  }
  energies_to_gains(e, speakers.size(), gains);
}

// Bisection works because the warp rises steadily from 0 to 180. The result is scaled onto the
// edge of the square: with front speakers at 30, azimuth 30 gives about x = 1, y = 1.
std::pair<float, float> surround_display(Layout layout, float azimuth) noexcept {
  const float a = wrap180(azimuth);
  const float target = std::fabs(a);
  float lo = 0.0f, hi = 180.0f;
  for (int step = 0; step < 40; ++step) {
    const float m = (lo + hi) / 2.0f;
    const float g = warp_azimuth(layout, std::sin(m * kRad), std::cos(m * kRad));
    if (g < target)
      lo = m;
    else
      hi = m;
  }
  const float phi = std::copysign((lo + hi) / 2.0f, a) * kRad;
  float x = std::sin(phi), y = std::cos(phi);
  const float scale = std::max({std::fabs(x), std::fabs(y), 1e-6f});
  return {x / scale, y / scale};
}

}  // namespace dravelin::dsp::pan
