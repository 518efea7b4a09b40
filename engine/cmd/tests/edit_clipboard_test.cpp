// Cut, copy, paste and clear through the engine: the clipboard they fill,
// the sessions before and after, undo, and their refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "cmd/edit.hpp"
#include "cmd/edit_clipboard.hpp"
#include "cmd/edit_more.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::edit {
namespace {

using engine::Clipboard;
using engine::Engine;
using nlohmann::json;
using testing::run;
using testing::cutoff;
using testing::pan;
using testing::volume;
using testing::add_track;
using testing::audio;
using testing::base_session;
using testing::C;
using testing::clip_at;
using testing::edit_locked;
using testing::layout;
using testing::midi;
using testing::note;
using testing::notes_of;
using testing::point_times;
using testing::volume_lane;

// The row table is built on the first call and shared by the tests after that. The engines made
// from it know these commands only, so a test that needs a command from another table has to build
// its own list.
const std::vector<engine::CommandSpec>& clipboard_rows() {
  static const std::vector<engine::CommandSpec> r = cmd::edit_clipboard_rows();
  return r;
}

// The session comes in by value, so a caller that passes its `s` keeps an untouched copy to
// compare with `e.session()` after an undo or a refusal.
Engine clipboard_engine(model::Session s) { return Engine::with_commands(std::move(s), clipboard_rows()); }

// Works on its own copy of the clip and replaces both gain fields. Leaving out `env` empties the
// envelope rather than keeping the one the clip came with.
model::Clip with_gain(model::Clip c, float db, std::vector<model::GainPoint> env = {}) {
  c.gain_db = db;
  c.gain_env = std::move(env);
  return c;
}

// ---------------------------------------------------------------------------
// The rows

TEST(EditClipboardTable, RowsInTheEditTable) {
  // What is checked of one command. Labels repeat ("Clip Gain" and "All Automation" each stand
  // under both Cut Special and Clear Special), so rows are matched by id and told apart by their
  // menu path.
  struct Row {
    std::string_view id, label;
    std::optional<std::string_view> shortcut;
    std::vector<std::string_view> menu;
    std::string_view summary;
    bool undoable;
  };
  const std::vector<std::string_view> edit = {"Edit"};
  const std::vector<std::string_view> cut = {"Edit", "Cut Special"};
  const std::vector<std::string_view> clear = {"Edit", "Clear Special"};
  const Row expected[] = {
      {"edit.cut", "Cut", "Cmd+X", edit, "{tracks?, start?, end?}", true},
      {"edit.copy", "Copy", "Cmd+C", edit, "{tracks?, start?, end?}", false},
      {"edit.paste", "Paste", "Cmd+V", edit, "{tracks?, at?}", true},
      {"edit.clear", "Clear", "Cmd+B", edit, "{tracks?, start?, end?}", true},
      {"edit.cut_clip_gain", "Clip Gain", "Cmd+Ctrl+X", cut, "{}", true},
      {"edit.clear_clip_gain", "Clip Gain", "Cmd+Ctrl+B", clear, "{}", true},
      {"edit.cut_all_automation", "All Automation", std::nullopt, cut, "{tracks?, start?, end?}", true},
      {"edit.clear_all_automation", "All Automation", std::nullopt, clear, "{}", true},
      {"edit.clear_pan_automation", "Pan Automation", std::nullopt, clear, "{}", true},
      {"edit.clear_plugin_automation", "Plugin Automation", std::nullopt, clear, "{}", true},
  };
  // The full edit table is searched here, not `clipboard_rows()`, so the test also shows that
  // these rows are reachable from the Edit menu's table.
  const std::vector<engine::CommandSpec> table = cmd::edit_specs();
  std::size_t at = 0;
  for (const Row& r : expected) {
    SCOPED_TRACE(r.id);
    const auto it = std::find_if(table.begin(), table.end(), [&](const auto& s) { return s.id == r.id; });
    // Has to be an ASSERT: the iterator is dereferenced below, and a missing id would leave it at
    // `end()`.
    ASSERT_NE(it, table.end());
    // Only the relative order counts. Other commands may stand between two expected rows, but a
    // row found before its predecessor fails.
    EXPECT_GE(std::size_t(it - table.begin()), at);  // in the table's order
    at = std::size_t(it - table.begin());
    EXPECT_EQ(it->label, r.label);
    EXPECT_EQ(it->shortcut, r.shortcut);
    EXPECT_EQ(it->menu, r.menu);
    EXPECT_EQ(it->params, r.summary);
    EXPECT_EQ(it->undoable, r.undoable);
    // Holds for every row, copy included: copy is journaled although it is not undoable.
    EXPECT_TRUE(it->journaled);
    EXPECT_FALSE(it->view);
  }
}

// ---------------------------------------------------------------------------
// Copy and cut

TEST(EditClipboardCopy, HalfAClipAutomationAndMarkers) {
  // The copied range 1500 to 2000 takes the second half of clip 1 (1000 to 2000) and misses clip 2
  // at 2500. Points and markers are placed on both sides of the end to show that the range is half
  // open: the point at 1999 is taken, those at 2000 are not.
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 1000, 1000, 50), audio(2, 2500, 1000)});
  volume_lane(s, t).points = {{900, -1.0f}, {1200, -2.0f}, {1999, -3.0f}, {2000, -4.0f}};
  s.track_by_id_mut(t)->lane_or_insert(pan());  // no points: copied as an empty lane
  ASSERT_TRUE(s.add_marker("in", model::MarkerKind::Marker, 1600, 1700));
  // Same span as "in" but of kind Selection. It must stay out of the clipboard, which shows that
  // markers are filtered by kind as well as by position.
  ASSERT_TRUE(s.add_marker("range", model::MarkerKind::Selection, 1600, 1700));
  ASSERT_TRUE(s.add_marker("after", model::MarkerKind::Marker, 2000, 2000));
  Engine e = clipboard_engine(s);
  const model::Session before = e.session();

  EXPECT_EQ(run(e, "edit.copy", {{"tracks", {t}}, {"start", 1500}, {"end", 2000}}),
            (json{{"clips", 1}, {"length", 500}}));
  // Copy writes to the clipboard alone: the session compares equal and no undo step is pushed.
  EXPECT_EQ(e.session(), before);
  EXPECT_TRUE(e.undo_stack().empty());
  const Clipboard& board = *e.clipboard;
  ASSERT_EQ(board.clips.size(), 1u);
  // Clipboard positions count from the start of the range, and the clip keeps its source id 1
  // until a paste gives out a new one.
  EXPECT_EQ(layout(board.clips[0]), (std::vector<C>{{1, 0, 500}}));
  // The source offset moves with the trimmed start: 50 at sample 1000 becomes 50 + 500 = 550 at
  // sample 1500.
  EXPECT_EQ(std::get<model::content::Audio>(board.clips[0][0].content).offset, 550);
  ASSERT_EQ(board.automation.size(), 1u);
  ASSERT_EQ(board.automation[0].size(), 2u);
  // 1999 - 1500 = 499, the last sample of a 500-sample clipboard.
  EXPECT_EQ(point_times(board.automation[0][0]), (std::vector<std::int64_t>{499}));
  EXPECT_TRUE(board.automation[0][1].points.empty());
  ASSERT_EQ(board.markers.size(), 1u);
  EXPECT_EQ(board.markers[0].name, "in");
  // Both ends of a marker are made relative: 1600 - 1500 = 100 and 1700 - 1500 = 200.
  EXPECT_EQ(board.markers[0].start, 100);
  EXPECT_EQ(board.markers[0].end, 200);
  EXPECT_EQ(board.length, 500);
  EXPECT_EQ(board.grid_offset, 1500);
  EXPECT_FALSE(board.automation_only);

  // A range inside the clip: the part starts at 0; one after its start keeps its distance.
  run(e, "edit.copy", {{"tracks", {t}}, {"start", 800}, {"end", 1200}});
  EXPECT_EQ(layout(e.clipboard->clips[0]), (std::vector<C>{{1, 200, 200}}));
}

