#pragma once
// The last step of the strip-silence scan: closing the open region, padding
// every region and merging those that then touch.

#include <cstdint>
#include <optional>
#include <vector>

namespace dravelin::dsp::offline {

// A stretch of samples [start, end).
struct Region {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  bool operator==(const Region&) const = default;
};

// The state of a scan for regions whose level stays above a threshold.
struct RegionScan {
  std::vector<Region> regions;              // closed so far, in ascending order
  std::optional<std::uint64_t> open_start;  // the start of the region still open
  std::uint64_t last_loud = 0;              // the last sample above the threshold
  std::uint64_t total_length = 0;           // the scanned length in samples
};

// Closes an open region one sample after the last loud sample, moves every
// start back by `pre_pad` (not below 0) and every end on by `post_pad` (not
// beyond the total length), and merges a region into the one before when
// that one reaches its start. The regions in ascending order.
std::vector<Region> finish_regions(RegionScan scan, std::uint64_t pre_pad, std::uint64_t post_pad);

}  // namespace dravelin::dsp::offline
