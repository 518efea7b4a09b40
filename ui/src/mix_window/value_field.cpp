/*
 * Shows a value as centred text that becomes a text editor on a click, and returns the response
 * with a new value when one was set. Between frames the state lives in the context's temporary
 * data, under ids derived from the caller's id: whether editing is on, and the text typed so far.
 * Each call reads that state, runs the display or the editor, and writes the state back, so the id
 * must stay the same from frame to frame and differ between fields.
 */
#include "ui/mix_window/value_field.hpp"

#include <string>

#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/painter.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

constexpr float kValueFontSize = 9.0f;

// Runs the editor with the value's font and colour, then puts the style back.
uitk::TextEditResult value_editor(uitk::Ui& ui, uitk::Rect rect, uitk::Id id, std::string& text) {
  uitk::Context& ctx = ui.ctx();
  const uitk::Style saved = ctx.style();
  uitk::Style style = saved;
  style.text_styles[uitk::TextStyle::Small] = uitk::FontId::proportional(kValueFontSize);
  style.visuals.override_text_color = value_color(widgets::light_theme());
  // Lowers the minimum interaction height to the field's own height, so the editor is not made
  // taller than a low row.
  style.spacing.interact_size.y = std::min(style.spacing.interact_size.y, rect.height());
  ctx.set_style(style);
  uitk::Ui over = ui.child(rect, uitk::Layout::top_down());
  uitk::TextEditOptions options;
  options.id = id;
  options.desired_width = rect.width();
  options.text_style = uitk::TextStyle::Small;
  uitk::TextEditResult result = uitk::text_edit(over, text, options);
  ctx.set_style(saved);
  return result;
}

}  // namespace

uitk::Color32 value_color(bool light) noexcept {
  // The light theme's green darker than its accent: the values' thin 9-point
  // glyphs, drawn on the light field, reach 4.5:1 where they are thinnest.
  return light ? uitk::Color32::from_rgb(8, 72, 26) : uitk::Color32::from_rgb(104, 220, 120);
}

// The optional is filled in two cases only: an Alt-click, which gives `reset`, and typed text that
// the parser accepts. In all other frames it is empty and the caller keeps its value.
std::pair<uitk::Response, std::optional<float>> value_field(uitk::Ui& ui, uitk::Rect rect, uitk::Id id,
                                                            std::string_view display_text, float reset,
                                                            std::string_view edit_text, ValueParser parser) {
  uitk::Context& ctx = ui.ctx();
  const uitk::Id active_id = id.with("active"), text_id = id.with("text"), editor_id = id.with("editor");
  bool editing = false;
  if (const bool* a = ctx.data().get_temp<bool>(active_id)) editing = *a;

  uitk::Response response;
  std::optional<float> value;
  bool starting = false;
  if (!editing) {
    // The intersection stops the part of a field that is scrolled out of view from taking clicks.
    response = ui.interact(rect.intersect(ui.clip_rect()), id, uitk::Sense::click_and_drag());
    const bool alt = ctx.modifiers().alt;
    if (response.clicked() && alt) {
      value = reset;
    } else if (response.clicked() && !response.double_clicked) {
      // Setting both flags lets the editing branch below run in this same frame, with `starting`
      // marking it as the first.
      editing = starting = true;
    } else {
      ui.painter().with_clip_rect(rect).text(rect.center(), uitk::Align::Center, uitk::Align::Center, display_text,
                                             uitk::FontId::proportional(kValueFontSize),
                                             value_color(widgets::light_theme()));
    }
  }
  if (editing) {
    // The first frame takes edit_text, so text left from an earlier edit is not reused. Later
    // frames take the kept text, so a value that changes meanwhile does not overwrite the typing.
    std::string buffer(edit_text);
    if (!starting)
      if (const std::string* kept = ctx.data().get_temp<std::string>(text_id)) buffer = *kept;
    // Both keys are read before the editor runs, so the decision below does not depend on what the
    // editor does with them.
    const bool escape = ctx.key_pressed(uitk::Key::Escape);
    const bool enter = ctx.key_pressed(uitk::Key::Enter);
    const uitk::TextEditResult edited = value_editor(ui, rect, editor_id, buffer);
    response = edited.response;
    if (starting) ctx.request_focus(editor_id);
    const bool focused = ctx.has_focus(editor_id);
    if (starting) {
      // The editor takes the focus in the next frame.
    } else if (escape) {
      // Escape is tested before Enter and lost focus, so it closes the editor without parsing and
      // no value is returned.
      editing = false;
    } else if (enter || !focused) {
      // Enter and a click elsewhere both commit. An empty parser counts as a rejection; after lost
      // focus, rejected text is dropped and the field closes.
      value = parser ? parser(buffer) : std::nullopt;
      if (value) {
        editing = false;
      } else if (enter) {
        // Rejected text stays for correcting: the editor gave up its focus
        // for the Enter, so it is handed back.
        ctx.request_focus(editor_id);
      } else {
        editing = false;
      }
    }
    ctx.data().insert_temp<std::string>(text_id, std::move(buffer));
  }
  ctx.data().insert_temp<bool>(active_id, editing);
  return {response, value};
}

}  // namespace dravelin::ui::mix_window
