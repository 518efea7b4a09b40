// Step input through the engine: what each parameter reads as, the clip a
// step writes to and how far that clip grows, the cursor, and the refusals
// that leave session, undo stack and journal as they were.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

#include "cmd/event.hpp"
#include "cmd/event_step.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::event {
namespace {
namespace step_input_test {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::layout;
using edit::testing::midi;
using edit::testing::note;
using edit::testing::notes_of;
using engine::Engine;
using nlohmann::json;

// 48 kHz at 120 bpm: one tick is 25 samples, an eighth note 12000.
constexpr std::int64_t kTick = 25;
constexpr std::int64_t kEighth = 480 * kTick;

struct Keys {
  model::Session session = base_session();
  std::uint64_t track = 0;
};

// A session with one selected MIDI track "Keys" holding the clips, the
// cursor at `cursor`.
Keys keys_session(std::vector<model::Clip> clips = {}, std::int64_t cursor = 0) {
  Keys k;
  k.track = add_track(k.session, std::move(clips), model::TrackKind::Midi, "Keys");
  k.session.edit.selected_tracks = {k.track};
  // A cursor is a selection whose start and end are the same sample.
  k.session.edit.selection = {cursor, cursor};
  // Keeps the ids of new clips away from the small ones the tests pick by hand, so the first new
  // clip is expected as 100.
  k.session.next_id = 100;
  return k;
}

// Leaves undo stack and journal unchecked, so a test can run several steps on one engine. A
// refused step records the failure and returns a null json.
json step_ok(Engine& e, const json& params) {
  auto r = e.execute(kStepInput, params);
  EXPECT_TRUE(r.has_value()) << params.dump() << ": " << (r ? "" : r.error().display());
  return r ? *r : json();
}

// Refers into the engine's current session and owns nothing, so take it again after a step, as the
// growth test does with `grown`. `at(0)` throws if the track has no clip.
const model::Clip& first_clip(const Engine& e, std::uint64_t track) {
  return edit::active_playlist(e.session(), track)->clips.at(0);
}

std::vector<std::uint8_t> pitches_of(const model::Clip& c) {
  std::vector<std::uint8_t> out;
  for (const model::Note& n : notes_of(c)) out.push_back(n.pitch);
  return out;
}

std::vector<std::string> undo_labels(const Engine& e) { return engine::history::labels(e.undo_stack()); }

// Pins the rows by index, so a row inserted in the middle of the table fails here even if the ids
// and labels are right.
TEST(EventMoreRows, MidiSettingAndStepRowsAreBuilt) {
  struct Row {
    std::size_t index;
    std::string_view id;
    std::string_view label;
    std::vector<std::string_view> menu;
    bool journaled;
    bool undoable;
  };
  const std::vector<std::string_view> kTime = {"Event", "Time Operations"};
  const std::vector<std::string_view> kTempo = {"Event", "Tempo Operations"};
  const std::vector<std::string_view> kMidi = {"Event", "MIDI Operations"};
  const std::vector<std::string_view> kEvent = {"Event"};
  const Row expected[] = {
      {0, "event.time_ops_window", "Time Operations Window", kTime, false, false},
      {1, "event.tempo_ops_window", "Tempo Operations Window", kTempo, false, false},
      {2, "event.midi_ops_window", "MIDI Operations Window", kMidi, false, false},
      {9, "event.input_quantize", "Input Quantize...", kMidi, true, false},
      {10, "event.step_input", "Step Input...", kMidi, true, true},
      {13, "event.midi_track_offsets", "MIDI Track Offsets", kEvent, true, false},
      {14, "event.midi_rtp", "MIDI Real-Time Properties", kEvent, true, false},
      {18, "event.retrospective_record", "Retrospective Record", kEvent, true, true},
  };
  const std::vector<engine::CommandSpec> rows = cmd::event_more_specs();
  ASSERT_EQ(rows.size(), 19u);
  // One engine without tracks runs the rows in turn. A row may succeed or be refused for want of a
  // track or a selection; what the loop rejects is a refusal whose text contains "unsupported".
  Engine e;
  for (const Row& r : expected) {
    const engine::CommandSpec& spec = rows.at(r.index);
    EXPECT_EQ(spec.id, r.id);
    EXPECT_EQ(spec.label, r.label) << r.id;
    EXPECT_EQ(spec.menu, r.menu) << r.id;
    EXPECT_EQ(spec.shortcut, std::nullopt) << r.id;
    EXPECT_EQ(spec.journaled, r.journaled) << r.id;
    EXPECT_EQ(spec.undoable, r.undoable) << r.id;
    EXPECT_FALSE(spec.view) << r.id;
    // Built: no longer the "not implemented" refusal.
    auto run = e.execute(r.id, json::object());
    EXPECT_TRUE(run.has_value() || run.error().display().find("unsupported") == std::string::npos) << r.id;
  }
  EXPECT_EQ(
      rows.at(10).params,
      "{track?, pitch?: 60 | pitches?: [..], duration?: '1/8'|ticks, velocity?: 100, rest?: bool, advance?: true}");
  // Checked after the loop, so it also shows that running the rows above added no track to the
  // empty session.
  EXPECT_EQ(rows.at(10).check(e), std::optional<std::string>("the session has no tracks"));
  EXPECT_EQ(rows.at(18).params,
            "{track?, notes?: [{pitch, start?: position | start_ticks?, length_ticks?: 240, velocity?: 100}]} — turns "
            "captured MIDI into a clip (input quantize applies)");
}

TEST(StepInput, ReadsEachParameterLeniently) {
  struct Case {
    json params;
    std::int64_t length;
    std::uint8_t velocity;
    std::vector<std::uint8_t> pitches;
  };
  // Lengths are in ticks, 960 to a quarter: "1/4t" is 960 * 2 / 3 = 640 and "1/16t" is 240 * 2 / 3
  // = 160. Unknown text, such as an uppercase T or a trailing dot, and values that are not
  // integers give the default 480. Integer durations are clamped instead: 0 becomes 1, and 100000
  // becomes 61440, which is 16 bars of 4/4.
  const Case cases[] = {
      {json::object(), 480, 100, {60}},
      {{{"duration", " 1/4 "}}, 960, 100, {60}},
      {{{"duration", "1/4t"}}, 640, 100, {60}},
      {{{"duration", "1/16t"}}, 160, 100, {60}},
      {{{"duration", "bar"}}, 3840, 100, {60}},
      {{{"duration", "1/4T"}}, 480, 100, {60}},
      {{{"duration", "1/4."}}, 480, 100, {60}},
      {{{"duration", "eighth"}}, 480, 100, {60}},
      {{{"duration", 0}}, 1, 100, {60}},
      {{{"duration", 100000}}, 61440, 100, {60}},
      {{{"duration", 2.5}}, 480, 100, {60}},
      {{{"duration", true}}, 480, 100, {60}},
      {{{"velocity", 0}}, 480, 1, {60}},
      {{{"velocity", 300}}, 480, 127, {60}},
      {{{"velocity", 99.5}}, 480, 100, {60}},
      {{{"velocity", "loud"}}, 480, 100, {60}},
      {{{"pitch", -5}}, 480, 100, {0}},
      {{{"pitch", 200}}, 480, 100, {127}},
      {{{"pitch", 61.5}}, 480, 100, {62}},
      // Integers only, clamped; sorted by pitch within the step.
      {{{"pitches", json::array({60, 64.0, "E", 67, -3})}}, 480, 100, {0, 60, 67}},
      {{{"pitches", 64}, {"pitch", 62}}, 480, 100, {62}},
      // A pitch listed twice, or clamped onto another, is one note.
      {{{"pitches", json::array({60, 60, 60})}}, 480, 100, {60}},
      {{{"pitches", json::array({64, 200, 60, 64, 127})}}, 480, 100, {60, 64, 127}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    Keys k = keys_session();
    Engine e(k.session);
    const json r = step_ok(e, c.params);
    // Counts the notes written, after clamping and merging: the five pitches 64, 200, 60, 64 and
    // 127 give 3.
    EXPECT_EQ(r["notes"], c.pitches.size());
    // Each key is one the command reads: none is called unknown.
    for (const engine::CommandWarning& w : e.warnings()) ADD_FAILURE() << w.text;
    const model::Clip& clip = first_clip(e, k.track);
    EXPECT_EQ(pitches_of(clip), c.pitches);
    for (const model::Note& n : notes_of(clip)) {
      EXPECT_EQ(n.start, 0);
      EXPECT_EQ(n.length, c.length);
      EXPECT_EQ(n.velocity, c.velocity);
      // No row sets release velocity or channel; 64 and 0 are what a stepped note gets.
      EXPECT_EQ(n.release_velocity, 64);
      EXPECT_EQ(n.channel, 0);
    }
    // The cursor and clips are in samples while notes are in ticks, hence kTick: 480 ticks make
    // 12000 samples. The new clip starts at 0 and is exactly as long as the step, so `next` and
    // the clip length agree.
    EXPECT_EQ(r["next"], c.length * kTick);
    EXPECT_EQ(clip.length, c.length * kTick);
  }
}

TEST(StepInput, CreatesAClipAtTheCursorAndGrowsItStepByStep) {
  Keys k = keys_session({}, 4 * kEighth);
  k.session.next_id = 0;  // counts as 1
  Engine e(k.session);
  const std::uint64_t generation = e.generation();
  // The cursor at 48000 plus one eighth of 12000 gives `next` 60000. The clip gets id 1 because
  // the counter 0 is raised to 1 first, which leaves the counter at 2.
  EXPECT_EQ(step_ok(e, {{"pitch", 64}}), (json{{"clip", 1}, {"next", 5 * kEighth}, {"notes", 1}}));
  const model::Clip& created = first_clip(e, k.track);
  EXPECT_EQ(created.name, "Keys");
  EXPECT_EQ(layout(e.session(), k.track), (std::vector<C>{{1, 4 * kEighth, kEighth}}));
  EXPECT_EQ(e.session().next_id, 2u);
  EXPECT_EQ(e.session().edit.selection, (model::Range{5 * kEighth, 5 * kEighth}));

  // The cursor now stands at the clip's end: the same clip continues.
  EXPECT_EQ(step_ok(e, {{"pitch", 62}, {"duration", "1/4"}}), (json{{"clip", 1}, {"next", 7 * kEighth}, {"notes", 1}}));
  // A rest writes no note but still lengthens the clip and moves the cursor, here from 84000 to
  // 96000.
  EXPECT_EQ(step_ok(e, {{"rest", true}}), (json{{"clip", 1}, {"next", 8 * kEighth}, {"notes", 0}}));
  EXPECT_EQ(layout(e.session(), k.track), (std::vector<C>{{1, 4 * kEighth, 4 * kEighth}}));
  const model::Clip& grown = first_clip(e, k.track);
  ASSERT_EQ(notes_of(grown).size(), 2u);
  // Note starts count from the clip, not from the session: the second step began one eighth after
  // the clip's start, so its note is at 480 ticks.
  EXPECT_EQ(notes_of(grown)[1].start, 480);
  EXPECT_EQ(notes_of(grown)[1].length, 960);
  EXPECT_EQ(notes_of(grown)[1].pitch, 62);

  // Three steps leave three undo entries with the same label; consecutive steps are not merged.
  EXPECT_EQ(undo_labels(e), (std::vector<std::string>(3, "Step Input...")));
  ASSERT_EQ(e.journal.size(), 3u);
  EXPECT_EQ(e.journal[2].id, "event.step_input");
  EXPECT_GT(e.generation(), generation);
  // One undo takes back exactly one step.
  ASSERT_TRUE(e.undo());
  // The rest was the last step, so its eighth goes and the clip is three eighths long again.
  EXPECT_EQ(layout(e.session(), k.track), (std::vector<C>{{1, 4 * kEighth, 3 * kEighth}}));
}

TEST(StepInput, ClipsInTheWayStopTheExtension) {
  struct Case {
    const char* what;
    std::vector<model::Clip> clips;
    std::vector<C> after;
  };
  // The step runs from 24000 to 36000, and clip 10 ends right at the cursor, so it is the target.
  // Its new end is the step's end or the start of the next clip, whichever comes first: 24000,
  // 24100 and 36000 in the three rows.
  const Case cases[] = {
      {"an audio clip starting right at the cursor",
       {midi(10, 0, 2 * kEighth), audio(11, 2 * kEighth, kEighth)},
       {{10, 0, 2 * kEighth}, {11, 2 * kEighth, kEighth}}},
      {"a MIDI clip starting inside the step",
       {midi(10, 0, 2 * kEighth), midi(11, 2 * kEighth + 100, kEighth)},
       {{10, 0, 2 * kEighth + 100}, {11, 2 * kEighth + 100, kEighth}}},
      {"a clip beyond the step",
       {midi(10, 0, 2 * kEighth), audio(11, 4 * kEighth, kEighth)},
       {{10, 0, 3 * kEighth}, {11, 4 * kEighth, kEighth}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Keys k = keys_session(c.clips, 2 * kEighth);
    Engine e(k.session);
    EXPECT_EQ(step_ok(e, json::object())["clip"], 10);
    EXPECT_EQ(layout(e.session(), k.track), c.after);
    // The note keeps its full length, standing past the clip end if need be.
    const model::Clip& target = first_clip(e, k.track);
    ASSERT_EQ(notes_of(target).size(), 1u);
    // Tick 960 is sample 24000. In the first row that is also the clip's end, so the note is kept
    // although it lies wholly beyond what the clip covers.
    EXPECT_EQ(notes_of(target)[0].start, 960);
    EXPECT_EQ(notes_of(target)[0].length, 480);
  }
}

TEST(StepInput, NeverShrinksTheClipItWritesTo) {
  // A crossfading clip starts at the cursor, inside the target clip.
  Keys k = keys_session({midi(10, 0, 2 * kEighth), audio(11, kEighth, 3 * kEighth)}, kEighth);
  Engine e(k.session);
  // The step would end at 36000, but clip 11 starts at 12000. Taking that start as the new end
  // would cut clip 10 from 24000 down to 12000, so the limit may hold back growth but not shorten
  // the clip.
  EXPECT_EQ(step_ok(e, {{"duration", "1/4"}})["clip"], 10);
  EXPECT_EQ(layout(e.session(), k.track), (std::vector<C>{{10, 0, 2 * kEighth}, {11, kEighth, 3 * kEighth}}));
}

TEST(StepInput, WritesOnlyIntoMidiClipsOfTheTargetTrack) {
  Keys k = keys_session({}, kEighth);
  // Clip 20 is MIDI and lies under the cursor, but on another track, so it would catch a search
  // that is not limited to the target track.
  const std::uint64_t other = add_track(k.session, {midi(20, 0, 4 * kEighth)}, model::TrackKind::Midi, "Other");
  // An audio clip under the cursor on the target track is overwritten by the new MIDI clip.
  k.session.track_by_id_mut(k.track)->playlists.at(0).clips = {audio(10, 0, 4 * kEighth)};
  // Set again after the second add_track, so that the new clip's id is known.
  k.session.next_id = 100;
  Engine e(k.session);
  EXPECT_EQ(step_ok(e, json::object())["clip"], 100);
  EXPECT_TRUE(notes_of(first_clip(e, other)).empty());
  // The step covers 12000 to 24000. The audio clip keeps its id for the part before it, and the
  // part after becomes a separate clip of 24000 samples with id 102, so the numbering of new clips
  // is pinned as well.
  EXPECT_EQ(layout(e.session(), k.track),
            (std::vector<C>{{10, 0, kEighth}, {100, kEighth, kEighth}, {102, 2 * kEighth, 2 * kEighth}}));
}

TEST(StepInput, CursorAndTrackChoice) {
  {
    SCOPED_TRACE("advance false keeps the selection; 0 or a text moves it");
    // The JSON value false holds the cursor. The number 0 and the text "no" are not booleans, so
    // they fall back to true instead of reading as false.
    for (const auto& [advance, moves] : {std::pair{json(false), false}, {json(0), true}, {json("no"), true}}) {
      Keys k = keys_session();
      k.session.edit.selection = {0, 5000};
      Engine e(k.session);
      step_ok(e, {{"advance", advance}});
      // Moving collapses the range. The step starts at the selection's start, 0, and the old end
      // 5000 plays no part in where the cursor goes.
      EXPECT_EQ(e.session().edit.selection, (moves ? model::Range{kEighth, kEighth} : model::Range{0, 5000}))
          << advance.dump();
    }
  }
  {
    SCOPED_TRACE("a negative selection start counts as 0");
    Keys k = keys_session({}, -3000);
    Engine e(k.session);
    step_ok(e, json::object());
    EXPECT_EQ(layout(e.session(), k.track), (std::vector<C>{{100, 0, kEighth}}));
  }
  {
    SCOPED_TRACE("the first selected MIDI track, or the one named");
    Keys k = keys_session();
    const std::uint64_t drums = add_track(k.session, {}, model::TrackKind::Audio, "Drums");
    const std::uint64_t synth = add_track(k.session, {}, model::TrackKind::Instrument, "Synth");
    // Drums is an audio track and is passed over. Synth is taken before Keys because it comes
    // first in the selection, although Keys was added to the session first.
    k.session.edit.selected_tracks = {drums, synth, k.track};
    Engine e(k.session);
    step_ok(e, json::object());
    EXPECT_EQ(layout(e.session(), synth).size(), 1u);
    // `track` overrides the selection, and the name matches without regard to case: "keys" finds
    // "Keys".
    step_ok(e, {{"track", "keys"}});
    EXPECT_EQ(layout(e.session(), k.track).size(), 1u);
  }
}

TEST(StepInput, RefusalsChangeNothing) {
  Keys k = keys_session();
  const std::uint64_t drums = add_track(k.session, {}, model::TrackKind::Audio, "Drums");
  const std::uint64_t lost = add_track(k.session, {}, model::TrackKind::Midi, "Lost");
  // An index past the track's playlists leaves it without an active one, so the track is of the
  // right kind but a clip has no place to go.
  k.session.track_by_id_mut(lost)->active_playlist = 4;
  struct Case {
    json params;
    std::vector<std::uint64_t> selected;
    std::string message;
  };
  // In the rows that name a `track`, a usable MIDI track is selected too, so a bad `track` must be
  // refused rather than replaced by the selection.
  const Case cases[] = {
      {json::object(), {drums}, "bad parameters for `event.step_input`: select a MIDI or instrument track"},
      {json::object(), {}, "bad parameters for `event.step_input`: select a MIDI or instrument track"},
      {{{"track", drums}},
       {k.track},
       "bad parameters for `event.step_input`: `track` is not a MIDI or instrument track"},
      {{{"track", "Nowhere"}}, {k.track}, "bad parameters for `event.step_input`: no track named `Nowhere`"},
      {{{"track", 9999}}, {k.track}, "bad parameters for `event.step_input`: no track with id 9999"},
      // A clip that could not be placed is not reported as written.
      {{{"track", lost}}, {k.track}, "bad parameters for `event.step_input`: track `Lost` has no active playlist"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    // A copy for the row, which sets its own selection and is compared with the engine's session
    // afterwards.
    model::Session s = k.session;
    s.edit.selected_tracks = c.selected;
    Engine e(s);
    const std::uint64_t generation = e.generation();
    auto r = e.execute(kStepInput, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), s);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.journal.empty());
  }
}

TEST(StepInput, AStepThatChangesNothingLeavesNoUndoStep) {
  // A rest inside a clip that already covers the step, cursor kept.
  Keys k = keys_session({midi(10, 0, 4 * kEighth, {note(0, 480)})}, kEighth);
  Engine e(k.session);
  const std::uint64_t generation = e.generation();
  // `next` names the end of the step, 24000, even though the cursor stays at 12000.
  EXPECT_EQ(step_ok(e, {{"rest", true}, {"advance", false}}),
            (json{{"clip", 10}, {"next", 2 * kEighth}, {"notes", 0}}));
  EXPECT_EQ(e.session(), k.session);
  EXPECT_EQ(e.generation(), generation);
  EXPECT_TRUE(e.undo_stack().empty());
  // A successful run is journaled even when it changed nothing, unlike the undo stack.
  EXPECT_EQ(e.journal.size(), 1u);
  // Once the cursor moves, it is a step.
  step_ok(e, {{"rest", true}});
  // Two runs but one label, since the first left nothing to undo.
  EXPECT_EQ(undo_labels(e), std::vector<std::string>{"Step Input..."});
}

}  // namespace step_input_test
}  // namespace
}  // namespace dravelin::event
