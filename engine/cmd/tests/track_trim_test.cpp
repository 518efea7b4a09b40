// Trim automation: writing and clearing it, and coalescing trim and VCA
// automation into volume automation.

#include "cmd/track_trim.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "edit_run.hpp"
#include "automation_points.hpp"
#include "edit_fixtures.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::AutomationLane;
using model::AutomationPoint;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using testing::lane_of;
using edit::testing::expect_undo_restores;
using edit::testing::run;
using Points = std::vector<AutomationPoint>;

// Runs the trim and VCA commands through a real engine and compares the reply, the automation
// lanes, the faders and the undo stack with expected values. A test fills in a Mix, builds an
// Engine from its session, runs one command and reads the tracks back from the engine. The Mix's
// own session is left alone after that, so it serves as the state that undo, or a refused command,
// has to match. Set-up therefore has to be finished before the Engine is built. Expected curves
// assume straight lines between points and a held value before the first and after the last one.
const model::AutoParam kVolume = model::auto_param::Volume{};

// Tracks A and B (audio), V and W (VCA masters), in this order; A selected.
struct Mix {
  model::Session session;
  // The ids stay 0 until the constructor has added the tracks; tests use them to build parameters
  // and to look tracks up.
  std::uint64_t a = 0, b = 0, v = 0, w = 0;
  Mix() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    b = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
    v = *session.add_track(TrackKind::Vca, ChannelFormat::Mono, "V");
    w = *session.add_track(TrackKind::Vca, ChannelFormat::Mono, "W");
    session.edit.selected_tracks = {a};
  }
  // Dereferences the lookup without a check, so the id must belong to this session. Changes made
  // here reach an engine only if they come before its construction.
  model::Track& track(std::uint64_t id) { return *session.track_by_id_mut(id); }
};

// Returns a reference into the engine's session; the tests finish reading it before they run the
// undo check. The id must exist.
const model::Track& trim_track_of(const Engine& e, std::uint64_t id) { return *e.session().track_by_id(id); }

// Null when the track has no volume lane, which tests use to tell a missing lane from an empty
// one.
const AutomationLane* volume_lane(const Engine& e, std::uint64_t id) { return trim_track_of(e, id).lane(kVolume); }

// Turns a missing lane into an empty list, so a failed lookup shows up as a point mismatch instead
// of a null dereference. It cannot tell a missing lane from an empty one.
Points points_of(const AutomationLane* lane) { return lane == nullptr ? Points{} : lane->points; }

TEST(TrimWrite, WritesTheRangeIntoTheTrimLane) {
  // The points at 999 and 2001 pin the trim to 0 dB one sample outside the range. Without them the
  // -3 dB would be held before 1000 and after 2000, because a curve keeps its end values.
  const Points first = {{999, 0}, {1000, -3}, {2000, -3}, {2001, 0}};
  struct Case {
    std::string what;
    Points before;  // the trim lane's points; none: no trim lane
    // The 1 << 63 case does not fit a signed 64-bit integer. Read as signed it would turn negative
    // and be stored as -144; the expected 24 shows that it is taken as a large positive number.
    json params;    // without targets
    // Overlap example: writing -6 over 1500..2500 drops the old points at 2000 and 2001, which lie
    // inside the range. The old curve is sampled just outside it, giving -3 at 1499 and 0 at 2501,
    // so the trim elsewhere keeps its values.
    Points after;
    // The level expected in the reply, after limiting to -144..24. The values used are exact in a
    // float, so comparing them through JSON needs no tolerance.
    float db;
  };
  // clang-format off
  const Case cases[] = {
      {"a new lane", {}, {{"start", 1000}, {"end", 2000}, {"db", -3}}, first, -3},
      {"no point before a range from 0", {}, {{"start", 0}, {"end", 2000}, {"db", -3}},
       {{0, -3}, {2000, -3}, {2001, 0}}, -3},
      {"end before start is ordered", {}, {{"start", 2000}, {"end", 1000}, {"db", -3}}, first, -3},
      {"start and length", {}, {{"start", 1000}, {"length", 1000}, {"db", -3.0}}, first, -3},
      {"an overlapping range keeps the values at its edges",
       first,
       {{"start", 1500}, {"end", 2500}, {"db", -6}},
       {{999, 0}, {1000, -3}, {1499, -3}, {1500, -6}, {2500, -6}, {2501, 0}},
       -6},
      {"a range inside the first", first, {{"start", 1200}, {"end", 1800}, {"db", 1.5}},
       {{999, 0}, {1000, -3}, {1199, -3}, {1200, 1.5}, {1800, 1.5}, {1801, -3}, {2000, -3}, {2001, 0}}, 1.5},
      {"30 dB is stored as 24", {}, {{"start", 1000}, {"end", 2000}, {"db", 30}},
       {{999, 0}, {1000, 24}, {2000, 24}, {2001, 0}}, 24},
      {"-200 dB is stored as -144", {}, {{"start", 1000}, {"end", 2000}, {"db", -200}},
       {{999, 0}, {1000, -144}, {2000, -144}, {2001, 0}}, -144},
      {"a huge unsigned number", {}, {{"start", 1000}, {"end", 2000}, {"db", std::uint64_t(1) << 63}},
       {{999, 0}, {1000, 24}, {2000, 24}, {2001, 0}}, 24},
  };
  // clang-format on
  for (const Case& c : cases) {
    Mix m;
    // A volume lane placed first must come through unchanged, and it fixes the trim lane's index
    // at 1 whether that lane is new or already there.
    m.track(m.a).automation.push_back(lane_of(kVolume, {{0, -1}}));
    if (!c.before.empty()) m.track(m.a).automation.push_back(lane_of(track::trim_param(), c.before));
    Engine e(m.session);
    json p = c.params;
    p["track"] = m.a;
    // The reply carries the stored level rather than the requested one: a request for 30 answers
    // 24.
    EXPECT_EQ(run(e, "track.trim_automation_write", p), (json{{"db", c.db}})) << c.what;
    const model::Track& t = trim_track_of(e, m.a);
    // Two lanes also means that an existing trim lane was rewritten in place, not joined by a
    // second one. The assertion stops the test before the indexing below could run past the end.
    ASSERT_EQ(t.automation.size(), 2u) << c.what;
    EXPECT_EQ(t.automation[0], lane_of(kVolume, {{0, -1}})) << c.what;
    EXPECT_EQ(t.automation[1], lane_of(track::trim_param(), c.after)) << c.what;
    expect_undo_restores(e, m.session, c.what);
  }
}

