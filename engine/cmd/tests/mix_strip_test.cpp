// Channel-strip commands: volume, pan, the strip switches, trim, automation
// mode, and the settings that follow mix-linking groups.

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "cmd/mix.hpp"
#include "engine/engine.hpp"
#include "edit_run.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using edit::testing::mixer_of;
using edit::testing::expect_undo_restores;

// Tracks A (audio, mono), B (audio, stereo), X (aux, stereo), C (audio,
// mono); A and B selected.
struct MixStrips {
  // Set up directly, before an Engine is built from it, so the starting levels and switches are
  // not undo steps. After a command the tests read mixers from the engine through mixer_of, not
  // from here.
  model::Session session;
  std::uint64_t a = 0, b = 0, x = 0, c = 0;
  MixStrips() {
    // The names also serve as targets: several tests pass "A" or "C" to a command where others
    // pass the id.
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    b = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "B");
    x = *session.add_track(TrackKind::Aux, ChannelFormat::Stereo, "X");
    c = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "C");
    // Commands called without `track` or `tracks` act on this selection. C and X stay outside it,
    // so a test can use them to see that nothing else moved.
    session.edit.selected_tracks = {a, b};
  }
  // Gives write access for setup. The lookup is dereferenced at once, so the id must name a track
  // of this session.
  model::Mixer& mixer(std::uint64_t id) { return session.track_by_id_mut(id)->mixer; }
  // A group linking the members with the attributes.
  void group(std::vector<std::uint64_t> members,
             std::vector<std::string> attributes = {"volume", "mute", "solo", "record"}, bool active = true,
             bool mix = true) {
    model::Group g;
    g.id = *session.take_id();
    g.name = "G" + std::to_string(g.id);
    // Members are stored as given, without checking that the ids name tracks; WhichGroupsLink uses
    // this to add a member that does not exist.
    g.members = std::move(members);
    g.attributes = std::move(attributes);
    g.active = active;
    g.mix = mix;
    // Groups are appended, so the order of group() calls is the session order that linked_set
    // walks.
    session.groups.push_back(std::move(g));
  }
};

engine::CommandResult run_result(Engine& e, std::string_view id, const json& p) {
  auto r = e.execute(id, p);
  // This check does not stop the test, so a failed result still goes back to the caller. Callers
  // have to check has_value() before they dereference it.
  EXPECT_TRUE(r.has_value()) << id << " " << p.dump() << ": " << (r ? "" : r.error().display());
  return r;
}

// `db` sets the level and `delta_db` adds to the present one; both end within -144 to 12 dB. `db`
// wins when both are numbers, and a `db` of another type gives way to `delta_db`.
TEST(MixVolume, LevelsAndModes) {
  struct Case {
    float before;
    json params;  // without targets
    float after;
  };
  // Traced: 11 dB plus 3 is 14, stored as 12. -6 dB minus 200 is stored as -144. With `db` "loud"
  // and a change of 1, -3 becomes -2. A NaN level is accepted but leaves the track at -3.
  const Case cases[] = {
      {0, {{"db", -6}}, -6},
      {0, {{"db", 20}}, 12},
      {0, {{"db", -1000.5}}, -144},
      {-6, {{"delta_db", -200}}, -144},
      {-6, {{"delta_db", 2.5}}, -3.5},
      {11, {{"delta_db", 3u}}, 12},
      {0, {{"db", -6}, {"delta_db", 3}}, -6},
      {-3, {{"db", "loud"}, {"delta_db", 1}}, -2},
      {-3, {{"db", std::nan("")}}, -3},
  };
  for (const Case& c : cases) {
    // A new session and engine for each case keep the level and the undo history of one case out
    // of the next.
    MixStrips s;
    s.mixer(s.a).volume_db = c.before;
    Engine e(s.session);
    json p = c.params;
    p["track"] = s.a;
    auto r = run_result(e, "mix.volume", p);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (json{{"tracks", 1}}));
    // JSON has no NaN, so the NaN case shows up as null in this message.
    EXPECT_FLOAT_EQ(mixer_of(e, s.a).volume_db, c.after) << p.dump();
    expect_undo_restores(e, s.session, p.dump());
  }
}

