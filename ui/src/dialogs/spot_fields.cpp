// The Spot dialog's field grid.

#include <array>

#include "model/time.hpp"
#include "ui/dialogs/spot_fields.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::dialogs {

// Lays out the rows from v on each frame, so an edit takes effect by changing v and shows when the
// rows are next drawn. The sync row is left out for a trim, and the time stamp row appears only
// when a recorded time exists.
void show_spot_fields(uitk::Ui& ui, const model::Session& session, SpotDialog& v) {
  uitk::Grid grid(ui, "spot");
  grid.cell([&](uitk::Ui& c) { uitk::label(c, "Time Scale"); });
  grid.cell([&](uitk::Ui& c) {
    const std::size_t scale = std::min(v.time_scale, kSpotTimeScales.size() - 1);
    uitk::combo_box(c, "spot_scale", kSpotTimeScales[scale], [&](uitk::Ui& list) {
      for (std::size_t i = 0; i < kSpotTimeScales.size(); ++i)
        uitk::selectable_value(list, v.time_scale, i, kSpotTimeScales[i]);
    });
  });
  grid.end_row();

  const bool trim = std::holds_alternative<spot_action::Trim>(v.action);
  constexpr std::array<std::pair<SpotRow, std::string_view>, 3> kRows = {
      {{SpotRow::Start, "Start"}, {SpotRow::Sync, "Sync Point"}, {SpotRow::End, "End"}}};
  // Parallel to kRows: entry i is the edit buffer of row i, so the two arrays have to keep the
  // same order.
  std::array<std::string*, 3> texts = {&v.start_text, &v.sync_text, &v.end_text};
  for (std::size_t i = 0; i < kRows.size(); ++i) {
    const auto [row, label] = kRows[i];
    if (trim && row == SpotRow::Sync) continue;
    grid.cell([&](uitk::Ui& c) { uitk::label(c, label); });
    grid.cell([&](uitk::Ui& c) {
      if (!spot_row_editable(v, row)) {
        uitk::selectable_text(c, spot_row_text(v, session, row), uitk::FontId::proportional(13),
                              c.style().visuals.text_color());
        return;
      }
      uitk::TextEditOptions o;
      // The id is set before the field exists because has_focus and request_focus need it first.
      o.id = uitk::Id::root("spot_field").with(std::to_string(i));
      o.desired_width = 150;
      std::string& text = *texts[i];
      const bool focused = c.ctx().has_focus(o.id);
      // A field without focus follows the model. A focused one keeps what is being typed, which a
      // refresh would overwrite on every frame.
      if (!focused) text = spot_row_text(v, session, row);
      // The first editable row drawn while fresh is set takes the focus; clearing the flag keeps
      // later rows and frames from taking it again.
      if (v.fresh) {
        c.ctx().request_focus(o.id);
        o.select_all = true;
        v.fresh = false;
      }
      // Applied at each change, not on leaving the field. The result is ignored, so half-typed
      // text simply stays.
      if (uitk::text_edit(c, text, o).response.changed) (void)apply_spot_text(v, session, row, text);
    });
    grid.end_row();
  }

  // The time scale also indexes the formats, and is capped again because this table has its own
  // size.
  const model::TimeFormat format = model::kTimeFormats[std::min(v.time_scale, model::kTimeFormats.size() - 1)];
  grid.cell([&](uitk::Ui& c) { uitk::label(c, "Duration"); });
  grid.cell([&](uitk::Ui& c) {
    uitk::label(c, model::time::format_length(v.start, v.length, format, session.sample_rate, session.tempo,
                                              session.frame_rate));
  });
  grid.end_row();

  if (v.recorded_time) {
    grid.cell([&](uitk::Ui& c) { uitk::label(c, "Original Time Stamp"); });
    grid.cell([&](uitk::Ui& c) {
      uitk::label(c, session.format_position(*v.recorded_time, model::TimeFormat::Timecode));
      const uitk::Response use = uitk::button(c, "Use");
      uitk::hover_text(c, use, "Spot to where it was recorded");
      if (use.clicked()) v.start = *v.recorded_time;
    });
    grid.end_row();
  }
}

}  // namespace dravelin::ui::dialogs
