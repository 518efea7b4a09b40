/*
 * Checks the text that write_musicxml produces against expected lines or a whole document. The
 * tests build sessions from the fixtures, or in one case a ScorePart by hand, let build_parts turn
 * the sessions into measures and compare what the writer makes of them. lines_of cuts a document
 * down to the elements a test is about, so it can spell out every note and leave out the rest.
 * Note starts and lengths are in sixteenths, matching the four divisions to a quarter in the
 * expected text.
 */
#include <gtest/gtest.h>

#include <string>

#include "notation/score.hpp"
#include "score_fixtures.hpp"

namespace musicxml_test {

using namespace dravelin;
using namespace dravelin::notation;
using score_fixtures::note16;

// Returns whole lines, indentation included, whose text after the leading spaces begins with
// `starting`. Every line of doc must hold some text and end in a newline, the last one too, since
// the search steps on from each newline it finds.
std::string lines_of(const std::string& doc, std::string_view starting) {
  std::string out;
  for (std::size_t at = 0; at < doc.size();) {
    const std::size_t end = doc.find('\n', at);
    const std::string_view line(doc.data() + at, end - at);
    if (line.substr(line.find_first_not_of(' ')).starts_with(starting))
      out.append(line).append(R"xml(
)xml");
    at = end + 1;
  }
  return out;
}

TEST(MusicXml, EmptyPartWholeDocument) {
  model::Session s;
  s.name = "Song";
  // A track without clips still yields one measure, filled with a whole rest. The title falls back
  // to the session's name, and with no composer set there is no creator line.
  score_fixtures::add_track_with(s, model::TrackKind::Midi, "Piano");
  const std::string expected = R"(<?xml version="1.0" encoding="UTF-8" standalone="no"?>
<!DOCTYPE score-partwise PUBLIC "-//Recordare//DTD MusicXML 4.0 Partwise//EN" "http://www.musicxml.org/dtds/partwise.dtd">
<score-partwise version="4.0">
  <work><work-title>Song</work-title></work>
  <identification>
    <encoding><software>Dravelin</software></encoding>
  </identification>
  <part-list>
    <score-part id="P1"><part-name>Piano</part-name></score-part>
  </part-list>
  <part id="P1">
    <measure number="1">
      <attributes><divisions>4</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>G</sign><line>2</line></clef></attributes>
      <note><rest/><duration>16</duration><voice>1</voice><type>whole</type></note>
    </measure>
  </part>
</score-partwise>
)";
  EXPECT_EQ(write_musicxml(build_parts(s, std::nullopt), score_settings(s)), expected);
}

