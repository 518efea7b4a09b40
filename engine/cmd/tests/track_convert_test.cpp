// Aux inputs to routing folders, MIDI extraction to new tracks, and MIDI
// real-time properties written into the notes.

#include "cmd/track_convert.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "engine/engine.hpp"
#include "edit_run.hpp"

namespace dravelin::cmd {
namespace {

using engine::Engine;
using model::ChannelFormat;
using model::Note;
using model::TrackKind;
using nlohmann::json;
using edit::testing::expect_undo_restores;
using edit::testing::run;

// Builds small sessions by hand, runs the three track commands through an Engine and compares the
// JSON reply and the resulting session with expected values. The helpers make clips and notes with
// fixed defaults, so a test spells out just the fields it cares about. Where a command succeeds
// and changes something, the session from before it also serves as the baseline for an undo check.
// Refused commands go through execute instead of run, because there the error text, an unchanged
// session and an empty undo stack are what count.
std::vector<std::string> names(const model::Session& s) {
  std::vector<std::string> out;
  for (const auto& t : s.tracks) out.push_back(t->name);
  return out;
}

// The id comes from the caller and does not advance next_id, so a test in which a command draws
// ids has to keep next_id above the ones used here.
model::Clip clip(std::uint64_t id, std::int64_t start, model::ClipContent content) {
  model::Clip c;
  c.id = id;
  c.name = "clip " + std::to_string(id);
  c.start = start;
  c.length = 1000;
  c.content = std::move(content);
  return c;
}

model::Clip midi_clip(std::uint64_t id, std::int64_t start, std::vector<Note> notes,
                      std::vector<model::CtrlEvent> ctrls = {}) {
  return clip(id, start, model::content::Midi{model::Sequence{std::move(notes), std::move(ctrls)}});
}

Note note(std::int64_t start, std::int64_t length, std::uint8_t pitch = 60, std::uint8_t velocity = 100,
          std::uint8_t channel = 0) {
  Note n;
  n.start = start;
  n.length = length;
  n.pitch = pitch;
  n.velocity = velocity;
  n.channel = channel;
  return n;
}

// Reads clip i of the active playlist. Track, playlist and clip must exist, as nothing is checked
// here, and std::get throws if the clip is not MIDI.
const std::vector<Note>& notes_of(const Engine& e, std::uint64_t track, std::size_t i = 0) {
  return std::get<model::content::Midi>(e.session().track_by_id(track)->active()->clips[i].content).sequence.notes;
}

// A track becomes a member when its output goes to the bus that the converted aux takes as input.
// Kick, Snare and HW Aux feed Drums, so Drum Aux gets 3 members; Pad feeds another bus and stays
// out.
TEST(AuxToFolder, MembersAreTheTracksFeedingTheInputBus) {
  model::Session s;
  const auto bus = *s.ensure_bus("Drums", ChannelFormat::Stereo);
  const auto other = *s.ensure_bus("Other", ChannelFormat::Stereo);
  const auto t3 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Kick");
  const auto t4 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Snare");
  const auto t5 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Bass");
  const auto t6 = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Pad");
  const auto aux = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Drum Aux");
  const auto hw = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "HW Aux");
  const auto none = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Dry Aux");
  const auto old_folder = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "Old");
  const auto set = [&](std::uint64_t id) -> model::Track& { return *s.track_by_id_mut(id); };
  set(t3).mixer.output = model::route::Bus{bus};
  set(t3).folder = old_folder;
  set(t4).mixer.output = model::route::Bus{bus};
  set(t6).mixer.output = model::route::Bus{other};
  set(aux).mixer.input = model::route::Bus{bus};
  set(aux).mixer.output = model::route::Bus{bus};  // itself is never a member
  set(aux).folder_open = false;
  set(hw).mixer.input = model::route::Hardware{"In 1-2"};
  set(hw).mixer.output = model::route::Bus{bus};
  const model::Session start = s;

