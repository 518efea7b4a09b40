/*
 * Turns captions, flags and numbers into immediate-mode widgets, drawn afresh from their arguments
 * on each call. A captioned widget lays out its text to learn its size, allocates a rectangle,
 * reads the interaction for it and then paints, since place and colours depend on the steps
 * before. Painting is skipped when the Ui is invisible, but the space is still taken and the
 * response still returned. State that outlives a call sits in the context's temporary data: the
 * shared text selection and the open flag of a collapsing header.
 */
#include "uitk/widgets.hpp"

#include <cmath>

namespace uitk {

namespace {

// Wraps at the width left in the Ui. That width is held at zero or above, so an overfull row does
// not hand a negative wrap width to the layout.
Response text_label(Ui& ui, std::string_view text, const FontId& font, Color32 color) {
  GalleyRef g = ui.ctx().fonts().layout(std::string(text), font, color, std::max(ui.available_width(), 0.0f));
  auto [rect, resp] = ui.allocate_exact_size(g->size(), Sense::hover());
  // A galley's own rectangle need not begin at zero, so its min is taken off to put the text
  // exactly on the allocated space.
  if (ui.is_visible() && rect.intersects(ui.clip_rect())) ui.painter().galley(rect.min - g->rect.min, g, color);
  ui.widget_info(resp, {WidgetType::Label, true, std::string(text), {}, {}, {}});
  return resp;
}

namespace {

// The keyboard focus is marked by a frame just outside the widget that stands out from the window (a hovered
// frame does not).
void paint_focus_mark(Ui& ui, Rect rect, const Response& resp) {
  // Tested here so that callers can call it unconditionally inside their paint block. It runs
  // before the widget's own frame, which is therefore drawn over the mark where they overlap.
  if (!resp.has_focus || !ui.is_visible()) return;
  const Style& st = ui.style();
  ui.painter().rect_stroke(rect.expand(st.visuals.focus_stroke.width), st.visuals.widgets.hovered.corner_radius,
                           st.visuals.focus_stroke);
}

}  // namespace

// Shared body of the buttons and the selectable label. The text is laid out in a placeholder
// colour because its size is needed for the allocation, while its real colour depends on hover and
// press, known only afterwards; the colour is supplied when the galley is painted.
Response caption_button(Ui& ui, std::string_view text, Vec2 padding, bool frame_always, bool selected,
                        WidgetType type) {
  const Style& st = ui.style();
  FontId font = st.font(TextStyle::Button);
  GalleyRef g = ui.ctx().fonts().layout_no_wrap(std::string(text), font, Color32::placeholder());
  Vec2 size = g->size() + padding * 2;
  // Height never falls below the interaction height, so even a button without padding stays easy
  // to hit. Width has no such floor.
  size.y = std::max(size.y, st.spacing.interact_size.y);
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::click_only());
  if (ui.is_visible()) {
    paint_focus_mark(ui, rect, resp);
    const WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    // A selected caption takes the selection fill whether hovered or not. Otherwise a frame
    // appears if the caller wants one at all times or the pointer is over it, so an idle
    // selectable label is bare text.
    if (selected) {
      ui.painter().rect(rect.expand(v.expansion), v.corner_radius, st.visuals.selection.bg_fill, v.bg_stroke);
    } else if (frame_always || resp.hovered) {
      ui.painter().rect(rect.expand(v.expansion), v.corner_radius, v.weak_bg_fill, v.bg_stroke);
    }
    Color32 text_color = selected ? st.visuals.selection.stroke.color : v.text_color();
    Vec2 pos = rect.center() - g->size() / 2 - g->rect.min;
    ui.painter().galley(pos, g, text_color);
  }
  WidgetInfo info{type, true, std::string(text), {}, {}, {}};
  // Other types leave the field unset, which tells "not selectable" apart from "not selected".
  if (type == WidgetType::SelectableLabel) info.selected = selected;
  ui.widget_info(resp, std::move(info));
  return resp;
}

// Byte range in the text of one owner. The anchor stays where the press began and the cursor
// follows the pointer, so the cursor may lie before the anchor; equal values mean nothing is
// selected.
struct TextSelection {
  Id owner;
  uint32_t anchor = 0, cursor = 0;
};

}  // namespace

