// Tempo curves, tempo stretch and Identify Beat through the engine, their
// rows in the Event operations table, and the curve writer on its own.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "cmd/event.hpp"
#include "cmd/event_tempo_ops.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event {
namespace {
namespace event_tempo_ops_test {

using engine::Engine;
using model::TempoEvent;
using nlohmann::json;

// 48 kHz at 120 bpm: one tick is 25 samples, a 4/4 bar 96000 samples.
constexpr std::int64_t kBar = 96000;

// With the default single tempo, a position in samples is its tick times 25. Tests that pass a
// second tempo must count the ticks after it at their own length, for example 30 samples at 100
// bpm.
model::Session tempo_session(std::vector<TempoEvent> tempos = {{0, 120.0}}) {
  model::Session s = edit::testing::base_session();
  s.sample_rate = 48000;
  s.tempo.tempos = std::move(tempos);
  return s;
}

json range(std::int64_t start, std::int64_t end) { return json{{"start", start}, {"end", end}}; }
// Keys in `more` replace those already in `params`, which is taken by value so the caller's object
// stays as it was.
json with(json params, const json& more) {
  params.update(more);
  return params;
}

// Runs a command that must succeed and checks what every such run leaves:
// one undo step under the label, one journal entry, a new generation.
json run_undoable(Engine& e, std::string_view id, const json& params, std::string_view label) {
  const auto generation = e.generation();
  auto r = e.execute(id, params);
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  // Compares the whole history with one label, so this holds only for an engine that has run
  // nothing before.
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{std::string(label)});
  EXPECT_EQ(e.journal.size(), 1u);
  // `back()` on an empty journal is undefined, and the failed EXPECT above does not stop the
  // function.
  if (!e.journal.empty()) {
    EXPECT_EQ(e.journal.back(), (engine::JournalEntry{std::string(id), params}));
  }
  EXPECT_GT(e.generation(), generation);
  return r ? *r : json();
}

struct Refusal {
  std::string_view id;
  json params;
  std::string message;
};

// Builds its own engine, so nothing carries over from one refusal to the next. A failed ASSERT
// leaves this function but not the caller's loop, so the remaining cases still run.
void expect_refused(const model::Session& s, const Refusal& c) {
  SCOPED_TRACE(std::string(c.id) + " " + c.params.dump());
  Engine e(s);
  const auto generation = e.generation();
  auto r = e.execute(c.id, c.params);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), c.message);
  EXPECT_EQ(e.session(), s);
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_TRUE(e.journal.empty());
  EXPECT_EQ(e.generation(), generation);  // refused before the session was taken for writing
}

TEST(EventMoreRows, TempoAndTimeRowsInTheirPlaces) {
  struct Row {
    std::size_t index;
    const char* id;
    const char* label;
    std::vector<std::string_view> menu;
    std::optional<std::string_view> shortcut;
    std::optional<std::string> refusal;  // without any selection
  };
  const std::vector<std::string_view> kTime = {"Event", "Time Operations"};
  const std::vector<std::string_view> kTempo = {"Event", "Tempo Operations"};
  const std::vector<std::string_view> kEvent = {"Event"};
  // The curve and stretch rows stay enabled without a selection and refuse a missing range when
  // they run. The last two rows are disabled instead, though a range named in the parameters lets
  // event.identify_beat through.
  const Row want[] = {
      {3, "event.move_song_start", "Move Song Start...", kTime, std::nullopt, std::nullopt},
      {4, "event.tempo_linear", "Linear...", kTempo, std::nullopt, std::nullopt},
      {5, "event.tempo_parabolic", "Parabolic...", kTempo, std::nullopt, std::nullopt},
      {6, "event.tempo_s_curve", "S-Curve...", kTempo, std::nullopt, std::nullopt},
      {7, "event.tempo_stretch", "Stretch...", kTempo, std::nullopt, std::nullopt},
      {16, "event.beat_detective", "Beat Detective", kEvent, std::nullopt, "make an edit selection first"},
      {17, "event.identify_beat", "Identify Beat...", kEvent, "Cmd+I", "make an edit selection first"},
  };
  const auto rows = cmd::event_more_specs();
  ASSERT_EQ(rows.size(), 19u);
  const Engine e(tempo_session());
  for (const Row& w : want) {
    SCOPED_TRACE(w.id);
    const engine::CommandSpec& row = rows.at(w.index);
    EXPECT_EQ(row.id, w.id);
    EXPECT_EQ(row.label, w.label);
    EXPECT_EQ(row.menu, w.menu);
    EXPECT_EQ(row.shortcut, w.shortcut);
    EXPECT_TRUE(row.journaled);
    EXPECT_TRUE(row.undoable);
    EXPECT_FALSE(row.view);
    EXPECT_EQ(row.info(e).disabled_reason, w.refusal);
  }
}

