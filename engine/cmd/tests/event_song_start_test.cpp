// Moving the song start through the engine: the rebuilt tempo map, the
// clips of tick-based tracks, the stored start and the refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "cmd/event_song_start.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event {
static inline void PrintTo(const model::MeterEvent& m, std::ostream* os) {
  *os << m.tick << ":" << m.numerator << "/" << m.denominator;
}
namespace {
namespace event_song_start_test {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::midi;
using engine::Engine;
using model::MeterEvent;
using model::TempoEvent;
using nlohmann::json;

// At 48 kHz with 960 ticks to the quarter, 120 bpm makes a tick 25 samples, so the 90 bpm change
// at tick 3840 sits at sample 96000. The clips start before it: clip 10 at tick 40, clip 11 at
// tick 2000. With two tempos, a moved clip shows whether its new position was read from the
// rebuilt map or the old one.
struct SongFixture {
  model::Session session = base_session();
  std::uint64_t ticked = 0;   // audio, tick-based: clips 10 at 1000, 11 at 50000
  std::uint64_t samples = 0;  // audio, sample-based: clip 20 at 1000
  std::uint64_t keys = 0;     // MIDI, tick-based: clip 30 at 0
  std::uint64_t aux = 0;      // aux, tick-based, no clips

  SongFixture() {
    session.sample_rate = 48000;
    session.tempo.tempos = {{0, 120.0}, {3840, 90.0}};
    session.tempo.meters = {{0, 4, 4}, {7680, 3, 4}};
    ticked = add_track(session, {audio(10, 1000, 500), audio(11, 50000, 500)});
    samples = add_track(session, {audio(20, 1000, 500)});
    keys = add_track(session, {midi(30, 0, 500)}, model::TrackKind::Midi);
    aux = add_track(session, {}, model::TrackKind::Aux);
    session.track_by_id_mut(ticked)->ticks_timebase = true;
    session.track_by_id_mut(samples)->ticks_timebase = false;
    session.track_by_id_mut(keys)->ticks_timebase = true;
    session.track_by_id_mut(aux)->ticks_timebase = true;
  }
};

// Needs an engine that has run nothing yet, since it expects exactly one undo label and one
// journal entry. On a failure it returns a null json, so the caller's comparison fails too instead
// of reading a missing result.
json move_ok(Engine& e, const json& params) {
  const auto generation = e.generation();
  auto r = e.execute("event.move_song_start", params);
  EXPECT_TRUE(r.has_value()) << params.dump() << ": " << (r ? "" : r.error().display());
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"Move Song Start..."});
  EXPECT_EQ(e.journal.size(), 1u);
  if (!e.journal.empty()) {
    EXPECT_EQ(e.journal.back(), (engine::JournalEntry{"event.move_song_start", params}));
  }
  EXPECT_GT(e.generation(), generation);
  return r ? *r : json();
}

