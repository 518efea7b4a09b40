/*
 * Turns the MIDI and instrument tracks of a session into measures of chords and rests, and holds
 * the score's settings and text filters. build_parts drives the notation: it collects every chosen
 * track's notes, then makes one list of bars, then spells each part over those bars. The bars have
 * to wait for all the notes, because the latest end decides how many are needed. Clip positions go
 * from samples to ticks and then to sixteenths, the unit of everything after that. The settings
 * live apart from this path, as flags and values in the session's edit state.
 */
#include "notation/score.hpp"

#include <algorithm>
#include <cmath>
#include <variant>

#include <fmt/format.h>

#include "common/arith.hpp"
#include "common/text.hpp"
#include "engine/settings.hpp"

namespace dravelin::notation {

namespace {

// The pieces a span is spelled with, largest first.
constexpr std::uint32_t kScorePieces[] = {16, 12, 8, 6, 4, 3, 2, 1};
constexpr double kBassMeanBelow = 57.0;
// A bar off the sixteenth grid is joined with at most this many bars after
// it to reach the grid again.
constexpr std::int64_t kMostJoinedBars = 16;

constexpr std::string_view kOffGridBar =
    "bar {} ({}/{}) does not begin and end on a sixteenth note: the score writes it as a measure of whole "
    "sixteenths";
constexpr std::string_view kOffGridBars =
    "bars {} to {} ({}/{} at first) do not begin and end on sixteenth notes: the score writes them as measures of "
    "whole sixteenths";
constexpr std::string_view kPastTheLastMeasure =
    "`{}`: {} note(s) reach past measure {}, the last a score holds: what lies beyond it is not notated";

// Nearest sixteenth of a tick position, a tick exactly halfway going up.
std::int64_t nearest_sixteenth(std::int64_t tick) {
  // Adding half a step before the floor division rounds to nearest: 119 gives 0, 120 gives 1, and
  // -121 gives -1. The sum is made in 128 bits so that a tick near the end of the range cannot
  // overflow.
  return sat_i64(floor_div(i128(tick) + kTicksPerSixteenth / 2, kTicksPerSixteenth));
}

// One code point of well-formed UTF-8 at `i`; `i` moves past it.
char32_t next_code_point(std::string_view s, std::size_t& i) {
  // Goes through unsigned char, since a plain char may be signed and a byte from 0x80 up would
  // then widen to a huge value.
  const auto b = [&](std::size_t k) { return char32_t(static_cast<unsigned char>(s[k])); };
  // The lead byte alone tells the length, and the bytes after it are read unchecked. Callers must
  // have validated the text, or this could read past its end.
  const char32_t c = b(i);
  if (c < 0x80) {
    i += 1;
    return c;
  }
  if (c < 0xE0) {
    // For "é", bytes C3 A9, this is (3 << 6) | 0x29 = 0xE9.
    const char32_t cp = ((c & 0x1F) << 6) | (b(i + 1) & 0x3F);
    i += 2;
    return cp;
  }
  if (c < 0xF0) {
    const char32_t cp = ((c & 0x0F) << 12) | ((b(i + 1) & 0x3F) << 6) | (b(i + 2) & 0x3F);
    i += 3;
    return cp;
  }
  const char32_t cp = ((c & 0x07) << 18) | ((b(i + 1) & 0x3F) << 12) | ((b(i + 2) & 0x3F) << 6) | (b(i + 3) & 0x3F);
  i += 4;
  return cp;
}

// The length of the well-formed character at `i`, 0 when the bytes there
// are not one.
std::size_t utf8_width(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  // No character begins with 0x80..0xC1 (continuation bytes and overlong forms) or with 0xF5 and
  // above (past U+10FFFF).
  const std::size_t width = c < 0x80 ? 1 : c < 0xC2 ? 0 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : c < 0xF5 ? 4 : 0;
  // Also refuses a character cut off by the end of the text.
  if (width == 0 || i + width > s.size()) return 0;
  return is_valid_utf8(s.substr(i, width)) ? width : 0;
}

// The flags are sorted, so the first entry not below the prefix either begins with it or no entry
// does. With several matches the lowest text wins. The view points into the set's own string and
// lasts only as long as that entry.
std::optional<std::string_view> first_with_prefix(const model::EditState& edit, std::string_view prefix) {
  auto it = edit.flags.lower_bound(prefix);
  if (it == edit.flags.end() || !std::string_view(*it).starts_with(prefix)) return std::nullopt;
  return std::string_view(*it).substr(prefix.size());
}

struct ScoreChord {
  std::int64_t start = 0;
  std::int64_t end = 0;
  std::vector<std::uint8_t> pitches;
};

}  // namespace

std::vector<ScoreNote> track_notes(const model::Session& session, const model::Track& track) {
  std::vector<ScoreNote> out;
  const model::Playlist* list = track.active();
  if (list == nullptr) return out;
  const auto ticks = [&](std::int64_t samples) { return session.tempo.sample_to_tick(samples, session.sample_rate); };
  for (const model::Clip& clip : list->clips) {
    const auto* midi = std::get_if<model::content::Midi>(&clip.content);
    if (midi == nullptr || clip.muted) continue;
    const std::int64_t c = ticks(clip.start);
    // The clip's end is converted as a position of its own, because a length in samples has no
    // fixed length in ticks when the tempo changes.
    const std::int64_t b = ticks(sat_add(clip.start, clip.length));
    for (const model::Note& note : midi->sequence.notes) {
      // Note starts are ticks counted from the clip's start.
      const std::int64_t s = sat_add(c, note.start);
      // The clip's end is exclusive, so a note starting right on it is left out.
      if (s < c || s >= b || note.length <= 0) continue;
      const std::int64_t e = std::min(sat_add(s, note.length), b);
      const std::int64_t start = nearest_sixteenth(std::max<std::int64_t>(s, 0));
      std::int64_t end = e < 1 ? 0 : nearest_sixteenth(e);
      // A short note can have both ends round to the same place: ticks 240 to 300 give 1 and 1,
      // which becomes [1, 2).
      end = std::max(end, sat_add(start, 1));
      out.push_back({start, end, note.pitch});
    }
  }
  return out;
}

// Walks the bars from number 1. Each measure begins at the very tick where the one before ended,
// so both round to the same sixteenth and the measures leave no gap and never overlap.
std::vector<ScoreBar> build_bars(const model::TempoMap& tempo, std::int64_t last_end,
                                 std::vector<std::string>* warnings) {
  const std::int64_t stop_at = std::max<std::int64_t>(last_end, 1);
  const auto on_grid = [](std::int64_t tick) { return floor_mod(i128(tick), kTicksPerSixteenth) == 0; };
  // Runs of bars off the grid, as bar numbers, with the meter of the first.
  struct OffGrid {
    std::int64_t first = 0;
    std::int64_t last = 0;
    model::MeterEvent meter;
  };
  std::vector<OffGrid> off;

  std::vector<ScoreBar> bars;
  std::int64_t n = 1;
  std::int64_t tick = tempo.bar_to_tick(n);
  while (bars.size() < kMaxBars) {
    // Bars n .. m - 1 make one measure: one bar, or the bars it takes to
    // come back to the grid when a few of them do.
    std::int64_t m = n + 1;
    std::int64_t end = tempo.bar_to_tick(m);
    if (end <= tick) break;  // the end of the tick axis
    // Looks ahead for a bar end on the grid. Bars of 3/32 last 360 ticks: from tick 0 the first
    // ends off the grid at 360, the second on it at 720, and the two make one measure of 3
    // sixteenths. If none is found, `m` and `end` still describe the single bar and rounding
    // decides.
    for (std::int64_t k = m, e = end; !on_grid(end) && k - n < kMostJoinedBars;) {
      const std::int64_t later = tempo.bar_to_tick(k + 1);
      // The tick axis has run out and no later bar can help.
      if (later <= e) break;
      ++k;
      e = later;
      if (on_grid(e)) {
        m = k;
        end = e;
      }
    }
    const model::MeterEvent meter = tempo.meter_at(tick);
    const std::int64_t start = nearest_sixteenth(tick);
    const std::int64_t next = nearest_sixteenth(end);
    // Joined bars are reported too, even though their measure begins and ends on the grid.
    if (m != n + 1 || !on_grid(tick) || !on_grid(end)) {
      // Measures that follow each other directly share one entry, so a long stretch of such bars
      // gives a single warning.
      if (!off.empty() && off.back().last + 1 == n)
        off.back().last = m - 1;
      else
        off.push_back({n, m - 1, meter});
    }
    // A very short bar can round to no length at all; it makes no measure, and the next one starts
    // at the same sixteenth.
    if (next > start) {
      // The meter says what the measure holds: the bar's own when it is one
      // bar of that length, else the length in sixteenths.
      const bool own = m == n + 1 && i128(next - start) * kTicksPerSixteenth == meter.bar_ticks();
      const Meter shown = own ? Meter{meter.numerator, meter.denominator} : Meter{std::uint32_t(next - start), 16};
      bars.push_back({start, next - start, shown});
    }
    n = m;
    tick = end;
    if (next >= stop_at) break;
  }
  // Callers can rely on at least one bar; build_parts takes the last one without checking.
  if (bars.empty()) bars.push_back({0, 16, {4, 4}});
  if (warnings != nullptr)
    for (const OffGrid& o : off)
      warnings->push_back(
          o.first == o.last
              ? fmt::format(fmt::runtime(kOffGridBar), o.first, o.meter.numerator, o.meter.denominator)
              : fmt::format(fmt::runtime(kOffGridBars), o.first, o.last, o.meter.numerator, o.meter.denominator));
  return bars;
}

void split_span(std::int64_t start, std::int64_t end, const std::vector<std::uint8_t>& pitches, bool tie_stop,
                bool tie_start, std::vector<ScoreItem>& items) {
  if (end <= start) return;
  // In 128 bits, as the distance between two 64-bit positions may not fit in 64.
  i128 left = i128(end) - i128(start);
  bool first = true;
  while (left > 0) {
    std::uint32_t piece = 1;
    // Takes the largest piece that fits: 7 becomes 6 + 1, and 20 becomes 16 + 4. The list ends
    // with 1, so every round shortens what is left and the loop ends.
    for (const std::uint32_t p : kScorePieces)
      if (i128(p) <= left) {
        piece = p;
        break;
      }
    left -= piece;
    ScoreItem item;
    item.duration = piece;
    if (!pitches.empty()) {
      item.pitches = pitches;
      // The caller's ties apply to the two outer ends only; wherever pieces meet inside the span
      // they are tied. Rests get no ties.
      item.tie_stop = first ? tie_stop : true;
      item.tie_start = left > 0 ? true : tie_start;
    }
    items.push_back(std::move(item));
    first = false;
  }
}

std::vector<ScoreMeasure> build_measures(const std::vector<ScoreBar>& bars, const std::vector<ScoreNote>& notes) {
  // Chords: the notes grouped by start; each ends with its longest note or
  // where the next chord begins, whichever comes first.
  std::vector<ScoreNote> sorted = notes;
  // Grouping below compares a note with the latest chord only, so equal starts must stand next to
  // each other.
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const ScoreNote& a, const ScoreNote& b) { return a.start < b.start; });
  std::vector<ScoreChord> chords;
  for (const ScoreNote& n : sorted) {
    if (chords.empty() || chords.back().start != n.start) chords.push_back({n.start, n.end, {}});
    ScoreChord& chord = chords.back();
    chord.end = std::max(chord.end, n.end);
    chord.pitches.push_back(n.pitch);
  }
  for (std::size_t i = 0; i < chords.size(); ++i) {
    auto& p = chords[i].pitches;
    std::sort(p.begin(), p.end());
    p.erase(std::unique(p.begin(), p.end()), p.end());
    // One voice cannot overlap itself: a note over [0, 8) followed by one at 4 is cut to [0, 4).
    if (i + 1 < chords.size()) chords[i].end = std::min(chords[i].end, chords[i + 1].start);
  }

  std::vector<ScoreMeasure> measures;
  measures.reserve(bars.size());
  // Chord ends grow with their starts, so the chords that ended before a
  // bar never take part in a later one.
  std::size_t first = 0;
  for (std::size_t b = 0; b < bars.size(); ++b) {
    const ScoreBar& bar = bars[b];
    const bool last = b + 1 == bars.size();
    const std::int64_t f = bar.start;
    const std::int64_t g = sat_add(f, bar.length);
    ScoreMeasure measure;
    measure.meter = bar.meter;
    // Everything in the bar before `cursor` has been written. It ends at the bar's end, so the
    // items add up to exactly the bar's length.
    std::int64_t cursor = f;
    while (first < chords.size() && chords[first].end <= f) ++first;
    for (std::size_t i = first; i < chords.size() && chords[i].start < g; ++i) {
      const ScoreChord& chord = chords[i];
      if (chord.end <= f) continue;
      const std::int64_t from = std::max({chord.start, f, cursor});
      const std::int64_t to = std::min(chord.end, g);
      if (from >= to) continue;
      // A gap before the chord becomes a rest.
      if (cursor < std::max(chord.start, f)) split_span(cursor, from, {}, false, false, measure.items);
      // With bars of 16, a chord over [12, 20) gives 12 to 16 tied onward in the first bar, and 16
      // to 20 tied back in the second.
      const bool tie_stop = chord.start < f;
      const bool tie_start = chord.end > g && !last;  // nothing follows the last bar
      split_span(from, to, chord.pitches, tie_stop, tie_start, measure.items);
      cursor = to;
    }
    // Fills up the bar; in a bar without chords this is its only content, such as one rest of 16
    // in 4/4.
    if (cursor < g) split_span(cursor, g, {}, false, false, measure.items);
    measures.push_back(std::move(measure));
  }
  return measures;
}

