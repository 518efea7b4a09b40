// The Bypass Inserts and Mute Sends families: banks, categories, the one
// state decided for all targets, and the refusals.

#include "cmd/track_families.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "engine/routines.hpp"
#include "edit_run.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using edit::testing::mixer_of;
using edit::testing::run;

// Tracks A and B (audio, stereo) and C (aux), all without inserts or sends;
// A and B selected.
struct FamilyStrips {
  // Tests fill this session before they build an engine from it, and later use it as the picture
  // of the state before any command ran.
  model::Session session;
  std::uint64_t a = 0, b = 0, c = 0;
  // Each add_track result is dereferenced unchecked, so the three adds must succeed. C stays out
  // of the selection, so commands without a track parameter must leave it alone.
  FamilyStrips() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
    b = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "B");
    c = *session.add_track(TrackKind::Aux, ChannelFormat::Stereo, "C");
    session.edit.selected_tracks = {a, b};
  }
  // The id must belong to this session, since the looked-up track is used without a null check.
  model::Mixer& mixer(std::uint64_t id) { return session.track_by_id_mut(id)->mixer; }
  // Fills one of the ten slots, counted from 0, and replaces what it held. The mix parameter gives
  // whole-mixer comparisons something to catch if a command disturbs more than the flag.
  void insert(std::uint64_t track, std::size_t slot, std::string plugin, bool bypass = false) {
    model::Insert i = engine::new_insert(std::move(plugin));
    i.bypass = bypass;
    i.params = {{"mix", 0.5f}};
    mixer(track).inserts[slot] = i;
  }
  // The level of -12 is the value SendBanks looks for after each command, to prove that muting did
  // not touch it.
  void send(std::uint64_t track, std::size_t slot, bool mute = false) {
    mixer(track).sends[slot] = model::SendSlot{.target = model::route::Main{}, .level_db = -12, .mute = mute};
  }
};

// The bypass flags of a track's ten slots: '-' empty, 'b' bypassed, 'o' on.
std::string bypass_map(const Engine& e, std::uint64_t id) {
  // One character per slot in slot order, so the first five characters are bank A-E and the last
  // five bank F-J. The empty test comes first because an empty slot has no flag to read.
  std::string out;
  for (const auto& i : mixer_of(e, id).inserts) out += !i ? '-' : i->bypass ? 'b' : 'o';
  return out;
}
// The same picture for sends: 'm' muted, 'o' unmuted, '-' empty.
std::string mute_map(const Engine& e, std::uint64_t id) {
  std::string out;
  for (const auto& s : mixer_of(e, id).sends) out += !s ? '-' : s->mute ? 'm' : 'o';
  return out;
}

// Menus, labels and parameter texts are compared literally, so rewording a command means changing
// its row here too.
TEST(TrackFamilies, RowsOfTheSubmenus) {
  struct Row {
    std::string_view id, label, menu, params;
  };
  const std::string_view bypass = "{tracks?, bypass?: bool}";
  const std::string_view mute = "{tracks?, mute?: bool} (toggles when omitted)";
  const Row rows[] = {
      {"track.bypass_inserts_ae", "Inserts A-E", "Bypass Inserts", bypass},
      {"track.bypass_inserts_fj", "Inserts F-J", "Bypass Inserts", bypass},
      {"track.bypass_eq", "EQ", "Bypass Inserts", "{tracks?, bypass?: bool} — EQ plug-ins only"},
      {"track.bypass_dynamics", "Dynamics", "Bypass Inserts", bypass},
      {"track.bypass_reverb", "Reverb", "Bypass Inserts", bypass},
      {"track.bypass_delay", "Delay", "Bypass Inserts", bypass},
      {"track.bypass_modulation", "Modulation", "Bypass Inserts", bypass},
      {"track.mute_sends_ae", "Sends A-E", "Mute Sends", mute},
      {"track.mute_sends_fj", "Sends F-J", "Mute Sends", mute},
  };
  Engine e;
  for (const Row& r : rows) {
    const engine::CommandSpec* spec = e.find(r.id);
    // The assertion ends the test on an unknown id, before the lines below dereference the
    // pointer.
    ASSERT_NE(spec, nullptr) << r.id;
    EXPECT_EQ(spec->label, r.label);
    EXPECT_EQ(spec->menu, (std::vector<std::string_view>{"Track", r.menu})) << r.id;
    EXPECT_EQ(spec->params, r.params) << r.id;
    EXPECT_EQ(spec->shortcut, std::nullopt) << r.id;
    // Every command of both families is a recorded, undoable edit and not a mere view change.
    EXPECT_TRUE(spec->journaled && spec->undoable && !spec->view) << r.id;
  }
}