TEST(TrimWrite, EveryTargetTrackGetsTheRange) {
  Mix m;
  m.session.edit.selected_tracks = {m.b, m.a};
  // The command gets no `start` or `end`, so the range has to come from this edit selection, just
  // as the targets come from the selected tracks.
  m.session.edit.selection = {100, 200};
  Engine e(m.session);
  EXPECT_EQ(run(e, "track.trim_automation_write", {{"db", -2}}), (json{{"db", -2}}));
  for (std::uint64_t id : {m.a, m.b})
    EXPECT_EQ(points_of(trim_track_of(e, id).lane(track::trim_param())),
              (Points{{99, 0}, {100, -2}, {200, -2}, {201, 0}}));
  // V is not selected, so it must not gain a lane.
  EXPECT_TRUE(trim_track_of(e, m.v).automation.empty());
}

TEST(TrimClear, RemovesEveryTrimLaneOnly) {
  Mix m;
  const AutomationLane volume = lane_of(kVolume, {{0, -6}});
  const AutomationLane pan = lane_of(model::auto_param::Pan{0}, {{0, 0.5f}});
  // Lanes that look like the trim but are not: another slot, another name.
  const AutomationLane slot0 = lane_of(model::auto_param::Plugin{0, "trim"}, {{0, 1}});
  // Differs from the trim only in the capital T, so matching the name without regard to case would
  // wrongly delete it.
  const AutomationLane upper = lane_of(model::auto_param::Plugin{255, "Trim"}, {{0, 1}});
  // Two trim lanes, one of them empty and both placed between other lanes: clearing has to remove
  // both, not stop at the first.
  m.track(m.a).automation = {lane_of(track::trim_param(), {{0, -3}}), volume, slot0,
                             lane_of(track::trim_param(), {}),        pan,    upper};
  m.track(m.b).automation = {volume};
  Engine e(m.session);
  // A is listed twice but counts once, and B has no trim lane to lose, so the count is 1.
  EXPECT_EQ(run(e, "track.clear_trim_automation", {{"tracks", {m.a, m.b, m.a}}}), (json{{"tracks", 1}}));
  // Comparing the whole vector also checks that the surviving lanes keep their order.
  EXPECT_EQ(trim_track_of(e, m.a).automation, (std::vector<AutomationLane>{volume, slot0, pan, upper}));
  EXPECT_EQ(trim_track_of(e, m.b).automation, (std::vector<AutomationLane>{volume}));
  expect_undo_restores(e, m.session, "clear");

  // Nothing to clear is no undo step.
  Engine none(m.session);
  // A track without a trim lane is not an error: the command succeeds with a count of 0.
  EXPECT_EQ(run(none, "track.clear_trim_automation", {{"track", m.b}}), (json{{"tracks", 0}}));
  EXPECT_EQ(none.session(), m.session);
  EXPECT_TRUE(none.undo_stack().empty());
}

