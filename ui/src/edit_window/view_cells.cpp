/*
 * Draws the optional columns of one track's row and handles clicks in them. show_view_cells walks
 * the columns from left to right and passes each cell's position and the row height to the drawer
 * for its column id. Row height decides how much a cell shows, so low rows drop or shrink parts
 * instead of overlapping them. Changes made here go out as engine commands or through the mix
 * window's widgets, and since those may replace session data in mid-draw, the drawers work from a
 * held session or a copied track.
 */
#include "ui/edit_window/view_cells.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <nlohmann/json.hpp>

#include "model/session.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/comments_field.hpp"
#include "ui/mix_window/routing.hpp"
#include "ui/mix_window/sends.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "ui/mix_window/slots.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Color32;
using uitk::Rect;

struct ViewCellColors {
  // The palettes below fill these by position, so a reordered field needs both lists reordered
  // with it.
  Color32 background, text, face_top, face_bottom, groove, inert;
};
ViewCellColors view_cell_colors(bool light) {
  if (light)
    return {Color32::from_rgb(212, 214, 218), Color32::from_rgb(24, 25, 28),    Color32::from_rgb(244, 245, 247),
            Color32::from_rgb(214, 216, 220), Color32::from_rgb(244, 245, 247), Color32::from_rgb(198, 200, 205)};
  return {Color32::from_rgb(43, 43, 43), Color32::from_rgb(214, 214, 214), Color32::from_rgb(92, 92, 92),
          Color32::from_rgb(75, 75, 75), Color32::from_rgb(92, 92, 92),    Color32::from_rgb(39, 39, 39)};
}

const uitk::FontId kCellFont{10, "bold"};

void io_popup(App& app, uitk::Ui& ui, const uitk::Response& opener, std::uint64_t track, bool input) {
  // The menu id derives from the opener's id, so the input and output popups of a track stay
  // apart. The popup call runs on frames without a click too, because an open menu has to be drawn
  // again each frame.
  const uitk::Id menu = opener.id.with("menu");
  if (opener.clicked()) uitk::open_popup(ui.ctx(), menu);
  uitk::popup_below_widget(ui, menu, opener, [&](uitk::Ui& body) { mix_window::io_menu(app, body, track, input); });
}

void io_cell(App& app, uitk::Ui& ui, const model::Track& track, float x, float w, float top, float h,
             const ViewCellColors& c) {
  // The input menu may replace the engine's session before the output row
  // reads it.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const std::uint64_t id = track.id;
  // Each height limit is one point more than the bottom of the part it guards: 19 for the input
  // row, 38 for the output row, 75 for the readout. A cell 50 high therefore shows both rows and
  // no readout.
  if (h >= 20) {
    const uitk::Response in =
        selector_button(ui, Rect::from_min_max({x + 7, top + 4}, {x + w - 7, top + 19}), ui.id().with("in").with(id),
                        io_cell_input_text(session, track), c.text, true);
    uitk::hover_text(ui, in, "Input");
    io_popup(app, ui, in, id, true);
  }
  if (h >= 39) {
    // The two parts meet at x + w - 18 and share one painted face, yet have their own ids, so the
    // name opens the output menu while the fader strip at the right leads to the Mix window.
    const Rect name_part = Rect::from_min_max({x + 7, top + 21}, {x + w - 18, top + 38});
    const Rect fader_part = Rect::from_min_max({x + w - 18, top + 21}, {x + w - 7, top + 38});
    const uitk::Response name =
        ui.interact(name_part.intersect(ui.clip_rect()), ui.id().with("out").with(id), uitk::Sense::click_only());
    const uitk::Response fader = ui.interact(fader_part.intersect(ui.clip_rect()), ui.id().with("out_fader").with(id),
                                             uitk::Sense::click_only());
    uitk::Painter& p = ui.painter();
    // Hovering either part lights the whole face, which makes the pair look like one button.
    widgets::paint_button_face(p, name_part.union_with(fader_part), c.face_top, c.face_bottom,
                               name.hovered || fader.hovered);
    mix_window::paint_slot_divider(p, c.groove, x + w - 18.5f, top + 22, top + 37);
    const Rect text_clip = Rect::from_min_max({x + 8, top + 22}, {x + w - 19, top + 37});
    p.with_clip_rect(text_clip.intersect(p.clip_rect()))
        .text({(x + 7 + x + w - 18) / 2, top + 29.5f}, uitk::Align::Center, uitk::Align::Center,
              mix_window::output_name(session, track.mixer.output), kCellFont, c.text);
    const float xc = x + w - 12, mid = top + 29.5f;
    p.line_segment({xc, mid - 5}, {xc, mid + 5}, {1, c.text});
    p.rect_filled(Rect::from_min_max({xc - 2.5f, mid - 2.75f}, {xc + 2.5f, mid - 0.25f}), 1, c.text);
    uitk::hover_text(ui, name, "Output");
    uitk::hover_text(ui, fader, "Show in the Mix window");
    io_popup(app, ui, name, id, false);
    // The track is selected first, so the selection is already in place when the Mix window
    // command runs.
    if (fader.clicked()) {
      (void)app.run_command("edit.select", nlohmann::json{{"tracks", nlohmann::json::array({id})}});
      (void)app.run_command("window.mix", nlohmann::json::object());
    }
  }
  if (h >= 76) {
    uitk::Painter& p = ui.painter();
    p.rect_filled(Rect::from_min_max({x + 8, top + 45}, {x + w - 8, top + 75}), 2, Color32::from_rgb(15, 15, 15));
    p.rect_filled(Rect::from_min_max({x + 9.5f, top + 46.5f}, {x + w - 9.5f, top + 73.5f}), 2,
                  Color32::from_rgb(0, 0, 0));
    const Color32 green = Color32::from_rgb(104, 220, 120);
    const auto line = [&](float y, std::string_view label, const std::string& value) {
      p.text({x + 15, y}, uitk::Align::Min, uitk::Align::Center, label, kCellFont, green);
      p.text({x + w - 14.5f, y}, uitk::Align::Max, uitk::Align::Center, value, kCellFont, green);
    };
    line(top + 52.5f, "vol", io_readout_volume(track.mixer));
    line(top + 67, "pan", io_readout_pan(track.mixer));
    p.line_segment({x + 15, top + 59.5f}, {x + w - 14, top + 59.5f}, {1, Color32::from_rgb(35, 35, 35)});
  }
}

