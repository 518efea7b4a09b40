// The gain folds and the trim and glide to all enabled lanes of the second
// edit table.

#include "cmd/edit_folds.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <span>
#include <vector>

#include "automation_points.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::cmd {
namespace {

using edit::testing::audio;
using edit::testing::midi;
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

// Both ids also go into the refusal texts below, so the command that runs and the name its message
// must quote come from one constant.
constexpr std::string_view kToClipGain = "edit.automation_coalesce_volume_to_clip_gain";
constexpr std::string_view kToVolume = "edit.automation_coalesce_clip_gain_to_volume";

// One selected track of the kind holding the clips.
struct Track {
  // Each test starts an engine from this session, while `clip` reads the engine's own session, so
  // the clips it returns show the command's result.
  model::Session session;
  std::uint64_t id = 0;
  Track(TrackKind kind, float fader, std::vector<model::Clip> clips, Points lane = {},
        ChannelFormat format = ChannelFormat::Mono) {
    id = *session.add_track(kind, format, "A");
    model::Track& t = *session.track_by_id_mut(id);
    t.mixer.volume_db = fader;
    t.active()->clips = std::move(clips);
    // An empty list adds no lane at all, so the fader alone sets the level. A lane that exists but
    // has no points has to be put in by the test itself.
    if (!lane.empty()) t.automation.push_back(lane_of(kVol, std::move(lane)));
    // The fold tests pass empty parameters, so the commands find their track through this
    // selection.
    session.edit.selected_tracks = {id};
  }
  const model::Clip& clip(const Engine& e, std::size_t i) const {
    return e.session().track_by_id(id)->active()->clips[i];
  }
};

model::Clip gained(model::Clip c, float db, Envelope env = {}) {
  c.gain_db = db;
  c.gain_env = std::move(env);
  return c;
}

// A lane replaces the fader in the sum: in the second row the fader's -6 does not reach the
// envelope. In the third, the single point at 500 holds -6 over the whole clip, so the envelope
// gets 1 + 0 - 6 = -5, 1 + 2 - 6 = -3 and 1 + 4 - 6 = -1, and the clip gain, now part of it,
// becomes 0. With neither lane nor envelope the sum stays a plain gain: 2 - 6 = -4.
TEST(CoalesceVolumeToClipGain, FoldsTheCurveAndZeroesTheFader) {
  struct Case {
    const char* name;
    float fader;
    Points lane;
    model::Clip clip;
    float gain;
    Envelope env;
  };
  // clang-format off
  const Case cases[] = {
      {"fader only", -6, {}, gained(audio(1, 0, 1000), 2), -4, {}},
      {"a curve", -6, {{0, 0}, {1000, -12}}, audio(1, 0, 1000), 0, {{0, 0}, {1000, -12}}},
      {"a curve and an envelope", 0, {{500, -6}}, gained(audio(1, 0, 1000), 1, {{0, 0}, {1000, 4}}), 0,
       {{0, -5}, {500, -3}, {1000, -1}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Track t(TrackKind::Audio, c.fader, {c.clip}, c.lane);
    Engine e(t.session);
    EXPECT_EQ(ok(e, kToClipGain, json::object()), (json{{"clips", 1}})) << c.name;
    EXPECT_EQ(t.clip(e, 0).gain_db, c.gain) << c.name;
    EXPECT_EQ(t.clip(e, 0).gain_env, c.env) << c.name;
    // Lane and fader must both be cleared, or the volume now held in the clip would count twice.
    EXPECT_FALSE(testing::has_lane(e.session(), t.id, kVol)) << c.name;
    EXPECT_EQ(e.session().track_by_id(t.id)->mixer.volume_db, 0.0f) << c.name;
  }
}

TEST(CoalesceVolumeToClipGain, MidiTrackUntouched) {
  Track t(TrackKind::Midi, -6, {midi(1, 0, 1000)});
  Engine e(t.session);
  EXPECT_EQ(ok(e, kToClipGain, json::object()), (json{{"clips", 0}}));
  // Comparing the whole track shows that the -6 fader stays too: with no audio clip to take the
  // level, zeroing it would change the mix.
  EXPECT_EQ(*e.session().track_by_id(t.id), *t.session.track_by_id(t.id));
}

// Each step is one sample wide: a clip over [48000, 96000) gets points at 47999, 48000, 95999 and
// 96000. At a joint the later clip's start wins, so 100 holds 4 and not the first clip's 0. A clip
// starting at 0 has no point before it.
TEST(CoalesceClipGainToVolume, SamplesAroundTheClips) {
  struct Case {
    const char* name;
    float fader;
    Points lane;
    std::vector<model::Clip> clips;
    // Counts clips that had gain to fold: the third row has three clips but expects 2, and the
    // plain one at 300 adds no points.
    std::size_t count;
    Points expected;
  };
  // clang-format off
  const Case cases[] = {
      {"no lane", -6, {}, {gained(audio(1, 48000, 48000), 3)}, 1, {{47999, -6}, {48000, -3}, {95999, -3}, {96000, -6}}},
      // After the clip the lane keeps its former value.
      {"a lane", 0, {{0, -10}, {200000, -10}}, {gained(audio(1, 48000, 48000), 3)}, 1,
       {{0, -10}, {47999, -10}, {48000, -7}, {95999, -7}, {96000, -10}, {200000, -10}}},
      {"butting clips at 0", 0, {},
       {gained(audio(1, 0, 100), 2, {{0, 0}, {50, -2}}), gained(audio(2, 100, 100), 4), audio(3, 300, 10)}, 2,
       {{0, 2}, {50, 0}, {99, 0}, {100, 4}, {199, 4}, {200, 0}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Track t(TrackKind::Audio, c.fader, c.clips, c.lane);
    Engine e(t.session);
    EXPECT_EQ(ok(e, kToVolume, json::object()), (json{{"clips", c.count}})) << c.name;
    expect_points(lane_points(e.session(), t.id, kVol), c.expected, c.name);
    for (const model::Clip& clip : e.session().track_by_id(t.id)->active()->clips) {
      EXPECT_EQ(clip.gain_db, 0.0f) << c.name;
      EXPECT_TRUE(clip.gain_env.empty()) << c.name;
    }
    // The fader's level is already in the points where no lane existed, and it is left as it was,
    // unlike in the opposite fold.
    EXPECT_EQ(e.session().track_by_id(t.id)->mixer.volume_db, c.fader) << c.name;
  }
}

// With nothing to fold no lane may appear, even though the fader is at -3.
TEST(CoalesceClipGainToVolume, ClipsWithoutGainLeaveTheTrack) {
  Track t(TrackKind::Audio, -3, {audio(1, 0, 100)});
  Engine e(t.session);
  EXPECT_EQ(ok(e, kToVolume, json::object()), (json{{"clips", 0}}));
  EXPECT_FALSE(testing::has_lane(e.session(), t.id, kVol));
}

// Selection 1000 to 5000, fader 10. The glide drops the point at 3000 and reaches 10 at 5000; 5001
// then takes the value the lane had at 5000, -6 - 3 * 2000 / 2001 = -8.9985, in place of -9. The
// trim adds a fixed offset, 10 - 5.333 = 4.667, up to 4999, and the old curve resumes at 5000.
TEST(TrimAndGlideToAll, WorkedCases) {
  struct Case {
    const char* name;
    std::string_view id;
    std::vector<model::AutomationLane> lanes;
    ChannelFormat format;
    // Lanes the command wrote, not lanes present: 0 when the lanes are disabled or mute, 2 when
    // the stereo track gains its two pan lanes.
    std::size_t count;
    std::vector<std::pair<model::AutoParam, Points>> expected;
  };
  const model::AutoParam pan0 = ap::Pan{0}, pan1 = ap::Pan{1};
  // clang-format off
  const Case cases[] = {
      {"glide on an empty lane", "edit.automation_glide_to_all", {lane_of(kVol, {})}, ChannelFormat::Mono, 1,
       {{kVol, {{999, 10}, {1000, 10}, {5000, 10}, {5001, 10}}}}},
      {"glide ramps to the present value", "edit.automation_glide_to_all",
       {lane_of(kVol, {{0, 0}, {3000, -6}, {5001, -9}, {8000, -6}})}, ChannelFormat::Mono, 1,
       {{kVol, {{0, 0}, {999, -1.998f}, {1000, -2}, {5000, 10}, {5001, -8.9985f}, {8000, -6}}}}},
      // The offset would take the lane past 12 dB: it stops there.
      {"trim", "edit.automation_trim_to_all", {lane_of(kVol, {{0, 4}, {3000, 8}, {10000, 8}})}, ChannelFormat::Mono,
       1, {{kVol, {{0, 4}, {999, 5.332f}, {1000, 10}, {3000, 12}, {4999, 12}, {5000, 8}, {10000, 8}}}}},
      {"disabled and mute lanes stay", "edit.automation_trim_to_all",
       {lane_of(kVol, {{0, 1}}, false), lane_of(ap::Mute{}, {{0, 1}})}, ChannelFormat::Mono, 0,
       {{kVol, {{0, 1}}}, {ap::Mute{}, {{0, 1}}}}},
      {"glide pan makes the pan lanes", "edit.automation_glide_pan", {lane_of(kVol, {})}, ChannelFormat::Stereo, 2,
       {{pan0, {{999, -1}, {1000, -1}, {5000, -1}, {5001, -1}}},
        {pan1, {{999, 1}, {1000, 1}, {5000, 1}, {5001, 1}}},
        {kVol, {}}}},
  };
  // clang-format on
  for (const Case& c : cases) {
    Track t(TrackKind::Audio, 10, {}, {}, c.format);
    // Replaces the whole list, which lets a row hold lanes that are disabled or have no points.
    t.session.track_by_id_mut(t.id)->automation = c.lanes;
    t.session.edit.selection = {1000, 5000};
    Engine e(t.session);
    EXPECT_EQ(ok(e, c.id, json::object()), (json{{"lanes", c.count}})) << c.name;
    for (const auto& [param, points] : c.expected) expect_points(lane_points(e.session(), t.id, param), points, c.name);
  }
}

// The first fold reaches 12 + 30 = 42 dB. In the second the envelope's peak decides: 6 + 3 = 9
// would fit at offset 0, but 6 + 3 + 7 = 16 at offset 50 does not. In the last row an explicit
// empty track list is refused although the fixture has a track selected.
TEST(EditFolds, Refusals) {
  struct Case {
    float fader;
    model::Clip clip;
    testing::Refusal refusal;
  };
  // clang-format off
  const Case cases[] = {
      // Clamping while the source is zeroed would lose level.
      {12, gained(audio(1, 0, 100), 30),
       {kToClipGain, json::object(), "bad parameters for `" + std::string(kToClipGain) +
                                          "`: folding `clip 1` would pass 36 dB"}},
      {6, gained(audio(1, 0, 100), 3, {{0, 0}, {50, 7}}),
       {kToVolume, json::object(), "bad parameters for `" + std::string(kToVolume) +
                                        "`: folding `clip 1` would pass 12 dB"}},
      {0, audio(1, 0, 100),
       {"edit.automation_trim_to_all", {{"start", 10}, {"end", 10}},
        "bad parameters for `edit.automation_trim_to_all`: the selection is empty"}},
      {0, audio(1, 0, 100),
       {"edit.automation_glide_pan", {{"tracks", json::array()}, {"start", 0}, {"end", 10}},
        "bad parameters for `edit.automation_glide_pan`: no tracks: pass `track`/`tracks` or select tracks"}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // The lane's one point equals the fader, so the level is the same whichever of the two is
    // read.
    Track t(TrackKind::Audio, c.fader, {c.clip}, {{0, c.fader}});
    testing::expect_refusals(t.session, std::span(&c.refusal, 1));
  }
}

}  // namespace
}  // namespace dravelin::cmd
