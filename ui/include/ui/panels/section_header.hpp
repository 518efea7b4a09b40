#pragma once
// The band that heads a section of a side panel ("TRACKS", "GROUPS", ...)
// and the gutter thumb beside a panel's scrolling list.

#include <functional>
#include <string_view>

#include "uitk/geometry.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::panels {

inline constexpr float kSectionHeaderHeight = 22.0f;

// A band of the available width, 22 high, in the header colours of the
// theme with the title 8 points in and an edge line along its bottom; its
// rectangle.
uitk::Rect section_header(uitk::Ui& ui, std::string_view title);

// The slim thumb of one vertical scroll area (`scroll_id` its id text,
// `inner` its viewport this frame) in a gutter beside it: drawn and
// operated (drag to scroll, click above or below to move a viewport); the
// offset takes effect on the next frame. Nothing while everything fits.
void scroll_gutter(uitk::Ui& ui, const uitk::Rect& gutter, std::string_view scroll_id, const uitk::Rect& inner);

// True in the frame the text field `field` (its response `r`) gives up the
// keyboard focus it had: Enter, Tab or a click elsewhere.
bool field_left_focus(uitk::Ui& ui, uitk::Id field, const uitk::Response& r);

}  // namespace dravelin::ui::panels

namespace dravelin::ui::widgets {

// A collapsible section of a side panel as its body draws it.
struct Section {
  std::string_view id;     // the text of its scroll area's persistent id
  bool scroll = false;     // the content scrolls inside the frame
  float max_height = 240;  // the scroll area's largest height
  std::function<void(uitk::Ui&)> body;
};

inline constexpr float kSectionFrameMargin = 6.0f;
inline constexpr float kSectionFrameRadius = 4.0f;

// The section's content boxed in a frame across the available width, inside
// a vertical scroll area when the section asks for scrolling; the frame's
// rectangle.
uitk::Rect section_frame(const Section& section, uitk::Ui& ui);

}  // namespace dravelin::ui::widgets

namespace dravelin::ui::panels {

// The body of a side panel's collapsible section: its frame.
void section_body(const widgets::Section& section, uitk::Ui& ui);

}  // namespace dravelin::ui::panels
