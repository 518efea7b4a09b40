// Beat detection: the beat list and tempo from given transient positions,
// and the command run over a stand-in transient detector.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "cmd/event.hpp"
#include "cmd/event_beats.hpp"
#include "cmd/track_row.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/params.hpp"

namespace dravelin::event {
namespace {
namespace event_beats_test {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::midi;
using engine::Engine;
using nlohmann::json;
using P = std::vector<std::int64_t>;

// Checks beat detection at two levels. `beat_list` is fed transient positions directly, while the
// command runs through an `Engine` whose single row calls `beat_detective` with a fake detector,
// so the expected beats are known in advance and no audio is analysed. A command test typically
// prepares the session and transients of a `BeatFixture`, builds the engine from it, executes the
// command and compares the JSON result, clips, tempo, undo stack and journal. The last test
// instead takes the row from `event_more_specs` and runs it directly.
constexpr std::uint32_t kRate = 48000;

// The raw tempo is 60 * 48000 / spacing, using the middle spacing between kept beats, then folded
// by doubling or halving and rounded to two decimals.
TEST(BeatList, ThinsSortsAndEstimatesTheTempo) {
  struct Case {
    const char* what;
    P transients;
    P beats;
    std::optional<double> bpm;
  };
  // The 30 ms gap is 1440 samples and counts from the last beat kept: 1439 is dropped against 0,
  // 1440 stays, and 2879 is dropped against 1440. That leaves one spacing of 1440, so 2000 bpm is
  // halved four times to 125. Spacings of 20000 and 30000 have no single middle one, and taking
  // the upper gives 2880000 / 30000 = 96. For a spacing of 2^40 the raw tempo is about 0.0000026,
  // and 16 doublings (times 65536) bring it only to 0.17.
  const Case cases[] = {
      {"nothing", {}, {}, std::nullopt},
      {"a single transient has no tempo", {5000}, {5000}, std::nullopt},
      {"10 ms apart: the earlier stays", {48000, 48480}, {48000}, std::nullopt},
      {"30 ms is enough, 1 sample less is not", {0, 1439, 1440, 2879}, {0, 1440}, 125.0},
      {"every 0.25 s: 240 halved to 120", {0, 12000, 24000, 36000}, {0, 12000, 24000, 36000}, 120.0},
      {"every 1.1 s: 54.55 doubled to 109.09", {0, 52800, 105600}, {0, 52800, 105600}, 109.09},
      {"the upper of two middle spacings", {0, 20000, 50000}, {0, 20000, 50000}, 96.0},
      {"unsorted input, repeats dropped", {36000, 12000, 0, 12000, 24000}, {0, 12000, 24000, 36000}, 120.0},
      {"the doubling stops after 16 times", {0, std::int64_t{1} << 40}, {0, std::int64_t{1} << 40}, 0.17},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BeatList r = beat_list(c.transients, kRate);
    EXPECT_EQ(r.beats, c.beats);
    // Exact comparison of doubles works here because the tempo comes back already rounded to two
    // decimals.
    EXPECT_EQ(r.bpm, c.bpm);
  }
}

// The stand-in detector: the given transients per track, with a record of
// what it was asked.
struct FakeDetector {
  // A track without an entry yields an empty list, since `operator[]` in `fn` inserts one.
  std::map<std::uint64_t, P> transients;
  std::vector<std::uint64_t> asked;
  // Starts at -1, a value that shows the detector was not called.
  float sensitivity = -1;

