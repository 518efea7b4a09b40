#pragma once
// The second table of edit commands: cut, copy, clear and paste of one kind
// of material (automation lanes, the clip-gain curve, clip-effect settings,
// MIDI notes merged into MIDI clips, markers, automation rescaled onto
// another parameter), Play Timeline, Duplicate and Extend, the member and
// marker-lane selection moves, and copying or moving the selection into
// another playlist. Rows that share a routine pass their fixed choices and
// their own identifier, under which the routine reports bad parameters.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/command.hpp"
#include "model/automation.hpp"
#include "model/clip.hpp"

namespace dravelin::cmd {

// The rows of the table, in their fixed order.
std::vector<engine::CommandSpec> edit_more_specs();

namespace check {
// "no clip gain has been copied"
std::optional<std::string> clip_gain_copied(const engine::Engine& engine);
// "no clip effects have been copied"
std::optional<std::string> clip_effects_copied(const engine::Engine& engine);
// "no markers on the clipboard"
std::optional<std::string> markers_copied(const engine::Engine& engine);
// "no automation has been copied"
std::optional<std::string> automation_copied(const engine::Engine& engine);
}  // namespace check

}  // namespace dravelin::cmd

namespace dravelin::edit {

using engine::CommandResult;

// Which automation lanes a special cut or copy takes.
enum class LaneKind : std::uint8_t { All = 0, Pan = 1, Plugin = 2 };

// Whether a lane of the parameter is one of the kind.
bool lane_of_kind(const model::AutoParam& param, LaneKind kind);

// Where the selection goes.
enum class PlaylistDestination : std::uint8_t { Target = 0, New = 1, Duplicate = 2 };

// Copies the lanes of the kind under the range to the clipboard (value at the
// range start, the points inside, value at the last sample); with `cut` the
// points inside are removed from the tracks. {lanes, length}
[[nodiscard]] CommandResult cut_copy_automation(engine::Engine& engine, const nlohmann::json& params, LaneKind kind,
                                                bool cut, std::string_view id);
// The total clip gain under the range, one list per track. {points, length}
[[nodiscard]] CommandResult copy_clip_gain(engine::Engine& engine, const nlohmann::json& params);
// Writes the copied gain curve onto the clips under [at, at + length). {clips}
[[nodiscard]] CommandResult paste_clip_gain(engine::Engine& engine, const nlohmann::json& params);
// Copies the first clip's clip-effect settings and/or removes the settings
// (and bypass) of the clips. {clips, copied, removed}
[[nodiscard]] CommandResult clip_effects_clipboard(engine::Engine& engine, const nlohmann::json& params, bool copy,
                                                   bool remove, std::string_view id);
// Why copying the clip-effect settings of the selection cannot run now: no
// clip selected, or the first selected clip has none.
std::optional<std::string> clip_effects_to_copy(const engine::Engine& engine);
// Replaces the clips' clip-effect settings by the copied ones. {clips}
[[nodiscard]] CommandResult paste_clip_effects(engine::Engine& engine, const nlohmann::json& params);
// Merges copied MIDI into the MIDI clips under the paste positions; other
// clips are placed as new clips. {merged, placed}
[[nodiscard]] CommandResult paste_merge_midi(engine::Engine& engine, const nlohmann::json& params);
// Adds the copied markers at the insertion point, skipping those already
// there. {added}
[[nodiscard]] CommandResult paste_merge_markers(engine::Engine& engine, const nlohmann::json& params);
// Pastes the fullest copied lane into the shown lane (or `param`), rescaled
// to its range. {points}
[[nodiscard]] CommandResult paste_to_current_automation(engine::Engine& engine, const nlohmann::json& params);

// Queues a locate to the timeline selection (else the edit selection) and a
// play. {start, end}
[[nodiscard]] CommandResult play_timeline(engine::Engine& engine, const nlohmann::json& params);
// Pastes the selection after itself and extends the selection over the copy.
// {clips, selection}
[[nodiscard]] CommandResult duplicate_extend(engine::Engine& engine, const nlohmann::json& params);
// Widens the track selection to folder parents and members (`up`) or to the
// members of selected folders. {tracks}
[[nodiscard]] CommandResult extend_to_members(engine::Engine& engine, bool up);
// Moves (or extends) the selection's band of marker ruler lanes one lane up
// (direction -1) or down (+1). {lane, markers}
[[nodiscard]] CommandResult marker_lane_selection(engine::Engine& engine, int direction, bool extend);
// Copies the selection of each track into another playlist; with `move` the
// selection is cleared from the main playlist. {tracks}
[[nodiscard]] CommandResult selection_to_playlist(engine::Engine& engine, const nlohmann::json& params,
                                                  PlaylistDestination destination, bool move, std::string_view id);
// Why the selection cannot go to the target playlists now: nothing selected,
// or a selected track has no target playlist other than its main one.
std::optional<std::string> target_playlists_ready(const engine::Engine& engine);

// The clip's gain plus its envelope at an offset from its start, in dB.
float total_gain_db(const model::Clip& clip, std::int64_t offset) noexcept;
// Sets the clip's gain from points (clip-relative, dB): points outside the
// clip or not finite are dropped, values held within -144..36 dB; a curve
// that varies becomes the envelope (clip gain 0 dB), a flat one the clip gain.
void set_gain_curve(model::Clip& clip, std::vector<model::GainPoint> points);

}  // namespace dravelin::edit
