// The Color Palette window.

#include "ui/tool_windows/palette.hpp"

#include <nlohmann/json.hpp>

#include <optional>
#include <utility>

#include "model/track.hpp"
#include "ui/lib/app.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

using json = nlohmann::json;

// Draws the palette swatches and turns a click into a colour command. A plain click colours tracks
// by palette index; with shift held the click colours clips and sends the red, green and blue
// values instead. The tint slider below writes the UI state directly, without a command.
std::pair<std::string_view, json> swatch_command(std::size_t index, bool shift) {
  if (shift) {
    const model::Rgb& c = model::TRACK_PALETTE.at(index);
    return {"clip.color", json{{"color", json::array({c.r, c.g, c.b})}}};
  }
  return {"track.color", json{{"color", index}}};
}

void color_palette(App& app, uitk::Ui& ui) {
  uitk::label(ui, palette_texts::kHint);
  // Remembered here and acted on after the loop, so the command runs once all swatches are drawn.
  std::optional<std::size_t> clicked;
  wrapped_cells(ui, model::TRACK_PALETTE.size(), kSwatchSize, [&](uitk::Ui& row, std::size_t i) {
    const auto [rect, response] = row.allocate_exact_size({kSwatchSize, kSwatchSize}, uitk::Sense::click_only());
    const model::Rgb& c = model::TRACK_PALETTE[i];
    row.painter().rect_filled(rect, 3, uitk::Color32::from_rgb(c.r, c.g, c.b));
    if (response.clicked()) clicked = i;
  });
  if (clicked) {
    // Shift is read when the click is handled.
    const auto [id, params] = swatch_command(*clicked, ui.ctx().modifiers().shift);
    (void)app.run_command(id, params);
  }
  uitk::separator(ui);
  uitk::SliderOptions options;
  options.text = std::string(palette_texts::kTint);
  uitk::slider(ui, app.ui.track_tint, 0.0f, 1.0f, options);
}

}  // namespace dravelin::ui::windows
