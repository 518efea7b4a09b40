#pragma once
// The About panel's Models tab: the AI models credited, with their share of
// all commits.

#include <cstdint>
#include <span>
#include <string>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::about {

struct ModelCredit {
  std::string company, model, version;
  std::uint64_t commits = 0, lines_added = 0, lines_removed = 0;
  bool operator==(const ModelCredit&) const = default;
};

// commits × 100 ÷ all, rounded to a whole number, with "%": 73 of 111 is
// "66%". Nothing of nothing is "0%".
std::string commit_share(std::uint64_t commits, std::uint64_t all_commits);

// The table, rows in stored order; `all_commits` is what the shares are of.
void models(uitk::Ui& ui, std::span<const ModelCredit> rows, std::uint64_t all_commits);

}  // namespace dravelin::ui::about