TEST(SongStart, LaterMeasureAndClipsMoveWithIt) {
  struct Case {
    const char* what;
    json to;
    std::int64_t song_start;
    std::vector<TempoEvent> tempos;
    std::vector<MeterEvent> meters;
    std::vector<C> ticked;
    std::vector<C> keys;
  };
  // Clip 11 shows which map is read: tick 2000 plus 1920 is 3920, and 3920 * 25 = 98000 because
  // the tempo change has already gone to tick 5760. With the change still at tick 3840 it would
  // come out near 98667. The meter would go to 7680 + 1920 = 9600, which is no multiple of the
  // 3840-tick bar, so it falls back to 7680.
  const Case cases[] = {
      {"one second later: 1920 ticks; the meter snaps back to its bar line",
       48000,
       48000,
       {{0, 120.0}, {5760, 90.0}},
       {{0, 4, 4}, {7680, 3, 4}},
       {{10, 49000, 500}, {11, 98000, 500}},
       {{30, 48000, 500}}},
      {"two seconds later: a whole bar",
       {{"seconds", 2}},
       96000,
       {{0, 120.0}, {7680, 90.0}},
       {{0, 4, 4}, {11520, 3, 4}},
       {{10, 97000, 500}, {11, 146000, 500}},
       {{30, 96000, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongFixture f;
    Engine e(f.session);
    // Clips 10, 11 and 30 are counted; the sample-based clip 20 is not, and the aux track has none
    // to add.
    EXPECT_EQ(move_ok(e, {{"to", c.to}}), (json{{"moved", 3}, {"song_start", c.song_start}}));
    const model::Session& s = e.session();
    EXPECT_EQ(s.tempo.tempos, c.tempos);
    EXPECT_EQ(s.tempo.meters, c.meters);
    EXPECT_EQ(layout(s, f.ticked), c.ticked);
    EXPECT_EQ(layout(s, f.keys), c.keys);
    // f.session still holds the starting state, so the sample-based track must be laid out as it
    // was before the move.
    EXPECT_EQ(layout(s, f.samples), layout(f.session, f.samples));
    EXPECT_EQ(s.edit.values.at("song.start"), double(c.song_start));
  }
}

TEST(SongStart, MovingEarlierStopsAtTheStart) {
  SongFixture f;
  f.session.edit.values["song.start"] = 96000.9;  // whole samples count
  Engine e(f.session);
  // Back to 0: 3840 ticks earlier, so the tempo change lands on tick 1 and
  // the meter on the first bar line after tick 0 that set_meter finds.
  EXPECT_EQ(move_ok(e, {{"to", -20}}), (json{{"moved", 3}, {"song_start", 0}}));
  const model::Session& s = e.session();
  EXPECT_EQ(s.tempo.tempos, (std::vector<TempoEvent>{{0, 120.0}, {1, 90.0}}));
  EXPECT_EQ(s.tempo.meters, (std::vector<MeterEvent>{{0, 4, 4}, {3840, 3, 4}}));
  // Clips 10 and 11 would land at ticks 40 - 3840 and 2000 - 3840, both below zero, so both stop
  // at sample 0 and overlap there without being trimmed or dropped. Clip 30 was at 0 already, yet
  // it is counted among the 3 moved.
  EXPECT_EQ(layout(s, f.ticked), (std::vector<C>{{10, 0, 500}, {11, 0, 500}}));
  EXPECT_EQ(layout(s, f.keys), (std::vector<C>{{30, 0, 500}}));
  EXPECT_EQ(s.edit.values.at("song.start"), 0.0);
}

TEST(SongStart, MoveByNothingLeavesNoUndoStep) {
  struct Case {
    const char* what;
    std::optional<double> stored;
    json to;
  };
  const Case cases[] = {
      {"nothing stored, to 0", std::nullopt, 0},
      {"nothing stored, below 0", std::nullopt, -100},
      {"the stored start", 48000.0, 48000},
      {"a stored fraction", 48000.5, 48000},
      {"a stored negative start counts as 0", -10.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongFixture f;
    if (c.stored) f.session.edit.values["song.start"] = *c.stored;
    Engine e(f.session);
    // Keeps the pointer rather than a copy: an equal session at a new address would mean the
    // command had taken the session for writing, which a move by nothing must not do.
    const auto before = e.session_ptr();
    const auto generation = e.generation();
    auto r = e.execute("event.move_song_start", {{"to", c.to}});
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // The reply gives the start after clamping, so -100 is reported as 0.
    EXPECT_EQ(*r, (json{{"moved", 0}, {"song_start", std::max<std::int64_t>(c.to.get<std::int64_t>(), 0)}}));
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    // The run succeeded, so it is journaled even though it left no undo step.
    EXPECT_EQ(e.journal.size(), 1u);
  }
}

TEST(SongStart, Refusals) {
  struct Case {
    const char* what;
    std::vector<TempoEvent> tempos;
    json params;
    std::string message;
  };
  const std::string msg = "bad parameters for `event.move_song_start`: ";
  // The last two rows have a usable `to`; it is the tempo map that is refused. The opening tempo
  // at tick 0 does not move with the song start, yet 1.5 is refused there too, so the check covers
  // it as well.
  const Case cases[] = {
      {"no `to`", {{0, 120.0}}, json::object(), msg + "`to` required"},
      {"`to` of the wrong type",
       {{0, 120.0}},
       {{"to", true}},
       msg + "`to` must be samples, {seconds}, or a time string"},
      {"a later tempo that is not valid", {{0, 120.0}, {100, 2000.0}}, {{"to", 48000}}, msg + "invalid tempo 2000"},
      {"an opening tempo that is not valid", {{0, 1.5}}, {{"to", 48000}}, msg + "invalid tempo 1.5"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SongFixture f;
    f.session.tempo.tempos = c.tempos;
    Engine e(f.session);
    const auto generation = e.generation();
    auto r = e.execute("event.move_song_start", c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    // Compares the whole session, so a refusal halfway through the tempos must not leave moved
    // clips or a new stored start behind.
    EXPECT_EQ(e.session(), f.session);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.journal.empty());
  }
}

}  // namespace event_song_start_test
}  // namespace
}  // namespace dravelin::event
