// The insert commands: filling, replacing, bypassing, parameterising,
// removing and moving the plug-ins of a strip's ten insert slots.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/mix.hpp"
#include "cmd/mix_insert.hpp"
#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using testing::ok;

// Track A: slot 0 an EQ (bypassed, with a state), slot 1 a compressor, slot
// 3 a plug-in no catalogue knows. Track F: all ten slots filled. A selected.
struct Strips {
  model::Session session;
  std::uint64_t a = 0, f = 0;
  Strips() {
    // Slots 2 and 4 to 9 of A stay empty. The slot choices and step counts below rely on this
    // layout, so changing it means recounting them.
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
    f = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "F");
    // Taken after both tracks are added, so no later addition can move the strip while the
    // reference is in use.
    auto& ins = session.track_by_id_mut(a)->mixer.inserts;
    ins[0] = model::Insert{.plugin = "eq_7band", .params = {{"mid_gain", 3.0f}}, .bypass = true, .preset = "Warm"};
    // The state, like the preset, makes a replaced or moved record distinguishable in whole-record
    // comparisons.
    ins[0]->state = model::SharedText("AQID");
    // Stores a single parameter on purpose: tests can tell whether a command touched just the
    // named one or filled in the others.
    ins[1] = model::Insert{.plugin = "compressor", .params = {{"ratio", 8.0f}}};
    // An unknown plug-in still occupies its slot and can be moved or replaced, but its parameters
    // cannot be set, since there is no descriptor to check them against.
    ins[3] = model::Insert{.plugin = "clap:com.example.gone", .params = {{"drive", 0.5f}}};
    for (auto& slot : session.track_by_id_mut(f)->mixer.inserts) slot = model::Insert{.plugin = "compressor"};
    session.edit.selected_tracks = {a};
  }
};

// Refers into the engine's session, so the tests call it again after a command instead of keeping
// the result.
const std::vector<std::optional<model::Insert>>& inserts(const Engine& e, std::uint64_t track) {
  return e.session().track_by_id(track)->mixer.inserts;
}

// Every compressor parameter at its default.
std::map<std::string, float> compressor_defaults() {
  std::map<std::string, float> out;
  // Read from the catalogue, so a changed default needs no edit here. The lookup is dereferenced
  // unchecked: "compressor" has to stay a known id.
  for (const auto& p : dsp::find_plugin("compressor")->params) out[p.id] = p.default_value;
  return out;
}

// Slot letters are trimmed and matched without regard to case, so " C " is slot 2, and numeric
// text such as "+7" works too. What names no slot ("k", 10, -1) falls back to the first empty one,
// while a valid slot in use, such as 0 or "d", is replaced.
TEST(MixInsert, SlotChoice) {
  struct Case {
    json slot;  // null: no `slot` key
    // Serves twice: as the slot the result must report and as the index where the new record must
    // be.
    std::size_t filled;
  };
  // Slots 0, 1 and 3 hold plug-ins; the first empty one is 2.
  const Case cases[] = {
      {nullptr, 2}, {" C ", 2}, {"k", 2}, {10, 2}, {12, 2}, {-1, 2}, {"e", 4}, {9, 9}, {"+7", 7}, {0, 0}, {"d", 3},
  };
  for (const Case& c : cases) {
    Strips s;
    Engine e(s.session);
    json p = {{"plugin", "compressor"}};
    if (!c.slot.is_null()) p["slot"] = c.slot;
    EXPECT_EQ(ok(e, "mix.insert", p), (json{{"track", s.a}, {"slot", c.filled}, {"plugin", "compressor"}})) << p;
    const auto& made = inserts(e, s.a)[c.filled];
    // Stops the test before the comparison below dereferences an empty slot.
    ASSERT_TRUE(made) << p;
    // A replaced record goes with its parameters, preset and state.
    EXPECT_EQ(*made,
              (model::Insert{.plugin = "compressor", .params = compressor_defaults(), .preset = "<factory default>"}))
        << p;
    // The other nine slots are compared with the fixture, which catches a record shifted or
    // dropped along the way.
    for (std::size_t i = 0; i < model::Mixer::kSlotCount; ++i) {
      if (i == c.filled) continue;
      EXPECT_EQ(inserts(e, s.a)[i], s.session.track_by_id(s.a)->mixer.inserts[i]) << p;
    }
    // Undo must also bring back a replaced record whole: in the slot 0 case the EQ returns with
    // its bypass, preset and state.
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), s.session);
  }
}

