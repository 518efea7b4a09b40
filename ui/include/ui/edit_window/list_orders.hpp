#pragma once
// The orders in which views sort their lists before use: the floating panel
// groups of the dock area, the rows of the About panel's contributors table
// and the Search window's results. (The clips of a finished drag are put in
// order by `finished_drag_order`.) Every sort is stable: equal elements keep
// their order. Texts compare byte by byte, a prefix before the longer text.

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace dravelin::ui::edit_window {

// Byte-wise text order on the UTF-8 bytes.
bool bytes_before(std::string_view a, std::string_view b) noexcept;

// The drawing order of floating groups, given each group's position in the
// window layer list (back to front), or nothing for a group that has no
// panels or whose window is not listed: the indices of the groups, placed
// ones by position, then the unplaced ones.
std::vector<std::size_t> floating_group_order(std::span<const std::optional<std::size_t>> layer_positions);

// The contributors table: `compare(x, y, column)` is the panel's comparison
// of rows x and y in a column (column 0 is the name), and `ids` the rows'
// identifying texts. Rows sort by the chosen column (descending when
// `ascending` is off), ties always by name and then by identifying text,
// ascending. Returns the row indices in order.
using ContributorCompare = std::function<std::weak_ordering(std::size_t x, std::size_t y, std::size_t column)>;
std::vector<std::size_t> contributor_row_order(std::span<const std::string_view> ids, const ContributorCompare& compare,
                                               std::size_t column, bool ascending);

// One result of the Search window: its score and the entry's texts.
struct SearchResult {
  std::int32_t score = 0;
  std::array<std::string, 4> texts;  // command identifier, label, menu path, shortcut
  bool operator==(const SearchResult&) const = default;
};
// Larger scores first, equal scores by label.
void order_search_results(std::vector<SearchResult>& results);

}  // namespace dravelin::ui::edit_window
