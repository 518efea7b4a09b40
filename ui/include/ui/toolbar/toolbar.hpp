#pragma once
// The Edit window's toolbar: one strip of framed boxes showing and changing
// the edit mode, zoom, tools and options, the counters, grid and nudge, the
// transport, count-off, meter, tempo and click, and the master meters.
// Nothing is kept between frames: each frame reads the session, the engine
// and the App again, and every click runs a command through
// `App::run_command` (the tempo field alone writes through the engine's
// coalescing entry, so that one drag is one undo step).

#include <limits>
#include <cstdint>
#include <string>
#include <string_view>

#include "model/edit_state.hpp"
#include "model/session.hpp"
#include "uitk/color.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::toolbar {

// The toolbar's entries of the interface palette, in the theme asked for.
uitk::Color32 palette_color(int entry, bool light) noexcept;
// The same in the theme in effect.
uitk::Color32 color(int entry) noexcept;

// The fixed colours of the transport faces (both themes).
inline constexpr uitk::Color32 kPlayingFace = uitk::Color32::from_rgb(40, 90, 50);
inline constexpr uitk::Color32 kPlayingIcon = uitk::Color32::from_rgb(120, 255, 140);
inline constexpr uitk::Color32 kRecordingFace = uitk::Color32::from_rgb(110, 30, 30);

// Sizes of the fixed boxes, left to right (the edit-mode box is measured).
inline constexpr float kStripGap = 8;

// Draws the whole strip into a left-to-right row. Called once per frame.
// Boxes that would pass `wrap_width` (from the row's left) go to further
// rows below, so that a narrow strip shows every box. Returns the height of
// the rows.
float show(App& app, uitk::Ui& ui, float wrap_width = std::numeric_limits<float>::infinity());
// The toolbar panel's container: fills `ui`'s area with the toolbar
// background, leaves 4 px and draws the strip in a row clipped to the rest.
void panel(App& app, uitk::Ui& ui);

// The Edit window's toolbar strip: fills `ui`'s area, leaves 4 points and
// holds the toolbar in a row that scrolls sideways (`edit_toolbar_scroll`).
void show_strip(App& app, uitk::Ui& ui);
// The strip's fill in either theme.
uitk::Color32 strip_fill(bool light) noexcept;
inline constexpr float kStripSpace = 4;
// The toolbar's height before it was first laid out.
inline constexpr float kStripContentHeight = 52;
// The strip's height: the toolbar's last laid-out height and the space
// around it.
float strip_height(uitk::Context& ctx);

// The larger of `widest` and the width of `text` laid out in the bold face
// at 10.5; a `widest` that is not a number is returned unchanged.
float label_width(uitk::Ui& ui, std::string_view text, float widest);

// ---- what the strip shows, computed from the session and the App

// The playhead while the transport plays, else the selection start.
std::int64_t displayed_position(const App& app);
// The tick (960 per quarter) of a sample position over the tempo map, and
// the sample position of a tick (both rounded to the nearest).
std::int64_t tick_at(const model::Session& session, std::int64_t position);
std::int64_t position_of_tick(const model::Session& session, std::int64_t tick);
// The tempo and the meter in effect at a tick.
double tempo_at_tick(const model::Session& session, std::int64_t tick);
std::pair<std::uint32_t, std::uint32_t> meter_at_tick(const model::Session& session, std::int64_t tick);
// End minus start, saturating at the limits of a signed 64-bit count.
std::int64_t saturating_length(std::int64_t start, std::int64_t end) noexcept;
// The counter box's status line: "saved" or "modified", then the audio state.
std::string status_text(const App& app);

// ---- the three boxes of buttons
void zoom_box(App& app, uitk::Ui& ui, uitk::Rect content);
void tools_box(App& app, uitk::Ui& ui, uitk::Rect box, uitk::Rect content);
void transport_box(App& app, uitk::Ui& ui, uitk::Rect box, uitk::Rect content);

// ---- the popup menus of the grid and nudge fields and the main counter
// Runs `command` ("view.grid" or "view.nudge") with the clicked item's value.
void value_menu(App& app, uitk::Ui& ui, std::string_view command);
// Runs "view.main_counter" with the clicked format.
void counter_format_menu(App& app, uitk::Ui& ui, model::TimeFormat current);

}  // namespace dravelin::ui::toolbar
