#pragma once
// The Color Palette window: sixteen swatches that colour the selected
// tracks (with Shift, the selected clips), and the Edit window's track tint.

#include <cstddef>
#include <string_view>
#include <utility>

#include <nlohmann/json_fwd.hpp>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

namespace palette_texts {
inline constexpr std::string_view kHint = "Apply to selected tracks (Shift: selected clips)";
inline constexpr std::string_view kTint = "Track tint in the Edit window";
}  // namespace palette_texts

inline constexpr float kSwatchSize = 28;

// The command a click on swatch `index` runs: `track.color` with the index,
// or with Shift `clip.color` with the swatch's red, green and blue.
std::pair<std::string_view, nlohmann::json> swatch_command(std::size_t index, bool shift);

// The window's body.
void color_palette(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