// An explicit slot makes insertion possible on a full strip by replacing what is there. Without a
// usable slot the same strip is refused, as the refusal table shows. The track is given by name
// and reported by id.
TEST(MixInsert, FullStripNeedsASlot) {
  Strips s;
  Engine e(s.session);
  EXPECT_EQ(ok(e, "mix.insert", {{"track", "F"}, {"slot", 4}, {"plugin", "eq_7band"}}),
            (json{{"track", s.f}, {"slot", 4}, {"plugin", "eq_7band"}}));
  EXPECT_EQ(inserts(e, s.f)[4]->plugin, "eq_7band");
}

// Numbers are limited to the parameter's range: ratio 200 becomes 100 and threshold -100.5 becomes
// -60. Values that are not numbers are passed over here, whereas `mix.insert_param` and
// `mix.insert_params` refuse them.
TEST(MixInsert, GivenParameters) {
  struct Case {
    json given;
    std::map<std::string, float> changed;  // over the defaults
  };
  const Case cases[] = {
      {{{"ratio", 200}}, {{"ratio", 100.0f}}},
      {{{"threshold", -100.5}, {"knee", 3}}, {{"threshold", -60.0f}, {"knee", 3.0f}}},
      {{{"ratio", "high"}, {"mix", nullptr}}, {}},  // not numbers: the defaults
      {{{"makeup", 0.1}}, {{"makeup", 0.1f}}},
      {json::array({1, 2}), {}},  // not an object: ignored
      {"ratio", {}},
  };
  for (const Case& c : cases) {
    Strips s;
    Engine e(s.session);
    ok(e, "mix.insert", {{"plugin", "compressor"}, {"slot", 5}, {"params", c.given}});
    // The expected record starts from the full defaults, because a new insert must store the
    // parameters that were not given as well.
    auto expected = compressor_defaults();
    for (const auto& [k, v] : c.changed) expected[k] = v;
    EXPECT_EQ(inserts(e, s.a)[5]->params, expected) << c.given;
  }
}

// The calls share one engine, so their order matters: each starts from the bypass state the
// previous one left.
TEST(MixInsert, BypassSetsOrToggles) {
  Strips s;
  Engine e(s.session);
  // Without `value` the call toggles. Slot 1 starts out active, so two calls give true and then
  // false.
  const json slot1 = {{"slot", "b"}};
  EXPECT_EQ(ok(e, "mix.insert_bypass", slot1), (json{{"bypass", true}}));
  EXPECT_EQ(ok(e, "mix.insert_bypass", slot1), (json{{"bypass", false}}));
  // Bypass is off before this call, so ending at true is a change and counts as a step. The next
  // call finds it already true and adds none.
  EXPECT_EQ(ok(e, "mix.insert_bypass", {{"slot", 1}, {"value", "on"}}), (json{{"bypass", true}}));
  EXPECT_EQ(ok(e, "mix.insert_bypass", {{"slot", 1}, {"value", true}}), (json{{"bypass", true}}));
  EXPECT_EQ(ok(e, "mix.insert_bypass", {{"slot", 0}, {"value", false}}), (json{{"bypass", false}}));
  // Two toggles, the "on" call and switching slot 0 off make the four steps.
  EXPECT_EQ(e.undo_stack().size(), 4u);  // setting what is already so is no step
  EXPECT_FALSE(inserts(e, s.a)[0]->bypass);
  EXPECT_TRUE(inserts(e, s.a)[1]->bypass);
}

