// The event table's timeline rows, and the tempo, meter and key commands run
// through the engine: results, the tempo map they leave, their refusals and
// the undo steps they record (none when nothing changes).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "cmd/event.hpp"
#include "cmd/event_tempo.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "timeline_probe.hpp"

namespace dravelin::event {
namespace {
namespace event_tempo_test {

using engine::Engine;
using nlohmann::json;
using timeline_testing::Outcome;
using timeline_testing::refusal;
using timeline_testing::run_traced;
using T = model::TempoEvent;
using M = model::MeterEvent;

// 48 kHz, 120 bpm, 4/4: one tick is 25 samples, one bar 96000 samples.
model::Session tempo_session(std::vector<T> tempos = {T{0, 120.0}}, std::vector<M> meters = {M{0, 4, 4}}) {
  // Both lists are replaced whole, so the arguments are the entire tempo map the test starts from.
  // With the defaults a quarter note lasts 24000 samples and 960 ticks, which gives the 25 samples
  // per tick used to turn positions into ticks below.
  model::Session s = edit::testing::base_session();
  s.tempo.tempos = std::move(tempos);
  s.tempo.meters = std::move(meters);
  return s;
}

// Pins the table in two passes: first the ids and their order for all rows, then the full contents
// of the timeline and marker rows. Adding, removing or moving a command in the table has to be
// matched here.
TEST(EventTable, TimelineRowsInOrder) {
  const std::vector<engine::CommandSpec> rows = cmd::event_specs();
  const std::vector<std::string_view> ids = {
      "event.tempo",          "event.tempo_remove",    "event.meter",           "event.tempo_scale",
      "event.tempo_constant", "event.insert_time",     "event.cut_time",        "event.quantize",
      "event.transpose",      "event.change_velocity", "event.change_duration", "event.remove_duplicate_notes",
      "event.add_key_change", "event.renumber_bars",   "event.all_notes_off",   "event.midi_note",
      "markers.add",          "markers.delete",        "markers.edit",          "markers.recall",
      "markers.next",         "markers.previous"};
  // An ASSERT, because the loop below indexes both lists with the same counter and would read past
  // the end of the shorter one.
  ASSERT_EQ(rows.size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) EXPECT_EQ(rows[i].id, ids[i]) << i;

  using Menu = std::vector<std::string_view>;
  const Menu none;
  const Menu time_ops = {"Event", "Time Operations"};
  const Menu tempo_ops = {"Event", "Tempo Operations"};
  const Menu event = {"Event"};
  struct Row {
    std::string_view id;
    std::string_view label;
    Menu menu;
    // An empty optional means that the row has no shortcut at all, which is not the same as an
    // empty string.
    std::optional<std::string_view> shortcut;
    std::string_view params;
    bool undoable;
    // True for the rows that must report themselves disabled on a session without tracks; only
    // inserting and cutting time do.
    bool needs_tracks;
  };
  // Fifteen of the 22 rows are spelled out. The note editing rows, such as quantize and transpose,
  // and the two MIDI rows are checked only for id and position above.
  const Row expected[] = {
      {"event.tempo", "Tempo Change", none, {}, "{bpm, at?: position (default session start)}", true, false},
      {"event.tempo_remove", "Remove Tempo Change", none, {}, "{at}", true, false},
      {"event.meter", "Change Meter...", time_ops, {}, "{numerator, denominator, at?: position}", true, false},
      {"event.tempo_scale", "Scale...", tempo_ops, {}, "{factor}", true, false},
      {"event.tempo_constant", "Constant...", tempo_ops, {}, "{bpm, start?, end?}", true, false},
      {"event.insert_time", "Insert Time...", time_ops, {}, "{start?, length | end}", true, true},
      {"event.cut_time", "Cut Time...", time_ops, {}, "{start?, end?}", true, true},
      {"event.add_key_change", "Add Key Change...", event, {}, "{key: 'C major', at?}", true, false},
      {"event.renumber_bars", "Renumber Bars...", event, {}, "{}", true, false},
      {"markers.add", "New Memory Location", none, "Enter",
       "{name?, at?, start?, end?, kind?: marker|selection|none, ruler?: 1..5}", true, false},
      {"markers.delete", "Delete Memory Location", none, {}, "{number | id}", true, false},
      {"markers.edit", "Edit Memory Location", none, {}, "{number | id, name?, comments?, at?, color?}", true, false},
      {"markers.recall", "Recall Memory Location", none, "Period + n + Period", "{number}", false, false},
      {"markers.next", "Go to Next Marker", none, {}, "{}", false, false},
      {"markers.previous", "Go to Previous Marker", none, {}, "{}", false, false},
  };
  const Engine empty;  // no tracks
  for (const Row& want : expected) {
    SCOPED_TRACE(want.id);
    // Looked up by id rather than by index, because the expected list skips some rows of the
    // table.
    const auto it = std::ranges::find(rows, want.id, &engine::CommandSpec::id);
    // Stops the test before the end iterator is dereferenced.
    ASSERT_NE(it, rows.end());
    EXPECT_EQ(it->label, want.label);
    EXPECT_EQ(it->menu, want.menu);
    EXPECT_EQ(it->shortcut, want.shortcut);
    EXPECT_EQ(it->params, want.params);
    // Every listed row is journaled, even the marker recall and navigation rows that are not
    // undoable, so the two flags are independent.
    EXPECT_TRUE(it->journaled);
    EXPECT_EQ(it->undoable, want.undoable);
    EXPECT_FALSE(it->view);
    // The disabled reason is worked out from the engine passed in, so the empty engine is what
    // brings out the missing tracks message.
    const auto info = it->info(empty);
    EXPECT_EQ(info.disabled_reason,
              want.needs_tracks ? std::optional<std::string>("the session has no tracks") : std::nullopt);
  }
}

// The readers never fail by themselves: an unusable tempo comes back as NaN, which the tempo
// command then refuses as `invalid tempo NaN`, while an unusable whole number comes back as the
// caller's default.
TEST(EventReaders, BpmAndWholeNumbers) {
  EXPECT_EQ(bpm_param(json{{"bpm", 100}}), 100.0);
  EXPECT_EQ(bpm_param(json{{"bpm", 99.5}}), 99.5);
  // A numeric string is not converted, and parameters that are an array instead of an object count
  // as having no tempo.
  for (const json& p : {json{{"bpm", "100"}}, json::object(), json::array({100}), json{{"bpm", nullptr}}})
    EXPECT_TRUE(std::isnan(bpm_param(p))) << p.dump();

  struct Case {
    json value;
    std::int64_t expected;
  };
  // Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. A finite double that is too
  // large saturates at the signed maximum, whereas an unsigned integer above that maximum falls
  // back to the default when BigUnsigned::Default is passed. The default of 99 matches no
  // converted value, so a fallback is easy to tell apart.
  const Case cases[] = {
      {7, 7},
      {-7, -7},
      {2.5, 3},
      {-2.5, -3},
      {2.49, 2},
      {1e300, std::numeric_limits<std::int64_t>::max()},
      {std::numeric_limits<std::uint64_t>::max(), 99},  // beyond the signed range
      {"7", 99},
      {true, 99},
      {nullptr, 99},
  };
  for (const Case& c : cases)
    EXPECT_EQ(whole_number(json{{"n", c.value}}, "n", 99, BigUnsigned::Default), c.expected) << c.value.dump();
  EXPECT_EQ(whole_number(json::array({1}), "n", 99, BigUnsigned::Default), 99);
  // Infinity takes the default, unlike 1e300, which is finite and saturates.
  EXPECT_EQ(whole_number(json{{"n", std::numeric_limits<double>::infinity()}}, "n", 99, BigUnsigned::Default), 99);
}

// Each case starts from a single 120 bpm event at tick 0. A new event on an occupied tick replaces
// the old one; on a free tick it is added and the first event stays.
TEST(EventTempo, PlacesAndReplacesEvents) {
  struct Case {
    const char* what;
    json params;
    json result;
    std::vector<T> tempos;
  };
  // Positions are samples and are divided by 25: 24000 gives tick 960 and 48000 gives tick 1920.
  // Minus one second is -48000 samples, or tick -1920; the reply keeps that number, but the event
  // lands on tick 0 and replaces the 120 bpm there.
  const Case cases[] = {
      {"no position: the first event", {{"bpm", 100}}, {{"bpm", 100.0}, {"tick", 0}}, {T{0, 100.0}}},
      {"at 24000 samples is tick 960",
       {{"bpm", 90}, {"at", 24000}},
       {{"bpm", 90.0}, {"tick", 960}},
       {T{0, 120.0}, T{960, 90.0}}},
      {"start when there is no at",
       {{"bpm", 90}, {"start", 24000}},
       {{"bpm", 90.0}, {"tick", 960}},
       {T{0, 120.0}, T{960, 90.0}}},
      {"at wins over start",
       {{"bpm", 90}, {"at", 48000}, {"start", 24000}},
       {{"bpm", 90.0}, {"tick", 1920}},
       {T{0, 120.0}, T{1920, 90.0}}},
      {"negative position: stored at 0, tick reported",
       {{"bpm", 90}, {"at", {{"seconds", -1}}}},
       {{"bpm", 90.0}, {"tick", -1920}},
       {T{0, 90.0}}},
      {"1000 is a tempo", {{"bpm", 1000}}, {{"bpm", 1000.0}, {"tick", 0}}, {T{0, 1000.0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh engine for each case, so that no case sees the tempo map left by the one before.
    Engine e(tempo_session());
    EXPECT_EQ(run_traced(e, "event.tempo", c.params, Outcome::Changed, "Tempo Change"), c.result);
    EXPECT_EQ(e.session().tempo.tempos, c.tempos);
  }
  Engine e(tempo_session());
  // Compared as text because JSON equality treats 100 and 100.0 as the same number; the dump pins
  // the tempo as a float and the tick as an integer.
  EXPECT_EQ(run_traced(e, "event.tempo", {{"bpm", 100}}, Outcome::Changed, "Tempo Change").dump(),
            R"({"bpm":100.0,"tick":0})");
  // The same tempo again changes nothing and leaves no undo step.
  run_traced(e, "event.tempo", {{"bpm", 100}}, Outcome::Unchanged);
}

// Every refusal must leave the tempo map as it was, including commands that touch several events
// or parse several positions.
TEST(EventTempo, RefusalsChangeNothing) {
  struct Case {
    std::string_view command;
    json params;
    std::string message;
  };
  // The message shows which check failed. A lone denominator of 3 is reported as 4/3 because the
  // numerator defaults to 4. `start` is parsed even when `at` is present and would win, so a bad
  // one is still refused. A null `at` is a bad position, not a missing one. Scaling by 0.5 would
  // take 120 to a valid 60 but 8 to 4, so neither event changes; a factor of 1e308 overflows to
  // infinity.
  const Case cases[] = {
      {"event.tempo", {{"bpm", 1000.5}}, "bad parameters for `event.tempo`: invalid tempo 1000.5"},
      {"event.tempo", {{"bpm", 4.99}}, "bad parameters for `event.tempo`: invalid tempo 4.99"},
      {"event.tempo", {{"bpm", "100"}}, "bad parameters for `event.tempo`: invalid tempo NaN"},
      {"event.tempo", json::object(), "bad parameters for `event.tempo`: invalid tempo NaN"},
      {"event.tempo",
       {{"bpm", 100}, {"at", true}},
       "bad parameters for `event.tempo`: `at` must be samples, {seconds}, or a time string"},
      {"event.tempo",
       {{"bpm", 100}, {"at", 0}, {"start", "nowhere"}},
       "bad parameters for `event.tempo`: cannot parse position `nowhere`"},
      {"event.tempo_remove",
       {{"at", nullptr}},
       "bad parameters for `event.tempo_remove`: `at` must be samples, {seconds}, or a time string"},
      {"event.meter", {{"denominator", 3}}, "bad parameters for `event.meter`: invalid meter 4/3"},
      {"event.meter", {{"numerator", 5}, {"denominator", 6}}, "bad parameters for `event.meter`: invalid meter 5/6"},
      {"event.meter", {{"at", "nowhere"}}, "bad parameters for `event.meter`: cannot parse position `nowhere`"},
      {"event.tempo_scale", {{"factor", 0.5}}, "bad parameters for `event.tempo_scale`: invalid tempo 4"},
      {"event.tempo_scale", {{"factor", 1e308}}, "bad parameters for `event.tempo_scale`: invalid tempo inf"},
      {"event.tempo_constant",
       {{"bpm", 2000}, {"start", 0}, {"end", 96000}},
       "bad parameters for `event.tempo_constant`: invalid tempo 2000"},
      {"event.tempo_constant",
       {{"bpm", 100}, {"start", 0}, {"end", false}},
       "bad parameters for `event.tempo_constant`: `end` must be samples, {seconds}, or a time string"},
      // An empty range is `event.tempo`, whose errors name it.
      {"event.tempo_constant",
       {{"bpm", 2000}, {"start", 0}, {"end", 0}},
       "bad parameters for `event.tempo`: invalid tempo 2000"},
      {"event.add_key_change",
       {{"at", json::array()}},
       "bad parameters for `event.add_key_change`: `at` must be samples, {seconds}, or a time string"},
  };
  for (const Case& c : cases) {
    // The slow 8 bpm event is there for the scale cases: it drops out of range while the first
    // tempo is still valid.
    Engine e(tempo_session({T{0, 120.0}, T{3840, 8.0}}));
    EXPECT_EQ(refusal(e, c.command, c.params), c.message) << c.command << " " << c.params.dump();
    EXPECT_EQ(e.session().tempo.tempos, (std::vector<T>{T{0, 120.0}, T{3840, 8.0}}));
  }
}

TEST(EventTempoRemove, RemovesOnlyAnEventAtTheTick) {
  // Sample 24000 is tick 960, where 90 bpm begins and a tick grows to about 33 samples. Sample
  // 24050 is therefore more than a tick past the event, and the removal must not pick the nearest
  // one.
  Engine e(tempo_session({T{0, 120.0}, T{960, 90.0}}));
  // Nothing at the tick (and never the first event): no write, no undo step.
  for (const json& p : {json::object(), json{{"at", 0}}, json{{"at", 24050}}})
    EXPECT_EQ(run_traced(e, "event.tempo_remove", p, Outcome::Unchanged), (json{{"removed", false}})) << p.dump();
  EXPECT_EQ(run_traced(e, "event.tempo_remove", {{"at", 24000}}, Outcome::Changed, "Remove Tempo Change"),
            (json{{"removed", true}}));
  EXPECT_EQ(e.session().tempo.tempos, (std::vector<T>{T{0, 120.0}}));
}

// A meter always starts on a bar line, so a position inside a bar is moved back to the start of
// that bar. Later meters keep their bar number rather than their tick, and so their ticks move
// when the bars before them change length.
TEST(EventMeter, PutsMetersAtBarStarts) {
  struct Case {
    const char* what;
    json params;
    std::string meter;
    std::vector<M> meters;
  };
  // Sample 222000 is tick 8880, inside bar 3, which starts at 7680. A 7/8 bar is 3360 ticks, so
  // bar 5 now starts two such bars later, at 14400 instead of 15360. A 64/64 bar is as long as a
  // 4/4 bar, so there bar 5 stays put. With 3/4 from the start, four bars of 2880 ticks put it at
  // 11520.
  const Case cases[] = {
      {"7/8 in the middle of bar 3; the meter of bar 5 stays on bar 5",
       {{"numerator", 7}, {"denominator", 8}, {"at", 2 * 96000 + 30000}},
       "7/8",
       {M{0, 4, 4}, M{7680, 7, 8}, M{7680 + 2 * 3360, 3, 4}}},
      {"clamped to 64/64", {{"numerator", 200}, {"denominator", 128}}, "64/64", {M{0, 64, 64}, M{15360, 3, 4}}},
      {"floats are rounded", {{"numerator", 2.5}, {"denominator", 4.4}}, "3/4", {M{0, 3, 4}, M{11520, 3, 4}}},
      {"other types give 4",
       {{"numerator", 3}, {"denominator", "8"}, {"at", 96000}},
       "3/4",
       {M{0, 4, 4}, M{3840, 3, 4}, M{3840 + 3 * 2880, 3, 4}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The 3/4 meter at tick 15360 is the start of bar 5, after four 4/4 bars; it shows how later
    // meters follow.
    Engine e(tempo_session({T{0, 120.0}}, {M{0, 4, 4}, M{15360, 3, 4}}));
    EXPECT_EQ(run_traced(e, "event.meter", c.params, Outcome::Changed, "Change Meter..."), (json{{"meter", c.meter}}));
    EXPECT_EQ(e.session().tempo.meters, c.meters);
  }
  // 4/4 at tick 0 is already there.
  Engine e(tempo_session());
  // Without parameters the command means 4/4 at the session start, and the reply names the meter
  // even though nothing is written.
  EXPECT_EQ(run_traced(e, "event.meter", json::object(), Outcome::Unchanged), (json{{"meter", "4/4"}}));
}

TEST(EventTempoScale, ScalesEveryTempoOrNone) {
  Engine e(tempo_session({T{0, 120.0}, T{3840, 8.0}}));
  run_traced(e, "event.tempo_scale", {{"factor", 2}}, Outcome::Changed, "Scale...");
  // Only the tempos are multiplied; the events keep their ticks.
  EXPECT_EQ(e.session().tempo.tempos, (std::vector<T>{T{0, 240.0}, T{3840, 16.0}}));
  // No usable factor is 1: nothing changes.
  for (const json& p : {json::object(), json{{"factor", "2"}}})
    EXPECT_EQ(run_traced(e, "event.tempo_scale", p, Outcome::Unchanged), json::object());
}

// The range gets a single event at its start, events inside it are dropped, and the tempo that was
// in force at its end is restored there so that the music after it keeps its tempo.
TEST(EventTempoConstant, OneTempoOverTheRange) {
  // Bar 2 is ticks 3840..7680.
  const model::Session s = tempo_session({T{0, 120.0}, T{3840, 100.0}, T{5000, 80.0}, T{9000, 60.0}});
  const std::int64_t bar2 = s.tempo.tick_to_sample(3840, 48000);
  // The 25 samples per tick no longer hold past bar 2. At 100 bpm a tick is 30 samples and at 80
  // bpm 37.5, so bar 3 starts at 96000 + 1160 * 30 + 2680 * 37.5 = 231300. The positions are taken
  // from the map for this reason.
  const std::int64_t bar3 = s.tempo.tick_to_sample(7680, 48000);
  {
    Engine e(s);
    EXPECT_EQ(run_traced(e, "event.tempo_constant", {{"bpm", 140}, {"start", bar2}, {"end", bar3}}, Outcome::Changed,
                         "Constant..."),
              (json{{"bpm", 140.0}, {"end_tick", 7680}, {"tick", 3840}}));
    // The event at 3840 becomes 140, the one at 5000 goes, and a new event at 7680 brings back the
    // 80 bpm that the dropped event had set. The event at 9000 lies after the range and stays.
    EXPECT_EQ(e.session().tempo.tempos, (std::vector<T>{T{0, 120.0}, T{3840, 140.0}, T{7680, 80.0}, T{9000, 60.0}}));
  }
  {
    // An event at the range end stays as it is; the edit selection is the range.
    model::Session at_end = s;
    // Inserted between ticks 5000 and 9000, because the list has to stay in tick order.
    at_end.tempo.tempos.insert(at_end.tempo.tempos.begin() + 3, T{7680, 70.0});
    at_end.edit.selection = {at_end.tempo.tick_to_sample(3840, 48000), at_end.tempo.tick_to_sample(7680, 48000)};
    Engine e(at_end);
    run_traced(e, "event.tempo_constant", {{"bpm", 140}}, Outcome::Changed, "Constant...");
    // The range end already has its own event, so 70 bpm stays and the earlier 80 is not written
    // over it.
    EXPECT_EQ(e.session().tempo.tempos, (std::vector<T>{T{0, 120.0}, T{3840, 140.0}, T{7680, 70.0}, T{9000, 60.0}}));
  }
  {
    // start = end: `event.tempo` at start.
    Engine e(tempo_session());
    // The reply has the shape of `event.tempo`, without `end_tick`, but the undo step keeps the
    // label of the command that was called.
    EXPECT_EQ(run_traced(e, "event.tempo_constant", {{"bpm", 90}, {"start", 24000}, {"end", 24000}}, Outcome::Changed,
                         "Constant..."),
              (json{{"bpm", 90.0}, {"tick", 960}}));
    // No tempo is restored here, so 90 bpm runs on from tick 960.
    EXPECT_EQ(e.session().tempo.tempos, (std::vector<T>{T{0, 120.0}, T{960, 90.0}}));
  }
}

// Key changes are stored by sample position, not by tick, and kept sorted whatever the order in
// which they are added.
TEST(EventKeyChange, OneKeyPerPositionInOrder) {
  Engine e(tempo_session());
  run_traced(e, "event.add_key_change", {{"key", "D minor"}, {"at", 48000}}, Outcome::Changed, "Add Key Change...");
  // A key that is not a string becomes C major, and a missing position means the session start, so
  // this entry goes in ahead of the one at 48000.
  run_traced(e, "event.add_key_change", {{"key", 5}}, Outcome::Changed, "Add Key Change...");
  // A second key at an occupied position replaces the first; D minor is gone from the list below.
  run_traced(e, "event.add_key_change", {{"key", ""}, {"at", 48000}}, Outcome::Changed, "Add Key Change...");
  using K = std::pair<std::int64_t, std::string>;
  EXPECT_EQ(e.session().key_signatures, (std::vector<K>{K{0, "C major"}, K{48000, ""}}));
  // The same key at the same place again: nothing to change.
  EXPECT_EQ(run_traced(e, "event.add_key_change", json::object(), Outcome::Unchanged), json::object());
}

// The table marks this row undoable, yet a run that changes nothing must not leave an undo step
// behind.
TEST(EventRenumberBars, AnswersWithoutChanging) {
  Engine e(tempo_session());
  EXPECT_EQ(run_traced(e, "event.renumber_bars", json::object(), Outcome::Unchanged),
            (json{{"note", "bars start at 1"}}));
}

}  // namespace event_tempo_test
}  // namespace
}  // namespace dravelin::event
