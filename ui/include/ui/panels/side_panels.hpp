#pragma once
// The bodies of the dock's side panels: tracks and groups, clips, memory
// locations and the undo history. Each draws into the panel's content area
// and turns gestures into engine commands through the App's command road.

#include <cstdint>
#include <string_view>

#include "uitk/id.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::panels {

namespace panel_texts {
inline constexpr std::string_view kTracks = "TRACKS";
inline constexpr std::string_view kGroups = "GROUPS";
inline constexpr std::string_view kClips = "CLIPS";
inline constexpr std::string_view kAllGroups = "<ALL>";
inline constexpr std::string_view kNewTracksHover = "New Tracks… ({})";
inline constexpr std::string_view kFindClips = "🔍 Find clips";
inline constexpr std::string_view kAddMarker = "+ Marker";
inline constexpr std::string_view kAddSelection = "+ Selection";
inline constexpr std::string_view kRecall = "Recall";
inline constexpr std::string_view kDelete = "Delete";
inline constexpr std::string_view kDeleteMark = "✕";
inline constexpr std::string_view kRedoLine = "(redo) {}";
}  // namespace panel_texts

inline constexpr float kPanelRowHeight = 17.0f;
inline constexpr float kGutterWidth = 10.0f;

void tracks_panel(App& app, uitk::Ui& ui);
void clips_panel(App& app, uitk::Ui& ui);
void memory_panel(App& app, uitk::Ui& ui);
void history_panel(App& app, uitk::Ui& ui);

// A group row's context menu, for the group as the session holds it.
void group_menu(uitk::Ui& ui, App& app, std::uint64_t group);

}  // namespace dravelin::ui::panels
