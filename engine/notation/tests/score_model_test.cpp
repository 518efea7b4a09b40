#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "notation/score.hpp"
#include "score_fixtures.hpp"

namespace score_model_test {

using namespace dravelin;
using namespace dravelin::notation;
using score_fixtures::note16;
using score_fixtures::song_with;
using score_fixtures::spelled;

ScoreBar bar16(std::int64_t start) { return {start, 16, {4, 4}}; }

TEST(ScoreSpans, GreedyPiecesAndTheirTies) {
  const struct {
    std::int64_t length;
    std::vector<std::uint32_t> pieces;
  } cases[] = {{0, {}},       {-3, {}},      {1, {1}},   {5, {4, 1}},   {7, {6, 1}},      {10, {8, 2}},
               {13, {12, 1}}, {15, {12, 3}}, {16, {16}}, {20, {16, 4}}, {35, {16, 16, 3}}};
  for (const auto& c : cases) {
    std::vector<ScoreItem> rests, notes;
    split_span(100, 100 + c.length, {}, true, true, rests);
    split_span(100, 100 + c.length, {60, 64}, false, false, notes);
    ASSERT_EQ(rests.size(), c.pieces.size()) << c.length;
    ASSERT_EQ(notes.size(), c.pieces.size()) << c.length;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
      EXPECT_EQ(rests[i], (ScoreItem{{}, c.pieces[i], false, false})) << c.length << " rest " << i;
      // Every piece but the first continues the one before, every piece
      // but the last goes on into the next.
      EXPECT_EQ(notes[i], (ScoreItem{{60, 64}, c.pieces[i], i + 1 < c.pieces.size(), i > 0}))
          << c.length << " note " << i;
    }
  }
  std::vector<ScoreItem> tied;
  split_span(0, 5, {60}, true, true, tied);
  EXPECT_EQ(tied, (std::vector<ScoreItem>{{{60}, 4, true, true}, {{60}, 1, true, true}}));
}

TEST(ScoreMeasures, ChordsRestsAndTies) {
  const struct {
    const char* what;
    std::vector<ScoreNote> notes;
    std::vector<std::vector<int>> measures;  // rests negative
  } cases[] = {
      {"no notes", {}, {{-16}, {-16}}},
      {"two notes on one sixteenth: one chord as long as the longer", {{0, 4, 60}, {0, 6, 64}}, {{6, -8, -2}, {-16}}},
      {"a new chord ends the sounding one", {{0, 8, 60}, {4, 6, 62}}, {{4, 2, -8, -2}, {-16}}},
      {"five sixteenths on a beat: quarter tied to a sixteenth", {{4, 9, 60}}, {{-4, 4, 1, -6, -1}, {-16}}},
      {"across the bar line", {{12, 20, 60}}, {{-12, 4}, {4, -12}}},
      {"over a whole bar", {{8, 40, 60}}, {{-8, 8}, {16}}},
  };
  const std::vector<ScoreBar> bars = {bar16(0), bar16(16)};
  for (const auto& c : cases) {
    const auto measures = build_measures(bars, c.notes);
    ASSERT_EQ(measures.size(), c.measures.size()) << c.what;
    for (std::size_t m = 0; m < measures.size(); ++m)
      EXPECT_EQ(spelled(measures[m]), c.measures[m]) << c.what << " " << m;
  }

  // The chord's pitches: distinct and ascending.
  auto chord = build_measures({bar16(0)}, {{0, 4, 67}, {0, 4, 60}, {0, 2, 67}});
  EXPECT_EQ(chord[0].items[0].pitches, (std::vector<std::uint8_t>{60, 67}));

  // The piece before the bar line goes on into the next bar, the piece
  // after it continues the one before.
  auto crossing = build_measures(bars, {{12, 20, 60}});
  EXPECT_EQ(crossing[0].items[1], (ScoreItem{{60}, 4, true, false}));
  EXPECT_EQ(crossing[1].items[0], (ScoreItem{{60}, 4, false, true}));
  // Held on past the last bar, it ends there: nothing follows to tie to.
  auto held = build_measures(bars, {{8, 40, 60}});
  EXPECT_EQ(held[1].items[0], (ScoreItem{{60}, 16, false, true}));
  auto longer = build_measures({bar16(0), bar16(16), bar16(32)}, {{8, 40, 60}});
  EXPECT_EQ(longer[1].items[0], (ScoreItem{{60}, 16, true, true}));
}

