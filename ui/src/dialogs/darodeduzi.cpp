// The DarodEduzi processing window's body: the processor's sliders, kept
// per processor for the rest of the run, and "Render".

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <vector>

#include "ui/dialogs/dialogs.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::dialogs {

void darodeduzi_body(std::string_view processor, App& app, uitk::Ui& ui) {
  const uitk::Id memory = uitk::Id::root("as_params");
  DarodeduziValues values;
  // Works on a copy of the values for all processors; changes last only because insert_temp()
  // writes the copy back below.
  if (const auto* kept = ui.ctx().data().get_temp<DarodeduziValues>(memory)) values = *kept;
  auto entry = std::ranges::find_if(values, [&](const auto& e) { return e.first == processor; });
  if (entry == values.end()) {
    values.emplace_back(std::string(processor), std::vector<std::pair<std::string, double>>{});
    // Adding an element can move the vector's storage and leave the old iterator dangling, so it
    // is taken again. Nothing is added to values after this, which keeps entry valid inside the
    // scroll area.
    entry = values.end() - 1;
  }
  // The sliders scroll in what the description and "Render" leave of the
  // window, so that "Render" always shows whatever the processor's count.
  const std::string_view description = processor == "signal_generator"
                                           ? "Fills the selection on the selected tracks with a new clip."
                                           : "Processes the selected clips and replaces them with rendered audio.";
  const uitk::Style& st = ui.style();
  const float text_h = ui.ctx()
                           .fonts()
                           .layout(std::string(description), st.font(uitk::TextStyle::Body),
                                   uitk::Color32::placeholder(), std::max(ui.available_width(), 0.0f))
                           ->size()
                           .y;
  // Description, button row and the two gaps between them: 14 + 18 + 2 * 8 would reserve 48. In a
  // very short window the list still gets 40.
  const float footer = text_h + st.spacing.interact_size.y + 2 * st.spacing.item_spacing.y;
  bool none = false;
  const std::vector<DarodeduziParam> params = darodeduzi_params(processor, &none);
  uitk::scroll_area_vertical(
      ui, "darodeduzi_params", std::max(ui.available_size().y - footer, 40.0f), [&](uitk::Ui& list) {
        for (const DarodeduziParam& p : params) {
          auto& kept = entry->second;
          auto it = std::ranges::find_if(kept, [&](const auto& kv) { return kv.first == p.key; });
          if (it == kept.end()) {
            // A parameter shown for the first time starts at its default, because the slider edits
            // the stored number in place.
            kept.emplace_back(p.key, p.default_value);
            it = kept.end() - 1;
          }
          uitk::slider(list, it->second, p.min, p.max, {.text = p.label});
        }
      });
  if (none) uitk::label(ui, "No parameters.");
  // Written back on every frame, not only on a click, so slider moves survive to the next frame.
  ui.ctx().data().insert_temp(memory, values);
  uitk::label(ui, description);
  if (uitk::button(ui, "Render").clicked()) {
    // Uses the local copy, so slider moves made in this same frame are included.
    const auto [id, command] = darodeduzi_command(processor, values);
    (void)app.run_command(id, command);
  }
}

}  // namespace dravelin::ui::dialogs