// The clips after the cut range close the gap in Shuffle (up to a locked
// clip) and stay in Slip; the selection collapses to the old start and the
// automation under the range goes with the clips.
TEST(EditClipboardCut, ShuffleClosesTheGapSlipLeavesIt) {
  // One cut of 1000 to 2000 run under different modes. Clip 2 spans 1000 to 3000, so its first
  // half goes to the clipboard under id 2, and the half that stays gets the new id 51.
  struct Case {
    model::EditMode mode;
    bool lock;
    std::vector<C> after;  // the part after the range is a new clip
  };
  // In Shuffle the clips after the range move left by its length, 1000: clip 3 goes from 3000 to
  // 2000 and clip 4 from 5000 to 4000. With clip 4 locked, clip 3 still moves and clip 4 keeps
  // 5000.
  const Case cases[] = {
      {model::EditMode::Slip, false, {{1, 0, 1000}, {51, 2000, 1000}, {3, 3000, 500}, {4, 5000, 500}}},
      {model::EditMode::Shuffle, false, {{1, 0, 1000}, {51, 1000, 1000}, {3, 2000, 500}, {4, 4000, 500}}},
      {model::EditMode::Shuffle, true, {{1, 0, 1000}, {51, 1000, 1000}, {3, 2000, 500}, {4, 5000, 500}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode {} lock {}", int(c.mode), c.lock));
    model::Session s = base_session();
    model::Clip last = audio(4, 5000, 500);
    if (c.lock) last = edit_locked(last);
    const std::uint64_t t = add_track(s, {audio(1, 0, 1000), audio(2, 1000, 2000), audio(3, 3000, 500), last});
    volume_lane(s, t).points = {{500, 0.0f}, {1500, -6.0f}};
    s.edit.edit_mode = c.mode;
    // The cut below is run without parameters, so tracks and range both come from the session's
    // edit state.
    s.edit.selected_tracks = {t};
    s.edit.selection = {1000, 2000};
    Engine e = clipboard_engine(s);
    EXPECT_EQ(run(e, "edit.cut"), (json{{"clips", 1}, {"length", 1000}}));
    const model::Session& after = e.session();
    EXPECT_EQ(layout(after, t), c.after);
    EXPECT_EQ(after.edit.selection, (model::Range{1000, 1000}));
    // The point at 1500 lies in the cut range and goes; the one at 500 is before it and keeps its
    // place.
    EXPECT_EQ(point_times(*after.track_by_id(t)->lane(volume())), (std::vector<std::int64_t>{500}));
    EXPECT_EQ(layout(e.clipboard->clips[0]), (std::vector<C>{{2, 0, 1000}}));
    // Clips, automation and the collapsed selection belong to a single step, so one undo must
    // bring back a session equal to the one the engine started with.
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, "Cut");
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), s);
  }
}

