// Chord names from pitch-class profiles, the bar walk over the notes of MIDI
// tracks with its caps, and `event.extract_chords` through the engine.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "cmd/event_chords.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "mix_refusal.hpp"

namespace dravelin::event {
namespace {
namespace event_chords_test {

using engine::Engine;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::base_session;
using edit::testing::midi;
using edit::testing::note;

constexpr std::int64_t kBar = 3840;          // ticks of a 4/4 bar
constexpr std::int64_t kBarSamples = 96000;  // at 120 bpm and 48 kHz
constexpr std::int64_t kLong = kBarSamples * 400'000;
const std::vector<std::uint64_t> kKeys = {50};  // the track of `keys_session`

// Notes of the pitches held from bar `from` (counted from 0) for `bars` bars.
std::vector<model::Note> held(std::vector<std::uint8_t> pitches, std::int64_t from, std::int64_t bars) {
  std::vector<model::Note> out;
  for (std::uint8_t p : pitches) out.push_back(note(from * kBar, bars * kBar, p));
  return out;
}

std::vector<model::Note> operator+(std::vector<model::Note> a, const std::vector<model::Note>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A session with one MIDI track "Keys" holding one clip (id 10) of the notes
// from sample 0, and the edit selection over `bars` bars on it.
model::Session keys_session(std::vector<model::Note> notes, std::int64_t bars = 4, std::int64_t clip_length = kLong) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {midi(10, 0, clip_length, std::move(notes))}, model::TrackKind::Midi, "Keys");
  s.edit.selected_tracks = {t};
  s.edit.selection = {0, bars * kBarSamples};
  return s;
}

std::vector<std::string> names_of(const json& result) {
  std::vector<std::string> out;
  for (const json& c : result.at("chords")) out.push_back(c.at("chord").get<std::string>());
  return out;
}

TEST(ChordName, NamesRootQualityAndBass) {
  struct Case {
    std::vector<int> pitch_classes;  // equal weights
    int bass;
    std::optional<std::string> name;
  };
  const Case cases[] = {
      {{0, 4, 7}, 0, "C"},      {{0, 4, 7}, 4, "C/E"},     {{0, 3, 7}, 0, "Cm"}, {{9, 0, 4, 7}, 9, "Am7"},
      {{9, 0, 4, 7}, 0, "C6"},  {{9, 0, 4, 7}, 4, "C6/E"},  // C6 and Am7 score the same: the lower root
      {{11, 2, 5}, 11, "Bdim"}, {{7, 11, 2, 5}, 7, "G7"},  {{1, 5, 8}, 1, "C#"}, {{0, 7}, 0, std::nullopt},
      {{}, 0, std::nullopt},
  };
  for (const Case& c : cases) {
    std::array<std::int64_t, 12> w{};
    for (int pc : c.pitch_classes) w[std::size_t(pc)] = 960;
    EXPECT_EQ(chord_name(w, c.bass), c.name) << ::testing::PrintToString(c.pitch_classes) << " over " << c.bass;
  }
}

TEST(ChordName, HeavierNotesDecide) {
  std::array<std::int64_t, 12> w{};
  w[0] = 100;
  w[4] = 100;
  w[7] = 100;
  w[3] = 10;  // a passing E flat weighs little
  EXPECT_EQ(chord_name(w, 0), "C");
  w[3] = 300;
  w[4] = 10;
  EXPECT_EQ(chord_name(w, 0), "Cm");
}

TEST(ExtractChords, NamesEachBarAndMarksEachChange) {
  // Bars 1-2 C over C, bar 3 C over E, bar 4 Am7, bar 5 two pitch classes only, bar 6 Am7 again.
  Engine e(keys_session(held({60, 64, 67}, 0, 2) + held({64, 67, 72}, 2, 1) + held({57, 60, 64, 67}, 3, 1) +
                            held({60, 67}, 4, 1) + held({57, 60, 64, 67}, 5, 1),
                        6));
  const std::uint64_t generation = e.generation();
  const json r = edit::testing::run(e, "event.extract_chords");
  EXPECT_EQ(names_of(r), (std::vector<std::string>{"C", "C", "C/E", "Am7", "Am7"}));
  EXPECT_EQ(r.at("chords").at(3), (json{{"at", 3 * kBarSamples}, {"bar", 4}, {"chord", "Am7"}}));
  EXPECT_EQ(r.at("chords").at(4).at("bar"), 6);
  EXPECT_EQ(r.at("markers"), 3);

  const auto& markers = e.session().markers;
  ASSERT_EQ(markers.size(), 3u);
  const std::vector<std::pair<std::int64_t, std::string>> expected = {
      {0, "C"}, {2 * kBarSamples, "C/E"}, {3 * kBarSamples, "Am7"}};
  for (std::size_t i = 0; i < markers.size(); ++i) {
    EXPECT_EQ(markers[i].start, expected[i].first);
    EXPECT_EQ(markers[i].end, expected[i].first);
    EXPECT_EQ(markers[i].name, expected[i].second);
    EXPECT_EQ(markers[i].kind, model::MarkerKind::Marker);
    EXPECT_EQ(markers[i].ruler, 2);
  }
  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"Extract Chords from Selection"}));
  ASSERT_EQ(e.journal.size(), 1u);
  EXPECT_EQ(e.journal.back().id, "event.extract_chords");
  EXPECT_GT(e.generation(), generation);
  ASSERT_TRUE(e.undo());
  EXPECT_TRUE(e.session().markers.empty());
}

