#pragma once
// The menus a track header opens, and the Views button's: the track context
// menu (also the Mix window name plate's), the voice, timebase and elastic
// menus, the view chooser, the view-columns menu, and the bounce progress
// window's body. Each draws its entries into a menu the caller opened and
// runs what is clicked through the App's command road.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/track.hpp"
#include "ui/dialogs/bounce_progress.hpp"
#include "uitk/ui_fwd.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui {
struct App;
}

namespace dravelin::ui::edit_window {

// The tracks the context menu of `clicked` acts on: the whole selection in
// its order when the track is selected, else the track alone.
std::vector<std::uint64_t> track_menu_targets(const model::Session& session, std::uint64_t clicked);

// The context menu's plain entries, in order; the first is handled by the
// menu itself (it opens the rename dialog for the clicked track).
struct TrackMenuEntry {
  std::string_view label;
  std::string_view command;
};
inline constexpr std::array<TrackMenuEntry, 10> kTrackMenuEntries = {{
    {"Rename...", "ui.rename_track"},
    {"Duplicate...", "track.duplicate"},
    {"Make Inactive", "track.make_inactive"},
    {"Hide", "track.hide"},
    {"Delete", "track.delete"},
    {"Split into Mono", "track.split_into_mono"},
    {"Commit...", "track.commit"},
    {"Freeze", "track.freeze"},
    {"Move to New Folder...", "track.move_to_new_folder"},
    {"Group...", "track.group"},
}};
inline constexpr std::string_view kMoveToFolderMenu = "Move to Folder";
inline constexpr std::string_view kRemoveFromFolderEntry = "Remove from Folder";
inline constexpr std::string_view kTrackHeightMenu = "Track Height";
inline constexpr std::string_view kTrackColorMenu = "Track Color";

// The track context menu of `track`.
void track_menu(App& app, uitk::Ui& ui, std::uint64_t track);

// The voice ("dyn", "off"), timebase ("Samples", "Ticks") and elastic menus
// of one track; the current choice is highlighted and every click runs.
void voice_menu(const model::Track& track, App& app, uitk::Ui& ui);
void timebase_menu(const model::Track& track, App& app, uitk::Ui& ui);
inline constexpr std::array<std::string_view, 6> kElasticAlgorithms = {"none",       "polyphonic", "rhythmic",
                                                                       "monophonic", "varispeed",  "x-form"};
void elastic_menu(const model::Track& track, App& app, uitk::Ui& ui);

// The views a track of this kind offers, in menu order.
std::vector<std::string_view> view_chooser_views(model::TrackKind kind);
// The view chooser: the kind's views, then a submenu of parameter lanes per
// built-in insert.
void view_chooser(App& app, uitk::Ui& ui, const model::Track& track);

// The Views button's menu: one entry per view column (highlighted when
// shown), then "All" and "Minimal".
void view_columns_menu(App& app, uitk::Ui& ui);

}  // namespace dravelin::ui::edit_window

namespace dravelin::ui::dialogs {

// "Bouncing {file name}" and the bar, 320 points wide.
void bounce_progress_body(const BounceProgress& bounce, uitk::Ui& ui);

}  // namespace dravelin::ui::dialogs
