// Clip names, sync points and placing a whole audio file, run through the
// engine, with their refusals.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "cmd/clip_basic.hpp"
#include "cmd/placement.hpp"
#include "edit_fixtures.hpp"
#include "engine/engine.hpp"
#include "mix_refusal.hpp"

namespace dravelin::clip {
namespace testing = ::dravelin::cmd::testing;
namespace {

using edit::testing::add_track;
using edit::testing::audio;
using edit::testing::base_session;
using edit::testing::C;
using edit::testing::edit_locked;
using edit::testing::layout;
using engine::Engine;
using nlohmann::json;
using testing::ok;

// Source 1 ("take", mono, 1000000 frames) and an audio track "T" (id 50)
// holding clip 1 (1000+500) and clip 2 (3000+500); a MIDI track "Keys" (51).
struct Names {
  // Members are initialised in the order they are declared, and both `add_track` calls below
  // change `s`, so the session has to stand first.
  model::Session s = base_session();
  std::uint64_t track = add_track(s, {audio(1, 1000, 500), audio(2, 3000, 500)});
  std::uint64_t keys = add_track(s, {}, model::TrackKind::Midi, "Keys");
};

// Dereferences the lookup without a check, so the id must be one the session holds.
std::string name_of(const Engine& e, std::uint64_t id) { return e.session().find_clip(id)->name; }

// Renaming strips the white space around a name, including the no-break space and the em space,
// and keeps the blanks inside it. Capturing does not trim: a string is taken as it is, even an
// empty one, while a missing or non-string name becomes "Captured" instead of a refusal.
TEST(ClipNames, RenameTrimsAndCaptureNamesAsGiven) {
  struct Case {
    std::string_view command;
    json params;
    std::string name;
  };
  const Case cases[] = {
      {"clip.rename", {{"name", "  Verse  "}}, "Verse"},
      {"clip.rename", {{"name", "\u00a0Chorus\u2003\n"}}, "Chorus"},
      {"clip.rename", {{"name", "Bridge 2"}}, "Bridge 2"},
      {"clip.capture", json::object(), "Captured"},
      {"clip.capture", {{"name", 5}}, "Captured"},
      {"clip.capture", {{"name", ""}}, ""},
      {"clip.capture", {{"name", "  Take  "}}, "  Take  "},
  };
  for (const Case& c : cases) {
    Names n;
    Engine e(n.s);
    json params = c.params;
    // No clip has id 999. The command passes over it without refusing, yet the reply counts the
    // ids given, so `clips` is 2 although one clip was named.
    params["clips"] = {2, 999};
    EXPECT_EQ(ok(e, c.command, params), (json{{"clips", 2}})) << params.dump();
    EXPECT_EQ(name_of(e, 2), c.name) << params.dump();
    EXPECT_EQ(name_of(e, 1), "clip 1");
  }
}

// Without `clips` the command works on the edit selection. The selected clips get the same name,
// with no number added to tell them apart.
TEST(ClipNames, CaptureNamesTheSelectedClips) {
  Names n;
  n.s.edit.selected_clips = {1, 2};
  Engine e(n.s);
  EXPECT_EQ(ok(e, "clip.capture", json::object()), (json{{"clips", 2}}));
  EXPECT_EQ(name_of(e, 1), "Captured");
  EXPECT_EQ(name_of(e, 2), "Captured");
}

// A sync point is stored relative to the clip's start and held between 0 and the clip's length.
// Clip 1 runs from 1000 to 1500, so 1234 gives 234, 500 lies before the clip and gives 0, and
// 90000 lies after it and gives 500. A time string ends up the same way: "samples:1100" gives 100.
TEST(ClipSyncPoint, HeldWithinTheClip) {
  struct Case {
    json at;  // null: the selection start (1200)
    std::int64_t sync;
  };
  const Case cases[] = {{500, 0},     {1000, 0},      {1234, 234},          {1500, 500},
                        {90000, 500}, {nullptr, 200}, {"samples:1100", 100}};
  for (const Case& c : cases) {
    Names n;
    n.s.edit.selection = {1200, 1300};
    // Clip 2 gets a mark of its own and is not named in the command, so the last check in the loop
    // shows that it was left alone.
    n.s.track_by_id_mut(n.track)->playlists[0].clips[1].sync_point = 7;
    Engine e(n.s);
    json params = {{"clips", {1, 999}}};
    // A null case leaves the key out instead of sending null; the missing key is what makes the
    // command use the selection start.
    if (!c.at.is_null()) params["at"] = c.at;
    EXPECT_EQ(ok(e, "clip.identify_sync_point", params), json::object());
    EXPECT_EQ(e.session().find_clip(1)->sync_point, c.sync) << params.dump();
    EXPECT_EQ(e.session().find_clip(2)->sync_point, 7);
  }
}

// ---------------------------------------------------------------------------
// Placing a file

model::Source source(std::uint64_t id, std::string name, std::uint16_t channels, std::uint64_t frames) {
  // Fills in the description of a source without loading audio for it, which is enough for
  // placing: the clip's length and the track's format come from these fields.
  model::Source s;
  s.id = id;
  s.name = std::move(name);
  s.channels = channels;
  s.frames = frames;
  s.sample_rate = 48000;
  return s;
}

// Without a `track` parameter the command makes an audio track named after the source and puts the
// clip on it. The format follows the channel count: 0 and 1 give mono, 2 and 6 give stereo.
TEST(ClipPlaceSource, OnANewTrackShapedByTheSource) {
  struct Case {
    std::uint16_t channels;
    std::uint64_t frames;
    json at;
    model::EditMode mode;
    model::ChannelFormat format;
    std::int64_t start, length;
  };
  // Edge cases: a start of -500 is moved to 0, and a source of 0 frames still gives a clip 1
  // sample long. In Shuffle the requested 9000 is dropped, because an empty track has no clip to
  // line up with.
  const Case cases[] = {
      {1, 4800, 2000, model::EditMode::Slip, model::ChannelFormat::Mono, 2000, 4800},
      {0, 4800, 2000, model::EditMode::Slip, model::ChannelFormat::Mono, 2000, 4800},
      {6, 4800, -500, model::EditMode::Slip, model::ChannelFormat::Stereo, 0, 4800},
      {2, 0, 10, model::EditMode::Grid, model::ChannelFormat::Stereo, 10, 1},
      {2, 4800, nullptr, model::EditMode::Slip, model::ChannelFormat::Stereo, 700, 4800},  // the selection start
      {1, 4800, 9000, model::EditMode::Shuffle, model::ChannelFormat::Mono, 0, 4800},      // empty track: at 0
  };
  for (const Case& c : cases) {
    Names n;
    n.s.sources.push_back(source(5, "Vox", c.channels, c.frames));
    n.s.edit.selection = {700, 900};
    n.s.edit.edit_mode = c.mode;
    Engine e(n.s);
    // Read before the command runs, because placing takes two ids: the track gets `next` and the
    // clip `next + 1`.
    const std::uint64_t next = e.session().next_id;
    json params = {{"source", 5}};
    if (!c.at.is_null()) params["at"] = c.at;
    const json r = ok(e, "clip.place_source", params);
    SCOPED_TRACE(params.dump());
    EXPECT_EQ(r, (json{{"clip", next + 1}, {"track", next}}));
    const model::Track* t = e.session().track_by_id(next);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->name, "Vox");
    EXPECT_EQ(t->kind, model::TrackKind::Audio);
    EXPECT_EQ(t->format, c.format);
    EXPECT_EQ(layout(e.session(), next), (std::vector<C>{{next + 1, c.start, c.length}}));
    // The clip starts at the beginning of the source, unstretched, with the reset fade and no
    // group, loop or colour.
    const model::Clip& clip = t->active()->clips.at(0);
    EXPECT_EQ(clip.name, "Vox");
    EXPECT_EQ(clip.content, (model::ClipContent{model::content::Audio{5, 0}}));
    EXPECT_EQ(clip.stretch, 1.0);
    EXPECT_EQ(clip.fade_in, edit::reset_fade());
    EXPECT_FALSE(clip.group || clip.loop_id || clip.color);
  }
}

// Slip and Spot put the clip exactly at `at` and cut away what lies under it; Shuffle puts it at a
// clip edge and moves later clips along. In the first case the new clip covers 10000 to 14800, so
// clip 1 keeps 10000 samples and a second piece holds the other 33200. In Shuffle, 1000 falls in
// the first half of the long clip and goes before it, 40000 in the second half and goes after it.
TEST(ClipPlaceSource, OverwritesInSlipAndMakesRoomInShuffle) {
  struct Case {
    model::EditMode mode;
    std::vector<model::Clip> clips;
    std::int64_t at;
    std::vector<C> after;  // 0: the new clip, 1000/1001: the pieces of a cut, by their order of ids
  };
  // Source 5 is 4800 frames long.
  const Case cases[] = {
      {model::EditMode::Slip, {audio(1, 0, 48000)}, 10000, {{1, 0, 10000}, {0, 10000, 4800}, {1001, 14800, 33200}}},
      {model::EditMode::Spot, {audio(1, 0, 1000)}, 5000, {{1, 0, 1000}, {0, 5000, 4800}}},
      {model::EditMode::Shuffle, {audio(1, 0, 48000)}, 1000, {{0, 0, 4800}, {1, 4800, 48000}}},
      {model::EditMode::Shuffle, {audio(1, 0, 48000)}, 40000, {{1, 0, 48000}, {0, 48000, 4800}}},
      {model::EditMode::Shuffle,
       {audio(1, 0, 1000), audio(2, 2000, 1000)},
       1600,
       {{1, 0, 1000}, {0, 2000, 4800}, {2, 6800, 1000}}},
      {model::EditMode::Shuffle,
       {audio(1, 0, 1000), edit_locked(audio(2, 9000, 100))},
       1100,
       {{1, 0, 1000}, {0, 1000, 4800}, {2, 9000, 100}}},
  };
  for (const Case& c : cases) {
    Names n;
    n.s.sources.push_back(source(5, "Vox", 1, 4800));
    n.s.edit.edit_mode = c.mode;
    // Replaces the two clips of the fixture, so a case sees just the clips it lists.
    n.s.track_by_id_mut(n.track)->playlists[0].clips = c.clips;
    Engine e(n.s);
    const json r = ok(e, "clip.place_source", {{"source", 5}, {"track", "T"}, {"at", c.at}});
    const std::uint64_t id = r["clip"];
    EXPECT_EQ(r["track"], n.track);
    std::vector<C> want = c.after;
    for (C& w : want)
      if (w.id == 0)
        w.id = id;
      else if (w.id >= 1000)
        w.id = id + 1 + (w.id - 1000);
    EXPECT_EQ(layout(e.session(), n.track), want) << int(c.mode) << " at " << c.at;
  }
}

// ---------------------------------------------------------------------------
// Refusals

TEST(ClipNamesRefusals, LeaveSessionAndUndoAlone) {
  // Source 5 is there so that the cases about `at` and `track` get past the source check and reach
  // their own message.
  Names n;
  n.s.sources.push_back(source(5, "Vox", 1, 4800));
  // A name of blanks is empty once trimmed and so counts as missing. An explicit null for `at` is
  // refused, whereas leaving `at` out is allowed. A string in `track` is looked up as a name and a
  // number as an id; a source has to be given by number, so "5" is refused.
  const testing::Refusal cases[] = {
      {"clip.rename", {{"clips", {1}}, {"name", "   "}}, "bad parameters for `clip.rename`: `name` required"},
      {"clip.rename", {{"clips", {1}}}, "bad parameters for `clip.rename`: `name` required"},
      {"clip.rename", {{"clips", {1}}, {"name", 3}}, "bad parameters for `clip.rename`: `name` required"},
      {"clip.identify_sync_point",
       {{"clips", {1}}, {"at", true}},
       "bad parameters for `clip.identify_sync_point`: `at` must be samples, {seconds}, or a time string"},
      {"clip.identify_sync_point",
       {{"clips", {1}}, {"at", "soon"}},
       "bad parameters for `clip.identify_sync_point`: cannot parse position `soon`"},
      {"clip.place_source", json::object(), "bad parameters for `clip.place_source`: `source` id required"},
      {"clip.place_source", {{"source", -1}}, "bad parameters for `clip.place_source`: `source` id required"},
      {"clip.place_source", {{"source", "5"}}, "bad parameters for `clip.place_source`: `source` id required"},
      {"clip.place_source",
       {{"source", 5}, {"at", nullptr}},
       "bad parameters for `clip.place_source`: `at` must be samples, {seconds}, or a time string"},
      {"clip.place_source",
       {{"source", 5}, {"track", 999}},
       "bad parameters for `clip.place_source`: no track with id 999"},
      {"clip.place_source",
       {{"source", 5}, {"track", "Nope"}},
       "bad parameters for `clip.place_source`: no track named `Nope`"},
      {"clip.place_source",
       {{"source", 5}, {"track", true}},
       "bad parameters for `clip.place_source`: `track` must be a track id or name"},
      {"clip.place_source", {{"source", 77}}, "bad parameters for `clip.place_source`: no such audio file"},
      {"clip.place_source",
       {{"source", 5}, {"track", "Keys"}},
       "bad parameters for `clip.place_source`: audio files go on audio tracks"},
  };
  testing::expect_refusals(n.s, cases);

  // Shuffle: the refusals of making room.
  struct Shuffled {
    std::vector<model::Clip> clips;
    std::string message;
  };
  // Position 100 is nearest to the start of clip 1, so the new clip would have to go in at 0. In
  // the first case that means pushing a locked clip; in the second, clips 1 and 2 overlap from 0
  // to 500, and the position lies in that overlap.
  const Shuffled shuffled[] = {
      {{edit_locked(audio(1, 0, 1000))},
       "bad parameters for `clip.place_source`: not enough room before a locked clip"},
      {{audio(1, 0, 1000), audio(2, 0, 500)},
       "bad parameters for `clip.place_source`: can't make room inside a crossfade"},
  };
  // The clips differ from case to case, so each case builds its own session and passes a list of
  // one refusal.
  for (const Shuffled& c : shuffled) {
    Names m;
    m.s.sources.push_back(source(5, "Vox", 1, 4800));
    m.s.edit.edit_mode = model::EditMode::Shuffle;
    m.s.track_by_id_mut(m.track)->playlists[0].clips = c.clips;
    const testing::Refusal one[] = {{"clip.place_source", {{"source", 5}, {"track", m.track}, {"at", 100}}, c.message}};
    testing::expect_refusals(m.s, one);
  }
}

}  // namespace
}  // namespace dravelin::clip