// A track named twice is copied and cut once.
TEST(EditClipboardCut, ATrackNamedTwiceIsClearedOnce) {
  // Shuffle makes a repeated clear visible. The first pass removes clip 2 and moves clip 3 to
  // 1000, right into the range; a second pass over the same track would then delete clip 3 as
  // well.
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000), audio(2, 1000, 1000), audio(3, 2000, 1000)});
  s.edit.edit_mode = model::EditMode::Shuffle;
  Engine e = clipboard_engine(s);
  EXPECT_EQ(run(e, "edit.cut", {{"tracks", {t, t}}, {"start", 1000}, {"end", 2000}})["clips"], 1);
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 0, 1000}, {3, 1000, 1000}}));
}

// ---------------------------------------------------------------------------
// Paste

TEST(EditClipboardPaste, TwoTracksRepeatOverFour) {
  // Two copied tracks are laid over four targets in turn: targets 1 and 3 get the first row, 2 and
  // 4 the second. That makes 1 + 2 + 1 + 2 = 6 clips, the count the paste reports.
  model::Session s = base_session();
  std::vector<std::uint64_t> tracks;
  tracks.push_back(add_track(s, {audio(1, 0, 400)}));
  tracks.push_back(add_track(s, {audio(2, 100, 200), audio(3, 600, 100)}));
  tracks.push_back(add_track(s, {audio(4, 10000, 100)}));
  tracks.push_back(add_track(s, {}));
  Engine e = clipboard_engine(s);
  run(e, "edit.copy", {{"tracks", {tracks[0], tracks[1]}}, {"start", 0}, {"end", 1000}});
  // Taken by value, as it is compared with the clipboard after the paste; a reference would
  // compare the clipboard with itself.
  const Clipboard board = *e.clipboard;

  EXPECT_EQ(run(e, "edit.paste", {{"tracks", tracks}, {"at", 10000}}), (json{{"pasted", 6}}));
  const model::Session& after = e.session();
  // New ids from the counter, in track order and clip order.
  const std::vector<std::vector<C>> want = {
      {{1, 0, 400}, {54, 10000, 400}},
      {{2, 100, 200}, {3, 600, 100}, {55, 10100, 200}, {56, 10600, 100}},
      {{57, 10000, 400}},  // overwrites what lay under it
      {{58, 10100, 200}, {59, 10600, 100}},
  };
  for (std::size_t k = 0; k < tracks.size(); ++k) EXPECT_EQ(layout(after, tracks[k]), want[k]) << k;
  // The selection covers the length of the copied range, 1000, and not the extent of the clips,
  // which end at 10700.
  EXPECT_EQ(after.edit.selection, (model::Range{10000, 11000}));
  EXPECT_EQ(*e.clipboard, board);  // not consumed

  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), s);
}