TEST(TrackFamilies, BankTogglesBypassAllThenReenableAll) {
  FamilyStrips s;
  s.insert(s.a, 0, "compressor", true);
  s.insert(s.a, 1, "chorus");
  s.insert(s.a, 2, "eq_1band", true);
  s.insert(s.a, 6, "room_reverb");
  Engine e(s.session);
  // Bank A-E holds three inserts and the chorus is still on, so the toggle bypasses. The count is
  // of inserts matched, not changed: two of the three were bypassed already.
  EXPECT_EQ(run(e, "track.bypass_inserts_ae", {{"track", "A"}}), (json{{"bypass", true}, {"inserts", 3}}));
  EXPECT_EQ(bypass_map(e, s.a), "bbb---o---");
  // With all three now bypassed the same call goes the other way. The room reverb in slot 6 lies
  // outside the bank and stays on.
  EXPECT_EQ(run(e, "track.bypass_inserts_ae", {{"track", "A"}}), (json{{"bypass", false}, {"inserts", 3}}));
  EXPECT_EQ(bypass_map(e, s.a), "ooo---o---");
  // A value that is not a boolean toggles.
  EXPECT_EQ(run(e, "track.bypass_inserts_fj", {{"track", "A"}, {"bypass", "yes"}}),
            (json{{"bypass", true}, {"inserts", 1}}));
  EXPECT_EQ(bypass_map(e, s.a), "ooo---b---");
  // Only the flag changes.
  model::Mixer expected = s.mixer(s.a);
  // The expected mixer starts from the original one. The two bank A-E toggles ended with
  // everything on, so every flag is cleared first and only slot 6 is then set.
  for (auto& i : expected.inserts)
    if (i) i->bypass = false;
  expected.inserts[6]->bypass = true;
  EXPECT_EQ(mixer_of(e, s.a), expected);
  // The undo step carries the label of the command's menu row.
  EXPECT_EQ(e.undo_stack().back().label, "Inserts F-J");
  // One undo takes back only the F-J command, so slot 6 is on again while the A-E bank keeps its
  // last state.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(bypass_map(e, s.a), "ooo---o---");
}

