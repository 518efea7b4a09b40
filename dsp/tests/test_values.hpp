#pragma once

// The sample rate and the non-finite inputs most DSP tests use, shared by the
// test files (they build as unity batches, where each file's own copy would
// clash).

#include <limits>

namespace dravelin::dsp::test_values {

inline constexpr float kRate = 48000.0f;
inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace dravelin::dsp::test_values
