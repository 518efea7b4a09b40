// The DarodEduzi processing window's body: the processor's sliders, kept
// per processor for the rest of the run, and "Render".

#include <nlohmann/json.hpp>

#include <algorithm>

#include "ui/dialogs/dialogs.hpp"
#include "ui/lib/app.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::dialogs {

void darodeduzi_body(std::string_view processor, App& app, uitk::Ui& ui) {
  const uitk::Id memory = uitk::Id::root("as_params");
  DarodeduziValues values;
  if (const auto* kept = ui.ctx().data().get_temp<DarodeduziValues>(memory)) values = *kept;
  auto entry = std::ranges::find_if(values, [&](const auto& e) { return e.first == processor; });
  if (entry == values.end()) {
    values.emplace_back(std::string(processor), std::vector<std::pair<std::string, double>>{});
    entry = values.end() - 1;
  }
  bool none = false;
  for (const DarodeduziParam& p : darodeduzi_params(processor, &none)) {
    auto& params = entry->second;
    auto it = std::ranges::find_if(params, [&](const auto& kv) { return kv.first == p.key; });
    if (it == params.end()) {
      params.emplace_back(p.key, p.default_value);
      it = params.end() - 1;
    }
    uitk::slider(ui, it->second, p.min, p.max, {.text = p.label});
  }
  if (none) uitk::label(ui, "No parameters.");
  ui.ctx().data().insert_temp(memory, values);
  uitk::label(ui, processor == "signal_generator" ? "Fills the selection on the selected tracks with a new clip."
                                                  : "Processes the selected clips and replaces them with rendered audio.");
  if (uitk::button(ui, "Render").clicked()) {
    const auto [id, params] = darodeduzi_command(processor, values);
    (void)app.run_command(id, params);
  }
}

}  // namespace dravelin::ui::dialogs
