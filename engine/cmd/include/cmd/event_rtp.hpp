#pragma once
// MIDI settings of the edit state and the operations windows: input
// quantize, the per-track real-time properties the player applies to MIDI
// (velocity, transposition, duration, delay), and the state the Time, Tempo
// and MIDI Operations windows show.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string>
#include <string_view>

#include "engine/command.hpp"
#include "model/edit_state.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

inline constexpr std::string_view kInputQuantize = "event.input_quantize";
inline constexpr std::string_view kMidiRtp = "event.midi_rtp";

// Input quantize: on while the flag is set; grid (ticks), strength and swing
// (percent) in the edit values.
inline constexpr std::string_view kInputQuantizeFlag = "midi.input_quantize";
inline constexpr std::string_view kInputQuantizeGrid = "midi.input_quantize.grid_ticks";
inline constexpr std::string_view kInputQuantizeStrength = "midi.input_quantize.strength";
inline constexpr std::string_view kInputQuantizeSwing = "midi.input_quantize.swing";
inline constexpr double kDefaultInputGrid = 240.0;
inline constexpr double kDefaultInputStrength = 100.0;
inline constexpr double kDefaultInputSwing = 0.0;

// Real-time properties: "rtp.<track id>.<property>".
inline constexpr std::string_view kRtpPrefix = "rtp.";
std::string rtp_key(std::uint64_t track, std::string_view property);
// The prefix of every real-time property of one track: "rtp.<track id>.".
std::string rtp_track_prefix(std::uint64_t track);

// A finite stored value, else the fallback.
double stored_value(const model::EditState& edit, std::string_view name, double fallback);

// {"enabled", "grid_ticks", "strength", "swing"}, the numbers as floats.
nlohmann::json input_quantize_state(const model::EditState& edit);
// {"meter", "sample_rate", "selection", "song_start", "tempo"}.
nlohmann::json time_ops_state(const model::Session& session);

// `event.input_quantize` {enabled?, grid?, strength?, swing?} -> the input
// quantize state. Every call marks the session changed.
[[nodiscard]] engine::CommandResult input_quantize(engine::Engine& engine, const nlohmann::json& params);
// `event.midi_rtp` {tracks?|track?, velocity?, transpose?, duration?, delay?,
// clear?} -> {"rtp": every track's properties, keyed "<id>.<property>"}.
[[nodiscard]] engine::CommandResult midi_rtp(engine::Engine& engine, const nlohmann::json& params);
// `event.midi_ops_window` {} -> {"input_quantize", "performances", "rtp"}.
[[nodiscard]] engine::CommandResult midi_ops_window(engine::Engine& engine, const nlohmann::json& params);
// `event.time_ops_window` and `event.tempo_ops_window` {} -> the time
// operations state.
[[nodiscard]] engine::CommandResult time_ops_window(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
