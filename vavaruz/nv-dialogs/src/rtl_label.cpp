/*
 * Draws a wrapping label and a non-wrapping button from bidirectional layouts. Both lay out the
 * text first, allocate a rectangle from the layout's size, paint only if paints() agrees, and then
 * report the original logical text as widget info. Space is allocated even when nothing is
 * painted, so a sizing pass or a widget scrolled out of view still counts in the surrounding
 * layout.
 */
#include "nv_dialogs/rtl_label.hpp"

#include <cmath>
#include <limits>

namespace nv_dialogs {

uitk::Color32 tone_color(const uitk::Style& style, TextTone tone) {
  switch (tone) {
    case TextTone::Normal: return style.visuals.text_color();
    case TextTone::Strong: return style.visuals.strong_text_color();
    default: return style.visuals.weak_color();
  }
}

namespace {
bool paints(uitk::Ui& ui, const uitk::Rect& r) {
  return ui.is_visible() && !ui.is_sizing_pass() && r.intersects(ui.clip_rect());
}
}  // namespace

uitk::Response rtl_label(uitk::Ui& ui, std::string_view text, bool rtl, uitk::FontId font, TextTone tone,
                         LineAlign align) {
  uitk::Color32 color = tone_color(ui.style(), tone);
  float avail = ui.available_width();
  float wrap = std::isfinite(avail) ? std::max(avail, 10.0f) : std::max(avail, 10.0f);
  bidi::BidiLayout layout = bidi::bidi_wrap(ui.painter(), text, rtl, font, wrap);
  // A centred label claims the whole wrapping width so its lines have room to be centred in: at a
  // width of 200, a text 80 wide takes 200 when centred and 80 otherwise. The minimum stops an
  // over-long word, which the layout leaves on a line of its own, from claiming more than the
  // width.
  uitk::Vec2 size{align == LineAlign::Center ? wrap : std::min(layout.width, wrap), layout.height};
  auto [rect, resp] = ui.allocate_exact_size(size, uitk::Sense::hover());
  if (paints(ui, rect)) bidi::paint_lines(layout, ui.painter(), rect, align, color);
  ui.widget_info(resp, {uitk::WidgetType::Label, true, std::string(text), {}, {}, {}});
  return resp;
}

uitk::Response rtl_button(uitk::Ui& ui, std::string_view text, bool rtl, ButtonKind kind, float min_width,
                          float min_height) {
  const uitk::Style& st = ui.style();
  uitk::FontId font = st.font(uitk::TextStyle::Button);
  // Without a width limit only U+000A starts a new line, and the button grows with its caption.
  bidi::BidiLayout layout = bidi::bidi_wrap(ui.painter(), text, rtl, font, std::numeric_limits<float>::infinity());
  uitk::Vec2 pad = st.spacing.button_padding;
  // The minimum covers the padding too: a caption of 40 with 4 points at each side and a minimum
  // of 84 gives 84, not 92.
  float w = std::max({2 * pad.x + layout.width, min_width, 0.0f});
  float h = std::max({2 * pad.y + layout.height, min_height, st.spacing.interact_size.y});
  auto [rect, resp] = ui.allocate_exact_size({w, h}, uitk::Sense::click_only());
  // Compared as a byte, so values outside the enum reach the last branch and look like the
  // ordinary button.
  auto k = static_cast<uint8_t>(kind);
  bool selectable = k <= 1, selected = k == 1, accent = k == 3;
  if (paints(ui, rect)) {
    const uitk::WidgetVisuals& v = st.interact(resp.hovered, resp.is_pointer_button_down_on, resp.has_focus);
    uitk::Color32 fill, caption = v.text_color();
    uitk::Stroke stroke;
    if (accent) {
      // Pressed is tested first, since a pressed button is normally hovered as well.
      fill = resp.is_pointer_button_down_on ? kAccentPressedFill : resp.hovered ? kAccentHoverFill : kAccentFill;
      caption = kAccentCaption;
    } else if (selectable && selected) {
      fill = st.visuals.selection.bg_fill;
      stroke = v.bg_stroke;
      caption = st.visuals.selection.stroke.color;
    } else if (selectable) {
      // Without hover, fill and stroke keep their defaults, the check below draws no frame, and
      // only the caption shows.
      if (resp.hovered) {
        fill = v.weak_bg_fill;
        stroke = v.bg_stroke;
      }
    } else {
      fill = v.weak_bg_fill;
      stroke = v.bg_stroke;
    }
    if (fill != uitk::Color32{} || !stroke.is_empty())
      ui.painter().rect(rect.expand(v.expansion), v.corner_radius, fill, stroke, uitk::StrokeKind::Inside);
    // The caption is centred in the whole button, so room added by the minimum sizes is shared
    // evenly between the sides.
    uitk::Rect cap = uitk::Rect::from_center_size(rect.center(), {layout.width, layout.height});
    bidi::paint_lines(layout, ui.painter(), cap, LineAlign::Center, caption);
  }
  uitk::WidgetInfo info{uitk::WidgetType::Button, true, std::string(text), {}, {}, {}};
  if (selectable) info.selected = selected;
  ui.widget_info(resp, std::move(info));
  return resp;
}

}  // namespace nv_dialogs
