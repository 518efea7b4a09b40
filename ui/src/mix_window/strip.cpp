/*
 * Draws one track's whole mixer strip for the current frame. show() reserves the strip's
 * rectangle, then walks down it with a running top: the sections chosen in the view list, the
 * group badge, the pan or surround control, the buttons, and the fader with its meters. The volume
 * field, kind label, name plate and colour bar are placed upwards from the bottom edge. The
 * controls are given the track id and look the track up afresh, while show() itself reads from a
 * session it keeps alive.
 */
#include "ui/edit_window/track_selection.hpp"
#include "ui/mix_window/strip.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cmd/mix.hpp"
#include "model/session.hpp"
#include "playback/player.hpp"
#include "ui/edit_window/selection.hpp"
#include "ui/edit_window/track_menus.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/comments_field.hpp"
#include "ui/mix_window/display_lists.hpp"
#include "ui/mix_window/meter.hpp"
#include "ui/mix_window/routing.hpp"
#include "ui/mix_window/section_title.hpp"
#include "ui/mix_window/sends.hpp"
#include "ui/mix_window/slot_face.hpp"
#include "ui/mix_window/slots.hpp"
#include "ui/mix_window/strip_controls.hpp"
#include "ui/mix_window/strip_displays.hpp"
#include "ui/mix_window/strip_layout.hpp"
#include "ui/mix_window/strip_meter.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/value_text.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::mix_window {

