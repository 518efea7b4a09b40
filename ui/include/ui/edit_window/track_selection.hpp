#pragma once
// Selecting tracks by clicking a name (the Edit window's track headers, the
// Mix window's strips and the tracks list share one rule), and the tracks the
// automation pass writes in a frame.

#include <cstdint>
#include <set>
#include <span>
#include <utility>
#include <vector>

#include "model/session.hpp"
#include "uitk/input.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// The orders in which the three callers show their tracks, in session order:
// the Edit window's shown tracks (not hidden, no closed folder above), the
// Mix window's strips (not hidden, not Video) and the tracks list (all).
std::vector<std::uint64_t> edit_shown_order(const model::Session& session);
std::vector<std::uint64_t> mix_shown_order(const model::Session& session);
std::vector<std::uint64_t> all_tracks_order(const model::Session& session);

// The selection after a click on `track` over the current selection: Ctrl
// toggles the track, Shift adds the shown range from the nearest selected
// track, a plain click (and a Shift click without an anchor) selects the
// track alone.
std::vector<std::uint64_t> tracks_after_click(std::span<const std::uint64_t> selected, std::uint64_t track,
                                              uitk::Modifiers mods, std::span<const std::uint64_t> shown);

// Sends the selection after the click as `edit.select` through the App's
// command road (failures go to the status line there).
void select_tracks_by_click(App& app, std::uint64_t track, uitk::Modifiers mods,
                            std::span<const std::uint64_t> shown);

// One track the automation pass writes: its id and present volume.
struct AutomationWrite {
  std::uint64_t track = 0;
  float volume_db = 0;
  bool operator==(const AutomationWrite&) const = default;
};

// The tracks written this frame, in session order: Write always; Touch while
// its fader is held; Latch and TouchLatch while held or latched.
std::vector<AutomationWrite> automation_write_targets(std::span<const model::Cow<model::Track>> tracks,
                                                      bool button_held, std::optional<std::uint64_t> touched,
                                                      const std::set<std::uint64_t>& latched);

}  // namespace dravelin::ui::edit_window
