// The I/O page: listing, busses and outputs with the routes that follow
// them, and every refusal in the order the checks run.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"
#include "model/json_forms.hpp"
#include "model/session.hpp"

namespace dravelin::cmd {
namespace {
namespace setup_io_test {

using edit::testing::run;
using engine::Engine;
using nlohmann::json;
namespace route = model::route;

// Drives the `setup.io` command through an Engine started from a small fixture session and checks
// the JSON it returns, the session, the undo stack and the journal. Successful calls go through
// `run`, refused ones through `refusal`, which hands back the error text. The fixture's session
// serves as the before state that a refusal or an undone rename is compared with. Together the
// tests pin how routes react: a deleted bus is taken out of them, a renamed output is rewritten in
// them, and a deleted output stays in them.
std::vector<std::string> names(const json& list) {
  std::vector<std::string> out;
  for (const json& x : list) out.push_back(x["name"].get<std::string>());
  return out;
}

// If the command succeeds against expectation, the failure is recorded and an empty string comes
// back, so the error of a successful result is not read. It uses EXPECT because a fatal gtest
// assertion cannot be used in a function that returns a value.
std::string refusal(Engine& e, const json& params) {
  auto r = e.execute("setup.io", params);
  EXPECT_FALSE(r.has_value()) << params.dump();
  return r ? std::string() : r.error().display();
}

// Two tracks: A routed to "Out 1-2" with a send to the bus drums, B routed
// to "out 1-2" (another case) with input from drums; a second output "Out 3-4".
struct IoSession {
  model::Session session;
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::uint64_t drums = 0;
  // The bus has to come first, since both tracks' routes are built from its id.
  IoSession() {
    drums = *session.ensure_bus("drums", model::ChannelFormat::Stereo);
    // The second field is the first channel, counted from 0, so "Out 3-4" starts at 2. A new
    // session already holds "Out 1-2", which puts this path at index 1 of the listing.
    session.outputs.push_back(model::OutputPath{"Out 3-4", 2, model::ChannelFormat::Stereo});
    a = *session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "A");
    b = *session.add_track(model::TrackKind::Audio, model::ChannelFormat::Mono, "B");
    model::Mixer& ma = session.track_by_id_mut(a)->mixer;
    ma.output = route::Hardware{"Out 1-2"};
    // One send goes to a bus and one to an output, so deleting the bus can be seen to clear the
    // first and spare the second.
    ma.sends[0] = model::SendSlot{.target = route::Bus{drums}};
    ma.sends[1] = model::SendSlot{.target = route::Hardware{"Out 3-4"}};
    model::Mixer& mb = session.track_by_id_mut(b)->mixer;
    mb.output = route::Hardware{"out 1-2"};
    mb.input = route::Bus{drums};
  }
  // Reads the engine's session, not the fixture's own, so it shows the state after the commands.
  // The id must belong to a track, as the lookup is dereferenced unchecked.
  const model::Mixer& mixer(const Engine& e, std::uint64_t id) const { return e.session().track_by_id(id)->mixer; }
};

TEST(SetupIo, ListingsLeaveNoStep) {
  // An `action` that is no string, and null parameters, both count as a plain listing. A string
  // that names no action is refused instead, as the next test shows.
  for (const json& params : {json::object(), json{{"action", "list"}}, json{{"action", 3}}, json(nullptr)}) {
    IoSession f;
    Engine e(f.session);
    const auto generation = e.generation();
    const json r = run(e, "setup.io", params);
    EXPECT_EQ(names(r["busses"]), std::vector<std::string>{"drums"});
    EXPECT_EQ(
        r["busses"][0],
        (json{{"format", model::json::to_value(model::ChannelFormat::Stereo)}, {"id", f.drums}, {"name", "drums"}}));
    EXPECT_EQ(r["outputs"][1], (json{{"first_channel", 2},
                                     {"format", model::json::to_value(model::ChannelFormat::Stereo)},
                                     {"name", "Out 3-4"}}));
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_EQ(e.generation(), generation);
  }
}

TEST(SetupIo, RefusalsInCheckOrder) {
  struct Case {
    json params;
    std::string message;
  };
  // Some rows carry two faults to show which check runs first. "LIST" without a name reports the
  // name, so that check precedes the one on the action. Deleting an output with a bad format
  // reports the format, although the output exists. Renaming the bus "drums" to "Drums" is refused
  // as a duplicate, whereas an output may change the case of its own name.
  const Case cases[] = {
      {{{"action", "LIST"}, {"name", "x"}}, "unknown action `LIST`"},
      {{{"action", "LIST"}}, "`name` required"},
      {{{"action", "create_bus"}, {"name", "   "}}, "`name` required"},
      {{{"action", "delete_output"}, {"name", "Out 1-2"}, {"format", "nonsense"}}, "unknown format `nonsense`"},
      {{{"action", "create_bus"}, {"name", "Drums"}}, "a bus named `Drums` exists"},
      {{{"action", "rename_bus"}, {"name", "drums"}, {"new_name", "Drums"}}, "a bus named `Drums` exists"},
      {{{"action", "rename_bus"}, {"name", "drums"}, {"new_name", " "}}, "`new_name` required"},
      {{{"action", "rename_bus"}, {"name", "keys"}, {"new_name", "pads"}}, "no bus `keys`"},
      {{{"action", "delete_bus"}, {"name", "keys"}}, "no bus `keys`"},
      {{{"action", "create_output"}, {"name", "OUT 3-4"}}, "an output named `OUT 3-4` exists"},
      {{{"action", "rename_output"}, {"name", "Out 1-2"}}, "`new_name` required"},
      {{{"action", "rename_output"}, {"name", "Out 9-10"}, {"new_name", "x"}}, "no output `Out 9-10`"},
      // Another output holds the name, ASCII case ignored.
      {{{"action", "rename_output"}, {"name", "Out 1-2"}, {"new_name", "out 3-4"}}, "an output named `out 3-4` exists"},
      {{{"action", "delete_output"}, {"name", "Out 9-10"}}, "no output `Out 9-10`"},
  };
  for (const Case& c : cases) {
    IoSession f;
    Engine e(f.session);
    EXPECT_EQ(refusal(e, c.params), "bad parameters for `setup.io`: " + c.message) << c.params.dump();
    EXPECT_EQ(e.session(), f.session);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

TEST(SetupIo, BusCreateRenameDelete) {
  IoSession f;
  Engine e(f.session);
  // Spaces around the name are dropped, so " Keys " is stored as "Keys", and the rename below
  // finds it as "KEYS".
  json r = run(e, "setup.io", {{"action", "create_bus"}, {"name", " Keys "}, {"format", "mono"}});
  EXPECT_EQ(names(r["busses"]), (std::vector<std::string>{"drums", "Keys"}));
  EXPECT_EQ(e.session().busses[1].format, model::ChannelFormat::Mono);
  r = run(e, "setup.io", {{"action", "rename_bus"}, {"name", "KEYS"}, {"new_name", "Pads"}});
  EXPECT_EQ(names(r["busses"]), (std::vector<std::string>{"drums", "Pads"}));
  // Deleting the bus also clears what points at it: A's first send slot becomes empty and B's
  // input becomes None.
  r = run(e, "setup.io", {{"action", "delete_bus"}, {"name", "drums"}});
  EXPECT_EQ(names(r["busses"]), std::vector<std::string>{"Pads"});
  const model::Mixer& a = f.mixer(e, f.a);
  EXPECT_FALSE(a.sends[0].has_value());
  ASSERT_TRUE(a.sends[1].has_value());
  EXPECT_EQ(a.sends[1]->target, model::Route(route::Hardware{"Out 3-4"}));
  EXPECT_EQ(f.mixer(e, f.b).input, model::Route(route::None{}));
  // Each of the three changes is a separate undo step and a separate journal entry, with the menu
  // label shared by all of them.
  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"I/O...", "I/O...", "I/O..."}));
  EXPECT_EQ(e.journal.size(), 3u);
}

TEST(SetupIo, FirstChannelOfCreatedOutput) {
  // Numbers are rounded and then held to 0..1023: 2.5 gives 3, -2.5 gives 0 and 5000 gives 1023.
  // The largest unsigned 64-bit value must also end at 1023 and not wrap to a negative one. A
  // string is no number and gives 0.
  const std::pair<json, int> cases[] = {
      {2.5, 3}, {-4, 0}, {5000, 1023}, {"2", 0}, {7, 7}, {json(18446744073709551615ull), 1023}, {-2.5, 0}};
  for (const auto& [value, expected] : cases) {
    Engine e;
    const json r = run(e, "setup.io", {{"action", "create_output"}, {"name", "X"}, {"first_channel", value}});
    // Index 1 is the created path, because a fresh engine already has one output.
    EXPECT_EQ(r["outputs"][1]["first_channel"], expected) << value.dump();
  }
}

TEST(SetupIo, RenameOutputRewritesRoutesIgnoringCase) {
  IoSession f;
  Engine e(f.session);
  // The lower-case name finds "Out 1-2", and both tracks' outputs are rewritten although B spells
  // the route in another case.
  const json r = run(e, "setup.io", {{"action", "rename_output"}, {"name", "out 1-2"}, {"new_name", "Main L/R"}});
  EXPECT_EQ(names(r["outputs"]), (std::vector<std::string>{"Main L/R", "Out 3-4"}));
  EXPECT_EQ(f.mixer(e, f.a).output, model::Route(route::Hardware{"Main L/R"}));
  EXPECT_EQ(f.mixer(e, f.b).output, model::Route(route::Hardware{"Main L/R"}));
  // Send targets stay as they are.
  EXPECT_EQ(f.mixer(e, f.a).sends[1]->target, model::Route(route::Hardware{"Out 3-4"}));
  EXPECT_EQ(engine::history::labels(e.undo_stack()), std::vector<std::string>{"I/O..."});
  // A single undo has to bring back the path's name and both routes, B's lower-case spelling
  // included.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), f.session);
}

TEST(SetupIo, RenameOutputToItsOwnNameInAnotherCase) {
  IoSession f;
  Engine e(f.session);
  // The output being renamed does not count as a duplicate of itself, so a change of case alone
  // goes through, and both routes take the new spelling.
  const json r = run(e, "setup.io", {{"action", "rename_output"}, {"name", "Out 1-2"}, {"new_name", "OUT 1-2"}});
  EXPECT_EQ(names(r["outputs"]), (std::vector<std::string>{"OUT 1-2", "Out 3-4"}));
  EXPECT_EQ(f.mixer(e, f.a).output, model::Route(route::Hardware{"OUT 1-2"}));
  EXPECT_EQ(f.mixer(e, f.b).output, model::Route(route::Hardware{"OUT 1-2"}));
}

TEST(SetupIo, RenameOutputToTheSameNameLeavesNoStep) {
  IoSession f;
  Engine e(f.session);
  const auto generation = e.generation();
  // The path is found ignoring case, but the new name equals the stored one exactly, so neither an
  // undo step nor a new generation may result.
  const json r = run(e, "setup.io", {{"action", "rename_output"}, {"name", "out 1-2"}, {"new_name", "Out 1-2"}});
  EXPECT_EQ(names(r["outputs"]), (std::vector<std::string>{"Out 1-2", "Out 3-4"}));
  EXPECT_TRUE(e.undo_stack().empty());
  EXPECT_EQ(e.generation(), generation);
}

TEST(SetupIo, DeleteOutputLeavesRoutes) {
  IoSession f;
  Engine e(f.session);
  // Unlike a deleted bus, a deleted output stays named in the routes, each in its own spelling.
  const json r = run(e, "setup.io", {{"action", "delete_output"}, {"name", "out 1-2"}});
  EXPECT_EQ(names(r["outputs"]), std::vector<std::string>{"Out 3-4"});
  EXPECT_EQ(f.mixer(e, f.a).output, model::Route(route::Hardware{"Out 1-2"}));
  EXPECT_EQ(f.mixer(e, f.b).output, model::Route(route::Hardware{"out 1-2"}));
}

}  // namespace setup_io_test
}  // namespace
}  // namespace dravelin::cmd
