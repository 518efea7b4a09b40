// The panel windows: Transport, Big Counter, plug-in windows, About and
// Session Info.

#include "ui/panels/panel_windows.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "inspect/text_report.hpp"
#include "ui/i18n/i18n.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/panels/about.hpp"
#include "ui/mix_window/meter.hpp"
#include "ui/mix_window/sends.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/panels/panel_rows.hpp"
#include "ui/panels/plugin_window.hpp"
#include "ui/panels/section_header.hpp"
#include "ui/tool_windows/window_parts.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::panels {

namespace {

using json = nlohmann::json;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

using windows::font_label;

// The icon name is more than a picture: transport_panel compares it with "play" and "record" to
// light those buttons and to place the record hint, so renaming an icon here means changing it
// there too.
struct TransportButton {
  std::string_view icon;
  std::string_view command;
};
constexpr TransportButton kTransportButtons[] = {
    {"rtz", "transport.rtz"},       {"rewind", "transport.rewind"},     {"stop", "transport.stop"},
    {"play", "transport.play"},     {"ffwd", "transport.fast_forward"}, {"end", "transport.go_to_end"},
    {"record", "transport.record"},
};

// The flag is a member pointer that transport_panel only reads, to show the option as on or off. A
// click runs the command and does not write the flag directly.
struct TransportOption {
  std::string_view label;
  std::string_view command;
  bool model::EditState::*flag;
};
constexpr TransportOption kTransportOptions[] = {
    {"Click", "options.click", &model::EditState::click},
    {"Count Off", "options.countoff", &model::EditState::countoff},
    {"MIDI Merge", "options.midi_merge", &model::EditState::midi_merge},
    {"Loop Rec", "options.loop_record", &model::EditState::loop_record},
    {"Pre/Post", "options.pre_post_roll", &model::EditState::pre_post_roll},
};

void record_hint_tip(App& app, uitk::Ui& ui, const Rect& record) {
  if (!app.record_hint_showing()) return;
  const Color32 text = theme::is_light() ? Color32::from_rgb(24, 25, 28) : Color32::from_rgb(214, 214, 214);
  // The text is laid out first because the tip is sized from it: the 12 by 8 added below leaves a
  // margin of 6 at the sides and 4 above and below.
  const uitk::GalleyRef g = ui.painter().layout_no_wrap(app.record_hint, uitk::FontId::proportional(11), text);
  const Rect tip = Rect::from_min_size({record.min.x, record.max.y + 4}, g->size() + Vec2{12, 8});
  // The tip hangs below the button and may reach past the window, so it is painted on the tooltip
  // layer with the clip opened fully. Under the row's own clip it could be cut off.
  uitk::Painter top = ui.painter().with_layer(uitk::LayerId{uitk::Order::Tooltip, ui.make_id("transport_hint")});
  top.set_clip_rect(Rect::everything());
  top.rect(tip, 4.0f, ui.style().visuals.window_fill, ui.style().visuals.window_stroke);
  top.galley(tip.min + Vec2{6, 4}, g, text);
}

}  // namespace

// Draws the window only while the flag is set, and carries a close by the user back into the flag.
void flagged_window(uitk::Context& ctx, bool& flag, uitk::WindowOptions options,
                    const std::function<void(uitk::Ui&)>& body) {
  if (!flag) return;
  bool open = true;
  options.open = &open;
  uitk::window(ctx, options, body);
  // Written after the body has run, so a change the body makes to the same flag is overwritten
  // here. A body that wants to close its window has to report that by another way, as the About
  // window does.
  flag = open;
}

Color32 counter_color() {
  return theme::is_light() ? Color32::from_rgb(18, 108, 40) : Color32::from_rgb(104, 220, 120);
}

