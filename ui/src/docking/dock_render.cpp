// The dock tree drawn into rectangles: splits share their length within
// their children's limits and carry a resize handle in the gap; stacks lay
// their entries out by weight with a collapse toggle each and a handle
// between open entries; tab groups hand over to the tab bar.

#include "ui/docking/dock_render.hpp"

#include <algorithm>
#include <cmath>

#include "docking/geometry.hpp"
#include "docking/resize_handle.hpp"
#include "uitk/painter.hpp"
#include "uitk/ui.hpp"

namespace docking {

namespace {

// Draws the dock tree by recursion and measures the room each part of it needs. show_node sends a
// node to the split, stack or tab group code, and show_split calls back into it for its two
// children. node_limits walks the same tree to find how far a split may move, and split_bounds
// turns those limits into a range for the handle. The layout is not edited while drawing: clicks
// and drags are queued in pass.actions, while the widget ids and drop areas gather in the pass as
// well. The path vector names the split being drawn and must be handed back as it was received.
constexpr float kHandleGrabMargin = 3;
constexpr float kHandleKeyStep = 8;

// Infinity and NaN both become 0 here, not kMaxExtent, so a broken limit cannot spread through the
// sums in node_limits.
float cap_extent(float v) { return std::isfinite(v) ? std::clamp(v, 0.0f, kMaxExtent) : 0.0f; }

// The minimum wins over a smaller maximum: least 300 with greatest 200 gives 300 for both. Callers
// can then rely on greatest never being below least.
NodeLimits finish_limits(NodeLimits l) {
  l.least = {cap_extent(l.least.width), cap_extent(l.least.height)};
  l.greatest = {std::max(cap_extent(l.greatest.width), l.least.width),
                std::max(cap_extent(l.greatest.height), l.least.height)};
  return l;
}

bool grants_nothing(const PanelPolicy& p) { return !p.can_move && !p.can_float && !p.can_close && !p.can_share_tabs; }

ResizeHandle dock_handle(const DockPass& pass, uitk::Id id, uitk::Rect rect, ResizeValueRange range, SplitAxis axis) {
  ResizeHandle h;
  h.value_range = range;
  h.id = id;
  h.label = pass.style.resize_label;
  h.rect = rect;
  h.hover_color = h.drag_color = h.focus_color = pass.style.accent_color;
  h.grab_margin = kHandleGrabMargin;
  h.keyboard_step = kHandleKeyStep;
  h.axis = axis;
  return h;
}

void show_split(DockPass& pass, uitk::Ui& ui, const Split& split, uitk::Rect rect, std::vector<bool>& path) {
  if (!split.first || !split.second) return;
  const float gap = pass.style.split_gap;
  // The first split_rect call only finds the available length and the length the stored size asks
  // for. The rectangles that are drawn come from a second call, after that length has been clamped
  // to the children's limits.
  const std::optional<SplitRects> sr = split_rect(rect, split.axis, split.size.kind, split.size.value, gap, 0);
  if (!sr) return;
  const bool horizontal = split.axis == SplitAxis::Horizontal;
  const NodeLimits l1 = node_limits(pass, *split.first), l2 = node_limits(pass, *split.second);
  auto along = [&](DockSize s) { return horizontal ? s.width : s.height; };
  const auto [lo, hi] =
      split_bounds(sr->available, along(l1.least), along(l2.least), along(l1.greatest), along(l2.greatest));
  const float first = std::clamp(sr->first_length, lo, hi);
  // The clamped length is already in layout units, so it goes in as FixedFirst whatever kind the
  // split itself stores.
  const std::optional<SplitRects> fitted = split_rect(rect, split.axis, SizeKind::FixedFirst, first, gap, 0);
  if (!fitted) return;

  // One vector is shared by the whole recursion: false is added for the first child and flipped to
  // true for the second. The pop restores this split's own path, which both the handle id and the
  // ResizeSplit action below need, so the handle must come after it.
  path.push_back(false);
  show_node(pass, ui, *split.first, fitted->first, path);
  path.back() = true;
  show_node(pass, ui, *split.second, fitted->second, path);
  path.pop_back();

  const uitk::Id id = split_handle_id(pass.dock_id, path);
  pass.record_interaction(id);
  const ResizeOutcome moved =
      resize_handle(ui, dock_handle(pass, id, fitted->gap, {fitted->first_length, lo, hi}, split.axis));
  if (moved.delta != 0) {
    // The drag is held to the same range the drawing used, then converted back into the split's
    // own kind of size, so a split keeps its kind when it is resized.
    const float wanted = std::clamp(fitted->first_length + moved.delta, lo, hi);
    if (const std::optional<SplitSize> size =
            split_value_at(*fitted, split.size.kind, split.size.value, wanted - fitted->first_length, 0))
      pass.actions.push_back(Action::ResizeSplit{path, SplitSize{split.size.kind, size->value}});
  }
}

void show_stack(DockPass& pass, uitk::Ui& ui, const Stack& stack, uitk::Rect rect) {
  const std::size_t n = stack.entries.size();
  if (n == 0) return;
  const DockStyle& st = pass.style;
  const float total_h = rect.height();
  // Headers shrink evenly once they no longer fit: four entries in a height of 80 get 20 each
  // rather than 26.
  const float header_h = std::min(st.tab_bar_height, total_h / static_cast<float>(n));
  const float space = std::max(total_h - std::min(static_cast<float>(n) * st.tab_bar_height, total_h), 0.0f);
  // The floor of 1 keeps an open entry's weight above zero, so total_weight is zero only when no
  // entry is open.
  auto weight = [&](const StackEntry& e) { return std::max(e.height.value_or(st.stack_entry_height), 1.0f); };
  double total_weight = 0;
  for (const StackEntry& e : stack.entries)
    if (e.open) total_weight += weight(e);

  struct Boundary {
    std::size_t entry;
    uitk::Rect band;
  };
  std::vector<Boundary> boundaries;
  float y = rect.min.y;
  for (std::size_t i = 0; i < n; ++i) {
    const StackEntry& e = stack.entries[i];
    // Open entries share the space left under the headers by weight. With two entries in a height
    // of 196 and headers of 26, the space is 144, and weights 96 and 192 give bodies of 48 and 96.
    const float body =
        e.open && total_weight > 0 ? static_cast<float>(weight(e) * static_cast<double>(space) / total_weight) : 0.0f;
    // Capping at the bottom edge keeps rounding in the running sum from pushing the last entry out
    // of the stack.
    const float end = std::min(y + header_h + body, rect.max.y);
    const float header_bottom = std::min(end, y + header_h);
    const uitk::Rect header{{rect.min.x, y}, {rect.max.x, header_bottom}};
    const uitk::Rect entry{{rect.min.x, y}, {rect.max.x, end}};
    // The header doubles as the panel's tab, with the open state shown as selected. The whole
    // entry goes along as the area from which a drag takes its starting rectangle.
    show_tab(pass, ui, e.panel, header, e.open, entry);

    // The collapse toggle over the header's right end.
    const uitk::Rect toggle{{std::max(rect.max.x - 18, rect.min.x), y}, {rect.max.x, header_bottom}};
    const uitk::Id toggle_id = dock_widget_id(pass.dock_id, "collapse", e.panel);
    pass.record_interaction(toggle_id);
    uitk::Response r = ui.interact(toggle, toggle_id, uitk::Sense::click_only());
    ui.painter().text(toggle.center(), uitk::Align::Center, uitk::Align::Center, e.open ? "\u2212" : "+", st.tab_font,
                      st.text_color);
    uitk::WidgetInfo info{uitk::WidgetType::Checkbox, r.enabled, pass.panel_title(e.panel), e.open, {}, {}};
    ui.widget_info(r, info);
    if (r.clicked()) pass.actions.push_back(Action::SetStackOpen{e.panel, !e.open});

    if (e.open) show_panel_body(pass, ui, e.panel, {{rect.min.x, header_bottom}, {rect.max.x, end}});
    // Each entry is its own drop area with one tab, so a panel can be dropped next to a single
    // entry of the stack.
    pass.group_areas.push_back(
        GroupArea{{{e.panel, header}}, entry, header, true, pass.panel_policy_of(e.panel).can_share_tabs, e.panel});
    // The band reaches one unit to either side of the body's end. Handles are made only after the
    // loop, when every entry has its place.
    if (space > 0 && e.open)
      boundaries.push_back(
          {i, {{rect.min.x, std::max(end - 1, rect.min.y)}, {rect.max.x, std::min(end + 1, rect.max.y)}}});
    y = end;
  }

  // With no open entry there is nothing to resize, and the division below would be by zero.
  if (!(total_weight > 0)) return;
  // k is the length that one unit of weight takes up on screen, used below to go from weights to
  // heights and back.
  const double k = static_cast<double>(space) / total_weight;
  for (const Boundary& b : boundaries) {
    // Collapsed entries have no body to resize, so the handle pairs this entry with the next open
    // one further down. The last open entry finds no partner and gets no handle.
    std::size_t lower = b.entry + 1;
    while (lower < n && !stack.entries[lower].open) ++lower;
    if (lower >= n) continue;
    const StackEntry& up = stack.entries[b.entry];
    const StackEntry& down = stack.entries[lower];
    const double wu = weight(up), wl = weight(down);
    const float both = static_cast<float>(k * (wu + wl));
    const PanelLimits lu = pass.panel_limits(up.panel), ll = pass.panel_limits(down.panel);
    // The style's stack_entry_height is a floor under the panel's own minimum, as in node_limits.
    // The maximum is raised to that floor so the two cannot cross.
    const float least_u = std::max(lu.min_height, st.stack_entry_height);
    const float least_l = std::max(ll.min_height, st.stack_entry_height);
    const auto [lo, hi] =
        split_bounds(both, least_u, least_l, std::max(lu.max_height, least_u), std::max(ll.max_height, least_l));
    const float upper_h = static_cast<float>(k * wu);
    const uitk::Id id = dock_widget_id(pass.dock_id, "stack-resize", up.panel);
    pass.record_interaction(id);
    const ResizeOutcome moved =
        resize_handle(ui, dock_handle(pass, id, b.band, {upper_h, lo, hi}, SplitAxis::Vertical));
    if (moved.delta != 0 && k > 0) {
      const double wanted = std::clamp(static_cast<double>(upper_h) + moved.delta, static_cast<double>(lo),
                                       static_cast<double>(std::max(lo, hi)));
      const double sum = wu + wl;
      // Only the two neighbours trade weight; their sum stays the same, so the other entries keep
      // their heights. With k = 2 and weights 96 and 192, a drag of 20 within the limits moves the
      // upper body from 192 to 212, giving weights 106 and 182. The clamp keeps the upper weight
      // between 1 and kMaxExtent and leaves the lower one at least 1 where the sum allows it.
      const double new_w =
          std::clamp(wu + (wanted - upper_h) / k, std::max(sum - kMaxExtent, 1.0),
                     std::max(std::min(sum - 1, static_cast<double>(kMaxExtent)), std::max(sum - kMaxExtent, 1.0)));
      // Both actions belong together: applying one alone would change the total weight and so
      // resize the whole stack.
      pass.actions.push_back(Action::ResizeStack{up.panel, static_cast<float>(new_w)});
      pass.actions.push_back(Action::ResizeStack{down.panel, static_cast<float>(sum - new_w)});
    }
  }
}

}  // namespace

// Ids are kept once each in the order they were met. When the list is full, further ids are
// dropped silently, and the widget itself still works.
void DockPass::record_interaction(uitk::Id id) {
  if (interaction_ids.size() >= kMaxInteractionIds) return;
  if (std::ranges::find(interaction_ids, id) != interaction_ids.end()) return;
  interaction_ids.push_back(id);
}

std::string DockPass::panel_title(Panel p) const { return title ? title(p) : std::string(panel_name(p)); }
PanelPolicy DockPass::panel_policy_of(Panel p) const { return policy ? policy(p) : PanelPolicy{}; }
PanelLimits DockPass::panel_limits(Panel p) const { return limits ? limits(p) : PanelLimits{}; }
// The viewer may replace the label and is given the plain title to build on; without a viewer
// callback the title is used as it is.
std::string DockPass::tab_label(Panel p) const {
  std::string t = panel_title(p);
  return viewer.tab_label ? viewer.tab_label(p, t) : t;
}
std::string DockPass::menu_text(Panel p, std::string_view text) const {
  return viewer.menu_text ? viewer.menu_text(p, text) : std::string(text);
}

// The text separates the widgets of one panel, such as its tab and its body. The id depends on the
// panel and not on its position, so it stays the same when the panel moves within the dock.
uitk::Id dock_widget_id(uitk::Id dock_id, std::string_view text, Panel panel) {
  return dock_id.with(text).with(static_cast<std::uint64_t>(panel));
}

// Mixes in the depth and then one step per level, so the second child of the root's first child
// hashes 2, 0, 1. The id names a place in the tree, not the panels found there.
uitk::Id split_handle_id(uitk::Id dock_id, const std::vector<bool>& path) {
  uitk::Id id = dock_id.with("split").with(static_cast<std::uint64_t>(path.size()));
  for (bool second : path) id = id.with(static_cast<std::uint64_t>(second ? 1 : 0));
  return id;
}

// Returns the range for the first side's length, lowest first, as std::clamp needs. Minimums that
// do not fit are scaled down together: 200 and 400 in 300 become 100 and 200, which leaves the
// single position 100.
std::pair<float, float> split_bounds(float available, float least1, float least2, float greatest1, float greatest2) {
  const float a_len = available;
  const float f = a_len >= least1 + least2 ? 1.0f : a_len / std::max(least1 + least2, 1.0f);
  const float a = std::min(least1 * f, a_len);
  const float c = std::min(std::max(a_len - least2 * f, a), a_len);
  // The maximums narrow the range if they can: 1000 with minimums 140 and 300 and maximums 520 and
  // 800 gives 200 to 520. If both sides at their maximum cannot fill the length, say 300 and 300,
  // the maximums are ignored and the range is 140 to 700.
  const float b = std::max(a, a_len - greatest2);
  const float d = std::min(c, greatest1);
  if (d >= b) return {b, d};
  return {a, c};
}

NodeLimits tab_group_limits(const DockPass& pass, std::span<const Panel> panels) {
  const DockStyle& st = pass.style;
  NodeLimits l{{st.stack_entry_height, st.stack_entry_height}, {kMaxExtent, kMaxExtent}};
  // Every panel of the group counts, hidden tabs included, so switching tabs does not change the
  // limits: the largest minimum and the smallest maximum apply.
  for (Panel p : panels) {
    const PanelLimits pl = pass.panel_limits(p);
    l.least.width = std::max(l.least.width, pl.min_width);
    l.least.height = std::max(l.least.height, pl.min_height);
    l.greatest.width = std::min(l.greatest.width, pl.max_width);
    l.greatest.height = std::min(l.greatest.height, pl.max_height);
  }
  // A lone panel with no permissions is drawn without a tab bar by show_tab_header, so no height
  // is added for one. This test and the one there have to stay in step.
  if (!(panels.size() == 1 && grants_nothing(pass.panel_policy_of(panels[0])))) {
    l.least.height += st.tab_bar_height;
    l.greatest.height += st.tab_bar_height;
  }
  return finish_limits(l);
}

NodeLimits node_limits(const DockPass& pass, const Node& node) {
  const DockStyle& st = pass.style;
  if (const Tabs* tabs = node.as_tabs()) return tab_group_limits(pass, tabs->panels);
  if (const Stack* stack = node.as_stack()) {
    if (stack->entries.empty()) return finish_limits({{0, 0}, {kMaxExtent, kMaxExtent}});
    NodeLimits l{{st.stack_entry_height, 0}, {kMaxExtent, kMaxExtent}};
    for (const StackEntry& e : stack->entries) {
      const PanelLimits pl = pass.panel_limits(e.panel);
      l.least.width = std::max(l.least.width, pl.min_width);
      // Collapsed entries need only their header. The greatest height stays at kMaxExtent, since
      // panel height maximums are not applied to a stack as a whole.
      l.least.height += st.tab_bar_height + (e.open ? std::max(pl.min_height, st.stack_entry_height) : 0.0f);
      l.greatest.width = std::min(l.greatest.width, pl.max_width);
    }
    return finish_limits(l);
  }
  // A node that is neither tabs nor a stack is taken to be a split, so a new kind of node has to
  // be handled above this line.
  const Split& split = *node.as_split();
  if (!split.first || !split.second) return finish_limits({});
  const NodeLimits a = node_limits(pass, *split.first), b = node_limits(pass, *split.second);
  const float gap = st.split_gap;
  NodeLimits l;
  // Along the axis the children's limits add up with the gap; across it the stricter child
  // decides. Least widths of 140 and 300 with a gap of 4 need 444 side by side, but only 300 when
  // stacked.
  if (split.axis == SplitAxis::Horizontal) {
    l.least = {a.least.width + b.least.width + gap, std::max(a.least.height, b.least.height)};
    l.greatest = {a.greatest.width + b.greatest.width + gap, std::min(a.greatest.height, b.greatest.height)};
  } else {
    l.least = {std::max(a.least.width, b.least.width), a.least.height + b.least.height + gap};
    l.greatest = {std::min(a.greatest.width, b.greatest.width), a.greatest.height + b.greatest.height + gap};
  }
  return finish_limits(l);
}

void show_node(DockPass& pass, uitk::Ui& ui, const Node& node, uitk::Rect rect, std::vector<bool>& path) {
  // Stops the recursion for a node that has no usable room: nothing below it is drawn, and it adds
  // no drop area or widget id.
  if (!valid_rect(rect)) return;
  if (const Split* split = node.as_split()) {
    show_split(pass, ui, *split, rect, path);
  } else if (const Tabs* tabs = node.as_tabs()) {
    show_tab_header(pass, ui, tabs->panels, tabs->active, rect, false);
  } else if (const Stack* stack = node.as_stack()) {
    show_stack(pass, ui, *stack, rect);
  }
}

}  // namespace docking
