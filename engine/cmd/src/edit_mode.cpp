// The edit mode, the edit tool, snap to grid and the shuffle lock. Each
// command checks its parameters and the current mode before it takes write
// access, so a refusal changes nothing.

#include "cmd/edit_mode.hpp"
#include "cmd/track_row.hpp"

#include <nlohmann/json.hpp>
#include <string>

#include "engine/engine.hpp"
#include "engine/params.hpp"
#include "engine/settings.hpp"
#include "engine/value_names.hpp"

namespace dravelin::cmd {

namespace {

using engine::CommandError;
using engine::CommandResult;
using engine::Engine;
using model::EditMode;
using nlohmann::json;

// Runs the commands that change the edit mode, tool, snapping and shuffle lock, and lists them as
// rows for the command table. Mode and tool are fields of the session's edit state, while
// snapping, the lock and the last chosen grid are named flags beside them. The commands depend on
// one another through that state: the lock blocks entry to Shuffle, Shuffle blocks setting the
// lock, and the grid modes refuse the snap command.
constexpr std::string_view kSnapFlag = "edit.snap_to_grid";
constexpr std::string_view kRelativeGridFlag = "edit.relative_grid";
constexpr std::string_view kShuffleLockFlag = "edit.shuffle_lock";

// These name the commands in rows and error replies. Two of them spell the same text as a flag
// above, but the flags are keys in the session's edit state.
constexpr std::string_view kModeId = "edit.mode";
constexpr std::string_view kSnapId = "edit.snap_to_grid";
constexpr std::string_view kLockId = "edit.shuffle_lock";
constexpr std::string_view kToolId = "edit.tool";

constexpr std::string_view kBadMode = "mode must be shuffle|slip|spot|grid|relative_grid";
constexpr std::string_view kShuffleLocked = "Shuffle is locked";
constexpr std::string_view kGridSnaps = "Grid mode always snaps";
constexpr std::string_view kLeaveShuffle = "leave Shuffle mode before locking it";
constexpr std::string_view kUnknownTool = "unknown tool";

// A flag is on when its name is present in the set, so turning off one that is absent changes
// nothing.
void set_flag(model::EditState& edit, std::string_view flag, bool on) {
  if (on) {
    edit.flags.emplace(flag);
  } else if (auto it = edit.flags.find(flag); it != edit.flags.end()) {
    edit.flags.erase(it);
  }
}

bool is_free(EditMode mode) { return mode == EditMode::Shuffle || mode == EditMode::Slip || mode == EditMode::Spot; }

// Choosing a mode also sets snapping (asked for and a free mode, else off)
// and, for the two grid modes, which of them was chosen last.
CommandResult set_mode(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "mode");
  // A missing mode and an unknown one both end as an empty optional and get the same error.
  const auto mode = text ? model::parse_edit_mode(*text) : std::nullopt;
  if (!mode) return std::unexpected(CommandError::bad_params_str(kModeId, kBadMode));
  if (*mode == EditMode::Shuffle && engine.session().edit.flag(kShuffleLockFlag))
    return std::unexpected(CommandError::bad_params_str(kModeId, kShuffleLocked));
  // A snap request with a grid mode is not refused but dropped: grid with snap_to_grid true stores
  // and reports false.
  const bool snap = engine::params::bool_or(params, "snap_to_grid", false) && is_free(*mode);

  model::EditState& edit = engine.session_mut().edit;
  edit.edit_mode = *mode;
  set_flag(edit, kSnapFlag, snap);
  // The free modes leave this flag alone, so it still tells which grid was used last after a spell
  // in Slip.
  if (*mode == EditMode::Grid) set_flag(edit, kRelativeGridFlag, false);
  if (*mode == EditMode::GridRelative) set_flag(edit, kRelativeGridFlag, true);
  return json{{"mode", engine::edit_mode_name(*mode)}, {"snap_to_grid", snap}};
}

CommandResult snap_to_grid(Engine& engine, const json& params) {
  if (!is_free(engine.session().edit.edit_mode))
    return std::unexpected(CommandError::bad_params_str(kSnapId, kGridSnaps));
  return engine::toggle_flag(engine, params, kSnapFlag);
}

// In Shuffle the lock may only be taken off.
CommandResult shuffle_lock(Engine& engine, const json& params) {
  if (engine.session().edit.edit_mode == EditMode::Shuffle) {
    // Only an explicit boolean false passes. An omitted value would mean toggle, which could turn
    // the lock on, and a 0 or the string "false" is not a boolean, so these are refused.
    const bool unlocking =
        params.is_object() && params.contains("value") && params["value"].is_boolean() && !params["value"].get<bool>();
    if (!unlocking) return std::unexpected(CommandError::bad_params_str(kLockId, kLeaveShuffle));
  }
  return engine::toggle_flag(engine, params, kShuffleLockFlag);
}

CommandResult set_tool(Engine& engine, const json& params) {
  const auto text = engine::params::string(params, "tool");
  const auto tool = text ? model::parse_tool(*text) : std::nullopt;
  if (!tool) return std::unexpected(CommandError::bad_params_str(kToolId, kUnknownTool));
  engine.session_mut().edit.tool = *tool;
  return json{{"tool", engine::tool_name(*tool)}};
}

}  // namespace

std::vector<engine::CommandSpec> edit_mode_rows() {
  std::vector<engine::CommandSpec> rows;
  // Every row here uses the check that does not depend on state, so refusals such as a locked
  // Shuffle come from the run functions, with their own message. None of these changes is marked
  // undoable.
  rows.push_back(make_row("F1-F4, Alt+1-4, `", kModeId, "Edit Mode", {},
                          "{mode: shuffle|slip|spot|grid|relative_grid, snap_to_grid?: bool (Shuffle, Slip and Spot)}",
                          &engine::check::always, &set_mode, kNotUndoable));
  rows.push_back(make_row("Shift+F4", kSnapId, "Snap to Grid", {},
                          "{value?: bool} (toggles when omitted) \u2014 in Shuffle, Slip and Spot the Edit cursor and "
                          "selections snap to the grid",
                          &engine::check::always, &snap_to_grid, kNotUndoable));
  rows.push_back(make_row(std::nullopt, kLockId, "Shuffle Lock", {},
                          "{value?: bool} (toggles when omitted) \u2014 keeps Shuffle mode from being chosen",
                          &engine::check::always, &shuffle_lock, kNotUndoable));
  rows.push_back(make_row("F5-F10", kToolId, "Edit Tool", {},
                          "{tool: zoom|trim|selector|grabber|scrubber|pencil|smart}", &engine::check::always, &set_tool,
                          kNotUndoable));
  return rows;
}

}  // namespace dravelin::cmd
