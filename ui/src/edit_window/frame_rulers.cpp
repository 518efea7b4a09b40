// The rulers band: one row per ruler with its label in the header column,
// its content across the timeline and its clicks (locating, key changes,
// tempo changes, markers and the tempo editor).

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

#include "ui/edit_window/frame.hpp"

#include "ui/edit_window/lane_paint.hpp"
#include "ui/edit_window/ruler_band.hpp"
#include "ui/edit_window/rulers.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using uitk::Color32;

// The dark theme's colour first, as the rulers' table gives them.
Color32 band_ruler_pick(bool light, Color32 dark, Color32 light_color) noexcept { return light ? light_color : dark; }

const uitk::FontId kBandRulerEventFont{11, "bold"};

// The tempo and meter events' texts on the light theme's lighter fills (on
// the dark theme's, each its own light ink), at 4.5:1 or more.
constexpr Color32 kBandEventTextLight = Color32::from_rgb(24, 25, 28);

// What the row functions share for one pass over the band. It holds references to show_rulers'
// arguments and locals, so it must not outlive that call.
struct BandRulerFrame {
  App& app;
  uitk::Ui& ui;
  const model::Session& session;
  const Box& band;
  const Box& timeline;
  bool light;

  float x(std::int64_t p) const {
    return x_of(p, timeline.left, session.edit.zoom.scroll, session.edit.zoom.samples_per_px);
  }
  std::int64_t at(float px) const {
    return position_at(px, timeline.left, session.edit.zoom.scroll, session.edit.zoom.samples_per_px);
  }
  // Tempo and meter events are stored by tick while the timeline is laid out in samples, so their
  // ticks go through here before x() can place them.
  std::int64_t tick_position(std::int64_t tick) const {
    return session.tempo.tick_to_sample(tick, session.sample_rate);
  }
};

// The pointer area is cut to the ui's clip rectangle, so a part of a row that is scrolled or
// clipped away takes no clicks.
uitk::Response band_ruler_area(BandRulerFrame& f, const Box& row, uitk::Id id, uitk::Sense sense) {
  return f.ui.interact(box_rect(row).intersect(f.ui.clip_rect()), id, sense);
}

// Draws a line and a name for each key signature, and adds a key change on a double click.
void kBandey_ruler(BandRulerFrame& f, uitk::Painter& p, const Box& row) {
  const float mid = (row.top + row.bottom) / 2;
  p.rect_filled(box_rect(row), 0, Color32::from_rgb(64, 52, 88));
  if (f.session.key_signatures.empty()) {
    p.text({f.timeline.left + 6, mid}, uitk::Align::Min, uitk::Align::Center, "C major", kBandRulerEventFont,
           Color32::from_rgb(220, 214, 236));
  } else {
    for (const auto& [pos, key] : f.session.key_signatures) {
      const float kx = f.x(pos);
      p.line_segment({kx, row.top + 2}, {kx, row.bottom - 2}, {2, Color32::from_rgb(200, 180, 240)});
      p.text({kx + 5, mid}, uitk::Align::Min, uitk::Align::Center, key, kBandRulerEventFont,
             Color32::from_rgb(236, 230, 250));
    }
  }
  const uitk::Response r = band_ruler_area(f, row, f.ui.make_id("kBandey_ruler"), uitk::Sense::click_only());
  if (r.double_clicked && r.interact_pointer_pos) {
    // The position is snapped before it is sent. The new change starts as G major wherever it is
    // placed.
    const std::int64_t pos = snap_position(f.session, f.at(r.interact_pointer_pos->x));
    (void)f.app.run_command("event.add_key_change", nlohmann::json{{"at", pos}, {"key", "G major"}});
  }
}

