#pragma once
// The score rows of the File table: the MIDI and instrument tracks written
// as MusicXML for a notation program (`file.export_sibelius`,
// `file.send_to_sibelius`) or engraved as a printable SVG page
// (`file.print_score`), and the score settings (`file.score_setup`).

#include <nlohmann/json_fwd.hpp>

#include <string_view>

#include "engine/command.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::cmd::score {

// The body of the three exports: the parts of the tracks named by `tracks`
// or `track` (all MIDI and instrument tracks without either), written as
// SVG or MusicXML to `path`, else to "{title}.{svg|musicxml}" beside the
// session document (refused while the session has none). The file is written beside its target under a new name
// and moved over it, so an existing file stays whole when the write fails
// and a link planted under the target's name is replaced, never followed.
// Result {"measures", "parts", "path"}.
[[nodiscard]] engine::CommandResult export_score(engine::Engine& engine, const nlohmann::json& params,
                                                 std::string_view command, bool svg);

[[nodiscard]] engine::CommandResult export_sibelius(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult send_to_sibelius(engine::Engine& engine, const nlohmann::json& params);
[[nodiscard]] engine::CommandResult print_score(engine::Engine& engine, const nlohmann::json& params);
// Merges the given title, composer, bars per system and names switch into
// the stored settings and returns them.
[[nodiscard]] engine::CommandResult score_setup(engine::Engine& engine, const nlohmann::json& params);

inline constexpr std::string_view kNothingToNotate = "no MIDI or instrument tracks to notate";

}  // namespace dravelin::cmd::score
