// Automation editing: breakpoints with `from`, range plateaus, clearing,
// thinning and writing the present strip values.

#include "cmd/mix_automation.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "automation_points.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;
using testing::expect_points;
using testing::lane_of;
using testing::lane_points;
using testing::ok;
using testing::Points;
namespace ap = model::auto_param;

using testing::kVol;
// `Pan{0}` is the lane that the text "pan" must resolve to. On the untouched stereo track it reads
// -1.
const model::AutoParam kPan = ap::Pan{0};

// Stereo track A (selected, fader -4 dB) and mono track B.
struct AutoTracks {
  // Each test finishes its changes to this session before it builds an `Engine` from it. Checks
  // after a command go through `e.session()`.
  model::Session session;
  std::uint64_t a = 0, b = 0;
  AutoTracks() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Stereo, "A");
    b = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "B");
    session.track_by_id_mut(a)->mixer.volume_db = -4.0f;
    // Commands given no `track` or `tracks` therefore work on A. B is reached by naming it or by a
    // command that covers the whole session.
    session.edit.selected_tracks = {a};
  }
  // Appends without looking for an existing lane of the same parameter, so call it once per track
  // and parameter, before the engine is built.
  void lane(std::uint64_t track, model::AutoParam param, Points points) {
    session.track_by_id_mut(track)->automation.push_back(lane_of(std::move(param), std::move(points)));
  }
};