TEST(TrackFamilies, CategoriesMatchBuiltInsInAnySlot) {
  // A's slots: eq, compressor (bypassed), a hosted equaliser, reverb, delay,
  // chorus, empty, eq (bypassed), flanger, gate (bypassed).
  const std::string start = "oboooo-bob";
  struct Case {
    std::string_view command;
    json params;
    std::string after;
    json result;
  };
  // A toggle bypasses if any matching insert is on, else it enables. For EQ, slot 0 is on and slot
  // 7 bypassed, so both end bypassed, count 2. For Dynamics, slots 1 and 9 are both bypassed, so
  // both come on. The banks ignore the category: A-E counts five, hosted plug-in included, and F-J
  // four, as slot 6 is empty.
  const Case cases[] = {
      {"track.bypass_eq", {{"track", "A"}}, "bboooo-bob", {{"bypass", true}, {"inserts", 2}}},
      {"track.bypass_eq", {{"track", "A"}, {"bypass", false}}, "oboooo-oob", {{"bypass", false}, {"inserts", 2}}},
      {"track.bypass_dynamics", {{"track", "A"}}, "oooooo-boo", {{"bypass", false}, {"inserts", 2}}},
      {"track.bypass_reverb", {{"track", "A"}}, "oboboo-bob", {{"bypass", true}, {"inserts", 1}}},
      {"track.bypass_delay", {{"track", "A"}, {"bypass", true}}, "oboobo-bob", {{"bypass", true}, {"inserts", 1}}},
      {"track.bypass_modulation", {{"track", "A"}}, "obooob-bbb", {{"bypass", true}, {"inserts", 2}}},
      {"track.bypass_inserts_ae", {{"track", "A"}}, "bbbbbo-bob", {{"bypass", true}, {"inserts", 5}}},
      {"track.bypass_inserts_fj", {{"track", "A"}}, "obooob-bbb", {{"bypass", true}, {"inserts", 4}}},
      // B and C hold no insert: nothing matches, and nothing is an error.
      {"track.bypass_reverb", {{"tracks", {"B", "C"}}}, start, {{"bypass", false}, {"inserts", 0}}},
  };
  // Each case gets a new fixture and engine, so every result is measured from the same start
  // string.
  for (const Case& c : cases) {
    FamilyStrips s;
    s.insert(s.a, 0, "eq_7band");
    s.insert(s.a, 1, "compressor", true);
    // A hosted plug-in belongs to no category here, whatever its id says: the EQ cases leave slot
    // 2 on and count two inserts, while bank A-E does switch it.
    s.insert(s.a, 2, "clap:com.example.eq");
    s.insert(s.a, 3, "plate_reverb");
    // This one counts as Delay only. The Modulation case matches just the chorus and the flanger
    // and leaves slot 4 on.
    s.insert(s.a, 4, "mod_delay");
    s.insert(s.a, 5, "chorus");
    s.insert(s.a, 7, "eq_1band", true);
    s.insert(s.a, 8, "flanger");
    s.insert(s.a, 9, "expander_gate", true);
    Engine e(s.session);
    ASSERT_EQ(bypass_map(e, s.a), start);
    EXPECT_EQ(run(e, c.command, c.params), c.result) << c.command << " " << c.params.dump();
    EXPECT_EQ(bypass_map(e, s.a), c.after) << c.command << " " << c.params.dump();
  }
}

TEST(TrackFamilies, OneStateForEveryTarget) {
  FamilyStrips s;
  s.insert(s.a, 0, "compressor", true);
  s.insert(s.a, 4, "gain", true);
  // This is the only insert that is on. Decided track by track, A would be enabled because both of
  // its inserts are bypassed; decided over both tracks, everything is bypassed.
  s.insert(s.b, 2, "gain");
  Engine e(s.session);
  // The selection (A and B): B's active insert makes the toggle bypass all.
  EXPECT_EQ(run(e, "track.bypass_inserts_ae"), (json{{"bypass", true}, {"inserts", 3}}));
  // clang-format off
  EXPECT_EQ(bypass_map(e, s.a) + bypass_map(e, s.b), "b---b-----" "--b-------");
  // clang-format on
  // A track named twice is switched and counted once.
  EXPECT_EQ(run(e, "track.bypass_inserts_ae", {{"tracks", {"A", "A"}}}), (json{{"bypass", false}, {"inserts", 2}}));
}

