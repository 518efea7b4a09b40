// Routing folders: new folders over the topmost target, block moves into and
// out of folders (nested members travel along), outputs that follow the
// folder buses, opening and closing, and every refusal.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/track_folder.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"

namespace dravelin::cmd {
namespace {

using edit::testing::run;
using edit::testing::bad;
using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
namespace route = model::route;

// A session built from a table of tracks: name, kind, parent (by name),
// output. Folders get a bus "<name> Bus" as input unless `busless` names them.
struct FolderRow {
  // Rows find one another by name when parents are linked, and the checks look tracks up by name
  // too, so names within a table have to differ.
  std::string name;
  TrackKind kind = TrackKind::Audio;
  // Empty means top level; otherwise it names another row, which may stand before or after this
  // one.
  std::string parent;
  // Stored as written and not derived from the parent, so a member that is to feed its folder's
  // bus has to give that bus id by hand.
  model::Route output = route::Main{};
};

// Builds the starting session directly in the model, without running commands. Tracks and busses
// draw ids from one counter, and a folder's bus is made right after the folder: in kTwoFolders F
// is 1, F Bus 2, X 3, G 4 and G Bus 5. Rows that spell out bus ids depend on this, so adding or
// moving a row shifts the ids after it. The tests start an Engine from s and keep s itself as the
// state to compare with after an undo.
struct Tree {
  model::Session s;
  explicit Tree(const std::vector<FolderRow>& rows, const std::vector<std::string>& busless = {}) {
    for (const FolderRow& r : rows) {
      const std::uint64_t id = *s.add_track(r.kind, ChannelFormat::Stereo, r.name);
      // The id is looked up for a mutable track because output and input are set after the track
      // has been added.
      model::Track& t = *s.track_by_id_mut(id);
      t.mixer.output = r.output;
      if (r.kind == TrackKind::Folder && std::ranges::find(busless, r.name) == busless.end())
        t.mixer.input = route::Bus{*s.ensure_bus(r.name + " Bus", ChannelFormat::Stereo)};
    }
    // Parents are linked in a second pass, once every row has an id. That lets a row name a parent
    // further down the table, and lets two folders name each other, as the cycle test does.
    for (const FolderRow& r : rows)
      if (!r.parent.empty()) s.track_by_id_mut(id(r.name))->folder = id(r.parent);
  }
  // The name has to exist, since the result is dereferenced without a check.
  std::uint64_t id(std::string_view name) const { return s.track_by_name(name)->id; }
  std::uint64_t bus(std::string_view name) const { return s.bus_by_name(name)->id; }
};

// Names in session order, so a failed comparison prints a readable list instead of ids.
std::vector<std::string> order(const model::Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tracks) out.push_back(t->name);
  return out;
}

const model::Track& track(const Engine& e, std::string_view name) { return *e.session().track_by_name(name); }

// Tells three states apart: an empty string for a top-level track, the parent's name, or "?" when
// the stored parent id belongs to no track.
std::string parent_name(const Engine& e, std::string_view name) {
  const auto& folder = track(e, name).folder;
  if (!folder) return "";
  const model::Track* p = e.session().track_by_id(*folder);
  return p == nullptr ? "?" : p->name;
}

// The targets are passed as D, B but end up as B, D: the block keeps session order, not request
// order. The folder takes the place of B, the topmost target, and C, which stood between the two,
// slides below the block.
TEST(MoveToNewFolder, TheFolderStandsAboveTheTopmostTargetWithItsMembersBelow) {
  Tree f({{"A"}, {"B"}, {"C"}, {"D"}});
  // The four tracks hold ids 1 to 4. Jumping to 50 fixes the ids the command hands out: 50 for the
  // folder, then 51 for its bus.
  f.s.next_id = 50;
  Engine e(f.s);
  EXPECT_EQ(run(e, "track.move_to_new_folder", {{"tracks", {"D", "B"}}}), (json{{"folder", 50}, {"bus", 51}}));
  EXPECT_EQ(order(e.session()), (std::vector<std::string>{"A", "Folder 1", "B", "D", "C"}));
  const model::Track& folder = track(e, "Folder 1");
  EXPECT_EQ(folder.kind, TrackKind::Folder);
  EXPECT_EQ(folder.format, ChannelFormat::Stereo);
  EXPECT_EQ(folder.mixer.input, model::Route(route::Bus{51}));
  // The session started without busses, so exactly one means the command made the folder's bus and
  // no other.
  ASSERT_EQ(e.session().busses.size(), 1u);
  EXPECT_EQ(e.session().busses[0].name, "Folder 1 Bus");
  for (const char* m : {"B", "D"}) {
    EXPECT_EQ(track(e, m).folder, std::optional<std::uint64_t>(50)) << m;
    // Both tracks fed Main before, and a main output is redirected to the new folder's bus.
    EXPECT_EQ(track(e, m).mixer.output, model::Route(route::Bus{51})) << m;
  }
  EXPECT_EQ(track(e, "C").folder, std::nullopt);
  EXPECT_EQ(e.undo_stack().back().label, "Move to New Folder...");
  // One undo has to take back the folder, the bus, the order, the parents and the outputs
  // together.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), f.s);
}

// Covers naming, nesting and outputs. In the nested case F is 1 and its bus 2, so X's output Bus 1
// is neither Main nor the bus of its old folder and stays, while F and T go from Main to the new
// bus. Y is no target and remains in F. In the naming case an aux already holds Drums, so the
// folder becomes Drums 1 and the bus name is built from that numbered name.
TEST(MoveToNewFolder, NamesBusesOutputsAndNestedTargets) {
  struct Case {
    std::string what;
    std::vector<FolderRow> rows;
    json params;
    std::vector<std::string> order;
    // Serves to find the new bus in the session; its id is then compared with the one the command
    // returned.
    std::string bus_name;
    // Member, its parent, its output afterwards (null: the new bus).
    std::vector<std::tuple<std::string, std::string, std::optional<model::Route>>> members;
  };
  const Case cases[] = {
      {"a named folder numbers its bus",
       {{"Drums", TrackKind::Aux}, {"K"}},
       {{"tracks", {"K"}}, {"name", "Drums"}},
       {"Drums", "Drums 1", "K"},
       "Drums 1 Bus",
       {{"K", "Drums 1", std::nullopt}}},
      {"a member of a target leaves its folder for the new one",
       {{"F", TrackKind::Folder}, {"X", TrackKind::Audio, "F", route::Bus{1}}, {"Y", TrackKind::Audio, "F"}, {"T"}},
       {{"tracks", {"T", "X", "F"}}},
       {"Folder 1", "F", "X", "Y", "T"},
       "Folder 1 Bus",
       {{"F", "Folder 1", std::nullopt},
        {"X", "Folder 1", route::Bus{1}},
        {"Y", "F", route::Main{}},
        {"T", "Folder 1", std::nullopt}}},
      {"hardware outputs stay",
       {{"A"}, {"H", TrackKind::Audio, "", route::Hardware{"Out 3-4"}}},
       {{"tracks", {"H"}}},
       {"A", "Folder 1", "H"},
       "Folder 1 Bus",
       {{"H", "Folder 1", route::Hardware{"Out 3-4"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree f(c.rows);
    Engine e(f.s);
    const json r = run(e, "track.move_to_new_folder", c.params);
    EXPECT_EQ(order(e.session()), c.order);
    const model::Bus* bus = e.session().bus_by_name(c.bus_name);
    // Stops here when the bus is missing, because the lines below read its id.
    ASSERT_NE(bus, nullptr);
    EXPECT_EQ(r["bus"], bus->id);
    for (const auto& [m, parent, out] : c.members) {
      EXPECT_EQ(parent_name(e, m), parent) << m;
      // The new bus id is known only after the command has run, so the table leaves it empty and
      // it is filled in here.
      EXPECT_EQ(track(e, m).mixer.output, out.value_or(route::Bus{bus->id})) << m;
    }
  }
}

// Bus names clash without regard to case: "drums bus" blocks "Drums Bus". The numbered name starts
// at 2, unlike track names, where the second Drums is Drums 1.
TEST(MoveToNewFolder, ABusOfTheWantedNameIsNumberedFromTwo) {
  Tree f({{"K"}});
  EXPECT_TRUE(f.s.ensure_bus("drums bus", ChannelFormat::Mono));
  Engine e(f.s);
  // The track name Drums is free, its bus name is not.
  run(e, "track.move_to_new_folder", {{"track", "K"}, {"name", "Drums"}});
  // The new bus is appended, so it is the last one; the mono bus made above is not reused.
  EXPECT_EQ(e.session().busses.back().name, "Drums Bus 2");
  EXPECT_EQ(e.session().busses.back().format, ChannelFormat::Stereo);
}

// G (folder) holds M; F (folder) holds X; T is top level.
const std::vector<FolderRow> kTwoFolders = {{"F", TrackKind::Folder},
                                            {"X", TrackKind::Audio, "F", route::Bus{2}},
                                            {"G", TrackKind::Folder},
                                            {"M", TrackKind::Audio, "G"},
                                            {"T"},
                                            {"P", TrackKind::Folder, "", route::Main{}}};

// A move takes whole blocks: a folder brings its members, and the block goes in after the target
// folder's last member. In the last case T and F are requested, yet F with X comes before T, as in
// the session. Targets that have another target as an ancestor are not moved on their own, and the
// destination itself is dropped from the list.
TEST(MoveToFolder, BlockMovesAndOutputs) {
  struct Case {
    std::string what;
    json params;
    // Counts the tracks that get a new parent, not those that travel along: moving F with X inside
    // gives 1, and moving G, which holds M, together with T gives 2.
    std::uint64_t moved;
    std::vector<std::string> order;
    std::vector<std::tuple<std::string, std::string, std::string>> members;  // track, parent, output bus ("" Main)
  };
  // Bus ids: F Bus 2 (F is id 1), G Bus 5, P Bus 9.
  const Case cases[] = {
      {"a folder and its member: the folder moves, the member stays inside it",
       {{"tracks", {"F", "X"}}, {"folder", "G"}},
       1,
       {"G", "M", "F", "X", "T", "P"},
       {{"F", "G", "G Bus"}, {"X", "F", "F Bus"}}},
      {"a member leaves its folder: output from the old folder bus to the new",
       {{"tracks", {"X"}}, {"folder", "G"}},
       1,
       {"F", "G", "M", "X", "T", "P"},
       {{"X", "G", "G Bus"}}},
      {"the folder itself and its ancestors are left out",
       {{"tracks", {"G", "T", "F"}}, {"folder", "F"}},
       2,
       {"F", "X", "G", "M", "T", "P"},
       {{"G", "F", "F Bus"}, {"T", "F", "F Bus"}}},
      {"moved tracks land after the folder's last member, in their order",
       {{"tracks", {"T", "F"}}, {"folder", "P"}},
       2,
       {"G", "M", "P", "F", "X", "T"},
       {{"F", "P", "P Bus"}, {"T", "P", "P Bus"}, {"X", "F", "F Bus"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree f(kTwoFolders);
    Engine e(f.s);
    // The command takes the folder by name but answers with its id, so the expected id is worked
    // out here. Names other than G and F fall through to P; a case with a further folder needs its
    // own branch.
    const std::uint64_t folder = c.params["folder"] == "G"   ? f.id("G")
                                 : c.params["folder"] == "F" ? f.id("F")
                                                             : f.id("P");
    EXPECT_EQ(run(e, "track.move_to_folder", c.params), (json{{"folder", folder}, {"moved", c.moved}}));
    EXPECT_EQ(order(e.session()), c.order);
    for (const auto& [m, parent, bus] : c.members) {
      EXPECT_EQ(parent_name(e, m), parent) << m;
      // Bus ids are read from the starting tree, which is valid because moving into an existing
      // folder keeps that folder's bus.
      const model::Route out = bus.empty() ? model::Route(route::Main{}) : route::Bus{f.bus(bus)};
      EXPECT_EQ(track(e, m).mixer.output, out) << m;
    }
    EXPECT_EQ(e.undo_stack().back().label, "Move to Folder");
    // However many tracks a case moves, a single undo has to restore the starting session.
    ASSERT_TRUE(e.undo());
    EXPECT_EQ(e.session(), f.s);
  }
}

// Only Main or the old folder's bus is redirected on a move. Hardware outputs, no output at all
// and a bus id that is not the old folder's are choices of the track's own and survive.
TEST(MoveToFolder, OutputsOtherThanMainOrTheOldBusStay) {
  Tree f({{"F", TrackKind::Folder},
          {"N", TrackKind::Folder},
          {"H", TrackKind::Audio, "", route::Hardware{"Out 5-6"}},
          {"U", TrackKind::Audio, "", route::Bus{99}},
          {"Q", TrackKind::Audio, "", route::None{}},
          {"K"}},
         {"N"});
  Engine e(f.s);
  run(e, "track.move_to_folder", {{"tracks", {"H", "U", "Q"}}, {"folder", "F"}});
  EXPECT_EQ(track(e, "H").mixer.output, model::Route(route::Hardware{"Out 5-6"}));
  // No bus in this session has id 99; the route is kept as it is and not replaced by Main or the
  // folder bus.
  EXPECT_EQ(track(e, "U").mixer.output, model::Route(route::Bus{99}));
  EXPECT_EQ(track(e, "Q").mixer.output, model::Route(route::None{}));
  // A folder without a bus input leaves even a main output alone.
  run(e, "track.move_to_folder", {{"tracks", {"K"}}, {"folder", "N"}});
  EXPECT_EQ(parent_name(e, "K"), "N");
  EXPECT_EQ(track(e, "K").mixer.output, model::Route(route::Main{}));
}

// Leaving a folder goes up one level only. An output to the old folder's bus moves to the outer
// folder's bus, or to Main at the top level: T leaves P and goes from Bus 4 to Bus 2, P leaves G
// and goes from Bus 2 to Main. The track lands behind the rest of its old folder's block, so T
// ends up after U.
TEST(RemoveFromFolder, MembersMoveUpOneLevelToAfterTheirFolderBlock) {
  // G holds P and Y; P holds T and U; Z is top level.
  const std::vector<FolderRow> rows = {{"G", TrackKind::Folder},
                                       {"P", TrackKind::Folder, "G", route::Bus{2}},
                                       {"T", TrackKind::Audio, "P", route::Bus{4}},
                                       {"U", TrackKind::Audio, "P", route::Bus{4}},
                                       {"Y", TrackKind::Audio, "G", route::Bus{2}},
                                       {"Z", TrackKind::Audio, "", route::Hardware{"Out 1"}}};
  struct Case {
    std::string what;
    json tracks;
    // Counts targets that really left a folder; a target inside another target travels with it and
    // is not counted.
    std::uint64_t removed;
    std::vector<std::string> order;
    std::vector<std::tuple<std::string, std::string, model::Route>> members;
  };
  // In the last case the order looks untouched, but each step counts. Y leaves G and lands after
  // G, P, T, U. U leaves P, whose block is now P, T, and lands after T. T leaves P, whose block is
  // now P alone, and lands right after it.
  const Case cases[] = {
      {"a member of a nested folder goes to the outer folder and its bus",
       {"T"},
       1,
       {"G", "P", "U", "T", "Y", "Z"},
       {{"T", "G", route::Bus{2}}, {"U", "P", route::Bus{4}}}},
      {"a folder and its member: only the folder moves, to the top level",
       {"P", "T"},
       1,
       {"G", "Y", "P", "T", "U", "Z"},
       {{"P", "", route::Main{}}, {"T", "P", route::Bus{4}}}},
      {"top-level tracks are not counted",
       {"Z", "G"},
       0,
       {"G", "P", "T", "U", "Y", "Z"},
       {{"Z", "", route::Hardware{"Out 1"}}}},
      {"members one after the other, each after what is left of its folder's block",
       {"Y", "U", "T"},
       3,
       {"G", "P", "T", "U", "Y", "Z"},
       {{"Y", "", route::Main{}}, {"U", "G", route::Bus{2}}, {"T", "G", route::Bus{2}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Tree f(rows);
    // The table above writes bus ids 2 and 4 as plain numbers; these checks stop the test if a
    // changed row has shifted them.
    ASSERT_EQ(f.bus("G Bus"), 2u);
    ASSERT_EQ(f.bus("P Bus"), 4u);
    Engine e(f.s);
    EXPECT_EQ(run(e, "track.remove_from_folder", {{"tracks", c.tracks}}), (json{{"removed", c.removed}}));
    EXPECT_EQ(order(e.session()), c.order);
    for (const auto& [m, parent, out] : c.members) {
      EXPECT_EQ(parent_name(e, m), parent) << m;
      EXPECT_EQ(track(e, m).mixer.output, out) << m;
    }
    // Having nothing to remove is a success with a count of 0, not a refusal, and it must not
    // leave an empty undo step behind.
    if (c.removed == 0) {
      EXPECT_TRUE(e.undo_stack().empty());  // nothing moved: no step
    } else {
      ASSERT_FALSE(e.undo_stack().empty());
      EXPECT_EQ(e.undo_stack().back().label, "Remove from Folder");
    }
  }
}

// With no parent to be found there is no block to land after and no old bus to compare with. The
// member keeps its place and its output, and only the stale parent id is cleared.
TEST(RemoveFromFolder, AParentThatIsGoneLeavesTheMemberInTheSession) {
  Tree f({{"A"}, {"B", TrackKind::Audio, "", route::Bus{77}}, {"C"}});
  // Set directly because Tree can link only to rows that exist.
  f.s.track_by_id_mut(f.id("B"))->folder = 999;
  Engine e(f.s);
  EXPECT_EQ(run(e, "track.remove_from_folder", {{"track", "B"}}), (json{{"removed", 1}}));
  EXPECT_EQ(order(e.session()), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(track(e, "B").folder, std::nullopt);
  EXPECT_EQ(track(e, "B").mixer.output, model::Route(route::Bus{77}));
}

// Walking up from A leads to B and back to A, so a walk without a stop would never end. The test
// covers the ancestor query, the reduction of a target list and a real move.
TEST(Folders, ACycleInStoredParentsEndsTheChains) {
  Tree f({{"A", TrackKind::Folder, "B"}, {"B", TrackKind::Folder, "A"}, {"C"}});
  EXPECT_FALSE(track::descends_from(f.s, f.id("C"), f.id("A")));
  EXPECT_TRUE(track::descends_from(f.s, f.id("A"), f.id("A")));  // its own ancestor, through B
  const std::uint64_t ids[] = {f.id("A"), f.id("B"), f.id("C")};
  // A and B each have an ancestor in the list, namely the other, so both drop out and only C is
  // left.
  EXPECT_EQ(track::folder_members(f.s, ids), std::vector<std::uint64_t>{f.id("C")});
  Engine e(f.s);
  // The move has to find the end of A's block, which means searching members while the parents
  // form a loop.
  run(e, "track.move_to_folder", {{"tracks", {"C"}}, {"folder", "A"}});
  EXPECT_EQ(parent_name(e, "C"), "A");
  EXPECT_EQ(e.session().tracks.size(), 3u);
}

// The answer is the flag's state after the call. The first toggle gives false, so a new folder
// starts open. Audio tracks carry the flag as well.
TEST(FolderToggle, TogglesOrSetsAnyTracksFlagWithoutAnUndoStep) {
  Tree f({{"F", TrackKind::Folder}, {"A"}});
  Engine e(f.s);
  EXPECT_EQ(run(e, "track.folder_toggle", {{"track", "F"}}), (json{{"open", false}}));
  EXPECT_EQ(run(e, "track.folder_toggle", {{"track", "F"}, {"open", "yes"}}), (json{{"open", true}}));
  EXPECT_EQ(run(e, "track.folder_toggle", {{"track", "A"}, {"open", false}}), (json{{"open", false}}));
  // Repeating an explicit false keeps it false, where a toggle would have flipped it back to true.
  EXPECT_EQ(run(e, "track.folder_toggle", {{"track", "A"}, {"open", false}}), (json{{"open", false}}));
  EXPECT_TRUE(track(e, "F").folder_open);
  EXPECT_FALSE(track(e, "A").folder_open);
  EXPECT_TRUE(e.undo_stack().empty());
}

// Each row pins one message and thereby the order of checks: with both the folder and a track
// unknown, the folder is reported first. Moving a folder into itself, or into a folder that sits
// inside it, leaves no target, and that is refused instead of building a loop; one setup puts F
// inside P to reach the second case.
TEST(FolderRefusals, MessagesLeaveSessionAndUndoAlone) {
  Tree f(kTwoFolders);
  // Commands without a track parameter fall back on the selection, so T is selected unless a setup
  // clears it.
  f.s.edit.selected_tracks = {f.id("T")};
  struct Case {
    std::string id;
    json params;
    std::string message;
    // Changes the session copy before the engine gets it; rows without one use the plain tree.
    std::function<void(model::Session&)> setup = nullptr;
  };
  // clang-format off
  const Case cases[] = {
      {"track.move_to_new_folder", {{"tracks", {"T", 404}}}, bad("track.move_to_new_folder", "unknown track 404")},
      {"track.move_to_new_folder", {{"name", "N"}},
       bad("track.move_to_new_folder", "no tracks: pass `track`/`tracks` or select tracks"),
       [](model::Session& s) {
         s.edit.selected_tracks.clear();
         // With a clip still selected the command gets as far as its own complaint about missing
         // tracks. The remove_from_folder row with nothing selected is stopped earlier, with the
         // "not available" message.
         s.edit.selected_clips = {1};
       }},
      {"track.move_to_folder", {{"tracks", {"T"}}}, bad("track.move_to_folder", "`folder` required")},
      {"track.move_to_folder", {{"tracks", {"T"}}, {"folder", "Nope"}},
       bad("track.move_to_folder", "no track named `Nope`")},
      {"track.move_to_folder", {{"tracks", {"T"}}, {"folder", 404}}, bad("track.move_to_folder", "no track with id 404")},
      {"track.move_to_folder", {{"tracks", {"T"}}, {"folder", json::array()}},
       bad("track.move_to_folder", "`folder` must be a track id or name")},
      {"track.move_to_folder", {{"folder", "Nope"}, {"tracks", {"Nope too"}}},
       bad("track.move_to_folder", "no track named `Nope`")},
      {"track.move_to_folder", {{"tracks", {"Nope"}}, {"folder", "G"}},
       bad("track.move_to_folder", "unknown track \"Nope\"")},
      {"track.move_to_folder", {{"tracks", {"T"}}, {"folder", "M"}},
       bad("track.move_to_folder", "`folder` is not a folder track")},
      {"track.move_to_folder", {{"tracks", {"G"}}, {"folder", "G"}},
       bad("track.move_to_folder", "nothing to move into that folder")},
      {"track.move_to_folder", {{"tracks", {"F", "F"}}, {"folder", "F"}},
       bad("track.move_to_folder", "nothing to move into that folder")},
      {"track.move_to_folder", {{"tracks", {"P"}}, {"folder", "F"}},
       bad("track.move_to_folder", "nothing to move into that folder"),
       [](model::Session& s) { s.tracks[0].mut().folder = s.track_by_name("P")->id; }},
      {"track.remove_from_folder", {{"tracks", 3}},
       bad("track.remove_from_folder", "`tracks` must be an array of track ids or names")},
      {"track.remove_from_folder", json::object(), "`track.remove_from_folder` is not available: nothing is selected",
       [](model::Session& s) { s.edit.selected_tracks.clear(); }},
      {"track.folder_toggle", {{"open", true}}, bad("track.folder_toggle", "`track` required")},
      {"track.folder_toggle", {{"track", 1.5}}, bad("track.folder_toggle", "`track` must be a track id or name")},
      {"track.folder_toggle", {{"track", "nope"}}, bad("track.folder_toggle", "no track named `nope`")},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id + " " + c.params.dump());
    // A fresh copy per row, so that one row's setup cannot leak into the next.
    model::Session s = f.s;
    if (c.setup) c.setup(s);
    Engine e(s);
    run(e, "track.folder_toggle", {{"track", "T"}});     // journaled only
    // Gives the undo stack something to lose: a refused command must neither add a step nor drop
    // this one. The track is named outright because some setups clear the selection.
    run(e, "mix.volume", {{"track", "T"}, {"db", -3}});  // one undo step
    // Taken after the two commands, since the refusal is measured against this state and not
    // against the starting tree.
    const model::Session ready = e.session();
    const std::size_t steps = e.undo_stack().size();
    ASSERT_EQ(steps, 1u);
    auto r = e.execute(c.id, c.params);
    // Must stop on success, because the next line reads the error.
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), ready);
    EXPECT_EQ(e.undo_stack().size(), steps);
  }
}

}  // namespace
}  // namespace dravelin::cmd