namespace {

using nlohmann::json;
using uitk::Color32;
using uitk::Rect;

// Rows are 15 high and start 17 apart, which leaves a gap of 2. Row 4 of a list runs from 15 + 4 *
// 17 = 83 to 98 below the section's top, so a section with slots needs at least that height.
constexpr float kSlotRowTop = 15.0f;
constexpr float kSlotRowStep = 17.0f;
constexpr float kSlotRowHeight = 15.0f;

// Takes the left edge, width, top and height in the Ui's coordinates. The shadow line lies just
// inside the top border and the edge line half a point below the bottom one, so it reaches
// slightly outside the given height. An empty title draws the frame alone.
void strip_panel(uitk::Ui& ui, const StripPalette& pal, float xl, float w, float top, float height,
                 std::string_view title, bool narrow) {
  uitk::Painter& p = ui.painter();
  p.rect(Rect::from_min_max({xl, top}, {xl + w, top + height}), 2, pal.panel, {1, pal.border});
  p.line_segment({xl + 1, top + 1.5f}, {xl + w - 1, top + 1.5f}, {1, pal.shadow});
  p.line_segment({xl + 2, top + height + 0.5f}, {xl + w - 2, top + height + 0.5f}, {1, pal.edge});
  if (!title.empty()) section_title(ui, Rect::from_min_size({xl, top}, {w, height}), title, narrow);
}

// The first insert slot of the track holding a known instrument plug-in.
std::optional<std::size_t> strip_instrument_insert(const model::Track& t) {
  for (std::size_t i = 0; i < t.mixer.inserts.size(); ++i) {
    // Empty slots are skipped but still counted, so the returned index is the real slot number
    // that insert_slot expects.
    if (!t.mixer.inserts[i]) continue;
    const std::optional<dsp::PluginListing> found = cmd::plugin_listing(t.mixer.inserts[i]->plugin);
    if (found && found->info->is_instrument) return i;
  }
  return std::nullopt;
}

// The instrument row: an Instrument track's slot or the first instrument
// insert of another track, else "MIDI in: all" on a MIDI track.
void strip_instrument_row(App& app, uitk::Ui& ui, const model::Track& t, const StripPalette& pal, float xl, float w,
                          float top) {
  // The order of the tests matters: a MIDI track holding an instrument insert shows that insert,
  // and the text appears when there is none. Other kinds without one leave the row blank.
  const Rect row = Rect::from_min_max({xl + 2, top + 16}, {xl + w - 2, top + 31});
  if (t.kind == model::TrackKind::Instrument) {
    instrument_slot(app, ui, t.id, row);
  } else if (const std::optional<std::size_t> slot = strip_instrument_insert(t)) {
    insert_slot(app, ui, t.id, *slot, row);
  } else if (t.kind == model::TrackKind::Midi) {
    ui.painter().text(row.center(), uitk::Align::Center, uitk::Align::Center, "MIDI in: all",
                      uitk::FontId::proportional(9), pal.weak_text);
  }
}

// The meters beside the fader, with the scale and the gain-reduction readout.
void strip_meters(App& app, uitk::Ui& ui, const model::Track& t, float fader_right, float xl, float w, float top,
                  float fader_height, bool narrow, const playback::MeterSnapshot* status) {
  const model::Session& s = app.engine.session();
  const model::ChannelFormat format = meter_format(s, t);
  const std::size_t bars = meter_bars(format);
  const auto found = app.track_meters.find(t.id);
  // A track with no meter entry yet gets a default state, so its meters are still drawn.
  const MeterState meter = found == app.track_meters.end() ? MeterState{} : found->second;
  const float cl = fader_right + 4, cr = xl + w - 2;
  uitk::Painter& p = ui.painter();
  if (bars <= 2) {
    // This column ends 16 higher than the multichannel one below, which stops 3 above the end of
    // the fader's area.
    const Rect column = Rect::from_min_max({cl, top + 15}, {cr, top + fader_height - 19});
    if (bars == 1) {
      widgets::paint_meter(ui, column, meter.clip, meter.left, meter.peak_left);
    } else {
      // Two equal bars with a gap of 2 between them. A column 20 wide gives bars of 9, the second
      // starting 11 from the left.
      const float b = column.width() / 2 - 1;
      widgets::paint_meter(ui, Rect::from_min_size(column.min, {b, column.height()}), meter.clip, meter.left,
                           meter.peak_left);
      widgets::paint_meter(ui, Rect::from_min_size({column.min.x + b + 2, column.min.y}, {b, column.height()}),
                           meter.clip, meter.right, meter.peak_right);
    }
    if (!narrow) meter_scale(p, column, column.min.x - 1);
    gain_reduction_readout(p, column, meter.reduction);
    return;
  }
  const Rect column = Rect::from_min_max({cl, top + 15}, {cr, top + fader_height - 3});
  // The span points into the caller's snapshot and is not stored. It stays empty without a
  // snapshot or without an entry for this track.
  std::span<const float> peaks;
  if (status) {
    if (const auto entry = status->track_meters.find(t.id); entry != status->track_meters.end())
      peaks = entry->second.peaks;
  }
  // The displayed peaks live in the context's temporary data under the track's id, because their
  // fall has to carry on from one frame to the next. A track seen for the first time starts with
  // an empty list.
  std::vector<float>& remembered =
      ui.ctx().data().get_temp_mut_or_default<std::vector<float>>(uitk::Id::root("mc_meter").with(t.id));
  fall_peaks(remembered, peaks, bars, ui.ctx().unstable_dt());
  // The labels depend on the format only.
  const std::vector<std::string> labels = channel_labels(format, 0, bars);
  multichannel_meter(ui, column, remembered, labels, meter.clip);
  gain_reduction_readout(p, column, meter.reduction);
}

// The name plate's gestures: a click selects, a double-click asks for the
// rename dialog, a right-click opens the track's menu.
void strip_name_plate(App& app, uitk::Ui& ui, const model::Track& t, Rect plate) {
  // The id hangs from the root rather than this Ui, so it depends on the track alone.
  const uitk::Response r = ui.interact(plate, uitk::Id::root("strip_name").with(t.id), uitk::Sense::click_only());
  const std::uint64_t track = t.id;
  // The track id is captured by value, so the menu does not depend on the track reference while
  // its commands run.
  uitk::context_menu(ui, r, [&app, track](uitk::Ui& menu) { edit_window::track_menu(app, menu, track); });
  // Returning here keeps the double-click from also being handled as a selection click in the same
  // frame. The dialog request carries the id and the current name.
  if (r.double_clicked) {
    app.dialog = dialog_request::RenameTrack{t.id, t.name};
    return;
  }
  if (r.clicked())
    edit_window::select_tracks_by_click(app, t.id, ui.ctx().modifiers(),
                                        edit_window::mix_shown_order(app.engine.session()));
}

}  // namespace

