#pragma once
// Inspection views: the engine's current session, one track, one clip and
// the built-in processors as JSON objects for scripts, agents and the query
// commands. They read only. Every object lists its keys in ascending byte
// order; 32-bit floats are widened to doubles and values that are not finite
// are null.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "dsp/descriptor.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::inspect {

// The session view. `full` shows insert parameters and automation points;
// the summary view gives null and point counts in their place.
nlohmann::json session(const engine::Engine& engine, bool full);

// The view of one track of the engine's session.
nlohmann::json track(const engine::Engine& engine, const model::Track& track, bool full);

// The view of one clip.
nlohmann::json clip(const engine::Engine& engine, const model::Clip& clip);

// The clip view plus `track` and, for MIDI clips, `note_list`, of the first
// clip with the id on an active playlist (tracks in session order); nothing
// when no active playlist holds it.
std::optional<nlohmann::json> clip_by_id(const engine::Engine& engine, std::uint64_t id);

// The keys of a descriptor view and of its parameters, in field order. The
// listing of the built-in processors keeps this order wherever its result is
// written.
inline constexpr std::array<std::string_view, 5> kPluginKeys = {"id", "name", "category", "instrument", "params"};
inline constexpr std::array<std::string_view, 8> kParamKeys = {"id",      "name", "min",   "max",
                                                               "default", "unit", "taper", "choices"};

// The descriptor view of one processor, its keys in field order (kPluginKeys,
// kParamKeys), and the list of the built-in ones in table order.
nlohmann::ordered_json plugin(const dsp::PluginInfo& info);
nlohmann::ordered_json plugins();

// The display name of the main output's format: that of the first output
// path when it has 2 to 16 channels, otherwise "Stereo".
std::string_view main_format(const model::Session& session);

// "custom", "micro", ..., "extreme", "fit to window".
std::string_view track_height_name(const model::TrackHeight& height);

}  // namespace dravelin::inspect
