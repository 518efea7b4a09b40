// Selecting and splitting notes by pitch, and restoring and flattening the
// stored performance, through the engine; the four MIDI performance rows of
// the Event operations table.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/event.hpp"
#include "cmd/event_notes.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "mix_refusal.hpp"

namespace dravelin::event {
namespace {
namespace event_notes_test {

using engine::Engine;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::midi;
using edit::testing::note;
using edit::testing::notes_of;

// Keeps the stored order of the notes, so a comparison with the result checks order as well as
// content.
std::vector<int> pitches(const std::vector<model::Note>& notes) {
  std::vector<int> out;
  for (const model::Note& n : notes) out.push_back(n.pitch);
  return out;
}

// Works on MIDI clips only: std::get throws std::bad_variant_access when the clip holds audio. The
// result is a reference into the clip, so the clip must outlive its use.
const model::Sequence& sequence(const model::Clip& c) { return std::get<model::content::Midi>(c.content).sequence; }

// Sets just the tick and the value; the other fields keep their defaults, so two events built from
// the same arguments compare equal.
model::CtrlEvent cc(std::int64_t tick, std::int32_t value) {
  model::CtrlEvent e;
  e.tick = tick;
  e.value = value;
  return e;
}

// Tracks "Piano" (id 50: clips 10 and 11) and "Organ" (id 51: clip 20),
// MIDI, and "Vox" (id 52: audio clip 30). Clip 10 holds pitches 48, 60, 66,
// 72, 84 and a controller event; 11 holds 62 and 90; 20 holds 40 and 64.
struct Tracks {
  // The ids stay zero until performance_session fills them in.
  std::uint64_t piano = 0, organ = 0, vox = 0;
};
// Builds the same session on each call, so a test can compare a changed or undone session with a
// fresh one. Pass `ids` only when the test needs the track ids.
model::Session performance_session(Tracks* ids = nullptr) {
  model::Session s = base_session();
  model::Clip c10 = midi(
      10, 0, 48000, {note(0, 100, 48), note(10, 100, 60), note(20, 100, 66), note(30, 100, 72), note(40, 100, 84)});
  // Only clip 10 carries a controller event, which lets the split test show that it stays in the
  // source clip and is not copied.
  std::get<model::content::Midi>(c10.content).sequence.ctrls = {cc(5, 64)};
  // The split test compares a whole copied clip with this one, so the gain has to travel with the
  // copy.
  c10.gain_db = -3.0f;
  Tracks t;
  t.piano =
      add_track(s, {c10, midi(11, 48000, 48000, {note(0, 50, 62), note(5, 50, 90)})}, model::TrackKind::Midi, "Piano");
  t.organ = add_track(s, {midi(20, 0, 24000, {note(0, 10, 40), note(0, 10, 64)})}, model::TrackKind::Midi, "Organ");
  t.vox = add_track(s, {audio(30, 0, 1000)}, model::TrackKind::Audio, "Vox");
  // New tracks and clips draw their ids from here. Starting at 100 keeps them clear of the
  // fixture's ids and lets the tests name the exact ids a split hands out.
  s.next_id = 100;
  if (ids != nullptr) *ids = t;
  return s;
}

// What a command that changes nothing leaves: the same session object, the
// same generation, no undo step, one journal entry.
void expect_untouched(Engine& e, std::string_view id, const json& params, const json& result) {
  // Everything is captured before the command runs. Comparing the pointer is stricter than
  // comparing values: a command that put an equal copy of the session in place would still fail.
  const auto before = e.session_ptr();
  const std::uint64_t generation = e.generation();
  const std::size_t undo = e.undo_stack().size();
  const std::size_t journal = e.journal.size();
  EXPECT_EQ(edit::testing::run(e, id, params), result) << id << " " << params.dump();
  EXPECT_EQ(e.session_ptr(), before) << id << " " << params.dump();
  EXPECT_EQ(e.generation(), generation) << id;
  EXPECT_EQ(e.undo_stack().size(), undo) << id;
  // The journal grows even though the session does not change, so a call without effect still
  // counts as a command that ran.
  EXPECT_EQ(e.journal.size(), journal + 1) << id;
}

// Each expected row carries its position in the spec list, so moving a row fails the test just as
// changing its text does.
TEST(EventPerformanceRows, TextsFlagsAndPlaces) {
  const std::vector<engine::CommandSpec> rows = cmd::event_more_specs();
  // ASSERT ends the test here when the count is off, before the positions below are used to look
  // up rows.
  ASSERT_EQ(rows.size(), 19u);
  struct Row {
    std::size_t index;
    std::string_view id, label, summary;
    std::vector<std::string_view> menu;
  };
  // clang-format off
  const Row expected[] = {
      {8, "event.select_split_notes", "Select/Split Notes...",
       "{clips?, pitch_from?: 0, pitch_to?: 127, action?: select|split} — split moves the matching notes to a new MIDI "
       "track",
       {"Event", "MIDI Operations"}},
      {11, "event.restore_performance", "Restore Performance...",
       "{clips?} — returns MIDI clips to their stored original performance", {"Event", "MIDI Operations"}},
      {12, "event.flatten_performance", "Flatten Performance...",
       "{clips?} — makes the current notes the performance that Restore returns to", {"Event", "MIDI Operations"}},
      {15, "event.extract_chords", "Extract Chords from Selection",
       "{tracks?, start?, end?} — names the chord in each bar and adds it as a marker on Markers 2", {"Event"}},
  };
  // clang-format on
  for (const Row& r : expected) {
    const engine::CommandSpec& row = rows.at(r.index);
    EXPECT_EQ(row.id, r.id);
    EXPECT_EQ(row.label, r.label) << r.id;
    EXPECT_EQ(row.params, r.summary) << r.id;
    EXPECT_EQ(row.menu, r.menu) << r.id;
    EXPECT_EQ(row.shortcut, std::nullopt) << r.id;
    EXPECT_TRUE(row.journaled) << r.id;
    EXPECT_TRUE(row.undoable) << r.id;
    EXPECT_FALSE(row.view) << r.id;
  }
  // Availability: nothing selected refuses, unless the parameters name targets.
  const cmd::testing::Refusal refusals[] = {
      {"event.select_split_notes", json::object(), "`event.select_split_notes` is not available: nothing is selected"},
      {"event.restore_performance", json::object(),
       "`event.restore_performance` is not available: nothing is selected"},
      {"event.flatten_performance", json::object(),
       "`event.flatten_performance` is not available: nothing is selected"},
  };
  // The fixture selects no clips, so empty parameters leave these three commands without a target.
  // The refusal is worded as not available, unlike the bad parameters messages that the commands
  // give once they are available.
  cmd::testing::expect_refusals(performance_session(), refusals);
  Engine e(performance_session());
  // There is still no selection here; naming clip 10 in the parameters is enough to make the
  // command available.
  EXPECT_EQ(edit::testing::run(e, "event.flatten_performance", {{"clips", {10}}}), (json{{"clips", 1}}));
}

TEST(SelectSplitNotes, PitchRangeAndAction) {
  // Pitches over clips 10, 11, 20: 48 60 66 72 84 | 62 90 | 40 64.
  const auto count = [](std::int64_t lo, std::int64_t hi) {
    std::uint64_t n = 0;
    // For 60 to 72 this counts 60, 66, 72, 62 and 64, so five notes. Both ends belong to the
    // range.
    for (int p : {48, 60, 66, 72, 84, 62, 90, 40, 64}) n += (p >= lo && p <= hi) ? 1 : 0;
    return n;
  };
  // `lo` and `hi` are the range the command should end up using after it has read `params`, not
  // the values as given.
  struct Range {
    json params;
    std::int64_t lo, hi;
  };
  // Each bound is rounded and held within 0 to 127, and a reversed pair is swapped: 60.5 becomes
  // 61, 39.5 becomes 40 and 40.4 becomes 40. A bound that is not a number falls back to its
  // default, 0 or 127. In the row with the two huge values, the first is held to 127 and the
  // second to 0, and the swap then gives the full range. An action that is not a string counts as
  // select.
  const Range ranges[] = {
      {json::object(), 0, 127},
      {json{{"pitch_from", 72}, {"pitch_to", 60}}, 60, 72},
      {json{{"pitch_from", 128}}, 127, 127},
      {json{{"pitch_from", 84}, {"pitch_to", 128}}, 84, 127},
      {json{{"pitch_to", -4}}, 0, 0},
      {json{{"pitch_from", 60.5}, {"pitch_to", 64}}, 61, 64},
      {json{{"pitch_from", 39.5}, {"pitch_to", 40.4}}, 40, 40},
      {json{{"pitch_from", "60"}, {"pitch_to", true}}, 0, 127},
      {json{{"pitch_from", 18446744073709551615ULL}, {"pitch_to", -9223372036854775807LL}}, 0, 127},
      {json{{"action", true}}, 0, 127},
      {json{{"action", "select"}, {"pitch_to", 47}}, 0, 47},
  };
  for (const Range& r : ranges) {
    Engine e(performance_session());
    json params = r.params;
    // Audio clip 30 and the unknown id 999 are skipped without a refusal as long as a MIDI clip is
    // among the targets.
    params["clips"] = {10, 11, 20, 30, 999};
    // Selecting reports the count and leaves the session as it was, so `split` is false and no
    // tracks are listed.
    expect_untouched(e, "event.select_split_notes", params,
                     json{{"matched", count(r.lo, r.hi)}, {"split", false}, {"tracks", json::array()}});
  }
  // A repeated clip counts once.
  Engine e(performance_session());
  // Clip 20 holds two notes and both fall in the default range; counting the clip twice would give
  // 4.
  EXPECT_EQ(edit::testing::run(e, "event.select_split_notes", {{"clips", {20, 20}}}).at("matched"), 2);
}

TEST(SelectSplitNotes, Refusals) {
  model::Session s = performance_session();
  // A selected audio clip is enough to make the command available, so the refusals below come from
  // reading the parameters and not from the availability check.
  s.edit.selected_clips = {30};
  // Action names must match in case, so `Split` is refused. The second case has no MIDI clip to
  // work on either, yet it reports the action, which shows that the action is checked before the
  // clips. Clips that are all audio or unknown are refused, while a mix with MIDI clips is
  // accepted.
  const cmd::testing::Refusal cases[] = {
      {"event.select_split_notes", json{{"action", "Split"}, {"clips", {10}}},
       "bad parameters for `event.select_split_notes`: unknown action `Split`"},
      {"event.select_split_notes", json{{"action", ""}},
       "bad parameters for `event.select_split_notes`: unknown action ``"},
      {"event.select_split_notes", json::object(), "bad parameters for `event.select_split_notes`: select MIDI clips"},
      {"event.select_split_notes", json{{"clips", {30, 999}}, {"action", "split"}},
       "bad parameters for `event.select_split_notes`: select MIDI clips"},
      {"event.select_split_notes", json{{"clips", json::array()}},
       "bad parameters for `event.select_split_notes`: select MIDI clips"},
  };
  cmd::testing::expect_refusals(s, cases);
}

TEST(SelectSplitNotes, SplitMovesNotesToOneTrackPerSource) {
  Tracks t;
  Engine e(performance_session(&t));
  // Targets listed with the organ's clip first: the tracks still come in
  // source-track order.
  const json r =
      edit::testing::run(e, "event.select_split_notes",
                         {{"clips", {20, 11, 10}}, {"pitch_from", 60}, {"pitch_to", 72}, {"action", "split"}});
  // Organ Split takes id 100 and its clip 101; Piano Split 102 with 103 (clip 11), then 104 (clip 10).
  EXPECT_EQ(r, (json{{"matched", 5}, {"split", true}, {"tracks", {102, 100}}}));
  const model::Session& s = e.session();
  const model::Track* piano_split = s.track_by_id(102);
  const model::Track* organ_split = s.track_by_id(100);
  // Both lookups are checked with ASSERT because the lines below dereference the pointers.
  ASSERT_NE(piano_split, nullptr);
  ASSERT_NE(organ_split, nullptr);
  EXPECT_EQ(piano_split->name, "Piano Split");
  EXPECT_EQ(organ_split->name, "Organ Split");
  EXPECT_EQ(piano_split->kind, model::TrackKind::Midi);
  EXPECT_EQ(piano_split->format, model::ChannelFormat::Mono);

  // The source clips keep the rest and their controller events.
  EXPECT_EQ(pitches(notes_of(edit::testing::clip_at(s, t.piano, 0))), (std::vector<int>{48, 84}));
  // Splitting filters notes only; the controller event at tick 5 stays with the source clip.
  EXPECT_EQ(sequence(edit::testing::clip_at(s, t.piano, 0)).ctrls, (std::vector<model::CtrlEvent>{cc(5, 64)}));
  EXPECT_EQ(pitches(notes_of(edit::testing::clip_at(s, t.piano, 1))), (std::vector<int>{90}));
  EXPECT_EQ(pitches(notes_of(edit::testing::clip_at(s, t.organ, 0))), (std::vector<int>{40}));

  // The new clips: copies at the same place with the matched notes only.
  const auto& moved = piano_split->active()->clips;
  // The clips on the new track stand in order of start, not of creation: the copy of clip 11 was
  // made first and has the lower id, but it starts at 48000 and so comes second.
  ASSERT_EQ(moved.size(), 2u);
  // The expected copy begins as clip 10 from a fresh fixture. Only its id and content are
  // replaced, so the comparison also covers the place, the gain and the other fields.
  model::Clip expected = edit::testing::clip_at(performance_session(), t.piano, 0);
  expected.id = 104;
  // The second, empty list holds the controller events, none of which go to the new clip.
  expected.content =
      model::content::Midi{model::Sequence{{note(10, 100, 60), note(20, 100, 66), note(30, 100, 72)}, {}}};
  EXPECT_EQ(moved[0], expected);
  EXPECT_EQ(moved[1].id, 103u);
  EXPECT_EQ(moved[1].start, 48000);
  EXPECT_EQ(pitches(notes_of(moved[1])), (std::vector<int>{62}));
  EXPECT_EQ(pitches(notes_of(organ_split->active()->clips.at(0))), (std::vector<int>{64}));
  // The split used five ids, 100 to 104: two tracks and three clips.
  EXPECT_EQ(s.next_id, 105u);

  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"Select/Split Notes..."}));
  ASSERT_EQ(e.journal.size(), 1u);
  EXPECT_EQ(e.journal[0].id, "event.select_split_notes");
  // One undo takes back both new tracks and all the moved notes, since the split is a single step.
  // It comes last because `s`, the track pointers and `moved` refer to the session as it stood
  // after the split.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), performance_session());
}

