// One track header: its controls by height and kind, their clicks and
// menus, the meter, and the height and reorder drags.

#include "ui/edit_window/header.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>

#include "cmd/mix.hpp"
#include "ui/edit_window/frame.hpp"
#include "ui/edit_window/header_drags.hpp"
#include "ui/edit_window/header_layout.hpp"
#include "ui/edit_window/selection.hpp"
#include "ui/edit_window/track_menus.hpp"
#include "ui/edit_window/track_selection.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/slots.hpp"
#include "ui/mix_window/strip_menus.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;
using uitk::Color32;
using uitk::Vec2;

// Entry i here, entry i of the commands below, toggle i of the layout and `HeaderToggle(i)` must
// all mean the same button. Each name is also the hover text, the widget's reported name and the
// salt of its id, and its first letter is the drawn label, except that the record button shows a
// dot.
constexpr std::array<std::string_view, 4> kHeaderToggleNames = {"Record enable", "Input monitoring", "Solo", "Mute"};
constexpr std::array<std::string_view, 4> kHeaderToggleCommands = {"mix.record_arm", "mix.input_monitor", "mix.solo",
                                                                   "mix.mute"};

// Rounds halves up, so 127.5 gives 128. The clamp comes before the cast because converting a float
// outside the range of the byte is undefined.
std::uint8_t hdr_channel(float v) noexcept { return std::uint8_t(std::clamp(std::trunc(v + 0.5f), 0.0f, 255.0f)); }

// A share `t` of 0 keeps the colour and 1 gives opaque black. At 0.35 a channel of 200 becomes
// 130, while alpha moves towards 255 instead of 0.
Color32 hdr_toward_black(Color32 c, float t) noexcept {
  const float k = 1.0f - t;
  return {hdr_channel(c.r * k), hdr_channel(c.g * k), hdr_channel(c.b * k), hdr_channel(c.a * k + 255.0f * t)};
}

// The dark track colour: each channel times 0.2, opaque.
Color32 hdr_dark(Color32 c) noexcept {
  return {hdr_channel(c.r * 0.2f), hdr_channel(c.g * 0.2f), hdr_channel(c.b * 0.2f), 255};
}

// A menu below `button` that a click on it opens and a second click closes.
void hdr_menu_below(uitk::Ui& ui, const uitk::Response& button, const std::function<void(uitk::Ui&)>& body) {
  uitk::Context& ctx = ui.ctx();
  // Derived from the button's id, so buttons with distinct ids get distinct menus.
  const uitk::Id popup = button.id.with("menu");
  if (button.clicked()) uitk::toggle_popup(ctx, popup);
  // Runs every frame, not just on the click: the click only flips the stored open state, and this
  // call is what shows the body.
  uitk::popup_below_widget(ui, popup, button, body);
}

// Ids are built from the track's own id rather than its row, so a drag or an open menu stays with
// its track when the order changes. Controls of one track differ only by `salt`, so each needs its
// own.
uitk::Id hdr_id(const uitk::Ui& ui, std::string_view salt, std::uint64_t track) {
  return ui.id().with(salt).with(track);
}

