#pragma once
// The Appearance window (interface scale, reduced motion, theme, automatic
// configuration update) and the per-frame work that hands the scale and the
// motion setting to the toolkit.

#include <string>
#include <string_view>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

namespace appearance_texts {
inline constexpr std::string_view kTitle = "Appearance";
inline constexpr std::string_view kScale = "Interface scale";
inline constexpr std::string_view kReduceMotion = "Reduce motion";
inline constexpr std::string_view kTheme = "Theme";
inline constexpr std::string_view kAutoUpdate = "Auto-update configuration";
inline constexpr std::string_view kReset = "Reset";
}  // namespace appearance_texts

inline constexpr float kMinUiScale = 0.75f;
inline constexpr float kMaxUiScale = 1.5f;
inline constexpr float kAnimationSeconds = 1.0f / 12.0f;

// Once per frame: the automatic configuration update, the Appearance window
// while it is open, then the scale and motion handed to the toolkit.
void ui_customization(App& app, uitk::Context& ctx);

// The Appearance window's body.
void appearance(App& app, uitk::Ui& ui);

// The theme popup's entries: Dark, Light, System, the current one selected;
// a choice runs `ui.theme`.
void theme_options(App& app, uitk::Ui& list);

// The scale as the slider shows it: 1.0 is "100 %".
std::string scale_text(float scale);

// Hands a changed scale (clamped to 0.75..1.5) and motion setting to the
// toolkit, never while a pointer button is held; on the first frame a scale
// of 1.0 leaves the toolkit's zoom as it is.
void apply_scale_and_motion(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::windows