TEST(ScoreBars, MetersAndTheirEnd) {
  model::TempoMap three;
  ASSERT_TRUE(three.set_meter(0, 3, 4));
  auto waltz = build_bars(three, 13);
  ASSERT_EQ(waltz.size(), 2u);
  EXPECT_EQ(waltz[1], (ScoreBar{12, 12, {3, 4}}));

  model::TempoMap change;
  ASSERT_TRUE(change.set_meter(change.bar_to_tick(5), 3, 4));
  auto bars = build_bars(change, 16 * 4 + 12 * 2);
  ASSERT_EQ(bars.size(), 6u);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bars[i], (ScoreBar{16 * i, 16, {4, 4}})) << i;
  EXPECT_EQ(bars[4], (ScoreBar{64, 12, {3, 4}}));
  EXPECT_EQ(bars[5], (ScoreBar{76, 12, {3, 4}}));

  model::TempoMap none;
  none.meters.clear();
  EXPECT_EQ(build_bars(none, 0), (std::vector<ScoreBar>{{0, 16, {4, 4}}}));
  EXPECT_EQ(build_bars(none, 17).size(), 2u);
  EXPECT_EQ(build_bars(none, std::numeric_limits<std::int64_t>::max()).size(), kMaxBars);
}

TEST(ScoreBars, BarsOffTheSixteenthGridBecomeMeasuresThatHoldWhatTheirMetersSay) {
  // Meter changes as (tick, numerator, denominator), the last note's end.
  const struct {
    const char* what;
    std::vector<model::MeterEvent> meters;
    std::int64_t last_end;
    std::vector<ScoreBar> bars;
    std::vector<std::string> warnings;
  } cases[] = {
      {"3/32: two bars make one measure of three sixteenths",
       {{0, 3, 32}},
       7,
       {{0, 3, {3, 16}}, {3, 3, {3, 16}}, {6, 3, {3, 16}}},
       {"bars 1 to 6 (3/32 at first) do not begin and end on sixteenth notes: the score writes them as measures of "
        "whole sixteenths"}},
      {"1/64: four bars make a sixteenth, and the score goes on to the last note",
       {{0, 1, 64}},
       3,
       {{0, 1, {1, 16}}, {1, 1, {1, 16}}, {2, 1, {1, 16}}},
       {"bars 1 to 12 (1/64 at first) do not begin and end on sixteenth notes: the score writes them as measures of "
        "whole sixteenths"}},
      {"a meter change half a sixteenth into bar 2: the bars after it keep their meter",
       {{0, 4, 4}, {3960, 4, 4}},
       40,
       {{0, 16, {4, 4}}, {16, 1, {1, 16}}, {17, 16, {4, 4}}, {33, 16, {4, 4}}},
       {"bars 2 to 4 (4/4 at first) do not begin and end on sixteenth notes: the score writes them as measures of "
        "whole sixteenths"}},
      {"5/8 and 7/16 lie on the grid",
       {{0, 5, 8}, {3 * 2400, 7, 16}},
       40,
       {{0, 10, {5, 8}}, {10, 10, {5, 8}}, {20, 10, {5, 8}}, {30, 7, {7, 16}}, {37, 7, {7, 16}}},
       {}},
  };
  for (const auto& c : cases) {
    model::TempoMap map;
    map.meters = c.meters;
    std::vector<std::string> warnings;
    EXPECT_EQ(build_bars(map, c.last_end, &warnings), c.bars) << c.what;
    EXPECT_EQ(warnings, c.warnings) << c.what;
  }
}

TEST(ScoreParts, AnEmptyMidiTrackIsOneWholeRest) {
  model::Session s;
  s.tempo.meters.clear();
  score_fixtures::add_track_with(s, model::TrackKind::Midi, "Empty");
  auto parts = build_parts(s, std::nullopt);
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_EQ(parts[0].name, "Empty");
  EXPECT_FALSE(parts[0].bass);
  ASSERT_EQ(parts[0].measures.size(), 1u);
  EXPECT_EQ(parts[0].measures[0], (ScoreMeasure{{{{}, 16, false, false}}, {4, 4}}));
}

