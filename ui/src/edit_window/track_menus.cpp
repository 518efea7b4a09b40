// The track context menu, the track option menus, the view chooser, the
// view-columns menu and the bounce progress body.

#include "ui/edit_window/track_menus.hpp"

#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>

#include "dsp/catalog.hpp"
#include "ui/edit_window/header.hpp"
#include "ui/edit_window/timeline.hpp"
#include "ui/lib/app.hpp"
#include "ui/menus/bodies.hpp"
#include "uitk/containers.hpp"
#include "uitk/context.hpp"
#include "uitk/ui.hpp"
#include "uitk/widgets.hpp"

namespace dravelin::ui::edit_window {

namespace {

using nlohmann::json;

// Starting from json::array() makes an empty list serialise as [] and not as null.
json trkmenu_ids(std::span<const std::uint64_t> ids) {
  json out = json::array();
  for (std::uint64_t id : ids) out.push_back(id);
  return out;
}

// A selectable entry that runs its command on every click, highlighted or not.
void trkmenu_choice(App& app, uitk::Ui& ui, bool highlighted, std::string_view label, std::string_view command,
                    const json& params) {
  if (uitk::selectable_label(ui, highlighted, label).clicked()) {
    uitk::close_menu(ui);
    (void)app.run_command(command, params);
  }
}

}  // namespace

// A click on a selected track acts on the whole selection, a click elsewhere on that track alone.
// With 3 and 5 selected, clicking 5 gives both and clicking 7 gives only 7; the selection itself
// is not changed.
std::vector<std::uint64_t> track_menu_targets(const model::Session& session, std::uint64_t clicked) {
  const std::vector<std::uint64_t>& selected = session.edit.selected_tracks;
  if (std::ranges::find(selected, clicked) != selected.end()) return selected;
  return {clicked};
}

// The targets and their JSON are worked out once at the top, so the command entries and submenus
// below act on the same tracks. Renaming is the exception and concerns only the clicked track.
void track_menu(App& app, uitk::Ui& ui, std::uint64_t track) {
  // A command run here replaces the engine's session: read this one.
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  const std::vector<std::uint64_t> targets = track_menu_targets(session, track);
  const model::Track* clicked = session.track_by_id(track);
  const json tracks{{"tracks", trkmenu_ids(targets)}};
  for (std::size_t i = 0; i < kTrackMenuEntries.size(); ++i) {
    const TrackMenuEntry& entry = kTrackMenuEntries[i];
    if (!uitk::button(ui, entry.label).clicked()) continue;
    uitk::close_menu(ui);
    // The first table entry is handled by position: it opens the rename dialog and its command is
    // not run. Reordering kTrackMenuEntries would attach the dialog to another label. A track that
    // no longer exists gives an empty name.
    if (i == 0)
      app.dialog = dialog_request::RenameTrack{track, clicked ? clicked->name : std::string()};
    else
      (void)app.run_command(entry.command, tracks);
  }
  // The targets are excluded, so a folder among them is not offered as its own destination. With
  // no folder left, the submenu is omitted.
  const std::vector<std::pair<std::uint64_t, std::string>> folders =
      folder_candidates(session, std::set<std::uint64_t>(targets.begin(), targets.end()));
  if (!folders.empty())
    uitk::menu_button(ui, kMoveToFolderMenu,
                      [&](uitk::Ui& sub) { menus::move_to_folder_menu(app, sub, folders, targets); });
  // The clicked track alone decides whether the entry appears, but the command is sent for all
  // targets.
  if (clicked && clicked->folder && uitk::menu_entry(ui, kRemoveFromFolderEntry)) {
    (void)app.run_command("track.remove_from_folder", tracks);
  }
  uitk::separator(ui);
  uitk::menu_button(ui, kTrackHeightMenu, [&](uitk::Ui& sub) { menus::height_menu(app, sub, targets); });
  uitk::menu_button(ui, kTrackColorMenu, [&](uitk::Ui& sub) { menus::color_menu(app, sub, targets); });
}

// Shows the inactive flag as a voice choice: "dyn" clears it and "off" sets it. Unlike the track
// menu, this acts on the one track even when it is part of a selection.
void voice_menu(const model::Track& track, App& app, uitk::Ui& ui) {
  const json tracks = json::array({track.id});
  trkmenu_choice(app, ui, !track.inactive, "dyn", "track.make_inactive", {{"tracks", tracks}, {"inactive", false}});
  trkmenu_choice(app, ui, track.inactive, "off", "track.make_inactive", {{"tracks", tracks}, {"inactive", true}});
}

// The two rows are the two values of one flag, so exactly one is highlighted. The command carries
// the wanted value and is no toggle, so choosing the highlighted row again asks for the same
// state.
void timebase_menu(const model::Track& track, App& app, uitk::Ui& ui) {
  const json tracks = json::array({track.id});
  trkmenu_choice(app, ui, !track.ticks_timebase, "Samples", "track.timebase", {{"tracks", tracks}, {"ticks", false}});
  trkmenu_choice(app, ui, track.ticks_timebase, "Ticks", "track.timebase", {{"tracks", tracks}, {"ticks", true}});
}

void elastic_menu(const model::Track& track, App& app, uitk::Ui& ui) {
  // A track with no algorithm set is treated as "none", which highlights that row if the algorithm
  // list has one.
  const std::string_view current = track.elastic ? std::string_view(*track.elastic) : std::string_view("none");
  for (std::string_view algorithm : kElasticAlgorithms)
    trkmenu_choice(app, ui, algorithm == current, algorithm, "track.elastic",
                   {{"tracks", json::array({track.id})}, {"algorithm", algorithm}});
}

// These strings are the values stored in a track's view as well as the choices offered, so
// changing one affects saved views. All lists end in volume, pan and mute; the kinds that break
// out of the switch have only those.
std::vector<std::string_view> view_chooser_views(model::TrackKind kind) {
  using K = model::TrackKind;
  switch (kind) {
    case K::Midi:
    case K::Instrument: return {"notes", "regions", "blocks", "volume", "pan", "mute"};
    case K::Audio:
    case K::Video: return {"waveform", "blocks", "clip_gain", "playlists", "volume", "pan", "mute"};
    case K::Aux:
    case K::Master:
    case K::Vca:
    case K::Folder: break;
  }
  return {"volume", "pan", "mute"};
}

void view_chooser(App& app, uitk::Ui& ui, const model::Track& track) {
  for (std::string_view view : view_chooser_views(track.kind))
    trkmenu_choice(app, ui, track.view == view, view_label(view), "track.view", {{"track", track.id}, {"view", view}});
  // Looks at the first ten insert slots at most. Empty slots and plugins the catalog does not know
  // are skipped, but slot stays the real index, which the lanes menu needs to address the right
  // insert: with only slots 0 and 3 filled, the second submenu gets 3.
  for (std::size_t slot = 0; slot < track.mixer.inserts.size() && slot < 10; ++slot) {
    const std::optional<model::Insert>& insert = track.mixer.inserts[slot];
    if (!insert) continue;
    const dsp::PluginInfo* info = dsp::find_plugin(insert->plugin);
    if (!info) continue;
    // Each slot's submenu in an area of its own: two inserts of one
    // processor keep their menus apart.
    ui.vertical([&](uitk::Ui& area) {
      uitk::menu_button(area, info->name,
                        [&](uitk::Ui& sub) { menus::parameter_lanes_menu(app, sub, track.id, slot, info->params); });
    });
  }
}

// The session is held for the whole pass, because a click in the loop runs a command while later
// rows still read the flags. The highlights therefore show the state from before the click.
void view_columns_menu(App& app, uitk::Ui& ui) {
  const engine::SessionPtr keep = app.engine.session_ptr();
  const model::Session& session = *keep;
  // With the "all" flag set, the rows are highlighted whatever their own flags say. A row's
  // command is "view.edit_" plus the column id, so "io" runs view.edit_io.
  const bool all = session.edit.flags.contains("edit_view.all");
  for (const ViewColumn& column : view_column_table())
    trkmenu_choice(app, ui, view_column_shown(all, session, column.id), column.label,
                   fmt::format("view.edit_{}", column.id), json::object());
  uitk::separator(ui);
  if (uitk::menu_entry(ui, "All")) (void)app.run_command("view.edit_all", json::object());
  if (uitk::menu_entry(ui, "Minimal")) (void)app.run_command("view.edit_minimal", json::object());
}

}  // namespace dravelin::ui::edit_window

