// The dock's side panels: tracks and groups, clips, memory locations and
// the undo history.

#include "ui/panels/side_panels.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "ui/edit_window/lane_pointer.hpp"
#include "ui/edit_window/track_selection.hpp"
#include "ui/lib/app.hpp"
#include "ui/lib/theme.hpp"
#include "ui/mix_window/strip_widgets.hpp"
#include "ui/mix_window/window_rows.hpp"
#include "ui/panels/panel_rows.hpp"
#include "ui/panels/section_header.hpp"
#include "ui/search/search.hpp"
#include "ui/shortcuts/shortcut_text.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/scroll_area.hpp"
#include "uitk/text_edit.hpp"
#include "uitk/utf8.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::panels {

namespace {

using json = nlohmann::json;
using uitk::Color32;
using uitk::Rect;
using uitk::Vec2;

constexpr float kPanelTextSize = 11.5f;

Color32 rgb_of(const model::Rgb& c) { return Color32::from_rgb(c.r, c.g, c.b); }

// Starts from an explicit array, so an empty list becomes [] and not null.
json id_list(const std::vector<std::uint64_t>& ids) {
  json out = json::array();
  for (std::uint64_t id : ids) out.push_back(id);
  return out;
}

// A full-width row of the panel's row height, sensing as asked.
std::pair<Rect, uitk::Response> panel_row(uitk::Ui& ui, uitk::Id id, uitk::Sense sense) {
  const Rect rect = ui.allocate_space({ui.available_width(), kPanelRowHeight});
  return {rect, ui.interact(rect, id, sense)};
}

// ---- tracks and groups

void track_row(App& app, uitk::Ui& ui, const TrackRow& row, std::size_t index, std::size_t count,
               const TracksPanelColors& colors) {
  // Keyed by the track's id and not its index, so the row keeps its interaction state when the
  // order changes.
  const uitk::Id row_id = uitk::Id::root("track_row").with(row.id);
  auto [rect, r] = panel_row(ui, row_id, uitk::Sense::click_and_drag());
  uitk::Painter& p = ui.painter();
  if (row.selected) p.rect_filled(rect, 0, colors.selected_row);

  const Vec2 dot{rect.min.x + 10, rect.center().y};
  const uitk::Response dot_r =
      ui.interact(Rect::from_center_size(dot, {14, 14}), uitk::Id::root("vis").with(row.id), uitk::Sense::click_only());
  p.circle(dot, 3.5f, row.visible ? colors.visibility_dot : Color32{}, uitk::Stroke{1, colors.weak_text});
  p.rect_filled(Rect::from_min_max({rect.min.x + 20, rect.min.y + 3}, {rect.min.x + 24, rect.min.y + 14}), 0,
                rgb_of(row.color));
  p.text({rect.min.x + 30, rect.center().y}, uitk::Align::Min, uitk::Align::Center, row.name,
         uitk::FontId::proportional(kPanelTextSize), row.visible ? colors.text : colors.weak_text);

  // The dot lies within the row, so it is tested first and a click on it does not also select the
  // track. Sending the current visibility as "hidden" flips it: a visible track sends true and
  // gets hidden.
  if (dot_r.clicked()) {
    (void)app.run_command("track.hide", json{{"tracks", json::array({row.id})}, {"hidden", row.visible}});
  } else if (r.clicked()) {
    edit_window::select_tracks_by_click(app, row.id, ui.ctx().modifiers(),
                                        edit_window::all_tracks_order(app.engine.session()));
  }

  const float spacing = ui.style().spacing.item_spacing.y;
  // Distance from the top of one row to the top of the next, the unit in which a drag is turned
  // into slots.
  const float pitch = kPanelRowHeight + spacing;
  // Worked out from the pointer at each call, so the line drawn during the drag and the move at
  // its end follow the same rule. Without a pointer position there is no slot, and nothing is
  // drawn or moved.
  const auto slot_now = [&]() -> std::optional<std::size_t> {
    const auto pos = ui.ctx().pointer().latest_pos;
    if (!pos) return std::nullopt;
    return reorder_slot(pos->y, rect.center().y, pitch, index, count);
  };
  if (r.dragged && !r.drag_stopped) {
    ui.ctx().set_cursor_icon(uitk::CursorIcon::Grabbing);
    if (const auto s = slot_now()) {
      // The line sits in the middle of the gap above the slot's row. With index 3 and slot 1 it
      // lies two pitches above this row's top, less half the spacing. Both values become float
      // before the subtraction, because 1 - 3 in std::size_t would wrap to a huge number.
      const float y = rect.min.y + (static_cast<float>(*s) - static_cast<float>(index)) * pitch - spacing / 2;
      // Drawn on the foreground layer, since rows laid out after this one would otherwise paint
      // over it.
      uitk::Painter top =
          ui.painter().with_layer(uitk::LayerId{uitk::Order::Foreground, uitk::Id::root("track_list_reorder")});
      top.hline(rect.min.x, rect.max.x, y, uitk::Stroke{2, colors.reorder_line});
    }
  }
  if (r.drag_stopped) {
    // The order changes only here, once per drag. No command is sent when reorder_target yields no
    // target for the slot.
    if (const auto s = slot_now())
      if (const auto to = reorder_target(*s, index))
        (void)app.run_command("track.move", json{{"track", row.id}, {"to", *to}});
  }
}

// The fixed first row of the group list. It stands for no group in the session, so it has an id of
// its own and a double click selects through edit.select_all instead of a member list.
void group_all_row(App& app, uitk::Ui& ui, const TracksPanelColors& colors) {
  auto [rect, r] = panel_row(ui, uitk::Id::root("group_all"), uitk::Sense::click_only());
  ui.painter().text({rect.min.x + 30, rect.center().y}, uitk::Align::Min, uitk::Align::Center, panel_texts::kAllGroups,
                    uitk::FontId::proportional(kPanelTextSize), colors.text);
  if (r.double_clicked) (void)app.run_command("edit.select_all", json::object());
  uitk::context_menu(ui, r, [&](uitk::Ui& menu) { new_group_button(menu, app); });
}

void group_row(App& app, uitk::Ui& ui, const GroupRow& row, const TracksPanelColors& colors) {
  auto [rect, r] = panel_row(ui, uitk::Id::root("group_row").with(row.id), uitk::Sense::click_only());
  uitk::Painter& p = ui.painter();
  if (row.active)
    p.rect_filled(Rect::from_min_max({rect.min.x + 4, rect.min.y + 2}, {rect.min.x + 18, rect.min.y + 15}), 1,
                  rgb_of(row.color));
  // The letter is held as a character code, and the painter takes text, so it is encoded as UTF-8
  // first.
  std::string letter;
  uitk::utf8::append(letter, row.letter);
  p.text({rect.min.x + 11, rect.center().y}, uitk::Align::Center, uitk::Align::Center, letter, uitk::FontId{10, "bold"},
         row.active ? colors.group_letter : colors.weak_text);
  p.text({rect.min.x + 30, rect.center().y}, uitk::Align::Min, uitk::Align::Center, row.name,
         uitk::FontId::proportional(kPanelTextSize), colors.text);
  if (r.clicked()) (void)app.run_command("track.group_toggle", json{{"group", row.id}});
  if (r.double_clicked) {
    // The members as the session holds them now, after the toggle; taken
    // before the selection replaces that session.
    std::optional<json> members;
    for (const model::Group& g : app.engine.session().groups)
      if (g.id == row.id && !members) members = id_list(g.members);
    // If the group is no longer in the session, members stays unset and the selection is left as
    // it is. A group that exists but is empty still sends an empty list.
    if (members) (void)app.run_command("edit.select", json{{"tracks", *members}, {"exact", true}});
  }
  uitk::context_menu(ui, r, [&](uitk::Ui& menu) { group_menu(menu, app, row.id); });
}

// A list that keeps its height whatever its rows need, scrolled by the
// wheel and the gutter beside it.
uitk::Response gutter_list(uitk::Ui& ui, std::string_view id, float height, const Rect& gutter,
                           const std::function<void(uitk::Ui&)>& rows) {
  // The built-in bar is off because the gutter takes its place, and auto_shrink is off so that a
  // short list still fills its height.
  const uitk::Response area = uitk::scroll_area(
      ui, id, uitk::ScrollAreaOptions{.max_height = height, .auto_shrink = false, .show_bar = false}, rows);
  // Follows the scroll area because it reads the state kept under the same id; area.rect tells it
  // which stretch of the gutter belongs to this list.
  scroll_gutter(ui, gutter, id, area.rect);
  return area;
}

// ---- clips

void clip_row(App& app, uitk::Ui& ui, const ClipRow& row, const Color32 text, const Color32 selected) {
  // Sources and clips get separate id roots, so a source and a clip with the same number do not
  // share interaction state.
  const uitk::Id id = uitk::Id::root(row.is_source ? "source_row" : "clip_row").with(row.id);
  // Only source rows can be dragged, so only they sense drags.
  auto [rect, r] = panel_row(ui, id, row.is_source ? uitk::Sense::click_and_drag() : uitk::Sense::click_only());
  if (row.is_source) uitk::context_menu(ui, r, [&](uitk::Ui& menu) { source_menu(menu, true, app, row.id); });
  if (row.is_source) {
    // The timeline takes the source when the button is released over a
    // lane; the Edit window forgets it once no button is held.
    if (r.drag_started) edit_window::set_dragged_source(ui.ctx(), row.id);
    if (r.dragged) {
      ui.ctx().set_cursor_icon(uitk::CursorIcon::Grabbing);
    } else if (r.hovered) {
      ui.ctx().set_cursor_icon(uitk::CursorIcon::Grab);
    }
  }
  uitk::Painter& p = ui.painter();
  if (row.selected) p.rect_filled(rect, 0, selected);
  p.rect_filled(Rect::from_min_size({rect.min.x + 6, rect.min.y + 4}, {9, 9}), 1, rgb_of(row.color));
  const uitk::FontId font = row.is_source ? uitk::FontId{11, "bold"} : uitk::FontId::proportional(11);
  p.text({rect.min.x + 22, rect.center().y}, uitk::Align::Min, uitk::Align::Center, row.name, font, text);
  // One command serves both kinds of row; the key tells whether the id names a source or a clip.
  if (r.clicked())
    (void)app.run_command("edit.select", json{{row.is_source ? "sources" : "clips", json::array({row.id})}});
}

}  // namespace

