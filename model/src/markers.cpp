/*
 * Keeps memory locations numbered and in time order: an added location takes the number after the
 * highest one present, then the vector is sorted by start, so indexes and references into it do
 * not survive an add.
 */
#include "model/markers.hpp"

#include <algorithm>
#include <limits>

#include "common/arith.hpp"
#include "common/text.hpp"

#include "model/limits.hpp"

namespace dravelin::model {

void MemoryLocation::sanitize() {
  start = clamp_pos(start);
  end = clamp_pos(end);
  truncate_chars_in_place(name, kNameChars);
  truncate_chars_in_place(comments, kCommentChars);
}

std::uint32_t next_location_number(const std::vector<MemoryLocation>& locations) noexcept {
  if (locations.empty()) return 1;
  std::uint32_t highest = 0;
  for (const MemoryLocation& m : locations) highest = std::max(highest, m.number);
  // Gaps are not refilled: numbers 1 and 5 give 6. At the 32-bit maximum the sum stays there and
  // does not wrap to 0.
  return sat_add_u32(highest, 1);
}

std::uint32_t add_location(std::vector<MemoryLocation>& locations, std::uint64_t id, std::string name, MarkerKind kind,
                           std::int64_t start, std::int64_t end) {
  MemoryLocation m;
  m.id = id;
  m.number = next_location_number(locations);
  m.name = std::move(name);
  m.kind = kind;
  m.start = start;
  m.end = std::max(start, end);
  const std::uint32_t number = m.number;
  locations.push_back(std::move(m));
  // Stable, so locations with equal starts keep the order they already had.
  if (locations.size() > 1)
    std::stable_sort(locations.begin(), locations.end(),
                     [](const MemoryLocation& a, const MemoryLocation& b) { return a.start < b.start; });
  return number;
}

void Group::sanitize() { truncate_chars_in_place(name, kNameChars); }

}  // namespace dravelin::model
