// Setting, nudging and resetting clip gain.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <vector>

#include "cmd/clip_gain.hpp"
#include "edit_fixtures.hpp"
#include "edit_run.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::run;
using engine::Engine;
using nlohmann::json;

// Sets, nudges and resets the gain of clips in a `Gains` session and reads it back by clip id.
// `db` replaces the gain, `delta_db` adds to it and a nudge moves it by 1 dB, with the result held
// between -144 and 36. The targets are the ids given in the call or else the selection, and the
// reply counts distinct ids, including ones where nothing was changed. Only the bypass touches the
// gain envelope, which is why each clip built here has one.
model::Clip with_gain(model::Clip c, float db) {
  c.gain_db = db;
  c.gain_env = {{0, -3.0f}, {100, 2.0f}, {200, 0.0f}};
  return c;
}

// Clips 1 and 2 on track T, clip 3 on an inactive playlist of U only.
struct Gains {
  model::Session session = base_session();
  std::uint64_t t = 0, u = 0;
  explicit Gains(float one = 0.0f, float two = 0.0f) {
    t = add_track(session, {with_gain(audio(1, 0, 1000), one), with_gain(audio(2, 2000, 1000), two)});
    u = add_track(session, {}, model::TrackKind::Audio, "U");
    model::Track* track = session.track_by_id_mut(u);
    // The playlist is appended after the track was made, so the track's first, empty playlist
    // stays the active one and clip 3 is out of reach of the commands.
    track->playlists.push_back(model::Playlist{"alt", {audio(3, 0, 1000)}});
    // Clip 2 is selected so that a test naming another clip can tell whether the selection was
    // wrongly used.
    session.edit.selected_clips = {2};
  }
  // Looks through every playlist, not just the active ones, since otherwise the gain of clip 3
  // could not be checked.
  static float gain(const Engine& e, std::uint64_t clip) {
    for (const auto& t : e.session().tracks)
      for (const model::Playlist& p : t->playlists)
        for (const model::Clip& c : p.clips)
          if (c.id == clip) return c.gain_db;
    // Far below the floor of -144, so a clip that was not found cannot pass for one with an
    // expected gain.
    return -1000.0f;
  }
};

TEST(ClipGain, SetAndAdd) {
  struct Case {
    float before;
    const char* command;
    json params;  // the clips are added unless given
    std::size_t listed;
    float after;
  };
  // A huge delta is held at the limit like any other: 35 + 1e308 gives 36. An id listed three
  // times is nudged once, so -3 becomes -4 and not -6.
  const Case cases[] = {
      {0.0f, "clip.gain", {{"db", 48}}, 1, 36.0f},
      {0.0f, "clip.gain", {{"db", -200}}, 1, -144.0f},
      {0.0f, "clip.gain", {{"db", -6.5}}, 1, -6.5f},
      {0.0f, "clip.gain", {{"db", 3}, {"delta_db", 6}}, 1, 3.0f},    // `db` wins
      {1.0f, "clip.gain", {{"db", "3"}, {"delta_db", 6}}, 1, 7.0f},  // a `db` text does not count
      {1.0f, "clip.gain", {{"delta_db", -2.5}}, 1, -1.5f},
      {35.0f, "clip.gain", {{"delta_db", 1e308}}, 1, 36.0f},
      {2.0f, "clip.gain", {{"clips", {1, 1}}, {"delta_db", 2}}, 1, 4.0f},   // listed twice: once
      {2.0f, "clip.gain", {{"clips", {1, 99}}, {"delta_db", 2}}, 2, 4.0f},  // missing ids count, skipped
      {35.5f, "clip.gain_nudge_up", json::object(), 1, 36.0f},
      {36.0f, "clip.gain_nudge_up", json::object(), 1, 36.0f},
      {-143.5f, "clip.gain_nudge_down", json::object(), 1, -144.0f},
      {-3.0f, "clip.gain_nudge_down", {{"clips", {1, 1, 1}}}, 1, -4.0f},
      {4.0f, "clip.gain_nudge_up", {{"clip", 1}}, 1, 5.0f},
  };
  for (const Case& c : cases) {
    Gains g(c.before);
    Engine e(g.session);
    // Rows that name no clip get clip 1 here; without this the command would act on the selected
    // clip 2.
    json p = c.params;
    if (!p.contains("clips") && !p.contains("clip")) p["clips"] = {1};
    EXPECT_EQ(run(e, c.command, p), (json{{"clips", c.listed}})) << c.command << " " << p;
    EXPECT_FLOAT_EQ(Gains::gain(e, 1), c.after) << c.command << " " << p;
    // Clip 2 is selected but not named, so it must keep its gain.
    EXPECT_EQ(Gains::gain(e, 2), 0.0f) << c.command << " " << p;
    // The envelope is left alone.
    EXPECT_EQ(edit::testing::clip_at(e.session(), g.t, 0).gain_env, g.session.find_clip(1)->gain_env);
  }
}

