#pragma once
// The notation model: the MIDI and instrument tracks of a session turned
// into plain one-voice staff notation on a sixteenth-note grid (one part per
// track, bars from the session's meter changes, chords, rests, ties over and
// inside bars, dotted values, a treble or bass clef per part), the score
// settings kept in the edit state, and the text filters both score writers
// apply to what they take from the session.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/session.hpp"

namespace dravelin::notation {

// Positions and durations of the model are sixteenth notes: 240 ticks.
inline constexpr std::int64_t kTicksPerSixteenth = 240;
// No more bars are made than this; later notes are not notated.
inline constexpr std::size_t kMaxBars = 2000;
// The longest stored title or composer, in characters.
inline constexpr std::size_t kScoreTextLimit = 200;

inline constexpr std::string_view kTitleFlag = "score.title=";
inline constexpr std::string_view kComposerFlag = "score.composer=";
inline constexpr std::string_view kHideNamesFlag = "score.hide_names";
inline constexpr std::string_view kBarsPerSystemValue = "score.bars_per_system";
inline constexpr std::uint32_t kDefaultBarsPerSystem = 4;
inline constexpr std::uint32_t kMaxBarsPerSystem = 16;

struct ScoreSettings {
  std::string title;
  std::string composer;  // empty: none
  std::uint32_t bars_per_system = kDefaultBarsPerSystem;
  bool show_track_names = true;
  bool operator==(const ScoreSettings&) const = default;
};

struct Meter {
  std::uint32_t numerator = 4;
  std::uint32_t denominator = 4;
  bool operator==(const Meter&) const = default;
};

// A note on the sixteenth grid, [start, end).
struct ScoreNote {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::uint8_t pitch = 60;
  bool operator==(const ScoreNote&) const = default;
};

struct ScoreBar {
  std::int64_t start = 0;
  std::int64_t length = 16;
  Meter meter;
  bool operator==(const ScoreBar&) const = default;
};

// A note, a chord or (no pitches) a rest. The duration is one of 1, 2, 3,
// 4, 6, 8, 12 and 16 sixteenths.
struct ScoreItem {
  std::vector<std::uint8_t> pitches;  // ascending, no repeats
  std::uint32_t duration = 16;
  bool tie_start = false;  // tied on to the next item
  bool tie_stop = false;   // continues the previous item
  bool operator==(const ScoreItem&) const = default;
};

struct ScoreMeasure {
  std::vector<ScoreItem> items;
  Meter meter;
  bool operator==(const ScoreMeasure&) const = default;
};

struct ScorePart {
  std::string name;
  std::vector<ScoreNote> notes;
  bool bass = false;  // bass clef, else treble
  std::vector<ScoreMeasure> measures;
  bool operator==(const ScorePart&) const = default;
};

// One part per MIDI or instrument track in session order (only the tracks
// of the filter when there is one), also for a track without notes; clefs
// and measures filled in, every part with the same bars. What the score
// cannot show as the session has it (bars off the sixteenth grid, notes
// past the last bar) is told in `warnings` when given.
std::vector<ScorePart> build_parts(const model::Session& session,
                                   const std::optional<std::vector<std::uint64_t>>& track_filter,
                                   std::vector<std::string>* warnings = nullptr);

// The notes of one track: every note of its unmuted MIDI clips on the
// active playlist that starts inside its clip, cut at the clip's end, both
// ends rounded to the nearest sixteenth, at least one sixteenth long.
std::vector<ScoreNote> track_notes(const model::Session& session, const model::Track& track);

// The bars that reach the end of the last note (at least one, at most 2000).
// A bar that does not begin and end on a sixteenth is joined with the bars
// after it until they do (at most 16 of them), else its ends go to the
// nearest sixteenth; such a measure's meter is its length in sixteenths
// ("3/16" for two bars of 3/32), so that it holds what its meter says, and
// the bars are named in `warnings` when given.
std::vector<ScoreBar> build_bars(const model::TempoMap& tempo, std::int64_t last_end,
                                 std::vector<std::string>* warnings = nullptr);

// The measures of one part over the bars: chords (notes grouped by start,
// each cut back at the next), rests between them, ties over bar lines (none
// out of the last bar, which nothing follows).
std::vector<ScoreMeasure> build_measures(const std::vector<ScoreBar>& bars, const std::vector<ScoreNote>& notes);

// Appends the items that spell [start, end): greedy pieces of 16, 12, 8, 6,
// 4, 3, 2 and 1 from the start; with pitches, tied together.
void split_span(std::int64_t start, std::int64_t end, const std::vector<std::uint8_t>& pitches, bool tie_stop,
                bool tie_start, std::vector<ScoreItem>& items);

// The note value a duration stands for, e.g. "quarter" for 4 and 6 (the
// MusicXML type names: "16th", "eighth", "quarter", "half", "whole").
std::string_view note_type(std::uint32_t duration) noexcept;
// 3, 6 and 12.
bool is_dotted(std::uint32_t duration) noexcept;
// Pitch classes 1, 3, 6, 8 and 10.
bool is_black_key(std::uint8_t pitch) noexcept;
// The index in C D E F G A B of the pitch class spelled with sharps.
int letter_index(std::uint8_t pitch) noexcept;

// The settings read from the edit state: title (the session's name when
// there is none), composer, bars per system (4 when absent or not finite,
// else 1..16 cut toward zero), track names shown unless hidden.
ScoreSettings score_settings(const model::Session& session);
// Writes the settings into the edit state; title and composer pass
// `printable_text` (200 characters).
void store_score_settings(const ScoreSettings& settings, model::Session& session);
// A bars-per-system number as it is kept: 4 when not finite, else clamped
// to 1..16 and cut toward zero.
std::uint32_t bars_per_system_of(double value) noexcept;

// The characters from U+0020 that are neither DEL nor U+0080..U+009F, at
// most `limit` of them; ill-formed UTF-8 bytes are dropped too.
std::string printable_text(std::string_view text, std::size_t limit);

// Text for XML content and attributes: "&", "<", ">" and the double quote
// escaped; the characters XML 1.0 does not allow (controls other than tab,
// line feed and carriage return, U+FFFE, U+FFFF) dropped, and ill-formed
// UTF-8 replaced by U+FFFD, so any name makes a well-formed document.
std::string xml_escape(std::string_view text);

// The score writers; neither fails. `parts` holds at least one part, all
// with the same number of measures. MusicXML writes octaves 0 to 9 only:
// a note below C0 (MIDI note 12) is written an octave or more higher, and
// `warnings` (when given) counts them per part.
std::string write_svg(const std::vector<ScorePart>& parts, const ScoreSettings& settings);
std::string write_musicxml(const std::vector<ScorePart>& parts, const ScoreSettings& settings,
                           std::vector<std::string>* warnings = nullptr);

}  // namespace dravelin::notation
