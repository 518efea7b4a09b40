// Clip-effect settings and their bypass run through the engine, and the
// comparison of clip contents that the loop commands rely on.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "cmd/clip_effects.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace {

using engine::Engine;
using nlohmann::json;
using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::midi;
using edit::testing::note;
using edit::testing::run;

// Clip-effect commands run by name on small sessions, and the tests compare the reply, the stored
// state and the result of an undo. Settings live in the flat map `edit.values` under keys like
// `clip_fx.10.gain`, and a bypassed clip is an entry like `clip_fx.bypass.11` in the set
// `edit.flags`. `two_clips` supplies the session with its selection, which the commands use when
// no `clips` are given. The comparison of contents needs no engine: it is called directly on pairs
// of clips.
model::Clip video(std::uint64_t id, std::int64_t length, std::uint64_t source, std::int64_t offset) {
  model::Clip c = audio(id, 0, length);
  c.content = model::content::Video{source, offset};
  return c;
}

// Takes the clip by value, so a table row can wrap a freshly built clip and get back a tagged
// copy.
model::Clip with_loop(model::Clip c, std::uint64_t loop) {
  c.loop_id = loop;
  return c;
}

// Position, name and fades do not count as content; length, kind of content, source, notes and
// controllers do. Two clips that share a loop id may differ in offset, but not in length.
TEST(ClipSameContent, Cases) {
  model::Clip moved = audio(2, 5000, 100, 40);
  moved.name = "other";
  moved.fade_in.len = 30;
  model::Clip ctrl_a = midi(1, 0, 100, {note(0, 10)});
  model::Clip ctrl_b = ctrl_a;
  // ctrl_b is a copy of ctrl_a, so this one controller event is the only difference between them
  // and the notes still match.
  std::get<model::content::Midi>(ctrl_b.content).sequence.ctrls.push_back(model::CtrlEvent{});
  model::Clip loud = midi(2, 0, 100, {note(0, 10)});
  std::get<model::content::Midi>(loud.content).sequence.notes[0].velocity = 127;

  struct Case {
    const char* what;
    model::Clip a, b;
    bool same;
  };
  const Case cases[] = {
      {"copy elsewhere, renamed, faded", audio(1, 0, 100, 40), moved, true},
      {"other offset", audio(1, 0, 100, 40), audio(2, 100, 100, 140), false},
      {"other offset, same loop", with_loop(audio(1, 0, 100, 40), 9), with_loop(audio(2, 100, 100, 140), 9), true},
      {"other offset, other loop", with_loop(audio(1, 0, 100, 40), 9), with_loop(audio(2, 100, 100, 140), 8), false},
      {"other offset, one loop", with_loop(audio(1, 0, 100, 40), 9), audio(2, 100, 100, 140), false},
      {"same loop, other length", with_loop(audio(1, 0, 100), 9), with_loop(audio(2, 0, 101), 9), false},
      {"other length", audio(1, 0, 100), audio(2, 0, 101), false},
      {"other source", audio(1, 0, 100, 0, 1), audio(2, 0, 100, 0, 2), false},
      {"audio and video", audio(1, 0, 100, 0, 1), video(2, 100, 1, 0), false},
      {"video copies", video(1, 100, 3, 7), video(2, 100, 3, 7), true},
      {"video offsets", video(1, 100, 3, 7), video(2, 100, 3, 8), false},
      {"equal notes", midi(1, 0, 100, {note(0, 10)}), midi(2, 500, 100, {note(0, 10)}), true},
      {"other velocity", midi(1, 0, 100, {note(0, 10)}), loud, false},
      {"other controllers", ctrl_a, ctrl_b, false},
      {"midi and audio", midi(1, 0, 100), audio(2, 0, 100), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_content(c.a, c.b), c.same) << c.what;
    // The order of the arguments must not matter, which the rows with a loop id on one side only
    // would reveal.
    EXPECT_EQ(same_content(c.b, c.a), c.same) << c.what << " (swapped)";
  }
}

// Two clips 10 and 11 on one track, selected.
model::Session two_clips() {
  model::Session s = base_session();
  add_track(s, {audio(10, 0, 100), audio(11, 100, 100)});
  s.edit.selected_clips = {10, 11};
  return s;
}