TEST(ClipGain, TargetsAndUndo) {
  Gains g(0.0f, -1.0f);
  Engine e(g.session);
  // The selection (clip 2); clip 3 lies only on an inactive playlist.
  EXPECT_EQ(run(e, "clip.gain_nudge_up"), (json{{"clips", 1}}));
  // The nudge adds 1 dB to the starting gain of -1.
  EXPECT_EQ(Gains::gain(e, 2), 0.0f);
  EXPECT_EQ(run(e, "clip.gain", {{"clips", {3}}, {"db", 5}}), (json{{"clips", 1}}));
  // Clip 3 is counted in the reply, just as a missing id is, but its gain stays as it was.
  EXPECT_EQ(Gains::gain(e, 3), 0.0f);
  // An empty list changes nothing and does not fall back to the selection.
  EXPECT_EQ(run(e, "clip.gain_nudge_down", {{"clips", json::array()}}), (json{{"clips", 0}}));
  EXPECT_EQ(Gains::gain(e, 2), 0.0f);
  // Only the call that changed a gain is a step.
  EXPECT_EQ(engine::history::labels(e.undo_stack()), (std::vector<std::string>{"Nudge Clip Gain Up"}));
  // One undo is enough to get back to the start, because the two later calls left no step behind.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), g.session);
}

TEST(ClipGain, BypassClearsLevelAndEnvelope) {
  Gains g(-6.0f, 4.0f);
  Engine e(g.session);
  // Unlike the other gain commands, this one replies with an empty object and no count. The
  // missing id 99 is passed over.
  EXPECT_EQ(run(e, "clip.gain_bypass", {{"clips", {1, 99}}}), json::object());
  const model::Clip& one = edit::testing::clip_at(e.session(), g.t, 0);
  EXPECT_EQ(one.gain_db, 0.0f);
  EXPECT_TRUE(one.gain_env.empty());
  // Starts from the clip as it was and changes just these two fields, so the full comparison also
  // proves that the position, length and everything else were left alone.
  model::Clip expected = *g.session.find_clip(1);
  expected.gain_db = 0.0f;
  expected.gain_env.clear();
  EXPECT_EQ(one, expected);
  EXPECT_EQ(edit::testing::clip_at(e.session(), g.t, 1), *g.session.find_clip(2));
  EXPECT_EQ(e.undo_stack().back().label, "Bypass");
}

// A `db` or `delta_db` of the wrong type counts as absent, so a text beside a null is refused like
// no value at all. A single id belongs in `clip`; a bare number in `clips` is refused, and so is a
// negative id.
TEST(ClipGain, Refusals) {
  Gains g;
  const cmd::testing::Refusal cases[] = {
      {"clip.gain", {{"clips", {1}}}, "bad parameters for `clip.gain`: `db` or `delta_db` required"},
      {"clip.gain",
       {{"clips", {1}}, {"db", "3"}, {"delta_db", nullptr}},
       "bad parameters for `clip.gain`: `db` or `delta_db` required"},
      {"clip.gain", {{"clips", {1}}, {"db", true}}, "bad parameters for `clip.gain`: `db` or `delta_db` required"},
      {"clip.gain", {{"clips", 1}, {"db", 3}}, "bad parameters for `clip.gain`: `clips` must be an array of clip ids"},
      {"clip.gain_nudge_up",
       {{"clips", "1"}},
       "bad parameters for `clip.gain_nudge_up`: `clips` must be an array of clip ids"},
      {"clip.gain_nudge_down", {{"clip", -1}}, "bad parameters for `clip.gain_nudge_down`: `clip` id required"},
      {"clip.gain_bypass",
       {{"clips", json::object({{"id", 1}})}},
       "bad parameters for `clip.gain_bypass`: `clips` must be an array of clip ids"},
  };
  cmd::testing::expect_refusals(g.session, cases);
}

}  // namespace
}  // namespace dravelin::clip