void transport_panel(App& app, Color32 counter, uitk::Ui& ui) {
  const model::Session& session = app.engine.session();
  const model::EditState& edit = session.edit;
  const TransportSections sections = transport_sections(edit);
  const std::int64_t position = transport_position(session, app.engine.playing, app.engine.position);

  // Holds the command until the drawing is done; if two controls report a click in one pass, the
  // later one wins. The view stays valid because it points at string literals in the tables above.
  std::optional<std::string_view> pressed;
  ui.horizontal([&](uitk::Ui& row) {
    for (const TransportButton& b : kTransportButtons) {
      const bool selected = (b.icon == "play" && app.engine.playing) || (b.icon == "record" && app.engine.recording);
      const uitk::Response r = widgets::toggle_button(row, b.icon, selected, b.command, {34, 26});
      if (r.clicked()) pressed = b.command;
      if (b.icon == "record") record_hint_tip(app, row, r.rect);
    }
    if (sections.meters) {
      // The 22 pixels hold two bars of 10 with a gap of 2. Both bars are given the same clip
      // state.
      const Rect space = row.allocate_space({22, 26});
      const MeterState& m = app.output_meter;
      widgets::paint_meter(row, Rect::from_min_size(space.min, {10, 26}), m.clip, m.left, m.peak_left);
      widgets::paint_meter(row, Rect::from_min_size(space.min + Vec2{12, 0}, {10, 26}), m.clip, m.right, m.peak_right);
    }
  });

  if (sections.counter)
    font_label(ui, session.format_position(position, edit.main_counter), uitk::FontId::monospace(20), counter);

  if (sections.expanded) {
    const Color32 text = ui.style().visuals.text_color();
    const uitk::FontId mono = uitk::FontId::monospace(11);
    uitk::Grid grid(ui, "tx_exp");
    // Each grid row has four cells: a label with a position in the main counter's format, then a
    // label with a roll length. The roll is a duration, so it is shown in seconds through
    // roll_text.
    const auto row = [&](std::string_view a, std::int64_t at, std::string_view b, std::int64_t roll) {
      grid.cell([&](uitk::Ui& c) { uitk::label(c, a); });
      grid.cell([&](uitk::Ui& c) { font_label(c, session.format_position(at, edit.main_counter), mono, text); });
      grid.cell([&](uitk::Ui& c) { uitk::label(c, b); });
      grid.cell([&](uitk::Ui& c) { font_label(c, roll_text(roll, session.sample_rate), mono, text); });
      grid.end_row();
    };
    row("Start", edit.selection.start, "Pre-roll", edit.pre_roll);
    row("End", edit.selection.end, "Post-roll", edit.post_roll);
  }

  if (sections.options) {
    ui.horizontal([&](uitk::Ui& row) {
      for (const TransportOption& o : kTransportOptions)
        if (uitk::selectable_label(row, edit.*(o.flag), o.label).clicked()) pressed = o.command;
    });
    // Uses the same position as the counter above, so the tempo and meter belong to the place
    // shown there.
    font_label(ui, tempo_line(session, position), uitk::FontId::monospace(12), counter);
  }
  // After drawing: a command may replace the session the panel reads.
  if (pressed) (void)app.run_command(*pressed, json::object());
}

void big_counter(App& app, uitk::Ui& ui) {
  const model::Session& session = app.engine.session();
  // The same rule as in transport_panel, which keeps the two counters on the same position and in
  // the same format.
  const std::int64_t position = transport_position(session, app.engine.playing, app.engine.position);
  const std::string text = session.format_position(position, session.edit.main_counter);
  const Rect area = ui.max_rect();
  const bool light = theme::is_light();
  uitk::Painter& p = ui.painter();
  p.rect_filled(area, 4, light ? Color32::from_rgb(224, 226, 228) : Color32::from_rgb(0, 0, 0));
  p.text(area.center(), uitk::Align::Center, uitk::Align::Center, text,
         uitk::FontId::monospace(big_counter_font_size(area.height())), counter_color());
  // The painter draws without taking layout space, so the area is claimed here for the window's
  // layout.
  ui.allocate_space(area.size());
}

