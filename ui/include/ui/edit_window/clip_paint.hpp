#pragma once
// Paints one clip of a lane: body and name bar, waveform or MIDI notes, the
// earlier clip's waveform and fade-out inside an overlap, gain line and
// badge, fade curves and handles, rating, sync point, time stamp, effects
// mark, overlap shadows and lock mark. Which parts show depends on the view
// switches, the lane's height and the clip's width on screen. It only paints.

#include <optional>

#include "model/session.hpp"
#include "ui/edit_window/gesture.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/painter.hpp"

namespace dravelin::ui::edit_window {

// What the clip painter reads of the App and the toolkit.
struct ClipPaintContext {
  bool light = false;
  const std::optional<Gesture>* gesture = nullptr;  // the drag in progress, if any
  std::optional<uitk::Vec2> pointer;                // the pointer position
  float display_scale = 1;                          // physical pixels per point
};

// The clip is selected by id, or as a whole by the time selection on a
// selected track.
bool clip_selected(const model::Session& session, const model::Track& track, const model::Clip& clip);

// `playlist` is the playlist the clip is painted from (the active one, or a
// playlist lane's): the earlier clip of an overlap and the overlap shadows
// are taken from it.
void paint_clip(uitk::Painter& painter, const ClipPaintContext& ctx, const model::Session& session,
                const model::Track& track, const model::Playlist& playlist, const model::Clip& clip, const Box& canvas,
                const Box& lane, bool dimmed);

}  // namespace dravelin::ui::edit_window