// Draws a flag for every tempo event, with its label where there is room, and opens the tempo
// change dialog on a double click.
void band_tempo_ruler(BandRulerFrame& f, uitk::Painter& p, const Box& row) {
  const float mid = (row.top + row.bottom) / 2;
  p.rect_filled(uitk::Rect::from_min_max({f.timeline.left, row.top + 1}, {f.timeline.right, row.bottom - 1}), 0,
                band_ruler_pick(f.light, Color32::from_rgb(40, 104, 70), Color32::from_rgb(92, 156, 112)));
  const uitk::Response r = band_ruler_area(f, row, f.ui.make_id("band_tempo_ruler"), uitk::Sense::click_only());
  if (r.double_clicked && r.interact_pointer_pos) {
    // Snapping works on samples, so it comes first; the snapped position is then turned into a
    // tick to look up the tempo in force there, which the dialog starts from. The tempo map itself
    // is not changed here.
    const std::int64_t pos = snap_position(f.session, f.at(r.interact_pointer_pos->x));
    const std::int64_t tick = f.session.tempo.sample_to_tick(pos, f.session.sample_rate);
    f.app.dialog = dialog_request::TempoChange{pos, tempo_at_tick(f.session.tempo, tick)};
  }
  // One x per tempo event, in the order of the map, so that xs, labelled and tempos can share the
  // index i below. Leaving out an off-screen event here would shift the labels onto the wrong
  // flags.
  std::vector<float> xs;
  for (const model::TempoEvent& e : f.session.tempo.tempos) xs.push_back(f.x(f.tick_position(e.tick)));
  const std::vector<bool> labelled = tempo_labels_shown(xs);
  for (std::size_t i = 0; i < xs.size(); ++i) {
    const float tx = xs[i];
    // The triangle's upright edge marks the exact position and its tip points right. It is drawn
    // even when the label is held back.
    p.polygon({{tx, row.top + 3}, {tx + 7, mid}, {tx, row.bottom - 3}}, Color32::from_rgb(220, 60, 50), {});
    if (labelled[i]) {
      p.text({tx + 10, mid}, uitk::Align::Min, uitk::Align::Center, tempo_label(f.session.tempo.tempos[i].bpm),
             kBandRulerEventFont, band_ruler_pick(f.light, Color32::from_rgb(230, 240, 230), kBandEventTextLight));
    }
  }
}

// Paints the meter events and takes no clicks. The text starts 6 units right of the event's
// position, so a change to 6/8 at x = 200 reads "6/8" from 206.
void band_meter_ruler(BandRulerFrame& f, uitk::Painter& p, const Box& row) {
  const float mid = (row.top + row.bottom) / 2;
  p.rect_filled(uitk::Rect::from_min_max({f.timeline.left, row.top + 1}, {f.timeline.right, row.bottom - 1}), 0,
                band_ruler_pick(f.light, Color32::from_rgb(44, 108, 140), Color32::from_rgb(80, 144, 172)));
  for (const model::MeterEvent& m : f.session.tempo.meters) {
    p.text({f.x(f.tick_position(m.tick)) + 6, mid}, uitk::Align::Min, uitk::Align::Center,
           fmt::format("{}/{}", m.numerator, m.denominator), kBandRulerEventFont,
           band_ruler_pick(f.light, Color32::from_rgb(230, 236, 240), kBandEventTextLight));
  }
}

