#pragma once
// Where a click puts the insertion point, and where a dropped source lands.

#include <cstdint>

#include "model/session.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// Sets the insertion point at `position` on a track through the App's
// command road: snapped to the grid when snapping is on, the selection
// extended to it with `extend` (Shift). When the session changed, the frame
// is drawn again so that the new point shows at once.
void set_insertion_point(App& app, uitk::Context& ctx, std::uint64_t track, std::int64_t position, bool extend);

// A dropped source's position: snapped to the nearest grid line in the grid
// modes unless Ctrl is held, and in the other modes only while it is.
std::int64_t drop_position(const model::Session& session, std::int64_t p, bool command);

}  // namespace dravelin::ui::edit_window
