#pragma once
// The strip's record-enable button: a face with a red dot, white on a red
// face while armed.

#include <string_view>

#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

enum class RecordLook : unsigned char { Normal, Hovered, Pressed, Armed };
// The face fill of a look in a theme.
uitk::Color32 record_fill(RecordLook look, bool light) noexcept;

// Allocates `size` (nothing for a size that is not finite, not positive or
// above 4096) and draws the button; the caller acts on a click.
uitk::Response record_button(uitk::Ui& ui, uitk::Vec2 size, bool armed, std::string_view hover_text);

}  // namespace dravelin::ui::mix_window
