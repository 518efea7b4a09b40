#pragma once
// The folds of samples and entries into peak entries, shared by the
// whole-channel build and the block-wise builder so that both come out bit
// for bit the same.

#include <cmath>

#include "model/peaks.hpp"

namespace dravelin::model::peak_fold {

// Folds one sample into an entry: NaN leaves low and high alone, and only
// finite samples add to the sum of squares.
inline void add_sample(PeakEntry& e, float x) {
  if (x < e.low) e.low = x;
  if (x > e.high) e.high = x;
  if (std::isfinite(x)) e.sum_sq += x * x;
}

inline void add_entry(PeakEntry& acc, const PeakEntry& e) {
  acc.low = e.low < acc.low ? e.low : acc.low;
  acc.high = e.high > acc.high ? e.high : acc.high;
  acc.sum_sq += e.sum_sq;
}

}  // namespace dravelin::model::peak_fold
