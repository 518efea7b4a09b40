// Track state flags, the elastic algorithm name and the small whole-session
// track commands.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/track.hpp"
#include "engine/engine.hpp"
#include "engine/journal.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::TrackKind;
using nlohmann::json;

// Three tracks A (audio), B (aux), F (folder), with B selected.
struct Three {
  model::Session session;
  std::uint64_t a = 0, b = 0, f = 0;
  // Only B is selected, so a test can tell a fallback to the selection from a command that acts on
  // every track.
  Three() {
    a = *session.add_track(TrackKind::Audio, ChannelFormat::Mono, "A");
    b = *session.add_track(TrackKind::Aux, ChannelFormat::Stereo, "B");
    f = *session.add_track(TrackKind::Folder, ChannelFormat::Stereo, "F");
    session.edit.selected_tracks = {b};
  }
};

// Maps a command to the flag it must set, as a pointer to member, so one test body serves all
// five. Any name not listed falls through to the timebase flag, so a new flag command needs its
// own line here.
bool model::Track::*field(std::string_view command) {
  if (command == "track.make_inactive") return &model::Track::inactive;
  if (command == "track.hide") return &model::Track::hidden;
  if (command == "track.pin") return &model::Track::pinned;
  if (command == "track.freeze") return &model::Track::frozen;
  return &model::Track::ticks_timebase;
}

TEST(TrackFlags, ValueKeysAndToggling) {
  const std::vector<std::string_view> commands = {"track.make_inactive", "track.hide", "track.pin", "track.freeze",
                                                  "track.timebase"};
  // The before values are set on A and B, and the expected value must then appear in the result
  // and on both tracks.
  struct Case {
    std::string what;
    bool a_before, b_before;
    json extra;  // merged into {"tracks": [A, B]}
    bool value;
  };
  // Without a usable boolean the flag is set if any target lacks it, else cleared. The keys are
  // not tied to a command: `hidden` works for track.pin too. Where several keys are present the
  // first one decides even if it is no boolean: `inactive` as "yes" toggles two clear flags on,
  // and the `value` of false behind it is ignored.
  const Case cases[] = {
      {"mixed set toggles on", true, false, json::object(), true},
      {"all set toggles off", true, true, json::object(), false},
      {"none set toggles on", false, false, json::object(), true},
      {"value true", true, true, {{"value", true}}, true},
      {"value false", false, true, {{"value", false}}, false},
      {"inactive false", true, true, {{"inactive", false}}, false},
      {"hidden false clears any flag", true, true, {{"hidden", false}}, false},
      {"ticks true", false, false, {{"ticks", true}}, true},
      {"first present key decides", false, false, {{"inactive", "yes"}, {"value", false}}, true},
      {"ticks only without the others", true, true, {{"value", true}, {"ticks", false}}, true},
      {"non-boolean toggles", true, true, {{"value", 1}}, false},
  };
  // Every case runs for every command, so the five commands must read their parameters in the same
  // way.
  for (std::string_view command : commands) {
    for (const Case& c : cases) {
      Three t;
      // The call binds tighter than the member pointer operator, so field(command) is evaluated
      // first and its result is then applied to the track.
      t.session.track_by_id_mut(t.a)->*field(command) = c.a_before;
      t.session.track_by_id_mut(t.b)->*field(command) = c.b_before;
      Engine e(t.session);
      json p = c.extra;
      // Targets may mix ids and names, and the lower-case name still finds track B. The result
      // lists ids for both, in the order given.
      p["tracks"] = {t.a, "b"};
      auto r = e.execute(command, p);
      ASSERT_TRUE(r.has_value()) << command << ": " << c.what << ": " << r.error().display();
      EXPECT_EQ(*r, (json{{"value", c.value}, {"tracks", {t.a, t.b}}})) << command << ": " << c.what;
      const model::Session& s = e.session();
      EXPECT_EQ(s.track_by_id(t.a)->*field(command), c.value) << command << ": " << c.what;
      EXPECT_EQ(s.track_by_id(t.b)->*field(command), c.value) << command << ": " << c.what;
      // F is not a target and must keep its flag clear in every case.
      EXPECT_FALSE(s.track_by_id(t.f)->*field(command)) << command << ": " << c.what;
      if (e.session() == t.session) continue;  // already so: no step to undo
      ASSERT_TRUE(e.undo());
      EXPECT_EQ(e.session(), t.session) << command << ": " << c.what;
    }
  }
}

