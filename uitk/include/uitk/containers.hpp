#pragma once
// Containers: areas, windows, panels, popups and menus, combo boxes, hover texts, modals and grids.
#include "uitk/ui.hpp"

#include <functional>
#include <span>
#include <optional>
#include <string>
#include <string_view>

namespace uitk {

// ---- areas: a floating region on a layer of its own, remembered position
struct AreaOptions {
  Order order = Order::Foreground;
  std::optional<Vec2> fixed_pos;  // not movable, always here
  Vec2 default_pos{40, 40};
  bool movable = true;
};
Response area(Context& ctx, std::string_view id_salt, const AreaOptions& options, const std::function<void(Ui&)>& add);

// ---- windows
enum class Anchor : uint8_t { None, LeftTop, RightTop, LeftBottom, RightBottom, Center };
struct WindowOptions {
  std::string title;
  std::string id_salt;   // the persistent id's source; empty: the title
  bool* open = nullptr;  // the close button sets it to false; a false value hides the window
  Vec2 default_pos{60, 60};
  Vec2 default_size{320, 200};
  Vec2 min_size{120, 60};
  bool resizable = true;
  bool collapsible = true;
  Anchor anchor = Anchor::None;
  Vec2 anchor_offset;
};
// The window's response, or nothing when it is closed.
std::optional<Response> window(Context& ctx, const WindowOptions& options, const std::function<void(Ui&)>& add);
// Forgets where every window was and how large: each opens at its default place and size again.
void forget_window_areas(Context& ctx);

// ---- panels along the screen's edges, then the central panel in what is left
Response top_panel(Context& ctx, std::string_view id_salt, float height, const std::function<void(Ui&)>& add);
Response bottom_panel(Context& ctx, std::string_view id_salt, float height, const std::function<void(Ui&)>& add);
Response side_panel_left(Context& ctx, std::string_view id_salt, float width, const std::function<void(Ui&)>& add);
Response central_panel(Context& ctx, const std::function<void(Ui&)>& add);
// The screen less this frame's panels.
Rect available_rect(Context& ctx);

// ---- popups and menus: at most one chain of open popups (a menu and its submenus)
void open_popup(Context& ctx, Id id);
void close_popups(Context& ctx);
bool is_popup_open(Context& ctx, Id id);
// Whether any popup or menu is open.
bool any_popup_open(Context& ctx);
// Opens the popup, or closes it when it is open (a button that opens a menu
// and closes it on a second click).
void toggle_popup(Context& ctx, Id id);
// Shows the popup below the widget while it is open; a press outside closes it.
void popup_below_widget(Ui& ui, Id popup_id, const Response& widget, const std::function<void(Ui&)>& add);
// A menu opened by a secondary click on the widget, at the pointer.
bool context_menu(Ui& ui, const Response& widget, const std::function<void(Ui&)>& add);
void menu_bar(Ui& ui, const std::function<void(Ui&)>& add);
// A button that opens a menu below it. In a menu it is a row with an arrow
// that opens a submenu on hover, beside the menu (at its left when the
// screen ends at its right).
bool menu_button(Ui& ui, std::string_view text, const std::function<void(Ui&)>& add);
// Closes the open menus from inside one.
inline void close_menu(Ui& ui) { close_popups(ui.ctx()); }
// A menu entry: a row as wide as the menu that, clicked, closes the open
// menus and answers true.
bool menu_entry(Ui& ui, std::string_view text);
// A menu row: the menu's whole width, highlighted under the pointer, with a
// column for a check mark at its left (the mark drawn when `checked`) and an
// arrow at its right when it opens a submenu.
Response menu_row(Ui& ui, std::string_view text, bool checked, bool submenu, bool highlighted = false);
// The width of a menu row's check-mark column.
float menu_check_column(const Style& style);

// ---- combo boxes
bool combo_box(Ui& ui, std::string_view id_salt, std::string_view selected_text, const std::function<void(Ui&)>& add);
Response selectable_value_impl(Ui& ui, bool selected, std::string_view text);
template <class T>
Response selectable_value(Ui& ui, T& current, T value, std::string_view text) {
  Response r = selectable_value_impl(ui, current == value, text);
  if (r.clicked() && !(current == value)) {
    current = value;
    r.mark_changed();
  }
  if (r.clicked()) close_popups(ui.ctx());
  return r;
}

// ---- hover texts
void hover_text(Ui& ui, const Response& widget, std::string_view text);

// ---- modals: a screen dimmed by black at `backdrop_alpha` that takes every click, and the dialog above it,
// centred on the screen and moved by `offset` (its top kept on the screen)
Response modal(Context& ctx, std::string_view id_salt, const std::function<void(Ui&)>& add, Vec2 offset = {},
               uint8_t backdrop_alpha = 128);

// ---- grids: cells in columns as wide as their widest cell of the last frame; each cell stacks its widgets
// from its top; striped grids shade every second row behind it
class Grid {
 public:
  Grid(Ui& ui, std::string_view id_salt, bool striped = false);
  ~Grid();
  void cell(const std::function<void(Ui&)>& add);
  void end_row();
  // Columns at least this wide, whatever the cells laid out this frame
  // need: a grid that builds only the rows in view keeps the widths of all
  // its rows while it scrolls. Call before the first cell.
  void min_widths(std::span<const float> widths);

 private:
  Ui* ui_;
  Id id_;
  bool striped_;
  std::vector<float> widths_, prev_;
  std::vector<float> rows_, prev_rows_;  // row heights, for the stripes
  size_t col_ = 0, row_ = 0;
  Vec2 origin_;
  float row_h_ = 0, y_ = 0;
};

}  // namespace uitk