void hdr_toggles(App& app, uitk::Ui& ui, const model::Session& session, const model::Track& t, const HeaderLayout& l,
                 bool light) {
  const model::Mixer& m = t.mixer;
  // Same order as the name and command tables, since the loop indexes all of them with i.
  const std::array<bool, 4> on = {m.record_arm, m.input_monitor, m.solo, m.mute};
  // True when this track is silent because another one is soloed. It is passed for every button,
  // and `header_toggle_face` ignores it for all but Mute.
  const bool implied = header_mute_implied(session, t);
  uitk::Painter& p = ui.painter();
  for (std::size_t i = 0; i < 4; ++i) {
    // An empty slot means the header is too low for the toggles or the track's kind lacks this
    // one, so no widget is registered for it.
    if (!l.toggles[i]) continue;
    const uitk::Rect rect = box_rect(*l.toggles[i]);
    const uitk::Response r = ui.interact(rect, hdr_id(ui, kHeaderToggleNames[i], t.id), uitk::Sense::click_only());
    const ToggleFace face = header_toggle_face(HeaderToggle(i), on[i], implied, light);
    widgets::paint_button_face(p, rect, face.upper, face.lower, r.hovered);
    if (i == 0)
      p.circle_filled(rect.center(), 4, face.mark);
    else
      p.text(rect.center(), uitk::Align::Center, uitk::Align::Center, kHeaderToggleNames[i].substr(0, 1), {11, "bold"},
             face.mark);
    ui.widget_info(r, {uitk::WidgetType::Button, ui.is_enabled(), std::string(kHeaderToggleNames[i]), on[i], {}, {}});
    uitk::hover_text(ui, r, kHeaderToggleNames[i]);
    // The command gets only the track and not a wanted state. `session` still shows the state from
    // before the click, so the new face appears when the header is next drawn.
    if (r.clicked()) (void)app.run_command(kHeaderToggleCommands[i], json{{"track", t.id}});
  }
}

void hdr_freeze(App& app, uitk::Ui& ui, const model::Track& t, const Box& box, const HeaderPalette& pal) {
  const uitk::Rect rect = box_rect(box);
  const uitk::Response r = ui.interact(rect, hdr_id(ui, "freeze", t.id), uitk::Sense::click_only());
  uitk::Painter& p = ui.painter();
  widgets::paint_button_face(p, rect, t.frozen ? pal.frozen_upper : pal.face_upper,
                             t.frozen ? pal.frozen_lower : pal.face_lower, r.hovered);
  const Vec2 c = rect.center();
  const uitk::Stroke s{1.5f, pal.text};
  // Three strokes of half length 3.5 cross at the centre, 60 degrees apart, to form a snowflake.
  // The slanted ones end at 3.5 * cos 30° = 3.031089 across and 3.5 * sin 30° = 1.75 down, so a
  // new size must change all three numbers together.
  constexpr float dx = 3.031089f;
  p.line_segment({c.x, c.y - 3.5f}, {c.x, c.y + 3.5f}, s);
  p.line_segment({c.x - dx, c.y - 1.75f}, {c.x + dx, c.y + 1.75f}, s);
  p.line_segment({c.x - dx, c.y + 1.75f}, {c.x + dx, c.y - 1.75f}, s);
  uitk::hover_text(ui, r, t.frozen ? "Unfreeze" : "Freeze");
  // This command takes a list of tracks, hence the array around the single id.
  if (r.clicked()) (void)app.run_command("track.freeze", json{{"tracks", json::array({t.id})}});
}

void hdr_timebase(App& app, uitk::Ui& ui, const model::Track& t, const Box& box, const HeaderPalette& pal) {
  const uitk::Rect rect = box_rect(box);
  const uitk::Response r = ui.interact(rect, hdr_id(ui, "timebase", t.id), uitk::Sense::click_only());
  uitk::Painter& p = ui.painter();
  widgets::paint_button_face(p, rect, pal.face_upper, pal.face_lower, r.hovered);
  const Vec2 c = rect.center();
  // The icon shows the current timebase: a tapering metronome body with a slanted arm for ticks,
  // or a clock face with two hands for samples.
  if (t.ticks_timebase) {
    p.polygon({{c.x - 3, c.y + 3.25f}, {c.x + 3, c.y + 3.25f}, {c.x + 1, c.y - 3.25f}, {c.x - 1, c.y - 3.25f}},
              Color32::from_rgb(86, 172, 103), {});
    p.line_segment({c.x, c.y + 2}, {c.x + 2, c.y - 3}, {1, pal.text});
  } else {
    p.circle_filled(c, 3.25f, Color32::from_rgb(100, 184, 249));
    // The hands use the face colour, so they look cut out of the disc.
    p.line_segment(c, {c.x, c.y - 3.25f}, {1, pal.face_lower});
    p.line_segment(c, {c.x + 3.25f, c.y}, {1, pal.face_lower});
  }
  uitk::hover_text(ui, r, t.ticks_timebase ? "Timebase: ticks" : "Timebase: samples");
  hdr_menu_below(ui, r, [&](uitk::Ui& menu) { timebase_menu(t, app, menu); });
}

