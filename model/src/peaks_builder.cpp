#include "model/peaks_builder.hpp"

#include <algorithm>
#include <cmath>

#include "peak_fold.hpp"

namespace dravelin::model {
namespace {

using peak_fold::add_entry;
using peak_fold::add_sample;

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
  // Whole blocks eight at a time: each entry still folds its own samples in
  // order, but the eight sums do not wait on each other. A block left open
  // by the last call is finished sample by sample first, so that calls of
  // any length take the fast way for the rest.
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
    for (PeakEntry& lane : e) lane = Peaks::empty_entry();
    const float* x = samples.data() + i;
    for (std::size_t k = 0; k < Peaks::kBlock; ++k) {
      for (std::size_t j = 0; j < kLanes; ++j) {
        const float v = x[j * Peaks::kBlock + k];
        e[j].low = v < e[j].low ? v : e[j].low;
        e[j].high = v > e[j].high ? v : e[j].high;
        // Adding zero for a sample that is not finite leaves the sum as it
        // is: it starts at +0 and only grows.
        e[j].sum_sq += std::isfinite(v) ? v * v : 0.0f;
      }
    }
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