TEST(ExtractChords, MarkersJoinTheLocationsAsAddedOneByOne) {
  // Existing locations at the same starts as the chords: the chord markers
  // follow them, numbered on from the highest number.
  model::Session s = keys_session(held({60, 64, 67}, 0, 1) + held({62, 65, 69}, 1, 1) + held({60, 64, 67}, 2, 1), 3);
  ASSERT_TRUE(s.add_marker("Verse", model::MarkerKind::Marker, kBarSamples, kBarSamples));
  ASSERT_TRUE(s.add_marker("Intro", model::MarkerKind::Selection, 0, 5000));
  s.markers.at(0).number = 7;
  model::Session expected = s;
  for (const auto& [at, name] :
       std::vector<std::pair<std::int64_t, std::string>>{{0, "C"}, {kBarSamples, "Dm"}, {2 * kBarSamples, "C"}}) {
    const std::uint64_t id = *expected.add_marker(name, model::MarkerKind::Marker, at, at);
    std::ranges::find(expected.markers, id, &model::MemoryLocation::id)->ruler = 2;
  }
  Engine e(s);
  EXPECT_EQ(edit::testing::run(e, "event.extract_chords").at("markers"), 3);
  EXPECT_EQ(e.session().markers, expected.markers);
  EXPECT_EQ(e.session().next_id, expected.next_id);
}

TEST(ExtractChords, NamingNothingLeavesNoUndoStep) {
  Engine e(keys_session(held({60, 67}, 0, 4)));
  const auto before = e.session_ptr();
  const std::uint64_t generation = e.generation();
  EXPECT_EQ(edit::testing::run(e, "event.extract_chords"), (json{{"chords", json::array()}, {"markers", 0}}));
  EXPECT_EQ(e.session_ptr(), before);
  EXPECT_EQ(e.generation(), generation);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.journal.size(), 1u);
}

