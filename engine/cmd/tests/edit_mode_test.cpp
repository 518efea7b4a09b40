// The edit mode, tool, snap-to-grid and shuffle-lock commands run through the
// engine, and how undo and redo keep the mode and its switches. Their
// refusals are in the selection commands' refusal table.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/edit_mode.hpp"
#include "cmd/edit_select.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "engine/value_names.hpp"

namespace dravelin::edit {
namespace {

using engine::Engine;
using model::EditMode;
using model::Tool;
using nlohmann::json;
using testing::run;
using testing::add_track;
using testing::audio;
using testing::base_session;

// These strings do double duty: they name the flags stored in the edit state, and the snap and
// lock ones are also the command ids and the "flag" value in those commands' results.
constexpr std::string_view kSnap = "edit.snap_to_grid";
constexpr std::string_view kRelative = "edit.relative_grid";
constexpr std::string_view kLock = "edit.shuffle_lock";

// An undoable edit: moves clip 1 by 10 samples.
engine::CommandResult nudge_clip(Engine& e, const json&) {
  // The lookup returns the track id first, and the clip is then found again through the mutable
  // session, in the active playlist. The start goes from 0 to 10, which is how the undo test tells
  // the two states apart.
  const auto found = e.session().find_clip_and_track(1);
  model::Session& s = e.session_mut();
  if (found)
    for (model::Clip& c : s.track_by_id_mut(found->first)->active()->clips)
      if (c.id == 1) c.start += 10;
  return json::object();
}

// The table is built once, on the first call, and the same rows serve every engine in these tests.
// The nudge is added because the undo test needs a command that leaves an undo step, which the
// mode, tool, snap and lock commands do not.
const std::vector<engine::CommandSpec>& mode_rows() {
  static const std::vector<engine::CommandSpec> r = [] {
    std::vector<engine::CommandSpec> all = cmd::edit_mode_rows();
    for (engine::CommandSpec& s : cmd::edit_select_rows()) all.push_back(std::move(s));
    all.push_back(engine::make_spec(std::nullopt, "test.nudge", "Nudge", {}, "{}", {}, &nudge_clip, true, true));
    return all;
  }();
  return r;
}

// Takes the session by value, so a caller can keep its own copy as the starting state.
Engine mode_engine(model::Session s) { return Engine::with_commands(std::move(s), mode_rows()); }

// The three switches as (snap, relative grid, shuffle lock).
struct Switches {
  // With false as the default, a case names just the switches that are on, and {} means all three
  // are off. The defaulted comparison then also catches a switch that came on unexpectedly.
  bool snap = false;
  bool relative = false;
  bool lock = false;
  bool operator==(const Switches&) const = default;
};

// A switch is on when its flag is present in the edit state; there is no stored false.
Switches switches(const model::EditState& edit) { return {edit.flag(kSnap), edit.flag(kRelative), edit.flag(kLock)}; }

// Writes mode and flags straight into the session instead of running commands, so a case can start
// from combinations such as Shuffle with the lock on. The undo test later looks this track up by
// id 50, so it must stay the first one added to the base session.
model::Session session_in(EditMode mode, Switches on) {
  model::Session s = base_session();
  add_track(s, {audio(1, 0, 100)}, model::TrackKind::Audio, "A");
  s.edit.edit_mode = mode;
  if (on.snap) s.edit.flags.emplace(kSnap);
  if (on.relative) s.edit.flags.emplace(kRelative);
  if (on.lock) s.edit.flags.emplace(kLock);
  return s;
}

// Mode names are matched without regard to case and have aliases, such as "absolute_grid" for
// Grid, but the result uses one fixed spelling. Leaving snap_to_grid out, or passing the number 1,
// counts as false and clears the switch. The grid modes hold snap off even when true is passed.
// The relative switch follows the choice between the two grid modes and is left as it was by slip.
TEST(EditMode, ModesAndTheirSwitches) {
  struct Case {
    std::string_view name;
    EditMode mode_before;
    Switches before;
    std::string_view id;
    json params;
    json result;
    EditMode mode_after;
    Switches after;
  };
  // clang-format off
  const Case cases[] = {
      {"capital letters", EditMode::Slip, {}, "edit.mode", {{"mode", "GRID"}},
       {{"mode", "Grid"}, {"snap_to_grid", false}}, EditMode::Grid, {}},
      {"grid clears the relative switch", EditMode::GridRelative, {.relative = true}, "edit.mode",
       {{"mode", "absolute_grid"}}, {{"mode", "Grid"}, {"snap_to_grid", false}}, EditMode::Grid, {}},
      {"relative grid sets it", EditMode::Slip, {}, "edit.mode", {{"mode", "Rel_Grid"}},
       {{"mode", "GridRelative"}, {"snap_to_grid", false}}, EditMode::GridRelative, {.relative = true}},
      {"a free mode leaves it", EditMode::GridRelative, {.relative = true}, "edit.mode", {{"mode", "slip"}},
       {{"mode", "Slip"}, {"snap_to_grid", false}}, EditMode::Slip, {.relative = true}},
      {"spot without snap turns snapping off", EditMode::Slip, {.snap = true}, "edit.mode", {{"mode", "spot"}},
       {{"mode", "Spot"}, {"snap_to_grid", false}}, EditMode::Spot, {}},
      {"slip with snap", EditMode::Grid, {}, "edit.mode", {{"mode", "slip"}, {"snap_to_grid", true}},
       {{"mode", "Slip"}, {"snap_to_grid", true}}, EditMode::Slip, {.snap = true}},
      {"snap in a grid mode is not kept", EditMode::Slip, {.snap = true}, "edit.mode",
       {{"mode", "grid"}, {"snap_to_grid", true}}, {{"mode", "Grid"}, {"snap_to_grid", false}}, EditMode::Grid, {}},
      {"snap that is no boolean", EditMode::Slip, {}, "edit.mode", {{"mode", "shuffle"}, {"snap_to_grid", 1}},
       {{"mode", "Shuffle"}, {"snap_to_grid", false}}, EditMode::Shuffle, {}},
      {"snap toggles on", EditMode::Slip, {}, "edit.snap_to_grid", json::object(),
       {{"flag", kSnap}, {"value", true}}, EditMode::Slip, {.snap = true}},
      {"snap toggles off", EditMode::Spot, {.snap = true}, "edit.snap_to_grid", json::object(),
       {{"flag", kSnap}, {"value", false}}, EditMode::Spot, {}},
      {"snap set", EditMode::Shuffle, {.snap = true}, "edit.snap_to_grid", {{"value", true}},
       {{"flag", kSnap}, {"value", true}}, EditMode::Shuffle, {.snap = true}},
      {"lock toggles outside Shuffle", EditMode::Slip, {}, "edit.shuffle_lock", json::object(),
       {{"flag", kLock}, {"value", true}}, EditMode::Slip, {.lock = true}},
      {"unlock in Shuffle", EditMode::Shuffle, {.lock = true}, "edit.shuffle_lock", {{"value", false}},
       {{"flag", kLock}, {"value", false}}, EditMode::Shuffle, {}},
      {"unlock in Shuffle when not locked", EditMode::Shuffle, {}, "edit.shuffle_lock", {{"value", false}},
       {{"flag", kLock}, {"value", false}}, EditMode::Shuffle, {}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own engine, so the journal size of 1 below counts this command alone.
    Engine e = mode_engine(session_in(c.mode_before, c.before));
    EXPECT_EQ(run(e, c.id, c.params), c.result);
    EXPECT_EQ(e.session().edit.edit_mode, c.mode_after);
    EXPECT_EQ(switches(e.session().edit), c.after);
    // These commands are journaled yet leave no undo step, so undo never steps through mode
    // changes.
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_EQ(e.journal.size(), 1u);
  }
}

TEST(EditMode, UnlockingLetsShuffleBeChosen) {
  Engine e = mode_engine(session_in(EditMode::Slip, {.lock = true}));
  // The refusal comes first to show that the lock is what blocks Shuffle. The same engine must
  // then accept the identical command once the lock is off.
  ASSERT_FALSE(e.execute("edit.mode", json{{"mode", "shuffle"}}).has_value());
  EXPECT_EQ(run(e, "edit.shuffle_lock", json{{"value", false}}), (json{{"flag", kLock}, {"value", false}}));
  EXPECT_EQ(run(e, "edit.mode", json{{"mode", "shuffle"}}), (json{{"mode", "Shuffle"}, {"snap_to_grid", false}}));
}

TEST(EditMode, Tools) {
  const std::pair<std::string_view, Tool> cases[] = {
      {"PeNcIl", Tool::Pencil},   {"zoom", Tool::Zoom},         {"Trim", Tool::Trim},   {"selector", Tool::Selector},
      {"GRABBER", Tool::Grabber}, {"scrubber", Tool::Scrubber}, {"smart", Tool::Smart},
  };
  for (const auto& [text, tool] : cases) {
    SCOPED_TRACE(text);
    model::Session s = session_in(EditMode::Slip, {});
    // Starts from a tool other than the one requested, so a command that did nothing would fail
    // the check. Smart is the usual start, and Zoom stands in when Smart itself is requested.
    s.edit.tool = tool == Tool::Smart ? Tool::Zoom : Tool::Smart;
    Engine e = mode_engine(s);
    const json r = run(e, "edit.tool", json{{"tool", text}});
    EXPECT_EQ(e.session().edit.tool, tool);
    EXPECT_EQ(r, (json{{"tool", engine::tool_name(tool)}}));
  }
  Engine e = mode_engine(session_in(EditMode::Slip, {}));
  // Spells the name out, because the loop compares against tool_name() and would not notice if
  // that function returned a wrong name.
  EXPECT_EQ(run(e, "edit.tool", json{{"tool", "smart"}}), (json{{"tool", "Smart"}}));
}

// Undo and redo keep the mode and the three switches as they are now, and
// bring back everything else (the tool included).
TEST(EditMode, UndoAndRedoKeepTheModeAndSwitches) {
  struct Case {
    std::string_view name;
    EditMode mode_before;
    Switches before;
    std::string_view id;
    json params;
  };
  // clang-format off
  const Case cases[] = {
      {"mode", EditMode::Slip, {}, "edit.mode", {{"mode", "shuffle"}}},
      {"relative grid", EditMode::Grid, {}, "edit.mode", {{"mode", "relative_grid"}}},
      {"free mode with snap", EditMode::GridRelative, {.relative = true}, "edit.mode",
       {{"mode", "spot"}, {"snap_to_grid", true}}},
      {"snap off", EditMode::Slip, {.snap = true}, "edit.snap_to_grid", json::object()},
      {"lock", EditMode::Spot, {}, "edit.shuffle_lock", json::object()},
      {"unlock", EditMode::Shuffle, {.lock = true}, "edit.shuffle_lock", {{"value", false}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const model::Session start = session_in(c.mode_before, c.before);
    Engine e = mode_engine(start);
    // The order matters. The nudge takes its snapshot while the tool is still Smart and the mode
    // is the starting one, and the tool and mode commands come after it. Undo therefore has older
    // values for both and must bring back the tool but not the mode.
    run(e, "test.nudge");
    run(e, "edit.tool", json{{"tool", "pencil"}});
    run(e, c.id, c.params);
    // The expected mode and switches are read after the command has run, so the checks below
    // compare against the live state and not against the snapshot.
    const EditMode mode = e.session().edit.edit_mode;
    const Switches now = switches(e.session().edit);
    ASSERT_EQ(e.undo_stack().size(), 1u);  // only the edit left a step

    EXPECT_EQ(run(e, "edit.undo"), (json{{"undone", true}}));
    EXPECT_EQ(testing::clip_at(e.session(), 50, 0).start, 0);
    EXPECT_EQ(e.session().edit.edit_mode, mode);
    EXPECT_EQ(switches(e.session().edit), now);
    EXPECT_EQ(e.session().edit.tool, Tool::Smart);
    EXPECT_TRUE(e.session().edit.flag("view.clip.name"));  // other flags as in the snapshot

    // The switches may change again before the redo; it keeps them too.
    const bool free = mode == EditMode::Shuffle || mode == EditMode::Slip || mode == EditMode::Spot;
    // Skipped in the grid modes, where snap is held off. Flipping it here makes the current value
    // differ from both the undo and the redo state, so redo can pass only by keeping the current
    // one.
    if (free) run(e, "edit.snap_to_grid", json{{"value", !now.snap}});
    EXPECT_EQ(run(e, "edit.redo"), (json{{"redone", true}}));
    EXPECT_EQ(testing::clip_at(e.session(), 50, 0).start, 10);
    EXPECT_EQ(e.session().edit.edit_mode, mode);
    // In the "free mode with snap" case snap was true, is switched to false before the redo and
    // must still be false afterwards, while the relative switch stays on throughout.
    EXPECT_EQ(switches(e.session().edit), (Switches{free ? !now.snap : now.snap, now.relative, now.lock}));
    // Pencil was chosen after the nudge, yet redo brings it back: redo returns to the session as
    // it stood when undo ran, not to the state right after the nudge.
    EXPECT_EQ(e.session().edit.tool, Tool::Pencil);
  }
}

}  // namespace
}  // namespace dravelin::edit