TEST(EditClipboardPaste, PositionByEditMode) {
  // Copied 100 samples after the sixteenth-note line at 6000 (6000 samples apart).
  struct Case {
    model::EditMode mode;
    json params;
    std::int64_t at;
  };
  // Relative grid takes the line at or before 13000, which is 12000, and adds the copied offset of
  // 100 to reach 12100. Grid and Slip use 13000 as it stands, although it is off the grid. An
  // explicit `at` of 500 is used unchanged even in relative grid mode.
  const Case cases[] = {
      {model::EditMode::GridRelative, json::object(), 12100},
      {model::EditMode::Grid, json::object(), 13000},
      {model::EditMode::Slip, json::object(), 13000},
      {model::EditMode::GridRelative, {{"at", 500}}, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("mode {} {}", int(c.mode), c.params.dump()));
    model::Session s = base_session();
    const std::uint64_t t = add_track(s, {audio(1, 6100, 300)});
    s.edit.selected_tracks = {t};
    s.edit.edit_mode = c.mode;
    Engine e = clipboard_engine(s);
    run(e, "edit.copy", {{"start", 6100}, {"end", 6400}});
    EXPECT_EQ(e.clipboard->grid_offset, 100);
    // Set after the copy, which reads its tracks from the selection, and before the paste, which
    // reads its position from it. An empty range is an insertion point, so there is nothing for
    // the paste to replace.
    e.session_mut().edit.selection = {13000, 13000};
    json params = c.params;
    params["tracks"] = {t};
    run(e, "edit.paste", params);
    // Clips are looked up in time order. The source clip stays at 6100, so a clip pasted at 500
    // comes first and the later positions come second.
    const model::Clip& pasted = clip_at(e.session(), t, c.at < 6100 ? 0 : 1);
    EXPECT_EQ((C{pasted.id, pasted.start, pasted.length}), (C{51, c.at, 300}));
    EXPECT_EQ(e.session().edit.selection, (model::Range{c.at, c.at + 300}));
  }
}

// In Shuffle a paste over a selection first removes the selection (closing
// the gap), then opens room for the clipboard.
TEST(EditClipboardPaste, ShuffleReplacesTheSelection) {
  // Removing 1000 to 2000 deletes clip 2 and brings clip 3 from 2000 to 1000. Opening 300 samples
  // at 1000 then moves it to 1300. Without the removal, clip 2 would survive and be pushed right
  // instead.
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000), audio(2, 1000, 1000), audio(3, 2000, 1000)});
  s.edit.selected_tracks = {t};
  s.edit.edit_mode = model::EditMode::Shuffle;
  Engine e = clipboard_engine(s);
  run(e, "edit.copy", {{"start", 0}, {"end", 300}});
  e.session_mut().edit.selection = {1000, 2000};
  EXPECT_EQ(run(e, "edit.paste"), (json{{"pasted", 1}}));
  EXPECT_EQ(layout(e.session(), t), (std::vector<C>{{1, 0, 1000}, {51, 1000, 300}, {3, 1300, 1000}}));
  EXPECT_EQ(e.session().edit.selection, (model::Range{1000, 1300}));
}

TEST(EditClipboardPaste, AutomationOnlyOrAutomationNotFollowing) {
  // The source volume lane has points at 100 and 200, the target's at 50, 1150 and 3000. Pasting
  // 500 samples at 1000 puts the target point 1150 under the paste and 3000 after it, so the
  // result shows whether points were overwritten, left alone or shifted.
  model::Session s = base_session();
  const std::uint64_t src = add_track(s, {audio(1, 0, 1000)});
  const std::uint64_t dst = add_track(s, {audio(2, 0, 1000), audio(3, 1000, 1000)});
  volume_lane(s, src).points = {{100, -6.0f}, {200, -12.0f}};
  volume_lane(s, dst).points = {{50, 0.0f}, {1150, 0.0f}, {3000, 0.0f}};
  s.track_by_id_mut(src)->lane_or_insert(pan());  // no points: the lane is made, nothing written
  s.edit.edit_mode = model::EditMode::Shuffle;

  // `follows` sets `automation_follows_edit` before the copy. `pan_lane` tells whether the target
  // must end up with a pan lane, which it lacks at the start.
  struct Case {
    std::string_view copy;
    bool follows;
    std::vector<C> clips;
    std::vector<std::int64_t> points;
    bool pan_lane;
  };
  // Overwriting in place drops 1150, writes 1100 and 1200, and adds edge points at 1000 and 1499,
  // the first and last samples of the pasted range; 3000 stays. When automation follows a clip
  // paste, room is opened instead: 1150 becomes 1650, 3000 becomes 3500, and no edge points
  // appear.
  const Case cases[] = {
      // Automation-only: overwrites in place, places no clips.
      {"edit.copy_all_automation", true, {{2, 0, 1000}, {3, 1000, 1000}}, {50, 1000, 1100, 1200, 1499, 3000}, false},
      // Clips only when automation does not follow edits.
      {"edit.copy", false, {{2, 0, 1000}, {52, 1000, 500}, {3, 1500, 1000}}, {50, 1150, 3000}, false},
      {"edit.copy", true, {{2, 0, 1000}, {52, 1000, 500}, {3, 1500, 1000}}, {50, 1100, 1200, 1650, 3500}, true},
  };
  // The automation-only copy is looked up in the edit tables joined together, not in
  // `clipboard_rows()`, so these engines are built from this longer list.
  std::vector<engine::CommandSpec> table = cmd::edit_specs();
  for (engine::CommandSpec& spec : cmd::edit_more_specs()) table.push_back(std::move(spec));
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} follows {}", c.copy, c.follows));
    model::Session start = s;
    start.edit.automation_follows_edit = c.follows;
    Engine e = Engine::with_commands(start, table);
    run(e, c.copy, {{"tracks", {src}}, {"start", 0}, {"end", 500}});
    const json r = run(e, "edit.paste", {{"tracks", {dst}}, {"at", 1000}});
    // The target starts with two clips and neither is removed, so anything beyond two was pasted:
    // 0 for the automation-only clipboard, 1 for the others.
    EXPECT_EQ(r["pasted"], c.clips.size() - 2);
    EXPECT_EQ(layout(e.session(), dst), c.clips);
    const model::Track& track = *e.session().track_by_id(dst);
    EXPECT_EQ(point_times(*track.lane(volume())), c.points);
    EXPECT_EQ(track.lane(pan()) != nullptr, c.pan_lane);
  }
}