TEST(SelectSplitNotes, SplitsOnlyWhereNotesMatch) {
  Tracks t;
  // Clip 11 has no note in 60..72 after clip 10's: Piano Split gets only clip 10's copy; a repeated clip
  // finds nothing left the second time.
  {
    Engine e(performance_session(&t));
    // Between 48 and 50 only the 48 in clip 10 matches. Clip 11 holds 62 and 90, so it gets no
    // copy.
    const json r =
        edit::testing::run(e, "event.select_split_notes",
                           {{"clips", {10, 10, 11}}, {"pitch_from", 48}, {"pitch_to", 50}, {"action", "split"}});
    EXPECT_EQ(r, (json{{"matched", 1}, {"split", true}, {"tracks", {100}}}));
    EXPECT_EQ(e.session().track_by_id(100)->active()->clips.size(), 1u);
    EXPECT_EQ(e.session().track_by_id(t.organ)->name, "Organ");
    // Three fixture tracks and one new one: the organ, which was not among the targets, gets no
    // split track.
    EXPECT_EQ(e.session().tracks.size(), 4u);
  }
  // A split that matches nothing changes nothing.
  {
    // The highest pitch in clips 10 and 20 is 84, so nothing reaches 100. `split` still comes back
    // true because it repeats the action asked for, not whether notes moved.
    Engine e(performance_session(&t));
    expect_untouched(e, "event.select_split_notes", {{"clips", {10, 20}}, {"pitch_from", 100}, {"action", "split"}},
                     json{{"matched", 0}, {"split", true}, {"tracks", json::array()}});
  }
  // Split track names stay unique.
  {
    model::Session s = performance_session(&t);
    // Adding this track uses up an id from the session's counter, so the test reads the new
    // track's id from the result instead of assuming 100.
    add_track(s, {}, model::TrackKind::Midi, "Piano Split");
    Engine e(s);
    // A single `clip` works in place of the `clips` list.
    const json r = edit::testing::run(e, "event.select_split_notes", {{"clip", 11}, {"action", "split"}});
    const std::uint64_t made = r.at("tracks").at(0).get<std::uint64_t>();
    EXPECT_EQ(e.session().track_by_id(made)->name, "Piano Split 1");
  }
}

