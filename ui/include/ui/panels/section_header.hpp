#pragma once
// The band that heads a section of a side panel ("TRACKS", "GROUPS", ...).

#include <string_view>

#include "uitk/geometry.hpp"

namespace uitk {
class Ui;
}

namespace dravelin::ui::panels {

inline constexpr float kSectionHeaderHeight = 22.0f;

// A band of the available width, 22 high, in the header colours of the
// theme with the title 8 points in and an edge line along its bottom; its
// rectangle.
uitk::Rect section_header(uitk::Ui& ui, std::string_view title);

}  // namespace dravelin::ui::panels
