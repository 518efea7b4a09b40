// The session text report: its exact layout, the counts of its header, and
// names, comments and paths holding tabs and line breaks.

#include <gtest/gtest.h>

#include "engine/engine.hpp"
#include "inspect/text_report.hpp"

namespace dravelin::inspect {
namespace {

// Sets only the fields the report tests vary and leaves the rest at their defaults. Content is
// audio unless given.
model::Clip make_report_clip(std::uint64_t id, std::string name, std::int64_t start, std::int64_t length,
                             model::ClipContent content = model::content::Audio{}) {
  model::Clip c;
  c.id = id;
  c.name = std::move(name);
  c.start = start;
  c.length = length;
  c.content = std::move(content);
  return c;
}

// With nothing to list, the section headings are still printed. No blank line separates the track
// and marker headings, since that line belongs to each track's block.
TEST(SessionText, EmptySession) {
  const engine::Engine e;
  EXPECT_EQ(session_text(e),
            "SESSION NAME:\tUntitled\n"
            "SAMPLE RATE:\t48000\n"
            "BIT DEPTH:\tInt24\n"
            "TIMECODE FORMAT:\t30\n"
            "# OF AUDIO TRACKS:\t0\n"
            "# OF AUDIO CLIPS:\t0\n"
            "# OF AUDIO FILES:\t0\n"
            "\n"
            "F I L E S  I N  S E S S I O N\n"
            "Filename\tLocation\n"
            "\n"
            "T R A C K  L I S T I N G\n"
            "M A R K E R S  L I S T I N G\n"
            "#\tLOCATION\tNAME\n");
}

TEST(SessionText, FullReportWithAwkwardNames) {
  model::Session s;
  // The tab becomes one space, and the carriage return and line feed become one each, hence the
  // two spaces in "Mix down  2".
  s.name = "Mix\tdown\r\n2";
  s.bit_depth = model::BitDepthSetting::Int16;
  s.frame_rate = model::FrameRate::Fps23_976;
  s.sources.push_back({1, "kick\tone", "Audio Files/a\nb.wav", 1, 10, 48000});
  s.sources.push_back({2, "snare", "Audio Files/snare.wav", 2, 10, 48000});
  // Sources 1 and 2 got their ids by hand, so the counter is moved past them before the tracks are
  // added.
  s.next_id = 10;

  const std::uint64_t drums = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Dr\tums");
  const std::uint64_t fx = *s.add_track(model::TrackKind::Aux, model::ChannelFormat::Stereo, "FX");
  const std::uint64_t gone = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "Gone");
  {
    model::Track& t = *s.track_by_id_mut(drums);
    t.comments = "line one\nline two\r";
    t.mixer.mute = true;
    // 72000 samples at 48000 Hz are 1.5 seconds. The next clip is one sample long, which rounds to
    // a duration of 0:00.000.
    model::Clip muted = make_report_clip(30, "intro\tcut", 0, 72000);
    muted.muted = true;
    t.playlists[0].clips = {muted, make_report_clip(31, "verse", 72000, 1)};
    // This playlist is not the active one, so its clip is missing both from the listing and from
    // the clip count of 4.
    t.playlists.push_back({"alt", {make_report_clip(32, "not listed", 0, 10)}});
  }
  {
    model::Track& t = *s.track_by_id_mut(fx);
    // Several flags print in a fixed order. "Muted " brings its own trailing space and "Solo" has
    // none, which is why the drum track's state line ends in a space.
    t.inactive = true;
    t.mixer.mute = true;
    t.mixer.solo = true;
    // MIDI and video clips are listed like audio ones and count under "# OF AUDIO CLIPS", whereas
    // this aux track is not among the 2 audio tracks.
    t.playlists[0].clips = {make_report_clip(33, "notes", 48000, 48000, model::content::Midi{}),
                            make_report_clip(34, "film", 96000, 10, model::content::Video{})};
  }
  // The index is past the track's only playlist, so its block has the headings but no clip rows.
  s.track_by_id_mut(gone)->active_playlist = 3;
  (void)s.add_marker("Start\there", model::MarkerKind::None, 0, 0);
  (void)s.add_marker("Chorus", model::MarkerKind::Marker, 2880000, 2880000);
  (void)s.add_marker("Bridge", model::MarkerKind::Selection, 96000, 144000);

