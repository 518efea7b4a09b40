#pragma once
// The drawing pass of one frame of the main window, after the frame update.

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {

struct App;

// Lays the frame out over the whole window through `App::draw`.
void draw(App& app, uitk::Context& ctx);

// Whether the widget with the keyboard focus is a text field: only then do
// the keys belong to it rather than to the shortcuts.
bool text_field_focused(const uitk::Context& ctx);

}  // namespace dravelin::ui
