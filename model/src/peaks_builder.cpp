#include "model/peaks_builder.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "common/lanes.hpp"
#include "peak_fold.hpp"

namespace dravelin::model {
namespace {

using peak_fold::add_entry;
using peak_fold::add_sample;

using Lanes = lanes::Float4;

// The entries of the four whole blocks from `x` on, one lane per block:
// four samples of each block are loaded and turned so that a vector holds
// the same sample of every block, and each lane folds its own block's
// samples in order exactly as `add_sample` does (a NaN leaves low and high
// alone, a sample that is not finite adds 0 to a sum that starts at +0).
void fold_blocks(const float* x, PeakEntry* out) {
  static_assert(Peaks::kBlock % 4 == 0);
  const PeakEntry empty = Peaks::empty_entry();
  Lanes low = {empty.low, empty.low, empty.low, empty.low};
  Lanes high = {empty.high, empty.high, empty.high, empty.high};
  Lanes sum = {empty.sum_sq, empty.sum_sq, empty.sum_sq, empty.sum_sq};
  const Lanes zero = {};
  auto fold = [&](Lanes v) {
    low = v < low ? v : low;
    high = v > high ? v : high;
    // x - x is 0 exactly for a finite x, NaN for the rest.
    sum += (v - v) == zero ? v * v : zero;
  };
  for (std::size_t k = 0; k < Peaks::kBlock; k += 4) {
    Lanes a = lanes::load(x + k), b = lanes::load(x + Peaks::kBlock + k);
    Lanes c = lanes::load(x + 2 * Peaks::kBlock + k), d = lanes::load(x + 3 * Peaks::kBlock + k);
    lanes::transpose(a, b, c, d);
    fold(a);
    fold(b);
    fold(c);
    fold(d);
  }
  for (std::size_t j = 0; j < 4; ++j) out[j] = PeakEntry{low[j], high[j], sum[j]};
}

}  // namespace

std::vector<std::uint64_t> PeaksBuilder::level_sizes(std::uint64_t len) {
  std::vector<std::uint64_t> sizes;
  if (len == 0) return sizes;
  std::uint64_t n = len / Peaks::kBlock + (len % Peaks::kBlock != 0);
  sizes.push_back(n);
  while (n > 1) {
    n = n / Peaks::kFanout + (n % Peaks::kFanout != 0);
    sizes.push_back(n);
  }
  return sizes;
}

PeaksBuilder::PeaksBuilder(std::uint64_t len) : len_(len) {
  levels_.resize(level_sizes(len).size());
  for (Level& l : levels_) l.open = Peaks::empty_entry();
}

void PeaksBuilder::add(std::span<const float> samples) {
  if (levels_.empty()) return;
  const std::size_t n = std::size_t(std::min<std::uint64_t>(samples.size(), len_ - added_));
  added_ += n;
  Level& first = levels_[0];
  std::size_t i = 0;
  // Whole blocks eight at a time (`fold_blocks`): each entry still folds
  // its own samples in order, but the eight sums do not wait on each other.
  // A block left open by the last call is finished sample by sample first,
  // so that calls of any length take the fast way for the rest.
  constexpr std::size_t kLanes = 8;
  while (i < n) {
    if (first.parts != 0 || n - i < kLanes * Peaks::kBlock) {
      const std::size_t run = std::min<std::size_t>(n - i, std::size_t(Peaks::kBlock - first.parts));
      for (std::size_t end = i + run; i < end; ++i) add_sample(first.open, samples[i]);
      first.parts += run;
      if (first.parts == Peaks::kBlock) close(0);
      continue;
    }
    PeakEntry e[kLanes];
    fold_blocks(samples.data() + i, e);
    fold_blocks(samples.data() + i + 4 * Peaks::kBlock, e + 4);
    for (const PeakEntry& lane : e) {
      first.open = lane;
      first.parts = Peaks::kBlock;
      close(0);
    }
    i += kLanes * Peaks::kBlock;
  }
}

void PeaksBuilder::close(std::size_t level) {
  Level& l = levels_[level];
  l.done.push_back(l.open);
  if (level + 1 < levels_.size()) {
    Level& up = levels_[level + 1];
    add_entry(up.open, l.open);
    if (++up.parts == Peaks::kFanout) close(level + 1);
  }
  l.open = Peaks::empty_entry();
  l.parts = 0;
}

void PeaksBuilder::finish() {
  for (std::size_t k = 0; k < levels_.size(); ++k)
    if (levels_[k].parts != 0) close(k);
}

Peaks PeaksBuilder::take() {
  Peaks p;
  p.len = len_;
  p.levels.reserve(levels_.size());
  for (Level& l : levels_) p.levels.emplace_back(std::move(l.done));
  levels_.clear();
  return p;
}

}  // namespace dravelin::model