void show(App& app, uitk::Ui& ui, std::uint64_t track_id, const playback::MeterSnapshot* status) {
  // Commands sent below may replace the session: keep what the frame reads.
  const engine::SessionPtr keep = app.engine.session_ptr();
  // s and t stay valid to the end of the function because keep owns them. After a command they
  // show the state from the start of the frame, while the controls, which search by id, already
  // see the new one.
  const model::Session& s = *keep;
  const model::Track* found = s.track_by_id(track_id);
  if (!found) return;
  const model::Track& t = *found;
  const bool narrow = app.ui.narrow_mix;
  const bool light = theme::is_light();
  // The strip widgets draw in the theme the frame shows.
  widgets::set_light_theme(light);
  const float w = strip_width(narrow);
  const float h = strip_height(ui.available_size().y);
  const auto [rect, _] = ui.allocate_exact_size({w, h}, uitk::Sense::hover());
  // Records where this strip was drawn and whether that was outside the root viewport. It is
  // appended on each call, so a strip whose track was not found leaves no entry.
  app.mix_layout.push_back({track_id, rect, ui.ctx().viewport_id() != uitk::ViewportId::root()});
  const float x0 = rect.min.x, y0 = rect.min.y, x1 = rect.max.x, y1 = rect.max.y;
  // The contents are inset by 4 on both sides; xl and iw are the left edge and width handed to the
  // sections and controls.
  const float xl = x0 + 4, iw = w - 8;
  const bool selected = std::ranges::find(s.edit.selected_tracks, track_id) != s.edit.selected_tracks.end();
  const StripPalette pal = strip_palette(light);
  const Color32 background = selected ? pal.background_selected : pal.background;
  uitk::Painter& p = ui.painter();
  widgets::paint_gradient_rect(p, rect, strip_top_color(background), background, 0);
  p.line_segment({x0 + 0.5f, y0}, {x0 + 0.5f, y1}, {1, pal.edge});

  // A copy, so the list used for the sections and for the colour bar at the end stays the same
  // even if a control changes the view settings meanwhile.
  const std::vector<std::string> views = app.ui.mix_views;
  float top = y0 + 4;
  // top advances by the section's own height even when the track has nothing to show in it. The
  // sections therefore begin at the same offset in strips of different kinds.
  for (const StripSectionInfo& sec : shown_sections(views)) {
    switch (sec.section) {
      case StripSection::Preamp:
        strip_panel(ui, pal, xl, iw, top, sec.height, sec.title, narrow);
        // The panel is drawn for any kind of track, but the trim value only for recordable ones.
        if (recordable(t.kind)) trim_control(app, ui, track_id, xl, iw, top);
        break;
      case StripSection::Instrument:
        strip_panel(ui, pal, xl, iw, top, sec.height, sec.title, narrow);
        strip_instrument_row(app, ui, t, pal, xl, iw, top);
        break;
      case StripSection::Object:
        if (recordable(t.kind)) object_switch(app, ui, track_id, xl, iw, top);
        break;
      case StripSection::InsertsAE:
      case StripSection::InsertsFJ:
      case StripSection::SendsAE:
      case StripSection::SendsFJ:
        strip_panel(ui, pal, xl, iw, top, sec.height, sec.title, narrow);
        // The A-E and F-J sections share this loop, and the second half adds 5 to the row number.
        // Row 2 of F-J is slot 7 and is drawn from 49 to 64 below the section's top.
        for (std::size_t r = 0; r < 5; ++r) {
          const float row_top = top + kSlotRowTop + kSlotRowStep * float(r);
          const Rect row = Rect::from_min_max({xl + 2, row_top}, {xl + iw - 2, row_top + kSlotRowHeight});
          const bool second = sec.section == StripSection::InsertsFJ || sec.section == StripSection::SendsFJ;
          const std::size_t slot = r + (second ? 5 : 0);
          if (sec.section == StripSection::InsertsAE || sec.section == StripSection::InsertsFJ)
            insert_slot(app, ui, track_id, slot, row);
          else
            send_slot(app, ui, track_id, slot, row);
        }
        break;
      case StripSection::EqCurve: eq_curve_box(p, Rect::from_min_size({xl, top}, {iw, sec.height}), t); break;
      case StripSection::Comments:
        comments_field(app, ui, track_id, Rect::from_min_size({xl, top}, {iw, sec.height}), narrow);
        break;
      case StripSection::Io:
        strip_panel(ui, pal, xl, iw, top, sec.height, sec.title, narrow);
        io_selectors(app, ui, track_id, xl, iw, top, narrow);
        break;
    }
    top += sec.height + kSectionGap;
  }

  group_badge_control(app, ui, track_id, xl, iw, top, narrow);
  top += 22;
  // Either control returns the height it used, or 0 when it drew nothing, so the buttons move up
  // on a track without panning.
  if (const auto dest = surround_destination(s, t))
    top += surround_control(app, ui, track_id, *dest, xl, iw, top);
  else
    top += pan_controls(app, ui, track_id, xl, iw, top);
  strip_buttons(app, ui, track_id, xl, iw, top);
  // Two button rows of 18 starting at 0 and 22 end at 40; the remaining 8 are space above the
  // fader.
  top += 48;

  const std::size_t bars = meter_bars(meter_format(app.engine.session(), t));
  // The 64 is kept for the volume field, label, name plate and colour bar at the foot. With y1 at
  // 700 and top at 400 the fader gets 236; with top at 600 only 36 would remain, so the minimum of
  // 120 applies.
  const float fader_height = std::max(y1 - 64 - top, 120.0f);
  // The number of meter bars decides how the width is shared between fader and meters;
  // strip_meters starts from the same right edge.
  const float fader_width = fader_width_fraction(bars) * iw;
  fader_control(app, ui, track_id, Rect::from_min_size({xl, top}, {fader_width, fader_height}));
  strip_meters(app, ui, t, xl + fader_width, xl, iw, top, fader_height, narrow, status);

  volume_field_control(app, ui, track_id, Rect::from_min_max({xl + 4, y1 - 60}, {xl + iw - 4, y1 - 45}));
  p.text({xl + iw / 2, y1 - 36}, uitk::Align::Center, uitk::Align::Center, kind_label(t.kind),
         uitk::FontId::proportional(9.5f), pal.weak_text);
  const Rect plate = Rect::from_min_max({xl, y1 - 26}, {xl + iw, y1 - 8});
  p.rect(plate, 2, selected ? pal.name_plate_selected : pal.name_plate, {1, Color32::from_rgb(0, 0, 0)});
  // The name is centred and clipped to the plate, so one that is too long loses both ends instead
  // of running into the next strip.
  p.with_clip_rect(plate).text(plate.center(), uitk::Align::Center, uitk::Align::Center, t.name, {12, "bold"},
                               pal.name_text);
  strip_name_plate(app, ui, t, plate);
  if (shows_color_bar(views))
    p.rect_filled(Rect::from_min_max({x0, y1 - 5}, {x1, y1}), 0, Color32::from_rgb(t.color.r, t.color.g, t.color.b));
  p.line_segment({x1, y0}, {x1, y1}, {1, pal.right_edge});
}

}  // namespace dravelin::ui::mix_window
