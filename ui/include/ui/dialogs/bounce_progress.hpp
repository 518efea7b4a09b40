#pragma once
// What the progress displays read of a running bounce.

#include <cstdint>
#include <string>

namespace dravelin::ui::dialogs {

// A bounce in progress as its progress window and rows show it.
struct BounceProgress {
  std::string target;  // the file written
  std::int64_t start = 0, end = 0;
  std::int64_t rendered = 0;  // samples rendered so far in this pass
  bool two_pass = false;
  bool first_pass = true;
};

// The bar's fraction: rendered over the span (the span counted as 1 below 2
// samples), at most 1; in two passes the first fills half the bar and the
// second the other half.
float bounce_progress_fraction(const BounceProgress& bounce) noexcept;

}  // namespace dravelin::ui::dialogs
