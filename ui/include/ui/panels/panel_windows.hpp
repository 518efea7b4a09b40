#pragma once
// The panel windows drawn each frame before the tool windows: Transport,
// Big Counter, the plug-in windows, the send windows, About and Session
// Info, each open while its flag in the UI state is set.

#include <functional>
#include <string>
#include <string_view>

#include "uitk/color.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::panels {

namespace window_titles {
inline constexpr std::string_view kTransport = "Transport";
inline constexpr std::string_view kBigCounter = "Big Counter";
inline constexpr std::string_view kAbout = "About Vavaruz Audio";
inline constexpr std::string_view kSessionInfo = "Session Info";
}  // namespace window_titles

// A window drawn while `flag` is set, its close button bound to the flag,
// which holds the button's answer as soon as the window is drawn.
void flagged_window(uitk::Context& ctx, bool& flag, uitk::WindowOptions options,
                    const std::function<void(uitk::Ui&)>& body);

// The counter colour of the look in effect.
uitk::Color32 counter_color();

// Every panel window whose flag is set, in drawing order; a close button
// clears its flag in the same frame.
void show_windows(App& app, uitk::Context& ctx);

// The Transport window's body.
void transport_panel(App& app, uitk::Color32 counter, uitk::Ui& ui);
// The position in the main counter format, as large as the window is high.
void big_counter(App& app, uitk::Ui& ui);
// The session's text report, rebuilt every frame.
void session_info(App& app, uitk::Ui& ui);
// The report with its tabs set as columns: in each run of lines that hold
// tabs, a tab pads its cell with spaces to the widest cell of that column
// (in characters) plus two, so that the columns line up in a fixed-width font.
std::string tab_columns(std::string_view text);

}  // namespace dravelin::ui::panels