// Targets take the given level or change themselves. A linked track that is not a target moves by
// the change of the target that leads it, and a track reached in more than one way still moves
// once.
TEST(MixVolume, EveryLinkedTrackChangesOnce) {
  struct Case {
    std::string what;
    json params;  // targets as indices into {A, B, C}
    float a, b, c;
  };
  // A at 0 dB, B at -10 dB and C at -20 dB in one group linking volume.
  const Case cases[] = {
      {"one target moves the others by its change", {{"tracks", {0}}, {"db", -6}}, -6, -16, -26},
      {"two targets both take the level", {{"tracks", {0, 1}}, {"db", -6}}, -6, -6, -26},
      {"the first target leads the others", {{"tracks", {1, 0}}, {"db", -6}}, -6, -6, -16},
      {"relative moves each track once", {{"tracks", {0, 1}}, {"delta_db", -3}}, -3, -13, -23},
      {"a repeated target moves once", {{"tracks", {0, 0}}, {"delta_db", -3}}, -3, -13, -23},
      {"linked levels are limited each by itself", {{"tracks", {2}}, {"delta_db", 15}}, 12, 5, -5},
      {"every group member targeted", {{"tracks", {2, 1, 0}}, {"delta_db", -130}}, -130, -140, -144},
  };
  // With targets {B, A} and `db` -6, B goes from -10 to -6, a change of +4, so C goes from -20 to
  // -16. With {A, B} the leader is A, whose change is -6, so C ends at -26. The order of the
  // targets therefore matters for the tracks that follow.
  for (const Case& c : cases) {
    MixStrips s;
    s.mixer(s.b).volume_db = -10;
    s.mixer(s.c).volume_db = -20;
    s.group({s.a, s.b, s.c});
    Engine e(s.session);
    // The order must stay A, B, C, because the case tables name targets by their position here.
    const std::uint64_t ids[] = {s.a, s.b, s.c};
    json p = c.params;
    // Replaces each index by the real track id. The loop writes to the copy in p, so the case
    // table keeps its indices.
    for (auto& v : p["tracks"]) v = ids[v.get<std::size_t>()];
    auto r = run_result(e, "mix.volume", p);
    ASSERT_TRUE(r.has_value()) << c.what;
    // The count of the tracks named, each counted once.
    const std::set<std::uint64_t> named(p["tracks"].begin(), p["tracks"].end());
    // Linked followers are not counted: the first case moves three tracks and reports 1. The
    // repeated target {0, 0} also reports 1, which is why the expected number comes from a set.
    EXPECT_EQ((*r)["tracks"], named.size()) << c.what;
    EXPECT_FLOAT_EQ(mixer_of(e, s.a).volume_db, c.a) << c.what;
    EXPECT_FLOAT_EQ(mixer_of(e, s.b).volume_db, c.b) << c.what;
    EXPECT_FLOAT_EQ(mixer_of(e, s.c).volume_db, c.c) << c.what;
    // X is in no group and is not a target, so it has to keep its starting level of 0 dB.
    EXPECT_FLOAT_EQ(mixer_of(e, s.x).volume_db, 0) << c.what;
    expect_undo_restores(e, s.session, c.what);
  }
}

// A group links volume when it is active, has mix on and lists "volume" in exactly that spelling.
// Each case after the first breaks one of these conditions and expects B to stay put.
TEST(MixVolume, WhichGroupsLink) {
  struct Case {
    std::string what;
    std::vector<std::string> attributes;
    bool active, mix;
    bool linked;
  };
  const Case cases[] = {
      {"linking group", {"volume"}, true, true, true},
      {"without the attribute", {"mute", "solo"}, true, true, false},
      {"attribute in other case", {"Volume"}, true, true, false},
      {"inactive group", {"volume"}, false, true, false},
      {"group without mix", {"volume"}, true, false, false},
  };
  for (const Case& c : cases) {
    MixStrips s;
    s.mixer(s.b).volume_db = -10;
    s.group({s.a, s.b, 999}, c.attributes, c.active, c.mix);  // 999 names no track
    Engine e(s.session);
    // Success here also shows that the member without a track is passed over and does not make the
    // command fail.
    ASSERT_TRUE(run_result(e, "mix.volume", {{"track", s.a}, {"db", -6}}));
    EXPECT_FLOAT_EQ(mixer_of(e, s.a).volume_db, -6) << c.what;
    // A goes from 0 to -6, a change of -6, so a linked B goes from -10 to -16. Without a link it
    // keeps -10.
    EXPECT_FLOAT_EQ(mixer_of(e, s.b).volume_db, c.linked ? -16 : -10) << c.what;
  }
}

