// The Event menu's MIDI operations: their rows, their parameter readers, and
// the commands run through the engine with what they leave behind (result,
// notes, undo step, journal, generation, transport requests).

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "cmd/event.hpp"
#include "cmd/event_midi.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event {
namespace {
namespace event_midi_test {

using engine::Engine;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::midi;
using edit::testing::notes_of;

// Pitch and velocity default to values that suit tests about timing. Fields not set here, such as
// the channel, keep the defaults of the struct.
model::Note n(std::int64_t start, std::int64_t length, std::uint8_t pitch = 60, std::uint8_t velocity = 100) {
  model::Note note;
  note.start = start;
  note.length = length;
  note.pitch = pitch;
  note.velocity = velocity;
  return note;
}

// MIDI clip 10 (two notes) on a MIDI track, audio clip 20 on an audio
// track; clip 10 selected.
struct Scene {
  model::Session session = base_session();
  std::uint64_t midi_track = 0;
  std::uint64_t audio_track = 0;
  // The default notes are passed out of time order, 130 before 120. Tests that read them back
  // after a command expect the note at 120, with pitch 64 and length 50, to come first.
  explicit Scene(std::vector<model::Note> notes = {n(130, 100, 60), n(120, 50, 64)}) {
    midi_track = add_track(session, {midi(10, 0, 96000, std::move(notes))}, model::TrackKind::Midi, "M");
    audio_track = add_track(session, {audio(20, 0, 1000)}, model::TrackKind::Audio, "A");
    // Commands run without `clips` or `clip` therefore act on clip 10.
    session.edit.selected_clips = {10};
  }
};

// The clip must exist, because the lookup result is dereferenced unchecked. The reference points
// into the engine's current session, so read it before running another command.
const std::vector<model::Note>& clip_notes(const Engine& e, std::uint64_t clip) {
  return notes_of(*e.session().find_clip(clip));
}

// Values come in stored order, so comparing with a literal list checks the sorting of the notes as
// well as their positions.
std::vector<std::int64_t> starts(const Engine& e, std::uint64_t clip) {
  std::vector<std::int64_t> out;
  for (const model::Note& x : clip_notes(e, clip)) out.push_back(x.start);
  return out;
}
std::vector<std::int64_t> lengths(const Engine& e, std::uint64_t clip) {
  std::vector<std::int64_t> out;
  for (const model::Note& x : clip_notes(e, clip)) out.push_back(x.length);
  return out;
}
// Widened from the 8-bit field to int, so that failures print numbers rather than characters.
std::vector<int> pitches(const Engine& e, std::uint64_t clip) {
  std::vector<int> out;
  for (const model::Note& x : clip_notes(e, clip)) out.push_back(x.pitch);
  return out;
}
std::vector<int> velocities(const Engine& e, std::uint64_t clip) {
  std::vector<int> out;
  for (const model::Note& x : clip_notes(e, clip)) out.push_back(x.velocity);
  return out;
}

// Runs a command that must succeed. With a label it must leave exactly one
// new undo step under it and a newer generation; without one, the session,
// the undo stack and the generation stay as they were. Either way the call
// is journaled, and only all-notes-off queues a transport request.
json run_midi_op(Engine& e, std::string_view id, const json& params, std::optional<std::string> label) {
  // Kept as a pointer and compared as one below. That is stricter than comparing contents: a
  // command that took write access and then changed nothing would still be caught.
  const engine::SessionPtr before = e.session_ptr();
  const auto undo = engine::history::labels(e.undo_stack());
  const std::uint64_t generation = e.generation();
  const std::size_t journal = e.journal.size();
  const std::vector<engine::TransportRequest> requests = e.transport_requests;
  auto r = e.execute(id, params);
  // EXPECT rather than ASSERT, because a fatal gtest assertion can be used only in a function
  // returning void, and this one returns the result.
  EXPECT_TRUE(r.has_value()) << id << " " << params.dump() << ": " << (r ? "" : r.error().display());
  // All-notes-off is exempt because queuing a request is its whole effect; its own test compares
  // the queue.
  if (id != "event.all_notes_off") {
    EXPECT_EQ(e.transport_requests, requests) << id;
  }
  if (label) {
    // The whole list of labels is compared, so a second step, a replaced step or a wrong label all
    // fail.
    auto want = undo;
    want.push_back(*label);
    EXPECT_EQ(engine::history::labels(e.undo_stack()), want) << id;
    EXPECT_GT(e.generation(), generation) << id;
  } else {
    // Pointer equality, as explained by the message: the session object must be the very same one
    // as before the call.
    EXPECT_EQ(e.session_ptr(), before) << id << " took write access";
    EXPECT_EQ(engine::history::labels(e.undo_stack()), undo) << id;
    EXPECT_EQ(e.generation(), generation) << id;
  }
  EXPECT_EQ(e.journal.size(), journal + 1) << id;
  // Without this check, a command that was not journaled would have its parameters compared with
  // an older entry, or `back()` would be called on an empty journal.
  if (e.journal.size() == journal + 1) {
    // The journal holds the parameters exactly as passed, before any clamping, rounding or
    // defaults.
    EXPECT_EQ(e.journal.back(), (engine::JournalEntry{std::string(id), params}));
  }
  // On failure the caller gets a JSON null, which matches none of the expected results, instead of
  // an access to a missing value.
  return r ? *r : json();
}

// A command that must fail with the displayed text and leave the session,
// undo, journal and generation untouched.
void expect_midi_op_refused(Engine& e, std::string_view id, const json& params, std::string_view message) {
  // A full copy compared by value, so the check covers the contents of the session; the unchanged
  // generation below shows that no write access was taken.
  const model::Session before = e.session();
  const auto undo = engine::history::labels(e.undo_stack());
  const std::uint64_t generation = e.generation();
  const std::size_t journal = e.journal.size();
  auto r = e.execute(id, params);
  // Ends this helper only. The calling test carries on with its next case.
  ASSERT_FALSE(r.has_value()) << id << " " << params.dump();
  EXPECT_EQ(r.error().display(), message) << params.dump();
  EXPECT_EQ(e.session(), before) << params.dump();
  EXPECT_EQ(engine::history::labels(e.undo_stack()), undo);
  EXPECT_EQ(e.generation(), generation) << params.dump() << " took write access";
  EXPECT_EQ(e.journal.size(), journal);
}

// Turns the variant into text, so one string comparison checks both which alternative was chosen
// and its values. Floats go through `std::to_string`, and the expected strings are built the same
// way to get the same digits.
std::string describe(const midi::VelocityChange& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        // `if constexpr` is needed here: the lambda is instantiated for each alternative, and the
        // members read in the other branches do not exist on it.
        if constexpr (std::is_same_v<T, midi::velocity::Set>) return "set " + std::to_string(v.velocity);
        if constexpr (std::is_same_v<T, midi::velocity::Add>) return "add " + std::to_string(v.delta);
        if constexpr (std::is_same_v<T, midi::velocity::Scale>) return "scale " + std::to_string(v.factor);
        if constexpr (std::is_same_v<T, midi::velocity::Clamp>)
          return "clamp " + std::to_string(v.a) + " " + std::to_string(v.b);
        // Matches no expected text, so an alternative not named above fails the comparison.
        return "other";
      },
      c);
}

