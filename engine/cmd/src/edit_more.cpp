// The rows of the second edit table.

#include "cmd/edit_more.hpp"
#include "command_texts.hpp"

#include <utility>

#include "cmd/clip_stretch.hpp"
#include "cmd/edit_folds.hpp"
#include "cmd/edit_space.hpp"
#include "cmd/track_row.hpp"
#include "edit_more_internal.hpp"
#include "engine/engine.hpp"
#include "engine/params.hpp"

namespace dravelin::cmd {

namespace check {

namespace {
// Builds a table of edit commands covering automation and clip-effect clipboard work, special
// pastes, selection moves, clip spacing, playlist transfers and the folding of gain and
// automation. Each row joins an identifier, label, menu path and help text to a check and a run
// function. A check reads the engine and returns nothing when the command may run, or the text of
// the reason when it may not. The editing itself is done by routines in the edit namespace; small
// factories sit between, turning one shared routine into several commands by fixing its choices
// and passing on the row's identifier.
std::optional<std::string> reason(std::string_view text) { return std::string(text); }
}  // namespace

// Reads the clipboard alone, so it says nothing about whether there are clips to paste onto.
std::optional<std::string> clip_gain_copied(const engine::Engine& engine) {
  if (engine.clipboard->clip_gain.empty()) return reason(edit::more::kNoClipGainCopied);
  return std::nullopt;
}

// Clip effects have their own place on the clipboard, so copied clip gain or markers do not
// satisfy this check.
std::optional<std::string> clip_effects_copied(const engine::Engine& engine) {
  if (engine.clipboard->clip_effects.empty()) return reason(edit::more::kNoClipEffectsCopied);
  return std::nullopt;
}

std::optional<std::string> markers_copied(const engine::Engine& engine) {
  if (engine.clipboard->markers.empty()) return reason(edit::more::kNoMarkersCopied);
  return std::nullopt;
}

// Lanes can be on the clipboard without holding any points, so finding a lane is not enough: one
// point in any lane allows the paste, and a clipboard with nothing but empty lanes gives the
// reason.
std::optional<std::string> automation_copied(const engine::Engine& engine) {
  for (const auto& lanes : engine.clipboard->automation)
    for (const model::AutomationLane& lane : lanes)
      if (!lane.points.empty()) return std::nullopt;
  return reason(edit::more::kNoAutomationCopied);
}

}  // namespace check

namespace {

using engine::CommandSpec;
using nlohmann::json;
using Check = std::optional<std::string> (*)(const engine::Engine&);

// A row whose run function calls the shared routine with its fixed choices
// and its own identifier.
template <class Routine>
CommandSpec bound(std::optional<std::string_view> shortcut, std::string_view id, std::string_view label,
                  std::vector<std::string_view> menu, std::string_view summary, Check check, RowFlags flags,
                  Routine routine) {
  // The wrapper turns a three-argument routine into the two-argument form a row runs. It holds the
  // routine by value but the identifier as a view, so the text behind id must outlive the row; the
  // string literals used below do.
  return make_row(
      shortcut, id, label, std::move(menu), summary, check,
      [routine, id](engine::Engine& e, const json& p) { return routine(e, p, id); }, flags);
}

using edit::LaneKind;
using edit::PlaylistDestination;

// Returns a closure, to be given to bound, which supplies the identifier. Kind and cut are
// captured by value because the closure runs long after this call has returned.
auto lane_clipboard(LaneKind kind, bool cut) {
  return [kind, cut](engine::Engine& e, const json& p, std::string_view id) {
    return edit::cut_copy_automation(e, p, kind, cut, id);
  };
}

// The gain folds and the trim or glide to all lanes, under the row's id.
CommandSpec::Run coalesce(engine::CommandResult (*fold)(engine::Engine&, const json&, std::string_view),
                          std::string_view id) {
  // Already has the two-argument form, so it goes straight to make_row and not through bound. The
  // caller therefore writes the identifier twice, and the two must be kept equal or the routine
  // will be handed another command's name.
  return [fold, id](engine::Engine& e, const json& p) { return fold(e, p, id); };
}

// As with coalesce, the identifier is repeated by the caller. The rows use three of the
// combinations: trim on all lanes, glide on all lanes, and glide on pan alone.
CommandSpec::Run to_all(bool glide, bool pan_only, std::string_view id) {
  return [glide, pan_only, id](engine::Engine& e, const json& p) {
    return edit::automation_to_all(e, p, glide, pan_only, id);
  };
}

// The two switches give three commands: copy without remove is Copy, both together are Cut, and
// remove without copy is Clear, which leaves the clipboard out of it.
auto clip_effects(bool copy, bool remove) {
  return [copy, remove](engine::Engine& e, const json& p, std::string_view id) {
    return edit::clip_effects_clipboard(e, p, copy, remove, id);
  };
}

// Takes the parameters and identifier only to fit the shape bound calls; neither reaches the
// routine, so whatever a caller sends is ignored.
auto members(bool up) {
  return [up](engine::Engine& e, const json&, std::string_view) { return edit::extend_to_members(e, up); };
}

// Direction is -1 for the lane above and +1 for the lane below. With extend false the selection
// moves to that lane, with true the lane is added to it. Parameters are ignored here as well.
auto marker_lanes(int direction, bool extend) {
  return [direction, extend](engine::Engine& e, const json&, std::string_view) {
    return edit::marker_lane_selection(e, direction, extend);
  };
}

// True snaps towards the following clip and false towards the preceding one, as the two rows using
// it describe.
auto snap(bool next) {
  return
      [next](engine::Engine& e, const json& p, std::string_view id) { return edit::snap_to_neighbour(e, p, next, id); };
}

// The destination and the move switch are independent, but not every pairing has a row below: New
// appears with move alone, while Target and Duplicate appear with both copy and move.
auto playlist(PlaylistDestination destination, bool move) {
  return [destination, move](engine::Engine& e, const json& p, std::string_view id) {
    return edit::selection_to_playlist(e, p, destination, move, id);
  };
}

}  // namespace

std::vector<engine::CommandSpec> edit_more_specs() {
  using std::nullopt;
  // Two similar checks are kept apart here. Rows that work on a time range, such as cuts of
  // automation, use has_edit_selection; rows that work on chosen clips, tracks or folders use
  // has_selection.
  const Check edit_selection = &engine::check::has_edit_selection;
  const Check selected = &engine::check::has_selection;
  const Check always = &engine::check::always;
  const Check effects_to_copy = &edit::clip_effects_to_copy;
  const Check targets_ready = &edit::target_playlists_ready;
  // The menu paths are shared by several rows. Both bound and make_row are handed these constants,
  // and bound takes its own copy, so the move inside it leaves them intact for the next row.
  const std::vector<std::string_view> cut_special = {"Edit", "Cut Special"};
  const std::vector<std::string_view> copy_special = {"Edit", "Copy Special"};
  const std::vector<std::string_view> clear_special = {"Edit", "Clear Special"};
  const std::vector<std::string_view> paste_special = {"Edit", "Paste Special"};
  const std::vector<std::string_view> selection = {"Edit", "Selection"};
  const std::vector<std::string_view> copy_to = {"Edit", "Copy Selection to..."};
  const std::vector<std::string_view> move_to = {"Edit", "Move Selection to..."};
  // Help text for rows whose label says enough; it lists the optional parameters without a
  // description.
  constexpr std::string_view kRangeOnly = "{tracks?, start?, end?}";

  std::vector<CommandSpec> rows;
  // Special cut, copy, clear and paste.
  rows.push_back(bound(nullopt, "edit.cut_pan_automation", "Pan Automation", cut_special,
                       "{tracks?, start?, end?} \u2014 cuts pan automation only to the clipboard", edit_selection,
                       kUndoable, lane_clipboard(LaneKind::Pan, true)));
  rows.push_back(bound(nullopt, "edit.cut_plugin_automation", "Plugin Automation", cut_special,
                       "{tracks?, start?, end?} \u2014 cuts plug-in automation only", edit_selection, kUndoable,
                       lane_clipboard(LaneKind::Plugin, true)));
  // The three copy rows differ from the cuts in the false passed for cut and in being marked not
  // undoable. LaneKind::All is used for copying alone in this table.
  rows.push_back(bound(nullopt, "edit.copy_all_automation", "All Automation", copy_special,
                       "{tracks?, start?, end?} \u2014 copies automation only (no clips)", edit_selection, kNotUndoable,
                       lane_clipboard(LaneKind::All, false)));
  rows.push_back(bound(nullopt, "edit.copy_pan_automation", "Pan Automation", copy_special, kRangeOnly, edit_selection,
                       kNotUndoable, lane_clipboard(LaneKind::Pan, false)));
  rows.push_back(bound(nullopt, "edit.copy_plugin_automation", "Plugin Automation", copy_special, kRangeOnly,
                       edit_selection, kNotUndoable, lane_clipboard(LaneKind::Plugin, false)));
  rows.push_back(make_row(nullopt, "edit.copy_clip_gain", "Clip Gain", copy_special,
                          "{tracks?, start?, end?} \u2014 copies the clip gain curve under the selection",
                          edit_selection, &edit::copy_clip_gain, kNotUndoable));
  rows.push_back(make_row(nullopt, "edit.paste_clip_gain", "Paste Clip Gain", {},
                          "{tracks?, at?} \u2014 pastes copied clip gain onto the clips under the paste range",
                          &check::clip_gain_copied, &edit::paste_clip_gain, kUndoable));
  // Copy and cut need a clip that has effects to put on the clipboard, hence the special check.
  // The clear row further down copies nothing and asks just for a selection.
  rows.push_back(bound(nullopt, "edit.copy_clip_effects", "Clip Effects", copy_special,
                       "{clips?} \u2014 copies the first clip's clip-effect settings", effects_to_copy, kNotUndoable,
                       clip_effects(true, false)));
  rows.push_back(bound(nullopt, "edit.cut_clip_effects", "Clip Effects", cut_special,
                       "{clips?} \u2014 copies then removes clip-effect settings", effects_to_copy, kUndoable,
                       clip_effects(true, true)));
  rows.push_back(bound(nullopt, "edit.clear_clip_effects", "Clip Effects", clear_special,
                       "{clips?} \u2014 removes clip-effect settings (and bypass)", selected, kUndoable,
                       clip_effects(false, true)));
  rows.push_back(make_row(nullopt, "edit.paste_clip_effects", "Paste Clip Effects", {}, "{clips?}",
                          &check::clip_effects_copied, &edit::paste_clip_effects, kUndoable));
  // Uses the engine's general clipboard check, unlike its neighbours, which test for one kind of
  // content. A clipboard that passes it is therefore not known to hold MIDI.
  rows.push_back(
      make_row(nullopt, "edit.paste_merge_midi", "Merge MIDI", paste_special,
               "{tracks?, at?} \u2014 merges copied MIDI notes into existing MIDI clips instead of replacing them",
               &engine::check::clipboard_not_empty, &edit::paste_merge_midi, kUndoable));
  rows.push_back(
      make_row(nullopt, "edit.paste_merge_markers", "Merge Markers", paste_special,
               "{at?} \u2014 adds the copied markers at the insertion point, skipping any that already exist there",
               &check::markers_copied, &edit::paste_merge_markers, kUndoable));
  rows.push_back(make_row(nullopt, "edit.paste_to_current_automation", "To Current Automation Type", paste_special,
                          "{tracks?, at?, param?} \u2014 pastes copied automation into the shown lane (track view) or "
                          "`param`, rescaled to its range",
                          &check::automation_copied, &edit::paste_to_current_automation, kUndoable));

  // Selection moves.
  rows.push_back(make_row(nullopt, "edit.play_timeline", "Play Timeline", selection,
                          "{} \u2014 plays the timeline selection", always, &edit::play_timeline, kNotUndoable));
  rows.push_back(
      make_row(nullopt, "edit.duplicate_extend", "Duplicate and Extend Edit", selection,
               "{tracks?, start?, end?} \u2014 duplicates the selection and extends the selection over the copy",
               edit_selection, &edit::duplicate_extend, kUndoable));
  rows.push_back(bound(nullopt, "edit.extend_up_to_members", "Extend Edit Up to Members", selection,
                       "{} \u2014 adds the parent folder of each selected member and its members", selected,
                       kNotUndoable, members(true)));
  rows.push_back(bound(nullopt, "edit.extend_down_to_members", "Extend Edit Down to Members", selection,
                       "{} \u2014 adds the members of selected folder tracks (recursively)", selected, kNotUndoable,
                       members(false)));
  // The four marker lane rows cover both directions with and without extending. They are available
  // at all times, so what happens at the first or last lane is up to the routine, not the check.
  rows.push_back(bound(nullopt, "edit.marker_lane_move_up", "Move Edit Selection To Marker Lane Above", selection,
                       "{} \u2014 the selection's marker ruler lane (1..5) moves up", always, kNotUndoable,
                       marker_lanes(-1, false)));
  rows.push_back(bound(nullopt, "edit.marker_lane_move_down", "Move Edit Selection To Marker Lane Below", selection,
                       "{}", always, kNotUndoable, marker_lanes(+1, false)));
  rows.push_back(bound(nullopt, "edit.marker_lane_extend_up", "Extend Edit Selection To Marker Lane Above", selection,
                       "{} \u2014 adds the marker ruler lane above to the selection", always, kNotUndoable,
                       marker_lanes(-1, true)));
  rows.push_back(bound(nullopt, "edit.marker_lane_extend_down", "Extend Edit Selection To Marker Lane Below", selection,
                       "{}", always, kNotUndoable, marker_lanes(+1, true)));

  // Spacing and snapping clips.
  const std::vector<std::string_view> edit_menu = {"Edit"};
  const std::vector<std::string_view> snap_to = {"Edit", "Snap to"};
  // The routine already takes the identifier as its third argument, so its address goes to bound
  // directly, with no factory between.
  rows.push_back(bound(nullopt, "edit.space_clips", "Space Clips\u2026", edit_menu,
                       "{clips?, gap?: samples|{seconds} (default 0), mode?: end_to_start|start_to_start}", selected,
                       kUndoable, &edit::space_clips));
  rows.push_back(bound(nullopt, "edit.snap_next", "Next", snap_to,
                       "{clips?} \u2014 moves each clip so its end meets the start of the next clip", selected,
                       kUndoable, snap(true)));
  rows.push_back(bound(nullopt, "edit.snap_previous", "Previous", snap_to,
                       "{clips?} \u2014 moves each clip so its start meets the end of the previous clip", selected,
                       kUndoable, snap(false)));

  // Copying and moving the selection into another playlist.
  rows.push_back(bound("Alt+Shift+Up", "edit.copy_to_target_playlist", "Target Playlist", copy_to,
                       "{tracks?, start?, end?} \u2014 copies the selection into each track's target playlist",
                       targets_ready, kUndoable, playlist(PlaylistDestination::Target, false)));
  rows.push_back(bound(nullopt, "edit.copy_to_duplicate_playlist", "Duplicate of Main Playlist", copy_to, kRangeOnly,
                       edit_selection, kUndoable, playlist(PlaylistDestination::Duplicate, false)));
  // Differs from the matching copy row in the final true, which has the selection cleared from the
  // main playlist as well.
  rows.push_back(bound("Alt+Shift+T", "edit.move_to_target_playlist", "Target Playlist", move_to,
                       "{tracks?, start?, end?} \u2014 copies to the target playlist and clears it from the main",
                       targets_ready, kUndoable, playlist(PlaylistDestination::Target, true)));
  rows.push_back(bound("Alt+Shift+N", "edit.move_to_new_playlist", "New Playlist", move_to, kRangeOnly, edit_selection,
                       kUndoable, playlist(PlaylistDestination::New, true)));
  rows.push_back(bound(nullopt, "edit.move_to_duplicate_playlist", "Duplicate of Main Playlist", move_to, kRangeOnly,
                       edit_selection, kUndoable, playlist(PlaylistDestination::Duplicate, true)));

  // Stretching to the timeline selection, folding gain and automation.
  const std::vector<std::string_view> automation_menu = {"Edit", "Automation"};
  // Has its own check because it needs a clip to stretch as well as a range to fill.
  rows.push_back(make_row(nullopt, "edit.tce_to_timeline", "TCE Edit to Timeline Selection", edit_menu,
                          "{clip?, start?, end?} \u2014 time-stretches the clip to fill the timeline selection (pitch "
                          "preserved)",
                          &edit::tce_available, &edit::tce_to_timeline, kUndoable));
  // The identifier appears both as the row's name and in the call to coalesce; change them
  // together. The same holds for the rows down to the end of the table.
  rows.push_back(make_row(
      nullopt, "edit.automation_coalesce_volume_to_clip_gain", "Coalesce Volume Automation to Clip Gain",
      automation_menu, "{tracks?} \u2014 folds the whole volume curve into clip gain; the fader goes to 0 dB", selected,
      coalesce(&edit::coalesce_volume_to_clip_gain, "edit.automation_coalesce_volume_to_clip_gain"), kUndoable));
  rows.push_back(make_row(
      nullopt, "edit.automation_coalesce_clip_gain_to_volume", "Coalesce Clip Gain to Volume Automation",
      automation_menu, "{tracks?} \u2014 folds all clip gain into volume automation", selected,
      coalesce(&edit::coalesce_clip_gain_to_volume, "edit.automation_coalesce_clip_gain_to_volume"), kUndoable));
  rows.push_back(
      make_row(nullopt, "edit.automation_trim_to_all", "Trim to All Enabled", automation_menu,
               "{tracks?, start?, end?} \u2014 offsets every enabled lane in the selection so it starts at the "
               "current control value",
               edit_selection, to_all(false, false, "edit.automation_trim_to_all"), kUndoable));
  rows.push_back(make_row(nullopt, "edit.automation_glide_to_all", "Glide to All Enabled", automation_menu,
                          "{tracks?, start?, end?} \u2014 ramps every enabled lane from its value at the start to the "
                          "current value at the end",
                          edit_selection, to_all(true, false, "edit.automation_glide_to_all"), kUndoable));
  // Passes true twice, for glide and for pan only. There is no matching row that trims pan alone.
  rows.push_back(make_row(nullopt, "edit.automation_glide_pan", "Glide Pan Only", automation_menu, kRangeOnly,
                          edit_selection, to_all(true, true, "edit.automation_glide_pan"), kUndoable));
  return rows;
}

}  // namespace dravelin::cmd
