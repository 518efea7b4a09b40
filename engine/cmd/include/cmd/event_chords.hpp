#pragma once
// Chord extraction: the chord sounding in each bar of a range over the notes
// of MIDI and instrument tracks, named from a pitch-class profile, and each
// change of chord put as a marker on the second marker ruler.

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "engine/command.hpp"
#include "model/session.hpp"

namespace dravelin::engine {
class Engine;
}

namespace dravelin::event {

// Caps of one walk over the bars: chords named, windows analysed, and the
// sum of the sounding-note counts over the analysed windows.
inline constexpr std::size_t kMaxChords = 2000;
inline constexpr std::size_t kMaxChordWindows = 100'000;
inline constexpr std::uint64_t kMaxChordNoteVisits = 10'000'000;

// The marker ruler that chord markers go on ("Markers 2").
inline constexpr std::uint8_t kChordRuler = 2;

// The name of the chord in a pitch-class profile (weights indexed by pitch
// class, 0 = C) over a bass pitch class: root name, quality suffix, and
// "/bass" when the bass is not the root ("C/E", "Cm", "Am7", "C6/E").
// Nothing with fewer than three sounding pitch classes. Equal scores go to
// the lower root, then to the earlier quality.
std::optional<std::string> chord_name(const std::array<std::int64_t, 12>& weights, int bass_pitch_class);

// One bar in which a chord was named.
struct NamedChord {
  std::int64_t at = 0;  // start of the analysed window, in samples
  std::int64_t bar = 0;
  std::string chord;
  bool operator==(const NamedChord&) const = default;
};

// A marker to add: where, and the chord name.
struct ChordMarker {
  std::int64_t at = 0;
  std::string name;
  bool operator==(const ChordMarker&) const = default;
};

struct ChordScan {
  std::vector<NamedChord> chords;
  std::vector<ChordMarker> markers;  // one per change of name
  bool operator==(const ChordScan&) const = default;
};

// The chords of the ticks [start_tick, end_tick) over the MIDI clips of the
// given tracks' active playlists (ids of tracks of other kinds, or unknown,
// contribute nothing). Read-only; the routine the command runs.
ChordScan scan_chords(const model::Session& session, std::span<const std::uint64_t> tracks, std::int64_t start_tick,
                      std::int64_t end_tick);

// `event.extract_chords` {tracks?, track?, start?, end?, length?} ->
// {"chords": [{"at", "bar", "chord"}], "markers"}: the tracks given that are
// MIDI or instrument tracks, else every such track; markers are added only
// when some chord was named.
[[nodiscard]] engine::CommandResult extract_chords(engine::Engine& engine, const nlohmann::json& params);

}  // namespace dravelin::event
