// Undo, redo and the edit selection commands run through the engine: the
// general setter with its group expansion, the range moves, halving and
// doubling, growing and shrinking the track selection, the way back to the
// previous selection, and their refusals.

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/edit.hpp"
#include "cmd/edit_mode.hpp"
#include "cmd/edit_select.hpp"
#include "common/arith.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using engine::PreviousSelection;
using nlohmann::json;
using testing::run;
using testing::add_track;
using testing::audio;
using testing::base_session;
using Ids = std::vector<std::uint64_t>;

// An undoable edit that moves clip 1 by `by` and selects 7..8 on no track.
engine::CommandResult test_edit(Engine& e, const json& p) {
  // The lookup gives a track id, not a reference into the session, so the value can still be used
  // once session_mut() below has handed out the session for writing. The clip itself is found
  // again by id in that writable session.
  const auto found = e.session().find_clip_and_track(1);
  model::Session& s = e.session_mut();
  // Without a clip 1 the command still succeeds and changes only the selection. Without a `by`
  // parameter the move is 0, so clip 1 stays where it was.
  if (found)
    for (model::Clip& c : s.track_by_id_mut(found->first)->active()->clips)
      if (c.id == 1) c.start += p.value("by", std::int64_t{0});
  // The selection is part of the edit on purpose: the fixture starts at 40..60 on track B, so 7..8
  // with no tracks differs in both the range and the track list. A test can then see whether undo
  // brought back each of them and whether the old selection was remembered.
  s.edit.selection = {7, 8};
  s.edit.selected_tracks.clear();
  return json::object();
}

// One table for the tests below: the selection rows, the mode rows, then three commands that exist
// only here. It is a static filled by the lambda on first use, so later engines reuse the same
// rows instead of building them again.
const std::vector<engine::CommandSpec>& select_rows() {
  static const std::vector<engine::CommandSpec> r = [] {
    std::vector<engine::CommandSpec> all = cmd::edit_select_rows();
    for (engine::CommandSpec& m : cmd::edit_mode_rows()) all.push_back(std::move(m));
    // This row has to leave a step on the undo stack, since the undo and redo test works on the
    // step it makes. The two edit.select style families in the same table leave that stack empty.
    all.push_back(engine::make_spec(std::nullopt, "test.edit", "Test Edit", {}, "{}", {}, &test_edit, true, true));
    // Replaces the session, as opening or closing one does.
    all.push_back(engine::make_spec(
        std::nullopt, "test.close", "Close", {}, "{}", {},
        [](Engine& e, const json&) -> engine::CommandResult {
          // The new session goes in through set_session() rather than through session_mut(),
          // because replacing the session is what has to clear the previous selection. Its range
          // of 1..2 differs from what the test selected before, so a plain change of selection
          // would have left something to restore.
          model::Session next;
          next.edit.selection = {1, 2};
          e.set_session(std::move(next));
          return json::object();
        },
        true, false));
    // Changes the selection through a nested command, then fails.
    all.push_back(engine::make_spec(
        std::nullopt, "test.select_then_fail", "Fail", {}, "{}", {},
        [](Engine& e, const json&) -> engine::CommandResult {
          // The nested command has to succeed for the test to mean anything. If it is refused, the
          // error reads "inner", and the test, which expects "outer", fails instead of passing
          // without a selection change to roll back.
          if (!e.execute("edit.select", json{{"start", 5}, {"end", 9}}))
            return std::unexpected(engine::CommandError::failed("inner"));
          // By now the session holds 5..9 and the previous selection has been replaced by the
          // nested command. Failing at this point makes the engine put back both, not just the
          // session.
          return std::unexpected(engine::CommandError::failed("outer"));
        },
        true, true));
    return all;
  }();
  return r;
}

// Takes the session by value, so a caller that passes `f.s` keeps its own copy and can compare the
// engine's session with it afterwards.
Engine select_engine(model::Session s) { return Engine::with_commands(std::move(s), select_rows()); }

// The range as the commands report it. A JSON object compares by key, so the order in which `end`
// and `start` are written has no effect on the comparisons.
json range(std::int64_t start, std::int64_t end) { return json{{"end", end}, {"start", start}}; }

// Four tracks A, B, C, D (ids 50..53); an active edit group of C and A, an
// inactive one of B and D, a mix-only group of B and C. Clip 1 on A at
// 100..300, clip 2 on C at 1000..1500; source 1 exists.
struct Fixture {
  // Declaration order matters: members are initialised from top to bottom, `s` must exist before
  // add_track() writes to it, and the order of the four calls decides both the ids and the session
  // order. The refusal test also relies on the first added track having id 50.
  model::Session s = base_session();
  std::uint64_t a = add_track(s, {audio(1, 100, 200)}, model::TrackKind::Audio, "A");
  std::uint64_t b = add_track(s, {}, model::TrackKind::Audio, "B");
  std::uint64_t c = add_track(s, {audio(2, 1000, 500)}, model::TrackKind::Audio, "C");
  std::uint64_t d = add_track(s, {}, model::TrackKind::Audio, "D");