TEST(TrackFlags, OnlyTheFlagChanges) {
  Three t;
  // A flag set beforehand on the folder shows that making it inactive leaves its other flags
  // alone.
  t.session.track_by_id_mut(t.f)->hidden = true;
  // The clip gives the timebase command something to disturb: its start and length must be the
  // same after the track switches to ticks.
  t.session.track_by_id_mut(t.a)->playlists[0].clips.push_back(model::Clip{.id = 90, .start = 480, .length = 10});
  Engine e(t.session);
  ASSERT_TRUE(e.execute("track.make_inactive", {{"track", t.f}, {"inactive", true}}));
  ASSERT_TRUE(e.execute("track.timebase", {{"track", "A"}, {"ticks", true}}));
  // The expected session is the starting one with just two flags set, so comparing whole sessions
  // catches any other side effect.
  model::Session expected = t.session;
  expected.track_by_id_mut(t.f)->inactive = true;
  expected.track_by_id_mut(t.a)->ticks_timebase = true;
  EXPECT_EQ(e.session(), expected);
}

TEST(TrackFlags, TargetsFallBackToTheSelection) {
  Three t;
  Engine e(t.session);
  // With no parameters at all, the target is B, the one selected track, and its clear flag toggles
  // on.
  auto r = e.execute("track.hide", json::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (json{{"value", true}, {"tracks", {t.b}}}));
  EXPECT_TRUE(e.session().track_by_id(t.b)->hidden);
  EXPECT_FALSE(e.session().track_by_id(t.a)->hidden);
}

TEST(TrackFlags, Refusals) {
  Three t;
  t.session.edit.selected_tracks.clear();
  // A clip is selected but no track. Clips do not stand in for tracks, so track.hide without
  // parameters is refused for lack of targets.
  t.session.edit.selected_clips = {5};
  struct Case {
    std::string_view command;
    json params;
    std::string message;
  };
  // The list form must be an array, so a bare name under `tracks` is refused. track.scroll_to
  // takes one track and does not fall back on the selection; a boolean is neither id nor name.
  const Case cases[] = {
      {"track.hide", json::object(),
       "bad parameters for `track.hide`: no tracks: pass `track`/`tracks` or select tracks"},
      {"track.pin", {{"tracks", {t.a, 999}}}, "bad parameters for `track.pin`: unknown track 999"},
      {"track.freeze", {{"track", "Nobody"}}, "bad parameters for `track.freeze`: no track named `Nobody`"},
      {"track.timebase",
       {{"tracks", "A"}},
       "bad parameters for `track.timebase`: `tracks` must be an array of track ids or names"},
      {"track.elastic",
       {{"tracks", json::array()}},
       "bad parameters for `track.elastic`: no tracks: pass `track`/`tracks` or select tracks"},
      {"track.scroll_to", json::object(), "bad parameters for `track.scroll_to`: `track` required"},
      {"track.scroll_to", {{"track", 999}}, "bad parameters for `track.scroll_to`: no track with id 999"},
      {"track.scroll_to",
       {{"track", true}},
       "bad parameters for `track.scroll_to`: `track` must be a track id or name"},
  };
  // The cases share one session, which is also what each engine's session is compared with after
  // the refusal.
  for (const Case& c : cases) {
    Engine e(t.session);
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), t.session);
    EXPECT_TRUE(e.undo_stack().empty());
  }
}

TEST(TrackElastic, StoresOrClears) {
  struct Case {
    json params;
    json result;
  };
  // Only the exact lower-case "none", a value that is not a string, or a missing key clears the
  // name. Any other string is stored as given, even an empty one, "None" or an unfamiliar name; no
  // list of known algorithms is consulted.
  const Case cases[] = {
      {{{"algorithm", "polyphonic"}}, "polyphonic"},
      {{{"algorithm", "None"}}, "None"},
      {{{"algorithm", ""}}, ""},
      {{{"algorithm", "x-form"}}, "x-form"},
      {{{"algorithm", "none"}}, nullptr},
      {{{"algorithm", 3}}, nullptr},
      {json::object(), nullptr},
  };
  for (const Case& c : cases) {
    Three t;
    // A starts with a name, so the clearing cases have something to remove and the storing cases
    // something to replace.
    t.session.track_by_id_mut(t.a)->elastic = "rhythmic";
    Engine e(t.session);
    json p = c.params;
    p["tracks"] = {t.a, t.b};
    auto r = e.execute("track.elastic", p);
    ASSERT_TRUE(r.has_value()) << p.dump();
    EXPECT_EQ(*r, (json{{"algorithm", c.result}})) << p.dump();
    // A null result stands for a cleared name. The string is read only in the other branch, since
    // reading a string from a JSON null would throw.
    const std::optional<std::string> stored =
        c.result.is_null() ? std::nullopt : std::optional<std::string>(c.result.get<std::string>());
    EXPECT_EQ(e.session().track_by_id(t.a)->elastic, stored);
    EXPECT_EQ(e.session().track_by_id(t.b)->elastic, stored);
  }
}