// Looks the group up by id at each call, so the menu works from the session's present members and
// active state. If the group has gone, for instance deleted while its menu was open, nothing is
// drawn.
void group_menu(uitk::Ui& ui, App& app, std::uint64_t group) {
  const model::Group* found = nullptr;
  for (const model::Group& g : app.engine.session().groups)
    if (g.id == group) found = &g;
  if (!found) return;
  // Copies: a command run from the menu replaces the session.
  const std::vector<std::uint64_t> members = found->members;
  group_menu(ui, app, group, members, found->active);
}

// Two lists share one gutter along the right edge: tracks above, groups below. The gutter is
// painted once over the full height, and each list then draws its thumb only beside its own rows.
void tracks_panel(App& app, uitk::Ui& ui) {
  const TracksPanelColors& colors = tracks_panel_colors(theme::is_light());
  const Rect area = ui.max_rect();
  const Rect gutter = Rect::from_min_max({area.max.x - kGutterWidth, area.min.y}, area.max);
  uitk::Painter& p = ui.painter();
  p.rect_filled(gutter, 0, colors.gutter);
  const uitk::Stroke edge{1, colors.edge_line};
  // Inset by half the line's width, so both edge lines fall inside the gutter.
  p.vline(gutter.min.x + 0.5f, area.min.y, area.max.y, edge);
  p.vline(gutter.max.x - 0.5f, area.min.y, area.max.y, edge);

  uitk::Ui content = ui.child(Rect::from_min_max(area.min, {gutter.min.x, area.max.y}), uitk::Layout::top_down());
  const float content_height = area.height();
  const Rect header = section_header(content, panel_texts::kTracks);
  {
    // The button lies on the band that section_header has already allocated, so it takes no
    // further height. Centred 13 from the right edge and 18 wide, it leaves a margin of 4.
    const Rect button = Rect::from_center_size({header.max.x - 13, header.center().y}, {18, 18});
    uitk::Ui cell = content.child(button, uitk::Layout::top_down());
    const std::string hover =
        fmt::format(fmt::runtime(panel_texts::kNewTracksHover), shortcuts::display_text("Cmd+Shift+N", false));
    if (widgets::toggle_button(cell, "plus", false, hover, {18, 18}).clicked())
      app.dialog = dialog_request::NewTracks{};
  }

  const std::vector<TrackRow> tracks = track_rows(app.engine.session());
  const float remaining = std::max(content.available_size().y, 0.0f);
  // The tracks take up to 62 percent of the whole panel: at a height of 500 that is 310, or less
  // if less is left under the header. The height stays the same for few tracks, so the group
  // header does not move as tracks come and go.
  gutter_list(content, "tracks_scroll", std::min(0.62f * content_height, remaining), gutter, [&](uitk::Ui& list) {
    for (std::size_t i = 0; i < tracks.size(); ++i) track_row(app, list, tracks[i], i, tracks.size(), colors);
  });
  content.add_space(4);
  section_header(content, panel_texts::kGroups);
  // Read after the track list has run, so a command from a track row is already reflected in the
  // groups.
  const std::vector<GroupRow> groups = group_rows(app.engine.session());
  // The groups get whatever height is left; the clamp covers a panel too low to leave any.
  gutter_list(content, "groups_scroll", std::max(content.available_size().y, 0.0f), gutter, [&](uitk::Ui& list) {
    group_all_row(app, list, colors);
    for (const GroupRow& g : groups) group_row(app, list, g, colors);
  });
}