  Engine e(start);
  // Bass is an audio track and is listed twice, yet it causes neither an error nor a reply entry:
  // tracks that are not aux inputs are skipped when an aux is left. HW Aux has a hardware input,
  // so no bus can bring it members.
  EXPECT_EQ(
      run(e, "track.convert_aux_to_folder", {{"tracks", {t5, aux, hw, none, t5}}}),
      (json{{"converted",
             {{{"track", aux}, {"members", 3}}, {{"track", hw}, {"members", 0}}, {{"track", none}, {"members", 0}}}}}));
  const model::Session& after = e.session();
  for (std::uint64_t id : {aux, hw, none}) {
    EXPECT_EQ(after.track_by_id(id)->kind, TrackKind::Folder) << id;
    EXPECT_TRUE(after.track_by_id(id)->folder_open) << id;
  }
  // The bus input has to survive, since the members' outputs still lead to that bus.
  EXPECT_EQ(after.track_by_id(aux)->mixer, start.track_by_id(aux)->mixer);
  EXPECT_EQ(after.track_by_id(t3)->folder, aux);  // the previous membership is replaced
  EXPECT_EQ(after.track_by_id(t4)->folder, aux);
  // HW Aux is converted in the same call and still becomes a member, which gives a folder inside a
  // folder.
  EXPECT_EQ(after.track_by_id(hw)->folder, aux);
  EXPECT_EQ(after.track_by_id(aux)->folder, std::nullopt);
  EXPECT_EQ(after.track_by_id(t5)->folder, std::nullopt);
  EXPECT_EQ(after.track_by_id(t6)->folder, std::nullopt);
  EXPECT_EQ(after.track_by_id(t5)->kind, TrackKind::Audio);
  expect_undo_restores(e, start, "convert");
}

// Copies of the MIDI clips in the active playlist go to a new MIDI track directly after the
// source. Synth has no clips and still gets its track, with an empty playlist.
TEST(ExtractMidi, NewTrackAfterEachSource) {
  model::Session s;
  const auto keys = *s.add_track(TrackKind::Midi, ChannelFormat::Mono, "Keys");
  const auto taken = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Keys MIDI");
  const auto inst = *s.add_track(TrackKind::Instrument, ChannelFormat::Stereo, "Synth");
  const auto master = *s.add_track(TrackKind::Master, ChannelFormat::Stereo, "Mix");
  (void)taken;
  (void)master;
  model::Track& k = *s.track_by_id_mut(keys);
  k.color = {1, 2, 3};
  k.ticks_timebase = false;
  model::Clip grouped = midi_clip(52, 500, {note(0, 10)});
  grouped.group = 99;
  grouped.gain_db = -4;
  // Three clips but two MIDI ones: audio clip 51 is left behind, hence the count of 2 for Keys.
  k.playlists[0].clips = {midi_clip(50, 0, {note(0, 10)}), clip(51, 200, model::content::Audio{1, 0}), grouped};
  k.playlists.push_back(model::Playlist{"Keys.01", {midi_clip(60, 0, {})}});  // not active
  model::Track& i = *s.track_by_id_mut(inst);
  i.color = {9, 8, 7};
  // Clips 50 to 60 were numbered by hand. Starting at 100 keeps drawn ids clear of them and makes
  // the expected ids fixed numbers.
  s.next_id = 100;
  const model::Session start = s;

  Engine e(start);
  // Synth is requested before Keys although it stands later in the list. Ids and reply entries
  // follow the request, so Synth's track is 100 and Keys' is 101, while the place in the list
  // follows the source.
  EXPECT_EQ(run(e, "track.extract_midi", {{"tracks", {inst, keys}}}),
            (json{{"tracks",
                   {{{"from", inst}, {"track", 100}, {"clips", 0}}, {{"from", keys}, {"track", 101}, {"clips", 2}}}}}));
  // "Keys MIDI" already belongs to an audio track, so the new one becomes "Keys MIDI 1".
  EXPECT_EQ(names(e.session()),
            (std::vector<std::string>{"Keys", "Keys MIDI 1", "Keys MIDI", "Synth", "Synth MIDI", "Mix"}));
  const model::Track& from_keys = *e.session().track_by_id(101);
  EXPECT_EQ(from_keys.kind, TrackKind::Midi);
  EXPECT_EQ(from_keys.format, ChannelFormat::Mono);
  EXPECT_EQ(from_keys.color, (model::Rgb{1, 2, 3}));
  EXPECT_FALSE(from_keys.ticks_timebase);
  ASSERT_EQ(from_keys.playlists.size(), 1u);
  const auto& copies = from_keys.playlists[0].clips;
  ASSERT_EQ(copies.size(), 2u);
  // New ids after the new track's, every other field kept.
  model::Clip first = start.track_by_id(keys)->playlists[0].clips[0];
  first.id = 102;
  grouped.id = 103;
  EXPECT_EQ(copies[0], first);
  EXPECT_EQ(copies[1], grouped);
  EXPECT_EQ(e.session().track_by_id(keys)->playlists, start.track_by_id(keys)->playlists);
  const model::Track& from_inst = *e.session().track_by_id(100);
  EXPECT_EQ(from_inst.color, (model::Rgb{9, 8, 7}));
  EXPECT_TRUE(from_inst.ticks_timebase);
  EXPECT_TRUE(from_inst.playlists[0].clips.empty());
  EXPECT_EQ(e.session().next_id, 104u);
  expect_undo_restores(e, start, "extract");
}

