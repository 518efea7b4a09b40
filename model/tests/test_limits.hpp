#pragma once

// The limits the model tests feed in, shared by every test file (the test
// files build as unity batches, where each file's own copy would clash).

#include <cstdint>
#include <limits>

namespace dravelin::model::test_limits {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr float kNaNf = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInff = std::numeric_limits<float>::infinity();
inline constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
inline constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

}  // namespace dravelin::model::test_limits