// The counterpart for durations. Set and Add both carry ticks, so the leading word is what tells
// them apart.
std::string describe(const midi::DurationChange& c) {
  return std::visit(
      [](const auto& v) -> std::string {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, midi::duration::Set>) return "set " + std::to_string(v.ticks);
        if constexpr (std::is_same_v<T, midi::duration::Add>) return "add " + std::to_string(v.ticks);
        if constexpr (std::is_same_v<T, midi::duration::Scale>) return "scale " + std::to_string(v.factor);
        if constexpr (std::is_same_v<T, midi::duration::Legato>) return "legato " + std::to_string(v.gap);
        return "other";
      },
      c);
}

// Too large for a signed 64-bit integer. The readers differ on it: `whole_number` saturates at the
// signed maximum, the grid falls back to 240, and `set` and `add` are passed over in favour of the
// next key.
const json kHugeUnsigned = json(std::numeric_limits<std::uint64_t>::max());

// Pins the position of each row in the whole event table, so inserting or moving a command shifts
// the numbers here even if its own texts are unchanged.
TEST(EventMidiTable, RowsInPlaceWithTheirTexts) {
  struct Row {
    std::size_t position;
    std::string_view id;
    std::string_view label;
    std::vector<std::string_view> menu;
    std::optional<std::string_view> shortcut;
    std::string_view params;
  };
  const std::vector<std::string_view> ops = {"Event", "MIDI Operations"};
  // clang-format off
  const Row rows[] = {
      {7, "event.quantize", "Quantize...", ops, "Alt+0", "{grid?: 1/16 | ticks, strength?: 100, swing?: 0, clips?}"},
      {8, "event.transpose", "Transpose...", ops, "Alt+T", "{semitones, clips?}"},
      {9, "event.change_velocity", "Change Velocity...", ops, std::nullopt, "{set?|add?|scale?|min?,max?, clips?}"},
      {10, "event.change_duration", "Change Duration...", ops, "Alt+P", "{set?|add?|scale?|legato?: gap, clips?}"},
      {11, "event.remove_duplicate_notes", "Remove Duplicate Notes", {"Event"}, std::nullopt, "{clips?}"},
      {14, "event.all_notes_off", "All MIDI Notes Off", {"Event"}, "Cmd+Shift+.", "{}"},
      {15, "event.midi_note", "Add MIDI Note", {}, std::nullopt,
       "{clip, pitch, start_ticks, length_ticks, velocity?: 100}"},
  };
  // clang-format on
  const std::vector<engine::CommandSpec> specs = cmd::event_specs();
  // Must hold before the rows are looked up by position below.
  ASSERT_EQ(specs.size(), 22u);
  Engine empty;  // nothing selected
  // A default engine, used to show that the rows are registered with the engine and not merely
  // listed in the table.
  Engine registered;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    const engine::CommandSpec& s = specs.at(r.position);
    EXPECT_EQ(s.id, r.id);
    EXPECT_EQ(s.label, r.label);
    EXPECT_EQ(s.menu, r.menu);
    EXPECT_EQ(s.shortcut, r.shortcut);
    EXPECT_EQ(s.params, r.params);
    // This holds for all-notes-off as well: it is flagged undoable although running it leaves no
    // undo step.
    EXPECT_TRUE(s.journaled && s.undoable && !s.view);
    const auto reason = s.check(empty);
    // The check receives the engine but no parameters, so a command that could name its clips is
    // still unavailable while nothing is selected. All-notes-off needs no target and is available
    // at any time.
    if (r.id == "event.all_notes_off") {
      EXPECT_EQ(reason, std::nullopt);
    } else {
      EXPECT_EQ(reason, std::optional<std::string>("nothing is selected"));
    }
    EXPECT_NE(registered.find(r.id), nullptr);
  }
}