void clips_panel(App& app, uitk::Ui& ui) {
  const bool light = theme::is_light();
  const Color32 text = light ? Color32::from_rgb(24, 25, 28) : Color32::from_rgb(214, 214, 214);
  const Color32 selected = light ? Color32::from_rgb(174, 196, 226) : Color32::from_rgb(52, 70, 96);
  uitk::IdTypeMap& data = ui.ctx().data();
  section_header(ui, panel_texts::kClips);
  const std::vector<ClipRow> rows = clip_rows(app.engine.session());
  const uitk::Id filter_id = uitk::Id::root("clip_filter");
  // The filter text outlives the frame in the context's temporary data; the first time, when none
  // is stored, it starts empty.
  std::string filter = data.get_temp<std::string>(filter_id) ? *data.get_temp<std::string>(filter_id) : std::string();
  uitk::TextEditOptions options;
  options.id = filter_id.with("field");
  options.desired_width = ui.available_width();
  options.hint = std::string(panel_texts::kFindClips);
  uitk::text_edit(ui, filter, options);
  // Stored after the edit, so the next frame starts from what was typed, while this frame already
  // filters by it.
  data.insert_temp<std::string>(filter_id, filter);
  // Lowered once here and not again for every row.
  const std::string lowered = search::lowercase(filter);
  // Pointers into rows, which stays unchanged until the function returns. The scroll area needs
  // the number of kept rows, so filtering has to come first.
  std::vector<const ClipRow*> kept;
  kept.reserve(rows.size());
  for (const ClipRow& row : rows)
    if (clip_row_kept(row, lowered)) kept.push_back(&row);
  // Only the rows in view are laid out: a session may hold tens of thousands.
  uitk::scroll_area_rows(ui, "clips_scroll", uitk::ScrollAreaOptions{.auto_shrink = false}, kPanelRowHeight,
                         kept.size(), [&](uitk::Ui& list, std::size_t first, std::size_t end) {
                           // The range is half open: end is one past the last row in view. The
                           // index counts kept rows and not the session's clips.
                           for (std::size_t i = first; i < end; ++i) clip_row(app, list, *kept[i], text, selected);
                         });
}