// Turns tabs into aligned columns. Neighbouring lines with tabs form a block with its own column
// widths, and a line without tabs ends the block. For "a\t1\nbbb\t2" the first column is 3 wide,
// so "a" is followed by 4 spaces and "bbb" by 2.
std::string tab_columns(std::string_view text) {
  // Characters, not bytes: a name may be any UTF-8 text.
  const auto width = [](std::string_view cell) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character and are not counted, so "é", two bytes
    // long, has width 1.
    return static_cast<std::size_t>(
        std::ranges::count_if(cell, [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
  };
  std::vector<std::string_view> lines;
  // The test allows `at` to equal the size, so text ending in a newline yields a last empty line,
  // and that newline survives the joining below. After the last line `at` is size + 1, which ends
  // the loop.
  for (std::size_t at = 0; at <= text.size();) {
    const std::size_t nl = std::min(text.find('\n', at), text.size());
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  std::string out;
  out.reserve(text.size() + text.size() / 4);
  for (std::size_t first = 0; first < lines.size();) {
    std::size_t end = first + 1;
    const bool tabbed = lines[first].find('\t') != std::string_view::npos;
    while (end < lines.size() && (lines[end].find('\t') != std::string_view::npos) == tabbed) ++end;
    // Only cells followed by a tab are measured. The last cell of a line needs no padding, so a
    // long one does not widen the block.
    std::vector<std::size_t> widths;
    if (tabbed)
      for (std::size_t i = first; i < end; ++i) {
        std::size_t column = 0;
        for (std::string_view rest = lines[i]; rest.find('\t') != std::string_view::npos; ++column) {
          const std::size_t tab = rest.find('\t');
          // Lines may have different numbers of cells; the list grows when a line reaches a column
          // not seen before in this block.
          if (widths.size() <= column) widths.push_back(0);
          widths[column] = std::max(widths[column], width(rest.substr(0, tab)));
          rest.remove_prefix(tab + 1);
        }
      }
    for (std::size_t i = first; i < end; ++i) {
      std::string_view rest = lines[i];
      for (std::size_t column = 0; rest.find('\t') != std::string_view::npos; ++column) {
        const std::size_t tab = rest.find('\t');
        out.append(rest.substr(0, tab));
        // The width is the maximum over the same cells, so the subtraction cannot drop below zero
        // and wrap. The 2 is the gap between columns.
        out.append(widths[column] - width(rest.substr(0, tab)) + 2, ' ');
        rest.remove_prefix(tab + 1);
      }
      out.append(rest);
      // Puts back the newline between lines but adds none after the last.
      if (i + 1 < lines.size()) out.push_back('\n');
    }
    first = end;
  }
  return out;
}

void session_info(App& app, uitk::Ui& ui) {
  // This string must live until the scroll area returns, because `text` and the row callback below
  // only view it.
  const std::string report = tab_columns(inspect::session_text(app.engine));
  const std::string_view text = report;
  const std::size_t breaks = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  // A final newline ends the last line instead of opening another: "a\nb" and "a\nb\n" both count
  // 2, and an empty report counts 0.
  const std::size_t line_count = breaks + (text.empty() || text.back() == '\n' ? 0 : 1);
  // A report of a large session runs to thousands of lines: only those in
  // view are laid out.
  const uitk::FontId mono = uitk::FontId::monospace(11);
  const Color32 color = ui.style().visuals.text_color();
  // Every row gets this one height, which lets the scroll area work out the visible range from the
  // line count alone.
  const float line_height = ui.ctx().fonts().row_height(mono);
  uitk::scroll_area_rows(ui, "session_info_scroll", uitk::ScrollAreaOptions{.auto_shrink = false}, line_height,
                         line_count, [&](uitk::Ui& inner, std::size_t first, std::size_t end) {
                           std::size_t at = 0;
                           // Walks past the lines above the view by their newlines: in "a\nb\nc"
                           // with first = 2, `at` goes from 0 to 2 to 4. Capping at the size
                           // matters because npos + 1 would wrap to 0 and start again at the top.
                           for (std::size_t skipped = 0; skipped < first && at < text.size(); ++skipped)
                             at = std::min(text.find('\n', at), text.size()) + 1;
                           for (std::size_t i = first; i < end && at <= text.size(); ++i) {
                             const std::size_t nl = std::min(text.find('\n', at), text.size());
                             const uitk::GalleyRef g =
                                 inner.painter().layout_no_wrap(std::string(text.substr(at, nl - at)), mono, color);
                             // Takes the line's own width but the fixed row height, to stay in
                             // step with the height given to the scroll area.
                             const Rect r = inner.allocate_space({g->size().x, line_height});
                             inner.painter().galley(r.min, g, color);
                             at = nl + 1;
                           }
                         });
}

void show_windows(App& app, uitk::Context& ctx) {
  UiState& ui = app.ui;
  flagged_window(ctx, ui.show_transport,
                 uitk::WindowOptions{.title = std::string(window_titles::kTransport),
                                     .default_pos = {400, 500},
                                     .default_size = {310, 190},
                                     .resizable = false},
                 [&](uitk::Ui& body) { transport_panel(app, counter_color(), body); });
  flagged_window(ctx, ui.show_big_counter,
                 uitk::WindowOptions{.title = std::string(window_titles::kBigCounter), .default_size = {520, 110}},
                 [&](uitk::Ui& body) { big_counter(app, body); });
  show_plugin_windows(ctx, app);
  mix_window::send_window(app, ctx);
  // "Close" in the panel ends the window as its close button does.
  bool close_about = false;
  flagged_window(
      ctx, ui.show_about,
      uitk::WindowOptions{.title = i18n::tr(window_titles::kAbout), .default_size = {640, 520}, .collapsible = false},
      [&](uitk::Ui& body) {
        panels::about(body, about_ids(), i18n::language() == i18n::Language::Arabic, close_about);
      });
  // This has to follow the flagged_window call, which writes the flag back when it ends and would
  // undo a change made inside the body.
  if (close_about) ui.show_about = false;
  flagged_window(ctx, ui.show_session_info,
                 uitk::WindowOptions{.title = std::string(window_titles::kSessionInfo), .default_size = {480, 360}},
                 [&](uitk::Ui& body) { session_info(app, body); });
}

}  // namespace dravelin::ui::panels