// The elastic button of an Audio track or the instrument button of an
// Instrument track.
void hdr_wide(App& app, uitk::Ui& ui, const model::Track& t, const HeaderLayout& l, Color32 hc,
              const HeaderPalette& pal) {
  // Needs `l.wide` to be set, which the caller checks. The layout fills `wide_kind` along with it.
  const uitk::Rect rect = box_rect(*l.wide);
  const bool instrument = l.wide_kind == HeaderWideButton::Instrument;
  const uitk::Response r = ui.interact(rect, hdr_id(ui, "field", t.id), uitk::Sense::click_only());
  uitk::Painter& p = ui.painter();
  // Hovering darkens the header colour less, 0.02 instead of 0.1, so the button seems to light up.
  p.rect_filled(rect, 2, hdr_toward_black(hc, r.hovered ? 0.02f : 0.1f));
  const float xl = rect.min.x, cy = rect.center().y;
  // Keeps a long name inside the button. Intersecting with the present clip matters because the
  // button's rectangle alone could let text show outside the visible area.
  uitk::Painter inside = p.with_clip_rect(rect.intersect(p.clip_rect()));
  if (instrument) {
    // This text stays when the track has no instrument and also when the plugin's listing can't be
    // found, so the button is never blank for want of a listing.
    std::string name = "no instrument";
    if (t.instrument)
      if (const std::optional<dsp::PluginListing> found = cmd::plugin_listing(t.instrument->plugin))
        name = found->info->short_name;
    inside.text({xl + 5, cy}, uitk::Align::Min, uitk::Align::Center, name, {10, "bold"}, pal.text);
    uitk::hover_text(ui, r, "Instrument");
    hdr_menu_below(ui, r, [&](uitk::Ui& menu) { mix_window::instrument_menu(app, menu, t.id); });
    return;
  }
  // A stem with a triangle at its foot, spanning 4 to 10 points from the left edge. The text below
  // starts at 14 to clear it, and is left out when the track has no elastic setting.
  p.line_segment({xl + 7, cy - 3.5f}, {xl + 7, cy + 1}, {1, pal.text});
  p.polygon({{xl + 7, cy + 0.5f}, {xl + 10, cy + 3.5f}, {xl + 4, cy + 3.5f}}, pal.text, {});
  if (t.elastic) inside.text({xl + 14, cy}, uitk::Align::Min, uitk::Align::Center, *t.elastic, {10, "bold"}, pal.text);
  uitk::hover_text(ui, r, "Elastic Audio");
  hdr_menu_below(ui, r, [&](uitk::Ui& menu) { elastic_menu(t, app, menu); });
}

// Dragging the name moves the track: an insertion line follows the pointer
// and the drop runs `track.move`.
void hdr_reorder(App& app, uitk::Ui& ui, const model::Session& session, const model::Track& t,
                 const uitk::Response& name, const Box& header, bool light) {
  // The drop is handled further down, so it depends on `dragged` still being set in the frame that
  // reports `drag_stopped`.
  if (!name.dragged) return;
  uitk::Context& ctx = ui.ctx();
  const std::optional<Vec2> at = ctx.pointer().latest_pos;
  // Without a pointer position there is no row to aim at, so even a release moves nothing.
  if (!at) return;
  // The rows as laid out in the edit window, in the same coordinates as the pointer. The line and
  // the drop both use them, so they follow one layout.
  const std::vector<TrackRow>& rows = app.edit_layout.rows;
  if (name.drag_stopped) {
    // Empty when the drop would leave the track where it is, and then no command is sent.
    if (const std::optional<std::size_t> to = reorder_target(session, rows, t.id, at->y))
      (void)app.run_command("track.move", json{{"track", t.id}, {"to", *to}});
    return;
  }
  ctx.set_cursor_icon(uitk::CursorIcon::Grabbing);
  const float y = reorder_line_y(rows, at->y);
  // Painted on the foreground layer so that the line can cross other headers and run 600 points
  // past this one, free of this header's clip.
  uitk::Painter top = ctx.layer_painter({uitk::Order::Foreground, uitk::Id::root("reorder")});
  top.line_segment({header.left, y}, {header.right + 600, y},
                   {3, themed(light, Color32::from_rgb(62, 116, 180), Color32::from_rgb(64, 132, 196))});
}

