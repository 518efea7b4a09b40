/*
 * Builds the table of edit commands from the rows that several groups supply. assemble_edit_table
 * collects the rows of the groups into one pool and picks them out again in the order of
 * kEditOrder, so the table's order does not depend on which group a command lives in. edit_specs
 * does this with the built-in groups, and edit_order exposes the ids.
 */
#include "cmd/edit.hpp"

#include <algorithm>
#include <utility>

#include "cmd/edit_clipboard.hpp"
#include "cmd/edit_duplicate.hpp"
#include "cmd/edit_fade.hpp"
#include "cmd/edit_mode.hpp"
#include "cmd/edit_move.hpp"
#include "cmd/edit_select.hpp"
#include "cmd/edit_separate.hpp"
#include "cmd/edit_trim.hpp"

namespace dravelin::cmd {

namespace {

// Sets the order of the finished table and also filters it: a row whose id is not listed here is
// dropped without an error. A new edit command therefore needs an entry here as well as a row in
// one of the groups.
constexpr std::string_view kEditOrder[] = {
    "edit.undo",
    "edit.redo",
    "edit.restore_last_selection",
    "edit.cut",
    "edit.copy",
    "edit.paste",
    "edit.clear",
    "edit.cut_clip_gain",
    "edit.clear_clip_gain",
    "edit.cut_all_automation",
    "edit.clear_all_automation",
    "edit.clear_pan_automation",
    "edit.clear_plugin_automation",
    "edit.paste_repeat_to_fill",
    "edit.select_all",
    "edit.select",
    "edit.select_none",
    "edit.selection_to_timeline",
    "edit.timeline_to_selection",
    "edit.move_selection_left",
    "edit.move_selection_right",
    "edit.halve_selection",
    "edit.double_selection",
    "edit.extend_selection_up",
    "edit.extend_selection_down",
    "edit.remove_selection_top",
    "edit.remove_selection_bottom",
    "edit.duplicate",
    "edit.repeat",
    "edit.shift",
    "edit.insert_silence",
    "edit.separate",
    "edit.separate_on_grid",
    "edit.separate_at_transients",
    "edit.heal",
    "edit.trim_to_selection",
    "edit.trim_start_to_insertion",
    "edit.trim_end_to_insertion",
    "edit.trim_to_file_boundaries",
    "edit.trim_to_fill_selection",
    "edit.mute_clips",
    "edit.copy_to_new_playlist",
    "edit.strip_silence",
    "edit.fades_create",
    "edit.fades_delete",
    "edit.fade_to_start",
    "edit.fade_to_end",
    "edit.nudge",
    "edit.mode",
    "edit.snap_to_grid",
    "edit.shuffle_lock",
    "edit.tool",
    "edit.move_clips",
    "edit.trim_clip",
    "edit.consolidate",
};

// The groups that contribute rows to the table.
constexpr EditGroup kEditGroups[] = {
    &edit_trim_rows, &edit_fade_rows,      &edit_duplicate_rows, &edit_separate_rows,
    &edit_move_rows, &edit_clipboard_rows, &edit_select_rows,    &edit_mode_rows,
};

}  // namespace

std::span<const std::string_view> edit_order() { return kEditOrder; }

std::vector<engine::CommandSpec> assemble_edit_table(std::span<const EditGroup> groups) {
  std::vector<engine::CommandSpec> pool;
  for (const EditGroup group : groups) {
    // A null entry in the group list is passed over.
    if (group == nullptr) continue;
    for (engine::CommandSpec& spec : group()) pool.push_back(std::move(spec));
  }
  std::vector<engine::CommandSpec> rows;
  rows.reserve(pool.size());
  for (const std::string_view id : kEditOrder) {
    const auto it = std::find_if(pool.begin(), pool.end(), [&](const engine::CommandSpec& s) { return s.id == id; });
    // An id that no group supplies is left out of the table. If two rows share an id, the first in
    // the pool is taken, so the earlier group wins.
    if (it != pool.end()) rows.push_back(std::move(*it));
  }
  return rows;
}

std::vector<engine::CommandSpec> edit_specs() { return assemble_edit_table(kEditGroups); }

}  // namespace dravelin::cmd
