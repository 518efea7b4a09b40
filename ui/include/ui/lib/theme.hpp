#pragma once
// The theme in effect: the toolkit's style (dark or light visuals) and the
// process-wide light flag that the widgets read when they pick colours.

namespace uitk {
class Context;
}

namespace dravelin::ui::theme {

// Sets the toolkit's visuals for the theme and the light flag.
void apply(uitk::Context& ctx, bool light);
// Whether the light theme is in effect (any thread may read it).
bool is_light() noexcept;

}  // namespace dravelin::ui::theme
