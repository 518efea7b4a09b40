// Move Clips, Nudge and Trim Clip run through the engine: the rows, moves by
// offset and to a position (grid snapping in the Grid modes), moves onto
// other tracks, nudges, edge trims in each edit mode, and the refusals, each
// of which leaves the session, the undo stack and the clipboard alone.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/edit.hpp"
#include "cmd/edit_move.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using nlohmann::json;
using testing::run;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::edit_locked;
using testing::layout;
using testing::midi;
using testing::time_locked;

// Runs commands by id with JSON parameters on small hand-built sessions and compares the result
// object, the clips left on the tracks, the selection and the undo stack with values worked out by
// hand. A typical test fills a model::Session, hands a copy to a new engine built from the rows
// kept here, and keeps its own session as the picture of the state before the edit. The
// table-driven tests start a new engine for each case, so an edit from one case can't leak into
// the next. A failing case is named in the output by its trace text.
const std::vector<engine::CommandSpec>& move_rows() {
  static const std::vector<engine::CommandSpec> r = cmd::edit_move_rows();
  return r;
}

// The session comes in by value and is moved on into the engine, so a caller that passes a named
// session still holds the unedited state and can compare against it after the command has run.
Engine move_engine(model::Session s) { return Engine::with_commands(std::move(s), move_rows()); }

// The same grid value type serves both the grid spacing and the nudge value of a session, so the
// tests set either of them through this helper.
model::GridValue samples(std::int64_t n) { return model::GridValue{model::grid::Samples{n}}; }

// ---------------------------------------------------------------------------
// The rows

TEST(EditMoveRows, TextsFlagsAndPlaceInTheTable) {
  const auto& r = move_rows();
  // The loop below indexes the rows by position, so a wrong count has to stop the test here rather
  // than read past the end.
  ASSERT_EQ(r.size(), 3u);
  struct Row {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::string_view params;
  };
  // The rows are compared by index, so this order matters as well as the texts.
  const Row expected[] = {
      {"edit.nudge", "Nudge", "Plus/Minus", "{direction: 1|-1, count?: n, next?: bool (next larger value)}"},
      {"edit.move_clips", "Move Clips", std::nullopt,
       "{clips?: [id], by?: samples, to?: position for the first clip that can move (Grid modes snap its sync "
       "point), track?: where the first clip's track goes; the others keep their distance}"},
      {"edit.trim_clip", "Trim Clip", std::nullopt,
       "{clip: id, start?: position, end?: position} \u2014 moves the clip's edges like the Trim tool, in the "
       "current Edit mode"},
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(r[i].id, expected[i].id);
    EXPECT_EQ(r[i].label, expected[i].label);
    EXPECT_EQ(r[i].shortcut, expected[i].shortcut);
    EXPECT_EQ(r[i].params, expected[i].params);
    EXPECT_TRUE(r[i].menu.empty());
    EXPECT_TRUE(r[i].journaled);
    EXPECT_TRUE(r[i].undoable);
    EXPECT_FALSE(r[i].view);
  }

  // Nudge and Move Clips need a selection; Trim Clip is always there.
  Engine e = move_engine(base_session());
  // The base session has nothing selected, so even an empty parameter object, which Nudge accepts
  // once there is a selection, is turned down with the availability message.
  for (std::string_view id : {"edit.nudge", "edit.move_clips"}) {
    auto refused = e.execute(id, json::object());
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), fmt::format("`{}` is not available: nothing is selected", id));
  }
  // A parameter error instead of the "not available" text shows that the command got past the
  // availability check with nothing selected.
  EXPECT_EQ(e.execute("edit.trim_clip", json::object()).error().display(),
            "bad parameters for `edit.trim_clip`: `clip` id required");

  // The first edit table holds them in its order.
  std::vector<std::string_view> ids;
  for (const engine::CommandSpec& spec : cmd::edit_specs()) ids.push_back(spec.id);
  // An id that isn't in the table gives ids.size(), since std::find then returns the end.
  const auto at = [&](std::string_view id) { return std::find(ids.begin(), ids.end(), id) - ids.begin(); };
  // Together with the two comparisons below this proves that all three ids are present: the last
  // of the chain lies inside the table and the other two come before it.
  ASSERT_LT(at("edit.trim_clip"), std::ptrdiff_t(ids.size()));
  EXPECT_LT(at("edit.nudge"), at("edit.move_clips"));
  EXPECT_LT(at("edit.move_clips"), at("edit.trim_clip"));
}

