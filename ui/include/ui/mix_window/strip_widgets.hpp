#pragma once
// The small kit of custom-drawn controls of the channel strips, the track
// headers and the toolbar: face painters (flat, sunken, raised with a
// gradient), the text button, the drop-down button, the icon toggle and the
// press-and-sweep toggle logic. Redrawn every frame; nothing kept but the
// sweep value.

#include <string_view>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/shapes.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::widgets {

// The process-wide light-theme flag that chooses every theme colour of the
// kit at the moment of drawing (the theme sets it once per frame).
bool light_theme() noexcept;
void set_light_theme(bool light) noexcept;

// Colour arithmetic: per channel, rounded and clamped to 0..255.
uitk::Color32 mix_toward_white(uitk::Color32 c, float t) noexcept;  // all four channels
uitk::Color32 mix_toward_black(uitk::Color32 c, float t) noexcept;  // colour channels only
uitk::Color32 faded(uitk::Color32 c, float k) noexcept;             // all four channels

struct Palette {
  uitk::Color32 face, face_hovered, face_pressed, text, text_selected, accent, outline, raised_border, arrow;
};
// The palette of the current theme.
Palette palette() noexcept;
Palette palette(bool light) noexcept;

// A rounded rectangle with a vertical gradient; the fringe fades out.
void paint_gradient_rect(uitk::Painter& painter, uitk::Rect rect, uitk::Color32 top, uitk::Color32 bottom,
                         float radius);
// One rectangle with a colour per corner (top-left, top-right, bottom-left,
// bottom-right) appended to a mesh.
void add_gradient_quad(uitk::Mesh& mesh, uitk::Rect rect, uitk::Color32 tl, uitk::Color32 tr, uitk::Color32 bl,
                       uitk::Color32 br);
void paint_top_highlight(uitk::Painter& painter, uitk::Rect rect);
// A control face, sunken while the pointer button is held on the control.
void paint_face(uitk::Painter& painter, uitk::Rect rect, const uitk::Response& response, uitk::Color32 color);
// A raised face; returns its top colour as drawn (lightened when hovered).
uitk::Color32 paint_button_face(uitk::Painter& painter, uitk::Rect rect, uitk::Color32 top, uitk::Color32 bottom,
                                bool hovered);

// The text button's font size for a height: 0.62 of it within 8 to 13.
float text_button_font_size(float height) noexcept;

uitk::Response text_button(uitk::Ui& ui, std::string_view text, bool selected, uitk::Color32 accent, uitk::Vec2 size,
                           std::string_view hover_text);
uitk::Response dropdown_button(uitk::Ui& ui, std::string_view text, uitk::Color32 text_color,
                               std::string_view hover_text, uitk::Vec2 size);
uitk::Response toggle_button(uitk::Ui& ui, std::string_view icon, bool selected, std::string_view hover_text,
                             uitk::Vec2 size);
// Flips or sets `value` from a press, a click or a sweep that started on
// another toggle; true when it changed.
bool sweep_toggle(uitk::Ui& ui, const uitk::Response& response, bool& value);

}  // namespace dravelin::ui::widgets
