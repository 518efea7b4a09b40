/*
 * Converts enums and edit-state records of the model to JSON values. Each function forwards to
 * model::json::to_value, which picks the form from the argument's type, so a change to the model's
 * record descriptions changes these results as well. Nothing is stored or checked here, and each
 * call builds a new value.
 */
#include "engine/value_names.hpp"

#include <nlohmann/json.hpp>

#include "model/json_forms.hpp"

namespace dravelin::engine {

// Every value is written in the form the session file stores it, through the
// model's own record descriptions.

nlohmann::json tool_name(model::Tool tool) { return model::json::to_value(tool); }
nlohmann::json edit_mode_name(model::EditMode mode) { return model::json::to_value(mode); }
nlohmann::json bit_depth_name(model::BitDepthSetting depth) { return model::json::to_value(depth); }
nlohmann::json marker_kind_name(model::MarkerKind kind) { return model::json::to_value(kind); }
nlohmann::json time_format_name(model::TimeFormat format) { return model::json::to_value(format); }
nlohmann::json note_value_name(model::NoteValue value) { return model::json::to_value(value); }
nlohmann::json grid_value_json(const model::GridValue& grid) { return model::json::to_value(grid); }
nlohmann::json track_height_json(const model::TrackHeight& height) { return model::json::to_value(height); }
nlohmann::json zoom_state_json(const model::ZoomState& zoom) { return model::json::to_value(zoom); }
nlohmann::json zoom_toggle_json(const model::ZoomToggle& toggle) { return model::json::to_value(toggle); }
nlohmann::json edit_state_json(const model::EditState& e) { return model::json::to_value(e); }

}  // namespace dravelin::engine
