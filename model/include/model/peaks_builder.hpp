#pragma once
// The peak pyramid of a channel built while its samples go by, a run at a
// time, for channels that are never whole in memory (written straight to a
// file as they are decoded). Every level's entries are handed out as soon as
// they are complete; the pyramid equals, value for value, the one that
// `Peaks::build` makes of the whole channel.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "model/peaks.hpp"

namespace dravelin::model {

class PeaksBuilder {
 public:
  // A builder for a channel of `len` samples.
  explicit PeaksBuilder(std::uint64_t len);

  // The number of entries on each level of a pyramid over `len` samples,
  // finest level first; none for no samples.
  static std::vector<std::uint64_t> level_sizes(std::uint64_t len);

  std::uint64_t len() const noexcept { return len_; }
  std::size_t level_count() const noexcept { return levels_.size(); }

  // The channel's next samples; those past `len` are ignored.
  void add(std::span<const float> samples);
  // Completes the last entry of every level; called once, after all `len`
  // samples were added.
  void finish();

  // The entries of a level completed since the level was last cleared, in
  // order.
  std::span<const PeakEntry> completed(std::size_t level) const noexcept { return levels_[level].done; }
  void clear(std::size_t level) noexcept { levels_[level].done.clear(); }

  // The whole pyramid, when no level was cleared.
  Peaks take();

 private:
  struct Level {
    PeakEntry open;           // the entry being filled
    std::uint64_t parts = 0;  // samples (level 0) or entries below folded into it
    std::vector<PeakEntry> done;
  };
  void close(std::size_t level);

  std::uint64_t len_;
  std::uint64_t added_ = 0;
  std::vector<Level> levels_;
};

}  // namespace dravelin::model
