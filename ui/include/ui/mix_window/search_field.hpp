#pragma once
// The search field of the strip pickers (busses, plug-ins, instruments, send
// destinations): a one-line query kept while its menu stays open and empty
// each time the menu opens again, its matching rule, and the
// keyboard-driven list of the matches.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

// Kept under the search's id: the query as typed, the highlighted row and
// the frame in which the field was last shown.
struct SearchState {
  std::string query;
  std::size_t highlighted = 0;
  std::uint64_t frame = 0;
};

struct SearchField {
  std::string needle;  // the query trimmed and lower-cased (Unicode)
  uitk::Id id;
  std::size_t highlighted = 0;
  bool up = false, down = false, enter = false;  // pressed this frame in the field
};

// Draws the field; focused at once when it was not shown in the last frame.
SearchField search_field(uitk::Ui& ui, uitk::Id id, std::string_view hint);
// True for an empty needle or a name whose lower-case form contains it.
bool search_matches(const SearchField& field, std::string_view name);

// The highlighted row after this frame's arrow keys over `count` matches
// (stored back under the field's id), and the row Enter picks (a non-empty
// needle with at least one match).
std::size_t search_highlight(uitk::Ui& ui, const SearchField& field, std::size_t count);
std::optional<std::size_t> search_enter_pick(const SearchField& field, std::size_t count);

// The list of the matches in a scroll area at most `max_height` tall, the
// highlighted row drawn selected while the needle is not empty (and the
// `marked` row while it is); answers the row picked by a click or Enter.
std::optional<std::size_t> search_results(uitk::Ui& ui, const SearchField& field, std::span<const std::string> matches,
                                          float max_height, std::optional<std::size_t> marked = std::nullopt);

}  // namespace dravelin::ui::mix_window