TEST(StoredPerformance, FlattenThenRestore) {
  Tracks t;
  Engine e(performance_session(&t));
  // Nothing stored yet: restore finds nothing.
  expect_untouched(e, "event.restore_performance", {{"clips", {10, 11}}}, json{{"clips", 0}});

  // Flatten stores MIDI clips only; a repeated clip counts once.
  EXPECT_EQ(edit::testing::run(e, "event.flatten_performance", {{"clips", {10, 30, 999, 10}}}), (json{{"clips", 1}}));
  // Only clip 10 gets an entry; audio clip 30 and unknown id 999 are passed over.
  EXPECT_EQ(e.session().midi_originals.size(), 1u);
  // Entries are keyed by clip id and hold the whole sequence, controller events included.
  EXPECT_EQ(e.session().midi_originals.at(10), sequence(edit::testing::clip_at(e.session(), t.piano, 0)));
  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"Flatten Performance..."}));

  // Flatten then restore without edits: nothing to restore, and storing the
  // same notes again changes nothing either.
  expect_untouched(e, "event.restore_performance", {{"clips", {10}}}, json{{"clips", 0}});
  // Flatten counts the MIDI clips it was given even when the stored notes are already the same,
  // while restore counts only the clips it changes. That is why the two calls report 1 and 0 for
  // the same state.
  expect_untouched(e, "event.flatten_performance", {{"clips", {10}}}, json{{"clips", 1}});

  // Edit the notes, then restore: back to the stored ones; the entry stays.
  ASSERT_TRUE(e.execute("event.select_split_notes", {{"clips", {10}}, {"pitch_to", 60}, {"action", "split"}}));
  // Moving pitches up to 60 takes 48 and 60 out of the clip, so there is now something to restore.
  ASSERT_EQ(pitches(notes_of(edit::testing::clip_at(e.session(), t.piano, 0))), (std::vector<int>{66, 72, 84}));
  // Clip 11 has no stored performance and the repeat of clip 10 finds nothing left to change, so
  // one clip is counted.
  EXPECT_EQ(edit::testing::run(e, "event.restore_performance", {{"clips", {10, 10, 11}}}), (json{{"clips", 1}}));
  EXPECT_EQ(sequence(edit::testing::clip_at(e.session(), t.piano, 0)),
            sequence(edit::testing::clip_at(performance_session(), t.piano, 0)));
  EXPECT_EQ(e.session().midi_originals.size(), 1u);
  // Three labels for the three commands that changed something; the calls without effect in
  // between added none.
  EXPECT_EQ(engine::history::labels(e.undo_stack()),
            (std::vector<std::string>{"Flatten Performance...", "Select/Split Notes...", "Restore Performance..."}));
  expect_untouched(e, "event.restore_performance", {{"clips", {10}}}, json{{"clips", 0}});

  // Flatten replaces the stored performance.
  model::Session edited = e.session();
  // Drops the last of clip 10's five notes directly in a copy of the session, with no command
  // involved.
  notes_of(*edited.track_by_id_mut(t.piano)->active()->clips.data()).pop_back();
  Engine f(edited);
  EXPECT_EQ(edit::testing::run(f, "event.flatten_performance", {{"clip", 10}}), (json{{"clips", 1}}));
  // Four notes instead of five show that the older entry was overwritten and not kept.
  EXPECT_EQ(f.session().midi_originals.at(10).notes.size(), 4u);
}

TEST(StoredPerformance, RestoresControllerEventsAndUsesTheSelection) {
  Tracks t;
  model::Session s = performance_session(&t);
  // This differs from clip 20 in both notes and controller events, so a restore that put back only
  // the notes would fail the comparison below.
  s.midi_originals[20] = model::Sequence{{note(0, 10, 41)}, {cc(3, 7)}};
  // Clip 11's stored performance equals its present content, so it is selected but does not count
  // as restored.
  s.midi_originals[11] = sequence(edit::testing::clip_at(s, t.piano, 1));
  s.edit.selected_clips = {11, 20};
  Engine e(s);
  // Called without parameters, the command works on the selected clips. Only clip 20 differs from
  // its stored performance, hence 1.
  EXPECT_EQ(edit::testing::run(e, "event.restore_performance"), (json{{"clips", 1}}));
  EXPECT_EQ(sequence(edit::testing::clip_at(e.session(), t.organ, 0)), s.midi_originals.at(20));
  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"Restore Performance..."}));
}

}  // namespace event_notes_test
}  // namespace
}  // namespace dravelin::event