// ---------------------------------------------------------------------------
// Move Clips

struct MoveCase {
  // Shown through SCOPED_TRACE when an expectation of this case fails.
  const char* what;
  model::EditMode mode;
  json params;
  // Compared as a whole object, so a missing or additional key fails the case too.
  json result;
  // The clips expected on the one track under test, in timeline order rather than id order: after
  // the overwrite case clip 2 at 4000 is listed before clip 1 at 4200.
  std::vector<C> after;
};

// With `to`, the offset is measured from the earliest clip that can move, whatever the order of
// the ids. For clips {2, 1} and `to` 2000 that is clip 1 at 1200, so both move by 2000 - 1200 =
// 800 and clip 2 goes from 4000 to 4800. An explicit `by` wins over `to` and skips the snapping.
TEST(MoveClips, ByAndToInEachMode) {
  // Clip 1 [1200, 1600) has its sync point at +300; clip 2 [4000, 4500).
  model::Session s = base_session();
  // The last argument is the source frame that plays at the clip's start; here it equals the
  // timeline position.
  model::Clip one = audio(1, 1200, 400, 1200);
  // The sync point is relative to the clip, so it sits at 1200 + 300 = 1500 on the timeline.
  // Snapping it to the line at 2000 gives an offset of 500, which puts the clip's start at 1700,
  // off the grid.
  one.sync_point = 300;
  const std::uint64_t t = add_track(s, {one, audio(2, 4000, 500, 4000), audio(3, 6000, 100, 6000)});
  // Lines fall at 0, 1000, 2000 and so on. In GridRelative the same spacing limits the offset
  // instead of the position: `to` 2600 asks for 2600 - 1200 = 1400, and one step of 1000 is what
  // the clip gets.
  s.edit.grid = samples(1000);

  using model::EditMode;
  // clang-format off
  const MoveCase cases[] = {
      {"by moves by exactly that", EditMode::Slip, {{"clips", {1}}, {"by", 250}}, {{"moved", 1}, {"by", 250}},
       {{1, 1450, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      {"by is never snapped", EditMode::Grid, {{"clips", {1}}, {"by", 250}}, {{"moved", 1}, {"by", 250}},
       {{1, 1450, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      {"to places the earliest movable clip", EditMode::Slip, {{"clips", {2, 1}}, {"to", 2000}},
       {{"moved", 2}, {"by", 800}}, {{1, 2000, 400}, {2, 4800, 500}, {3, 6000, 100}}},
      {"to with `by` takes `by`", EditMode::Slip, {{"clips", {1}}, {"by", -200}, {"to", 5000}},
       {{"moved", 1}, {"by", -200}}, {{1, 1000, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      // The sync point would land on 2300: the nearest line is 2000.
      {"Grid puts the sync point on the nearest line", EditMode::Grid, {{"clips", {1}}, {"to", 2000}},
       {{"moved", 1}, {"by", 500}}, {{1, 1700, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      // 2500 lies half way between 2000 and 3000.
      {"Grid tie goes to the earlier line", EditMode::Grid, {{"clips", {1}}, {"to", 2200}},
       {{"moved", 1}, {"by", 500}}, {{1, 1700, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      // The sync point at 1500 keeps its 500 from the grid and moves by whole steps.
      {"GridRelative moves by whole steps", EditMode::GridRelative, {{"clips", {1}}, {"to", 2600}},
       {{"moved", 1}, {"by", 1000}}, {{1, 2200, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      // [4200, 4600) cuts clip 2 [4000, 4500) back to its first 200 samples.
      {"Slip overwrites", EditMode::Slip, {{"clips", {1}}, {"by", 3000}}, {{"moved", 1}, {"by", 3000}},
       {{2, 4000, 200}, {1, 4200, 400}, {3, 6000, 100}}},
      {"negative moves stop at 0", EditMode::Spot, {{"clips", {1}}, {"by", -5000}}, {{"moved", 1}, {"by", -5000}},
       {{1, 0, 400}, {2, 4000, 500}, {3, 6000, 100}}},
      // Lifted from [1200, 1600), the later clips close up by 400; the clip
      // lands on the boundary nearest 5000 (clip 3's start, now 5600) and
      // pushes clip 3 back to 6000.
      {"Shuffle closes the gap and opens room", EditMode::Shuffle, {{"clips", {1}}, {"by", 3800}},
       {{"moved", 1}, {"by", 3800}}, {{2, 3600, 500}, {1, 5600, 400}, {3, 6000, 100}}},
  };
  // clang-format on
  for (const MoveCase& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session start = s;
    // The mode goes into the copy before the engine is built, so the state expected after undo
    // already contains it and the comparison must be with `start`, not `s`.
    start.edit.edit_mode = c.mode;
    Engine e = move_engine(start);
    // The reported `by` is the offset that was applied for, not the distance covered: with -5000
    // the clip stops at 0 after 1200 samples, yet the result still says -5000. In the Grid modes
    // it is the offset after snapping.
    EXPECT_EQ(run(e, "edit.move_clips", c.params), c.result);
    EXPECT_EQ(layout(e.session(), t), c.after);
    // The moved clips become the selection in the order they were passed, so {2, 1} stays {2, 1}.
    // Each case must have a `clips` key, because reading a missing key from a const json object is
    // undefined.
    EXPECT_EQ(e.session().edit.selected_clips, std::vector<std::uint64_t>(c.params["clips"]));
    // Checked with ASSERT because back() on an empty stack would be undefined.
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, "Move Clips");
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), start);
  }
}

TEST(MoveClips, SyncPointOutsideTheClipAnchorsItsStart) {
  model::Session s = base_session();
  model::Clip one = audio(1, 1200, 400, 1200);
  one.sync_point = 400;  // equal to the length: outside
  const std::uint64_t t = add_track(s, {one});
  s.edit.grid = samples(1000);
  s.edit.edit_mode = model::EditMode::Grid;
  Engine e = move_engine(s);
  // The start is what snaps here: 2400 goes to the line at 2000, an offset of 800. Had the sync
  // point counted, it would have aimed at 2800 and snapped to 3000, giving 1400 instead.
  EXPECT_EQ(run(e, "edit.move_clips", {{"clips", {1}}, {"to", 2400}}), (json{{"moved", 1}, {"by", 800}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 2000, 400}}));
}

TEST(MoveClips, LockedClipsStayAndToAloneBecomesTheOffset) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {edit_locked(audio(1, 100, 50)), time_locked(audio(2, 300, 50, 300))});
  // Id 7 belongs to no clip of this session. It is there to show that the selection is replaced by
  // the named clips even when none of them can move.
  s.edit.selected_clips = {7};
  for (model::EditMode mode : {model::EditMode::Slip, model::EditMode::Grid, model::EditMode::Shuffle}) {
    model::Session start = s;
    start.edit.edit_mode = mode;
    Engine e = move_engine(start);
    // With no movable clip there is no start to measure from, so the value of `to` itself is
    // reported as the offset, in the Grid and Shuffle modes as well.
    EXPECT_EQ(run(e, "edit.move_clips", {{"clips", {2, 1}}, {"to", 5000}}), (json{{"moved", 0}, {"by", 5000}}));
    EXPECT_EQ(layout(e.session(), t), layout(s, t));
    EXPECT_EQ(e.session().edit.selected_clips, (std::vector<std::uint64_t>{2, 1}));
    EXPECT_EQ(e.undo_stack().size(), 1u);  // taken for writing: one step even so
  }
}

TEST(MoveClips, SelectedClipsAreTheDefault) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 100), audio(2, 500, 100, 500)});
  s.edit.selected_clips = {2};
  Engine e = move_engine(s);
  // No `clips` are passed, so clip 2 is taken from the selection and clip 1 stays at 0.
  EXPECT_EQ(run(e, "edit.move_clips", {{"by", 100}}), (json{{"moved", 1}, {"by", 100}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 0, 100}, {2, 600, 100}}));
}

// Tracks: Audio A1, hidden Audio H, Audio A2, Audio A3, MIDI M, Instrument I.
struct Tracks {
  model::Session s = base_session();
  // The ids returned by add_track, which the cases use as `track` values and to look up the
  // resulting layouts.
  std::uint64_t a1, h, a2, a3, m, i;
  // The order of these calls is the track order that the pairing cases count in, so adding or
  // moving a track changes their expected destinations.
  Tracks() {
    a1 = add_track(s, {audio(1, 0, 100)}, model::TrackKind::Audio, "A1");
    h = add_track(s, {}, model::TrackKind::Audio, "H");
    s.track_by_id_mut(h)->hidden = true;
    // Clip 5 starts at 1000 so that clip 1, arriving on this track at [0, 100), doesn't overlap it
    // and both survive the move.
    a2 = add_track(s, {audio(5, 1000, 100, 1000)}, model::TrackKind::Audio, "A2");
    a3 = add_track(s, {}, model::TrackKind::Audio, "A3");
    m = add_track(s, {midi(2, 0, 100)}, model::TrackKind::Midi, "M");
    i = add_track(s, {}, model::TrackKind::Instrument, "I");
  }
};

// The distance from the first clip's track to the target is applied to every track that holds a
// moved clip. Over the shown tracks A1 A2 A3 M I, a move from A1 to A3 is two places: clip 5 on A2
// would reach M, which can't take audio, and clip 2 on M would run past I. One such track is
// enough to refuse the whole move. One place works for clips 1 and 2, since M then leads to I.
TEST(MoveClips, PairingOfTracks) {
  const Tracks tr;
  struct Case {
    const char* what;
    std::vector<std::uint64_t> clips;
    std::uint64_t track;
    // (track, clips after) for the tracks that changed; empty: refused.
    std::vector<std::pair<std::uint64_t, std::vector<C>>> after;
  };
  const Case cases[] = {
      {"audio to MIDI is refused", {1}, tr.m, {}},
      {"MIDI to Instrument is accepted", {2}, tr.i, {{tr.m, {}}, {tr.i, {{2, 0, 100}}}}},
      {"audio to audio", {1}, tr.a3, {{tr.a1, {}}, {tr.a3, {{1, 0, 100}}}}},
      // Counted over the shown tracks A1 A2 A3 M I: A1 -> A2 and A2 -> A3
      // (over all tracks A2 would go to M).
      {"each holding track keeps its distance",
       {1, 5},
       tr.a2,
       {{tr.a1, {}}, {tr.a2, {{1, 0, 100}}}, {tr.a3, {{5, 1000, 100}}}}},
      {"audio and MIDI move together",
       {1, 2},
       tr.a2,
       {{tr.a1, {}}, {tr.a2, {{1, 0, 100}, {5, 1000, 100}}}, {tr.m, {}}, {tr.i, {{2, 0, 100}}}}},
      {"a shift past the last track is refused", {1, 2}, tr.a3, {}},
      {"one refused track refuses the move", {1, 5}, tr.a3, {}},
      // The hidden target makes every track count: A1 -> H.
      {"a hidden target counts all tracks", {1}, tr.h, {{tr.a1, {}}, {tr.h, {{1, 0, 100}}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = move_engine(tr.s);
    // Calls execute directly because a refusal is an expected outcome for some of these cases.
    auto r = e.execute("edit.move_clips", {{"clips", c.clips}, {"track", c.track}});
    if (c.after.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().display(),
                "bad parameters for `edit.move_clips`: the clips can't land there: past the last track, or on a "
                "track that can't hold them");
      EXPECT_EQ(e.session(), tr.s);
      EXPECT_TRUE(e.undo_stack().empty());
      continue;
    }
    ASSERT_TRUE(r.has_value()) << r.error().display();
    // Neither `by` nor `to` is passed, so the clips change track but keep their times.
    EXPECT_EQ((*r)["by"], 0);
    for (const auto& [track, clips] : c.after) EXPECT_EQ(layout(e.session(), track), clips) << track;
  }
}

TEST(MoveClips, ShuffleAcrossTracksShufflesTheDestination) {
  model::Session s = base_session();
  const std::uint64_t a = add_track(s, {audio(1, 0, 100), audio(2, 100, 100, 100)}, model::TrackKind::Audio, "A");
  const std::uint64_t b = add_track(s, {audio(3, 0, 300, 300)}, model::TrackKind::Audio, "B");
  s.edit.edit_mode = model::EditMode::Shuffle;
  Engine e = move_engine(s);
  // Clip 1 leaves A (clip 2 closes up) and lands on B's nearest boundary (300), 100 wide.
  EXPECT_EQ(run(e, "edit.move_clips", {{"clips", {1}}, {"track", b}, {"by", 250}}), (json{{"moved", 1}, {"by", 250}}));
  EXPECT_EQ(layout(e.session(), a), (std::vector<C>{{2, 0, 100}}));
  // Clip 1 aims at 0 + 250 = 250, which is nearer to clip 3's end at 300 than to its start at 0.
  // The result still reports the requested 250, not the 300 samples the clip really travelled.
  EXPECT_EQ(layout(e.session(), b), (std::vector<C>{{3, 0, 300}, {1, 300, 100}}));
}

// ---------------------------------------------------------------------------
// Nudge

struct NudgeCase {
  const char* what;
  json params;
  // The signed offset in samples: direction times count times the nudge step.
  std::int64_t by;
  // The number of clips moved, which also tells the loop below whether clip 1 should have left
  // 10000.
  std::int64_t moved;
  model::Range selection;
};

// The sign comes from the rounded direction, with 0 and non-numbers counting as later; halves
// round away from zero, so -0.5 becomes -1 and a count of 2.5 becomes 3. The count is held between
// 1 and 1000, so 0 gives one step and 5000 gives 1000 * 100 = 100000 samples. `next` replaces the
// step of 100 by the next larger value, 1000.
TEST(Nudge, DirectionCountAndNextValue) {
  // Nudge value 100 samples; clip 1 at 10000, clip 2 edit-locked.
  model::Session s = base_session();
  add_track(s, {audio(1, 10000, 100, 10000), edit_locked(audio(2, 30000, 100, 30000))});
  s.edit.nudge = samples(100);
  // The selected range travels by the same offset as the clips, even in the case where the one
  // named clip is locked and `moved` is 0.
  s.edit.selection = {2000, 2500};
  s.edit.selected_clips = {1, 2};
  const NudgeCase cases[] = {
      {"later by default", json::object(), 100, 1, {2100, 2600}},
      {"direction 0 nudges later", {{"direction", 0}}, 100, 1, {2100, 2600}},
      {"negative nudges earlier", {{"direction", -1}}, -100, 1, {1900, 2400}},
      {"a fractional direction is rounded", {{"direction", -0.5}}, -100, 1, {1900, 2400}},
      {"a non-number direction is later", {{"direction", "left"}}, 100, 1, {2100, 2600}},
      {"count steps", {{"count", 3}}, 300, 1, {2300, 2800}},
      {"count 2.5 rounds to 3", {{"count", 2.5}}, 300, 1, {2300, 2800}},
      {"count 5000 is 1000 steps", {{"count", 5000}, {"direction", 1}}, 100000, 1, {102000, 102500}},
      {"count 0 is one step", {{"count", 0}}, 100, 1, {2100, 2600}},
      {"next takes the next larger value", {{"next", true}}, 1000, 1, {3000, 3500}},
      {"next must be the boolean true", {{"next", 1}}, 100, 1, {2100, 2600}},
      // 25 steps earlier would start the selection at -500: it starts at 0 instead.
      {"the selection stops at 0 with its length", {{"direction", -1}, {"count", 25}}, -2500, 1, {0, 500}},
      {"named clips replace the selection's", {{"clips", json::array({2})}}, 100, 0, {2100, 2600}},
  };
  for (const NudgeCase& c : cases) {
    SCOPED_TRACE(c.what);
    Engine e = move_engine(s);
    EXPECT_EQ(run(e, "edit.nudge", c.params), (json{{"moved", c.moved}, {"by", c.by}}));
    EXPECT_EQ(e.session().edit.selection, c.selection);
    // The clip and the selection are limited separately: with 25 steps earlier the selection stops
    // at 0, while clip 1 moves the full 2500 samples to 7500.
    const std::int64_t moved_to = c.moved == 1 ? 10000 + c.by : 10000;
    ASSERT_NE(e.session().find_clip(1), nullptr);
    EXPECT_EQ(e.session().find_clip(1)->start, moved_to);
    EXPECT_EQ(e.session().find_clip(2)->start, 30000);
    // Taking the next larger value with `next` applies to that one nudge and doesn't change the
    // stored setting.
    EXPECT_EQ(e.session().edit.nudge, samples(100));
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, "Nudge");
  }
}

TEST(Nudge, StepIsTheNudgeValueAtTheSelectionStart) {
  model::Session s = base_session();
  add_track(s, {});
  // The track is empty, so this track selection is what makes Nudge available here.
  s.edit.selected_tracks = {s.tracks[0]->id};
  s.edit.selection = {0, 0};
  // The default nudge value, one second, and the next one, ten seconds.
  Engine e = move_engine(s);
  EXPECT_EQ(run(e, "edit.nudge", json::object())["by"], 48000);
  // Runs on the same engine, so the selection starts from 48000, where the first nudge left it;
  // ten seconds earlier would be below zero and it ends at 0.
  EXPECT_EQ(run(e, "edit.nudge", {{"next", true}, {"direction", -1}})["by"], -480000);
  EXPECT_EQ(e.session().edit.selection, (model::Range{0, 0}));
}

TEST(Nudge, ShuffleModeOverwritesInsteadOfShuffling) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 100), audio(2, 100, 100, 100), audio(3, 300, 100, 300)});
  s.edit.edit_mode = model::EditMode::Shuffle;
  s.edit.nudge = samples(50);
  s.edit.selected_clips = {1};
  Engine e = move_engine(s);
  // The engine works on a copy, so `s.next_id` below is still the first free id from before the
  // edit, the one the remaining piece of clip 2 receives.
  EXPECT_EQ(run(e, "edit.nudge", json::object()), (json{{"moved", 1}, {"by", 50}}));
  // Clip 1 covers [50, 150): clip 2 loses its first 50 samples (the rest is
  // a new piece), clip 3 stays.
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 50, 100}, {s.next_id, 150, 50}, {3, 300, 100}}));
}

