/*
 * Draws two pieces of text furniture: centred section titles that shorten when space is tight, and
 * the clickable rows of a list. Both lay the text out first, since its measured size decides the
 * wording or the space to reserve, and then paint that same layout.
 */
#include "ui/mix_window/section_title.hpp"

#include <algorithm>
#include <string>

#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

constexpr float kTitleSize = 10.0f;
// Distance from the top of the rectangle to the middle of the title text.
constexpr float kTitleMiddle = 7.0f;
constexpr float kTitleRoom = 8.0f;

}  // namespace

uitk::Color32 section_title_color(bool light) noexcept {
  return light ? uitk::Color32::from_rgb(56, 58, 64) : uitk::Color32::from_rgb(200, 200, 200);
}

// Returns the wording actually drawn, or an empty view if nothing was. The view refers to the
// caller's title or to the result of short_section_title, not to a copy.
std::string_view section_title(uitk::Ui& ui, uitk::Rect rect, std::string_view title, bool compact) {
  if (compact) title = short_section_title(title);
  if (title.empty()) return {};
  const uitk::FontId font{kTitleSize, "bold"};
  const uitk::Color32 color = section_title_color(widgets::light_theme());
  uitk::GalleyRef galley = ui.painter().layout_no_wrap(std::string(title), font, color);
  // With a room of 8, a rectangle 60 wide takes a title up to 52 wide before the short form is
  // tried. The short form is laid out again because the galley holds the old text.
  if (galley->size().x > rect.width() - kTitleRoom) {
    const std::string_view short_title = short_section_title(title);
    if (short_title != title) {
      title = short_title;
      galley = ui.painter().layout_no_wrap(std::string(title), font, color);
    }
  }
  if (galley->rows.empty()) return {};
  // The size is read out beforehand because the galley is moved away in the call below.
  const uitk::Vec2 size = galley->size();
  ui.painter().galley({rect.center().x - size.x / 2, rect.min.y + kTitleMiddle - size.y / 2}, std::move(galley), color);
  return title;
}

bool list_row(uitk::Ui& ui, bool selected, std::string_view text) {
  const uitk::Style& style = ui.style();
  const uitk::FontId font = style.font(uitk::TextStyle::Button);
  const uitk::Color32 text_color = selected ? uitk::Color32::from_rgb(255, 255, 255) : style.visuals.text_color();
  uitk::GalleyRef galley = ui.painter().layout_no_wrap(std::string(text), font, text_color);
  const uitk::Vec2 pad = style.spacing.button_padding;
  // The row is as wide as its text plus padding on both sides, and is never lower than the style's
  // interactive height.
  const uitk::Vec2 size{galley->size().x + 2 * pad.x,
                        std::max(style.spacing.interact_size.y, galley->size().y + 2 * pad.y)};
  auto [rect, response] = ui.allocate_exact_size(size, uitk::Sense::click_only());
  const uitk::WidgetVisuals& v = style.interact(response.hovered, response.is_pointer_button_down_on, false);
  // Selection takes precedence over hover, so a selected row looks the same under the pointer.
  if (selected)
    ui.painter().rect(rect, v.corner_radius, style.visuals.selection.bg_fill, style.visuals.selection.stroke);
  else if (response.hovered)
    ui.painter().rect_filled(rect, v.corner_radius, v.weak_bg_fill);
  const uitk::Vec2 gs = galley->size();
  ui.painter().galley({rect.min.x + pad.x, rect.center().y - gs.y / 2}, std::move(galley), text_color);
  ui.widget_info(response, {uitk::WidgetType::Button, true, std::string(text), {}, {}, {}});
  return response.clicked();
}

}  // namespace dravelin::ui::mix_window