  // The returned function holds `this`, so the detector must outlive it and stay at the same
  // address. It ignores the range it is asked for, which lets a test return transients far outside
  // that range.
  TransientDetector fn() {
    return [this](const model::Session&, std::uint64_t track, std::int64_t, std::int64_t, float s) {
      asked.push_back(track);
      sensitivity = s;
      return transients[track];
    };
  }
};

// The row's lambda captures `this`, so a fixture must not be copied or moved and has to outlive
// its engine. Its own `session` serves as the baseline that tests compare the engine's session
// with.
struct BeatFixture {
  model::Session session = base_session();
  std::uint64_t drums = 0;  // audio: clip 10 over 0..200000
  std::uint64_t bass = 0;   // audio: clip 20 over 100000..300000
  std::uint64_t keys = 0;   // MIDI: clip 30 over 0..200000
  std::uint64_t video = 0;  // video, no clips
  FakeDetector detector;
  std::vector<engine::CommandSpec> rows;

  BeatFixture() {
    session.sample_rate = kRate;
    drums = add_track(session, {audio(10, 0, 200000)});
    bass = add_track(session, {audio(20, 100000, 200000)});
    keys = add_track(session, {midi(30, 0, 200000)}, model::TrackKind::Midi);
    video = add_track(session, {}, model::TrackKind::Video);
    // The default run covers samples 0 to 240000 on the drums alone; tests override this through
    // the parameters or by editing the session.
    session.edit.selection = {0, 240000};
    session.edit.selected_tracks = {drums};
    rows.push_back(cmd::make_row(std::nullopt, "event.beat_detective", "Beat Detective", {"Event"}, "{}",
                                 &engine::check::has_edit_selection,
                                 [this](Engine& e, const json& p) { return beat_detective(e, p, detector.fn()); }));
  }
  // Changes to `session` belong before this call, whereas transients are looked up only when the
  // command runs.
  Engine engine() { return Engine::with_commands(session, rows); }
};

// Splitting a clip at a beat adds a clip that starts there, so the list of starts shows where the
// cuts fell.
P starts(const Engine& e, std::uint64_t track) {
  P out;
  for (const C& c : layout(e.session(), track)) out.push_back(c.start);
  return out;
}

// Thinning runs over the merged transients of all analysed tracks, not per track: the bass hit at
// 24480 is only 480 samples after the drum beat at 24000 and disappears.
TEST(BeatDetective, MergesTheAnalysedTracksAndSeparatesEveryListedTrack) {
  BeatFixture f;
  f.detector.transients[f.drums] = {0, 24000, 48000, 72000, 96000, 120000, 144000};
  f.detector.transients[f.bass] = {24480, 168000, 192000};  // the first lies 10 ms after a drum beat
  f.detector.transients[f.keys] = {1000};                   // a MIDI track is not analysed
  f.detector.transients[f.video] = {216000};
  Engine e = f.engine();
  const json params = {{"tracks", {f.drums, f.keys, f.bass, f.video}}, {"separate", true}, {"sensitivity", 3}};
  auto r = e.execute("event.beat_detective", params);
  ASSERT_TRUE(r.has_value()) << r.error().display();
  const P beats{0, 24000, 48000, 72000, 96000, 120000, 144000, 168000, 192000, 216000};
  // A beat cuts a clip only strictly inside it. Drums and keys span 0 to 200000, so the beats from
  // 24000 to 192000 make 8 cuts each, with 0 sitting on the clip start. The bass clip begins at
  // 100000 and takes the 5 beats from 120000 to 216000.
  EXPECT_EQ(*r, (json{{"beats", beats}, {"bpm", 120.0}, {"count", 10}, {"separated", 8 + 8 + 5}}));
  EXPECT_EQ(f.detector.asked, (std::vector<std::uint64_t>{f.drums, f.bass, f.video}));
  // The requested 3 is clamped to 1 before it reaches the detector, while the journal entry below
  // keeps the parameters as passed.
  EXPECT_EQ(f.detector.sensitivity, 1.0f);
  const P inner{0, 24000, 48000, 72000, 96000, 120000, 144000, 168000, 192000};
  EXPECT_EQ(starts(e, f.drums), inner);
  EXPECT_EQ(starts(e, f.keys), inner);  // not analysed, still separated
  EXPECT_EQ(starts(e, f.bass), (P{100000, 120000, 144000, 168000, 192000, 216000}));
  EXPECT_EQ(e.session().tempo, f.session.tempo);  // no `set_tempo`
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Beat Detective"});
  ASSERT_EQ(e.journal.size(), 1u);
  EXPECT_EQ(e.journal[0], (engine::JournalEntry{"event.beat_detective", params}));
}

TEST(BeatDetective, SetsTheTempoAtTheRangeStart) {
  BeatFixture f;
  f.detector.transients[f.drums] = {48000, 100000, 152000};  // 52000 apart: 55.38 doubled to 110.77
  Engine e = f.engine();
  const json params = {{"start", 48000}, {"end", 200000}, {"set_tempo", true}};
  EXPECT_EQ(*e.execute("event.beat_detective", params),
            (json{{"beats", {48000, 100000, 152000}}, {"bpm", 110.77}, {"count", 3}, {"separated", 0}}));
  // At 120 bpm and 48 kHz a tick lasts 25 samples, so the range start 48000 becomes tick 1920. The
  // new tempo applies from there and the event at tick 0 stays.
  EXPECT_EQ(e.session().tempo.tempos, (std::vector<model::TempoEvent>{{0, 120.0}, {1920, 110.77}}));
  EXPECT_EQ(layout(e.session(), f.drums), layout(f.session, f.drums));  // no `separate`
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Beat Detective"});
}

TEST(BeatDetective, ChangesNothingWithoutSomethingToChange) {
  // A run that finds nothing to split or to set leaves no undo step and does
  // not take the session for writing.
  struct Case {
    const char* what;
    P transients;
    json params;
    json result;
  };
  // Only a real boolean turns an option on: 1 and "true" both count as false. In the clip case the
  // beats lie exactly on the clip's edges, 0 and 200000, so nothing is cut, and the raw 14.4 bpm
  // is doubled three times to 115.2.
  const Case cases[] = {
      {"neither `separate` nor `set_tempo`",
       {0, 24000, 48000},
       {{"separate", 1}, {"set_tempo", "true"}},
       {{"beats", {0, 24000, 48000}}, {"bpm", 120.0}, {"count", 3}, {"separated", 0}}},
      {"a single transient: no tempo to set",
       {24000},
       {{"set_tempo", true}},
       {{"beats", {24000}}, {"bpm", nullptr}, {"count", 1}, {"separated", 0}}},
      {"the tempo is there already",
       {0, 24000, 48000},
       {{"set_tempo", true}},
       {{"beats", {0, 24000, 48000}}, {"bpm", 120.0}, {"count", 3}, {"separated", 0}}},
      {"no beat lies inside a clip",
       {0, 200000},
       {{"separate", true}},
       {{"beats", {0, 200000}}, {"bpm", 115.2}, {"count", 2}, {"separated", 0}}},
      {"no transients",
       {},
       {{"separate", true}, {"set_tempo", true}},
       {{"beats", json::array()}, {"bpm", nullptr}, {"count", 0}, {"separated", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BeatFixture f;
    f.session.edit.selection = {0, 240001};
    f.detector.transients[f.drums] = c.transients;
    Engine e = f.engine();
    const auto before = e.session_ptr();
    const auto generation = e.generation();
    auto r = e.execute("event.beat_detective", c.params);
    ASSERT_TRUE(r.has_value()) << r.error().display();
    EXPECT_EQ(*r, c.result);
    // Comparing pointers rather than contents proves that no writable copy of the session was
    // made.
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    // The run is journaled even though it changed nothing.
    EXPECT_EQ(e.journal.size(), 1u);
  }
}

// The cap limits only the listed positions; `count` and the tempo still come from all 2500 beats.
TEST(BeatDetective, ReportsAtMost2000Beats) {
  BeatFixture f;
  P many;
  for (std::int64_t i = 0; i < 2500; ++i) many.push_back(i * 1440);
  f.detector.transients[f.drums] = many;
  f.session.edit.selection = {0, 2500 * 1440};
  Engine e = f.engine();
  const json r = *e.execute("event.beat_detective", json::object());
  EXPECT_EQ(r["count"], 2500);
  ASSERT_EQ(r["beats"].size(), 2000u);
  EXPECT_EQ(r["beats"].back(), 1999 * 1440);
  EXPECT_EQ(r["bpm"], 125.0);  // 2000 halved four times
}

TEST(BeatDetective, Refusals) {
  const std::int64_t k20min = 1200LL * kRate;
  struct Case {
    const char* what;
    model::Range selection;
    std::vector<std::uint64_t> selected;  // empty: the drums
    json params;
    std::string message;
  };
  // Parameter errors carry this prefix, but the last case has a different message because an empty
  // selection with no parameters is stopped by the availability check before the command runs.
  const std::string msg = "bad parameters for `event.beat_detective`: ";
  // clang-format off
  const Case cases[] = {
      {"tracks without a range", {0, 0}, {}, {{"tracks", {50}}}, msg + "select a range to analyse"},
      {"an empty range", {0, 0}, {}, {{"start", 10}, {"end", 10}},
       msg + "select a range to analyse"},
      {"20 minutes and a sample", {0, 0}, {}, {{"start", 0}, {"end", k20min + 1}},
       msg + "analyse at most 20 minutes at a time"},
      {"no tracks", {0, 1000}, {999}, {{"start", 0}, {"end", 1000}},
       msg + "no tracks: pass `track`/`tracks` or select tracks"},
      {"an unknown track", {0, 1000}, {}, {{"tracks", {"nope"}}}, msg + "unknown track \"nope\""},
      {"a tempo beyond the folding", {0, 0}, {}, {{"start", 0}, {"end", k20min}, {"set_tempo", true}},
       msg + "invalid tempo 0.17"},
      {"no edit selection", {0, 0}, {}, json::object(),
       "`event.beat_detective` is not available: make an edit selection first"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BeatFixture f;
    f.session.edit.selection = c.selection;
    if (!c.selected.empty()) f.session.edit.selected_tracks = c.selected;
    // These transients matter only to the tempo case, where the analysis succeeds with 0.17 bpm
    // and setting that tempo is what gets refused.
    f.detector.transients[f.drums] = {0, std::int64_t{1} << 40};
    Engine e = f.engine();
    const model::Session before = e.session();
    const auto generation = e.generation();
    auto r = e.execute("event.beat_detective", c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    // A refusal leaves no trace at all, not even a journal entry, unlike a successful run that
    // changes nothing.
    EXPECT_EQ(e.session(), before);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.journal.empty());
  }
  // Exactly 20 minutes passes.
  BeatFixture f;
  Engine e = f.engine();
  EXPECT_TRUE(e.execute("event.beat_detective", {{"start", 0}, {"end", k20min}}).has_value());
}

TEST(BeatDetective, RowAnalysesTheTrackRender) {
  const auto rows = cmd::event_more_specs();
  // The row is fetched by position, so inserting a row before it in `event_more_specs` breaks this
  // test; the id check makes that visible.
  const engine::CommandSpec& row = rows.at(16);
  ASSERT_EQ(row.id, "event.beat_detective");
  EXPECT_EQ(row.params, "{tracks?, start?, end?, sensitivity?: 0.5, separate?: false, set_tempo?: false}");
  // A clip whose source has no decoded audio renders silence: no beats.
  BeatFixture f;
  Engine e(f.session);
  // Calling `run` directly skips the lookup and availability check that `execute` goes through.
  const auto r = row.run(e, json::object());
  ASSERT_TRUE(r.has_value()) << r.error().display();
  EXPECT_EQ(*r, (json{{"beats", json::array()}, {"bpm", nullptr}, {"count", 0}, {"separated", 0}}));
}

}  // namespace event_beats_test
}  // namespace
}  // namespace dravelin::event
