#pragma once
// The video lane of the Edit window: a film strip of thumbnails along every
// Video clip of a Video track's row, or a message where there is no picture.

#include <cstdint>

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct EditState;
struct Session;
struct Track;
}  // namespace dravelin::model

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::video_track {

// The video sync offset in samples: the edit state's "video.sync_offset"
// value when present and finite, else 0.
double sync_offset(const model::EditState& edit) noexcept;

// Thumbnail height in pixels for a picture band `band` points high:
// multiples of 16 between 16 and 256.
std::uint32_t thumb_height(float pixels_per_point, float band) noexcept;

// Paints the lane of `track` inside `row`; `canvas` is the timeline canvas,
// whose left edge is where the zoom's scroll sample sits.
void show_lane(App& app, const uitk::Painter& painter, const model::Session& session, const model::Track& track,
               uitk::Rect canvas, uitk::Rect row);

}  // namespace dravelin::ui::video_track
