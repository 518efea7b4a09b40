#pragma once
// The Video window (the session's movie at the playhead, fitted to the
// window, with an optional timecode burn-in) and the Video Universe window
// (the first Video track's clips along the whole session, the Edit window's
// range and the playhead; a click or drag there locates). Both draw only
// what the video frame service has delivered.

#include <cstdint>
#include <optional>
#include <string_view>

#include "ui/video_track/view_rules.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::video_track {

inline constexpr std::string_view kVideoTitle = "Video";
inline constexpr std::string_view kUniverseTitle = "Video Universe";
inline constexpr std::string_view kBurnInLabel = "Timecode burn-in";
inline constexpr std::string_view kOfflineText = "Video Track Offline";
inline constexpr std::string_view kNoVideoTrackText = "No Video track \u2014 File \u203a Import \u203a Video\u2026";

// One frame of both windows: the Video window while `show_video` is set,
// then the Video Universe window while `show_video_universe` is set.
void show_window(App& app, uitk::Context& ctx);

// What one frame of the Video window shows.
struct VideoView {
  const model::Session* session = nullptr;
  std::int64_t playhead = 0;
  std::optional<MovieTime> time;
  double aspect = 16.0 / 9.0;
  bool offline = false;
};

// The checkbox and the status label.
void show_video_toolbar(uitk::Ui& ui, bool& burn_in, std::string_view status);
// The toolbar, then the picture area over the rest of the window.
void show_video_body(uitk::Ui& ui, const VideoView& view, const VideoFrames& frames, bool& burn_in);

// The Universe strip; the sample position a click or drag picked.
std::optional<std::int64_t> show_universe_body(const model::Session& session, uitk::Ui& ui, VideoFrames& frames,
                                               std::int64_t playhead);

}  // namespace dravelin::ui::video_track