std::vector<ScorePart> build_parts(const model::Session& session,
                                   const std::optional<std::vector<std::uint64_t>>& track_filter,
                                   std::vector<std::string>* warnings) {
  std::vector<ScorePart> parts;
  // Starts at 1 so that tracks without notes still get a bar.
  std::int64_t last_end = 1;
  for (const auto& cow : session.tracks) {
    const model::Track& track = *cow;
    if (track.kind != model::TrackKind::Midi && track.kind != model::TrackKind::Instrument) continue;
    // No filter takes every such track, while a filter with an empty list takes none.
    if (track_filter && std::find(track_filter->begin(), track_filter->end(), track.id) == track_filter->end())
      continue;
    ScorePart part;
    part.name = track.name;
    part.notes = track_notes(session, track);
    // Avoids a division by zero; a part without notes keeps the treble clef.
    if (!part.notes.empty()) {
      double sum = 0.0;
      for (const ScoreNote& n : part.notes) {
        sum += n.pitch;
        last_end = std::max(last_end, n.end);
      }
      // Every note weighs the same, whatever its length: 48 and 60 average 54 and take the bass
      // clef, while a mean of exactly 57 stays treble.
      part.bass = sum / double(part.notes.size()) < kBassMeanBelow;
    }
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return parts;
  const std::vector<ScoreBar> bars = build_bars(session.tempo, last_end, warnings);
  const std::int64_t score_end = sat_add(bars.back().start, bars.back().length);
  for (ScorePart& part : parts) {
    part.measures = build_measures(bars, part.notes);
    // Goes by a note's end, so a note that begins inside the last measure and runs past it counts
    // too.
    const auto beyond = std::ranges::count_if(part.notes, [&](const ScoreNote& n) { return n.end > score_end; });
    if (beyond > 0 && warnings != nullptr)
      warnings->push_back(fmt::format(fmt::runtime(kPastTheLastMeasure), part.name, beyond, bars.size()));
  }
  return parts;
}

// A dotted value has the name of the plain one and is told apart by is_dotted, so writers need
// both.
std::string_view note_type(std::uint32_t duration) noexcept {
  switch (duration) {
    case 1: return "16th";
    case 2:
    case 3: return "eighth";
    case 4:
    case 6: return "quarter";
    case 8:
    case 12: return "half";
    default: return "whole";
  }
}

bool is_dotted(std::uint32_t duration) noexcept { return duration == 3 || duration == 6 || duration == 12; }

bool is_black_key(std::uint8_t pitch) noexcept {
  switch (pitch % 12) {
    case 1:
    case 3:
    case 6:
    case 8:
    case 10: return true;
    default: return false;
  }
}

int letter_index(std::uint8_t pitch) noexcept {
  // A black key takes the letter of the white key below it, so the result is complete only
  // together with is_black_key: class 10 gives 5, an A, to be sharpened.
  static constexpr int kLetterOfClass[12] = {0, 0, 1, 1, 2, 3, 3, 4, 4, 5, 5, 6};
  return kLetterOfClass[pitch % 12];
}

std::uint32_t bars_per_system_of(double value) noexcept {
  // Must come before the clamp, which lets a NaN through, and converting that to an integer is
  // undefined.
  if (!std::isfinite(value)) return kDefaultBarsPerSystem;
  return std::uint32_t(std::trunc(std::clamp(value, 1.0, double(kMaxBarsPerSystem))));
}

ScoreSettings score_settings(const model::Session& session) {
  ScoreSettings s;
  const model::EditState& edit = session.edit;
  // The session's name stands in only when there is no title entry. A title stored as empty has an
  // entry and stays empty.
  s.title = std::string(first_with_prefix(edit, kTitleFlag).value_or(session.name));
  s.composer = std::string(first_with_prefix(edit, kComposerFlag).value_or(""));
  if (auto it = edit.values.find(kBarsPerSystemValue); it != edit.values.end())
    s.bars_per_system = bars_per_system_of(it->second);
  s.show_track_names = !edit.flags.contains(kHideNamesFlag);
  return s;
}

void store_score_settings(const ScoreSettings& settings, model::Session& session) {
  model::EditState& edit = session.edit;
  // The text is part of the flag itself, so inserting a new title would not replace the old one.
  // Both would remain, and reading would pick whichever sorts first.
  engine::remove_score_texts(edit.flags);
  edit.flags.insert(std::string(kTitleFlag) + printable_text(settings.title, kScoreTextLimit));
  edit.flags.insert(std::string(kComposerFlag) + printable_text(settings.composer, kScoreTextLimit));
  edit.values.insert_or_assign(std::string(kBarsPerSystemValue),
                               double(std::clamp<std::uint32_t>(settings.bars_per_system, 1, kMaxBarsPerSystem)));
  if (settings.show_track_names)
    edit.flags.erase(std::string(kHideNamesFlag));
  else
    edit.flags.insert(std::string(kHideNamesFlag));
}

std::string printable_text(std::string_view text, std::size_t limit) {
  std::string out;
  std::size_t kept = 0;
  // `limit` counts the characters kept, so dropped ones use up none of it.
  for (std::size_t i = 0; i < text.size() && kept < limit;) {
    const std::size_t width = utf8_width(text, i);
    if (width == 0) {  // a byte that is not part of a character
      ++i;
      continue;
    }
    std::size_t next = i;
    const char32_t cp = next_code_point(text, next);
    if (cp >= 0x20 && (cp < 0x7F || cp >= 0xA0)) {
      out.append(text.substr(i, width));
      ++kept;
    }
    i = next;
  }
  return out;
}

std::string xml_escape(std::string_view text) {
  // next_code_point reads without checks, so the text has to be valid before the loop starts.
  const std::string valid = is_valid_utf8(text) ? std::string(text) : to_valid_utf8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const std::size_t from = i;
    const char32_t cp = next_code_point(valid, i);
    switch (cp) {
      // `continue` goes on with the outer loop, past the append below; `i` has already moved
      // beyond the character.
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>': out += "&gt;"; continue;
      case '"': out += "&quot;"; continue;
      default: break;
    }
    const bool allowed = cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF);
    if (allowed) out.append(valid, from, i - from);
  }
  return out;
}

}  // namespace dravelin::notation