TEST(TrimCoalesce, FoldsTrimIntoVolume) {
  struct Case {
    std::string what;
    float fader;
    // No value means no volume lane at all, in which case the fader is the base level. With the
    // fader at -6, trim points of -3 and 0 become volume points of -9 and -6.
    std::optional<AutomationLane> volume;  // before
    // An empty list differs from no value: it creates a trim lane without points, which is removed
    // but adds nothing to the volume.
    std::optional<Points> trim;            // before; none: no trim lane
    // `tracks` counts folded tracks, so it can be 0 even though trim lanes were removed.
    json result;
    // Example with both curves: volume {0: -10, 100: -20} and trim {50: -2, 150: -4} are read at
    // 0, 50, 100 and 150. The sums are -10-2, -15-2, -20-3 and -20-4, giving -12, -17, -23 and
    // -24. Sums are limited to -144..12, so 10 + 6 becomes 12.
    std::optional<AutomationLane> after;  // the volume lane after
    // Equal to `fader` in these cases: the fold goes into the lane and leaves the fader where it
    // was.
    float fader_after;
  };
  // clang-format off
  const Case cases[] = {
      {"trim only", -6, {}, Points{{0, -3}, {48000, 0}}, {{"tracks", 1}},
       lane_of(kVolume, {{0, -9}, {48000, -6}}), -6},
      {"both curves sampled at every breakpoint", 0, lane_of(kVolume, {{0, -10}, {100, -20}}),
       Points{{50, -2}, {150, -4}}, {{"tracks", 1}},
       lane_of(kVolume, {{0, -12}, {50, -17}, {100, -23}, {150, -24}}), 0},
      {"shared times are kept once", 0, lane_of(kVolume, {{0, -10}, {100, -20}}), Points{{0, 2}, {100, 4}},
       {{"tracks", 1}}, lane_of(kVolume, {{0, -8}, {100, -16}}), 0},
      {"the sum is clamped", 10, {}, Points{{0, 6}, {10, -200}}, {{"tracks", 1}},
       lane_of(kVolume, {{0, 12}, {10, -144}}), 10},
      {"a disabled volume lane stays disabled", -1, lane_of(kVolume, {{0, -1}}, false), Points{{0, -1}},
       {{"tracks", 1}}, lane_of(kVolume, {{0, -2}}, false), -1},
      {"an empty volume lane takes the fader and keeps its flag", -4, lane_of(kVolume, {}, false), Points{{10, 1}},
       {{"tracks", 1}}, lane_of(kVolume, {{10, -3}}, false), -4},
      {"an empty trim lane is removed without folding", -6, {}, Points{}, {{"tracks", 0}}, {}, -6},
      {"no trim lane", -6, lane_of(kVolume, {{0, -1}}), {}, {{"tracks", 0}}, lane_of(kVolume, {{0, -1}}), -6},
  };
  // clang-format on
  for (const Case& c : cases) {
    Mix m;
    model::Track& t = m.track(m.a);
    t.mixer.volume_db = c.fader;
    if (c.volume) t.automation.push_back(*c.volume);
    if (c.trim) {
      t.automation.push_back(lane_of(track::trim_param(), *c.trim));
      // If this lane were folded too, a point at time 5 would appear in the result. It also shows
      // that an empty first trim lane is not replaced by the next one.
      t.automation.push_back(lane_of(track::trim_param(), {{5, 5}}));  // a second trim lane is not folded
    }
    Engine e(m.session);
    EXPECT_EQ(run(e, "track.coalesce_trim", {{"track", m.a}}), c.result) << c.what;
    const model::Track& after = trim_track_of(e, m.a);
    // Both trim lanes must be gone, the unfolded second one included.
    EXPECT_EQ(after.lane(track::trim_param()), nullptr) << c.what;
    // Checks presence first, because the comparison below dereferences the lane.
    ASSERT_EQ(after.lane(kVolume) != nullptr, c.after.has_value()) << c.what;
    if (c.after) {
      // Compares the whole lane, so the enabled flag has to survive the fold as well as the
      // points.
      EXPECT_EQ(*after.lane(kVolume), *c.after) << c.what;
    }
    EXPECT_FLOAT_EQ(after.mixer.volume_db, c.fader_after) << c.what;
    expect_undo_restores(e, m.session, c.what);
  }
}