void memory_panel(App& app, uitk::Ui& ui) {
  // The buttons come before the session is read below, since a command may replace the session; a
  // marker added here is then listed in the same frame.
  ui.horizontal([&](uitk::Ui& row) {
    if (uitk::button(row, panel_texts::kAddMarker).clicked()) (void)app.run_command("markers.add", json::object());
    if (uitk::button(row, panel_texts::kAddSelection).clicked())
      (void)app.run_command("markers.add", json{{"kind", "selection"}});
  });
  const model::Session& session = app.engine.session();
  // The table works from this list and not from the session, so a recall, rename or delete in the
  // middle of the loop does not disturb the rows still to be drawn.
  const std::vector<MemoryRow> rows = memory_rows(session.markers, session);
  uitk::scroll_area(ui, "memory_scroll", uitk::ScrollAreaOptions{}, [&](uitk::Ui& inner) {
    uitk::Grid grid(inner, "mem_grid", true);
    // Six headings, the last one blank above the delete buttons. The rows below have to fill six
    // cells in this order to stay under them.
    for (std::string_view head : {"#", "Name", "Location", "Length", "Type", ""})
      grid.cell([&](uitk::Ui& cell) { uitk::label_colored(cell, head, cell.style().visuals.strong_text_color()); });
    grid.end_row();
    const uitk::FontId mono = uitk::FontId::monospace(11);
    const Color32 text_color = inner.style().visuals.text_color();
    for (const MemoryRow& row : rows) {
      grid.cell([&](uitk::Ui& cell) {
        const uitk::Response r = uitk::button(cell, std::to_string(row.number));
        uitk::hover_text(cell, r, panel_texts::kRecall);
        if (r.clicked()) (void)app.run_command("markers.recall", json{{"number", row.number}});
      });
      grid.cell([&](uitk::Ui& cell) {
        uitk::IdTypeMap& data = cell.ctx().data();
        // The edit buffer belongs to the marker's number, so several names can be shown without
        // sharing text.
        const uitk::Id buffer_id = uitk::Id::root("mem_name").with(static_cast<std::uint64_t>(row.number));
        std::string* buffer = data.get_temp<std::string>(buffer_id);
        // Until something is typed there is no buffer and the field shows the session's name;
        // after that the buffer wins, or each frame would put the old name back over the typing.
        std::string text = buffer ? *buffer : row.name;
        uitk::TextEditOptions options;
        options.id = buffer_id.with("field");
        options.desired_width = 140;
        const uitk::Response r = uitk::text_edit(cell, text, options).response;
        if (r.changed) data.insert_temp<std::string>(buffer_id, text);
        // The rename is sent when the field loses focus, not at each key. Changing "Verse" to
        // "Verse 2" and leaving sends one command; typing and then restoring "Verse" sends none.
        if (field_left_focus(cell, options.id, r)) {
          if (text != row.name) (void)app.run_command("markers.edit", json{{"number", row.number}, {"rename", text}});
          // Dropped in either case, so the field goes back to showing the session's name,
          // including later changes from elsewhere.
          data.remove<std::string>(buffer_id);
        }
      });
      grid.cell([&](uitk::Ui& cell) { uitk::selectable_text(cell, row.location, mono, text_color); });
      grid.cell([&](uitk::Ui& cell) { uitk::selectable_text(cell, row.length, mono, text_color); });
      grid.cell([&](uitk::Ui& cell) { uitk::label(cell, row.kind); });
      grid.cell([&](uitk::Ui& cell) {
        const uitk::Response r = uitk::button(cell, panel_texts::kDeleteMark);
        uitk::hover_text(cell, r, panel_texts::kDelete);
        if (r.clicked()) (void)app.run_command("markers.delete", json{{"number", row.number}});
      });
      grid.end_row();
    }
  });
}