TEST(ScoreParts, NotesTakenFromTheirClips) {
  using score_fixtures::kSixteenthSamples;
  using score_fixtures::midi_clip;
  model::Session s;
  // A clip from sixteenth 4 to 12, and a muted one.
  std::vector<model::Note> notes = {
      note16(61, -1, 2),                   // begins before the clip
      note16(62, 0, 1), note16(63, 8, 1),  // begins at its end
      note16(64, 6, 4),                    // runs past its end: cut there
  };
  model::Note tiny;  // shorter than half a sixteenth: still one
  tiny.pitch = 65;
  tiny.start = 2 * 240;
  tiny.length = 10;
  notes.push_back(tiny);
  model::Note halfway;  // a tick exactly halfway goes up
  halfway.pitch = 66;
  halfway.start = 3 * 240 + 120;
  halfway.length = 240;
  notes.push_back(halfway);
  model::Note silent = note16(67, 1, 1);
  silent.length = 0;
  notes.push_back(silent);
  score_fixtures::add_track_with(s, model::TrackKind::Midi, "M",
                                 {midi_clip(4 * kSixteenthSamples, 8 * kSixteenthSamples, notes),
                                  midi_clip(20 * kSixteenthSamples, 8 * kSixteenthSamples, {note16(70, 0, 1)}, true)});
  const auto got = track_notes(s, *s.tracks[0]);
  EXPECT_EQ(got, (std::vector<ScoreNote>{{4, 5, 62}, {10, 12, 64}, {6, 7, 65}, {8, 9, 66}}));

  // The clip's start goes through the tempo: at 60 bpm, 12000 samples are
  // one sixteenth, at 120 bpm two.
  for (const auto& [bpm, sixteenth] : {std::pair{60.0, 1}, std::pair{120.0, 2}}) {
    model::Session t;
    t.tempo.tempos[0].bpm = bpm;
    score_fixtures::add_track_with(t, model::TrackKind::Midi, "T",
                                   {midi_clip(2 * kSixteenthSamples, 16 * kSixteenthSamples, {note16(60, 0, 1)})});
    EXPECT_EQ(track_notes(t, *t.tracks[0]), (std::vector<ScoreNote>{{sixteenth, sixteenth + 1, 60}})) << bpm;
  }
}

TEST(ScoreParts, ClefsFiltersAndTheBarLimit) {
  model::Session s = song_with({note16(56, 0, 1), note16(57, 1, 1)}, "Low");
  const auto high = score_fixtures::add_track_with(s, model::TrackKind::Instrument, "High",
                                                   {score_fixtures::midi_clip(0, 6000 * 64, {note16(57, 0, 1)})});
  score_fixtures::add_track_with(s, model::TrackKind::Audio, "Voice");
  auto parts = build_parts(s, std::nullopt);
  ASSERT_EQ(parts.size(), 2u);
  EXPECT_TRUE(parts[0].bass);   // mean 56.5
  EXPECT_FALSE(parts[1].bass);  // mean 57
  EXPECT_EQ(parts[1].name, "High");

  auto only = build_parts(s, std::vector<std::uint64_t>{high});
  ASSERT_EQ(only.size(), 1u);
  EXPECT_EQ(only[0].name, "High");
  const std::uint64_t audio = s.tracks[2]->id;
  EXPECT_TRUE(build_parts(s, std::vector<std::uint64_t>{audio}).empty());

  // Both parts get the bars of the longer one.
  model::Session two = song_with({note16(60, 0, 40)});
  score_fixtures::add_track_with(two, model::TrackKind::Midi, "Quiet");
  auto both = build_parts(two, std::nullopt);
  EXPECT_EQ(both[0].measures.size(), 3u);
  EXPECT_EQ(both[1].measures.size(), 3u);

  // Nothing after the 2000th bar is notated.
  model::Session far;
  far.name = "Far";
  score_fixtures::add_track_with(
      far, model::TrackKind::Midi, "Far",
      {score_fixtures::midi_clip(0, std::int64_t(6000) * 16 * 2100, {note16(60, 16 * 2000 + 4, 1)})});
  std::vector<std::string> warnings;
  auto far_parts = build_parts(far, std::nullopt, &warnings);
  ASSERT_EQ(far_parts[0].measures.size(), kMaxBars);
  for (const auto& m : far_parts[0].measures) EXPECT_EQ(spelled(m), (std::vector<int>{-16}));
  EXPECT_EQ(warnings, (std::vector<std::string>{"`Far`: 1 note(s) reach past measure 2000, the last a score holds: "
                                                "what lies beyond it is not notated"}));

  // A note held over the last bar ends there: no tie leads out of the score.
  model::Session held;
  score_fixtures::add_track_with(
      held, model::TrackKind::Midi, "Held",
      {score_fixtures::midi_clip(0, std::int64_t(6000) * 16 * 2100, {note16(60, 16 * 1999 + 8, 16)})});
  auto held_parts = build_parts(held, std::nullopt);
  ASSERT_EQ(held_parts[0].measures.size(), kMaxBars);
  EXPECT_EQ(held_parts[0].measures.back().items.back(), (ScoreItem{{60}, 8, false, false}));
}