// Halves round away from zero, so 2.5 gives 3 and -2.5 gives -3. Numbers beyond the range
// saturate. Anything that is not a number, a missing key, or parameters that are not an object
// give the fallback, 42 here.
TEST(EventMidiReaders, WholeNumber) {
  struct Case {
    json params;
    std::int64_t want;
  };
  const Case cases[] = {
      {{{"v", 7}}, 7},
      {{{"v", -7}}, -7},
      {{{"v", kHugeUnsigned}}, std::numeric_limits<std::int64_t>::max()},
      {{{"v", 2.5}}, 3},
      {{{"v", -2.5}}, -3},
      {{{"v", 2.4}}, 2},
      {{{"v", 1e300}}, std::numeric_limits<std::int64_t>::max()},
      {{{"v", "3"}}, 42},
      {{{"v", nullptr}}, 42},
      {{{"v", true}}, 42},
      {json::object(), 42},
      {json::array({1}), 42},
  };
  for (const Case& c : cases) EXPECT_EQ(whole_number(c.params, "v", 42), c.want) << c.params.dump();
}

// Named grids count 3840 ticks to a whole note, so a quarter is 960 and its triplet 960 * 2 / 3 =
// 640. Names are trimmed but case-sensitive: "1/8T" and "BAR" fall back to 240. Integers are
// clamped to 1..15360, while floats are not accepted, so 480.0 also gives 240.
TEST(EventMidiReaders, QuantizeGrid) {
  struct Case {
    json grid;  // null: absent
    std::int64_t want;
  };
  const Case cases[] = {
      {nullptr, 240}, {"1", 3840},   {"1/1", 3840},  {"bar", 3840},  {"1/2", 1920},        {"1/4", 960},
      {"1/4t", 640},  {"1/8", 480},  {" 1/8 ", 480}, {"1/8t", 320},  {"1/16t", 160},       {"1/32", 120},
      {"1/64", 60},   {"1/16", 240}, {"1/8T", 240},  {"BAR", 240},   {"quarter", 240},     {0, 1},
      {-5, 1},        {100, 100},    {20000, 15360}, {15360, 15360}, {kHugeUnsigned, 240}, {480.0, 240},
      {true, 240},
  };
  for (const Case& c : cases) {
    // A null in the table stands for a missing key, so the key is left out rather than sent as
    // null.
    const json params = c.grid.is_null() ? json::object() : json{{"grid", c.grid}};
    EXPECT_EQ(quantize_grid(params), c.want) << params.dump();
  }
  EXPECT_EQ(quantize_grid(json::array()), 240);
}