void slot_cell(App& app, uitk::Ui& ui, std::string_view column, std::uint64_t track, float x, float w, float top,
               float h, const ViewCellColors& c) {
  const bool inserts = column.starts_with("inserts");
  // A column id ending in "ae" covers slots 0 to 4; other ids cover 5 to 9.
  const std::size_t first = column.ends_with("ae") ? 0 : 5;
  const std::size_t rows = view_cell_rows(h);
  const auto place = [&](std::size_t slot, Rect rect) {
    if (inserts)
      mix_window::insert_slot(app, ui, track, slot, rect);
    else
      mix_window::send_slot(app, ui, track, slot, rect);
  };
  // From 16 up to just under 52 high there is no room for three full rows, so the five slots
  // become small boxes side by side, 10 wide at a step of 14. The last one ends at x + 70, and all
  // five stay within reach.
  if (rows == 1 || rows == 2) {
    for (std::size_t i = 0; i < 5; ++i) {
      const float left = x + 4 + 14 * float(i);
      place(first + i, Rect::from_min_max({left, top + 1}, {left + 10, top + 16}));
      // The second line of boxes is paint alone and takes no clicks.
      if (rows == 2) ui.painter().rect_filled(Rect::from_min_max({left, top + 19}, {left + 10, top + 34}), 2, c.inert);
    }
  } else if (rows >= 3) {
    // Taller rows list slots from the top, 18 apart. At height 52 three fit, the third ending at
    // top + 52; from 88 on all five show, and further height adds none.
    const std::size_t shown = std::min<std::size_t>(rows, 5);
    for (std::size_t i = 0; i < shown; ++i)
      place(first + i, Rect::from_min_max({x + 4, top + 1 + 18 * float(i)}, {x + w - 4, top + 16 + 18 * float(i)}));
  }
}

}  // namespace

std::size_t view_cell_rows(float h) noexcept {
  // Written as a negation so that a NaN height also gives 0 and never reaches the conversion to an
  // integer below.
  if (!(h >= 16)) return 0;
  // The first row needs 16 and each further one 18: heights 16 to 33 give 1, 34 gives 2 and 52
  // gives 3.
  return std::size_t(std::floor((h - 16) / 18)) + 1;
}

std::string io_cell_input_text(const model::Session& session, const model::Track& track) {
  // A track that can take an input but has none assigned reads "In 1" here; other kinds fall
  // through to the routing name.
  if (std::holds_alternative<model::route::None>(track.mixer.input) && mix_window::recordable_or_video(track.kind))
    return "In 1";
  return mix_window::output_name(session, track.mixer.input);
}

std::string io_readout_volume(const model::Mixer& mixer) { return mix_window::volume_text(mixer.volume_db); }

