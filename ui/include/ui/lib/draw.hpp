#pragma once
// The drawing pass: lays out and paints one frame of the main window after
// the frame update, then says how soon the next frame is needed.

#include <optional>

namespace uitk {
class Context;
}

namespace dravelin::ui {

struct App;

// The heights of the menu bar and the Edit toolbar strip, in points.
inline constexpr float kMenuBarHeight = 24.0f;
inline constexpr float kToolbarHeight = 40.0f;

void draw(App& app, uitk::Context& ctx);

// The drawing pass's own repaint request in seconds (0: at once), or none
// when the frame update's schedule applies.
std::optional<double> repaint_after(const App& app);

}  // namespace dravelin::ui