// `from` drops the points strictly between itself and `at`, in either direction. With at 5000 and
// from 1000, the points at 2000 and 3000 go, 1000 keeps its value and 5000 is overwritten. With
// the two swapped, 1000 is the point written and 5000 stays at -5.
TEST(AutomationSetPoint, PositionsParamsAndFrom) {
  struct Case {
    const char* name;
    json params;
    model::AutoParam param;  // the lane that must hold the result
    Points expected;
    // `at` is reported after it is raised to 0, but `value` as it was asked for. A value of 20 is
    // stored as 12 and still answered as 20.
    json result;
  };
  const Points before = {{1000, -1}, {2000, -2}, {3000, -3}, {5000, -5}, {6000, -6}};
  // clang-format off
  const Case cases[] = {
      {"from removes the points between", {{"at", 5000}, {"from", 1000}, {"value", -9}}, kVol,
       {{1000, -1}, {5000, -9}, {6000, -6}}, {{"at", 5000}, {"value", -9}}},
      {"from after at", {{"at", 1000}, {"from", 5000}, {"value", 0}}, kVol,
       {{1000, 0}, {5000, -5}, {6000, -6}}, {{"at", 1000}, {"value", 0}}},
      {"without from", {{"at", 2500}, {"value", -7}}, kVol,
       {{1000, -1}, {2000, -2}, {2500, -7}, {3000, -3}, {5000, -5}, {6000, -6}}, {{"at", 2500}, {"value", -7}}},
      {"value limited, result as asked", {{"at", 2000}, {"value", 20}}, kVol,
       {{1000, -1}, {2000, 12}, {3000, -3}, {5000, -5}, {6000, -6}}, {{"at", 2000}, {"value", 20}}},
      {"negative at", {{"at", -100}, {"value", -1}, {"param", "Volume "}}, kVol,
       {{0, -1}, {1000, -1}, {2000, -2}, {3000, -3}, {5000, -5}, {6000, -6}}, {{"at", 0}, {"value", -1}}},
      {"at from the selection", {{"value", 0.5}, {"param", "pan"}}, kPan, {{700, 0.5}}, {{"at", 700}, {"value", 0.5}}},
      {"empty send slot", {{"at", 10}, {"value", -3}, {"param", "send_b_level"}}, ap::SendLevel{1}, {{10, -3}},
       {{"at", 10}, {"value", -3}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    AutoTracks t;
    // The volume lane is present in the pan and send cases too, so those must add a lane of their
    // own next to it.
    t.lane(t.a, kVol, before);
    // Matters to the case without `at`, which takes the selection's start, 700. Cases that pass
    // `at` must ignore it.
    t.session.edit.selection = {700, 900};
    Engine e(t.session);
    EXPECT_EQ(ok(e, "automation.set_point", c.params), c.result) << c.name;
    expect_points(lane_points(e.session(), t.a, c.param), c.expected, c.name);
    // Dropping points, creating a lane and writing the point must together be a single undo step.
    EXPECT_EQ(e.undo_stack().size(), 1u) << c.name;
  }
}

// Neither track has a volume lane at the start, so the command has to create one on both.
TEST(AutomationSetPoint, EveryTargetTrack) {
  AutoTracks t;
  Engine e(t.session);
  // The explicit `tracks` list takes the place of the selection, which holds A alone. B comes
  // first here, so the order of the list must not matter.
  ok(e, "automation.set_point", {{"tracks", {t.b, t.a}}, {"at", 5}, {"value", -1}});
  expect_points(lane_points(e.session(), t.a, kVol), {{5, -1}});
  expect_points(lane_points(e.session(), t.b, kVol), {{5, -1}});
}

// The plateau needs a guard point one position outside each edge, or the old course would bend
// towards the new value. On the line from 0 to -12 over 192000, position 47999 reads -12 * 47999 /
// 192000 = -2.9999375, which is the left guard. A plateau starting at 0 has no room for a left
// guard, and there `length` 100 gives an end of 100.
TEST(AutomationWriteRange, PlateauKeepsTheCourseOutside) {
  struct Case {
    const char* name;
    Points lane;  // none: no volume lane, the fader (-4) stands in
    json params;
    Points expected;
  };
  const Case cases[] = {
      {"between two points",
       {{0, 0}, {192000, -12}},
       {{"start", 48000}, {"end", 96000}, {"value", -6}},
       {{0, 0}, {47999, -2.9999375f}, {48000, -6}, {96000, -6}, {96001, -6}, {192000, -12}}},
      {"without a lane",
       {},
       {{"start", 48000}, {"end", 96000}, {"value", -6}},
       {{47999, -4}, {48000, -6}, {96000, -6}, {96001, -4}}},
      {"from 0", {}, {{"start", 0}, {"length", 100}, {"value", 3}}, {{0, 3}, {100, 3}, {101, -4}}},
      {"an empty range writes nothing", {}, {{"start", 100}, {"value", 3}}, {}},
  };
  for (const Case& c : cases) {
    AutoTracks t;
    // Pushing an empty lane here would test something else: the cases without points need the
    // track to have no volume lane at all.
    if (!c.lane.empty()) t.lane(t.a, kVol, c.lane);
    Engine e(t.session);
    EXPECT_EQ(ok(e, "automation.write_range", c.params), json::object()) << c.name;
    expect_points(lane_points(e.session(), t.a, kVol), c.expected, c.name);
    // Holds for the empty range as well: no point is written, yet the volume lane exists
    // afterwards.
    EXPECT_TRUE(testing::has_lane(e.session(), t.a, kVol)) << c.name;
  }
}

// Ranges include their start and exclude their end: 100 to 200 removes the volume point at 100 and
// keeps the one at 200. An empty range means the whole lane, so `start` 120 without an `end` also
// removes the points at 0 and 100.
TEST(AutomationClear, ParamsAndRanges) {
  struct Case {
    const char* name;
    json params;
    // Summed over the lanes touched: three volume and three pan points make the 6 of the first
    // case.
    std::size_t removed;
    Points vol, pan;
  };
  const Points vol = {{0, -1}, {100, -2}, {200, -3}};
  const Points pan = {{50, 0.5f}, {150, -0.5f}, {250, 0}};
  // clang-format off
  const Case cases[] = {
      {"no param, empty selection: everything", json::object(), 6, {}, {}},
      {"a non-text param: every lane", {{"param", 7}, {"start", 100}, {"end", 200}}, 2, {{0, -1}, {200, -3}},
       {{50, 0.5f}, {250, 0}}},
      {"pan over a range", {{"param", "pan"}, {"start", 50}, {"end", 250}}, 2, vol, {{250, 0}}},
      {"an empty range clears the whole lane", {{"param", "vol"}, {"start", 120}}, 3, {}, pan},
  };
  // clang-format on
  for (const Case& c : cases) {
    AutoTracks t;
    t.lane(t.a, kVol, vol);
    t.lane(t.a, kPan, pan);
    Engine e(t.session);
    EXPECT_EQ(ok(e, "automation.clear", c.params), (json{{"removed", c.removed}})) << c.name;
    expect_points(lane_points(e.session(), t.a, kVol), c.vol, c.name);
    expect_points(lane_points(e.session(), t.a, kPan), c.pan, c.name);
    // Clearing removes points and leaves the lanes themselves on the track, even when no point
    // remains.
    EXPECT_EQ(e.session().track_by_id(t.a)->automation.size(), 2u) << c.name;
  }
}

// A point may go when the line through its kept neighbours passes close enough to it. The first
// and last points stay, so a lane of two points cannot shrink.
TEST(AutomationThin, LinesAndShortLanes) {
  AutoTracks t;
  t.lane(t.a, kVol, {{0, 0}, {100, -1}, {200, -2}, {300, -3}, {400, -4}});
  t.lane(t.a, kPan, {{0, 0}, {100, 1}});
  // The point at 200 lies 7 above the straight line from 0 to -3, where -2 would be expected. The
  // one at 100 is then 3.5 below the line from 0 to 5. Both survive the default tolerance.
  t.lane(t.b, kVol, {{0, 0}, {100, -1}, {200, 5}, {300, -3}});
  {
    Engine e(t.session);
    EXPECT_EQ(ok(e, "automation.thin", json::object()), (json{{"removed", 3}}));
    expect_points(lane_points(e.session(), t.a, kVol), {{0, 0}, {400, -4}});
    expect_points(lane_points(e.session(), t.a, kPan), {{0, 0}, {100, 1}});
    EXPECT_EQ(lane_points(e.session(), t.b, kVol).size(), 4u);
  }
  {
    // A tolerance beyond the limit counts as 100: every inner point goes.
    Engine e(t.session);
    // The second engine starts from the full lanes again, not from the thinned ones. Three inner
    // points of A's volume and two of B's make 5; the pan lane has no inner point to give.
    EXPECT_EQ(ok(e, "automation.thin_all", {{"tolerance", 1e9}}), (json{{"removed", 5}}));
    expect_points(lane_points(e.session(), t.b, kVol), {{0, 0}, {300, -3}});
  }
}

// An empty session fails the availability check, whose message differs from the "bad parameters"
// form of the other refusals.
TEST(AutomationThin, AllNeedsTracks) {
  Engine e(model::Session{});
  auto r = e.execute("automation.thin_all", json::object());
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().display(), "`automation.thin_all` is not available: the session has no tracks");
}

// `write_to_current` follows the track's view: "pan" writes the pan lane, "waveform" the volume
// lane. `write_to_all` writes volume, pan, mute and the plug-in lane whatever the view. The
// existing volume lane is flat at 0, so its guards at 99 and 201 stay 0 around a plateau at the
// fader's -4.
TEST(AutomationWriteCurrent, ShownLaneOrEveryLane) {
  struct Case {
    const char* id;
    const char* view;
    std::vector<std::pair<model::AutoParam, Points>> written;
    std::size_t lanes;  // on the track afterwards
  };
  // The slot and parameter name must match the insert set up in the loop, because the value
  // written for this lane is read from there.
  const model::AutoParam plugin = ap::Plugin{0, "mid_gain"};
  const Points volume = {{0, 0}, {99, 0}, {100, -4}, {200, -4}, {201, 0}};
  const Case cases[] = {
      {"automation.write_to_current", "pan", {{kPan, {{99, -1}, {100, -1}, {200, -1}, {201, -1}}}}, 3},
      {"automation.write_to_current", "waveform", {{kVol, volume}, {plugin, {}}}, 2},
      {"automation.write_to_all",
       "volume",
       {{kVol, volume},
        {plugin, {{99, 3}, {100, 3}, {200, 3}, {201, 3}}},
        {kPan, {{99, -1}, {100, -1}, {200, -1}, {201, -1}}},
        {ap::Mute{}, {{99, 1}, {100, 1}, {200, 1}, {201, 1}}}},
       4},
  };
  for (const Case& c : cases) {
    AutoTracks t;
    t.lane(t.a, kVol, {{0, 0}});
    // A lane without points has no course to keep, so its guards take the strip's value, 3, just
    // like the plateau.
    t.lane(t.a, plugin, {});
    model::Track& a = *t.session.track_by_id_mut(t.a);
    a.view = c.view;
    a.mixer.mute = true;
    a.mixer.inserts[0] = model::Insert{.plugin = "eq_7band", .params = {{"mid_gain", 3.0f}}};
    Engine e(t.session);
    EXPECT_EQ(ok(e, c.id, {{"start", 100}, {"end", 200}}), json::object()) << c.id << " " << c.view;
    for (const auto& [param, points] : c.written) expect_points(lane_points(e.session(), t.a, param), points, c.view);
    // The count catches a lane that was created but is not listed in `written`, such as one for an
    // unused send.
    EXPECT_EQ(e.session().track_by_id(t.a)->automation.size(), c.lanes) << c.id << " " << c.view;
  }
}

// Indexes past the end and unused slots must give a neutral value instead of being looked up: 0
// for `Pan{5}`, `SendMute{9}` and `Plugin{255, "trim"}`, and -144 for the level of the unused send
// 0.
TEST(MixerParamValue, EveryKind) {
  AutoTracks t;
  model::Mixer& m = t.session.track_by_id_mut(t.a)->mixer;
  m.sends[1] = model::SendSlot{.level_db = -9.0f, .pan = 0.25f, .mute = true};
  // Holds just "gain", so asking this slot for "other" covers a plug-in that is present but lacks
  // the parameter.
  m.inserts[2] = model::Insert{.plugin = "eq_7band", .params = {{"gain", 2.5f}}};
  const model::Track& a = *t.session.track_by_id(t.a);
  // clang-format off
  const std::pair<model::AutoParam, float> cases[] = {
      {kVol, -4.0f},           {ap::Pan{1}, 1.0f},          {ap::Pan{5}, 0.0f},
      {ap::Mute{}, 0.0f},      {ap::SendLevel{1}, -9.0f},   {ap::SendLevel{0}, -144.0f},
      {ap::SendPan{1}, 0.25f}, {ap::SendMute{1}, 1.0f},     {ap::SendMute{9}, 0.0f},
      {ap::Plugin{2, "gain"}, 2.5f}, {ap::Plugin{2, "other"}, 0.0f}, {ap::Plugin{255, "trim"}, 0.0f},
  };
  // clang-format on
  for (const auto& [param, value] : cases) EXPECT_EQ(mixer_param_value(a, param), value) << param.to_text();
}

TEST(AutomationEditing, Refusals) {
  AutoTracks t;
  // The points give a wrongly accepted clear or write something to change, which the session
  // comparison would then show.
  t.lane(t.a, kVol, {{0, -1}, {100, -2}});
  // A value of the wrong type is refused like a missing one. Messages are spelt out in full
  // because the prefix need not repeat the command called: the `write_to_all` case expects
  // `write_to_current`.
  const testing::Refusal cases[] = {
      {"automation.set_point",
       {{"param", "gain"}, {"value", 1}},
       "bad parameters for `automation.set_point`: unknown automation param `gain`"},
      {"automation.set_point", {{"at", 5}}, "bad parameters for `automation.set_point`: `value` required"},
      {"automation.set_point",
       {{"at", 5}, {"value", "1"}},
       "bad parameters for `automation.set_point`: `value` required"},
      {"automation.write_range",
       {{"param", "pan3"}, {"start", 0}, {"end", 10}, {"value", 0}},
       "bad parameters for `automation.write_range`: unknown automation param `pan3`"},
      {"automation.write_range",
       {{"start", 0}, {"end", 10}},
       "bad parameters for `automation.write_range`: `value` required"},
      // A misspelt lane must not clear every lane.
      {"automation.clear",
       {{"param", "volme"}},
       "bad parameters for `automation.clear`: unknown automation param `volme`"},
      {"automation.write_to_all",
       {{"tracks", json::array()}, {"start", 0}, {"end", 10}},
       "bad parameters for `automation.write_to_current`: no tracks: pass `track`/`tracks` or select tracks"},
  };
  testing::expect_refusals(t.session, cases);
}

}  // namespace
}  // namespace dravelin::cmd
