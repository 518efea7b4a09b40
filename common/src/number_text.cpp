#include "common/number_text.hpp"

#include <charconv>
#include <cmath>

namespace dravelin {

std::string plain_number(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  // Fixed notation without a precision gives the shortest round-trip digits;
  // the largest double needs 309 digits.
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

}  // namespace dravelin
