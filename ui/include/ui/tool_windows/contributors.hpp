#pragma once
// The About panel's Contributors tab: the people built into this copy, as a
// wrapped list of names or a sortable table, and the number texts the
// About panel's tables share.

#include <compare>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/arith.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::about {

struct ContributorRow {
  std::string username;
  std::string first_commit;  // ISO 8601 UTC, may be empty
  std::string last_commit;
  std::optional<std::string> display_name;
  std::optional<std::string> real_name;
  std::uint64_t merged_prs = 0;
  std::uint64_t commits = 0;
  std::uint64_t lines_added = 0;
  std::uint64_t lines_deleted = 0;
  std::uint64_t binary_added = 0;
  std::uint64_t binary_removed = 0;
  bool operator==(const ContributorRow&) const = default;
};

// The rows built into this copy.
std::span<const ContributorRow> built_in_contributors();

enum class NameMode : std::uint8_t { Username = 0, DisplayName = 1, RealName = 2 };
inline constexpr std::uint8_t kSortKeys = 10;
// Sort keys: 0 name, 1 merged PRs, 2 commits, 3 lines added, 4 lines
// deleted, 5 line delta, 6 binary assets added, 7 removed, 8 first commit,
// 9 last commit.
inline constexpr std::uint8_t kSortByName = 0, kSortByCommits = 2, kSortByFirstCommit = 8;

// What the tab remembers between frames, in the toolkit's widget memory.
struct CreditsViewState {
  std::uint8_t ascending = 1;
  std::uint8_t view_mode = 0;  // 0 grab bag, 1 table
  std::uint8_t name_mode = 0;
  std::uint8_t sort_key = kSortByFirstCommit;
  bool operator==(const CreditsViewState&) const = default;
};

// "Name (A–Z)" …, the short table header "Name" …, and whether the key
// sorts ascending when chosen.
std::string_view sort_key_label(std::uint8_t key);
std::string_view sort_key_header(std::uint8_t key);
bool sort_key_ascending(std::uint8_t key);

// 12345 → "12,345".
std::string group_thousands(std::uint64_t value);
// "+0", "+1,234", "−1,234" (U+2212); magnitudes past the unsigned 64-bit
// range show as its largest value.
std::string signed_grouped(i128 value);

// "@user", the display or real name when chosen and present.
std::string shown_name(const ContributorRow& row, NameMode mode);
// "—" for an empty timestamp, its date part (the first 10 bytes) when longer
// and cut on a character boundary, else the text.
std::string commit_date_text(std::string_view timestamp);
std::string contributor_summary(const ContributorRow& row);

std::weak_ordering compare_contributor_rows(const ContributorRow& a, const ContributorRow& b, NameMode mode,
                                            std::uint8_t key);
// Every row, sorted by the key (reversed when not ascending), ties by shown
// name then username, both ascending.
std::vector<const ContributorRow*> sorted_contributors(std::span<const ContributorRow> rows, NameMode mode,
                                                       std::uint8_t key, bool ascending);

// The tab, over the built-in rows or the given ones.
void contributors(uitk::Ui& ui);
void contributors(uitk::Ui& ui, std::span<const ContributorRow> rows);

}  // namespace dravelin::ui::about