// Dragging the bottom edge sets the height; the whole drag is one undo step.
void hdr_height_edge(App& app, uitk::Ui& ui, const model::Session& session, const model::Track& t, const Box& edge) {
  uitk::Context& ctx = ui.ctx();
  const uitk::Id id = hdr_id(ui, "hedge", t.id);
  const uitk::Response r = ui.interact(box_rect(edge), id, uitk::Sense::drag_only());
  if (r.hovered || r.dragged) ctx.set_cursor_icon(uitk::CursorIcon::ResizeVertical);
  // Keeps the height from the start of the drag. Later frames add the whole distance from the
  // press to it, because adding to the current height would build on values already snapped to a
  // preset. From 60 points, a pointer 25 below the press asks for 85 however many frames it took.
  if (r.drag_started) ctx.data().insert_temp<model::TrackHeight>(id, t.height);
  if (r.dragged) {
    const auto& pointer = ctx.pointer();
    // A press that hasn't moved vertically sends nothing. Otherwise merely pressing the edge would
    // snap a custom height to the nearest preset.
    if (pointer.latest_pos && pointer.press_origin && pointer.latest_pos->y != pointer.press_origin->y) {
      const model::TrackHeight* start = ctx.data().get_temp<model::TrackHeight>(id);
      const uitk::Modifiers mods = ctx.modifiers();
      const model::TrackHeight height =
          dragged_height(start ? *start : t.height, pointer.latest_pos->y - pointer.press_origin->y, mods.command);
      // Alt and Shift are read anew each frame, so pressing one during the drag changes which
      // tracks follow from then on.
      const std::vector<std::uint64_t> targets = height_drag_targets(session, t.id, mods.alt, mods.shift);
      // Empty when every target found already has this height, which is common while the pointer
      // moves between two presets. No command is run then.
      if (const std::optional<json> params = height_drag_params(session, targets, height)) {
        (void)app.engine.execute_coalesced("track.height", *params, fmt::format("track_height:{}", t.id));
        ctx.request_repaint();
      }
    }
  }
  // The next drag of the same edge is a step of its own.
  if (r.drag_stopped && app.engine.merge_key == fmt::format("track_height:{}", t.id)) app.engine.merge_key.reset();
}

}  // namespace

// A view that parses as an automation parameter is shown by that parameter's text. Any other view
// name is shown unchanged.
std::string view_label(std::string_view view) {
  if (const std::optional<model::AutoParam> p = model::AutoParam::parse(view)) return p->to_text();
  return std::string(view);
}

// Draws the button and returns its response, leaving it to the caller to attach the hover text and
// the menu. The id comes from the caller too, since the same button serves several controls.
uitk::Response selector_button(uitk::Ui& ui, const Box& rect, uitk::Id id, std::string_view text, Color32 color,
                               bool arrow) {
  const HeaderPalette& pal = header_palette(theme::is_light());
  const uitk::Rect r = box_rect(rect);
  const uitk::Response response = ui.interact(r, id, uitk::Sense::click_only());
  uitk::Painter& p = ui.painter();
  widgets::paint_button_face(p, r, pal.face_upper, pal.face_lower, response.hovered);
  // With an arrow, the last 7 points are kept for it and the text is centred in the rest. A button
  // from 17 to 122 centres its text at (17 + 115) / 2 = 66.
  const float right = arrow ? rect.right - 7 : rect.right;
  // One point inside the face on each side, so long text is cut before it reaches the border or
  // the arrow.
  const uitk::Rect cut = uitk::Rect::from_min_max({rect.left + 1, rect.top + 1}, {right - 1, rect.bottom - 1});
  p.with_clip_rect(cut.intersect(p.clip_rect()))
      .text({(rect.left + right) / 2, (rect.top + rect.bottom) / 2}, uitk::Align::Center, uitk::Align::Center, text,
            {10, "bold"}, color);
  if (arrow)
    p.polygon({{rect.right - 8, rect.top + 4}, {rect.right - 3, rect.top + 4}, {rect.right - 5.5f, rect.top + 7.5f}},
              pal.text, {});
  return response;
}

