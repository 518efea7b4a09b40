#pragma once
// Exact integer arithmetic that saturates at the 64-bit limits instead of
// wrapping, rounding of floats to whole numbers with halves away from zero,
// and the +-2^40 clamp that bounds every stored timeline position.

#include <cmath>
#include <cstdint>
#include <limits>

namespace dravelin {

using i128 = __int128;
using u128 = unsigned __int128;

inline constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kI64Min = std::numeric_limits<std::int64_t>::min();
inline constexpr std::uint64_t kU64Max = std::numeric_limits<std::uint64_t>::max();

// The bound of stored positions and lengths: 2^40 samples or ticks.
inline constexpr std::int64_t kPosLimit = std::int64_t{1} << 40;

constexpr std::int64_t sat_i64(i128 v) noexcept {
  if (v > i128(kI64Max)) return kI64Max;
  if (v < i128(kI64Min)) return kI64Min;
  return static_cast<std::int64_t>(v);
}

constexpr std::int64_t sat_add(std::int64_t a, std::int64_t b) noexcept { return sat_i64(i128(a) + i128(b)); }
constexpr std::int64_t sat_sub(std::int64_t a, std::int64_t b) noexcept { return sat_i64(i128(a) - i128(b)); }
constexpr std::int64_t sat_mul(std::int64_t a, std::int64_t b) noexcept { return sat_i64(i128(a) * i128(b)); }
constexpr std::int64_t sat_neg(std::int64_t a) noexcept { return sat_i64(-i128(a)); }
constexpr std::int64_t sat_abs(std::int64_t a) noexcept { return a < 0 ? sat_neg(a) : a; }

constexpr std::uint64_t sat_add_u64(std::uint64_t a, std::uint64_t b) noexcept {
  return a > kU64Max - b ? kU64Max : a + b;
}
constexpr std::uint32_t sat_add_u32(std::uint32_t a, std::uint32_t b) noexcept {
  return a > std::numeric_limits<std::uint32_t>::max() - b ? std::numeric_limits<std::uint32_t>::max() : a + b;
}

// Floor division and non-negative remainder for signed integers (divisor > 0 or < 0, not 0).
constexpr i128 floor_div(i128 a, i128 b) noexcept {
  i128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}
constexpr i128 floor_mod(i128 a, i128 b) noexcept { return a - floor_div(a, b) * b; }
constexpr i128 ceil_div(i128 a, i128 b) noexcept { return -floor_div(-a, b); }

// Clamp a stored position to -2^40 .. 2^40.
constexpr std::int64_t clamp_pos(std::int64_t v) noexcept {
  return v < -kPosLimit ? -kPosLimit : (v > kPosLimit ? kPosLimit : v);
}
// Clamp a stored length to 1 .. 2^40.
constexpr std::int64_t clamp_len(std::int64_t v) noexcept { return v < 1 ? 1 : (v > kPosLimit ? kPosLimit : v); }

// Round half away from zero (std::round does exactly this).
inline double round_half_away(double v) noexcept { return std::round(v); }

// Float to signed 64-bit with saturation: NaN gives 0, values at or beyond
// +-2^63 give the extreme of that sign. Truncates towards zero.
inline std::int64_t f64_to_i64(double v) noexcept {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775808.0) return kI64Max;
  if (v <= -9223372036854775808.0) return kI64Min;
  return static_cast<std::int64_t>(v);
}
// Round half away from zero, then saturate to signed 64-bit (NaN gives 0).
inline std::int64_t round_i64(double v) noexcept { return f64_to_i64(std::round(v)); }
// Floor, then saturate to signed 64-bit (NaN gives 0).
inline std::int64_t floor_i64(double v) noexcept { return f64_to_i64(std::floor(v)); }

// Float to unsigned 64-bit with saturation: NaN and negatives give 0.
inline std::uint64_t f64_to_u64(double v) noexcept {
  if (!(v > 0)) return 0;
  if (v >= 18446744073709551616.0) return kU64Max;
  return static_cast<std::uint64_t>(v);
}

// Clamp a float into [lo, hi]; NaN gives `nan_value`.
template <class F>
constexpr F clamp_finite(F v, F lo, F hi, F nan_value) noexcept {
  if (v != v) return nan_value;
  return v < lo ? lo : (v > hi ? hi : v);
}

}  // namespace dravelin
