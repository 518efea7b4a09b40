#pragma once
// The floating tool windows, each open while its flag in the UI state is
// set: drawn once per frame in a fixed order, each under its title (which
// keeps its place and size), with its close button clearing the flag.

#include <array>
#include <string_view>

#include "ui/state/ui_state.hpp"
#include "uitk/geometry.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::windows {

struct ToolWindow {
  std::string_view title;
  bool UiState::*flag;
  uitk::Vec2 default_size;
};

// The fifteen windows in drawing order.
extern const std::array<ToolWindow, 15> kToolWindows;

namespace engine_texts {
inline constexpr std::string_view kRefresh = "Refresh devices";
// Shown while the first listing of the devices runs.
inline constexpr std::string_view kSearching = "Searching for audio devices\u2026";
inline constexpr std::string_view kApply = "Apply";
inline constexpr std::string_view kApplyHover = "Reopen the audio devices with these settings";
inline constexpr std::string_view kRevert = "Revert";
inline constexpr std::string_view kNotRunning = "none";
inline constexpr std::string_view kSilentClock = "no device (silent clock)";
inline constexpr std::string_view kInputClosed = "opened on first record or monitor";
inline constexpr std::string_view kResampled = " (resampled to the device rate)";
inline constexpr std::string_view kBlockNote =
    "The mix runs in 512-sample blocks; the buffer size sets the device's own latency.";
inline constexpr std::string_view kDelayCompensation = "Delay compensation";
inline constexpr std::string_view kReconnect = "Reconnect audio device";
}  // namespace engine_texts

// Every tool window whose flag is set, in table order.
void show(App& app, uitk::Context& ctx);
// The Playback Engine window with its draft of the audio settings.
void show_playback_engine(App& app, uitk::Context& ctx);
// The I/O Setup window's body.
void io_setup(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::windows
