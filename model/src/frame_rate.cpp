#include "model/frame_rate.hpp"

#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "common/arith.hpp"

namespace dravelin::model {

namespace {

// A double in its shortest round-trip digits, written in plain decimal
// notation without an exponent: 4.5, 120, 0.0001, 1e21 as
// 1000000000000000000000. NaN is "NaN", the infinities "inf" and "-inf".
std::string plain_decimal(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  if (res.ec != std::errc{}) return fmt::format("{}", v);
  const std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  // sci is [-]d[.ddd]e(+|-)XX
  std::string out;
  std::size_t i = 0;
  if (sci[i] == '-') {
    out.push_back('-');
    ++i;
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (std::size_t k = i; k < e_pos; ++k)
    if (sci[k] != '.') digits.push_back(sci[k]);
  int exp10 = 0;
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // The value is 0.d1d2d3... * 10^(exp10 + 1).
  const long point = static_cast<long>(exp10) + 1;
  const long n = static_cast<long>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point >= n) {
    out += digits;
    out.append(static_cast<std::size_t>(point - n), '0');
  } else {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out.push_back('.');
    out.append(digits, static_cast<std::size_t>(point), std::string::npos);
  }
  return out;
}

}  // namespace

std::int64_t samples_to_frames(FrameRate rate, std::int64_t position, std::uint32_t sample_rate) noexcept {
  if (sample_rate == 0) return 0;
  const FrameRateInfo& r = frame_rate_info(rate);
  const i128 frames = floor_div(i128(position) * i128(r.numerator), i128(sample_rate) * i128(r.denominator));
  if (frames > i128(kI64Max) || frames < i128(kI64Min)) return 0;
  return static_cast<std::int64_t>(frames);
}

std::string TimeError::message() const {
  struct Visitor {
    std::string operator()(const Parse& p) const {
      return fmt::format("cannot parse `{}` as a {} value", p.text, p.format);
    }
    std::string operator()(const InvalidTempo& t) const { return "invalid tempo " + plain_decimal(t.bpm); }
    std::string operator()(const InvalidMeter& m) const {
      return fmt::format("invalid meter {}/{}", m.numerator, m.denominator);
    }
    std::string operator()(const InvalidSampleRate& s) const {
      return fmt::format("invalid sample rate {}", s.rate);
    }
  };
  return std::visit(Visitor{}, kind);
}

}  // namespace dravelin::model
