/*
 * Writes finished score parts as one MusicXML document, appended piece by piece to a single
 * string. The title, composer and part list come first, then each part's measures in order, with
 * attributes where a part begins or its meter changes and one or more notes per item. Durations
 * are already in sixteenths and go out unconverted, because the first measure declares four
 * divisions to the quarter. The measures, clefs and ties must be filled in beforehand; only
 * pitches outside the format's octaves are altered here, and names and titles are escaped.
 */
#include <fmt/format.h>

#include <algorithm>
#include <iterator>

#include "notation/score.hpp"

namespace dravelin::notation {

namespace {

constexpr std::string_view kMusicXmlHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n"
    "<!DOCTYPE score-partwise PUBLIC \"-//Recordare//DTD MusicXML 4.0 Partwise//EN\" "
    "\"http://www.musicxml.org/dtds/partwise.dtd\">\n"
    "<score-partwise version=\"4.0\">\n";
constexpr std::string_view kSoftwareName = "Dravelin";
constexpr char kLetters[] = "CDEFGAB";
// MusicXML's octaves are 0 to 9: C0 (MIDI note 12) to B9.
constexpr std::uint8_t kLowestWritten = 12;
// B9, as 131 / 12 - 1 = 9. MIDI notes end at 127, so only a pitch byte beyond that range is moved
// down.
constexpr std::uint8_t kHighestWritten = 131;
constexpr std::string_view kOutsideTheOctaves =
    "`{}`: {} note(s) outside the octaves MusicXML can write (0 to 9, MIDI notes 12 to 131) are written an "
    "octave or more nearer";

// The pitch as written: moved by octaves into the range MusicXML has.
std::uint8_t written_pitch(std::uint8_t pitch) noexcept {
  while (pitch < kLowestWritten) pitch = std::uint8_t(pitch + 12);
  while (pitch > kHighestWritten) pitch = std::uint8_t(pitch - 12);
  // Whole octaves keep the letter and the sharp: 5 becomes 17, still an F. The range spans ten
  // full octaves, so the two loops cannot undo each other.
  return pitch;
}

// Divisions, key and clef hold for the rest of the part and are written once; a later call gives
// the new meter alone. MusicXML fixes the order of these elements, with the clef after the time.
void append_attributes(std::string& out, const ScoreMeasure& measure, bool first, bool bass) {
  out += "      <attributes>";
  // Four divisions to the quarter make one unit a sixteenth. The key has no sharps or flats, so
  // each black key needs its own sign.
  if (first) out += "<divisions>4</divisions><key><fifths>0</fifths></key>";
  fmt::format_to(std::back_inserter(out), "<time><beats>{}</beats><beat-type>{}</beat-type></time>",
                 measure.meter.numerator, measure.meter.denominator);
  if (first) out += bass ? "<clef><sign>F</sign><line>4</line></clef>" : "<clef><sign>G</sign><line>2</line></clef>";
  out += "</attributes>\n";
}

void append_item(std::string& out, const ScoreItem& item) {
  const std::string_view type = note_type(item.duration);
  const bool dotted = is_dotted(item.duration);
  if (item.pitches.empty()) {
    fmt::format_to(std::back_inserter(out),
                   "      <note><rest/><duration>{}</duration><voice>1</voice><type>{}</type>{}</note>\n",
                   item.duration, type, dotted ? "<dot/>" : "");
    return;
  }
  // Moving low pitches up can break the item's order or make two pitches equal: 11 and 12 become
  // 23 and 12, while 0 and 12 both become 12. Hence the second sort and removal of repeats.
  std::vector<std::uint8_t> written;
  written.reserve(item.pitches.size());
  for (const std::uint8_t pitch : item.pitches) written.push_back(written_pitch(pitch));
  std::ranges::sort(written);
  written.erase(std::unique(written.begin(), written.end()), written.end());
  bool first = true;
  for (const std::uint8_t pitch : written) {
    const bool black = is_black_key(pitch);
    out += "      <note>";
    // Marks a note that sounds with the one before it; without it the note would follow in time
    // and overfill the measure.
    if (!first) out += "<chord/>";
    first = false;
    // Pitch 61 gives step C, alter 1 and octave 61 / 12 - 1 = 4. The octave is never negative, as
    // written pitches start at 12.
    fmt::format_to(std::back_inserter(out),
                   "<pitch><step>{}</step>{}<octave>{}</octave></pitch><duration>{}</duration>",
                   kLetters[letter_index(pitch)], black ? "<alter>1</alter>" : "", int(pitch / 12) - 1, item.duration);
    // `tie` concerns the sound and `tied`, further down, the drawn curve, so both are written.
    if (item.tie_stop) out += "<tie type=\"stop\"/>";
    if (item.tie_start) out += "<tie type=\"start\"/>";
    fmt::format_to(std::back_inserter(out), "<voice>1</voice><type>{}</type>", type);
    if (dotted) out += "<dot/>";
    // `alter` above sets the sounding pitch; this asks for the printed sign.
    if (black) out += "<accidental>sharp</accidental>";
    if (item.tie_stop || item.tie_start) {
      out += "<notations>";
      if (item.tie_stop) out += "<tied type=\"stop\"/>";
      if (item.tie_start) out += "<tied type=\"start\"/>";
      out += "</notations>";
    }
    out += "</note>\n";
  }
}

}  // namespace

std::string write_musicxml(const std::vector<ScorePart>& parts, const ScoreSettings& settings,
                           std::vector<std::string>* warnings) {
  std::string out(kMusicXmlHead);
  // Appends to `out` itself, so formatted text and plain `+=` can be mixed and still land in
  // order.
  auto to = std::back_inserter(out);
  fmt::format_to(to, "  <work><work-title>{}</work-title></work>\n", xml_escape(settings.title));
  out += "  <identification>\n";
  if (!settings.composer.empty())
    fmt::format_to(to, "    <creator type=\"composer\">{}</creator>\n", xml_escape(settings.composer));
  fmt::format_to(to, "    <encoding><software>{}</software></encoding>\n", kSoftwareName);
  out += "  </identification>\n";
  out += "  <part-list>\n";
  for (std::size_t n = 0; n < parts.size(); ++n)
    fmt::format_to(to, "    <score-part id=\"P{}\"><part-name>{}</part-name></score-part>\n", n + 1,
                   xml_escape(parts[n].name));
  out += "  </part-list>\n";
  // The ids must match those of the part list, so both loops number the parts from P1 in the same
  // order.
  for (std::size_t n = 0; n < parts.size(); ++n) {
    const ScorePart& part = parts[n];
    // Counted on the part's notes, not on its items, so a note split into tied pieces counts once.
    const auto moved = std::ranges::count_if(
        part.notes, [](const ScoreNote& note) { return written_pitch(note.pitch) != note.pitch; });
    if (moved > 0 && warnings != nullptr)
      warnings->push_back(fmt::format(fmt::runtime(kOutsideTheOctaves), part.name, moved));
    fmt::format_to(to, "  <part id=\"P{}\">\n", n + 1);
    for (std::size_t m = 0; m < part.measures.size(); ++m) {
      const ScoreMeasure& measure = part.measures[m];
      fmt::format_to(to, "    <measure number=\"{}\">\n", m + 1);
      // The test for the first measure comes first and keeps `m - 1` from wrapping around.
      if (m == 0 || measure.meter != part.measures[m - 1].meter) append_attributes(out, measure, m == 0, part.bass);
      for (const ScoreItem& item : measure.items) append_item(out, item);
      out += "    </measure>\n";
    }
    out += "  </part>\n";
  }
  out += "</score-partwise>\n";
  return out;
}

}  // namespace dravelin::notation
