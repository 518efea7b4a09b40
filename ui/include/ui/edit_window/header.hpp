#pragma once
// One track header of the Edit window, drawn and operated each frame: the
// options dot or folder toggle, the automation-lane toggle, the name with
// its selection, rename, context menu and reorder drag, the playlists
// button, the record, input, solo and mute buttons, the view, voice,
// automation-mode, freeze, timebase and elastic or instrument buttons, the
// level meter and the height edge. Every change is a command.

#include <cstdint>
#include <string>
#include <string_view>

#include "model/track.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/color.hpp"
#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
struct MeterState;
}  // namespace dravelin::ui

namespace dravelin::ui::edit_window {

// Draws the header of `track` in `header` (136 points wide, as tall as the
// row) and handles its clicks and drags. `header_color` is the background
// the row painted under it.
void show_track_header(App& app, uitk::Ui& ui, const model::Track& track, const Box& header, bool selected,
                       uitk::Color32 header_color);

// A labelled button face over `rect`: the text centred in bold at 10 points,
// with a small down arrow at the right when `arrow`. The rectangle's click
// response.
uitk::Response selector_button(uitk::Ui& ui, const Box& rect, uitk::Id id, std::string_view text, uitk::Color32 color,
                               bool arrow);

// The text a view is shown by: an automation parameter's display label, any
// other view as it stands.
std::string view_label(std::string_view view);

// The meter at the header's right edge: background, clip box, the bars'
// zones lit by the reading and the held peaks.
void paint_header_meter(uitk::Painter& painter, const Box& header, const MeterState& reading, std::size_t channels,
                        bool light);

}  // namespace dravelin::ui::edit_window