// Serves every marker ruler: number picks the markers that belong to the row, and chords changes
// the fill and the widget id. All of them read the same marker list.
void band_marker_ruler(BandRulerFrame& f, uitk::Painter& p, const Box& row, std::uint8_t number, bool chords) {
  const float mid = (row.top + row.bottom) / 2;
  p.rect_filled(box_rect(row), 0,
                chords ? Color32::from_rgb(40, 56, 60)
                       : band_ruler_pick(f.light, Color32::from_rgb(46, 46, 48), Color32::from_rgb(186, 189, 194)));
  const auto& markers = f.session.markers;
  // Holds an x for every marker, including those on other rulers, because marker_hit is given both
  // lists and the index it returns is used on markers directly.
  std::vector<float> xs;
  xs.reserve(markers.size());
  for (const model::MemoryLocation& m : markers) xs.push_back(f.x(m.start));
  const Color32 name = band_ruler_pick(f.light, Color32::from_rgb(236, 236, 236), Color32::from_rgb(24, 25, 28));
  for (std::size_t i = 0; i < markers.size(); ++i) {
    const model::MemoryLocation& m = markers[i];
    if (!marker_on_ruler(m, number)) continue;
    const float mx = xs[i];
    const Color32 c = marker_color(m);
    // A selection marker also shows its span as a half-strength bar, drawn first so that the flag
    // and the name stay on top of it.
    if (m.kind == model::MarkerKind::Selection) {
      p.rect_filled(uitk::Rect::from_min_max({mx, row.top + 3}, {f.x(m.end), row.bottom - 3}), 2, half_strength(c));
    }
    // A pentagon 10 units wide whose lower tip stands on the marker's position.
    p.polygon({{mx - 5, row.top + 2},
               {mx + 5, row.top + 2},
               {mx + 5, row.bottom - 6},
               {mx, row.bottom - 2},
               {mx - 5, row.bottom - 6}},
              c, {});
    p.text({mx + 8, mid}, uitk::Align::Min, uitk::Align::Center, m.name, kBandRulerEventFont, name);
  }
  // The number and the chords suffix keep the ids distinct when several rows are drawn by this
  // function in one frame.
  const uitk::Response r = band_ruler_area(
      f, row, f.ui.make_id("band_marker_ruler").with(std::uint64_t(number)).with(chords ? "chords" : ""),
      uitk::Sense::click_only());
  if (!r.interact_pointer_pos) return;
  const float px = r.interact_pointer_pos->x;
  const std::optional<std::size_t> hit = marker_hit(markers, xs, number, px);
  // The double click is tested first, so an event that counts as one renames or adds and doesn't
  // also recall. On a marker it opens the rename dialog; elsewhere it adds a marker exactly under
  // the pointer, without the snapping that the key and tempo rulers apply.
  if (r.double_clicked) {
    if (hit) {
      f.app.dialog = dialog_request::RenameMarker{markers[*hit].id, markers[*hit].name};
    } else {
      (void)f.app.run_command("markers.add", nlohmann::json{{"at", f.at(px)}, {"ruler", number}});
    }
  } else if (r.clicked() && hit) {
    (void)f.app.run_command("markers.recall", nlohmann::json{{"number", markers[*hit].number}});
  }
}

// Paints the tempo curve, then reads a click as an edit: with Alt it removes a tempo event,
// without it sets a tempo taken from the height of the click.
void band_tempo_editor_row(BandRulerFrame& f, uitk::Painter& p, const Box& row) {
  paint_tempo_editor(p, f.session, row);
  const uitk::Response r = band_ruler_area(f, row, f.ui.make_id("tempo_editor"), uitk::Sense::click_only());
  if (!r.clicked() || !r.interact_pointer_pos) return;
  const uitk::Vec2 q = *r.interact_pointer_pos;
  const model::TempoMap& map = f.session.tempo;
  if (f.ui.ctx().modifiers().alt) {
    // Again one x per event in map order, since the index that comes back is used on map.tempos.
    std::vector<float> xs;
    for (const model::TempoEvent& e : map.tempos) xs.push_back(f.x(f.tick_position(e.tick)));
    // The command names the event by its position in samples, so its tick is converted back first.
    if (const std::optional<std::size_t> i = tempo_to_remove(map, xs, q.x)) {
      (void)f.app.run_command("event.tempo_remove", nlohmann::json{{"at", f.tick_position(map.tempos[*i].tick)}});
    }
    // Leaves even when no event was hit, so that a missed Alt click doesn't set a tempo instead.
    return;
  }
  const std::int64_t pos = snap_position(f.session, f.at(q.x));
  // The height within the row is read against the map's current tempo bounds. JSON has no form for
  // infinity or NaN, so a result that isn't finite is sent as null.
  const double bpm = tempo_at_y(q.y, tempo_bounds(map), row.top, row.bottom);
  (void)f.app.run_command(
      "event.tempo",
      nlohmann::json{{"bpm", std::isfinite(bpm) ? nlohmann::json(bpm) : nlohmann::json(nullptr)}, {"at", pos}});
}