TEST(MusicXml, NotesChordsTiesAndRests) {
  // A C major triad, F#4, a note of five sixteenths, a dotted quarter rest
  // and a low note held over the bar line into the bass staff's next bar.
  model::Session s = score_fixtures::song_with(
      {note16(60, 0, 4), note16(64, 0, 4), note16(67, 0, 4), note16(66, 4, 1), note16(62, 5, 5), note16(40, 16, 4)});
  // With no meter stored, measures still come out as 16 sixteenths: the first one expected below
  // adds up to 4 + 1 + 4 + 1 + 6.
  s.tempo.meters.clear();
  const auto parts = build_parts(s, std::nullopt);
  const std::string doc = write_musicxml(parts, score_settings(s));
  const std::string notes = lines_of(doc, "<note>");
  // The five sixteenths of note 62 have no single note value, so they become a tied 4 + 1. Chord
  // members after the first carry the chord mark and take no time of their own.
  EXPECT_EQ(
      notes,
      R"xml(      <note><pitch><step>C</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><chord/><pitch><step>E</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><chord/><pitch><step>G</step><octave>4</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><pitch><step>F</step><alter>1</alter><octave>4</octave></pitch><duration>1</duration><voice>1</voice><type>16th</type><accidental>sharp</accidental></note>
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>4</duration><tie type="start"/><voice>1</voice><type>quarter</type><notations><tied type="start"/></notations></note>
      <note><pitch><step>D</step><octave>4</octave></pitch><duration>1</duration><tie type="stop"/><voice>1</voice><type>16th</type><notations><tied type="stop"/></notations></note>
      <note><rest/><duration>6</duration><voice>1</voice><type>quarter</type><dot/></note>
      <note><pitch><step>E</step><octave>2</octave></pitch><duration>4</duration><voice>1</voice><type>quarter</type></note>
      <note><rest/><duration>12</duration><voice>1</voice><type>half</type><dot/></note>
)xml");

  // Over the bar line: tie start with tied start, then tie stop with tied stop.
  model::Session held = score_fixtures::song_with({note16(61, 12, 8)});
  // Asking for the pitch tag as well leaves out the rests. Note 61 starts at 12 and lasts 8, so
  // the bar line at 16 splits it into 4 and 4.
  const std::string over =
      lines_of(write_musicxml(build_parts(held, std::nullopt), score_settings(held)), "<note><pitch>");
  EXPECT_EQ(
      over,
      R"xml(      <note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>4</duration><tie type="start"/><voice>1</voice><type>quarter</type><accidental>sharp</accidental><notations><tied type="start"/></notations></note>
      <note><pitch><step>C</step><alter>1</alter><octave>4</octave></pitch><duration>4</duration><tie type="stop"/><voice>1</voice><type>quarter</type><accidental>sharp</accidental><notations><tied type="stop"/></notations></note>
)xml");
  // A piece in the middle of a long note has both ties, stop first.
  ScorePart part;
  part.name = "X";
  part.measures = {{{{{60}, 16, true, true}}, {4, 4}}};
  EXPECT_NE(
      write_musicxml({part}, {})
          .find(
              R"xml(<duration>16</duration><tie type="stop"/><tie type="start"/><voice>1</voice><type>whole</type><notations><tied type="stop"/><tied type="start"/></notations>)xml"),
      std::string::npos);
}

TEST(MusicXml, MeterChangesClefsAndNames) {
  model::Session s = score_fixtures::song_with({note16(36, 0, 16 * 4)}, "Bass & <Low>");
  // The note fills 64 sixteenths: two measures of 16, two of 12 and 8 of a fifth. Only the first
  // measure and the one where the meter changes may carry attributes.
  ASSERT_TRUE(s.tempo.set_meter(s.tempo.bar_to_tick(3), 3, 4));
  const std::string doc = write_musicxml(build_parts(s, std::nullopt), {"Title", "", 4, true});
  EXPECT_EQ(
      lines_of(doc, "<attributes>"),
      R"xml(      <attributes><divisions>4</divisions><key><fifths>0</fifths></key><time><beats>4</beats><beat-type>4</beat-type></time><clef><sign>F</sign><line>4</line></clef></attributes>
      <attributes><time><beats>3</beats><beat-type>4</beat-type></time></attributes>
)xml");
  // The attributes line comes right after measure 3's start tag.
  EXPECT_NE(doc.find("<measure number=\"3\">\n      <attributes><time>"), std::string::npos);
  EXPECT_NE(doc.find("<part-name>Bass &amp; &lt;Low&gt;</part-name>"), std::string::npos);
  EXPECT_EQ(doc.find("<creator"), std::string::npos);
  EXPECT_NE(doc.find(R"xml(  <work><work-title>Title</work-title></work>
)xml"),
            std::string::npos);

  // An empty title still writes its element, while a composer is what brings in the creator line.
  const std::string with = write_musicxml(build_parts(s, std::nullopt), {"", "J. S. \"B\"", 4, true});
  EXPECT_NE(with.find(R"xml(  <work><work-title></work-title></work>
)xml"),
            std::string::npos);
  EXPECT_NE(with.find(R"xml(  <identification>
    <creator type="composer">J. S. &quot;B&quot;</creator>
)xml"),
            std::string::npos);

  // Parts are numbered in order.
  score_fixtures::add_track_with(s, model::TrackKind::Instrument, "Two");
  const std::string two = write_musicxml(build_parts(s, std::nullopt), {});
  EXPECT_NE(two.find(R"xml(    <score-part id="P2"><part-name>Two</part-name></score-part>
)xml"),
            std::string::npos);
  // The second part has no clips, and its measures are numbered from 1 again.
  EXPECT_NE(two.find(R"xml(  </part>
  <part id="P2">
    <measure number="1">
)xml"),
            std::string::npos);
}

}  // namespace musicxml_test