  // The groups are filled in the body because they need the track ids, which are known only once
  // the member initialisers have run.
  Fixture() {
    // The members are listed as C, A, the reverse of session order. A selection that grows through
    // this group must come out as A, C, which shows that the order is taken from the session and
    // not from the group.
    s.groups.push_back(model::Group{.id = 90, .members = {c, a}, .edit = true, .active = true});
    s.groups.push_back(model::Group{.id = 91, .members = {b, d}, .edit = true, .active = false});
    s.groups.push_back(model::Group{.id = 92, .members = {b, c}, .edit = false, .active = true});
    // Every list starts with something in it, so a test can tell a field that was kept from one
    // that was cleared. Track B belongs only to groups that must not expand, so selecting it
    // brings no other track along. Clip 9 is on none of the four tracks; it stays as long as a
    // command does not touch the clip list.
    s.edit.selection = {40, 60};
    s.edit.timeline_selection = {40, 60};
    s.edit.selected_tracks = {b};
    s.edit.selected_clips = {9};
    s.edit.selected_sources = {1};
  }
};

// ---------------------------------------------------------------------------
// The rows

TEST(EditSelectTable, RowsOfTheTable) {
  // `shortcut` is optional, so a row without a key is compared as nullopt and not as an empty
  // string. An empty `menu` means the row has no menu path.
  struct Row {
    std::string_view id;
    std::string_view label;
    std::optional<std::string_view> shortcut;
    std::vector<std::string_view> menu;
  };
  const std::vector<std::string_view> edit = {"Edit"};
  const std::vector<std::string_view> sel = {"Edit", "Selection"};
  const Row expected[] = {
      {"edit.undo", "Undo", "Cmd+Z", edit},
      {"edit.redo", "Redo", "Cmd+Shift+Z", edit},
      {"edit.restore_last_selection", "Restore Last Selection", "Cmd+Alt+Z", edit},
      {"edit.select_all", "Select All", "Cmd+A", edit},
      {"edit.select", "Set Edit Selection", std::nullopt, {}},
      {"edit.select_none", "Deselect All", std::nullopt, {}},
      {"edit.selection_to_timeline", "Change Timeline to Match Edit", "Alt+Shift+5", sel},
      {"edit.timeline_to_selection", "Change Edit to Match Timeline", "Alt+Shift+6", sel},
      {"edit.move_selection_left", "Move Edit Left", "Cmd+Alt+L", sel},
      {"edit.move_selection_right", "Move Edit Right", "Cmd+Alt+'", sel},
      {"edit.halve_selection", "Halve Edit", std::nullopt, sel},
      {"edit.double_selection", "Double Edit", std::nullopt, sel},
      {"edit.extend_selection_up", "Extend Edit Up", "Ctrl+Shift+P", sel},
      {"edit.extend_selection_down", "Extend Edit Down", "Ctrl+Shift+;", sel},
      {"edit.remove_selection_top", "Remove Edit from Top", std::nullopt, sel},
      {"edit.remove_selection_bottom", "Remove Edit from Bottom", std::nullopt, sel},
      {"edit.mode", "Edit Mode", "F1-F4, Alt+1-4, `", {}},
      {"edit.snap_to_grid", "Snap to Grid", "Shift+F4", {}},
      {"edit.shuffle_lock", "Shuffle Lock", std::nullopt, {}},
      {"edit.tool", "Edit Tool", "F5-F10", {}},
  };
  // The rows reach the first edit table, in its order.
  const std::vector<engine::CommandSpec> table = cmd::edit_specs();
  // Both lists are filtered to the ids in `expected` before they are compared, so the full table
  // may hold other commands between these without disturbing the check. What is compared is the
  // relative order.
  std::vector<std::string_view> order;
  for (const engine::CommandSpec& spec : table)
    if (std::ranges::any_of(expected, [&](const Row& r) { return r.id == spec.id; })) order.push_back(spec.id);
  // An id absent from both sources would be left out of both lists and they would still be equal.
  // The size check after the comparison is what catches that: the table must yield exactly as many
  // rows as are expected.
  std::vector<std::string_view> want;
  for (std::string_view id : cmd::edit_order())
    if (std::ranges::any_of(expected, [&](const Row& r) { return r.id == id; })) want.push_back(id);
  EXPECT_EQ(order, want);
  EXPECT_EQ(order.size(), std::size(expected));

  for (const Row& r : expected) {
    SCOPED_TRACE(r.id);
    // The row is looked up by id because the table holds its own order, not that of `expected`.
    // The assertion that follows stops the test before `it` is dereferenced when nothing was
    // found.
    const auto it = std::ranges::find_if(table, [&](const engine::CommandSpec& s) { return s.id == r.id; });
    ASSERT_NE(it, table.end());
    EXPECT_EQ(it->label, r.label);
    EXPECT_EQ(it->shortcut, r.shortcut);
    EXPECT_EQ(it->menu, r.menu);
    // These commands change the session's edit state and are journaled, yet make no undo step. The
    // tests below check the same from the other side by finding the undo stack empty after each
    // command.
    EXPECT_TRUE(it->journaled);
    EXPECT_FALSE(it->undoable);
    EXPECT_FALSE(it->view);
    if (r.id == "edit.select") {
      EXPECT_EQ(it->params,
                "{tracks?: [id|name], start?, end?, clips?: [id], sources?: [id] (Clip List files), exact?: bool "
                "(ignore edit groups)}");
    } else if (!r.id.starts_with("edit.mode") && r.id != "edit.snap_to_grid" && r.id != "edit.shuffle_lock" &&
               r.id != "edit.tool") {
      // The four mode rows are left out of this check, as they take parameters of their own. The
      // prefix "edit.mode" does not match "edit.move_selection_left", so the move rows are still
      // checked for an empty parameter list.
      EXPECT_EQ(it->params, "{}");
    }
  }
}