TEST(ClipEffectsSet, StoresFiniteNumbersOnEveryClip) {
  model::Session start = two_clips();
  // Clip 10 starts with two settings: the gain is to be overwritten, while eq.band1 is not named
  // by the command and has to survive. Clip 11 starts with none.
  start.edit.values["clip_fx.10.gain"] = 3.0;
  start.edit.values["clip_fx.10.eq.band1"] = 1.5;
  Engine e(start);
  // Of these five entries only the two finite numbers are kept, the integer -6 as the double -6.0.
  // The text, the boolean and the NaN are dropped without refusing the call, so the reply reports
  // 2 params.
  json settings = {{"gain", -6},
                   {"comp.ratio", 4.5},
                   {"name", "text"},
                   {"flag", true},
                   {"bad", std::numeric_limits<double>::quiet_NaN()}};
  EXPECT_EQ(run(e, "clip.effects_set", {{"params", settings}}), (json{{"clips", 2}, {"params", 2}}));
  const auto& values = e.session().edit.values;
  // The whole map is compared, so a key stored for a dropped entry would fail the test as well as
  // a missing one.
  const std::map<std::string, double, std::less<>> expected = {{"clip_fx.10.comp.ratio", 4.5},
                                                               {"clip_fx.10.eq.band1", 1.5},
                                                               {"clip_fx.10.gain", -6.0},
                                                               {"clip_fx.11.comp.ratio", 4.5},
                                                               {"clip_fx.11.gain", -6.0}};
  EXPECT_EQ(values, expected);
  // A single undo takes back the values of both clips and brings the old gain of 3.0 back.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), start);
}

TEST(ClipEffectsSet, IdsNeedNotNameClipsAndAnEmptyListStoresNothing) {
  Engine e(two_clips());
  // No clip has id 77, yet the value is stored and the id is counted.
  EXPECT_EQ(run(e, "clip.effects_set", {{"clips", {77}}, {"params", {{"gain", 1}}}}),
            (json{{"clips", 1}, {"params", 1}}));
  EXPECT_EQ(e.session().edit.values.at("clip_fx.77.gain"), 1.0);
  const model::EditState before = e.session().edit;
  // An empty list is taken as given and does not fall back to the selected clips 10 and 11. The
  // reply still counts the one usable param, although it was stored nowhere.
  EXPECT_EQ(run(e, "clip.effects_set", {{"clips", json::array()}, {"params", {{"gain", 2}}}}),
            (json{{"clips", 0}, {"params", 1}}));
  EXPECT_EQ(e.session().edit, before);
}

TEST(ClipEffectsBypass, TogglesTogetherOrTakesTheValue) {
  model::Session start = two_clips();
  // Only clip 11 starts bypassed. With the selection mixed like this, the first toggle bypasses
  // both clips instead of swapping them; the second finds both bypassed and clears both.
  start.edit.flags.insert("clip_fx.bypass.11");
  Engine e(start);
  const auto bypassed = [&](std::uint64_t c) {
    return e.session().edit.flags.contains("clip_fx.bypass." + std::to_string(c));
  };
  EXPECT_EQ(run(e, "clip.effects_bypass"), (json{{"bypass", true}, {"clips", 2}}));
  EXPECT_TRUE(bypassed(10) && bypassed(11));
  EXPECT_EQ(run(e, "clip.effects_bypass"), (json{{"bypass", false}, {"clips", 2}}));
  EXPECT_FALSE(bypassed(10) || bypassed(11));
  EXPECT_EQ(run(e, "clip.effects_bypass", {{"clips", {11}}, {"value", true}}), (json{{"bypass", true}, {"clips", 1}}));
  // The same call again gives the same answer, because a boolean value is set and not toggled.
  EXPECT_EQ(run(e, "clip.effects_bypass", {{"clips", {11}}, {"value", true}}), (json{{"bypass", true}, {"clips", 1}}));
  EXPECT_TRUE(bypassed(11));
  EXPECT_FALSE(bypassed(10));
  // A value that is not a boolean toggles.
  EXPECT_EQ(run(e, "clip.effects_bypass", {{"clips", {11}}, {"value", 1}}), (json{{"bypass", false}, {"clips", 1}}));
}

// The session has a selection, so these refusals come from the parameters alone. An empty `clips`
// list is refused by the bypass, whereas clip.effects_set accepts one and stores nothing.
TEST(ClipEffectsRefusals, LeaveSessionAndUndoAlone) {
  // clang-format off
  const cmd::testing::Refusal cases[] = {
      {"clip.effects_set", json::object(), "bad parameters for `clip.effects_set`: `params` must be an object of numbers"},
      {"clip.effects_set", {{"params", json::array({1})}},
       "bad parameters for `clip.effects_set`: `params` must be an object of numbers"},
      {"clip.effects_set", {{"params", 3}}, "bad parameters for `clip.effects_set`: `params` must be an object of numbers"},
      {"clip.effects_bypass", {{"clips", json::array()}}, "bad parameters for `clip.effects_bypass`: select a clip"},
  };
  // clang-format on
  cmd::testing::expect_refusals(two_clips(), cases);
}

}  // namespace
}  // namespace dravelin::clip