std::string io_readout_pan(const model::Mixer& mixer) {
  // Just the first pan value is shown, and a mixer without pan values gets a dash, which also
  // keeps front() off an empty list.
  return mixer.pan.empty() ? std::string("-") : mix_window::pan_text(mixer.pan.front());
}

uitk::Response selector_button(uitk::Ui& ui, Rect rect, uitk::Id id, std::string_view text, Color32 text_color,
                               bool with_arrow) {
  // The click area is cut to the visible clip, so the part of a button scrolled out of view
  // doesn't react, while the face is still laid out from the full rect.
  const uitk::Response r = ui.interact(rect.intersect(ui.clip_rect()), id, uitk::Sense::click_only());
  // The theme comes from the widgets' shared setting, which show_view_cells sets before it draws
  // any cell.
  const ViewCellColors c = view_cell_colors(widgets::light_theme());
  uitk::Painter& p = ui.painter();
  widgets::paint_button_face(p, rect, c.face_top, c.face_bottom, r.hovered);
  // The arrow takes 7 points off the right, and the label is centred in what remains. Its clip
  // ends at max.x - 8, exactly where the arrow begins, so long names are cut off before they reach
  // it.
  const float right = with_arrow ? rect.max.x - 7 : rect.max.x;
  const Rect clip = Rect::from_min_max({rect.min.x + 1, rect.min.y + 1}, {right - 1, rect.max.y - 1});
  p.with_clip_rect(clip.intersect(p.clip_rect()))
      .text({(rect.min.x + right) / 2, rect.center().y}, uitk::Align::Center, uitk::Align::Center, text, kCellFont,
            text_color);
  if (with_arrow)
    p.polygon(
        {{rect.max.x - 8, rect.min.y + 4}, {rect.max.x - 3, rect.min.y + 4}, {rect.max.x - 5.5f, rect.min.y + 7.5f}},
        c.text, {});
  return r;
}

void show_view_cells(App& app, uitk::Ui& ui, std::uint64_t track_id, const Box& row,
                     const std::vector<ViewColumn>& columns, Color32 header, Color32 separator) {
  const model::Track* found = app.engine.session().track_by_id(track_id);
  // An id that is no longer in the session draws nothing.
  if (!found) return;
  // A copy: a command sent from a cell may replace the track.
  const model::Track track = *found;
  const bool light = theme::is_light();
  // This must come before the cells, since selector_button picks its colours from this setting and
  // not from an argument.
  widgets::set_light_theme(light);
  const ViewCellColors c = view_cell_colors(light);
  const float h = row.bottom - row.top;
  // Columns start to the right of the track header, and x moves on by each column's width, so
  // their order in the list is their order on screen.
  float x = row.left + kHeaderWidth;
  for (const ViewColumn& column : columns) {
    const Box cell{x, row.top, x + column.width, row.bottom};
    const float w = column.width;
    // Comments take the header colour and a separator line at the left instead of the cell
    // background, and the field sits 3 points inside the cell with its drawing clipped to it.
    if (column.id == "comments") {
      ui.painter().rect_filled(box_rect(cell), 0, header);
      ui.painter().line_segment({x, row.top}, {x, row.bottom}, {1, separator});
      const Rect field = Rect::from_min_max({x + 3, row.top + 3}, {x + w - 3, row.bottom - 3});
      uitk::Ui area = ui.child(field, uitk::Layout::top_down());
      area.set_clip_rect(field.intersect(ui.clip_rect()));
      // The id is built from a fixed root and the track id, so it doesn't depend on where the
      // field sits in the layout.
      mix_window::comments_field(app, area, track_id, field, "", uitk::Id::root("edit-comments").with(track_id));
    } else {
      ui.painter().rect_filled(box_rect(cell), 0, c.background);
      uitk::Ui area = column_cell(ui, column.id, cell);
      if (column.id == "io") {
        io_cell(app, area, track, x, w, row.top, h, c);
      } else if (column.id == "instruments") {
        // Tracks of other kinds, and rows lower than 16, keep a plain background in this column.
        if (h >= 16 && track.kind == model::TrackKind::Instrument)
          mix_window::instrument_slot(app, area, track_id,
                                      Rect::from_min_max({x + 4, row.top + 1}, {x + w - 4, row.top + 16}));
      } else {
        // Any column id not matched above lands here, and slot_cell treats it as sends unless it
        // begins with "inserts". A new kind of column needs its own branch before this one.
        slot_cell(app, area, column.id, track_id, x, w, row.top, h, c);
      }
    }
    x += w;
  }
}

}  // namespace dravelin::ui::edit_window