TEST(TempoCurve, LinearOverOneBarAtQuarters) {
  Engine e(tempo_session());
  const json params = with(range(0, kBar), {{"end_bpm", 140}, {"resolution", "1/4"}});
  // `events` counts the events of the curve, not the map entries: the 120 bpm put back at tick
  // 3840 is a fifth entry and is left out.
  EXPECT_EQ(run_undoable(e, "event.tempo_linear", params, "Linear..."),
            (json{{"end_tick", 3840}, {"events", 4}, {"start_tick", 0}}));
  // A step holds the tempo reached at its start: 120 + 20 * i / 4 for i = 0 to 3. The value 140
  // itself is not written, since the range end gets the earlier tempo back.
  EXPECT_EQ(e.session().tempo.tempos,
            (std::vector<TempoEvent>{{0, 120.0}, {960, 125.0}, {1920, 130.0}, {2880, 135.0}, {3840, 120.0}}));
}

TEST(TempoCurve, ReplacesTheEventsInsideAndKeepsTheTempoAfter) {
  // 100 bpm from tick 1000 and 90 bpm at the range end (tick 3840 once the
  // first 1000 ticks at 120 bpm are counted).
  const std::int64_t end = 1000 * 25 + 2840 * 30;  // tick 3840
  struct Case {
    const char* what;
    std::vector<TempoEvent> before;
    std::vector<TempoEvent> after;
  };
  // A step of 1920 ticks is half the range, so the curve gives 60 and 60 + 20 / 2 = 70. The 100
  // bpm event at tick 1000 lies inside and is removed, yet in the second row its tempo is the one
  // in force at the end, so it has to be read before the removal.
  const Case cases[] = {
      {"an event at the end stays as it is",
       {{0, 120.0}, {1000, 100.0}, {3840, 90.0}},
       {{0, 60.0}, {1920, 70.0}, {3840, 90.0}}},
      {"the tempo in force at the end is put there",
       {{0, 120.0}, {1000, 100.0}, {5000, 90.0}},
       {{0, 60.0}, {1920, 70.0}, {3840, 100.0}, {5000, 90.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e(tempo_session(c.before));
    const json params = with(range(0, end), {{"start_bpm", 60}, {"end_bpm", 80.0}, {"resolution", 1920}});
    EXPECT_EQ(run_undoable(e, "event.tempo_linear", params, "Linear..."),
              (json{{"end_tick", 3840}, {"events", 2}, {"start_tick", 0}}));
    EXPECT_EQ(e.session().tempo.tempos, c.after);
  }
}

TEST(TempoCurve, ShapesAndCurvature) {
  struct Case {
    const char* id;
    const char* label;
    json extra;
    double middle;  // the tempo at half the range, 120 -> 140 bpm
  };
  // For the parabola the middle is 120 + 20 * 0.5^e. The exponents in these rows fit 4^curvature,
  // with 2 when no curvature is given: curvature 1 makes e = 4, so 120 + 20 * 0.0625 = 121.25. A
  // curvature given as text counts as none.
  const Case cases[] = {
      {"event.tempo_linear", "Linear...", json::object(), 130.0},
      {"event.tempo_s_curve", "S-Curve...", json::object(), 130.0},
      {"event.tempo_parabolic", "Parabolic...", json::object(), 125.0},       // x^2
      {"event.tempo_parabolic", "Parabolic...", {{"curvature", 0}}, 130.0},   // x^1
      {"event.tempo_parabolic", "Parabolic...", {{"curvature", 1}}, 121.25},  // x^4
      {"event.tempo_parabolic", "Parabolic...", {{"curvature", 3}}, 121.25},  // clamped to 1
      {"event.tempo_parabolic", "Parabolic...", {{"curvature", -1}}, 120.0 + 20.0 * 0.8408964152537145},  // x^0.25
      {"event.tempo_parabolic", "Parabolic...", {{"curvature", "1"}}, 125.0},  // not a number
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " " + c.extra.dump());
    Engine e(tempo_session());
    // A half note is 1920 ticks, so the one-bar range gets one step at its start and one in the
    // middle.
    const json params = with(with(range(0, kBar), {{"end_bpm", 140}, {"resolution", "1/2"}}), c.extra);
    run_undoable(e, c.id, params, c.label);
    const auto& t = e.session().tempo.tempos;
    // The two steps and the tempo put back at the end. ASSERT is needed because the lines below
    // index into the list.
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0], (TempoEvent{0, 120.0}));
    EXPECT_EQ(t[1].tick, 1920);
    EXPECT_DOUBLE_EQ(t[1].bpm, c.middle);
    EXPECT_EQ(t[2], (TempoEvent{3840, 120.0}));
  }
  // The S-curve starts slowly: a quarter of the way it has covered 14.6 %.
  Engine e(tempo_session());
  run_undoable(e, "event.tempo_s_curve", with(range(0, kBar), {{"end_bpm", 140}, {"resolution", "1/4"}}), "S-Curve...");
  // In the middle the S-curve and the straight line agree, so the quarter point is what tells them
  // apart. The share covered there is (1 - cos 45°) / 2, with sqrt(0.5) as the cosine, which gives
  // about 122.93 bpm against 125 on the line.
  EXPECT_NEAR(e.session().tempo.tempos.at(1).bpm, 120.0 + 20.0 * (0.5 - 0.5 * std::sqrt(0.5)), 1e-9);
}

