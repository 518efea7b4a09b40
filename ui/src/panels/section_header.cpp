// Section headers of the side panels.

#include "ui/panels/section_header.hpp"

#include <algorithm>

#include "ui/lib/theme.hpp"
#include "ui/panels/panel_rows.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::panels {

// Returns the band so that the caller can place controls on it, as tracks_panel does with its
// button.
uitk::Rect section_header(uitk::Ui& ui, std::string_view title) {
  const TracksPanelColors& colors = tracks_panel_colors(theme::is_light());
  const uitk::Rect band = ui.allocate_space({ui.available_width(), kSectionHeaderHeight});
  uitk::Painter& p = ui.painter();
  p.rect_filled(band, 0, colors.header_band);
  p.text({band.min.x + 8, band.center().y}, uitk::Align::Min, uitk::Align::Center, title, uitk::FontId{11.5f, "bold"},
         colors.header_text);
  // Half a unit above the bottom edge, so the line of width 1 stays inside the band.
  p.hline(band.min.x, band.max.x, band.max.y - 0.5f, uitk::Stroke{1, colors.edge_line});
  return band;
}

// Must use the same id as the scroll area it serves, since the state is looked up by it, and must
// run after that area so the content height is this frame's.
void scroll_gutter(uitk::Ui& ui, const uitk::Rect& gutter, std::string_view scroll_id, const uitk::Rect& inner) {
  const uitk::Id area_id = uitk::Id::root(scroll_id);
  uitk::ScrollState* state = ui.ctx().data().get_temp<uitk::ScrollState>(area_id);
  if (!state) return;
  const float viewport = inner.height();
  const float content = state->content_height;
  const std::optional<uitk::Rect> thumb =
      gutter_thumb(gutter.min.x, gutter.max.x, inner.min.y, viewport, content, state->offset);
  if (!thumb) return;
  const uitk::Rect sense{{gutter.min.x, inner.min.y}, {gutter.max.x, inner.max.y}};
  const uitk::Response r = ui.interact(sense.intersect(ui.clip_rect()), uitk::Id::root("gutter").with(scroll_id),
                                       uitk::Sense::click_and_drag());
  const TracksPanelColors& colors = tracks_panel_colors(theme::is_light());
  ui.painter().rect_filled(*thumb, 3, r.hovered || r.dragged ? colors.thumb_hovered : colors.thumb);
  // The rows are already laid out with the old offset, so a drag or click here shows at the next
  // layout.
  float offset = state->offset;
  if (r.dragged) offset = gutter_drag_offset(r.drag_delta().y, viewport, content, offset);
  if (r.clicked() && r.interact_pointer_pos)
    offset = gutter_click_offset(*thumb, r.interact_pointer_pos->y, viewport, content, offset);
  state->offset = offset;
}

// True in the one call where focus has gone since the call before. The flag lives in the context's
// temporary data under the field's id, so this has to run in each frame that shows the field; a
// field seen for the first time starts as unfocused.
bool field_left_focus(uitk::Ui& ui, uitk::Id field, const uitk::Response& r) {
  bool& had = ui.ctx().data().get_temp_mut_or_default<bool>(field.with("had_focus"));
  const bool left = had && !r.has_focus;
  had = r.has_focus;
  return left;
}

}  // namespace dravelin::ui::panels

namespace dravelin::ui::widgets {

uitk::Rect section_frame(const Section& section, uitk::Ui& ui) {
  const float m = kSectionFrameMargin;
  const uitk::Vec2 top_left = ui.cursor();
  // At least both margins wide, so the inner rectangle never gets a negative width.
  const float width = std::max(ui.available_width(), 2 * m);
  // The height is left practically open; the frame is cut to the content once the body has run.
  const uitk::Rect inner{{top_left.x + m, top_left.y + m}, {top_left.x + width - m, top_left.y + 1e6f}};
  uitk::Ui content = ui.child(inner, uitk::Layout::top_down());
  if (section.body) {
    if (section.scroll) {
      uitk::scroll_area_vertical(content, section.id, section.max_height, section.body);
    } else {
      section.body(content);
    }
  }
  // With no body, or one that draws nothing, the frame closes at two margins high.
  const float bottom = std::max(content.min_rect().max.y, inner.min.y);
  const uitk::Rect frame{top_left, {top_left.x + width, bottom + m}};
  ui.advance_cursor_after_rect(frame);
  ui.painter().rect_stroke(frame, kSectionFrameRadius, ui.style().visuals.window_stroke);
  return frame;
}

}  // namespace dravelin::ui::widgets

namespace dravelin::ui::panels {

// For callers that have no use for the frame's rectangle.
void section_body(const widgets::Section& section, uitk::Ui& ui) { (void)widgets::section_frame(section, ui); }

}  // namespace dravelin::ui::panels
