#pragma once
// The session text report: tab-separated lines with a header of counts, the
// audio files, one block per track with its clip events, and the markers.
// Other tools read it column by column, so its layout is fixed.

#include <string>
#include <string_view>

namespace dravelin::engine {
class Engine;
}

namespace dravelin::inspect {

// The report of the engine's current session. Never fails; changes nothing.
// Tabs, carriage returns and line feeds inside names, comments and paths are
// written as spaces, so that they cannot break the columns.
std::string session_text(const engine::Engine& engine);

// A value for one field of the report: the text with every tab, carriage
// return and line feed turned into a space.
std::string report_field(std::string_view text);

}  // namespace dravelin::inspect