TEST(TempoCurve, ResolutionAndStepLimit) {
  struct Case {
    json resolution;  // null: none given
    std::int64_t ticks;
    std::int64_t events;
  };
  // The event count is the range divided by the step: 3840 / 640 = 6 for "1/4t". Reading 240.0 as
  // 240 would give 16, so 8 shows that the default took its place. The limit is on steps, not
  // ticks, as 70000 / 7 = 10000 still passes.
  const Case cases[] = {
      {nullptr, 3840, 8},                                    // 480 by default
      {240.0, 3840, 8},                                      // a float counts as absent
      {"1/8", 3840, 8},   {"1/4t", 3840, 6}, {0, 100, 100},  // at least one tick
      {1, 10000, 10000},                                     // 10000 steps pass
      {7, 70000, 10000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resolution.dump() + " over " + std::to_string(c.ticks));
    Engine e(tempo_session());
    // 25 samples per tick holds over the whole range because the map has a single tempo.
    json params = with(range(0, c.ticks * 25), {{"end_bpm", 121}});
    // A null in the table leaves the key out instead of sending a null.
    if (!c.resolution.is_null()) params["resolution"] = c.resolution;
    EXPECT_EQ(run_undoable(e, "event.tempo_linear", params, "Linear..."),
              (json{{"end_tick", c.ticks}, {"events", c.events}, {"start_tick", 0}}));
    // One more than the events counted, for the tempo put back at the range end.
    EXPECT_EQ(e.session().tempo.tempos.size(), std::size_t(c.events + 1));
  }
}

