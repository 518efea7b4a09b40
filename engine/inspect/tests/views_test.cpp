// The inspection views on a session built in code: the keys of every view,
// their values and forms, what the summary view leaves out, and the
// omissions that the external interface promises.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "dsp/catalog.hpp"
#include "engine/engine.hpp"
#include "inspect/views.hpp"

namespace dravelin::inspect {
namespace {

using nlohmann::json;

// Comparing the whole set catches extra keys as well as missing ones, which checks of single
// values would not. The order of keys is lost here.
std::set<std::string> keys(const json& j) {
  std::set<std::string> out;
  for (const auto& [k, v] : j.items()) out.insert(k);
  return out;
}

// Content has no default, so each caller names the variant it wants to see in the view.
model::Clip make_clip(std::uint64_t id, std::string name, std::int64_t start, std::int64_t length,
                      model::ClipContent content) {
  model::Clip c;
  c.id = id;
  c.name = std::move(name);
  c.start = start;
  c.length = length;
  c.content = std::move(content);
  return c;
}

// Filled in by build() as the session hands out ids, so the tests compare with the real ids and do
// not depend on how they are numbered. Clip ids are fixed instead, from 100 to 104.
struct Ids {
  std::uint64_t bus, drums, keys, film, aux, loaded_source, missing_source;
};

// Four tracks covering the variants of every view.
model::Session build(Ids& ids) {
  model::Session s;
  s.name = "Views";
  s.frame_rate = model::FrameRate::Fps29_97Drop;
  s.bit_depth = model::BitDepthSetting::Float32;
  (void)s.tempo.set_tempo(0, 96.0);
  (void)s.tempo.set_meter(3840, 3, 4);
  // Made before the tracks because the drum output and one of its sends refer to this id.
  ids.bus = *s.ensure_bus("FX", model::ChannelFormat::Surround51);

  // The order of these four calls is the order of the tracks in the session view.
  ids.drums = *s.add_track(model::TrackKind::Audio, model::ChannelFormat::Stereo, "Drums");
  ids.keys = *s.add_track(model::TrackKind::Instrument, model::ChannelFormat::Stereo, "Keys");
  ids.film = *s.add_track(model::TrackKind::Video, model::ChannelFormat::Mono, "Film");
  ids.aux = *s.add_track(model::TrackKind::Aux, model::ChannelFormat::ambisonics(2), "Return");

  // Drawn from the session's own counter, which the bus, tracks and group also use, so the ids
  // cannot clash.
  ids.loaded_source = *s.take_id();
  ids.missing_source = *s.take_id();
  s.sources.push_back({ids.loaded_source, "kick", "Audio Files/kick.wav", 2, 1000, 48000});
  s.sources.push_back({ids.missing_source, "gone", "/elsewhere/gone.wav", 1, 5, 44100});
  // Only the first source gets audio, which makes loaded true for one and false for the other. The
  // two buffers of 1000 samples match its 2 channels and 1000 frames.
  s.source_audio[ids.loaded_source] =
      model::share_audio(model::AudioBuffer{{std::vector<float>(1000), std::vector<float>(1000)}, 48000});

  {
    model::Track& t = *s.track_by_id_mut(ids.drums);
    model::Mixer& m = t.mixer;
    m.volume_db = -6.5f;
    // Halves and quarters are exact in binary, so the tests can compare them with plain decimal
    // literals.
    m.pan = {-0.5f, 0.25f};
    m.mute = true;
    m.record_arm = true;
    m.input = model::route::Hardware{"In 1-2"};
    m.output = model::route::Bus{ids.bus};
    m.automation_mode = model::AutomationMode::TouchLatch;
    model::Insert comp;
    comp.plugin = "compressor";
    // 0.1f is not exact in binary. The view widens it to a double, so the expected value is
    // written as double(0.1f) and not 0.1.
    comp.params = {{"ratio", 4.0f}, {"threshold", 0.1f}};
    m.inserts[0] = comp;
    model::Insert eq;
    eq.plugin = "eq_1band";
    eq.bypass = true;
    // Slots 0 and 3 are filled with a gap between them, to show that the view reports the slot and
    // not the position in its array.
    m.inserts[3] = eq;
    model::SendSlot send;
    send.target = model::route::Bus{ids.bus};
    send.level_db = -12.0f;
    send.pan = 0.5f;
    send.pre_fader = true;
    // A default position, to tell a send that has surround from one without, which gives null.
    send.surround = model::SurroundPan{};
    m.sends[2] = send;
    m.sends[4] = model::SendSlot{};  // target None, no surround
    t.comments = "room mics";
    // The view shows only "fit to window"; the 300 does not appear in it.
    t.height = model::TrackHeight::fit(300);
    t.view = "waveform";
    t.hidden = true;

    model::AutomationLane volume;
    volume.param = model::auto_param::Volume{};
    volume.points = {{0, -10.0f}, {4800, 0.0f}};
    // Sits between two lanes that have points. It must vanish from the view, which moves the send
    // lane from index 2 to index 1.
    model::AutomationLane empty;
    empty.param = model::auto_param::Pan{1};
    model::AutomationLane send_level;
    // Sends count from zero but are shown by letter: index 2 is "send C level".
    send_level.param = model::auto_param::SendLevel{2};
    send_level.points = {{100, -3.0f}};
    t.automation = {volume, empty, send_level};

    // Starts at one second at 48000 Hz and ends at 48000 + 24000 = 72000.
    model::Clip a = make_clip(100, "hit", 48000, 24000, model::content::Audio{ids.loaded_source, 12});
    a.gain_db = -1.5f;
    a.gain_env = {{0, 0.0f}, {10, -6.0f}};
    a.fade_in.len = 100;
    a.fade_out.len = 200;
    a.muted = true;
    // Only one of the two lock flags is set, and the view must still say locked.
    a.time_locked = true;
    // Start plus length would pass the largest 64-bit value by 5. The end must stop at the limit,
    // and as the last clip it also sets the session length to that limit.
    model::Clip b = make_clip(101, "edge", std::numeric_limits<std::int64_t>::max() - 5, 10,
                              model::content::Audio{ids.missing_source, 0});
    t.playlists[0].clips = {a, b};
    // Never active, so clip 102 must stay out of the track view and of the lookup, while the
    // playlist still counts towards the 2 in playlists.
    t.playlists.push_back(
        {"Drums.alt", {make_clip(102, "take 2", 0, 10, model::content::Audio{ids.loaded_source, 0})}});
  }
  {
    model::Track& t = *s.track_by_id_mut(ids.keys);
    model::Insert synth;
    synth.plugin = "subtractive_synth";
    t.instrument = synth;
    // Has no JSON number and must come out as null.
    t.mixer.volume_db = -std::numeric_limits<float>::infinity();
    t.mixer.surround = model::SurroundPan{0.5f, -1.0f, 0.25f, 0.1f, 80.0f, -20.0f};
    model::Sequence seq;
    // The values are pitch, velocity, release velocity, channel, start and length. The second note
    // differs from the first in each of them, so swapped fields would show.
    seq.notes = {{60, 100, 64, 0, 0, 480}, {64, 90, 30, 2, 960, 240}};
    t.playlists[0].clips = {make_clip(103, "chords", 0, 96000, model::content::Midi{seq})};
  }
  {
    model::Track& t = *s.track_by_id_mut(ids.film);
    // The view gives these two numbers as they are: source 7 under the key video, and offset 3.
    t.playlists[0].clips = {make_clip(104, "reel", 10, 20, model::content::Video{7, 3})};
  }
  {
    model::Track& t = *s.track_by_id_mut(ids.aux);
    t.active_playlist = 5;  // past the list: no clips, no playlist name
  }
  (void)s.add_marker("Verse", model::MarkerKind::Marker, 48000, 48000);
  (void)s.add_marker("Loop", model::MarkerKind::Selection, 96000, 144000);
  model::Group g;
  g.id = *s.take_id();
  g.name = "Band";
  // Outside ASCII on purpose: the view has to encode it as two UTF-8 bytes, where a cast to a
  // single char would give invalid text.
  g.letter = U'\u00e9';
  g.members = {ids.drums, ids.keys};
  g.active = true;
  s.groups.push_back(g);
  s.edit.selection = {10, 20};
  s.edit.selected_tracks = {ids.keys};
  // These clips belong to two tracks, the drums and the keys; the selection lists bare clip ids,
  // whatever track holds them.
  s.edit.selected_clips = {100, 103};
  // Not a number has no JSON form either, so the zoom must show null while its scroll value stays.
  s.edit.zoom.samples_per_px = std::numeric_limits<double>::quiet_NaN();
  s.edit.zoom.scroll = 77;
  s.edit.edit_mode = model::EditMode::GridRelative;
  s.edit.tool = model::Tool::Pencil;
  return s;
}

// Gives each test its own engine around a newly built session, so a test that edits the session
// cannot affect another.
class ViewsTest : public ::testing::Test {
 protected:
  ViewsTest() : engine_(build(ids_)) {}
  // Hides the view function of the same name inside the tests, which is why they write
  // inspect::track. The lookup result is not checked, so the id must exist.
  const model::Track& track(std::uint64_t id) const { return *engine_.session().track_by_id(id); }