TEST(ScoreSettingsStore, ReadAndStored) {
  model::Session s;
  s.name = "Tune";
  EXPECT_EQ(score_settings(s), (ScoreSettings{"Tune", "", 4, true}));

  const struct {
    double stored;
    std::uint32_t read;
  } numbers[] = {{std::nan(""), 4}, {0, 1},   {0.5, 1}, {2.7, 2},
                 {16.9, 16},        {40, 16}, {-3, 1},  {std::numeric_limits<double>::infinity(), 4}};
  for (const auto& n : numbers) {
    s.edit.values["score.bars_per_system"] = n.stored;
    EXPECT_EQ(score_settings(s).bars_per_system, n.read) << n.stored;
  }

  store_score_settings({"A\ntitle", "Me\x01", 0, false}, s);
  EXPECT_TRUE(s.edit.flags.contains("score.title=Atitle"));
  EXPECT_TRUE(s.edit.flags.contains("score.composer=Me"));
  EXPECT_TRUE(s.edit.flags.contains("score.hide_names"));
  EXPECT_EQ(s.edit.values.at("score.bars_per_system"), 1.0);
  EXPECT_EQ(score_settings(s), (ScoreSettings{"Atitle", "Me", 1, false}));

  store_score_settings({"", "", 40, true}, s);
  EXPECT_TRUE(s.edit.flags.contains("score.title="));
  EXPECT_TRUE(s.edit.flags.contains("score.composer="));
  EXPECT_FALSE(s.edit.flags.contains("score.hide_names"));
  EXPECT_EQ(s.edit.values.at("score.bars_per_system"), 16.0);
  // An empty stored title is a title, not the session's name.
  EXPECT_EQ(score_settings(s), (ScoreSettings{"", "", 16, true}));

  // The settings travel with the session file.
  store_score_settings({"Saved & <Title>", "Composer", 7, false}, s);
  auto text = s.to_json();
  ASSERT_TRUE(text) << text.error();
  auto back = model::Session::from_json(*text);
  ASSERT_TRUE(back);
  EXPECT_EQ(score_settings(*back), (ScoreSettings{"Saved & <Title>", "Composer", 7, false}));
}

TEST(ScoreText, PrintableAndEscaped) {
  const struct {
    std::string_view in;
    std::size_t limit;
    std::string_view printable;
  } printable[] = {
      {"plain", 200, "plain"},
      {"a\nb\tc\x7f"
       "d",
       200, "abcd"},
      {"x\xc2\x85y\xc2\xa0z", 200, "xy\xc2\xa0z"},  // U+0085 dropped, U+00A0 kept
      {"caf\xc3\xa9 \xf0\x9d\x84\x9e", 200, "caf\xc3\xa9 \xf0\x9d\x84\x9e"},
      {"ab\xff"
       "cd",
       200, "abcd"},                          // not UTF-8
      {"\x01h\xc3\xa9llo", 3, "h\xc3\xa9l"},  // the limit counts kept characters
  };
  for (const auto& c : printable) EXPECT_EQ(printable_text(c.in, c.limit), c.printable) << c.in;
  EXPECT_EQ(printable_text(std::string(300, 'x'), 200), std::string(200, 'x'));

  const struct {
    std::string_view in;
    std::string_view out;
  } escaped[] = {
      {"Tom & Jerry", "Tom &amp; Jerry"},
      {"<a href=\"x\">'b'</a>", "&lt;a href=&quot;x&quot;&gt;'b'&lt;/a&gt;"},
      {"a\x01"
       "b\x1f"
       "c\x7f",
       "abc\x7f"},  // controls XML 1.0 forbids go
      {"tab\tline\ncr\r", "tab\tline\ncr\r"},
      {"x\xef\xbf\xbey\xef\xbf\xbf", "xy"},  // U+FFFE, U+FFFF
      {"bad\xff", "bad\xef\xbf\xbd"},        // ill-formed UTF-8 shown as U+FFFD
      {std::string_view("nul\0!", 5), "nul!"},
  };
  for (const auto& c : escaped) EXPECT_EQ(xml_escape(c.in), c.out) << c.in;
}

}  // namespace score_model_test
