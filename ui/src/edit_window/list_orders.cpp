/*
 * Computes display orders for lists. Two functions sort indices and leave the caller's data alone,
 * while the search results are sorted in place. The sorts are stable, so entries that tie on every
 * key keep their incoming order.
 */
#include "ui/edit_window/list_orders.hpp"

#include <algorithm>
#include <numeric>

namespace dravelin::ui::edit_window {

namespace {

std::vector<std::size_t> identity_order(std::size_t n) {
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  return order;
}

}  // namespace

bool bytes_before(std::string_view a, std::string_view b) noexcept {
  // char_traits<char> compares as unsigned char: byte order.
  return a.compare(b) < 0;
}

// Groups without a position go last. Positions {none, 2, 0} give the order 2, 1, 0. Two empty ones
// compare as equal, as a strict ordering requires.
std::vector<std::size_t> floating_group_order(std::span<const std::optional<std::size_t>> layer_positions) {
  std::vector<std::size_t> order = identity_order(layer_positions.size());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const auto& a = layer_positions[x];
    const auto& b = layer_positions[y];
    if (!a) return false;
    if (!b) return true;
    return *a < *b;
  });
  return order;
}

// Descending reverses only the chosen column. Ties fall back to column 0 and then to the ids' byte
// order, both always ascending, so equal rows don't flip when the direction changes.
std::vector<std::size_t> contributor_row_order(std::span<const std::string_view> ids, const ContributorCompare& compare,
                                               std::size_t column, bool ascending) {
  std::vector<std::size_t> order = identity_order(ids.size());
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    std::weak_ordering c = compare(x, y, column);
    if (!ascending && c != std::weak_ordering::equivalent) return c == std::weak_ordering::greater;
    if (c == std::weak_ordering::equivalent) {
      c = compare(x, y, 0);
      if (c == std::weak_ordering::equivalent) return bytes_before(ids[x], ids[y]);
    }
    return c == std::weak_ordering::less;
  });
  return order;
}

// Highest score first, with equal scores ordered by the bytes of their second text.
void order_search_results(std::vector<SearchResult>& results) {
  std::stable_sort(results.begin(), results.end(), [](const SearchResult& x, const SearchResult& y) {
    if (x.score != y.score) return x.score > y.score;
    return bytes_before(x.texts[1], y.texts[1]);
  });
}

}  // namespace dravelin::ui::edit_window