// A clipboard outlives the session it was filled from: MIDI clips paste into
// the next session; audio clips, whose sources belonged to the old one, are
// refused.
TEST(EditClipboardPaste, AfterAnotherSessionMidiOnly) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {midi(1, 0, 1000, {note(0, 10)})}, model::TrackKind::Midi);
  const std::uint64_t a = add_track(s, {audio(2, 0, 1000)});
  Engine e = clipboard_engine(s);
  run(e, "edit.copy", {{"tracks", {t}}, {"start", 0}, {"end", 1000}});
  // The new session has the same contents, yet it counts as another one: what matters is that the
  // session was replaced, not whether it differs.
  e.set_session(s);
  EXPECT_EQ(run(e, "edit.paste", {{"tracks", {t}}, {"at", 2000}}), (json{{"pasted", 1}}));
  EXPECT_EQ(notes_of(clip_at(e.session(), t, 1)).size(), 1u);

  // Copied afresh from the session now open, then cut off from it by the next `set_session`. The
  // refusal thus comes from the audio clip and not from the earlier MIDI copy.
  run(e, "edit.copy", {{"tracks", {a}}, {"start", 0}, {"end", 1000}});
  e.set_session(s);
  auto r = e.execute("edit.paste", {{"tracks", {a}}, {"at", 2000}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(),
            "bad parameters for `edit.paste`: the clipboard holds audio or video clips of a session that is no "
            "longer open: copy them again");
  EXPECT_EQ(e.session(), s);
}

// ---------------------------------------------------------------------------
// Clear

TEST(EditClipboardClear, RangeOrWholeClips) {
  // The range 500 to 1500 cuts into clips 1 and 2 and covers clip 4 exactly. The cases override
  // the selection or pass parameters to reach the other ways of choosing what to clear.
  model::Session s = base_session();
  const std::uint64_t t1 = add_track(s, {audio(1, 0, 1000), audio(2, 1000, 1000), audio(3, 2000, 1000)});
  const std::uint64_t t2 = add_track(s, {audio(4, 500, 1000), audio(5, 2000, 1000)});
  s.edit.selected_tracks = {t1, t2};
  s.edit.selection = {500, 1500};
  const model::Session before = s;

  // `setup` changes the session before the engine takes it and may be empty; `one` and `two` are
  // the layouts expected on `t1` and `t2`.
  struct Case {
    std::string_view what;
    std::function<void(model::Session&)> setup;
    json params;
    json result;
    std::vector<C> one, two;
  };
  // clang-format off
  const Case cases[] = {
      {"slip range", {}, json::object(), {{"removed", 3}},
       {{1, 0, 500}, {53, 1500, 500}, {3, 2000, 1000}}, {{5, 2000, 1000}}},
      {"shuffle range", [](model::Session& w) { w.edit.edit_mode = model::EditMode::Shuffle; }, json::object(),
       {{"removed", 3}}, {{1, 0, 500}, {53, 500, 500}, {3, 1000, 1000}}, {{5, 1000, 1000}}},
      {"selected clip, empty range",
       [](model::Session& w) {
         // Clips 1 and 4 lie under 700 but stay: with an empty range, selected clips take
         // precedence over those under the insertion point.
         w.edit.selection = {700, 700};
         w.edit.selected_clips = {5};
       },
       json::object(), {{"removed", 1}}, layout(before, t1), {{4, 500, 1000}}},
      {"named clips on every track", {}, {{"start", 700}, {"end", 700}, {"clips", {2, 4}}}, {{"removed", 2}},
       {{1, 0, 1000}, {3, 2000, 1000}}, {{5, 2000, 1000}}},
      {"clips under the insertion point", [](model::Session& w) { w.edit.selection = {700, 700}; },
       {{"start", 700}, {"end", 700}},
       {{"removed", 2}}, {{2, 1000, 1000}, {3, 2000, 1000}}, {{5, 2000, 1000}}},
      {"empty range, no clips", {}, {{"start", 5000}, {"end", 5000}, {"clips", json::array()}},
       {{"removed", 0}}, layout(before, t1), layout(before, t2)},
  };
  // clang-format on
  for (const Case& c : cases) {
    // `removed` counts the pieces taken out. For the range cases these are the second half of clip
    // 1, the first half of clip 2 and the whole of clip 4, which gives 3. In Shuffle each track
    // closes its own gap, so clips 3 and 5 both move from 2000 to 1000.
    SCOPED_TRACE(c.what);
    model::Session start = before;
    if (c.setup) c.setup(start);
    Engine e = clipboard_engine(start);
    EXPECT_EQ(run(e, "edit.clear", c.params), c.result);
    EXPECT_EQ(layout(e.session(), t1), c.one);
    EXPECT_EQ(layout(e.session(), t2), c.two);
    // Unlike a cut, which collapses the selection to its start, a clear leaves the range as it was
    // and empties only the clip selection.
    EXPECT_EQ(e.session().edit.selection, start.edit.selection);
    EXPECT_TRUE(e.session().edit.selected_clips.empty());
    // Reached by the case with an empty `clips` list: the command succeeds with a count of 0 but
    // must not leave a step that undoes nothing.
    if (e.session() == start) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing cleared: no step
      continue;
    }
    ASSERT_EQ(e.undo_stack().size(), 1u);
    EXPECT_EQ(e.undo_stack().back().label, "Clear");
  }
}