// Fills a black strip 8 points wide at the header's right edge, with the clip light in its top
// part and one or two bars below. It only paints and registers no widget.
void paint_header_meter(uitk::Painter& p, const Box& header, const MeterState& reading, std::size_t channels,
                        bool light) {
  const HeaderPalette& pal = header_palette(light);
  const float x1 = header.right, y0 = header.top, y1 = header.bottom;
  p.rect_filled(uitk::Rect::from_min_max({x1 - 8, y0 + 1}, {x1, y1 - 1.5f}), 0, Color32::from_rgb(0, 0, 0));
  // The clip light is always drawn, faint until the reading reports a clip.
  p.rect_filled(uitk::Rect::from_min_max({x1 - 7, y0 + 2}, {x1 - 1, y0 + 6}), 0,
                reading.clip ? pal.meter_red : widgets::faded(pal.meter_red, 0.18f));
  // The bars begin below the clip light. For a header from 0 to 60 they run from 57.5 up to 7, a
  // length of 50.5.
  const float top = y0 + 7, bottom = y1 - 2.5f, len = bottom - top;
  const std::array<float, 2> levels = {reading.left, reading.right};
  const std::array<float, 2> peaks = {reading.peak_left, reading.peak_right};
  // At most two bars come back, which keeps j within the two-element arrays of levels and peaks.
  const std::vector<std::pair<float, float>> bars = meter_bars(channels, x1);
  for (std::size_t j = 0; j < bars.size(); ++j) {
    const auto [left, width] = bars[j];
    const float f = meter_fill(levels[j]);
    // Takes fractions of the bar's length measured from the bottom. As y grows downwards, `hi`
    // gives the upper edge.
    const auto span = [&](float lo, float hi, Color32 c) {
      p.rect_filled(uitk::Rect::from_min_max({left, bottom - hi * len}, {left + width, bottom - lo * len}), 0, c);
    };
    // Paints the whole zone faintly, then its lit part over it. At a fill of 0.7 green is fully
    // lit, yellow is lit from 0.58 to 0.7 and red stays faint.
    const auto zone = [&](float lo, float hi, Color32 c) {
      span(lo, hi, widgets::faded(c, 0.18f));
      if (f > lo) span(lo, std::min(f, hi), c);
    };
    // The limits are positions on the `meter_fill` scale: 0.58 is -12 dB, as 0.3 + 8 / 20 * 0.7,
    // and 0.895 is -3 dB. A change to that scale moves what the colours mean.
    zone(0, 0.58f, pal.meter_green);
    zone(0.58f, 0.895f, pal.meter_yellow);
    zone(0.895f, 1, pal.meter_red);
    const float held = meter_fill(peaks[j]);
    // Hides the peak line at the very bottom, where a fill of 0.01 is about -76 dB.
    if (held > 0.01f) {
      const float y = bottom - held * len;
      p.line_segment({left, y}, {left + width, y}, {1, held > 0.895f ? pal.meter_red : pal.meter_yellow});
    }
  }
}