// Both values are percentages turned into fractions and clamped to 0..1. Text is ignored: strength
// then falls back to 1 and swing to 0. The expected values use the same float division, which is
// why exact equality works.
TEST(EventMidiReaders, QuantizeStrengthAndSwing) {
  struct Case {
    json params;
    float strength;
    float swing;
  };
  const Case cases[] = {
      {json::object(), 1.0f, 0.0f},
      {{{"strength", 50}, {"swing", 25}}, 0.5f, 0.25f},
      {{{"strength", 33.3}, {"swing", 66.6}}, 33.3f / 100.0f, 66.6f / 100.0f},
      {{{"strength", 150}, {"swing", 250}}, 1.0f, 1.0f},
      {{{"strength", -10}, {"swing", -10}}, 0.0f, 0.0f},
      {{{"strength", "50"}, {"swing", "50"}}, 1.0f, 0.0f},
      {{{"strength", 0}}, 0.0f, 0.0f},
  };
  for (const Case& c : cases) {
    const midi::QuantizeOptions o = quantize_options(c.params);
    EXPECT_EQ(o.strength, c.strength) << c.params.dump();
    EXPECT_EQ(o.swing, c.swing) << c.params.dump();
    // From here on the values are the same in each row, as strength and swing do not affect the
    // other options.
    EXPECT_EQ(o.grid, 240);
    EXPECT_EQ(o.catch_range, 1.0f);
    EXPECT_EQ(o.exclude_within, 0.0f);
    EXPECT_EQ(o.randomize, 0.0f);
    EXPECT_FALSE(o.quantize_ends);
    EXPECT_TRUE(o.keep_length);
  }
}