// The set starts with the track asked for, then takes the members of each matching group that
// holds it, in group order and member order, without repeats.
TEST(MixLinkedSet, JoinsGroupsInSessionOrder) {
  MixStrips s;
  // This group has the default attributes volume, mute, solo and record, so it takes part in each
  // of the lookups for A below.
  s.group({s.c, s.a});
  s.group({s.x, s.b, s.a}, {"mute"});
  s.group({s.b, s.x}, {"volume"});
  EXPECT_EQ(mixer::linked_set(s.session, s.a, "volume"), (std::vector<std::uint64_t>{s.a, s.c}));
  // Both groups holding A list mute: the first adds C, the second adds X and then B. A is a member
  // of both but appears once, at the front.
  EXPECT_EQ(mixer::linked_set(s.session, s.a, "mute"), (std::vector<std::uint64_t>{s.a, s.c, s.x, s.b}));
  // The group with "record" does not hold B, so the result is B alone and not an empty list.
  EXPECT_EQ(mixer::linked_set(s.session, s.b, "record"), (std::vector<std::uint64_t>{s.b}));
  const std::uint64_t targets[] = {s.b, s.a};
  // The union keeps target order: B brings X through the third group, then A brings C through the
  // first. The second group adds nothing because it lists mute and not volume.
  EXPECT_EQ(mixer::linked_union(s.session, targets, "volume"), (std::vector<std::uint64_t>{s.b, s.x, s.a, s.c}));
}

// A boolean `value` is stored on the targets as it is. Otherwise the command toggles them
// together: off if both are on, on if at least one is off. The targets therefore end up equal even
// when they started out different.
TEST(MixSwitches, SetOrToggleAllTargets) {
  struct Field {
    std::string_view command;
    // A member pointer lets one loop body set up and check six switches that differ just in
    // command name and field.
    bool model::Mixer::*field;
  };
  const Field fields[] = {
      {"mix.mute", &model::Mixer::mute},
      {"mix.solo", &model::Mixer::solo},
      {"mix.solo_safe", &model::Mixer::solo_safe},
      {"mix.record_arm", &model::Mixer::record_arm},
      {"mix.input_monitor", &model::Mixer::input_monitor},
      {"mix.phase_invert", &model::Mixer::phase_invert},
  };
  struct Case {
    bool a, b;
    json value;  // null: absent
    bool result;
  };
  // On and off without a value gives on for both, while on and on gives off. The string "on" is
  // not a boolean, so it counts as absent and turns two lit switches off.
  const Case cases[] = {
      {true, false, nullptr, true}, {true, true, nullptr, false}, {false, false, nullptr, true},
      {true, true, true, true},     {false, true, false, false},  {true, true, "on", false},
  };
  for (const Field& f : fields) {
    for (const Case& c : cases) {
      MixStrips s;
      s.mixer(s.a).*f.field = c.a;
      s.mixer(s.b).*f.field = c.b;
      Engine e(s.session);
      json p = json::object();
      // Null marks a missing value in the table, so the key is left out altogether and the
      // parameters stay an empty object.
      if (!c.value.is_null()) p["value"] = c.value;
      auto r = run_result(e, f.command, p);  // the selected tracks A and B
      ASSERT_TRUE(r.has_value());
      EXPECT_EQ(*r, (json{{"value", c.result}})) << f.command << " " << p.dump();
      EXPECT_EQ(mixer_of(e, s.a).*f.field, c.result) << f.command << " " << p.dump();
      EXPECT_EQ(mixer_of(e, s.b).*f.field, c.result) << f.command << " " << p.dump();
      // C is neither selected nor in a group, so the switch must not reach it.
      EXPECT_FALSE(mixer_of(e, s.c).*f.field) << f.command;
      expect_undo_restores(e, s.session, f.command);
    }
  }
}