// A clear or a clip-gain cut that names its tracks works on clips of those
// tracks only, whatever else is selected.
TEST(EditClipboardClear, NamedTracksLimitTheClipFallback) {
  // The session's own selection points at `t2` while the commands name `t1`, so a command that
  // fell back to the selected tracks or clips would change the wrong track.
  model::Session s = base_session();
  const std::uint64_t t1 = add_track(s, {with_gain(audio(1, 0, 1000), -3.0f), with_gain(audio(2, 4000, 500), -4.0f)});
  const std::uint64_t t2 = add_track(s, {with_gain(audio(3, 0, 1000), -6.0f, {{0, -1.0f}, {999, -2.0f}})});
  s.edit.selected_tracks = {t2};
  s.edit.selection = {500, 500};

  {  // The selected clip lies on another track: nothing is removed.
    model::Session start = s;
    start.edit.selected_clips = {3};
    Engine e = clipboard_engine(start);
    // Clip 1 of `t1` does lie under the insertion point at 500, yet it stays. A clip selection
    // that has no clip on the named tracks gives an empty result and does not fall through to the
    // insertion point.
    EXPECT_EQ(run(e, "edit.clear", {{"tracks", {t1}}}), (json{{"removed", 0}}));
    EXPECT_EQ(layout(e.session(), t2), layout(s, t2));
    EXPECT_EQ(layout(e.session(), t1), layout(s, t1));
  }
  {  // No clip selected: the clips of the named track under the insertion point.
    Engine e = clipboard_engine(s);
    // The singular `track` form limits the command in the same way as `tracks`.
    EXPECT_EQ(run(e, "edit.clear", {{"track", t1}}), (json{{"removed", 1}}));
    EXPECT_EQ(layout(e.session(), t1), (std::vector<C>{{2, 4000, 500}}));
    EXPECT_EQ(layout(e.session(), t2), layout(s, t2));
  }
  {  // The clip-gain clear likewise.
    model::Session start = s;
    // Of the two selected clips only 1 is on the named track, so the count is 1 and clip 3 keeps
    // both its gain and its envelope.
    start.edit.selected_clips = {3, 1};
    Engine e = clipboard_engine(start);
    EXPECT_EQ(run(e, "edit.clear_clip_gain", {{"tracks", {t1}}}), (json{{"clips", 1}}));
    EXPECT_EQ(clip_at(e.session(), t1, 0).gain_db, 0.0f);
    EXPECT_EQ(clip_at(e.session(), t2, 0).gain_db, -6.0f);
    EXPECT_EQ(clip_at(e.session(), t2, 0).gain_env.size(), 2u);
  }
  {  // The cut clears exactly the clips whose gain it copied.
    model::Session start = s;
    start.edit.selected_clips = {3};
    Engine e = clipboard_engine(start);
    // The range 500 to 2000 meets clip 1 on `t1` but not clip 2 at 4000. Clip 3 overlaps it too
    // and is even selected, but its track is not named. Clip 1 loses its gain as a whole although
    // the range covers only its second half.
    EXPECT_EQ(run(e, "edit.cut_clip_gain", {{"tracks", {t1}}, {"start", 500}, {"end", 2000}}), (json{{"clips", 1}}));
    EXPECT_EQ(e.clipboard->clip_gain.size(), 1u);
    EXPECT_EQ(clip_at(e.session(), t1, 0).gain_db, 0.0f);
    EXPECT_EQ(clip_at(e.session(), t1, 1).gain_db, -4.0f);
    EXPECT_EQ(clip_at(e.session(), t2, 0).gain_db, -6.0f);
    EXPECT_EQ(clip_at(e.session(), t2, 0).gain_env.size(), 2u);
  }
}

