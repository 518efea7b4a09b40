#pragma once
// The bodies of the dock's side panels: tracks and groups, clips, memory
// locations and the undo history. Each draws into the panel's content area
// and turns gestures into engine commands through the App's command road.

#include <cstdint>
#include <string_view>

#include "uitk/id.hpp"

namespace uitk {
class Ui;
}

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
inline constexpr std::string_view kNewGroup = "New Group…";
inline constexpr std::string_view kSelectGroupTracks = "Select Tracks in Group";
inline constexpr std::string_view kEnableGroup = "Enable";
inline constexpr std::string_view kDisableGroup = "Disable";
inline constexpr std::string_view kDeleteGroup = "Delete Group";
inline constexpr std::string_view kFindClips = "🔍 Find clips";
inline constexpr std::string_view kPlaceOnNewTrack = "Place on New Track";
inline constexpr std::string_view kPlaceOnSelectedTrack = "Place on Selected Track";
inline constexpr std::string_view kAddMarker = "+ Marker";
inline constexpr std::string_view kAddSelection = "+ Selection";
inline constexpr std::string_view kRecall = "Recall";
inline constexpr std::string_view kDelete = "Delete";
inline constexpr std::string_view kDeleteMark = "✕";
inline constexpr std::string_view kRedoLine = "(redo) {}";
}  // namespace panel_texts

inline constexpr float kPanelRowHeight = 17.0f;
inline constexpr float kGutterWidth = 10.0f;

// What a source row dragged out of the clips panel carries, kept in the
// toolkit's memory under `source_drag_id()` while the drag lasts and in
// the frame it ends; the timeline takes it on release.
struct SourceDragPayload {
  std::uint64_t source = 0;
  bool released = false;
};
uitk::Id source_drag_id();

void tracks_panel(App& app, uitk::Ui& ui);
void clips_panel(App& app, uitk::Ui& ui);
void memory_panel(App& app, uitk::Ui& ui);
void history_panel(App& app, uitk::Ui& ui);

// The context menus of the group rows: the "<ALL>" row's and a group's.
void new_group_menu(uitk::Ui& ui, App& app);
void group_menu(uitk::Ui& ui, App& app, std::uint64_t group);
// The context menu of a clips panel row.
void clip_menu(uitk::Ui& ui, App& app, bool is_source, std::uint64_t id);

}  // namespace dravelin::ui::panels
