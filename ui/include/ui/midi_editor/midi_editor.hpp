#pragma once
// The MIDI editor: the body of the `midi` dock panel. A piano roll of the
// shown clip (keyboard column, 128 pitch rows over the clip's length, a
// velocity lane) under a header with the title, a status text and four edit
// buttons; every change goes to the engine as a command.

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::midi_editor {

// Draws the editor over the region's whole available size and handles its
// input for this frame.
void show(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::midi_editor
