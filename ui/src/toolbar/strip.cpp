// The Edit window's toolbar strip: its fill, 4 points of space, then the
// toolbar in a row that scrolls sideways when it is wider than the strip.

#include <algorithm>
#include <cmath>

#include "ui/lib/theme.hpp"
#include "ui/toolbar/toolbar.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::toolbar {

namespace {

struct EditToolbarScroll {
  float offset = 0;
  float content_width = 0;
  float content_height = 0;
};

}  // namespace

uitk::Color32 strip_fill(bool light) noexcept {
  return light ? uitk::Color32::from_rgb(194, 196, 200) : uitk::Color32::from_rgb(30, 30, 31);
}

float strip_height(uitk::Context& ctx) {
  const uitk::Id id = uitk::Id::root("edit_toolbar_strip").with("edit_toolbar_scroll");
  const EditToolbarScroll* st = ctx.data().get_temp<EditToolbarScroll>(id);
  const float content = st && st->content_height > 0 ? st->content_height : kStripContentHeight;
  return 2 * kStripSpace + content;
}

void show_strip(App& app, uitk::Ui& ui) {
  const uitk::Rect area = ui.max_rect();
  ui.painter().rect_filled(area, 0, strip_fill(theme::is_light()));
  const uitk::Rect inner = area.shrink(kStripSpace);
  uitk::Context& ctx = ui.ctx();
  const uitk::Id id = uitk::Id::root("edit_toolbar_strip").with("edit_toolbar_scroll");
  EditToolbarScroll& st = ctx.data().get_temp_mut_or_default<EditToolbarScroll>(id);
  const uitk::Response hover = ui.interact(inner, id, uitk::Sense::hover());
  if (hover.contains_pointer) {
    const uitk::Vec2 d = ctx.scroll_delta();
    st.offset -= d.x != 0 ? d.x : d.y;
  }
  const float max_offset = std::max(0.0f, st.content_width - inner.width());
  st.offset = std::clamp(std::isfinite(st.offset) ? st.offset : 0.0f, 0.0f, max_offset);
  uitk::Ui row =
      ui.child(uitk::Rect::from_min_max({inner.min.x - st.offset, inner.min.y}, {inner.max.x + 1e6f, inner.max.y}),
               uitk::Layout::left_to_right(uitk::Align::Center));
  row.set_clip_rect(inner.intersect(ui.clip_rect()));
  // The rows' own height, not the row's: the row is centred in the strip.
  const float rows = show(app, row, inner.width());
  // The strip was sized from the last frame's rows: when they changed (the
  // window was resized, the boxes wrapped anew), the next frame sizes it again.
  if (rows != st.content_height) ctx.request_repaint();
  st.content_width = row.min_rect().width();
  st.content_height = rows;
}

}  // namespace dravelin::ui::toolbar