TEST(TrackFamilies, SendBanks) {
  // Omitting the tracks means A and B. Bank A-E then holds four sends with B's C unmuted, so all
  // are muted. For A alone both are muted already, so they are unmuted. The number 1 is not a
  // boolean, so it toggles B's muted J back on instead of muting it.
  struct Case {
    std::string_view command;
    json params;
    std::string a_after, b_after;
    json result;
  };
  // A: sends A, B muted, G unmuted; B: sends C unmuted, D muted, J muted.
  // clang-format off
  const Case cases[] = {
      {"track.mute_sends_ae", json::object(), "mm----o---", "--mm-----m", {{"mute", true}, {"sends", 4}}},
      {"track.mute_sends_ae", {{"track", "A"}}, "oo----o---", "--om-----m", {{"mute", false}, {"sends", 2}}},
      {"track.mute_sends_ae", {{"mute", false}}, "oo----o---", "--oo-----m", {{"mute", false}, {"sends", 4}}},
      {"track.mute_sends_fj", json::object(), "mm----m---", "--om-----m", {{"mute", true}, {"sends", 2}}},
      {"track.mute_sends_fj", {{"track", "B"}, {"mute", 1}}, "mm----o---", "--om-----o",
       {{"mute", false}, {"sends", 1}}},
      {"track.mute_sends_ae", {{"track", "C"}}, "mm----o---", "--om-----m", {{"mute", false}, {"sends", 0}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    FamilyStrips s;
    s.send(s.a, 0, true);
    s.send(s.a, 1, true);
    s.send(s.a, 6);
    s.send(s.b, 2);
    s.send(s.b, 3, true);
    s.send(s.b, 9, true);
    // Targeting C with the A-E command must therefore match nothing, which gives a count of 0 and
    // the value false, not an error.
    s.mixer(s.c).sends[7] = model::SendSlot{.target = model::route::Main{}};  // only F-J on C
    Engine e(s.session);
    EXPECT_EQ(run(e, c.command, c.params), c.result) << c.command << " " << c.params.dump();
    EXPECT_EQ(mute_map(e, s.a), c.a_after) << c.command << " " << c.params.dump();
    EXPECT_EQ(mute_map(e, s.b), c.b_after) << c.command << " " << c.params.dump();
    // No case may change C: it is either not a target or has no send in the bank that was asked
    // for.
    EXPECT_EQ(mute_map(e, s.c), "-------o--");
    // Levels and targets stay.
    for (const auto& send : mixer_of(e, s.a).sends) {
      // Empty slots have no level to compare.
      if (send) {
        EXPECT_EQ(send->level_db, -12.0f);
      }
    }
  }
}

TEST(TrackFamilies, Refusals) {
  // Parameter errors name the family, not the command, so all seven bypass commands share this
  // prefix and both mute commands the next one. The message about a missing selection names the
  // full command id instead.
  const std::string bypass = "bad parameters for `track.bypass_inserts`: ";
  const std::string mute = "bad parameters for `track.mute_sends`: ";
  const std::string none = "no tracks: pass `track`/`tracks` or select tracks";
  struct Case {
    std::string_view command;
    json params;
    std::string message;
    bool selected = true;
  };
  std::vector<Case> cases;
  for (std::string_view id :
       {"track.bypass_inserts_ae", "track.bypass_inserts_fj", "track.bypass_eq", "track.bypass_dynamics",
        "track.bypass_reverb", "track.bypass_delay", "track.bypass_modulation"}) {
    // An empty array is not the same as leaving the key out: it is refused although A and B are
    // selected, with no fallback to the selection.
    cases.push_back({id, {{"tracks", json::array()}}, bypass + none});
    cases.push_back({id, {{"track", "Nope"}, {"bypass", true}}, bypass + "no track named `Nope`"});
    cases.push_back({id, json::object(), fmt::format("`{}` is not available: nothing is selected", id), false});
  }
  for (std::string_view id : {"track.mute_sends_ae", "track.mute_sends_fj"}) {
    cases.push_back({id, {{"tracks", json::array()}}, mute + none});
    // A is valid and only 999 is unknown, yet the whole command must fail without touching A. The
    // wording for a bad id also differs between `tracks` and `track`, as the next row shows.
    cases.push_back({id, {{"tracks", {"A", 999}}}, mute + "unknown track 999"});
    cases.push_back({id, {{"track", 999}, {"mute", true}}, mute + "no track with id 999"});
    cases.push_back({id, {{"mute", true}}, fmt::format("`{}` is not available: nothing is selected", id), false});
  }
  for (const Case& c : cases) {
    FamilyStrips s;
    // A holds an insert and a send that are both on, so a command that changed something before
    // refusing would show up in the session comparison.
    s.insert(s.a, 0, "compressor");
    s.send(s.a, 0);
    if (!c.selected) s.session.edit.selected_tracks.clear();
    Engine e(s.session);
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    // A refusal leaves the session equal to the starting one and records no undo step.
    EXPECT_EQ(e.session(), s.session);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

}  // namespace
}  // namespace dravelin::cmd