// The answer is the value as stored after limiting, so callers see 100 when they ask for 250. This
// differs from `automation.set_point`, which repeats the request.
TEST(MixInsert, OneParameter) {
  struct Case {
    json value;
    float stored;
  };
  // The last value, 2 to the power 63, does not fit a signed 64-bit integer. Read as one it would
  // turn negative and end at the lower limit 1 instead of 100.
  const Case cases[] = {{250, 100.0f}, {0.5, 1.0f}, {12.25, 12.25f}, {-3, 1.0f}, {std::uint64_t(1) << 63, 100.0f}};
  for (const Case& c : cases) {
    Strips s;
    Engine e(s.session);
    EXPECT_EQ(ok(e, "mix.insert_param", {{"slot", 1}, {"param", "ratio"}, {"value", c.value}}),
              (json{{"value", double(c.stored)}}));
    // The record held just `ratio` and must still do so: setting one parameter does not fill in
    // the defaults of the others.
    EXPECT_EQ(inserts(e, s.a)[1]->params, (std::map<std::string, float>{{"ratio", c.stored}}));
  }
  // A parameter of the descriptor that the record did not hold yet.
  Strips s;
  Engine e(s.session);
  // The expected number is the float 0.4 widened to double, which is not equal to the double 0.4,
  // because the answer is taken from the stored float.
  EXPECT_EQ(ok(e, "mix.insert_param", {{"slot", 0}, {"param", "lpf_on"}, {"value", 0.4}}),
            (json{{"value", double(0.4f)}}));  // limited, not rounded
  EXPECT_EQ(inserts(e, s.a)[0]->params.at("lpf_on"), 0.4f);
  EXPECT_EQ(inserts(e, s.a)[0]->params.at("mid_gain"), 3.0f);
}

// Limited entries still count as set: ratio 500 is stored as 100 and knee -1 as 0, and the answer
// is 3.
TEST(MixInsert, SeveralParameters) {
  Strips s;
  Engine e(s.session);
  EXPECT_EQ(ok(e, "mix.insert_params",
               {{"slot", "B"}, {"params", {{"ratio", 500}, {"threshold", -12}, {"knee", -1}}}, {"preset", "Bus"}}),
            (json{{"set", 3}}));
  // This reference is used up before the next command runs; the check after that command reads the
  // slot again.
  const auto& comp = *inserts(e, s.a)[1];
  EXPECT_EQ(comp.params, (std::map<std::string, float>{{"knee", 0.0f}, {"ratio", 100.0f}, {"threshold", -12.0f}}));
  EXPECT_EQ(comp.preset, "Bus");
  // A preset that is not a text leaves the preset; no entries set none.
  EXPECT_EQ(ok(e, "mix.insert_params", {{"slot", 1}, {"params", json::object()}, {"preset", 3}}), (json{{"set", 0}}));
  EXPECT_EQ(inserts(e, s.a)[1]->preset, "Bus");
}

TEST(MixInsert, RemoveEmptiesTheSlot) {
  Strips s;
  Engine e(s.session);
  EXPECT_EQ(ok(e, "mix.insert_remove", {{"slot", 0}}), json::object());
  EXPECT_FALSE(inserts(e, s.a)[0]);
  // Emptying an empty slot is no error, and no step.
  EXPECT_EQ(ok(e, "mix.insert_remove", {{"slot", "c"}}), json::object());
  // The single step belongs to slot 0; slot 2 was empty from the start.
  EXPECT_EQ(e.undo_stack().size(), 1u);
}