Response selectable_text(Ui& ui, std::string_view text, const FontId& font, Color32 color) {
  Context& ctx = ui.ctx();
  GalleyRef g = ctx.fonts().layout(std::string(text), font, color, std::max(ui.available_width(), 0.0f));
  Rect rect = ui.allocate_space(g->size());
  Id id = ui.next_auto_id();
  // Read-only text is selected with the pointer and never takes the keyboard: Tab passes it by.
  Response resp = ui.interact(rect, id, Sense{.click = false, .drag = true, .focusable = false});
  // One record for the whole context: pressing in another text overwrites the owner, which drops
  // the earlier selection without the first widget having to be told.
  TextSelection& sel = ctx.data().get_temp_mut_or_default<TextSelection>(Id::root("uitk_text_selection"));
  Vec2 origin = rect.min - g->rect.min;
  if (resp.hovered) ctx.set_cursor_icon(CursorIcon::Text);
  if (resp.interact_pointer_pos && (resp.drag_started || resp.dragged || resp.is_pointer_button_down_on)) {
    uint32_t at = g->byte_at(*resp.interact_pointer_pos - origin);
    // A new press in a text that is not the owner claims the selection; a new press in the owner
    // collapses it to that point; anything else is a drag in progress and moves just the cursor.
    if (ctx.pointer().any_pressed && resp.is_pointer_button_down_on && sel.owner != id)
      sel = {id, at, at};
    else if (ctx.pointer().any_pressed && resp.is_pointer_button_down_on)
      sel.anchor = sel.cursor = at;
    else
      sel.cursor = at;
  }
  // The range is meaningful for the owner alone, so other texts must not highlight or copy with
  // these offsets.
  bool mine = sel.owner == id && sel.anchor != sel.cursor;
  uint32_t a = std::min(sel.anchor, sel.cursor), b = std::max(sel.anchor, sel.cursor);
  if (mine) {
    bool copy = false;
    for (const auto& e : ctx.events())
      copy |= e.kind == Event::Kind::Copy ||
              (e.kind == Event::Kind::Key && e.pressed && e.key == Key::C && e.modifiers.command);
    // The text may have become shorter since the selection was made. The start is clamped because
    // substr throws past the end, while a count that is too long is simply cut.
    if (copy) ctx.copy_text(std::string(text.substr(std::min<size_t>(a, text.size()), b - a)));
  }
  if (ui.is_visible() && rect.intersects(ui.clip_rect())) {
    if (mine)
      for (const Row& r : g->rows) {
        // Cuts the selection to this row. With bytes 3 to 12 selected and rows 0 to 8 and 8 to 20,
        // the first row highlights 3 to 8 and the second 8 to 12. A row selected through its end
        // is filled to its right edge, so the boundary byte's position is not needed.
        uint32_t s = std::max(a, r.byte_begin), e = std::min(b, r.byte_end);
        if (s >= e) continue;
        float x0 = g->pos_of_byte(s).x, x1 = e >= r.byte_end ? r.rect.max.x : g->pos_of_byte(e).x;
        ui.painter().rect_filled({origin + Vec2{x0, r.rect.min.y}, origin + Vec2{x1, r.rect.max.y}}, 0,
                                 ui.style().visuals.selection.bg_fill);
      }
    // Painted after the highlight, so the glyphs stay on top of it.
    ui.painter().galley(origin, g, color);
  }
  ui.widget_info(resp, {WidgetType::Label, true, std::string(text), {}, {}, {}});
  return resp;
}

Response label(Ui& ui, std::string_view text) {
  return text_label(ui, text, ui.style().font(TextStyle::Body), ui.style().visuals.text_color());
}
Response label_colored(Ui& ui, std::string_view text, Color32 color) {
  return text_label(ui, text, ui.style().font(TextStyle::Body), color);
}
Response heading(Ui& ui, std::string_view text) {
  return text_label(ui, text, ui.style().font(TextStyle::Heading), ui.style().visuals.strong_text_color());
}
Response small_text(Ui& ui, std::string_view text) {
  return text_label(ui, text, ui.style().font(TextStyle::Small), ui.style().visuals.text_color());
}

Response button(Ui& ui, std::string_view text) {
  return caption_button(ui, text, ui.style().spacing.button_padding, true, false, WidgetType::Button);
}
Response small_button(Ui& ui, std::string_view text) {
  // Zero padding narrows the button to its text, but caption_button still applies the minimum
  // height.
  return caption_button(ui, text, {0, 0}, true, false, WidgetType::Button);
}
Response selectable_label(Ui& ui, bool selected, std::string_view text) {
  return caption_button(ui, text, ui.style().spacing.button_padding, false, selected, WidgetType::SelectableLabel);
}