TEST(ExtractChords, WindowsFollowTheRangeAndTheClips) {
  // A range from the middle of bar 2 to the middle of bar 4: the first window
  // starts at the range start.
  {
    Engine e(keys_session(held({60, 64, 67}, 0, 8)));
    const json r =
        edit::testing::run(e, "event.extract_chords", {{"start", kBarSamples + 1000}, {"end", 3 * kBarSamples + 50}});
    ASSERT_EQ(r.at("chords").size(), 3u);
    EXPECT_EQ(r.at("chords").at(0), (json{{"at", kBarSamples + 1000}, {"bar", 2}, {"chord", "C"}}));
    EXPECT_EQ(r.at("chords").at(1).at("at"), 2 * kBarSamples);
    EXPECT_EQ(r.at("markers"), 1);
    EXPECT_EQ(e.session().markers.at(0).start, kBarSamples + 1000);
  }
  // Notes are cut at the clip end: the clip lasts one bar, its notes four.
  {
    Engine e(keys_session(held({60, 64, 67}, 0, 4), 4, kBarSamples));
    EXPECT_EQ(names_of(edit::testing::run(e, "event.extract_chords")), (std::vector<std::string>{"C"}));
  }
  // Empty bars are skipped: a chord in bar 3 only, after a silent stretch.
  {
    Engine e(keys_session(held({62, 66, 69}, 2, 1), 6));
    const json r = edit::testing::run(e, "event.extract_chords");
    EXPECT_EQ(r.at("chords"), (json::array({json{{"at", 2 * kBarSamples}, {"bar", 3}, {"chord", "D"}}})));
  }
  // A clip that starts later: its note starts count from the clip start.
  {
    model::Session s = keys_session({});
    edit::testing::add_track(s, {midi(20, kBarSamples, kBarSamples, held({60, 63, 67}, 0, 1))},
                             model::TrackKind::Instrument, "Synth");
    Engine e(s);
    EXPECT_EQ(
        edit::testing::run(e, "event.extract_chords", {{"start", 0}, {"end", 3 * kBarSamples}, {"track", "Synth"}})
            .at("chords"),
        (json::array({json{{"at", kBarSamples}, {"bar", 2}, {"chord", "Cm"}}})));
  }
}

TEST(ExtractChords, ChoosesTracks) {
  model::Session s = keys_session(held({60, 64, 67}, 0, 1), 1);
  const std::uint64_t keys = s.edit.selected_tracks.at(0);
  const std::uint64_t bass = add_track(s, {midi(20, 0, kLong, held({40}, 0, 1))}, model::TrackKind::Midi, "Bass");
  const std::uint64_t audio = add_track(s, {}, model::TrackKind::Audio, "Vox");
  struct Case {
    json params;
    std::string chord;
  };
  const Case cases[] = {
      {json{{"tracks", {keys}}}, "C"},          {json{{"track", "Bass"}}, ""},  // one pitch class: nothing
      {json{{"tracks", {audio}}}, "C/E"},  // only audio tracks named: every MIDI track
      {json{{"tracks", json::array()}}, "C/E"}, {json{{"tracks", {"Keys", bass}}}, "C/E"},
  };
  for (const Case& c : cases) {
    Engine e(s);
    const json r = edit::testing::run(e, "event.extract_chords", c.params);
    EXPECT_EQ(names_of(r), c.chord.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.chord})
        << c.params.dump();
  }
}

TEST(ExtractChords, Refusals) {
  model::Session s = keys_session(held({60, 64, 67}, 0, 1));
  s.edit.selection = {0, 0};
  model::Session nothing_selected = s;
  nothing_selected.edit.selected_tracks.clear();
  const cmd::testing::Refusal cases[] = {
      {"event.extract_chords", json{{"tracks", json::array()}},
       "bad parameters for `event.extract_chords`: select a range on the timeline"},
      {"event.extract_chords", json{{"start", 100}, {"end", 110}},
       "bad parameters for `event.extract_chords`: the selection is too short"},
      {"event.extract_chords", json{{"start", 0}, {"end", kBarSamples}, {"tracks", {999}}},
       "bad parameters for `event.extract_chords`: unknown track 999"},
  };
  cmd::testing::expect_refusals(s, cases);
  const cmd::testing::Refusal unavailable[] = {
      {"event.extract_chords", json::object(), "`event.extract_chords` is not available: make an edit selection first"},
  };
  cmd::testing::expect_refusals(nothing_selected, unavailable);
}

