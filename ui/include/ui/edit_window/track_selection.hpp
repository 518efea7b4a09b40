#pragma once
// Selecting tracks by clicking a name (the Edit window's track headers, the
// Mix window's strips and the tracks list share one rule), and the tracks the
// automation pass writes in a frame.

#include <cstdint>
#include <set>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "model/session.hpp"
#include "uitk/input.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// The shown orders of the Mix window's strips (not hidden, not Video) and of
// the tracks list (all tracks), in session order; the Edit window's is
// `edit_shown_tracks`.
std::vector<std::uint64_t> mix_shown_order(const model::Session& session);
std::vector<std::uint64_t> all_tracks_order(const model::Session& session);

// Sends the selection after a click on a track's name as `edit.select`
// through the App's command road (failures go to the status line there):
// Ctrl toggles the track, Shift adds the range in `shown` from the nearest
// selected track, a plain click selects the track alone.
void select_tracks_by_click(App& app, std::uint64_t track, uitk::Modifiers mods, std::span<const std::uint64_t> shown);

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
