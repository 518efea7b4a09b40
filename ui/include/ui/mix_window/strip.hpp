#pragma once
// The Mix window: one channel strip per shown track, the row that lays the
// strips side by side, the body of the canvas panel that holds the row, and
// the separate native window the Mix dock area can move into.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::playback {
struct MeterSnapshot;
}
namespace dravelin::model {
struct Session;
}
namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::mix_window {

// The widget id of the strip row's empty area after the last strip.
inline constexpr std::string_view kPastStripsId = "past_strips";
// The separate window's title pattern, its size and smallest size.
inline constexpr std::string_view kSeparateTitle = "{}  \u2014  Mix";
inline constexpr uitk::Vec2 kSeparateSize{1100, 720};
inline constexpr uitk::Vec2 kSeparateMinSize{480, 320};
inline constexpr std::string_view kSeparateViewport = "dravelin.mix";

// Draws the strip of `track` at the layout cursor: a fixed-width column
// over the height left (at least 560). A track not in the session draws
// nothing and takes no space. `status` feeds the multichannel meters; none
// reads as silence.
void show(App& app, uitk::Ui& ui, std::uint64_t track, const playback::MeterSnapshot* status);

// Where the strips of a row lie: strip i starts at left + i x (width + 1).
float strip_row_step(bool narrow) noexcept;

// The strips of `tracks` side by side from the left of `ui`, scrolled left
// by `scroll`: only the strips in view are drawn, the others keep their
// place. A double-click on the area after the last strip (when wider than
// 4 points) asks for the New Tracks dialog.
void strips_row(uitk::Ui& ui, App& app, std::span<const std::uint64_t> tracks, const playback::MeterSnapshot* status,
                float scroll = 0.0f);

// Whether the meters read the playback status this frame: the audio engine
// runs and the transport plays, or the input is open and a track is armed
// or monitoring.
bool takes_meter_snapshot(const App& app);

// The canvas panel's body in the Mix dock area: the strips in a scrolling row.
void dock_panel(App& app, uitk::Ui& ui);
// The same, as the dock area's canvas body calls it.
void show_canvas(App& app, uitk::Ui& ui);

// The separate Mix window for this frame, while `mix_separate` is set.
void show_viewport(App& app, uitk::Context& ctx);

}  // namespace dravelin::ui::mix_window