// A move exchanges the two slots, so moving slot 0 to the empty slot 4 leaves slot 0 empty.
// Letters, numbers and numeric text may be mixed between `from` and `to`.
TEST(MixInsert, MoveSwapsWholeRecords) {
  struct Case {
    json from, to;
    std::size_t x, y;
  };
  const Case cases[] = {{0, 1, 0, 1}, {"a", "E", 0, 4}, {"+9", 3, 9, 3}, {2, 2, 2, 2}};
  for (const Case& c : cases) {
    Strips s;
    Engine e(s.session);
    EXPECT_EQ(ok(e, "mix.insert_move", {{"track", "A"}, {"from", c.from}, {"to", c.to}}), json::object());
    // The fixture still holds the strip as it was before the move, so each slot is checked against
    // the other's old content.
    const auto& was = s.session.track_by_id(s.a)->mixer.inserts;
    EXPECT_EQ(inserts(e, s.a)[c.x], was[c.y]) << c.from << c.to;
    EXPECT_EQ(inserts(e, s.a)[c.y], was[c.x]) << c.from << c.to;
    EXPECT_EQ(e.undo_stack().size(), c.x == c.y ? 0u : 1u);  // a move onto itself is no step
  }
}

// Automation lanes address a plug-in by its slot number, so a move has to renumber them or they
// would drive whichever plug-in now sits there. Both directions must be handled in one pass:
// renaming 1 to 4 first and then 4 to 1 would put both `ratio` lanes on slot 1.
TEST(MixInsert, MoveTakesTheAutomationAlong) {
  using model::auto_param::Plugin;
  Strips s;
  auto& lanes = s.session.track_by_id_mut(s.a)->automation;
  // One point with a different value per lane tells the lanes apart after renumbering, as two of
  // them share the name "ratio".
  const auto lane = [](model::AutoParam p, float v) {
    return model::AutomationLane{.param = std::move(p), .points = {{0, v}}, .enabled = true};
  };
  // Three lanes must stay as they are: slot 0 is not part of the move, 255 is not one of the ten
  // slots, and `SendLevel{1}` shares the number 1 but names a send.
  lanes = {lane(Plugin{0, "mid_gain"}, 1), lane(Plugin{1, "ratio"}, 2), lane(Plugin{4, "ratio"}, 3),
           lane(Plugin{255, "trim"}, 4), lane(model::auto_param::SendLevel{1}, 5)};
  Engine e(s.session);
  ok(e, "mix.insert_move", {{"from", 1}, {"to", 4}});
  std::vector<model::AutoParam> params;
  for (const auto& l : e.session().track_by_id(s.a)->automation) params.push_back(l.param);
  EXPECT_EQ(params, (std::vector<model::AutoParam>{Plugin{0, "mid_gain"}, Plugin{4, "ratio"}, Plugin{1, "ratio"},
                                                   Plugin{255, "trim"}, model::auto_param::SendLevel{1}}));
  // The values stay with their lanes.
  EXPECT_EQ(e.session().track_by_id(s.a)->automation[1].points[0].value, 2.0f);
  ok(e, "mix.insert_move", {{"from", 0}, {"to", 0}});
  EXPECT_EQ(e.session().track_by_id(s.a)->automation[0].param, model::AutoParam(Plugin{0, "mid_gain"}));
  EXPECT_EQ(e.undo_stack().size(), 1u);  // the move onto itself changed nothing
  // One undo must restore the records and the lane numbers together, so the whole session is
  // compared.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), s.session);
}

