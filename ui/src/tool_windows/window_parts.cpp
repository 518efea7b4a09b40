// Wrapping rows, font labels and the weak text colour.

#include "ui/tool_windows/window_parts.hpp"

#include <string>
#include <vector>

#include "ui/lib/theme.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

// Lays out items of the given widths in rows no wider than the space.
void wrap_rows(uitk::Ui& ui, const std::vector<float>& widths, const std::function<void(uitk::Ui&, std::size_t)>& add) {
  const float room = ui.available_width();
  const float gap = ui.style().spacing.item_spacing.x;
  std::size_t i = 0;
  while (i < widths.size()) {
    // Each row takes its first item without a check, so an item wider than the room gets a row to
    // itself and the loop still moves on.
    std::size_t end = i + 1;
    // The width of the row so far, gaps included. With 100 points of room, a gap of 8 and three
    // items of 40, two fit (88); the third would make 136, so it starts the next row.
    float used = widths[i];
    while (end < widths.size() && used + gap + widths[end] <= room) used += gap + widths[end++];
    ui.horizontal([&](uitk::Ui& row) {
      for (std::size_t k = i; k < end; ++k) add(row, k);
    });
    i = end;
  }
}

}  // namespace

// The rows have to be known before a button is drawn, so each label is measured first: its text in
// the button font plus the padding on both sides. `clicked` gets an index into `labels` and runs
// in the middle of the layout, so the labels must stay alive until this returns.
void wrapped_buttons(uitk::Ui& ui, std::span<const std::string_view> labels,
                     const std::function<void(std::size_t)>& clicked) {
  const uitk::Style& st = ui.style();
  const uitk::FontId font = st.font(uitk::TextStyle::Button);
  std::vector<float> widths;
  widths.reserve(labels.size());
  for (std::string_view label : labels)
    widths.push_back(ui.ctx().fonts().layout_no_wrap(std::string(label), font, uitk::Color32::placeholder())->size().x +
                     2 * st.spacing.button_padding.x);
  wrap_rows(ui, widths, [&](uitk::Ui& row, std::size_t k) {
    if (uitk::button(row, labels[k]).clicked()) clicked(k);
  });
}

void wrapped_cells(uitk::Ui& ui, std::size_t count, float cell_width,
                   const std::function<void(uitk::Ui&, std::size_t)>& add) {
  wrap_rows(ui, std::vector<float>(count, cell_width), add);
}

// Lays out, reserves and paints the text by hand, which lets the caller pick the font. The text
// stays on one line however narrow the space is.
uitk::Response font_label(uitk::Ui& ui, std::string_view text, const uitk::FontId& font, uitk::Color32 color) {
  const uitk::GalleyRef galley = ui.painter().layout_no_wrap(std::string(text), font, color);
  const uitk::Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, galley, color);
  const uitk::Response r = ui.interact(at, ui.next_auto_id(), uitk::Sense::hover());
  ui.widget_info(r, {uitk::WidgetType::Label, true, std::string(text), {}, {}, {}});
  return r;
}

// Works like font_label, but breaks the text at the available width; a negative width counts as 0.
uitk::Response wrapped_font_label(uitk::Ui& ui, std::string_view text, const uitk::FontId& font, uitk::Color32 color) {
  const uitk::GalleyRef galley =
      ui.ctx().fonts().layout(std::string(text), font, color, std::max(ui.available_width(), 0.0f));
  const uitk::Rect at = ui.allocate_space(galley->size());
  ui.painter().galley(at.min, galley, color);
  const uitk::Response r = ui.interact(at, ui.next_auto_id(), uitk::Sense::hover());
  ui.widget_info(r, {uitk::WidgetType::Label, true, std::string(text), {}, {}, {}});
  return r;
}

void row_separator(uitk::Ui& ui) {
  // As high as an interactive widget, so the line spans a row of buttons; the 6 points leave room
  // on both sides of it.
  const uitk::Rect r = ui.allocate_space({6, ui.style().spacing.interact_size.y});
  ui.painter().vline(r.center().x, r.min.y, r.max.y, ui.style().visuals.widgets.noninteractive.bg_stroke);
}

uitk::Color32 weak_text_color() {
  return theme::is_light() ? uitk::Color32::from_rgb(68, 70, 76) : uitk::Color32::from_rgb(150, 150, 152);
}

}  // namespace dravelin::ui::windows
