#pragma once
// Step input: one step of notes written at the edit cursor of a MIDI or
// instrument track, the cursor then moved to the end of the step.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <string_view>

#include "cmd/event_common.hpp"
#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

inline constexpr std::string_view kStepInput = "event.step_input";

// `event.step_input` {track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks,
// velocity?: 100, rest?: bool, advance?: true} -> {"clip", "next", "notes"}.
//
// The step starts at the edit cursor (the selection start, 0 when negative)
// and lasts `duration` ticks. The notes go into the first MIDI clip of the
// track's active playlist that holds the cursor or ends at it; without one, a
// clip named after the track is placed there, one step long. A clip that
// ends before the step end grows towards it, but never over a clip of its
// playlist that starts at or after the cursor, and never shrinks. The cursor
// then moves to the step end unless `advance` is false. A step that would
// change nothing (a rest in a clip that already reaches the step end, cursor
// kept) leaves the session untouched.
[[nodiscard]] engine::CommandResult step_input(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