// Several cases fix the order of checks. Unknown parameter names are reported before values of the
// wrong type, so the entry with `bogus`, `zeta` and a textual `ratio` names the first two alone.
// Lists in messages are sorted by name.
TEST(MixInsert, Refusals) {
  Strips s;
  const std::string insert = "bad parameters for `mix.insert`: ";
  const std::string param = "bad parameters for `mix.insert_param`: ";
  const std::string params = "bad parameters for `mix.insert_params`: ";
  // Cases that mix good and bad entries, such as `ratio` with `Ratio` or `knee` with `bogus`, show
  // that nothing is applied in part. Unlike `mix.insert`, the commands that edit an existing slot
  // refuse "k" instead of choosing another slot.
  const testing::Refusal cases[] = {
      {"mix.insert", json::object(), insert + "`plugin` required"},
      {"mix.insert", {{"plugin", 7}}, insert + "`plugin` required"},
      {"mix.insert", {{"plugin", "Compressor"}}, insert + "unknown plugin `Compressor`"},
      {"mix.insert", {{"plugin", "clap:com.example.synth"}}, insert + "unknown plugin `clap:com.example.synth`"},
      {"mix.insert", {{"plugin", "au:compressor"}}, insert + "unknown plugin `au:compressor`"},
      {"mix.insert",
       {{"plugin", "compressor"}, {"tracks", json::array()}},
       insert + "no tracks: pass `track`/`tracks` or select tracks"},
      {"mix.insert", {{"plugin", "compressor"}, {"track", "Z"}}, insert + "no track named `Z`"},
      {"mix.insert", {{"plugin", "compressor"}, {"track", "F"}}, insert + "all insert slots are in use"},
      {"mix.insert", {{"plugin", "compressor"}, {"track", "F"}, {"slot", "k"}}, insert + "all insert slots are in use"},
      {"mix.insert",
       {{"plugin", "compressor"}, {"slot", 1}, {"params", {{"ratio", 2}, {"Ratio", 2}}}},
       insert + "`compressor` has no parameter `Ratio`"},
      {"mix.insert_remove", {{"slot", "k"}}, "bad parameters for `mix.insert_remove`: `slot` must be 0..9 or a..j"},
      {"mix.insert_remove", json::object(), "bad parameters for `mix.insert_remove`: `slot` must be 0..9 or a..j"},
      {"mix.insert_bypass", {{"slot", 2}}, "bad parameters for `mix.insert_bypass`: empty slot"},
      {"mix.insert_bypass", {{"slot", 2.0}}, "bad parameters for `mix.insert_bypass`: `slot` must be 0..9 or a..j"},
      {"mix.insert_param", {{"slot", 1}, {"value", 1}}, param + "`param` required"},
      {"mix.insert_param", {{"slot", 1}, {"param", "ratio"}, {"value", "2"}}, param + "`value` must be a number"},
      {"mix.insert_param", {{"slot", 1}, {"param", "ratio"}}, param + "`value` must be a number"},
      {"mix.insert_param", {{"slot", 2}, {"param", "ratio"}, {"value", 2}}, param + "empty slot"},
      {"mix.insert_param", {{"slot", 3}, {"param", "drive"}, {"value", 2}}, param + "unknown plugin"},
      {"mix.insert_param",
       {{"slot", 1}, {"param", "gain"}, {"value", 2}},
       param + "`compressor` has no parameter `gain`"},
      {"mix.insert_params", {{"slot", 1}, {"params", 3}}, params + "`params` must be an object"},
      {"mix.insert_params", {{"slot", 1}}, params + "`params` must be an object"},
      {"mix.insert_params", {{"slot", 2}, {"params", {{"ratio", 2}}}}, params + "empty slot"},
      {"mix.insert_params", {{"slot", 3}, {"params", {{"drive", 2}}}}, params + "unknown plugin"},
      {"mix.insert_params",
       {{"slot", 1}, {"params", {{"zeta", 1}, {"ratio", "x"}, {"bogus", 2}, {"knee", 2}}}},
       params + "`compressor` has no parameter(s): bogus, zeta"},
      {"mix.insert_params",
       {{"slot", 1}, {"params", {{"ratio", "x"}, {"knee", 2}, {"attack", nullptr}}}},
       params + "parameter(s) need a numeric value: attack, ratio"},
      {"mix.insert_move", {{"from", "k"}, {"to", 1}}, "bad parameters for `mix.insert_move`: `from` slot"},
      {"mix.insert_move", {{"from", 1}}, "bad parameters for `mix.insert_move`: `to` slot"},
      {"mix.insert_move",
       {{"tracks", {"Z"}}, {"from", 1}, {"to", 2}},
       "bad parameters for `mix.insert_move`: unknown track \"Z\""},
  };
  testing::expect_refusals(s.session, cases);
}

}  // namespace
}  // namespace dravelin::cmd
