/*
 * Closes a still open region, then pads and merges them all, clamped to the total length.
 */
#include "dsp/offline/regions.hpp"

#include "common/arith.hpp"

#include <algorithm>

namespace dravelin::dsp::offline {

std::vector<Region> finish_regions(RegionScan scan, std::uint64_t pre_pad, std::uint64_t post_pad) {
  if (scan.open_start) scan.regions.push_back({*scan.open_start, sat_add_u64(scan.last_loud, 1)});
  std::vector<Region> out;
  out.reserve(scan.regions.size());
  for (const Region& r : scan.regions) {
    // Relies on regions sorted by start. With pads of 10, 100-200 and 215-300 become 90-210 and
    // 205-310, merged into 90-310.
    const std::uint64_t start = r.start > pre_pad ? r.start - pre_pad : 0;
    const std::uint64_t end = std::min(sat_add_u64(r.end, post_pad), scan.total_length);
    if (!out.empty() && start <= out.back().end)
      out.back().end = std::max(out.back().end, end);
    else
      out.push_back({start, end});
  }
  return out;
}

}  // namespace dravelin::dsp::offline