  // Must stay declared before engine_. Members are initialised in this order: ids_ is zeroed
  // first, then build() fills it while engine_ is constructed. The other way round, the ids would
  // be zeroed after they were filled.
  Ids ids_{};
  engine::Engine engine_;
};

TEST_F(ViewsTest, SessionViewHasItsKeysAndValues) {
  const json v = session(engine_, false);
  EXPECT_EQ(keys(v),
            (std::set<std::string>{"name",    "path",   "dirty",       "sample_rate",    "bit_depth", "frame_rate",
                                   "tempo",   "meter",  "main_format", "length_samples", "tracks",    "busses",
                                   "markers", "groups", "sources",     "selection",      "edit_mode", "tool",
                                   "grid",    "nudge",  "zoom",        "transport",      "undo",      "redo"}));
  // Paths into the view with their values. The meter list has two entries although build() sets
  // one, since a session starts with 4/4 at tick 0. The length is the 64-bit limit because of clip
  // 101.
  const std::pair<const char*, json> expected[] = {
      {"/name", "Views"},
      {"/path", nullptr},
      {"/dirty", false},
      {"/sample_rate", 48000},
      {"/bit_depth", "Float32"},
      {"/frame_rate", "29.97 Drop"},
      {"/tempo", json::array({{{"tick", 0}, {"bpm", 96.0}}})},
      {"/meter", json::array({{{"tick", 0}, {"numerator", 4}, {"denominator", 4}},
                              {{"tick", 3840}, {"numerator", 3}, {"denominator", 4}}})},
      {"/main_format", "Stereo"},
      {"/length_samples", std::numeric_limits<std::int64_t>::max()},
      {"/busses", json::array({{{"id", ids_.bus}, {"name", "FX"}, {"format", "5.1"}}})},
      {"/markers/1",
       {{"id", engine_.session().markers[1].id},
        {"number", 2},
        {"name", "Loop"},
        {"kind", "Selection"},
        {"start", 96000},
        {"end", 144000}}},
      {"/groups/0/letter", "\u00e9"},
      {"/groups/0/members", json::array({ids_.drums, ids_.keys})},
      {"/groups/0/active", true},
      {"/sources/0",
       {{"id", ids_.loaded_source},
        {"name", "kick"},
        {"channels", 2},
        {"frames", 1000},
        {"path", "Audio Files/kick.wav"},
        {"loaded", true}}},
      {"/sources/1/loaded", false},
      {"/selection", {{"start", 10}, {"end", 20}, {"tracks", json::array({ids_.keys})}, {"clips", {100, 103}}}},
      {"/edit_mode", "GridRelative"},
      {"/tool", "Pencil"},
      {"/grid", "1/16 note"},
      {"/nudge", "1.000 sec"},
      {"/zoom", {{"samples_per_px", nullptr}, {"scroll", 77}}},
      {"/transport", {{"playing", false}, {"recording", false}, {"position", 0}}},
      {"/undo", nullptr},
      {"/redo", nullptr},
  };
  // at() throws if the path does not exist, so a missing key cannot pass for an expected null.
  for (const auto& [pointer, value] : expected) EXPECT_EQ(v.at(json::json_pointer(pointer)), value) << pointer;
  // Stops the test on a wrong count, because the loop below indexes four tracks.
  ASSERT_EQ(v["tracks"].size(), 4u);
  // The nested view must equal the one made directly with the same flag, so the track tests below
  // also speak for the session view.
  for (std::size_t i = 0; i < 4; ++i)
    EXPECT_EQ(v["tracks"][i], inspect::track(engine_, *engine_.session().tracks[i], false)) << i;
}

// Sets the engine state that a new session lacks: a path, a moving transport and entries on both
// the undo and redo stacks.
TEST_F(ViewsTest, SessionViewFollowsTheEngineState) {
  engine_.path = "/music/views.dravel";
  engine_.position = 4800;
  engine_.playing = true;
  // The old state is taken before the edit and handed over after it, so the undo entry holds the
  // session as it was before the change.
  const engine::SessionPtr before = engine_.session_ptr();
  engine_.session_mut().name = "Renamed";
  engine_.push_undo("Rename Session", before);
  const engine::SessionPtr second = engine_.session_ptr();
  engine_.session_mut().name = "Again";
  engine_.push_undo("Rename Again", second);
  // Two edits and one undo leave one entry on each stack. The name goes back to "Renamed", undo
  // offers the first edit and redo the second.
  ASSERT_TRUE(engine_.undo());

  const json v = session(engine_, true);
  EXPECT_EQ(v["path"], "/music/views.dravel");
  EXPECT_EQ(v["dirty"], true);
  EXPECT_EQ(v["name"], "Renamed");
  EXPECT_EQ(v["undo"], "Rename Session");
  EXPECT_EQ(v["redo"], "Rename Again");
  EXPECT_EQ(v["transport"], (json{{"playing", true}, {"recording", false}, {"position", 4800}}));
}

// The drum track has comments but no instrument, so the key set holds the first and must not hold
// the second.
TEST_F(ViewsTest, TrackViewFull) {
  const json v = inspect::track(engine_, track(ids_.drums), true);
  // clang-format off
  EXPECT_EQ(keys(v), (std::set<std::string>{"id", "name", "kind", "format", "volume_db", "pan", "surround", "mute",
                                            "solo", "record_arm", "input", "output", "automation_mode", "inserts",
                                            "sends", "clips", "playlist", "playlists", "hidden", "inactive", "view",
                                            "height", "automation", "comments"}));
  // clang-format on
  const std::pair<const char*, json> expected[] = {
      {"/id", ids_.drums},
      {"/name", "Drums"},
      {"/kind", "audio"},
      {"/format", "Stereo"},
      {"/volume_db", -6.5},
      {"/pan", {-0.5, 0.25}},
      {"/surround", nullptr},
      {"/mute", true},
      {"/solo", false},
      {"/record_arm", true},
      {"/input", {{"Hardware", "In 1-2"}}},
      {"/output", {{"Bus", ids_.bus}}},
      {"/automation_mode", "touch/latch"},
      {"/inserts", json::array({{{"slot", 0},
                                 {"plugin", "compressor"},
                                 {"bypass", false},
                                 {"params", {{"ratio", 4.0}, {"threshold", double(0.1f)}}}},
                                {{"slot", 3}, {"plugin", "eq_1band"}, {"bypass", true}, {"params", json::object()}}})},
      {"/sends",
       json::array(
           {{{"slot", 2},
             {"target", {{"Bus", ids_.bus}}},
             {"level_db", -12.0},
             {"pan", 0.5},
             {"mute", false},
             {"pre_fader", true},
             {"surround",
              {{"x", 0.0}, {"y", 1.0}, {"z", 0.0}, {"divergence", 0.0}, {"center", 100.0}, {"lfe_db", -144.0}}}},
            {{"slot", 4},
             {"target", "None"},
             {"level_db", 0.0},
             {"pan", 0.0},
             {"mute", false},
             {"pre_fader", false},
             {"surround", nullptr}}})},
      {"/clips/0/id", 100},
      {"/clips/1/id", 101},
      {"/playlist", "Drums"},
      {"/playlists", 2},
      {"/hidden", true},
      {"/inactive", false},
      {"/view", "waveform"},
      {"/height", "fit to window"},
      {"/automation",
       json::array({{{"param", "volume"}, {"points", {{{"at", 0}, {"value", -10.0}}, {{"at", 4800}, {"value", 0.0}}}}},
                    {{"param", "send C level"}, {"points", {{{"at", 100}, {"value", -3.0}}}}}})},
      {"/comments", "room mics"},
  };
  // The views widen floats to doubles, so -6.5 matches exactly, and 0.1f matches only because the
  // expected value is widened too.
  for (const auto& [pointer, value] : expected) EXPECT_EQ(v.at(json::json_pointer(pointer)), value) << pointer;
}

// Checks the summary's own values first, then proves that nothing else changed.
TEST_F(ViewsTest, SummaryViewDiffersOnlyInParamsAndPoints) {
  const json full = inspect::track(engine_, track(ids_.drums), true);
  const json summary = inspect::track(engine_, track(ids_.drums), false);
  EXPECT_TRUE(summary["inserts"][0]["params"].is_null());
  EXPECT_TRUE(summary["inserts"][1]["params"].is_null());
  // The volume lane has two points and the send lane one; the empty lane between them is in
  // neither view.
  EXPECT_EQ(summary["automation"][0]["points"], 2);
  EXPECT_EQ(summary["automation"][1]["points"], 1);

  // Copies the two permitted differences from the full view. Whatever still differs after that, a
  // missing key included, fails the comparison.
  json patched = summary;
  for (std::size_t i = 0; i < patched["inserts"].size(); ++i)
    patched["inserts"][i]["params"] = full["inserts"][i]["params"];
  for (std::size_t i = 0; i < patched["automation"].size(); ++i)
    patched["automation"][i]["points"] = full["automation"][i]["points"];
  EXPECT_EQ(patched, full);
}

// The keys track has an instrument but no comments, and the aux track has neither, so both sides
// of the optional keys are covered.
TEST_F(ViewsTest, TrackViewOmissionsAndNulls) {
  const json keys_view = inspect::track(engine_, track(ids_.keys), false);
  EXPECT_EQ(keys_view["kind"], "instrument");
  EXPECT_EQ(keys_view["instrument"], "subtractive_synth");
  EXPECT_FALSE(keys_view.contains("comments"));
  EXPECT_TRUE(keys_view["volume_db"].is_null());
  EXPECT_EQ(
      keys_view["surround"],
      (json{{"x", 0.5}, {"y", -1.0}, {"z", 0.25}, {"divergence", double(0.1f)}, {"center", 80.0}, {"lfe_db", -20.0}}));
  // Input, output and height were not set by build(), so these are the model's defaults.
  EXPECT_EQ(keys_view["input"], "None");
  EXPECT_EQ(keys_view["output"], "Main");
  EXPECT_EQ(keys_view["height"], "medium");

  // Its active index is 5 with a single playlist: the clips are an empty array, the playlist name
  // is null, and the count is still 1.
  const json aux = inspect::track(engine_, track(ids_.aux), true);
  EXPECT_EQ(aux["kind"], "aux");
  EXPECT_EQ(aux["format"], "2nd Order Ambisonics");
  EXPECT_EQ(aux["clips"], json::array());
  EXPECT_TRUE(aux["playlist"].is_null());
  EXPECT_EQ(aux["playlists"], 1);
  // An ambisonics track has no pan values, and the view must give an empty array, not null.
  EXPECT_EQ(aux["pan"], json::array());
  EXPECT_FALSE(aux.contains("instrument"));
  EXPECT_FALSE(aux.contains("comments"));
  EXPECT_EQ(aux["automation"], json::array());
}

// One clip for each content type, plus the one whose end is at the 64-bit limit.
TEST_F(ViewsTest, ClipViewsByContent) {
  const model::Track& drums = track(ids_.drums);
  const json audio = inspect::clip(engine_, drums.playlists[0].clips[0]);
  EXPECT_EQ(keys(audio),
            (std::set<std::string>{"id", "name", "start", "end", "length", "start_time", "gain_db", "muted", "fade_in",
                                   "fade_out", "locked", "source", "offset", "gain_envelope"}));
  // Compares the whole object. The envelope's inner lists start with a number and not a string, so
  // they are read as arrays, not as keys with values.
  EXPECT_EQ(audio, (json{{"id", 100},
                         {"name", "hit"},
                         {"start", 48000},
                         {"end", 72000},
                         {"length", 24000},
                         {"start_time", "0:01.000"},
                         {"gain_db", -1.5},
                         {"muted", true},
                         {"fade_in", 100},
                         {"fade_out", 200},
                         {"locked", true},
                         {"source", ids_.loaded_source},
                         {"offset", 12},
                         {"gain_envelope", {{0, 0.0}, {10, -6.0}}}}));

  // This clip has no envelope and neither lock, so the key is absent and locked is false, the
  // opposite of the clip above.
  const json edge = inspect::clip(engine_, drums.playlists[0].clips[1]);
  EXPECT_EQ(edge["end"], std::numeric_limits<std::int64_t>::max());
  EXPECT_FALSE(edge.contains("gain_envelope"));
  EXPECT_EQ(edge["locked"], false);

  // MIDI content has no source or offset, only a count of its notes.
  const json midi = inspect::clip(engine_, track(ids_.keys).playlists[0].clips[0]);
  EXPECT_EQ(midi["notes"], 2);
  EXPECT_FALSE(midi.contains("source"));
  EXPECT_FALSE(midi.contains("offset"));

  // A video clip names its source under video, so a reader can tell it from an audio clip by the
  // key alone.
  const json video = inspect::clip(engine_, track(ids_.film).playlists[0].clips[0]);
  EXPECT_EQ(video["video"], 7);
  EXPECT_EQ(video["offset"], 3);
  EXPECT_FALSE(video.contains("source"));
}

// The lookup must return the ordinary clip view plus its additions, and nothing for clips that are
// not on an active playlist.
TEST_F(ViewsTest, ClipLookupAddsTrackAndNotes) {
  const auto midi = clip_by_id(engine_, 103);
  ASSERT_TRUE(midi.has_value());
  EXPECT_EQ((*midi)["track"], ids_.keys);
  EXPECT_EQ(
      (*midi)["note_list"],
      json::array(
          {{{"pitch", 60}, {"velocity", 100}, {"release_velocity", 64}, {"channel", 0}, {"start", 0}, {"length", 480}},
           {{"pitch", 64},
            {"velocity", 90},
            {"release_velocity", 30},
            {"channel", 2},
            {"start", 960},
            {"length", 240}}}));
  // With the two added keys removed, what is left must equal the plain view.
  json without = *midi;
  without.erase("track");
  without.erase("note_list");
  EXPECT_EQ(without, inspect::clip(engine_, track(ids_.keys).playlists[0].clips[0]));

  // An audio clip still gets its track, but no list of notes.
  const auto audio = clip_by_id(engine_, 100);
  ASSERT_TRUE(audio.has_value());
  EXPECT_EQ((*audio)["track"], ids_.drums);
  EXPECT_FALSE(audio->contains("note_list"));

  EXPECT_FALSE(clip_by_id(engine_, 102).has_value()) << "only on an inactive playlist";
  EXPECT_FALSE(clip_by_id(engine_, 999).has_value());
}

TEST(MainFormat, ByFirstOutputPath) {
  using F = model::ChannelFormat;
  // nullopt stands for a session without outputs. The two higher ambisonics orders lie on either
  // side of the limit: order 3 has 16 channels and keeps its name, order 4 has 25 and falls back.
  const std::pair<std::optional<F>, std::string_view> cases[] = {
      {std::nullopt, "Stereo"},
      {F::Mono, "Stereo"},
      {F::Stereo, "Stereo"},
      {F::Surround51, "5.1"},
      {F::Atmos916, "9.1.6"},
      {F::ambisonics(1), "1st Order Ambisonics"},
      {F::ambisonics(3), "3rd Order Ambisonics"},
      {F::ambisonics(4), "Stereo"},
  };
  for (const auto& [format, name] : cases) {
    model::Session s;
    // Removes any outputs a new session starts with, so that the nullopt case really tests an
    // empty list.
    s.outputs.clear();
    if (format) {
      s.outputs.push_back({"Out", 0, *format});
      s.outputs.push_back({"Second", 2, F::Surround51});  // only the first path counts
    }
    EXPECT_EQ(main_format(s), name) << name;
  }
}

TEST(PluginViews, BuiltInTableInOrder) {
  // Converting to plain json sorts the keys, so this part checks the order of the plugins but not
  // of their keys. The dump further down does that.
  const json list = json(plugins());
  // The loop indexes the list by the table's size, so a wrong count has to end the test here.
  ASSERT_EQ(list.size(), dsp::kBuiltinCount);
  const auto table = dsp::plugins();
  for (std::size_t i = 0; i < table.size(); ++i) {
    EXPECT_EQ(keys(list[i]), (std::set<std::string>{"id", "name", "category", "instrument", "params"}));
    EXPECT_EQ(list[i]["id"], table[i].id);
    EXPECT_EQ(list[i]["instrument"], table[i].is_instrument);
    EXPECT_EQ(list[i]["params"].size(), table[i].params.size());
  }
  const json synth = json(plugin(dsp::builtin_info(dsp::Builtin::SubtractiveSynth)));
  EXPECT_EQ(synth["category"], "Instrument");
  EXPECT_EQ(synth["instrument"], true);

  dsp::ParamInfo p;
  p.id = "mode";
  p.name = "Mode";
  p.min = 0.0f;
  // Stands for a bound with no JSON number, which must print as null.
  p.max = std::numeric_limits<float>::infinity();
  // Widened to a double this would print as 0.30000001192092896; the dump must show 0.3.
  p.default_value = 0.3f;
  p.unit = dsp::ParamUnit::Choice;
  p.taper = dsp::Taper::Log;
  p.choices = {"A", "B"};
  dsp::PluginInfo info;
  info.id = "x";
  info.name = "X";
  info.short_name = "never shown";
  info.category = dsp::Category::PitchShift;
  info.params = {p};
  // Written with the keys in field order.
  EXPECT_EQ(plugin(info).dump(),
            R"({"id":"x","name":"X","category":"PitchShift","instrument":false,"params":[{"id":"mode","name":"Mode",)"
            R"("min":0.0,"max":null,"default":0.3,"unit":"Choice","taper":"Log","choices":["A","B"]}]})");

  // Bounds and defaults print as the shortest text that reads back as the
  // same 32-bit float, not as the float widened to a double.
  // clang-format off
  const struct {
    // Rounded to a float when stored: 16777217 is 2^24 + 1, which a float cannot hold, so it
    // becomes 16777216 and prints as that.
    float value;
    const char* text;
  } numbers[] = {
      {0.1f, "0.1"}, {-0.3f, "-0.3"}, {1e-7f, "1e-07"}, {20000.0f, "20000.0"},
      {16777217.0f, "16777216.0"}, {3.4028235e38f, "3.4028235e+38"}, {-0.0f, "-0.0"},
  };
  // clang-format on
  for (const auto& n : numbers) {
    info.params[0].min = n.value;
    info.params[0].max = n.value;
    info.params[0].default_value = n.value;
    // Built again in each pass, since the view copies the values and does not follow later changes
    // to info.
    const json view = json(plugin(info)["params"][0]);
    for (const char* key : {"min", "max", "default"}) EXPECT_EQ(view[key].dump(), n.text) << key;
    // Narrowing the printed number must give back the same float. Negative zero equals zero here,
    // so its sign is checked only by the text above.
    EXPECT_EQ(float(view["default"].get<double>()), n.value);
  }
}

TEST(TrackHeightNames, EveryVariant) {
  using K = model::TrackHeight::Kind;
  // Covers the nine names, so a shift between the enum and the table would show. The sizes 90 and
  // 500 have no effect on the name.
  const std::pair<model::TrackHeight, std::string_view> cases[] = {
      {model::TrackHeight::custom(90), "custom"},        {model::TrackHeight::preset(K::Micro), "micro"},
      {model::TrackHeight::preset(K::Mini), "mini"},     {model::TrackHeight::preset(K::Small), "small"},
      {model::TrackHeight::preset(K::Medium), "medium"}, {model::TrackHeight::preset(K::Large), "large"},
      {model::TrackHeight::preset(K::Jumbo), "jumbo"},   {model::TrackHeight::preset(K::Extreme), "extreme"},
      {model::TrackHeight::fit(500), "fit to window"},
  };
  for (const auto& [height, name] : cases) EXPECT_EQ(track_height_name(height), name);
}

}  // namespace
}  // namespace dravelin::inspect
