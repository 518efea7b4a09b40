// The MIDI Event List window's body.

#include "ui/tool_windows/midi_event_list.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "model/session.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/session_lookup.hpp"
#include "ui/midi_editor/target_clip.hpp"
#include "uitk/containers.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/ui.hpp"
#include "uitk/values.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::windows {

namespace {

constexpr std::string_view kSelectClip = "Select a MIDI clip.";

void event_list_mono_label(uitk::Ui& ui, std::string text) {
  const uitk::Color32 color = ui.style().visuals.text_color();
  uitk::GalleyRef g = ui.painter().layout_no_wrap(std::move(text), uitk::FontId::monospace(11), color);
  const auto [rect, response] = ui.allocate_exact_size(g->size(), uitk::Sense::hover());
  ui.painter().galley(rect.min, g, color);
}

// Grid cells lay out top-down: a left-to-right cell would centre its widget
// on the cell's unbounded height.
void event_list_cell(uitk::Grid& grid, const std::function<void(uitk::Ui&)>& add) {
  grid.cell([&](uitk::Ui& cell) { cell.vertical(add); });
}

void event_list_strong_label(uitk::Ui& ui, std::string_view text) {
  uitk::label_colored(ui, text, ui.style().visuals.strong_text_color());
}

}  // namespace

std::string note_name(int pitch) {
  static constexpr std::array<std::string_view, 12> kNames{"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};
  const int cls = ((pitch % 12) + 12) % 12;
  const int octave = (pitch - cls) / 12 - 2;
  return fmt::format("{}{}", kNames[std::size_t(cls)], octave);
}

void event_list(App& app, uitk::Ui& ui) {
  const std::optional<std::uint64_t> clip = midi_editor::target_clip(app);
  if (!clip) {
    uitk::label(ui, kSelectClip);
    return;
  }
  // The notes are only read while the rows are drawn; the edits run after.
  std::span<const model::Note> notes;
  if (const model::Clip* c = find_clip(app.engine, *clip))
    if (const auto* midi = std::get_if<model::content::Midi>(&c->content)) notes = midi->sequence.notes;

  // What the user did this frame, carried out once the rows are drawn.
  std::optional<std::pair<std::size_t, int>> new_velocity;
  std::optional<std::size_t> deleted;
  // Every row is one line high, so only the rows in view are laid out:
  // row 0 is the header, row i + 1 the note of index i. An even row starts
  // each built slice, so a row keeps its stripe while the list scrolls.
  const uitk::Style& st = ui.style();
  const float row_height =
      std::max({st.spacing.interact_size.y,
                ui.ctx().fonts().row_height(st.font(uitk::TextStyle::Button)) + 2 * st.spacing.button_padding.y,
                ui.ctx().fonts().row_height(st.font(uitk::TextStyle::Body)),
                ui.ctx().fonts().row_height(uitk::FontId::monospace(11))});
  uitk::scroll_area_rows(
      ui, "evl_scroll", ui.available_size().y, row_height, notes.size() + 1,
      [&](uitk::Ui& area, std::size_t first, std::size_t end) {
        if (first % 2 == 1) {
          area.add_space(-(row_height + st.spacing.item_spacing.y));
          --first;
        }
        uitk::Grid grid(area, "evl", true);
        for (std::size_t row = first; row < end; ++row) {
          if (row == 0) {
            for (std::string_view head : {"Start (ticks)", "Note", "Vel", "Length"})
              event_list_cell(grid, [&](uitk::Ui& cell) { event_list_strong_label(cell, head); });
            event_list_cell(grid, [](uitk::Ui&) {});
            grid.end_row();
            continue;
          }
          const std::size_t i = row - 1;
          const model::Note& n = notes[i];
          event_list_cell(grid, [&](uitk::Ui& cell) { event_list_mono_label(cell, fmt::format("{}", n.start)); });
          event_list_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, note_name(n.pitch)); });
          event_list_cell(grid, [&](uitk::Ui& cell) {
            int velocity = n.velocity;
            const uitk::Response r = uitk::drag_value(cell, velocity, {.min = 1, .max = 127, .integer = true});
            if (r.changed && velocity != n.velocity) new_velocity = {i, velocity};
          });
          event_list_cell(grid, [&](uitk::Ui& cell) { uitk::label(cell, fmt::format("{}", n.length)); });
          event_list_cell(grid, [&](uitk::Ui& cell) {
            if (uitk::button(cell, "\u2715").clicked()) deleted = i;
          });
          grid.end_row();
        }
      });

  // A pass the toolkit throws away runs again with the same input.
  if (ui.ctx().will_discard()) return;
  if (new_velocity) {
    // One drag is one undo step; a refused edit leaves the stored velocity,
    // which the next frame shows again.
    const nlohmann::json params{{"clip", *clip}, {"index", new_velocity->first}, {"velocity", new_velocity->second}};
    (void)app.engine.execute_coalesced("midi.note_edit", params,
                                       fmt::format("note_vel:{}:{}", *clip, new_velocity->first));
  }
  if (deleted)
    (void)app.run_command("midi.note_delete", {{"clip", *clip}, {"indices", nlohmann::json::array({*deleted})}});
}

}  // namespace dravelin::ui::windows