TEST(EditClipboardClear, ClipGainOfSelectedClips) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(
      s, {with_gain(audio(1, 0, 1000), -3.0f, {{0, 1.0f}, {500, 2.0f}}), with_gain(audio(2, 2000, 500), -4.0f)});
  // 77 matches no clip. The command passes over it without failing, and clip 2, which is not
  // selected, keeps its gain.
  s.edit.selected_clips = {1, 77};
  Engine e = clipboard_engine(s);
  EXPECT_EQ(run(e, "edit.clear_clip_gain"), (json{{"clips", 2}}));  // the missing id is counted
  EXPECT_EQ(clip_at(e.session(), t, 0).gain_db, 0.0f);
  EXPECT_TRUE(clip_at(e.session(), t, 0).gain_env.empty());
  EXPECT_EQ(clip_at(e.session(), t, 1).gain_db, -4.0f);
}

TEST(EditClipboardClear, AutomationByKind) {
  // With the selection 100 to 1000, the pan point at 1000 sits on the excluded end and survives
  // each clear, while the points at 100 are inside.
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {});
  volume_lane(s, t).points = {{100, 0.0f}, {600, 0.0f}};
  s.track_by_id_mut(t)->lane_or_insert(pan()).points = {{100, 0.0f}, {200, 0.5f}, {1000, 0.0f}};
  s.track_by_id_mut(t)->lane_or_insert(cutoff()).points = {{150, 0.5f}};
  s.edit.selected_tracks = {t};
  s.edit.selection = {100, 1000};
  struct Case {
    std::string_view id;
    json params;
    std::size_t removed;
    std::vector<std::size_t> left;  // points left in the volume, pan and cutoff lanes
  };
  // Clearing everything removes 2 volume, 2 pan and 1 cutoff points, hence 5. In the last case an
  // empty range passed as parameters is accepted and removes nothing, unlike the cuts, which
  // refuse one.
  const Case cases[] = {
      {"edit.clear_pan_automation", json::object(), 2, {2, 1, 1}},
      {"edit.clear_plugin_automation", json::object(), 1, {2, 3, 0}},
      {"edit.clear_all_automation", json::object(), 5, {0, 1, 0}},
      {"edit.clear_all_automation", {{"start", 300}, {"end", 300}}, 0, {2, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    Engine e = clipboard_engine(s);
    EXPECT_EQ(run(e, c.id, c.params), (json{{"points_removed", c.removed}}));
    const model::Track& track = *e.session().track_by_id(t);
    std::vector<std::size_t> left;
    // Emptied lanes stay on the track, so there are three sizes to compare, in the order the lanes
    // were added.
    for (const model::AutomationLane& lane : track.automation) left.push_back(lane.points.size());
    EXPECT_EQ(left, c.left);
  }
}

TEST(EditClipboardCut, AllAutomation) {
  model::Session s = base_session();
  const std::uint64_t t = add_track(s, {audio(1, 0, 1000)});
  volume_lane(s, t).points = {{100, 0.0f}, {600, -6.0f}};
  Engine e = clipboard_engine(s);
  EXPECT_EQ(run(e, "edit.cut_all_automation", {{"tracks", {t}}, {"start", 0}, {"end", 500}}),
            (json{{"lanes", 1}, {"length", 500}}));
  EXPECT_TRUE(e.clipboard->automation_only);
  // The later point keeps its time of 600: cutting automation removes points without closing the
  // gap, and the clips are not touched.
  EXPECT_EQ(point_times(*e.session().track_by_id(t)->lane(volume())), (std::vector<std::int64_t>{600}));
  EXPECT_EQ(layout(e.session(), t), layout(s, t));
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditClipboardRefusals, LeaveSessionUndoAndClipboardAlone) {
  // Each obstacle has its place on the track: the locked clip at 1500 leaves 500 samples of room
  // after 1000, and clips 3 and 4 overlap from 3100 to 3200, which makes the crossfade. Shuffle is
  // set because a paste has to open room only in that mode.
  model::Session s = base_session();
  const std::uint64_t t =
      add_track(s, {audio(1, 0, 1000), edit_locked(audio(2, 1500, 500)), audio(3, 3000, 200), audio(4, 3100, 200)});
  const std::uint64_t lost = add_track(s, {}, model::TrackKind::Audio, "Lost");
  // An index with no playlist behind it, so that a paste onto this track is refused.
  s.track_by_id_mut(lost)->active_playlist = 3;
  s.edit.edit_mode = model::EditMode::Shuffle;
  const json empty_range = {{"tracks", {t}}, {"start", 100}, {"end", 100}};
  // Puts a 1000-sample audio clip on the clipboard by hand. The length matters: it does not fit
  // into the 500 samples before the locked clip, whereas the 50 samples copied in the loop would.
  const auto filled = [](Engine& e) {
    Clipboard board;
    board.clips = {{audio(9, 0, 1000)}};
    board.automation = {{}};
    board.length = 1000;
    e.clipboard = board;
  };
  struct Case {
    std::string_view id;
    json params;
    std::string message;
    std::function<void(Engine&)> setup = {};
  };
  // Wraps a message the way the engine shows a parameter error. The id is passed in separately
  // because some refusals are reported under another command's name, as when
  // `edit.clear_pan_automation` fails as `edit.clear_automation`.
  const auto bad = [](std::string_view id, std::string_view m) {
    return fmt::format("bad parameters for `{}`: {}", id, m);
  };
  // The other form of refusal, expected when a command gets no parameters and the session or
  // clipboard gives it nothing to work on.
  const auto unavailable = [](std::string_view id, std::string_view m) {
    return fmt::format("`{}` is not available: {}", id, m);
  };
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  // clang-format off
  const Case cases[] = {
      {"edit.cut", empty_range, bad("edit.cut", "selection is empty")},
      {"edit.copy", empty_range, bad("edit.copy", "selection is empty")},
      {"edit.cut_clip_gain", empty_range, bad("edit.copy_clip_gain", "the selection is empty")},
      {"edit.cut_all_automation", empty_range, bad("edit.cut_all_automation", "the selection is empty")},
      {"edit.cut", {{"start", 0}, {"end", 10}}, bad("edit.cut", no_tracks)},
      {"edit.paste", {{"at", 0}}, bad("edit.paste", no_tracks)},
      {"edit.clear", {{"tracks", {999}}}, bad("edit.clear", "unknown track 999")},
      {"edit.clear", {{"tracks", {t}}, {"clips", 3}}, bad("edit.clear", "`clips` must be an array of clip ids")},
      {"edit.clear_clip_gain", {{"clip", "x"}}, bad("edit.clear_clip_gain", "`clip` id required")},
      {"edit.clear_pan_automation", {{"tracks", {999}}}, bad("edit.clear_automation", "unknown track 999")},
      {"edit.clear_plugin_automation", {{"start", 0}, {"end", 10}}, bad("edit.clear_automation", no_tracks)},
      {"edit.paste", {{"tracks", {t}}, {"at", 1000}}, bad("edit.paste", "not enough room before a locked clip"),
       filled},
      {"edit.paste", {{"tracks", {t}}, {"at", 3150}}, bad("edit.paste", "can't make room inside a crossfade"),
       filled},
      {"edit.paste", {{"tracks", {t, lost}}, {"at", 5000}}, bad("edit.paste", "track `Lost` has no active playlist"),
       filled},
      {"edit.paste", {{"tracks", {t}}, {"at", 5000}},
       bad("edit.paste",
           "the clipboard holds audio or video clips of a session that is no longer open: copy them again"),
       [&](Engine& e) {
         filled(e);
         e.clipboard.mut().foreign_media = true;
       }},
      {"edit.cut", json::object(), unavailable("edit.cut", "make an edit selection first")},
      {"edit.clear_all_automation", json::object(),
       unavailable("edit.clear_all_automation", "make an edit selection first")},
      {"edit.paste", json::object(), unavailable("edit.paste", "the clipboard is empty"),
       [](Engine& e) { e.clipboard = Clipboard{}; }},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.params.dump()));
    Engine e = clipboard_engine(s);
    // Fills the clipboard first, so that the check for an unchanged clipboard compares real
    // contents and the paste cases get past the empty-clipboard refusal. The range is passed as
    // parameters and makes no edit selection, which the "make an edit selection first" cases
    // depend on.
    run(e, "edit.copy", {{"tracks", {t}}, {"start", 0}, {"end", 50}});
    if (c.setup) c.setup(e);
    // Recorded after `setup`, so that only changes made by the refused command can show up as
    // differences.
    const model::Session ready = e.session();
    const Clipboard board = *e.clipboard;
    const std::size_t steps = e.undo_stack().size();
    auto r = e.execute(c.id, c.params);
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    // This matters most for the paste onto `t` and `lost`: `t` could take the clip, but a refusal
    // on the second track must leave the first unchanged too.
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), steps);
    EXPECT_EQ(*e.clipboard, board);
  }
}

}  // namespace
}  // namespace dravelin::edit
