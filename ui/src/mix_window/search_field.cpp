/*
 * Provides the search box and filtered result list used inside menus. A caller draws search_field
 * first, filters its names with search_matches, then hands the matches to search_results, which
 * moves the highlight, scrolls, draws the rows and returns the picked index. The query and
 * highlight live between frames in the context's temporary data under the field's id, so that id
 * must stay the same from frame to frame.
 */
#include "ui/mix_window/search_field.hpp"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "common/text.hpp"
#include "ui/mix_window/section_title.hpp"
#include "ui/search/search.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

SearchField search_field(uitk::Ui& ui, uitk::Id id, std::string_view hint) {
  uitk::Context& ctx = ui.ctx();
  const std::uint64_t now = ctx.frame_nr();
  SearchState state;
  bool fresh = true;
  // State is kept only if the field was also drawn in the previous frame or this one. State saved
  // in frame 10 is used in frame 11, but in frame 12 it is stale, so a reopened menu starts with
  // an empty query and takes the focus.
  if (const SearchState* kept = ctx.data().get_temp<SearchState>(id); kept && kept->frame + 1 >= now) {
    state = *kept;
    fresh = false;
  }
  const uitk::Id edit_id = id.with("field");
  // A single-line editor gives up its focus on Enter: a press counts when
  // the field held the focus coming into the frame or still holds it.
  const bool had_focus = ctx.has_focus(edit_id);
  uitk::TextEditOptions options;
  options.id = edit_id;
  options.hint = std::string(hint);
  // As wide as the menu, and never narrower than its hint with the field's
  // margins (a narrow menu would cut "Search buses…" short).
  const uitk::Style& style = ui.style();
  const float hint_width =
      ctx.fonts()
          .layout_no_wrap(options.hint, style.font(uitk::TextStyle::Body), uitk::Color32::placeholder())
          ->size()
          .x;
  options.desired_width = std::max(std::min(style.spacing.text_edit_width, ui.available_width()), hint_width + 12.0f);
  const uitk::TextEditResult edited = uitk::text_edit(ui, state.query, options);
  if (fresh) ctx.request_focus(edit_id);
  // A new query gives a different list, so the highlight returns to the first match.
  if (edited.response.changed) state.highlighted = 0;

  SearchField field;
  field.id = id;
  if (had_focus || ctx.has_focus(edit_id)) {
    field.up = ctx.key_pressed(uitk::Key::ArrowUp);
    field.down = ctx.key_pressed(uitk::Key::ArrowDown);
    field.enter = ctx.key_pressed(uitk::Key::Enter);
  }
  // Trimming makes a query of spaces an empty needle, which matches every name.
  field.needle = search::lowercase(trim(state.query));
  field.highlighted = state.highlighted;
  state.frame = now;
  ctx.data().insert_temp<SearchState>(id, std::move(state));
  return field;
}

bool search_matches(const SearchField& field, std::string_view name) {
  return field.needle.empty() || search::lowercase(name).find(field.needle) != std::string::npos;
}

std::size_t search_highlight(uitk::Ui& ui, const SearchField& field, std::size_t count) {
  std::size_t row = field.highlighted;
  if (field.down)
    ++row;
  else if (field.up)
    row = row > 0 ? row - 1 : 0;
  // The list may have shrunk since the highlight was stored, so it is clamped to the last row.
  // Zero rows are handled apart because count - 1 would wrap around.
  row = count == 0 ? 0 : std::min(row, count - 1);
  if (SearchState* kept = ui.ctx().data().get_temp<SearchState>(field.id)) kept->highlighted = row;
  return row;
}

std::optional<std::size_t> search_enter_pick(const SearchField& field, std::size_t count) {
  // Enter with nothing typed picks nothing.
  if (count == 0 || !field.enter || field.needle.empty()) return std::nullopt;
  return std::min(field.highlighted, count - 1);
}

std::optional<std::size_t> search_results(uitk::Ui& ui, const SearchField& field, std::span<const std::string> matches,
                                          float max_height, std::optional<std::size_t> marked) {
  SearchField now = field;
  // The highlight moves before Enter is examined, so an arrow key and Enter in the same frame pick
  // the newly highlighted row.
  now.highlighted = search_highlight(ui, field, matches.size());
  std::optional<std::size_t> picked = search_enter_pick(now, matches.size());

  const std::string salt = fmt::format("search-rows-{:x}", field.id.with("rows").value());
  const float row_height = ui.style().spacing.interact_size.y;
  const float pitch = row_height + ui.style().spacing.item_spacing.y;
  if (!now.needle.empty() && (now.up || now.down)) {
    // Bring the highlighted row into view.
    uitk::ScrollState& scroll = ui.ctx().data().get_temp_mut_or_default<uitk::ScrollState>(uitk::Id::root(salt));
    const float content = float(matches.size()) * pitch;
    // An infinite max_height means the whole content is visible, which keeps the arithmetic below
    // finite.
    const float visible = std::min(std::isfinite(max_height) ? max_height : content, content);
    const float top = float(now.highlighted) * pitch;
    if (top < scroll.offset) scroll.offset = top;
    // With a row height of 20, a pitch of 24 and 200 visible, row 10 spans 240 to 260, so an
    // offset of 0 becomes 60.
    if (top + row_height > scroll.offset + visible) scroll.offset = top + row_height - visible;
  }
  uitk::scroll_area_rows(ui, salt, max_height, row_height, matches.size(),
                         [&](uitk::Ui& rows, std::size_t first, std::size_t end) {
                           for (std::size_t i = first; i < end; ++i) {
                             // Without a query the caller's marked row is shown as selected; with
                             // one, the keyboard highlight is.
                             const bool selected = now.needle.empty() ? marked == i : i == now.highlighted;
                             // list_row comes first in the condition so that rows are still drawn
                             // after a pick. A pick already made by Enter wins over a click.
                             if (list_row(rows, selected, matches[i]) && !picked) picked = i;
                           }
                         });
  return picked;
}

}  // namespace dravelin::ui::mix_window
