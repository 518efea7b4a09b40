#pragma once
// Route texts of the strips and the input/output menu: the name a route is
// shown by, the input selector's label, the hardware input entries and the
// free name that "new bus..." proposes.

#include <array>
#include <string>
#include <string_view>

#include "model/mixer.hpp"
#include "model/track.hpp"

namespace dravelin::model {
struct Session;
}

namespace dravelin::ui::mix_window {

// "no output" for no route; the first output path's name for the main
// output ("Out 1-2" without outputs); the bus's name ("bus?" when no bus has
// the identifier); a hardware output's own name.
std::string output_name(const model::Session& session, const model::Route& route);

// Whether the kind records or shows video: Audio, MIDI, Instrument, Video.
bool recordable_or_video(model::TrackKind kind) noexcept;
// Whether the kind records: Audio, MIDI, Instrument.
bool recordable(model::TrackKind kind) noexcept;

// The input selector's label: without an input "In 1" for the kinds that
// record or show video and "no input" for the others; else the route's name.
std::string input_label(const model::Session& session, const model::Track& track);

// The input menu's hardware entries, "In 1" to "In 8".
inline constexpr std::array<std::string_view, 8> kHardwareInputs = {"In 1", "In 2", "In 3", "In 4",
                                                                    "In 5", "In 6", "In 7", "In 8"};

// The name "new bus..." sends: "Bus {n}" from one past the bus count, moved
// on while a bus has that name (ASCII case ignored, as the engine matches bus
// names) or a track has it.
std::string new_bus_name(const model::Session& session);

}  // namespace dravelin::ui::mix_window