// ---------------------------------------------------------------------------
// The general setter

TEST(EditSelect, BuildsTheNewStateFromItsParameters) {
  // `params` and `tracks` are functions of the fixture, since the track ids they name exist only
  // once a Fixture has been built, and each case builds its own.
  struct Case {
    std::string_view name;
    std::function<json(const Fixture&)> params;
    model::Range selection;
    std::function<Ids(const Fixture&)> tracks;
    Ids clips;
    Ids sources;
  };
  // clang-format off
  const Case cases[] = {
      {"negative start raised to 0", [](const Fixture&) { return json{{"start", -500}, {"end", 1000}}; }, {0, 1000},
       [](const Fixture& f) { return Ids{f.b}; }, {}, {}},
      {"reversed range ordered", [](const Fixture&) { return json{{"start", 800}, {"end", 200}}; }, {200, 800},
       [](const Fixture& f) { return Ids{f.b}; }, {}, {}},
      {"start alone: insertion point", [](const Fixture&) { return json{{"start", 300}}; }, {300, 300},
       [](const Fixture& f) { return Ids{f.b}; }, {}, {}},
      {"end without start is ignored", [](const Fixture&) { return json{{"end", 300}}; }, {40, 60},
       [](const Fixture& f) { return Ids{f.b}; }, {9}, {1}},
      {"tracks only: range, clips and sources stay", [](const Fixture& f) { return json{{"tracks", {f.d}}}; },
       {40, 60}, [](const Fixture& f) { return Ids{f.d}; }, {9}, {1}},
      {"a group member brings the group in session order", [](const Fixture& f) { return json{{"track", f.c}}; },
       {40, 60}, [](const Fixture& f) { return Ids{f.a, f.c}; }, {9}, {1}},
      {"named tracks put in session order", [](const Fixture& f) { return json{{"tracks", {"D", f.c}}}; }, {40, 60},
       [](const Fixture& f) { return Ids{f.a, f.c, f.d}; }, {9}, {1}},
      {"exact keeps the list as given",
       [](const Fixture& f) { return json{{"tracks", {f.c, "B"}}, {"exact", true}}; }, {40, 60},
       [](const Fixture& f) { return Ids{f.c, f.b}; }, {9}, {1}},
      {"inactive and mix-only groups do not expand", [](const Fixture& f) { return json{{"tracks", {f.b}}}; },
       {40, 60}, [](const Fixture& f) { return Ids{f.b}; }, {9}, {1}},
      {"clips override tracks and range",
       [](const Fixture& f) {
         // Of the four entries only 2 and 1 name clips; "x" and 77 are dropped without an error.
         // The range is the span of both clips, 100..300 and 1000..1500, giving 100..1500, and the
         // tracks follow the order of the clips: C, then A. Track D and the range 5..6 have no
         // effect.
         return json{{"clips", {2, "x", 1, 77}}, {"tracks", {f.d}}, {"start", 5}, {"end", 6}};
       },
       {100, 1500}, [](const Fixture& f) { return Ids{f.c, f.a}; }, {2, 1}, {}},
      {"a clip listed again is selected once, at its first place",
       [](const Fixture&) { return json{{"clips", {2, 1, 2, 2, 1}}}; }, {100, 1500},
       [](const Fixture& f) { return Ids{f.c, f.a}; }, {2, 1}, {}},
      {"unknown clips alone keep tracks and range, and are not kept", [](const Fixture&) { return json{{"clips", {77}}}; }, {40, 60},
       [](const Fixture& f) { return Ids{f.b}; }, {}, {}},
      {"sources: the known ones once, clips emptied", [](const Fixture&) { return json{{"sources", {5, 1, 1}}}; },
       {40, 60},
       [](const Fixture& f) { return Ids{f.b}; }, {}, {1}},
      {"sources not an array count as absent", [](const Fixture&) { return json{{"sources", 1}}; }, {40, 60},
       [](const Fixture& f) { return Ids{f.b}; }, {9}, {1}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture per case keeps one case's selection out of the next. The engine works on a
    // copy, while `f` stays as the source of the track ids.
    Fixture f;
    Engine e = select_engine(f.s);
    const json r = run(e, "edit.select", c.params(f));
    const model::EditState& now = e.session().edit;
    EXPECT_EQ(now.selection, c.selection);
    // For the tracks "D" and C, the name resolves to D, C brings in A through the active edit
    // group, and session order makes A, C, D. With `exact` neither step happens: C and "B" stay as
    // C, B.
    EXPECT_EQ(now.selected_tracks, c.tracks(f));
    EXPECT_EQ(now.selected_clips, c.clips);
    EXPECT_EQ(now.selected_sources, c.sources);
    // The fixture starts both ranges at 40..60, so this also holds for the cases that leave the
    // range alone.
    EXPECT_EQ(now.timeline_selection, c.selection);  // linked
    // The reply reports the state that was stored, not the parameters that were sent: dropped clip
    // ids are absent from it, and tracks added by a group are present.
    EXPECT_EQ(r, (json{{"selection", range(c.selection.start, c.selection.end)},
                       {"tracks", c.tracks(f)},
                       {"clips", c.clips},
                       {"sources", c.sources}}));
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

// With the link off, the edit selection moves to 10..20 while the timeline selection keeps the
// 40..60 of the fixture.
TEST(EditSelect, TimelineFollowsOnlyWhenLinked) {
  Fixture f;
  f.s.edit.link_timeline_edit = false;
  Engine e = select_engine(f.s);
  run(e, "edit.select", json{{"start", 10}, {"end", 20}});
  EXPECT_EQ(e.session().edit.selection, (model::Range{10, 20}));
  EXPECT_EQ(e.session().edit.timeline_selection, (model::Range{40, 60}));
}

// Each parameter set describes the state the fixture already has: no fields at all, the selected
// track B given exactly, and a `sources` value that is not an array and so counts as absent.
TEST(EditSelect, WritesNothingWhenTheStateIsTheSame) {
  Fixture f;
  const json same[] = {
      json::object(), json{{"tracks", {f.b}}, {"exact", true}}, json{{"sources", 1}},  // not a list: no sources given
  };
  for (const json& p : same) {
    SCOPED_TRACE(p.dump());
    Engine e = select_engine(f.s);
    // The pointer is compared, not the contents. Writing an equal copy of the session would pass a
    // comparison by value but fail this one.
    const engine::SessionPtr before = e.session_ptr();
    const std::uint64_t generation = e.generation();
    const json r = run(e, "edit.select", p);
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_FALSE(e.maybe_dirty());
    // Remembering a selection that did not change would make the next restore swap it with itself
    // and lose the one the user could have gone back to.
    EXPECT_FALSE(e.previous_selection.has_value());
    EXPECT_EQ(r, (json{{"selection", range(40, 60)}, {"tracks", {f.b}}, {"clips", {9}}, {"sources", {1}}}));
    // Still a command the user ran.
    ASSERT_EQ(e.journal.size(), 1u);
    EXPECT_EQ(e.journal[0].id, "edit.select");
  }
}

// ---------------------------------------------------------------------------
// Whole-selection commands

TEST(EditSelect, AllNoneAndTheTimelineCopies) {
  Fixture f;
  f.s.tracks[1].mut().hidden = true;  // B
  // The timeline range differs from the edit selection of 40..60, so each of the two copy commands
  // shows in which direction it copies.
  f.s.edit.timeline_selection = {5, 6};
  {
    Engine e = select_engine(f.s);
    // The end is that of the last clip, clip 2 on C: 1000 + 500 = 1500. The count is 3 because the
    // hidden track B is passed over, and the selected clips and sources are not touched.
    EXPECT_EQ(run(e, "edit.select_all"), (json{{"end", 1500}, {"tracks", 3}}));
    EXPECT_EQ(e.session().edit.selection, (model::Range{0, 1500}));
    EXPECT_EQ(e.session().edit.selected_tracks, (Ids{f.a, f.c, f.d}));
    EXPECT_EQ(e.session().edit.selected_clips, (Ids{9}));
    EXPECT_EQ(e.session().edit.selected_sources, (Ids{1}));
  }
  {
    Engine e = select_engine(base_session());
    // A session without tracks is not refused: select_all succeeds and selects 0..0 on no track.
    EXPECT_EQ(run(e, "edit.select_all"), (json{{"end", 0}, {"tracks", 0}}));
  }
  {
    Engine e = select_engine(f.s);
    EXPECT_EQ(run(e, "edit.select_none"), json::object());
    const model::EditState& now = e.session().edit;
    // Deselecting collapses the range to its start, 40..60 to 40..40, rather than to 0, so the
    // insertion point survives while the three lists are emptied.
    EXPECT_EQ(now.selection, (model::Range{40, 40}));
    EXPECT_TRUE(now.selected_tracks.empty());
    EXPECT_TRUE(now.selected_clips.empty());
    EXPECT_TRUE(now.selected_sources.empty());
  }
  {
    Engine e = select_engine(f.s);
    EXPECT_EQ(run(e, "edit.selection_to_timeline"), json::object());
    EXPECT_EQ(e.session().edit.timeline_selection, (model::Range{40, 60}));
    // With the two ranges linked, this select moves both to 1..2. The next line then writes the
    // timeline range directly, past the command, so that they differ again and the copy back to
    // the edit selection has something to do.
    run(e, "edit.select", json{{"start", 1}, {"end", 2}});
    e.session_mut().edit.timeline_selection = {70, 90};
    EXPECT_EQ(run(e, "edit.timeline_to_selection"), json::object());
    EXPECT_EQ(e.session().edit.selection, (model::Range{70, 90}));
  }
}

TEST(EditSelect, MovesHalvesAndDoubles) {
  struct Case {
    std::string_view id;
    model::Range before;
    model::Range after;
  };
  // A move shifts the range by its own length, so 500..700 goes to 300..500. Halving rounds up, so
  // a length of 5 becomes 3 and a length of 1 stays 1. At the top the end stops at kI64Max instead
  // of overflowing: the range from kI64Max - 5 to kI64Max - 2 has length 3, its start moves to
  // kI64Max - 2, and its end would pass the limit by one, so the result is one sample shorter.
  const Case cases[] = {
      {"edit.move_selection_left", {100, 400}, {0, 300}},  // -200..100 shifted back to 0
      {"edit.move_selection_left", {500, 700}, {300, 500}},
      {"edit.move_selection_left", {50, 50}, {49, 49}},  // an insertion point moves one sample
      {"edit.move_selection_left", {0, 0}, {0, 0}},
      {"edit.move_selection_left", {10, 11}, {9, 10}},
      {"edit.move_selection_right", {100, 400}, {400, 700}},
      {"edit.move_selection_right", {0, 1}, {1, 2}},
      {"edit.move_selection_right", {kI64Max - 5, kI64Max - 2}, {kI64Max - 2, kI64Max}},
      {"edit.halve_selection", {0, 5}, {0, 3}},
      {"edit.halve_selection", {10, 11}, {10, 11}},
      {"edit.halve_selection", {10, 30}, {10, 20}},
      {"edit.halve_selection", {7, 7}, {7, 7}},
      {"edit.double_selection", {10, 20}, {10, 30}},
      {"edit.double_selection", {7, 7}, {7, 7}},
      {"edit.double_selection", {1, kI64Max / 2 + 10}, {1, kI64Max}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}..{}", c.id, c.before.start, c.before.end));
    model::Session s = base_session();
    // The range is all these commands need, so the session has no tracks here. Unlike extending or
    // removing tracks, they are not refused for that.
    s.edit.selection = c.before;
    Engine e = select_engine(s);
    EXPECT_EQ(run(e, c.id), (json{{"selection", range(c.after.start, c.after.end)}}));
    EXPECT_EQ(e.session().edit.selection, c.after);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

// ---------------------------------------------------------------------------
// Growing and shrinking the track selection

TEST(EditSelect, ExtendsAndRemovesTracks) {
  // H (50) hidden, F (51) a closed folder, M (52) inside F, A (53), E (54),
  // O (55) whose folder names no track.
  model::Session s = base_session();
  const std::uint64_t h = add_track(s, {}, model::TrackKind::Audio, "H");
  const std::uint64_t fo = add_track(s, {}, model::TrackKind::Audio, "F");
  const std::uint64_t m = add_track(s, {}, model::TrackKind::Audio, "M");
  const std::uint64_t a = add_track(s, {}, model::TrackKind::Audio, "A");
  const std::uint64_t e5 = add_track(s, {}, model::TrackKind::Audio, "E");
  const std::uint64_t o = add_track(s, {}, model::TrackKind::Audio, "O");
  // The four settings decide which tracks extending may land on. H is hidden and M sits in a
  // closed folder, so both are skipped; F itself is still shown although closed; O points to a
  // folder id that no track has and counts as shown.
  s.track_by_id_mut(h)->hidden = true;
  s.track_by_id_mut(fo)->folder_open = false;
  s.track_by_id_mut(m)->folder = fo;
  s.track_by_id_mut(o)->folder = 999;
  struct Case {
    std::string_view id;
    Ids before;
    Ids after;
  };
  // Extending starts from the outermost selected track in session order, not from the first in the
  // list: with E, A selected, up starts at A, skips M and finds F, which goes to the front; down
  // starts at E and appends O. Removing goes by place in the list instead: from A, F, E the top
  // removal takes A, although F is higher in the session.
  const Case cases[] = {
      {"edit.extend_selection_up", {}, {fo}},  // the first shown track
      {"edit.extend_selection_down", {}, {fo}},
      {"edit.extend_selection_up", {999}, {fo, 999}},  // a stale id counts as none
      {"edit.extend_selection_down", {999}, {999, fo}},
      {"edit.extend_selection_up", {h}, {h}},      // already the first track
      {"edit.extend_selection_up", {a}, {fo, a}},  // M inside the closed folder is skipped
      {"edit.extend_selection_down", {fo}, {fo, a}},
      {"edit.extend_selection_up", {fo}, {fo}},             // only the hidden track above
      {"edit.extend_selection_down", {e5, a}, {e5, a, o}},  // a folder naming no track is open
      {"edit.extend_selection_up", {e5, a}, {fo, e5, a}},
      {"edit.extend_selection_down", {o}, {o}},
      {"edit.remove_selection_top", {a, fo, e5}, {fo, e5}},
      {"edit.remove_selection_bottom", {a, fo, e5}, {a, fo}},
      {"edit.remove_selection_top", {}, {}},
      {"edit.remove_selection_bottom", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} [{}]", c.id, fmt::join(c.before, ",")));
    model::Session before = s;
    before.edit.selected_tracks = c.before;
    Engine e = select_engine(before);
    const json r = run(e, c.id);
    EXPECT_EQ(e.session().edit.selected_tracks, c.after);
    // Extending reports the resulting track list, also when nothing was added; removing answers
    // with an empty object.
    if (c.id.starts_with("edit.extend")) {
      EXPECT_EQ(r, (json{{"tracks", c.after}}));
    } else {
      EXPECT_EQ(r, json::object());
    }
  }
}

// ---------------------------------------------------------------------------
// The previous selection

TEST(EditSelect, RestoreSwapsWithTheSelectionItReplaces) {
  Fixture f;
  Engine e = select_engine(f.s);
  run(e, "edit.select", json{{"tracks", {f.b}}, {"start", 100}, {"end", 200}});
  run(e, "edit.select", json{{"tracks", {f.d}}, {"start", 300}, {"end", 400}});
  // The second select replaced 100..200 on B, so that is what comes back, and 300..400 on D takes
  // its place as the previous selection. Running the command twice therefore ends where it began.
  EXPECT_EQ(run(e, "edit.restore_last_selection"), (json{{"selection", range(100, 200)}}));
  EXPECT_EQ(e.session().edit.selected_tracks, (Ids{f.b}));
  EXPECT_EQ(run(e, "edit.restore_last_selection"), (json{{"selection", range(300, 400)}}));
  EXPECT_EQ(e.session().edit.selected_tracks, (Ids{f.d}));
  // Clips and sources are left alone; tracks that are gone are dropped.
  e.previous_selection = PreviousSelection{1, 2, {999, f.c, f.a}};
  // Track 999 is dropped, while C and A keep the order in which they were remembered; they are not
  // sorted into session order as edit.select would do.
  run(e, "edit.restore_last_selection");
  EXPECT_EQ(e.session().edit.selection, (model::Range{1, 2}));
  EXPECT_EQ(e.session().edit.selected_tracks, (Ids{f.c, f.a}));
  // The first select above gave a `start`, which emptied the clip list. Restoring a selection
  // brings back its range and tracks, not the clips that were selected with it.
  EXPECT_TRUE(e.session().edit.selected_clips.empty());
  EXPECT_TRUE(e.undo_stack().empty());
}

TEST(EditSelect, UndoAndRedoRestoreTheSelectionAndRememberTheOld) {
  Fixture f;
  Engine e = select_engine(f.s);
  run(e, "test.edit", json{{"by", 1000}});
  // The edit replaced 40..60 on B, so that is the selection now remembered, although the command
  // changed it by writing to the session and not through edit.select.
  ASSERT_EQ(e.previous_selection, (PreviousSelection{40, 60, {f.b}}));
  EXPECT_EQ(run(e, "edit.undo"), (json{{"undone", true}}));
  EXPECT_EQ(e.session(), f.s);
  // Undo changes the selection too, from 7..8 on no track back to 40..60 on B, so the one it
  // replaced becomes the previous selection.
  EXPECT_EQ(e.previous_selection, (PreviousSelection{7, 8, {}}));
  EXPECT_TRUE(e.undo_stack().empty());
  ASSERT_EQ(e.redo_stack().size(), 1u);
  EXPECT_EQ(run(e, "edit.redo"), (json{{"redone", true}}));
  EXPECT_EQ(e.session().edit.selection, (model::Range{7, 8}));
  // Redo brings the clip back to 100 + 1000 = 1100, along with the selection the edit had made.
  EXPECT_EQ(testing::clip_at(e.session(), f.a, 0).start, 1100);
  EXPECT_EQ(e.undo_stack().size(), 1u);
  EXPECT_TRUE(e.redo_stack().empty());
  // Named targets skip the check; an empty stack then changes nothing.
  ASSERT_TRUE(e.undo());
  const engine::SessionPtr now = e.session_ptr();
  // Without parameters an empty undo stack refuses the command with "nothing to undo". With a
  // parameter that check is passed over, and the command succeeds, reports false and leaves the
  // session pointer as it was.
  EXPECT_EQ(run(e, "edit.undo", json{{"track", f.a}}), (json{{"undone", false}}));
  EXPECT_EQ(e.session_ptr(), now);
  ASSERT_TRUE(e.redo());
  EXPECT_EQ(run(e, "edit.redo", json{{"track", f.a}}), (json{{"redone", false}}));
}

TEST(EditSelect, ReplacingTheSessionForgetsThePreviousSelection) {
  Fixture f;
  Engine e = select_engine(f.s);
  run(e, "edit.select", json{{"start", 100}, {"end", 200}});
  // Shows that there was something to forget; without this, the check after the close could pass
  // on an engine that had not remembered anything.
  ASSERT_TRUE(e.previous_selection.has_value());
  run(e, "test.close");
  EXPECT_FALSE(e.previous_selection.has_value());
  // Calls execute() directly, because the shared `run` helper records a failure when a command is
  // refused. With no parameters the refusal comes from the availability check, hence "is not
  // available".
  auto r = e.execute("edit.restore_last_selection", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`edit.restore_last_selection` is not available: no previous selection to restore");
}

TEST(EditSelect, AFailedCommandPutsBackThePreviousSelection) {
  Fixture f;
  Engine e = select_engine(f.s);
  // Set by hand to a value neither the fixture nor the nested select would produce. The nested
  // select replaces it with 40..60 on B, so finding 1..2 on A afterwards proves that it was put
  // back.
  e.previous_selection = PreviousSelection{1, 2, {f.a}};
  auto r = e.execute("test.select_then_fail", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "outer");
  EXPECT_EQ(e.session(), f.s);
  EXPECT_EQ(e.previous_selection, (PreviousSelection{1, 2, {f.a}}));
}

// ---------------------------------------------------------------------------
// Refusals

TEST(EditSelect, RefusalsChangeNothing) {
  const std::string_view kNotAvailable = "`{}` is not available: {}";
  const std::string_view kBad = "bad parameters for `{}`: {}";
  const std::string_view kMode = "mode must be shuffle|slip|spot|grid|relative_grid";
  const std::string_view kLeave = "leave Shuffle mode before locking it";
  using model::EditMode;
  // The refusals come in two shapes. A command run without parameters meets its availability check
  // first and "is not available"; given a parameter, it gets past that and reports "bad
  // parameters". The two restore cases show the same reason in both shapes.
  const auto unavailable = [&](std::string_view id, std::string_view why) {
    return fmt::format(fmt::runtime(kNotAvailable), id, why);
  };
  const auto bad = [&](std::string_view id, std::string_view why) { return fmt::format(fmt::runtime(kBad), id, why); };
  // The last three fields have defaults, so a case names them only when its refusal depends on the
  // session: no tracks, a particular edit mode, or Shuffle being locked.
  struct Case {
    std::string_view id;
    json params;
    std::string message;
    bool no_tracks = false;
    EditMode mode = EditMode::Slip;
    bool shuffle_locked = false;
  };
  // A list is refused as a whole when one entry is unknown: track 50 exists, but 50 with 999
  // selects nothing. "Shuffle" with a capital gets past the check of mode names and is refused for
  // the lock, while "relative" fails that check.
  const std::vector<Case> cases = {
      {"edit.undo", json::object(), unavailable("edit.undo", "nothing to undo")},
      {"edit.redo", json::object(), unavailable("edit.redo", "nothing to redo")},
      {"edit.restore_last_selection", json::object(),
       unavailable("edit.restore_last_selection", "no previous selection to restore")},
      {"edit.restore_last_selection", json{{"start", 0}},
       bad("edit.restore_last_selection", "no previous selection to restore")},
      {"edit.extend_selection_up", json::object(), unavailable("edit.extend_selection_up", "the session has no tracks"),
       true},
      {"edit.extend_selection_down", json::object(),
       unavailable("edit.extend_selection_down", "the session has no tracks"), true},
      {"edit.remove_selection_top", json::object(),
       unavailable("edit.remove_selection_top", "the session has no tracks"), true},
      {"edit.remove_selection_bottom", json::object(),
       unavailable("edit.remove_selection_bottom", "the session has no tracks"), true},
      {"edit.select", json{{"tracks", {50, 999}}}, bad("edit.select", "unknown track 999")},
      {"edit.select", json{{"tracks", {"nope"}}}, bad("edit.select", "unknown track \"nope\"")},
      {"edit.select", json{{"track", "nope"}}, bad("edit.select", "no track named `nope`")},
      {"edit.select", json{{"track", true}}, bad("edit.select", "`track` must be a track id or name")},
      {"edit.select", json{{"tracks", 5}}, bad("edit.select", "`tracks` must be an array of track ids or names")},
      {"edit.select", json{{"start", true}},
       bad("edit.select", "`start` must be samples, {seconds}, or a time string")},
      {"edit.select", json{{"start", 0}, {"end", json::array()}},
       bad("edit.select", "`end` must be samples, {seconds}, or a time string")},
      {"edit.select", json{{"start", "xyz"}}, bad("edit.select", "cannot parse position `xyz`")},
      {"edit.mode", json::object(), bad("edit.mode", kMode)},
      {"edit.mode", json{{"mode", 3}}, bad("edit.mode", kMode)},
      {"edit.mode", json{{"mode", "relative"}}, bad("edit.mode", kMode)},
      {"edit.mode", json{{"mode", "Shuffle"}}, bad("edit.mode", "Shuffle is locked"), false, EditMode::Slip, true},
      {"edit.snap_to_grid", json::object(), bad("edit.snap_to_grid", "Grid mode always snaps"), false, EditMode::Grid},
      {"edit.snap_to_grid", json{{"value", false}}, bad("edit.snap_to_grid", "Grid mode always snaps"), false,
       EditMode::GridRelative},
      {"edit.shuffle_lock", json::object(), bad("edit.shuffle_lock", kLeave), false, EditMode::Shuffle},
      {"edit.shuffle_lock", json{{"value", true}}, bad("edit.shuffle_lock", kLeave), false, EditMode::Shuffle},
      {"edit.shuffle_lock", json{{"value", "false"}}, bad("edit.shuffle_lock", kLeave), false, EditMode::Shuffle},
      {"edit.tool", json{{"tool", "brush"}}, bad("edit.tool", "unknown tool")},
      {"edit.tool", json::object(), bad("edit.tool", "unknown tool")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}", c.id, c.params.dump()));
    model::Session s = base_session();
    if (!c.no_tracks) add_track(s, {audio(1, 0, 100)}, model::TrackKind::Audio, "A");
    s.edit.edit_mode = c.mode;
    // The lock is stored among the session's flags under the id of the command that sets it.
    if (c.shuffle_locked) s.edit.flags.emplace("edit.shuffle_lock");
    Engine e = select_engine(s);
    // The clipboard gets contents that no command here would produce, so the comparison at the end
    // notices both a clipboard that was cleared and one that was overwritten.
    engine::Clipboard clip;
    clip.length = 77;
    clip.clips.push_back({audio(3, 0, 10)});
    e.clipboard = clip;
    const engine::SessionPtr before = e.session_ptr();
    const std::uint64_t generation = e.generation();
    auto r = e.execute(c.id, c.params);
    // Stops the case here when the command succeeded, since error() may only be read from a result
    // that holds one.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session_ptr(), before);
    EXPECT_EQ(e.generation(), generation);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_TRUE(e.redo_stack().empty());
    EXPECT_EQ(*e.clipboard, clip);
    // A refused command leaves no journal entry, whereas one that runs and changes nothing is
    // journaled, as the test of the unchanged state shows.
    EXPECT_TRUE(e.journal.empty());
    EXPECT_FALSE(e.previous_selection.has_value());
  }
}

}  // namespace
}  // namespace dravelin::edit