// Stored properties are written into the notes and then removed. Velocity is clamped to 1..127,
// transposed pitch to 0..127, duration to 1..1000 percent and delay to at most 10000000 ticks; a
// start that would fall below 0 becomes 0.
TEST(WriteMidiRtp, RewritesNotesAndResetsTheProperties) {
  struct Case {
    std::string what;
    std::vector<std::pair<std::string, double>> values;  // property name -> stored number
    std::vector<Note> before;
    std::vector<Note> after;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Some rows traced: 3.7 is cut to 3, so velocity 100 becomes 103, and -2.9 to -2, so pitch 60
  // becomes 58. At 50 % a length of 3 gives 1.5 and is rounded to 2. With delay -1000 the note at
  // 400 would land at -600 and stops at 0, where it meets the one from 1000; pitch then puts 64
  // before 72.
  const Case cases[] = {
      {"nothing stored changes nothing",
       {},
       {note(0, 10, 60, 100), note(5, 3, 70, 1)},
       {note(0, 10, 60, 100), note(5, 3, 70, 1)}},
      {"velocity -127 gives 1",
       {{"velocity", -127}},
       {note(0, 10, 60, 127), note(5, 3, 70, 1)},
       {note(0, 10, 60, 1), note(5, 3, 70, 1)}},
      {"velocity clamped to 127, up to 127", {{"velocity", 500}}, {note(0, 10, 60, 1)}, {note(0, 10, 60, 127)}},
      {"offsets cut toward zero",
       {{"velocity", 3.7}, {"transpose", -2.9}},
       {note(0, 10, 60, 100)},
       {note(0, 10, 58, 103)}},
      {"transpose +127 gives 127",
       {{"transpose", 127}},
       {note(0, 10, 0), note(0, 10, 64)},
       {note(0, 10, 127), note(0, 10, 127)}},
      {"transpose down to 0", {{"transpose", -200}}, {note(0, 10, 5)}, {note(0, 10, 0)}},
      {"duration 50 % rounds halves away from zero",
       {{"duration", 50}},
       {note(0, 1), note(10, 3), note(20, 4)},
       {note(0, 1), note(10, 2), note(20, 2)}},
      {"duration below 1 % is 1 %", {{"duration", 0}}, {note(0, 1000)}, {note(0, 10)}},
      {"duration above 1000 % is 1000 %", {{"duration", 5000}}, {note(0, 3)}, {note(0, 30)}},
      {"a duration that is not finite is 100 %",
       {{"duration", inf}, {"velocity", -inf}},
       {note(0, 7, 60, 90)},
       {note(0, 7, 60, 90)}},
      {"delay moves and re-sorts",
       {{"delay", -1000}},
       {note(400, 10, 72), note(1500, 10, 60), note(1000, 5, 64)},
       {note(0, 5, 64), note(0, 10, 72), note(500, 10, 60)}},
      {"delay clamped to 10000000 ticks", {{"delay", 1e12}}, {note(1, 1)}, {note(10'000'001, 1)}},
      {"sorted by start, pitch, channel, length, velocity",
       {{"delay", 1}},
       {note(0, 5, 60, 9, 1), note(0, 5, 60, 9, 0), note(0, 4, 60, 9, 0), note(0, 4, 60, 8, 0), note(0, 9, 59)},
       {note(1, 9, 59), note(1, 4, 60, 8, 0), note(1, 4, 60, 9, 0), note(1, 5, 60, 9, 0), note(1, 5, 60, 9, 1)}},
  };
  for (const Case& c : cases) {
    model::Session s;
    const auto t = *s.add_track(TrackKind::Midi, ChannelFormat::Mono, "Keys");
    const auto other = *s.add_track(TrackKind::Midi, ChannelFormat::Mono, "Lead");
    // Out of order, with two events at 30. The expected result puts 10 first and leaves those two
    // in their given order, so the sort must be stable.
    const std::vector<model::CtrlEvent> ctrls = {
        {30, 0, model::ctrl::Cc{7}, 1}, {10, 0, model::ctrl::Cc{7}, 2}, {30, 0, model::ctrl::Cc{7}, 0}};
    s.track_by_id_mut(t)->playlists[0].clips = {
        midi_clip(90, 0, c.before, ctrls), clip(91, 0, model::content::Audio{1, 0}), midi_clip(92, 2000, {note(0, 1)})};
    s.track_by_id_mut(other)->playlists[0].clips = {midi_clip(93, 0, {note(0, 10)})};
    // The closing dot matters: without it the prefix for track 1 would also match the keys of
    // track 10.
    const std::string prefix = "rtp." + std::to_string(t) + ".";
    for (const auto& [name, v] : c.values) s.edit.values[prefix + name] = v;
    s.edit.values["rtp." + std::to_string(other) + ".velocity"] = 5;
    s.edit.values["rtp." + std::to_string(t) + "0.velocity"] = 5;  // the prefix of another track's id
    // A name the command does not use has no effect on the notes but is removed with the rest, as
    // the expected leftovers lack it.
    s.edit.values[prefix + "unknown"] = 1;
    Engine e(s);
    // The extra 1 is the note in clip 92. Notes are counted whether or not a value changed, as the
    // first row shows.
    EXPECT_EQ(run(e, "track.write_midi_rtp", {{"track", t}}), (json{{"notes", c.before.size() + 1}})) << c.what;
    EXPECT_EQ(notes_of(e, t), c.after) << c.what;
    const auto& events =
        std::get<model::content::Midi>(e.session().track_by_id(t)->active()->clips[0].content).sequence.ctrls;
    // The times are the original ones in each row, even with a delay: delay moves notes but not
    // controller events.
    EXPECT_EQ(events, (std::vector<model::CtrlEvent>{ctrls[1], ctrls[0], ctrls[2]})) << c.what;
    // A delay shifts notes within the clip and leaves the clip's own start alone.
    EXPECT_EQ(e.session().track_by_id(t)->active()->clips[0].start, 0) << c.what;
    EXPECT_EQ(notes_of(e, other), (std::vector<Note>{note(0, 10)})) << c.what;
    std::map<std::string, double, std::less<>> left = {{"rtp." + std::to_string(other) + ".velocity", 5},
                                                       {"rtp." + std::to_string(t) + "0.velocity", 5}};
    EXPECT_EQ(e.session().edit.values, left) << c.what;
    expect_undo_restores(e, s, c.what);
  }
}

// Index 3 is past the single playlist, so there are no notes to write into. The command still
// succeeds, and the stored velocity stays; removing it would lose the setting without having
// applied it.
TEST(WriteMidiRtp, InvalidActivePlaylistKeepsTheProperties) {
  model::Session s;
  const auto t = *s.add_track(TrackKind::Midi, ChannelFormat::Mono, "Keys");
  s.track_by_id_mut(t)->active_playlist = 3;
  s.edit.values["rtp." + std::to_string(t) + ".velocity"] = 5;
  Engine e(s);
  EXPECT_EQ(run(e, "track.write_midi_rtp", {{"track", t}}), (json{{"notes", 0}}));
  EXPECT_EQ(e.session().edit.values, s.edit.values);
}

TEST(TrackConvert, RefusalsChangeNothing) {
  model::Session s;
  const auto audio = *s.add_track(TrackKind::Audio, ChannelFormat::Mono, "Gtr");
  const auto aux = *s.add_track(TrackKind::Aux, ChannelFormat::Stereo, "Aux");
  const auto folder = *s.add_track(TrackKind::Folder, ChannelFormat::Stereo, "F");
  // The selection makes the commands available, and the row with an empty object falls back to it.
  // An explicit empty list does not: it is refused although a track is selected.
  s.edit.selected_tracks = {audio};
  const std::string no_tracks = "no tracks: pass `track`/`tracks` or select tracks";
  struct Case {
    std::string_view command;
    json params;
    std::string message;
  };
  // Unsuitable tracks on their own are refused, here audio plus folder or audio plus aux. An
  // unknown id such as 999 is an error even beside a known track.
  const Case cases[] = {
      {"track.convert_aux_to_folder",
       {{"tracks", json::array()}},
       "bad parameters for `track.convert_aux_to_folder`: " + no_tracks},
      {"track.convert_aux_to_folder",
       {{"tracks", {audio, folder}}},
       "bad parameters for `track.convert_aux_to_folder`: select one or more aux input tracks"},
      {"track.convert_aux_to_folder", json::object(),
       "bad parameters for `track.convert_aux_to_folder`: select one or more aux input tracks"},
      {"track.extract_midi", {{"tracks", json::array()}}, "bad parameters for `track.extract_midi`: " + no_tracks},
      {"track.extract_midi",
       {{"tracks", {audio, aux}}},
       "bad parameters for `track.extract_midi`: select a MIDI or instrument track"},
      {"track.extract_midi", {{"track", "Nobody"}}, "bad parameters for `track.extract_midi`: no track named `Nobody`"},
      {"track.write_midi_rtp", {{"tracks", json::array()}}, "bad parameters for `track.write_midi_rtp`: " + no_tracks},
      {"track.write_midi_rtp",
       {{"tracks", {audio, 999}}},
       "bad parameters for `track.write_midi_rtp`: unknown track 999"},
  };
  for (const Case& c : cases) {
    Engine e(s);
    auto r = e.execute(c.command, c.params);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.params.dump();
    EXPECT_EQ(r.error().display(), c.message);
    EXPECT_EQ(e.session(), s) << c.message;
    EXPECT_TRUE(e.undo_stack().empty()) << c.message;
  }
  // Without a selection the rows are not available.
  s.edit.selected_tracks.clear();
  for (std::string_view command : {"track.convert_aux_to_folder", "track.extract_midi", "track.write_midi_rtp"}) {
    Engine e(s);
    auto r = e.execute(command, json::object());
    ASSERT_FALSE(r.has_value()) << command;
    EXPECT_EQ(r.error().display(), "`" + std::string(command) + "` is not available: nothing is selected");
    EXPECT_EQ(e.session(), s);
  }
}

}  // namespace
}  // namespace dravelin::cmd
