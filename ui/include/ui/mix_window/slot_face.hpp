#pragma once
// The face shared by a strip's slots (inserts, the instrument, sends): a
// raised face, a small mark at the left, an engraved divider, the slot's
// name and, for sends, a thin level bar at the right. Paints only.

#include <string_view>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

struct SlotMark {
  enum class Kind : unsigned char { Dot, Letter, Arrow };
  Kind kind = Kind::Dot;
  char letter = 'a';  // for Letter
  static constexpr SlotMark dot() { return {Kind::Dot, 'a'}; }
  static constexpr SlotMark arrow() { return {Kind::Arrow, 'a'}; }
  static constexpr SlotMark of_letter(char c) { return {Kind::Letter, c}; }
};

// Narrower slots show only their face and mark.
inline constexpr float kSlotDetailWidth = 30.0f;

// The dot's colour for a text colour: 0.35 of it and 0.65 of the theme's dim
// grey, alpha included.
uitk::Color32 slot_dot_color(uitk::Color32 text, bool light) noexcept;

void paint_slot(uitk::Painter& painter, uitk::Rect rect, uitk::Color32 top, uitk::Color32 bottom, SlotMark mark,
                std::string_view name, float fraction, uitk::Color32 text_color, bool level_bar);
void paint_slot_mark(uitk::Painter& painter, uitk::Rect rect, SlotMark mark, uitk::Color32 color);
void paint_slot_divider(uitk::Painter& painter, uitk::Color32 color, float x, float top, float bottom);

}  // namespace dravelin::ui::mix_window
