/*
 * Fills in two palettes, one dark and one light, as plain values returned to the caller. The brace
 * lists are matched by position, so their order must follow the structs they fill, and fields left
 * unset here keep the defaults of Visuals.
 */
#include "uitk/style.hpp"

namespace uitk {

namespace {
Color32 gray(uint8_t l) { return Color32::from_gray(l); }
}  // namespace

Visuals Visuals::dark() {
  Visuals v;
  v.dark_mode = true;
  v.widgets.noninteractive = {gray(27), gray(27), {1, gray(60)}, 2, {1, gray(140)}, 0};
  // At rest a dark control has a zero-width frame and stands out from the panel by its fill alone,
  // 60 against 27; the light theme gives it a frame of width 1.
  v.widgets.inactive = {gray(60), gray(60), {0, Color32{}}, 2, {1, gray(180)}, 0};
  v.widgets.hovered = {gray(70), gray(70), {1, gray(150)}, 3, {1.5f, gray(240)}, 1};
  v.widgets.active = {gray(55), gray(55), {1, Color32::white()}, 2, {2, Color32::white()}, 1};
  v.widgets.open = {gray(45), gray(27), {1, gray(60)}, 2, {1, gray(210)}, 0};
  v.selection = {Color32::from_rgb(0, 92, 128), {1, Color32::from_rgb(192, 222, 255)}};
  v.focus_stroke = {2, Color32::from_rgb(192, 222, 255)};
  v.hyperlink_color = Color32::from_rgb(90, 170, 255);
  v.faint_bg_color = Color32::from_additive_luminance(5);
  // Lies beyond the panel fill, away from the middle grays: 10 against 27 here, 255 against 248 in
  // the light theme.
  v.extreme_bg_color = gray(10);
  v.code_bg_color = gray(64);
  v.warn_fg_color = Color32::from_rgb(255, 143, 0);
  v.error_fg_color = Color32::from_rgb(255, 0, 0);
  v.window_fill = gray(27);
  // The same gray as window_fill and the noninteractive fills, so these surfaces blend into one
  // another.
  v.panel_fill = gray(27);
  v.window_stroke = {1, gray(60)};
  return v;
}

Visuals Visuals::light() {
  Visuals v;
  v.dark_mode = false;
  v.widgets.noninteractive = {gray(248), gray(248), {1, gray(190)}, 2, {1, gray(80)}, 0};
  // Controls at rest keep a frame that stands out from light backgrounds.
  v.widgets.inactive = {gray(230), gray(230), {1, gray(110)}, 2, {1, gray(60)}, 0};
  v.widgets.hovered = {gray(220), gray(220), {1, gray(105)}, 3, {1.5f, Color32::black()}, 1};
  v.widgets.active = {gray(165), gray(165), {1, Color32::black()}, 2, {2, Color32::black()}, 1};
  v.widgets.open = {gray(220), gray(220), {1, gray(160)}, 2, {1, Color32::black()}, 0};
  v.selection = {Color32::from_rgb(144, 209, 255), {1, Color32::from_rgb(0, 83, 125)}};
  v.focus_stroke = {2, Color32::from_rgb(0, 83, 125)};
  v.hyperlink_color = Color32::from_rgb(0, 155, 255);
  v.faint_bg_color = Color32::from_additive_luminance(5);
  v.extreme_bg_color = gray(255);
  v.code_bg_color = gray(230);
  v.warn_fg_color = Color32::from_rgb(255, 100, 0);
  v.error_fg_color = Color32::from_rgb(255, 0, 0);
  v.window_fill = gray(248);
  v.panel_fill = gray(248);
  v.window_stroke = {1, gray(190)};
  v.weak_text_factor = 0.7f;  // weaker text stays readable over light fills
  return v;
}

}  // namespace uitk