// ---------------------------------------------------------------------------
// Trim Clip

struct TrimCase {
  const char* what;
  model::EditMode mode;
  json params;
  // The edges the clip ended up with, which can differ from those asked for: an `end` of 5000
  // gives 2000, where clip 3 starts.
  json result;
  std::vector<C> after;
};

TEST(TrimClip, EdgesInEachMode) {
  // Clip 2 plays source frames 900.. from 1000; clip 4 is time-locked.
  model::Session s = base_session();
  // Clip 2 has 900 source frames before its start, enough to reach back to exactly 100. When
  // `start` 100 is asked for, it is therefore clip 1's end at 400 that stops the edge and not the
  // source. In the Shuffle case clip 2's end moves from 1500 to 1300, so clip 3 follows by 200 to
  // 1800, while the time-locked clip 4 holds its place.
  const std::uint64_t t = add_track(s, {audio(1, 0, 400), audio(2, 1000, 500, 900), audio(3, 2000, 100, 2000),
                                        time_locked(audio(4, 3000, 100, 3000))});
  using model::EditMode;
  // clang-format off
  const TrimCase cases[] = {
      {"end later up to the next clip", EditMode::Slip, {{"clip", 2}, {"end", 5000}},
       {{"start", 1000}, {"end", 2000}}, {{1, 0, 400}, {2, 1000, 1000}, {3, 2000, 100}, {4, 3000, 100}}},
      {"start earlier down to the previous end", EditMode::Grid, {{"clip", 2}, {"start", 100}},
       {{"start", 400}, {"end", 1500}}, {{1, 0, 400}, {2, 400, 1100}, {3, 2000, 100}, {4, 3000, 100}}},
      {"an end before the start leaves one sample", EditMode::Slip, {{"clip", 2}, {"end", 10}},
       {{"start", 1000}, {"end", 1001}}, {{1, 0, 400}, {2, 1000, 1}, {3, 2000, 100}, {4, 3000, 100}}},
      {"a time-locked clip trims", EditMode::Spot, {{"clip", 4}, {"start", 3050}},
       {{"start", 3050}, {"end", 3100}}, {{1, 0, 400}, {2, 1000, 500}, {3, 2000, 100}, {4, 3050, 50}}},
      {"both edges", EditMode::Slip, {{"clip", 2}, {"start", 1100}, {"end", "samples:1200"}},
       {{"start", 1100}, {"end", 1200}}, {{1, 0, 400}, {2, 1100, 100}, {3, 2000, 100}, {4, 3000, 100}}},
      // Shuffle keeps the start; the later clips up to the locked one follow the end.
      {"Shuffle: the later clips follow the end", EditMode::Shuffle, {{"clip", 2}, {"end", 1300}},
       {{"start", 1000}, {"end", 1300}}, {{1, 0, 400}, {2, 1000, 300}, {3, 1800, 100}, {4, 3000, 100}}},
  };
  // clang-format on
  for (const TrimCase& c : cases) {
    SCOPED_TRACE(c.what);
    model::Session start = s;
    start.edit.edit_mode = c.mode;
    Engine e = move_engine(start);
    EXPECT_EQ(run(e, "edit.trim_clip", c.params), c.result);
    EXPECT_EQ(layout(e.session(), t), c.after);
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, "Trim Clip");
    ASSERT_TRUE(e.undo());
    // Undo has to bring back the neighbours shifted by Shuffle as well as the trimmed clip, hence
    // the comparison of whole sessions.
    EXPECT_EQ(e.session(), start);
  }
}