// Paints a time ruler for the visible samples and, for the main kind, moves the transport. The
// second timecode row shares the painting and then returns, so it takes no clicks.
void band_time_ruler(BandRulerFrame& f, uitk::Painter& p, const Box& row, const RulerRow& rr, bool last) {
  const model::EditState& edit = f.session.edit;
  const std::int64_t a = edit.zoom.scroll;
  const std::int64_t b = sample_at(f.timeline.right, f.timeline.left, edit.zoom.scroll, edit.zoom.samples_per_px);
  const bool second = rr.info.kind == RulerKind::SecondTimecode;
  TimeRulerRow t;
  // The second timecode row has its format fixed and doesn't read info.format. A row of kind Time
  // has to carry a format, as it is dereferenced here.
  t.format = second ? model::TimeFormat::Timecode : *rr.info.format;
  t.rate = ruler_frame_rate(f.session, second);
  // Ordered explicitly, so the painter gets start <= end whichever of the two positions is larger.
  t.start = std::min(a, b);
  t.end = std::max(a, b);
  t.left = f.timeline.left;
  t.right = f.timeline.right;
  t.top = row.top;
  t.bottom = row.bottom;
  t.last = last;
  paint_time_ruler(p, f.session, f.light, t);
  if (second) return;
  // Sensing drags as well lets the transport follow the pointer: a locate is sent for every frame
  // in which the drag goes on, at the unsnapped position.
  const uitk::Response r = band_ruler_area(f, row, f.ui.make_id("ruler").with(rr.name), uitk::Sense::click_and_drag());
  if ((r.clicked() || r.dragged) && r.interact_pointer_pos) {
    (void)f.app.run_command("transport.locate", nlohmann::json{{"at", f.at(r.interact_pointer_pos->x)}});
  }
}

}  // namespace

// Lays out the rows from the ruler names and hands each to the function for its kind. The labels,
// the main counter's mark and the closing line belong to the band itself and are drawn here.
void show_rulers(App& app, uitk::Ui& ui, const Box& band, const Box& timeline, const std::vector<std::string>& rulers) {
  // The whole band is drawn from the session as it was when drawing began.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const bool light = theme::is_light();
  BandRulerFrame f{app, ui, session, band, timeline, light};
  uitk::Painter& painter = ui.painter();
  painter.rect_filled(box_rect(band), 0,
                      band_ruler_pick(light, Color32::from_rgb(40, 40, 41), Color32::from_rgb(198, 200, 204)));
  const std::vector<RulerRow> rows = ruler_rows(rulers, band.top);
  const Color32 label = band_ruler_pick(light, Color32::from_rgb(178, 178, 180), Color32::from_rgb(48, 50, 56));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RulerRow& rr = rows[i];
    // Rows span the timeline horizontally; the header column to the left is addressed through band
    // instead.
    const Box row{timeline.left, rr.top, timeline.right, rr.bottom};
    const float mid = (rr.top + rr.bottom) / 2;
    if (!rr.info.label.empty()) {
      // Right-aligned, so labels of different lengths all end at band.left + 124.
      painter.text({band.left + 124, mid}, uitk::Align::Max, uitk::Align::Center, rr.info.label, kBandRulerEventFont,
                   label);
    }
    // Clipped to the row, so flags and texts near the left edge can't run into the labels. The
    // label and the mark use the unclipped painter because they lie outside this rectangle.
    uitk::Painter content = painter.with_clip_rect(box_rect(row).intersect(ui.clip_rect()));
    switch (rr.info.kind) {
      case RulerKind::Time:
      case RulerKind::SecondTimecode: band_time_ruler(f, content, row, rr, i + 1 == rows.size()); break;
      case RulerKind::Key: kBandey_ruler(f, content, row); break;
      case RulerKind::Tempo: band_tempo_ruler(f, content, row); break;
      case RulerKind::Meter: band_meter_ruler(f, content, row); break;
      case RulerKind::Markers: band_marker_ruler(f, content, row, rr.info.marker_ruler, rr.info.chords); break;
      case RulerKind::TempoEditor: band_tempo_editor_row(f, content, row); break;
      // An unknown ruler keeps its place in the band but gets no content and takes no clicks.
      case RulerKind::Unknown: break;
    }
    if (shows_main_counter_mark(rr.info, session.edit.main_counter)) {
      painter.rect_filled(uitk::Rect::from_min_max({band.left + 6, mid - 3}, {band.left + 12, mid + 3}), 1,
                          band_ruler_pick(light, Color32::from_rgb(64, 132, 196), Color32::from_rgb(62, 116, 180)));
    }
  }
  // Drawn last, since the rows' fills could otherwise cover the band's bottom edge.
  painter.line_segment({band.left, band.bottom - 1}, {band.right, band.bottom - 1},
                       {1, band_ruler_pick(light, Color32::from_rgb(14, 14, 14), Color32::from_rgb(100, 103, 109))});
}

}  // namespace dravelin::ui::edit_window