namespace dravelin::ui::dialogs {

// Turns rendered samples into a value from 0 to 1. From 1000 to 5000 with 1000 rendered, one pass
// gives 0.25; with two passes the first gives 0.125 and the second 0.625.
float bounce_progress_fraction(const BounceProgress& bounce) noexcept {
  // Worked in floating point: no sample span overflows it.
  const double span = double(bounce.end) - double(bounce.start);
  // An empty or reversed span would divide by zero or turn the fraction negative, so it counts as
  // one sample.
  const double n = span < 2 ? 1.0 : span;
  // Capped before the halving below, so a first pass that renders past its end cannot go beyond
  // one half.
  double p = std::min(double(bounce.rendered) / n, 1.0);
  if (bounce.two_pass) p = bounce.first_pass ? p * 0.5 : 0.5 + p * 0.5;
  return float(std::clamp(std::isfinite(p) ? p : 0.0, 0.0, 1.0));
}

// Draws in a child area of fixed width that may use the height left over, then advances the parent
// by only what was drawn, so whatever follows sits directly beneath the bar.
void bounce_progress_body(const BounceProgress& bounce, uitk::Ui& ui) {
  constexpr float kWidth = 320;
  // The height left can be negative in a cramped window; the floor of zero keeps the rectangle
  // valid.
  const uitk::Rect area = uitk::Rect::from_min_size(ui.cursor(), {kWidth, std::max(ui.available_size().y, 0.0f)});
  uitk::Ui body = ui.child(area, uitk::Layout::top_down());
  // Only the file name is shown, as a full path could overrun the fixed width.
  const std::string name = std::filesystem::path(bounce.target).filename().string();
  const auto [title, _] = body.allocate_exact_size({kWidth, 18}, uitk::Sense::hover());
  body.painter().text({title.min.x, title.center().y}, uitk::Align::Min, uitk::Align::Center,
                      fmt::format("Bouncing {}", name), {13, "bold"}, body.style().visuals.strong_text_color());
  body.add_space(8);
  uitk::progress_bar(body, bounce_progress_fraction(bounce));
  // The Cancel button and the percentage come with the bounce window's row.
  ui.advance_cursor_after_rect(body.min_rect());
}

}  // namespace dravelin::ui::dialogs
