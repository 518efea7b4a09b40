#pragma once
// Style: spacing, text styles and the dark and light visuals with widget visuals per state.
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/shapes.hpp"
#include "uitk/text_types.hpp"

#include <map>
#include <optional>

namespace uitk {

enum class TextStyle : uint8_t { Small, Body, Monospace, Button, Heading };

struct WidgetVisuals {
  Color32 bg_fill;       // filled frames (check boxes, sliders' handles)
  Color32 weak_bg_fill;  // buttons and the like
  Stroke bg_stroke;
  CornerRadius corner_radius{2};
  Stroke fg_stroke;  // text and icons
  float expansion = 0;
  Color32 text_color() const { return fg_stroke.color; }
};

struct Widgets {
  WidgetVisuals noninteractive, inactive, hovered, active, open;
};

struct Selection {
  Color32 bg_fill;
  Stroke stroke;
};

struct Visuals {
  bool dark_mode = true;
  std::optional<Color32> override_text_color;
  std::optional<Color32> weak_text_color;
  float weak_text_factor = 0.6f;
  Widgets widgets;
  Selection selection;
  Stroke focus_stroke;  // the frame around the widget with the keyboard focus
  Color32 hyperlink_color;
  Color32 faint_bg_color, extreme_bg_color, code_bg_color;
  Color32 warn_fg_color, error_fg_color;
  Color32 window_fill, panel_fill;
  Stroke window_stroke;
  CornerRadius window_corner_radius{6};
  CornerRadius menu_corner_radius{6};  // pop-ups: menus, combo lists, context menus
  bool striped = false;
  static Visuals dark();
  static Visuals light();
  Color32 text_color() const { return override_text_color.value_or(widgets.noninteractive.text_color()); }
  Color32 strong_text_color() const { return widgets.active.text_color(); }
  Color32 weak_color() const { return weak_text_color.value_or(text_color().faded(weak_text_factor)); }
};

struct Spacing {
  Vec2 item_spacing{8, 3};
  Vec2 button_padding{4, 1};  // between a button's frame and its caption
  Vec2 window_margin{6, 6};
  float indent = 18;
  Vec2 interact_size{40, 18};  // minimum size of interactive widgets
  float slider_width = 100;
  float combo_width = 100;
  float text_edit_width = 280;
  float icon_width = 14;
  float icon_spacing = 4;
  float scroll_bar_width = 8;
  float menu_margin = 6;
};

struct Style {
  std::map<TextStyle, FontId> text_styles{
      {TextStyle::Small, FontId::proportional(9)},    {TextStyle::Body, FontId::proportional(12.5f)},
      {TextStyle::Monospace, FontId::monospace(12)},  {TextStyle::Button, FontId::proportional(12.5f)},
      {TextStyle::Heading, FontId::proportional(18)},
  };
  Spacing spacing;
  Visuals visuals = Visuals::dark();
  float animation_time = 1.0f / 12.0f;
  bool explanation_tooltips = false;
  FontId font(TextStyle s) const {
    auto it = text_styles.find(s);
    return it == text_styles.end() ? FontId{} : it->second;
  }
  // The visuals of an interactive widget in its state.
  const WidgetVisuals& interact(bool hovered, bool active, bool has_focus) const {
    if (active) return visuals.widgets.active;
    if (hovered || has_focus) return visuals.widgets.hovered;
    return visuals.widgets.inactive;
  }
};

}  // namespace uitk
