#pragma once
// Drawing one window's dock tree in one frame: splits with their resize
// handles, tab groups with their tab bars and panel menus, stacks of
// collapsible entries, panel bodies, and the drop target that says where a
// dragged panel would land. Drawing never changes the layout: every gesture
// becomes an `Action` in the frame's `DockPass`, applied after drawing.

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "docking/style.hpp"
#include "ui/docking/dock.hpp"
#include "uitk/context.hpp"
#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace docking {

// Least and greatest size of a panel's body.
struct PanelLimits {
  float min_width = 0, min_height = 0;
  float max_width = kMaxExtent, max_height = kMaxExtent;
  bool operator==(const PanelLimits&) const = default;
};

// A size: width and height.
struct DockSize {
  float width = 0, height = 0;
  bool operator==(const DockSize&) const = default;
};
struct NodeLimits {
  DockSize least;
  DockSize greatest;
  bool operator==(const NodeLimits&) const = default;
};

// What the window draws inside its panels and the texts of its tabs and
// menus. Unset members take the plain behaviour: the title as tab label,
// the style's menu texts, no menu or header extras, an empty body.
struct PanelViewer {
  std::function<void(Panel, uitk::Ui&)> body;
  std::function<std::string(Panel, std::string_view title)> tab_label;
  std::function<std::string(Panel, std::string_view text)> menu_text;
  std::function<void(Panel, uitk::Ui&)> menu_extras;
  std::function<float(std::span<const Panel>, Panel active, bool floating)> header_extras_width;
  std::function<void(std::span<const Panel>, Panel active, bool floating, uitk::Ui&)> header_extras;
};

// A place a dragged panel can be dropped on: a tab group, a stack entry or
// the header-less document view.
struct GroupArea {
  std::vector<std::pair<Panel, uitk::Rect>> tabs;
  uitk::Rect rect;
  std::optional<uitk::Rect> header;
  bool docked = true;
  bool can_share_tabs = false;
  Panel panel = Panel::canvas;
};

// Where a dragged panel would land and what previews it.
struct DropTarget {
  std::optional<uitk::Rect> marker;
  uitk::Rect highlight;
  Placement placement;
  Panel anchor = Panel::canvas;
  bool operator==(const DropTarget&) const = default;
};

inline constexpr std::size_t kMaxInteractionIds = 32767;

// The state of drawing one dock area in one frame.
struct DockPass {
  uitk::Id dock_id;
  DockStyle style;
  std::function<std::string(Panel)> title;
  std::function<PanelPolicy(Panel)> policy;
  std::function<PanelLimits(Panel)> limits;
  PanelViewer viewer;
  const Layout* layout = nullptr;

  std::vector<GroupArea> group_areas;
  std::vector<uitk::Id> interaction_ids;
  std::vector<Action> actions;

  // Adds a widget id once, up to the cap.
  void record_interaction(uitk::Id id);
  std::string panel_title(Panel p) const;
  PanelPolicy panel_policy_of(Panel p) const;
  PanelLimits panel_limits(Panel p) const;
  std::string tab_label(Panel p) const;
  std::string menu_text(Panel p, std::string_view text) const;
};

// Widget ids: the dock id joined with a text and a value.
uitk::Id dock_widget_id(uitk::Id dock_id, std::string_view text, Panel panel);
uitk::Id split_handle_id(uitk::Id dock_id, const std::vector<bool>& path);

void show_node(DockPass& pass, uitk::Ui& ui, const Node& node, uitk::Rect rect, std::vector<bool>& path);
NodeLimits node_limits(const DockPass& pass, const Node& node);
// The limits of a tab group of these panels (a floating group too).
NodeLimits tab_group_limits(const DockPass& pass, std::span<const Panel> panels);

void show_tab_header(DockPass& pass, uitk::Ui& ui, std::span<const Panel> panels, std::size_t active, uitk::Rect rect,
                     bool floating);
uitk::Response show_tab(DockPass& pass, uitk::Ui& ui, Panel panel, uitk::Rect tab, bool selected, uitk::Rect area);
void show_panel_body(DockPass& pass, uitk::Ui& ui, Panel panel, uitk::Rect rect);
uitk::Response panel_menu_entry(DockPass& pass, uitk::Ui& ui, Panel panel);

// Draws `content` in the area, inside a scroll area over a content of at
// least the minimum when the area is smaller.
void minimum_body(uitk::Ui& ui, float least_width, float least_height, const std::function<void(uitk::Ui&)>& content);

// Pure: where the dragged panel lands for a pointer position.
std::optional<DropTarget> drop_target(Panel dragged, std::span<const GroupArea> areas, float x, float y);

// Bounds of the first child's length of a split (or of the upper body of
// two stack entries) from both children's least and greatest lengths.
std::pair<float, float> split_bounds(float available, float least1, float least2, float greatest1, float greatest2);

}  // namespace docking
