#include "model/gain_line.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <optional>

#include "common/arith.hpp"

namespace dravelin::model {

namespace {

// ln(10) / 20: a level in dB times this is the natural logarithm of its gain.
constexpr double kNepersPerDb = 0.115129254649702284200899572734218210;
constexpr double kGainFloorDb = -144.0;

// A line's gain is worked out from its level at its start and at every
// multiple of this many frames on the timeline after it; the frames in
// between take that gain times the line's ratio per frame to the power of
// their distance from it, in double precision, where the error stays far
// below what a float can hold.
constexpr std::int64_t kLineAnchor = 64;
constexpr std::size_t kStepGroup = 8;  // kLineAnchor = kStepGroup * kStepGroup

// The powers 0 .. kLineAnchor - 1 of a ratio as the product of two table
// entries: low[k % 8] * high[k / 8].
struct RatioPowers {
  std::array<double, kStepGroup> low{};
  std::array<double, kStepGroup> high{};

  explicit RatioPowers(double ratio) noexcept {
    low[0] = 1.0;
    for (std::size_t i = 1; i < kStepGroup; ++i) low[i] = low[i - 1] * ratio;
    high[0] = 1.0;
    high[1] = low[kStepGroup - 1] * ratio;
    for (std::size_t i = 2; i < kStepGroup; ++i) high[i] = high[i - 1] * high[1];
  }
};

// The multiple of kLineAnchor at or before a frame.
std::int64_t anchor_floor(std::int64_t frame) noexcept {
  std::int64_t r = frame % kLineAnchor;
  if (r < 0) r += kLineAnchor;
  return frame - r;
}

}  // namespace

float db_to_gain(double db, double ceiling) noexcept {
  if (std::isnan(db) || db <= kGainFloorDb) return 0.0f;
  return static_cast<float>(std::exp(std::min(db, ceiling) * kNepersPerDb));
}

double GainLine::db_at(std::int64_t frame) const noexcept {
  return db + slope * static_cast<double>(sat_sub(frame, at));
}

void line_gains(const GainLine& line, std::int64_t from, std::span<float> out, double ceiling) noexcept {
  const std::size_t n = out.size();
  if (n == 0) return;
  if (line.slope == 0.0) {
    std::fill(out.begin(), out.end(), db_to_gain(line.db, ceiling));
    return;
  }
  const bool finite = std::isfinite(line.slope) && std::isfinite(line.db);
  std::optional<RatioPowers> powers;
  for (std::size_t j = 0; j < n;) {
    const std::int64_t x = sat_add(from, static_cast<std::int64_t>(j));
    const std::int64_t floor = anchor_floor(x);
    const std::int64_t anchor = line.at <= x ? std::max(line.at, floor) : floor;
    std::int64_t stop = sat_add(floor, kLineAnchor);
    if (line.end > x) stop = std::min(stop, line.end);
    const std::size_t m = std::clamp<std::size_t>(static_cast<std::size_t>(stop - x), 1, n - j);
    float* o = out.data() + j;
    // The stretch between two anchors is worked out one way or the other as
    // a whole, whatever part of it the run covers.
    const double first = line.db_at(anchor);
    const double last = line.db_at(stop - 1);
    const double low = std::min(first, last), high = std::max(first, last);
    if (finite && high <= kGainFloorDb) {
      std::fill_n(o, m, 0.0f);
    } else if (finite && low >= ceiling) {
      std::fill_n(o, m, db_to_gain(ceiling, ceiling));
    } else if (!finite || low <= kGainFloorDb || high > ceiling) {
      // Across the floor or the ceiling: every frame on its own.
      for (std::size_t l = 0; l < m; ++l)
        o[l] = db_to_gain(line.db_at(sat_add(x, static_cast<std::int64_t>(l))), ceiling);
    } else {
      if (!powers) powers.emplace(std::exp(line.slope * kNepersPerDb));
      const double g = std::exp(first * kNepersPerDb);
      auto k = static_cast<std::size_t>(x - anchor);
      const std::size_t k_end = k + m;
      // Whole groups of eight in a loop the compiler vectorises; the ragged
      // ends one by one, with the same products.
      while (k < k_end) {
        const double gh = g * powers->high[k / kStepGroup];
        if (k % kStepGroup == 0 && k + kStepGroup <= k_end) {
          for (std::size_t i = 0; i < kStepGroup; ++i) o[i] = static_cast<float>(gh * powers->low[i]);
          o += kStepGroup;
          k += kStepGroup;
        } else {
          *o++ = static_cast<float>(gh * powers->low[k % kStepGroup]);
          ++k;
        }
      }
    }
    j += m;
  }
}

}  // namespace dravelin::model