TEST(VcaCoalesce, FoldsMastersIntoMembers) {
  Mix m;
  // C is added after the masters, so V's members are not neighbours in the track list; the reply
  // still names A and then C.
  const auto c = *m.session.add_track(TrackKind::Audio, ChannelFormat::Mono, "C");
  // V at +4 dB without automation leads A (10 dB) and C; W with automation
  // at 3 dB leads B (with automation of its own).
  m.track(m.v).mixer.volume_db = 4;
  m.track(m.a).mixer.volume_db = 10;
  m.track(c).mixer.volume_db = -3;
  m.track(m.a).mixer.vca = m.v;
  m.track(c).mixer.vca = m.v;
  // This fader must not count, because W has volume automation that takes its place. If it were
  // added, B's points would come out 3 dB higher.
  m.track(m.w).mixer.volume_db = 3;
  // Only the first volume lane is folded; the second would leave a point at time 7 in B. The mute
  // lane has no part in the fold and has to stay on W.
  m.track(m.w).automation = {lane_of(kVolume, {{0, -6}, {100, 0}}), lane_of(model::auto_param::Mute{}, {{0, 1}}),
                             lane_of(kVolume, {{7, 7}})};
  m.track(m.b).mixer.volume_db = -2;
  m.track(m.b).mixer.vca = m.w;
  m.track(m.b).automation = {lane_of(kVolume, {{50, -10}})};
  // With neither a selection nor listed tracks, the command works on the session's masters, V and
  // W.
  m.session.edit.selected_tracks.clear();
  // Taken once the set-up is complete; this is the state the undo check compares with.
  const model::Session start = m.session;
  Engine e(m.session);
  EXPECT_EQ(run(e, "track.coalesce_vca", json::object()),
            (json{{"coalesced", {{{"vca", m.v}, {"members", {m.a, c}}}, {{"vca", m.w}, {"members", {m.b}}}}}}));
  EXPECT_FLOAT_EQ(trim_track_of(e, m.a).mixer.volume_db, 12);  // 10 + 4 clamped
  // C's fader takes V's level directly: -3 + 4 = 1.
  EXPECT_FLOAT_EQ(trim_track_of(e, c).mixer.volume_db, 1);
  // Neither A nor V has volume automation, so the fold stays on the fader and must not create a
  // lane.
  EXPECT_EQ(volume_lane(e, m.a), nullptr);
  // B holds -10 throughout, while W runs from -6 at 0 to 0 at 100 and so reads -3 at 50. The sums
  // are -16, -13 and -10, at the breakpoints of both lanes.
  EXPECT_EQ(points_of(volume_lane(e, m.b)), (Points{{0, -16}, {50, -13}, {100, -10}}));
  EXPECT_FLOAT_EQ(trim_track_of(e, m.b).mixer.volume_db, -2);
  for (std::uint64_t master : {m.v, m.w}) {
    // Masters return to 0 dB with no volume lane, otherwise their level would count twice for the
    // members that have absorbed it.
    EXPECT_FLOAT_EQ(trim_track_of(e, master).mixer.volume_db, 0);
    EXPECT_EQ(volume_lane(e, master), nullptr);
  }
  EXPECT_EQ(trim_track_of(e, m.w).automation,
            (std::vector<AutomationLane>{lane_of(model::auto_param::Mute{}, {{0, 1}})}));
  expect_undo_restores(e, start, "all masters");

  // A member without automation follows the master's automation on its fader.
  Mix n;
  n.track(n.w).mixer.volume_db = 3;
  n.track(n.w).automation = {lane_of(kVolume, {{0, -6}, {100, 0}})};
  n.track(n.a).mixer.volume_db = -2;
  n.track(n.a).mixer.vca = n.w;
  n.track(n.b).mixer.vca = n.v;
  Engine listed(n.session);
  // A is listed beside W although it is not a master. It is passed over because the list does
  // contain one; a list without a master is refused.
  EXPECT_EQ(run(listed, "track.coalesce_vca", {{"tracks", {n.a, n.w}}}),
            (json{{"coalesced", {{{"vca", n.w}, {"members", {n.a}}}}}}));
  // The member's fader of -2 is the base: -2 - 6 = -8 and -2 + 0 = -2. The master's fader of 3 is
  // again left out.
  EXPECT_EQ(*volume_lane(listed, n.a), lane_of(kVolume, {{0, -8}, {100, -2}}));
  EXPECT_FLOAT_EQ(trim_track_of(listed, n.a).mixer.volume_db, -2);
  EXPECT_EQ(volume_lane(listed, n.b), nullptr);  // V was not listed
}