// The group carries the default attributes. Under them mute, solo and record arm follow the group,
// while the other three switches stay with the track that was named.
TEST(MixSwitches, GroupsLinkMuteSoloAndRecordOnly) {
  struct Case {
    std::string_view command;
    bool model::Mixer::*field;
    bool linked;
  };
  const Case cases[] = {
      {"mix.mute", &model::Mixer::mute, true},
      {"mix.solo", &model::Mixer::solo, true},
      {"mix.record_arm", &model::Mixer::record_arm, true},
      {"mix.solo_safe", &model::Mixer::solo_safe, false},
      {"mix.input_monitor", &model::Mixer::input_monitor, false},
      {"mix.phase_invert", &model::Mixer::phase_invert, false},
  };
  for (const Case& c : cases) {
    MixStrips s;
    s.group({s.a, s.c});
    Engine e(s.session);
    // Naming both tracks turns the switch on for both, linked or not. The second call then names A
    // alone, so the state of C tells whether the link carried the change.
    ASSERT_TRUE(run_result(e, c.command, {{"tracks", {s.a, s.c}}, {"value", true}}));
    ASSERT_TRUE(run_result(e, c.command, {{"track", s.a}, {"value", false}}));
    EXPECT_FALSE(mixer_of(e, s.a).*c.field) << c.command;
    // A linked C has gone off with A; an unlinked C is still on from the first call.
    EXPECT_EQ(mixer_of(e, s.c).*c.field, !c.linked) << c.command;
  }
}

// Tracks of kinds that cannot record are passed over without an error. Audio, MIDI, instrument and
// video tracks can be armed here; aux and folder tracks cannot.
TEST(MixRecordArm, OnlyRecordingKindsChange) {
  MixStrips s;
  const auto midi = *s.session.add_track(TrackKind::Midi, ChannelFormat::Mono, "M");
  const auto inst = *s.session.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "I");
  const auto video = *s.session.add_track(TrackKind::Video, ChannelFormat::Mono, "V");
  const auto folder = *s.session.add_track(TrackKind::Folder, ChannelFormat::Stereo, "F");
  // The folder shares a record link with A, so arming A reaches it through the group. The kind
  // check has to hold for linked tracks as well as for named ones.
  s.group({s.a, folder});
  Engine e(s.session);
  auto aux = run_result(e, "mix.record_arm", {{"track", s.x}});
  // The result gives the value the toggle chose, not what was stored: it says true although X
  // stays unarmed.
  EXPECT_EQ(*aux, (json{{"value", true}}));
  EXPECT_FALSE(mixer_of(e, s.x).record_arm);
  ASSERT_TRUE(run_result(e, "mix.record_arm", {{"tracks", {s.a, midi, inst, video}}}));
  for (std::uint64_t id : {s.a, midi, inst, video}) EXPECT_TRUE(mixer_of(e, id).record_arm) << id;
  EXPECT_FALSE(mixer_of(e, folder).record_arm);
}

// Exclusive solo clears the other tracks when the target is soloed, even those marked solo safe.
// It comes from a boolean `exclusive` or, failing that, from lower-case "xor" anywhere in the
// session's solo mode.
TEST(MixSolo, ExclusiveSoloClearsTheOthers) {
  struct Case {
    std::string what;
    std::string solo_mode;
    json params;  // target is A
    bool a, b, x;
  };
  // B and X (solo safe) are soloed before.
  const Case cases[] = {
      {"exclusive solo", "sip", {{"exclusive", true}, {"value", true}}, true, false, false},
      {"exclusive unsolo only unsolos the target", "sip", {{"exclusive", true}, {"value", false}}, false, true, true},
      {"plain solo", "sip", {{"value", true}}, true, true, true},
      {"xor mode is exclusive", "afl xor", {{"value", true}}, true, false, false},
      {"xor mode overridden", "xor", {{"value", true}, {"exclusive", false}}, true, true, true},
      {"upper-case XOR is not", "XOR", {{"value", true}}, true, true, true},
      {"non-boolean exclusive keeps the mode", "xor", {{"value", true}, {"exclusive", "no"}}, true, false, false},
  };
  // In "afl xor" mode soloing A clears B and X. In "xor" mode `exclusive` false switches that off
  // and leaves them lit, while `exclusive` "no" is not a boolean, so the mode decides and they are
  // cleared.
  for (const Case& c : cases) {
    MixStrips s;
    s.session.edit.solo_mode = c.solo_mode;
    s.mixer(s.b).solo = true;
    s.mixer(s.x).solo = true;
    // X is solo safe to show that this flag does not protect it from an exclusive solo.
    s.mixer(s.x).solo_safe = true;
    Engine e(s.session);
    json p = c.params;
    p["track"] = s.a;
    auto r = run_result(e, "mix.solo", p);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(mixer_of(e, s.a).solo, c.a) << c.what;
    EXPECT_EQ(mixer_of(e, s.b).solo, c.b) << c.what;
    EXPECT_EQ(mixer_of(e, s.x).solo, c.x) << c.what;
    expect_undo_restores(e, s.session, c.what);
  }
}

