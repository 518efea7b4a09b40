#pragma once
// The MIDI Event List window's body: the notes of the MIDI editor's clip,
// one row each, with a velocity field and a delete button.

#include <string>

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

// "C-2" for pitch 0, "C3" for 60, "G8" for 127: the pitch class's name and
// the octave (pitch / 12 − 2).
std::string note_name(int pitch);

// The body, drawn every frame while the window is open.
void event_list(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
