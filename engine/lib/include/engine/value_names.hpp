#pragma once
// The JSON forms of the edit state's values in command results and views.
// Enumerations appear under the variant names that the session file stores,
// so a value read from a result can be passed back as a parameter.

#include <nlohmann/json_fwd.hpp>

#include "model/edit_state.hpp"
#include "model/markers.hpp"
#include "model/tempo.hpp"
#include "model/time.hpp"
#include "model/track.hpp"

namespace dravelin::engine {

nlohmann::json tool_name(model::Tool tool);                   // "Zoom" .. "Smart"
nlohmann::json edit_mode_name(model::EditMode mode);          // "Shuffle" .. "GridRelative"
nlohmann::json bit_depth_name(model::BitDepthSetting depth);  // "Int16", "Int24", "Float32"
nlohmann::json marker_kind_name(model::MarkerKind kind);      // "Marker", "Selection", "None"
nlohmann::json time_format_name(model::TimeFormat format);    // "BarsBeats" .. "Samples"
nlohmann::json note_value_name(model::NoteValue value);       // "Bar" .. "SixtyFourth"

// {"Note": {"value", "dotted", "triplet"}}, {"Seconds": n}, {"Frames": n}, {"Samples": n}.
nlohmann::json grid_value_json(const model::GridValue& grid);
// A preset name, or {"Custom": px} / {"Fit": px}.
nlohmann::json track_height_json(const model::TrackHeight& height);

// {"presets", "samples_per_px", "scroll", "waveform_zoom"}; floats that are
// not finite are null.
nlohmann::json zoom_state_json(const model::ZoomState& zoom);
// {"heights": [[track id, height], ...], "samples_per_px", "scroll"}.
nlohmann::json zoom_toggle_json(const model::ZoomToggle& toggle);

// The whole edit state: its 42 keys, each value in its stored form.
nlohmann::json edit_state_json(const model::EditState& edit);

}  // namespace dravelin::engine