TEST(TrimCommands, RefusalsChangeNothing) {
  Mix m;
  // Gives the commands a lane they could damage, so comparing sessions after a refusal means
  // something.
  m.track(m.a).automation = {lane_of(track::trim_param(), {{0, -3}})};
  // Without this, the selected track A would stand in for missing targets and the cases that
  // expect no tracks would not be refused.
  m.session.edit.selected_tracks.clear();
  // Valid except for the missing `db`, so the cases built from it fail on that parameter alone.
  const json range = {{"track", m.a}, {"start", 0}, {"end", 100}};
  // Takes the object by value, so adding a key leaves the shared `range` as it was for the next
  // case.
  const auto with = [&](json p, const char* key, json v) {
    p[key] = std::move(v);
    return p;
  };
  struct Case {
    std::string_view command;
    json params;
    // Compared in full, which separates two kinds of refusal: clearing with an empty `tracks` list
    // has bad parameters, while clearing with neither parameters nor a selection is not available.
    std::string message;
  };
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  const Case cases[] = {
      {"track.trim_automation_write",
       {{"tracks", json::array()}, {"db", -3}},
       "bad parameters for `track.trim_automation_write`: " + no_tracks},
      {"track.trim_automation_write",
       {{"track", m.a}, {"start", 100}, {"end", 100}, {"db", -3}},
       "bad parameters for `track.trim_automation_write`: the selection is empty"},
      {"track.trim_automation_write",
       {{"track", m.a}, {"db", -3}},
       "bad parameters for `track.trim_automation_write`: the selection is empty"},
      {"track.trim_automation_write",
       {{"track", m.a}, {"start", true}, {"end", 100}, {"db", -3}},
       "bad parameters for `track.trim_automation_write`: `start` must be samples, {seconds}, or a time string"},
      {"track.trim_automation_write", range, "bad parameters for `track.trim_automation_write`: `db` required"},
      {"track.trim_automation_write", with(range, "db", "-3"),
       "bad parameters for `track.trim_automation_write`: `db` required"},
      {"track.trim_automation_write", with(range, "db", nullptr),
       "bad parameters for `track.trim_automation_write`: `db` required"},
      {"track.trim_automation_write", with(range, "db", std::numeric_limits<double>::infinity()),
       "bad parameters for `track.trim_automation_write`: `db` required"},
      {"track.trim_automation_write", with(range, "db", std::nan("")),
       "bad parameters for `track.trim_automation_write`: `db` required"},
      {"track.trim_automation_write",
       {{"db", -3}, {"start", 0}, {"end", 10}},
       "bad parameters for `track.trim_automation_write`: " + no_tracks},
      {"track.clear_trim_automation",
       {{"tracks", json::array()}},
       "bad parameters for `track.clear_trim_automation`: " + no_tracks},
      {"track.clear_trim_automation", {}, "`track.clear_trim_automation` is not available: nothing is selected"},
      {"track.coalesce_trim", {{"tracks", json::array()}}, "bad parameters for `track.coalesce_trim`: " + no_tracks},
      {"track.coalesce_trim",
       {{"tracks", {"Nobody"}}},
       "bad parameters for `track.coalesce_trim`: unknown track \"Nobody\""},
      {"track.coalesce_vca", {{"tracks", {m.a, m.b}}}, "bad parameters for `track.coalesce_vca`: select a VCA master"},
      {"track.coalesce_vca",
       {{"tracks", {"Nobody"}}},
       "bad parameters for `track.coalesce_vca`: unknown track \"Nobody\""},
  };
  for (const Case& c : cases) {
    Engine e(m.session);
    auto r = e.execute(c.command, c.params);
    // The JSON library prints NaN and infinity as null, so a failure text showing null may belong
    // to one of those cases.
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message) << c.params.dump();
    EXPECT_EQ(e.session(), m.session) << c.message;
    EXPECT_TRUE(e.undo_stack().empty()) << c.message;
  }

  // Without VCA masters in the session, and with no tracks at all.
  model::Session plain;
  plain.add_track(TrackKind::Audio, ChannelFormat::Mono, "A").value();
  // The first session has a track but no master and the second has no tracks; the reason must tell
  // the two apart.
  for (const model::Session& s : {plain, model::Session{}}) {
    Engine e(s);
    auto r = e.execute("track.coalesce_vca", json::object());
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().display(), s.tracks.empty()
                                       ? "`track.coalesce_vca` is not available: the session has no tracks"
                                       : "`track.coalesce_vca` is not available: the session has no VCA master");
    EXPECT_EQ(e.session(), s);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

}  // namespace
}  // namespace dravelin::cmd