// The keys are tried in the order set, add, scale, then min and max, and the first usable one
// wins. A negative `set` or a fractional `add` is skipped, not clamped or rounded. With nothing
// usable the result is a clamp to 1..127, which leaves velocities in that range as they are.
// Reversed limits such as 100 and 40 pass through unordered.
TEST(EventMidiReaders, VelocityChange) {
  struct Case {
    json params;
    std::string want;
  };
  const Case cases[] = {
      {json::object(), "clamp 1 127"},
      {{{"set", 0}}, "set 0"},
      {{{"set", 90}, {"add", 5}}, "set 90"},
      {{{"set", 300}}, "set 127"},
      {{{"set", -1}, {"add", 5}}, "add 5"},
      {{{"set", 90.0}, {"add", -5}}, "add -5"},
      {{{"add", 300}}, "add 127"},
      {{{"add", -300}}, "add -127"},
      {{{"add", -20.5}}, "clamp 1 127"},
      {{{"add", kHugeUnsigned}, {"scale", 2}}, "scale " + std::to_string(2.0f)},
      {{{"scale", 0.5}}, "scale " + std::to_string(0.5f)},
      {{{"scale", 20}}, "scale " + std::to_string(10.0f)},
      {{{"scale", -1}}, "scale " + std::to_string(0.0f)},
      {{{"scale", "2"}, {"min", 100}, {"max", 40}}, "clamp 100 40"},
      {{{"min", 0}, {"max", 200}}, "clamp 1 127"},
      {{{"min", 10.5}}, "clamp 11 127"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(velocity_change(c.params)), c.want) << c.params.dump();
}

// The same order of keys, ending in legato, which with gap 0 is also the default. Unlike the
// velocity reader, a negative `set` is raised to 1 instead of skipped. A fractional `set` is
// skipped, but a fractional `legato` is rounded, 12.5 to 13. Scale is kept within 0.01..100.
TEST(EventMidiReaders, DurationChange) {
  struct Case {
    json params;
    std::string want;
  };
  const Case cases[] = {
      {json::object(), "legato 0"},
      {{{"set", -5}}, "set 1"},
      {{{"set", 480}, {"add", 5}}, "set 480"},
      {{{"set", 480.0}, {"add", -10}}, "add -10"},
      {{{"set", kHugeUnsigned}, {"add", kHugeUnsigned}, {"scale", 2}}, "scale " + std::to_string(2.0f)},
      {{{"scale", 0}}, "scale " + std::to_string(0.01f)},
      {{{"scale", 1000}}, "scale " + std::to_string(100.0f)},
      {{{"scale", "2"}, {"legato", 30}}, "legato 30"},
      {{{"legato", -5}}, "legato 0"},
      {{{"legato", 12.5}}, "legato 13"},
  };
  for (const Case& c : cases) EXPECT_EQ(describe(duration_change(c.params)), c.want) << c.params.dump();
}

TEST(EventMidiQuantize, DefaultsToFullStrengthSixteenths) {
  Scene scene;
  Engine e(scene.session);
  EXPECT_EQ(run_midi_op(e, "event.quantize", json::object(), "Quantize..."), (json{{"notes", 2}}));
  // 120 goes to the earlier line on a tie, 130 to 240; lengths stay.
  EXPECT_EQ(starts(e, 10), (std::vector<std::int64_t>{0, 240}));
  // The notes are read in time order, so 50 belongs to the note that was at 120.
  EXPECT_EQ(lengths(e, 10), (std::vector<std::int64_t>{50, 100}));
}

TEST(EventMidiQuantize, GridNamesStrengthAndSwing) {
  struct Case {
    json params;
    std::int64_t start;  // of a note at 700
  };
  const Case cases[] = {
      {{{"grid", "1/4t"}}, 640},  // triplet quarters, not sixteenths (720)
      {{{"grid", "1/16"}}, 720},
      {{{"grid", " 1/8 "}}, 480},
      {{{"grid", 0}}, 700},       // one tick leaves every start where it is
      {{{"grid", 20000}}, 0},     // 15360
      {{{"strength", 50}}, 710},  // half way to 720
      {{{"grid", "1/8"}, {"strength", 50}}, 590},
      {{{"grid", 240}, {"swing", 100}}, 800},  // line 3 delayed by 80
  };
  for (const Case& c : cases) {
    Engine e(Scene({n(700, 10)}).session);
    // A call that moves nothing leaves no undo step.
    run_midi_op(e, "event.quantize", c.params,
                c.start == 700 ? std::nullopt : std::optional<std::string>("Quantize..."));
    EXPECT_EQ(starts(e, 10), (std::vector<std::int64_t>{c.start})) << c.params.dump();
  }
}

// The amount is rounded first, 2.5 to 3, and each resulting pitch is limited to 0..127. Notes
// pushed to the limit merge onto one pitch but are both kept and counted. Clip ids that are
// unknown or belong to audio clips are passed over without an error.
TEST(EventMidiTranspose, ClampsAndRounds) {
  struct Case {
    json params;
    std::vector<int> pitches;  // of notes at pitches 60 and 120
    json result;
  };
  const Case cases[] = {
      {{{"semitones", 200}}, {127, 127}, {{"notes", 2}}},
      {{{"semitones", 2.5}}, {63, 123}, {{"notes", 2}}},
      {{{"semitones", -200}}, {0, 0}, {{"notes", 2}}},
      {{{"semitones", 2}, {"clips", {10, 10}}}, {62, 122}, {{"notes", 2}}},  // a repeated id counts once
      {{{"semitones", 1}, {"clips", {20, 999, 10}}}, {61, 121}, {{"notes", 2}}},
  };
  for (const Case& c : cases) {
    Engine e(Scene({n(0, 10, 60), n(10, 10, 120)}).session);
    EXPECT_EQ(run_midi_op(e, "event.transpose", c.params, "Transpose..."), c.result) << c.params.dump();
    EXPECT_EQ(pitches(e, 10), c.pitches) << c.params.dump();
  }
}

// One engine runs through all the steps, so each expected list depends on the step before it.
TEST(EventMidiVelocity, ChangesOrLeavesNoStep) {
  Engine e(Scene({n(0, 10, 60, 20), n(10, 10, 61, 120)}).session);
  run_midi_op(e, "event.change_velocity", {{"min", 100}, {"max", 40}}, "Change Velocity...");
  // The limits apply in order even when given reversed: 20 is raised to 40 and 120 lowered to 100.
  EXPECT_EQ(velocities(e, 10), (std::vector<int>{40, 100}));
  run_midi_op(e, "event.change_velocity", {{"set", 0}}, "Change Velocity...");
  // The reader passes 0 on, and the lower limit of 1 is enforced when the notes are changed.
  EXPECT_EQ(velocities(e, 10), (std::vector<int>{1, 1}));
  run_midi_op(e, "event.change_velocity", {{"scale", 200}}, "Change Velocity...");
  // The factor 200 is limited to 10, and 1 * 10 gives 10.
  EXPECT_EQ(velocities(e, 10), (std::vector<int>{10, 10}));
  // A fractional `add` passes over to the clamp to 1..127: nothing changes,
  // and no undo step is left.
  EXPECT_EQ(run_midi_op(e, "event.change_velocity", {{"add", -20.5}}, std::nullopt), (json{{"notes", 2}}));
  EXPECT_EQ(velocities(e, 10), (std::vector<int>{10, 10}));
}

// Legato stretches a note to the start of the next one less the gap: 960 - 60 = 900. A gap of 5000
// would make the length negative, so it becomes 1. The scale of 0 is raised to 0.01, which turns
// 500 into 5 and 400 into 4.
TEST(EventMidiDuration, SetScaleAndLegato) {
  struct Case {
    json params;
    std::vector<std::int64_t> lengths;  // of notes at 0 (length 500) and 960 (length 400)
  };
  const Case cases[] = {
      {{{"set", -5}}, {1, 1}},        {{{"add", 100}}, {600, 500}},   {{{"scale", 0}}, {5, 4}},  // 0.01
      {{{"scale", 1.5}}, {750, 600}}, {json::object(), {960, 400}},  // legato 0: the last note keeps its length
      {{{"legato", 60}}, {900, 400}}, {{{"legato", 5000}}, {1, 400}},
  };
  for (const Case& c : cases) {
    Engine e(Scene({n(0, 500), n(960, 400, 62)}).session);
    run_midi_op(e, "event.change_duration", c.params, "Change Duration...");
    EXPECT_EQ(lengths(e, 10), c.lengths) << c.params.dump();
  }
}

// Notes with the same start and pitch count as duplicates and the longer one, 200, stays; the note
// at 5 has another start and is kept. The two controller events differ only in their last value,
// so one of them goes too. The count of 2 is one note plus one controller event.
TEST(EventMidiDuplicates, RemovesOrLeavesNoStep) {
  Scene scene({n(0, 100), n(0, 200), n(5, 10)});
  // Edits the session before the engine is built from it. Clip 10 is the only clip on the MIDI
  // track, hence the fixed indexes.
  std::get<model::content::Midi>(scene.session.track_by_id_mut(scene.midi_track)->playlists[0].clips[0].content)
      .sequence.ctrls = {model::CtrlEvent{0, 0, model::ctrl::Cc{7}, 10},
                         model::CtrlEvent{0, 0, model::ctrl::Cc{7}, 90}};
  Engine e(scene.session);
  EXPECT_EQ(run_midi_op(e, "event.remove_duplicate_notes", json::object(), "Remove Duplicate Notes"),
            (json{{"removed", 2}}));
  EXPECT_EQ(lengths(e, 10), (std::vector<std::int64_t>{200, 10}));
  // Clean clips: nothing removed, no undo step.
  EXPECT_EQ(run_midi_op(e, "event.remove_duplicate_notes", json::object(), std::nullopt), (json{{"removed", 0}}));
}

TEST(EventMidiClipOps, WithoutMidiClipsLeaveNoUndoStep) {
  // Audio clips, unknown ids and an empty list find no MIDI clip: the
  // command succeeds with a count of 0 and takes no write access.
  const std::pair<std::string_view, std::string_view> ops[] = {
      {"event.quantize", "notes"},
      {"event.transpose", "notes"},
      {"event.change_velocity", "notes"},
      {"event.change_duration", "notes"},
      {"event.remove_duplicate_notes", "removed"},
  };
  // Clip 10 is still selected in both cases, so a zero count also shows that an explicit `clips`,
  // even an empty one, replaces the selection instead of falling back to it.
  for (const json& clips : {json::array({20, 999}), json::array()}) {
    for (const auto& [id, key] : ops) {
      Engine e(Scene().session);
      // One object serves all five commands; keys that a command does not use do not make it fail.
      json params = {{"clips", clips}, {"semitones", 3}, {"set", 90}};
      EXPECT_EQ(run_midi_op(e, id, params, std::nullopt), (json{{key, 0}})) << id;
    }
  }
}

// With no clip selected, the targets come from the selected tracks and the time selection. With
// neither available, the command is refused before its parameters matter.
TEST(EventMidiClipOps, TargetsFromTheSelection) {
  Scene scene;
  scene.session.edit.selected_clips.clear();
  Engine refused(scene.session);
  expect_midi_op_refused(refused, "event.transpose", {{"semitones", 1}},
                         "`event.transpose` is not available: nothing is selected");
  // The clips of the selected tracks under the edit selection.
  scene.session.edit.selected_tracks = {scene.midi_track, scene.audio_track};
  // Lies inside both clip 10 and audio clip 20. The audio clip is passed over, and the notes of
  // clip 10 are all transposed, since the selection picks clips, not single notes.
  scene.session.edit.selection = {500, 600};
  Engine e(scene.session);
  EXPECT_EQ(run_midi_op(e, "event.transpose", {{"semitones", 1}}, "Transpose..."), (json{{"notes", 2}}));
  EXPECT_EQ(pitches(e, 10), (std::vector<int>{65, 61}));
}

// The request is appended behind the Play already waiting and does not replace it. Passing no
// label makes the helper check that session, undo stack and generation stay the same.
TEST(EventMidiAllNotesOff, QueuesTheRequestOnly) {
  Engine e(Scene().session);
  e.request_transport(engine::TransportRequest::of(engine::TransportKind::Play));
  EXPECT_EQ(run_midi_op(e, "event.all_notes_off", json::object(), std::nullopt), json::object());
  EXPECT_EQ(e.transport_requests, (std::vector{engine::TransportRequest::of(engine::TransportKind::Play),
                                               engine::TransportRequest::of(engine::TransportKind::AllNotesOff)}));
}

// Without parameters the note has pitch 60, velocity 100 and channel 0, and runs from tick 0 for
// 960 ticks. Out-of-range values are clamped, so velocity 0 becomes 1 and length 0 becomes 1.
// Fractions are rounded, 61.5 to 62, and text falls back to the default.
TEST(EventMidiNote, AddsWithDefaultsAndClamps) {
  struct Case {
    json params;
    model::Note want;
  };
  // Builds the expected note. The release velocity is 64 in each row, as no parameter here sets
  // it.
  auto note = [](std::uint8_t pitch, std::uint8_t velocity, std::uint8_t channel, std::int64_t start,
                 std::int64_t length) {
    model::Note x = n(start, length, pitch, velocity);
    x.channel = channel;
    x.release_velocity = 64;
    return x;
  };
  // In the second row the clip comes from `clips`. Its first id is the one used, so the audio clip
  // 20 behind it does no harm.
  const Case cases[] = {
      {{{"clip", 10}}, note(60, 100, 0, 0, 960)},
      {{{"clips", {10, 20}},
        {"pitch", 200},
        {"velocity", 0},
        {"channel", 16},
        {"start_ticks", -10},
        {"length_ticks", 0}},
       note(127, 1, 15, 0, 1)},
      {{{"clip", 10}, {"pitch", 61.5}, {"velocity", 300}, {"start_ticks", 480.0}, {"length_ticks", "x"}},
       note(62, 127, 0, 480, 960)},
  };
  for (const Case& c : cases) {
    // The empty vector has to be passed explicitly, because a default Scene brings its own two
    // notes.
    Engine e(Scene(std::vector<model::Note>{}).session);
    EXPECT_EQ(run_midi_op(e, "event.midi_note", c.params, "Add MIDI Note"), (json{{"notes", 1}})) << c.params.dump();
    EXPECT_EQ(clip_notes(e, 10), (std::vector<model::Note>{c.want})) << c.params.dump();
  }
  // The selected clip, sorted in among the others.
  Engine e(Scene().session);
  // The result counts the notes in the clip after the addition, 2 + 1 = 3, not the notes added.
  EXPECT_EQ(run_midi_op(e, "event.midi_note", {{"start_ticks", 125}}, "Add MIDI Note"), (json{{"notes", 3}}));
  EXPECT_EQ(starts(e, 10), (std::vector<std::int64_t>{120, 125, 130}));
}

// An empty `clips` list is reported as a missing `clip` even though clip 10 is selected. An
// unknown id gives the same message as an audio clip. For [20, 10] the first id decides, and the
// MIDI clip behind it is not tried.
TEST(EventMidiNote, Refusals) {
  struct Case {
    json params;
    std::string_view message;
  };
  const Case cases[] = {
      {{{"clips", json::array()}}, "bad parameters for `event.midi_note`: `clip` required"},
      {{{"clip", 20}}, "bad parameters for `event.midi_note`: not a MIDI clip"},
      {{{"clip", 999}}, "bad parameters for `event.midi_note`: not a MIDI clip"},
      {{{"clips", {20, 10}}}, "bad parameters for `event.midi_note`: not a MIDI clip"},
  };
  for (const Case& c : cases) {
    Engine e(Scene().session);
    expect_midi_op_refused(e, "event.midi_note", c.params, c.message);
  }
}

}  // namespace event_midi_test
}  // namespace
}  // namespace dravelin::event