  // Markers come out by position, not by number: 1 at 0 s, 3 at 96000 samples or 2 s, then 2 at
  // 2880000 samples or 60 s.
  const engine::Engine e(std::move(s));
  EXPECT_EQ(session_text(e),
            "SESSION NAME:\tMix down  2\n"
            "SAMPLE RATE:\t48000\n"
            "BIT DEPTH:\tInt16\n"
            "TIMECODE FORMAT:\t23.976\n"
            "# OF AUDIO TRACKS:\t2\n"
            "# OF AUDIO CLIPS:\t4\n"
            "# OF AUDIO FILES:\t2\n"
            "\n"
            "F I L E S  I N  S E S S I O N\n"
            "Filename\tLocation\n"
            "kick one\tAudio Files/a b.wav\n"
            "snare\tAudio Files/snare.wav\n"
            "\n"
            "T R A C K  L I S T I N G\n"
            "TRACK NAME:\tDr ums\n"
            "COMMENTS:\tline one line two \n"
            "STATE:\tMuted \n"
            "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
            "1\t1\tintro cut\t0:00.000\t0:01.500\t0:01.500\tMuted\n"
            "1\t2\tverse\t0:01.500\t0:01.500\t0:00.000\tUnmuted\n"
            "\n"
            "TRACK NAME:\tFX\n"
            "COMMENTS:\t\n"
            "STATE:\tInactive Muted Solo\n"
            "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
            "1\t1\tnotes\t0:01.000\t0:02.000\t0:01.000\tUnmuted\n"
            "1\t2\tfilm\t0:02.000\t0:02.000\t0:00.000\tUnmuted\n"
            "\n"
            "TRACK NAME:\tGone\n"
            "COMMENTS:\t\n"
            "STATE:\t\n"
            "CHANNEL\tEVENT\tCLIP NAME\tSTART TIME\tEND TIME\tDURATION\tSTATE\n"
            "\n"
            "M A R K E R S  L I S T I N G\n"
            "#\tLOCATION\tNAME\n"
            "1\t0:00.000\tStart here\n"
            "3\t0:02.000\tBridge\n"
            "2\t1:00.000\tChorus\n");
}

TEST(SessionText, EveryLineKeepsItsColumns) {
  // Whatever the names hold, each line has the fields its heading promises.
  model::Session s;
  s.name = "a\tb\nc";
  const std::uint64_t t = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "x\ny\tz\r");
  // A name made only of breaks: copied as it is, it would add a column and split the row.
  s.track_by_id_mut(t)->playlists[0].clips = {make_report_clip(50, "\t\n\r", 0, 10)};
  s.track_by_id_mut(t)->comments = "\n";
  (void)s.add_marker("m\t\n", model::MarkerKind::Marker, 0, 0);
  const std::string text = session_text(engine::Engine(std::move(s)));

  std::size_t lines = 0;
  std::size_t pos = 0;
  // Cuts the report at its line feeds and checks each line by how it starts.
  while (pos < text.size()) {
    const std::size_t end = text.find('\n', pos);
    const std::string line = text.substr(pos, end - pos);
    EXPECT_EQ(line.find('\r'), std::string::npos) << line;
    const auto tabs = std::count(line.begin(), line.end(), '\t');
    // The clip row, channel 1 and event 1, has seven fields and so six tabs.
    if (line.starts_with("1\t1\t")) {
      EXPECT_EQ(tabs, 6) << line;
    }
    // The marker row: number, location and name. The clip row cannot match, as its second field is
    // 1 and not a time.
    if (line.starts_with("1\t0:")) {
      EXPECT_EQ(tabs, 2) << line;
    }
    // Lines of a label and a value hold at most one tab. Rows starting with 1 are kept out because
    // their times contain colons too.
    if (line.find(':') != std::string::npos && !line.starts_with("1\t") && !line.starts_with("#")) {
      EXPECT_LE(tabs, 1) << line;
    }
    pos = end + 1;
    ++lines;
  }
  // An empty report has 14 lines. The track adds name, comments, state, heading, one clip row and
  // a blank line, and the marker adds one: 14 + 6 + 1 = 21. A break left in any name would raise
  // the count.
  EXPECT_EQ(lines, 21u);
}

// Breaks are replaced one by one and never merged, so "\r\n" gives two spaces. The two bytes of
// the accented letter pass through unchanged.
TEST(ReportField, ReplacesEachBreakWithOneSpace) {
  // clang-format off
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""}, {"plain", "plain"}, {"a\tb", "a b"}, {"a\r\nb", "a  b"}, {"\n\t\r", "   "}, {"caf\u00e9\t", "caf\u00e9 "},
  };
  // clang-format on
  for (const auto& [in, out] : cases) EXPECT_EQ(report_field(in), out) << in;
}

}  // namespace
}  // namespace dravelin::inspect
