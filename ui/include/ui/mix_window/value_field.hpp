#pragma once
// The small green value texts of the strips (levels, trims, pans) that turn
// into a one-line editor on a click: Enter or leaving the editor hands the
// text to a parser, Escape gives up, Alt-click returns the reset value.

#include <optional>
#include <string_view>
#include <utility>

#include "uitk/color.hpp"
#include "uitk/context.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui::mix_window {

using ValueParser = std::optional<float> (*)(std::string_view);

uitk::Color32 value_color(bool light) noexcept;

// The field in `rect` (allocated by the caller). Returns its response and,
// once, a committed value: the parsed text, or `reset` on an Alt-click.
std::pair<uitk::Response, std::optional<float>> value_field(uitk::Ui& ui, uitk::Rect rect, uitk::Id id,
                                                            std::string_view display_text, float reset,
                                                            std::string_view edit_text, ValueParser parser);

}  // namespace dravelin::ui::mix_window