Response checkbox(Ui& ui, bool& checked, std::string_view text) {
  const Style& st = ui.style();
  float icon = st.spacing.icon_width;
  GalleyRef g = ui.ctx().fonts().layout_no_wrap(std::string(text), st.font(TextStyle::Body), Color32::placeholder());
  Vec2 size{icon + st.spacing.icon_spacing + g->size().x, std::max(g->size().y, st.spacing.interact_size.y)};
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::click_only());
  // The flag flips before painting, so the tick already shows the new value in the frame of the
  // click.
  if (resp.clicked()) {
    checked = !checked;
    resp.mark_changed();
  }
  if (ui.is_visible()) {
    paint_focus_mark(ui, rect, resp);
    const WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    Rect box = Rect::from_center_size({rect.min.x + icon / 2, rect.center().y}, {icon, icon});
    ui.painter().rect(box.expand(v.expansion), v.corner_radius, v.bg_fill, v.bg_stroke);
    if (checked) {
      Rect in = box.shrink(3);
      // The tick is one polyline: from the left middle down to the bottom centre, then up to the
      // top right corner.
      ui.painter().line({{in.min.x, in.center().y}, {in.center().x, in.max.y}, {in.max.x, in.min.y}}, v.fg_stroke);
    }
    ui.painter().galley({rect.min.x + icon + st.spacing.icon_spacing, rect.center().y - g->size().y / 2}, g,
                        v.text_color());
  }
  WidgetInfo info{WidgetType::Checkbox, true, std::string(text), checked, {}, {}};
  ui.widget_info(resp, std::move(info));
  return resp;
}

// Reports the click but changes nothing itself: the caller owns the choice and passes the new
// selected value in the next call. In the frame of the click the dot therefore still shows the old
// state.
Response radio_button(Ui& ui, bool selected, std::string_view text) {
  const Style& st = ui.style();
  float icon = st.spacing.icon_width;
  GalleyRef g = ui.ctx().fonts().layout_no_wrap(std::string(text), st.font(TextStyle::Body), Color32::placeholder());
  Vec2 size{icon + st.spacing.icon_spacing + g->size().x, std::max(g->size().y, st.spacing.interact_size.y)};
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::click_only());
  if (ui.is_visible()) {
    paint_focus_mark(ui, rect, resp);
    const WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    Vec2 c{rect.min.x + icon / 2, rect.center().y};
    ui.painter().circle(c, icon / 2 + v.expansion, v.bg_fill, v.bg_stroke);
    if (selected) ui.painter().circle_filled(c, icon / 4, v.fg_stroke.color);
    ui.painter().galley({rect.min.x + icon + st.spacing.icon_spacing, rect.center().y - g->size().y / 2}, g,
                        v.text_color());
  }
  ui.widget_info(resp, {WidgetType::RadioButton, true, std::string(text), selected, {}, {}});
  return resp;
}

Response hyperlink(Ui& ui, std::string_view text, std::string_view url) {
  const Style& st = ui.style();
  GalleyRef g =
      ui.ctx().fonts().layout_no_wrap(std::string(text), st.font(TextStyle::Body), st.visuals.hyperlink_color);
  auto [rect, resp] = ui.allocate_exact_size(g->size(), Sense::click_only());
  if (resp.hovered) ui.ctx().set_cursor_icon(CursorIcon::PointingHand);
  // The address is handed over on a click and is not part of the widget info, which carries the
  // visible text.
  if (resp.clicked()) ui.ctx().open_url(std::string(url));
  if (ui.is_visible()) {
    TextShape t;
    t.pos = rect.min;
    t.galley = g;
    t.fallback_color = st.visuals.hyperlink_color;
    if (resp.hovered) t.underline = {1, st.visuals.hyperlink_color};
    ui.painter().add(std::move(t));
  }
  ui.widget_info(resp, {WidgetType::Link, true, std::string(text), {}, {}, {}});
  return resp;
}

