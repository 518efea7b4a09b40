/*
 * Maps fader levels in decibels to positions from 0 to 1 and back, and supplies the scale marks
 * and arc points drawn from them. The law is linear from -24 dB up and a power curve below it, and
 * the two halves meet at position 0.25. The two conversions are inverses, so a change to a
 * constant or exponent in one needs its match in the other.
 */
#include "ui/mix_window/fader_law.hpp"

#include <algorithm>
#include <cmath>

namespace dravelin::ui::widgets {

namespace {

// Below -24 dB the law bends over 120 dB of range into the lowest quarter.
constexpr double kKnee = -24.0;
constexpr double kKneePosition = 0.25;
constexpr double kLowRange = 120.0;
constexpr float kFaderLabelGap = 9.0f;

}  // namespace

float fader_position(float db) noexcept {
  // Non-finite levels, positive infinity included, fall to the bottom.
  if (!std::isfinite(db) || db <= kFaderMinDb) return 0.0f;
  if (db >= kKnee) {
    const double top = std::min<double>(db, kFaderMaxDb);
    // The 36 dB above the knee fill the upper three quarters: 0 dB gives 24 / 36 * 0.75 + 0.25 =
    // 0.75.
    return float(std::min(1.0, (top - kKnee) / 36.0 * 0.75 + kKneePosition));
  }
  // For -39 dB, h is 15 / 120 = 0.125, its 2/3 power is 0.25, and the position is 0.75 * 0.25 =
  // 0.1875.
  const double h = std::clamp((kKnee - db) / kLowRange, 0.0, 1.0);
  return float(std::max(0.0, (1.0 - std::pow(h, 2.0 / 3.0)) * kKneePosition));
}

float fader_db(float position) noexcept {
  if (!std::isfinite(position) || position <= 0.0f) return kFaderMinDb;
  double db;
  if (position >= kKneePosition)
    db = (position - kKneePosition) / 0.75 * 36.0 + kKnee;
  else
    db = kKnee - kLowRange * std::pow(1.0 - 4.0 * double(position), 1.5);
  return float(std::clamp(db, double(kFaderMinDb), double(kFaderMaxDb)));
}

// The marks go from loudest to softest, an order the label thinning depends on. Levels below zero
// are labelled without their sign.
const std::array<FaderMark, 10>& fader_marks() noexcept {
  static const std::array<FaderMark, 10> marks = [] {
    constexpr std::array<std::pair<float, std::string_view>, 10> table{{{12, "12"},
                                                                        {6, "6"},
                                                                        {0, "0"},
                                                                        {-5, "5"},
                                                                        {-10, "10"},
                                                                        {-15, "15"},
                                                                        {-20, "20"},
                                                                        {-30, "30"},
                                                                        {-40, "40"},
                                                                        {-60, "60"}}};
    std::array<FaderMark, 10> out{};
    for (std::size_t i = 0; i < table.size(); ++i)
      out[i] = {table[i].first, fader_position(table[i].first), table[i].second};
    return out;
  }();
  return marks;
}

std::vector<std::size_t> fader_label_marks(float groove_top, float groove_bottom) {
  const float height = groove_bottom - groove_top;
  std::vector<std::size_t> kept;
  float last = 0.0f;
  const auto& marks = fader_marks();
  for (std::size_t i = 0; i < marks.size(); ++i) {
    const float y = groove_bottom - marks[i].position * height;
    // A label closer than the gap to the last kept one is dropped. In a groove 100 high, -30 lies
    // near 78.4 and stays, so -40 near 81.5 goes.
    if (!kept.empty() && y < last + kFaderLabelGap) continue;
    kept.push_back(i);
    last = y;
  }
  return kept;
}

// Both ends are included, so 0 to 24 gives 25 points. steps divides the sweep and must not be
// zero.
std::vector<uitk::Vec2> rotary_arc_points(std::size_t first, std::size_t last, std::size_t steps, float a0, float a1,
                                          uitk::Vec2 centre, float radius) {
  std::vector<uitk::Vec2> points;
  if (last < first) return points;
  const float r = radius + 2.5f;
  const float n = float(steps);
  for (std::size_t i = first;; ++i) {
    const float theta = a0 + float(i) * (a1 - a0) / n;
    points.push_back({centre.x + r * std::cos(theta), centre.y + r * std::sin(theta)});
    if (i == last) break;
  }
  return points;
}

}  // namespace dravelin::ui::widgets
