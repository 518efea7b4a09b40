#pragma once
// The waveform peak pyramid of one channel. Level 0 holds, for each block of
// 32 samples, the lowest and highest value and the sum of squares; each
// coarser level merges 4 entries of the level below, up to a level with a
// single entry. A range query combines whole blocks from the coarsest usable
// levels with the exact samples at the ragged ends, so drawing a waveform
// costs the same at every zoom.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/shared_array.hpp"

namespace dravelin::model {

// Lowest and highest value (NaN ignored, infinities included) and the sum of
// squares of the finite samples. Empty: +inf, -inf, 0.
struct PeakEntry {
  float low;
  float high;
  float sum_sq;
  bool operator==(const PeakEntry&) const = default;
};

struct Peaks {
  static constexpr std::size_t kBlock = 32;            // samples per level-0 entry
  static constexpr std::size_t kFanout = 4;            // entries merged per coarser entry
  static constexpr std::size_t kMaxColumns = 1048576;  // most results of a column query

  // Each level is shared and immutable: built in memory, or mapped from the
  // decoded-audio cache beside the samples.
  std::vector<SharedArray<PeakEntry>> levels;
  std::uint64_t len = 0;  // samples the pyramid was built from

  static PeakEntry empty_entry();

  static Peaks build(std::span<const float> samples);

  // Low, high and sum of squares of samples [start, end). The end is cut at
  // the number of samples given and at `len`.
  PeakEntry range(std::span<const float> samples, std::uint64_t start, std::uint64_t end) const;

  // Column k covers the fractional sample positions from k*step + first to
  // (k+1)*step + first + extra. Each column is nothing (outside the audio or
  // invalid arguments) or its (low, high), widened by the interpolated values
  // at its edges.
  std::vector<std::optional<std::pair<float, float>>> columns(std::span<const float> samples, std::size_t count,
                                                              double first, double step, double extra) const;
  // The same columns as RMS values.
  std::vector<std::optional<float>> columns_rms(std::span<const float> samples, std::size_t count, double first,
                                                double step, double extra) const;
  // Both queries into a buffer of the caller's: one column per element (at
  // most kMaxColumns of them are written), so a painter can keep its buffer
  // from frame to frame.
  void columns(std::span<const float> samples, double first, double step, double extra,
               std::span<std::optional<std::pair<float, float>>> out) const;
  void columns_rms(std::span<const float> samples, double first, double step, double extra,
                   std::span<std::optional<float>> out) const;

  bool operator==(const Peaks&) const = default;
};

}  // namespace dravelin::model