void history_panel(App& app, uitk::Ui& ui) {
  const std::vector<std::string> labels = engine::history::labels(app.engine.undo_stack());
  const std::size_t n = labels.size();
  std::optional<std::string> redo;
  // The back of the redo stack, shown as a single line however many steps could be redone.
  if (!app.engine.redo_stack().empty()) redo = app.engine.redo_stack().back().label;
  // A click only sets this count. The undo commands wait until the list is drawn and scrolled,
  // because labels and n describe the history before them.
  std::size_t undo_times = 0;
  // The list scrolls within the panel's height, docked or in a window of its
  // own; when the steps change, the current one (the last row) and the redo
  // line under it are scrolled into view.
  constexpr std::string_view kScroll = "history_scroll";
  uitk::Context& ctx = ui.ctx();
  const uitk::Id seen_id = uitk::Id::root(kScroll).with("steps");
  // A step counts as new when either stack's size differs from the last frame's. Comparing sizes
  // leaves the user free to scroll while nothing happens.
  const std::pair<std::size_t, std::size_t> steps{n, app.engine.redo_stack().size()};
  const auto* seen = ctx.data().get_temp<std::pair<std::size_t, std::size_t>>(seen_id);
  // True also when the panel is first shown and nothing is stored, so it opens at the current
  // step.
  const bool changed = !seen || *seen != steps;
  if (changed) ctx.data().insert_temp(seen_id, steps);
  uitk::ScrollAreaOptions options;
  options.max_height = std::max(0.0f, ui.available_size().y);
  std::optional<uitk::Rect> current;
  const uitk::Response area = uitk::scroll_area(ui, kScroll, options, [&](uitk::Ui& inner) {
    for (std::size_t i = 1; i <= n; ++i) {
      const uitk::Response row = uitk::selectable_label(inner, i == n, fmt::format("{}  {}", i, labels[i - 1]));
      // Row i stands for the state after i steps. With n = 5, a click on row 2 undoes 3 steps and
      // keeps the first 2; a click on the last row does nothing, as that state is the current one.
      if (row.clicked() && i < n) undo_times = n - i;
      if (i == n) current = row.rect;
    }
    if (redo) {
      const Color32 color = theme::is_light() ? Color32::from_rgb(68, 70, 76) : Color32::from_rgb(150, 150, 152);
      const uitk::Response line =
          uitk::label_colored(inner, fmt::format(fmt::runtime(panel_texts::kRedoLine), *redo), color);
      // Joined with the current row so that both are scrolled into view; with nothing left to
      // undo, the redo line stands alone.
      current = current ? current->union_with(line.rect) : line.rect;
    }
  });
  if (changed && current) {
    uitk::ScrollState& scroll = ctx.data().get_temp_mut_or_default<uitk::ScrollState>(uitk::Id::root(kScroll));
    // How far the target sticks out past either edge of the view. With a view from 100 to 300 and
    // a target from 310 to 330, below is 30 and the offset grows by 30; a target starting at 80
    // gives above = 20 and the offset shrinks by 20, though not under 0.
    const float below = current->max.y - area.rect.max.y, above = area.rect.min.y - current->min.y;
    if (below > 0 || above > 0) {
      scroll.offset = std::max(0.0f, scroll.offset + (below > 0 ? below : -above));
      // This frame's rows were placed with the old offset, so another frame is needed to show the
      // new one.
      ctx.request_repaint();
    }
  }
  for (std::size_t k = 0; k < undo_times; ++k) (void)app.run_command("edit.undo", json::object());
}

}  // namespace dravelin::ui::panels