TEST(TempoCurve, Refusals) {
  // The second tempo, at tick 100000, lies past the longest range used here, which ends at tick
  // 70007, so 25 samples per tick holds in these rows.
  const model::Session s = tempo_session({{0, 120.0}, {100000, 90.0}});
  const std::string lin = "bad parameters for `event.tempo_linear`: ";
  // The first two rows are one step over the limit, 10001. A range of 10 samples is less than half
  // a tick, so it has no length in ticks. For `end_bpm` 2000 the quarter steps give 120, 590 and
  // then 1060, and the message names the step that failed rather than the requested 2000.
  const Refusal cases[] = {
      {"event.tempo_linear", with(range(0, 10001 * 25), {{"end_bpm", 121}, {"resolution", 1}}),
       lin + "too many tempo events: use a coarser resolution"},
      {"event.tempo_linear", with(range(0, 70007 * 25), {{"end_bpm", 121}, {"resolution", 7}}),
       lin + "too many tempo events: use a coarser resolution"},
      {"event.tempo_linear", range(0, kBar), lin + "`end_bpm` required"},
      {"event.tempo_linear", with(range(0, kBar), {{"end_bpm", "140"}}), lin + "`end_bpm` required"},
      {"event.tempo_linear", {{"start", 1000}, {"end_bpm", 140}}, lin + "select a range on the timeline"},
      {"event.tempo_linear", {{"end_bpm", 140}}, lin + "select a range on the timeline"},
      {"event.tempo_linear", with(range(0, 10), {{"end_bpm", 140}}), lin + "the selection is too short"},
      {"event.tempo_linear", with(range(0, kBar), {{"end_bpm", 2000}, {"resolution", "1/4"}}),
       lin + "invalid tempo 1060"},
      {"event.tempo_s_curve", with(range(0, kBar), {{"start_bpm", 4}, {"end_bpm", 140}}),
       "bad parameters for `event.tempo_s_curve`: invalid tempo 4"},
      {"event.tempo_parabolic",
       {{"start", true}, {"end_bpm", 140}},
       "bad parameters for `event.tempo_parabolic`: `start` must be samples, {seconds}, or a time string"},
  };
  for (const Refusal& c : cases) expect_refused(s, c);
}

TEST(TempoCurve, WriterIsAllOrNothing) {
  model::TempoMap map;
  map.tempos = {{0, 120.0}, {500, 200.0}, {4000, 80.0}};
  const model::TempoMap before = map;
  // The steps give 100, 600 and then 1100 bpm, so two valid events come before the bad one.
  // Writing them as they are worked out would leave those two in the map; the comparison with
  // `before` rules that out.
  TempoCurve curve{.start_tick = 0, .end_tick = 4000, .step = 1000, .start_bpm = 100.0, .end_bpm = 2100.0};
  const auto r = write_tempo_curve(map, curve);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().message(), "invalid tempo 1100");
  EXPECT_EQ(map, before);
  // Uses the same map again, which works because the failed call left it alone. The event at tick
  // 500 gives way to the curve, while the 80 bpm at the end tick stays.
  curve.end_bpm = 300.0;
  EXPECT_EQ(write_tempo_curve(map, curve), 4u);
  EXPECT_EQ(map.tempos,
            (std::vector<TempoEvent>{{0, 100.0}, {1000, 150.0}, {2000, 200.0}, {3000, 250.0}, {4000, 80.0}}));
}

TEST(TempoCurve, EventAtTickZeroSurvivesANegativeStart) {
  model::TempoMap map;
  map.tempos = {{0, 111.0}, {200, 90.0}};
  // The span is 600 ticks, so the steps at -300, -100 and 100 give 100, 120 and 140 bpm. The 90
  // bpm event at tick 200 lies inside the range and is removed, but as the tempo in force at the
  // end it comes back at tick 300.
  const TempoCurve curve{.start_tick = -300, .end_tick = 300, .step = 200, .start_bpm = 100.0, .end_bpm = 160.0};
  // Steps at -300 and -100 both land on tick 0; the later one stays.
  EXPECT_EQ(write_tempo_curve(map, curve), 3u);
  // The 3 returned counts steps. They leave two entries here, because two of them share tick 0.
  EXPECT_EQ(map.tempos, (std::vector<TempoEvent>{{0, 120.0}, {100, 140.0}, {300, 90.0}}));
}