TEST(TrimClip, StartStopsAtTheSourcesFirstFrame) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 5000, 100, 300)});  // source frame 0 plays at 4700
  Engine e = move_engine(s);
  // No other clip is in the way, so the source is the limit: 300 frames precede the start, which
  // gives 5000 - 300 = 4700. The end stays at 5100 and the length grows from 100 to 400.
  EXPECT_EQ(run(e, "edit.trim_clip", {{"clip", 1}, {"start", 0}}), (json{{"start", 4700}, {"end", 5100}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 4700, 400}}));
  // The source offset must move together with the start, or the audio already in the clip would
  // play at a different time.
  EXPECT_EQ(std::get<model::content::Audio>(testing::clip_at(e.session(), t, 0).content).offset, 0);
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditMoveRefusals, LeaveSessionUndoAndClipboardAlone) {
  model::Session s = base_session();
  // The edit-locked clip 2 serves the trim cases, where a locked clip and an unknown id such as 77
  // give the same message.
  const std::uint64_t a =
      add_track(s, {audio(1, 0, 100), edit_locked(audio(2, 200, 100, 200))}, model::TrackKind::Audio, "A");
  const std::uint64_t m = add_track(s, {}, model::TrackKind::Midi, "M");
  add_track(s, {edit_locked(audio(3, 1000, 100, 1000))}, model::TrackKind::Audio, "B");
  // A track and a range are selected, but no clips. That makes Nudge and Move Clips available, so
  // the cases reach the parameter checks instead of stopping at "nothing is selected".
  s.edit.selected_tracks = {a};
  s.edit.selection = {0, 50};
  struct Case {
    std::string_view id;
    json params;
    // The part after the common "bad parameters for" prefix, which is added when the texts are
    // compared.
    std::string_view message;
    // Slip unless a case names another mode; the locked-clip case needs Shuffle, because making
    // room is what fails there.
    model::EditMode mode = model::EditMode::Slip;
  };
  const Case cases[] = {
      {"edit.move_clips", {{"clips", json::array()}}, "no clips"},
      {"edit.move_clips",
       {{"clips", {99}}, {"track", a}},
       "the clips can't land there: past the last track, or on a track that can't hold them"},
      {"edit.move_clips",
       {{"clips", {1}}, {"track", m}},
       "the clips can't land there: past the last track, or on a track that can't hold them"},
      // Clip 1 would land on B's boundary 1000, where the locked clip leaves no room.
      {"edit.move_clips",
       {{"clips", {1}}, {"track", "B"}, {"by", 1000}},
       "not enough room before a locked clip",
       model::EditMode::Shuffle},
      {"edit.move_clips", {{"clips", "1"}}, "`clips` must be an array of clip ids"},
      {"edit.move_clips", {{"clips", {1}}, {"track", 12345}}, "no track with id 12345"},
      {"edit.move_clips", {{"clips", {1}}, {"by", true}}, "`by` must be samples, {seconds}, or a time string"},
      {"edit.move_clips", {{"clips", {1}}, {"to", "soon"}}, "cannot parse position `soon`"},
      {"edit.nudge", {{"clips", 5}}, "`clips` must be an array of clip ids"},
      {"edit.trim_clip", {{"start", 5}}, "`clip` id required"},
      {"edit.trim_clip", {{"clip", 1}}, "pass `start` and/or `end`"},
      {"edit.trim_clip",
       {{"clip", 1}, {"start", json::array()}},
       "`start` must be samples, {seconds}, or a time string"},
      {"edit.trim_clip", {{"clip", 2}, {"end", 250}}, "no such clip, or it is edit-locked"},
      {"edit.trim_clip", {{"clip", 77}, {"end", 250}}, "no such clip, or it is edit-locked"},
  };
  engine::Clipboard board;
  board.length = 123;
  board.clips = {{audio(40, 0, 10)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    model::Session start = s;
    start.edit.edit_mode = c.mode;
    Engine e = move_engine(start);
    e.clipboard = board;
    // An empty `clips` array is accepted by Nudge and moves just the selected range, whereas Move
    // Clips refuses the same array with "no clips".
    run(e, "edit.nudge", {{"clips", json::array()}});  // one undo step to keep
    // Taken after the preparing nudge, so the comparison below covers the refused command alone.
    const model::Session before = e.session();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), fmt::format("bad parameters for `{}`: {}", c.id, c.message));
    EXPECT_EQ(e.session(), before);
    EXPECT_EQ(e.undo_stack().size(), 1u);
    EXPECT_TRUE(e.redo_stack().empty());
    EXPECT_EQ(*e.clipboard, board);
  }
}

}  // namespace
}  // namespace dravelin::edit
