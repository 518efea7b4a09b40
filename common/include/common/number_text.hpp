#pragma once
// Numbers as they appear inside message texts: the shortest digits that read
// back as the same value, never an exponent, whole values without a
// fractional part (2000, 4.5, 0.0001). NaN is "NaN", the infinities "inf"
// and "-inf".

#include <string>

namespace dravelin {

std::string plain_number(double v);

}  // namespace dravelin
