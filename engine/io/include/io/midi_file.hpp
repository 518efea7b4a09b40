#pragma once
// Standard MIDI Files in and out of a session: the import makes one
// Instrument track with a built-in instrument and one MIDI clip per file
// track that holds notes, after merging the file's tempo and meter changes
// into the session's map; the export writes a conductor track (tempo, meter,
// markers) and one track per MIDI or Instrument track with the notes and
// controller events of its MIDI clips at their timeline positions.

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::io {

// At most this many meter changes are taken from a file into the tempo map.
inline constexpr std::size_t kMaxImportedMeters = 10000;
// Track names taken from a file are cut to this many characters.
inline constexpr std::size_t kMaxImportedNameChars = 256;

// What an import made: the new tracks' ids in file order, and whether the
// file's tempo map was taken over.
struct MidiImport {
  std::vector<std::uint64_t> tracks;
  bool tempo_map = false;
};

// Imports the file's bytes with every clip starting at `at` (samples). With
// `take_tempo_map` the file's tempo and meter changes (120 bpm and 4/4
// until its first ones, as the standard reads a file) take over the
// session's map from `at` to the file's last tick, at their own ticks
// (also inside a bar); the map before `at` stays as it was. A file that is
// not a Standard MIDI File fails with the reader's text alone. Changes the
// session only after the file has been parsed; a later failure is undone
// by `execute`.
[[nodiscard]] std::expected<MidiImport, engine::CommandError> import_midi_file(engine::Engine& engine,
                                                                               std::span<const std::uint8_t> bytes,
                                                                               std::int64_t at, bool take_tempo_map);

// The bytes of the session's MIDI as a format 1 file at 960 ticks per
// quarter note: all MIDI and Instrument tracks, or those of `tracks` only
// (then at least one must qualify: bad parameters of `file.export_midi`,
// "none of the requested tracks hold MIDI").
[[nodiscard]] std::expected<std::vector<std::uint8_t>, engine::CommandError> build_midi_file(
    const engine::Engine& engine, const std::optional<std::vector<std::uint64_t>>& tracks);

namespace export_midi {

// The MIDI and Instrument tracks in session order; with ids, only those
// among them.
std::vector<const model::Track*> midi_tracks(const model::Session& session,
                                             const std::optional<std::vector<std::uint64_t>>& ids);

// Every memory location as (tick of its start, name), in list order.
std::vector<std::pair<std::int64_t, std::string>> marker_events(const model::Session& session);

}  // namespace export_midi

// The handler of `file.import_midi`: {path, at?, tempo_map?: true} ->
// {tracks: the new track ids}.
[[nodiscard]] engine::CommandResult midi_import_command(engine::Engine& engine, const nlohmann::json& params);

// The handler of `file.export_midi`: {path, track? | tracks?} -> {bytes,
// path}. The file is written whole under a new temporary name beside the
// target and then moved over it, so a failed export leaves an existing file
// as it was.
[[nodiscard]] engine::CommandResult midi_export_command(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::io
