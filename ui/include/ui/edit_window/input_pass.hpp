#pragma once
// The gesture in progress on the timeline, carried on once per frame
// whatever lane it started on: while a button is held it follows the pointer
// (the range selection, the scrub position, automatic scrolling, the moved
// clips' target track and offset, trim edges, fades, pencil points); on the
// first frame without a held button it is taken out of the App and commits.

#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// Merge-key prefix of a pencil stroke's points: "pencil:{track}:{stroke}".
inline constexpr char kPencilMergeKey[] = "pencil:{}:{}";

// Updates or commits the App's gesture (never the Mix window's fader drag).
void continue_gesture(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::edit_window
