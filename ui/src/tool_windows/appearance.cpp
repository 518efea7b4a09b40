// The Appearance window and the scale and motion handed to the toolkit.

#include "ui/tool_windows/appearance.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "ui/lib/app.hpp"
#include "ui/tool_windows/window_configs.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

using json = nlohmann::json;

// `label` is what the user reads in the popup and on the closed combo box; `value` is the word
// sent as "mode" with the ui.theme command.
struct ThemeChoice {
  ThemeMode mode;
  std::string_view label;
  std::string_view value;
};
// The popup's order.
constexpr std::array<ThemeChoice, 3> kThemeChoices{{
    {ThemeMode::Dark, "Dark", "dark"},
    {ThemeMode::Light, "Light", "light"},
    {ThemeMode::System, "System", "system"},
}};

// A mode without a row in the table reads as "System", so the combo box has a text in any case.
std::string_view appearance_theme_label(ThemeMode mode) {
  for (const ThemeChoice& c : kThemeChoices)
    if (c.mode == mode) return c.label;
  return "System";
}

// The theme is changed by command rather than by writing app.ui.theme, and the command's result is
// dropped.
void appearance_set_theme(App& app, std::string_view mode) { (void)app.run_command("ui.theme", json{{"mode", mode}}); }

bool appearance_button_held(const uitk::Context& ctx) {
  const auto& down = ctx.pointer().down;
  return std::any_of(std::begin(down), std::end(down), [](bool b) { return b; });
}

// Starts from the context's present style and changes only the animation time, so the other style
// settings survive. Recording the applied pair is what lets apply_scale_and_motion return early on
// later calls.
void appearance_hand_over(App& app, uitk::Context& ctx, float scale, bool motion, bool zoom) {
  if (zoom) ctx.set_zoom_factor(scale);
  uitk::Style style = ctx.style();
  style.animation_time = motion ? 0.0f : kAnimationSeconds;
  ctx.set_style(std::move(style));
  app.applied_scale = scale;
  app.applied_motion = motion;
}

}  // namespace

// The popup has to be closed by hand after a choice. The theme in use is marked by comparing each
// row with app.ui.theme.
void theme_options(App& app, uitk::Ui& list) {
  for (const ThemeChoice& c : kThemeChoices) {
    if (uitk::selectable_value_impl(list, c.mode == app.ui.theme, c.label).clicked()) {
      appearance_set_theme(app, c.value);
      uitk::close_popups(list.ctx());
    }
  }
}

std::string scale_text(float scale) { return fmt::format("{} %", std::lround(double(scale) * 100.0)); }

void apply_scale_and_motion(App& app, uitk::Context& ctx) {
  const float scale = std::clamp(app.ui_scale, kMinUiScale, kMaxUiScale);
  // A scale from outside the range (a hand-edited ui.json) is the one in use
  // from now on: the settings and the inspection show what the window shows.
  if (std::isfinite(app.ui_scale) && scale != app.ui_scale) app.ui_scale = scale;
  const bool motion = app.reduce_motion;
  // An empty applied_motion means that nothing was handed over yet. This first time the zoom
  // factor is left alone if the scale is 1, while the style is set in any case.
  if (!app.applied_motion) {
    if (appearance_button_held(ctx)) return;
    appearance_hand_over(app, ctx, scale, motion, std::fabs(scale - 1.0f) > std::numeric_limits<float>::epsilon());
    return;
  }
  if (*app.applied_motion == motion && app.applied_scale == scale) return;
  // Dragging the scale slider must not rescale the window under the pointer.
  if (appearance_button_held(ctx)) return;
  // The zoom is set even for a scale of 1: going from 1.25 back to 1, the context still holds the
  // old factor.
  appearance_hand_over(app, ctx, scale, motion, true);
}

// Scale, motion and auto-update are written straight into the app, the theme goes by command. The
// context itself is not touched here: a new scale reaches it through apply_scale_and_motion, once
// no pointer button is held.
void appearance(App& app, uitk::Ui& ui) {
  {
    uitk::Grid grid(ui, "ui_custom");
    grid.cell([&](uitk::Ui& c) { uitk::label(c, appearance_texts::kScale); });
    grid.cell([&](uitk::Ui& c) {
      // The slider moves in steps of 5 %.
      double percent = std::round(double(std::clamp(app.ui_scale, kMinUiScale, kMaxUiScale)) * 100.0);
      uitk::SliderOptions options;
      options.suffix = " %";
      options.decimals = 0;
      // The rail takes what the widest value leaves of the row, so that the
      // value beside it shows whole in the window.
      const uitk::Style& st = c.style();
      const float value_w =
          c.ctx()
              .fonts()
              .layout_no_wrap(scale_text(kMaxUiScale), st.font(uitk::TextStyle::Body), uitk::Color32::placeholder())
              ->size()
              .x;
      // What is left after the value and one gap, but at least 40 and at most the style's own
      // slider width: 200 available, a value of 45 and a gap of 8 leave 147.
      options.width =
          std::clamp(c.available_width() - value_w - st.spacing.item_spacing.x, 40.0f, st.spacing.slider_width);
      // The scale is written only when the slider moves, so one between the steps, such as 1.13,
      // stays until then. A percent of 113 becomes round(22.6) * 5 = 115, stored as 1.15.
      if (uitk::slider(c, percent, 75.0, 150.0, options).changed)
        app.ui_scale = float(std::round(percent / 5.0) * 5.0 / 100.0);
    });
    grid.end_row();
    grid.cell([&](uitk::Ui& c) { uitk::label(c, appearance_texts::kReduceMotion); });
    grid.cell([&](uitk::Ui& c) { uitk::checkbox(c, app.reduce_motion, ""); });
    grid.end_row();
    grid.cell([&](uitk::Ui& c) { uitk::label(c, appearance_texts::kTheme); });
    grid.cell([&](uitk::Ui& c) {
      uitk::combo_box(c, "ui_custom_theme", appearance_theme_label(app.ui.theme),
                      [&](uitk::Ui& list) { theme_options(app, list); });
    });
    grid.end_row();
    grid.cell([&](uitk::Ui& c) { uitk::label(c, appearance_texts::kAutoUpdate); });
    grid.cell([&](uitk::Ui& c) { uitk::checkbox(c, app.config_auto_update, ""); });
    grid.end_row();
  }
  // Reset covers scale, motion and theme; the auto-update choice is kept.
  if (uitk::button(ui, appearance_texts::kReset).clicked()) {
    app.ui_scale = 1.0f;
    app.reduce_motion = false;
    appearance_set_theme(app, "dark");
  }
}

void ui_customization(App& app, uitk::Context& ctx) {
  auto_update_configuration(app, ctx.time());
  if (app.show_ui_customization) {
    bool open = true;
    uitk::window(
        ctx,
        uitk::WindowOptions{.title = std::string(appearance_texts::kTitle), .open = &open, .default_size = {320, 180}},
        [&](uitk::Ui& ui) { appearance(app, ui); });
    app.show_ui_customization = open;
  }
  // Runs with the window closed too, so a scale or motion set elsewhere takes effect. Coming after
  // the window, it picks up an edit made in this same call.
  apply_scale_and_motion(app, ctx);
}

}  // namespace dravelin::ui::windows