// The open flag is stored under an id made from the header text, so changing the text starts a new
// entry at default_open. After the first call default_open has no effect while that entry exists.
Response collapsing_header(Ui& ui, std::string_view text, bool default_open, const std::function<void(Ui&)>& body) {
  const Style& st = ui.style();
  Id id = ui.make_id("collapsing").with(text);
  bool* open = ui.ctx().data().get_temp<bool>(id);
  if (!open) {
    ui.ctx().data().insert_temp<bool>(id, default_open);
    // Fetched again because the pointer from the first lookup was null; the code below reads and
    // writes the flag through it.
    open = ui.ctx().data().get_temp<bool>(id);
  }
  GalleyRef g = ui.ctx().fonts().layout_no_wrap(std::string(text), st.font(TextStyle::Body), Color32::placeholder());
  float icon = st.spacing.icon_width;
  // Takes the full available width, so a click to the right of the caption toggles the header too.
  Vec2 size{std::max(ui.available_width(), icon + g->size().x), std::max(g->size().y, st.spacing.interact_size.y)};
  Rect rect = ui.allocate_space(size);
  Response resp = ui.interact(rect, id, Sense::click_only());
  // Toggled before the triangle and the body, so both follow the click in the same frame.
  if (resp.clicked()) *open = !*open;
  if (ui.is_visible()) {
    paint_focus_mark(ui, rect, resp);
    const WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    if (resp.hovered) ui.painter().rect_filled(rect, v.corner_radius, v.weak_bg_fill);
    Rect tri = Rect::from_center_size({rect.min.x + icon / 2, rect.center().y}, {icon / 2, icon / 2});
    // Points down when open and right when closed.
    std::vector<Vec2> pts = *open ? std::vector<Vec2>{tri.left_top(), tri.right_top(), {tri.center().x, tri.max.y}}
                                  : std::vector<Vec2>{tri.left_top(), tri.left_bottom(), {tri.max.x, tri.center().y}};
    ui.painter().polygon(pts, v.text_color(), {});
    ui.painter().galley({rect.min.x + icon + st.spacing.icon_spacing, rect.center().y - g->size().y / 2}, g,
                        v.text_color());
  }
  ui.widget_info(resp, {WidgetType::CollapsingHeader, true, std::string(text), *open, {}, {}});
  // The body runs after the header has taken its space, and not at all while closed, so its
  // widgets take no room then.
  if (*open) ui.indent(text, body);
  return resp;
}

Response image(Ui& ui, TextureId texture, Vec2 size, Color32 tint) {
  auto [rect, resp] = ui.allocate_exact_size(size, Sense::hover());
  // The unit square as texture coordinates maps the whole texture onto the rectangle, stretching
  // it if the proportions differ.
  if (ui.is_visible()) ui.painter().image(texture, rect, {{0, 0}, {1, 1}}, tint);
  ui.widget_info(resp, {WidgetType::Other, true, {}, {}, {}, {}});
  return resp;
}

void separator(Ui& ui) {
  float w = ui.available_width();
  // The line runs through the middle of a band 6 high, which leaves a gap above and below.
  auto [rect, resp] = ui.allocate_exact_size({w, 6}, Sense::hover());
  if (ui.is_visible())
    ui.painter().hline(rect.min.x, rect.max.x, rect.center().y, ui.style().visuals.widgets.noninteractive.bg_stroke);
}

Response progress_bar(Ui& ui, float progress, std::string_view text) {
  // NaN would pass through clamp unchanged and spoil the fill width. Infinity is caught here as
  // well, so it shows as empty rather than full.
  if (!std::isfinite(progress)) progress = 0;
  progress = std::clamp(progress, 0.0f, 1.0f);
  const Style& st = ui.style();
  float h = st.spacing.interact_size.y;
  auto [rect, resp] = ui.allocate_exact_size({ui.available_width(), h}, Sense::hover());
  if (ui.is_visible()) {
    ui.painter().rect_filled(rect, h / 2, st.visuals.extreme_bg_color);
    // The fill grows from the left: a bar 200 wide at 0.25 is filled for 50. At zero it is
    // skipped, so no rounded sliver appears.
    Rect fill{rect.min, {rect.min.x + rect.width() * progress, rect.max.y}};
    if (fill.width() > 0) ui.painter().rect_filled(fill, h / 2, st.visuals.selection.bg_fill);
    if (!text.empty())
      ui.painter().text({rect.min.x + 6, rect.center().y}, Align::Min, Align::Center, text, st.font(TextStyle::Body),
                        st.visuals.text_color());
  }
  WidgetInfo info{WidgetType::ProgressIndicator, true, std::string(text), {}, progress, {}};
  ui.widget_info(resp, std::move(info));
  return resp;
}

}  // namespace uitk