TEST(TempoStretch, ScalesTheTemposInsideTheRange) {
  // 120 bpm, 100 bpm at tick 960 (sample 24000), 80 bpm at tick 2880.
  const std::int64_t t2880 = 24000 + 1920 * 30;
  const std::vector<TempoEvent> before{{0, 120.0}, {960, 100.0}, {2880, 80.0}};
  struct Case {
    const char* what;
    json params;
    json result;
    std::vector<TempoEvent> after;
  };
  // The factor stretches time, so tempos are divided by it: 2 turns 120 into 60. Sample 24000 +
  // 960 * 30 is tick 1920, where 100 bpm is put back; in the row ending at tick 2880 the 80 bpm
  // event there already serves. `events` counts the tempos scaled, not the one put back.
  const Case cases[] = {
      {"factor 2 over the first two events; the end keeps 100 bpm",
       with(range(0, 24000 + 960 * 30), {{"factor", 2}}),
       {{"events", 2}, {"factor", 2.0}},
       {{0, 60.0}, {960, 50.0}, {1920, 100.0}, {2880, 80.0}}},
      {"a new length twice the range",
       with(range(0, 24000 + 960 * 30), {{"length", 2 * (24000 + 960 * 30)}}),
       {{"events", 2}, {"factor", 2.0}},
       {{0, 60.0}, {960, 50.0}, {1920, 100.0}, {2880, 80.0}}},
      {"length 0 falls back to the factor",
       with(range(0, t2880), {{"length", 0}, {"factor", 0.5}}),
       {{"events", 2}, {"factor", 0.5}},
       {{0, 240.0}, {960, 200.0}, {2880, 80.0}}},
      {"the selection with a new length",
       {{"length", 24000}},
       {{"events", 1}, {"factor", 2.0}},
       {{0, 60.0}, {480, 120.0}, {960, 100.0}, {2880, 80.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session s = tempo_session(before);
    // Used by the last row, which names no range: 12000 samples are 480 ticks, and a new length of
    // 24000 makes the factor 2.
    s.edit.selection = {0, 12000};
    Engine e(s);
    EXPECT_EQ(run_undoable(e, "event.tempo_stretch", c.params, "Stretch..."), c.result);
    EXPECT_EQ(e.session().tempo.tempos, c.after);
  }
}

TEST(TempoStretch, Refusals) {
  // The 10 bpm event at tick 960 is there for the row with factor 4: 120 / 4 = 30 passes but 10 /
  // 4 = 2.5 does not, and one bad tempo refuses the whole stretch.
  const model::Session s = tempo_session({{0, 120.0}, {960, 10.0}});
  // A new length is held to the same limits through the factor it implies, so 21 bars for a
  // one-bar range is refused like factor 21.
  const std::string msg = "bad parameters for `event.tempo_stretch`: ";
  // clang-format off
  const Refusal cases[] = {
      // `start` and `length` alone would stretch the range by 1: refused, not
      // reported as a success that changes nothing.
      {"event.tempo_stretch", {{"start", 0}, {"length", 96000}},
       msg + "give `end` (or select the range) together with a new `length`"},
      {"event.tempo_stretch", {{"start", 0}, {"length", 96000}, {"factor", 2}},
       msg + "give `end` (or select the range) together with a new `length`"},
      {"event.tempo_stretch", range(0, kBar), msg + "give `factor` (0.05..20) or a new `length`"},
      {"event.tempo_stretch", with(range(0, kBar), {{"length", 0}}), msg + "give `factor` (0.05..20) or a new `length`"},
      {"event.tempo_stretch", with(range(0, kBar), {{"factor", 0.04}}), msg + "give `factor` (0.05..20) or a new `length`"},
      {"event.tempo_stretch", with(range(0, kBar), {{"factor", 21}}), msg + "give `factor` (0.05..20) or a new `length`"},
      {"event.tempo_stretch", with(range(0, kBar), {{"length", kBar * 21}}),
       msg + "give `factor` (0.05..20) or a new `length`"},
      {"event.tempo_stretch", with(range(0, kBar), {{"length", "x"}}), msg + "cannot parse position `x`"},
      {"event.tempo_stretch", with(range(0, kBar), {{"factor", 4}}), msg + "invalid tempo 2.5"},
      {"event.tempo_stretch", {{"start", 0}, {"factor", 2}}, msg + "select a range on the timeline"},
  };
  // clang-format on
  for (const Refusal& c : cases) expect_refused(s, c);
}

TEST(IdentifyBeat, SetsTheTempoThatMakesTheRangeThatLong) {
  struct Case {
    const char* what;
    std::vector<model::MeterEvent> meters;
    json params;
    double bpm;
  };
  // The tempo is the number of quarters times 60 over the length in seconds: 2 bars of 4/4 are 8
  // quarters, and 8 * 60 / 4 = 120. In 6/8 a bar is 6 * 4 / 8 = 3 quarters, so 2 bars give 6 * 60
  // / 4 = 90. Missing bars or bars of the wrong type count as 1, while negative bars count as 0.
  const Case cases[] = {
      {"two bars of 4/4 in 4 s", {{0, 4, 4}}, {{"bars", 2}}, 120.0},
      {"one bar by default", {{0, 4, 4}}, json::object(), 60.0},
      {"bars and beats", {{0, 4, 4}}, {{"bars", 1}, {"beats", 4}}, 120.0},
      {"beats alone", {{0, 4, 4}}, {{"bars", 0}, {"beats", 2}}, 30.0},
      {"negative bars count as none", {{0, 4, 4}}, {{"bars", -3}, {"beats", 2}}, 30.0},
      {"bars as text count as one", {{0, 4, 4}}, {{"bars", "2"}}, 60.0},
      {"6/8: a bar is three quarters", {{0, 6, 8}}, {{"bars", 2}}, 90.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 100 bpm does not enter the result, since the length of the range is taken in samples; it
    // only has to be replaced.
    model::Session s = tempo_session({{0, 100.0}, {9600, 70.0}});
    s.tempo.meters = c.meters;
    s.edit.selection = {0, 192000};  // 4 s
    s.edit.selected_clips = {1};     // an edit selection for the check
    Engine e(s);
    EXPECT_EQ(run_undoable(e, "event.identify_beat", c.params, "Identify Beat..."),
              (json{{"bpm", c.bpm}, {"tick", 0}}));
    // Unlike with the curves, the range end gets no event of its own. At 100 bpm it was tick 6400,
    // and the new tempo simply holds until the event at tick 9600, which keeps its tick.
    EXPECT_EQ(e.session().tempo.tempos, (std::vector<TempoEvent>{{0, c.bpm}, {9600, 70.0}}));
  }
}

TEST(IdentifyBeat, NamedRangeOverridesTheCheckAndRefusals) {
  Engine e(tempo_session());
  // No selection is set here, so the named range alone gets past the availability check. One bar
  // in 2 s is 4 * 60 / 2 = 120 bpm, and the event is written although the same tempo was already
  // in force.
  EXPECT_EQ(run_undoable(e, "event.identify_beat", with(range(kBar, 2 * kBar), {{"bars", 1}}), "Identify Beat..."),
            (json{{"bpm", 120.0}, {"tick", 3840}}));
  EXPECT_EQ(e.session().tempo.tempos, (std::vector<TempoEvent>{{0, 120.0}, {3840, 120.0}}));
  // A range that starts before zero puts its tempo at zero, and says so.
  Engine early(tempo_session());
  EXPECT_EQ(run_undoable(early, "event.identify_beat", with(range(-kBar, kBar), {{"bars", 4}}), "Identify Beat..."),
            (json{{"bpm", 240.0}, {"tick", 0}}));
  // The full 192000 samples count, including the part before zero: 16 quarters in 4 s give 240
  // bpm. The event takes the place of the 120 bpm at tick 0.
  EXPECT_EQ(early.session().tempo.tempos, (std::vector<TempoEvent>{{0, 240.0}}));

  const model::Session s = tempo_session();
  const std::string msg = "bad parameters for `event.identify_beat`: ";
  // The first row is stopped by the availability check, hence its different wording. Naming
  // `start` alone gets past that check but still gives no range. In the row with 100 bars, 400
  // quarters in 4800 samples, or 0.1 s, come to 240000 bpm.
  const Refusal cases[] = {
      {"event.identify_beat", json::object(), "`event.identify_beat` is not available: make an edit selection first"},
      {"event.identify_beat", with(range(0, 192000), {{"bars", 0}, {"beats", 0}}),
       msg + "`bars`/`beats` must describe a positive length"},
      {"event.identify_beat", with(range(0, 192000), {{"bars", 0}, {"beats", -2}}),
       msg + "`bars`/`beats` must describe a positive length"},
      {"event.identify_beat", with(range(0, 4800), {{"bars", 100}}), msg + "invalid tempo 240000"},
      {"event.identify_beat", {{"start", 5}}, msg + "select a range on the timeline"},
  };
  for (const Refusal& c : cases) expect_refused(s, c);
}

}  // namespace event_tempo_ops_test
}  // namespace
}  // namespace dravelin::event