TEST(TrackSetRecordToInputOnly, ArmedTracksMonitor) {
  Three t;
  const auto d = *t.session.add_track(TrackKind::Audio, ChannelFormat::Mono, "D");
  for (std::uint64_t id : {t.a, t.b, d}) t.session.track_by_id_mut(id)->mixer.record_arm = true;
  // B is armed and already monitors its input. It still counts, so the result of 3 is the number
  // of armed tracks, not of tracks changed.
  t.session.track_by_id_mut(t.b)->mixer.input_monitor = true;
  t.session.track_by_id_mut(t.f)->mixer.input_monitor = true;  // not armed: left alone
  Engine e(t.session);
  auto r = e.execute("track.set_record_to_input_only", json::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (json{{"tracks", 3}}));
  // F passes because its monitoring was on from the start; the command neither counts it nor turns
  // it off.
  for (std::uint64_t id : {t.a, t.b, d, t.f}) EXPECT_TRUE(e.session().track_by_id(id)->mixer.input_monitor) << id;
  // All the tracks are changed in one step, so a single undo restores the whole session.
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), t.session);

  // Without armed tracks nothing changes, and no step is recorded.
  Three none;
  Engine quiet(none.session);
  EXPECT_EQ(*quiet.execute("track.set_record_to_input_only", json::object()), (json{{"tracks", 0}}));
  EXPECT_EQ(quiet.session(), none.session);
  EXPECT_TRUE(quiet.undo_stack().empty());
}

TEST(TrackScrollTo, SelectsOneTrackWithoutAnUndoStep) {
  Three t;
  // Two tracks are selected at first, neither of them the target, to show that the selection is
  // replaced and not extended.
  t.session.edit.selected_tracks = {t.a, t.b};
  Engine e(t.session);
  auto r = e.execute("track.scroll_to", {{"track", "f"}});
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (json{{"track", t.f}}));
  EXPECT_EQ(e.session().edit.selected_tracks, std::vector<std::uint64_t>{t.f});
  EXPECT_TRUE(e.undo_stack().empty());
  // The command is journaled although it leaves no undo step; the two records are independent.
  EXPECT_EQ(e.journal.size(), 1u);
}

TEST(TrackClearClipIndicators, LeavesTheSessionAndHistoryAlone) {
  Three t;
  Engine e(t.session);
  // Taken before the command, so that an unchanged generation afterwards shows the session was not
  // marked as modified.
  const auto generation = e.generation();
  auto r = e.execute("track.clear_clip_indicators", json::object());
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(*r, (json{{"cleared", true}}));
  EXPECT_EQ(e.generation(), generation);
  EXPECT_TRUE(e.undo_stack().empty());
}

TEST(TrackCreateClick, MakesNumberedClickTracks) {
  Engine e;
  auto first = e.execute("track.create_click", json::object());
  // The name parameter has no effect: the track is still called "Click 1", the first free numbered
  // name after "Click".
  auto second = e.execute("track.create_click", {{"name", "ignored"}});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(second.has_value());
  const model::Session& s = e.session();
  // Both references are taken after the second command, so neither is held while another track is
  // being added.
  const model::Track& one = *s.track_by_id((*first)["track"].get<std::uint64_t>());
  const model::Track& two = *s.track_by_id((*second)["track"].get<std::uint64_t>());
  EXPECT_EQ(one.name, "Click");
  EXPECT_EQ(two.name, "Click 1");
  for (const model::Track* t : {&one, &two}) {
    EXPECT_EQ(t->kind, TrackKind::Aux);
    EXPECT_EQ(t->format, ChannelFormat::Mono);
    EXPECT_EQ(t->comments, "click");
  }
  // Creating a click track also turns on the session's click setting.
  EXPECT_TRUE(s.edit.click);
  // Each command is one undo step. Two undos remove both tracks and reset the click setting, which
  // leaves a session equal to a new one.
  ASSERT_TRUE(e.undo());
  ASSERT_TRUE(e.undo());
  EXPECT_EQ(e.session(), model::Session{});
}

}  // namespace
}  // namespace dravelin::cmd
