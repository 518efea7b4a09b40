// A session built only by track, group and mixer commands: the settings
// land where they should, the whole history undoes back to the empty
// session and redoes to the built one, and replaying the journal on a fresh
// engine gives the same session.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using nlohmann::json;

// One command and its parameters, passed to `Engine::execute` as they are.
struct Step {
  std::string command;
  json params;
};

// The order matters: later steps address tracks and the group by names that earlier ones produce.
// Two tracks named "Gtr" become "Gtr" and "Gtr 1", and the unnamed instrument track becomes "Inst
// 1". A step added here must change the session and be undoable, because the tests below compare
// history and journal with the number of steps.
const std::vector<Step>& script() {
  static const std::vector<Step> steps = {
      {"track.new", {{"count", 2}, {"name", "Gtr"}, {"format", "stereo"}}},
      {"track.new", {{"kind", "aux"}, {"name", "Verb"}}},
      {"track.new", {{"kind", "folder"}, {"name", "Drums"}}},
      {"track.new", {{"kind", "instrument"}, {"instrument", "drum_synth"}}},
      {"track.new", {{"kind", "master"}}},
      {"track.group", {{"tracks", {"Gtr", "Gtr 1"}}, {"name", "Guitars"}}},
      {"mix.volume", {{"track", "Gtr"}, {"db", -6}}},
      {"mix.pan", {{"track", "Gtr"}, {"index", 1}, {"pan", 0.25}}},
      {"mix.mute", {{"track", "Verb"}, {"value", true}}},
      {"mix.solo", {{"track", "Gtr 1"}}},
      {"mix.trim", {{"track", "Drums"}, {"db", 3}}},
      {"mix.automation_mode", {{"tracks", {"Inst 1"}}, {"mode", "write"}}},
      {"mix.record_arm", {{"track", "Gtr"}}},
      {"track.set_record_to_input_only", json::object()},
      {"track.hide", {{"track", "Verb"}}},
      {"track.group_toggle", {{"group", "Guitars"}}},
      {"mix.volume", {{"track", "Gtr"}, {"delta_db", -2}}},
      {"track.create_click", json::object()},
  };
  return steps;
}

// A fatal assertion leaves only this helper, not the test that called it, so after a failed step
// the caller goes on with a partly built session.
void run_script(Engine& e) {
  for (const Step& step : script()) {
    auto r = e.execute(step.command, step.params);
    ASSERT_TRUE(r.has_value()) << step.command << " " << step.params.dump() << ": " << r.error().display();
  }
}

TEST(SessionByCommands, SettingsLandOnTheirTracks) {
  Engine e;
  run_script(e);
  const model::Session& s = e.session();
  std::vector<std::string> names;
  for (const auto& t : s.tracks) names.push_back(t->name);
  // Click is made last but stands before the master track, which stays at the end.
  EXPECT_EQ(names, (std::vector<std::string>{"Gtr", "Gtr 1", "Verb", "Drums", "Inst 1", "Click", "Master 1"}));

  const model::Track& gtr = *s.track_by_name("Gtr");
  const model::Track& gtr1 = *s.track_by_name("Gtr 1");
  const model::Track& verb = *s.track_by_name("Verb");
  const model::Track& drums = *s.track_by_name("Drums");
  const model::Track& inst = *s.track_by_name("Inst 1");

  // The group linked the first volume change and the solo, not the last change.
  EXPECT_FLOAT_EQ(gtr.mixer.volume_db, -8);
  // While the group is active, -6 dB on Gtr reaches Gtr 1 too. After `track.group_toggle` switches
  // it off, the change by -2 moves Gtr alone, to -8.
  EXPECT_FLOAT_EQ(gtr1.mixer.volume_db, -6);
  EXPECT_EQ(gtr.mixer.pan, (std::vector<float>{-1.0f, 0.25f}));
  // Pan is not linked by the group, and on Gtr only the value at index 1 was changed.
  EXPECT_EQ(gtr1.mixer.pan, (std::vector<float>{-1.0f, 1.0f}));
  EXPECT_TRUE(gtr.mixer.solo && gtr1.mixer.solo);
  // Arming named Gtr only; the group carried it to Gtr 1.
  EXPECT_TRUE(gtr.mixer.record_arm && gtr1.mixer.record_arm);
  EXPECT_TRUE(gtr.mixer.input_monitor && gtr1.mixer.input_monitor);
  EXPECT_FALSE(verb.mixer.input_monitor);
  EXPECT_TRUE(verb.mixer.mute);
  EXPECT_TRUE(verb.hidden);
  EXPECT_FLOAT_EQ(drums.mixer.trim_db, 3);
  ASSERT_EQ(s.busses.size(), 1u);
  EXPECT_EQ(s.busses[0].name, "Drums Bus");
  // The folder track brought its own bus, the only one in the session, and takes its input from
  // it.
  EXPECT_EQ(drums.mixer.input, model::Route(model::route::Bus{s.busses[0].id}));
  EXPECT_EQ(inst.mixer.automation_mode, model::AutomationMode::Write);
  ASSERT_TRUE(inst.instrument.has_value());
  EXPECT_EQ(inst.instrument->plugin, "drum_synth");
  ASSERT_EQ(s.groups.size(), 1u);
  EXPECT_EQ(s.groups[0].name, "Guitars");
  EXPECT_EQ(s.groups[0].members, (std::vector<std::uint64_t>{gtr.id, gtr1.id}));
  EXPECT_FALSE(s.groups[0].active);
  EXPECT_TRUE(s.edit.click);
}

TEST(SessionByCommands, UndoAndRedoWalkTheWholeHistory) {
  Engine e;
  const model::Session empty = e.session();
  run_script(e);
  const model::Session built = e.session();
  // Every step of the script is undoable and changed the session.
  ASSERT_EQ(e.undo_stack().size(), script().size());
  // Collects the session after each undo, newest state first, so the last entry is the empty
  // session.
  std::vector<model::Session> seen;
  while (e.undo()) seen.push_back(e.session());
  EXPECT_EQ(e.session(), empty);
  ASSERT_EQ(seen.size(), script().size());
  // Neighbouring entries must differ, which shows that each of these undos took something back.
  for (std::size_t i = 1; i < seen.size(); ++i) EXPECT_NE(seen[i - 1], seen[i]) << "undo " << i;
  // The condition does the work: redo runs until there is nothing left to redo.
  while (e.redo()) {
  }
  EXPECT_EQ(e.session(), built);
}

TEST(SessionByCommands, TheJournalReplaysToTheSameSession) {
  Engine e;
  run_script(e);
  ASSERT_EQ(e.journal.size(), script().size());
  // Groups and routes store identifiers, so the sessions can only be equal if the second engine
  // hands out the same ones in the same order.
  Engine replay;
  for (const engine::JournalEntry& entry : e.journal) {
    auto r = replay.execute(entry.id, entry.params);
    ASSERT_TRUE(r.has_value()) << entry.id << ": " << r.error().display();
  }
  EXPECT_EQ(replay.session(), e.session());
}

}  // namespace
}  // namespace dravelin::cmd
