#pragma once
// Pointer editing on one track lane of the timeline: the cursor for the
// tool and what lies under the pointer, the clip context menu, sources
// dropped from the clip list, the gestures a drag starts (kept in the App
// and carried on by the input pass), the clip gain fader, and what a click
// or double-click does with each tool. Every change is an engine command.

#include <cstdint>
#include <optional>

#include "model/session.hpp"
#include "ui/edit_window/spot.hpp"
#include "ui/edit_window/timeline.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// Called once per lane per frame after the lane's clips are painted; `lane`
// is the lane's rectangle and `canvas` the timeline canvas (its left edge is
// the timeline origin).
void lane_pointer(App& app, uitk::Ui& area, const model::Track& track, const Box& lane, const Box& canvas);

// A move, trim or placement: in Spot mode it becomes the App's Spot dialog,
// otherwise its command runs at once through the App's command road.
void place_request(App& app, SpotDialog request);

// A new MIDI clip drawn from `a` to `b` on a track: `midi.new_clip` over the
// range `new_clip_range` gives, then the new clip selected.
void new_midi_clip_at(App& app, std::uint64_t track, std::int64_t a, std::int64_t b);

// The source dragged from the clip list, while one is: the panel sets it when
// one of its source rows starts to be dragged; the lane it is released over
// places it, and the input pass forgets it once no button is held.
void set_dragged_source(uitk::Context& ctx, std::uint64_t source);
std::optional<std::uint64_t> dragged_source(uitk::Context& ctx);
void clear_dragged_source(uitk::Context& ctx);

}  // namespace dravelin::ui::edit_window