TEST(ExtractChords, WalkCaps) {
  // 2000 chords at most: 2100 bars of alternating chords.
  {
    std::vector<model::Note> notes;
    for (std::int64_t b = 0; b < 2100; ++b)
      for (std::uint8_t p : {60, 64, 67}) notes.push_back(note(b * kBar, kBar, std::uint8_t(p + (b % 2) * 2)));
    const ChordScan scan = scan_chords(keys_session(notes), kKeys, 0, 2100 * kBar);
    EXPECT_EQ(scan.chords.size(), kMaxChords);
    EXPECT_EQ(scan.markers.size(), kMaxChords);
    EXPECT_EQ(scan.chords.back().bar, 2000);
  }
  // 100 000 windows at most: two pitch classes name nothing for 150 000 bars,
  // so a chord after them is reached only without the cap.
  {
    const model::Session s = keys_session(held({60, 67}, 0, 150'000) + held({64}, 120'000, 1));
    const ChordScan capped = scan_chords(s, kKeys, 0, 150'000 * kBar);
    EXPECT_TRUE(capped.chords.empty());
    const ChordScan later = scan_chords(s, kKeys, 100'000 * kBar, 150'000 * kBar);
    ASSERT_EQ(later.chords.size(), 1u);
    EXPECT_EQ(later.chords[0].bar, 120'001);
  }
  // 10 000 000 note visits at most: 101 held notes reach it after 99 010
  // windows, before the chord of bar 99 201.
  {
    std::vector<model::Note> notes;
    for (int i = 0; i < 101; ++i) notes.push_back(note(0, 150'000 * kBar, i % 2 ? 60 : 67));
    const model::Session s = keys_session(notes + held({64}, 99'200, 1));
    EXPECT_TRUE(scan_chords(s, kKeys, 0, 150'000 * kBar).chords.empty());
    const model::Session few = keys_session(held({60, 67}, 0, 150'000) + held({64}, 99'200, 1));
    EXPECT_EQ(scan_chords(few, kKeys, 0, 150'000 * kBar).chords.size(), 1u);
  }
}

TEST(ExtractChords, PositionsUnderATempoCurve) {
  // Every window start converts to samples as the tempo map itself does,
  // over many tempo events and a meter change.
  model::Session s = keys_session({});
  for (std::int64_t i = 1; i < 3000; ++i) ASSERT_TRUE(s.tempo.set_tempo(i * 97, 60.0 + double(i % 700) * 0.37));
  ASSERT_TRUE(s.tempo.set_meter(10 * kBar, 3, 4));
  std::vector<model::Note> notes;
  for (std::int64_t b = 0; b < 60; ++b)
    for (std::uint8_t p : {60, 64, 67}) notes.push_back(note(b * 2000 + 7, 1500, p));
  auto& clips = s.tracks.at(0).mut().playlists.at(0).clips;
  clips.at(0) = midi(10, 12345, kLong, notes);
  const std::int64_t t1 = s.tempo.sample_to_tick(kLong / 1000, s.sample_rate);
  const ChordScan scan = scan_chords(s, kKeys, 3, t1);
  ASSERT_GT(scan.chords.size(), 30u);
  const std::int64_t clip_tick = s.tempo.sample_to_tick(12345, s.sample_rate);
  for (const NamedChord& c : scan.chords) {
    const std::int64_t window = std::max<std::int64_t>(s.tempo.bar_to_tick(c.bar), 3);
    EXPECT_EQ(c.at, s.tempo.tick_to_sample(window, s.sample_rate)) << c.bar;
    EXPECT_EQ(c.chord, "C") << c.bar;
  }
  // The first note sounds from the clip's converted start.
  EXPECT_EQ(scan.chords.front().bar, s.tempo.tick_to_bbt(clip_tick + 7).bar);
}

}  // namespace event_chords_test
}  // namespace
}  // namespace dravelin::event