// Registers and draws the header from back to front: the body first, then the controls on top of
// it, and the height edge at the end. A control moved ahead of the body would lose its clicks to
// it.
void show_track_header(App& app, uitk::Ui& ui, const model::Track& shown, const Box& header, bool selected,
                       Color32 header_color) {
  // Commands sent below replace the engine's session: read this one.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  // `shown` is used for its id alone. The track is looked up again so that everything below reads
  // one session, and a track no longer in it draws nothing.
  const model::Track* found = session.track_by_id(shown.id);
  if (!found) return;
  const model::Track& t = *found;
  const std::uint64_t id = t.id;
  const bool light = theme::is_light();
  const HeaderPalette& pal = header_palette(light);
  const HeaderLayout l = header_layout(t.kind, header, header_name_indent(session, t));
  uitk::Context& ctx = ui.ctx();
  uitk::Painter& p = ui.painter();
  const Color32 color = Color32::from_rgb(t.color.r, t.color.g, t.color.b);
  const Color32 dark = hdr_dark(color);
  // Shared by the right-click on the body, the right-click on the name and the options button. It
  // holds the id rather than the track.
  const auto menu = [&app, id](uitk::Ui& m) { track_menu(app, m, id); };

  // The body: a click selects, a right-click opens the track's menu.
  const uitk::Response body = ui.interact(box_rect(l.body), hdr_id(ui, "hdr", id), uitk::Sense::click_only());
  if (body.clicked()) select_tracks_by_click(app, id, ctx.modifiers(), edit_shown_tracks(session));
  uitk::context_menu(ui, body, menu);

  // The options dot, or a folder's open and close toggle.
  {
    const uitk::Rect rect = box_rect(l.options);
    const uitk::Response r = ui.interact(rect, hdr_id(ui, "options", id), uitk::Sense::click_only());
    const Vec2 c = rect.center();
    p.circle_filled(c, 5, widgets::mix_toward_white(color, r.hovered ? 0.6f : 0.45f));
    // Only a closed folder points right. Open folders and all other kinds point down.
    if (t.kind == model::TrackKind::Folder && !t.folder_open)
      p.polygon({{c.x - 1.75f, c.y - 2.5f}, {c.x + 1.75f, c.y}, {c.x - 1.75f, c.y + 2.5f}}, dark, {});
    else
      p.polygon({{c.x - 2.5f, c.y - 1.75f}, {c.x + 2.5f, c.y - 1.75f}, {c.x, c.y + 1.75f}}, dark, {});
    // A folder's button has no menu of its own; its track menu is reached by right-clicking the
    // body or the name.
    if (l.options_toggles_folder) {
      uitk::hover_text(ui, r, t.folder_open ? "Close folder" : "Open folder");
      if (r.clicked()) (void)app.run_command("track.folder_toggle", json{{"track", id}});
    } else {
      uitk::hover_text(ui, r, "Track options");
      hdr_menu_below(ui, r, menu);
    }
  }

  if (l.auto_lane) {
    const uitk::Rect rect = box_rect(*l.auto_lane);
    // True for any automation parameter, not only volume. The button then stays bright without
    // hovering, and a click leads back to the track's normal view.
    const bool automation = model::AutoParam::parse(t.view).has_value();
    const uitk::Response r = ui.interact(rect, hdr_id(ui, "auto_lane", id), uitk::Sense::click_only());
    p.rect_filled(rect, 2, widgets::mix_toward_white(color, automation || r.hovered ? 0.6f : 0.45f));
    const Vec2 a{rect.min.x + 2.5f, rect.min.y + 2.5f}, b{rect.max.x - 2.5f, rect.max.y - 2.5f};
    p.line_segment(a, b, {1, dark});
    p.circle_filled(a, 1.3f, dark);
    p.circle_filled(b, 1.3f, dark);
    uitk::hover_text(ui, r, automation ? "Hide automation" : "Show volume automation");
    if (r.clicked()) (void)app.run_command("track.view", json{{"track", id}, {"view", auto_lane_toggle_view(t)}});
  }

  // The name: click, double-click, right-click and the reorder drag.
  {
    const uitk::Rect rect = box_rect(l.name);
    // One widget senses both clicks and drags, so selecting, renaming and reordering share the
    // name without competing for the pointer.
    const uitk::Response r = ui.interact(rect, hdr_id(ui, "name", id), uitk::Sense::click_and_drag());
    if (selected) p.rect_filled(rect, 2, pal.selected_name_bg);
    p.with_clip_rect(rect.intersect(p.clip_rect()))
        .text({rect.min.x + 1.5f, rect.center().y}, uitk::Align::Min, uitk::Align::Center, header_label(session, t),
              {12.5f, "bold"}, header_name_color(selected, light));
    // Tested before the single click, so a response that reports both opens the rename dialog and
    // leaves the selection alone.
    if (r.double_clicked)
      app.dialog = dialog_request::RenameTrack{id, t.name};
    else if (r.clicked())
      select_tracks_by_click(app, id, ctx.modifiers(), edit_shown_tracks(session));
    uitk::context_menu(ui, r, menu);
    hdr_reorder(app, ui, session, t, r, header, light);
  }

  {
    const uitk::Rect rect = box_rect(l.playlists);
    const uitk::Response r = ui.interact(rect, hdr_id(ui, "pl", id), uitk::Sense::click_only());
    // Based on the header's own colour, not the track's, so the button stays a darker patch of
    // whatever background the caller chose.
    p.rect_filled(rect, 2, hdr_toward_black(header_color, r.hovered ? 0.2f : 0.35f));
    const float cx = rect.center().x, top = rect.min.y;
    p.polygon({{cx - 2.5f, top + 4}, {cx + 2.5f, top + 4}, {cx, top + 7.5f}}, pal.text, {});
    uitk::hover_text(ui, r, "Playlists");
    hdr_menu_below(ui, r, [&](uitk::Ui& m) { mix_window::playlist_menu(m, app, id, t); });
  }

  hdr_toggles(app, ui, session, t, l, light);

  // From here on the optional controls appear only if the layout gave them a box, so the height
  // and kind rules stay in `header_layout`.
  if (l.view) {
    const uitk::Response r = selector_button(ui, *l.view, hdr_id(ui, "view", id), view_label(t.view), pal.text, true);
    hdr_menu_below(ui, r, [&](uitk::Ui& m) { view_chooser(app, m, t); });
  }
  if (l.freeze) hdr_freeze(app, ui, t, *l.freeze, pal);
  if (l.voice) {
    // The label mirrors `inactive` alone: "off" in the muted ink when it is set, otherwise "dyn".
    const uitk::Response r = selector_button(ui, *l.voice, hdr_id(ui, "voice", id), t.inactive ? "off" : "dyn",
                                             t.inactive ? pal.muted : pal.text, false);
    uitk::hover_text(ui, r, "Voice: dyn plays the track, off makes it inactive");
    hdr_menu_below(ui, r, [&](uitk::Ui& m) { voice_menu(t, app, m); });
  }
  if (l.auto_mode) {
    const model::AutomationMode mode = t.mixer.automation_mode;
    const auto [label, mode_color] = automation_mode_face(mode, light);
    const uitk::Response r = selector_button(ui, *l.auto_mode, hdr_id(ui, "auto_mode", id), label, mode_color, true);
    hdr_menu_below(ui, r, [&](uitk::Ui& m) { mix_window::automation_mode_menu(m, app, mode, id); });
  }
  if (l.timebase) hdr_timebase(app, ui, t, *l.timebase, pal);
  if (l.wide) hdr_wide(app, ui, t, l, header_color, pal);

  // A track without a reading yet gets a default `MeterState`, so its empty meter is still drawn.
  // Every format other than mono is shown as two bars.
  const auto reading = app.track_meters.find(id);
  paint_header_meter(p, header, reading == app.track_meters.end() ? MeterState{} : reading->second,
                     t.format == model::ChannelFormat::Mono ? 1 : 2, light);

  // Last, so that the edge band takes the pointer over the controls it
  // overlaps.
  hdr_height_edge(app, ui, session, t, l.height_edge);
}

}  // namespace dravelin::ui::edit_window