// The clear commands work on the whole session, whatever is selected. They reach tracks of other
// kinds and tracks marked solo safe.
TEST(MixClear, ClearsEveryTrack) {
  for (auto [command, field] :
       {std::pair{"mix.clear_solos", &model::Mixer::solo}, std::pair{"mix.clear_mutes", &model::Mixer::mute}}) {
    MixStrips s;
    s.mixer(s.a).*field = true;
    s.mixer(s.x).*field = true;
    s.mixer(s.x).solo_safe = true;
    // With nothing selected, the command can succeed only if it does not depend on a selection.
    s.session.edit.selected_tracks.clear();
    Engine e(s.session);
    // The `tracks` value neither narrows the command nor makes it fail.
    auto r = run_result(e, command, {{"tracks", "ignored"}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, json::object());
    for (const auto& t : e.session().tracks) EXPECT_FALSE(t->mixer.*field) << command << " " << t->name;
    expect_undo_restores(e, s.session, command);
  }
  // The commands also succeed on an engine to which no tracks were added, with the same empty
  // object as result.
  Engine empty;
  EXPECT_EQ(*run_result(empty, "mix.clear_solos", json::object()), json::object());
}

// A command that leaves the session as it was pushes no undo step and leaves
// the session saved; its result is the usual one.
TEST(MixClear, CommandsThatChangeNothingPushNoStep) {
  // The levels and switches asked for are the ones new tracks already have. The volume row names A
  // twice and still reports two tracks, so the count does not depend on whether a level moved.
  const struct {
    const char* command;
    json params;
    json result;
  } cases[] = {
      {"mix.clear_solos", json::object(), json::object()},
      {"mix.clear_mutes", json::object(), json::object()},
      {"mix.volume", {{"tracks", {"A", "B", "A"}}, {"db", 0}}, {{"tracks", 2}}},
      {"mix.mute", {{"track", "C"}, {"value", false}}, {{"value", false}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    MixStrips s;
    Engine e(s.session);
    const engine::SessionPtr before = e.session_ptr();
    auto r = run_result(e, c.command, c.params);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, c.result);
    EXPECT_TRUE(e.undo_stack().empty());
    EXPECT_FALSE(e.is_dirty());
    // Compares the session pointers and not the contents, so replacing the session with an equal
    // copy would fail here.
    EXPECT_EQ(e.session_ptr(), before);
  }
}

// `index` picks the element of the pan list, 0 if it is absent or not a number. It is rounded to
// the nearest whole number, halves away from zero, and negative values become 0. The pan is
// limited to -1 to 1.
TEST(MixPan, WritesOneElement) {
  struct Case {
    std::string what;
    json params;  // targets A (mono) and B (stereo)
    float a, b_left, b_right;
    double result;
  };
  // A new mono track holds {0} and a stereo one {-1, 1}. Index 0.5 rounds to 1, which A does not
  // have, so A stays {0} and B becomes {-1, 0.5}. Index 0.4 rounds to 0 and changes both.
  const Case cases[] = {
      {"left or only element", {{"pan", 0.25}}, 0.25f, 0.25f, 1.0f, 0.25},
      {"right element skips mono", {{"pan", 0.5}, {"index", 1}}, 0.0f, -1.0f, 0.5f, 0.5},
      {"index rounded half away", {{"pan", 0.5}, {"index", 0.5}}, 0.0f, -1.0f, 0.5f, 0.5},
      {"index below zero", {{"pan", -0.5}, {"index", -3}}, -0.5f, -0.5f, 1.0f, -0.5},
      {"index of another type", {{"pan", -0.5}, {"index", "1"}}, -0.5f, -0.5f, 1.0f, -0.5},
      {"index 0.4 rounds to 0", {{"pan", 0.75}, {"index", 0.4}}, 0.75f, 0.75f, 1.0f, 0.75},
      {"pan limited", {{"pan", 7}}, 1.0f, 1.0f, 1.0f, 1.0},
      {"pan limited below", {{"pan", -1e300}, {"index", 1u}}, 0.0f, -1.0f, -1.0f, -1.0},
  };
  for (const Case& c : cases) {
    MixStrips s;
    Engine e(s.session);
    auto r = run_result(e, "mix.pan", c.params);
    ASSERT_TRUE(r.has_value()) << c.what;
    // The result is the limited pan: 7 is reported as 1.0. The fractions in the table have exact
    // float values, so comparing them as doubles is exact.
    EXPECT_EQ(*r, (json{{"pan", c.result}})) << c.what;
    // Comparing whole lists also checks that no element was added to the mono track.
    EXPECT_EQ(mixer_of(e, s.a).pan, std::vector<float>{c.a}) << c.what;
    EXPECT_EQ(mixer_of(e, s.b).pan, (std::vector<float>{c.b_left, c.b_right})) << c.what;
    expect_undo_restores(e, s.session, c.what);
  }
  // A track without pan values is left alone.
  MixStrips s;
  const auto surround = *s.session.add_track(TrackKind::Audio, ChannelFormat::Surround51, "S");
  Engine e(s.session);
  ASSERT_TRUE(run_result(e, "mix.pan", {{"track", surround}, {"pan", 0.3}}));
  // The list must stay empty: the command succeeds but does not create an element to write to.
  EXPECT_TRUE(mixer_of(e, surround).pan.empty());
}

// Trim stores an absolute level limited to -144 to 24 dB, so its upper limit is higher than the 12
// dB of volume.
TEST(MixTrim, LimitsTheLevel) {
  struct Case {
    json db;
    float stored;
  };
  const Case cases[] = {{-3, -3}, {40, 24}, {-500, -144}, {6.5, 6.5}, {json(2u), 2}};
  for (const Case& c : cases) {
    MixStrips s;
    // A starts at 1 dB and B at its default, yet both must end at the same level; adding to the
    // old trim would leave them apart.
    s.mixer(s.a).trim_db = 1;
    Engine e(s.session);
    auto r = run_result(e, "mix.trim", {{"tracks", {s.a, s.b}}, {"db", c.db}});
    ASSERT_TRUE(r.has_value());
    // The reply carries the level after limiting, so 40 is answered with 24.
    EXPECT_EQ(*r, (json{{"db", double(c.stored)}}));
    EXPECT_FLOAT_EQ(mixer_of(e, s.a).trim_db, c.stored);
    EXPECT_FLOAT_EQ(mixer_of(e, s.b).trim_db, c.stored);
    expect_undo_restores(e, s.session, c.db.dump());
  }
}

// Mode names are read without regard to case, and touch-latch may be written with a slash, an
// underscore or nothing between its words. The reply uses the one stored name, such as
// "TouchLatch" for "touch_LATCH".
TEST(MixAutomationMode, NamesOfTheModes) {
  struct Case {
    std::string mode;
    std::string name;
  };
  // clang-format off
  const Case cases[] = {
      {"off", "Off"},         {"READ", "Read"},       {"Touch", "Touch"},        {"latch", "Latch"},
      {"Touch/Latch", "TouchLatch"}, {"touch_LATCH", "TouchLatch"}, {"TouchLatch", "TouchLatch"},
      {"write", "Write"},     {"trim", "Trim"},
  };
  // clang-format on
  for (const Case& c : cases) {
    MixStrips s;
    Engine e(s.session);
    auto r = run_result(e, "mix.automation_mode", {{"mode", c.mode}});
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(*r, (json{{"mode", c.name}}));
    EXPECT_EQ(model::name(mixer_of(e, s.a).automation_mode), c.name);
    EXPECT_EQ(model::name(mixer_of(e, s.b).automation_mode), c.name);
    // C is not selected and keeps Read, the mode it was created with.
    EXPECT_EQ(mixer_of(e, s.c).automation_mode, model::AutomationMode::Read);
    expect_undo_restores(e, s.session, c.mode);
  }
}

// A refused command leaves the session and the undo history as they were, and its message names
// the command and the reason.
TEST(MixStrip, RefusalsNameWhatIsMissing) {
  struct Case {
    std::string_view command;
    json params;
    std::string message;
  };
  // Begins with a colon because it is joined straight onto the command name in the rows below.
  const std::string no_tracks = ": no tracks: pass `track`/`tracks` or select tracks";
  const Case cases[] = {
      {"mix.volume", {{"track", "A"}}, "bad parameters for `mix.volume`: `db` or `delta_db` required"},
      {"mix.volume",
       {{"track", "A"}, {"db", "-6"}},
       "bad parameters for `mix.volume`: `db` must be a number of decibels"},
      {"mix.volume", {{"tracks", json::array()}, {"db", -6}}, "bad parameters for `mix.volume`" + no_tracks},
      {"mix.volume", {{"track", "Z"}, {"db", -6}}, "bad parameters for `mix.volume`: no track named `Z`"},
      {"mix.pan", {{"track", "A"}}, "bad parameters for `mix.pan`: `pan` required"},
      {"mix.pan", {{"track", "A"}, {"index", 1}}, "bad parameters for `mix.pan`: `pan` required"},
      {"mix.pan", {{"track", "A"}, {"pan", "left"}}, "bad parameters for `mix.pan`: `pan` required"},
      {"mix.pan", {{"track", "A"}, {"pan", nullptr}}, "bad parameters for `mix.pan`: `pan` required"},
      {"mix.pan", {{"track", "A"}, {"pan", std::nan("")}}, "bad parameters for `mix.pan`: `pan` required"},
      {"mix.trim", {{"track", "A"}}, "bad parameters for `mix.trim`: `db` required"},
      {"mix.trim", {{"track", "A"}, {"db", true}}, "bad parameters for `mix.trim`: `db` required"},
      {"mix.trim", {{"track", "A"}, {"db", INFINITY}}, "bad parameters for `mix.trim`: `db` required"},
      {"mix.trim", {{"tracks", {100, 2}}, {"db", 0}}, "bad parameters for `mix.trim`: unknown track 100"},
      {"mix.automation_mode", {{"track", "A"}}, "bad parameters for `mix.automation_mode`: unknown mode"},
      {"mix.automation_mode",
       {{"track", "A"}, {"mode", "touch latch"}},
       "bad parameters for `mix.automation_mode`: unknown mode"},
      {"mix.automation_mode",
       {{"track", "A"}, {"mode", " read"}},
       "bad parameters for `mix.automation_mode`: unknown mode"},
      {"mix.automation_mode", {{"track", "A"}, {"mode", 1}}, "bad parameters for `mix.automation_mode`: unknown mode"},
      {"mix.automation_mode",
       {{"track", 999}, {"mode", "read"}},
       "bad parameters for `mix.automation_mode`: no track with id 999"},
      {"mix.mute", {{"tracks", json::array()}}, "bad parameters for `mix.mute`" + no_tracks},
      {"mix.solo", {{"track", -1}}, "bad parameters for `mix.solo`: `track` must be a track id or name"},
  };
  // In the table, a `db` of "-6" is refused because no `delta_db` stands in for it. Mode names are
  // not trimmed, so " read" is unknown. An id missing from `tracks` is worded differently from one
  // missing from `track`.
  for (const Case& c : cases) {
    MixStrips s;
    Engine e(s.session);
    // Calls execute directly, since run_result would record the expected refusal as a test
    // failure.
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), s.session);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

// With no selection and no target the command is refused as unavailable, before its parameters are
// judged. This differs from an empty `tracks` list, which is refused as a bad parameter while
// tracks are selected.
TEST(MixStrip, RowsNeedASelectionUnlessTargetsAreNamed) {
  MixStrips s;
  s.session.edit.selected_tracks.clear();
  Engine e(s.session);
  auto r = e.execute("mix.mute", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`mix.mute` is not available: nothing is selected");
  // Naming a target makes the command available without a selection; with no `value`, the mute of
  // C toggles from off to on.
  EXPECT_TRUE(e.execute("mix.mute", {{"track", "C"}}).has_value());
  EXPECT_TRUE(mixer_of(e, s.c).mute);
}

}  // namespace
}  // namespace dravelin::cmd
