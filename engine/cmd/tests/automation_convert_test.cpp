// Conversions between volume automation, clip gain and send levels.

#include "cmd/automation_convert.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "automation_points.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::cmd {
namespace {

using edit::testing::audio;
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

using Envelope = std::vector<model::GainPoint>;

// Track A (selected) with one clip `clip 1` at 48000 of length 48000.
struct Strip {
  model::Session session;
  std::uint64_t a = 0;
  // An empty `lane` adds no volume lane at all, which is a different case from a lane without
  // points. Envelope offsets count from the clip's start, so offset 24000 is position 72000 on the
  // timeline.
  explicit Strip(float fader, float gain = 0.0f, Envelope env = {}, Points lane = {}) {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    model::Track& t = *session.track_by_id_mut(a);
    t.mixer.volume_db = fader;
    model::Clip c = audio(1, 48000, 48000);
    c.gain_db = gain;
    c.gain_env = std::move(env);
    t.active()->clips.push_back(c);
    if (!lane.empty()) t.automation.push_back(lane_of(kVol, std::move(lane)));
    session.edit.selected_tracks = {a};
    // The selection runs past both ends of the clip, so commands called without a range still
    // cover all of it.
    session.edit.selection = {0, 192000};
  }
  // Takes the first clip of the active playlist, so the track must hold at least one.
  static const model::Clip& clip(const Engine& e, std::uint64_t track) {
    return e.session().track_by_id(track)->active()->clips.front();
  }
};

// Folding adds clip gain and envelope to the volume. Without a lane the fader is the base: with
// fader -6, gain 3 and envelope -2 the clip starts at -6 + 3 - 2 = -5. Points one sample apart,
// such as 47999 and 48000, keep the step at each clip edge from becoming a ramp. In the lane case
// the line from -10 to -4 over 60000 samples stands at -5.2 at 48000, and the gain lifts it to
// -2.2.
TEST(ClipGainToVolume, WithAndWithoutALane) {
  struct Case {
    const char* name;
    float fader, gain;
    Envelope env;
    Points lane;
    Points expected;
  };
  // clang-format off
  const Case cases[] = {
      {"no lane, no envelope", -6, 3, {}, {}, {{47999, -6}, {48000, -3}, {95999, -3}, {96000, -6}}},
      {"no lane, an envelope", -6, 3, {{0, -2}, {24000, 0}}, {},
       {{47999, -6}, {48000, -5}, {72000, -3}, {95999, -3}, {96000, -6}}},
      // The lane's course is kept: each point is its former value plus
      // the gain, and it returns to its former value after the clip.
      {"a lane", 0, 3, {}, {{0, -10}, {60000, -4}, {200000, -4}},
       {{0, -10}, {47999, -5.2001f}, {48000, -2.2f}, {60000, -1}, {95999, -1}, {96000, -4}, {200000, -4}}},
      {"a lane and an envelope", 0, 0, {{0, 2}, {48000, 2}}, {{0, -10}, {100000, -10}},
       {{0, -10}, {47999, -10}, {48000, -8}, {95999, -8}, {96000, -10}, {100000, -10}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Strip s(c.fader, c.gain, c.env, c.lane);
    Engine e(s.session);
    EXPECT_EQ(ok(e, "automation.clip_gain_to_volume", json::object()), json::object()) << c.name;
    expect_points(lane_points(e.session(), s.a, kVol), c.expected, c.name);
    // The folded gain and envelope must be gone from the clip, or the level would be counted
    // twice.
    EXPECT_EQ(Strip::clip(e, s.a).gain_db, 0.0f) << c.name;
    EXPECT_TRUE(Strip::clip(e, s.a).gain_env.empty()) << c.name;
    // The fader keeps its value even where it served as the base for the new points.
    EXPECT_EQ(e.session().track_by_id(s.a)->mixer.volume_db, c.fader) << c.name;
  }
}

// The range ends at 48000, exactly where the clip starts. The end is exclusive, so no clip is
// folded and its 3 dB stay, but the lane is still created.
TEST(ClipGainToVolume, NoClipUnderTheRangeLeavesAnEmptyLane) {
  Strip s(-6, 3);
  Engine e(s.session);
  ok(e, "automation.clip_gain_to_volume", {{"start", 0}, {"end", 48000}});
  EXPECT_TRUE(testing::has_lane(e.session(), s.a, kVol));
  EXPECT_TRUE(lane_points(e.session(), s.a, kVol).empty());
  EXPECT_EQ(Strip::clip(e, s.a).gain_db, 3.0f);
}

// The volume inside the range moves into the clip envelope and the lane is set to 0 there. In the
// second case the lane falls from 0 to -12 over 96000 samples, so it is -9 at 72000, which is clip
// offset 24000. The clip stops at 96000, so its last point is offset 47999 although the range goes
// on to 120000. In the third the envelope has reached 1 + 2 * 24000 / 40000 = 2.2 at offset 24000,
// where the region ends, and continues unchanged from there.
TEST(VolumeToClipGain, WorkedCases) {
  struct Case {
    const char* name;
    Envelope env;
    Points lane;
    json params;
    Envelope clip;
    Points expected;
  };
  // clang-format off
  const Case cases[] = {
      // The clip at 48000 here lies inside the range; the lane point at
      // 192000 lies outside, so the lane keeps its outer points.
      {"whole clip", {}, {{0, -6}, {192000, -6}}, {{"start", 0}, {"end", 192000}},
       {{0, -6}, {47999, -6}}, {{0, 0}, {191999, 0}, {192000, -6}}},
      {"part of the clip", {}, {{0, 0}, {96000, -12}}, {{"start", 72000}, {"end", 120000}},
       {{23999, 0}, {24000, -9}, {47999, -11.999875f}},
       {{0, 0}, {71999, -8.999875f}, {72000, 0}, {119999, 0}, {120000, -12}}},
      {"envelope kept outside the region", {{0, 1}, {40000, 3}}, {{0, -2}}, {{"start", 48000}, {"end", 72000}},
       {{0, -1}, {23999, 0.19995f}, {24000, 2.2f}, {40000, 3}}, {{0, -2}, {47999, -2}, {48000, 0}, {71999, 0}, {72000, -2}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Strip s(0, 0, c.env, c.lane);
    Engine e(s.session);
    EXPECT_EQ(ok(e, "automation.volume_to_clip_gain", c.params), json::object()) << c.name;
    const model::Clip& clip = Strip::clip(e, s.a);
    // Must stop the test on a mismatch, since the loop below indexes both lists by the same `i`.
    ASSERT_EQ(clip.gain_env.size(), c.clip.size()) << c.name << ::testing::PrintToString(clip.gain_env);
    for (std::size_t i = 0; i < clip.gain_env.size(); ++i) {
      EXPECT_EQ(clip.gain_env[i].offset, c.clip[i].offset) << c.name << " " << i;
      EXPECT_NEAR(clip.gain_env[i].db, c.clip[i].db, 1e-3) << c.name << " " << i;
    }
    expect_points(lane_points(e.session(), s.a, kVol), c.expected, c.name);
  }
}

// Both lane points lie inside the range, so no outer level has to be held and the lane ends up
// empty instead of carrying zeros.
TEST(VolumeToClipGain, FlattensAwayALaneInsideTheRange) {
  model::Session session;
  const auto a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
  model::Track& t = *session.track_by_id_mut(a);
  t.active()->clips.push_back(audio(1, 0, 96000));
  t.automation.push_back(lane_of(kVol, {{0, -6}, {95999, -6}}));
  Engine e(session);
  // Nothing is selected in this session, so track and range are passed explicitly.
  ok(e, "automation.volume_to_clip_gain", {{"track", a}, {"start", 0}, {"end", 96000}});
  EXPECT_EQ(Strip::clip(e, a).gain_env, (Envelope{{0, -6}, {95999, -6}}));
  EXPECT_TRUE(lane_points(e.session(), a, kVol).empty());
}

// The fader at -3 is not moved into the clip: without a lane there is nothing to convert, and the
// whole track must compare equal.
TEST(VolumeToClipGain, NoLaneChangesNothing) {
  Strip s(-3, 2);
  Engine e(s.session);
  ok(e, "automation.volume_to_clip_gain", json::object());
  EXPECT_EQ(*e.session().track_by_id(s.a), *s.session.track_by_id(s.a));
}

// `b` names slot 1, while a missing or unknown send falls back to slot 0. Without a volume lane a
// single point at 0 carries the fader level, here -4. Volume points are merged with those of the
// send: the point at 5 survives, and the volume of 20 is capped at 12.
TEST(CopyToSend, SlotAndFallbackPoint) {
  struct Case {
    json params;
    Points volume;
    model::AutoParam send;
    Points expected;
  };
  const Case cases[] = {
      {{{"send", "b"}}, {}, ap::SendLevel{1}, {{0, -4}}},
      {json::object(), {{10, -1}, {20, 20}}, ap::SendLevel{0}, {{5, -9}, {10, -1}, {20, 12}}},
      {{{"send", "zz"}}, {{10, -1}}, ap::SendLevel{0}, {{5, -9}, {10, -1}}},
  };
  for (const Case& c : cases) {
    Strip s(-4);
    model::Track& t = *s.session.track_by_id_mut(s.a);
    // Slot 0 starts with a point of its own, so a copy that replaced the lane would show up as a
    // lost point at 5.
    t.automation.push_back(lane_of(ap::SendLevel{0}, {{5, -9}}));
    if (!c.volume.empty()) t.automation.push_back(lane_of(kVol, c.volume));
    Engine e(s.session);
    EXPECT_EQ(ok(e, "automation.copy_to_send", c.params), json::object()) << c.params.dump();
    expect_points(lane_points(e.session(), s.a, c.send), c.expected, c.params.dump().c_str());
  }
}

TEST(AutomationConvert, Refusals) {
  // Fader 0 plus clip gain 13 gives 13 dB, just past the limit of 12, which the first case relies
  // on. The other cases fail on their track list.
  Strip s(0, 13);
  const testing::Refusal cases[] = {
      // Clamping at 12 dB while the clip goes to 0 dB would lose level.
      {"automation.clip_gain_to_volume", json::object(),
       "bad parameters for `automation.clip_gain_to_volume`: folding `clip 1` would pass 12 dB"},
      {"automation.clip_gain_to_volume",
       {{"tracks", "A"}},
       "bad parameters for `automation.clip_gain_to_volume`: `tracks` must be an array of track ids or names"},
      {"automation.volume_to_clip_gain",
       {{"tracks", json::array()}},
       "bad parameters for `automation.volume_to_clip_gain`: no tracks: pass `track`/`tracks` or select tracks"},
      {"automation.copy_to_send",
       {{"tracks", {"nobody"}}},
       "bad parameters for `automation.copy_to_send`: unknown track \"nobody\""},
  };
  testing::expect_refusals(s.session, cases);
}

}  // namespace
}  // namespace dravelin::cmd
